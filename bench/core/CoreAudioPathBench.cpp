// The processing core's host block, paced at one block per period as a host
// calls it: 48 kHz, blocks of 64 and 256 samples, threads off and on, 2 s
// and 10 s stereo programs on engine rows 20 and 23, each case with and
// without a command thread that selects the other program every 250 ms and
// resizes the slot's frequency train every second. The moving cases (10 s,
// block 256) move the slot's gain with MIX1 before every call, so that every
// program tick mixes a new kernel; in the others the kernel rests. The core
// boots as a host instance would (setup list, first program, start).
// Inline cases set DSPBUFFER to the host block: the engines play in host
// blocks and the audio thread runs every tick. Threads cases set THREADS 2
// and DSPBUFFER 512 (what the boot saves for these host blocks when the
// setup names none), AUTOTHREAD staying on: the engine block (512) then
// exceeds the host block, so the core gathers 512 samples per tick and the
// worker runs it (a DSPBUFFER equal to the host block would keep every tick
// on the audio thread). Prints one line per case, wall time and the audio
// thread's CPU time per call, whether the worker takes the ticks and the
// samples per tick (DSPBUFFER with offload, else the engine block):
//   case=<row>_<seconds>s_b<block>_<inline|threads>_<steady|switches|moving> calls=...
//   p50_us=... p999_us=... max_us=... over_half=... over_period=... late=...
//   cpu_p50_us=... cpu_p999_us=... cpu_max_us=... tick_offload=<0|1> dsp_block=...
//   slept_calls=... preempted_calls=... [wait_<lock>=<n>x<us>us(total_<us>us) ...]
// then the six longest calls, one line each: wall and CPU time, the audio
// thread's lock waits in that call (total, the lock of the longest, count),
// its voluntary (slept) and involuntary (preempted) context switches, its
// minor/major page faults, and whether a selection or a resize ran meanwhile:
//   worst call=<n> wall_us=... cpu_us=... of_period=... lock_wait_us=... lock=<name> waits=...
//   slept=... preempted=... faults=<minor>/<major> during=<selection|resize|selection+resize|none>
// Rack mode: an instance's two engines, one per matrix row (rows 0 and 1),
// the host block through the routing matrix at block 256, threads off and
// on as above (tick_offload=1 only when both engines' workers take the
// ticks), while a control thread saves the instance's state chunk every 500 ms
// (what a host does on autosave); it also prints how long destroying the
// rack took (matrix closed, command threads stopped, cores destroyed), the
// longest save, how many calls over half the period overlapped a save, the
// last call over half the period (the first calls after the boot still mix
// the settling kernels), and each lock the audio thread waited for (count
// x longest wait):
//   case=rack_<row>_<seconds>s_b256_<inline|threads>_chunks calls=... (as above)
//   chunk_saves=... longest_save_ms=... over_half_during_saves=... last_over_half_call=...
//   destroy_ms=... [wait_<lock>=<n>x<us>us ...]
// A plain program (not Google Benchmark): the figures are distributions of
// single calls. The FFT plans are measured into the benchmarks' wisdom
// folder and each case waits for them before its calls are timed. Options:
// --seconds <audio seconds per case> (default 6), --only <text in the case name>,
// --realtime 1 (the timed calls at SCHED_FIFO, as a host's audio thread
// runs; a line says when it was refused), --saves 0 (rack mode without the
// chunk saves, to tell their share), --smooth 1 (the programs cross-fade
// their slot over each modulation period: the ramp pair, case names end in
// _smooth; not in rack mode).
//   build/release/bench/core_audio_path_bench [--seconds 6] [--only 20_2s] [--realtime 1]
#include "bench/support/BenchWisdom.h"
#include "core/processing/ProcessingCore.h"
#include "core/properties/PropertyDispatcher.h"
#include "core/properties/PropertyIds.h"
#include "core/rack/EngineRack.h"
#include "platform/os/LockWaits.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace core_audio_path_bench
{

using Clock = std::chrono::steady_clock;

constexpr int32_t rateHz = 48000;

std::string tag (const std::string& name, const std::string& value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

void putLittleEndian (std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back (static_cast<char> ((value >> (8 * i)) & 0xFF));
}

// A stereo 16-bit impulse response: a direct sound, then decaying noise.
std::string reverbWave (int32_t seconds, uint32_t seed)
{
    const int32_t frames = seconds * rateHz;
    std::string data;
    data.reserve (static_cast<size_t> (frames) * 4);
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    for (int32_t f = 0; f < frames; ++f)
    {
        const double envelope = 0.5 * std::exp (-6.9 * f / frames);
        for (int c = 0; c < 2; ++c)
        {
            const double value = f == 0 ? 0.9 : envelope * noise (random);
            putLittleEndian (data, static_cast<uint16_t> (static_cast<int16_t> (value * 32767.0)), 2);
        }
    }
    std::string format;
    putLittleEndian (format, 1, 2);
    putLittleEndian (format, 2, 2);
    putLittleEndian (format, rateHz, 4);
    putLittleEndian (format, rateHz * 4, 4);
    putLittleEndian (format, 4, 2);
    putLittleEndian (format, 16, 2);
    std::string chunks = "fmt ";
    putLittleEndian (chunks, static_cast<uint32_t> (format.size()), 4);
    chunks += format + "data";
    putLittleEndian (chunks, static_cast<uint32_t> (data.size()), 4);
    chunks += data;
    std::string file = "RIFF";
    putLittleEndian (file, static_cast<uint32_t> (chunks.size() + 4), 4);
    return file + "WAVE" + chunks;
}

void writeFile (const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories (path.parent_path());
    std::ofstream (path, std::ios::binary) << bytes;
}

// One kernel slot playing the whole file (LENGTH in microseconds); a
// moving slot's gain follows MIX1, unsmoothed. smooth: the slot is played
// twice and cross-faded over each modulation period (SMOOTH).
std::string programText (const std::string& name, const std::string& file, int32_t seconds, bool moving, bool smooth)
{
    const std::string micros = std::to_string (seconds * 1000000);
    std::string common = tag ("MINVALUE", "-1") + tag ("MAXVALUE", "1") + tag ("LENGTH", micros);
    if (moving)
        common += tag ("LIQUIDSOURCE", "OFF");
    const std::string vector = tag ("VECTOR", tag ("COMMON", common) + tag ("ELEMENT", tag ("FILENAME", file)));
    const std::string control = moving ? tag ("CONTROL", tag ("GAINSOURCE", "MIX1")) : std::string();
    return tag ("PROGRAM", tag ("NAME", name) + (smooth ? tag ("SMOOTH", "1") : std::string())
                               + (moving ? tag ("MIX1", "1") : std::string()) + tag ("H1", tag ("ELEMENT", vector + control)));
}

double threadCpuMicros()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return 1e6 * static_cast<double> (now.tv_sec) + 1e-3 * static_cast<double> (now.tv_nsec);
}

std::string setupList()
{
    const auto entry = [] (int sequence, const std::string& file) {
        return tag ("PROGRAM", tag ("SEQUENCE", std::to_string (sequence)) + tag ("FILENAME", file));
    };
    return tag ("SETUP", entry (0, "A.xml") + entry (1, "B.xml"));
}

struct Case
{
    int16_t row;
    int32_t seconds;
    int32_t block;
    bool threads;
    bool switches;
    bool rack = false; // two engines in rows 0 and 1, chunk saves instead of switches
    bool moving = false; // the slot's gain moves before every call
    bool smooth = false; // the programs' slot is cross-faded over each modulation period (--smooth 1)

    // See the header: the host block inline, 512 with threads.
    int32_t dspBuffer() const { return threads ? std::max (block, threadedDspBuffer) : block; }
    static constexpr int32_t threadedDspBuffer = 512;

    std::string name() const
    {
        if (rack)
            return "rack_" + std::to_string (row) + "_" + std::to_string (seconds) + "s_b" + std::to_string (block) + "_"
                   + (threads ? "threads" : "inline") + "_chunks";
        return std::to_string (row) + "_" + std::to_string (seconds) + "s_b" + std::to_string (block) + "_"
               + (threads ? "threads" : "inline") + "_" + (moving ? "moving" : switches ? "switches" : "steady")
               + (smooth ? "_smooth" : "");
    }
};

// What one plain-mode call went through besides its computation: the
// locks it waited for (from the process-wide lock table, cleared after each
// call), the thread's context switches and page faults, and what the
// command thread was doing meanwhile.
struct CallNote
{
    int64_t index = 0;
    double wallMicros = 0.0;
    double cpuMicros = 0.0;
    double lockWaitMicros = 0.0;       // every lock wait of the call
    const char* longestLock = nullptr; // the lock of its longest wait
    uint64_t lockWaits = 0;
    long voluntarySwitches = 0;        // the thread slept: a wait outside our lock table too
    long involuntarySwitches = 0;      // the thread was preempted
    long minorFaults = 0;
    long majorFaults = 0;
    bool duringSelection = false;
    bool duringResize = false;
};

// One lock's waits over a whole case.
struct CaseLock
{
    const char* name = nullptr;
    uint64_t takes = 0;
    uint64_t failedTries = 0;
    uint64_t waits = 0;
    double totalWaitMicros = 0.0;
    double longestWaitMicros = 0.0;
};

rusage threadUsage()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage;
}

struct Figures
{
    bool booted = false;
    bool tickOffload = false; // the worker runs the ticks
    int32_t dspBlock = 0;     // the samples gathered per tick
    std::vector<double> callMicros;
    std::vector<double> cpuMicros; // the calling thread's CPU time per call
    int64_t late = 0;
    int64_t selections = 0;
    int64_t resizes = 0;
    int64_t chunkSaves = 0;
    double destroyMillis = 0.0;
    std::vector<double> callStarts;               // microseconds since the first call (rack mode)
    std::vector<std::pair<double, double>> saves; // each save's start and end, on the same clock
    std::array<os::LockFigures, 4> locks {};      // the audio thread's locks, the longest waits first
    int32_t lockCount = 0;
    std::vector<CallNote> notes;                  // plain mode: one per call
    std::vector<CaseLock> caseLocks;              // plain mode: the audio thread's locks over the case

    // Plain mode: the lock table's figures since the last call, into the
    // call's note and the case's totals; the table starts again.
    void collectCallLocks (CallNote& note)
    {
        std::array<os::LockFigures, 16> found {};
        const int32_t count = os::LockWaitTable::processWide().collect (found.data(), int32_t (found.size()), true);
        for (int32_t k = 0; k < std::min (count, int32_t (found.size())); ++k)
        {
            const os::LockFigures& lock = found[size_t (k)];
            const char* name = lock.name != nullptr ? lock.name : "unnamed";
            auto entry = std::find_if (caseLocks.begin(), caseLocks.end(),
                                       [name] (const CaseLock& known) { return std::strcmp (known.name, name) == 0; });
            if (entry == caseLocks.end())
            {
                caseLocks.push_back (CaseLock {name});
                entry = caseLocks.end() - 1;
            }
            entry->takes += lock.takes;
            entry->failedTries += lock.failedTries;
            entry->waits += lock.waits;
            entry->totalWaitMicros += lock.totalWaitNanos / 1000.0;
            entry->longestWaitMicros = std::max (entry->longestWaitMicros, lock.longestWaitNanos / 1000.0);
            note.lockWaitMicros += lock.totalWaitNanos / 1000.0;
            note.lockWaits += lock.waits;
            if (lock.waits > 0 && note.longestLock == nullptr)
                note.longestLock = name; // the table sorts the longest waits first
        }
    }

    // How many calls longer than limit overlap a chunk save.
    long overDuringSaves (double limit) const
    {
        long count = 0;
        for (size_t i = 0; i < callMicros.size() && i < callStarts.size(); ++i)
        {
            if (callMicros[i] <= limit)
                continue;
            const double start = callStarts[i];
            const double end = start + callMicros[i];
            count += std::any_of (saves.begin(), saves.end(),
                                  [start, end] (const auto& save) { return save.first < end && start < save.second; });
        }
        return count;
    }

    // Runs one audio call and notes its wall and thread CPU time.
    template <typename Call>
    void timeCall (Call&& call)
    {
        const double cpuStart = threadCpuMicros();
        const auto start = Clock::now();
        call();
        callMicros.push_back (std::chrono::duration<double, std::micro> (Clock::now() - start).count());
        cpuMicros.push_back (threadCpuMicros() - cpuStart);
    }
};

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto index = static_cast<size_t> (std::llround (p * static_cast<double> (values.size() - 1)));
    return values[std::min (index, values.size() - 1)];
}

// A setup folder with the two programs of the case, their vectors and the list.
void writeCaseFolder (const Case& c, const std::filesystem::path& folder)
{
    std::filesystem::remove_all (folder);
    writeFile (folder / "vectors" / "a.wav", reverbWave (c.seconds, 1));
    writeFile (folder / "vectors" / "b.wav", reverbWave (c.seconds, 2));
    writeFile (folder / "programs" / "A.xml", programText ("A", "a.wav", c.seconds, c.moving, c.smooth));
    writeFile (folder / "programs" / "B.xml", programText ("B", "b.wav", c.seconds, c.moving, c.smooth));
    writeFile (folder / "setups" / "List.xml", setupList());
    std::string keys = tag ("PROGRAMSUBPATH", "programs/") + tag ("VECTORSUBPATH", "vectors/") + tag ("SETUPSUBPATH", "setups/")
                       + tag ("SETUPROMNAME", "List.xml") + tag ("SCANBOOT", " 0 ") + tag ("FASTBOOT", "1")
                       + tag ("HDIMMAX", "2") + tag ("OTIMED", std::to_string (c.row)) + tag ("OFREQD", std::to_string (c.row))
                       + tag ("DSPBUFFER", std::to_string (c.dspBuffer())) + tag ("LTIMED", "20000000") + tag ("LFREQD", "20000000");
    if (c.threads)
        keys += tag ("THREADS", "2");
    if (c.rack)
        keys += tag ("SETUP2", tag ("ROW", " 1 "));
    writeFile (folder / "ZORVAN2.XML", tag ("MASTER", keys));
}

// The calling thread at SCHED_FIFO (on) or back at the normal policy; only
// around the timed calls, so that the threads the core and the command
// thread start keep the normal policy.
bool setRealtime (bool on)
{
    sched_param parameter {};
    parameter.sched_priority = on ? std::max (sched_get_priority_min (SCHED_FIFO), 10) : 0;
    return pthread_setschedparam (pthread_self(), on ? SCHED_FIFO : SCHED_OTHER, &parameter) == 0;
}

// Whether the worker takes the ticks and the DSP block: DSPBUFFER with
// offload, else the engine block.
void noteTickOffload (ProcessingCore& core, Figures& figures)
{
    figures.tickOffload = PropertyDispatcher::getBool (core, PropertyIds::threadedBlockMode, nullptr);
    figures.dspBlock = figures.tickOffload ? PropertyDispatcher::getLong (core, PropertyIds::dspBuffer, nullptr)
                                           : PropertyDispatcher::getInt (core, PropertyIds::engineBlock, nullptr);
}

Figures runCase (const Case& c, double audioSeconds, const std::filesystem::path& folder, bool realtime)
{
    writeCaseFolder (c, folder);
    auto pool = makeCounted<MemoryPool>();
    const std::string folderText = folder.string() + "/";
    auto core = makeCounted<ProcessingCore> (pool, Text (folderText.c_str()), rateHz, makeCounted<BlinkClock>(), "0",
                                             CountedRef<FileStore>(), "0", makeCounted<SharedBufferRegistry> (pool),
                                             int16_t (1), makeCounted<SlotTable> (pool));
    Figures figures;
    if (core->isDead())
        return figures;
    core->setHostBlockSize (c.block);
    int32_t step = 0;
    Text status;
    bool first = false;
    bool late = false;
    figures.booted = core->bootStep (true, step, status, first, late) && core->lastLoadSucceeded();
    if (! figures.booted)
        return figures;
    bench_support::waitForMeasuredPlans();
    noteTickOffload (*core, figures);

    std::atomic<bool> done {false};
    std::atomic<int64_t> selections {0};
    std::atomic<int64_t> resizes {0};
    std::atomic<bool> selecting {false};
    std::atomic<bool> resizing {false};
    std::thread command ([&] {
        if (! c.switches)
            return;
        int32_t location = 0;
        auto nextSelect = Clock::now() + std::chrono::milliseconds (250);
        auto nextResize = Clock::now() + std::chrono::seconds (1);
        bool shorter = false;
        while (! done.load())
        {
            const auto now = Clock::now();
            if (now >= nextSelect)
            {
                location = 1 - location;
                // As the host's program switch: the new kernel is mixed before the bypass ends.
                selecting.store (true);
                core->selectProgram (location, ProcessingCore::Standby::restoreAfterSettle, ForcedRate::ignore, MixValues::read);
                selecting.store (false);
                selections.fetch_add (1);
                nextSelect += std::chrono::milliseconds (250);
            }
            if (now >= nextResize)
            {
                shorter = ! shorter;
                resizing.store (true);
                core->resizeSlot (0, 1, (shorter ? 0.5 : 1.0) * c.seconds * 1000000.0);
                resizing.store (false);
                resizes.fetch_add (1);
                nextResize += std::chrono::seconds (1);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    std::vector<float> left (static_cast<size_t> (c.block)), right (left.size());
    std::vector<float> outLeft (left.size()), outRight (left.size());
    std::mt19937 random (9);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    const float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    const auto period = std::chrono::nanoseconds (static_cast<int64_t> (1e9 * c.block / rateHz));
    const auto calls = static_cast<int64_t> (audioSeconds * rateHz / c.block);
    const int64_t lateBefore = core->lateTickCount();
    figures.callMicros.reserve (static_cast<size_t> (calls));
    figures.cpuMicros.reserve (static_cast<size_t> (calls));
    figures.notes.reserve (static_cast<size_t> (calls));
    figures.caseLocks.reserve (64);
    if (realtime && ! setRealtime (true))
        std::printf ("real-time priority refused: the calls run at normal priority\n");
    os::LockWaitTable::processWide().collect (nullptr, 0, true);
    auto deadline = Clock::now();
    for (int64_t i = 0; i < calls; ++i)
    {
        for (size_t s = 0; s < left.size(); ++s)
        {
            left[s] = noise (random);
            right[s] = noise (random);
        }
        if (c.moving)
            core->setControlValue (0, 0.5 + 0.4 * std::sin (0.05 * static_cast<double> (i)), false);
        CallNote note;
        note.index = i;
        note.duringSelection = selecting.load();
        note.duringResize = resizing.load();
        const rusage before = threadUsage();
        figures.timeCall ([&] {
            const os::AudioThreadScope audio;
            core->processBlock (inputs, outputs, c.block, true, 2, 120.0, 2);
        });
        const rusage after = threadUsage();
        note.duringSelection = note.duringSelection || selecting.load();
        note.duringResize = note.duringResize || resizing.load();
        note.wallMicros = figures.callMicros.back();
        note.cpuMicros = figures.cpuMicros.back();
        note.voluntarySwitches = after.ru_nvcsw - before.ru_nvcsw;
        note.involuntarySwitches = after.ru_nivcsw - before.ru_nivcsw;
        note.minorFaults = after.ru_minflt - before.ru_minflt;
        note.majorFaults = after.ru_majflt - before.ru_majflt;
        figures.collectCallLocks (note);
        figures.notes.push_back (note);
        deadline += period;
        std::this_thread::sleep_until (deadline);
    }
    if (realtime)
        setRealtime (false);
    figures.late = core->lateTickCount() - lateBefore;
    done.store (true);
    command.join();
    figures.selections = selections.load();
    figures.resizes = resizes.load();
    return figures;
}

// The rack case: engine 2 plays its program on engine 1's output.
Figures runRackCase (const Case& c, double audioSeconds, const std::filesystem::path& folder, bool realtime, bool chunkSaves)
{
    writeCaseFolder (c, folder);
    auto pool = makeCounted<MemoryPool>();
    const std::string folderText = folder.string() + "/";
    EngineArguments arguments;
    arguments.pool = pool;
    arguments.setupFolder = Text (folderText.c_str());
    arguments.sampleRate = rateHz;
    arguments.blinkClock = makeCounted<BlinkClock>();
    arguments.registry = makeCounted<SharedBufferRegistry> (pool);
    auto rack = std::make_unique<EngineRack> (arguments);
    rack->addEngine (arguments);
    Figures figures;
    for (int32_t e = 0; e < rack->count(); ++e)
        if (rack->core (e)->isDead())
            return figures;
    rack->matrix().setBlockCapacity (c.block);
    for (int32_t e = 0; e < rack->count(); ++e)
        rack->core (e)->setHostBlockSize (c.block);
    rack->setBool (PropertyIds::bootStep, true, nullptr);
    figures.booted = true;
    for (int32_t e = 0; e < rack->count(); ++e)
        figures.booted = figures.booted && rack->core (e)->lastLoadSucceeded();
    if (! figures.booted)
        return figures;
    bench_support::waitForMeasuredPlans();
    noteTickOffload (*rack->core (0), figures);
    Figures second;
    noteTickOffload (*rack->core (1), second);
    figures.tickOffload = figures.tickOffload && second.tickOffload;

    std::atomic<bool> done {false};
    std::atomic<int64_t> saves {0};
    const auto origin = Clock::now();
    const auto sinceOrigin = [origin] { return std::chrono::duration<double, std::micro> (Clock::now() - origin).count(); };
    figures.saves.reserve (static_cast<size_t> (4 + 2 * audioSeconds));
    std::thread host ([&] {
        auto next = Clock::now() + std::chrono::milliseconds (500);
        while (chunkSaves && ! done.load())
        {
            if (Clock::now() >= next)
            {
                const char* text = nullptr;
                const double start = sinceOrigin();
                if (rack->saveChunk (&text) > 0)
                    saves.fetch_add (1);
                if (figures.saves.size() < figures.saves.capacity())
                    figures.saves.emplace_back (start, sinceOrigin());
                next += std::chrono::milliseconds (500);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    std::vector<float> channels[4];
    for (auto& channel : channels)
        channel.assign (static_cast<size_t> (c.block), 0.0f);
    std::mt19937 random (9);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    float* inputs[2] = {channels[0].data(), channels[1].data()};
    float* outputs[2] = {channels[2].data(), channels[3].data()};
    HostBlock block;
    block.frames = c.block;
    block.tempo = 120.0;
    const auto period = std::chrono::nanoseconds (static_cast<int64_t> (1e9 * c.block / rateHz));
    const auto calls = static_cast<int64_t> (audioSeconds * rateHz / c.block);
    int64_t lateBefore = 0;
    for (int32_t e = 0; e < rack->count(); ++e)
        lateBefore += rack->core (e)->lateTickCount();
    figures.callMicros.reserve (static_cast<size_t> (calls));
    figures.cpuMicros.reserve (static_cast<size_t> (calls));
    figures.callStarts.reserve (static_cast<size_t> (calls));
    if (realtime && ! setRealtime (true))
        std::printf ("real-time priority refused: the calls run at normal priority\n");
    os::LockWaitTable::processWide().collect (nullptr, 0, true);
    auto deadline = Clock::now();
    for (int64_t i = 0; i < calls; ++i)
    {
        for (int k = 0; k < 2; ++k)
            for (float& sample : channels[k])
                sample = noise (random);
        figures.callStarts.push_back (sinceOrigin());
        figures.timeCall ([&] {
            const os::AudioThreadScope audio;
            rack->matrix().process (inputs, outputs, block);
        });
        deadline += period;
        std::this_thread::sleep_until (deadline);
    }
    if (realtime)
        setRealtime (false);
    figures.lockCount = os::LockWaitTable::processWide().collect (figures.locks.data(), int32_t (figures.locks.size()), true);
    for (int32_t e = 0; e < rack->count(); ++e)
        figures.late += rack->core (e)->lateTickCount();
    figures.late -= lateBefore;
    done.store (true);
    host.join();
    figures.chunkSaves = saves.load();
    const auto destroyStart = Clock::now();
    rack.reset();
    figures.destroyMillis = std::chrono::duration<double, std::milli> (Clock::now() - destroyStart).count();
    return figures;
}

const char* whatRan (const CallNote& note)
{
    if (note.duringSelection && note.duringResize)
        return "selection+resize";
    return note.duringSelection ? "selection" : note.duringResize ? "resize" : "none";
}

// Plain mode, after the case line: the locks the audio thread waited for
// (count x longest, total), how many calls slept or were preempted, and the
// worst calls: wall and CPU time, lock waits, context switches, faults and
// whether a selection or a resize was under way.
void printWaits (const Figures& f, double periodMicros)
{
    long sleptCalls = 0;
    long preemptedCalls = 0;
    for (const CallNote& note : f.notes)
    {
        sleptCalls += note.voluntarySwitches > 0;
        preemptedCalls += note.involuntarySwitches > 0;
    }
    std::printf (" slept_calls=%ld preempted_calls=%ld", sleptCalls, preemptedCalls);
    for (const CaseLock& lock : f.caseLocks)
        if (lock.waits > 0)
            std::printf (" wait_%s=%llux%.0fus(total_%.0fus)", lock.name, static_cast<unsigned long long> (lock.waits),
                         lock.longestWaitMicros, lock.totalWaitMicros);
    std::vector<CallNote> worst = f.notes;
    const size_t shown = std::min<size_t> (worst.size(), 6);
    std::partial_sort (worst.begin(), worst.begin() + static_cast<std::ptrdiff_t> (shown), worst.end(),
                       [] (const CallNote& a, const CallNote& b) { return a.wallMicros > b.wallMicros; });
    for (size_t k = 0; k < shown; ++k)
    {
        const CallNote& note = worst[k];
        std::printf ("\n  worst call=%lld wall_us=%.0f cpu_us=%.0f of_period=%.2f lock_wait_us=%.0f lock=%s waits=%llu "
                     "slept=%ld preempted=%ld faults=%ld/%ld during=%s",
                     static_cast<long long> (note.index), note.wallMicros, note.cpuMicros, note.wallMicros / periodMicros,
                     note.lockWaitMicros, note.longestLock != nullptr ? note.longestLock : "none",
                     static_cast<unsigned long long> (note.lockWaits), note.voluntarySwitches, note.involuntarySwitches,
                     note.minorFaults, note.majorFaults, whatRan (note));
    }
}

} // namespace core_audio_path_bench

int main (int argc, char** argv)
{
    using namespace core_audio_path_bench;
    double audioSeconds = 6.0;
    std::string only;
    bool realtime = false;
    bool chunkSaves = true;
    bool smooth = false;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--seconds") == 0)
            audioSeconds = std::max (std::atof (argv[i + 1]), 0.1);
        else if (std::strcmp (argv[i], "--only") == 0)
            only = argv[i + 1];
        else if (std::strcmp (argv[i], "--realtime") == 0)
            realtime = std::atoi (argv[i + 1]) != 0;
        else if (std::strcmp (argv[i], "--saves") == 0)
            chunkSaves = std::atoi (argv[i + 1]) != 0;
        else if (std::strcmp (argv[i], "--smooth") == 0)
            smooth = std::atoi (argv[i + 1]) != 0;
    }

    if (! bench_support::useWisdomFolder (bench_support::defaultWisdomFolder))
        return 1;
    // One folder per process: benchmarks of other builds may run at once.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zorvan-core-audio-path-bench-" + std::to_string (getpid()));
    std::vector<Case> cases;
    for (const int16_t row : {int16_t (20), int16_t (23)})
        for (const int32_t irSeconds : {2, 10})
            for (const int32_t block : {64, 256})
                for (const bool threads : {false, true})
                    for (const bool switches : {false, true})
                        cases.push_back ({row, irSeconds, block, threads, switches});
    for (const int16_t row : {int16_t (20), int16_t (23)})
        for (const bool threads : {false, true})
            cases.push_back ({row, 10, 256, threads, false, false, true});
    for (const int16_t row : {int16_t (20), int16_t (23)})
        for (const int32_t irSeconds : {2, 10})
            for (const bool threads : {false, true})
                cases.push_back ({row, irSeconds, 256, threads, false, true});
    for (Case& c : cases)
        c.smooth = smooth && ! c.rack;
    for (const Case& c : cases)
    {
        if (! only.empty() && c.name().find (only) == std::string::npos)
            continue;
        const Figures f = c.rack ? runRackCase (c, audioSeconds, folder, realtime, chunkSaves) : runCase (c, audioSeconds, folder, realtime);
        if (! f.booted)
        {
            std::printf ("case=%s not booted\n", c.name().c_str());
            continue;
        }
        const double periodMicros = 1e6 * c.block / rateHz;
        const auto over = [&f] (double limit) {
            return static_cast<long> (std::count_if (f.callMicros.begin(), f.callMicros.end(),
                                                     [limit] (double t) { return t > limit; }));
        };
        const double longest = f.callMicros.empty() ? 0.0 : *std::max_element (f.callMicros.begin(), f.callMicros.end());
        std::printf ("case=%s calls=%zu p50_us=%.1f p999_us=%.1f max_us=%.1f over_half=%ld over_period=%ld "
                     "late=%lld selections=%lld resizes=%lld",
                     c.name().c_str(), f.callMicros.size(), percentile (f.callMicros, 0.5),
                     percentile (f.callMicros, 0.999), longest, over (periodMicros / 2), over (periodMicros),
                     static_cast<long long> (f.late), static_cast<long long> (f.selections),
                     static_cast<long long> (f.resizes));
        const double longestCpu = f.cpuMicros.empty() ? 0.0 : *std::max_element (f.cpuMicros.begin(), f.cpuMicros.end());
        std::printf (" cpu_p50_us=%.1f cpu_p999_us=%.1f cpu_max_us=%.1f", percentile (f.cpuMicros, 0.5),
                     percentile (f.cpuMicros, 0.999), longestCpu);
        std::printf (" tick_offload=%d dsp_block=%d", f.tickOffload ? 1 : 0, static_cast<int> (f.dspBlock));
        if (c.rack)
        {
            double longestSave = 0.0;
            for (const auto& save : f.saves)
                longestSave = std::max (longestSave, save.second - save.first);
            long lastOverHalf = -1;
            for (size_t i = 0; i < f.callMicros.size(); ++i)
                if (f.callMicros[i] > periodMicros / 2)
                    lastOverHalf = static_cast<long> (i);
            std::printf (" chunk_saves=%lld longest_save_ms=%.2f over_half_during_saves=%ld last_over_half_call=%ld "
                         "destroy_ms=%.2f",
                         static_cast<long long> (f.chunkSaves), longestSave / 1000.0, f.overDuringSaves (periodMicros / 2),
                         lastOverHalf, f.destroyMillis);
            for (int32_t k = 0; k < std::min (f.lockCount, int32_t (f.locks.size())); ++k)
            {
                const os::LockFigures& lock = f.locks[size_t (k)];
                if (lock.waits > 0)
                    std::printf (" wait_%s=%llux%.0fus", lock.name != nullptr ? lock.name : "unnamed",
                                 static_cast<unsigned long long> (lock.waits), lock.longestWaitNanos / 1000.0);
            }
        }
        if (! c.rack)
            printWaits (f, periodMicros);
        std::printf ("\n");
        std::fflush (stdout);
    }
    std::filesystem::remove_all (folder);
    return 0;
}
