// The LV2 shell in-process: where the user's data lives (seeded once,
// whole, also by instances starting together; the user's edits kept; the
// bundle's library when no folder can be had), and a real-time run() that
// allocates nothing while controls, program changes and MIDI arrive.
#include "lv2/Lv2Instance.h"
#include "lv2/UserDataFolder.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempFolder.h"

#include <lv2/atom/forge.h>
#include <lv2/midi/midi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace lv2_instance_shell_test
{

namespace fs = std::filesystem;
using zorvan_lv2::Lv2Instance;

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
// bundle's own factory library plays, and the reason is given.
TEST (Lv2DataFolder, withoutAWritableDataHomeTheBundlesLibraryPlays)
{
    testing_support::TempFolder temp;
    temp.writeFile ("not-a-folder", "x");
    for (const std::string& home : { temp.file ("not-a-folder"), std::string () })
    {
        const zorvan_lv2::DataFolderChoice choice = zorvan_lv2::prepareDataFolder (bundle (), home);
        EXPECT_EQ (fs::path (choice.folder), fs::path (bundle () + "factory/"));
        EXPECT_FALSE (choice.problem.empty ());
        EXPECT_FALSE (choice.seeded);
    }
}

// A URI map for an in-process instance.
struct TestMap
{
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map { this,
        [] (LV2_URID_Map_Handle handle, const char* uri)
        {
            auto* self = static_cast<TestMap*> (handle);
            std::lock_guard<std::mutex> hold (self->lock);
            return self->ids.emplace (uri, static_cast<LV2_URID> (self->ids.size () + 1)).first->second;
        } };
};

// Real time (not free-wheeling): run() allocates nothing from the heap or
// the pools, whatever the block brings (a parameter move, a program control
// change, MIDI controllers and program changes, patch:Get).
TEST (Lv2InstanceRun, realTimeRunAllocatesNothing)
{
    testing_support::TempFolder home;
    ::setenv ("XDG_DATA_HOME", home.path ().c_str (), 1);
    TestMap uris;
    const LV2_Feature mapFeature { LV2_URID__map, &uris.map };
    const LV2_Feature* features[] = { &mapFeature, nullptr };
    constexpr int32_t block = 128;
    std::unique_ptr<Lv2Instance> instance = Lv2Instance::create (48000.0, bundle ().c_str (), features);
    ::unsetenv ("XDG_DATA_HOME");
    ASSERT_NE (instance, nullptr);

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
    uint64_t heap = 0;
    uint64_t pool = 0;
    for (int32_t n = 8; n < 200; ++n)
    {
        buildEvents (n);
        controls[zorvan_lv2::ports::firstParameter + 8] = 0.5f + 0.001f * static_cast<float> (n % 50);
        controls[zorvan_lv2::ports::program] = static_cast<float> ((n / 40) % 3);
        testing_support::NoAllocScope scope;
        instance->run (block);
        heap += scope.heapAllocations ();
        pool += scope.poolRequests ();
    }
    EXPECT_EQ (heap, 0u);
    EXPECT_EQ (pool, 0u);
    instance->deactivate ();
}

} // namespace lv2_instance_shell_test
