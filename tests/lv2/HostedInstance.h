// An LV2 instance of the shell hosted in-process as a host drives it: its
// ports connected, free-wheeling, a worker on a thread of its own, the file
// property chosen as a host's generic controls choose it, the state saved
// and restored through the state interface, and the effect's loader called
// as the panel's window thread calls it.
#pragma once

#include "lv2/PortLayout.h"
#include "plugin/PluginEffect.h"
#include "plugin/ResponseLoader.h"
#include "tests/lv2/InstanceShellSupport.h"

#include <gtest/gtest.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lv2_instance_testing
{

namespace ports = zorvan_lv2::ports;

inline constexpr double rate = 48000.0;
inline constexpr uint32_t block = 256;

inline std::string bundle () { return std::string (ZORVAN_LV2_BUNDLE) + "/"; }

// One value of a saved state, as the instance stored it.
struct Stored
{
    std::string bytes;
    uint32_t type = 0;
};
using State = std::map<uint32_t, Stored>;

// An instance on the user folder of dataHome, its ports connected, run
// free-wheeling (each block waits for the loads it plays, as a host's
// export does) with a worker on a thread of its own; blocks of at most
// largestBlock frames (the bound the instance assumes without options).
class HostedInstance
{
public:
    static constexpr uint32_t largestBlock = Lv2Instance::defaultBlockFrames;

    explicit HostedInstance (const std::string& dataHome)
    {
        ::setenv ("XDG_DATA_HOME", dataHome.c_str (), 1);
        instance = Lv2Instance::create (rate, bundle ().c_str (), features);
        ::unsetenv ("XDG_DATA_HOME");
        if (instance == nullptr)
            return;
        worker.start (*instance);
        controls[ports::freeWheeling] = 1.0f;
        instance->connectPort (ports::audioInLeft, in[0].data ());
        instance->connectPort (ports::audioInRight, in[1].data ());
        instance->connectPort (ports::audioOutLeft, out[0].data ());
        instance->connectPort (ports::audioOutRight, out[1].data ());
        for (uint32_t port = ports::firstParameter; port < ports::count; ++port)
            if (port != ports::control && port != ports::notify)
                instance->connectPort (port, &controls[port]);
        instance->connectPort (ports::control, control.data ());
        instance->connectPort (ports::notify, notify.data ());
        instance->activate ();
    }
    ~HostedInstance ()
    {
        worker.stop ();
        if (instance != nullptr)
            instance->deactivate ();
    }

    bool isValid () const { return instance != nullptr; }
    Lv2Instance& plugin () { return *instance; }
    PluginEffect& effect () { return *instance->hostedEffect ().plugin (); }
    int32_t playing () const { return static_cast<int32_t> (controls[ports::programPlaying]); }
    // The host's value of a control port from the next block on.
    void setControl (uint32_t port, float value) { controls[port] = value; }

    // The file the host chooses in its generic controls, for the next block.
    void chooseFile (const std::string& path) { fileToSet = path; }
    // A patch:Get of every property in the next block, as a host's generic
    // controls ask when they open.
    void askFileProperty () { propertiesAsked = true; }

    // One block of frames (block unless given): the inputs' samples from
    // frame `at` of left and right (silence past their end), the outputs
    // appended to rendered.
    void run (const std::vector<float>& left, const std::vector<float>& right, size_t at, std::vector<float> rendered[2],
        uint32_t frames = block)
    {
        for (size_t i = 0; i < frames; ++i)
        {
            in[0][i] = at + i < left.size () ? left[at + i] : 0.0f;
            in[1][i] = at + i < right.size () ? right[at + i] : 0.0f;
        }
        forgeControl ();
        instance->run (frames);
        readNotify ();
        for (int c = 0; c < 2; ++c)
            if (rendered != nullptr)
                rendered[c].insert (rendered[c].end (), out[c].begin (), out[c].begin () + frames);
    }
    void runSilence (int32_t blocks)
    {
        for (int32_t n = 0; n < blocks; ++n)
            run ({}, {}, 0, nullptr);
    }

    // The files the host was told so far (an empty path: none plays).
    const std::vector<std::string>& filesTold () const { return told; }

    State save ()
    {
        State state;
        const auto store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
        {
            (*static_cast<State*> (handle))[key] = { std::string (static_cast<const char*> (value), size), type };
            return LV2_STATE_SUCCESS;
        };
        EXPECT_EQ (instance->save (store, &state, nullptr), LV2_STATE_SUCCESS);
        return state;
    }
    LV2_State_Status restore (const State& state)
    {
        const auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
        {
            const State& values = *static_cast<const State*> (handle);
            const auto found = values.find (key);
            if (found == values.end ())
                return static_cast<const void*> (nullptr);
            *size = found->second.bytes.size ();
            *type = found->second.type;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return static_cast<const void*> (found->second.bytes.data ());
        };
        return instance->restore (retrieve, const_cast<State*> (&state), nullptr);
    }
    // A stored value as text (without an atom:String's or atom:Path's zero).
    std::string text (const State& state, const char* key)
    {
        const auto found = state.find (id (key));
        if (found == state.end ())
            return {};
        const std::string& bytes = found->second.bytes;
        return bytes.substr (0, bytes.find ('\0'));
    }
    uint32_t id (const char* uri) { return uris.map.map (uris.map.handle, uri); }

private:
    void forgeControl ()
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &uris.map);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (control.data ()), control.size () * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        if (!fileToSet.empty ())
        {
            LV2_Atom_Forge_Frame set;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &set, 0, id (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, id (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, id (zorvan_lv2::impulseResponseKey));
            lv2_atom_forge_key (&forge, id (LV2_PATCH__value));
            lv2_atom_forge_path (&forge, fileToSet.c_str (), static_cast<uint32_t> (fileToSet.size ()));
            lv2_atom_forge_pop (&forge, &set);
            fileToSet.clear ();
        }
        if (propertiesAsked)
        {
            LV2_Atom_Forge_Frame get;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &get, 0, id (LV2_PATCH__Get));
            lv2_atom_forge_pop (&forge, &get);
            propertiesAsked = false;
        }
        lv2_atom_forge_pop (&forge, &sequence);
        auto* output = reinterpret_cast<LV2_Atom*> (notify.data ());
        output->type = 0;
        output->size = static_cast<uint32_t> (notify.size () * sizeof (uint64_t) - sizeof (LV2_Atom));
    }
    // The patch:Set replies of the file property in the atom output.
    void readNotify ()
    {
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (notify.data ());
        if (sequence->atom.type != id (LV2_ATOM__Sequence))
            return;
        LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (event->body.type != id (LV2_ATOM__Object) || object->body.otype != id (LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, id (LV2_PATCH__property), &property, id (LV2_PATCH__value), &value, 0);
            if (property == nullptr || value == nullptr || property->type != id (LV2_ATOM__URID)
                || reinterpret_cast<const LV2_Atom_URID*> (property)->body != id (zorvan_lv2::impulseResponseKey))
                continue;
            const auto* path = static_cast<const char*> (LV2_ATOM_BODY_CONST (value));
            told.emplace_back (path, strnlen (path, value->size));
        }
    }

    TestMap uris;
    TestWorker worker;
    const LV2_Feature mapFeature { LV2_URID__map, &uris.map };
    const LV2_Feature workerFeature { LV2_WORKER__schedule, worker.feature () };
    const LV2_Feature* features[3] = { &mapFeature, &workerFeature, nullptr };
    std::unique_ptr<Lv2Instance> instance;
    std::vector<float> in[2] { std::vector<float> (largestBlock), std::vector<float> (largestBlock) };
    std::vector<float> out[2] { std::vector<float> (largestBlock), std::vector<float> (largestBlock) };
    float controls[ports::count] {};
    std::vector<uint64_t> control = std::vector<uint64_t> (1024);
    std::vector<uint64_t> notify = std::vector<uint64_t> (1024);
    std::string fileToSet;
    bool propertiesAsked = false;
    std::vector<std::string> told;
};

// The panel's load key or a drop: the file handed to the effect's loader as
// the panel's window thread hands it; until that load is done (bounded,
// against a hang).
inline bool loadFromPanel (HostedInstance& host, const std::string& path)
{
    ResponseLoader& loader = *host.effect ().responseLoader ();
    const uint64_t before = loader.loadsDone ();
    loader.takeResponseFile (path);
    const auto limit = std::chrono::steady_clock::now () + std::chrono::seconds (60);
    while (loader.loadsDone () == before || !loader.isIdle ())
    {
        if (std::chrono::steady_clock::now () > limit)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

} // namespace lv2_instance_testing
