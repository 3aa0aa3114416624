/*
 * Pins the level conversions, the sample decoder, the fade tables and the window functions to
 * exact numbers or closed formulas. fade() builds a table and expectTable() compares it entry by
 * entry; a tolerance of 0 there means that two results must be equal, not just close. The fade
 * shapes 31 to 35 end on the centre and edge values of the window types 0 to 4, so a changed
 * window coefficient shows up in both groups of tests.
 */
#include "foundation/LevelCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace level_curves_test
{

// About 5e-321, far below the smallest normal double of 2.2e-308 but still above zero, so a test
// for positive input alone would let it through.
const double denormal = std::numeric_limits<double>::denorm_min() * 1000;

TEST (Levels, AmpToDbHasAFloorForSilenceAndUnusableInputs)
{
    EXPECT_DOUBLE_EQ (ampToDb (1.0), 0.0);
    EXPECT_NEAR (ampToDb (0.5), -6.0206, 1e-4);
    EXPECT_NEAR (ampToDb (10.0), 20.0, 1e-12);
    EXPECT_EQ (ampToDb (1e-12), silenceDb); // -240 dB, floored
    // NaN is in the list because each ordered comparison with it is false: a guard written as "x
    // <= 0" would pass it on to the logarithm.
    for (const double unusable : {0.0, -0.0, -1.0, denormal, std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::infinity()})
        EXPECT_EQ (ampToDb (unusable), silenceDb) << unusable;
    EXPECT_NEAR (dbToAmp (-6.0206), 0.5, 1e-5);
    EXPECT_EQ (dbToAmp (0.0), 1.0);
    EXPECT_EQ (dbToAmp (denormal), 1.0);
    EXPECT_DOUBLE_EQ (dbToAmp (-20.0), 0.1);
}

TEST (Levels, BipolarToUnitMapsMinusOneToOneOntoZeroToOne)
{
    EXPECT_EQ (bipolarToUnit (-1.0), 0.0);
    EXPECT_EQ (bipolarToUnit (0.0), 0.5);
    EXPECT_EQ (bipolarToUnit (1.0), 1.0);
    EXPECT_EQ (bipolarToUnit (-1.0 + 1e-310), 0.0); // a denormal result is +0
    // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign needs a check of its own.
    EXPECT_FALSE (std::signbit (bipolarToUnit (-1.0)));
}

TEST (PcmSamples, DecodeEveryWidthAtItsExtremes)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        double expected;
    };
    const float floatValue = -0.75f;
    std::vector<uint8_t> floatBytes (4);
    std::memcpy (floatBytes.data(), &floatValue, 4);
    // One byte is unsigned with 128 as silence, two and three bytes are signed with the low byte
    // first, and four bytes are a float. Integers are divided by the largest positive value, so
    // full scale is exactly 1 and the lowest value goes slightly past -1: -128 / 127 is about
    // -1.008. FF FF must come out as -1 / 32767, which shows the sign extension. A float infinity
    // passes through unchanged.
    const Case cases[] = {
        {{128}, 0.0},
        {{255}, 1.0},
        {{0}, -128.0 / 127.0},
        {{0xFF, 0x7F}, 1.0},
        {{0x00, 0x80}, -32768.0 / 32767.0},
        {{0xFF, 0xFF}, -1.0 / 32767.0},
        {{0xFF, 0xFF, 0x7F}, 1.0},
        {{0x00, 0x00, 0x80}, -8388608.0 / 8388607.0},
        {{0x01, 0x00, 0x00}, 1.0 / 8388607.0},
        {floatBytes, -0.75},
        {{0x00, 0x00, 0x80, 0x7F}, std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases)
    {
        // Put the sample behind a prefix so the byte offset matters.
        std::vector<uint8_t> buffer = {0xAA, 0xBB, 0xCC};
        buffer.insert (buffer.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_DOUBLE_EQ (pcmSampleToDouble (buffer.data(), 3, static_cast<int32_t> (c.bytes.size())), c.expected)
            << c.bytes.size() << " bytes";
    }
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    // A width without a decoder gives silence.
    EXPECT_EQ (pcmSampleToDouble (five, 0, 5), 0.0);
}

std::vector<double> fade (int32_t n, int16_t shape)
{
    // No curve contains -1, so an entry that the filling skips stands out.
    std::vector<double> table (static_cast<size_t> (n), -1.0);
    fillFadeCurve (n, table.data(), shape);
    return table;
}

void expectTable (const std::vector<double>& actual, const std::vector<double>& expected, double tolerance)
{
    // Stops before the loop, which indexes both tables by the size of the first.
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t k = 0; k < actual.size(); ++k)
        EXPECT_NEAR (actual[k], expected[k], tolerance) << "k = " << k;
}

TEST (FadeCurves, PowerAndDbShapesFallFromOne)
{
    // Positive small shapes are powers of a falling line. The middle of three entries is 0.5 to
    // the power of the shape: 0.5, 0.25 and 0.125 for 1, 2 and 3. Zero and negative shapes behave
    // as 1.
    expectTable (fade (3, 1), {1, 0.5, 0}, 1e-15);
    expectTable (fade (3, 0), fade (3, 1), 0);
    expectTable (fade (3, -4), fade (3, 1), 0);
    expectTable (fade (3, 2), {1, 0.25, 0}, 1e-15);
    expectTable (fade (3, 3), {1, 0.125, 0}, 1e-15);
    // These shapes fall evenly in decibels. Shape 21 ends at -100 dB, which is 0.00001, with -50
    // dB or 10^-2.5 in the middle; shape 22 goes twice as far down.
    expectTable (fade (3, 21), {1, std::pow (10.0, -2.5), 0.00001}, 1e-15);
    expectTable (fade (3, 20), fade (3, 21), 0);
    expectTable (fade (3, 22), {1, 1e-5, 1e-10}, 1e-20);
    expectTable (fade (3, 36), {1, 1, 1}, 0);
    expectTable (fade (4, 100), {1, 1, 1, 1}, 0);

    // Accumulated steps may leave a tiny positive end, never a negative one.
    for (const int32_t n : {7, 10, 49, 1000})
        for (const int16_t shape : {1, 2, 5, 19})
        {
            const std::vector<double> table = fade (n, shape);
            EXPECT_GE (table.back(), 0.0);
            EXPECT_LT (table.back(), 1e-12);
        }
}

TEST (FadeCurves, WindowShapesAreFallingHalvesWithTheKnownEnds)
{
    expectTable (fade (3, 31), {1, 0.5, 0}, 1e-15);
    struct Ends
    {
        int16_t shape;
        double first;
        double last;
        double tolerance;
    };
    // The first value is the window's centre, where all cosine terms add up, and the last is its
    // edge. For shape 33 that is 1 + 1.93 + 1.29 + 0.388 + 0.032 = 4.64 and 1 - 1.93 + 1.29 -
    // 0.388 + 0.032 = 0.004.
    const Ends ends[] = {
        {31, 1.0, 0.0, 1e-15},      {32, 1.0, 0.07672, 1e-12},     {33, 4.64, 0.004, 1e-12},
        {34, 1.0, 0.0003628, 1e-12}, {35, 1.0, 4.3e-13, 0.05e-13},
    };
    for (const Ends& e : ends)
    {
        const std::vector<double> table = fade (65, e.shape);
        EXPECT_NEAR (table.front(), e.first, 1e-12) << e.shape;
        EXPECT_NEAR (table.back(), e.last, e.tolerance) << e.shape;
    }
}

TEST (FadeCurves, SingleValueTablesAreFinite)
{
    // With one entry the usual step of 1 / (n - 1) would divide by zero. The range takes in
    // negative shapes, the powers, the decibel shapes, the windows and the flat shapes beyond
    // them.
    for (int16_t shape = -2; shape <= 40; ++shape)
    {
        const std::vector<double> table = fade (1, shape);
        EXPECT_TRUE (std::isfinite (table[0])) << shape;
        EXPECT_NEAR (table[0], shape == 33 ? 4.64 : 1.0, 1e-12) << shape; // the flat top peaks at 4.64
    }
    double single = 2.0;
    // For the same reason a window of one sample leaves it as it is.
    windowFunction (&single, 1, 0);
    EXPECT_EQ (single, 2.0);
}

TEST (FadeCurves, InvertCurveMakesTheRisingTable)
{
    std::vector<double> table = {1, 0.5, 0};
    invertCurve (3, table.data());
    expectTable (table, {0, 0.5, 1}, 0);
    std::vector<double> nearlyOne = {1.0 - 1e-17, 1.0};
    invertCurve (2, nearlyOne.data());
    EXPECT_EQ (nearlyOne[0], 0.0);
    EXPECT_FALSE (std::signbit (nearlyOne[1]));
}

TEST (Windows, MatchTheirFormulasAndLeaveUnknownTypesAlone)
{
    const int32_t count = 9;
    const double pi = 3.141592653589793;
    for (int16_t type = 0; type <= 4; ++type)
    {
        // The window is multiplied into the table, not stored over it. Starting at 2.0 tells the
        // two apart, hence the doubled expectation below.
        std::vector<double> table (count, 2.0);
        windowFunction (table.data(), count, type);
        for (int32_t i = 0; i < count; ++i)
        {
            // Dividing by count - 1 makes the window symmetric: i = 0 and i = 8 are both edges,
            // and i = 4 gives theta = pi, the peak.
            const long double theta = 2.0L * pi * i / (count - 1);
            long double expected = 0;
            if (type == 0)
                expected = 0.5L * (1 - std::cos (theta));
            else if (type == 1)
                expected = 0.53836L - 0.46164L * std::cos (theta);
            else if (type == 2)
                expected = 1 - 1.93L * std::cos (theta) + 1.29L * std::cos (2 * theta) - 0.388L * std::cos (3 * theta)
                         + 0.032L * std::cos (4 * theta);
            else if (type == 3)
                expected = 0.3635819L - 0.4891775L * std::cos (theta) + 0.1365995L * std::cos (2 * theta)
                         - 0.0106411L * std::cos (3 * theta);
            else
            {
                // The signs alternate, so at the peak each term turns positive and the
                // coefficients sum to 1.
                const long double t[] = {0.2151527506679809L,   0.3731348357785249L,   0.242424335844666L,
                                         0.1166907592689211L,   0.04077422105878731L,  0.01000904500852923L,
                                         0.001639806917362033L, 0.0001651660820997142L, 8.88466316854148e-06L,
                                         1.938617116029048e-07L, 8.48248559933047e-10L};
                for (int j = 0; j <= 10; ++j)
                    expected += (j % 2 == 0 ? 1 : -1) * t[j] * std::cos (j * theta);
            }
            EXPECT_NEAR (table[static_cast<size_t> (i)], 2.0 * static_cast<double> (expected), 1e-12)
                << "type " << type << " i " << i;
        }
    }
    std::vector<double> untouched (5, 3.0);
    windowFunction (untouched.data(), 5, 5);
    windowFunction (untouched.data(), 5, -1);
    EXPECT_EQ (untouched, std::vector<double> (5, 3.0));
}

} // namespace level_curves_test
