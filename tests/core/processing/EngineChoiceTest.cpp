// The settings that reconfigure the slot engines (variant rows, HDIM, the
// program's HDIM, the smooth slot, the host buffer) and the slot queries,
// through the property ids.
#include "core/properties/PropertyIds.h"
#include "tests/core/processing/CoreTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace engine_choice_test
{

using Access = ProcessingCoreTestAccess;
using Id = PropertyIds;
using core_testing::kernelSlot;
using core_testing::key;
using core_testing::Loader;
using core_testing::program;
using core_testing::tag;
using core_testing::waveBytes;

// Counts the log lines that begin with start: rfind with position 0 can match there and nowhere
// else, so a line that holds the text further on does not count.
size_t countOf (const std::vector<std::string>& texts, const std::string& start)
{
    return static_cast<size_t> (
        std::count_if (texts.begin(), texts.end(), [&] (const std::string& t) { return t.rfind (start, 0) == 0; }));
}

// A started core with location 3 holding the program, loaded.
struct Loaded
{
    Loader loader;

    // The vectors, the program file and its place must be there before load (3) is called. The
    // checks are EXPECT because the fatal ASSERT macros return from the function and cannot be
    // used in a constructor, so a failed load still goes on to markStarted.
    explicit Loaded (const std::string& body, const std::string& keys = "",
                     const std::vector<std::pair<std::string, int32_t>>& vectors = {})
        : loader (keys)
    {
        for (const auto& [name, frames] : vectors)
            loader.folder.write ("vectors/" + name, waveBytes (frames));
        loader.writeProgram ("P.xml", program ("P", body));
        loader.place (3, "P");
        EXPECT_TRUE (loader.load (3));
        EXPECT_FALSE (loader.core->hasFallenBack());
        Access::markStarted (*loader.core);
        loader.core->setStandby (false, 0, true);
    }
    ProcessingCore& core() const { return *loader.core; }
    // The property reads as the slot number plus one, so that 0.0 can mean no smooth slot: SMOOTH
    // 1 gives 2.0.
    double smoothSlotPlusOne() const { return core().getDouble (Id::smoothSlot, nullptr); }
    bool selectSmooth (int32_t slot) const
    {
        PropertyArgs args {slot, 0};
        return core().getBool (Id::smoothSlot, &args);
    }
};

TEST (EngineChoice, TheFrequencyVariantTakesOnlyUsableBlockRows)
{
    Loaded f (tag ("FORCEOT2", "1") + kernelSlot (1));
    ProcessingCore& core = f.core();
    // The players get default row 0 first, so a refused variant that changed it anyway would show
    // in the loop below.
    for (int16_t s = 0; s < core.playerSlotCount(); ++s)
        Access::slot (core, s).player->setDefaultRow (0);
    // Row 3 is a time-domain row, and 26 and -1 lie outside the table of variants. A refusal has
    // to leave both the stored number, 20, and the player's default row as they were.
    for (const int16_t refused : {int16_t (3), int16_t (26), int16_t (-1), int16_t (16)})
    {
        SCOPED_TRACE (refused);
        EXPECT_FALSE (core.setFrequencyVariant (refused));
        EXPECT_EQ (core.getShort (Id::oFreqD, nullptr), 20);
        EXPECT_EQ (Access::slot (core, 1).player->defaultRowNumber(), 0);
    }

    // Taken after the refusals, so adjustments logged before this point do not count and exactly
    // one more is expected for 23.
    const size_t adjustments = countOf (f.loader.log(), "optimization adjustment starts");
    core.setShort (Id::oFreqD, 23, nullptr);
    EXPECT_EQ (core.getShort (Id::oFreqD, nullptr), 23);
    for (int16_t s = 0; s < core.playerSlotCount(); ++s)
        EXPECT_EQ (Access::slot (core, s).player->defaultRowNumber(), 23) << s;
    EXPECT_EQ (countOf (f.loader.log(), "optimization adjustment starts"), adjustments + 1);
    EXPECT_EQ (core.settings().oTimed, 3); // the adjustment ran with OTIMED ...
    EXPECT_EQ (core.playerSlot (0).variantRow, 23); // ... and FORCEOT2 moved the slot to the new default row
    EXPECT_FALSE (core.isInStandby());
}

TEST (EngineChoice, TheTimeVariantRunsTheAdjustmentAndZeroKeepsOtimed)
{
    Loaded f (kernelSlot (1));
    ProcessingCore& core = f.core();
    struct Step
    {
        int16_t value;
        int16_t oTimed;
    };
    // The steps build on each other: 20 is stored, then 0 and -4 must both leave it in force, and
    // 3 shows that a positive value still replaces it.
    for (const Step step : {Step {20, 20}, Step {0, 20}, Step {-4, 20}, Step {3, 3}})
    {
        SCOPED_TRACE (step.value);
        core.setShort (Id::oTimed, step.value, nullptr);
        EXPECT_EQ (core.getShort (Id::oTimed, nullptr), step.oTimed);
        EXPECT_EQ (core.playerSlot (0).variantRow, step.oTimed);
        EXPECT_FALSE (core.isInStandby());
    }
}

TEST (EngineChoice, HarmonicDimensionsSetTheActiveSlotsAndTheSmoothSlot)
{
    Loaded f (tag ("SMOOTH", "1") + kernelSlot (1) + kernelSlot (2) + kernelSlot (3));
    ProcessingCore& core = f.core();
    EXPECT_EQ (f.smoothSlotPlusOne(), 2.0);
    EXPECT_EQ (core.getShort (Id::activeSlots, nullptr), 3);

    // HDIM 0 leaves no active slot, and with it go the smooth slot and the ramp. The program's own
    // SMOOTH value must survive this, because the next step expects slot 1 to come back from it.
    core.setShort (Id::hDim, 0, nullptr);
    EXPECT_EQ (core.getShort (Id::hDim, nullptr), 0);
    EXPECT_EQ (f.smoothSlotPlusOne(), 0.0);
    EXPECT_EQ (core.getShort (Id::activeSlots, nullptr), 0);
    EXPECT_FALSE (Access::live (core).rampActive);

    core.setShort (Id::hDim, 4, nullptr);
    EXPECT_EQ (f.smoothSlotPlusOne(), 2.0);
    EXPECT_TRUE (Access::live (core).rampActive);

    struct Case
    {
        int16_t limit;
        int16_t active;
    };
    // The property keeps the limit as given, while the active count is the smaller of the limit
    // and the three loaded slots. A limit of 0 means no limit: 2 gives 2, 0 gives 3, 7 gives 3.
    for (const Case row : {Case {2, 2}, Case {0, 3}, Case {7, 3}, Case {1, 1}})
    {
        SCOPED_TRACE (row.limit);
        core.setShort (Id::programHDim, row.limit, nullptr);
        EXPECT_EQ (core.getShort (Id::programHDim, nullptr), row.limit);
        EXPECT_EQ (core.getShort (Id::activeSlots, nullptr), row.active);
    }
    EXPECT_FALSE (core.isInStandby());
}

TEST (EngineChoice, TheSmoothSlotByCase)
{
    {
        SCOPED_TRACE ("hybrid: smoothing goes off");
        Loaded f (tag ("FORCEHYBRID", "1") + tag ("SMOOTH", "2") + kernelSlot (1));
        EXPECT_EQ (f.smoothSlotPlusOne(), 3.0);
        // With a hybrid program the call returns false and also overwrites the program's number
        // with -1, so the earlier SMOOTH 2 is gone and the property drops from 3.0 to 0.0.
        EXPECT_FALSE (f.selectSmooth (3));
        EXPECT_EQ (f.smoothSlotPlusOne(), 0.0);
        EXPECT_EQ (f.core().programEngine()->numbers.smooth, -1);
    }
    {
        SCOPED_TRACE ("ready: taken, with tables for the current period");
        Loaded f (tag ("SMOOTH", "1") + kernelSlot (1));
        ProcessingCore& core = f.core();
        EXPECT_TRUE (f.selectSmooth (2));
        EXPECT_EQ (f.smoothSlotPlusOne(), 3.0);
        const RampTables& slow = Access::slowRamp (core);
        ASSERT_TRUE (slow.isReady());
        EXPECT_EQ (slow.period, Access::rates (core).slowPeriod);
        EXPECT_TRUE (Access::live (core).rampActive);
        // As an int32_t this is 32768 and not negative, so a test of the sign alone would not
        // recognise it as a request for no slot.
        EXPECT_TRUE (f.selectSmooth (0x8000)); // bit 15: none
        EXPECT_EQ (f.smoothSlotPlusOne(), 0.0);
        EXPECT_FALSE (Access::slowRamp (core).isReady());
        EXPECT_FALSE (Access::live (core).rampActive);
        EXPECT_FALSE (core.isInStandby());
    }
    {
        SCOPED_TRACE ("not ready: the program's value only");
        // Without a SMOOTH tag smoothing is not ready. The request is written to the program's
        // number, yet the call returns false and the live slot stays at none; -1 then returns true
        // and leaves the stored 2 alone.
        Loaded f (kernelSlot (1));
        EXPECT_FALSE (f.selectSmooth (2));
        EXPECT_EQ (f.core().programEngine()->numbers.smooth, 2);
        EXPECT_EQ (f.smoothSlotPlusOne(), 0.0);
        EXPECT_TRUE (f.selectSmooth (-1));
        EXPECT_EQ (f.core().programEngine()->numbers.smooth, 2);
    }
}

TEST (EngineChoice, TheHostBufferReconfiguresOnlyUnderZeroLatency)
{
    struct Case
    {
        const char* name;
        std::string keys;
        bool reconfigures;
    };
    const Case cases[] = {{"zero latency", key ("ZEROLATENCY", "1") + key ("HOSTBUFFER", "256"), true},
                          {"with latency", key ("HOSTBUFFER", "256"), false}};
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.name);
        Loaded f (kernelSlot (1), row.keys);
        ProcessingCore& core = f.core();
        const size_t adjustments = countOf (f.loader.log(), "optimization adjustment starts");
        core.setInt (Id::hostBuffer, 512, nullptr);
        EXPECT_EQ (core.getInt (Id::hostBuffer, nullptr), 512);
        const std::vector<std::string> log = f.loader.log();
        EXPECT_EQ (countOf (log, "beanhostbuffer *hostdim: 512"), row.reconfigures ? 1u : 0u);
        EXPECT_EQ (countOf (log, "optimization adjustment starts"), adjustments + (row.reconfigures ? 1 : 0));
        // 0 or less keeps a stored value.
        core.setInt (Id::hostBuffer, 0, nullptr);
        core.setInt (Id::hostBuffer, -5, nullptr);
        EXPECT_EQ (core.getInt (Id::hostBuffer, nullptr), 512);
    }
}

TEST (EngineChoice, SlotQueries)
{
    const std::string length = tag ("LENGTH", "50000");
    Loaded f (tag ("FORCEOT2", "1") + kernelSlot (1, "a.wav", length) + kernelSlot (2, "b.wav", length),
              key ("LFREQD", "10000000"), {{"a.wav", 3000}, {"b.wav", 5000}});
    ProcessingCore& core = f.core();

    // The third dimension is the frequency-domain length the kernel page sets
    // and shows (microseconds at 44.1 kHz).
    PropertyArgs second {1, 1};
    // The args name the slot and then the dimension, here slot 1 and its second dimension. 20000
    // microseconds x 44100 / 1000000 gives the 882 samples expected below.
    core.setDouble (Id::slotDimension, 20000.0, &second);
    ASSERT_EQ (core.getDouble (Id::slotDimension, &second), 20000.0);
    EXPECT_EQ (core.getLong (Id::largestThirdDimension, nullptr), 882);
    // With one active slot the length of slot 1 no longer counts, so the answer falls back to that
    // of slot 0, converted to samples and rounded.
    core.setShort (Id::hDim, 1, nullptr);
    PropertyArgs firstSlot {0, 1};
    EXPECT_EQ (core.getLong (Id::largestThirdDimension, nullptr),
               std::llround (core.getDouble (Id::slotDimension, &firstSlot) * 44100 / 1000000));
    core.setStandbyFlag (true);
    EXPECT_EQ (core.getLong (Id::largestThirdDimension, nullptr), 0);
    core.setStandbyFlag (false);

    const EnginePlayer& first = *core.playerSlot (0).player;
    for (int32_t row = 0; row < engineVariantCount; ++row)
    {
        PropertyArgs args {row, 0};
        EXPECT_EQ (core.getBool (Id::variantUsable, &args),
                   first.variant (row).blockBased && first.variantUsable (row, false)) << row;
    }
    // 0x10014 has 20 in its low 16 bits, so an index cut down to int16_t before the range check
    // would pass as row 20.
    for (int32_t outside : {26, -1, 0x10014})
    {
        PropertyArgs args {outside, 0};
        EXPECT_FALSE (core.getBool (Id::variantUsable, &args)) << outside;
    }

    struct Domain
    {
        int32_t j;
        bool timeRow;
        bool blockRow;
    };
    // d.j picks the question: 0 asks for a time-domain row, 1 for a block-based one, and 2 is
    // neither and gives false. FORCEOT2 has put slot 0 on a block-based row, so just 1 is true.
    for (const Domain d : {Domain {0, true, false}, Domain {1, false, true}, Domain {2, false, false}})
    {
        SCOPED_TRACE (d.j);
        PropertyArgs args {0, d.j};
        EXPECT_EQ (core.getBool (Id::slotDomain, &args), d.blockRow);
    }
    // The second program has no FORCEOT2, so the same slot now plays a time-domain row and the
    // answers for 0 and 1 swap.
    f.loader.writeProgram ("T.xml", program ("T", kernelSlot (1)));
    f.loader.place (4, "T");
    ASSERT_TRUE (f.loader.load (4));
    for (const Domain d : {Domain {0, true, false}, Domain {1, false, true}, Domain {2, false, false}})
    {
        SCOPED_TRACE (d.j);
        PropertyArgs args {0, d.j};
        EXPECT_EQ (core.getBool (Id::slotDomain, &args), d.timeRow);
    }
}

} // namespace engine_choice_test
