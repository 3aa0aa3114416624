/*
 * Checks how a text turns into an input value. A text that names a source binds the input to that
 * source in the shared table, and the value then follows it live; other texts become a constant
 * holding the leading number or 0. Either way the number is mapped from -1..1 onto the range given
 * to setText(), as lo + (hi - lo) * (number + 1) / 2. The table of constants runs twice, the
 * second time under a locale with a decimal comma, to show that reading and printing ignore the
 * locale.
 */
#include "program/modulation/RangedValue.h"

#include "tests/support/CommaLocale.h"

#include <cmath>
#include <gtest/gtest.h>

namespace ranged_value_test
{

class RangedValueTest : public ::testing::Test
{
protected:
    // The table member is declared further down but is already built here, since members are
    // initialised before the constructor body runs.
    RangedValueTest()
    {
        table->at (ModSourceTable::indexOff)->setValue (-1.0); // as the program engine sets it
        table->at (ModSourceTable::indexOn)->setValue (1.0);
    }

    // The declared range serves until setText() brings its own: a fresh input reads declaredLo,
    // because "OFF" gives -1.
    CountedRef<RangedValue> makeInput (double declaredLo, double declaredHi)
    {
        return makeCounted<RangedValue> (Text ("Rate"), Text ("Rate"), Text ("Hz"), declaredLo, declaredHi, table);
    }

    CountedRef<ModSourceTable> table = makeCounted<ModSourceTable>();
};

TEST_F (RangedValueTest, AFreshValueGivesItsDeclaredLoAndAnEmptyText)
{
    auto input = makeInput (2.0, 5.0);
    EXPECT_EQ (input->value(), 2.0);
    EXPECT_EQ (input->text(), "");
    EXPECT_EQ (input->sourceText(), "");
    EXPECT_EQ (input->declaredHi(), 5.0);
    EXPECT_FALSE (input->isConstant());
    EXPECT_EQ (input->source()->name(), "OFF");
}

// Values are compared exactly, not within a tolerance. For "2" on 0..10 the result is 0 + 10 * (2
// + 1) / 2 = 15, above hi because the number is not clamped.
struct ConstantCase
{
    const char* text;
    double lo;
    double hi;
    double expectedValue;
    // The number as printed with ten decimals; sourceText() in contrast keeps the text as it was
    // given.
    const char* expectedText;
};

// Constants: the leading number of the text mapped from -1..1 onto lo..hi.
// A text that is no number, or whose number is not finite, is the constant 0.
constexpr ConstantCase constantCases[] = {
    {"0.5", 0.0, 1.0, 0.75, "0.5000000000"},
    {"abc", 0.0, 1.0, 0.5, "0.0000000000"},
    {"2", 0.0, 10.0, 15.0, "2.0000000000"},
    {"3", 0.0, 1.0, 2.0, "3.0000000000"},  // no clamping
    {"0", 0.0, 1.0, 0.5, "0.0000000000"},  // "0" is a number here, not the absent value
    {" 0.25x", -1.0, 1.0, 0.25, "0.2500000000"},
    {"-0.5", 10.0, 20.0, 12.5, "-0.5000000000"},
    {"nan", 0.0, 1.0, 0.5, "0.0000000000"},
    {"inf", 0.0, 1.0, 0.5, "0.0000000000"},
    {"-infinity", 0.0, 1.0, 0.5, "0.0000000000"},
    {"1e999", 0.0, 1.0, 0.5, "0.0000000000"},
    {"0.7", 3.0, 3.0, 3.0, "0.7000000000"},    // no span: always lo
    {"1", 0.0, 1e-310, 0.0, "1.0000000000"},   // a denormal span counts as 0
};

void expectConstantCases (const CountedRef<ModSourceTable>& table)
{
    for (const ConstantCase& c : constantCases)
    {
        // A new input for each case keeps the outcome independent of the case before. It is
        // declared with 0..1, so cases with another range also show that the range of setText() is
        // the one used.
        RangedValue input (Text ("Level"), Text ("Level"), Text ("-"), 0.0, 1.0, table);
        input.setText (Text (c.text), c.lo, c.hi);
        EXPECT_TRUE (input.isConstant()) << c.text;
        EXPECT_FALSE (input.isModulated()) << c.text;
        EXPECT_TRUE (input.source().isEmpty()) << c.text;
        EXPECT_EQ (input.value(), c.expectedValue) << c.text;
        EXPECT_EQ (input.lastValue(), c.expectedValue) << c.text;
        EXPECT_EQ (input.text(), c.expectedText) << c.text;
        EXPECT_EQ (input.sourceText(), c.text);
    }
}

TEST_F (RangedValueTest, ConstantTextsMapTheirNumberOntoTheRange)
{
    expectConstantCases (table);
}

TEST_F (RangedValueTest, ConstantTextsReadAndPrintTheSameUnderACommaDecimalLocale)
{
    // The object needs a name to live until the end of the test; a temporary would be gone before
    // the cases run.
    const testing_support::CommaLocale comma;
    expectConstantCases (table);
}

TEST_F (RangedValueTest, AZeroResultIsPositiveZero)
{
    auto input = makeInput (0.0, 1.0);
    input->setText (Text ("-1"), 0.0, 1.0);
    const double v = input->value();
    EXPECT_EQ (v, 0.0);
    // Needed beside the comparison above, because -0.0 == 0.0 is true and would hide a negative
    // zero.
    EXPECT_FALSE (std::signbit (v));

    input->setText (Text ("-1"), -0.0, -1.0); // 0 * -1 + -0 is -0
    EXPECT_EQ (input->value(), 0.0);
    EXPECT_FALSE (std::signbit (input->value()));

    input->setText (Text ("0"), 1e-310, 1e-310); // a denormal result
    EXPECT_EQ (input->value(), 0.0);
    EXPECT_FALSE (std::signbit (input->value()));
}

TEST_F (RangedValueTest, ARangeTooWideForADoubleGivesZeroNotANaN)
{
    // "OFF" reads -1, so the span is multiplied by 0: 0 * inf is NaN.
    auto input = makeInput (0.0, 1.0);
    // The span of 2e308 exceeds the largest double, about 1.8e308, and becomes infinite.
    input->setText (Text ("OFF"), -1e308, 1e308);
    EXPECT_EQ (input->value(), 0.0);
    EXPECT_EQ (input->lastValue(), 0.0);

    input->setText (Text ("1"), -1e308, 1e308); // inf - 1e308 is inf
    EXPECT_EQ (input->value(), 0.0);

    input->setText (Text ("0"), -INFINITY, INFINITY); // -inf + inf
    EXPECT_EQ (input->value(), 0.0);
}

TEST_F (RangedValueTest, ASourceNameBindsThatSourceAndFollowsItsValue)
{
    auto input = makeInput (-1.0, 1.0);
    input->setText (Text ("LFO1"), -1.0, 1.0);
    EXPECT_TRUE (input->isModulated());
    EXPECT_FALSE (input->isConstant());
    EXPECT_EQ (input->text(), "LFO1");
    CountedRef<ModSource> lfo = table->find (Text ("LFO1"));
    // Compares addresses: the input must hold the table's own source, not a copy, or later
    // setValue() calls would not reach it.
    EXPECT_EQ (input->source().get(), lfo.get());
    lfo->setValue (0.375);
    // The new value shows without another setText(), as the source is read at each call.
    EXPECT_EQ (input->value(), 0.375);
    lfo->setValue (-0.5);
    input->setText (Text ("LFO1"), 0.0, 8.0);
    // -0.5 lies a quarter of the way along -1..1, so the result is 8 * 0.25 = 2.
    EXPECT_EQ (input->value(), 2.0);
}

TEST_F (RangedValueTest, OffAndTheEmptyTextBindOffWhichReadsTheLowEnd)
{
    auto input = makeInput (0.0, 1.0);
    input->setText (Text (""), 0.0, 1.0);
    // "OFF" is a real binding and so not a constant, yet it does not count as modulation; "ON"
    // below does.
    EXPECT_FALSE (input->isConstant());
    EXPECT_FALSE (input->isModulated());
    EXPECT_EQ (input->source()->name(), "OFF");
    EXPECT_EQ (input->value(), 0.0);

    input->setText (Text ("OFF"), 0.0, 10.0);
    EXPECT_FALSE (input->isConstant());
    EXPECT_FALSE (input->isModulated());
    EXPECT_EQ (input->value(), 0.0);
    EXPECT_EQ (input->text(), "OFF");

    input->setText (Text ("ON"), 0.0, 10.0);
    EXPECT_TRUE (input->isModulated());
    EXPECT_EQ (input->value(), 10.0);
}

// An input has a source exactly when it is not constant. Each change of kind must drop or restore
// the source, and the earlier constant 0.25 must not linger in the value.
TEST_F (RangedValueTest, SwitchingBetweenConstantAndSourceKeepsTheInvariant)
{
    auto input = makeInput (-1.0, 1.0);
    input->setText (Text ("EVF2"), -1.0, 1.0);
    ASSERT_FALSE (input->source().isEmpty());
    input->setText (Text ("0.25"), -1.0, 1.0);
    EXPECT_TRUE (input->source().isEmpty());
    EXPECT_EQ (input->value(), 0.25);
    input->setText (Text ("EVF2"), -1.0, 1.0);
    EXPECT_FALSE (input->isConstant());
    EXPECT_EQ (input->source()->name(), "EVF2");
    // Nothing has written to EVF2, so it reads 0, the middle of -1..1.
    EXPECT_EQ (input->value(), 0.0);
}

TEST_F (RangedValueTest, AValueOutlivesTheEngineThatReleasedItsTable)
{
    auto input = makeInput (0.0, 1.0);
    input->setText (Text ("FUN3"), 0.0, 1.0);
    table->find (Text ("FUN3"))->setValue (1.0);
    // The fixture gives up its reference here, so the source has to be found and set beforehand;
    // the input must keep alive what it reads.
    table.release();
    EXPECT_EQ (input->value(), 1.0);
}

} // namespace ranged_value_test
