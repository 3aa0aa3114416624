// The LV2 shell in-process: where the user's data lives (seeded once,
// whole, also by instances starting together; the user's edits kept; the
// bundle's library when no folder can be had), and a real-time run() that
// allocates nothing while controls, program changes, MIDI and chosen files
// arrive.
#include "lv2/UserDataFolder.h"
#include "platform/dsp/FftPlanner.h"
#include "tests/lv2/InstanceShellSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempFolder.h"

#include <lv2/atom/forge.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/worker/worker.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>

namespace lv2_instance_shell_test
{

namespace fs = std::filesystem;
using namespace lv2_instance_testing;

std::string bundle () { return std::string (ZORVAN_LV2_BUNDLE) + "/"; }

// Every file under folder, relative, with its bytes.
std::map<std::string, std::string> filesUnder (const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator (folder))
        if (entry.is_regular_file ())
        {
            std::ifstream file (entry.path (), std::ios::binary);
            files[fs::relative (entry.path (), folder).string ()]
                = std::string ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char> ());
        }
    return files;
}

std::set<std::string> namesIn (const fs::path& folder)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator (folder))
        names.insert (entry.path ().filename ().string ());
    return names;
}

TEST (Lv2DataFolder, firstUseSeedsTheFactoryLibraryAndLaterUsesKeepTheUsersFiles)
{
    testing_support::TempFolder home;
    const zorvan_lv2::DataFolderChoice first = zorvan_lv2::prepareDataFolder (bundle (), home.path ());
    EXPECT_TRUE (first.seeded);
    EXPECT_TRUE (first.problem.empty ()) << first.problem;
    EXPECT_EQ (first.folder, home.path () + "/zorvan/");
    const auto factory = filesUnder (bundle () + "factory");
    ASSERT_TRUE (factory.count ("ZORVAN2.XML") && factory.count ("ZORVAN.Z2S") && factory.count ("Zorvan/Setups/Factory.xml"));
    EXPECT_EQ (filesUnder (first.folder), factory);
    EXPECT_EQ (namesIn (home.path ()), std::set<std::string> { "zorvan" }); // no seeding folder left behind

    // The user's edits and programs stay; our skin follows the bundle.
    home.writeFile ("zorvan/ZORVAN2.XML", "<MASTER><DL> 1 </DL></MASTER>");
    home.writeFile ("zorvan/Zorvan/Programs/Mine.xml", "<PROGRAM/>");
    home.writeFile ("zorvan/ZORVAN.Z2S", "an old skin");
    const zorvan_lv2::DataFolderChoice again = zorvan_lv2::prepareDataFolder (bundle (), home.path ());
    EXPECT_FALSE (again.seeded);
    EXPECT_EQ (home.readFile ("zorvan/ZORVAN2.XML"), "<MASTER><DL> 1 </DL></MASTER>");
    EXPECT_EQ (home.readFile ("zorvan/Zorvan/Programs/Mine.xml"), "<PROGRAM/>");
    EXPECT_EQ (home.readFile ("zorvan/ZORVAN.Z2S"), factory.at ("ZORVAN.Z2S"));
    EXPECT_EQ (namesIn (first.folder).count ("ZORVAN.Z2S"), 1u);
}

// Instances starting at once: one seeds, every one finds the whole library.
TEST (Lv2DataFolder, instancesStartingTogetherFindOneWholeLibrary)
{
    testing_support::TempFolder home;
    constexpr int starters = 8;
    std::vector<zorvan_lv2::DataFolderChoice> choices (starters);
    std::vector<std::thread> threads;
    for (int i = 0; i < starters; ++i)
        threads.emplace_back (
            [&, i] { choices[static_cast<size_t> (i)] = zorvan_lv2::prepareDataFolder (bundle (), home.path ()); });
    for (std::thread& thread : threads)
        thread.join ();
    int seeded = 0;
    const auto factory = filesUnder (bundle () + "factory");
    for (const zorvan_lv2::DataFolderChoice& choice : choices)
    {
        seeded += choice.seeded ? 1 : 0;
        EXPECT_EQ (choice.folder, home.path () + "/zorvan/");
        EXPECT_TRUE (choice.problem.empty ()) << choice.problem;
    }
    EXPECT_EQ (seeded, 1);
    EXPECT_EQ (filesUnder (home.path () + "/zorvan"), factory);
    EXPECT_EQ (namesIn (home.path ()), std::set<std::string> { "zorvan" });
}

// No folder can be made (the data home is a file, or none is set): the
// bundle's own factory library plays, read-only, and the reason is given.
TEST (Lv2DataFolder, withoutAWritableDataHomeTheBundlesLibraryPlaysReadOnly)
{
    testing_support::TempFolder temp;
    temp.writeFile ("not-a-folder", "x");
    for (const std::string& home : { temp.file ("not-a-folder"), std::string () })
    {
        const zorvan_lv2::DataFolderChoice choice = zorvan_lv2::prepareDataFolder (bundle (), home);
        EXPECT_EQ (fs::path (choice.folder), fs::path (bundle () + "factory/"));
        EXPECT_FALSE (choice.problem.empty ());
        EXPECT_FALSE (choice.seeded);
        EXPECT_TRUE (choice.readOnly);
    }
}

// Every folder and file under folder with its mode bits.
std::map<std::string, fs::perms> modesUnder (const fs::path& folder)
{
    std::map<std::string, fs::perms> modes;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator (folder))
        modes[fs::relative (entry.path (), folder).string ()] = entry.symlink_status ().permissions ();
    return modes;
}

// Every folder under folder (itself too) and every file in them given mode
// bits, as a distribution installs a package (folders 555, files 444).
void setModes (const fs::path& folder, fs::perms folders, fs::perms files)
{
    std::vector<fs::path> found { folder };
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator (folder))
        found.push_back (entry.path ());
    // Deepest first: a folder closed to writing last.
    for (auto path = found.rbegin (); path != found.rend (); ++path)
        fs::permissions (*path, fs::is_directory (*path) ? folders : files);
}

// A bundle installed read-only for every user: the user's folder made from
// it holds the same files, each the user's own (writable by the user, the
// umask's modes), so the user can keep programs and responses there.
TEST (Lv2DataFolder, aReadOnlyBundleSeedsAFolderOfTheUsersOwn)
{
    testing_support::TempFolder temp;
    const fs::path installed = temp.file ("usr/lib/lv2/zorvan.lv2");
    fs::create_directories (installed);
    fs::copy (bundle () + "factory", installed / "factory", fs::copy_options::recursive);
    setModes (installed, fs::perms (0555), fs::perms (0444));
    const mode_t umaskBefore = ::umask (022);
    const zorvan_lv2::DataFolderChoice choice = zorvan_lv2::prepareDataFolder (installed.string (), temp.file ("home"));
    ::umask (umaskBefore);
    setModes (installed, fs::perms (0755), fs::perms (0644)); // for the folder's removal
    EXPECT_TRUE (choice.seeded);
    EXPECT_FALSE (choice.readOnly);
    EXPECT_EQ (filesUnder (choice.folder), filesUnder (bundle () + "factory"));
    for (const auto& [name, mode] : modesUnder (choice.folder))
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (mode & fs::perms (0777), fs::is_directory (choice.folder + name) ? fs::perms (0755) : fs::perms (0644));
    }
}

// Real time (not free-wheeling): run() allocates nothing from the heap or
// the pools, whatever the block brings (a parameter move, a program control
// change, MIDI controllers and program changes, patch:Get, patch:Set of a
// file and of a bad one, handed to the worker) and whatever a worker's
// choice brings back (the program change to the file's program, the host
// told of the file).
TEST (Lv2InstanceRun, realTimeRunAllocatesNothing)
{
    testing_support::TempFolder home;
    ::setenv ("XDG_DATA_HOME", home.path ().c_str (), 1);
    TestMap uris;
    TestWorker worker;
    const LV2_Feature mapFeature { LV2_URID__map, &uris.map };
    const LV2_Feature workerFeature { LV2_WORKER__schedule, worker.feature () };
    const LV2_Feature* features[] = { &mapFeature, &workerFeature, nullptr };
    constexpr int32_t block = 128;
    std::unique_ptr<Lv2Instance> instance = Lv2Instance::create (48000.0, bundle ().c_str (), features);
    ::unsetenv ("XDG_DATA_HOME");
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->choosesFiles ());
    worker.start (*instance);
    const std::string file = home.file ("room.wav");
    writeResponseFile (file);

    std::vector<float> in (block, 0.1f), outLeft (block), outRight (block);
    float controls[zorvan_lv2::ports::count] {};
    std::vector<uint64_t> control (1024), notify (1024);
    instance->connectPort (zorvan_lv2::ports::audioInLeft, in.data ());
    instance->connectPort (zorvan_lv2::ports::audioInRight, in.data ());
    instance->connectPort (zorvan_lv2::ports::audioOutLeft, outLeft.data ());
    instance->connectPort (zorvan_lv2::ports::audioOutRight, outRight.data ());
    for (uint32_t port = zorvan_lv2::ports::firstParameter; port <= zorvan_lv2::ports::freeWheeling; ++port)
        instance->connectPort (port, &controls[port]);
    instance->connectPort (zorvan_lv2::ports::control, control.data ());
    instance->connectPort (zorvan_lv2::ports::notify, notify.data ());
    instance->activate ();

    const auto buildEvents = [&] (int32_t n)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &uris.map);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (control.data ()), control.size () * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        const uint8_t controller[3] = { 0xB0, 7, static_cast<uint8_t> (n % 128) };
        const uint8_t change[2] = { 0xC0, static_cast<uint8_t> (n % 3) };
        const LV2_URID midi = uris.map.map (uris.map.handle, LV2_MIDI__MidiEvent);
        lv2_atom_forge_frame_time (&forge, 5);
        lv2_atom_forge_atom (&forge, 3, midi);
        lv2_atom_forge_write (&forge, controller, 3);
        if (n % 7 == 0)
        {
            lv2_atom_forge_frame_time (&forge, 20);
            lv2_atom_forge_atom (&forge, 2, midi);
            lv2_atom_forge_write (&forge, change, 2);
        }
        LV2_Atom_Forge_Frame get;
        lv2_atom_forge_frame_time (&forge, 30);
        lv2_atom_forge_object (&forge, &get, 0, uris.map.map (uris.map.handle, "http://lv2plug.in/ns/ext/patch#Get"));
        lv2_atom_forge_pop (&forge, &get);
        if (n % 50 == 10)
        {
            // The file, or one that is missing.
            const std::string path = n % 100 == 10 ? file : home.file ("missing.wav");
            LV2_Atom_Forge_Frame set;
            lv2_atom_forge_frame_time (&forge, 40);
            lv2_atom_forge_object (&forge, &set, 0, uris.map.map (uris.map.handle, LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, uris.map.map (uris.map.handle, LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, uris.map.map (uris.map.handle, zorvan_lv2::impulseResponseKey));
            lv2_atom_forge_key (&forge, uris.map.map (uris.map.handle, LV2_PATCH__value));
            lv2_atom_forge_path (&forge, path.c_str (), static_cast<uint32_t> (path.size ()));
            lv2_atom_forge_pop (&forge, &set);
        }
        lv2_atom_forge_pop (&forge, &sequence);
        auto* out = reinterpret_cast<LV2_Atom*> (notify.data ());
        out->size = static_cast<uint32_t> (notify.size () * sizeof (uint64_t) - sizeof (LV2_Atom));
    };
    // Warm-up: what the first blocks of a run set up is theirs to set up.
    for (int32_t n = 0; n < 8; ++n)
    {
        buildEvents (n);
        instance->run (block);
    }
    // A patch:Set of the file in the atom output: the choice came back.
    const auto toldTheFile = [&]
    {
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (notify.data ());
        const std::string bytes (reinterpret_cast<const char*> (notify.data ()), notify.size () * sizeof (uint64_t));
        return sequence->atom.size > 0 && bytes.find (file) != std::string::npos;
    };
    uint64_t heap = 0;
    uint64_t pool = 0;
    int32_t told = 0;
    // Until the worker's choice has come back twice (a generous bound for a
    // busy machine), and 200 blocks at least.
    constexpr int32_t blockLimit = 400000;
    int32_t n = 8;
    for (; n < blockLimit && (n < 200 || told < 2); ++n)
    {
        buildEvents (n);
        controls[zorvan_lv2::ports::firstParameter + 8] = 0.5f + 0.001f * static_cast<float> (n % 50);
        controls[zorvan_lv2::ports::program] = static_cast<float> ((n / 40) % 3);
        testing_support::NoAllocScope scope;
        instance->run (block);
        heap += scope.heapAllocations ();
        pool += scope.poolRequests ();
        told += toldTheFile () ? 1 : 0;
    }
    EXPECT_GE (told, 2);
    EXPECT_EQ (heap, 0u);
    EXPECT_EQ (pool, 0u);
    worker.stop ();
    instance->deactivate ();
}

// Where no folder of the user's can be made ($XDG_DATA_HOME is a file), the
// bundle's factory library plays read-only: a chosen file is refused with
// the reason in the host's log, the host is told that no file plays, and
// nothing is written into the bundle (no response, program, list, nor the
// FFT planner's wisdom, which is kept only in a folder that may be written).
TEST (Lv2InstanceRun, withoutAUserFolderAChosenFileIsRefusedAndTheBundleStaysAsItIs)
{
    testing_support::TempFolder temp;
    const fs::path installed = temp.file ("bundle");
    fs::create_directories (installed);
    fs::copy (bundle () + "factory", installed / "factory", fs::copy_options::recursive);
    const auto before = filesUnder (installed);
    temp.writeFile ("data-home", "a file where the data home should be");
    ::setenv ("XDG_DATA_HOME", temp.file ("data-home").c_str (), 1);
    ::unsetenv ("ZORVAN_FFT_WISDOM");
    const std::string file = temp.file ("room.wav");
    writeResponseFile (file);

    TestMap uris;
    TestWorker worker;
    TestLog log;
    const LV2_Feature mapFeature { LV2_URID__map, &uris.map };
    const LV2_Feature workerFeature { LV2_WORKER__schedule, worker.feature () };
    const LV2_Feature logFeature { LV2_LOG__log, log.feature () };
    const LV2_Feature* features[] = { &mapFeature, &workerFeature, &logFeature, nullptr };
    constexpr int32_t block = 128;
    std::unique_ptr<Lv2Instance> instance = Lv2Instance::create (48000.0, (installed.string () + "/").c_str (), features);
    ::unsetenv ("XDG_DATA_HOME");
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (fs::path (instance->dataFolder ()), installed / "factory/");
    EXPECT_TRUE (log.has ("cannot make " + temp.file ("data-home") + "/zorvan"));
    EXPECT_TRUE (log.has ("the bundle's factory library plays, read-only (a chosen file is refused, settings are not kept)"));
    EXPECT_NE (fs::path (dsp::FftPlanner::process ().wisdomFolder ()), installed / "factory");
    worker.start (*instance);

    std::vector<float> in (block, 0.1f), outLeft (block), outRight (block);
    float controls[zorvan_lv2::ports::count] {};
    std::vector<uint64_t> control (1024), notify (1024);
    instance->connectPort (zorvan_lv2::ports::audioInLeft, in.data ());
    instance->connectPort (zorvan_lv2::ports::audioInRight, in.data ());
    instance->connectPort (zorvan_lv2::ports::audioOutLeft, outLeft.data ());
    instance->connectPort (zorvan_lv2::ports::audioOutRight, outRight.data ());
    for (uint32_t port = zorvan_lv2::ports::firstParameter; port <= zorvan_lv2::ports::freeWheeling; ++port)
        instance->connectPort (port, &controls[port]);
    instance->connectPort (zorvan_lv2::ports::programPlaying, &controls[zorvan_lv2::ports::programPlaying]);
    instance->connectPort (zorvan_lv2::ports::control, control.data ());
    instance->connectPort (zorvan_lv2::ports::notify, notify.data ());
    instance->activate ();
    const auto forgeBlock = [&] (bool choose)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &uris.map);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (control.data ()), control.size () * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        if (choose)
        {
            LV2_Atom_Forge_Frame set;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &set, 0, uris.map.map (uris.map.handle, LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, uris.map.map (uris.map.handle, LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, uris.map.map (uris.map.handle, zorvan_lv2::impulseResponseKey));
            lv2_atom_forge_key (&forge, uris.map.map (uris.map.handle, LV2_PATCH__value));
            lv2_atom_forge_path (&forge, file.c_str (), static_cast<uint32_t> (file.size ()));
            lv2_atom_forge_pop (&forge, &set);
        }
        lv2_atom_forge_pop (&forge, &sequence);
        auto* out = reinterpret_cast<LV2_Atom*> (notify.data ());
        out->size = static_cast<uint32_t> (notify.size () * sizeof (uint64_t) - sizeof (LV2_Atom));
    };
    const std::string refusal = "impulse response refused, nothing changes: " + file
        + ": no folder of the user's to keep it in (cannot make " + temp.file ("data-home") + "/zorvan";
    // Until the worker has refused it (a generous bound for a busy machine).
    int32_t n = 0;
    for (; n < 400000 && (n < 20 || !log.has (refusal)); ++n)
    {
        forgeBlock (n == 2);
        instance->run (block);
    }
    EXPECT_TRUE (log.has (refusal));
    forgeBlock (false);
    instance->run (block);
    const std::string told (reinterpret_cast<const char*> (notify.data ()), notify.size () * sizeof (uint64_t));
    EXPECT_EQ (told.find (file), std::string::npos);
    EXPECT_EQ (controls[zorvan_lv2::ports::programPlaying], 0.0f);
    worker.stop ();
    instance->deactivate ();
    instance.reset ();
    EXPECT_EQ (filesUnder (installed), before);
}

} // namespace lv2_instance_shell_test
