// A library's writers touch nothing outside it, wherever the library was
// copied, linked or shared, and remove only what the user named. Each
// writer is a process of its own (zorvan-import, and the module's start
// through zorvan-render):
// - a journal planted in the library whose lines name files elsewhere
//   (an absolute path, a name that climbs out, a linked folder; with and
//   without the file's identity) removes nothing outside it, at an import
//   and at the plug-in's start;
// - a library copied (cp -a) or moved (mv) while a killed writer's journal
//   is in it, then written in both: every program listed in either has
//   its own response and plays it;
// - two libraries whose setup lists lead to one file, 20 imports into each
//   at once: none refused, each listed where it said;
// - two removers by name beside eight importers: exactly the named
//   programs go; --expect with another name changes nothing.
// The bounded forms run in CI (one case of each under a sanitizer, without
// renders); ZORVAN_LONG_FORMS=1 runs the long ones (10 rounds each).
#include "tests/plugin/LibraryWritersSupport.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace library_boundaries_test
{

using namespace import_testing;
using namespace library_writers_testing;

constexpr const char* journalName = ".zorvan-journal";

// Under a sanitizer, which is there for what the code does with memory: one
// case of each table, and no render (what plays is checked in the release
// build); what many writers do together only in the release build (their
// code's memory is the library suite's and the other import tests').
const bool brief = underSanitizer && !longForms ();
constexpr const char* togetherInRelease = "many writers together are checked in the release build";

std::string journalOf (const LibraryPaths& library) { return library.folder + "/Zorvan/Setups/" + journalName; }

// ---- A planted journal ----

// "device inode" of what a path leads to (links followed); "1 2" when wanted
// is false: an identity no file here has.
std::string deviceAndInode (const std::string& path, bool wanted = true)
{
    struct stat status = {};
    if (!wanted || ::stat (path.c_str (), &status) != 0)
        return "1 2";
    return std::to_string (status.st_dev) + " " + std::to_string (status.st_ino);
}

// "device inode size modified-ns" of a file, as a journal's line gives it.
std::string fileIdentity (const std::string& path, bool wanted)
{
    struct stat status = {};
    if (!wanted || ::stat (path.c_str (), &status) != 0)
        return "1 2 3 4";
    return std::to_string (status.st_dev) + " " + std::to_string (status.st_ino) + " " + std::to_string (status.st_size) + " "
        + std::to_string (int64_t (status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec);
}

// A journal of this version, written in the library's setup folder.
std::string journalHead (const LibraryPaths& library)
{
    return "zorvan journal 2\nlibrary " + deviceAndInode (library.folder + "/Zorvan/Setups") + "\nlist Factory.xml\n";
}

// A journal planted in a library: the lines of the form writers of an
// older version wrote (absolute paths), or lines of this version's form
// that each name a file of the outside folder its own way (an absolute
// name, a name that climbs out, a name through a folder link in the
// library, the folder such a link leads to). matching: with the files'
// own identity (anyone can read it), else another.
std::string plantedJournal (const LibraryPaths& library, bool currentForm, const std::string& outside, bool matching)
{
    const auto file = [&] (int k) { return outside + "/keep" + std::to_string (k) + ".wav"; };
    if (!currentForm)
        return "list " + library.list () + "\nplanned " + file (0) + "\nmade " + deviceAndInode (file (1), matching) + " "
            + file (1) + "\n";
    const std::string vectors = deviceAndInode (library.vectors ());
    return journalHead (library) + "new " + vectors + " " + fileIdentity (file (0), matching) + " " + file (0) + "\n" + "new "
        + vectors + " " + fileIdentity (file (1), matching) + " ../../../outside/keep1.wav\n" + "new " + vectors + " "
        + fileIdentity (file (2), matching) + " elsewhere/keep2.wav\n" + "new " + deviceAndInode (outside) + " "
        + fileIdentity (file (3), matching) + " keep3.wav\n";
}

// Each journal, with and without the outside files' identities, met by an
// import and by the plug-in's start: the outside folder byte for byte as it
// was, the journal gone, and the library whole (an import's program
// listed, the start's library as before).
TEST (LibraryBoundaries, APlantedJournalNamingFilesOutsideTheLibraryRemovesNothingThere)
{
    const PluginFolder plugin;
    const std::string outside = plugin.temp.file ("outside");
    std::filesystem::create_directories (outside);
    for (int k = 0; k < 4; ++k)
        plugin.temp.writeFile ("outside/keep" + std::to_string (k) + ".wav", readText (plugin.response ("source.wav", 21 + k)));
    std::filesystem::create_directory_symlink (outside, plugin.vectors () + "elsewhere");
    const std::map<std::string, std::string> outsideBefore = folderFiles (outside);
    const std::string response = plugin.response ("Mine.wav", 29);
    int runs = 0;
    for (const char* entry : { "import", "start" })
        for (const bool currentForm : { false, true })
            for (const bool matching : { true, false })
            {
                if (brief && !(currentForm && matching))
                    continue;
                SCOPED_TRACE (std::string (currentForm ? "this version's lines" : "an older version's lines")
                    + (matching ? ", the files' identities matching" : ", other identities") + ", met by the " + entry);
                plugin.temp.writeFile (
                    "plugin/Zorvan/Setups/" + std::string (journalName), plantedJournal (plugin, currentForm, outside, matching));
                const std::map<std::string, std::string> libraryBefore = folderFiles (plugin.folder + "/Zorvan");
                const std::string tag = std::string (entry) + std::to_string (runs++);
                if (std::string (entry) == "import")
                {
                    const RunResult run = plugin.import ({ response }, tag);
                    ASSERT_EQ (run.exitCode, 0) << run.err;
                    EXPECT_NE (run.out.find ("\nnote: "), std::string::npos) << run.out;
                    if (runs == 1 && !brief) // the import that made the program; the others find it
                    {
                        const host::Comparison plays = playsAt (plugin, reportedLocation (run), response, tag + "-play");
                        EXPECT_TRUE (plays.passes ()) << plays.fault << " error " << plays.error << ", limit " << plays.limit;
                    }
                }
                else
                {
                    const RunResult run = runProgram (ZORVAN_RENDER_PATH,
                        { "--plugin", plugin.module (), "--program", "0", "--signal", "impulse", "--seconds", "0.05", "--quiet",
                            plugin.temp.file (tag + ".wav") },
                        plugin.temp.path (), tag);
                    ASSERT_EQ (run.exitCode, 0) << run.err;
                    std::map<std::string, std::string> expected = libraryBefore;
                    expected.erase (std::string ("Setups/") + journalName);
                    EXPECT_TRUE (folderFiles (plugin.folder + "/Zorvan") == expected);
                }
                EXPECT_TRUE (folderFiles (outside) == outsideBefore) << "a file outside the library changed";
                EXPECT_FALSE (std::filesystem::exists (journalOf (plugin)));
            }
    EXPECT_EQ (checkLibrary (plugin).faults, std::vector<std::string> ());
    std::printf ("planted_journal_runs=%d outside_files_changed=%d\n", runs, folderFiles (outside) == outsideBefore ? 0 : 1);
}

// ---- A library copied or moved while a killed writer's journal is in it ----

// Kills an import of the response into the library the moment its program
// file gets its name (its copy has its name already and both are in its
// journal; its list entry is not): true when it died there, the journal
// left behind.
bool killedInsideItsTransaction (const LibraryPaths& library, const std::string& response, const std::string& tag)
{
    const int watch = ::inotify_init1 (IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch (watch, library.programs ().c_str (), IN_CREATE) < 0)
        return false;
    Child import (ZORVAN_IMPORT_PATH, library.importArguments ({ "--new", response }), library.work, tag);
    alignas (inotify_event) char events[4096];
    bool killed = false;
    const auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (60);
    while (!killed && std::chrono::steady_clock::now () < deadline)
    {
        pollfd wait { watch, POLLIN, 0 };
        if (::poll (&wait, 1, 100) <= 0)
            continue;
        const ssize_t got = ::read (watch, events, sizeof events);
        for (ssize_t at = 0; at < got && !killed;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (events + at);
            const std::string name = event->len > 0 ? event->name : "";
            if (name.ends_with (".xml") && !name.starts_with (temporaryPrefix))
            {
                import.signal (SIGKILL);
                killed = true;
            }
            at += static_cast<ssize_t> (sizeof (inotify_event) + event->len);
        }
    }
    import.finish ();
    ::close (watch);
    return std::filesystem::exists (journalOf (library));
}

// What one library holds after its writers: each import's program listed
// at the location it reported with its own response's bytes, and the last
// one playing it; every listed program with its files.
void expectEveryImportPlays (const LibraryPaths& library, const std::vector<std::pair<RunResult, std::string>>& imports,
    const std::set<std::string>& leftUnlisted, const std::string& tag)
{
    const LibraryCheck check = checkLibrary (library, leftUnlisted);
    EXPECT_EQ (check.faults, std::vector<std::string> ()) << library.folder;
    for (const auto& [run, response] : imports)
    {
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const int32_t location = reportedLocation (run);
        EXPECT_TRUE (copiesAt (library, check.listed, location) == std::vector<std::string> { readText (response) })
            << library.folder << ": location " << location << " plays another response";
    }
    if (brief)
        return;
    const auto& [last, response] = imports.back ();
    const host::Comparison plays = playsAt (library, reportedLocation (last), response, tag);
    EXPECT_TRUE (plays.passes ()) << plays.fault << " error " << plays.error << ", limit " << plays.limit;
}

TEST (LibraryBoundaries, ALibraryCopiedOrMovedWithAKilledWritersJournalLosesNothingInEitherPlace)
{
    enum class Kind
    {
        copyThenOriginalFirst,
        copyThenCopyFirst,
        move
    };
    for (const Kind kind : { Kind::copyThenOriginalFirst, Kind::copyThenCopyFirst, Kind::move })
    {
        // CI: the copy and the move; the long form writes the copy first too.
        if ((brief && kind != Kind::copyThenOriginalFirst) || (!longForms () && kind == Kind::copyThenCopyFirst))
            continue;
        const char* what = kind == Kind::move ? "moved"
            : kind == Kind::copyThenCopyFirst ? "copied, the copy written first"
                                              : "copied";
        SCOPED_TRACE (what);
        PluginFolder original;
        const std::string k = original.response ("k.wav", 31, 0.5);
        const std::string x1 = original.response ("x1.wav", 32);
        const std::string x2 = original.response ("x2.wav", 33);
        int attempts = 1;
        while (!killedInsideItsTransaction (original, k, "killed" + std::to_string (attempts)) && attempts < 20)
            ++attempts;
        ASSERT_TRUE (std::filesystem::exists (journalOf (original))) << "no kill landed inside the transaction";
        // What the killed import made: its program file (and its copy), in no list.
        std::set<std::string> halfMade;
        const std::vector<std::string> listedAtKill = listedFiles (original.list ());
        for (const auto& entry : std::filesystem::directory_iterator (original.programs ()))
        {
            const std::string name = entry.path ().filename ().string ();
            if (!name.starts_with (temporaryPrefix)
                && std::find (listedAtKill.begin (), listedAtKill.end (), name) == listedAtKill.end ())
                halfMade.insert (name);
        }
        ASSERT_EQ (halfMade.size (), 1u);

        if (kind == Kind::move)
        {
            const LibraryPaths moved { original.temp.file ("moved"), original.work };
            ASSERT_EQ (runProgram ("mv", { original.folder, moved.folder }, original.work, "mv").exitCode, 0);
            // The same library: its journal undoes the killed import, and k.wav imports again.
            const RunResult again = moved.import ({ k }, "again");
            EXPECT_EQ (again.out.find ("note:"), std::string::npos) << again.out;
            expectEveryImportPlays (moved, { { again, k } }, {}, "moved-play");
            std::printf ("library=moved kill_attempts=%d k_listed_at=%d\n", attempts, reportedLocation (again));
            continue;
        }
        const LibraryPaths copy { original.temp.file ("copy"), original.work };
        ASSERT_EQ (runProgram ("cp", { "-a", original.folder, copy.folder }, original.work, "cp").exitCode, 0);
        const auto writeOriginal = [&]
        {
            std::vector<std::pair<RunResult, std::string>> imports;
            imports.emplace_back (original.import ({ x1 }, "original-x1"), x1);
            imports.emplace_back (original.import ({ k }, "original-k"), k);
            return imports;
        };
        std::vector<std::pair<RunResult, std::string>> originalImports;
        std::vector<std::pair<RunResult, std::string>> copyImports;
        if (kind == Kind::copyThenOriginalFirst)
            originalImports = writeOriginal ();
        copyImports.emplace_back (copy.import ({ x2 }, "copy-x2"), x2);
        if (kind == Kind::copyThenCopyFirst)
            originalImports = writeOriginal ();
        // The copy's journal is the original's: it removes nothing, and says so.
        EXPECT_NE (copyImports.front ().first.out.find ("was written in another library"), std::string::npos)
            << copyImports.front ().first.out;
        EXPECT_EQ (originalImports.front ().first.out.find ("note:"), std::string::npos) << originalImports.front ().first.out;
        expectEveryImportPlays (original, originalImports, {}, "original-play");
        // The killed import's copied files stay in the copy, unlisted: nothing there vouches for them.
        expectEveryImportPlays (copy, copyImports, halfMade, "copy-play");
        for (const LibraryPaths* library : { static_cast<const LibraryPaths*> (&original), &copy })
        {
            const std::vector<std::string> listed = listedFiles (library->list ());
            for (size_t location = 0; location < listed.size (); ++location)
                for (const std::string& vector : vectorsOfProgram (readText (library->programs () + listed[location])))
                    EXPECT_TRUE (std::filesystem::is_regular_file (library->vectors () + vector))
                        << library->folder << ": location " << location << " names the missing " << vector;
        }
        std::printf ("library=%s kill_attempts=%d original_listed=%zu copy_listed=%zu copy_left_unlisted=%d\n", what, attempts,
            listedFiles (original.list ()).size (), listedFiles (copy.list ()).size (),
            std::filesystem::exists (copy.programs () + *halfMade.begin ()) ? 1 : 0);
    }
}

// ---- Two libraries sharing one list through links ----

// Libraries a and b whose setup lists, program folders and vector folders
// are links to one shared set (as a user shares one library between two
// plug-in folders): imports into each at once (20 and 20 in the long form,
// 10 and 10 in CI), round after round.
TEST (LibraryBoundaries, TwoLibrariesSharingOneListThroughLinksNeverRefuseOrLoseEachOthersEntries)
{
    if (brief)
        GTEST_SKIP () << togetherInRelease;
    const int rounds = longForms () ? 10 : 1;
    const int perLibrary = longForms () ? 20 : 10;
    PluginFolder a;
    PluginFolder b;
    const std::string shared = a.temp.file ("shared/");
    std::filesystem::create_directories (shared);
    std::filesystem::rename (a.list (), shared + "Factory.xml");
    std::filesystem::rename (a.programs (), shared + "Programs");
    std::filesystem::rename (a.vectors (), shared + "Vectors");
    for (const PluginFolder* library : { &a, &b })
    {
        std::filesystem::remove (library->list ());
        std::filesystem::remove_all (library->programs ());
        std::filesystem::remove_all (library->vectors ());
        std::filesystem::create_symlink (shared + "Factory.xml", library->list ());
        std::filesystem::create_directory_symlink (shared + "Programs", library->folder + "/Zorvan/Programs");
        std::filesystem::create_directory_symlink (shared + "Vectors", library->folder + "/Zorvan/Vectors");
    }
    struct Import
    {
        const PluginFolder* library;
        std::string response;
        std::string tag;
    };
    std::vector<std::pair<RunResult, std::string>> done;
    int refused = 0;
    for (int round = 0; round < rounds; ++round)
    {
        std::vector<Import> imports;
        for (const PluginFolder* library : { &a, &b })
            for (int k = 0; k < perLibrary; ++k)
            {
                const std::string tag
                    = std::string (library == &a ? "a" : "b") + std::to_string (round) + "_" + std::to_string (k);
                const auto seed = static_cast<uint32_t> (5000 + 100 * round + k + (library == &a ? 0 : 50));
                imports.push_back ({ library, library->response (tag + ".wav", seed, 0.02), tag });
            }
        std::vector<std::unique_ptr<Child>> running;
        for (const Import& import : imports)
            running.push_back (std::make_unique<Child> (ZORVAN_IMPORT_PATH,
                import.library->importArguments ({ "--new", import.response }), import.library->work, import.tag));
        for (size_t k = 0; k < imports.size (); ++k)
        {
            const int status = running[k]->finish ();
            RunResult run;
            run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            run.out = readText (imports[k].library->work + "/" + imports[k].tag + ".out");
            run.err = readText (imports[k].library->work + "/" + imports[k].tag + ".err");
            refused += run.exitCode == 0 ? 0 : 1;
            EXPECT_EQ (run.exitCode, 0) << imports[k].tag << ": " << run.err;
            done.emplace_back (run, imports[k].response);
        }
    }
    EXPECT_EQ (refused, 0);
    const std::vector<std::string> listed = listedFiles (shared + "Factory.xml");
    EXPECT_EQ (listed.size (), 6u + done.size ());
    std::set<int32_t> locations;
    int listedAsSaid = 0;
    for (const auto& [run, response] : done)
    {
        const int32_t location = reportedLocation (run);
        locations.insert (location);
        const bool asSaid = copiesAt (a, listed, location) == std::vector<std::string> { readText (response) };
        listedAsSaid += asSaid ? 1 : 0;
        EXPECT_TRUE (asSaid) << "location " << location << " does not hold the response its import put there";
    }
    EXPECT_EQ (locations.size (), done.size ()) << "two imports said one location";
    EXPECT_EQ (checkLibrary (a).faults, std::vector<std::string> ());
    for (const auto& [library, k] : { std::pair<const PluginFolder*, size_t> { &a, 0 }, { &b, done.size () - 1 } })
    {
        if (brief)
            break;
        const host::Comparison plays
            = playsAt (*library, reportedLocation (done[k].first), done[k].second, "shared-play" + std::to_string (k));
        EXPECT_TRUE (plays.passes ()) << plays.fault << " error " << plays.error << ", limit " << plays.limit;
    }
    std::printf ("rounds=%d imports=%zu refused=%d listed_as_said=%d distinct_locations=%zu\n", rounds, done.size (), refused,
        listedAsSaid, locations.size ());
}

// ---- Removers by name beside importers ----

// Programs added to the library by hand (as a user edits it, no writer
// running): copies of the factory's first program under names of their own,
// each with its list entry after the others.
void addProgramsByHand (const LibraryPaths& library, const std::vector<std::string>& stems)
{
    const std::string model = readText (library.programs () + "SmallRoom.xml");
    std::string list = readText (library.list ());
    int sequence = 0;
    const std::regex sequences ("<SEQUENCE>\\s*(-?[0-9]+)\\s*</SEQUENCE>");
    for (auto it = std::sregex_iterator (list.begin (), list.end (), sequences); it != std::sregex_iterator (); ++it)
        sequence = std::max (sequence, std::stoi ((*it)[1].str ()) + 1);
    std::string entries;
    for (const std::string& stem : stems)
    {
        std::string program = model;
        const size_t at = program.find ("<NAME>");
        program.replace (at, program.find ("</NAME>") - at, "<NAME> " + stem + " program ");
        std::ofstream (library.programs () + stem + ".xml", std::ios::binary) << program;
        entries += "  <PROGRAM>\r\n    <SEQUENCE> " + std::to_string (sequence++) + " </SEQUENCE>\r\n    <FILENAME> " + stem
            + ".xml </FILENAME>\r\n  </PROGRAM>\r\n";
    }
    list.insert (list.rfind ("</SETUP>"), entries);
    std::ofstream (library.list (), std::ios::binary) << list;
}

// The program file an import reported ("program: <path>"), by its name.
std::string programFileOf (const RunResult& run)
{
    std::smatch match;
    return std::regex_search (run.out, match, std::regex ("\nprogram: .*/([^/\n]*)\n")) ? match[1].str () : std::string ();
}

TEST (LibraryBoundaries, TwoRemoversByNameBesideEightImportersRemoveExactlyTheNamedPrograms)
{
    if (brief)
        GTEST_SKIP () << togetherInRelease;
    const int rounds = longForms () ? 10 : 1;
    const int importsEach = longForms () ? 3 : 1;
    const int removalsEach = longForms () ? 5 : 2;
    constexpr int importers = 8;
    constexpr int removers = 2;
    const PluginFolder plugin;
    std::set<std::string> kept; // program files that must stay listed
    for (const std::string& file : listedFiles (plugin.list ()))
        kept.insert (file);
    std::map<std::string, std::string> importedResponse; // program file: the response it plays
    int removed = 0;
    int wrongRemovals = 0;
    std::set<std::string> removedFiles; // their files stay on disk, unlisted
    for (int round = 0; round < rounds; ++round)
    {
        // Each remover's own programs, named by the program's name or by its file's stem, in turn.
        std::vector<std::vector<std::string>> toRemove (removers);
        std::vector<std::string> added;
        for (int remover = 0; remover < removers; ++remover)
            for (int k = 0; k < removalsEach; ++k)
            {
                const std::string stem
                    = "Gone" + std::to_string (round) + "_" + std::to_string (remover) + "_" + std::to_string (k);
                added.push_back (stem);
                toRemove[static_cast<size_t> (remover)].push_back (k % 2 == 0 ? stem : stem + " program");
            }
        // Two programs the removers must leave, named almost as theirs.
        added.push_back ("Gone" + std::to_string (round) + "_stays");
        kept.insert ("Gone" + std::to_string (round) + "_stays.xml");
        addProgramsByHand (plugin, added);

        std::vector<std::vector<std::pair<RunResult, std::string>>> imports (importers);
        std::vector<std::vector<RunResult>> removals (removers);
        std::vector<std::thread> writers;
        for (int importer = 0; importer < importers; ++importer)
            writers.emplace_back (
                [&, importer]
                {
                    for (int k = 0; k < importsEach; ++k)
                    {
                        const std::string tag
                            = "i" + std::to_string (round) + "_" + std::to_string (importer) + "_" + std::to_string (k);
                        const std::string response = plugin.response (
                            tag + ".wav", static_cast<uint32_t> (7000 + 1000 * round + 100 * importer + k), 0.02);
                        imports[static_cast<size_t> (importer)].emplace_back (
                            plugin.import ({ "--new", response }, tag), response);
                    }
                });
        for (int remover = 0; remover < removers; ++remover)
            writers.emplace_back (
                [&, remover]
                {
                    int k = 0;
                    for (const std::string& name : toRemove[static_cast<size_t> (remover)])
                        removals[static_cast<size_t> (remover)].push_back (plugin.import ({ "--remove", name },
                            "r" + std::to_string (round) + "_" + std::to_string (remover) + "_" + std::to_string (k++)));
                });
        for (std::thread& writer : writers)
            writer.join ();

        for (int remover = 0; remover < removers; ++remover)
            for (size_t k = 0; k < removals[static_cast<size_t> (remover)].size (); ++k)
            {
                const RunResult& run = removals[static_cast<size_t> (remover)][k];
                EXPECT_EQ (run.exitCode, 0) << run.err;
                const std::string stem
                    = "Gone" + std::to_string (round) + "_" + std::to_string (remover) + "_" + std::to_string (k);
                const bool saysIt
                    = run.out.find ("\"" + stem + " program\" (" + stem + ".xml) is out of the setup list") != std::string::npos;
                wrongRemovals += saysIt ? 0 : 1;
                EXPECT_TRUE (saysIt) << run.out;
                removed += run.exitCode == 0 ? 1 : 0;
                removedFiles.insert (stem + ".xml");
            }
        for (const auto& ofImporter : imports)
            for (const auto& [run, response] : ofImporter)
            {
                ASSERT_EQ (run.exitCode, 0) << run.err;
                importedResponse[programFileOf (run)] = response;
                kept.insert (programFileOf (run));
            }
        const std::vector<std::string> listed = listedFiles (plugin.list ());
        const std::set<std::string> listedSet (listed.begin (), listed.end ());
        EXPECT_EQ (listedSet, kept) << "round " << round;
        EXPECT_EQ (listed.size (), kept.size ()) << "an entry is listed twice";
        for (const auto& [file, response] : importedResponse)
        {
            const auto at = std::find (listed.begin (), listed.end (), file);
            EXPECT_TRUE (at != listed.end ()
                && copiesAt (plugin, listed, static_cast<int32_t> (at - listed.begin ()))
                    == std::vector<std::string> { readText (response) })
                << file << " is not listed with its response";
        }
    }
    EXPECT_EQ (checkLibrary (plugin, removedFiles).faults, std::vector<std::string> ());

    // --expect with another name: refused, the library byte for byte as it was.
    const std::map<std::string, std::string> before = folderFiles (plugin.folder);
    const RunResult wrong = plugin.import ({ "--remove", "1", "--expect", "Small Room" }, "expect-wrong");
    EXPECT_EQ (wrong.exitCode, 2);
    EXPECT_NE (wrong.err.find ("location 1 holds \"Bright Plate\" (BrightPlate.xml), not \"Small Room\": nothing removed"),
        std::string::npos)
        << wrong.err;
    EXPECT_TRUE (folderFiles (plugin.folder) == before);
    const RunResult right = plugin.import ({ "--remove", "1", "--expect", "bright plate" }, "expect-right");
    EXPECT_EQ (right.exitCode, 0) << right.err;
    EXPECT_TRUE (right.out.starts_with ("location 1: \"Bright Plate\" (BrightPlate.xml) is out of the setup list Factory.xml; "
                                        "moved up one location: \"Swaying Room\" (SwayingRoom.xml) 2 to 1"))
        << right.out;
    const std::vector<std::string> listed = listedFiles (plugin.list ());
    const auto [lastFile, lastResponse] = *importedResponse.rbegin ();
    const auto at = std::find (listed.begin (), listed.end (), lastFile);
    if (!brief)
    {
        const host::Comparison plays
            = playsAt (plugin, static_cast<int32_t> (at - listed.begin ()), lastResponse, "removers-play");
        EXPECT_TRUE (plays.passes ()) << plays.fault << " error " << plays.error << ", limit " << plays.limit;
    }
    std::printf ("rounds=%d importers=%d removers=%d imports=%zu removed=%d wrong_removals=%d\n", rounds, importers, removers,
        importedResponse.size (), removed, wrongRemovals);
}

} // namespace library_boundaries_test
