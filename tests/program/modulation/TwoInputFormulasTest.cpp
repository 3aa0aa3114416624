/*
 * Calls the two-input formulas directly through their table entries, bypassing the evaluator, so
 * results beyond -1..1 stay visible. One test compares chosen points with known figures, two pin
 * down ties and zero-over-zero points, and the last sweeps a grid over the whole formula row
 * looking for NaN. All of them read one table that is built on first use.
 */
#include "program/modulation/ModEvaluators.h"
#include "program/modulation/ModFunctionTables.h"
#include "tests/program/modulation/ModulationTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>

namespace two_input_formulas_test
{

using modulation_test::nearlyEqual;

// A function-local static is built once, at the first call, and then serves every test; it is
// const, so no test can change it for another.
const ModFunctionTables& tables()
{
    static const ModFunctionTables shared;
    return shared;
}

// The formula's own result, before the evaluator folds and clamps.
double formula (const char* key, double a, double b)
{
    const CountedRef<ModFunctionEntry> entry = tables().find (ModFunctionRow::formulas, Text (key));
    // Confirms that the entry found is the one asked for, so a mistyped key fails here instead of
    // quietly testing another formula.
    EXPECT_EQ (entry->key(), key);
    // The third argument is null, so the formulas have to get by on a and b alone.
    return entry->function() (a, b, nullptr);
}

// The expected figure may lie outside -1..1, such as 3 for "gainpad" at (-1, 0).
struct FormulaCase
{
    const char* key;
    double a;
    double b;
    double expected;
};

TEST (TwoInputFormulas, GiveTheirFiguresBeforeClamping)
{
    // Many figures follow from u(x) = (x + 1) / 2 and its inverse out(u) = 2u - 1. For
    // "a(*unipolar)b" at (0, 0) that is out(0.5 * 0.5) = -0.5, and for "a*unipolar(b)" at (0.5, 0)
    // it is 0.5 * 0.5 = 0.25. The sine and cosine take a sum of 1 as half a turn, so sin(0.25 +
    // 0.25) is 1 and cos(0.5 + 0.5) is -1.
    const FormulaCase cases[] = {
        {"Db(a)", 1.0, 0.3, 1.0},
        {"Db(a)", -1.0, 0.3, -1.0},
        {"Db(a)", 0.0, 0.3, 0.9374937716644556},
        {"Db(a)-Db(b)", 0.0, 1.0, 0.9374937716644556 - 1.0},
        {"ScaleDb a to b", 0.3, 1.0, 1.0},
        {"ScaleDb a to b", -0.7, 1.0, 1.0},
        {"ScaleDb a to b", 1.0, -0.4, 1.0},
        {"ScaleDb a to b", 0.0, 0.0, -0.9921831820841519},
        {"ScaleDb(a,b)", -1.0, 0.0, 1.0},
        {"ScaleDb(a,b)", 1.0, 0.0, 0.0},
        {"ScaleDb(a,b)", 0.0, 0.0, 0.41421356237309515},
        {"gainpad", 0.0, 0.0, 1.0},
        {"gainpad", -1.0, 0.0, 3.0},
        {"gainpad", 0.0, 1.0, 0.0},   // out(1 - u(a)) = out(0.5)
        {"gainpad", 0.5, 1.0, -0.5},  // out(0.25)
        {"gainpad+", 0.0, 0.0, -0.1715728752538097},
        {"gainpad+", 1.0, 0.0, 1.0},
        {"gainpad+", 0.3, 1.0, -1.0},
        {"gainpad+", -0.8, 1.0, -1.0},
        {"gainpad-", 0.0, 0.0, 0.1715728752538097},
        {"BipolarLogSemilin", 0.5, 0.0, 0.4883189563345339},
        {"BipolarLogSemilin", 0.5, 1.0, 0.5},
        {"BipolarLogSemilin", -0.5, 0.0, -0.5},
        {"BipolarLogSemilin", 0.0, 0.0, 0.0},
        {"BipolarLogSemilin", 1.0, 0.0, 1.0},
        {"BipolarLogLin", -0.5, 0.0, -0.5116810436654661},
        {"BipolarLogLin", 0.5, 0.0, 0.4883189563345339},
        {"(a+2b)/3", 1.0, 1.0, 0.99999999999999},
        {"a AND b", 0.0, 0.5, 0.0},
        {"a AND b", 0.5, 0.0, 0.0},
        {"a AND b", 0.5, 0.5, 1.0},
        {"a OR b", 0.0, 0.0, 0.0},
        {"a OR b", 0.0, 0.1, 1.0},
        {"tri(a+b)", 1.0, 1.0, -2.0},
        {"tri(a+b)", 0.25, 0.5, 0.5},
        {"StoreBipolarDb", 0.0, 0.6, -0.9999694486788352},
        {"warp(a,b)", 0.5, -1.0, 0.0},
        {"warp(a,b)", 0.5, -0.5, -1.0},
        {"warp(a,b)", 0.5, 0.0, 0.0},
        {"warp(a,b)", 0.5, 0.5, 1.0},
        {"warp(a,b)", 0.5, 1.0, 0.0},
        {"Quantize b to a", 0.25, 0.0, 0.0},  // 4 steps: u = 0.5 stays
        {"Quantize b to a", 0.25, 0.3, 0.0},  // u = 0.65 rounds down to 0.5
        {"Quantize b to a", -0.25, 0.2, 0.5}, // -4 steps: u = 0.6 rounds up to 0.75
        {"b/(1-a)", 0.5, 0.25, 0.5},
        {"a*10^b", 0.5, 1.0, 5.0},
        {"ramp(f=a-b)", -0.14, 0.14, -7.0},
        {"ramp(f=(a+b)/4)", 0.5, 0.3, 5.0},
        {"Diode(a-b)", 0.2, 0.5, 0.0},
        {"Diode(a-b+.5)", 0.25, 0.5, 0.25},
        {"Diode(a-b-.5)", 0.25, -0.5, 0.25},
        {"Diode(a-b+.25)", 0.0, 0.5, 0.0},
        {"a(*unipolar)b", 0.0, 0.0, -0.5},
        {"a(/unipolar)b", 0.0, 1.0, 0.0},
        {"a(/unipolarl)b", 1.0, 0.0, 1.0},  // 4 - 1 = 3, limited
        {"exp(a,1/b)", 0.0, 1.0, 0.0},
        {"bipolar", 0.5, 0.0, 0.0},
        {"gainpadunip", 0.75, 0.0, 0.0},
        {"-a(bound)b", 1.0, 1.0, -1.0},
        {"-a(bound)b", -1.0, 1.0, 1.0},
        {"sin(a+b)", 0.25, 0.25, 1.0},
        {"cos(a+b)", 0.5, 0.5, -1.0},
        {"a*unipolar(b)", 0.5, 0.0, 0.25},
        {"VexaII", 0.3, -0.8, 0.3},
    };
    // A tolerance is used because logarithms, powers and sines do not give the same last digit
    // everywhere. The inputs go into the message, since several cases share a key.
    for (const FormulaCase& c : cases)
        EXPECT_TRUE (nearlyEqual (c.expected, formula (c.key, c.a, c.b))) << c.key << " (" << c.a << ", " << c.b << ")";
}

TEST (TwoInputFormulas, MinAndMaxGiveBWhenTheInputsAreEqual)
{
    // +0 and -0 are equal but tell the two inputs apart.
    EXPECT_TRUE (std::signbit (formula ("min(a,b)", 0.0, -0.0)));
    // Both tests pass b = -0, so a set sign bit means that b was returned; the case after them
    // swaps the signs to rule out a fixed answer.
    EXPECT_TRUE (std::signbit (formula ("max(a,b)", 0.0, -0.0)));
    EXPECT_FALSE (std::signbit (formula ("min(a,b)", -0.0, 0.0)));
    EXPECT_EQ (formula ("min(a,b)", 0.3, -0.2), -0.2);
    EXPECT_EQ (formula ("max(a,b)", 0.3, -0.2), 0.3);
}

// Where numerator and denominator are both 0, the result is the one the formula has nearby with
// the numerator held at 0. "b/(1-a)" with b = 0 gives 0 for any other a, so it gives 0 at a = 1
// too. "a(/unipolar)b" with a = -1 gives out(0) = -1, also at b = -1.
TEST (TwoInputFormulas, ZeroOverZeroInputsGiveTheirValueAlongAZeroNumerator)
{
    const FormulaCase cases[] = {
        {"Quantize b to a", 0.0, 0.3, -1.0}, // no steps: everything on the lowest level
        {"Quantize b to a", 0.06, -0.9, -1.0},
        {"b/(1-a)", 1.0, 0.0, 0.0},
        {"warp(a,b)", 0.0, 0.0, 0.0},
        {"a(/unipolar)b", -1.0, -1.0, -1.0},
        {"a(/unipolarl)b", -1.0, -1.0, -1.0},
        {"-a(bound)b", -1.0, -1.0, 1.0},
    };
    for (const FormulaCase& c : cases)
    {
        const double result = formula (c.key, c.a, c.b);
        // Exact comparison suits these limit values, and a NaN fails it because NaN equals
        // nothing.
        EXPECT_EQ (result, c.expected) << c.key << " (" << c.a << ", " << c.b << ")";
    }
}

TEST (TwoInputFormulas, NoInputOnTheGridGivesANaN)
{
    const auto& formulas = tables().entries (ModFunctionRow::formulas);
    // Covers every entry of the row, including formulas without a figure above, at 33 * 33 = 1089
    // points each.
    for (uint32_t i = 0; i < formulas.size(); ++i)
        for (int ia = -16; ia <= 16; ++ia)
            for (int ib = -16; ib <= 16; ++ib)
            {
                // Sixteenths are exact in binary, so the grid hits -1, 0, 1 and a == b precisely,
                // the points where a denominator can vanish. Infinite results pass; NaN alone is
                // refused.
                const double a = ia / 16.0;
                const double b = ib / 16.0;
                EXPECT_FALSE (std::isnan (formulas[i]->function() (a, b, nullptr)))
                    << formulas[i]->key().text() << " (" << a << ", " << b << ")";
            }
}

} // namespace two_input_formulas_test
