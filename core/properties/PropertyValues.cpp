/*
 * Converts between samples and microseconds, narrows wide numbers to 32 bits, splits paths and
 * checks values against a range. The functions keep no state; the two range checks also write to
 * the error log. Narrowing from double goes through saturatedInt, which rules out NaN and
 * out-of-range input before the cast, since such a cast is undefined.
 */
#include "core/properties/PropertyValues.h"

#include "foundation/DebugLog.h"
#include "platform/os/OsText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace property_values
{

double samplesAsMicros (int64_t samples, int32_t rateHz)
{
    if (rateHz <= 0)
        return static_cast<double> (samples);
    // Converted to double before multiplying, so a large count cannot overflow: 48 samples at
    // 48000 Hz give 1000.0.
    return static_cast<double> (samples) * 1000000.0 / rateHz;
}

int32_t saturatedInt (double value)
{
    if (std::isnan (value))
        return 0;
    // Compares with >= because the int32 limits are exact in a double.
    if (value >= static_cast<double> (std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= static_cast<double> (std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t> (value);
}

int32_t microsAsSamples (double micros, int32_t rateHz)
{
    const int32_t whole = saturatedInt (micros);
    if (whole <= 0 || rateHz <= 0)
        return whole;
    // The product needs 64 bits: 48000 x 1,000,000 exceeds int32 before the division brings it
    // back to 48000. The division truncates, so 100 microseconds at 44100 Hz are 4 samples, not
    // 4.41.
    const int64_t samples = int64_t {rateHz} * whole / 1000000;
    return saturatedInt (static_cast<double> (samples));
}

int32_t saturatedBytes (int64_t bytes)
{
    if (bytes > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (bytes < 0)
        return 0;
    return static_cast<int32_t> (bytes);
}

namespace
{

// Accepts both slash kinds. Without a separator it returns 0, which leaves the folder empty and
// makes the whole path the file name.
size_t afterLastSeparator (std::string_view path)
{
    const size_t separator = path.find_last_of ("/\\");
    return separator == std::string_view::npos ? 0 : separator + 1;
}

} // namespace

Text folderPart (const Text& path)
{
    const std::string_view text (path.text());
    return Text (text.substr (0, afterLastSeparator (text)));
}

Text fileNamePart (const Text& path)
{
    const std::string_view text (path.text());
    return Text (text.substr (afterLastSeparator (text)));
}

Text threeDecimals (double value) { return Text (os::formatText ("%.3f", value).c_str()); }

namespace
{

constexpr int16_t unusableValueLogLevel = 1; // errors, always written

// Clamps for the log text only; a wider value is logged as the nearest int32 limit.
Text numberText32 (int64_t value)
{
    return Text (static_cast<int32_t> (
        std::clamp<int64_t> (value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
}

} // namespace

// Requires lowest <= highest, as std::clamp does.
int64_t usableValue (const char* key, int64_t given, int64_t lowest, int64_t highest)
{
    const int64_t used = std::clamp (given, lowest, highest);
    if (used != given)
        logError (Text (key) + " " + numberText32 (given) + " cannot be used: " + numberText32 (used), unusableValueLogLevel);
    return used;
}

bool acceptedValue (const char* key, int64_t given, int64_t lowest, int64_t highest)
{
    if (given >= lowest && given <= highest)
        return true;
    logError (Text (key) + " " + numberText32 (given) + " cannot be used: refused", unusableValueLogLevel);
    return false;
}

} // namespace property_values
