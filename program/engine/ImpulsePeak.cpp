/*
 * Locates the frame on which an impulse response is aligned. findImpulsePeak settles the sign,
 * wraps both channels in a SignedChannels view, lets undisplacedPeak pick one search from the
 * option flags, and applies the displacement last. The searches keep their best value in a
 * RunningMaximum, whose position stays -1 until something above 0 turns up. Vector 0 has to be
 * searched before the others of its slot, since they may take its peak through firstPeak.
 */
#include "program/engine/ImpulsePeak.h"

#include <algorithm>
#include <cmath>

namespace
{
// A channel read with a sign: the search of a slot whose negative
// excursions dominate runs on the negated values.
struct SignedChannels
{
    const double* left;
    const double* right;
    double sign;
    double balance;

    double leftAt (int32_t k) const { return sign * left[k]; }
    double rightAt (int32_t k) const { return sign * right[k]; }
    double mixAt (int32_t k) const { return (1.0 - balance) * leftAt (k) + balance * rightAt (k); }
};

struct RunningMaximum
{
    double value = 0.0;
    int32_t position = -1;

    // A NaN compares false here, so it is passed over.
    void offer (double candidate, int32_t k)
    {
        if (candidate > value)
        {
            value = candidate;
            position = k;
        }
    }
};

template <typename Reader>
RunningMaximum largestOf (int32_t n, Reader read)
{
    RunningMaximum best;
    for (int32_t k = 0; k < n; ++k)
        best.offer (read (k), k);
    return best;
}

template <typename Reader>
int32_t firstAbove (int32_t n, double limit, Reader read)
{
    for (int32_t k = 0; k < n; ++k)
        if (read (k) > limit)
            return k;
    return -1;
}

int32_t hrtfPeak (const SignedChannels& c, int32_t n)
{
    // One maximum runs across both channels, so the right wins only when strictly larger: 0.8 at
    // 10 on the left and 0.8 at 4 on the right give 10.
    auto leftThenRight = [&] (auto transform) {
        RunningMaximum best;
        for (int32_t k = 0; k < n; ++k)
            best.offer (transform (c.leftAt (k)), k);
        for (int32_t k = 0; k < n; ++k)
            best.offer (transform (c.rightAt (k)), k);
        return best.position;
    };
    const int32_t position = leftThenRight ([] (double x) { return x; });
    if (position >= 0)
        return position;
    return leftThenRight ([] (double x) { return std::fabs (x); });
}

int32_t trainPeak (const SignedChannels& c, int32_t n, double threshold)
{
    const double largest = largestOf (n, [&] (int32_t k) { return c.mixAt (k); }).value;
    // The first crossing may come well before the maximum: with a largest value of 0.8 and a
    // threshold of 0.5, the first mix above 0.4 is taken.
    int32_t position = firstAbove (n, largest * threshold, [&] (int32_t k) { return c.mixAt (k); });
    if (position >= 0)
        return position;
    const double largestAbsolute = largestOf (n, [&] (int32_t k) { return std::fabs (c.mixAt (k)); }).value;
    position = firstAbove (n, largestAbsolute * threshold, [&] (int32_t k) { return std::fabs (c.mixAt (k)); });
    // Silence, or a threshold of 1 or more, leaves nothing above either limit; the result is then
    // 0, not -1.
    return std::max (position, 0);
}

int32_t defaultPeak (const SignedChannels& c, int32_t n, int32_t vectorIndex, int32_t firstPeak)
{
    const int32_t position = largestOf (n, [&] (int32_t k) { return c.mixAt (k); }).position;
    if (position >= 0)
        return position;
    // Without a positive mix value, later vectors follow vector 0; only vector 0 itself is
    // searched by magnitude.
    if (vectorIndex != 0)
        return firstPeak;
    return largestOf (n, [&] (int32_t k) { return std::fabs (c.mixAt (k)); }).position;
}

int32_t jitterPeak (const SignedChannels& c, int32_t n)
{
    const int32_t leftPeak = std::max (largestOf (n, [&] (int32_t k) { return c.leftAt (k); }).position, 0);
    const int32_t rightPeak = std::max (largestOf (n, [&] (int32_t k) { return c.rightAt (k); }).position, 0);
    // The cast drops the fraction: peaks 10 and 13 at balance 0.5 give 11. A channel without
    // positive values counts as position 0.
    return static_cast<int32_t> ((1.0 - c.balance) * leftPeak + c.balance * rightPeak);
}

// The largest mix value up to the end of the first excursion above the
// threshold (the first value of 0 or less after it); -1 when none is positive.
int32_t firstPeakPosition (const SignedChannels& c, int32_t n, double threshold)
{
    RunningMaximum best;
    bool aboveThreshold = false;
    for (int32_t k = 0; k < n; ++k)
    {
        const double x = c.mixAt (k);
        // Tested before the offer, so 0.2, 0.6, 0.4, -0.1, 0.9 with threshold 0.5 stops at -0.1
        // and gives position 1. If nothing passes the threshold, the whole vector is searched.
        if (aboveThreshold && x <= 0.0)
            break;
        best.offer (x, k);
        if (x > threshold)
            aboveThreshold = true;
    }
    return best.position;
}

int32_t undisplacedPeak (const SignedChannels& c, int32_t n, const PeakSearchOptions& options, int32_t vectorIndex,
                         int32_t firstPeak)
{
    // The order of these tests is the precedence when several modes are set.
    if (options.hrtfMode)
        return hrtfPeak (c, n);
    if (options.trainMode && vectorIndex != 0)
        return firstPeak;
    if (options.trainMode && options.trainThreshold > 0.0)
        return trainPeak (c, n, options.trainThreshold);
    if (options.firstPeakMode)
    {
        const int32_t position = firstPeakPosition (c, n, options.firstPeakThreshold);
        return position >= 0 ? position : defaultPeak (c, n, vectorIndex, firstPeak);
    }
    if (options.jitterMode)
        return jitterPeak (c, n);
    return defaultPeak (c, n, vectorIndex, firstPeak);
}
} // namespace

bool isPositivePolarity (const double* buffer, int32_t n)
{
    double largest = 0.0;
    double smallest = 0.0;
    for (int32_t k = 0; k < n; ++k)
    {
        largest = std::max (largest, buffer[k]);
        smallest = std::min (smallest, buffer[k]);
    }
    // Equal excursions and silence both give false.
    return largest > std::fabs (smallest);
}

int32_t findImpulsePeak (const double* left, const double* right, int32_t n, const PeakSearchOptions& options,
                         int32_t vectorIndex, int32_t firstPeak, int32_t displacement)
{
    n = std::max (n, 0);
    // First-peak mode keeps the sign as it is, in its fallback to defaultPeak too.
    const bool negate = ! options.positive && ! options.firstPeakMode;
    const SignedChannels channels {left, right, negate ? -1.0 : 1.0, options.balance};
    const int32_t peak = undisplacedPeak (channels, n, options, vectorIndex, firstPeak);
    // This result is not clamped: a firstPeak taken from a longer vector can lie past n - 1.
    if (displacement == 0)
        return peak;
    // The 64-bit sum cannot overflow. The upper bound comes last, so an n of 0 gives -1.
    const int64_t moved = std::max<int64_t> (int64_t (peak) + displacement, 0);
    return static_cast<int32_t> (std::min<int64_t> (moved, int64_t (n) - 1));
}
