// The largest sample difference between two renders, channel by channel,
// in single or double precision.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support
{

// From frame firstFrame up to endFrame (the end by default); infinity when
// the renders' shapes differ.
template <typename Sample>
double largestDifference (const std::vector<std::vector<Sample>>& a, const std::vector<std::vector<Sample>>& b,
    size_t firstFrame = 0, size_t endFrame = SIZE_MAX)
{
    if (a.size () != b.size ())
        return INFINITY;
    double largest = 0.0;
    for (size_t c = 0; c < a.size (); ++c)
    {
        if (a[c].size () != b[c].size ())
            return INFINITY;
        for (size_t i = firstFrame; i < std::min (endFrame, a[c].size ()); ++i)
            largest = std::max (largest, std::fabs (static_cast<double> (a[c][i]) - static_cast<double> (b[c][i])));
    }
    return largest;
}

} // namespace testing_support
