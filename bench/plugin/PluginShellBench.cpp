// The shell's own costs through our host, on a copy of the built module
// beside the factory library: the entry (module loaded, effect built and
// declared), the first resume (boot), and one processReplacing call at
// block 64 with the factory's first program, against the same call on a
// disabled instance's path (the shell alone: checks, denormal guard,
// time and level queries are what both share; the engines run only in the
// first).
#include "tools/host/PluginHost.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

// The module of this build with its factory library, copied once.
std::string moduleCopy()
{
    static const std::string path = [] {
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zorvan-shell-bench";
        std::filesystem::remove_all (folder);
        std::filesystem::create_directories (folder);
        const std::filesystem::path built = ZORVAN_MODULE_PATH;
        std::filesystem::copy (built.parent_path() / "Zorvan", folder / "Zorvan", std::filesystem::copy_options::recursive);
        std::filesystem::copy_file (built.parent_path() / "ZORVAN2.XML", folder / "ZORVAN2.XML");
        std::filesystem::copy_file (built, folder / "zorvan.so");
        return (folder / "zorvan.so").string();
    }();
    return path;
}

host::HostSettings settings()
{
    host::HostSettings values;
    values.sampleRate = 48000.0;
    values.blockSize = 64;
    values.callLogCapacity = 0;
    return values;
}

void BM_Entry (benchmark::State& state)
{
    auto keeper = host::PluginHost::loadModule (moduleCopy(), settings()); // the module stays mapped
    for (auto _ : state)
    {
        auto plugin = host::PluginHost::loadModule (moduleCopy(), settings());
        benchmark::DoNotOptimize (plugin->effect().uniqueId);
        state.PauseTiming();
        plugin.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_Entry)->Unit (benchmark::kMillisecond);

void BM_FirstResume (benchmark::State& state)
{
    auto keeper = host::PluginHost::loadModule (moduleCopy(), settings());
    for (auto _ : state)
    {
        state.PauseTiming();
        auto plugin = host::PluginHost::loadModule (moduleCopy(), settings());
        plugin->open();
        plugin->setSampleRate (48000.0);
        plugin->setBlockSize (64);
        state.ResumeTiming();
        plugin->resume();
        state.PauseTiming();
        plugin.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_FirstResume)->Unit (benchmark::kMillisecond);

void BM_ProcessBlock64 (benchmark::State& state)
{
    auto plugin = host::PluginHost::loadModule (moduleCopy(), settings());
    plugin->open();
    plugin->setSampleRate (48000.0);
    plugin->setBlockSize (64);
    plugin->resume();
    std::vector<float> in (64, 0.0f);
    std::vector<float> left (64);
    std::vector<float> right (64);
    float* inputs[2] { in.data(), in.data() };
    float* outputs[2] { left.data(), right.data() };
    int64_t call = 0;
    for (auto _ : state)
    {
        in[0] = (call++ % 750) == 0 ? 1.0f : 0.0f;
        plugin->processReplacing (inputs, outputs, 64);
        benchmark::DoNotOptimize (left[0]);
    }
}
BENCHMARK (BM_ProcessBlock64)->Unit (benchmark::kMicrosecond);

// The same call with nothing behind the shell (a null input array makes
// every instance answer with silence): the shell's own share.
void BM_ShellCallBlock64 (benchmark::State& state)
{
    auto plugin = host::PluginHost::loadModule (moduleCopy(), settings());
    plugin->open();
    plugin->resume();
    std::vector<float> left (64);
    std::vector<float> right (64);
    float* outputs[2] { left.data(), right.data() };
    for (auto _ : state)
    {
        plugin->processReplacing (nullptr, outputs, 64);
        benchmark::DoNotOptimize (left[0]);
    }
}
BENCHMARK (BM_ShellCallBlock64)->Unit (benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
