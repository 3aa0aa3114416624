// Helpers of the convolution tests: seeded signals, a long-double direct
// convolution as the reference, and a driver that runs an engine player
// over a whole stereo signal in its own call size.
#pragma once

#include "convolution/engine/EnginePlayer.h"
#include "foundation/WorkerThread.h"
#include "tests/convolution/ConvolutionReference.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace convolution_test
{

using convolution_testing::directConvolution;
using convolution_testing::relativeError;

inline std::vector<double> randomSignal (size_t count, uint64_t seed)
{
    return convolution_testing::whiteNoise (seed, static_cast<int64_t> (count));
}


// A kernel buffer from the pool (16-byte aligned, like the system's).
struct PoolKernel
{
    PoolKernel (const CountedRef<MemoryPool>& pool, const std::vector<double>& values, size_t capacity = 0)
    {
        buffer.allocate (pool, poolDoubles, static_cast<int64_t> (std::max (capacity, values.size())), "");
        std::copy (values.begin(), values.end(), buffer.doubles());
    }
    const double* data() const { return buffer.doubles(); }
    PoolBuffer buffer;
};

struct StereoOutput
{
    std::vector<double> left, right;
};

// Runs the player over the inputs, one process call per samplesPerCall
// samples (the block rows get the whole call as their sample count).
inline StereoOutput runPlayer (EnginePlayer& player, std::vector<double> left, std::vector<double> right,
                               const double* kernelL, const double* kernelR)
{
    TimingAccumulator outside, inside;
    const size_t step = static_cast<size_t> (player.samplesPerCall());
    StereoOutput out {std::vector<double> (left.size()), std::vector<double> (right.size())};
    for (size_t at = 0; at + step <= left.size(); at += step)
        player.process (&left[at], &right[at], &out.left[at], &out.right[at], kernelL, kernelR, outside, inside, -1, -1,
                        static_cast<int32_t> (step));
    return out;
}

} // namespace convolution_test
