/*
 * Checks the table of LFO shapes and formulas and the evaluator that runs its entries. A text is
 * matched against the keys of one row and gives a counted reference to the entry, with entry 0
 * standing in for unknown texts. evaluateModFunction() folds both inputs into -1..1, calls the
 * entry's function, clamps the result, and turns NaN, denormals and -0.0 into +0.0, so that a
 * source never receives them from a formula.
 */
#include "program/modulation/ModEvaluators.h"
#include "program/modulation/ModFunctionTables.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace mod_function_tables_test
{

// The index is the expected position in the row; 0 also stands for a text that matches no key.
struct LookupCase
{
    ModFunctionRow row;
    const char* text;
    uint32_t index;
};

TEST (ModFunctionTables, FindComparesKeysOnlyAndFallsBackToEntryZero)
{
    const ModFunctionTables tables;
    const LookupCase cases[] = {
        {ModFunctionRow::lfoShapes, "+Squar", 3},      {ModFunctionRow::lfoShapes, "Positive Square", 0},
        {ModFunctionRow::lfoShapes, "12 Ran", 32},     {ModFunctionRow::lfoShapes, "sine", 0},
        {ModFunctionRow::lfoShapes, "", 0},            {ModFunctionRow::formulas, "VexaII", 43},
        {ModFunctionRow::formulas, "a+b", 3},          {ModFunctionRow::formulas, "A+B", 0},
        {ModFunctionRow::formulas, "", 0},             {ModFunctionRow::formulas, "a+b ", 0},
        {ModFunctionRow::formulas, "-a(bound)b", 51},  {ModFunctionRow::formulas, "Sine", 0},
    };
    // Pointers are compared, so find() must hand out the table's own entry and not an equal copy.
    // Case and trailing blanks count: "a+b" finds entry 3, but "A+B" and "a+b " fall back to 0. A
    // long name such as "Positive Square" is no key either.
    for (const LookupCase& c : cases)
        EXPECT_EQ (tables.find (c.row, Text (c.text)).get(), tables.entries (c.row)[c.index].get()) << c.text;
    EXPECT_EQ (tables.find (ModFunctionRow::lfoShapes, Text ("+Squar"))->longName(), "Positive Square");
}

TEST (ModFunctionTables, RowsHoldThirtyThreeShapesAndFiftyTwoFormulasWithDistinctKeys)
{
    const ModFunctionTables tables;
    ASSERT_EQ (tables.entries (ModFunctionRow::lfoShapes).size(), 33u);
    ASSERT_EQ (tables.entries (ModFunctionRow::formulas).size(), 52u);
    for (const ModFunctionRow row : {ModFunctionRow::lfoShapes, ModFunctionRow::formulas})
    {
        std::set<std::string> keys;
        for (const auto& entry : tables.entries (row))
            keys.insert (entry->key().toStdString());
        // A set drops repeats, so equal sizes mean distinct keys. Of two entries with the same
        // key, find() could reach just one.
        EXPECT_EQ (keys.size(), tables.entries (row).size());
    }
    std::set<std::string> randomNames;
    for (uint32_t i = 27; i < 33; ++i)
        randomNames.insert (tables.entries (ModFunctionRow::lfoShapes)[i]->longName().toStdString());
    EXPECT_EQ (randomNames.size(), 6u);
}

TEST (ModFunctionTables, ListNamesFillsLongNamesAndKeys)
{
    const ModFunctionTables tables;
    // The lists are sized by the caller; listNames() fills the elements already there.
    std::vector<Text> longNames (33), keys (33);
    tables.listNames (ModFunctionRow::lfoShapes, longNames, keys);
    EXPECT_EQ (longNames[22], "10 Step");
    EXPECT_EQ (keys[22], "10 Ste");
    EXPECT_EQ (longNames[9], "Positive Falling Sawtooth");
    EXPECT_EQ (keys[9], "+Fall");

    std::vector<Text> formulaNames (52), formulaKeys (52);
    tables.listNames (ModFunctionRow::formulas, formulaNames, formulaKeys);
    EXPECT_EQ (formulaNames[12], "|a+b|");
    EXPECT_EQ (formulaKeys[12], "|a+b|");
    EXPECT_EQ (formulaKeys[45], "a(/unipolarl)b");

    std::vector<Text> two (2); // a shorter list is filled as far as it goes
    tables.listNames (ModFunctionRow::formulas, two, two);
    EXPECT_EQ (two[1], "Db(a)-Db(b)");
}

TEST (ModFunctionTables, AChosenEntryOutlivesItsTables)
{
    auto tables = makeCounted<ModFunctionTables>();
    // This reference keeps the entry and its function alive after the table has gone, so a module
    // can go on using its formula.
    CountedRef<ModFunctionEntry> sum = tables->find (ModFunctionRow::formulas, Text ("a+b"));
    tables.release();
    EXPECT_EQ (sum->key(), "a+b");
    EXPECT_EQ (evaluateModFunction (*sum, 0.25, 0.5, nullptr), 0.75);
}

// Both ends map to themselves, while values beyond them move by multiples of 2: 1.5 becomes -0.5.
// So 3.0 gives -1 although 1.0 stays 1.
TEST (WrapBipolar, FoldsIntoMinusOneToOneWithPeriodTwo)
{
    const struct
    {
        double x;
        double expected;
    } cases[] = {
        {1.0, 1.0}, {-1.0, -1.0}, {0.3, 0.3}, {1.5, -0.5}, {-1.5, 0.5}, {3.0, -1.0}, {-3.0, -1.0}, {2.25, 0.25},
    };
    for (const auto& c : cases)
        EXPECT_EQ (wrapBipolar (c.x), c.expected) << c.x;
    EXPECT_NEAR (wrapBipolar (1.0000001), -0.9999999, 1e-9);
    // The fold lets NaN through; it is the evaluator that replaces it.
    EXPECT_TRUE (std::isnan (wrapBipolar (std::nan (""))));
}

// A formula that returns its input b unchanged, to drive the evaluator.
double passB (double, double b, const ShapeState*) { return b; }
double notANumber (double, double, const ShapeState*) { return std::nan (""); }
double denormal (double, double, const ShapeState*) { return -std::numeric_limits<double>::denorm_min(); }
// Seven times the input leaves -1..1 for all but small values of a, which puts the clamp to work.
double outOfRange (double a, double, const ShapeState*) { return a * 7.0; }

TEST (EvaluateModFunction, FoldsTheInputsAndClampsTheResult)
{
    const ModFunctionEntry passesB (Text ("b"), Text ("b"), passB);
    const ModFunctionEntry scaled (Text ("7a"), Text ("7a"), outOfRange);
    EXPECT_EQ (evaluateModFunction (passesB, 0.0, 1.5, nullptr), -0.5);
    EXPECT_EQ (evaluateModFunction (scaled, 1.5, 0.0, nullptr), -1.0); // folded to -0.5, times 7
    EXPECT_EQ (evaluateModFunction (scaled, 0.5, 0.0, nullptr), 1.0);
    // 0.1 * 7 is about 0.7 and lies inside the range, so it must come through unclamped.
    EXPECT_EQ (evaluateModFunction (scaled, 0.1, 0.0, nullptr), 0.1 * 7.0);
}

TEST (EvaluateModFunction, StoresNaNZeroAndDenormalResultsAsPositiveZero)
{
    const ModFunctionEntry nan (Text ("nan"), Text ("nan"), notANumber);
    const ModFunctionEntry tiny (Text ("tiny"), Text ("tiny"), denormal);
    const ModFunctionEntry passesB (Text ("b"), Text ("b"), passB);
    // The last two cases start from the input: -0.0 must lose its sign, and infinity, which cannot
    // be folded to a finite value, must end as 0 too.
    for (const double result : {evaluateModFunction (nan, 0.0, 0.0, nullptr), evaluateModFunction (tiny, 0.0, 0.0, nullptr),
                                evaluateModFunction (passesB, 0.0, -0.0, nullptr),
                                evaluateModFunction (passesB, 0.0, std::numeric_limits<double>::infinity(), nullptr)})
    {
        EXPECT_EQ (result, 0.0);
        // -0.0 compares equal to 0.0, so the line above would not notice a negative zero.
        EXPECT_FALSE (std::signbit (result));
    }
}

double kindNaN (const RawFunState*) { return std::nan (""); }

// Envelope kinds go through an evaluator of their own, which must stop NaN in the same way.
TEST (EvaluateEnvelopeKind, StoresANaNResultAsZero)
{
    const EnvelopeKindEntry nan (Text ("nan"), Text ("nan"), kindNaN);
    EXPECT_EQ (evaluateEnvelopeKind (nan, RawFunState {}), 0.0);
}

} // namespace mod_function_tables_test
