// Throughput of the time-domain engine rows 0 to 5 in multiply-adds per
// second (taps x samples x 2 channels per second), for kernels of 64, 256
// and 1024 taps, next to the processor's measured peak for the instruction
// set each row uses. The peak is measured, not looked up: a loop of
// independent multiply-add chains held in registers (no memory traffic),
// long enough to hide latency, for each form (x87 long double, scalar
// SSE2 double, packed SSE2 mulpd+addpd, AVX2 vfmadd231pd).
#include "convolution/engine/EnginePlayer.h"
#include "convolution/kernels/TimeDomainKernels.h"

#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <random>
#include <vector>

namespace
{

// Each row runs through an EnginePlayer in runRow, and the four peak loops run bare arithmetic.
// Both kinds report under the same counter name, MACs, so a row's figure divided by the peak of
// its form gives the share of the peak it reaches. registerRows must run before the library's run
// call in main, which then calls runRow once or more per row and tap count. The packed form is the
// one setting that outlives a benchmark: runRow sets it on entry and sets it again on exit, so the
// cases have to run one after another.
constexpr int samplesPerIteration = 2048;

void runRow (benchmark::State& state, int16_t row, PackedForm form)
{
    const int32_t taps = static_cast<int32_t> (state.range (0));
    // Tested before the form is changed, so a skipped case leaves the setting as it found it.
    if (form == PackedForm::avx2Fma && ! processorHasAvx2Fma())
    {
        state.SkipWithError ("no AVX2/FMA");
        return;
    }
    // Set before the player exists, so that its setup and its processing run under the same form.
    setPackedForm (form);
    auto pool = makeCounted<MemoryPool>();
    EnginePlayer player ("bench", pool, nullptr, nullptr);
    player.selectVariant (row, 64, taps, taps, 64, taps, -1, -1, 0, false);
    player.init();
    PoolBuffer kernel;
    kernel.allocate (pool, poolDoubles, taps, "");
    // The fixed seed gives the same kernel and input in every run, so that figures can be
    // compared.
    std::mt19937_64 random (1);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    for (int32_t i = 0; i < taps; ++i)
        kernel.doubles()[i] = uniform (random);
    std::vector<double> inL (samplesPerIteration), inR (samplesPerIteration), outL (samplesPerIteration),
        outR (samplesPerIteration);
    for (size_t i = 0; i < inL.size(); ++i)
        inL[i] = inR[i] = uniform (random);
    TimingAccumulator outside, inside;
    const int32_t step = player.samplesPerCall();
    for (auto _ : state)
    {
        // Covers the 2048 samples in calls of step samples: a step of 64 would make 32 calls. The
        // step has to divide 2048, or the last call would reach past the ends of the vectors.
        for (int at = 0; at < samplesPerIteration; at += step)
            player.process (&inL[at], &inR[at], &outL[at], &outR[at], kernel.doubles(), kernel.doubles(), outside,
                            inside, -1, -1, step);
        benchmark::DoNotOptimize (outL.data());
    }
    // With 64 taps an iteration counts 2 x 64 x 2048 = 262144 multiply-adds; kIsRate divides the
    // total by the measured time.
    state.counters["MACs"] = benchmark::Counter (2.0 * taps * samplesPerIteration * static_cast<double> (state.iterations()),
                                                 benchmark::Counter::kIsRate);
    // Leaves the AVX2 form wherever the processor has it, whichever form this case ran.
    setPackedForm (processorHasAvx2Fma() ? PackedForm::avx2Fma : PackedForm::sse2);
}

// --- Peaks: independent register-resident multiply-add chains. ---

constexpr int peakSteps = 1 << 16;

void peakX87 (benchmark::State& state)
{
    long double a[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // Each value moves from 1 towards x / (1 - m) = 1e-7 / 1e-6 = 0.1, so long runs neither
    // overflow nor sink into slow denormals. The other peaks use the same constants.
    const long double m = 0.999999, x = 1e-7;
    for (auto _ : state)
    {
        for (int i = 0; i < peakSteps; ++i)
            for (auto& v : a)
                v = v * m + x;
        benchmark::DoNotOptimize (a);
    }
    state.counters["MACs"] = benchmark::Counter (8.0 * peakSteps * static_cast<double> (state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void peakScalarSse2 (benchmark::State& state)
{
    __m128d a[8];
    for (auto& v : a)
        v = _mm_set_sd (1.0);
    const __m128d m = _mm_set_sd (0.999999), x = _mm_set_sd (1e-7);
    for (auto _ : state)
    {
        for (int i = 0; i < peakSteps; ++i)
            for (auto& v : a)
                v = _mm_add_sd (_mm_mul_sd (v, m), x);
        benchmark::DoNotOptimize (a);
    }
    // One lane counts per chain: 8 x 65536 = 524288 multiply-adds an iteration.
    state.counters["MACs"] = benchmark::Counter (8.0 * peakSteps * static_cast<double> (state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void peakPackedSse2 (benchmark::State& state)
{
    // Ten chains and the two constants take 12 of the 16 vector registers of x86-64.
    __m128d a[10];
    for (auto& v : a)
        v = _mm_set1_pd (1.0);
    const __m128d m = _mm_set1_pd (0.999999), x = _mm_set1_pd (1e-7);
    for (auto _ : state)
    {
        for (int i = 0; i < peakSteps; ++i)
            for (auto& v : a)
                v = _mm_add_pd (_mm_mul_pd (v, m), x);
        benchmark::DoNotOptimize (a);
    }
    // 20 is ten chains of two doubles.
    state.counters["MACs"] = benchmark::Counter (20.0 * peakSteps * static_cast<double> (state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

// The target attribute lets the compiler use AVX2 and FMA in this function alone, whatever the
// build's flags, so it may only be entered after the processor check in peakAvx2Fma.
__attribute__ ((target ("avx2,fma"))) void peakAvx2FmaLoop (benchmark::State& state)
{
    __m256d a[10];
    for (auto& v : a)
        v = _mm256_set1_pd (1.0);
    const __m256d m = _mm256_set1_pd (0.999999), x = _mm256_set1_pd (1e-7);
    for (auto _ : state)
    {
        for (int i = 0; i < peakSteps; ++i)
            for (auto& v : a)
                v = _mm256_fmadd_pd (v, m, x);
        benchmark::DoNotOptimize (a);
    }
    // 40 is ten chains of four doubles.
    state.counters["MACs"] = benchmark::Counter (40.0 * peakSteps * static_cast<double> (state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void peakAvx2Fma (benchmark::State& state)
{
    if (! processorHasAvx2Fma())
    {
        state.SkipWithError ("no AVX2/FMA");
        return;
    }
    peakAvx2FmaLoop (state);
}

void registerRows()
{
    struct RowCase
    {
        const char* name;
        int16_t row;
        PackedForm form;
    };
    // Rows 2 and 5 appear once per packed form. The others carry sse2, which never triggers the
    // skip in runRow.
    const RowCase cases[] = {
        {"row0_scalar_double", 0, PackedForm::sse2},    {"row1_x87_stereo_desc", 1, PackedForm::sse2},
        {"row2_packed_sse2", 2, PackedForm::sse2},      {"row2_packed_avx2_fma", 2, PackedForm::avx2Fma},
        {"row3_x87_mono", 3, PackedForm::sse2},         {"row4_x87_stereo_asc", 4, PackedForm::sse2},
        {"row5_packed_sse2", 5, PackedForm::sse2},      {"row5_packed_avx2_fma", 5, PackedForm::avx2Fma}};
    // The lambda copies c because the benchmarks run after this function has returned and its
    // array is gone.
    for (const RowCase& c : cases)
        benchmark::RegisterBenchmark (c.name, [c] (benchmark::State& state) { runRow (state, c.row, c.form); })
            ->Arg (64)
            ->Arg (256)
            ->Arg (1024);
    benchmark::RegisterBenchmark ("peak_x87", peakX87);
    benchmark::RegisterBenchmark ("peak_scalar_sse2", peakScalarSse2);
    benchmark::RegisterBenchmark ("peak_packed_sse2", peakPackedSse2);
    benchmark::RegisterBenchmark ("peak_avx2_fma", peakAvx2Fma);
}

} // namespace

int main (int argc, char** argv)
{
    registerRows();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
