// The standby cross-fades are smooth: switching standby while audio runs
// mixes two continuous signals (the bypass and the processed path) with a
// gain that moves one table step per sample, so the output never steps
// further than the input's own steps and the fade's slope allow.
#include "tests/core/processing/AudioPathTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>

namespace standby_fade_test
{

using Access = AudioPathTestAccess;
using audio_path_testing::key;
using audio_path_testing::PadCore;
using audio_path_testing::runBlock;
using audio_path_testing::Signal;

constexpr double amplitude = 0.5;
constexpr int32_t hostBlock = 64;

Signal sine (size_t frames, double hz, int32_t rateHz = 44100)
{
    Signal s (frames);
    for (size_t i = 0; i < frames; ++i)
    {
        s.left[i] = amplitude * std::sin (2.0 * std::numbers::pi * hz * static_cast<double> (i) / rateHz);
        s.right[i] = s.left[i];
    }
    return s;
}

double largestStep (const std::vector<double>& samples, size_t from, size_t to)
{
    double largest = 0.0;
    for (size_t t = from + 1; t < to; ++t)
        largest = std::max (largest, std::abs (samples[t] - samples[t - 1]));
    return largest;
}

// Where the largest step ends (from + 1 at the least).

size_t largestStepAt (const std::vector<double>& samples, size_t from, size_t to)
{
    size_t at = from + 1;
    double largest = -1.0;
    for (size_t t = from + 1; t < to; ++t)
        if (std::abs (samples[t] - samples[t - 1]) > largest)
        {
            largest = std::abs (samples[t] - samples[t - 1]);
            at = t;
        }
    return at;
}

// Host blocks from `at` for `frames` samples.
void play (ProcessingCore& core, const Signal& in, Signal& out, size_t& at, size_t frames)
{
    const size_t end = std::min (at + frames, in.size());
    while (at + hostBlock <= end)
    {
        runBlock (core, in, out, at, hostBlock);
        at += hostBlock;
    }
}

// A standby switch from another thread while blocks run (entering standby
// waits for its fade), so that blocks meet the switch at any point. Until
// the switch shows, blocks are paced so as not to outrun the signal; after
// the fade none are needed.
void switchWhilePlaying (ProcessingCore& core, bool on, const Signal& in, Signal& out, size_t& at)
{
    std::atomic<bool> done {false};
    std::thread command ([&] {
        core.setStandby (on, 0, true);
        done.store (true);
    });
    while (! done.load() && at + hostBlock <= in.size())
    {
        const bool switched = core.isInStandby() == on;
        if (switched && Access::fadeIntoBypass (core) < 0)
        {
            std::this_thread::yield(); // the fade is over: the call is returning
            continue;
        }
        if (! switched)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        runBlock (core, in, out, at, hostBlock);
        at += hostBlock;
    }
    command.join();
}

// Steady processing, standby on and off while blocks run, each fade played
// out: the output's largest step against the bound of two continuous paths
// mixed linearly. processedGain bounds the processed path's gain (the sum of
// its kernel's magnitudes), bypassGain is the bypass path's.
void expectSmoothSwitches (ProcessingCore& core, double processedGain, double bypassGain)
{
    const int32_t shortestFade = std::min (core.settings().fadeInSamples, core.settings().fadeOutSamples);
    ASSERT_GT (shortestFade, 1);
    const size_t settle = static_cast<size_t> (core.settings().fadeOutSamples + 2 * core.latencySamples()) + 4096;
    const Signal in = sine (12 * settle, 50.0);
    Signal out (in.size());
    size_t at = 0;
    play (core, in, out, at, settle);
    switchWhilePlaying (core, true, in, out, at);
    play (core, in, out, at, settle);
    switchWhilePlaying (core, false, in, out, at);
    const size_t intoProcessing = at;
    play (core, in, out, at, settle);
    ASSERT_GE (at + hostBlock, intoProcessing + settle) << "the signal ran out";
    ASSERT_FALSE (core.isInStandby());

    const double inputStep = largestStep (in.left, 0, at);
    const double pathStep = std::max (processedGain, bypassGain) * inputStep;
    const double fadeStep = (processedGain + bypassGain) * amplitude / (shortestFade - 1);
    const double bound = 1.5 * (pathStep + fadeStep);
    for (const std::vector<double>* channel : {&out.left, &out.right})
    {
        const size_t worst = largestStepAt (*channel, 0, at);
        EXPECT_LE (std::abs ((*channel)[worst] - (*channel)[worst - 1]), bound)
            << "at sample " << worst << " (standby off at " << intoProcessing << ")";
    }
}

TEST (StandbyFade, SwitchingAPadProgramWhileAudioRunsNeverSteps)
{
    PadCore pad ("");
    ASSERT_FALSE (pad.core->isDead());
    pad.padLeft = 2.0;
    pad.padRight = 2.0;
    expectSmoothSwitches (*pad.core, 2.0, 1.0);
}

TEST (StandbyFade, SwitchingALoadedProgramWhileAudioRunsNeverSteps)
{
    // The test vector: 0.5 at 0 and -0.125 at 5; LENGTH keeps all of it.
    core_testing::Loader loader;
    loader.writeProgram ("P.xml", core_testing::program (
                                      "P", core_testing::kernelSlot (1, "v.wav", core_testing::tag ("LENGTH", "1000"))));
    loader.place (1, "P");
    ASSERT_TRUE (loader.load (1));
    ProcessingCore& core = *loader.core;
    Access::markStarted (core);
    core.setControlValue (8, 0.5, true);
    core.setControlValue (9, 0.5, true);
    core.setStandby (false, 0, true);
    expectSmoothSwitches (core, 0.625, 1.0);
}

} // namespace standby_fade_test
