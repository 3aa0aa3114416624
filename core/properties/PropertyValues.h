// PropertyValues: conversions the property tables share. Times cross the
// interface in microseconds and live in samples; the conversions run in 64
// bits and saturate, and never cast a value that is not a number.
#pragma once

#include "foundation/Text.h"

#include <cstdint>

namespace property_values
{

// Samples as microseconds at the rate: samples x 1,000,000 / rate when the
// rate is above 0, the samples themselves otherwise.
double samplesAsMicros (int64_t samples, int32_t rateHz);
// The integer part of a microsecond value as samples at the rate: rate x n
// / 1,000,000 for n above 0, n itself otherwise; saturated to int32, 0 for
// a value that is not a number.
int32_t microsAsSamples (double micros, int32_t rateHz);
// The integer part of a double, saturated to int32; 0 for NaN.
int32_t saturatedInt (double value);
// A byte count as a 32-bit number, saturated.
int32_t saturatedBytes (int64_t bytes);
// The drive and folder part of a path (everything up to its last separator,
// which it keeps); "" when the path has no separator.
Text folderPart (const Text& path);
// The file-name part of a path (after its last separator).
Text fileNamePart (const Text& path);
// A number with three decimals, C locale ("%.3f").
Text threeDecimals (double value);

// The host rates and blocks the effect takes from a host; the property
// interface holds its callers to the same.
inline constexpr int32_t highestHostRateHz = 768000;
inline constexpr int32_t largestHostBlockSamples = 65536;

// A value a consumer divides, sizes or indexes by, within lowest to highest:
// one outside is clamped, and the log says so as the setup reader does for
// the same key ("KEY given cannot be used: used").
int64_t usableValue (const char* key, int64_t given, int64_t lowest, int64_t highest);
// True for a value within lowest to highest; else false, logged as
// "KEY given cannot be used: refused".
bool acceptedValue (const char* key, int64_t given, int64_t lowest, int64_t highest);

} // namespace property_values
