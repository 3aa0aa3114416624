// Test fixtures of the convolution suites: seeded signals and impulse
// responses, random host block sequences, and a long-double direct
// convolution evaluated only at chosen output positions (a full direct
// convolution of seconds of audio with a 2 s response would take minutes).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace convolution_testing
{

// Seeded white noise in [-1, 1).
inline std::vector<double> whiteNoise (uint64_t seed, int64_t samples)
{
    std::mt19937_64 random (seed);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    std::vector<double> signal (static_cast<size_t> (samples));
    for (double& value : signal)
        value = uniform (random);
    return signal;
}

// Seeded white noise falling by 60 dB over its length (exp(-6.9 t / L)),
// the shape of a room's response.
inline std::vector<double> decayingNoise (uint64_t seed, int64_t samples)
{
    std::vector<double> response = whiteNoise (seed, samples);
    for (int64_t i = 0; i < samples; ++i)
        response[static_cast<size_t> (i)] *= std::exp (-6.9 * static_cast<double> (i) / static_cast<double> (samples));
    return response;
}

// y[t] = sum_j h[j] x[t - j] in long double, for every t < x.size().
inline std::vector<double> directConvolution (const std::vector<double>& x, const std::vector<double>& h)
{
    // Raw pointers here and below: the sanitizer builds compile test code
    // unoptimised, where each vector subscript is a call.
    std::vector<double> y (x.size());
    const double* const in = x.data();
    const double* const taps = h.data();
    for (size_t t = 0; t < x.size(); ++t)
    {
        long double sum = 0.0L;
        const size_t count = std::min (h.size(), t + 1);
        for (size_t j = 0; j < count; ++j)
            sum += static_cast<long double> (taps[j]) * in[t - j];
        y[t] = static_cast<double> (sum);
    }
    return y;
}

// Largest |a - b| relative to the largest |b| (absolute when b is silent).
inline double relativeError (const std::vector<double>& a, const std::vector<double>& b)
{
    double worst = 0.0, peak = 0.0;
    for (size_t i = 0; i < b.size(); ++i)
    {
        worst = std::max (worst, std::fabs (a[i] - b[i]));
        peak = std::max (peak, std::fabs (b[i]));
    }
    return peak > 0.0 ? worst / peak : worst;
}

// Host block sizes in [low, high] summing to exactly total.
inline std::vector<int> randomBlockSizes (uint64_t seed, int64_t total, int low, int high)
{
    std::mt19937_64 random (seed);
    std::uniform_int_distribution<int> size (low, high);
    std::vector<int> sizes;
    int64_t sum = 0;
    while (sum < total)
    {
        const int next = static_cast<int> (std::min<int64_t> (size (random), total - sum));
        sizes.push_back (next);
        sum += next;
    }
    return sizes;
}

// y[position] of x convolved with h, delayed by delay samples, in long double.
inline long double directConvolutionAt (
    const std::vector<double>& x, const std::vector<double>& h, int64_t position, int64_t delay = 0)
{
    const int64_t end = position - delay; // last input sample that reaches the position
    long double sum = 0.0L;
    const int64_t firstTap = std::max<int64_t> (0, end - static_cast<int64_t> (x.size ()) + 1);
    const int64_t lastTap = std::min<int64_t> (static_cast<int64_t> (h.size ()) - 1, end);
    const double* const in = x.data();
    const double* const taps = h.data();
    for (int64_t k = firstTap; k <= lastTap; ++k)
        sum += static_cast<long double> (taps[k]) * in[end - k];
    return sum;
}

// Output positions worth checking in a run of total samples: the first and
// last samples, both sides of every multiple of each boundary size (the
// partition edges of the stages), and evenly spread random positions.
inline std::vector<int64_t> checkPositions (
    int64_t total, const std::vector<int64_t>& boundarySizes, int spreadCount, uint64_t seed)
{
    std::set<int64_t> positions;
    auto add = [&] (int64_t p)
    {
        if (p >= 0 && p < total)
            positions.insert (p);
    };
    for (int64_t i = 0; i < 40; ++i)
    {
        add (i);
        add (total - 1 - i);
    }
    for (int64_t size : boundarySizes)
    {
        int64_t added = 0;
        for (int64_t edge = size; edge < total && added < 12; edge += size, ++added)
            for (int64_t d = -2; d <= 1; ++d)
                add (edge + d);
    }
    std::mt19937_64 random (seed);
    std::uniform_int_distribution<int64_t> anywhere (0, total - 1);
    for (int i = 0; i < spreadCount; ++i)
        add (anywhere (random));
    return std::vector<int64_t> (positions.begin (), positions.end ());
}

// The largest error at the positions, relative to the reference's RMS there.
struct ReferenceComparison
{
    double worstRelativeError = 0;
    int64_t worstPosition = -1;
    double referenceRms = 0;
};

inline ReferenceComparison compareWithReference (const std::vector<double>& output, const std::vector<double>& x,
    const std::vector<double>& h, const std::vector<int64_t>& positions, int64_t delay = 0)
{
    std::vector<long double> expected;
    expected.reserve (positions.size ());
    long double squares = 0.0L;
    for (int64_t p : positions)
    {
        expected.push_back (directConvolutionAt (x, h, p, delay));
        squares += expected.back () * expected.back ();
    }
    ReferenceComparison result;
    result.referenceRms = static_cast<double> (std::sqrt (squares / static_cast<long double> (positions.size ())));
    const double scale = result.referenceRms > 0 ? result.referenceRms : 1.0;
    for (size_t i = 0; i < positions.size (); ++i)
    {
        const double error = static_cast<double> (std::fabs (output[static_cast<size_t> (positions[i])] - expected[i])) / scale;
        if (error > result.worstRelativeError || result.worstPosition < 0)
        {
            result.worstRelativeError = error;
            result.worstPosition = positions[i];
        }
    }
    return result;
}

} // namespace convolution_testing
