// The spectrum multiply-accumulate kernels of the signal layer (single,
// pair, sum of four) against a bandwidth bound: a plain streaming read of
// the same arrays. Two residencies per size:
//   hot:      one set of arrays, used again and again (as a small stage's
//             spectra stay in the first- or second-level cache);
//   streamed: a ring of array sets of about 64 MiB, a new set per iteration
//             (as the tail stage's kernel partitions and accumulators come
//             from the last-level cache or memory).
// Counters: bytes = bytes read per call (written bytes not counted), so
// bytes_per_second of a kernel and of its bound compare directly.
// Run: dsp_simd_bench [--benchmark_filter=...] [--benchmark_repetitions=N]
#include "platform/dsp/DspMemory.h"
#include "platform/dsp/DspSimd.h"

#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace
{

constexpr size_t streamedRingBytes = size_t (64) << 20;

// arraysPerSet arrays of n doubles each, in sets; a hot ring has one set.
class ArrayRing
{
public:
    ArrayRing (int n, int arraysPerSet, bool streamed)
        : n (n)
        , arraysPerSet (arraysPerSet)
    {
        const size_t setBytes = size_t (n) * sizeof (double) * size_t (arraysPerSet);
        const size_t sets = streamed ? std::max (size_t (2), streamedRingBytes / setBytes) : 1;
        std::mt19937_64 random (5);
        std::uniform_real_distribution<double> uniform (-1.0, 1.0);
        for (size_t i = 0; i < sets * size_t (arraysPerSet); ++i)
        {
            auto* data = static_cast<double*> (dsp::dspMalloc (size_t (n) * sizeof (double)));
            for (int j = 0; j < n; ++j)
                data[j] = uniform (random) * 1e-3; // accumulators stay bounded over many runs
            arrays.push_back (data);
        }
        setCount = sets;
    }
    ~ArrayRing ()
    {
        for (double* data : arrays)
            dsp::dspFree (data);
    }
    ArrayRing (const ArrayRing&) = delete;
    ArrayRing& operator= (const ArrayRing&) = delete;

    // The arrays of the next set.
    double* const* next ()
    {
        double* const* set = arrays.data () + position * size_t (arraysPerSet);
        position = position + 1 == setCount ? 0 : position + 1;
        return set;
    }

    const int n;

private:
    int arraysPerSet;
    size_t setCount = 1;
    size_t position = 0;
    std::vector<double*> arrays;
};

bool isStreamed (const benchmark::State& state) { return state.range (1) != 0; }

void reportBytes (benchmark::State& state, int arraysRead)
{
    state.SetBytesProcessed (int64_t (state.iterations ()) * state.range (0) * int64_t (sizeof (double)) * arraysRead);
}

// a, b, accumulator.
void single (benchmark::State& state)
{
    ArrayRing ring (static_cast<int> (state.range (0)), 3, isStreamed (state));
    const auto& kernels = dsp::simd::kernels ();
    for (auto _ : state)
    {
        double* const* set = ring.next ();
        kernels.multiplyAccumulate (set[0], set[1], set[2], ring.n);
        benchmark::ClobberMemory ();
    }
    reportBytes (state, 3);
}

// a, b0, accumulator0, b1, accumulator1.
void pair (benchmark::State& state)
{
    ArrayRing ring (static_cast<int> (state.range (0)), 5, isStreamed (state));
    const auto& kernels = dsp::simd::kernels ();
    for (auto _ : state)
    {
        double* const* set = ring.next ();
        kernels.multiplyAccumulatePair (set[0], set[1], set[2], set[3], set[4], ring.n);
        benchmark::ClobberMemory ();
    }
    reportBytes (state, 5);
}

// Four inputs, four kernels, one accumulator.
void sumOfFour (benchmark::State& state)
{
    ArrayRing ring (static_cast<int> (state.range (0)), 9, isStreamed (state));
    const auto& kernels = dsp::simd::kernels ();
    for (auto _ : state)
    {
        double* const* set = ring.next ();
        const double* inputs[4] = { set[0], set[1], set[2], set[3] };
        const double* partitions[4] = { set[4], set[5], set[6], set[7] };
        kernels.multiplyAccumulateSum (inputs, partitions, 4, set[8], ring.n);
        benchmark::ClobberMemory ();
    }
    reportBytes (state, 9);
}

// The same three over the split layout, in each split form this
// processor runs (argument form: its index in runnableSplitKernelSets; the
// label names it), plus the first write (a plain product into the
// accumulator, which is not read).
const dsp::simd::SplitKernels& splitForm (benchmark::State& state)
{
    const auto sets = dsp::simd::runnableSplitKernelSets ();
    const auto* set = sets[std::min (static_cast<size_t> (state.range (2)), sets.size () - 1)];
    state.SetLabel (set->name);
    return *set;
}

void splitSingle (benchmark::State& state)
{
    ArrayRing ring (static_cast<int> (state.range (0)), 3, isStreamed (state));
    const auto& kernels = splitForm (state);
    for (auto _ : state)
    {
        double* const* set = ring.next ();
        kernels.multiplyAccumulate (set[0], set[1], set[2], ring.n);
        benchmark::ClobberMemory ();
    }
    reportBytes (state, 3);
}

void splitFirstWrite (benchmark::State& state)
{
    ArrayRing ring (static_cast<int> (state.range (0)), 3, isStreamed (state));
    const auto& kernels = splitForm (state);
    for (auto _ : state)
    {
        double* const* set = ring.next ();
        kernels.multiply (set[0], set[1], set[2], ring.n);
        benchmark::ClobberMemory ();
    }
    reportBytes (state, 2);
}

void splitPair (benchmark::State& state)
{
    ArrayRing ring (static_cast<int> (state.range (0)), 5, isStreamed (state));
    const auto& kernels = splitForm (state);
    for (auto _ : state)
    {
        double* const* set = ring.next ();
        kernels.multiplyAccumulatePair (set[0], set[1], set[2], false, set[3], set[4], false, ring.n);
        benchmark::ClobberMemory ();
    }
    reportBytes (state, 5);
}

void splitSumOfFour (benchmark::State& state)
{
    ArrayRing ring (static_cast<int> (state.range (0)), 9, isStreamed (state));
    const auto& kernels = splitForm (state);
    for (auto _ : state)
    {
        double* const* set = ring.next ();
        const double* inputs[4] = { set[0], set[1], set[2], set[3] };
        const double* partitions[4] = { set[4], set[5], set[6], set[7] };
        kernels.multiplyAccumulateSum (inputs, partitions, 4, set[8], ring.n, false);
        benchmark::ClobberMemory ();
    }
    reportBytes (state, 9);
}

// The bound: every array of a set read once, summed in eight registers (enough
// independent sums that the additions' latency does not bound it).
__attribute__ ((target ("avx2"))) double readArrays (double* const* set, int arrays, int n)
{
    __m256d s[8];
    for (auto& sum : s)
        sum = _mm256_setzero_pd ();
    for (int a = 0; a < arrays; ++a)
    {
        const double* data = set[a];
        for (int i = 0; i + 32 <= n; i += 32)
            for (int r = 0; r < 8; ++r)
                s[r] = _mm256_add_pd (s[r], _mm256_load_pd (data + i + 4 * r));
    }
    for (int r = 1; r < 8; ++r)
        s[0] = _mm256_add_pd (s[0], s[r]);
    double lanes[4];
    _mm256_storeu_pd (lanes, s[0]);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

void readBound (benchmark::State& state)
{
    const int arrays = static_cast<int> (state.range (2));
    ArrayRing ring (static_cast<int> (state.range (0)), arrays, isStreamed (state));
    for (auto _ : state)
        benchmark::DoNotOptimize (readArrays (ring.next (), arrays, ring.n));
    reportBytes (state, arrays);
}

// Transform sizes of the stages: 2 x host block 64 up to 2 x the tail's 8192.
void kernelSizes (benchmark::internal::Benchmark* bench)
{
    for (int64_t streamed : { 0, 1 })
        for (int64_t n : { 128, 512, 2048, 16384 })
            bench->Args ({ n, streamed });
}

void splitSizes (benchmark::internal::Benchmark* bench)
{
    for (int64_t form = 0; form < static_cast<int64_t> (dsp::simd::runnableSplitKernelSets ().size ()); ++form)
        for (int64_t streamed : { 0, 1 })
            for (int64_t n : { 128, 512, 2048, 16384 })
                bench->Args ({ n, streamed, form });
}

void boundSizes (benchmark::internal::Benchmark* bench)
{
    for (int64_t arrays : { 3, 5, 9 })
        for (int64_t streamed : { 0, 1 })
            for (int64_t n : { 128, 512, 2048, 16384 })
                bench->Args ({ n, streamed, arrays });
}

} // namespace

BENCHMARK (single)->Apply (kernelSizes)->ArgNames ({ "n", "streamed" });
BENCHMARK (pair)->Apply (kernelSizes)->ArgNames ({ "n", "streamed" });
BENCHMARK (sumOfFour)->Apply (kernelSizes)->ArgNames ({ "n", "streamed" });
BENCHMARK (splitSingle)->Apply (splitSizes)->ArgNames ({ "n", "streamed", "form" });
BENCHMARK (splitFirstWrite)->Apply (splitSizes)->ArgNames ({ "n", "streamed", "form" });
BENCHMARK (splitPair)->Apply (splitSizes)->ArgNames ({ "n", "streamed", "form" });
BENCHMARK (splitSumOfFour)->Apply (splitSizes)->ArgNames ({ "n", "streamed", "form" });
BENCHMARK (readBound)->Apply (boundSizes)->ArgNames ({ "n", "streamed", "arrays" });

int main (int argc, char** argv)
{
    std::printf ("kernel set: %s\n", dsp::simd::kernels ().name);
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks ();
    benchmark::Shutdown ();
    return 0;
}
