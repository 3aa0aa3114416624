#include "convolution/resampling/SampleRateConverter.h"
#include "tests/support/SpectrumReferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace sample_rate_converter_test
{

constexpr double pi = 3.141592653589793;
constexpr int64_t maxTaps = 2048;

// ---- Reference: the stage formulas written out directly (no phases, no FFT).

int64_t filterLengthOf (int16_t mode, int64_t up, int64_t down, int64_t length)
{
    return mode == stageDecimate ? std::min (length, maxTaps * down) : std::min (maxTaps * up, up * length);
}

int64_t outputLengthOf (int16_t mode, int64_t up, int64_t down, int64_t length)
{
    return mode == stageInterpolate ? up * length : mode == stageDecimate ? length / down : up * length / down;
}

// Windowed sinc, Blackman window to the 11th power, symmetric around N/2 - 1.
std::vector<double> referencePrototype (int16_t mode, int64_t up, int64_t down, int64_t n)
{
    std::vector<double> h (static_cast<size_t> (n), 0.0);
    const int64_t half = n / 2, centre = half - 1;
    const double cutoffFactor = static_cast<double> (mode == stageDecimate || (mode == stageResample && down >= up) ? down : up);
    const double gain = mode == stageDecimate ? 1.0 : static_cast<double> (up);
    for (int64_t j = 0; j < centre; ++j)
    {
        const double m = static_cast<double> (j - centre);
        h[j] = gain * std::sin (pi * m / cutoffFactor) / (pi * m);
    }
    h[centre] = gain / cutoffFactor;
    for (int64_t j = 0; j <= half; ++j)
    {
        const double x = static_cast<double> (j) / static_cast<double> (n - 1);
        h[j] *= std::pow (0.42 - 0.5 * std::cos (2 * pi * x) + 0.08 * std::cos (4 * pi * x), 11);
    }
    for (int64_t j = half; j <= 2 * half - 2; ++j)
        h[j] = h[2 * centre - j];
    for (int64_t j = 2 * half - 1; j < n; ++j)
        h[j] = 0.0;
    return h;
}

// Direct forms: interpolation out[t] = sum_k h[t + BU - kU] x[k];
// decimation out[j] = sum_n h[n] x[jD + BD + D - 1 - n] over the first
// (T - 1) D taps and the first (L/D) D inputs, last output 0; resampling
// out[t] = sum_k h[(t + 1) D - 1 + BU - kU] x[k].
std::vector<double> directStage (int16_t mode, int64_t up, int64_t down, const std::vector<double>& x)
{
    const auto length = static_cast<int64_t> (x.size());
    const int64_t outputLength = outputLengthOf (mode, up, down, length);
    std::vector<double> out (static_cast<size_t> (outputLength), 0.0);
    const int64_t n = filterLengthOf (mode, up, down, length);
    if (n < 2)
        return out;
    const int64_t factor = mode == stageDecimate ? down : up;
    const int64_t taps = n / factor;
    const int64_t delay = (n / 2 - 1) / factor;
    const std::vector<double> h = referencePrototype (mode, up, down, n);
    auto sumUpsampled = [&] (int64_t position) { // sum_k h[position - kU] x[k]
        long double sum = 0.0L;
        for (int64_t k = 0; k < length; ++k)
        {
            const int64_t index = position - k * up;
            if (index >= 0 && index < n)
                sum += static_cast<long double> (h[index]) * x[k];
        }
        return static_cast<double> (sum);
    };
    for (int64_t t = 0; t < outputLength; ++t)
    {
        if (mode == stageInterpolate)
            out[t] = sumUpsampled (t + delay * up);
        else if (mode == stageResample)
            out[t] = sumUpsampled ((t + 1) * down - 1 + delay * up);
        else if (t + 1 < outputLength)
        {
            long double sum = 0.0L;
            for (int64_t tap = 0; tap < (taps - 1) * down; ++tap)
            {
                const int64_t index = t * down + delay * down + down - 1 - tap;
                if (index >= 0 && index < outputLength * down)
                    sum += static_cast<long double> (h[tap]) * x[index];
            }
            out[t] = static_cast<double> (sum);
        }
    }
    return out;
}

// ---- Signal helpers.

struct Stage
{
    int16_t mode;
    int32_t up, down;
};

std::vector<Stage> stagesOf (const RatePlan& plan)
{
    if (plan.flag == 0)
        return {{stageDecimate, 1, plan.factors[0]}};
    std::vector<Stage> stages;
    for (int i = 0; i < plan.count; i += 2)
        if (i + 1 < plan.count)
            stages.push_back ({stageResample, plan.factors[static_cast<uint32_t> (i)], plan.factors[static_cast<uint32_t> (i + 1)]});
        else
            stages.push_back ({stageInterpolate, plan.factors[static_cast<uint32_t> (i)], 1});
    return stages;
}

// The instant of output sample t, in input samples: offset + scale x t.
// Each stage places its output at (from the filter centre c = N/2 - 1 and
// A = c mod F): interpolation (t - A)/U, decimation tD + D - 1 - A,
// resampling ((t + 1) D - 1 - A)/U.
struct TimeMap
{
    double scale = 1.0;
    double offset = 0.0;
    double at (int64_t t) const { return offset + scale * static_cast<double> (t); }
};

// A conversion starts 16 periods of the lower rate before the input's
// first sample: that many input samples of silence (rounded up) go first.
int64_t leadInOf (double inputRate, double outputRate)
{
    return static_cast<int64_t> (std::ceil (16.0 * inputRate / std::min (inputRate, outputRate) - 1e-9));
}

TimeMap timeMapOf (const RatePlan& plan, int64_t length);

// The time map of a whole conversion: the stages run over the lead-in and
// the input, whose first sample is lead-in samples in.
TimeMap conversionTimeMap (const RatePlan& plan, int64_t length, double inputRate)
{
    const int64_t leadIn = leadInOf (inputRate, inputRate * plan.ratio);
    TimeMap map = timeMapOf (plan, length + leadIn);
    map.offset -= static_cast<double> (leadIn);
    return map;
}

TimeMap timeMapOf (const RatePlan& plan, int64_t length)
{
    TimeMap total;
    for (const Stage& stage : stagesOf (plan))
    {
        const int64_t n = filterLengthOf (stage.mode, stage.up, stage.down, length);
        const int64_t factor = stage.mode == stageDecimate ? stage.down : stage.up;
        const double a = static_cast<double> ((n / 2 - 1) % factor);
        const double u = stage.up, d = stage.down;
        TimeMap local;
        if (stage.mode == stageInterpolate)
            local = {1.0 / u, -a / u};
        else if (stage.mode == stageDecimate)
            local = {d, d - 1.0 - a};
        else
            local = {d / u, (d - 1.0 - a) / u};
        total = {total.scale * local.scale, total.offset + total.scale * local.offset};
        length = outputLengthOf (stage.mode, stage.up, stage.down, length);
    }
    return total;
}

std::vector<double> sine (double frequency, double rate, int64_t length)
{
    std::vector<double> x (static_cast<size_t> (length));
    for (int64_t i = 0; i < length; ++i)
        x[i] = std::sin (2 * pi * frequency * static_cast<double> (i) / rate);
    return x;
}

double decibels (double ratio)
{
    return 20.0 * std::log10 (ratio);
}

// RMS of (output - unit sine at the mapped instants) over [margin, length - margin), in dB below the sine.
double errorToIdealDb (const double* output, int64_t length, int64_t margin, double frequency, double inputRate, TimeMap map)
{
    double error = 0.0;
    for (int64_t t = margin; t < length - margin; ++t)
    {
        const double difference = output[t] - std::sin (2 * pi * frequency * map.at (t) / inputRate);
        error += difference * difference;
    }
    return decibels (std::sqrt (error / static_cast<double> (length - 2 * margin)) / std::sqrt (0.5));
}

double levelDb (const double* output, int64_t length, int64_t margin)
{
    double energy = 0.0;
    for (int64_t t = margin; t < length - margin; ++t)
        energy += output[t] * output[t];
    return decibels (std::sqrt (energy / static_cast<double> (length - 2 * margin)) / std::sqrt (0.5));
}

struct ConverterFixture : ::testing::Test
{
    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
    CountedRef<RatePlanTable> table = makeCounted<RatePlanTable> (pool);
    SampleRateConverter converter {pool, table};

    std::vector<double> convertWith (int16_t planIndex, const std::vector<double>& input, double rate, double& target)
    {
        int32_t outLength = -1;
        const double* result = converter.convert (input.data(), static_cast<int32_t> (input.size()), outLength, rate, target, planIndex);
        EXPECT_NE (result, nullptr);
        return std::vector<double> (result, result + outLength);
    }
};

// ---- Stages against the direct form.

struct StageCase
{
    int16_t mode;
    int32_t up, down, length;
};

TEST_F (ConverterFixture, EveryStageModeEqualsItsDirectForm)
{
    const StageCase cases[] = {
        {stageInterpolate, 2, 1, 3000}, {stageInterpolate, 4, 1, 301}, {stageInterpolate, 3, 1, 1},
        {stageInterpolate, 2, 1, 2},    {stageInterpolate, 8, 1, 0},   {stageDecimate, 1, 4, 10000},
        {stageDecimate, 1, 3, 301},     {stageDecimate, 1, 16, 40},    {stageDecimate, 1, 2, 5},
        {stageDecimate, 1, 4, 4},       {stageDecimate, 1, 4, 3},      {stageDecimate, 1, 4, 0},
        {stageResample, 2, 3, 3000},    {stageResample, 3, 4, 500},    {stageResample, 8, 7, 257},
        {stageResample, 20, 21, 100},   {stageResample, 7, 10, 33},    {stageResample, 1, 5, 600},
        {stageResample, 5, 1, 50},      {stageResample, 4, 3, 1},      {stageResample, 3, 2, 0},
    };
    std::mt19937_64 random (20240);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    for (const StageCase& c : cases)
    {
        const std::string what = "mode " + std::to_string (c.mode) + " " + std::to_string (c.up) + "/"
                                 + std::to_string (c.down) + " length " + std::to_string (c.length);
        std::vector<double> x (static_cast<size_t> (c.length));
        for (double& value : x)
            value = uniform (random);
        const std::vector<double> expected = directStage (c.mode, c.up, c.down, x);
        const int32_t slot = converter.designStage (c.mode, 44100, c.up, c.down, c.length);
        converter.runStage (slot, x.data());
        const FilterSlot& done = converter.filterSlot (slot);
        ASSERT_EQ (done.outputLength, static_cast<int32_t> (expected.size())) << what;
        double worst = 0.0;
        for (size_t t = 0; t < expected.size(); ++t)
            worst = std::max (worst, std::fabs (done.output.doubles()[t] - expected[t]));
        EXPECT_LT (worst, 1e-9) << what;
    }
}

TEST_F (ConverterFixture, InterpolatingByTwoKeepsTheInputSamplesOnOnePhase)
{
    std::mt19937_64 random (5);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    std::vector<double> x (5000);
    for (double& value : x)
        value = uniform (random);
    double target = 88200;
    const std::vector<double> y = convertWith (14, x, 44100, target);
    // 16 silent samples first: 2 x 5016 values.
    ASSERT_EQ (y.size (), 2 * (x.size () + 16));
    EXPECT_EQ (target, 88200);
    // N = 4096, c = 2047, A = 1: input k, 16 in, sits at output 1 + 2 (k + 16), scaled by the windowed centre tap.
    for (size_t k = 0; k + 1 < x.size (); ++k)
        ASSERT_NEAR (y[1 + 2 * (k + 16)], x[k], 1e-5) << k;
    for (size_t t = 1; t < 32; t += 2)
        ASSERT_NEAR (y[t], 0.0, 1e-12) << t;
}

// ---- Signal checks.

TEST_F (ConverterFixture, OneKilohertzSineUpsampledToDoubleRateMatchesTheIdeal)
{
    const int64_t length = 8192;
    double target = 88200;
    const std::vector<double> y = convertWith (-1, sine (1000, 44100, length), 44100, target);
    ASSERT_EQ (y.size (), 2u * (length + 16));
    EXPECT_EQ (target, 88200);
    EXPECT_LT (
        errorToIdealDb (y.data (), 2 * length, 4096, 1000, 44100, conversionTimeMap (table->plan (14), length, 44100)), -70.0);
}

TEST_F (ConverterFixture, OneKilohertzSineFrom96To48KilohertzMatchesTheIdeal)
{
    const int64_t length = 9600;
    double target = 48000;
    const std::vector<double> y = convertWith (-1, sine (1000, 96000, length), 96000, target);
    // 32 silent samples first; 3/4 (the stage that keeps the higher rate) runs first: 9632 x 3/4 = 7224, x 2/3 = 4816.
    ASSERT_EQ (y.size (), 4816u);
    EXPECT_EQ (target, 48000);
    EXPECT_LT (
        errorToIdealDb (y.data (), length / 2, 1200, 1000, 96000, conversionTimeMap (table->plan (30), length, 96000)), -60.0);
}

TEST_F (ConverterFixture, DecimationByFourRemovesAnEightKilohertzSineAndKeepsOneKilohertz)
{
    const int64_t length = 16384;
    double target = 11025;
    const std::vector<double> removed = convertWith (2, sine (8000, 44100, length), 44100, target);
    // 64 silent samples first (16 periods of 11025 Hz): 16448 / 4 values.
    ASSERT_EQ (removed.size (), static_cast<size_t> ((length + 64) / 4));
    EXPECT_EQ (target, 11025);
    EXPECT_LT (levelDb (removed.data(), length / 4, 1024), -60.0);

    const std::vector<double> kept = convertWith (2, sine (1000, 44100, length), 44100, target);
    EXPECT_LT (
        errorToIdealDb (kept.data (), length / 4, 1024, 1000, 44100, conversionTimeMap (table->plan (2), length, 44100)), -60.0);
}

TEST_F (ConverterFixture, ThirtyTwoKilohertzFileReachesFortyEightKilohertzWithItsPitch)
{
    const int64_t length = 6400;
    double target = 48000;
    const std::vector<double> y = convertWith (-1, sine (1000, 32000, length), 32000, target);
    EXPECT_EQ (target, 48000);
    ASSERT_EQ (y.size (), static_cast<size_t> ((length + 16) * 3 / 2));
    const RatePlan& plan = table->plan (table->findNearest (32000, 48000));
    const auto outLength = static_cast<int64_t> (y.size ());
    EXPECT_LT (errorToIdealDb (y.data (), outLength, 2000, 1000, 32000, conversionTimeMap (plan, length, 32000)), -60.0);
    // An independent pitch check: rising zero crossings per second of output.
    int crossings = 0;
    int64_t firstCrossing = -1, lastCrossing = -1;
    for (int64_t t = 2001; t < outLength - 2000; ++t)
        if (y[t - 1] < 0.0 && y[t] >= 0.0)
        {
            lastCrossing = t;
            if (firstCrossing < 0)
                firstCrossing = t;
            ++crossings;
        }
    ASSERT_GT (crossings, 2);
    EXPECT_NEAR (48000.0 * (crossings - 1) / static_cast<double> (lastCrossing - firstCrossing), 1000.0, 5.0);
}

// Over a whole plan of interpolating and resampling stages the placements
// add up to one rule: output t is the input's signal at (t + 1) / outRate -
// 1 / inRate (each stage's offset is one output period less one input
// period), less the lead-in. The host-conformance matrix times its
// reference by this rule.
TEST_F (ConverterFixture, APlanOfUpAndResamplingStagesTakesEachOutputAtTheEndOfItsPeriod)
{
    struct RatePair
    {
        double from, to;
    };
    for (const RatePair rates : {RatePair {48000, 44100}, RatePair {44100, 48000}, RatePair {44100, 96000},
                                 RatePair {48000, 96000}, RatePair {96000, 44100}})
    {
        const int64_t length = 9600;
        double target = rates.to;
        const std::vector<double> y = convertWith (-1, sine (1000, rates.from, length), rates.from, target);
        ASSERT_EQ (target, rates.to);
        const double ratio = rates.from / rates.to;
        const TimeMap endOfPeriod { ratio, ratio - 1.0 - static_cast<double> (leadInOf (rates.from, rates.to)) };
        const auto outLength = static_cast<int64_t> (y.size ());
        EXPECT_LT (errorToIdealDb (y.data (), outLength, outLength / 4, 1000, rates.from, endOfPeriod), -60.0)
            << rates.from << " to " << rates.to;
    }
}

// ---- The onset of a short response.

// A response's level in bands up to 18 kHz, in dB, less 20 log10 (rate):
// responses at two rates compare as the engine plays them.
std::vector<double> bandLevelsDb (const std::vector<double>& response, double rate)
{
    static constexpr double edges[] = { 20, 1000, 2000, 4000, 6000, 10000, 14000, 16000, 18000 };
    std::vector<double> levels = testing_support::bandLevelsDb (response, rate, edges);
    for (double& level : levels)
        level -= 20.0 * std::log10 (rate);
    return levels;
}

// A response recorded above the engine's rate (or below it) keeps its
// onset: converted, its frequency response is the file's within 0.5 dB in
// every band up to 18 kHz. Cut at the first sample, the filters' lead-in
// lost, it came out up to 4 dB brighter at 16-18 kHz.
TEST_F (ConverterFixture, AShortResponseKeepsItsOnsetAndItsToneInEveryBandUpTo18Kilohertz)
{
    struct RatePair
    {
        double from, to;
    };
    const RatePair pairs[] = { { 88200, 44100 }, { 96000, 44100 }, { 96000, 48000 }, { 176400, 44100 }, { 176400, 48000 },
        { 192000, 44100 }, { 192000, 48000 }, { 44100, 48000 }, { 48000, 44100 }, { 44100, 96000 } };
    for (const RatePair rates : pairs)
        for (const double milliseconds : { 5.0, 20.0 })
        {
            const std::vector<double> response = testing_support::cabinetLikeResponse (rates.from, milliseconds, 7);
            double target = rates.to;
            const std::vector<double> converted = convertWith (-1, response, rates.from, target);
            ASSERT_EQ (target, rates.to);
            const std::vector<double> own = bandLevelsDb (response, rates.from);
            const std::vector<double> played = bandLevelsDb (converted, rates.to);
            for (size_t band = 0; band < own.size (); ++band)
                EXPECT_NEAR (played[band], own[band], 0.5)
                    << rates.from << " Hz to " << rates.to << " Hz, " << milliseconds << " ms, band " << band;
        }
}

// ---- Lengths, cache and unconverted paths.

TEST_F (ConverterFixture, QuarterRateGivesAQuarterOfTheValuesTheLastZero)
{
    std::vector<double> x (1003, 1.0);
    double target = 11025;
    const std::vector<double> y = convertWith (-1, x, 44100, target);
    ASSERT_EQ (y.size (), 266u); // (64 + 1003) / 4
    EXPECT_EQ (y.back (), 0.0);
    EXPECT_NEAR (y[141], 1.0, 1e-3); // the short prototype (N = L) passes DC within 0.005 dB
}

TEST_F (ConverterFixture, RepeatedConversionDesignsNothingNewAndMatchesAFreshConverter)
{
    std::mt19937_64 random (11);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    std::vector<double> left (4000), right (4000);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = uniform (random);
        right[i] = uniform (random);
    }
    double target = 48000;
    convertWith (9, left, 44100, target);
    EXPECT_EQ (converter.designCount(), 2);
    target = 48000;
    const std::vector<double> rightConverted = convertWith (9, right, 44100, target);
    EXPECT_EQ (converter.designCount(), 2);

    SampleRateConverter fresh (pool, table);
    int32_t outLength = 0;
    double freshTarget = 48000;
    const double* expected = fresh.convert (right.data(), 4000, outLength, 44100, freshTarget, 9);
    ASSERT_EQ (static_cast<size_t> (outLength), rightConverted.size());
    for (int32_t i = 0; i < outLength; ++i)
        ASSERT_EQ (rightConverted[static_cast<size_t> (i)], expected[i]) << i;

    target = 48000;
    right.resize (3999);
    convertWith (9, right, 44100, target);
    EXPECT_EQ (converter.designCount(), 4); // another length is another design
}

TEST_F (ConverterFixture, InputWithoutAPlanComesBackUnchanged)
{
    const std::vector<double> x {0.5, -0.25, 1.0};
    struct Case
    {
        double rate, target;
        int16_t planIndex;
    };
    const Case cases[] = {{48000, 48000, -1}, {44100, 44101, -1}, {44100, 48000, 500}};
    for (const Case& c : cases)
    {
        int32_t outLength = -1;
        double target = c.target;
        const double* result = converter.convert (x.data(), 3, outLength, c.rate, target, c.planIndex);
        EXPECT_EQ (result, x.data());
        EXPECT_EQ (outLength, 3);
        EXPECT_EQ (target, c.target);
    }
    EXPECT_EQ (converter.designCount(), 0);
}

// Empty and tiny inputs convert their lead-in; convertedLength tells the
// length beforehand (worked out here stage by stage, the stage that keeps
// the higher rate first).
TEST_F (ConverterFixture, ShortInputsGiveTheirLeadInAndTheLengthForetold)
{
    struct Case
    {
        int16_t planIndex;
        int32_t length;
        int32_t expectedLength;
    };
    const Case cases[] = {
        { 2, 3, 16 }, // (64 + 3) / 4
        { 2, 0, 16 }, // 64 / 4
        { 2, 4, 17 }, // 68 / 4
        { 14, 0, 32 }, // 2 x 16
        { 9, 0, 17 }, // 16 x 8 / 7 = 18, x 20 / 21 = 17
        { 9, 1, 18 }, // 17 x 8 / 7 = 19, x 20 / 21 = 18
        { 29, 1, 16 }, // 35 + 1: x 7 / 8 = 31, x 7 / 8 = 27, x 3 / 5 = 16
    };
    const std::vector<double> x (8, 1.0);
    for (const Case& c : cases)
    {
        int32_t outLength = -1;
        double target = 0;
        const double rate = table->plan (c.planIndex).source;
        const double* result = converter.convert (x.data (), c.length, outLength, rate, target, c.planIndex);
        ASSERT_NE (result, nullptr);
        EXPECT_EQ (outLength, c.expectedLength) << "plan " << c.planIndex << " length " << c.length;
        EXPECT_EQ (converter.convertedLength (c.length, rate, c.planIndex), c.expectedLength);
        EXPECT_EQ (target, table->plan (c.planIndex).target);
        for (int32_t t = 0; t < outLength; ++t)
            ASSERT_TRUE (std::isfinite (result[t]));
    }
}

TEST_F (ConverterFixture, OversizedStageIsRefusedBeforeAllocating)
{
    const int64_t before = pool->allocatedBytes();
    EXPECT_THROW (converter.designStage (stageInterpolate, 44100, 8, 1, 1 << 25), Text);
    EXPECT_THROW (converter.designStage (stageResample, 44100, 64, 63, 2147483647), Text);
    EXPECT_THROW (converter.designStage (stageResample, 44100, 0, 3, 100), Text);
    EXPECT_EQ (pool->allocatedBytes(), before);
    // The converter still works afterwards.
    double target = 88200;
    const std::vector<double> y = convertWith (14, std::vector<double> (100, 0.5), 44100, target);
    EXPECT_EQ (y.size (), 232u); // 2 x (16 + 100)
}

} // namespace sample_rate_converter_test
