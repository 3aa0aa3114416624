/*
 * Checks a control that holds a value in two banks, publishes bank zero to a modulation source and
 * shows which way it was moved. setValue() sets a value, its enabled state and the reference;
 * setNormalized() and step() then move the value, and direction() compares it with that reference.
 * In bank zero the direction shows steadily for three seconds after a move and then follows the
 * blink clock. A clock moved by hand makes these times exact.
 */
#include "program/modulation/ProgramControl.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace program_control_test
{

// A clock the tests move by hand, in days like clockDays.
double testNowDays = 0.0;
// Handed to the controls as their time source, so seconds can pass without waiting.
double testClock() { return testNowDays; }
void setTestSeconds (double seconds) { testNowDays = seconds / 86400.0; }

// One second on, one second off, starting on at second 0.
CountedRef<BlinkClock> makeBlinkClock()
{
    auto clock = makeCounted<BlinkClock>();
    // The angle grows by pi per second, so a full turn takes two seconds: even seconds are the on
    // half, odd seconds the off half.
    clock->rate = std::numbers::pi * 86400.0; // pi radians per second
    clock->start = 0.0;
    return clock;
}

struct MixControlFixture : ::testing::Test
{
    // mix1 is looked up in sources and then passed to control, so these members must keep their
    // order.
    CountedRef<ModSourceTable> sources = makeCounted<ModSourceTable>();
    CountedRef<ModSource> mix1 = sources->find (Text ("MIX1"));
    ProgramControl control {Text ("MIX1"), -1.0, 1.0, Text ("Mix 1"), Text (""), mix1, 0.0, DirectionDisplay::shown,
                            makeBlinkClock(), testClock};

    void SetUp() override { setTestSeconds (0.25); } // in the blink's on half
};

TEST_F (MixControlFixture, AMoveShowsItsDirectionSteadilyForThreeSecondsThenBlinks)
{
    // This sets the reference to 0.2. The normalized 0.7 below maps to -1 + 0.7 * 2 = 0.4, which
    // lies above it and shows up.
    control.setValue (0.2, BankEnable::enabled, TargetBank::bankZero);
    EXPECT_DOUBLE_EQ (mix1->value(), 0.2);
    EXPECT_EQ (control.direction(), ProgramControl::directionEqual);

    control.setNormalized (0.7, TargetBank::bankZero);
    EXPECT_NEAR (control.value (TargetBank::bankZero), 0.4, 1e-15);
    EXPECT_EQ (mix1->value(), control.value (TargetBank::bankZero));
    EXPECT_EQ (control.direction(), ProgramControl::directionUp);

    // Steady through the blink's off halves inside the three seconds ...
    for (double seconds : {1.5, 3.1})
    {
        // The move was made at 0.25 s, so the steady time lasts until 3.25 s. Both 1.5 and 3.1 lie
        // in off halves, where a blinking display would show nothing.
        setTestSeconds (seconds);
        EXPECT_EQ (control.direction(), ProgramControl::directionUp) << seconds;
    }
    // ... then off in every off half and on in every on half.
    setTestSeconds (3.5);
    EXPECT_EQ (control.direction(), ProgramControl::directionNone);
    setTestSeconds (4.25);
    EXPECT_EQ (control.direction(), ProgramControl::directionUp);
    setTestSeconds (5.5);
    EXPECT_EQ (control.direction(), ProgramControl::directionNone);

    control.setNormalized (0.2, TargetBank::bankZero); // below the reference
    // The clock still stands at 5.5 s, in an off half. The direction shows all the same because
    // the new move starts another three steady seconds.
    EXPECT_EQ (control.direction(), ProgramControl::directionDown);
}

TEST_F (MixControlFixture, OnlyAnExactReturnToTheReferenceShowsEqual)
{
    // On -1..1 no normalized value maps exactly onto 0.2; 0.25 is reached
    // exactly by 0.625.
    control.setValue (0.25, BankEnable::enabled, TargetBank::bankZero);
    control.setNormalized (0.9, TargetBank::bankZero);
    EXPECT_EQ (control.direction(), ProgramControl::directionUp);
    control.setNormalized (0.625, TargetBank::bankZero);
    EXPECT_EQ (control.value (TargetBank::bankZero), 0.25);
    // The comparison has no tolerance, so a value that is merely close to the reference still
    // shows up or down.
    EXPECT_EQ (control.direction(), ProgramControl::directionEqual);
}

TEST_F (MixControlFixture, ZeroAndDenormalValuesPublishPositiveZero)
{
    for (double x : {-0.0, 1e-310, -1e-310})
    {
        control.setValue (x, BankEnable::enabled, TargetBank::bankZero);
        EXPECT_EQ (mix1->value(), 0.0) << x;
        // -0.0 passes the comparison above, so the sign is checked separately.
        EXPECT_FALSE (std::signbit (mix1->value())) << x;
    }
}

// A step of n moves by n * n / 128 of the range, with the sign of n: 3 gives 9 / 128 * 2 =
// 0.140625. From 0.9 that would be 1.040625, so the value stops at 1.
TEST_F (MixControlFixture, StepsMoveBySquaredUnitsAndClampAtTheEnds)
{
    struct Case
    {
        double start;
        int32_t n;
        double expected; // start + or - 9/128 of the range 2, clamped
    };
    const Case cases[] = {
        {0.0, 3, 18.0 / 128.0},  {0.0, -3, -18.0 / 128.0}, {0.0, 1, 2.0 / 128.0}, {0.0, 0, 0.0},
        {0.9, 3, 1.0},           {-0.9, -3, -1.0},         {1.0, 3, 1.0},         {-1.0, -1, -1.0},
    };
    for (const Case& c : cases)
    {
        // Sets the start anew, so the steps of earlier cases do not add up.
        control.setValue (c.start, BankEnable::enabled, TargetBank::bankZero);
        control.step (c.n);
        EXPECT_NEAR (control.value (TargetBank::bankZero), c.expected, 1e-15) << c.start << " step " << c.n;
        EXPECT_EQ (mix1->value(), control.value (TargetBank::bankZero));
    }
}

TEST_F (MixControlFixture, BankOneIgnoresWritesUntilEnabledAndNeverPublishes)
{
    control.setValue (0.3, BankEnable::enabled, TargetBank::bankZero);
    control.selectBank (true);
    EXPECT_EQ (control.currentBank(), 1);
    EXPECT_EQ (control.value (TargetBank::current), -1.0); // starts at min

    // Bank one is still disabled, so neither this move nor the step may change its value.
    control.setNormalized (0.9, TargetBank::current);
    control.step (5);
    EXPECT_EQ (control.value (TargetBank::current), -1.0);
    EXPECT_EQ (control.direction(), ProgramControl::directionNone); // a disabled bank shows nothing

    // Enabling comes with setValue(), which also makes 0.5 the reference. The move to 1.0 then
    // counts as up.
    control.setValue (0.5, BankEnable::enabled, TargetBank::current);
    control.setNormalized (1.0, TargetBank::current);
    EXPECT_EQ (control.value (TargetBank::current), 1.0);
    EXPECT_EQ (control.direction(), ProgramControl::directionUp);
    setTestSeconds (10.5); // bank 1 never expires: steady in an off half
    EXPECT_EQ (control.direction(), ProgramControl::directionUp);

    // The source still holds bank zero's value after the changes in bank one, so editing one bank
    // is not heard through the other.
    EXPECT_DOUBLE_EQ (mix1->value(), 0.3);
    EXPECT_DOUBLE_EQ (control.value (TargetBank::bankZero), 0.3);
    EXPECT_TRUE (control.isEnabled()); // bank 0's flag

    control.selectBank (false);
    EXPECT_DOUBLE_EQ (control.value (TargetBank::current), 0.3);
}

TEST_F (MixControlFixture, ADisabledBankZeroChangesNothingAndPublishesNothing)
{
    // A program without the mix value sets -1, disabled.
    control.setValue (-1.0, BankEnable::disabled, TargetBank::bankZero);
    EXPECT_FALSE (control.isEnabled());
    control.setNormalized (0.8, TargetBank::bankZero);
    control.step (4);
    EXPECT_EQ (control.value (TargetBank::bankZero), -1.0);
    EXPECT_EQ (mix1->value(), -1.0);
}

// A value that is not finite must leave the control as it was, by whichever call it arrives. One
// NaN in the source would otherwise spread to whatever reads it.
TEST_F (MixControlFixture, ValuesThatAreNoNumberAreIgnored)
{
    control.setValue (0.2, BankEnable::enabled, TargetBank::bankZero);
    control.setValue (std::nan (""), BankEnable::enabled, TargetBank::bankZero);
    control.setValue (-INFINITY, BankEnable::enabled, TargetBank::bankZero);
    control.setNormalized (std::nan (""), TargetBank::bankZero);
    control.setNormalized (INFINITY, TargetBank::bankZero);
    control.loadNormalized (std::nan (""));
    EXPECT_DOUBLE_EQ (control.value (TargetBank::bankZero), 0.2);
    EXPECT_DOUBLE_EQ (mix1->value(), 0.2);
}

TEST_F (MixControlFixture, SavedAndLoadedNormalizedValuesAndTheHostValue)
{
    control.setValue (0.5, BankEnable::enabled, TargetBank::bankZero);
    control.saveNormalized();
    // 0.5 on -1..1 is (0.5 + 1) / 2 = 0.75 normalized.
    EXPECT_DOUBLE_EQ (control.savedNormalized(), 0.75);

    control.loadNormalized (0.25); // takes the value without publishing
    EXPECT_DOUBLE_EQ (control.value (TargetBank::bankZero), -0.5);
    // The source keeps 0.5 although the control now holds -0.5; the two differ until something
    // publishes again.
    EXPECT_DOUBLE_EQ (mix1->value(), 0.5);

    // Until setHostValue() stores one, the host value is -2, which lies outside the control's
    // range -1..1.
    EXPECT_EQ (control.hostValue(), -2.0);
    control.setHostValue (0.125);
    EXPECT_EQ (control.hostValue(), 0.125);
}

TEST (ProgramControl, GainsShowNoDirection)
{
    auto sources = makeCounted<ModSourceTable>();
    ProgramControl gain (Text ("GAININ"), 0.0, 1.0, Text ("Gain in"), Text ("dB"), sources->find (Text ("GAININ")), 1.0,
                         DirectionDisplay::hidden, makeBlinkClock(), testClock);
    gain.setNormalized (0.2, TargetBank::bankZero);
    // The move from 1 down to 0.2 would show down, but this control was made with a hidden
    // direction. The value is published all the same.
    EXPECT_EQ (gain.direction(), ProgramControl::directionNone);
    EXPECT_EQ (sources->find (Text ("GAININ"))->value(), 0.2);
}

// These controls carry an empty reference, so publishing has to be skipped. Looking up a name like
// MIX11 would give OFF instead, and writing there would change the -1 on which everything bound to
// OFF relies.
TEST (ProgramControl, ControlsWithoutASourceChangeNoSource)
{
    auto sources = makeCounted<ModSourceTable>();
    // A value other than the initial 0 makes a stray write to OFF easier to notice.
    sources->at (ModSourceTable::indexOff)->setValue (-1.0);
    std::vector<double> before;
    for (int32_t i = 0; i < ModSourceTable::count; ++i)
        before.push_back (sources->entry (i).value());

    for (int32_t n = 11; n <= 26; ++n)
    {
        ProgramControl mix (Text ("MIX") + Text (n), -1.0, 1.0, Text ("Mix ") + Text (n), Text (""), CountedRef<ModSource>(),
                            0.0, DirectionDisplay::shown, makeBlinkClock(), testClock);
        mix.setValue (0.7, BankEnable::enabled, TargetBank::bankZero);
        mix.setNormalized (0.1, TargetBank::bankZero);
        mix.step (-2);
        mix.loadNormalized (1.0);
    }
    for (int32_t i = 0; i < ModSourceTable::count; ++i)
        EXPECT_EQ (sources->entry (i).value(), before[static_cast<size_t> (i)]) << sources->entry (i).name().text();
    // Checks that the comparison ran against the -1 set above.
    EXPECT_EQ (sources->entry (ModSourceTable::indexOff).value(), -1.0);
}

// A unit along the second coordinate is worth 0.012 and one along the first 0.0012. Going from 50
// to 40 on the second adds 10 * 0.012 = 0.12, so a falling second coordinate raises the value.
TEST (ProgramControl, DragsMoveTenTimesFasterAlongTheSecondCoordinate)
{
    int32_t previousFirst = 100;
    int32_t previousSecond = 50;
    EXPECT_NEAR (dragValue (0.5, previousFirst, previousSecond, 100, 40), 0.62, 1e-15);
    // dragValue() writes the new position back through its reference parameters, so the next call
    // measures from there. Otherwise the same movement would be added again.
    EXPECT_EQ (previousSecond, 40);
    EXPECT_NEAR (dragValue (0.5, previousFirst, previousSecond, 110, 40), 0.512, 1e-15);
    EXPECT_EQ (previousFirst, 110);
    // 40 units add 0.48, and 1.38 is cut to 1.
    EXPECT_EQ (dragValue (0.9, previousFirst, previousSecond, 110, 0), 1.0);   // clamped
    // The second coordinate is already at 0 from the call before, so just the first one counts:
    // 100 units down take away 0.12, and -0.02 is cut to 0.
    EXPECT_EQ (dragValue (0.1, previousFirst, previousSecond, 10, 0), 0.0);
}

} // namespace program_control_test
