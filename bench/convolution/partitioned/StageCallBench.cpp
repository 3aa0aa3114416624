// Where the audio thread's time goes in the worst calls: one stereo
// convolver module, paced at one host block per period, every stage of both
// channels timed on its own in every call (the stages are driven as the
// channel drives them, mode "output own"). Per case it prints the call time
// percentiles (wall time, and the audio thread's own CPU time, which leaves
// out the time the system gave other threads), the CPU time per second of
// audio (the audio thread's, and the process's with the stage threads)
// and, for the calls at or
// above the p99.9 call time and for
// the median call, the mean time of each stage (both channels summed), and
// how many calls each stage took a quarter of the period or more in, and
// in how many calls over half the period it took the largest share.
//
// Options: --seconds S (10, of audio per case), --only SUBSTRING, --row N
// (both rows 20 and 23 otherwise), --unpaced (no sleeping between calls),
// --worst-calls N (also list the N slowest calls: their sample position
// within the processing block and each stage's time per channel),
// --by-position (also the plan's own cost, apart from the machine's
// stalls: see printByPosition). FFT plans are measured into
// /tmp/zorvan-bench-fft-wisdom first (kept between runs; see
// bench/support/BenchWisdom.h).
#include "convolution/partitioned/ConvolverModule.h"
#include "convolution/partitioned/ThreadedStage.h"
#include "foundation/MemoryPool.h"
#include "platform/dsp/DspMemory.h"
#include "tests/convolution/ConvolutionReference.h"
#include "bench/support/BenchWisdom.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace
{

constexpr int sampleRate = 48000;

struct Options
{
    double seconds = 10;
    std::string only;
    int row = 0; // 0: rows 20 and 23
    bool paced = true;
    int worstCalls = 0;
    bool byPosition = false;
};

int64_t nowNanos ()
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return int64_t (t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t clockNanos (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return int64_t (t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The calling thread's CPU time: a call's own work, without the time the
// system gave other threads meanwhile.
int64_t threadCpuNanos () { return clockNanos (CLOCK_THREAD_CPUTIME_ID); }

// What the audio thread met of each channel's stage thread: waits for its
// claims and hand-ins (and the longest), steps it took over, waits for a
// taken-over worker to let go of an input, late block starts.
void printThreadedStages (const std::vector<PartitionStage*> (&stages)[2])
{
    for (int ch = 0; ch < 2; ++ch)
        for (PartitionStage* stage : stages[ch])
            if (const auto* threaded = dynamic_cast<const ThreadedStage*> (stage); threaded != nullptr && threaded->isThreaded ())
                std::printf ("  threaded_stage=%s ch=%d step_waits=%lld longest_step_wait_us=%lld taken_over=%lld let_go_waits=%lld "
                             "late_starts=%lld worker_steps=%lld\n",
                    threaded->name ().text (), ch, static_cast<long long> (threaded->audioStepWaits ()),
                    static_cast<long long> (threaded->longestAudioStepWaitMicros ()), static_cast<long long> (threaded->stepsTakenOver ()),
                    static_cast<long long> (threaded->waitsForWorkerToLetGo ()), static_cast<long long> (threaded->lateBlockStarts ()),
                    static_cast<long long> (threaded->workerJobSteps ()));
}

int64_t median (std::vector<int64_t> values)
{
    std::sort (values.begin (), values.end ());
    return values.empty () ? 0 : values[values.size () / 2];
}

// The plan's own cost per call, apart from the machine's stalls (a virtual
// machine's pauses, interrupts, other processes), which strike calls at
// random: every stage's blocks repeat with 8192 samples (the largest
// partition), so a call's work depends on its place in that cycle alone.
// Per place, the median over the cycles of the call's time (wall, and the
// audio thread's CPU time); printed: the largest of these medians (the
// plan's worst call), their mean as CPU per second of audio, and at the
// worst place each stage's median (both channels summed).
void printByPosition (const std::vector<int64_t>& totals, const std::vector<int64_t>& cpuTotals,
    const std::vector<int64_t>& perStage, const std::vector<std::string>& names, size_t skip, int block)
{
    const size_t cycleCalls = static_cast<size_t> (std::max (1, 8192 / block));
    const size_t stageCount = names.size ();
    const size_t first = (skip + cycleCalls - 1) / cycleCalls * cycleCalls; // whole cycles only
    std::vector<int64_t> wall (cycleCalls), cpu (cycleCalls);
    for (size_t place = 0; place < cycleCalls; ++place)
    {
        std::vector<int64_t> w, c;
        for (size_t call = first + place; call < totals.size (); call += cycleCalls)
        {
            w.push_back (totals[call]);
            c.push_back (cpuTotals[call]);
        }
        wall[place] = median (w);
        cpu[place] = median (c);
    }
    const size_t worst = static_cast<size_t> (std::max_element (wall.begin (), wall.end ()) - wall.begin ());
    const size_t worstCpu = static_cast<size_t> (std::max_element (cpu.begin (), cpu.end ()) - cpu.begin ());
    double cpuSum = 0;
    for (const int64_t t : cpu)
        cpuSum += static_cast<double> (t);
    const double cycleSeconds = static_cast<double> (cycleCalls) * block / sampleRate;
    std::printf ("  by_position cycles=%zu worst_place=%zu worst_median_ms=%.3f worst_cpu_median_ms=%.3f median_cpu_per_s=%.5f "
                 "period_ms=%.3f\n",
        (totals.size () - first) / cycleCalls, worst, wall[worst] / 1e6, cpu[worstCpu] / 1e6, cpuSum / 1e9 / cycleSeconds,
        1e3 * block / sampleRate);
    std::printf ("  by_position_stages place=%zu", worst);
    for (size_t s = 0; s < stageCount; ++s)
    {
        std::vector<int64_t> t;
        for (size_t call = first + worst; call < totals.size (); call += cycleCalls)
            t.push_back (perStage[call * stageCount + s]);
        std::printf (" %s=%.3f", names[s].c_str (), median (t) / 1e6);
    }
    std::printf ("\n");
}

void runCase (double irSeconds, int block, int row, const Options& options)
{
    char name[64];
    std::snprintf (name, sizeof name, "ir%gs_b%d_row%d", irSeconds, block, row);
    if (!options.only.empty () && std::string (name).find (options.only) == std::string::npos)
        return;
    const auto irLength = static_cast<int64_t> (irSeconds * sampleRate);
    std::vector<double> irLeft = convolution_testing::decayingNoise (1000 + static_cast<uint64_t> (irSeconds), irLength);
    std::vector<double> irRight = convolution_testing::decayingNoise (2000 + static_cast<uint64_t> (irSeconds), irLength);
    const int64_t inputFrames = 12 * sampleRate;
    std::vector<double> inLeft = convolution_testing::whiteNoise (11, inputFrames);
    std::vector<double> inRight = convolution_testing::whiteNoise (12, inputFrames);

    CountedRef<MemoryPool> pool (new MemoryPool ());
    ConvolverModule module (pool, nullptr);
    ConvolverModuleSetup setup;
    setup.kernelLength = static_cast<int32_t> (irLength);
    setup.zeroLatencyBlock = block;
    setup.samplesPerCall = 8192;
    setup.firstKernelLeft = irLeft.data ();
    setup.firstKernelRight = irRight.data ();
    if (!module.create (setup, ConvolverModule::rowConstants (row)))
    {
        std::fprintf (stderr, "module refused\n");
        std::exit (2);
    }
    bench_support::waitForMeasuredPlans ();
    // Stage lists of both channels: the same names in the same order.
    std::vector<PartitionStage*> stages[2];
    std::vector<std::string> names;
    for (int ch = 0; ch < 2; ++ch)
    {
        ChannelConvolver& channel = module.channel (ch);
        for (int32_t i = 0; i < channel.stageCount (); ++i)
        {
            stages[ch].push_back (channel.stageAt (i).get ());
            if (ch == 0)
                names.emplace_back (channel.stageNameAt (i).text ());
        }
        if (channel.pieceHeadStage ())
        {
            stages[ch].push_back (channel.pieceHeadStage ().get ());
            if (ch == 0)
                names.emplace_back (channel.pieceHeadStage ()->name ().text ());
        }
    }
    const size_t stageCount = names.size ();
    const int64_t calls = static_cast<int64_t> (options.seconds * sampleRate / block);
    std::vector<int64_t> perStage (static_cast<size_t> (calls) * stageCount);
    std::vector<int64_t> perChannelStage (static_cast<size_t> (calls) * stageCount * 2);
    std::vector<int64_t> totals (static_cast<size_t> (calls)), cpuTotals (static_cast<size_t> (calls));
    std::vector<double> out (static_cast<size_t> (block));
    const int64_t periodNanos = int64_t (1e9 * block / sampleRate);
    int64_t next = nowNanos ();
    // The skipped first second is left out of the process's CPU time too.
    const auto skip = static_cast<size_t> (std::min<int64_t> (calls / 2, sampleRate / block));
    int64_t processCpuStart = clockNanos (CLOCK_PROCESS_CPUTIME_ID);
    for (int64_t c = 0; c < calls; ++c)
    {
        if (static_cast<size_t> (c) == skip)
            processCpuStart = clockNanos (CLOCK_PROCESS_CPUTIME_ID);
        if (options.paced)
        {
            next += periodNanos;
            timespec at { static_cast<time_t> (next / 1000000000), static_cast<long> (next % 1000000000) };
            clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        }
        const int64_t offset = (c * block) % (inputFrames - block + 1);
        const int64_t callStart = nowNanos ();
        const int64_t cpuStart = threadCpuNanos ();
        for (int ch = 0; ch < 2; ++ch)
        {
            const double* input = (ch == 0 ? inLeft : inRight).data () + offset;
            std::fill (out.begin (), out.end (), 0.0);
            for (size_t s = 0; s < stageCount; ++s)
            {
                const int64_t start = nowNanos ();
                stages[ch][s]->process (ch, input, out.data (), block, ProcessMode::outputOwn);
                const int64_t took = nowNanos () - start;
                perStage[static_cast<size_t> (c) * stageCount + s] += took;
                perChannelStage[(static_cast<size_t> (c) * 2 + static_cast<size_t> (ch)) * stageCount + s] = took;
            }
        }
        totals[static_cast<size_t> (c)] = nowNanos () - callStart;
        cpuTotals[static_cast<size_t> (c)] = threadCpuNanos () - cpuStart;
    }
    const int64_t processCpuEnd = clockNanos (CLOCK_PROCESS_CPUTIME_ID);
    printThreadedStages (stages);
    // The first second is skipped: set-up, first kernels, cold caches.
    std::vector<int64_t> sorted (totals.begin () + static_cast<long> (skip), totals.end ());
    std::sort (sorted.begin (), sorted.end ());
    auto quantile = [&sorted] (double q) { return sorted[std::min (sorted.size () - 1, static_cast<size_t> (q * double (sorted.size ())))]; };
    const int64_t p999 = quantile (0.999);
    const int64_t p50 = quantile (0.5);
    int64_t overHalf = 0, overPeriod = 0, cpuOverHalf = 0, audioCpu = 0;
    for (size_t c = skip; c < totals.size (); ++c)
    {
        audioCpu += cpuTotals[c];
        overHalf += totals[c] > periodNanos / 2 ? 1 : 0;
        overPeriod += totals[c] > periodNanos ? 1 : 0;
        cpuOverHalf += cpuTotals[c] > periodNanos / 2 ? 1 : 0;
    }
    std::vector<int64_t> sortedCpu (cpuTotals.begin () + static_cast<long> (skip), cpuTotals.end ());
    std::sort (sortedCpu.begin (), sortedCpu.end ());
    const int64_t cpuP999 = sortedCpu[std::min (sortedCpu.size () - 1, static_cast<size_t> (0.999 * double (sortedCpu.size ())))];
    std::printf ("case=%s period_ms=%.3f p50_ms=%.3f p999_ms=%.3f max_ms=%.3f over_half_period=%lld over_period=%lld cpu_p999_ms=%.3f "
                 "cpu_max_ms=%.3f cpu_over_half_period=%lld audio_cpu_per_s=%.5f process_cpu_per_s=%.5f\n",
        name, periodNanos / 1e6, p50 / 1e6, p999 / 1e6, sorted.back () / 1e6, static_cast<long long> (overHalf),
        static_cast<long long> (overPeriod), cpuP999 / 1e6,
        sortedCpu.back () / 1e6, static_cast<long long> (cpuOverHalf),
        audioCpu / 1e9 / (double (totals.size () - skip) * block / sampleRate),
        (processCpuEnd - processCpuStart) / 1e9 / (double (totals.size () - skip) * block / sampleRate));
    // Mean per stage over the worst calls (>= p99.9) and over calls near the median.
    // Calls in which one stage (both channels) took a quarter of the period
    // or more by itself: the stage's own peaks, apart from the system's.
    // And in how many of the calls over half the period each stage took
    // the largest share.
    std::vector<int64_t> overQuarter (stageCount), largestOverHalf (stageCount);
    for (size_t c = skip; c < totals.size (); ++c)
    {
        size_t largest = 0;
        for (size_t s = 0; s < stageCount; ++s)
        {
            overQuarter[s] += perStage[c * stageCount + s] > periodNanos / 4 ? 1 : 0;
            largest = perStage[c * stageCount + s] > perStage[c * stageCount + largest] ? s : largest;
        }
        largestOverHalf[largest] += totals[c] > periodNanos / 2 ? 1 : 0;
    }
    std::vector<double> worst (stageCount), typical (stageCount);
    int64_t worstCount = 0, typicalCount = 0;
    for (size_t c = skip; c < totals.size (); ++c)
    {
        const bool isWorst = totals[c] >= p999;
        const bool isTypical = totals[c] >= p50 * 9 / 10 && totals[c] <= p50 * 11 / 10;
        for (size_t s = 0; s < stageCount; ++s)
        {
            const double ms = perStage[c * stageCount + s] / 1e6;
            if (isWorst)
                worst[s] += ms;
            if (isTypical)
                typical[s] += ms;
        }
        worstCount += isWorst ? 1 : 0;
        typicalCount += isTypical ? 1 : 0;
    }
    for (size_t s = 0; s < stageCount; ++s)
        std::printf ("  stage=%s worst_calls_mean_ms=%.3f median_calls_mean_ms=%.3f calls_over_quarter_period=%lld "
                     "largest_in_calls_over_half=%lld\n",
            names[s].c_str (), worst[s] / double (std::max<int64_t> (worstCount, 1)),
            typical[s] / double (std::max<int64_t> (typicalCount, 1)), static_cast<long long> (overQuarter[s]),
            static_cast<long long> (largestOverHalf[s]));
    std::printf ("  worst_calls=%lld\n", static_cast<long long> (worstCount));
    if (options.byPosition)
        printByPosition (totals, cpuTotals, perStage, names, skip, block);
    std::vector<size_t> order;
    for (size_t c = skip; c < totals.size (); ++c)
        order.push_back (c);
    const size_t listed = std::min (order.size (), static_cast<size_t> (std::max (options.worstCalls, 0)));
    std::partial_sort (order.begin (), order.begin () + static_cast<long> (listed), order.end (),
        [&totals] (size_t a, size_t b) { return totals[a] > totals[b]; });
    for (size_t w = 0; w < listed; ++w)
    {
        const size_t c = order[w];
        std::printf ("  call=%zu at_sample_of_8192=%lld total_ms=%.3f", c, static_cast<long long> ((int64_t (c) * block) % 8192),
            totals[c] / 1e6);
        for (size_t s = 0; s < stageCount; ++s)
            std::printf (" %s=%.3f/%.3f", names[s].c_str (), perChannelStage[(c * 2) * stageCount + s] / 1e6,
                perChannelStage[(c * 2 + 1) * stageCount + s] / 1e6);
        std::printf ("\n");
    }
    std::fflush (stdout);
}

Options parseOptions (int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option (argv[i]);
        if (option == "--seconds" && i + 1 < argc)
            options.seconds = std::atof (argv[++i]);
        else if (option == "--only" && i + 1 < argc)
            options.only = argv[++i];
        else if (option == "--row" && i + 1 < argc)
            options.row = std::atoi (argv[++i]);
        else if (option == "--unpaced")
            options.paced = false;
        else if (option == "--worst-calls" && i + 1 < argc)
            options.worstCalls = std::atoi (argv[++i]);
        else if (option == "--by-position")
            options.byPosition = true;
        else
        {
            std::fprintf (stderr, "usage: stage_call_bench [--seconds S] [--only SUBSTRING] [--row N] [--unpaced] [--worst-calls N] [--by-position]\n");
            std::exit (2);
        }
    }
    return options;
}

} // namespace

int main (int argc, char** argv)
{
    const Options options = parseOptions (argc, argv);
    dsp::ScopedNoDenormals noDenormals;
    if (!bench_support::useWisdomFolder (bench_support::defaultWisdomFolder))
        return 2;
    for (int row : { 20, 23 })
    {
        if (options.row != 0 && row != options.row)
            continue;
        for (double irSeconds : { 2.0, 10.0 })
            for (int block : { 16, 32, 64, 256, 1024 })
                runCase (irSeconds, block, row, options);
    }
    return 0;
}
