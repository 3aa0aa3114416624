// The CLAP instance's process, in-process (the shell's library, the built
// plug-in's factory library beside it): in real time it allocates nothing
// from the heap or the pools whatever the block brings (parameter events at
// frames, MIDI controllers and program changes, notes, a tempo, the
// effect's own moves pushed back); a host that shares its buffers between
// input and output, or gives the output in the other precision, hears what
// a host with buffers of its own hears.
#include "clap/ClapInstance.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempFolder.h"
#include "tools/clap-host/ClapHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace clap_instance_process_test
{

using zorvan_clap::ClapInstance;

// A host of the least: no extension.
struct BareHost
{
    clap::Host record {};
    BareHost ()
    {
        record.clapVersion = clap::interfaceVersion;
        record.hostData = this;
        record.name = "bare";
        record.vendor = record.url = record.version = "";
        record.getExtension = [] (const clap::Host*, const char*) -> const void* { return nullptr; };
        record.requestRestart = [] (const clap::Host*) {};
        record.requestProcess = [] (const clap::Host*) {};
        record.requestCallback = [] (const clap::Host*) {};
    }
};

// An output list that keeps nothing: the host's copy is not the plug-in's.
struct CountingOutput
{
    clap::OutputEvents record {};
    int32_t pushed = 0;
    CountingOutput ()
    {
        record.context = this;
        record.tryPush = [] (const clap::OutputEvents* list, const clap::EventHeader*)
        {
            ++static_cast<CountingOutput*> (list->context)->pushed;
            return true;
        };
    }
};

class Instance
{
public:
    Instance ()
    {
        ::setenv ("XDG_DATA_HOME", home.path ().c_str (), 1);
        if (std::getenv ("ZORVAN_FFT_WISDOM") == nullptr)
            ::setenv ("ZORVAN_FFT_WISDOM", "0", 0); // FFTW's first plans: no measuring thread
        static const clap::PluginDescriptor descriptor { clap::interfaceVersion, "test", "test", "", "", "", "", "", "",
            nullptr };
        instance = std::make_unique<ClapInstance> (host.record, descriptor, clap::Plugin {}, ZORVAN_CLAP_FOLDER);
        ok = instance->init ();
        ::unsetenv ("XDG_DATA_HOME");
    }
    ClapInstance& operator* () { return *instance; }
    ClapInstance* operator->() { return instance.get (); }
    bool ok = false;
    BareHost host;

private:
    testing_support::TempFolder home;
    std::unique_ptr<ClapInstance> instance;
};

clap::Process processRecord (clap::AudioBuffer& in, clap::AudioBuffer& out, uint32_t frames, const clap::InputEvents* events,
    const clap::OutputEvents* pushed)
{
    clap::Process process {};
    process.steadyTime = -1;
    process.framesCount = frames;
    process.audioInputs = &in;
    process.audioOutputs = &out;
    process.audioInputsCount = 1;
    process.audioOutputsCount = 1;
    process.inEvents = events;
    process.outEvents = pushed;
    return process;
}

TEST (ClapInstanceProcess, realTimeProcessAllocatesNothing)
{
    Instance instance;
    ASSERT_TRUE (instance.ok);
    constexpr uint32_t block = 128;
    ASSERT_TRUE (instance->activate (48000.0, 1, block));
    std::vector<float> left (block, 0.1f), right (block, 0.1f), outLeft (block), outRight (block);
    float* ins[2] = { left.data (), right.data () };
    float* outs[2] = { outLeft.data (), outRight.data () };
    clap::AudioBuffer in { ins, nullptr, 2, 0, 0 };
    clap::AudioBuffer out { outs, nullptr, 2, 0, 0 };
    CountingOutput pushed;
    // The lists are made before: the host's, not the plug-in's.
    std::vector<clap_host::InputEventList> lists (64);
    for (uint32_t n = 0; n < lists.size (); ++n)
    {
        lists[n].addParameter (5 + n % 100, n % 10, 0.5 + 0.001 * (n % 50));
        lists[n].addMidi (20, 0xB0, 7, static_cast<uint8_t> (n % 128));
        if (n % 7 == 0)
            lists[n].addMidi (30, 0xC0, static_cast<uint8_t> (n % 3), 0);
        lists[n].addTempo (40, 100.0 + n);
        lists[n].addParameter (60, 8, 0.25 + 0.01 * (n % 10));
        lists[n].addGesture (61, 8, n % 2 == 0);
    }
    for (uint32_t n = 0; n < 8; ++n) // what the first blocks set up is theirs to set up
    {
        const clap::Process process = processRecord (in, out, block, lists[n].list (), &pushed.record);
        instance->process (process);
    }
    uint64_t heap = 0;
    uint64_t pool = 0;
    for (uint32_t n = 0; n < 400; ++n)
    {
        const clap::Process process = processRecord (in, out, block, lists[n % lists.size ()].list (), &pushed.record);
        testing_support::NoAllocScope scope;
        instance->process (process);
        heap += scope.heapAllocations ();
        pool += scope.poolRequests ();
    }
    EXPECT_EQ (heap, 0u);
    EXPECT_EQ (pool, 0u);
    EXPECT_GT (pushed.pushed, 0); // the effect's own moves went back
    EXPECT_EQ (instance->droppedEvents (), 0u);
    // A call with more events than the instance takes: the rest are counted.
    clap_host::InputEventList flood;
    for (uint32_t i = 0; i < ClapInstance::eventCapacity + 76; ++i)
        flood.addMidi (i % block, 0xB0, 7, 64);
    const clap::Process process = processRecord (in, out, block, flood.list (), &pushed.record);
    instance->process (process);
    EXPECT_EQ (instance->droppedEvents (), 76u);
    instance->deactivate ();
}

// The same blocks through a host's own buffers, through one buffer for
// input and output, and with the output in 64 bits: the same sound.
TEST (ClapInstanceProcess, sharedBuffersAndAnotherOutputPrecisionSoundAsTheHostsOwnBuffers)
{
    constexpr uint32_t block = 256;
    constexpr uint32_t blocks = 40;
    const auto input = [] (uint32_t frame) { return frame % 4800 == 0 ? 0.8f : 0.0f; };
    enum class Buffers
    {
        own,
        shared,
        doubleOutput
    };
    const auto render = [&] (Buffers buffers)
    {
        Instance instance;
        EXPECT_TRUE (instance.ok);
        EXPECT_TRUE (instance->setRenderMode (clap::RenderMode::offline));
        EXPECT_TRUE (instance->activate (48000.0, 1, block));
        std::vector<double> result;
        std::vector<float> in32[2] = { std::vector<float> (block), std::vector<float> (block) };
        std::vector<float> out32[2] = { std::vector<float> (block), std::vector<float> (block) };
        std::vector<double> out64[2] = { std::vector<double> (block), std::vector<double> (block) };
        for (uint32_t n = 0; n < blocks; ++n)
        {
            for (uint32_t i = 0; i < block; ++i)
                in32[0][i] = in32[1][i] = input (n * block + i);
            float* ins[2] = { in32[0].data (), in32[1].data () };
            float* outs[2] = { out32[0].data (), out32[1].data () };
            double* outs64[2] = { out64[0].data (), out64[1].data () };
            clap::AudioBuffer in { ins, nullptr, 2, 0, 0 };
            clap::AudioBuffer out { outs, nullptr, 2, 0, 0 };
            if (buffers == Buffers::shared)
                out.data32 = ins;
            if (buffers == Buffers::doubleOutput)
                out = { nullptr, outs64, 2, 0, 0 };
            const clap::Process process = processRecord (in, out, block, nullptr, nullptr);
            instance->process (process);
            for (uint32_t i = 0; i < block; ++i)
                result.push_back (buffers == Buffers::shared ? in32[0][i]
                        : buffers == Buffers::doubleOutput   ? out64[0][i]
                                                             : out32[0][i]);
        }
        instance->deactivate ();
        return result;
    };
    const std::vector<double> own = render (Buffers::own);
    const std::vector<double> shared = render (Buffers::shared);
    const std::vector<double> twice = render (Buffers::doubleOutput);
    double peak = 0.0, sharedDifference = 0.0, doubleDifference = 0.0;
    for (size_t i = 0; i < own.size (); ++i)
    {
        peak = std::max (peak, std::fabs (own[i]));
        sharedDifference = std::max (sharedDifference, std::fabs (own[i] - shared[i]));
        doubleDifference = std::max (doubleDifference, std::fabs (own[i] - twice[i]));
    }
    EXPECT_GT (peak, 0.01);
    EXPECT_EQ (sharedDifference, 0.0);
    EXPECT_LE (doubleDifference, 1e-6 * peak); // the effect's doubles, not rounded to floats
}

} // namespace clap_instance_process_test
