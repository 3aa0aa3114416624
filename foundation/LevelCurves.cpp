/*
 * Converts levels and samples, and builds fade and window tables in memory the caller owns. A fade
 * is either stepped down point by point, with dB ramps going through dbToAmp, or cut from the
 * falling half of a window that windowFunction multiplies into a table of ones. Most results that
 * come out zero or denormal are stored as plain 0, which keeps denormals out of later arithmetic.
 * Nothing is shared between calls except constant coefficients.
 */
#include "foundation/LevelCurves.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{

// Zero, denormals, negatives and NaN all become +0.
double positiveOrZero (double y) { return (y > 0.0 && std::isnormal (y)) ? y : 0.0; }

// Negative zero compares equal to 0.0 and so counts as zero; NaN and infinity do not.
bool isZeroOrDenormal (double x) { return x == 0.0 || std::fpclassify (x) == FP_SUBNORMAL; }

// One point of a symmetric window over index 0 to last, with its peak at last / 2. last must not
// be 0, and any type other than 0 to 3 gets the 11-term sum, so windowFunction checks the range
// first.
double windowValue (int16_t type, int32_t index, int32_t last)
{
    static constexpr double twoPi = 6.283185307179586;
    static constexpr double pi = 3.141592653589793;
    static constexpr double cosineSum11[] = {
        0.2151527506679809,    0.3731348357785249,    0.242424335844666,    0.1166907592689211,
        0.04077422105878731,   0.01000904500852923,   0.001639806917362033, 0.0001651660820997142,
        8.88466316854148e-06,  1.938617116029048e-07, 8.48248559933047e-10};
    const double theta = twoPi * index / last;
    const double half = pi * index / last; // theta / 2: types 2 to 4 use its even multiples
    switch (type)
    {
        case 0:
            return 0.5 * (1.0 - std::cos (theta));
        case 1:
            return 0.53836 - 0.46164 * std::cos (theta);
        case 2:
            // At the middle the cosines alternate between -1 and 1, so all the terms add: 1 + 1.93
            // + 1.29 + 0.388 + 0.032 = 4.64. This window therefore peaks well above 1.
            return 1.0 - 1.93 * std::cos (2 * half) + 1.29 * std::cos (4 * half) - 0.388 * std::cos (6 * half)
                 + 0.032 * std::cos (8 * half);
        case 3:
            return 0.3635819 - 0.4891775 * std::cos (2 * half) + 0.1365995 * std::cos (4 * half)
                 - 0.0106411 * std::cos (6 * half);
        default:
        {
            // The alternating sign cancels the cosine's own at the middle, where the coefficients
            // add up to about 1.
            double sum = 0.0;
            for (int j = 0; j < 11; ++j)
                sum += ((j % 2) == 0 ? 1.0 : -1.0) * cosineSum11[j] * std::cos (2 * j * half);
            return sum;
        }
    }
}

} // namespace

double ampToDb (double amplitude)
{
    // Written as a negated comparison so that NaN is caught as well.
    if (! (amplitude > 0.0) || ! std::isnormal (amplitude))
        return silenceDb;
    const double level = 20.0 * std::log10 (amplitude);
    // 0.5 gives about -6.02; 1e-10 would give -200 and is raised to -192.64.
    return level < silenceDb ? silenceDb : level;
}

double dbToAmp (double levelDb)
{
    // Gives exactly 1 without relying on pow. silenceDb has no such case: it converts to about
    // 2.3e-10, not 0.
    if (isZeroOrDenormal (levelDb))
        return 1.0;
    return std::pow (10.0, levelDb / 20.0);
}

double pcmSampleToDouble (const uint8_t* buffer, int64_t byteOffset, int32_t widthBytes)
{
    if (buffer == nullptr)
        return 0.0;
    // No length is known here; the caller must make sure that widthBytes bytes are readable at
    // byteOffset.
    const uint8_t* bytes = buffer + byteOffset;
    switch (widthBytes)
    {
        case 1:
            // 255 gives 1.0 and 0 gives about -1.008: dividing by the largest positive value lets
            // the lowest code pass slightly below -1, at widths 2 and 3 too.
            return (int32_t (bytes[0]) - 128) / 127.0;
        case 2:
        {
            const auto value = static_cast<int16_t> (uint16_t (bytes[0]) | uint16_t (bytes[1]) << 8);
            return value / 32767.0;
        }
        case 3:
        {
            uint32_t raw = uint32_t (bytes[0]) | uint32_t (bytes[1]) << 8 | uint32_t (bytes[2]) << 16;
            if ((raw & 0x800000u) != 0)
                raw |= 0xFF000000u; // sign-extend from the top byte
            return static_cast<int32_t> (raw) / 8388607.0;
        }
        case 4:
        {
            // Built by shifts, so the result does not depend on the host's byte order or on the
            // buffer's alignment.
            const uint32_t raw = uint32_t (bytes[0]) | uint32_t (bytes[1]) << 8 | uint32_t (bytes[2]) << 16
                               | uint32_t (bytes[3]) << 24;
            float value = 0.0f;
            std::memcpy (&value, &raw, sizeof (value));
            return value;
        }
        default:
            return 0.0;
    }
}

void fillFadeCurve (int32_t n, double* table, int16_t shape)
{
    if (n <= 0 || table == nullptr)
        return;
    if (shape > 30)
    {
        // A window of 2n - 1 points peaks at index n - 1; its falling half
        // is the table.
        std::vector<double> work (2 * static_cast<size_t> (n), 1.0);
        // Shapes from 36 up give a type above 4, which leaves the ones untouched. For n = 3 and
        // shape 31 the window is 0, 0.5, 1, 0.5, 0 and the table becomes 1, 0.5, 0.
        windowFunction (work.data(), 2 * n - 1, static_cast<int16_t> (shape - 31));
        for (int32_t k = 0; k < n; ++k)
            table[k] = work[static_cast<size_t> (n - 1 + k)];
        return;
    }
    // The steps accumulate (each value is the previous one plus the step),
    // so the last value may be a tiny number rather than exactly 0.
    const bool inDb = shape >= 20;
    // Powers below 2 skip the multiplying loop and leave x as it is. Shape 22 with n = 3 steps
    // through 0, -50 and -100 dB and squares the amplitudes to 1, 1e-5 and 1e-10.
    const int32_t power = inDb ? shape - 20 : shape;
    // A single point has no interval to divide by; it keeps the start value, 1.
    const double step = n > 1 ? (inDb ? -100.0 : -1.0) / (n - 1) : 0.0;
    double position = inDb ? 0.0 : 1.0;
    for (int32_t k = 0; k < n; ++k)
    {
        const double x = inDb ? dbToAmp (position) : position;
        double y = x;
        for (int32_t i = 1; i < power; ++i)
            y *= x;
        table[k] = positiveOrZero (y);
        position += step;
    }
}

void invertCurve (int32_t n, double* table)
{
    if (table == nullptr)
        return;
    for (int32_t k = 0; k < n; ++k)
    {
        const double inverted = 1.0 - table[k];
        // Turns a falling fade into a rising one: 1, 0.5, 0 becomes 0, 0.5, 1.
        table[k] = isZeroOrDenormal (inverted) ? 0.0 : inverted;
    }
}

void windowFunction (double* table, int32_t count, int16_t type)
{
    if (table == nullptr || count < 1 || type < 0 || type > 4)
        return;
    if (count == 1)
    {
        // With one point, last would be 0 and the angle a division by zero; index 1 of 2 is the
        // middle instead.
        table[0] *= windowValue (type, 1, 2); // a single point is the window's peak
        return;
    }
    const int32_t last = count - 1;
    for (int32_t i = 0; i < count; ++i)
        table[i] *= windowValue (type, i, last);
}

double bipolarToUnit (double x)
{
    // Not clamped: -1 gives 0 and 1 gives 1, but 3 gives 2.
    const double unit = (x + 1.0) * 0.5;
    return isZeroOrDenormal (unit) ? 0.0 : unit;
}
