// The boot scan through the module: a program file put into the program
// folder by hand, named by no setup list, is in bank 2 at the next start
// with SCANBOOT on; the scan's list is kept as "~scanboot.xml" and read
// again instead of a scan with FROZENBOOT.
#include "tests/plugin/PluginTestSupport.h"

#include <filesystem>
#include <string>

namespace plugin_boot_scan_test
{

using plugin_testing::key;
using plugin_testing::ModuleFolder;
using plugin_testing::TestProgram;

constexpr double tolerance = 1e-6;
const std::string scanFile = "Lib/Setups/~scanboot.xml";

std::string scanKeys (bool frozen)
{
    std::string keys = plugin_testing::steadyKeys();
    const std::string off = key ("SCANBOOT", "0");
    keys.replace (keys.find (off), off.size(), key ("SCANBOOT", "1") + key ("FROZENBOOT", frozen ? "1" : " 0 "));
    const std::string quiet = key ("DL", "0");
    return keys.replace (keys.find (quiet), quiet.size(), key ("DL", "7"));
}

// A program file and its vector dropped into the library's folders.
void dropIn (const ModuleFolder& folder, const TestProgram& program)
{
    folder.write ("Lib/Programs/" + program.fileName, plugin_testing::programText (program));
    host::writeWaveFile (folder.temp.file ("Lib/Vectors/" + program.vectorFile), {program.ir.left, program.ir.right},
                         plugin_testing::testRate, host::SampleFormat::float32);
}

std::string chunkText (host::PluginHost& plugin)
{
    const std::vector<uint8_t> chunk = plugin.getChunk (false);
    return std::string (chunk.begin(), chunk.end());
}

// Location `location` selected in a new instance: whether it took it, and
// the impulse's left channel against the program's vector.
struct Selection
{
    bool selected = false;
    std::string chunk;
    double difference = 1.0;
};

Selection selectIn (const ModuleFolder& folder, int32_t location, const TestProgram& expected)
{
    auto plugin = folder.start();
    plugin_testing::selectProgram (*plugin, location);
    Selection s;
    s.chunk = chunkText (*plugin);
    s.selected = s.chunk.find ("<SELECTEDPROGRAM> " + std::to_string (location) + " </SELECTEDPROGRAM>") != std::string::npos;
    const auto output = plugin_testing::renderThrough (*plugin, plugin_testing::impulse (6000), host::BlockPattern::fixed (512));
    std::vector<double> reference (output[0].size(), 0.0);
    std::copy (expected.ir.left.begin(), expected.ir.left.end(), reference.begin());
    s.difference = plugin_testing::largestDifference (output[0], reference, reference.size());
    return s;
}

TEST (PluginBootScan, AProgramFileDroppedIntoTheFolderPlaysFromBankTwoAtTheNextStart)
{
    const ModuleFolder folder (scanKeys (false));
    const TestProgram handMade {"Hand Made", "HandMade.xml", "HandMade.wav", plugin_testing::makeImpulseResponse (41, 3000, 0.4)};
    dropIn (folder, handMade);

    const Selection s = selectIn (folder, 200, handMade);
    EXPECT_TRUE (s.selected) << s.chunk.substr (0, 200);
    EXPECT_NE (s.chunk.find ("<NAME> Hand Made </NAME>"), std::string::npos);
    EXPECT_LT (s.difference, tolerance);

    // The scan lists only what no list names, by its upper-case stem.
    ASSERT_TRUE (std::filesystem::exists (folder.temp.file (scanFile)));
    const std::string list = folder.read (scanFile);
    EXPECT_NE (list.find ("<FILENAME> HANDMADE </FILENAME>"), std::string::npos) << list;
    EXPECT_EQ (list.find ("ROOMA"), std::string::npos) << list;
    EXPECT_EQ (list.find ("ROOMB"), std::string::npos) << list;
    const std::string log = folder.read ("Zorvan3.log");
    EXPECT_EQ (log.find ("***ERROR***"), std::string::npos) << log;
}

// Nothing new on disk: the scan's list is empty, which is no error.
TEST (PluginBootScan, AScanThatFindsNothingNewListsNothingAndLogsNoError)
{
    const ModuleFolder folder (scanKeys (false));
    folder.start().reset();
    ASSERT_TRUE (std::filesystem::exists (folder.temp.file (scanFile)));
    EXPECT_EQ (folder.read (scanFile).find ("<PROGRAM>"), std::string::npos);
    const std::string log = folder.read ("Zorvan3.log");
    EXPECT_EQ (log.find ("***ERROR***"), std::string::npos) << log;
}

TEST (PluginBootScan, AFrozenBootReadsTheSavedScanListAndScansNothing)
{
    const ModuleFolder folder (scanKeys (false));
    const TestProgram handMade {"Hand Made", "HandMade.xml", "HandMade.wav", plugin_testing::makeImpulseResponse (41, 3000, 0.4)};
    const TestProgram late {"Late", "Late.xml", "Late.wav", plugin_testing::makeImpulseResponse (43, 2000, 0.3)};
    dropIn (folder, handMade);
    folder.start().reset(); // the scan of this start writes the list
    const std::string saved = folder.read (scanFile);
    ASSERT_NE (saved.find ("HANDMADE"), std::string::npos) << saved;

    folder.writeSetup (scanKeys (true));
    dropIn (folder, late); // after the scan: a frozen boot does not see it
    const Selection first = selectIn (folder, 200, handMade);
    EXPECT_TRUE (first.selected);
    EXPECT_LT (first.difference, tolerance);
    const Selection second = selectIn (folder, 201, late);
    EXPECT_FALSE (second.selected) << second.chunk.substr (0, 200);
    EXPECT_EQ (folder.read (scanFile), saved);
}

} // namespace plugin_boot_scan_test
