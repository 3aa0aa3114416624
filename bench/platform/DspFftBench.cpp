// The signal layer's transform pair and spectrum arithmetic against raw
// FFTW r2c/c2r (out of place, FFTW_MEASURE) on the same sizes, in one
// process. The layer's plans are measured as a plug-in's are once its
// wisdom file exists (the folder of --wisdom-folder=DIR, kept between runs;
// each size waits for its measurements before it is timed). After the
// Google Benchmark cases, one line per size (every power of two from 32 to
// 1048576) compares the two, each timed as the median of interleaved
// rounds:
//   case=fft<N> ours_ns=<x> apart_ns=<a> split_ns=<s> peer_ns=<y> ratio=<x/y> apart_ratio=<a/y> split_ratio=<s/y>
// (ours: in place, forward then inverse; apart: forwardTo then inverseTo;
// split: in place, forwardSplit then inverseSplit; apart's spectrum with the
// two spare doubles of FftSpec::Room),
// between two lines with the machine's load average. --min-size=N and
// --max-size=N narrow the comparison's sizes.
#include "platform/dsp/DspFft.h"
#include "platform/dsp/DspFftPass.h"
#include "platform/dsp/DspMemory.h"
#include "platform/dsp/DspSimd.h"
#include "bench/support/BenchWisdom.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{

struct AlignedDoubles
{
    explicit AlignedDoubles (size_t count)
        : data (static_cast<double*> (dsp::dspMalloc (count * sizeof (double))))
    {
        std::mt19937_64 random (3);
        std::uniform_real_distribution<double> uniform (-1.0, 1.0);
        for (size_t i = 0; i < count; ++i)
            data[i] = uniform (random);
    }
    ~AlignedDoubles () { dsp::dspFree (data); }
    AlignedDoubles (const AlignedDoubles&) = delete;
    AlignedDoubles& operator= (const AlignedDoubles&) = delete;
    double* data;
};

int orderOf (int64_t n)
{
    int order = 0;
    while ((int64_t (1) << order) < n)
        ++order;
    return order;
}

void layerForwardInverse (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    auto spec = dsp::FftSpec::create (orderOf (n));
    bench_support::waitForMeasuredPlans ();
    AlignedDoubles data (static_cast<size_t> (n));
    AlignedDoubles work (spec->workBufferBytes () / sizeof (double));
    for (auto _ : state)
    {
        spec->forward (data.data, work.data);
        spec->inverse (data.data, work.data);
        benchmark::DoNotOptimize (data.data);
        benchmark::ClobberMemory ();
    }
}

// An unscaled r2c/c2r round trip multiplies every value by n. Undoing it
// for the whole array once every few round trips keeps the values finite
// (so the peer never computes on infinities) at a negligible cost.
class PeerRoundTrips
{
public:
    explicit PeerRoundTrips (int n)
        : size (n)
        , correction (std::pow (1.0 / n, roundTripsPerCorrection))
    {
    }
    void afterRoundTrip (double* data)
    {
        if (++pending < roundTripsPerCorrection)
            return;
        pending = 0;
        for (int i = 0; i < size; ++i)
            data[i] *= correction;
    }

private:
    static constexpr int roundTripsPerCorrection = 8; // n^8 <= 2^136 for every size here
    int size;
    double correction;
    int pending = 0;
};

void fftwForwardInverse (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    AlignedDoubles data (static_cast<size_t> (n));
    AlignedDoubles bins (static_cast<size_t> (n) + 2);
    auto* complexBins = reinterpret_cast<fftw_complex*> (bins.data);
    fftw_plan forward = fftw_plan_dft_r2c_1d (n, data.data, complexBins, FFTW_MEASURE);
    fftw_plan inverse = fftw_plan_dft_c2r_1d (n, complexBins, data.data, FFTW_MEASURE | FFTW_DESTROY_INPUT);
    // Planning with FFTW_MEASURE overwrote the arrays.
    for (int i = 0; i < n; ++i)
        data.data[i] = std::sin (i * 0.1);
    PeerRoundTrips roundTrips (n);
    for (auto _ : state)
    {
        fftw_execute (forward);
        fftw_execute (inverse);
        roundTrips.afterRoundTrip (data.data);
        benchmark::DoNotOptimize (data.data);
        benchmark::ClobberMemory ();
    }
    fftw_destroy_plan (forward);
    fftw_destroy_plan (inverse);
}

void multiplyAccumulate (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    AlignedDoubles a (static_cast<size_t> (n)), b (static_cast<size_t> (n)), accumulator (static_cast<size_t> (n));
    for (auto _ : state)
    {
        dsp::multiplyAccumulateSpectra (a.data, b.data, accumulator.data, n);
        benchmark::DoNotOptimize (accumulator.data);
        benchmark::ClobberMemory ();
    }
}

void multiplyThenAdd (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    AlignedDoubles a (static_cast<size_t> (n)), b (static_cast<size_t> (n)), product (static_cast<size_t> (n)),
        accumulator (static_cast<size_t> (n));
    for (auto _ : state)
    {
        dsp::multiplySpectra (a.data, b.data, product.data, n);
        dsp::addVectors (product.data, accumulator.data, n);
        benchmark::DoNotOptimize (accumulator.data);
        benchmark::ClobberMemory ();
    }
}

} // namespace

BENCHMARK (layerForwardInverse)->Arg (128)->Arg (1024)->Arg (8192)->Arg (65536);
BENCHMARK (fftwForwardInverse)->Arg (128)->Arg (1024)->Arg (8192)->Arg (65536);
BENCHMARK (multiplyAccumulate)->Arg (1024)->Arg (8192);
BENCHMARK (multiplyThenAdd)->Arg (1024)->Arg (8192);

namespace
{
// The bin-pair passes alone, forward then inverse, apart (as in-place calls
// run them through a scratch array), in every form this processor runs
// (argument form: its index in runnableForms; the label names it): packed
// 0, split 1.
void binPairPass (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    const int half = n / 2;
    const auto forms = dsp::binpairs::runnableForms ();
    const auto* form = forms[std::min (static_cast<size_t> (state.range (1)), forms.size () - 1)];
    const bool split = state.range (2) != 0;
    state.SetLabel (std::string (form->name) + (split ? " split" : " packed"));
    AlignedDoubles bins (static_cast<size_t> (n)), spectrum (static_cast<size_t> (n));
    AlignedDoubles twiddles (static_cast<size_t> (dsp::binpairs::twiddleTableLength (half)));
    dsp::binpairs::fillTwiddles (twiddles.data, n);
    using dsp::binpairs::Direction;
    for (auto _ : state)
    {
        if (split)
        {
            form->forwardSplit (bins.data, spectrum.data, half, twiddles.data);
            form->inverseSplit (spectrum.data, bins.data, half, twiddles.data, 1.0 / n);
        }
        else
        {
            form->combine (bins.data, spectrum.data, half, twiddles.data, Direction::forward, 0.5);
            form->combine (spectrum.data, bins.data, half, twiddles.data, Direction::inverse, 1.0 / n);
        }
        benchmark::ClobberMemory ();
    }
}

void passCases (benchmark::internal::Benchmark* bench)
{
    for (int64_t form = 0; form < static_cast<int64_t> (dsp::binpairs::runnableForms ().size ()); ++form)
        for (int64_t split : { 0, 1 })
            for (int64_t n : { 64, 512, 2048, 16384 })
                bench->Args ({ n, form, split });
}
} // namespace

BENCHMARK (binPairPass)->Apply (passCases)->ArgNames ({ "n", "form", "split" });

namespace
{
// The load averages (1, 5, 15 minutes): on a shared machine they say how
// far to trust the figures.
void printLoadAverage ()
{
    std::ifstream file ("/proc/loadavg");
    std::string one, five, fifteen;
    if (file >> one >> five >> fifteen)
        std::printf ("load average: %s %s %s\n", one.c_str (), five.c_str (), fifteen.c_str ());
}

double median (std::vector<double> values)
{
    std::sort (values.begin (), values.end ());
    return values[values.size () / 2];
}

// Nanoseconds per forward+inverse pair, the median of rounds interleaved
// between the layer and FFTW so that machine load hits both alike (on a
// shared machine the best round flatters whichever side had a quiet moment).
void printComparison (int n)
{
    auto spec = dsp::FftSpec::create (orderOf (n), dsp::FftSpec::Forms::inPlaceAndOutOfPlace);
    bench_support::waitForMeasuredPlans ();
    // The out-of-place spectrum has the room that lets the largest sizes
    // run FFTW's real pair straight into it (its bins need two doubles more).
    constexpr auto room = dsp::FftSpec::Room::twoSpare;
    AlignedDoubles ours (static_cast<size_t> (n)), peer (static_cast<size_t> (n)), bins (static_cast<size_t> (n) + 2);
    AlignedDoubles apartSamples (static_cast<size_t> (n)), apartSpectrum (static_cast<size_t> (n + dsp::FftSpec::spareDoubles));
    auto* complexBins = reinterpret_cast<fftw_complex*> (bins.data);
    fftw_plan forward = fftw_plan_dft_r2c_1d (n, peer.data, complexBins, FFTW_MEASURE);
    fftw_plan inverse = fftw_plan_dft_c2r_1d (n, complexBins, peer.data, FFTW_MEASURE | FFTW_DESTROY_INPUT);
    for (int i = 0; i < n; ++i)
        ours.data[i] = peer.data[i] = apartSamples.data[i] = std::sin (i * 0.1);
    const int iterations = std::max (4, (1 << 22) / n);
    PeerRoundTrips peerRoundTrips (n);
    using Clock = std::chrono::steady_clock;
    AlignedDoubles split (static_cast<size_t> (n));
    std::copy (ours.data, ours.data + n, split.data);
    std::vector<double> oursNs, apartNs, splitNs, peerNs;
    for (int round = 0; round < 21; ++round)
    {
        const auto start = Clock::now ();
        for (int i = 0; i < iterations; ++i)
        {
            spec->forward (ours.data, nullptr);
            spec->inverse (ours.data, nullptr);
        }
        const auto inPlaceDone = Clock::now ();
        for (int i = 0; i < iterations; ++i)
        {
            spec->forwardTo (apartSamples.data, apartSpectrum.data, room);
            spec->inverseTo (apartSpectrum.data, apartSamples.data, room);
        }
        const auto apartDone = Clock::now ();
        for (int i = 0; i < iterations; ++i)
        {
            spec->forwardSplit (split.data);
            spec->inverseSplit (split.data);
        }
        const auto middle = Clock::now ();
        for (int i = 0; i < iterations; ++i)
        {
            fftw_execute (forward);
            fftw_execute (inverse);
            peerRoundTrips.afterRoundTrip (peer.data);
        }
        const auto end = Clock::now ();
        oursNs.push_back (std::chrono::duration<double, std::nano> (inPlaceDone - start).count () / iterations);
        apartNs.push_back (std::chrono::duration<double, std::nano> (apartDone - inPlaceDone).count () / iterations);
        splitNs.push_back (std::chrono::duration<double, std::nano> (middle - apartDone).count () / iterations);
        peerNs.push_back (std::chrono::duration<double, std::nano> (end - middle).count () / iterations);
    }
    const double oursMedian = median (oursNs), apartMedian = median (apartNs), splitMedian = median (splitNs);
    const double peerMedian = median (peerNs);
    std::printf ("case=fft%d ours_ns=%.1f apart_ns=%.1f split_ns=%.1f peer_ns=%.1f ratio=%.3f apart_ratio=%.3f split_ratio=%.3f\n", n,
        oursMedian, apartMedian, splitMedian, peerMedian, oursMedian / peerMedian, apartMedian / peerMedian, splitMedian / peerMedian);
    fftw_destroy_plan (forward);
    fftw_destroy_plan (inverse);
}
} // namespace

// Takes "--<name>=<value>" out of argv (before Google Benchmark reads the
// rest); fallback when absent.
std::string takeOption (int& argc, char** argv, const std::string& name, const std::string& fallback)
{
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument.rfind (prefix, 0) != 0)
            continue;
        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
        return argument.substr (prefix.size ());
    }
    return fallback;
}

int takeSizeOption (int& argc, char** argv, const std::string& name, int fallback)
{
    const int value = std::atoi (takeOption (argc, argv, name, "").c_str ());
    return value > 0 ? value : fallback;
}

int main (int argc, char** argv)
{
    const int minSize = takeSizeOption (argc, argv, "min-size", 32);
    const int maxSize = takeSizeOption (argc, argv, "max-size", 1048576);
    if (!bench_support::useWisdomFolder (takeOption (argc, argv, "wisdom-folder", bench_support::defaultWisdomFolder)))
        return 1;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks ();
    benchmark::Shutdown ();
    std::printf ("spectrum kernels: %s, bin-pair pass: %s\n", dsp::simd::kernels ().name, dsp::binpairs::chosenForm ().name);
    printLoadAverage ();
    for (int n = 32; n <= maxSize; n *= 2)
        if (n >= minSize)
            printComparison (n);
    printLoadAverage ();
    return 0;
}
