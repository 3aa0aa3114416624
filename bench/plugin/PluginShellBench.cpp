// The shell's own costs through our host, on a copy of the built module
// beside the factory library: the entry (module loaded, effect built and
// declared), the first resume (boot), and one processReplacing call at
// block 64 with the factory's first program, against the same call on a
// disabled instance's path (the shell alone: checks, denormal guard,
// time and level queries are what both share; the engines run only in the
// first).
#include "platform/os/LockWaits.h"
#include "tools/host/PluginHost.h"
#include "tools/host/WaveFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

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

// A folder of its own: a short program at location 0 and one of a 3-s
// stereo vector at location 1 (a decaying noise made here).
std::string loadBenchModule()
{
    static const std::string path = [] {
        // One folder per process: benchmarks of other builds may run at once.
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("zorvan-load-bench-" + std::to_string (getpid()));
        std::filesystem::remove_all (folder);
        std::filesystem::create_directories (folder / "Lib" / "Programs");
        std::filesystem::create_directories (folder / "Lib" / "Vectors");
        std::filesystem::create_directories (folder / "Lib" / "Setups");
        const auto key = [] (const std::string& name, const std::string& value) {
            std::string text;
            text.append ("<").append (name).append ("> ").append (value).append (" </").append (name).append (">");
            return text;
        };
        const auto write = [&] (const std::filesystem::path& file, const std::string& text) { std::ofstream (file) << text; };
        write (folder / "ZORVAN2.XML", "<MASTER>" + key ("DL", "0") + key ("FASTBOOT", "1") + key ("SCANBOOT", "0") + key ("OTIMED", "3")
                                           + key ("OFREQD", "20") + key ("DSPBUFFER", "1024") + key ("ZEROLATENCY", "1")
                                           + key ("PROGRAMSUBPATH", "Lib/Programs/") + key ("VECTORSUBPATH", "Lib/Vectors/")
                                           + key ("SETUPSUBPATH", "Lib/Setups/") + key ("SETUPROMNAME", "List.xml") + "</MASTER>");
        std::string list = "<SETUP>";
        const int32_t lengths[] { 4800, 3 * 48000 };
        for (int32_t i = 0; i < 2; ++i)
        {
            const int32_t frames = lengths[i];
            std::mt19937 random (static_cast<uint32_t> (7 + i));
            std::uniform_real_distribution<double> noise (-0.25, 0.25);
            std::vector<std::vector<double>> ir (2, std::vector<double> (static_cast<size_t> (frames)));
            for (auto& channel : ir)
                for (int32_t k = 0; k < frames; ++k)
                    channel[static_cast<size_t> (k)] = k == 0 ? 0.5 : noise (random) * std::pow (10.0, -3.0 * k / frames);
            const std::string name = std::string ("P").append (std::to_string (i));
            host::writeWaveFile ((folder / "Lib" / "Vectors" / (name + ".wav")).string(), ir, 48000, host::SampleFormat::float32);
            const std::string length = std::to_string (static_cast<int64_t> (frames) * 1000000 / 48000 + 1);
            write (folder / "Lib" / "Programs" / (name + ".xml"),
                   "<PROGRAM>" + key ("NAME", name) + key ("MIX1", "1") + "<H1><ELEMENT><VECTOR><COMMON>" + key ("LIQUIDSOURCE", "OFF")
                       + "<OT1>" + key ("LENGTH", "0") + "</OT1><OT2>" + key ("LENGTH", length) + "</OT2></COMMON><ELEMENT>"
                       + key ("FILENAME", name + ".wav") + "</ELEMENT></VECTOR><CONTROL>" + key ("GAINSOURCE", "MIX1")
                       + "</CONTROL></ELEMENT></H1></PROGRAM>");
            list += "<PROGRAM>" + key ("SEQUENCE", std::to_string (i)) + key ("FILENAME", name + ".xml")
                    + (i == 0 ? key ("LOAD", "1") : std::string()) + "</PROGRAM>";
        }
        write (folder / "Lib" / "Setups" / "List.xml", list + "</SETUP>");
        std::filesystem::copy_file (ZORVAN_MODULE_PATH, folder / "zorvan.so");
        return (folder / "zorvan.so").string();
    }();
    return path;
}

// The audio thread's longest lock wait since the last call (the module
// clears its figures when asked), in microseconds, and that lock's name.
std::pair<double, std::string> longestAudioLockWait (host::PluginHost& plugin)
{
    os::LockWaitReport report {};
    if (plugin.vendorSpecific (os::lockWaitReportIndex, static_cast<intptr_t> (sizeof report), &report, 0.0f) != 1)
        return {0.0, "-"};
    std::pair<double, std::string> longest {0.0, "-"};
    for (int32_t i = 0; i < std::min (report.count, os::LockWaitReport::maxEntries); ++i)
    {
        const auto& entry = report.entries[i];
        const double micros = static_cast<double> (entry.longestWaitNanos) / 1000.0;
        if (micros > longest.first)
            longest = {micros, std::string (entry.name)};
    }
    return longest;
}

// Hosts run their audio thread at a real-time priority: the argument 1
// asks for SCHED_FIFO for the audio thread and the thread of parameter
// calls (counter realtime = 1 when both were granted), so that what remains
// of a long call is the plug-in's own waiting, not other processes' threads
// running in its place on a busy machine.
bool runAtRealtimePriority()
{
    sched_param parameter {};
    parameter.sched_priority = std::max (sched_get_priority_min (SCHED_FIFO), 10);
    return pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameter) == 0;
}

// While the host's thread loads the 3-s program (through the state chunk,
// as a host restoring a project does), the audio thread plays blocks of
// 256, one per period at 48 kHz, with a parameter move before each, and a
// third thread makes parameter calls and, half-way, a MIDI program change.
// The audio thread has played a few blocks before the load starts (a
// playing host; the instance's first calls touch cold memory), and only
// calls from the load's start count. Counters: the longest of each kind of
// call, the audio thread's longest lock wait, and the load's own time.
void BM_CallsWhileAThreeSecondProgramLoads (benchmark::State& state)
{
    const bool realtimeHost = state.range (0) != 0;
    std::atomic<int> realtimeGranted {0};
    using Clock = std::chrono::steady_clock;
    const auto micros = [] (Clock::duration d) { return std::chrono::duration<double, std::micro> (d).count(); };
    auto keeper = host::PluginHost::loadModule (loadBenchModule(), settings());
    double longestProcess = 0.0, longestParameter = 0.0, programChange = 0.0, loadMillis = 0.0;
    std::pair<double, std::string> lockWait {0.0, "-"};
    for (auto _ : state)
    {
        state.PauseTiming();
        host::HostSettings values = settings();
        values.blockSize = 256;
        auto plugin = host::PluginHost::loadModule (loadBenchModule(), values);
        plugin->open();
        plugin->setSampleRate (48000.0);
        plugin->setBlockSize (256);
        plugin->resume();
        state.ResumeTiming();
        std::atomic<bool> loading {true};
        std::atomic<bool> loadStarted {false};
        std::atomic<int32_t> blocksPlayed {0};
        constexpr int32_t warmUpBlocks = 16;
        std::thread audio ([&] {
            if (realtimeHost && runAtRealtimePriority())
                realtimeGranted.fetch_add (1);
            std::vector<float> in (256, 0.1f), left (256), right (256);
            float* inputs[2] { in.data(), in.data() };
            float* outputs[2] { left.data(), right.data() };
            // One block per period, as a host calls it.
            const auto period = std::chrono::microseconds (256 * 1000000 / 48000);
            auto due = Clock::now();
            for (int32_t i = 0; loading.load(); ++i)
            {
                std::this_thread::sleep_until (due);
                due += period;
                const auto start = Clock::now();
                const bool counted = loadStarted.load();
                plugin->setParameter (0, static_cast<float> (i % 100) / 100.0f);
                plugin->processReplacing (inputs, outputs, 256);
                if (counted)
                    longestProcess = std::max (longestProcess, micros (Clock::now() - start));
                blocksPlayed.fetch_add (1);
            }
        });
        while (blocksPlayed.load() < warmUpBlocks)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        longestAudioLockWait (*plugin); // the warm-up's figures are cleared
        loadStarted.store (true);
        std::thread parameters ([&] {
            if (realtimeHost && runAtRealtimePriority())
                realtimeGranted.fetch_add (1);
            for (int32_t i = 0; i < 10000; ++i)
            {
                if (i == 5000)
                {
                    vst::MidiEvent change {};
                    change.type = vst::EventType::midi;
                    change.byteSize = sizeof change;
                    change.midiData[0] = 0xC0;
                    std::vector<uint8_t> list (32, 0);
                    auto* events = reinterpret_cast<vst::EventList*> (list.data());
                    events->count = 1;
                    events->events[0] = reinterpret_cast<vst::Event*> (&change);
                    const auto start = Clock::now();
                    plugin->processEvents (*events);
                    programChange = std::max (programChange, micros (Clock::now() - start));
                }
                const auto start = Clock::now();
                plugin->setParameter (1, static_cast<float> (i % 100) / 100.0f);
                longestParameter = std::max (longestParameter, micros (Clock::now() - start));
            }
        });
        const std::string chunk = "<SETUP><SELECTEDPROGRAM>1</SELECTEDPROGRAM></SETUP>";
        const auto start = Clock::now();
        plugin->setChunk (false, std::vector<uint8_t> (chunk.begin(), chunk.end()));
        loadMillis = std::max (loadMillis, micros (Clock::now() - start) / 1000.0);
        parameters.join();
        loading.store (false);
        audio.join();
        lockWait = std::max (lockWait, longestAudioLockWait (*plugin));
        state.PauseTiming();
        plugin.reset();
        state.ResumeTiming();
    }
    state.counters["longest_process_us"] = longestProcess;
    state.counters["longest_parameter_us"] = longestParameter;
    state.counters["program_change_us"] = programChange;
    state.counters["load_ms"] = loadMillis;
    // The audio thread's longest wait for any lock while the load ran.
    state.counters["audio_lock_wait_us"] = lockWait.first;
    state.SetLabel ("longest wait: " + lockWait.second);
    state.counters["realtime"] = realtimeGranted.load() == 2 * state.iterations() ? 1.0 : 0.0;
}
BENCHMARK (BM_CallsWhileAThreeSecondProgramLoads)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (3);

} // namespace

BENCHMARK_MAIN();
