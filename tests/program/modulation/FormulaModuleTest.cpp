/*
 * Tests two modules that compute a modulation value once a tick and publish it in a source: one
 * applies a formula to two inputs, the other runs an envelope kind over bound RAW data. Both are
 * configured by setUp with texts that name sources, constants and a function, and evaluate then
 * writes the result. The RAW module also needs bindData for both of its slots before it writes;
 * otherwise its source keeps its old value.
 */
#include "program/modulation/FormulaModule.h"
#include "program/modulation/RawFormulaModule.h"

#include <cmath>
#include <gtest/gtest.h>

namespace fun_module_test
{

// The members are initialised in this order because the module takes the tables and its output
// source from those above it. Tests read results through funSource, the object the module writes
// to.
struct FunctionModuleFixture : ::testing::Test
{
    CountedRef<ModSourceTable> sources = makeCounted<ModSourceTable>();
    CountedRef<ModFunctionTables> tables = makeCounted<ModFunctionTables>();
    CountedRef<ModSource> funSource = sources->find (Text ("FUN1"));
    FormulaModule fun {Text ("FUN1"), tables, sources, funSource};

    void SetUp() override
    {
        sources->at (ModSourceTable::indexOff)->setValue (-1.0);
        sources->at (ModSourceTable::indexOn)->setValue (1.0);
    }
};

TEST_F (FunctionModuleFixture, AMissingSectionPassesOffThroughTheFirstFormula)
{
    fun.setUp (Text (""), Text (""), Text (""));
    EXPECT_EQ (fun.functionKey(), Text ("a"));
    for (int tick = 0; tick < 3; ++tick)
    {
        // Overwritten before each evaluation, so that the -1 must come from this tick and not from
        // an earlier one.
        funSource->setValue (0.5);
        fun.evaluate();
        EXPECT_EQ (funSource->value(), -1.0) << tick;
    }
}

TEST_F (FunctionModuleFixture, InputsAreFoldedAndResultsClamped)
{
    struct Case
    {
        const char* a;
        const char* b;
        const char* key;
        double expected;
    };
    // Folding wraps an input by 2 instead of limiting it: 1.5 becomes -0.5. Results are limited
    // instead, so 1 + 1 gives 1 and -0.7 * 10 gives -1.
    const Case cases[] = {
        {"1.5", "", "a", -0.5},        // the constant folded into -1..1
        {"-1.5", "", "a", 0.5},
        {"1", "1", "a+b", 1.0},        // 2 clamped
        {"-0.7", "1", "a*10^b", -1.0}, // -7 clamped
        {"0.25", "0.5", "a*b", 0.125},
        {"0.25", "0.5", "A*B", 0.25},  // names no formula: "a"
    };
    for (const Case& c : cases)
    {
        fun.setUp (Text (c.a), Text (c.b), Text (c.key));
        fun.evaluate();
        EXPECT_EQ (funSource->value(), c.expected) << c.a << " " << c.key << " " << c.b;
    }
    fun.setUp (Text ("1.5"), Text (""), Text ("a"));
    // Folding applies to the figure used in the formula and is not written back to the input
    // source.
    EXPECT_EQ (fun.inputA()->value(), 1.5); // the input keeps its own value
}

TEST_F (FunctionModuleFixture, TheFormulaFollowsItsSourcesEveryTickAndCanBeChanged)
{
    CountedRef<ModSource> bus = sources->find (Text ("BUS1"));
    fun.setUp (Text ("BUS1"), Text ("0.5"), Text ("max(a,b)"));
    bus->setValue (0.25);
    fun.evaluate();
    EXPECT_EQ (funSource->value(), 0.5);
    bus->setValue (0.75);
    fun.evaluate();
    EXPECT_EQ (funSource->value(), 0.75);
    // Changes the formula alone; the inputs bound by setUp stay, so min (0.75, 0.5) gives 0.5
    // below.
    fun.setFunction (Text ("min(a,b)"));
    EXPECT_EQ (fun.functionKey(), Text ("min(a,b)"));
    fun.evaluate();
    EXPECT_EQ (funSource->value(), 0.5);
    fun.setFunction (Text ("nothing"));
    EXPECT_EQ (fun.functionKey(), Text ("a"));
}

struct RawFunFixture : ::testing::Test
{
    CountedRef<ModSourceTable> sources = makeCounted<ModSourceTable>();
    CountedRef<EnvelopeKindTable> kinds = makeCounted<EnvelopeKindTable>();
    CountedRef<ModSource> rawSource = sources->find (Text ("RAWFUN1"));
    RawFormulaModule rawFun {Text ("RAWFUN1"), kinds, sources, rawSource};
    // The module reads these arrays through the pointers it is given, so they must stay in place
    // while bound.
    double dataC[1] = {0.75};
    double dataD[2] = {1.0, 2.0};

    void SetUp() override
    {
        sources->at (ModSourceTable::indexOff)->setValue (-1.0);
        // A figure that no test expects as a result, so finding it again proves that evaluate did
        // not write.
        rawSource->setValue (0.3); // untouched unless the module writes
    }

    // Configures the module but binds no data, leaving that step to the test. The last argument is
    // the initial value on the -1..1 scale.
    void setUpFirstValue()
    {
        rawFun.setUp (Text (""), Text (""), Text ("RAW1"), Text ("RAW2"), Text ("first(c)"), 44100.0, -1.0);
    }
};

TEST_F (RawFunFixture, TheKindsResultIsPublishedAsABipolarValue)
{
    setUpFirstValue();
    EXPECT_EQ (rawFun.kindKey(), Text ("first(c)"));
    EXPECT_EQ (rawFun.state().lastOutput, 0.0); // the initial value -1 as 0..1
    rawFun.bindData (0, dataC, 1);
    rawFun.bindData (1, dataD, 2);
    rawFun.disableWithoutData();
    ASSERT_TRUE (rawFun.isEnabled());

    struct Case
    {
        double first;
        double published;
    };
    // The kind gives the magnitude limited to 1, and publishing maps it by 2 * x - 1: -0.25
    // becomes 0.25 and then -0.5, while 3 becomes 1.
    for (const Case& c : {Case {0.75, 0.5}, Case {0.5, 0.0}, Case {-0.25, -0.5}, Case {3.0, 1.0}})
    {
        // Changed without binding again: the module must read the bound memory afresh on each
        // evaluation.
        dataC[0] = c.first;
        rawFun.evaluate (64.0);
        EXPECT_EQ (rawSource->value(), c.published) << c.first;
        // Equality treats -0 and +0 as the same, so the sign needs its own check.
        EXPECT_EQ (std::signbit (rawSource->value()), std::signbit (c.published)) << c.first; // +0, not -0
    }
    EXPECT_EQ (rawFun.state().tickLengthSamples, 64.0);
    EXPECT_EQ (rawFun.state().sampleRateHz, 44100.0);
    EXPECT_EQ (rawFun.dataName (0), Text ("RAW1"));
    EXPECT_EQ (rawFun.dataName (1), Text ("RAW2"));
}

TEST_F (RawFunFixture, TheInputsReachTheKindAsUnipolarFigures)
{
    rawFun.setUp (Text ("0.5"), Text ("-1"), Text ("RAW1"), Text ("RAW1"), Text ("RSINGLE"), 48000.0, -1.0);
    rawFun.bindData (0, dataC, 1);
    rawFun.bindData (1, dataC, 1);
    rawFun.evaluate (32.0);
    // Inputs are mapped by (x + 1) / 2, so 0.5 becomes 0.75 and -1 becomes 0.
    EXPECT_EQ (rawFun.state().uA, 0.75);
    EXPECT_EQ (rawFun.state().uB, 0.0);
    EXPECT_FALSE (std::signbit (rawFun.state().uB));
    // The 0.75 here is the time constant in dataC[0], which merely equals uA. The outer 2 * x - 1
    // is the publishing step.
    EXPECT_NEAR (rawSource->value(), (std::exp (-1.0 / (0.75 * 48000.0)) - 0.5) * 2.0 - 1.0, 1e-15);
}

TEST_F (RawFunFixture, AMissingRawSlotLeavesTheModuleDisabledAndItsSourceUntouched)
{
    setUpFirstValue();
    rawFun.bindData (0, dataC, 1); // "RAW2" was not loaded
    // Called once binding is over: with one slot still empty it turns the module off, although
    // first(c) would need only data C.
    rawFun.disableWithoutData();
    EXPECT_FALSE (rawFun.isEnabled());
    rawFun.evaluate (64.0);
    EXPECT_EQ (rawSource->value(), 0.3);
}

TEST_F (RawFunFixture, ItEvaluatesOnlyWithBothDataBound)
{
    setUpFirstValue(); // enabled, nothing bound yet
    rawFun.evaluate (64.0);
    EXPECT_EQ (rawSource->value(), 0.3);
    rawFun.bindData (0, dataC, 1);
    // A valid pointer with a count of 0 is stored as null, so evaluate has one condition to test
    // for absent data.
    rawFun.bindData (1, dataD, 0); // no samples count as no data
    rawFun.evaluate (64.0);
    EXPECT_EQ (rawSource->value(), 0.3);
    EXPECT_EQ (rawFun.state().dataD, nullptr);
}

TEST_F (RawFunFixture, UnbindingForgetsTheDataAndDisables)
{
    setUpFirstValue();
    rawFun.bindData (0, dataC, 1);
    rawFun.bindData (1, dataD, 2);
    // Pointers and counts must go together, since the memory may be freed afterwards and a later
    // evaluate must not touch it.
    rawFun.unbindData(); // the engine releases its RAW slots
    EXPECT_FALSE (rawFun.isEnabled());
    EXPECT_EQ (rawFun.state().dataC, nullptr);
    EXPECT_EQ (rawFun.state().dataD, nullptr);
    EXPECT_EQ (rawFun.state().countC, 0);
    EXPECT_EQ (rawFun.state().countD, 0);
    rawFun.evaluate (64.0);
    EXPECT_EQ (rawSource->value(), 0.3);
}

TEST_F (RawFunFixture, AnUnknownKindSelectsTheFirst)
{
    rawFun.setUp (Text (""), Text (""), Text ("RAW1"), Text ("RAW1"), Text ("rsingle"), 44100.0, 0.0);
    EXPECT_EQ (rawFun.kindKey(), Text ("RSINGLE"));
    // The initial value 0 is kept as (0 + 1) / 2 = 0.5.
    EXPECT_EQ (rawFun.state().lastOutput, 0.5);
}

} // namespace fun_module_test
