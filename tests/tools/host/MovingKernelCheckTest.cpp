// The conformance matrix's check of a response heard while an LFO moves the
// kernel between two files: the LFO's shares over time, and which responses
// pass (mixes the LFO can give, window by window) and which do not (a mix
// from a kernel older than the bound, something that is no mix of the two).
#include "tools/host/MovingKernelCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace moving_kernel_check_test
{

using host::Channels;

constexpr int32_t rate = 48000;
constexpr int64_t frames = 8192;

// The factory's swaying program: 0.5 Hz, starting at the sine's trough, the
// second file's share running from 0 to 1.
host::SineCrossfade swaying()
{
    return {0.5, -0.5, 0.0, 1.0};
}

// (1 - cos (pi t)) / 2: the same share written another way.
double swayingShare (double seconds)
{
    return (1.0 - std::cos (std::numbers::pi * seconds)) / 2.0;
}

TEST (SineCrossfade, SharesFollowTheLfosSineFromItsStartPhase)
{
    const host::SineCrossfade crossfade = swaying();
    for (const double seconds : {0.0, 0.17, 0.5, 0.75, 1.0, 1.3, 2.0, 2.6})
        EXPECT_NEAR (crossfade.shareAt (seconds), swayingShare (seconds), 1e-12) << seconds;
    // A range upside down clamps into 0..1.
    const host::SineCrossfade wide {0.5, -0.5, -0.5, 1.5};
    EXPECT_EQ (wide.shareAt (0.0), 0.0);
    EXPECT_EQ (wide.shareAt (1.0), 1.0);
}

TEST (SineCrossfade, ARangeReachesTheSinesPeaksOnlyWhereItsTimeDoes)
{
    struct Case
    {
        double from, to, lowest, highest;
    };
    const Case cases[] = {
        {0.2, 0.6, swayingShare (0.2), swayingShare (0.6)}, // rising only
        {0.8, 1.3, swayingShare (1.3), 1.0},                // over the peak at 1 s
        {1.5, 2.4, 0.0, swayingShare (1.5)},                // over the trough at 2 s
        {0.3, 2.6, 0.0, 1.0},                               // over both
        {0.7, 0.7, swayingShare (0.7), swayingShare (0.7)}, // one moment
    };
    for (const Case& c : cases)
    {
        const auto [lowest, highest] = swaying().shareRange (c.from, c.to);
        EXPECT_NEAR (lowest, c.lowest, 1e-12) << c.from << ".." << c.to;
        EXPECT_NEAR (highest, c.highest, 1e-12) << c.from << ".." << c.to;
    }
}

// Two unlike stereo files: seeded noise under a decay.
Channels decayingNoise (uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> value (-1.0, 1.0);
    Channels file (2, std::vector<double> (frames));
    for (int64_t i = 0; i < frames; ++i)
        for (auto& channel : file)
            channel[static_cast<size_t> (i)] = value (random) * std::exp (-static_cast<double> (i) / 2000.0);
    return file;
}

class MixFixture : public ::testing::Test
{
protected:
    const Channels first = decayingNoise (1);
    const Channels second = decayingNoise (2);
    // An impulse 0.75 s after the load, kernels at most 24576 frames old and
    // up to one period of 8192 frames ahead: shares from the LFO at
    // 0.238 s (0.134) up to the frame's time plus 0.171 s.
    const host::KernelTimes times {rate, 36000, 24576, 8192};

    // The mix of the files at the share each frame plays.
    template <typename ShareAt>
    Channels mixed (ShareAt shareAt) const
    {
        Channels response (2, std::vector<double> (frames));
        for (size_t c = 0; c < 2; ++c)
            for (int64_t i = 0; i < frames; ++i)
            {
                const auto n = static_cast<size_t> (i);
                const double share = shareAt (c, i);
                response[c][n] = first[c][n] + share * (second[c][n] - first[c][n]);
            }
        return response;
    }

    static host::MixLimits sameRateLimits()
    {
        host::MixLimits limits;
        limits.shareTolerance = 1e-6;
        limits.residualLimit = 1e-6;
        return limits;
    }
};

TEST_F (MixFixture, AtTheFilesRateAMixTheLfoGivesPassesAndAnyOtherFailsNamingItsWindow)
{
    // The head from a newer kernel than the tail, the right channel older
    // still: all within the bound.
    const auto withinBound = [] (size_t c, int64_t i) { return c == 1 ? swayingShare (0.4) : i < 1024 ? 0.9 : 0.6; };
    const double oldestShare = swayingShare (static_cast<double> (times.impulseAfterLoad - times.oldestAge) / rate);
    struct Case
    {
        const char* name;
        Channels response;
        const char* fault; // empty: passes
    };
    Channels echoed = mixed (withinBound);
    for (auto& channel : echoed)
        for (int64_t i = frames - 1; i >= 100; --i)
            channel[static_cast<size_t> (i)] += 1e-4 * channel[static_cast<size_t> (i - 100)];
    const Case cases[] = {
        {"within the bound", mixed (withinBound), ""},
        {"the load's kernel in the tail",
         mixed ([&] (size_t c, int64_t i) { return c == 0 && i >= 4096 ? 0.0 : withinBound (c, i); }),
         "the left channel's frames 4096-4351 mix"},
        {"a kernel older than the bound on the right",
         mixed ([&] (size_t c, int64_t i) { return c == 1 ? swayingShare (0.2) : withinBound (c, i); }),
         "the right channel's frames 0-31 mix the files at 0.0955"},
        {"a newer kernel than the head can have heard",
         mixed ([&] (size_t c, int64_t i) { return c == 0 && i < 32 ? swayingShare (0.95) : withinBound (c, i); }),
         "the left channel's frames 0-31 mix"},
        // Just below the oldest kernel's share: the quiet tail cannot tell
        // it from the rounding of the loud head; the head can.
        {"the oldest kernel's share, a rounding below, in the quiet tail",
         mixed ([&] (size_t c, int64_t i) { return c == 0 && i >= frames - 256 ? oldestShare - 2e-5 : withinBound (c, i); }),
         ""},
        {"the oldest kernel's share, a rounding below, in the loud head",
         mixed ([&] (size_t c, int64_t i) { return c == 0 && i < 32 ? oldestShare - 2e-5 : withinBound (c, i); }),
         "the left channel's frames 0-31 mix"},
    };
    for (const Case& c : cases)
    {
        const host::MixVerdict verdict = host::checkMovingMix (c.response, first, second, frames, swaying(), times, sameRateLimits());
        EXPECT_LT (verdict.error, 1e-12) << c.name;
        if (std::string (c.fault).empty())
            EXPECT_EQ (verdict.fault, "") << c.name;
        else
            EXPECT_EQ (verdict.fault.rfind (c.fault, 0), 0u) << c.name << ": " << verdict.fault;
    }
    // A faint echo is no mix of the two files.
    const host::MixVerdict verdict = host::checkMovingMix (echoed, first, second, frames, swaying(), times, sameRateLimits());
    EXPECT_EQ (verdict.fault, "");
    EXPECT_GT (verdict.error, 1e-5);
}

// A windowed-sinc low-pass at a fifth of the rate, unit sum, 255 taps.
std::vector<double> lowPass()
{
    std::vector<double> taps (255);
    double sum = 0.0;
    for (int k = 0; k < 255; ++k)
    {
        const double x = k - 127;
        const double sinc = k == 127 ? 0.4 : std::sin (2.0 * std::numbers::pi * 0.2 * x) / (std::numbers::pi * x);
        taps[static_cast<size_t> (k)] = sinc * (0.54 - 0.46 * std::cos (2.0 * std::numbers::pi * k / 254.0));
        sum += taps[static_cast<size_t> (k)];
    }
    for (double& tap : taps)
        tap /= sum;
    return taps;
}

TEST_F (MixFixture, BandLimitedTheWindowsSharesAreFoundTogetherSoAChangeAtAShortPartitionStaysInItsWindow)
{
    host::MixLimits limits;
    limits.shareTolerance = 1e-6;
    limits.residualLimit = 1e-9;
    limits.residual = host::ResidualMeasure::rmsOverReference;
    const int64_t compared = frames - 127;
    // The first 32 frames from an older kernel, the rest from a newer one:
    // the low-pass spreads the change over 127 frames either side.
    const Channels steps = mixed ([] (size_t, int64_t i) { return i < 32 ? 0.3 : 0.8; });
    host::MixVerdict verdict = host::checkMovingMix (steps, first, second, compared, swaying(), times, limits, lowPass());
    EXPECT_EQ (verdict.fault, "");
    EXPECT_LT (verdict.error, 1e-9);
    // The older one out of the LFO's range there: only its window is named.
    const Channels tooOld = mixed ([] (size_t, int64_t i) { return i < 32 ? 0.05 : 0.8; });
    verdict = host::checkMovingMix (tooOld, first, second, compared, swaying(), times, limits, lowPass());
    EXPECT_EQ (verdict.fault.rfind ("the left channel's frames 0-31 mix the files at 0.0500", 0), 0u) << verdict.fault;
}

} // namespace moving_kernel_check_test
