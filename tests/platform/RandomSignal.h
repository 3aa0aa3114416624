// Seeded uniform noise in [-1, 1) for the signal-layer tests.
#pragma once

#include <random>
#include <vector>

namespace testing_support
{
inline std::vector<double> randomVector (std::mt19937_64& random, int n)
{
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    std::vector<double> values (static_cast<size_t> (n));
    for (double& value : values)
        value = uniform (random);
    return values;
}
} // namespace testing_support
