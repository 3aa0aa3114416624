// The module ids: LFO sets act at once, follower, dynamics and envelope
// settings wait for their restart, PRM bars, swaps and the MIX bindings.
#include "tests/core/properties/PropertyTestSupport.h"

#include <gtest/gtest.h>

namespace module_properties_test
{

using namespace property_testing;

// The lower bound never ends up above the upper one: setting one past the other moves both to the
// new value. From 1 to 4, a minimum of 6 gives 6 and 6, and a maximum of 0.5 then gives 0.5 and
// 0.5.
TEST (ModuleProperties, LfoRateBoundsMoveTogetherAndApplyAtOnce)
{
    PropertyCore core;
    PropertyArgs lfo {2, 0};
    core->setDouble (Id::lfoMinRate, 1.0, &lfo);
    core->setDouble (Id::lfoMaxRate, 4.0, &lfo);
    EXPECT_EQ (core->getDouble (Id::lfoRateLo, &lfo), 1.0);
    EXPECT_EQ (core->getDouble (Id::lfoRateHi, &lfo), 4.0);
    core->setDouble (Id::lfoMinRate, 6.0, &lfo); // above MAXRATE: both
    EXPECT_EQ (core->getDouble (Id::lfoRateLo, &lfo), 6.0);
    EXPECT_EQ (core->getDouble (Id::lfoRateHi, &lfo), 6.0);
    core->setDouble (Id::lfoMaxRate, 0.5, &lfo); // below MINRATE: both
    EXPECT_EQ (core->getDouble (Id::lfoRateLo, &lfo), 0.5);
    EXPECT_EQ (core->getDouble (Id::lfoRateHi, &lfo), 0.5);

    core->setDouble (Id::lfoRateQuantize, 2.0, &lfo);
    EXPECT_EQ (core->getDouble (Id::lfoRateQuantize, &lfo), 2.0);
    // Zero and a negative step both turn the quantizing off, and both read back as 0.0, so -1 is
    // not handed out as a step.
    for (double off : {0.0, -1.0})
    {
        core->setDouble (Id::lfoRateQuantize, off, &lfo);
        EXPECT_EQ (core->getDouble (Id::lfoRateQuantize, &lfo), 0.0);
    }
    // The source is written through one id and read through another. It names a module, so the
    // rate input counts as modulated and not as a constant.
    core->setText (Id::lfoSetRateSource, Text ("ENV1"), &lfo);
    EXPECT_EQ (core->getText (Id::lfoRateSource, &lfo), "ENV1");
    EXPECT_TRUE (core.program().lfoRef (2)->rateInput()->isModulated());
}

// The text decides the kind of input: one that reads as a number becomes a constant, and a module
// name such as LFO1 does not. Both texts come back as they were typed.
TEST (ModuleProperties, FunctionInputsAndFormulaTakeEffectAtOnce)
{
    PropertyCore core;
    PropertyArgs fun {9, 0};
    core->setText (Id::funInputA, Text ("0.5"), &fun);
    core->setText (Id::funInputB, Text ("LFO1"), &fun);
    EXPECT_TRUE (core->getBool (Id::funIsConstantA, &fun));
    EXPECT_FALSE (core->getBool (Id::funIsConstantB, &fun));
    EXPECT_EQ (core->getDouble (Id::funConstantA, &fun), 0.5);
    EXPECT_EQ (core->getText (Id::funTextA, &fun), "0.5");
    EXPECT_EQ (core->getText (Id::funTextB, &fun), "LFO1");
}

TEST (ModuleProperties, FollowerSettingsWaitForTheRestart)
{
    PropertyCore core;
    PropertyArgs evf {4, 0};
    // The value in use is kept from before the set, so the check does not depend on what the
    // default is.
    const double inUse = core->getDouble (Id::evfBalanceInUse, &evf);
    core->setDouble (Id::evfBalance, 0.75, &evf);
    core->setLong (Id::evfMinAttack, 1000, &evf); // microseconds
    core->setShort (Id::evfType, 2, &evf);
    EXPECT_EQ (core->getDouble (Id::evfBalanceInUse, &evf), inUse);
    core->doCommand (Id::evfRestart, &evf);
    EXPECT_EQ (core->getDouble (Id::evfBalanceInUse, &evf), 0.75);
    EXPECT_EQ (core.program().evfRef (4)->settings().minAttackSamples, 44); // 44100 x 1000 / 1,000,000
    // Both conversions drop the fraction: 1000 microseconds are 44.1 samples, stored as 44, and 44
    // samples are 997.7 microseconds, read as 997.
    EXPECT_EQ (core->getLong (Id::evfMinAttack, &evf), 997);               // 44 samples read back
    EXPECT_EQ (core->getShort (Id::evfType, &evf), 2);
}

// The getters show the settings in use, not the waiting ones. Each new value differs from the one
// in use, so the checks before the restart fail if a set takes effect too early.
TEST (ModuleProperties, DynamicsSettingsWaitForTheRestart)
{
    PropertyCore core;
    PropertyArgs dnm {1, 0};
    core->setDouble (Id::dnmRangeLimit, 24.0, &dnm);
    core->setShort (Id::dnmCurve, 3, &dnm);
    core->setShort (Id::dnmCompressor, 0, &dnm);
    core->setText (Id::dnmThresholdSource, Text ("0.5"), &dnm);
    EXPECT_EQ (core->getDouble (Id::dnmRangeLimit, &dnm), 0.0);
    EXPECT_EQ (core->getShort (Id::dnmCurve, &dnm), 0);
    EXPECT_EQ (core->getShort (Id::dnmCompressor, &dnm), 1);
    core->doCommand (Id::dnmRestart, &dnm);
    EXPECT_EQ (core->getDouble (Id::dnmRangeLimit, &dnm), 24.0);
    EXPECT_EQ (core->getShort (Id::dnmCurve, &dnm), 3);
    EXPECT_EQ (core->getShort (Id::dnmCompressor, &dnm), 0);
    // A constant source comes back as its number with ten decimals, not as the text that was set.
    EXPECT_EQ (core->getText (Id::dnmThresholdSource, &dnm), "0.5000000000");
}

// The arguments are the envelope and the stage. The sets fill stage 3 of envelope 1, and the
// restart puts them to use together.
TEST (ModuleProperties, EnvelopeStagesWaitForTheRestart)
{
    PropertyCore core;
    PropertyArgs stage {1, 3};
    core->setDouble (Id::envLevel, 0.8, &stage);
    core->setLong (Id::envTime, 2000, &stage);
    core->setShort (Id::envCurve, 2, &stage);
    core->setText (Id::envActivationSource, Text ("LFO2"), &stage);
    EXPECT_EQ (core->getDouble (Id::envLevel, &stage), 0.0);
    core->doCommand (Id::envRestart, &stage);
    EXPECT_EQ (core->getDouble (Id::envLevel, &stage), 0.8);
    // 2000 microseconds are 88.2 samples at 44100 per second, stored as 88.
    EXPECT_EQ (core.program().envRef (1)->settings().times[3], 88);
    EXPECT_EQ (core->getShort (Id::envCurve, &stage), 2);
    EXPECT_EQ (core->getText (Id::envActivationSource, &stage), "LFO2");
    // A neighbouring stage of the same envelope must keep its level, which shows that the stage
    // index is respected.
    PropertyArgs otherStage {1, 2};
    EXPECT_EQ (core->getDouble (Id::envLevel, &otherStage), 0.0);
}

// The position is the distance from the bar minimum divided by the signed span. With 10 and 0 as
// bar limits, a value of 0 gives (0 - 10) / (0 - 10) = 1 and a value of 10 gives 0.
TEST (ModuleProperties, AReversedBarRunsFromOneDownToZero)
{
    PropertyCore core;
    PrmSettings settings;
    settings.label = "Size";
    settings.minValue = 0.0;
    settings.maxValue = 10.0;
    settings.barMin = 10.0;
    settings.barMax = 0.0;
    core.program().prmRef (6)->setUp (settings);
    PropertyArgs prm {6, 0};
    // Formula "a": the display value follows input A from -1 (0) to 1 (10).
    core->setText (Id::prmTextA, Text ("-1"), &prm);
    // The new input text reaches the display value through this evaluation, so it has to run
    // before the value and the bar position are read.
    core->doCommand (Id::prmEvaluate, &prm);
    EXPECT_EQ (core->getDouble (Id::prmDisplayValue, &prm), 0.0);
    EXPECT_EQ (core->getDouble (Id::prmBarPosition, &prm), 1.0);
    core->setText (Id::prmTextA, Text ("1"), &prm);
    core->doCommand (Id::prmEvaluate, &prm);
    EXPECT_EQ (core->getDouble (Id::prmDisplayValue, &prm), 10.0);
    EXPECT_EQ (core->getDouble (Id::prmBarPosition, &prm), 0.0);

    // Each bar limit can be replaced on its own. After both sets the bar runs the usual way again,
    // from 0 to 20.
    core->setDouble (Id::prmBarMinValue, 0.0, &prm);
    core->setDouble (Id::prmBarMaxValue, 20.0, &prm);
    EXPECT_EQ (core->getDouble (Id::prmBarMinValue, &prm), 0.0);
    EXPECT_EQ (core->getDouble (Id::prmBarMaxValue, &prm), 20.0);
}

// Follows one module object by its address. A swap exchanges the modules themselves between the
// two places, so the pre-label travels along and the control that was bound to index 4 must point
// to 9 afterwards.
TEST (ModuleProperties, SwappingAParameterWithItselfChangesNothingAndSwapsRebindTheMixControls)
{
    PropertyCore core;
    ProgramEngine& program = core.program();
    PrmSettings settings;
    settings.label = "Decay";
    settings.preLabel = "1";
    program.prmRef (4)->setUp (settings);
    // Needed because the direct setup does not go through a property id. The swap and the sets
    // further down are expected to rebind on their own, with no such call.
    core->rebindMixControls();
    ASSERT_EQ (program.controlRef (0)->prmIndex(), 4);

    ProgramParameterModule* fourth = program.prmRef (4).get();
    PropertyArgs same {4, 4};
    core->doCommand (Id::prmSwap, &same);
    EXPECT_EQ (program.prmRef (4).get(), fourth);

    PropertyArgs swap {4, 9};
    core->doCommand (Id::prmSwap, &swap);
    EXPECT_EQ (program.prmRef (9).get(), fourth);
    EXPECT_EQ (program.controlRef (0)->prmIndex(), 9);

    PropertyArgs ninth {9, 0};
    // A new pre-label moves the binding at once: control 0 is released, shown by -1, and control 1
    // takes parameter 9.
    core->setText (Id::prmPreLabel, Text ("2"), &ninth);
    EXPECT_EQ (program.controlRef (0)->prmIndex(), -1);
    EXPECT_EQ (program.controlRef (1)->prmIndex(), 9);
    // A hidden parameter gives up its control even though its pre-label still names it.
    core->setBool (Id::prmShown, false, &ninth);
    EXPECT_FALSE (core->getBool (Id::prmShown, &ninth));
    EXPECT_EQ (program.controlRef (1)->prmIndex(), -1);
}

} // namespace module_properties_test
