// Writers into one library as users and machines meet them, through the
// real programs (each writer a process of its own): two imports of one
// response at once, imports killed at random moments, names that make no
// file name or too long a one, a pipe, a device or a folder where a copy
// would go, a setup list that is a link, and zorvan-render --ir with
// sub-paths that lead out of its temporary library or killed while it
// renders. After each: every listed program has its files and plays its
// own response at the location its import reported, and nothing half-made
// is left.
//
// The bounded forms run in CI (fewer under a sanitizer, where they are
// there for what the code does with memory); ZORVAN_LONG_FORMS=1 runs the
// long ones (50 pairs, 100 kills) once by hand.
#include "tests/plugin/LibraryWritersSupport.h"

#include <csignal>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace library_writers_test
{

using namespace import_testing;
using namespace library_writers_testing;

// ---- Two imports of one response at once ----

// Pairs of processes importing one response each at once: by default the
// second finds the first's program and reuses it (one program, both say
// where); with --new each adds its own. Every listed program has its files
// and every reported location plays its own response.
TEST (LibraryWriters, TwoImportsOfOneResponseAtOnceMakeOneProgramOrWithNewTwoAndLoseNothing)
{
    const PluginFolder plugin;
    const int pairs = longForms () ? 50 : underSanitizer ? 2 : 4;
    struct Pair
    {
        bool fresh; // --new on both
        std::string response;
        RunResult runs[2];
    };
    std::vector<Pair> done;
    for (int p = 0; p < pairs; ++p)
    {
        Pair pair { p % 2 == 1, plugin.response ("R" + std::to_string (p) + ".wav", static_cast<uint32_t> (100 + p)), {} };
        std::vector<std::string> arguments { pair.response };
        if (pair.fresh)
            arguments.insert (arguments.begin (), "--new");
        std::thread second ([&] { pair.runs[1] = plugin.import (arguments, "b" + std::to_string (p)); });
        pair.runs[0] = plugin.import (arguments, "a" + std::to_string (p));
        second.join ();
        done.push_back (std::move (pair));
    }

    const LibraryCheck check = checkLibrary (plugin);
    EXPECT_EQ (check.faults, std::vector<std::string> ());
    int reusedPairs = 0;
    std::set<int32_t> locations;
    for (size_t p = 0; p < done.size (); ++p)
    {
        const Pair& pair = done[p];
        SCOPED_TRACE ("pair " + std::to_string (p) + (pair.fresh ? " with --new" : ""));
        int reused = 0;
        for (const RunResult& run : pair.runs)
        {
            ASSERT_EQ (run.exitCode, 0) << run.err;
            const int32_t location = reportedLocation (run);
            // Its own response there, byte for byte.
            EXPECT_TRUE (copiesAt (plugin, check.listed, location) == std::vector<std::string> { readText (pair.response) })
                << "location " << location << " plays another response";
            reused += run.out.find ("the program this response made before") != std::string::npos ? 1 : 0;
            locations.insert (location);
        }
        const int32_t first = reportedLocation (pair.runs[0]);
        const int32_t second = reportedLocation (pair.runs[1]);
        if (pair.fresh)
        {
            EXPECT_NE (first, second);
            EXPECT_EQ (reused, 0);
        }
        else
        {
            EXPECT_EQ (first, second);
            EXPECT_EQ (reused, 1);
            reusedPairs += reused;
        }
    }
    EXPECT_EQ (check.listed.size (), 6u + locations.size ());
    // And they play: the first pair's location and the last's.
    for (const size_t p : { size_t (0), done.size () - 1 })
    {
        const host::Comparison plays
            = playsAt (plugin, reportedLocation (done[p].runs[0]), done[p].response, "play" + std::to_string (p));
        EXPECT_TRUE (plays.passes ()) << plays.fault << " error " << plays.error << ", limit " << plays.limit;
    }
    std::printf (
        "pairs=%d reused_pairs=%d programs_made=%zu faults=%zu\n", pairs, reusedPairs, locations.size (), check.faults.size ());
}

// ---- Imports killed at random moments ----

TEST (LibraryWriters, ImportsKilledAtRandomMomentsLeaveNothingHalfMadeAfterTheNextImport)
{
    const PluginFolder plugin;
    const int kills = longForms () ? 100 : underSanitizer ? 4 : 6;
    std::vector<std::string> responses;
    for (uint32_t k = 0; k < 3; ++k)
        responses.push_back (plugin.response ("K" + std::to_string (k) + ".wav", 300 + k, 1.0));
    // How long a whole import takes here: the kills fall within it.
    const auto started = std::chrono::steady_clock::now ();
    ASSERT_EQ (plugin.import ({ "--new", responses[0] }, "timed").exitCode, 0);
    const auto importMicros
        = std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now () - started).count ();
    std::mt19937 random (7);
    int leftBehind = 0;
    for (int k = 0; k < kills; ++k)
    {
        Child import (ZORVAN_IMPORT_PATH, plugin.importArguments ({ "--new", responses[static_cast<size_t> (k) % 3] }),
            plugin.temp.path (), "killed");
        std::this_thread::sleep_for (
            std::chrono::microseconds (std::uniform_int_distribution<int64_t> (0, importMicros * 5 / 4) (random)));
        import.signal (SIGKILL);
        import.finish ();
        leftBehind += checkLibrary (plugin).faults.empty () ? 0 : 1;
    }
    const RunResult last = plugin.import ({ "--new", responses[1] }, "last");
    ASSERT_EQ (last.exitCode, 0) << last.err;
    const LibraryCheck check = checkLibrary (plugin);
    EXPECT_EQ (check.faults, std::vector<std::string> ());
    std::set<std::string> sources;
    for (const std::string& response : responses)
        sources.insert (readText (response));
    for (size_t location = 6; location < check.listed.size (); ++location)
        for (const std::string& copy : copiesAt (plugin, check.listed, static_cast<int32_t> (location)))
            EXPECT_EQ (sources.count (copy), 1u) << "location " << location << " plays no response of the test";
    const host::Comparison plays = playsAt (plugin, reportedLocation (last), responses[1], "last-play");
    EXPECT_TRUE (plays.passes ()) << plays.fault << " error " << plays.error << ", limit " << plays.limit;
    std::printf ("kills=%d import_us=%lld killed_mid_write=%d programs_listed=%zu faults_after_next=%zu\n", kills,
        static_cast<long long> (importMicros), leftBehind, check.listed.size () - 6, check.faults.size ());
}

// ---- Names ----

// Names that make no file name, or too long a one: each imported at the
// location reported, and playing there.
TEST (LibraryWriters, NamesThatMakeNoFileNameOrTooLongAOneAreImportedWhereTheImportSays)
{
    const PluginFolder plugin;
    const std::string source = plugin.response ("source.wav", 11);
    const auto copyOf = [&] (const std::string& name)
    {
        std::filesystem::copy_file (source, plugin.temp.file (name));
        return plugin.temp.file (name);
    };
    struct Case
    {
        const char* what;
        std::vector<std::string> arguments;
        std::string programFile; // the expected file name, or a regular expression of it
    };
    const std::string longName (300, 'n');
    const std::string longFile (251, 'f'); // with ".wav", 255 bytes: the longest a disk takes
    const std::vector<Case> cases {
        { "a file named ..wav", { copyOf ("..wav") }, "Response.xml" },
        { "the name .", { "--name", ".", source }, "Response-2.xml" },
        { "a name of separators only", { "--name", "/\\/", source }, "Response-3.xml" },
        { "a file named of separators only", { copyOf ("\\\\.wav") }, "Response-4.xml" },
        { "a name of 300 bytes", { "--name", longName, source }, std::string (247, 'n') + ".xml" },
        { "a file name of 255 bytes", { copyOf (longFile + ".wav") }, std::string (247, 'f') + ".xml" },
        { "that file again, another program", { "--new", plugin.temp.file (longFile + ".wav") },
            std::string (247, 'f') + "-2.xml" },
    };
    for (size_t i = 0; i < cases.size (); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE (c.what);
        const RunResult run = plugin.import (c.arguments, "name" + std::to_string (i));
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const int32_t location = reportedLocation (run);
        const std::vector<std::string> listed = listedFiles (plugin.list ());
        ASSERT_EQ (location, static_cast<int32_t> (listed.size ()) - 1) << run.out;
        EXPECT_EQ (listed.back (), c.programFile);
        EXPECT_TRUE (copiesAt (plugin, listed, location) == std::vector<std::string> { readText (source) })
            << "location " << location << " plays another response";
        // Played: the first, and in the release build the longest names too.
        if (i == 0 || (!underSanitizer && (i == 4 || i + 1 == cases.size ())))
        {
            const host::Comparison plays = playsAt (plugin, location, source, "name-play" + std::to_string (i));
            EXPECT_TRUE (plays.passes ()) << plays.fault << " error " << plays.error << ", limit " << plays.limit;
        }
    }
    EXPECT_EQ (checkLibrary (plugin).faults, std::vector<std::string> ());
}

// ---- Things that are no file where a file would go ----

TEST (LibraryWriters, APipeADeviceOrAFolderWhereACopyWouldGoIsPassedOverWithoutWaiting)
{
    const PluginFolder plugin;
    const std::string source = plugin.response ("source.wav", 12);
    ASSERT_EQ (::mkfifo ((plugin.vectors () + "Pipe.wav").c_str (), 0644), 0);
    ASSERT_EQ (::mkfifo ((plugin.programs () + "Pipe.xml").c_str (), 0644), 0);
    std::filesystem::create_symlink ("/dev/zero", plugin.vectors () + "Device.wav");
    std::filesystem::create_symlink ("/dev/null", plugin.programs () + "Device.xml");
    std::filesystem::create_directories (plugin.vectors () + "Folder.wav");
    const std::set<std::string> unlisted { "Pipe.xml", "Device.xml" };
    for (const char* stem : { "Pipe", "Device", "Folder" })
    {
        SCOPED_TRACE (stem);
        const std::string response = plugin.temp.file (std::string (stem) + ".wav");
        std::filesystem::copy_file (source, response);
        // A hang would meet the timeout.
        const RunResult run = runProgram ("timeout", { "60", ZORVAN_IMPORT_PATH, "--library", plugin.folder, response },
            plugin.temp.path (), std::string ("thing-") + stem);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_NE (run.out.find ("vector: " + plugin.vectors () + stem + "-2.wav"), std::string::npos) << run.out;
        const int32_t location = reportedLocation (run);
        EXPECT_TRUE (copiesAt (plugin, listedFiles (plugin.list ()), location) == std::vector<std::string> { readText (source) })
            << "location " << location << " plays another response";
    }
    EXPECT_EQ (checkLibrary (plugin, unlisted).faults, std::vector<std::string> ());

    // A pipe or a folder at the list's name: refused at once, nothing written.
    for (const char* kind : { "pipe", "folder" })
    {
        SCOPED_TRACE (kind);
        const PluginFolder other;
        std::filesystem::remove (other.list ());
        if (std::string (kind) == "pipe")
            ASSERT_EQ (::mkfifo (other.list ().c_str (), 0644), 0);
        else
            std::filesystem::create_directories (other.list ());
        const std::map<std::string, std::string> before = folderFiles (other.folder + "/Zorvan/Programs");
        const RunResult run = runProgram (
            "timeout", { "60", ZORVAN_IMPORT_PATH, "--library", other.folder, source }, other.temp.path (), "list-thing");
        EXPECT_EQ (run.exitCode, 2) << run.err;
        EXPECT_NE (run.err.find ("the setup list Factory.xml cannot be read"), std::string::npos) << run.err;
        EXPECT_TRUE (folderFiles (other.folder + "/Zorvan/Programs") == before);
    }
}

// ---- A list that is a link ----

TEST (LibraryWriters, AListThatIsALinkIsWrittenThroughItAndALinkToNothingIsRefused)
{
    const PluginFolder plugin;
    const std::string shared = plugin.temp.file ("shared/");
    std::filesystem::create_directories (shared);
    std::filesystem::rename (plugin.list (), shared + "Factory.xml");
    std::filesystem::create_symlink ("../../../shared/Factory.xml", plugin.list ());
    const std::string response = plugin.response ("Linked.wav", 13);
    const RunResult run = plugin.import ({ response });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (std::filesystem::is_symlink (plugin.list ()));
    EXPECT_NE (readText (shared + "Factory.xml").find ("Linked.xml"), std::string::npos);
    const host::Comparison plays = playsAt (plugin, reportedLocation (run), response, "linked-play");
    EXPECT_TRUE (plays.passes ()) << plays.fault << " error " << plays.error << ", limit " << plays.limit;
    for (const auto& entry : std::filesystem::directory_iterator (shared))
        EXPECT_EQ (entry.path ().filename (), "Factory.xml") << "left beside the list";

    std::filesystem::remove (plugin.list ());
    std::filesystem::create_symlink ("../../../shared/Gone.xml", plugin.list ());
    const std::map<std::string, std::string> before = folderFiles (plugin.folder);
    const RunResult refused = plugin.import ({ "--new", response }, "dangling");
    EXPECT_EQ (refused.exitCode, 2);
    EXPECT_NE (
        refused.err.find ("the setup list Factory.xml cannot be written: it is a link that leads to no file"), std::string::npos)
        << refused.err;
    EXPECT_TRUE (folderFiles (plugin.folder) == before);
    EXPECT_TRUE (std::filesystem::is_symlink (plugin.list ()));
}

// ---- --ir ----

// What a folder holds, but for the files a test itself writes there.
std::set<std::string> entriesBelow (const std::string& folder)
{
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator (folder))
        entries.insert (std::filesystem::relative (entry.path (), folder).string ());
    return entries;
}

TEST (LibraryWriters, IrTakesTheModulesSubPathsOnlyWhereTheyStayInsideItsTemporaryLibrary)
{
    const PluginFolder plugin;
    std::string setup = readText (plugin.folder + "/ZORVAN2.XML");
    for (const auto& [key, value] :
        { std::pair<std::string, std::string> { "PROGRAMSUBPATH", "../../escape/P/" }, { "VECTORSUBPATH", "../escape/V/" },
            { "SETUPSUBPATH", "..\\..\\escape\\S\\" }, { "SETUPROMNAME", "../../escape.xml" } })
    {
        const size_t at = setup.find ("<" + key + ">");
        const size_t end = setup.find ("</" + key + ">");
        ASSERT_NE (at, std::string::npos) << key;
        setup.replace (at, end - at, "<" + key + "> " + value + " ");
    }
    setup.replace (setup.find ("</MASTER>"), 0, "  <CACHESUBPATH> ../../escape/C/ </CACHESUBPATH>\r\n");
    plugin.temp.writeFile ("plugin/ZORVAN2.XML", setup);
    const std::string tmp = plugin.temp.file ("a/b/tmp");
    std::filesystem::create_directories (tmp);
    const std::string response = plugin.response ("Ir.wav", 14);
    const std::set<std::string> before = entriesBelow (plugin.temp.path ());
    const RunResult run = runProgram (ZORVAN_RENDER_PATH,
        { "--plugin", plugin.folder + "/zorvan.so", "--ir", response, "--signal", "impulse", "--seconds", "0.1", "--quiet",
            plugin.temp.file ("ir-out.wav") },
        plugin.temp.path (), "ir", { "TMPDIR=" + tmp });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    std::set<std::string> after = entriesBelow (plugin.temp.path ());
    for (const char* written : { "ir-out.wav", "ir.out", "ir.err" })
        after.erase (written);
    EXPECT_EQ (after, before);
    // It played the response: its first channel from the first sample.
    const host::WaveAudio out = host::readWaveFile (plugin.temp.file ("ir-out.wav"));
    const host::WaveAudio file = host::readWaveFile (response);
    ASSERT_EQ (out.channels.size (), 2u);
    const size_t direct = 3 + 14 % 7;
    EXPECT_GT (std::abs (out.channels[0][direct]), 0.01);
    EXPECT_NEAR (
        out.channels[0][direct + 10] / out.channels[0][direct], file.channels[0][direct + 10] / file.channels[0][direct], 1e-4);
}

// The temporary libraries in a folder.
std::vector<std::string> temporaryLibraries (const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        if (entry.path ().filename ().string ().starts_with ("zorvan-ir-"))
            found.push_back (entry.path ().filename ().string ());
    return found;
}

TEST (LibraryWriters, IrsTemporaryLibraryGoesOnSigtermAndOneLeftBySigkillGoesWithTheNextRun)
{
    const PluginFolder plugin;
    const std::string tmp = plugin.temp.file ("tmp");
    std::filesystem::create_directories (tmp);
    const std::string response = plugin.response ("Long.wav", 15, 0.5);
    const auto renderFor = [&] (const std::string& seconds, const std::string& tag)
    {
        return std::make_unique<Child> (ZORVAN_RENDER_PATH,
            std::vector<std::string> { "--plugin", plugin.folder + "/zorvan.so", "--ir", response, "--signal", "noise",
                "--seconds", seconds, "--quiet", plugin.temp.file (tag + ".wav") },
            plugin.temp.path (), tag, std::vector<std::string> { "TMPDIR=" + tmp });
    };
    // Until its library is there (a bounded wait against a hang).
    const auto libraryMade = [&]
    {
        for (int tries = 0; tries < 3000 && temporaryLibraries (tmp).empty (); ++tries)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        return !temporaryLibraries (tmp).empty ();
    };
    auto terminated = renderFor ("600", "terminated");
    ASSERT_TRUE (libraryMade ());
    terminated->signal (SIGTERM);
    const int status = terminated->finish ();
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGTERM) << status; // ended by it, as without the watcher
    EXPECT_EQ (temporaryLibraries (tmp), std::vector<std::string> ());
    auto killed = renderFor ("600", "killed");
    ASSERT_TRUE (libraryMade ());
    killed->signal (SIGKILL);
    killed->finish ();
    EXPECT_EQ (temporaryLibraries (tmp).size (), 1u); // nothing could remove it
    auto next = renderFor ("0.1", "next");
    EXPECT_EQ (next->finish (), 0);
    EXPECT_EQ (temporaryLibraries (tmp), std::vector<std::string> ());
}

} // namespace library_writers_test
