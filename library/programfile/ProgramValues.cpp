/*
 * Reads settings from a section's child elements as values the engine can hold, and turns sample
 * counts back into written microseconds. Floating-point reads go through readNumber, which drops
 * non-finite values, and the narrower readers build on it. Each ...Or variant tests presence first
 * and returns its fallback unconverted, so a fallback is already a factor or a sample count.
 */
#include "library/programfile/ProgramValues.h"

#include "foundation/LevelCurves.h"
#include "platform/os/OsText.h"
#include "program/engine/ProgramEngine.h"

#include <cmath>
#include <limits>

namespace program_values
{

bool isPresent (const XmlNode& section, const Text& tag)
{
    return section.hasChild (tag);
}

Text readText (const XmlNode& section, const Text& tag)
{
    return section.getString (tag);
}

Text readTextOr (const XmlNode& section, const Text& tag, const Text& fallback)
{
    return isPresent (section, tag) ? readText (section, tag) : fallback;
}

double finiteOrZero (double value)
{
    return std::isfinite (value) ? value : 0.0;
}

double readNumber (const XmlNode& section, const Text& tag)
{
    return finiteOrZero (section.getDouble (tag));
}

double readNumberOr (const XmlNode& section, const Text& tag, double fallback)
{
    return isPresent (section, tag) ? readNumber (section, tag) : fallback;
}

int32_t readInteger (const XmlNode& section, const Text& tag)
{
    return section.getInt (tag);
}

int32_t readIntegerOr (const XmlNode& section, const Text& tag, int32_t fallback)
{
    return isPresent (section, tag) ? readInteger (section, tag) : fallback;
}

int32_t truncateSaturated (double value)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan (value))
        return 0;
    // Both bounds are exact as doubles; a value outside them must not reach the cast: 3e9 gives
    // 2147483647.
    if (value >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t> (value);
}

int32_t readWholeNumber (const XmlNode& section, const Text& tag)
{
    return truncateSaturated (readNumber (section, tag));
}

int32_t readWholeNumberOr (const XmlNode& section, const Text& tag, int32_t fallback)
{
    return isPresent (section, tag) ? readWholeNumber (section, tag) : fallback;
}

int16_t readShort (const XmlNode& section, const Text& tag)
{
    // Wraps where the whole number saturates: 40000 becomes -25536.
    return static_cast<int16_t> (readWholeNumber (section, tag));
}

int16_t readShortOr (const XmlNode& section, const Text& tag, int16_t fallback)
{
    return isPresent (section, tag) ? readShort (section, tag) : fallback;
}

bool readFlag (const XmlNode& section, const Text& tag)
{
    return readNumber (section, tag) > 0.0;
}

bool readSectionFlag (const XmlNode& section, const Text& tag)
{
    return readNumber (section, tag) != 0.0;
}

double decibelsToFactor (double decibels)
{
    const double factor = dbToAmp (finiteOrZero (decibels));
    // 7000 dB would be 10^350, beyond a double, and becomes 1; a factor that underflows to 0 is
    // finite and stays 0.
    return std::isfinite (factor) ? factor : 1.0;
}

double readDecibelFactor (const XmlNode& section, const Text& tag)
{
    return decibelsToFactor (readNumber (section, tag));
}

double readDecibelFactorOr (const XmlNode& section, const Text& tag, double fallbackFactor)
{
    return isPresent (section, tag) ? readDecibelFactor (section, tag) : fallbackFactor;
}

int32_t readMicrosAsSamples (const XmlNode& section, const Text& tag, int32_t rateHz)
{
    // The fraction of a microsecond is dropped before the conversion: at 44100 Hz, 22.7 is read as
    // 22 and gives 0 samples, while 23 gives 1.
    return microsToSamples (rateHz, readWholeNumber (section, tag));
}

int32_t readMicrosAsSamplesOr (const XmlNode& section, const Text& tag, int32_t rateHz, int32_t fallbackSamples)
{
    return isPresent (section, tag) ? readMicrosAsSamples (section, tag, rateHz) : fallbackSamples;
}

int64_t samplesAsMicros (int32_t rateHz, int32_t samples)
{
    // Also keeps a zero rate out of the division. One sample at 44100 Hz gives 1044099 / 44100 =
    // 23, which reads back as 1; 22 would read back as 0.
    if (samples <= 0 || rateHz < 1)
        return samples;
    // Rounded up: rate x micros / 1,000,000 then lands in [samples,
    // samples + rate / 1,000,000), which truncates to samples again.
    return (int64_t (samples) * 1000000 + rateHz - 1) / rateHz;
}

Text wholeNumberText (int64_t value)
{
    // The cast matches %lld where int64_t is a plain long.
    return Text (std::string_view (os::formatText ("%lld", static_cast<long long> (value))));
}

std::unique_ptr<XmlNode> microsNode (int32_t rateHz, int32_t samples)
{
    return XmlNode::fromText (wholeNumberText (samplesAsMicros (rateHz, samples)));
}

} // namespace program_values
