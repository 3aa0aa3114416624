/*
 * Drives an envelope generator tick by tick against a real source table and checks its stage, its
 * raw value and the value it publishes. A test fills in the settings, calls setUp, raises the
 * activation source for a rising edge and then advances time with update. The module reads its
 * controls from shared sources and writes to ENV1, so setting a source between ticks is how a test
 * steers it. The published output is 2 * |value| - 1: a value of 1 gives 1, -0.5 gives 0 and 0
 * gives -1.
 */
#include "program/modulation/EnvelopeGeneratorModule.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace env_module_test
{

// Segments of 100 samples, levels 0, 1, 0.5, 0.5, straight lines, the
// activation on BUS1 and the deactivation on BUS2, both controls at 1.
class EnvelopeGeneratorModuleTest : public ::testing::Test
{
protected:
    // Runs after the members below are initialised, so the table and both bus sources already
    // exist here. The module is built before the settings are filled in and learns them only when
    // a test calls setUp.
    EnvelopeGeneratorModuleTest()
    {
        table->at (ModSourceTable::indexOff)->setValue (-1.0);
        table->at (ModSourceTable::indexOn)->setValue (1.0);
        // Both gates start low, so that raising one later is a real edge.
        activation->setValue (-1.0);
        deactivation->setValue (-1.0);
        settings.activationText = Text ("BUS1");
        settings.deactivationText = Text ("BUS2");
        settings.levels = {0.0, 1.0, 0.5, 0.5};
        settings.times = {100, 100, 100, 100};
        settings.curves = {1, 1, 1, 1};
        settings.levelFactor = 1.0;
        settings.levelText = Text ("ON");
        settings.timeFactor = 1.0;
        settings.timeText = Text ("ON");
    }

    // Advances by count ticks of equal length. With the default of 10 samples, ten ticks span one
    // segment.
    void ticks (int count, double samples = 10.0)
    {
        for (int i = 0; i < count; ++i)
            module.update (samples);
    }

    // The tick that sees the edge only starts the envelope and its own 10 samples are not counted,
    // so ticks (5) after it lands on t = 50. The activation must have been low before, or there is
    // no edge.
    void triggerNow()
    {
        activation->setValue (1.0);
        module.update (10.0); // the rising edge: time 0
    }

    // Looks the source up by name again, so it reads what other users of the table would see
    // rather than the module's own value.
    double output() const { return table->find (Text ("ENV1"))->value(); }

    // Declaration order matters: the sources and the module below are initialised from this table.
    CountedRef<ModSourceTable> table = makeCounted<ModSourceTable>();
    CountedRef<ModSource> activation = table->find (Text ("BUS1"));
    CountedRef<ModSource> deactivation = table->find (Text ("BUS2"));
    EnvSettings settings;
    EnvelopeGeneratorModule module {Text ("ENV1"), table, table->find (Text ("ENV1"))};
};

TEST_F (EnvelopeGeneratorModuleTest, RunsAttackDecaySustainAndRelease)
{
    module.setUp (settings);
    ASSERT_TRUE (module.isActive());
    // Ticks with a low activation must not start anything.
    ticks (3);
    EXPECT_FALSE (module.isRunning());
    triggerNow();
    EXPECT_TRUE (module.isRunning());

    ticks (5); // t = 50
    EXPECT_NEAR (module.value(), 0.5, 1e-15);
    ticks (5); // t = 100
    EXPECT_NEAR (module.value(), 1.0, 1e-15);
    EXPECT_EQ (output(), 1.0);
    ticks (5); // t = 150, in the decay
    EXPECT_EQ (module.stage(), EnvelopeGeneratorModule::decayStage);
    EXPECT_NEAR (module.value(), 0.75, 1e-15);
    ticks (25); // t = 400: slope done, sustain holding
    EXPECT_EQ (module.stage(), EnvelopeGeneratorModule::sustainStage);
    EXPECT_NEAR (module.value(), 0.5, 1e-15);
    ticks (50);
    EXPECT_EQ (module.stage(), EnvelopeGeneratorModule::sustainStage);
    EXPECT_NEAR (module.value(), 0.5, 1e-15);

    // The release starts at the previous tick and falls to 0 in 100 samples.
    deactivation->setValue (1.0);
    ticks (1);
    EXPECT_EQ (module.stage(), EnvelopeGeneratorModule::releaseStage);
    // One tick into the release the level is 0.5 * (1 - 10 / 100) = 0.45. Had the release started
    // at this tick instead, it would still be 0.5.
    EXPECT_NEAR (module.value(), 0.45, 1e-15);
    ticks (4);
    EXPECT_NEAR (module.value(), 0.25, 1e-15);
    ticks (5);
    EXPECT_NEAR (module.value(), 0.0, 1e-15);
    // Exactly at t = 100 of the release the value is 0 but the envelope still counts as running;
    // it takes a tick beyond the end to finish it.
    EXPECT_TRUE (module.isRunning());
    ticks (1);
    EXPECT_EQ (module.stage(), EnvelopeGeneratorModule::finishedStage);
    EXPECT_FALSE (module.isRunning());
    EXPECT_EQ (module.value(), 0.0);
    EXPECT_EQ (output(), -1.0);
}

TEST_F (EnvelopeGeneratorModuleTest, DeactivationDuringTheAttackSkipsTheHold)
{
    module.setUp (settings);
    triggerNow();
    ticks (3);
    // The deactivation rises at t = 30, inside the attack. It does not cut the segments short:
    // attack, decay and slope run on to t = 300 first.
    deactivation->setValue (1.0);
    ticks (28); // t = 310: the slope ended, the sustain is passed through
    EXPECT_EQ (module.stage(), EnvelopeGeneratorModule::sustainStage);
    ticks (1);
    EXPECT_EQ (module.stage(), EnvelopeGeneratorModule::releaseStage);
    // The release lasts 100 samples, so eleven further ticks of 10 are past its end.
    ticks (11);
    EXPECT_FALSE (module.isRunning());
}

TEST_F (EnvelopeGeneratorModuleTest, RetriggerDuringTheReleaseStartsFromTheCurrentValue)
{
    module.setUp (settings);
    triggerNow();
    ticks (40);
    deactivation->setValue (1.0);
    ticks (3);
    const double current = module.value();
    // Three release ticks from the sustain level: 0.5 * (1 - 0.3) = 0.35.
    ASSERT_NEAR (current, 0.35, 1e-15);
    // The activation has been high since the first trigger, so it must be seen low for one tick
    // before it can rise again. The deactivation stays high and does not prevent the retrigger.
    activation->setValue (-1.0);
    ticks (1);
    activation->setValue (1.0);
    ticks (1);
    EXPECT_EQ (module.stage(), EnvelopeGeneratorModule::attackStage);
    const double atTrigger = module.value();
    ticks (1);
    // One tick covers a tenth of the attack, so nine tenths of the distance from the trigger value
    // to level 1 remain. A restart from 0 would give 0.1 instead.
    EXPECT_NEAR (module.value(), 1.0 - (1.0 - atTrigger) * 0.9, 1e-15);
    EXPECT_GT (atTrigger, 0.0);

    // A start level above 0 is where a trigger jumps.
    settings.levels[0] = 0.25;
    module.setUp (settings);
    activation->setValue (-1.0);
    ticks (1);
    triggerNow();
    EXPECT_EQ (module.value(), 0.25);
}

TEST_F (EnvelopeGeneratorModuleTest, TimeControlAtOffEndsEverySegmentAtTheNextTick)
{
    settings.timeText = Text ("OFF");
    module.setUp (settings);
    triggerNow();
    // With no segment length left, a single tick is past the attack and the decay is already at
    // its target of 0.5. Still only one stage is passed in a tick, so the slope needs another one.
    ticks (1);
    EXPECT_EQ (module.stage(), EnvelopeGeneratorModule::decayStage);
    EXPECT_EQ (module.value(), 0.5);
    ticks (1);
    EXPECT_EQ (module.stage(), EnvelopeGeneratorModule::slopeStage);
}

TEST_F (EnvelopeGeneratorModuleTest, CurveOrderShapesTheSegment)
{
    settings.curves[0] = 3;
    module.setUp (settings);
    triggerNow();
    ticks (5);
    // Halfway through the attack, order 3 gives 1 - (1 - 0.5)^3 = 0.875, where a straight line
    // would give 0.5.
    EXPECT_NEAR (module.value(), 0.875, 1e-15);
}

TEST_F (EnvelopeGeneratorModuleTest, NegativeValuesOutputTheirMagnitude)
{
    settings.levels = {0.0, -0.5, -0.5, -0.5};
    module.setUp (settings);
    triggerNow();
    ticks (10);
    EXPECT_NEAR (module.value(), -0.5, 1e-15);
    // The value keeps its sign but the output uses the magnitude: 2 * 0.5 - 1 = 0.
    EXPECT_EQ (output(), 0.0);
}

TEST_F (EnvelopeGeneratorModuleTest, LongSustainWithHugeTicksStaysCorrect)
{
    module.setUp (settings);
    triggerNow();
    ticks (35);
    ASSERT_EQ (module.stage(), EnvelopeGeneratorModule::sustainStage);
    // Eight ticks of 2^30 samples add 2^33, so a 32-bit time would wrap. The release afterwards
    // must still resolve steps of 10 samples, which the 0.45 below shows.
    ticks (8, 1073741824.0); // 2^30 samples a tick, past 2^32 in all
    EXPECT_EQ (module.stage(), EnvelopeGeneratorModule::sustainStage);
    EXPECT_GT (module.time(), int64_t (1) << 32);
    EXPECT_NEAR (module.value(), 0.5, 1e-15);
    deactivation->setValue (1.0);
    ticks (1);
    EXPECT_EQ (module.stage(), EnvelopeGeneratorModule::releaseStage);
    EXPECT_NEAR (module.value(), 0.45, 1e-15);
    ticks (11);
    EXPECT_EQ (module.stage(), EnvelopeGeneratorModule::finishedStage);
}

TEST_F (EnvelopeGeneratorModuleTest, TickLongerThanASegmentEndsItAtItsTarget)
{
    module.setUp (settings);
    triggerNow();
    // 250 samples would reach into the slope, yet the module stops in the decay and reports that
    // stage's target level.
    module.update (250.0); // past the attack and the decay: one stage a tick
    EXPECT_EQ (module.stage(), EnvelopeGeneratorModule::decayStage);
    EXPECT_EQ (module.value(), 0.5);
    module.update (1e30); // saturates instead of overflowing
    EXPECT_EQ (module.stage(), EnvelopeGeneratorModule::slopeStage);
    EXPECT_EQ (module.value(), 0.5);
}

TEST_F (EnvelopeGeneratorModuleTest, LevelsAndFactorsThatAreNoNumberKeepTheOutputFinite)
{
    EnvSettings noNumbers = settings;
    noNumbers.levels = {std::nan (""), INFINITY, -INFINITY, std::nan ("")};
    EnvSettings noFactors = settings;
    noFactors.levelFactor = std::nan ("");
    noFactors.timeFactor = INFINITY;
    // One module runs both sets in turn. Only finiteness of the output is checked, not particular
    // levels, over 40 ticks with the deactivation low and 20 with it high.
    for (const EnvSettings& hostile : {noNumbers, noFactors})
    {
        module.setUp (hostile);
        activation->setValue (-1.0);
        deactivation->setValue (-1.0);
        triggerNow();
        for (int i = 0; i < 60; ++i)
        {
            if (i == 40)
                deactivation->setValue (1.0); // into the release
            module.update (10.0);
            ASSERT_TRUE (std::isfinite (output())) << i;
        }
    }
}

TEST_F (EnvelopeGeneratorModuleTest, ConstantActivationLeavesAFreshModuleInactive)
{
    // A constant can never produce a rising edge, so the module stays inactive and its output
    // rests at -1, the figure for a value of 0.
    settings.activationText = Text ("1");
    module.setUp (settings);
    ticks (5);
    EXPECT_FALSE (module.isActive());
    EXPECT_FALSE (module.isRunning());
    EXPECT_EQ (output(), -1.0);
}

TEST_F (EnvelopeGeneratorModuleTest, ResetStopsAndRestartAppliesTheEdits)
{
    module.setUp (settings);
    triggerNow();
    ticks (3);
    module.reset();
    ticks (1);
    EXPECT_FALSE (module.isActive());
    EXPECT_EQ (module.value(), 0.0);
    // Reset also drops the references to the control sources; index 0 is the activation, as the
    // BUS3 check below shows.
    EXPECT_EQ (module.controlRef (0)->sourceText(), "");
    EXPECT_TRUE (module.controlRef (4).isEmpty());

    module.setUp (settings);
    // Edits are changed in place and take effect through restart, which must bind the new
    // activation source as well as the new curve.
    module.edits().curves[0] = 3;
    module.edits().activationText = Text ("BUS3");
    module.restart();
    EXPECT_EQ (module.controlRef (0)->sourceText(), "BUS3");
    table->find (Text ("BUS3"))->setValue (-1.0);
    ticks (1);
    table->find (Text ("BUS3"))->setValue (1.0);
    // Six ticks are one for the edge and five for 50 samples. The result 0.875 is the order 3
    // curve at its midpoint, so both edits are in use.
    ticks (6); // trigger, then t = 50
    EXPECT_NEAR (module.value(), 0.875, 1e-15);
}

TEST_F (EnvelopeGeneratorModuleTest, UpdateAllocatesNothing)
{
    module.setUp (settings);
    // Opened after setUp, so that only the ticks are measured.
    testing_support::NoAllocScope scope;
    for (int i = 0; i < 200; ++i)
    {
        // The periods of 60 and 45 ticks drift against each other, so the deactivation meets
        // different stages. The first trigger at i = 0 is released at i = 20, 140 samples in; the
        // one at i = 60 sees it rise after 35 samples, during the attack; the one at i = 120 finds
        // it already high.
        activation->setValue (i % 60 < 30 ? 1.0 : -1.0);
        deactivation->setValue (i % 45 < 20 ? -1.0 : 1.0);
        module.update (7.0);
    }
    EXPECT_FALSE (scope.allocated());
}

} // namespace env_module_test
