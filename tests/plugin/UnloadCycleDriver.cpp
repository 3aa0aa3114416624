// A host as small as can be, built without FFTW or any library of ours:
// it loads the module at the path given, lets one instance live a whole
// life (open, rate, block size, resume, a few blocks, suspend, close),
// unloads the module, and does that again. After a few loads it counts the
// heap bytes in use and the threads over the loads that follow, and prints
//   loads N unloaded U heapGrowthBytes B threadsBefore T threadsAfter T
// Run by PluginLifetimeTest without the allocator's per-thread caches.
// Usage: plugin_unload_driver <module> <loads>
#include "platform/vst/VstAbi.h"
#include "tests/support/ProcessCounts.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

constexpr int warmUpLoads = 5;
constexpr int blockFrames = 256;
constexpr float rateHz = 48000.0f;

intptr_t answerPlugin (vst::Effect*, int32_t opcode, int32_t, intptr_t, void*, float)
{
    switch (static_cast<vst::HostOpcode> (opcode))
    {
        case vst::HostOpcode::version: return vst::interfaceVersion;
        case vst::HostOpcode::getSampleRate: return static_cast<intptr_t> (rateHz);
        case vst::HostOpcode::getBlockSize: return blockFrames;
        case vst::HostOpcode::getCurrentProcessLevel: return vst::ProcessLevel::offline;
        default: return 0;
    }
}

intptr_t call (vst::Effect* effect, vst::EffectOpcode opcode, intptr_t value = 0, float opt = 0.0f)
{
    return effect->dispatcher (effect, static_cast<int32_t> (opcode), 0, value, nullptr, opt);
}

// One load, one instance's whole life, the unload; false when the module
// could not be loaded or stayed loaded.
bool loadLiveAndUnload (const char* path)
{
    void* module = dlopen (path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        std::fprintf (stderr, "%s\n", dlerror());
        return false;
    }
    auto entry = reinterpret_cast<vst::EntryFunction> (dlsym (module, vst::entryName));
    vst::Effect* effect = entry != nullptr ? entry (&answerPlugin) : nullptr;
    if (effect != nullptr)
    {
        std::vector<float> input (blockFrames, 0.0f);
        std::vector<float> output (blockFrames, 0.0f);
        input[0] = 1.0f;
        float* inputs[2] = {input.data(), input.data()};
        float* outputs[2] = {output.data(), output.data()};
        call (effect, vst::EffectOpcode::open);
        call (effect, vst::EffectOpcode::setSampleRate, 0, rateHz);
        call (effect, vst::EffectOpcode::setBlockSize, blockFrames);
        call (effect, vst::EffectOpcode::mainsChanged, 1);
        for (int block = 0; block < 4; ++block)
            effect->processReplacing (effect, inputs, outputs, blockFrames);
        call (effect, vst::EffectOpcode::mainsChanged, 0);
        call (effect, vst::EffectOpcode::close);
    }
    dlclose (module);
    return effect != nullptr && dlopen (path, RTLD_NOW | RTLD_NOLOAD) == nullptr;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: plugin_unload_driver <module> <loads>\n");
        return 2;
    }
    const int loads = std::atoi (argv[2]);
    for (int i = 0; i < warmUpLoads; ++i)
        if (! loadLiveAndUnload (argv[1]))
            return 1;
    const int threadsBefore = testing_support::threadCount ();
    const long long heapBefore = testing_support::heapBytesInUse ();
    int unloaded = 0;
    for (int i = 0; i < loads; ++i)
        unloaded += loadLiveAndUnload (argv[1]) ? 1 : 0;
    std::printf ("loads %d unloaded %d heapGrowthBytes %lld threadsBefore %d threadsAfter %d\n", loads, unloaded,
        testing_support::heapBytesInUse () - heapBefore, threadsBefore, testing_support::threadCount ());
    return 0;
}
