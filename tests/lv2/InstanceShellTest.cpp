// The LV2 shell in-process: where the user's data lives (seeded once,
// whole, also by instances starting together; the user's edits kept; the
// bundle's library when no folder can be had), and a real-time run() that
// allocates nothing while controls, program changes, MIDI and chosen files
// arrive.
#include "lv2/Lv2Instance.h"
#include "lv2/UserDataFolder.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempFolder.h"

#include <lv2/atom/forge.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/worker/worker.h>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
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

// A host's worker for an in-process instance: schedule_work copies the
// request into a slot made beforehand (no allocation on the audio thread),
// a thread of its own hands it to the instance's work().
class TestWorker
{
public:
    static constexpr size_t slotBytes = 4096;
    static constexpr size_t slotCount = 64;

    TestWorker ()
        : slots (slotCount, std::vector<uint8_t> (slotBytes))
        , sizes (slotCount)
    {
    }
    ~TestWorker () { stop (); }

    void start (Lv2Instance& target)
    {
        instance = &target;
        thread = std::thread ([this] { serve (); });
    }
    void stop ()
    {
        {
            std::lock_guard<std::mutex> hold (lock);
            stopping = true;
        }
        changed.notify_all ();
        if (thread.joinable ())
            thread.join ();
    }
    LV2_Worker_Schedule* feature () { return &schedule; }

private:
    static LV2_Worker_Status scheduleWork (LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
    {
        auto* self = static_cast<TestWorker*> (handle);
        std::lock_guard<std::mutex> hold (self->lock);
        if (size > slotBytes || self->queued - self->served >= slotCount)
            return LV2_WORKER_ERR_NO_SPACE;
        const size_t slot = self->queued++ % slotCount;
        std::memcpy (self->slots[slot].data (), data, size);
        self->sizes[slot] = size;
        self->changed.notify_all ();
        return LV2_WORKER_SUCCESS;
    }
    void serve ()
    {
        std::unique_lock<std::mutex> hold (lock);
        for (;;)
        {
            changed.wait (hold, [this] { return stopping || served < queued; });
            if (stopping)
                return;
            const size_t slot = served % slotCount;
            hold.unlock ();
            instance->work (sizes[slot], slots[slot].data ());
            hold.lock ();
            ++served;
        }
    }

    Lv2Instance* instance = nullptr;
    LV2_Worker_Schedule schedule { this, &TestWorker::scheduleWork };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> slots;
    std::vector<uint32_t> sizes;
    size_t queued = 0; // under lock
    size_t served = 0; // under lock
    bool stopping = false; // under lock
    std::thread thread;
};

// A mono response of 32-bit floats: a decaying click.
void writeResponseFile (const std::string& path)
{
    constexpr uint32_t rate = 48000;
    constexpr uint32_t frames = 2400;
    std::vector<float> samples (frames);
    for (uint32_t i = 0; i < frames; ++i)
        samples[i] = (i % 7 == 0 ? 0.5f : -0.25f) * std::exp (-static_cast<float> (i) / 400.0f);
    const auto word = [] (std::ofstream& out, uint32_t value, int bytes)
    {
        for (int b = 0; b < bytes; ++b)
            out.put (static_cast<char> ((value >> (8 * b)) & 0xFF));
    };
    std::ofstream out (path, std::ios::binary);
    out << "RIFF";
    word (out, 36 + frames * 4, 4);
    out << "WAVEfmt ";
    word (out, 16, 4);
    word (out, 3, 2); // IEEE float
    word (out, 1, 2);
    word (out, rate, 4);
    word (out, rate * 4, 4);
    word (out, 4, 2);
    word (out, 32, 2);
    out << "data";
    word (out, frames * 4, 4);
    out.write (reinterpret_cast<const char*> (samples.data ()), static_cast<std::streamsize> (frames * 4));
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

} // namespace lv2_instance_shell_test
