// Three writers into one library at once, each a process of its own: two
// zorvan-import streams of their own responses and an instance saving
// versions through the panel's SAVEAS. Every write is taken, each at a
// location of its own, and a new instance plays at each location what its
// writer put there. ZORVAN_LONG_FORMS=1 runs the long form (20 of each).
#include "tests/plugin/ImportTestSupport.h"
#include "tests/plugin/LibraryFilesText.h"
#include "tests/plugin/InstanceTestSupport.h"
#include "tests/plugin/InstanceWriterProcess.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace instance_library_writers_test
{

using namespace import_testing;

// Gives an empty string when the program text names no vector, so front is not called on an empty
// list.
std::string firstVectorOf (const std::string& programText)
{
    const std::vector<std::string> named = vectorsOfProgram (programText);
    return named.empty () ? std::string () : named.front ();
}

// The order matters: all responses are written first, the saving process is up before the
// importers start, and the library is inspected only after both threads have joined and the saver
// has ended. The later renders therefore see a library that no writer of this test still changes.
TEST (InstanceLibraryWriters, TwoImportersAndASaveAsWriterAtOnceEachTakeALocationOfTheirOwnThatPlaysWhatTheyWrote)
{
    // Only the presence of the variable counts, so even ZORVAN_LONG_FORMS=0 selects 20. The short
    // form makes 3 * 8 = 24 writes, the long one 60.
    const int perWriter = std::getenv ("ZORVAN_LONG_FORMS") != nullptr ? 20 : 8;
    const plugin_testing::FactoryFolder folder;
    const std::string library = folder.path () + "/";
    const std::string programs = library + "Zorvan/Programs/";
    const std::string vectors = library + "Zorvan/Vectors/";
    const testing_support::TempFolder work;
    std::vector<std::string> responses[2];
    for (int writer = 0; writer < 2; ++writer)
        for (int k = 0; k < perWriter; ++k)
        {
            const std::string name = work.file ("I" + std::to_string (writer) + "_" + std::to_string (k) + ".wav");
            // Seeds must not repeat, since a response is recognised later by its file's content.
            // Writer 1 with k = 3 gets 1103, and 1153 for its second channel; up to 50 files per
            // writer the ranges stay apart.
            const auto seed = static_cast<uint32_t> (1000 + 100 * writer + k);
            host::writeWaveFile (name,
                { roomResponse (seed, plugin_testing::testRate, 0.03, 2 + k % 5, 0.9),
                    roomResponse (seed + 50, plugin_testing::testRate, 0.03, 4, -0.6) },
                plugin_testing::testRate, host::SampleFormat::float32);
            responses[writer].push_back (name);
        }

    plugin_testing::WriterProcess saver (library, 0, perWriter);
    // Waiting here keeps the instance's start-up out of the race. The assertion may return from
    // the test because no thread exists yet.
    ASSERT_TRUE (saver.next ("ready").has_value ()) << "the saving instance did not start";
    // Each thread appends to its own element only, and the test reads them after the joins, so no
    // lock is needed.
    std::vector<RunResult> imports[2];
    saver.go ();
    std::vector<std::thread> importers;
    // The writer number is captured by value because the loop variable changes while the thread
    // runs. Everything captured by reference outlives the joins below.
    for (int writer = 0; writer < 2; ++writer)
        importers.emplace_back (
            [&, writer]
            {
                for (int k = 0; k < perWriter; ++k)
                    imports[writer].push_back (
                        runProgram (ZORVAN_IMPORT_PATH, { "--library", library, responses[writer][static_cast<size_t> (k)] },
                            work.path (), "import" + std::to_string (writer) + "_" + std::to_string (k)));
            });
    std::map<int32_t, std::string> saved; // location: the version's file
    // A bad message is recorded without leaving the test: returning while the importer threads are
    // still joinable would terminate the process. A message "SAVED AT 7: A.xml" becomes saved[7] =
    // "A.xml".
    for (int k = 0; k < perWriter; ++k)
    {
        const std::string message = saver.next ("message: ").value_or ("(no message)");
        std::smatch match;
        if (std::regex_match (message, match, std::regex ("SAVED AT ([0-9]+): (.*)")))
            saved[std::stoi (match[1].str ())] = match[2].str ();
        else
            ADD_FAILURE () << "a version was not saved: " << message;
    }
    for (std::thread& importer : importers)
        importer.join ();
    EXPECT_EQ (saver.finish (), 0);

    std::map<int32_t, std::string> imported; // location: the response
    for (int writer = 0; writer < 2; ++writer)
        for (int k = 0; k < perWriter; ++k)
        {
            const RunResult& run = imports[writer][static_cast<size_t> (k)];
            ASSERT_EQ (run.exitCode, 0) << run.err;
            std::smatch match;
            ASSERT_TRUE (std::regex_search (run.out, match, std::regex ("^location ([0-9]+): "))) << run.out;
            imported[std::stoi (match[1].str ())] = responses[writer][static_cast<size_t> (k)];
        }

    // Every write taken, each at a location of its own, right after the factory's six.
    std::set<int32_t> locations;
    for (const auto& [location, file] : saved)
        locations.insert (location);
    for (const auto& [location, response] : imported)
        locations.insert (location);
    // Both maps and the set merge equal locations, so a location given twice makes the count fall
    // short of 24. When it holds, neither map is empty, which the begin and rbegin calls below
    // rely on.
    ASSERT_EQ (locations.size (), 3u * perWriter) << "two writes were given one location";
    // With 8 per writer the locations run from 6 to 29; 24 distinct numbers between those ends
    // leave no gap.
    EXPECT_EQ (*locations.begin (), 6);
    EXPECT_EQ (*locations.rbegin (), 6 + 3 * perWriter - 1);
    const std::vector<std::string> listed = listedFiles (library + "Zorvan/Setups/Factory.xml");
    // Must stop the test on a mismatch, because the locations index this list below.
    ASSERT_EQ (listed.size (), 6u + 3 * perWriter);
    for (const auto& [location, file] : saved)
        EXPECT_EQ (listed[static_cast<size_t> (location)], file) << "location " << location;
    // Follows the chain from location to listed program file to its first vector, then compares
    // that file's content with the response handed to the importer.
    for (const auto& [location, response] : imported)
        EXPECT_TRUE (readText (vectors + firstVectorOf (readText (programs + listed[static_cast<size_t> (location)])))
            == readText (response))
            << "location " << location << " plays another response";
    // Nothing half-made or unlisted beside them.
    const std::set<std::string> listedSet (listed.begin (), listed.end ());
    for (const char* sub : { "Zorvan/Programs", "Zorvan/Vectors", "Zorvan/Setups" })
        for (const auto& entry : std::filesystem::directory_iterator (library + sub))
            EXPECT_FALSE (entry.path ().filename ().string ().starts_with (".zorvan-")) << entry.path () << " was left";
    for (const auto& entry : std::filesystem::directory_iterator (programs))
        EXPECT_EQ (listedSet.count (entry.path ().filename ().string ()), 1u) << entry.path () << " is in no list";

    // A new instance plays them: a version as the program it was saved
    // from, an import as its response at its program's gain.
    const auto render = [&] (int32_t location)
    {
        // A fresh instance for each render, so no sound or state of an earlier program reaches the
        // next one.
        auto plugin = plugin_testing::startInstance (folder.options ());
        plugin_testing::selectProgram (*plugin, location);
        return plugin_testing::renderThrough (
            *plugin, plugin_testing::impulse (plugin_testing::testRate / 10), host::BlockPattern::fixed (256));
    };
    const host::Channels original = render (1);
    // The lowest and highest saved locations stand for the rest; a sanitizer build renders just
    // the lowest.
    const std::vector<int32_t> versionsPlayed = underSanitizer
        ? std::vector<int32_t> { saved.begin ()->first }
        : std::vector<int32_t> { saved.begin ()->first, saved.rbegin ()->first };
    for (const int32_t location : versionsPlayed)
        EXPECT_EQ (render (location), original) << "version at " << location;
    for (const int32_t location : { imported.begin ()->first, imported.rbegin ()->first })
    {
        // Turns decibels into a factor: -6 gives 10^(-0.3), about 0.501.
        const double gain
            = std::pow (10.0, valueIn (readText (programs + listed[static_cast<size_t> (location)]), "GAINPADOUT") / 20.0);
        host::Channels kernels = host::readWaveFile (imported[location]).channels;
        for (std::vector<double>& channel : kernels)
            for (double& sample : channel)
                sample *= gain;
        const host::Channels input { plugin_testing::impulse (plugin_testing::testRate / 10),
            plugin_testing::impulse (plugin_testing::testRate / 10) };
        // Each channel is convolved with its own kernel, and the null entries mean no path across,
        // so swapped or mixed channels would show as an error.
        const std::vector<double>* paths[2][2] = { { &kernels[0], nullptr }, { nullptr, &kernels[1] } };
        const host::Comparison plays = host::compare (
            render (location), directConvolution (input, paths, input[0].size ()), static_cast<int64_t> (input[0].size ()), 0.0);
        EXPECT_TRUE (plays.passes ()) << "import at " << location << ": error " << plays.error << ", limit " << plays.limit;
    }
    std::printf ("writers=3 per_writer=%d taken=%zu distinct_locations=%zu\n", perWriter, saved.size () + imported.size (),
        locations.size ());
}

} // namespace instance_library_writers_test
