// Helpers of the convolution tests: seeded signals, a long-double direct
// convolution as the reference, and a driver that runs an engine player
// over a whole stereo signal in its own call size.
#pragma once

#include "convolution/EnginePlayer.h"
#include "foundation/CoreTthr.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace convolution_test
{

inline std::vector<double> randomSignal (size_t count, uint64_t seed)
{
    std::mt19937_64 random (seed);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    std::vector<double> values (count);
    for (double& v : values)
        v = uniform (random);
    return values;
}

// y[i] = sum_j h[j] x[i - j], over the length of x.
inline std::vector<double> directConvolution (const std::vector<double>& x, const std::vector<double>& h)
{
    std::vector<double> y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        long double sum = 0.0L;
        for (size_t j = 0; j < h.size() && j <= i; ++j)
            sum += static_cast<long double> (h[j]) * x[i - j];
        y[i] = static_cast<double> (sum);
    }
    return y;
}

// Largest |a - b| relative to the largest |b|.
inline double relativeError (const std::vector<double>& a, const std::vector<double>& b)
{
    double worst = 0.0, scale = 0.0;
    for (size_t i = 0; i < b.size(); ++i)
    {
        worst = std::max (worst, std::fabs (a[i] - b[i]));
        scale = std::max (scale, std::fabs (b[i]));
    }
    return scale > 0.0 ? worst / scale : worst;
}

// A kernel buffer from the pool (16-byte aligned, like the system's).
struct PoolKernel
{
    PoolKernel (const CountedRef<CorePool>& pool, const std::vector<double>& values, size_t capacity = 0)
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
