// Side-by-side benchmark of our stereo convolver module against
// zita-convolver, the convolution engine Linux audio users run, in one
// process, on the same input (seeded white noise) and the same impulse
// responses (seeded decaying noise, a different kernel per channel, 48 kHz).
//
// Every case first passes a correctness gate: both engines' outputs against
// a long-double direct convolution at the partition boundaries and the
// first and last samples. Then two modes:
// - offline: a stretch of audio as fast as possible; CPU seconds of all
//   threads (getrusage) per second of audio, median of several alternating
//   runs;
// - paced: one host block per period (clock_nanosleep); per-call p50, p99.9
//   and maximum time, calls over half the period, CPU per second of audio
//   (all threads, and the audio thread's own share).
// One line per case and mode:
//   case=ir10s_b256_offline ours_cpu_per_s=... peer_cpu_per_s=... ratio=...
// Further modes, ours alone where the peer has no counterpart:
// - memory: pool bytes of one stereo module of each row 18..25 and its
//   create time (the first kernels composed in it), against the kernel's
//   spectra (2L doubles per channel), the bytes by what they hold
//   (ConvolverMemory) and the bytes its create made resident; then the
//   memory floor of the offline cases at blocks 64, 256 and 1024: our CPU
//   per second of audio against the time one core takes to read the kernel
//   spectra as often as the tail blocks stream them (the read rate measured
//   in the same run);
// - moving: paced, rows 20 and 23, a new kernel every 1024 samples (a
//   cross-fade of two responses, posted as a mix of the two, whose weights
//   step through 0, 1/4, .. 1 and back; --moving-whole alternates the two
//   whole responses instead, each posted as a kernel to transform): p50,
//   p99.9 and maximum call time, calls
//   over half the period and over the period, the stage workers' late
//   block starts; how old the heard kernels are (from the call that posted
//   a kernel to the call in which a stage first plays it: p50 and maximum
//   over every stage's takes, and the maximum at the largest stage) and
//   the quarter seconds after the first sound in which a channel was
//   silent (0 required); how late the paced thread woke for its calls
//   (maximum, and wakes later than half the period). The composition cases (1 and 4 slots of 32-tap
//   responses) add the composer's time per kernel (taking it until its
//   publication: mean and maximum);
// - loaded: the paced cases with one busy-loop thread per core at normal
//   priority and the audio thread at SCHED_FIFO when allowed ("skipped: no
//   real-time priority" otherwise).
//
// - create: the create time of a 10 s stereo module (row 23, the first
//   kernels composed in it) in a fresh process (this program run again):
//   with no wisdom file, then with the file the first run saved, then
//   with no wisdom folder at all (estimated plans, nothing measured); each
//   run also says how long the background measuring took after the create
//   and how many plans it measured. Besides the wall time: the CPU time of
//   the process and of the creating thread alone, and the memory the
//   create made resident (MB).
//
// FFT wisdom: our plans are measured as a plug-in's are once its wisdom
// file exists, in the folder of --wisdom-folder DIR (/tmp/zorvan-bench-fft-
// wisdom), kept between runs; every case waits for the measurements of the
// plans its modules made before it is timed (the first run measures them).
//
// Our engine is the module of a zero-latency variant row with the host
// block as its zero-latency block and a processing size of 8192 (the tail
// partition, as zita's largest): offline row 20 (no stage thread: with the
// audio thread never idle, a stage thread only adds work), paced row 23
// (stage thread, whole jobs).
//
// Options: --offline-seconds S (30), --paced-seconds S (10), --runs R (3),
// --offline-row N (20), --paced-row N (23), --row N (both), --dsp-buffer N
// (8192), --only SUBSTRING (run the cases whose name contains it),
// --no-paced, --no-offline, --no-moving, --no-loaded, --no-memory; for
// profiling: --ours-only (the peer's figures then read 1 or 0), --no-gate,
// --no-create;
// --moving-whole posts the moving kernels whole (see moving above; case
// names end in "_whole");
// --realtime-moving runs the moving cases with the audio thread at
// SCHED_FIFO (their names end in "_moving_rt"); --no-composition leaves
// out the moving cases with composition slots; --no-small-blocks leaves
// out the paced cases of host blocks 16 and 32 with a 10 s response (zita
// runs them with its smallest partition, 64, and so 64 samples late); --realtime-small-blocks runs
// those with the audio thread at SCHED_FIFO (names ending in "_rt");
// --worst N lists the N slowest calls of our paced and moving cases (see
// WorstCalls);
// --lock-memory locks the process's pages in memory first (mlockall), as
// real-time hosts do; --floor follows each of our paced cases with the
// machine's floors: the same calls of fixed work (FloorEngine), one
// thread, as much CPU per call as our audio thread took on average, once
// on registers and once walking a 32 MB buffer (floor_* figures): their
// slow calls are the machine's.
#include "bench/support/BenchClocks.h"
#include "convolution/partitioned/ConvolverModule.h"
#include "convolution/partitioned/ThreadedStage.h"
#include "convolution/engine/SlotTable.h"
#include "foundation/MemoryPool.h"
#include "platform/dsp/DspMemory.h"
#include "tests/convolution/ConvolutionReference.h"
#include "bench/support/BenchWisdom.h"

#include <zita-convolver.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

constexpr int sampleRate = 48000;

struct Options
{
    double offlineSeconds = 30;
    double pacedSeconds = 10;
    int runs = 3;
    int offlineRow = 20;
    int pacedRow = 23;
    int dspBuffer = 8192;
    std::string only;
    bool offline = true;
    bool paced = true;
    bool oursOnly = false; // for profiling our engine alone
    bool smallBlocks = true; // paced blocks 16 and 32, ours alone
    bool gate = true;
    bool moving = true;
    bool loaded = true;
    bool memory = true;
    bool realtimeMoving = false; // the moving cases with the audio thread at SCHED_FIFO
    bool realtimeSmallBlocks = false; // the small-block cases with the audio thread at SCHED_FIFO
    bool composition = true; // the moving cases with composition slots
    bool movingWhole = false; // the moving kernels posted whole, alternating, not as mixes
    bool create = true; // the fresh-process create cases
    std::string wisdomFolder = bench_support::defaultWisdomFolder; // "-": none (plans estimated, never measured)
    std::string createOnce; // run as a child: one create case with this label, then exit
    int createSlots = 0; // the child's module composes its kernels with that many slots
    bool lockMemory = false; // mlockall at the start, as a real-time host does
    bool floor = false; // our paced cases also run the machine's floor (FloorEngine)
    int worstCalls = 0; // paced cases of ours: list that many of the slowest calls (WorstCalls)
};

double cpuSeconds ()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return static_cast<double> (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + 1e-6 * static_cast<double> (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// CPU seconds of the calling thread alone (the audio thread in the paced
// runs: the rest of the process's CPU is the engines' own threads).
using bench_support::threadCpuSeconds;

// Bytes of the process resident in memory.
double residentBytes ()
{
    std::FILE* statm = std::fopen ("/proc/self/statm", "r");
    long long size = 0;
    long long resident = 0;
    if (statm != nullptr)
    {
        if (std::fscanf (statm, "%lld %lld", &size, &resident) != 2)
            resident = 0;
        std::fclose (statm);
    }
    return static_cast<double> (resident) * static_cast<double> (sysconf (_SC_PAGESIZE));
}

// The two engines behind one interface: prepare once, then blocks of the
// host size, then destroy.
class Engine
{
public:
    virtual ~Engine () = default;
    virtual const char* name () const = 0;
    virtual void process (const double* inL, const double* inR, double* outL, double* outR, int frames, bool realTime) = 0;
};

class OurEngine : public Engine
{
public:
    // otherLeft/otherRight: when given, the kernels alternate with them
    // every 1024 samples (a moving kernel, as a program tick hands over).
    // compositionSlots: that many slots (0..n-1) of short decaying
    // responses composed with every kernel (0: no composition).
    OurEngine (const std::vector<double>& irLeft, const std::vector<double>& irRight, int block, const Options& options, int row,
        const std::vector<double>* otherLeft = nullptr, const std::vector<double>* otherRight = nullptr, int compositionSlots = 0)
        : pool (new MemoryPool ())
        , slots (pool)
        , module (pool, &slots)
        , kernelLeft (irLeft)
        , kernelRight (irRight)
    {
        slots.setSyncOffset (false);
        for (int s = 0; s < compositionSlots; ++s)
        {
            const std::vector<double> response = convolution_testing::decayingNoise (5000 + static_cast<uint64_t> (s), 32);
            slots.writeBlock (static_cast<int16_t> (s), SlotTable::bothChannels, response.data (), response.data (), 32, 0);
        }
        if (otherLeft != nullptr)
        {
            secondLeft = *otherLeft;
            secondRight = *otherRight;
            postMixes = !options.movingWhole;
        }
        ConvolverModuleSetup setup;
        setup.kernelLength = static_cast<int32_t> (irLeft.size ());
        setup.zeroLatencyBlock = block;
        setup.samplesPerCall = options.dspBuffer;
        setup.firstKernelLeft = kernelLeft.data ();
        setup.firstKernelRight = kernelRight.data ();
        setup.firstSlot = static_cast<int16_t> (compositionSlots > 0 ? 0 : -1);
        setup.lastSlot = static_cast<int16_t> (compositionSlots - 1);
        const double residentBefore = residentBytes ();
        const double start = bench_support::monotonicSeconds ();
        if (!module.create (setup, ConvolverModule::rowConstants (row)))
        {
            std::fprintf (stderr, "our module refused its configuration\n");
            std::exit (2);
        }
        createSeconds = bench_support::monotonicSeconds () - start;
        createResidentBytes = residentBytes () - residentBefore;
        if (options.wisdomFolder != "-")
            bench_support::waitForMeasuredPlans ();
    }
    const char* name () const override { return "ours"; }
    void process (const double* inL, const double* inR, double* outL, double* outR, int frames, bool) override
    {
        const double* left = kernelLeft.data ();
        const double* right = kernelRight.data ();
        if (!secondLeft.empty ())
        {
            const int64_t period = samplesDone / 1024;
            samplesDone += frames;
            if (samplesDone / 1024 != period)
                changed = 1;
            const bool second = (samplesDone / 1024) % 2 == 1;
            left = second ? secondLeft.data () : kernelLeft.data ();
            right = second ? secondRight.data () : kernelRight.data ();
        }
        postedLast = changed != 0;
        if (postMixes)
        {
            // Weights 0, 1/4, .. 1 and back, one step per change.
            const int64_t step = (samplesDone / 1024) % 8;
            const KernelMix mixLeft = crossFade (kernelLeft, secondLeft, 0.25 * static_cast<double> (step <= 4 ? step : 8 - step));
            const KernelMix mixRight = crossFade (kernelRight, secondRight, mixLeft.weights[1]);
            module.processMixed (inL, inR, outL, outR, frames, mixLeft, mixRight, &changed, false);
            return;
        }
        module.process (inL, inR, outL, outR, frames, left, right, &changed, false, false);
    }
    // The two responses of each channel as mix sources, their spectra made
    // before the calls (as a program's responses are at its load).
    bool prepareMixes ()
    {
        if (!postMixes)
            return true;
        return module.deliverKernelMixes (crossFade (kernelLeft, secondLeft, 0.5), crossFade (kernelRight, secondRight, 0.5));
    }
    int64_t poolBytes () const { return pool->allocatedBytes (); }
    ConvolverMemory memoryUse () { return module.memoryUse (); }
    int64_t workerLate () { return module.workerLateCount (); }
    ConvolverModule& convolver () { return module; }
    bool postedInLastCall () const { return postedLast; }
    double createSeconds = 0;
    double createResidentBytes = 0; // what the module's create made resident

private:
    static KernelMix crossFade (const std::vector<double>& first, const std::vector<double>& second, double t)
    {
        KernelMix mix;
        mix.count = 2;
        mix.sources[0] = first.data ();
        mix.sources[1] = second.data ();
        mix.weights[0] = 1.0 - t;
        mix.weights[1] = t;
        return mix;
    }
    CountedRef<MemoryPool> pool;
    SlotTable slots; // the composition slots (none written: no composition)
    ConvolverModule module;
    std::vector<double> kernelLeft, kernelRight;
    std::vector<double> secondLeft, secondRight;
    int64_t samplesDone = 0;
    uint8_t changed = 0;
    bool postedLast = false; // the last call posted new kernels
    bool postMixes = false; // moving kernels posted as mixes of the two responses
};

class PeerEngine : public Engine
{
public:
    PeerEngine (const std::vector<double>& irLeft, const std::vector<double>& irRight, int block)
    {
        const uint32_t length = static_cast<uint32_t> (irLeft.size ());
        processor.set_options (Convproc::OPT_FFTW_MEASURE | Convproc::OPT_VECTOR_MODE);
        // Smallest partition = host block: zita's zero-latency form. Below
        // its smallest partition (64) zita takes calls of the host block
        // and partitions of 64 (a latency of 64 samples, which ours has
        // not).
        const auto quantum = static_cast<uint32_t> (block);
        const uint32_t smallestPartition = std::max<uint32_t> (quantum, Convproc::MINPART);
        if (processor.configure (2, 2, length, quantum, smallestPartition, Convproc::MAXPART, 0.0f) != 0)
        {
            std::fprintf (stderr, "zita-convolver refused its configuration\n");
            std::exit (2);
        }
        std::vector<float> left (irLeft.begin (), irLeft.end ());
        std::vector<float> right (irRight.begin (), irRight.end ());
        processor.impdata_create (0, 0, 1, left.data (), 0, static_cast<int32_t> (length));
        processor.impdata_create (1, 1, 1, right.data (), 0, static_cast<int32_t> (length));
        processor.start_process (0, SCHED_OTHER);
        // zita's level threads take over from the caller once they run; a
        // process call during their start-up can misplace one level's
        // partition (seen here as wrong samples at the first boundaries of
        // a level). Give them time to start, as a host's first silent
        // blocks would.
        timespec startUp { 0, 100000000 };
        nanosleep (&startUp, nullptr);
    }
    ~PeerEngine () override
    {
        processor.stop_process ();
        while (!processor.check_stop ())
        {
            timespec pause { 0, 1000000 };
            nanosleep (&pause, nullptr);
        }
        processor.cleanup ();
    }
    const char* name () const override { return "peer"; }
    void process (const double* inL, const double* inR, double* outL, double* outR, int frames, bool realTime) override
    {
        float* a = processor.inpdata (0);
        float* b = processor.inpdata (1);
        for (int i = 0; i < frames; ++i)
        {
            a[i] = static_cast<float> (inL[i]);
            b[i] = static_cast<float> (inR[i]);
        }
        lateFlags |= static_cast<uint32_t> (processor.process (!realTime)) & Convproc::FL_LATE;
        const float* c = processor.outdata (0);
        const float* d = processor.outdata (1);
        for (int i = 0; i < frames; ++i)
        {
            outL[i] = c[i];
            outR[i] = d[i];
        }
    }
    uint32_t lateFlags = 0;

private:
    Convproc processor;
};

// The machine's floor for a paced case: every call does the same fixed
// work and nothing of ours, sized to a given CPU time per call: either
// arithmetic on registers, or a walk over a buffer as large as a long
// kernel's spectra (one cache line per step, on from where the last call
// stopped), whose memory traffic meets what the machine does to memory.
// Its slow calls come from the machine (other processes on the cores, the
// hypervisor, the host's memory), and so would ours.
class FloorEngine : public Engine
{
public:
    enum class Work
    {
        registers,
        memory
    };
    FloorEngine (double cpuSecondsPerCall, Work work)
        : touchesMemory (work == Work::memory)
    {
        if (touchesMemory)
            memory.assign (bufferDoubles, 1.0);
        constexpr int64_t probe = 2000000;
        const double start = threadCpuSeconds ();
        run (probe);
        const double perStep = (threadCpuSeconds () - start) / static_cast<double> (probe);
        steps = perStep > 0 ? std::max<int64_t> (1, static_cast<int64_t> (cpuSecondsPerCall / perStep)) : 1;
    }
    const char* name () const override { return "floor"; }
    void process (const double*, const double*, double* outL, double* outR, int frames, bool) override
    {
        const double value = run (steps);
        std::fill (outL, outL + frames, value);
        std::fill (outR, outR + frames, value);
    }

private:
    static constexpr size_t bufferDoubles = size_t (1) << 22; // 32 MB
    static constexpr size_t lineDoubles = 8;
    double run (int64_t count)
    {
        double x = seed;
        if (touchesMemory)
            for (int64_t i = 0; i < count; ++i)
            {
                x = x * 0.999999 + memory[position];
                memory[position] = x;
                position = (position + lineDoubles) % bufferDoubles;
            }
        else
            for (int64_t i = 0; i < count; ++i)
                x = x * 0.999999 + 1e-9;
        seed = x * 1e-300; // keeps the loop from being folded away
        return x;
    }
    bool touchesMemory;
    std::vector<double> memory;
    size_t position = 0;
    int64_t steps = 1;
    double seed = 0;
};

struct Signals
{
    std::vector<double> irLeft, irRight, inLeft, inRight;
};

// Runs frames of input through the engine in host blocks; returns CPU
// seconds spent (all threads).
double runOffline (Engine& engine, const Signals& signals, int64_t frames, int block, std::vector<double>* keepLeft,
    std::vector<double>* keepRight)
{
    std::vector<double> outL (static_cast<size_t> (block)), outR (static_cast<size_t> (block));
    if (keepLeft != nullptr)
    {
        keepLeft->assign (static_cast<size_t> (frames), 0.0);
        keepRight->assign (static_cast<size_t> (frames), 0.0);
    }
    const int64_t inputFrames = static_cast<int64_t> (signals.inLeft.size ());
    const double cpuStart = cpuSeconds ();
    for (int64_t done = 0; done + block <= frames; done += block)
    {
        const int64_t at = done % (inputFrames - block + 1); // the input repeats for long runs
        engine.process (&signals.inLeft[static_cast<size_t> (at)], &signals.inRight[static_cast<size_t> (at)], outL.data (),
            outR.data (), block, false);
        if (keepLeft != nullptr)
        {
            std::copy (outL.begin (), outL.end (), keepLeft->begin () + done);
            std::copy (outR.begin (), outR.end (), keepRight->begin () + done);
        }
    }
    return cpuSeconds () - cpuStart;
}

struct PacedResult
{
    double cpuPerSecond = 0;
    double audioThreadCpuPerSecond = 0; // of cpuPerSecond
    double p50Ms = 0, p999Ms = 0, maxMs = 0;
    int64_t lateCalls = 0; // over half the period
    int64_t overPeriodCalls = 0;
    // How late the paced thread woke for its calls (from the period's
    // start to the call's): a thread that the system kept from its
    // processor past the wake-up (another thread there) leaves the host
    // less of the period, though the call itself is quick.
    double wakeLateMaxMs = 0;
    int64_t wakesLateOverHalfPeriod = 0;
};

// What one paced call of ours did, for the listing of the slowest calls:
// its wall time against the audio thread's CPU time in it (wall well above
// CPU: the thread was put aside or slept, not computing), the thread's
// page faults and context switches in it (involuntary: preempted;
// voluntary: it slept, e.g. waiting for a stage worker), and per stage
// whether the call reached a block boundary and how many kernel partitions
// it multiplied on the audio thread; for the stage threads, the block
// starts they were late for, the audio thread's waits for them (count and
// time) and the steps it took over.
struct CallRecord
{
    int64_t call = 0;
    double startSeconds = 0; // CLOCK_MONOTONIC, to find the call in a profile
    double wallMs = 0, cpuMs = 0;
    long minorFaults = 0, majorFaults = 0, voluntarySwitches = 0, involuntarySwitches = 0;
    static constexpr int maxStages = 8;
    int32_t boundaries = 0; // bit i: stage i (list order) starts or completes a block in the call
    int32_t products[maxStages] = {}; // kernel partitions multiplied on the audio thread, both channels
    int64_t lateStarts = 0, waits = 0, waitMicros = 0, takenOver = 0, letGoWaits = 0;
};

class WorstCalls
{
public:
    WorstCalls (ConvolverModule& module, int block, int64_t calls)
        : block (block)
    {
        ChannelConvolver& left = module.channel (0);
        stageCount = std::min<int> (left.stageCount (), CallRecord::maxStages);
        for (int i = 0; i < stageCount; ++i)
        {
            const CountedRef<PartitionStage> stage = left.stageAt (i);
            names[i] = stage->name ().toStdString ();
            sizes[i] = stage->partitionSize ();
            if (auto* uniform = dynamic_cast<UniformStage*> (stage.get ()))
                phases[i] = uniform->blockPhase ();
            for (int ch = 0; ch < 2; ++ch)
            {
                const CountedRef<PartitionStage> own = module.channel (ch).stageAt (i);
                uniforms[ch][i] = dynamic_cast<UniformStage*> (own.get ());
                threaded[ch][i] = dynamic_cast<ThreadedStage*> (own.get ());
            }
        }
        records.reserve (static_cast<size_t> (calls));
    }
    void before () { snapshot (start); }
    void after (int64_t call, double startSeconds, double wallSeconds)
    {
        Snapshot end;
        snapshot (end);
        CallRecord record;
        record.call = call;
        record.startSeconds = startSeconds;
        record.wallMs = 1000.0 * wallSeconds;
        record.cpuMs = 1000.0 * (end.cpuSeconds - start.cpuSeconds);
        record.minorFaults = end.usage.ru_minflt - start.usage.ru_minflt;
        record.majorFaults = end.usage.ru_majflt - start.usage.ru_majflt;
        record.voluntarySwitches = end.usage.ru_nvcsw - start.usage.ru_nvcsw;
        record.involuntarySwitches = end.usage.ru_nivcsw - start.usage.ru_nivcsw;
        const int64_t first = call * block;
        for (int i = 0; i < stageCount; ++i)
        {
            const int64_t into = (first - phases[i]) % sizes[i];
            const int64_t fill = into < 0 ? into + sizes[i] : into;
            if (fill == 0 || fill + block >= sizes[i])
                record.boundaries |= 1 << i;
            record.products[i] = static_cast<int32_t> (end.products[i] - start.products[i]);
        }
        record.lateStarts = end.lateStarts - start.lateStarts;
        record.waits = end.waits - start.waits;
        record.waitMicros = end.waitMicros - start.waitMicros;
        record.takenOver = end.takenOver - start.takenOver;
        record.letGoWaits = end.letGoWaits - start.letGoWaits;
        records.push_back (record);
    }
    void print (const std::string& caseName, int count)
    {
        std::sort (
            records.begin (), records.end (), [] (const CallRecord& a, const CallRecord& b) { return a.wallMs > b.wallMs; });
        for (int w = 0; w < count && w < static_cast<int> (records.size ()); ++w)
        {
            const CallRecord& r = records[static_cast<size_t> (w)];
            std::string stages;
            for (int i = 0; i < stageCount; ++i)
                if ((r.boundaries & (1 << i)) != 0 || r.products[i] != 0)
                    stages += " " + names[i] + ((r.boundaries & (1 << i)) != 0 ? "|" : "") + ":" + std::to_string (r.products[i]);
            std::printf (
                "#  worst %s %d: call=%lld at_s=%.6f wall_ms=%.3f cpu_ms=%.3f minflt=%ld majflt=%ld vcsw=%ld ivcsw=%ld late=%lld "
                "waits=%lld wait_ms=%.3f taken_over=%lld letgo_waits=%lld stages(|boundary:audio products)=%s\n",
                caseName.c_str (), w + 1, static_cast<long long> (r.call), r.startSeconds, r.wallMs, r.cpuMs, r.minorFaults,
                r.majorFaults, r.voluntarySwitches, r.involuntarySwitches, static_cast<long long> (r.lateStarts),
                static_cast<long long> (r.waits), 0.001 * static_cast<double> (r.waitMicros),
                static_cast<long long> (r.takenOver), static_cast<long long> (r.letGoWaits), stages.c_str ());
        }
        // Over every call: the share of calls over half the period that
        // were mostly off the processor (CPU under half the wall time).
        const double halfPeriodMs = 500.0 * block / sampleRate;
        int64_t over = 0, offProcessor = 0, preempted = 0, waited = 0, late = 0;
        for (const CallRecord& r : records)
            if (r.wallMs > halfPeriodMs)
            {
                ++over;
                offProcessor += r.cpuMs < 0.5 * r.wallMs ? 1 : 0;
                preempted += r.involuntarySwitches > 0 ? 1 : 0;
                waited += r.waits + r.letGoWaits > 0 ? 1 : 0;
                late += r.lateStarts > 0 ? 1 : 0;
            }
        // A call preempted by another thread (an involuntary switch) is
        // one that scheduling priorities could have spared.
        std::printf ("#  worst %s: calls_over_half_period=%lld of_them_cpu_under_half_wall=%lld preempted=%lld "
                     "with_worker_waits=%lld with_late_block_starts=%lld\n",
            caseName.c_str (), static_cast<long long> (over), static_cast<long long> (offProcessor),
            static_cast<long long> (preempted), static_cast<long long> (waited), static_cast<long long> (late));
    }

private:
    struct Snapshot
    {
        rusage usage {};
        double cpuSeconds = 0;
        int64_t products[CallRecord::maxStages] = {};
        int64_t lateStarts = 0, waits = 0, waitMicros = 0, takenOver = 0, letGoWaits = 0;
    };
    void snapshot (Snapshot& s)
    {
        s = Snapshot ();
        getrusage (RUSAGE_THREAD, &s.usage);
        s.cpuSeconds = threadCpuSeconds ();
        for (int i = 0; i < stageCount; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                if (uniforms[ch][i] != nullptr)
                    s.products[i] += uniforms[ch][i]->productTraffic ().kernelPartitions;
                if (const ThreadedStage* t = threaded[ch][i])
                {
                    s.lateStarts += t->lateBlockStarts ();
                    s.waits += t->audioStepWaits ();
                    s.waitMicros += t->audioWaitMicros ();
                    s.takenOver += t->stepsTakenOver ();
                    s.letGoWaits += t->waitsForWorkerToLetGo ();
                }
            }
    }

    int block;
    int stageCount = 0;
    std::string names[CallRecord::maxStages];
    int32_t sizes[CallRecord::maxStages] = {};
    int32_t phases[CallRecord::maxStages] = {};
    UniformStage* uniforms[2][CallRecord::maxStages] = {};
    ThreadedStage* threaded[2][CallRecord::maxStages] = {};
    Snapshot start;
    std::vector<CallRecord> records;
};

// Called after each paced call, outside its timing: the call's start
// (seconds) and its outputs.
using AfterCall = std::function<void (double callStart, const double* outL, const double* outR, int frames)>;

PacedResult runPaced (Engine& engine, const Signals& signals, double seconds, int block, const AfterCall& afterCall = nullptr,
    WorstCalls* worst = nullptr)
{
    const int64_t calls = static_cast<int64_t> (seconds * sampleRate / block);
    const double periodSeconds = static_cast<double> (block) / sampleRate;
    const int64_t periodNanos = static_cast<int64_t> (1e9 * periodSeconds);
    std::vector<double> outL (static_cast<size_t> (block)), outR (static_cast<size_t> (block));
    std::vector<double> durations;
    durations.reserve (static_cast<size_t> (calls));
    const int64_t inputFrames = static_cast<int64_t> (signals.inLeft.size ());
    timespec next {};
    clock_gettime (CLOCK_MONOTONIC, &next);
    PacedResult result;
    const double cpuStart = cpuSeconds ();
    const double audioCpuStart = threadCpuSeconds ();
    for (int64_t c = 0; c < calls; ++c)
    {
        next.tv_nsec += periodNanos;
        while (next.tv_nsec >= 1000000000)
        {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        const int64_t at = (c * block) % (inputFrames - block + 1);
        if (worst != nullptr)
            worst->before ();
        const double start = bench_support::monotonicSeconds ();
        engine.process (&signals.inLeft[static_cast<size_t> (at)], &signals.inRight[static_cast<size_t> (at)], outL.data (),
            outR.data (), block, true);
        const double elapsed = bench_support::monotonicSeconds () - start;
        const double wakeLate = start - (static_cast<double> (next.tv_sec) + 1e-9 * static_cast<double> (next.tv_nsec));
        result.wakeLateMaxMs = std::max (result.wakeLateMaxMs, 1000.0 * wakeLate);
        if (wakeLate > 0.5 * periodSeconds)
            ++result.wakesLateOverHalfPeriod;
        if (worst != nullptr)
            worst->after (c, start, elapsed);
        durations.push_back (elapsed);
        if (elapsed > 0.5 * periodSeconds)
            ++result.lateCalls;
        if (elapsed > periodSeconds)
            ++result.overPeriodCalls;
        if (afterCall)
            afterCall (start, outL.data (), outR.data (), block);
    }
    result.cpuPerSecond = (cpuSeconds () - cpuStart) / seconds;
    result.audioThreadCpuPerSecond = (threadCpuSeconds () - audioCpuStart) / seconds;
    std::sort (durations.begin (), durations.end ());
    auto quantile = [&durations] (double q)
    {
        const size_t index = std::min (durations.size () - 1, static_cast<size_t> (q * static_cast<double> (durations.size ())));
        return 1000.0 * durations[index];
    };
    result.p50Ms = quantile (0.5);
    result.p999Ms = quantile (0.999);
    result.maxMs = 1000.0 * durations.back ();
    return result;
}

// The floors of a paced case (see FloorEngine), at the CPU per call our
// audio thread took in it (audioThreadCpuPerSecond), on the calling
// thread's scheduling.
void runFloor (
    const std::string& caseName, const Signals& signals, int block, double audioThreadCpuPerSecond, const Options& options)
{
    const double period = static_cast<double> (block) / sampleRate;
    for (const FloorEngine::Work work : { FloorEngine::Work::registers, FloorEngine::Work::memory })
    {
        FloorEngine floor (audioThreadCpuPerSecond * period, work);
        const PacedResult result = runPaced (floor, signals, options.pacedSeconds, block);
        std::printf ("case=%s_floor%s floor_p50_ms=%.3f floor_p999_ms=%.3f floor_max_ms=%.3f floor_calls_over_half_period=%lld "
                     "floor_calls_over_period=%lld floor_audio_thread_cpu_per_s=%.4f period_ms=%.3f\n",
            caseName.c_str (), work == FloorEngine::Work::memory ? "_memory" : "", result.p50Ms, result.p999Ms, result.maxMs,
            static_cast<long long> (result.lateCalls), static_cast<long long> (result.overPeriodCalls),
            result.audioThreadCpuPerSecond, 1000.0 * period);
        std::fflush (stdout);
    }
}

// Both engines' outputs against a long-double direct convolution at the
// partition boundaries, the first and the last samples.
bool passGate (const Signals& signals, int block, const Options& options, const std::string& caseName, bool withPeer = true)
{
    const int64_t frames = std::min<int64_t> (
        static_cast<int64_t> (signals.inLeft.size ()) / block * block, static_cast<int64_t> (4 * sampleRate) / block * block);
    const std::vector<int64_t> positions
        = convolution_testing::checkPositions (frames, { block, 4 * block, 16 * block, 64 * block, 4096, 8192 }, 60, 99);
    std::vector<double> x (signals.inLeft.begin (), signals.inLeft.begin () + frames);
    std::vector<double> xr (signals.inRight.begin (), signals.inRight.begin () + frames);
    bool passed = true;
    // ours with the offline row, ours with the paced row, the peer
    for (int e = 0; e < 3; ++e)
    {
        const bool ours = e < 2;
        if ((e == 1 && options.pacedRow == options.offlineRow) || (e == 2 && !withPeer))
            continue;
        std::unique_ptr<Engine> engine;
        if (ours)
            engine = std::make_unique<OurEngine> (
                signals.irLeft, signals.irRight, block, options, e == 0 ? options.offlineRow : options.pacedRow);
        else
            engine = std::make_unique<PeerEngine> (signals.irLeft, signals.irRight, block);
        std::vector<double> left, right;
        runOffline (*engine, signals, frames, block, &left, &right);
        const auto l = convolution_testing::compareWithReference (left, x, signals.irLeft, positions);
        const auto r = convolution_testing::compareWithReference (right, xr, signals.irRight, positions);
        const double worst = std::max (l.worstRelativeError, r.worstRelativeError);
        const double limit = ours ? 1e-9 : 1e-4; // zita computes in float
        if (!(worst <= limit))
        {
            std::printf ("case=%s gate=failed engine=%s worst_relative_error=%.3g at=%lld\n", caseName.c_str (), engine->name (),
                worst, static_cast<long long> (l.worstRelativeError >= r.worstRelativeError ? l.worstPosition : r.worstPosition));
            passed = passed && !ours; // the gate is on our output; the peer's is reported
        }
    }
    return passed;
}

double median (std::vector<double> values)
{
    std::sort (values.begin (), values.end ());
    return values[values.size () / 2];
}

Signals makeSignals (double irSeconds)
{
    const int64_t irLength = static_cast<int64_t> (irSeconds * sampleRate);
    Signals signals;
    signals.irLeft = convolution_testing::decayingNoise (1000 + static_cast<uint64_t> (irSeconds), irLength);
    signals.irRight = convolution_testing::decayingNoise (2000 + static_cast<uint64_t> (irSeconds), irLength);
    const int64_t inputFrames = 12 * sampleRate; // repeated over longer runs
    signals.inLeft = convolution_testing::whiteNoise (11, inputFrames);
    signals.inRight = convolution_testing::whiteNoise (12, inputFrames);
    return signals;
}

void runCase (double irSeconds, int block, const Options& options)
{
    char caseBase[64];
    std::snprintf (caseBase, sizeof caseBase, "ir%gs_b%d", irSeconds, block);
    const std::string base (caseBase);
    if ((!options.only.empty () && base.find (options.only) == std::string::npos) || (!options.offline && !options.paced))
        return;

    const Signals signals = makeSignals (irSeconds);

    if (options.gate && !passGate (signals, block, options, base))
    {
        std::printf ("case=%s skipped: our output failed the correctness gate\n", base.c_str ());
        return;
    }

    if (options.offline)
    {
        const int64_t frames = static_cast<int64_t> (options.offlineSeconds * sampleRate);
        std::vector<double> ours, peer;
        for (int run = 0; run < options.runs; ++run)
            for (int e = 0; e < 2; ++e)
            {
                const bool oursFirst = run % 2 == 0;
                const bool runOurs = (e == 0) == oursFirst;
                if (!runOurs && options.oursOnly)
                    continue;
                std::unique_ptr<Engine> engine;
                if (runOurs)
                    engine = std::make_unique<OurEngine> (signals.irLeft, signals.irRight, block, options, options.offlineRow);
                else
                    engine = std::make_unique<PeerEngine> (signals.irLeft, signals.irRight, block);
                const double cpu = runOffline (*engine, signals, frames, block, nullptr, nullptr);
                (runOurs ? ours : peer).push_back (cpu / options.offlineSeconds);
            }
        const double o = median (ours), p = options.oursOnly ? 1.0 : median (peer);
        std::printf ("case=%s_offline ours_cpu_per_s=%.5f peer_cpu_per_s=%.5f ratio=%.2f\n", base.c_str (), o, p, o / p);
        std::fflush (stdout);
    }
    if (options.paced)
    {
        PacedResult results[2];
        results[1].cpuPerSecond = 1.0; // read when --ours-only leaves the peer out
        uint32_t peerLate = 0;
        for (int e = 0; e < 2; ++e)
        {
            if (e == 0)
            {
                OurEngine engine (signals.irLeft, signals.irRight, block, options, options.pacedRow);
                std::unique_ptr<WorstCalls> worst;
                if (options.worstCalls > 0)
                    worst = std::make_unique<WorstCalls> (
                        engine.convolver (), block, static_cast<int64_t> (options.pacedSeconds * sampleRate / block));
                results[0] = runPaced (engine, signals, options.pacedSeconds, block, nullptr, worst.get ());
                if (worst)
                    worst->print (base + "_paced", options.worstCalls);
            }
            else if (!options.oursOnly)
            {
                PeerEngine engine (signals.irLeft, signals.irRight, block);
                results[1] = runPaced (engine, signals, options.pacedSeconds, block);
                peerLate = engine.lateFlags;
            }
        }
        const double periodMs = 1000.0 * block / sampleRate;
        std::printf ("case=%s_paced ours_cpu_per_s=%.4f peer_cpu_per_s=%.4f ratio=%.2f ours_p50_ms=%.3f "
                     "ours_p999_ms=%.3f ours_max_ms=%.3f ours_calls_over_half_period=%lld peer_p50_ms=%.3f "
                     "peer_p999_ms=%.3f peer_max_ms=%.3f peer_calls_over_half_period=%lld peer_late_levels=0x%x "
                     "period_ms=%.2f ours_audio_thread_cpu_per_s=%.4f peer_audio_thread_cpu_per_s=%.4f\n",
            base.c_str (), results[0].cpuPerSecond, results[1].cpuPerSecond, results[0].cpuPerSecond / results[1].cpuPerSecond,
            results[0].p50Ms, results[0].p999Ms, results[0].maxMs, static_cast<long long> (results[0].lateCalls),
            results[1].p50Ms, results[1].p999Ms, results[1].maxMs, static_cast<long long> (results[1].lateCalls), peerLate,
            periodMs, results[0].audioThreadCpuPerSecond, results[1].audioThreadCpuPerSecond);
        std::fflush (stdout);
        if (options.floor)
            runFloor (base + "_paced", signals, block, results[0].audioThreadCpuPerSecond, options);
    }
}

// The calling thread at SCHED_FIFO 80, as a host's audio thread; false
// when the system refuses it.
bool enterRealtime ()
{
    sched_param realtime {};
    realtime.sched_priority = 80;
    return pthread_setschedparam (pthread_self (), SCHED_FIFO, &realtime) == 0;
}

void leaveRealtime ()
{
    sched_param normal {};
    pthread_setschedparam (pthread_self (), SCHED_OTHER, &normal);
}

// Host blocks below zita's smallest partition (64): ours, paced, after the
// gate on our output, then zita in calls of the block with partitions of
// 64 (see PeerEngine).
void runSmallBlockCase (double irSeconds, int block, const Options& options)
{
    char caseBase[64];
    std::snprintf (caseBase, sizeof caseBase, "ir%gs_b%d%s", irSeconds, block, options.realtimeSmallBlocks ? "_rt" : "");
    const std::string base (caseBase);
    if (!options.only.empty () && base.find (options.only) == std::string::npos)
        return;
    const Signals signals = makeSignals (irSeconds);
    if (options.gate && !passGate (signals, block, options, base, false))
    {
        std::printf ("case=%s skipped: our output failed the correctness gate\n", base.c_str ());
        return;
    }
    if (options.realtimeSmallBlocks && !enterRealtime ())
    {
        std::printf ("case=%s skipped: no real-time priority\n", base.c_str ());
        return;
    }
    OurEngine engine (signals.irLeft, signals.irRight, block, options, options.pacedRow);
    std::unique_ptr<WorstCalls> worst;
    if (options.worstCalls > 0)
        worst = std::make_unique<WorstCalls> (
            engine.convolver (), block, static_cast<int64_t> (options.pacedSeconds * sampleRate / block));
    const PacedResult result = runPaced (engine, signals, options.pacedSeconds, block, nullptr, worst.get ());
    if (options.floor)
        runFloor (base + "_paced", signals, block, result.audioThreadCpuPerSecond, options);
    leaveRealtime ();
    if (worst)
        worst->print (base + "_paced", options.worstCalls);
    const ConvolverModule::StepWaits waits = engine.convolver ().workerStepWaits ();
    std::printf ("case=%s_paced ours_cpu_per_s=%.4f ours_audio_thread_cpu_per_s=%.5f ours_p50_ms=%.3f ours_p999_ms=%.3f "
                 "ours_max_ms=%.3f ours_calls_over_half_period=%lld ours_calls_over_period=%lld ours_worker_step_waits=%lld "
                 "ours_longest_worker_step_wait_ms=%.3f period_ms=%.3f\n",
        base.c_str (), result.cpuPerSecond, result.audioThreadCpuPerSecond, result.p50Ms, result.p999Ms, result.maxMs,
        static_cast<long long> (result.lateCalls), static_cast<long long> (result.overPeriodCalls),
        static_cast<long long> (waits.count), 0.001 * static_cast<double> (waits.longestMicros), 1000.0 * block / sampleRate);
    std::fflush (stdout);
    if (options.oursOnly)
        return;
    // zita in calls of the same size, its smallest partition 64 (so 64
    // samples of latency), on the same scheduling.
    if (options.realtimeSmallBlocks && !enterRealtime ())
        return;
    PacedResult peer;
    uint32_t peerLate = 0;
    {
        PeerEngine peerEngine (signals.irLeft, signals.irRight, block);
        peer = runPaced (peerEngine, signals, options.pacedSeconds, block);
        peerLate = peerEngine.lateFlags;
    }
    leaveRealtime ();
    std::printf ("case=%s_paced_peer peer_cpu_per_s=%.4f peer_audio_thread_cpu_per_s=%.5f peer_p50_ms=%.3f peer_p999_ms=%.3f "
                 "peer_max_ms=%.3f peer_calls_over_half_period=%lld peer_calls_over_period=%lld peer_late_levels=0x%x period_ms=%.3f\n",
        base.c_str (), peer.cpuPerSecond, peer.audioThreadCpuPerSecond, peer.p50Ms, peer.p999Ms, peer.maxMs,
        static_cast<long long> (peer.lateCalls), static_cast<long long> (peer.overPeriodCalls), peerLate, 1000.0 * block / sampleRate);
    std::fflush (stdout);
}

// One core's streaming read rate in bytes per second: the median of five
// passes over 256 MB, far beyond the last-level cache, as the tail's kernel
// spectra come from memory each block (the read bound of dsp_simd_bench,
// here in the same process and round as the figures it divides).
double streamingReadBytesPerSecond ()
{
    using Pair = double __attribute__ ((vector_size (2 * sizeof (double))));
    constexpr size_t bufferBytes = size_t (256) << 20;
    constexpr size_t pairs = bufferBytes / sizeof (Pair);
    auto* data = static_cast<Pair*> (dsp::dspMallocLarge (bufferBytes)); // huge pages, as the spectra
    if (data == nullptr)
        return 0;
    for (size_t i = 0; i < pairs; ++i)
        data[i] = Pair { 1e-3, 1e-3 };
    std::vector<double> rates;
    double sink = 0;
    for (int pass = 0; pass < 5; ++pass)
    {
        // Four streams at once, as the products read a kernel partition, an
        // accumulator and an input spectrum side by side (one stream alone
        // reads slower); four chains, so that no add waits on another.
        Pair s0 {}, s1 {}, s2 {}, s3 {};
        constexpr size_t quarter = pairs / 4;
        const double start = threadCpuSeconds ();
        for (size_t i = 0; i < quarter; i += 2)
        {
            s0 += data[i] + data[i + 1];
            s1 += data[quarter + i] + data[quarter + i + 1];
            s2 += data[2 * quarter + i] + data[2 * quarter + i + 1];
            s3 += data[3 * quarter + i] + data[3 * quarter + i + 1];
        }
        const double seconds = threadCpuSeconds () - start;
        const Pair sum = s0 + s1 + s2 + s3;
        sink += sum[0] + sum[1];
        if (seconds > 0)
            rates.push_back (static_cast<double> (bufferBytes) / seconds);
    }
    dsp::dspFree (data);
    if (sink == 0.5) // never: keeps the reads from being folded away
        std::printf ("#\n");
    if (rates.empty ())
        return 0;
    std::sort (rates.begin (), rates.end ());
    return rates[rates.size () / 2];
}

// The memory floor of the offline cases: every tail block reads the whole
// kernel's spectra (2L doubles per channel) once, so a second of audio
// streams them sampleRate / tail times; at one core's streaming read rate
// that takes floor_cpu_per_s, which no layout of double spectra can beat.
// ratio: our offline CPU per second of audio (row and processing size as
// the offline cases, median of the runs) over that floor.
void runStreamingFloorCases (double irSeconds, const Signals& signals, const Options& options)
{
    const double readBytesPerSecond = streamingReadBytesPerSecond ();
    if (!(readBytesPerSecond > 0))
        return;
    const int tailSamples
        = std::min (8192, static_cast<int> (std::bit_ceil (static_cast<unsigned> (std::max (options.dspBuffer, 1)))));
    const double spectraBytes = 2.0 * 2.0 * 8.0 * static_cast<double> (signals.irLeft.size ());
    const double streamedBytesPerSecond = spectraBytes * sampleRate / tailSamples;
    const double floorCpuPerSecond = streamedBytesPerSecond / readBytesPerSecond;
    const int64_t frames = static_cast<int64_t> (options.offlineSeconds * sampleRate);
    for (int block : { 64, 256, 1024 })
    {
        std::vector<double> ours;
        for (int run = 0; run < options.runs; ++run)
        {
            OurEngine engine (signals.irLeft, signals.irRight, block, options, options.offlineRow);
            ours.push_back (runOffline (engine, signals, frames, block, nullptr, nullptr) / options.offlineSeconds);
        }
        const double o = median (ours);
        std::printf ("case=ir%gs_b%d_memory_floor ours_cpu_per_s=%.5f floor_cpu_per_s=%.5f ratio=%.2f streamed_mb_per_s=%.1f "
                     "read_gb_per_s=%.1f tail_samples=%d\n",
            irSeconds, block, o, floorCpuPerSecond, o / floorCpuPerSecond, streamedBytesPerSecond / (1 << 20),
            readBytesPerSecond / 1e9, tailSamples);
        std::fflush (stdout);
    }
}

// Pool bytes of one stereo module and its create time, against the
// kernel's spectra: 2L doubles per channel (each partition padded to 2n);
// the bytes by what they hold (ConvolverMemory); and what the create made
// resident (after the C library handed back its free memory, so that the
// figure is the module's own pages: the spare kernel sets are pool bytes
// that stay off the resident set until a second kernel is composed in them).
void runMemoryCase (double irSeconds, const Options& options)
{
    char name[64];
    std::snprintf (name, sizeof name, "ir%gs_memory", irSeconds);
    if (!options.only.empty () && std::string (name).find (options.only) == std::string::npos)
        return;
    const Signals signals = makeSignals (irSeconds);
    for (int row = ConvolverModule::firstRow; row < ConvolverModule::firstRow + ConvolverModule::rowCount; ++row)
    {
        malloc_trim (0);
        OurEngine engine (signals.irLeft, signals.irRight, 64, options, row);
        const double residentMb = engine.createResidentBytes / (1 << 20);
        const double poolMb = static_cast<double> (engine.poolBytes ()) / (1 << 20);
        const double spectraMb = 2.0 * 2.0 * 8.0 * static_cast<double> (signals.irLeft.size ()) / (1 << 20);
        std::printf (
            "case=%s_r%d ours_pool_mb=%.2f kernel_spectra_mb=%.2f ratio=%.2f ours_resident_mb=%.2f ours_create_ms=%.1f\n", name,
            row, poolMb, spectraMb, poolMb / spectraMb, residentMb, 1000.0 * engine.createSeconds);
        // Where the bytes are; unaccounted: pool bytes no part claims.
        const ConvolverMemory use = engine.memoryUse ();
        const auto mb = [] (int64_t bytes) { return static_cast<double> (bytes) / (1 << 20); };
        std::printf ("  parts_mb kernel_sets=%.3f accumulators=%.3f input_blocks=%.3f overlaps=%.3f exchange=%.3f head_buffers=%.3f "
                     "composers=%.3f stage_plans=%.3f unaccounted_bytes=%lld\n",
            mb (use.kernelSets), mb (use.accumulators), mb (use.inputBlocks), mb (use.overlaps), mb (use.exchangeRings),
            mb (use.headBuffers), mb (use.composers), mb (use.stagePlans), static_cast<long long> (engine.poolBytes () - use.total ()));
        std::fflush (stdout);
    }
    runStreamingFloorCases (irSeconds, signals, options);
}

// What a moving run hears, read after each call: when each stage first
// plays each new kernel (by the serial of its post), and the quarter
// seconds in which a channel stayed silent after both had sounded.
class HeardKernels
{
public:
    explicit HeardKernels (ConvolverModule& moduleToWatch)
        : module (moduleToWatch)
    {
    }

    void afterCall (double callStart, bool posted, const double* outL, const double* outR, int frames)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            KernelComposer& composer = module.channel (ch).composer ();
            if (posted)
                postTimes[ch].resize (composer.postedCount () + 1, callStart);
            noteComposerTakes (ch, composer, callStart);
            watchStages (ch, callStart);
        }
        countSilence (outL, outR, frames);
    }

    std::vector<double> ages; // seconds, every stage's takes
    // One line per take over the bar (the first maxLateListings): for the
    // kernel taken and each newer post, when it was posted, when the
    // composer had taken it, and when this stage's row and the channel's
    // first stage's row first offered it (ms before the take, seen at call
    // granularity): whether the composer's queue, its pace, or the stage's
    // rule for taking a publication back kept the newer kernels out.
    std::vector<std::string> lateListings;
    std::vector<double> largestStageAges; // seconds, the largest stage's takes
    int64_t silentWindows = 0;

private:
    // Channel ch plays row ch of its stages' kernel tables.
    void watchStages (int ch, double callStart)
    {
        ChannelConvolver& channel = module.channel (ch);
        const int32_t stageCount = channel.stageCount ();
        for (int32_t i = 0; i <= stageCount; ++i)
        {
            const CountedRef<PartitionStage> stage = i < stageCount ? channel.stageAt (i) : channel.pieceHeadStage ();
            const KernelTable* table = stage ? stage->kernelVersions () : nullptr;
            const KernelRow* row = table != nullptr ? table->row (ch) : nullptr;
            const KernelSet* set = row != nullptr ? row->current () : nullptr;
            if (set == nullptr)
                continue;
            if (i == 0)
                firstStage[ch] = stage.get ();
            notePublication (ch, *stage, *row, callStart);
            uint64_t& last = lastSerial[ch][stage.get ()];
            const uint64_t serial = set->kernelSerial ();
            if (serial == last)
                continue;
            last = serial;
            if (serial == 0 || serial >= postTimes[ch].size ())
                continue; // the first kernels, delivered before the calls

            const double age = callStart - postTimes[ch][serial];
            ages.push_back (age);
            if (stage->partitionSize () >= channel.chunkSize () && i < stageCount)
                largestStageAges.push_back (age);
            noteTake (ch, *stage, serial, age, callStart);
        }
    }

    // The posts the composer has taken (or passed: it rests), first seen
    // after the call that started at callStart.
    void noteComposerTakes (int ch, const KernelComposer& composer, double callStart)
    {
        std::vector<double>& taken = takeTimes[ch];
        while (taken.size () < postTimes[ch].size () && composer.isPastPost (taken.size ()))
            taken.push_back (callStart);
    }

    // The publication a stage's row offers its next block start, first
    // seen after this call: how long the composer took to bring each post
    // there (seen at call granularity).
    void notePublication (int ch, const PartitionStage& stage, const KernelRow& row, double callStart)
    {
        if (!row.hasPublished ())
            return;
        const KernelSet* offered = row.newest ();
        const uint64_t serial = offered != nullptr ? offered->kernelSerial () : 0;
        auto& seen = publishSeen[ch][&stage];
        if (serial != 0 && seen.find (serial) == seen.end ())
            seen[serial] = callStart;
    }

    // Per stage: the oldest kernel a block start took, and where its age
    // came from: the composer (post to publication, which waits for a free
    // set or the composer's turn) or the stage (publication to the block
    // start that took it); and how many newer posts were older than the
    // two-period bar when it took it (kernels it could have taken instead).
    void noteTake (int ch, const PartitionStage& stage, uint64_t serial, double age, double callStart)
    {
        StageAges& figures = stageAges[stage.name ().toStdString ()];
        ++figures.takes;
        const auto& seen = publishSeen[ch][&stage];
        const auto found = seen.find (serial);
        const double published = found != seen.end () ? found->second : callStart;
        const double composerWait = published - postTimes[ch][serial];
        if (age > ageBarSeconds)
        {
            ++figures.overBar;
            figures.overBarComposerMax = std::max (figures.overBarComposerMax, composerWait);
            figures.overBarStageMax = std::max (figures.overBarStageMax, callStart - published);
            int newerStale = 0;
            for (uint64_t s = serial + 1; s < postTimes[ch].size (); ++s)
                newerStale += callStart - postTimes[ch][s] > ageBarSeconds ? 1 : 0;
            figures.overBarNewerStaleMax = std::max (figures.overBarNewerStaleMax, newerStale);
            if (lateListings.size () < maxLateListings)
                listLateTake (ch, stage, serial, age, callStart);
        }
        if (age > figures.maxAge)
        {
            figures.maxAge = age;
            figures.maxAgeComposerWait = composerWait;
        }
    }

    void listLateTake (int ch, const PartitionStage& stage, uint64_t serial, double age, double callStart)
    {
        const auto& here = publishSeen[ch][&stage];
        const auto& first = publishSeen[ch][firstStage[ch]];
        auto before = [callStart] (const std::map<uint64_t, double>& seen, uint64_t s)
        {
            const auto found = seen.find (s);
            return found != seen.end () ? 1000.0 * (callStart - found->second) : -1.0;
        };
        std::string line = "stage=" + stage.name ().toStdString () + " ch=" + std::to_string (ch) + " serial="
            + std::to_string (serial) + " age_ms=" + formatMs (1000.0 * age) + " posts(posted/composer_took/offered_here/offered_first_stage ms before the take, -1 never):";
        for (uint64_t s = serial; s < postTimes[ch].size (); ++s)
        {
            const double took = s < takeTimes[ch].size () ? 1000.0 * (callStart - takeTimes[ch][s]) : -1.0;
            line += " " + std::to_string (s) + "=" + formatMs (1000.0 * (callStart - postTimes[ch][s])) + "/" + formatMs (took) + "/"
                + formatMs (before (here, s)) + "/" + formatMs (before (first, s));
        }
        lateListings.push_back (line);
    }
    static std::string formatMs (double ms)
    {
        char text[32];
        std::snprintf (text, sizeof text, "%.1f", ms);
        return text;
    }

public:
    static constexpr size_t maxLateListings = 12;
    static constexpr double ageBarSeconds = 0.05;
    struct StageAges
    {
        int64_t takes = 0;
        int64_t overBar = 0;
        double maxAge = 0;
        double maxAgeComposerWait = 0;
        double overBarComposerMax = 0;
        double overBarStageMax = 0;
        int overBarNewerStaleMax = 0;
    };
    std::map<std::string, StageAges> stageAges; // both channels

private:
    void countSilence (const double* outL, const double* outR, int frames)
    {
        const double* out[2] = { outL, outR };
        for (int i = 0; i < frames; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
                if (out[ch][i] != 0.0)
                    sounded[ch] = soundedInWindow[ch] = true;
            if (!sounded[0] || !sounded[1])
                continue;
            if (++windowSamples < quarterSecond)
                continue;
            if (!soundedInWindow[0] || !soundedInWindow[1])
                ++silentWindows;
            windowSamples = 0;
            soundedInWindow[0] = soundedInWindow[1] = false;
        }
    }

    static constexpr int64_t quarterSecond = sampleRate / 4;
    ConvolverModule& module;
    std::vector<double> postTimes[2]; // by post serial: the start of the call that posted it
    std::vector<double> takeTimes[2]; // by post serial: the start of the call after which the composer had taken it
    const PartitionStage* firstStage[2] = { nullptr, nullptr };
    std::map<const PartitionStage*, uint64_t> lastSerial[2];
    // By post serial: the start of the call after which it was first offered.
    std::map<const PartitionStage*, std::map<uint64_t, double>> publishSeen[2];
    bool sounded[2] = { false, false };
    bool soundedInWindow[2] = { false, false };
    int64_t windowSamples = 0;
};

double quantileMs (std::vector<double> values, double q)
{
    if (values.empty ())
        return 0.0;
    std::sort (values.begin (), values.end ());
    return 1000.0 * values[std::min (values.size () - 1, static_cast<size_t> (q * static_cast<double> (values.size ())))];
}

// A paced run with a new kernel every 1024 samples, composed with
// compositionSlots slots (0: none).
void runMovingCase (double irSeconds, int block, int row, int compositionSlots, const Options& options)
{
    char name[80];
    const std::string slotsPart = compositionSlots > 0 ? "_slots" + std::to_string (compositionSlots) : "";
    std::snprintf (name, sizeof name, "ir%gs_b%d_r%d%s_moving%s%s", irSeconds, block, row, slotsPart.c_str (),
        options.realtimeMoving ? "_rt" : "", options.movingWhole ? "_whole" : "");
    if (!options.only.empty () && std::string (name).find (options.only) == std::string::npos)
        return;
    if (options.realtimeMoving && !enterRealtime ())
    {
        std::printf ("case=%s skipped: no real-time priority\n", name);
        return;
    }
    const Signals signals = makeSignals (irSeconds);
    const std::vector<double> otherLeft = convolution_testing::decayingNoise (3000 + static_cast<uint64_t> (irSeconds),
        static_cast<int64_t> (signals.irLeft.size ()));
    const std::vector<double> otherRight = convolution_testing::decayingNoise (4000 + static_cast<uint64_t> (irSeconds),
        static_cast<int64_t> (signals.irLeft.size ()));
    OurEngine engine (signals.irLeft, signals.irRight, block, options, row, &otherLeft, &otherRight, compositionSlots);
    if (!engine.prepareMixes ())
    {
        std::fprintf (stderr, "our module did not take the mixes' sources in time\n");
        std::exit (2);
    }
    HeardKernels heard (engine.convolver ());
    const KernelComposer::JobTimes jobsBefore[2] = { engine.convolver ().channel (0).composer ().jobTimes (),
        engine.convolver ().channel (1).composer ().jobTimes () };
    const int64_t bytesBefore = PartitionStage::kernelBytesFilledInAudioCalls ();
    std::unique_ptr<WorstCalls> worst;
    if (options.worstCalls > 0)
        worst = std::make_unique<WorstCalls> (
            engine.convolver (), block, static_cast<int64_t> (options.pacedSeconds * sampleRate / block));
    const PacedResult result = runPaced (
        engine, signals, options.pacedSeconds, block,
        [&] (double callStart, const double* outL, const double* outR, int frames)
        { heard.afterCall (callStart, engine.postedInLastCall (), outL, outR, frames); },
        worst.get ());
    const int64_t changes = static_cast<int64_t> (options.pacedSeconds * sampleRate / 1024);
    const double bytesPerChange
        = static_cast<double> (PartitionStage::kernelBytesFilledInAudioCalls () - bytesBefore) / static_cast<double> (changes);
    int64_t jobs = 0, jobMicros = 0, longestJobMicros = 0;
    for (int ch = 0; ch < 2; ++ch)
    {
        const KernelComposer::JobTimes after = engine.convolver ().channel (ch).composer ().jobTimes ();
        jobs += after.jobs - jobsBefore[ch].jobs;
        jobMicros += after.totalMicros - jobsBefore[ch].totalMicros;
        longestJobMicros = std::max (longestJobMicros, after.longestMicros);
    }
    std::printf ("case=%s ours_p50_ms=%.3f ours_p999_ms=%.3f ours_max_ms=%.3f ours_calls_over_half_period=%lld "
                 "ours_calls_over_period=%lld ours_worker_late=%lld ours_audio_bytes_per_change=%.0f ours_cpu_per_s=%.4f "
                 "period_ms=%.2f composer_ms_per_kernel=%.2f composer_max_ms=%.2f kernels_published=%lld heard_age_p50_ms=%.1f "
                 "heard_age_max_ms=%.1f largest_stage_age_p50_ms=%.1f largest_stage_age_max_ms=%.1f silent_quarter_seconds=%lld "
                 "wake_late_max_ms=%.3f wakes_late_over_half_period=%lld\n",
        name, result.p50Ms, result.p999Ms, result.maxMs, static_cast<long long> (result.lateCalls),
        static_cast<long long> (result.overPeriodCalls), static_cast<long long> (engine.workerLate ()), bytesPerChange,
        result.cpuPerSecond, 1000.0 * block / sampleRate, jobs > 0 ? 0.001 * static_cast<double> (jobMicros) / static_cast<double> (jobs) : 0.0,
        0.001 * static_cast<double> (longestJobMicros), static_cast<long long> (jobs), quantileMs (heard.ages, 0.5),
        quantileMs (heard.ages, 1.0), quantileMs (heard.largestStageAges, 0.5), quantileMs (heard.largestStageAges, 1.0),
        static_cast<long long> (heard.silentWindows), result.wakeLateMaxMs, static_cast<long long> (result.wakesLateOverHalfPeriod));
    for (const auto& [stageName, figures] : heard.stageAges)
        std::printf ("case=%s stage=%s takes=%lld age_max_ms=%.1f age_max_composer_ms=%.1f over_50ms=%lld "
                     "over_50ms_composer_max_ms=%.1f over_50ms_stage_max_ms=%.1f over_50ms_newer_stale_posts_max=%d\n",
            name, stageName.c_str (), static_cast<long long> (figures.takes), 1000.0 * figures.maxAge,
            1000.0 * figures.maxAgeComposerWait, static_cast<long long> (figures.overBar), 1000.0 * figures.overBarComposerMax,
            1000.0 * figures.overBarStageMax, figures.overBarNewerStaleMax);
    for (const std::string& line : heard.lateListings)
        std::printf ("#  late take %s: %s\n", name, line.c_str ());
    if (worst)
        worst->print (name, options.worstCalls);
    std::fflush (stdout);
    leaveRealtime ();
}

// One busy-loop thread per core at normal priority while the paced cases
// run with the calling thread at SCHED_FIFO.
class BusyCores
{
public:
    BusyCores ()
    {
        const unsigned cores = std::max (1u, std::thread::hardware_concurrency ());
        for (unsigned i = 0; i < cores; ++i)
            threads.emplace_back (
                [this]
                {
                    // Threads inherit the creator's policy: back to normal
                    // scheduling, or they would starve the audio thread.
                    sched_param normal {};
                    pthread_setschedparam (pthread_self (), SCHED_OTHER, &normal);
                    volatile uint64_t spin = 0;
                    while (!stop.load (std::memory_order_relaxed))
                        spin = spin + 1;
                });
    }
    ~BusyCores ()
    {
        stop.store (true);
        for (auto& thread : threads)
            thread.join ();
    }

private:
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;
};

void runLoadedCase (double irSeconds, int block, const Options& options)
{
    char name[64];
    std::snprintf (name, sizeof name, "ir%gs_b%d_loaded", irSeconds, block);
    if (!options.only.empty () && std::string (name).find (options.only) == std::string::npos)
        return;
    sched_param realtime {};
    realtime.sched_priority = 80;
    if (pthread_setschedparam (pthread_self (), SCHED_FIFO, &realtime) != 0)
    {
        std::printf ("case=%s skipped: no real-time priority\n", name);
        return;
    }
    const Signals signals = makeSignals (irSeconds);
    PacedResult results[2];
    results[1].cpuPerSecond = 1.0;
    int64_t oursLate = 0;
    {
        OurEngine ours (signals.irLeft, signals.irRight, block, options, options.pacedRow);
        BusyCores busy;
        results[0] = runPaced (ours, signals, options.pacedSeconds, block);
        oursLate = ours.workerLate ();
    }
    if (!options.oursOnly)
    {
        PeerEngine peer (signals.irLeft, signals.irRight, block);
        BusyCores busy;
        results[1] = runPaced (peer, signals, options.pacedSeconds, block);
    }
    sched_param normal {};
    pthread_setschedparam (pthread_self (), SCHED_OTHER, &normal);
    std::printf ("case=%s ours_p999_ms=%.3f peer_p999_ms=%.3f ratio=%.2f ours_p50_ms=%.3f ours_max_ms=%.3f "
                 "ours_calls_over_half_period=%lld ours_calls_over_period=%lld ours_worker_late=%lld peer_p50_ms=%.3f "
                 "peer_max_ms=%.3f peer_calls_over_period=%lld period_ms=%.2f\n",
        name, results[0].p999Ms, results[1].p999Ms, results[0].p999Ms / results[1].p999Ms, results[0].p50Ms, results[0].maxMs,
        static_cast<long long> (results[0].lateCalls), static_cast<long long> (results[0].overPeriodCalls),
        static_cast<long long> (oursLate), results[1].p50Ms, results[1].maxMs, static_cast<long long> (results[1].overPeriodCalls),
        1000.0 * block / sampleRate);
    std::fflush (stdout);
}

// As a child (--create-once LABEL): one create of a 10 s stereo module in
// this fresh process, with the wisdom folder given (or none).
void runCreateOnce (const Options& options)
{
    const Signals signals = makeSignals (10.0);
    Options noWait = options;
    noWait.wisdomFolder = "-"; // the engine must not wait: the measuring is timed here
    const double residentBefore = residentBytes ();
    const int64_t measuredBefore = dsp::FftPlanner::process ().counts ().measured;
    const double cpuStart = cpuSeconds ();
    const double threadCpuStart = threadCpuSeconds ();
    OurEngine engine (signals.irLeft, signals.irRight, 64, noWait, 23, nullptr, nullptr, options.createSlots);
    const double built = bench_support::monotonicSeconds ();
    const double createCpuSeconds = cpuSeconds () - cpuStart; // every thread's; the kernel copies before create included
    const double callerCpuSeconds = threadCpuSeconds () - threadCpuStart;
    const double residentMb = (residentBytes () - residentBefore) / (1 << 20);
    // Timed from the engine built: the kernel copies around the module's
    // create are no measuring. A plan the wisdom file holds is never
    // measured again (plans_measured 0 with the file).
    double measuringSeconds = 0;
    if (options.wisdomFolder != "-")
    {
        bench_support::waitForMeasuredPlans ();
        measuringSeconds = bench_support::monotonicSeconds () - built;
    }
    std::printf ("case=ir10s_r23_create_%s ours_create_ms=%.1f process_cpu_ms=%.1f caller_cpu_ms=%.1f resident_mb=%.1f "
                 "background_measuring_s=%.1f plans_measured=%lld\n",
        options.createOnce.c_str (), 1000.0 * engine.createSeconds, 1000.0 * createCpuSeconds, 1000.0 * callerCpuSeconds,
        residentMb, measuringSeconds,
        static_cast<long long> (dsp::FftPlanner::process ().counts ().measured - measuredBefore));
    std::fflush (stdout);
}

// This program run again with the arguments; false when it failed.
bool runChild (const char* self, const std::vector<std::string>& arguments)
{
    std::string command = std::string ("'") + self + "'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    std::fflush (stdout);
    return std::system (command.c_str ()) == 0;
}

// The create of a module that composes with one slot, in ten fresh
// processes without a wisdom folder (plans estimated, nothing measured):
// the median and the range.
void runSlotCreateCases (const char* self)
{
    std::vector<double> millis;
    for (int run = 0; run < 10; ++run)
    {
        const std::string command = std::string ("'") + self + "' --create-once slots1_no_wisdom_folder --create-slots 1 --wisdom-folder -";
        std::fflush (stdout);
        if (std::FILE* child = popen (command.c_str (), "r"))
        {
            char line[512];
            while (std::fgets (line, sizeof line, child) != nullptr)
                if (const char* field = std::strstr (line, "ours_create_ms="))
                    millis.push_back (std::atof (field + std::strlen ("ours_create_ms=")));
            pclose (child);
        }
    }
    if (millis.empty ())
        return;
    std::sort (millis.begin (), millis.end ());
    std::printf ("case=ir10s_r23_slots1_create_no_wisdom_folder runs=%zu ours_create_median_ms=%.1f ours_create_min_ms=%.1f "
                 "ours_create_max_ms=%.1f\n",
        millis.size (), millis[millis.size () / 2], millis.front (), millis.back ());
    std::fflush (stdout);
}

void runCreateCases (const char* self, const Options& options)
{
    if (!options.only.empty () && std::string ("ir10s_r23_create").find (options.only) == std::string::npos)
        return;
    char folder[] = "/tmp/zorvan-create-wisdom-XXXXXX";
    if (mkdtemp (folder) == nullptr)
    {
        std::printf ("case=ir10s_r23_create skipped: no temporary folder\n");
        return;
    }
    runChild (self, { "--create-once", "no_wisdom_file", "--wisdom-folder", folder });
    runChild (self, { "--create-once", "with_wisdom_file", "--wisdom-folder", folder });
    runChild (self, { "--create-once", "no_wisdom_folder", "--wisdom-folder", "-" });
    std::error_code error;
    std::filesystem::remove_all (folder, error);
    runSlotCreateCases (self);
}

Options parseOptions (int argc, char** argv)
{
    Options options;
    // Switches without a value and the option each one sets or clears.
    const std::pair<const char*, bool*> switches[] = {
        { "--no-paced", &options.paced },
        { "--no-offline", &options.offline },
        { "--ours-only", &options.oursOnly },
        { "--no-gate", &options.gate },
        { "--no-moving", &options.moving },
        { "--no-loaded", &options.loaded },
        { "--no-memory", &options.memory },
        { "--no-small-blocks", &options.smallBlocks },
        { "--realtime-moving", &options.realtimeMoving },
        { "--realtime-small-blocks", &options.realtimeSmallBlocks },
        { "--no-composition", &options.composition },
        { "--no-create", &options.create },
        { "--moving-whole", &options.movingWhole },
        { "--lock-memory", &options.lockMemory },
        { "--floor", &options.floor },
    };
    auto switchFor = [&switches] (const std::string& option) -> bool*
    {
        for (const auto& [name, flag] : switches)
            if (option == name)
                return flag;
        return nullptr;
    };
    for (int i = 1; i < argc; ++i)
    {
        const std::string option (argv[i]);
        auto value = [&] () -> const char*
        {
            if (i + 1 >= argc)
            {
                std::fprintf (stderr, "%s needs a value\n", option.c_str ());
                std::exit (2);
            }
            return argv[++i];
        };
        if (option == "--offline-seconds")
            options.offlineSeconds = std::atof (value ());
        else if (option == "--paced-seconds")
            options.pacedSeconds = std::atof (value ());
        else if (option == "--runs")
            options.runs = std::max (1, std::atoi (value ()));
        else if (option == "--row")
            options.offlineRow = options.pacedRow = std::atoi (value ());
        else if (option == "--offline-row")
            options.offlineRow = std::atoi (value ());
        else if (option == "--paced-row")
            options.pacedRow = std::atoi (value ());
        else if (option == "--dsp-buffer")
            options.dspBuffer = std::atoi (value ());
        else if (option == "--only")
            options.only = value ();
        else if (option == "--wisdom-folder")
            options.wisdomFolder = value ();
        else if (option == "--create-once")
            options.createOnce = value ();
        else if (option == "--worst")
            options.worstCalls = std::max (0, std::atoi (value ()));
        else if (option == "--create-slots")
            options.createSlots = std::max (0, std::atoi (value ()));
        else if (bool* flag = switchFor (option))
            *flag = option.rfind ("--no-", 0) != 0; // "--no-x" clears, any other switch sets
        else
        {
            std::fprintf (stderr, "unknown option %s\n", option.c_str ());
            std::exit (2);
        }
    }
    auto isModuleRow = [] (int row)
    { return row >= ConvolverModule::firstRow && row < ConvolverModule::firstRow + ConvolverModule::rowCount; };
    if (!isModuleRow (options.offlineRow) || !isModuleRow (options.pacedRow))
    {
        std::fprintf (stderr, "rows must be 18..25\n");
        std::exit (2);
    }
    return options;
}

} // namespace

int main (int argc, char** argv)
{
    const Options options = parseOptions (argc, argv);
    dsp::ScopedNoDenormals noDenormals; // as the host's audio thread
    if (options.wisdomFolder != "-" && !bench_support::useWisdomFolder (options.wisdomFolder))
        return 2;
    if (options.lockMemory && mlockall (MCL_CURRENT | MCL_FUTURE) != 0)
        std::printf ("# --lock-memory: mlockall refused, pages not locked\n");
    if (!options.createOnce.empty ())
    {
        runCreateOnce (options);
        return 0;
    }
    std::printf ("# zita-convolver %d.%d; ours: offline row %d, paced row %d, processing size %d\n",
        zita_convolver_major_version (), zita_convolver_minor_version (), options.offlineRow, options.pacedRow,
        options.dspBuffer);
    for (double irSeconds : { 2.0, 10.0 })
        for (int block : { 64, 256, 1024 })
            runCase (irSeconds, block, options);
    if (options.paced && options.smallBlocks)
        for (int block : { 16, 32 })
            runSmallBlockCase (10.0, block, options);
    for (double irSeconds : { 2.0, 10.0 })
    {
        if (options.memory)
            runMemoryCase (irSeconds, options);
        if (options.moving)
            for (int slotCount : { 0, 1, 4 })
                for (int block : { 64, 256 })
                    for (int row : { 20, 23 })
                        if (slotCount == 0 || options.composition)
                            runMovingCase (irSeconds, block, row, slotCount, options);
        if (options.loaded)
            for (int block : { 64, 256, 1024 })
                runLoadedCase (irSeconds, block, options);
    }
    if (options.create)
        runCreateCases (argv[0], options);
    return 0;
}
