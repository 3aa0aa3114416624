// Helpers shared by the modulation tests: comparison of results with the
// figures they are checked against.
#pragma once

#include <cmath>
#include <iomanip>
#include <gtest/gtest.h>

namespace modulation_test
{

// Equal within 1e-15 of the expected magnitude; an expected 0 must be 0.
inline ::testing::AssertionResult nearlyEqual (double expected, double actual)
{
    const double tolerance = std::fabs (expected) * 1e-15;
    if (std::fabs (actual - expected) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << std::setprecision (17) << expected << ", got " << actual;
}

} // namespace modulation_test
