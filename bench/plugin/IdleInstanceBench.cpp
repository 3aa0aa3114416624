// What an instance costs while its input is silent, and what the plug-in
// costs over its bare convolver, through our host on copies of the built
// module (a plain program, not Google Benchmark).
//
// Modes (all by default; --mode picks one):
// - idle: one instance of each factory program (locations 0-5) at host
//   blocks 64, 256 and 1024, 48 kHz, process level 1 (real time). The
//   instance first plays 0.5 s of noise and then silence for its longest
//   kernel and four minutes more (unpaced), so that it has rung out and
//   its meters have fallen to 0, as in a session; then
//   --seconds of silence are timed twice: paced (one block per period, as
//   a host calls it, the instance's own threads running beside it) and
//   fast (the calls back to back, as zorvan-render measures). Each line
//   gives the CPU seconds per second of audio of the whole instance (the
//   audio thread inside its calls plus every other thread of the process)
//   and the two shares apart (the paced calls' share is their summed wall
//   time, see timeCalls):
//     case=idle_p<location>_b<block> paced cpu_per_s=... calls=... others=... fast cpu_per_s=... load=<1-min average>
//   and, for comparison, each program playing seeded white noise at block
//   256 (paced): case=playing_p<location>_b256 ...
// - fifty: fifty instances in one process (locations 0-5 in turn), all
//   idle, one thread calling each in turn per block of 256 as a host's
//   audio thread does, paced; against one instance of Small Room playing
//   noise, in the same process, timed in --runs windows alternating with
//   the fifty's (each group's own threads, counted over the whole run,
//   added to its calls); each window pair, then the medians:
//     window=<n> fifty_idle=... one_playing=... ratio=<fifty/one>
//     case=fifty_idle_b256 cpu_per_s=... calls=... others=... per_instance=...
//     case=one_playing_b256 cpu_per_s=... ratio=<median> ratio_low=... ratio_high=... windows_below_one=<k>/<runs>
//   --against PATH: fifty idle instances of a second module in windows of
//   their own between them (a before and after on the same machine):
//     case=fifty_idle_against cpu_per_s=... others=... ratio=<second/first>
// - overhead: the plug-in against its bare convolver on a 10-s stereo
//   program (seeded decaying noise, made here) at block 1024, white noise
//   in: the instance (engine row 20, DSPBUFFER 8192, zero latency, as the
//   factory setup) against a ConvolverModule of row 20 made with the same
//   plan (zero-latency block 1024, processing size 8192) and the same
//   kernel, offline (level 4, unpaced) and in real time (level 1, paced);
//   median of --runs alternating runs:
//     case=overhead_10s_b1024_offline ours_cpu_per_s=<plug-in> peer_cpu_per_s=<bare convolver> ratio=...
//       ours_calls=... peer_calls=... calls_ratio=... (the calling thread's share alone: the rest is
//       every other thread, the convolvers' workers and, for the plug-in, its own threads)
// - wake: the 10-s program in real time at blocks 16, 64, 256 and 1024,
//   paced: 2 s of noise, silence until it rests, 0.5 s resting, 1 s of
//   noise again, --runs times; each call's wall time against the period
//   (the longest, and the calls over it) while playing, resting and in
//   the second after waking, and the longest first call after a wake:
//     case=wake_10s_b<block> period_us=... playing_max_us=... playing_max_cpu_us=... playing_over_period=...
//     resting_max_us=... wake_first_us=... wake_max_us=... wake_max_cpu_us=... wake_over_period=...
//   (the _cpu figures: the calling thread's CPU time in its longest call)
// Options: --seconds S (timed audio per case or window, default 4), --mode
// idle|fifty|overhead|wake, --only TEXT (cases whose name holds it), --runs
// N (overhead, wake and fifty, default 3), --against PATH (fifty), --skip
// 0|1 (writes the setup key SKIPSILENCE into the copies' setup; without
// the option the setup has no such key),
// --module PATH (default: this build's zorvan.so; its factory library
// beside it is copied), --threads 1 (each thread's CPU share in the paced
// idle cases), --fifo 1 (the wake cases' calling thread at SCHED_FIFO 80,
// as a host's audio thread; names end in "_rt").
// The copies live in /tmp/zorvan-idle-bench-<pid>/; the FFT wisdom file is
// kept in /tmp/zorvan-idle-bench-wisdom/ between runs, and every case waits
// until the instance's threads have gone quiet (its plans measured, its
// program loaded) before it is timed.
#include "bench/support/BenchClocks.h"
#include "bench/support/BenchWisdom.h"
#include "convolution/partitioned/ConvolverModule.h"
#include "tools/host/PluginHost.h"
#include "tools/host/WaveFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace idle_instance_bench
{

constexpr double rateHz = 48000.0;
constexpr int32_t overheadBlock = 1024;
constexpr int32_t overheadKernelSeconds = 10;
constexpr double settleSilenceSeconds = 240.0;
namespace fs = std::filesystem;

struct Options
{
    double seconds = 4.0;
    bool threads = false; // per-thread CPU of the paced idle cases
    bool fifo = false; // the wake cases' calling thread at SCHED_FIFO, as a host's audio thread
    std::string mode;
    std::string only;
    int32_t runs = 3;
    std::optional<int32_t> skip;
    std::string module = ZORVAN_MODULE_PATH;
    std::string against; // fifty: a second module's fifty idle instances, timed between
};

using bench_support::monotonicSeconds;
using bench_support::processCpuSeconds;
using bench_support::threadCpuSeconds;

// Every thread of the process: its name and CPU nanoseconds so far
// (/proc's schedstat).
std::vector<std::pair<std::string, uint64_t>> threadTimes ()
{
    std::vector<std::pair<std::string, uint64_t>> times;
    std::error_code error;
    for (const auto& task : fs::directory_iterator ("/proc/self/task", error))
    {
        std::ifstream comm (task.path () / "comm");
        std::ifstream stat (task.path () / "schedstat");
        std::string name;
        uint64_t nanos = 0;
        std::getline (comm, name);
        stat >> nanos;
        times.emplace_back (task.path ().filename ().string () + ":" + name, nanos);
    }
    return times;
}

void printThreadShares (const std::vector<std::pair<std::string, uint64_t>>& before,
    const std::vector<std::pair<std::string, uint64_t>>& after, double audioSeconds)
{
    for (const auto& [name, nanos] : after)
    {
        uint64_t earlier = 0;
        for (const auto& [n, t] : before)
            if (n == name)
                earlier = t;
        const double share = 1e-9 * static_cast<double> (nanos - earlier) / audioSeconds;
        if (share > 1e-6)
            std::printf ("  thread %s cpu_per_s=%.6f\n", name.c_str (), share);
    }
}

double loadAverage()
{
    std::ifstream file ("/proc/loadavg");
    double one = 0.0;
    file >> one;
    return one;
}

std::string key (const std::string& name, const std::string& value)
{
    return "<" + name + "> " + value + " </" + name + ">";
}

// The setup file with the skip key written in (or left out) as asked.
void writeSetupWithSkip (const fs::path& from, const fs::path& to, const Options& options)
{
    std::ifstream in (from);
    std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (options.skip)
    {
        const std::string line = "  " + key ("SKIPSILENCE", std::to_string (*options.skip)) + "\n";
        const size_t end = text.rfind ("</MASTER>");
        if (end != std::string::npos)
            text.insert (end, line);
    }
    std::ofstream (to) << text;
}

void copyWisdom (const fs::path& folder)
{
    const fs::path kept = "/tmp/zorvan-idle-bench-wisdom/fftw.wisdom";
    std::error_code error;
    if (fs::exists (kept, error))
        fs::copy_file (kept, folder / "fftw.wisdom", fs::copy_options::overwrite_existing, error);
}

void keepWisdom (const fs::path& folder)
{
    std::error_code error;
    fs::create_directories ("/tmp/zorvan-idle-bench-wisdom", error);
    if (fs::exists (folder / "fftw.wisdom", error))
        fs::copy_file (folder / "fftw.wisdom", "/tmp/zorvan-idle-bench-wisdom/fftw.wisdom",
                       fs::copy_options::overwrite_existing, error);
}

fs::path benchFolder()
{
    static const fs::path folder = fs::temp_directory_path() / ("zorvan-idle-bench-" + std::to_string (getpid()));
    return folder;
}

// The module with the factory library beside it.
std::string factoryModule (const Options& options, const std::string& module = {}, const std::string& name = "factory")
{
    const fs::path folder = benchFolder() / name;
    if (! fs::exists (folder / "zorvan.so"))
    {
        fs::create_directories (folder);
        const fs::path built = module.empty() ? options.module : module;
        fs::copy (built.parent_path() / "Zorvan", folder / "Zorvan", fs::copy_options::recursive);
        writeSetupWithSkip (built.parent_path() / "ZORVAN2.XML", folder / "ZORVAN2.XML", options);
        fs::copy_file (built, folder / "zorvan.so");
        copyWisdom (folder);
    }
    return (folder / "zorvan.so").string();
}

// A stereo impulse response: a direct sound, then seeded decaying noise.
std::vector<std::vector<double>> decayingNoise (int32_t frames, uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> noise (-0.25, 0.25);
    std::vector<std::vector<double>> ir (2, std::vector<double> (static_cast<size_t> (frames)));
    for (auto& channel : ir)
        for (int32_t k = 0; k < frames; ++k)
            channel[static_cast<size_t> (k)] = k == 0 ? 0.5 : noise (random) * std::pow (10.0, -3.0 * k / frames);
    return ir;
}

// A module of its own whose only program plays a 10-s stereo response, on
// the factory setup's engine (row 20, DSPBUFFER 8192, zero latency).
std::string tenSecondModule (const Options& options, const std::vector<std::vector<double>>& ir)
{
    const fs::path folder = benchFolder() / "tenseconds";
    if (fs::exists (folder / "zorvan.so"))
        return (folder / "zorvan.so").string();
    fs::create_directories (folder / "Lib" / "Programs");
    fs::create_directories (folder / "Lib" / "Vectors");
    fs::create_directories (folder / "Lib" / "Setups");
    const auto write = [] (const fs::path& file, const std::string& text) { std::ofstream (file) << text; };
    std::string master = "<MASTER>" + key ("DL", "0") + key ("FASTBOOT", "1") + key ("SCANBOOT", "0") + key ("OTIMED", "3")
                         + key ("OFREQD", "20") + key ("DSPBUFFER", "8192") + key ("ZEROLATENCY", "1")
                         + key ("LFREQD", "10000000") + key ("PROGRAMSUBPATH", "Lib/Programs/")
                         + key ("VECTORSUBPATH", "Lib/Vectors/") + key ("SETUPSUBPATH", "Lib/Setups/")
                         + key ("SETUPROMNAME", "List.xml");
    if (options.skip)
        master += key ("SKIPSILENCE", std::to_string (*options.skip));
    write (folder / "ZORVAN2.XML", master + "</MASTER>");
    host::writeWaveFile ((folder / "Lib" / "Vectors" / "Ten.wav").string(), ir, static_cast<int32_t> (rateHz),
                         host::SampleFormat::float32);
    const std::string length = std::to_string (overheadKernelSeconds * 1000000);
    write (folder / "Lib" / "Programs" / "Ten.xml",
           "<PROGRAM>" + key ("NAME", "Ten") + key ("MIX1", "1") + key ("ALIGNOFFSET", "20000000")
               + "<H1><ELEMENT><VECTOR><COMMON>" + key ("LIQUIDSOURCE", "OFF") + "<OT1>" + key ("LENGTH", "0")
               + "</OT1><OT2>" + key ("LENGTH", length) + "</OT2></COMMON><ELEMENT>" + key ("FILENAME", "Ten.wav")
               + "</ELEMENT></VECTOR><CONTROL>" + key ("GAINSOURCE", "MIX1") + "</CONTROL></ELEMENT></H1></PROGRAM>");
    write (folder / "Lib" / "Setups" / "List.xml",
           "<SETUP><PROGRAM>" + key ("SEQUENCE", "0") + key ("FILENAME", "Ten.xml") + key ("LOAD", "1") + "</PROGRAM></SETUP>");
    fs::copy_file (options.module, folder / "zorvan.so");
    copyWisdom (folder);
    return (folder / "zorvan.so").string();
}

std::vector<uint8_t> selectionChunk (int32_t location)
{
    const std::string text = "<SETUP><SELECTEDPROGRAM>" + std::to_string (location) + "</SELECTEDPROGRAM></SETUP>";
    return std::vector<uint8_t> (text.begin(), text.end());
}

// One instance with its buffers.
struct Instance
{
    std::unique_ptr<host::PluginHost> plugin;
    int32_t block = 256;
    std::vector<float> inLeft, inRight, outLeft, outRight;
    float* inputs[2] {};
    float* outputs[2] {};

    Instance (const std::string& path, int32_t location, int32_t blockFrames, int32_t level)
    {
        block = blockFrames;
        host::HostSettings values;
        values.sampleRate = rateHz;
        values.blockSize = block;
        values.processLevel = level;
        values.callLogCapacity = 0;
        plugin = host::PluginHost::loadModule (path, values);
        plugin->open();
        plugin->setSampleRate (rateHz);
        plugin->setBlockSize (block);
        if (location >= 0)
            plugin->setChunk (false, selectionChunk (location));
        plugin->resume();
        plugin->startProcess();
        for (auto* buffer : {&inLeft, &inRight, &outLeft, &outRight})
            buffer->assign (static_cast<size_t> (block), 0.0f);
        inputs[0] = inLeft.data();
        inputs[1] = inRight.data();
        outputs[0] = outLeft.data();
        outputs[1] = outRight.data();
    }
    ~Instance()
    {
        plugin->stopProcess();
        plugin->suspend();
        plugin->close();
    }

    void silence()
    {
        std::fill (inLeft.begin(), inLeft.end(), 0.0f);
        std::fill (inRight.begin(), inRight.end(), 0.0f);
    }
    void noise (std::mt19937& random)
    {
        std::uniform_real_distribution<float> value (-0.25f, 0.25f);
        for (size_t i = 0; i < inLeft.size(); ++i)
        {
            inLeft[i] = value (random);
            inRight[i] = value (random);
        }
    }
    void call() { plugin->processReplacing (inputs, outputs, block); }
    // Unpaced calls: noise, then silence for the tail and (by default) four
    // minutes more, as an instance that has idled a while: its meters have
    // fallen to 0.
    void settle (std::mt19937& random, double silenceSeconds = settleSilenceSeconds)
    {
        const int64_t noiseCalls = static_cast<int64_t> (0.5 * rateHz) / block;
        for (int64_t i = 0; i < noiseCalls; ++i)
        {
            noise (random);
            call();
        }
        silence();
        const double tailSeconds = std::max (plugin->getTailSize(), 0) / rateHz;
        const int64_t quietCalls = static_cast<int64_t> ((tailSeconds + silenceSeconds) * rateHz) / block;
        for (int64_t i = 0; i < quietCalls; ++i)
            call();
    }
};

// Waits (at most a minute) until the process's threads take less than 2 %
// of a core over a quarter second: plans measured, programs loaded.
void waitForQuiet()
{
    for (int32_t i = 0; i < 240; ++i)
    {
        const double before = processCpuSeconds();
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
        if (processCpuSeconds() - before < 0.005)
            return;
    }
    std::fprintf (stderr, "the instances' threads did not go quiet within a minute\n");
}

struct Figures
{
    double cpuPerSecond = 0.0; // the calls plus every other thread
    double callsPerSecond = 0.0; // inside the process calls
    double othersPerSecond = 0.0; // every thread but the calling one
    int64_t calls = 0;
};

// The unpaced calling loop alone (its two clock reads a round, no call):
// what the calling thread spends anyway, taken off the fast figures below.
double loopWithoutCalls (int64_t rounds)
{
    const double threadStart = threadCpuSeconds();
    double reads = 0.0; // the two clock reads a timed round makes around its inputs
    for (int64_t round = 0; round < rounds; ++round)
    {
        const double start = threadCpuSeconds();
        reads += threadCpuSeconds() - start;
    }
    return threadCpuSeconds() - threadStart - reads;
}

// Calls each instance in turn, once per block; paced: one round per period.
// Each round first writes every instance's input (beforeCall: silence or
// noise, as a host writes a track's signal into the buffers), then calls.
// Fast: the CPU is read around the whole loop (a CPU clock read per call
// would cost more than a resting call) and the calling thread's cost of the
// same loop without calls and inputs is taken off. Paced: the calls' own
// wall time is summed, read on the monotonic clock (a read in user space,
// tens of nanoseconds) around each round's calls; a paced loop's CPU is
// mostly its sleeps and wakes, whose noise would hide calls of a few
// microseconds, and an unloaded core runs a call of that length whole, so
// its wall time is its cost, cold caches included. Every other thread of
// the process is counted by its CPU. Not inlined: a profiler collects from
// its entry (callgrind --toggle-collect='*timeCalls*').
template <typename BeforeCall>
[[gnu::noinline]] Figures timeCalls (std::vector<Instance*>& instances, double seconds, bool paced, BeforeCall beforeCall)
{
    const int32_t block = instances.front()->block;
    const int64_t rounds = std::max<int64_t> (1, static_cast<int64_t> (seconds * rateHz) / block);
    const auto period = std::chrono::nanoseconds (static_cast<int64_t> (1e9 * block / rateHz));
    const double hostLoop = paced ? 0.0 : loopWithoutCalls (rounds);
    double beforeCalls = 0.0;
    double callsWall = 0.0;
    const double processStart = processCpuSeconds();
    const double threadStart = threadCpuSeconds();
    auto due = std::chrono::steady_clock::now();
    for (int64_t round = 0; round < rounds; ++round)
    {
        if (paced)
        {
            std::this_thread::sleep_until (due);
            due += period;
            // The host writes every input of the round first (a track's
            // signal into the plug-in's buffers), then calls.
            for (Instance* instance : instances)
                beforeCall (*instance);
            const double start = monotonicSeconds();
            for (Instance* instance : instances)
                instance->call();
            callsWall += monotonicSeconds() - start;
            continue;
        }
        const double start = threadCpuSeconds();
        for (Instance* instance : instances)
            beforeCall (*instance);
        beforeCalls += threadCpuSeconds() - start;
        for (Instance* instance : instances)
            instance->call();
    }
    const double thread = threadCpuSeconds() - threadStart;
    const double process = processCpuSeconds() - processStart;
    const double audioSeconds = static_cast<double> (rounds * block) / rateHz;
    Figures figures;
    figures.calls = rounds * static_cast<int64_t> (instances.size());
    const double callsSeconds = paced ? callsWall : std::max (thread - beforeCalls - hostLoop, 0.0);
    figures.callsPerSecond = callsSeconds / audioSeconds;
    figures.othersPerSecond = std::max (process - thread, 0.0) / audioSeconds;
    figures.cpuPerSecond = figures.callsPerSecond + figures.othersPerSecond;
    return figures;
}

bool wanted (const Options& options, const std::string& name)
{
    return options.only.empty() || name.find (options.only) != std::string::npos;
}

void runIdle (const Options& options)
{
    const std::string path = factoryModule (options);
    std::mt19937 random (1);
    for (int32_t location = 0; location < 6; ++location)
        for (const int32_t block : {64, 256, 1024})
        {
            const std::string name = "idle_p" + std::to_string (location) + "_b" + std::to_string (block);
            if (! wanted (options, name))
                continue;
            Instance instance (path, location, block, vst::ProcessLevel::realtime);
            instance.settle (random);
            waitForQuiet();
            std::vector<Instance*> one {&instance};
            const double load = loadAverage();
            const auto threadsBefore = options.threads ? threadTimes () : std::vector<std::pair<std::string, uint64_t>> ();
            const Figures paced = timeCalls (one, options.seconds, true, [] (Instance& i) { i.silence(); });
            if (options.threads)
                printThreadShares (threadsBefore, threadTimes (), options.seconds);
            const Figures fast = timeCalls (one, options.seconds, false, [] (Instance& i) { i.silence(); });
            std::printf ("case=%s paced cpu_per_s=%.6f calls=%.6f others=%.6f fast cpu_per_s=%.6f calls=%.6f "
                         "others=%.6f load=%.2f\n",
                         name.c_str(), paced.cpuPerSecond, paced.callsPerSecond, paced.othersPerSecond, fast.cpuPerSecond,
                         fast.callsPerSecond, fast.othersPerSecond, load);
            std::fflush (stdout);
        }
    for (int32_t location = 0; location < 6; ++location)
    {
        const std::string name = "playing_p" + std::to_string (location) + "_b256";
        if (! wanted (options, name))
            continue;
        Instance instance (path, location, 256, vst::ProcessLevel::realtime);
        instance.settle (random);
        waitForQuiet();
        std::vector<Instance*> one {&instance};
        const double load = loadAverage();
        const Figures paced = timeCalls (one, options.seconds, true, [&] (Instance& i) { i.noise (random); });
        std::printf ("case=%s paced cpu_per_s=%.6f calls=%.6f others=%.6f load=%.2f\n", name.c_str(), paced.cpuPerSecond,
                     paced.callsPerSecond, paced.othersPerSecond, load);
        std::fflush (stdout);
    }
    keepWisdom (benchFolder() / "factory");
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// CPU nanoseconds of each thread of the process so far, by thread id.
std::vector<std::pair<int, uint64_t>> threadNanos ()
{
    std::vector<std::pair<int, uint64_t>> nanos;
    for (const auto& [name, time] : threadTimes ())
        nanos.emplace_back (std::stoi (name.substr (0, name.find (':'))), time);
    return nanos;
}

// The threads a group of instances started (those that appeared while they
// were made), and their CPU since a mark.
struct OwnThreads
{
    std::vector<int> ids;
    uint64_t markedNanos = 0;

    static std::vector<int> present ()
    {
        std::vector<int> ids;
        for (const auto& [id, nanos] : threadNanos ())
            ids.push_back (id);
        return ids;
    }
    void takeNew (const std::vector<int>& before)
    {
        for (const int id : present ())
            if (std::find (before.begin (), before.end (), id) == before.end ())
                ids.push_back (id);
    }
    uint64_t nanos () const
    {
        uint64_t sum = 0;
        for (const auto& [id, time] : threadNanos ())
            if (std::find (ids.begin (), ids.end (), id) != ids.end ())
                sum += time;
        return sum;
    }
    void mark () { markedNanos = nanos (); }
    double secondsSinceMark () const { return 1e-9 * static_cast<double> (nanos () - markedNanos); }
};

// Instances of a module, made and settled in this process, with the
// threads they started.
struct InstanceGroup
{
    std::vector<std::unique_ptr<Instance>> owned;
    std::vector<Instance*> calls;
    OwnThreads threads;

    InstanceGroup (const std::string& path, std::mt19937& random, int32_t block, int32_t count)
    {
        const std::vector<int> before = OwnThreads::present ();
        for (int32_t i = 0; i < count; ++i)
        {
            owned.push_back (std::make_unique<Instance> (path, i % 6, block, vst::ProcessLevel::realtime));
            owned.back()->settle (random);
            calls.push_back (owned.back().get());
        }
        threads.takeNew (before);
    }
};

// The fifty idle instances and the one playing live in one process and are
// timed in --runs alternating windows of --seconds, so that both meet the
// same machine: on a shared one, a single figure of either moves by up to
// twofold from one minute to the next. A window calls only its own
// instances; each group's threads (those its instances started) are counted
// over the whole alternation and added to its windows' calls. With
// --against, fifty instances of a second module take their own windows
// between them: their figures and their ratio to the first module's, window
// pair by window pair.
void runFifty (const Options& options)
{
    if (! wanted (options, "fifty"))
        return;
    const std::string path = factoryModule (options);
    std::mt19937 random (2);
    constexpr int32_t block = 256;
    InstanceGroup fifty (path, random, block, 50);
    std::optional<InstanceGroup> against;
    if (! options.against.empty())
        against.emplace (factoryModule (options, options.against, "against"), random, block, 50);
    InstanceGroup playing (path, random, block, 1);
    waitForQuiet();
    struct Window
    {
        double idleCalls = 0.0, busyCalls = 0.0, againstCalls = 0.0;
    };
    std::vector<Window> windows;
    const double load = loadAverage();
    for (InstanceGroup* group : {&fifty, &playing})
        group->threads.mark ();
    if (against)
        against->threads.mark ();
    const double start = monotonicSeconds ();
    for (int32_t window = 0; window < options.runs; ++window)
    {
        Window w;
        w.idleCalls = timeCalls (fifty.calls, options.seconds, true, [] (Instance& i) { i.silence(); }).callsPerSecond;
        w.busyCalls = timeCalls (playing.calls, options.seconds, true, [&] (Instance& i) { i.noise (random); }).callsPerSecond;
        if (against)
            w.againstCalls
                = timeCalls (against->calls, options.seconds, true, [] (Instance& i) { i.silence(); }).callsPerSecond;
        windows.push_back (w);
    }
    // The groups' threads per second of the whole alternation.
    const double elapsed = monotonicSeconds () - start;
    const double idleOthers = fifty.threads.secondsSinceMark () / elapsed;
    const double busyOthers = playing.threads.secondsSinceMark () / elapsed;
    const double againstOthers = against ? against->threads.secondsSinceMark () / elapsed : 0.0;
    std::vector<double> idle, idleCalls, busy, ratios, againstIdle, againstRatios;
    for (size_t i = 0; i < windows.size (); ++i)
    {
        const Window& w = windows[i];
        idle.push_back (w.idleCalls + idleOthers);
        idleCalls.push_back (w.idleCalls);
        busy.push_back (w.busyCalls + busyOthers);
        ratios.push_back (idle.back () / std::max (busy.back (), 1e-12));
        std::printf ("window=%zu fifty_idle=%.6f one_playing=%.6f ratio=%.3f", i, idle.back (), busy.back (), ratios.back ());
        if (against)
        {
            againstIdle.push_back (w.againstCalls + againstOthers);
            againstRatios.push_back (againstIdle.back () / std::max (idle.back (), 1e-12));
            std::printf (" against_idle=%.6f against_ratio=%.3f", againstIdle.back (), againstRatios.back ());
        }
        std::printf ("\n");
    }
    const auto [lowest, highest] = std::minmax_element (ratios.begin (), ratios.end ());
    std::printf ("case=fifty_idle_b256 cpu_per_s=%.6f calls=%.6f others=%.6f per_instance=%.6f load=%.2f\n", median (idle),
                 median (idleCalls), idleOthers, median (idle) / 50.0, load);
    std::printf ("case=one_playing_b256 cpu_per_s=%.6f others=%.6f ratio=%.3f ratio_low=%.3f ratio_high=%.3f "
                 "windows_below_one=%lld/%d\n",
                 median (busy), busyOthers, median (ratios), *lowest, *highest,
                 static_cast<long long> (std::count_if (ratios.begin (), ratios.end (), [] (double r) { return r < 1.0; })),
                 options.runs);
    if (against)
        std::printf ("case=fifty_idle_against cpu_per_s=%.6f others=%.6f ratio=%.3f (against / first, median of window pairs)\n",
                     median (againstIdle), againstOthers, median (againstRatios));
    std::fflush (stdout);
}

// The bare convolver: row 20's module with the plan the instance's engine
// makes (zero-latency block = host block, processing size = DSPBUFFER).
struct BareConvolver
{
    VariantSettings settings;
    CallContext context;
    std::vector<double> kernelLeft, kernelRight;
    std::vector<double> inLeft, inRight, outLeft, outRight;

    BareConvolver (const std::vector<std::vector<double>>& ir, bool offline)
    {
        ConvolverModule::registerVariantRows();
        kernelLeft = ir[0];
        kernelRight = ir[1];
        settings.pool = makeCounted<MemoryPool>();
        settings.e = static_cast<int32_t> (kernelLeft.size());
        settings.zeroLatencyBlock = overheadBlock;
        settings.firstKernelLeft = kernelLeft.data();
        settings.firstKernelRight = kernelRight.data();
        context.zeroLatencyAllowed = true;
        context.channelsInStep = offline;
        context.kernelsAwaited = offline;
        int32_t block = 0;
        ConvolverModule::createRow (20, settings, context, 8192, &block);
        for (auto* buffer : {&inLeft, &inRight, &outLeft, &outRight})
            buffer->assign (overheadBlock, 0.0);
    }
    ~BareConvolver()
    {
        delete static_cast<ConvolverModule*> (context.module);
        context.module = nullptr;
    }
    // The next block's input, as the instance's host makes it (Instance::noise).
    void noise (std::mt19937& random)
    {
        std::uniform_real_distribution<float> value (-0.25f, 0.25f);
        for (int32_t i = 0; i < overheadBlock; ++i)
        {
            inLeft[static_cast<size_t> (i)] = value (random);
            inRight[static_cast<size_t> (i)] = value (random);
        }
    }
    void call ()
    {
        auto* module = static_cast<ConvolverModule*> (context.module);
        module->process (inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), overheadBlock, kernelLeft.data(),
                         kernelRight.data(), nullptr, false, false);
    }
};

// Not inlined: a profiler collects from its entry (callgrind
// --toggle-collect='*timeBareCall*').
[[gnu::noinline]] void timeBareCall (BareConvolver& bare) { bare.call (); }

void runOverhead (const Options& options)
{
    const std::vector<std::vector<double>> ir = decayingNoise (overheadKernelSeconds * static_cast<int32_t> (rateHz), 11);
    const std::string path = tenSecondModule (options, ir);
    for (const bool offline : {true, false})
    {
        const std::string name = std::string ("overhead_10s_b1024_") + (offline ? "offline" : "realtime");
        if (! wanted (options, name))
            continue;
        const int32_t level = offline ? vst::ProcessLevel::offline : vst::ProcessLevel::realtime;
        std::vector<double> ours, peer, oursCalls, peerCalls;
        double load = 0.0;
        for (int32_t run = 0; run < options.runs; ++run)
        {
            std::mt19937 random (3);
            {
                Instance instance (path, -1, overheadBlock, level);
                instance.settle (random, 1.0); // it plays on at once
                waitForQuiet();
                std::vector<Instance*> one {&instance};
                load = std::max (load, loadAverage());
                const Figures figures
                    = timeCalls (one, options.seconds, !offline, [&] (Instance& i) { i.noise (random); });
                ours.push_back (figures.cpuPerSecond);
                oursCalls.push_back (figures.callsPerSecond);
            }
            {
                BareConvolver bare (ir, offline);
                for (int32_t i = 0; i < static_cast<int32_t> (0.5 * rateHz) / overheadBlock; ++i)
                {
                    bare.noise (random);
                    bare.call (); // the first call posts the kernels again
                }
                bench_support::waitForMeasuredPlans();
                waitForQuiet();
                const int64_t calls = std::max<int64_t> (1, static_cast<int64_t> (options.seconds * rateHz) / overheadBlock);
                const auto period = std::chrono::nanoseconds (static_cast<int64_t> (1e9 * overheadBlock / rateHz));
                const double processStart = processCpuSeconds();
                const double threadStart = threadCpuSeconds();
                double inside = 0.0;
                auto due = std::chrono::steady_clock::now();
                for (int64_t i = 0; i < calls; ++i)
                {
                    if (! offline)
                    {
                        std::this_thread::sleep_until (due);
                        due += period;
                    }
                    // The input is made outside the timed share, as the
                    // instance's is (its host fills the buffers).
                    bare.noise (random);
                    const double before = threadCpuSeconds();
                    timeBareCall (bare);
                    inside += threadCpuSeconds() - before;
                }
                const double audioSeconds = static_cast<double> (calls * overheadBlock) / rateHz;
                const double others = (processCpuSeconds() - processStart) - (threadCpuSeconds() - threadStart);
                peer.push_back ((inside + std::max (others, 0.0)) / audioSeconds);
                peerCalls.push_back (inside / audioSeconds);
            }
        }
        const double oursMedian = median (ours);
        const double peerMedian = median (peer);
        std::printf ("case=%s ours_cpu_per_s=%.6f peer_cpu_per_s=%.6f ratio=%.3f ours_calls=%.6f peer_calls=%.6f "
                     "calls_ratio=%.3f load=%.2f\n",
            name.c_str (), oursMedian, peerMedian, oursMedian / std::max (peerMedian, 1e-12), median (oursCalls),
            median (peerCalls), median (oursCalls) / std::max (median (peerCalls), 1e-12), load);
        std::fflush (stdout);
    }
    keepWisdom (benchFolder() / "tenseconds");
}

// Paced calls (one block per period) of noise or silence, each call's wall
// time noted.
struct PacedCalls
{
    int64_t calls = 0;
    int64_t overPeriod = 0;
    double longestMicros = 0.0;
    double firstMicros = 0.0;
    double longestCpuMicros = 0.0; // the calling thread's CPU time in a call
    int64_t longestCpuCall = 0; // which call (from 0) took it
};

PacedCalls pacedCalls (Instance& instance, double seconds, bool sound, std::mt19937& random)
{
    const auto period = std::chrono::nanoseconds (static_cast<int64_t> (1e9 * instance.block / rateHz));
    const int64_t calls = std::max<int64_t> (1, static_cast<int64_t> (seconds * rateHz) / instance.block);
    PacedCalls result;
    auto due = std::chrono::steady_clock::now ();
    if (!sound)
        instance.silence ();
    for (int64_t i = 0; i < calls; ++i)
    {
        std::this_thread::sleep_until (due);
        due += period;
        if (sound)
            instance.noise (random);
        const double cpuStart = threadCpuSeconds ();
        const auto start = std::chrono::steady_clock::now ();
        instance.call ();
        const auto elapsed = std::chrono::steady_clock::now () - start;
        const double cpuMicros = 1e6 * (threadCpuSeconds () - cpuStart);
        if (cpuMicros > result.longestCpuMicros)
        {
            result.longestCpuMicros = cpuMicros;
            result.longestCpuCall = i;
        }
        const double micros = std::chrono::duration<double, std::micro> (elapsed).count ();
        result.firstMicros = i == 0 ? micros : result.firstMicros;
        result.longestMicros = std::max (result.longestMicros, micros);
        result.overPeriod += elapsed > period ? 1 : 0;
        ++result.calls;
    }
    return result;
}

// The 10-s program in real time at host blocks 16 to 1024, paced: it plays
// noise, rings out and rests, rests on, and wakes with noise, --runs times.
// The wall time of every call against the period, and of the first call
// after each wake:
//   case=wake_10s_b<block> period_us=... playing_calls=... playing_max_us=...
//   playing_over_period=... resting_max_us=... wake_first_us=<longest first call>
//   wake_max_us=<longest call of the second after waking> wake_over_period=... load=...
void runWake (const Options& options)
{
    const std::vector<std::vector<double>> ir = decayingNoise (overheadKernelSeconds * static_cast<int32_t> (rateHz), 11);
    const std::string path = tenSecondModule (options, ir);
    for (const int32_t block : { 16, 64, 256, 1024 })
    {
        const std::string name = "wake_10s_b" + std::to_string (block) + (options.fifo ? "_rt" : "");
        if (!wanted (options, name))
            continue;
        std::mt19937 random (5);
        Instance instance (path, -1, block, vst::ProcessLevel::realtime);
        instance.settle (random);
        waitForQuiet ();
        const double load = loadAverage ();
        // A host's audio thread runs at a real-time priority, and the
        // instance's workers follow it; without the right, the case says so.
        sched_param realtime {};
        realtime.sched_priority = 80;
        if (options.fifo && pthread_setschedparam (pthread_self (), SCHED_FIFO, &realtime) != 0)
        {
            std::printf ("case=%s skipped: no real-time priority\n", name.c_str ());
            continue;
        }
        PacedCalls playing, resting, waking;
        for (int32_t run = 0; run < options.runs; ++run)
        {
            const PacedCalls played = pacedCalls (instance, 2.0, true, random);
            instance.silence ();
            for (int64_t i = 0; i < static_cast<int64_t> ((overheadKernelSeconds + 2) * rateHz) / block; ++i)
                instance.call (); // rings out, unpaced
            const PacedCalls rested = pacedCalls (instance, 0.5, false, random);
            const PacedCalls woken = pacedCalls (instance, 1.0, true, random);
            for (auto [total, part] : { std::pair { &playing, &played }, { &resting, &rested }, { &waking, &woken } })
            {
                total->calls += part->calls;
                total->overPeriod += part->overPeriod;
                total->longestMicros = std::max (total->longestMicros, part->longestMicros);
                total->firstMicros = std::max (total->firstMicros, part->firstMicros);
                if (part->longestCpuMicros > total->longestCpuMicros)
                {
                    total->longestCpuMicros = part->longestCpuMicros;
                    total->longestCpuCall = part->longestCpuCall;
                }
            }
        }
        std::printf ("case=%s period_us=%.1f playing_calls=%lld playing_max_us=%.1f playing_max_cpu_us=%.1f "
                     "playing_over_period=%lld resting_max_us=%.1f wake_first_us=%.1f wake_max_us=%.1f "
                     "wake_max_cpu_us=%.1f (call %lld after waking) wake_over_period=%lld load=%.2f\n",
            name.c_str (), 1e6 * block / rateHz, static_cast<long long> (playing.calls), playing.longestMicros,
            playing.longestCpuMicros, static_cast<long long> (playing.overPeriod), resting.longestMicros, waking.firstMicros,
            waking.longestMicros, waking.longestCpuMicros, static_cast<long long> (waking.longestCpuCall),
            static_cast<long long> (waking.overPeriod), load);
        std::fflush (stdout);
        sched_param normal {};
        pthread_setschedparam (pthread_self (), SCHED_OTHER, &normal);
    }
    keepWisdom (benchFolder () / "tenseconds");
}

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (option == "--seconds")
            options.seconds = std::stod (value);
        else if (option == "--mode")
            options.mode = value;
        else if (option == "--only")
            options.only = value;
        else if (option == "--runs")
            options.runs = std::max (1, std::stoi (value));
        else if (option == "--skip")
            options.skip = std::stoi (value);
        else if (option == "--module")
            options.module = value;
        else if (option == "--threads")
            options.threads = value == "1";
        else if (option == "--fifo")
            options.fifo = value == "1";
        else if (option == "--against")
            options.against = value;
        else
            return false;
    }
    return true;
}

} // namespace idle_instance_bench

int main (int argc, char** argv)
{
    using namespace idle_instance_bench;
    Options options;
    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr,
            "usage: idle_instance_bench [--mode idle|fifty|overhead|wake] [--seconds S] [--only TEXT] "
            "[--runs N] [--skip 0|1] [--module PATH] [--against PATH] [--threads 1] [--fifo 1]\n");
        return 1;
    }
    bench_support::useWisdomFolder (bench_support::defaultWisdomFolder);
    if (options.mode.empty() || options.mode == "idle")
        runIdle (options);
    if (options.mode.empty() || options.mode == "fifty")
        runFifty (options);
    if (options.mode.empty() || options.mode == "overhead")
        runOverhead (options);
    if (options.mode.empty () || options.mode == "wake")
        runWake (options);
    std::error_code error;
    fs::remove_all (benchFolder(), error);
    return 0;
}
