/*
 * Checks how text files of numbers become the values of raw slots and from there reach the
 * functions that name those slots. The fixture registers files in a store, hangs a leaf of file
 * names in a slot and sets up functions by slot name. loadRawKernels then reads and binds the
 * values, and modulationTick brings them into the bound buffers. Files, slots and functions must
 * therefore be in place before the load, and releasing the slots must undo the binding.
 */
#include "program/engine/ProgramEngine.h"

#include "foundation/DebugLog.h"
#include "tests/program/engine/EngineTestSupport.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace raw_loading_test
{
struct RawLoadingTest : ::testing::Test
{
    // The engine is made from parts, so parts comes first: members are initialised in this order
    // and destroyed in reverse.
    EngineFixtureParts parts;
    std::unique_ptr<ProgramEngine> engine = parts.makeEngine (EngineFixtureParts::defaultSetup());

    void addText (const char* name, const std::string& text)
    {
        const int32_t id = parts.store->registerEntry (Text (name), FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
        parts.store->setData (id, text.data(), static_cast<int32_t> (text.size()), Text (name),
                              FileStore::PackagePathUpdate::replace);
    }

    // Raw slot r gets one leaf of the named files.
    void setRawSlot (int32_t r, std::vector<std::string> files)
    {
        std::vector<Text> names;
        for (const auto& file : files)
            names.emplace_back (file.c_str());
        const int32_t n = static_cast<int32_t> (names.size());
        const std::vector<double> weights (static_cast<size_t> (n), 0.0);
        auto leaf = makeCountedRef (new RawVectorElement (
            engine->poolRef(), engine->registryRef(), VectorElement::Leaf::yes, n, names,
            RawVectorElement::RawChildren(), weights, 0.0, 0.0, weights, 0.0, 0.0, engine->sources(),
            engine->envelopeKinds(), 0.5, Text ("-1"), -1, 0, -1, false, Text(), Text()));
        leaf->setControlSources (false, 0.0, 0.0, Text(), false, Text());
        RawSlot& raw = engine->rawSlot (r);
        raw.root = leaf;
        // The pointer from get() adds no reference here; the counted one in root keeps the leaf
        // alive.
        raw.leaves = {leaf.get()};
        raw.used = true;
    }
};

TEST_F (RawLoadingTest, RawSlotValuesReachTheRawFunctionsThatNameThem)
{
    addText ("r.csv", "0.5;0.25;0.125;");
    setRawSlot (1, {"r.csv"});
    // Names count from one and slot indexes from zero: RAW2 is rawSlot (1), filled above, and RAW3
    // is the empty rawSlot (2).
    engine->rawFunRef (0)->setUp (Text ("0"), Text ("0"), Text ("RAW2"), Text ("RAW2"), Text ("RSINGLE"), 48000.0, 0.0);
    engine->rawFunRef (1)->setUp (Text ("0"), Text ("0"), Text ("RAW2"), Text ("RAW3"), Text ("RSINGLE"), 48000.0, 0.0);
    engine->loadRawKernels();
    const RawFormulaModule& bound = *engine->rawFunRef (0);
    EXPECT_TRUE (bound.isEnabled());
    // Three values: the semicolon that ends the text does not add a fourth.
    ASSERT_EQ (bound.state().countC, 3);
    EXPECT_FALSE (engine->rawFunRef (1)->isEnabled()); // RAW3 holds nothing
    EXPECT_EQ (engine->rawSlot (1).root->name(), "VECTOR1");
    // The slot's tree mixes its values into the bound buffer every tick.
    for (int i = 0; i < 3; ++i)
        engine->modulationTick (true, 64.0, 0.0, 120.0, false, false);
    EXPECT_EQ (bound.state().dataC[0], 0.5);
    EXPECT_EQ (bound.state().dataD[2], 0.125);

    engine->releaseRawSlots();
    EXPECT_FALSE (engine->rawSlot (1).used);
    EXPECT_TRUE (engine->rawSlot (1).root.isEmpty());
    EXPECT_EQ (bound.state().countC, 0);
    EXPECT_FALSE (bound.isEnabled());
    engine->modulationTick (true, 64.0, 0.0, 120.0, false, false);
}

TEST_F (RawLoadingTest, RawSlotNamingAMissingFileFailsTheWholeRawLoad)
{
    testing_support::TempFolder logFolder;
    setLogFolder (Text (logFolder.withSlash().c_str()));
    initLog (1);
    addText ("r.csv", "0.5;");
    setRawSlot (0, {"r.csv"});
    // The good file stands first, so its value may already be read when gone.csv fails.
    setRawSlot (2, {"r.csv", "gone.csv"});
    engine->rawFunRef (0)->setUp (Text ("0"), Text ("0"), Text ("RAW3"), Text ("RAW3"), Text ("RSINGLE"), 48000.0, 0.0);
    EXPECT_THROW (engine->loadRawKernels(), Text);
    // The log settings belong to no fixture and would outlast this test, so they are put back
    // before the folder goes.
    setLogFolder (Text());
    initLog (0);
    EXPECT_NE (logFolder.readFile (logFileName).find ("***ERROR***>Error in file \"gone.csv\""), std::string::npos);
    EXPECT_EQ (engine->rawFunRef (0)->state().countC, 0); // nothing of the failed slot was handed over
}

} // namespace raw_loading_test
