// Cost of the partition stages per host block: one UniformStage of n-sample
// partitions over a kernel of E partitions, fed one block of n per call,
// and the head plus stages of a zero-latency plan fed small host blocks.
// FFT plans measured first, as in bench/support/BenchWisdom.h.
#include "convolution/partitioned/UniformStage.h"
#include "convolution/partitioned/ZeroLatencyHead.h"
#include "platform/dsp/DspMemory.h"
#include "tests/convolution/ConvolutionReference.h"
#include "bench/support/BenchWisdom.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

// Times partitioned convolution at two levels under Google Benchmark: a single stage fed whole
// blocks, and a three-stage plan fed blocks that may be smaller than its partitions. Each
// benchmark builds its stages, loads a noise kernel, waits for the FFT plans and only then enters
// the timed loop. Fixed seeds give the same kernel and input on every run.
std::vector<double> noise (size_t length, uint64_t seed)
{
    return convolution_testing::whiteNoise (seed, static_cast<int64_t> (length));
}

// Args: partition size n, partitions E. One call = one whole block.
void uniformStagePerBlock (benchmark::State& state)
{
    dsp::ScopedNoDenormals noDenormals;
    const auto n = static_cast<int32_t> (state.range (0));
    const auto partitions = static_cast<int32_t> (state.range (1));
    auto pool = makeCounted<MemoryPool> ();
    UniformStage stage (pool, StageKind::uniform, n, 0, partitions, nullptr, 2, 2);
    stage.setInputLength (n);
    const auto kernel = noise (static_cast<size_t> (n) * static_cast<size_t> (partitions), 1);
    stage.loadKernelRow (0, kernel.data (), n * partitions);
    bench_support::waitForMeasuredPlans ();
    const auto input = noise (static_cast<size_t> (n) * 8, 2);
    std::vector<double> output (static_cast<size_t> (n));
    size_t block = 0;
    for (auto _ : state)
    {
        // Cycles through the eight input blocks: with n = 256 the offset runs 0, 256, up to 1792,
        // then returns to 0, so reads stay inside the 8 * n samples.
        stage.process (0, input.data () + (block++ % 8) * static_cast<size_t> (n), output.data (), n, ProcessMode::outputOwn);
        benchmark::DoNotOptimize (output.data ());
    }
    // For 4096 and 24 this gives 98304 / 48000 = 2.048 s.
    state.counters["kernel_seconds_at_48k"] = static_cast<double> (n) * partitions / 48000.0;
    state.SetItemsProcessed (state.iterations () * n);
}

// Arg: host block. Plan: 256N (0..3), 256Z, 1024N (1..8): a 8192-sample kernel.
void zeroLatencyPlanPerHostBlock (benchmark::State& state)
{
    dsp::ScopedNoDenormals noDenormals;
    const auto hostBlock = static_cast<int32_t> (state.range (0));
    auto pool = makeCounted<MemoryPool> ();
    std::vector<CountedRef<PartitionStage>> stages;
    stages.emplace_back (new UniformStage (pool, StageKind::uniform, 256, 0, 4, nullptr, 2, 2));
    stages.emplace_back (new ZeroLatencyHead (pool, 256, nullptr, 2, 2));
    stages.emplace_back (new UniformStage (pool, StageKind::uniform, 1024, 1, 8, nullptr, 2, 2));
    const auto kernel = noise (8192, 3);
    // Kept in the order of the stages above, since the loop pairs them by index: 4 * 256, 256 and
    // 8 * 1024. Every stage gets the kernel from its first sample.
    const int32_t ranges[] = { 1024, 256, 8192 };
    for (size_t i = 0; i < stages.size (); ++i)
    {
        stages[i]->setInputLength (1024);
        stages[i]->loadKernelRow (0, kernel.data (), ranges[i]);
    }
    bench_support::waitForMeasuredPlans ();
    const auto input = noise (static_cast<size_t> (hostBlock) * 64, 4);
    std::vector<double> output (static_cast<size_t> (hostBlock));
    size_t call = 0;
    for (auto _ : state)
    {
        const double* x = input.data () + (call++ % 64) * static_cast<size_t> (hostBlock);
        // The three stages share this buffer, so it is cleared once before the first and not
        // between them. The clearing counts in the measured time.
        std::fill (output.begin (), output.end (), 0.0);
        for (auto& stage : stages)
            stage->process (0, x, output.data (), hostBlock, ProcessMode::outputOwn);
        benchmark::DoNotOptimize (output.data ());
    }
    state.SetItemsProcessed (state.iterations () * hostBlock);
}

} // namespace

BENCHMARK (uniformStagePerBlock)->Args ({ 256, 4 })->Args ({ 1024, 16 })->Args ({ 4096, 24 })->Args ({ 8192, 48 });
// 100 does not divide 256, so the third call, samples 200 to 299, straddles a partition boundary.
BENCHMARK (zeroLatencyPlanPerHostBlock)->Arg (32)->Arg (64)->Arg (100)->Arg (256);

int main (int argc, char** argv)
{
    if (!bench_support::useWisdomFolder (bench_support::defaultWisdomFolder))
        return 2;
    benchmark::Initialize (&argc, argv);
    // Initialize has already removed the flags it knows from argv, so anything left is a mistake.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks ();
    benchmark::Shutdown ();
    return 0;
}
