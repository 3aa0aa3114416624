// Seconds to convert a 10 s stereo impulse response between rates, as a
// program load does: left, then right through the cached designs.
#include "convolution/resampling/SampleRateConverter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

// A decaying noise tail, like a room's impulse response.
std::vector<double> impulseResponse (double rate, double seconds, uint64_t seed)
{
    std::mt19937_64 random (seed);
    std::normal_distribution<double> noise (0.0, 1.0);
    std::vector<double> samples (static_cast<size_t> (rate * seconds));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = noise (random) * std::exp (-3.0 * static_cast<double> (i) / rate);
    return samples;
}

void convertStereo (benchmark::State& state, double sourceRate, double targetRate)
{
    const std::vector<double> left = impulseResponse (sourceRate, 10.0, 1);
    const std::vector<double> right = impulseResponse (sourceRate, 10.0, 2);
    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
    CountedRef<RatePlanTable> table = makeCounted<RatePlanTable> (pool);
    for (auto _ : state)
    {
        // A fresh converter per load: the left channel designs, the right reuses.
        SampleRateConverter converter (pool, table);
        for (const std::vector<double>* channel : {&left, &right})
        {
            int32_t outLength = 0;
            double target = targetRate;
            const double* result = converter.convert (channel->data(), static_cast<int32_t> (channel->size()), outLength,
                                                      sourceRate, target, -1);
            benchmark::DoNotOptimize (result);
        }
    }
}

void bmStereo44100To48000 (benchmark::State& state) { convertStereo (state, 44100, 48000); }
void bmStereo96000To44100 (benchmark::State& state) { convertStereo (state, 96000, 44100); }

} // namespace

BENCHMARK (bmStereo44100To48000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (bmStereo96000To44100)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
