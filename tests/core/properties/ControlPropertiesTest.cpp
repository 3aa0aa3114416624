// Controls, host parameters and kernel slots through the property ids.
#include "tests/core/properties/PropertyTestSupport.h"

#include <gtest/gtest.h>

namespace control_properties_test
{

using namespace property_testing;

// The two flags are set by hand between the calls, so each expectation shows what one set did. The
// first call moves control 2 to 0.25, the repeat finds that value already there and touches
// nothing, and the move to 0.5 clears the hold and marks the chunk changed.
TEST (ControlProperties, SettingTheCurrentValueAgainLeavesTheOverflowHoldAlone)
{
    PropertyCore core;
    core.finishBoot();
    PropertyArgs mix {2, 0};
    core->setDouble (Id::controlNormalized, 0.25, &mix);
    // Both flags are put opposite to what a real change leaves behind: the overflow hold raised,
    // the chunk unchanged. A repeated set that still acted would flip at least one of them.
    PropertyAccess::overflowFlag (*core).set (1);
    PropertyAccess::chunkChanged (*core).store (false);
    core->setDouble (Id::controlNormalized, 0.25, &mix);
    EXPECT_EQ (PropertyAccess::overflowFlag (*core).get(), 1);
    EXPECT_FALSE (core->hasChunkChanged());
    core->setDouble (Id::controlNormalized, 0.5, &mix);
    EXPECT_EQ (PropertyAccess::overflowFlag (*core).get(), 0);
    EXPECT_TRUE (core->hasChunkChanged());
    EXPECT_EQ (core->getDouble (Id::controlNormalized, &mix), 0.5);
}

// The core is left before the end of its boot on purpose. The stored value is read from the
// control itself, because the guarded get answers 0.0 whatever the control holds and so could not
// show that the sets were dropped.
TEST (ControlProperties, NormalisedSetsWaitForTheBootAndReadsAreGuarded)
{
    PropertyCore core;
    PropertyArgs mix {0, 0};
    const double before = core.program().controlRef (0)->normalized (TargetBank::current);
    core->setDouble (Id::controlNormalized, 0.9, &mix);
    core->setDouble (Id::controlNormalizedBankZero, 0.9, &mix);
    EXPECT_EQ (core.program().controlRef (0)->normalized (TargetBank::current), before);
    EXPECT_EQ (core->getDouble (Id::controlNormalized, &mix), 0.0);
    EXPECT_TRUE (core->getBool (Id::controlBankOne, &mix)); // true before the boot
}

// Checks the decibel text at both ends of a useful range: normalized 0 must give a finite number,
// although the logarithm of zero has none, and 0.5 must give the familiar -6.021.
TEST (ControlProperties, ValueTextOfADbControlAtItsLowerBound)
{
    PropertyCore core;
    core.finishBoot();
    PropertyArgs gainIn {8, 0};
    // An assertion that stops the test, since the texts below mean nothing if control 8 is not
    // measured in decibels.
    ASSERT_EQ (core->getText (Id::controlUnit, &gainIn), "dB");
    core->setDouble (Id::controlNormalized, 0.0, &gainIn);
    EXPECT_EQ (core->getText (Id::hostParameterValueText, &gainIn), "-192.640");
    core->setDouble (Id::controlNormalized, 0.5, &gainIn);
    EXPECT_EQ (core->getText (Id::hostParameterValueText, &gainIn), "-6.021"); // 20 log10 0.5
}

// The label, unit and value text a host sees come from the bound parameter. Input A at 0 is the
// middle of -1 to 1, so a range of 0 to 200 gives 100, and the pre-unit and post-unit are put
// around it: "~", "100.000", " %".
TEST (ControlProperties, AHostParameterBoundToAParameterShowsItsTexts)
{
    PropertyCore core;
    core.finishBoot();
    PrmSettings settings;
    settings.label = "Width";
    settings.preLabel = "1";
    settings.unit = "%";
    settings.preUnit = "~";
    settings.postUnit = " %";
    settings.inputA = "0";
    settings.minValue = 0.0;
    settings.maxValue = 200.0;
    core.program().prmRef (3)->setUp (settings);
    // The parameter was set up directly and not through a property id, so the bindings have to be
    // worked out by this call. The pre-label "1" counts from one and therefore binds the control
    // with index 0.
    core->rebindMixControls();
    PropertyArgs mix {0, 0};
    EXPECT_EQ (core->getShort (Id::controlPrm, &mix), 3);
    EXPECT_EQ (core->getText (Id::hostParameterLabel, &mix), "Width");
    EXPECT_EQ (core->getText (Id::hostParameterUnit, &mix), "%");
    EXPECT_EQ (core->getText (Id::hostParameterValueText, &mix), "~100.000 %");
    // No parameter carries the pre-label "2", so control 1 falls back to its own label, which also
    // counts from one.
    PropertyArgs unbound {1, 0};
    EXPECT_EQ (core->getText (Id::hostParameterLabel, &unbound), "Mix 2");
}

// The move is the square of the step count with its sign kept, divided by the control's step
// divisor. With the divisor at 128, 2 steps add 4/128 and -3 steps take away 9/128, which leaves
// 0.5 - 5/128.
TEST (ControlProperties, SteppingMovesTheSelectedControlByTheSquareOfTheSteps)
{
    PropertyCore core;
    core.finishBoot();
    ProgramControl& mix = *core.program().controlRef (5);
    mix.setNormalized (0.5, TargetBank::current);
    // The step calls below pass no arguments, so this selection alone tells them which control to
    // move.
    core->setLong (Id::selectStepControl, 5, nullptr);
    core->setInt (Id::stepControl, 2, nullptr);
    EXPECT_DOUBLE_EQ (mix.normalized (TargetBank::current), 0.5 + 4.0 / 128.0);
    core->setInt (Id::stepControl, -3, nullptr);
    EXPECT_DOUBLE_EQ (mix.normalized (TargetBank::current), 0.5 + 4.0 / 128.0 - 9.0 / 128.0);
    PropertyArgs five {5, 0};
    // The divisor belongs to a control and is addressed by index, unlike the step itself. With 10,
    // one step moves by 1/10.
    core->setInt (Id::controlStepDivisor, 10, &five);
    core->setInt (Id::stepControl, 1, nullptr);
    EXPECT_DOUBLE_EQ (mix.normalized (TargetBank::current), 0.5 - 5.0 / 128.0 + 0.1);
    // The square of 100000 is 10,000,000,000, more than 32 bits hold; the result must still stop
    // at the upper limit of 1.0.
    core->setInt (Id::stepControl, 100000, nullptr);
    EXPECT_EQ (mix.normalized (TargetBank::current), 1.0);
}

// Works on the real bounds of control 3, so the raw values hold whatever range that control has.
// The steps build on each other: each part starts from the bank and value the part before it left.
TEST (ControlProperties, BanksRawValuesAndLinkedCopies)
{
    PropertyCore core;
    core.finishBoot();
    PropertyArgs mix {3, 0};
    ProgramControl& control = *core.program().controlRef (3);
    const double lo = control.min();
    const double hi = control.max();

    core->setBool (Id::controlSelectBank, true, &mix);
    EXPECT_TRUE (core->getBool (Id::controlBankOne, &mix));
    EXPECT_EQ (core->getDouble (Id::controlValue, &mix), lo); // bank 1 starts afresh at its lower bound
    core->setDouble (Id::controlValueActive, hi, &mix);
    // Selecting bank 1 while it is already selected resets it as well: the value just set to the
    // upper bound is back at the lower one.
    core->setBool (Id::controlSelectBank, true, &mix);
    EXPECT_EQ (core->getDouble (Id::controlValue, &mix), lo);
    core->setBool (Id::controlSelectBank, false, &mix);

    core->setDouble (Id::controlValueBankZero, hi, &mix); // marks bank 0 not active
    EXPECT_FALSE (core->getBool (Id::controlBankZeroActive, &mix));
    EXPECT_EQ (core->getDouble (Id::controlValueBankZero, &mix), hi);
    // The active variant stores the value and marks bank 0 active again, undoing the mark left by
    // the plain raw set. It also leaves the control at its lower bound for the copy below.
    core->setDouble (Id::controlValueBankZeroActive, lo, &mix);
    EXPECT_TRUE (core->getBool (Id::controlBankZeroActive, &mix));

    // A linked engine's copy moves the value without a direction.
    const uint16_t direction = control.direction();
    // The copy takes a normalized value, so 0.75 lands three quarters of the way from the lower to
    // the upper bound. The control stood at the lower bound, so a direction would have shown here
    // if the copy set one.
    core->setDouble (Id::copyControlValue, 0.75, &mix);
    EXPECT_DOUBLE_EQ (core->getDouble (Id::controlValueBankZero, &mix), lo + (hi - lo) * 0.75);
    EXPECT_EQ (control.direction(), direction);
    core->setDouble (Id::controlNormalizedBankZero, 0.25, &mix); // a user's move shows one
    EXPECT_EQ (control.direction(), ProgramControl::directionDown);

    core->setDouble (Id::controlHostValue, 0.125, &mix);
    EXPECT_EQ (core->getDouble (Id::controlHostValue, &mix), 0.125);
}

// The dimensions are written straight into the slot, so no kernel file is needed. Times come back
// in microseconds at 44100 samples per second, while the second dimension is returned as the plain
// sample count.
TEST (ControlProperties, SlotsThatAreNotLoadedAndDimensionsOutsideTwoAnswerZero)
{
    PropertyCore core;
    core.finishBoot();
    PropertyArgs slotZero {0, 0};
    EXPECT_EQ (core->getDouble (Id::slotFadeOut, &slotZero), 0.0);
    EXPECT_EQ (core->getDouble (Id::slotFadeOutLimit, &slotZero), 0.0);
    EXPECT_EQ (core->getLong (Id::slotSecondDimension, &slotZero), 0);

    KernelSlot& slot = core.program().slot (1);
    // Without this flag the slot would answer zero like slot 0 above, whatever its dimensions
    // hold.
    slot.loaded = true;
    slot.dims.train1 = 4410;
    slot.dims.train2 = 44100;
    slot.dims.fadeOut2 = 441;
    slot.dims.offset = 10;
    slot.dims.fadeIn = 100;
    slot.dims.timeNeed = 882;
    slot.dims.frequencyCap = 88200;
    PropertyArgs slotOne {1, 0};
    // 441 samples x 1,000,000 / 44100 = 10000 microseconds.
    EXPECT_DOUBLE_EQ (core->getDouble (Id::slotFadeOut, &slotOne), 10000.0);
    // The limit is the second train length less the fade-in: 44000 samples, about 997732
    // microseconds.
    EXPECT_DOUBLE_EQ (core->getDouble (Id::slotFadeOutLimit, &slotOne), (44100 - 100) * 1000000.0 / 44100);
    EXPECT_EQ (core->getLong (Id::slotSecondDimension, &slotOne), 4410);
    // Dimension 0 takes its lower limit from the time need: 882 samples are 20000 microseconds.
    EXPECT_DOUBLE_EQ (core->getDouble (Id::slotDimensionLo, &slotOne), 20000.0);
    PropertyArgs frequency {1, 1};
    // Dimension 1 takes its upper limit from the frequency cap, converted the same way: 88200 x
    // 1,000,000 / 44100 = 2000000.
    EXPECT_DOUBLE_EQ (core->getDouble (Id::slotDimensionHi, &frequency), 2000000.0);
    // Dimensions 0 and 1 exist. Index 2 answers zero even though the slot is loaded.
    PropertyArgs third {1, 2};
    EXPECT_EQ (core->getDouble (Id::slotDimension, &third), 0.0);
    EXPECT_EQ (core->getDouble (Id::slotDimensionLo, &third), 0.0);
    EXPECT_EQ (core->getDouble (Id::slotDimensionHi, &third), 0.0);

    // Forcing the setting must also mark the slot changed, not just store the value.
    core->setBool (Id::slotForceOt2, true, &slotOne);
    EXPECT_TRUE (slot.ot2);
    EXPECT_TRUE (slot.changed);
}

} // namespace control_properties_test
