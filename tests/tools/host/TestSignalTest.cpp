// The demo signal the main job renders when given no input: seeded clicks,
// a tone burst, then silence for the reverberation.
#include "tools/host/TestSignal.h"

#include "foundation/Text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace test_signal_test
{

constexpr double rate = 48000.0;

std::vector<double> demo (uint64_t seed, double seconds = 4.0)
{
    host::SignalSpec spec;
    spec.kind = host::SignalSpec::Kind::demo;
    spec.seed = seed;
    return host::makeSignal (spec, rate, static_cast<int64_t> (seconds * rate));
}

std::vector<size_t> nonZeroFramesBefore (const std::vector<double>& signal, size_t end)
{
    std::vector<size_t> frames;
    for (size_t i = 0; i < end; ++i)
        if (signal[i] != 0.0)
            frames.push_back (i);
    return frames;
}

TEST (TestSignal, TheDemoIsFourSeededClicksThenASoftEdgedToneThenSilence)
{
    const std::vector<double> signal = demo (1);
    ASSERT_EQ (signal.size(), 192000u);

    // One click in the first half of each half-second, between 0.5 and 0.9.
    const std::vector<size_t> clicks = nonZeroFramesBefore (signal, 96000);
    ASSERT_EQ (clicks.size(), 4u);
    for (size_t k = 0; k < clicks.size(); ++k)
    {
        EXPECT_GE (clicks[k], k * 24000) << k;
        EXPECT_LE (clicks[k], k * 24000 + 12000) << k;
        EXPECT_GE (std::abs (signal[clicks[k]]), 0.5) << k;
        EXPECT_LE (std::abs (signal[clicks[k]]), 0.9) << k;
    }

    // 440 Hz at 0.25 from 2 s to 2.5 s, faded over 10 ms at each end.
    for (const size_t i : { 480u, 12000u, 23000u })
        EXPECT_NEAR (signal[96000 + i], 0.25 * std::sin (2.0 * std::numbers::pi * 440.0 * i / rate), 1e-7) << i;
    EXPECT_EQ (signal[96000], 0.0);
    EXPECT_LT (std::abs (signal[96000 + 10]), 0.001);
    EXPECT_LT (std::abs (signal[96000 + 23990]), 0.001);
    EXPECT_LT (nonZeroFramesBefore (signal, 192000).back(), 120000u); // silent from 2.5 s
    for (double sample : signal)
        EXPECT_EQ (sample, static_cast<float> (sample)); // exact in float
}

TEST (TestSignal, TheDemoFollowsItsSeedAndIsCutAtItsLength)
{
    EXPECT_EQ (demo (7), demo (7));
    EXPECT_NE (nonZeroFramesBefore (demo (7), 96000), nonZeroFramesBefore (demo (8), 96000));

    const std::vector<double> cut = demo (1, 2.5);
    const std::vector<double> whole = demo (1);
    EXPECT_EQ (cut, std::vector<double> (whole.begin(), whole.begin() + 120000));

    EXPECT_EQ (host::parseSignal ("demo:42").seed, 42u);
    EXPECT_EQ (host::parseSignal ("demo").kind, host::SignalSpec::Kind::demo);
    EXPECT_THROW (host::parseSignal ("demo:x"), Text);
    EXPECT_THROW (host::parseSignal ("demo:"), Text);
}

} // namespace test_signal_test
