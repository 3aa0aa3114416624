/*
 * Checks a follower that turns audio samples into a level and publishes it to modulation sources.
 * Feeds mix two channel pairs into one sample, clean and perhaps filter it, and collect it in a
 * buffer; the detector runs when 16 samples are there or when update asks for the rest. update
 * then refreshes times and coefficients from the sources and writes level, bus and timing outputs.
 * setUp has to come before feeding, and results are read after update. The last tests hold the
 * block and lane feeds to the exact results of single frames.
 */
#include "program/modulation/EnvelopeFollowerModule.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <random>
#include <vector>

namespace evf_module_test
{

class EnvelopeFollowerModuleTest : public ::testing::Test
{
protected:
    EnvelopeFollowerModuleTest()
    {
        table->at (ModSourceTable::indexOff)->setValue (-1.0); // as the program engine sets them
        table->at (ModSourceTable::indexOn)->setValue (1.0);
    }

    // The flag true makes a modulated follower, which is capped at 1 and writes to its sources.
    // The core's meters below pass false and empty references.
    CountedRef<EnvelopeFollowerModule> makeFollower()
    {
        return makeCounted<EnvelopeFollowerModule> (pool, Text ("EVF1"), true, table, table->find (Text ("EVF1")),
                                       table->find (Text ("EAT1")), table->find (Text ("ERT1")),
                                       table->find (Text ("ECT1")));
    }

    // Fixed times (min = max), so the inputs give the scaled minimum.
    static EvfSettings fixedTimes (int16_t type, int32_t attackSamples, int32_t releaseSamples)
    {
        EvfSettings settings;
        settings.type = type;
        // With equal limits the position of the attack and release inputs has no influence, so a
        // test knows the exact time in use.
        settings.minAttackSamples = settings.maxAttackSamples = attackSamples;
        settings.minReleaseSamples = settings.maxReleaseSamples = releaseSamples;
        settings.sampleRate = 48000.0;
        return settings;
    }

    // x = 0.5 (a + b) at balance 0: both main channels carry the sample.
    static void feed (EnvelopeFollowerModule& follower, double x, int32_t samples)
    {
        for (int32_t i = 0; i < samples; ++i)
            follower.feedMain (x, x, 0.0, 0.0, false);
        // Fewer than 16 samples may still wait in the buffer; update processes them, so the level
        // read afterwards covers the whole feed.
        follower.update();
    }

    double source (const char* name) const { return table->find (Text (name))->value(); }
    void setSource (const char* name, double value) { table->find (Text (name))->setValue (value); }

    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
    CountedRef<ModSourceTable> table = makeCounted<ModSourceTable>();
};

TEST_F (EnvelopeFollowerModuleTest, TimeScalesMakeEachFamilysTimeMeanWhatItSays)
{
    EXPECT_EQ (EnvelopeFollowerModule::timeScale (0), 1.0);
    EXPECT_EQ (EnvelopeFollowerModule::timeScale (30), 1.0);
    // This is 1 / ln 9. A time scaled by it lets the remaining distance shrink to a ninth, which
    // is the way from 90 % left to 10 % left. In the same manner types 12 and 33 use 1 / ln 100
    // for a fall to 1 %, and type 27 uses -1 / ln 0.368.
    EXPECT_DOUBLE_EQ (EnvelopeFollowerModule::timeScale (5), 0.45511961331341866);
    EXPECT_DOUBLE_EQ (EnvelopeFollowerModule::timeScale (27), 1.0003277665825259);
    EXPECT_DOUBLE_EQ (EnvelopeFollowerModule::timeScale (12), 0.21714724095162594);
    EXPECT_DOUBLE_EQ (EnvelopeFollowerModule::timeScale (33), 0.21714724095162594);

    auto follower = makeFollower();
    // Type 0: the time constant.
    follower->setUp (fixedTimes (0, 100, 100));
    feed (*follower, 1.0, 100);
    EXPECT_NEAR (follower->detector().level(), 1.0 - std::exp (-1.0), 1e-12);

    // Type 5: from 10 % to 90 % in the time (what is left shrinks 9 times).
    follower->setUp (fixedTimes (5, 100, 100));
    // The seven samples just set a starting point. An exponential shrinks by the same factor from
    // wherever it starts, so the ratio below does not depend on them.
    feed (*follower, 1.0, 7);
    const double early = follower->detector().level();
    feed (*follower, 1.0, 100);
    EXPECT_NEAR ((1.0 - follower->detector().level()) / (1.0 - early), 1.0 / 9.0, 1e-12);

    // Type 7 with one stage: 1 - 0.368 after the time.
    EvfSettings multiStage = fixedTimes (7, 100, 100);
    multiStage.stages = 1;
    // The follower ended the previous part at about 0.9. The value expected below holds for a
    // start at zero, so setUp must also clear the detector's state.
    follower->setUp (multiStage);
    feed (*follower, 1.0, 100);
    EXPECT_NEAR (follower->detector().level(), 1.0 - 0.368, 1e-12);

    // Type 32 without a knee and with one stage: down to 1 % in the release time.
    EvfSettings softKnee = fixedTimes (32, 1, 100);
    follower->setUp (softKnee);
    // With an attack of one sample, 200 samples bring the level to 1 within rounding, so the fall
    // starts from a known height.
    feed (*follower, 1.0, 200);
    ASSERT_NEAR (follower->detector().level(), 1.0, 1e-12);
    feed (*follower, 0.0, 100);
    EXPECT_NEAR (follower->detector().level(), 0.01, 1e-12);

    // Type 20: its entry stage s1 falls to 1 % in the release time; s0,
    // one pole behind it, is still at c^n (1 + n (1 - c)), about 5.5 %.
    follower->setUp (fixedTimes (20, 1, 100));
    feed (*follower, 1.0, 300);
    ASSERT_NEAR (follower->detector().level(), 1.0, 1e-12);
    feed (*follower, 0.0, 100);
    const double c = std::exp (-1.0 / (100 * 0.21714724095162594));
    // One pole loses a factor of c per sample, and c^100 = exp (-ln 100) = 0.01. For the level
    // behind it, 1 - c is about 0.045, which gives 0.01 * (1 + 4.5) = 0.055.
    EXPECT_NEAR (follower->detector().stateValue (1), 0.01, 1e-12);
    EXPECT_NEAR (follower->detector().level(), 0.01 * (1 + 100 * (1 - c)), 1e-12);
    EXPECT_NEAR (follower->detector().level(), 0.055, 0.001);
}

TEST_F (EnvelopeFollowerModuleTest, MeanSquareSettlesAtTheRootTimesItsGain)
{
    auto follower = makeFollower();
    follower->setUp (fixedTimes (4, 10, 10));
    feed (*follower, 0.5, 2000);
    // The detector holds the square, 0.5 * 0.5. The module takes the root and multiplies it by
    // 10^(3 / 20) = 1.41254, so 0.5 becomes 0.70627.
    EXPECT_NEAR (follower->detector().level(), 0.25, 1e-12);
    EXPECT_NEAR (follower->level(), 0.7062687723113772, 1e-12);
    EXPECT_NEAR (source ("EVF1"), 0.7062687723113772 * 2 - 1, 1e-12);
}

TEST_F (EnvelopeFollowerModuleTest, BalanceMixesTheTwoPairs)
{
    struct Case
    {
        double balance;
        double expected; // for a, b, c, d = 0.1, 0.2, 0.3, 0.05
    };
    // Between 0 and 1 the first pair's sum weighs 0.5 * (1 - balance) and the second's 0.5 *
    // balance: 0.25 gives 0.375 and 0.125. At -1 both sums count whole, 0.3 + 0.35 = 0.65, so -1
    // is a mode of its own and no point on that line.
    const Case cases[] = {{0.25, 0.375 * 0.3 + 0.125 * 0.35}, {-1.0, 0.65}, {0.0, 0.15}, {1.0, 0.175}};
    for (const Case& c : cases)
    {
        auto follower = makeFollower();
        EvfSettings settings = fixedTimes (0, 10, 10);
        settings.balance = c.balance;
        settings.busOn = true;
        settings.busSourceName = Text ("BUS1");
        follower->setUp (settings);
        follower->feedMain (0.1, 0.2, 0.3, 0.05, false);
        follower->update();
        EXPECT_NEAR (follower->busLevel(), c.expected, 1e-15) << c.balance;
        // Levels from 0 to 1 are written to sources as -1 to 1, here and for the main output.
        EXPECT_NEAR (source ("BUS1"), c.expected * 2 - 1, 1e-15) << c.balance;
    }
}

TEST_F (EnvelopeFollowerModuleTest, RestartKeepsTheBalanceAndAppliesEdits)
{
    auto follower = makeFollower();
    EvfSettings settings = fixedTimes (2, 10, 10);
    settings.balance = 0.25;
    follower->setUp (settings);
    // Two restarts in a row show that the balance is not changed a little more each time it is
    // applied again.
    follower->restart();
    follower->restart();
    EXPECT_EQ (follower->settings().balance, 0.25);

    // Measure the mix through the held peak of a one-sample hold.
    auto heldMix = [&follower] {
        // The pair sums are 0.8 and 1.6. At balance 0.25 the mix is 0.3 + 0.2 = 0.5 and at balance
        // 1 it is 0.8. The frame of zeros comes next, so the reading shows the held peak and not
        // the current input.
        follower->feedMain (0.4, 0.4, 0.8, 0.8, false);
        follower->feedMain (0.0, 0.0, 0.0, 0.0, false);
        follower->update();
        return follower->detector().heldPeak();
    };
    follower->setAttackEditText (Text ("-1"));
    follower->restart();
    EXPECT_NEAR (heldMix(), 0.375 * 0.8 + 0.125 * 1.6, 1e-15);
    follower->setBalance (1.0);
    follower->restart();
    EXPECT_NEAR (heldMix(), 0.5 * 1.6, 1e-15);
    // The edited text must survive the second restart, which was made for the balance alone.
    EXPECT_EQ (follower->attackInput()->sourceText(), "-1");
}

TEST_F (EnvelopeFollowerModuleTest, SideChainFollowerListensOnlyToTheSideChainAndSkipsTheFilter)
{
    EvfSettings settings = fixedTimes (0, 10, 10);
    settings.sideChain = true;
    settings.busOn = true;
    settings.busSourceName = Text ("BUS2");
    settings.filterOn = true;
    settings.filterSourceName = Text ("ON");
    settings.filterFrequencyHz = 1000;
    settings.filterOrder = 2;
    auto follower = makeFollower();
    follower->setUp (settings);

    // The last argument says whether a side chain is present. If it is, a side-chain follower
    // drops the main feed; if not, it falls back to the main feed, so one of the two counts and
    // never both.
    follower->feedMain (1.0, 1.0, 0.0, 0.0, true);
    EXPECT_EQ (follower->bufferedSamples(), 0);
    follower->feedSideChain (0.3, 0.3, 0.0, 0.0, true);
    EXPECT_EQ (follower->bufferedSamples(), 1);
    follower->update();
    EXPECT_DOUBLE_EQ (follower->busLevel(), 0.3); // unfiltered

    // Without a side chain the main feed counts and goes through the filter.
    follower->feedSideChain (0.3, 0.3, 0.0, 0.0, false);
    EXPECT_EQ (follower->bufferedSamples(), 0);
    follower->feedMain (0.3, 0.3, 0.0, 0.0, false);
    EXPECT_EQ (follower->bufferedSamples(), 1);
    follower->update();
    // The direction of the change does not matter: a first sample that passes through the filter
    // just cannot come out as the same 0.3.
    EXPECT_GT (std::abs (follower->busLevel() - 0.3), 1e-3);

    // A follower without the side-chain switch ignores side-chain feeds.
    settings.sideChain = false;
    follower->setUp (settings);
    follower->feedSideChain (0.3, 0.3, 0.0, 0.0, true);
    EXPECT_EQ (follower->bufferedSamples(), 0);
    follower->feedMain (0.3, 0.3, 0.0, 0.0, true);
    EXPECT_EQ (follower->bufferedSamples(), 1);
}

TEST_F (EnvelopeFollowerModuleTest, SixteenSamplesAreProcessedAsTheyArrive)
{
    auto follower = makeFollower();
    follower->setUp (fixedTimes (0, 10, 10));
    for (int i = 0; i < 15; ++i)
        follower->feedMain (1.0, 1.0, 0.0, 0.0, false);
    EXPECT_EQ (follower->bufferedSamples(), 15);
    // The level is still zero although 15 samples are in. Whoever reads the detector between
    // updates sees whole groups of 16.
    EXPECT_EQ (follower->detector().level(), 0.0);
    follower->feedMain (1.0, 1.0, 0.0, 0.0, false);
    EXPECT_EQ (follower->bufferedSamples(), 0);
    EXPECT_NEAR (follower->detector().level(), 1.0 - std::exp (-16.0 / 10), 1e-12);
}

TEST_F (EnvelopeFollowerModuleTest, OffTypeWritesMinusOneAndLeavesTheTimingOutputs)
{
    // Values that the follower would not produce by itself show whether an inactive one still
    // writes to these sources.
    setSource ("EAT1", 0.3);
    setSource ("ERT1", 0.4);
    auto follower = makeFollower();
    follower->setUp (fixedTimes (9, 10, 10));
    feed (*follower, 1.0, 40);
    EXPECT_FALSE (follower->isActive());
    EXPECT_EQ (source ("EVF1"), -1.0);
    EXPECT_EQ (source ("EAT1"), 0.3);
    EXPECT_EQ (source ("ERT1"), 0.4);
    EXPECT_EQ (follower->bufferedSamples(), 0);
}

TEST_F (EnvelopeFollowerModuleTest, AdjustLowersTheOutputGain)
{
    auto follower = makeFollower();
    EvfSettings settings = fixedTimes (0, 1, 10);
    settings.adjustDb = 6.0;
    follower->setUp (settings);
    // A positive adjustment lowers the gain: 10^(-6 / 20) = 10^-0.3, about 0.501.
    EXPECT_NEAR (follower->outputGain(), 0.5011872336272722, 1e-15);
    EXPECT_NEAR (follower->outputGain(), std::pow (10.0, -0.3), 1e-15);
    feed (*follower, 1.0, 200);
    EXPECT_NEAR (follower->level(), 0.5011872336272722, 1e-12);
}

TEST_F (EnvelopeFollowerModuleTest, ModulatedLevelIsCappedAtOneAndTheCoresOwnIsNot)
{
    auto follower = makeFollower();
    follower->setUp (fixedTimes (0, 1, 10));
    feed (*follower, 2.0, 200);
    // The detector itself follows the input up to 2.0; the cap applies to the level that is
    // published, where 1.0 is also the top of the bipolar scale.
    EXPECT_EQ (follower->level(), 1.0);
    EXPECT_EQ (source ("EVF1"), 1.0);

    // The empty references mean that this follower has no inputs to read and no sources to write,
    // so setUp and update must both work without a table.
    EnvelopeFollowerModule meter (pool, Text ("IN_L"), false, CountedRef<ModSourceTable>(), CountedRef<ModSource>(),
                     CountedRef<ModSource>(), CountedRef<ModSource>(), CountedRef<ModSource>());
    meter.setUp (fixedTimes (0, 1, 10));
    feed (meter, 2.0, 200);
    EXPECT_NEAR (meter.level(), 2.0, 1e-12);
    EXPECT_TRUE (meter.attackInput().isEmpty());
}

TEST_F (EnvelopeFollowerModuleTest, ReleaseInputSweepsBetweenItsScaledLimits)
{
    auto follower = makeFollower();
    EvfSettings settings = fixedTimes (12, 100, 100);
    settings.minReleaseSamples = 0; // counts as 1 sample
    settings.maxReleaseSamples = 1000;
    settings.releaseText = Text ("LFO1");
    follower->setUp (settings);
    EXPECT_DOUBLE_EQ (follower->attackLo(), 100 * 0.21714724095162594);
    // The scale would make one sample 0.217, so the limit is raised to 1; a shorter time would
    // have no use in a detector that steps by samples.
    EXPECT_EQ (follower->releaseLo(), 1.0);
    EXPECT_DOUBLE_EQ (follower->releaseHi(), 1000 * 0.21714724095162594);
    setSource ("LFO1", 1.0);
    follower->update();
    // At +1 the input selects the upper limit, about 217 samples, and at -1 the lower one; the
    // coefficient is the share of the old value kept per sample.
    EXPECT_DOUBLE_EQ (follower->detector().releaseCoefficient(), std::exp (-1.0 / follower->releaseHi()));
    setSource ("LFO1", -1.0);
    follower->update();
    EXPECT_DOUBLE_EQ (follower->detector().releaseCoefficient(), std::exp (-1.0));
    // The scaled attack is 21.7 samples, cut to 21.
    EXPECT_EQ (follower->detector().holdLength(), 21); // the attack, truncated
}

TEST_F (EnvelopeFollowerModuleTest, TimingOutputsGiveTheChargeTimeAndTheRunCounters)
{
    const double rate = 1000.0;
    auto follower = makeFollower();
    EvfSettings settings = fixedTimes (0, 100, 100);
    settings.sampleRate = rate;
    settings.timingOutputsOn = true;
    follower->setUp (settings);
    // The time is worked back from the level: after 50 samples 1 - q = exp (-0.5), whose logarithm
    // divided by that of one step gives 50 again. As a source this is 2 * 0.0005 - 1 = -0.999.
    feed (*follower, 1.0, 50);
    // The attack has run 50 samples: 1 - q = a^50, so the charge time is
    // 50 samples in units of 1/100 s.
    EXPECT_NEAR (source ("EAT1"), 2 * 50 * (0.01 / rate) - 1, 1e-12);

    // The second half uses the same three sources for run counters, so the charge times are
    // switched off first. The unit differs too: 0.001 per second here against 0.01 above.
    settings.timingOutputsOn = false;
    settings.counterOutputsOn = true;
    follower->setUp (settings);
    for (int i = 1; i <= 40; ++i)
        follower->feedMain (0.01 * i, 0.01 * i, 0.0, 0.0, false); // rising for 40 samples
    follower->update();
    EXPECT_NEAR (source ("EAT1"), 39 * (0.001 / rate) * 2 - 1, 1e-12); // the first step only starts the run
    EXPECT_NEAR (source ("ECT1"), 39 * (0.001 / rate) * 2 - 1, 1e-12); // a fast rise copied into the charge
    // Nothing fell, so the release count is 0, which reads as -1.
    EXPECT_EQ (source ("ERT1"), -1.0);
}

TEST_F (EnvelopeFollowerModuleTest, GainSourcesScaleTheInputOfTheLastTimingUpdate)
{
    auto follower = makeFollower();
    // The times differ this much so that the direction is never in doubt: 20 samples settle a
    // rise, while a fall over 1000 is still going on when the level is read.
    EvfSettings settings = fixedTimes (0, 1, 1000); // quick rise, slow fall
    settings.gainSourcesOn = true;
    settings.risingGainSourceName = Text ("BUS3");
    settings.fallingGainSourceName = Text ("BUS4");
    settings.timingOutputsOn = true;
    // A gain source turns into a factor by (v + 1) / 2.
    setSource ("BUS3", 0.0);  // factor 0.5 while rising
    setSource ("BUS4", -0.5); // factor 0.25 while falling
    follower->setUp (settings);
    EXPECT_EQ (follower->level(), 0.0); // no input saved yet

    feed (*follower, 0.8, 20); // saves the input 0.8
    // The level uses the input saved by the previous timing update, so the first feed only stores
    // 0.8 and this further sample makes it count. The fall below needs its second feed for the
    // same reason.
    feed (*follower, 0.8, 1);
    EXPECT_NEAR (follower->level(), 0.5 * 0.8, 1e-15);
    feed (*follower, 0.2, 20);
    feed (*follower, 0.2, 1);
    EXPECT_NEAR (follower->level(), 0.25 * 0.2, 1e-15);
}

TEST_F (EnvelopeFollowerModuleTest, BusSourceThatNamesNothingLeavesOffAlone)
{
    auto follower = makeFollower();
    EvfSettings settings = fixedTimes (0, 10, 10);
    settings.busOn = true;
    settings.busSourceName = Text ("NOSUCH");
    follower->setUp (settings);
    feed (*follower, 0.5, 20);
    // The bus level would be written as 2 * 0.5 - 1 = 0, so a write that strayed to OFF would
    // show.
    EXPECT_EQ (source ("OFF"), -1.0);
}

TEST_F (EnvelopeFollowerModuleTest, ResetLeavesAnInactiveOffFollower)
{
    auto follower = makeFollower();
    EvfSettings settings = fixedTimes (30, 10, 100);
    settings.attackText = Text ("LFO2");
    settings.busOn = true;
    settings.busSourceName = Text ("BUS1");
    follower->setUp (settings);
    feed (*follower, 1.0, 50);
    follower->reset();
    // The update after the reset writes the -1 of a level of 0; without it the source could keep
    // the last value of the running follower.
    follower->update();
    EXPECT_FALSE (follower->isActive());
    EXPECT_EQ (follower->level(), 0.0);
    EXPECT_EQ (source ("EVF1"), -1.0);
    EXPECT_EQ (follower->settings().type, EnvelopeDetector::offType);
    EXPECT_EQ (follower->attackInput()->sourceText(), "");
    EXPECT_EQ (follower->attackInput()->value(), 1.0);
    // Type 30 needs a ring of cells, so the capacity of 0 shows that reset gave it up.
    EXPECT_EQ (follower->detector().ringCapacity(), 0);
    follower->feedMain (1.0, 1.0, 0.0, 0.0, false);
    EXPECT_EQ (follower->bufferedSamples(), 0);
}

// ORDER 100, a filter at the sample rate, coefficient sources at +1 and a
// sample that is not a number: everything stays finite.
TEST_F (EnvelopeFollowerModuleTest, HostileSettingsAndSamplesStayFinite)
{
    for (const int16_t type : {int16_t (7), int16_t (31), int16_t (32), int16_t (33), int16_t (30), int16_t (13)})
    {
        auto follower = makeFollower();
        EvfSettings settings = fixedTimes (type, 10, 100);
        settings.stages = 100;
        settings.knee = 0.1;
        settings.overshoot = 0.5;
        settings.filterOn = true;
        settings.filterSourceName = Text ("ON");
        // Twice the highest frequency that the sample rate can carry, so the filter has to limit
        // it before it works out coefficients.
        settings.filterFrequencyHz = settings.sampleRate;
        settings.filterOrder = 8;
        settings.timeSourcesOn = true;
        settings.attackTimeSourceName = Text ("ON");
        settings.releaseTimeSourceName = Text ("ON");
        settings.timingOutputsOn = true;
        follower->setUp (settings);
        // The detector has a fixed number of stages and must limit what it uses, but the setting
        // itself keeps the value that was given.
        EXPECT_EQ (follower->settings().stages, 100); // kept for the writer
        // The sample 1e308 is finite, yet twice that is beyond the range of a double, so adding up
        // a pair can overflow even after the samples were checked. The 240 frames fill 15 groups
        // of 16, so the detector has worked through them before update.
        const double samples[] = {0.5,     std::nan (""), -0.25, INFINITY, 1e-200, -INFINITY,
                                  1e308,   0.75,          0.1,   0.0,      -0.9,   std::numeric_limits<double>::denorm_min()};
        for (int round = 0; round < 20; ++round)
            for (const double x : samples)
                follower->feedMain (x, x, x, x, false);
        follower->update();
        // The source ON at +1 gives the coefficient 1.0, the extreme at which the old value is
        // kept whole and the input has no share.
        EXPECT_EQ (follower->detector().attackCoefficient(), 1.0) << type;
        for (int32_t i = 0; i < EnvelopeDetector::maxStages; ++i)
            EXPECT_TRUE (std::isfinite (follower->detector().stateValue (i))) << type;
        EXPECT_TRUE (std::isfinite (follower->level())) << type;
        EXPECT_TRUE (std::isfinite (source ("EVF1"))) << type;
        EXPECT_TRUE (std::isfinite (source ("EAT1")) && std::isfinite (source ("ERT1"))) << type;
    }
}

TEST_F (EnvelopeFollowerModuleTest, SettingsThatAreNoNumberKeepTheOutputsFinite)
{
    for (const int16_t type : {int16_t (0), int16_t (7), int16_t (31), int16_t (32), int16_t (33)})
    {
        auto follower = makeFollower();
        EvfSettings settings = fixedTimes (type, 10, 100);
        // The adjustment lowers the gain, so minus infinity asks for an infinite one and not for
        // silence.
        settings.adjustDb = type == 0 ? -INFINITY : std::nan ("");
        settings.knee = std::nan ("");
        settings.overshoot = std::nan ("");
        settings.balance = std::nan ("");
        settings.stages = 3;
        settings.timingOutputsOn = true;
        follower->setUp (settings);
        // 1000 samples are 62 groups of 16 and 8 more, so bad settings would have time to build up
        // in the state and the last group is left to update.
        for (int i = 0; i < 1000; ++i)
            follower->feedMain (0.5, -0.25, 0.5, 0.1, false);
        follower->update();
        EXPECT_TRUE (std::isfinite (follower->level())) << type;
        EXPECT_TRUE (std::isfinite (source ("EVF1"))) << type;
        EXPECT_TRUE (std::isfinite (source ("EAT1")) && std::isfinite (source ("ERT1"))) << type;
    }
}

// A host block fed at once is the frames fed one by one: same samples, same
// 16-sample processing points, same filter, whatever the block's size.
TEST_F (EnvelopeFollowerModuleTest, BlockFeedsMatchFrameFeedsExactly)
{
    std::vector<double> a (1200), b (1200), c (1200), d (1200), side (1200);
    for (size_t n = 0; n < a.size(); ++n)
    {
        const double t = static_cast<double> (n);
        a[n] = std::sin (t * 0.031) * (n % 300 < 150 ? 0.9 : 0.01);
        // The infinities and the values of 1e-310 in c make sure that both kinds of feed clean
        // their samples in the same way.
        b[n] = n % 211 == 0 ? std::numeric_limits<double>::infinity() : std::cos (t * 0.017);
        c[n] = n % 5 == 0 ? 1e-310 : 0.25 * std::sin (t * 0.11);
        d[n] = -0.5 * std::sin (t * 0.007);
        side[n] = 0.7 * std::sin (t * 0.05);
    }
    struct Case
    {
        int16_t type;
        bool filterOn;
        bool sideChain;
        double balance;
    };
    // The cases pair different detector types with the filter, the side chain and each range of
    // the balance, so that a shortcut taken in one block path cannot hide.
    for (const Case& setting : {Case {2, false, false, -1.0}, Case {4, true, false, 0.25}, Case {0, false, true, 0.5},
                                Case {17, true, false, 0.0}, Case {33, false, false, 1.0}})
        for (const int32_t block : {1, 16, 64, 333})
        {
            EvfSettings settings = fixedTimes (setting.type, 40, 300);
            settings.balance = setting.balance;
            settings.stages = 2;
            settings.overshoot = 0.1;
            settings.filterOn = setting.filterOn;
            settings.filterSourceName = Text ("ON");
            settings.filterFrequencyHz = 1500;
            settings.filterOrder = 2;
            settings.sideChain = setting.sideChain;
            auto byFrame = makeFollower();
            auto byBlock = makeFollower();
            byFrame->setUp (settings);
            byBlock->setUp (settings);
            const bool sideChainPresent = setting.sideChain;
            for (size_t start = 0; start < a.size(); start += static_cast<size_t> (block))
            {
                // The last block is shorter when the size does not divide 1200: 333 leaves 201
                // frames.
                const auto count = static_cast<int32_t> (std::min<size_t> (static_cast<size_t> (block), a.size() - start));
                for (size_t n = start; n < start + static_cast<size_t> (count); ++n)
                {
                    // Both feeds are called in every frame, as a host would do it, and the
                    // side-chain switch decides which one counts. The block feeds below get the
                    // same flag.
                    byFrame->feedMain (a[n], b[n], c[n], d[n], sideChainPresent);
                    byFrame->feedSideChain (side[n], side[n], c[n], d[n], sideChainPresent);
                }
                byBlock->feedMainBlock (&a[start], &b[start], &c[start], &d[start], count, sideChainPresent);
                byBlock->feedSideChainBlock (&side[start], &side[start], &c[start], &d[start], count, sideChainPresent);
                // Equal counts mean that the next group of 16 will end at the same frame on both
                // sides. If they differed, the levels would be read at different points.
                ASSERT_EQ (byBlock->bufferedSamples(), byFrame->bufferedSamples());
                // The updates come at irregular places in the buffer. With blocks of 1 or 333 they
                // often cut a group short, after which both followers must start the next group at
                // the same sample.
                if (start % 3 == 0)
                {
                    byFrame->update();
                    byBlock->update();
                }
                ASSERT_EQ (byBlock->detector().level(), byFrame->detector().level())
                    << "type " << setting.type << " block " << block << " at " << start;
                ASSERT_EQ (byBlock->detector().chargeTracker().chargeCount(),
                           byFrame->detector().chargeTracker().chargeCount());
            }
            byFrame->update();
            byBlock->update();
            EXPECT_EQ (byBlock->level(), byFrame->level()) << "type " << setting.type << " block " << block;
            // Two followers that both stayed silent would agree as well, so the level must also be
            // above zero.
            EXPECT_GT (byBlock->level(), 0.0) << "type " << setting.type;
        }

    // Null pointers read as zeros, as a mono meter feeds them.
    auto byFrame = makeFollower();
    auto byBlock = makeFollower();
    EvfSettings settings = fixedTimes (2, 40, 300);
    // At -1 both pairs are summed whole, so the three missing channels add nothing and a arrives
    // with its full weight.
    settings.balance = -1.0;
    byFrame->setUp (settings);
    byBlock->setUp (settings);
    for (size_t n = 0; n < a.size(); ++n)
        byFrame->feedMain (a[n], 0.0, 0.0, 0.0, false);
    byBlock->feedMainBlock (a.data(), nullptr, nullptr, nullptr, static_cast<int32_t> (a.size()), false);
    byFrame->update();
    byBlock->update();
    EXPECT_EQ (byBlock->level(), byFrame->level());
}

TEST_F (EnvelopeFollowerModuleTest, FollowersFedAsLanesShowTheLevelsOfFollowersFedFrameByFrame)
{
    // The core's meters: unmodulated, both pairs summed whole. Lanes of the
    // one-stage types and, beside them, types that step alone (7, 33 and the
    // off type 9), against followers fed frame by frame; inputs with silence,
    // denormals, infinities and not-a-number, which the feed cleans. Weights
    // of both balances: both pairs whole (-1) and a share of the first (0.3).
    std::mt19937 random (5);
    std::uniform_real_distribution<double> sample (-1.0, 1.0);
    constexpr size_t count = 10;
    const std::vector<int16_t> types {2, 2, 2, 2, 4, 4, 0, 7, 9, 33};
    std::vector<std::vector<double>> x (count, std::vector<double> (4000));
    for (size_t k = 0; k < count; ++k)
        for (size_t n = 0; n < x[k].size(); ++n)
        {
            // Samples 1400 to 2099 are silent, long enough for the levels to fall while a few bad
            // values still come in.
            const bool silent = (n / 700) % 4 == 2;
            x[k][n] = silent ? 0.0 : sample (random) * (n % 3 == 0 ? 0.9 : 0.2);
            // The offset k puts the bad values at a different frame in each input, so one lane
            // gets one while its neighbours carry on; even frames get an infinity, odd ones
            // not-a-number.
            if (n % 97 == k)
                x[k][n] = n % 2 == 0 ? std::numeric_limits<double>::infinity() : std::nan ("");
            if (n % 89 == k)
                x[k][n] = 1e-310;
        }
    const auto makeMeter = [this] {
        return makeCounted<EnvelopeFollowerModule> (pool, Text ("IN_L"), false, CountedRef<ModSourceTable>(),
                                                    CountedRef<ModSource>(), CountedRef<ModSource>(),
                                                    CountedRef<ModSource>(), CountedRef<ModSource>());
    };
    for (const int32_t block : {1, 16, 64, 333})
    {
        std::vector<CountedRef<EnvelopeFollowerModule>> lanes, alone;
        std::vector<EnvelopeFollowerModule*> laneFollowers;
        for (size_t k = 0; k < count; ++k)
        {
            // Each lane has its own times, from 2880 and 1440 samples up to 2907 and 1539, so a
            // lane that used its neighbour's coefficients would drift away.
            EvfSettings settings = fixedTimes (types[k], 2880 + static_cast<int32_t> (k) * 3, 1440 + static_cast<int32_t> (k) * 11);
            // Followers 1, 4 and 7 weigh the first pair by 0.5 * (1 - 0.3) = 0.35, the others by
            // 1, which mixes both weights among lanes of one type.
            settings.balance = k % 3 == 1 ? 0.3 : -1.0;
            settings.stages = 2;
            settings.overshoot = 0.1;
            lanes.push_back (makeMeter());
            alone.push_back (makeMeter());
            lanes.back()->setUp (settings);
            alone.back()->setUp (settings);
            // The lane feed takes plain pointers; the references in lanes keep the followers
            // alive.
            laneFollowers.push_back (lanes.back().get());
        }
        for (size_t start = 0; start < x[0].size(); start += static_cast<size_t> (block))
        {
            const auto frames = static_cast<int32_t> (std::min<size_t> (static_cast<size_t> (block), x[0].size() - start));
            std::vector<const double*> inputs;
            for (size_t k = 0; k < count; ++k)
            {
                // Input k belongs to follower k, so both lists must keep the same order.
                inputs.push_back (&x[k][start]);
                for (size_t n = start; n < start + static_cast<size_t> (frames); ++n)
                    alone[k]->feedMain (x[k][n], 0.0, 0.0, 0.0, false);
            }
            EnvelopeFollowerModule::feedMainLanes (laneFollowers, inputs, frames);
            // An update in every seventh block leaves the buffers to be carried from one lane feed
            // to the next, and it also interrupts groups that are partly filled.
            if ((start / static_cast<size_t> (block)) % 7 == 3)
                for (size_t k = 0; k < count; ++k)
                {
                    lanes[k]->update();
                    alone[k]->update();
                    ASSERT_EQ (lanes[k]->level(), alone[k]->level()) << "type " << types[k] << " block " << block << " at " << start;
                }
        }
        for (size_t k = 0; k < count; ++k)
        {
            lanes[k]->update();
            alone[k]->update();
            EXPECT_EQ (lanes[k]->level(), alone[k]->level()) << "type " << types[k] << " block " << block;
            EXPECT_EQ (lanes[k]->detector().heldPeak(), alone[k]->detector().heldPeak());
            // The off type stays at level 0, so it is left out of the check for a sounding level.
            if (types[k] != 9)
            {
                EXPECT_GT (lanes[k]->level(), 0.0) << "type " << types[k];
            }
        }
    }
}

TEST_F (EnvelopeFollowerModuleTest, FeedsProcessAndUpdateAllocateNothing)
{
    for (const int16_t type : {int16_t (30), int16_t (7), int16_t (2), int16_t (32)})
    {
        auto follower = makeFollower();
        EvfSettings settings = fixedTimes (type, 10, 10);
        // The release may be swept up to this length while audio runs, so setUp must reserve for
        // the maximum and not for the present value. For type 30, whose time scale is 1, that
        // makes the 5000 cells checked at the end.
        settings.maxReleaseSamples = 5000;
        settings.releaseText = Text ("LFO1");
        settings.attackText = Text ("LFO2");
        settings.filterOn = true;
        settings.filterSourceName = Text ("LFO3");
        settings.filterFrequencyHz = 2000;
        settings.filterOrder = 4;
        settings.busOn = true;
        settings.busSourceName = Text ("BUS1");
        settings.timingOutputsOn = true;
        settings.counterOutputsOn = true;
        follower->setUp (settings);
        // The sources are looked up before the scope opens, so the loop just sets values.
        auto lfo1 = table->find (Text ("LFO1"));
        auto lfo2 = table->find (Text ("LFO2"));

        testing_support::NoAllocScope scope;
        for (int tick = 0; tick <= 40; ++tick)
        {
            const double sweep = std::sin (tick * 0.4);
            // From -1 at tick 0 to exactly +1 at tick 40, so both ends of the release range are
            // reached.
            lfo1->setValue (-1.0 + tick / 20.0); // the release over its range
            lfo2->setValue (sweep);
            for (int i = 0; i < 37; ++i)
                follower->feedMain (sweep * 0.5, 0.1 * i, 0.2, -0.3, false);
            // The second channel starts one element later, so two frames read up to the third
            // element.
            const double block[3] = {sweep, -sweep, 0.5};
            follower->feedMainBlock (block, block + 1, nullptr, block, 2, false);
            // The 37 single frames and 2 block frames fill two groups of 16 and leave 7, so
            // process has a partial group to work on.
            follower->process();
            follower->update();
        }
        EXPECT_FALSE (scope.allocated()) << "type " << type;
        if (type == 30)
        {
            EXPECT_EQ (follower->detector().ringCells().size(), 5000u);
        }
    }
}

} // namespace evf_module_test
