/*
 * Checks what one modulation tick does to the sources, modules, kernel countdown and gain-pad
 * stage, and how the trims and follower feeds behave between ticks. Tests set up modules or public
 * fields, run ticks, and read the published values from the source table or the state from the
 * engine. A module's new value reaches the table only when it is ticked, so a tick comes before
 * any check that depends on one. The trims need no tick of their own but remember their last
 * value, so each call moves their state.
 */
#include "program/engine/ProgramEngine.h"

#include "tests/program/engine/EngineTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace program_tick_test
{
struct TickTest : ::testing::Test
{
    EngineFixtureParts parts;
    // Built from parts, which must therefore stay declared above it. The same order destroys the
    // engine first.
    std::unique_ptr<ProgramEngine> engine = parts.makeEngine (EngineFixtureParts::defaultSetup());

    // The result of find is dereferenced unchecked, so the name must exist in the table.
    double source (const char* name) { return engine->sources()->find (Text (name))->value(); }
    // Passes a level of 0, so each call also sets the level source to -1. Tests of the level call
    // modulationTick directly.
    void tick (double samples, bool apply = true, bool force = false, bool keep = false)
    {
        engine->modulationTick (apply, samples, 0.0, 120.0, force, keep);
    }
};

constexpr double raiseStep6Db = 1.9952623149688795; // 10^(6/20)

TEST_F (TickTest, LevelSourceIsTwiceTheAbsoluteLevelMinusOne)
{
    // A level of 0.25 gives 2 x 0.25 - 1 = -0.5, and the sign of the level does not matter. The
    // tiny 1e-310 is lost beside the 1, so the result is exactly -1.
    const struct
    {
        double level;
        double lsto;
    } cases[] = {{0.25, -0.5}, {-1.0, 1.0}, {0.0, -1.0}, {0.5, 0.0}, {-0.75, 0.5}, {1e-310, -1.0}};
    for (const auto& c : cases)
    {
        engine->modulationTick (true, 64.0, c.level, 120.0, false, false);
        EXPECT_EQ (engine->sources()->entry (ModSourceTable::indexLsto).value(), c.lsto) << c.level;
    }
    engine->modulationTick (true, 64.0, -0.5, 120.0, false, false);
    // EXPECT_EQ cannot see this, because -0.0 and +0.0 compare equal.
    EXPECT_FALSE (std::signbit (engine->sources()->entry (ModSourceTable::indexLsto).value())); // stored as +0
}

TEST_F (TickTest, KernelCountdownWrapsByThePeriod)
{
    engine->numbers.kernelPeriodSamples = 100;
    EXPECT_EQ (engine->load.kernelCountdownSamples, 1);
    // 1 - 64 = -63 wraps to 37; 37 - 64 = -27 wraps to 73; then 9, and -55 wraps to 45.
    for (const int32_t expected : {37, 73, 9, 45})
    {
        tick (64.0);
        EXPECT_EQ (engine->load.kernelCountdownSamples, expected);
    }
    tick (64.0, false); // apply 0 leaves the countdown alone
    EXPECT_EQ (engine->load.kernelCountdownSamples, 45);
    tick (64.0, true, true); // so does force
    EXPECT_EQ (engine->load.kernelCountdownSamples, 45);
    tick (10.9); // truncated
    EXPECT_EQ (engine->load.kernelCountdownSamples, 35);

    engine->numbers.kernelPeriodSamples = -1; // off
    tick (64.0);
    EXPECT_EQ (engine->load.kernelCountdownSamples, 35);
}

TEST_F (TickTest, AKernelPeriodOfZeroDoesNotCountDownWithoutEnd)
{
    // Adding a period of 0 never lifts a negative countdown, so wrapping by repeated addition
    // would not end. The countdown is expected to rest at 0 instead.
    engine->numbers.kernelPeriodSamples = 0;
    for (int i = 0; i < 3; ++i)
    {
        tick (1e9);
        EXPECT_EQ (engine->load.kernelCountdownSamples, 0);
    }
}

TEST_F (TickTest, ModulesRunUpToTheirLastIndices)
{
    for (int32_t i = 0; i < 2; ++i)
        engine->funRef (static_cast<int16_t> (i))->setUp (Text ("0.5"), Text ("0.25"), Text ("a+b"));
    // The last index is inclusive: 0 still runs FUN1 and leaves out FUN2, although both are set
    // up.
    engine->last.fun = 0;
    tick (64.0);
    EXPECT_DOUBLE_EQ (source ("FUN1"), 0.75);
    EXPECT_EQ (source ("FUN2"), 0.0); // not ticked
    engine->last.fun = 1;
    tick (64.0);
    EXPECT_DOUBLE_EQ (source ("FUN2"), 0.75);
    engine->last.fun = 99; // a raised index never runs past the family
    tick (64.0);

    // An LFO advances by samples / rate each tick.
    LfoSettings settings;
    // Equal limits fix the rate at 1, whatever the rate source says.
    settings.minRate = 1.0;
    settings.maxRate = 1.0;
    settings.rateSource = Text ("0");
    engine->lfoRef (0)->setUp (settings);
    const double phaseBefore = engine->lfoRef (0)->phase();
    engine->numbers.rateHz = 48000;
    tick (480.0);
    // One cycle spans 2 units of phase, so 480 samples at 48000 advance it by 0.02.
    EXPECT_NEAR (engine->lfoRef (0)->phase() - phaseBefore, 2.0 * 480.0 / 48000.0, 1e-12);
}

TEST_F (TickTest, GainPadProgramComputesItsProductGain)
{
    auto group = makeCounted<GainPadGroup> (engine->sources());
    group->addPad (0.5, Text ("ON"));
    group->addPad (0.5, Text ("ON"));
    engine->setGainPadStage (group);
    tick (64.0);
    EXPECT_DOUBLE_EQ (group->leftGain(), 0.25);
    EXPECT_DOUBLE_EQ (group->rightGain(), 0.25);
}

TEST_F (TickTest, TrimsGiveUnityAtTheMiddleAndBottom)
{
    // The text 0.5 gives (0.5 + 1) / 2 = 0.75 of the full scale. The middle and the bottom are
    // exceptions to that line: 0 would give half the full scale and -1 would give 0, but both
    // yield a gain of 1.
    const struct
    {
        const char* text;
        double trim;
    } cases[] = {{"0", 1.0}, {"-1", 1.0}, {"1", 65463.61740672747}, {"0.5", 0.75 * 65463.61740672747}};
    for (const auto& c : cases)
    {
        engine->inTrim()->setText (Text (c.text), 0.0, 1.0);
        engine->outTrim()->setText (Text (c.text), 0.0, 1.0);
        // Each case starts from the same remembered trims, so the previous case has no influence.
        engine->load.lastInTrim = 1.0;
        engine->load.lastOutTrim = 1.0;
        EXPECT_DOUBLE_EQ (engine->gainPadInTrim(), c.trim) << c.text;
        EXPECT_DOUBLE_EQ (engine->gainPadOutTrim(), c.trim) << c.text;
    }
}

TEST_F (TickTest, RaiseStepLimitsHowFastTheGainRises)
{
    engine->numbers.trimRaiseStep = raiseStep6Db;
    engine->inTrim()->setText (Text ("1"), 0.0, 1.0);
    double expected = 1.0;
    for (int i = 0; i < 5; ++i)
    {
        // Each call may raise the gain by one step at most and remembers where it got to. Five
        // calls make 30 dB, a factor of about 31.6, still far below the target.
        expected *= raiseStep6Db;
        EXPECT_DOUBLE_EQ (engine->gainPadInTrim(), expected);
    }
    engine->inTrim()->setText (Text ("0"), 0.0, 1.0); // a fall of the in trim is not limited
    EXPECT_EQ (engine->gainPadInTrim(), 1.0);

    // The core divides by the out trim: a rise of the out trim (a fall of
    // the gain) is free, its fall is limited.
    engine->outTrim()->setText (Text ("1"), 0.0, 1.0);
    EXPECT_DOUBLE_EQ (engine->gainPadOutTrim(), 65463.61740672747);
    engine->outTrim()->setText (Text ("0"), 0.0, 1.0);
    EXPECT_DOUBLE_EQ (engine->gainPadOutTrim(), 65463.61740672747 / raiseStep6Db);
    // The second call goes on from the first one's result, so reading the trim twice is not the
    // same as reading it once.
    EXPECT_DOUBLE_EQ (engine->gainPadOutTrim(), 65463.61740672747 / raiseStep6Db / raiseStep6Db);
}

TEST_F (TickTest, FunctionOnStoreBipolarDbDrivesTheInTrimInDb)
{
    // "StoreBipolarDb" stores -dB(u(b)) * a as a level over -96.32 dB; the
    // trim's full scale undoes the offset, leaving 10^(-dB(u(b)) a / 20).
    // The level passes through the bipolar source as 2g - 1 with g near
    // 2e-5: one rounding of that sum, scaled by the full scale, bounds the
    // agreement at 65463.6 x 2^-53, about 7e-12.
    const struct
    {
        double a;
        double b;
    } cases[] = {{0.5, 0.0}, {1.0, -0.5}, {-0.8, 0.6}, {0.25, -0.9}};
    engine->inTrim()->setText (Text ("FUN1"), 0.0, 1.0);
    for (const auto& c : cases)
    {
        engine->funRef (0)->setUp (Text (c.a), Text (c.b), Text ("StoreBipolarDb"));
        // Publishes the new FUN1 value, which the in trim reads below.
        tick (64.0);
        const double unipolarB = (c.b + 1.0) / 2.0;
        const double levelDb = 20.0 * std::log10 (unipolarB);
        // For a = 0.5 and b = 0 the level is 20 log10(0.5), about -6.02 dB. Half of it with the
        // sign turned is +3.01 dB, a gain of about 1.414.
        const double expected = std::pow (10.0, -levelDb * c.a / 20.0);
        engine->load.lastInTrim = 1.0;
        EXPECT_NEAR (engine->gainPadInTrim(), expected, 1e-11) << c.a << " " << c.b;
    }
}

TEST_F (TickTest, TickAndTrimsAllocateNothing)
{
    engine->numbers.kernelPeriodSamples = 100;
    engine->inTrim()->setText (Text ("LFO1"), 0.0, 1.0);
    engine->conRef (0)->setUp (0, Text ("LFO1"), Text ("0"));
    engine->conRef (1)->setUp (0, Text ("0"), Text ("FUN9"));
    tick (64.0); // first use of every module
    // Opened after the setup and the first tick, so only the repeated calls are counted.
    testing_support::NoAllocScope scope;
    for (int i = 0; i < 100; ++i)
    {
        // The two remainders mix the force and keep flags: i = 0, 21 and 42 set both, most other
        // rounds one or neither.
        engine->modulationTick (true, 64.0, 0.1 * i, 120.0, i % 7 == 0, i % 3 == 0);
        engine->gainPadInTrim();
        engine->gainPadOutTrim();
        engine->feedEnvelopeFollowers (0.1, 0.2, 0.3, 0.4, false);
        engine->feedSidechainFollowers (0.1, 0.2, 0.3, 0.4, true);
    }
    EXPECT_FALSE (scope.allocated());
}

TEST_F (TickTest, FeedsReachEveryFollowerWhateverTheLastIndex)
{
    // The new engine is built before the assignment destroys the old one, so both use the same
    // parts for a moment.
    engine = parts.makeEngine (EngineFixtureParts::defaultSetup (true)); // freeze: no follower is ticked
    EvfSettings mainFeed;
    mainFeed.type = 0;
    EvfSettings sideFeed = mainFeed;
    sideFeed.sideChain = true;
    engine->evfRef (0)->setUp (mainFeed);
    engine->evfRef (4)->setUp (sideFeed);
    ASSERT_TRUE (engine->evfRef (4)->isActive());
    // Taken after setUp, so the checks count only the samples fed below, whatever the buffer held
    // before.
    const int32_t before0 = engine->evfRef (0)->bufferedSamples();
    const int32_t before4 = engine->evfRef (4)->bufferedSamples();
    for (int i = 0; i < 5; ++i)
    {
        engine->feedEnvelopeFollowers (0.1, 0.2, 0.3, 0.4, true);
        engine->feedSidechainFollowers (0.5, 0.5, 0.5, 0.5, true);
    }
    // The main feed skips a side-chain follower while a side chain is present.
    EXPECT_EQ (engine->evfRef (0)->bufferedSamples(), before0 + 5);
    // A rise of 10 would mean that the main feed had reached this follower as well.
    EXPECT_EQ (engine->evfRef (4)->bufferedSamples(), before4 + 5);
}

TEST_F (TickTest, ASlotCountBeyondTheArrayTicksOnlyTheSlotsThatExist)
{
    engine->load.loadedSlotCount = 500;
    EXPECT_EQ (engine->loadedSlots(), engine->slotCount());
    // With this period the very first tick takes the countdown below 0 and wraps it, so the ticks
    // also cover that step with the oversized slot count.
    engine->numbers.kernelPeriodSamples = 100;
    for (int i = 0; i < 4; ++i)
        tick (64.0);
    engine->load.loadedSlotCount = -3;
    EXPECT_EQ (engine->loadedSlots(), 0);
}

} // namespace program_tick_test
