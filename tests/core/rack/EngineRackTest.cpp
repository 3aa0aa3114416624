#include "tests/core/rack/RackTestSupport.h"

#include "core/properties/PropertyIds.h"

#include <gtest/gtest.h>

namespace engine_rack_test
{

using namespace rack_testing; // NOLINT: the file's own helpers
using Id = PropertyIds;

TEST (EngineRack, ConstructionBuildsTheFirstEngine)
{
    TestRack test (1, padKeys() + key ("SYNCOFFSET", "1"));
    EngineRack& rack = *test.rack;
    ASSERT_EQ (rack.count(), 1);
    ASSERT_FALSE (test.core (0).isDead());
    EXPECT_TRUE (rack.core (1).isEmpty());
    EXPECT_TRUE (rack.core (-1).isEmpty());
    EXPECT_TRUE (rack.slotTable()->syncOffset());
    EXPECT_EQ (rack.firstEnginePool().get(), test.core (0).poolRef().get());
    EXPECT_EQ (rack.infoText(), "0");
    EXPECT_EQ (rack.matrix().rowCount(), 1);
}

// A core that could not be built stays in the rack as a dead engine: it
// answers neutrally, adds no delay and writes silence.
TEST (EngineRack, AFailedFirstEngineStaysDeadAndAnswersNeutrally)
{
    CoreFolder folder;
    CoreParts parts;
    parts.pool = core_testing::poolWithoutLargeBlocks();
    EngineRack rack (argumentsFor (folder, parts));
    ASSERT_EQ (rack.count(), 1);
    ASSERT_TRUE (rack.core (0)->isDead());
    EXPECT_FALSE (rack.slotTable()->syncOffset());
    EXPECT_FALSE (rack.getBool (Id::softwareBypass, nullptr));
    EXPECT_FALSE (rack.getBool (Id::noBypass, nullptr));
    EXPECT_EQ (rack.getLong (Id::latency, nullptr), 0);
    const HostAudio in = HostAudio::noise (256, 1);
    HostAudio ones (256, 4);
    std::fill (ones.channels[0].begin(), ones.channels[0].end(), 1.0);
    const HostAudio out = runThrough (rack, in, 64, 2, true, &ones);
    EXPECT_EQ (out.channels[0], std::vector<double> (256, 0.0));
}

// With one engine every call routed to each engine reaches it once, and
// the first-engine reads come from it.
TEST (EngineRack, OneEngineTakesEveryRoutedCall)
{
    TestRack test (1, padKeys());
    EngineRack& rack = *test.rack;
    ProcessingCore& core = test.core (0);
    rack.setLong (Id::guiRate, 12345, nullptr);
    EXPECT_EQ (core.getLong (Id::guiRate, nullptr), 12345);
    EXPECT_EQ (rack.getLong (Id::guiRate, nullptr), 12345);
    rack.setText (Id::setupRomName, Text ("ROMX"), nullptr);
    EXPECT_EQ (core.getText (Id::setupRomName, nullptr), "ROMX");
    EXPECT_EQ (rack.getText (Id::setupRomName, nullptr), "ROMX");
    EXPECT_EQ (rack.getShort (Id::row, nullptr), -1);
    EXPECT_EQ (rack.getLong (Id::largestThirdDimension, nullptr), std::max (0, core.getLong (Id::largestThirdDimension, nullptr)));
}

} // namespace engine_rack_test
