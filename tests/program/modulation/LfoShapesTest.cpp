/*
 * Checks the LFO shapes as plain functions of a phase in -1..1, fetched from the table by key.
 * Their raw results may leave -1..1; evaluateModFunction() does the clamping for its callers. The
 * random shapes also need a ShapeState with the previous phase and output: while the phase stays
 * in the same cell they return the previous output, otherwise they draw a new level from a
 * generator kept per thread. The caller has to update that state after a call.
 */
#include "program/modulation/ModEvaluators.h"
#include "program/modulation/ModFunctionTables.h"
#include "tests/program/modulation/ModulationTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <vector>

namespace lfo_shapes_test
{

using modulation_test::nearlyEqual;

double shape (const char* key, double x, ShapeState* state = nullptr)
{
    // Static, so the table is built once and shared by the many calls.
    static const ModFunctionTables tables;
    const CountedRef<ModFunctionEntry> entry = tables.find (ModFunctionRow::lfoShapes, Text (key));
    // An unknown key finds entry 0, the sine, without any error. This check stops a mistyped key
    // from testing the wrong shape.
    EXPECT_EQ (entry->key(), key);
    return entry->function() (x, 0.0, state);
}

struct ShapeCase
{
    const char* key;
    double x;
    double expected; // before the caller's clamping
};

TEST (LfoShapes, GiveTheirValuesForThePhase)
{
    const ShapeCase cases[] = {
        {"Sine", 0.5, 1.0},
        {"Sine", -0.5, -1.0},
        {"Sine", 1.0, 1.2246467991473532e-16},
        {"+Sine", -0.5, 0.0},
        {"Square", 0.0, 0.0},
        {"Square", 0.1, 1.0},
        {"Square", -0.1, -1.0},
        {"+Squar", 0.0, 0.5},
        {"+Squar", -0.1, 0.0},
        {"Triang", 0.25, 0.5},
        {"Triang", 0.75, 0.5},
        {"Triang", -0.75, -0.5},
        {"Triang", -1.0, 0.0},
        {"Triang", 1.0, 0.0},
        {"+Trian", 0.5, 1.0},
        {"Rise S", 0.3, 0.3},
        {"+Rise", -1.0, 0.0},
        {"Fall S", 0.3, -0.3},
        {"+Fall", -1.0, 1.0},
        {"4 Step", -1.0, -1.0},
        {"4 Step", -0.75, -1.0},
        {"4 Step", -0.5, -0.5},
        {"4 Step", -0.1, -0.5},
        {"4 Step", 0.0, 0.0},
        {"4 Step", 0.4, 0.0},
        {"4 Step", 0.5, 0.5},
        {"4 Step", 0.99, 0.5},
        {"4 Step", 1.0, 1.0},
        {"3 Step", -0.9, -1.3333333333333333},
        {"+3 Ste", -0.9, -0.16666666666666663},
        {"5 Step", 1.0, 0.8},
        {"12 Ste", 0.99, 5.0 * 0.16666666666666666},
        {"+12 St", 1.0, 1.0},
        {"Ramp", 0.25, 0.25},
    };
    for (const ShapeCase& c : cases)
        EXPECT_TRUE (nearlyEqual (c.expected, shape (c.key, c.x))) << c.key << " at " << c.x;
}

TEST (LfoShapes, TheCallerClampsTheLowestOddStepButKeepsItsPositiveVariant)
{
    const ModFunctionTables tables;
    const auto threeStep = tables.find (ModFunctionRow::lfoShapes, Text ("3 Step"));
    const auto positiveThreeStep = tables.find (ModFunctionRow::lfoShapes, Text ("+3 Ste"));
    // The raw -1.333 is clamped to -1. The positive variant's -0.167 already lies in -1..1, so it
    // passes unchanged although it is negative.
    EXPECT_EQ (evaluateModFunction (*threeStep, -0.9, 0.0, nullptr), -1.0);
    EXPECT_TRUE (nearlyEqual (-0.16666666666666663, evaluateModFunction (*positiveThreeStep, -0.9, 0.0, nullptr)));
}

TEST (LfoShapes, RampStoresADenormalPhaseAsPositiveZero)
{
    const double ramped = shape ("Ramp", -std::numeric_limits<double>::denorm_min());
    EXPECT_EQ (ramped, 0.0);
    EXPECT_FALSE (std::signbit (ramped));
}

// Shapes share their signature with the two-input formulas, so b is passed to them as well and
// must make no difference.
TEST (LfoShapes, NoShapeReadsItsSecondArgument)
{
    const ModFunctionTables tables;
    const auto& shapes = tables.entries (ModFunctionRow::lfoShapes);
    for (uint32_t i = 0; i < 27; ++i) // the random shapes draw on every call without a state
        for (const double x : {-0.9, -0.3, 0.0, 0.45, 0.8})
            EXPECT_EQ (shapes[i]->function() (x, 0.0, nullptr), shapes[i]->function() (x, 0.7, nullptr))
                << shapes[i]->key().text();
}

// What the LFO does after every call.
double randomStep (const char* key, double phase, ShapeState& state)
{
    const double output = shape (key, phase, &state);
    // The shape receives the state as const and cannot record anything itself. Without these two
    // stores the next call would compare with an outdated cell and return an outdated level.
    state.previousPhase = phase;
    state.previousOutput = output;
    return output;
}

TEST (LfoShapes, RandomStepsDrawTheThreadsSequenceOncePerNewCell)
{
    std::vector<double> draws;
    double held = 0.0;
    std::thread fresh ([&] {
        // The previous phase -1 lies far from cell 0, so the first call at 0.05 already draws.
        ShapeState state {-1.0, 0.0};
        draws.push_back (randomStep ("3 Rand", 0.05, state)); // cell 0
        draws.push_back (randomStep ("3 Rand", 0.2, state));  // cell 1
        draws.push_back (randomStep ("3 Rand", 0.5, state));  // cell 3: one draw for a jump
        // 0.66 * 6 = 3.96 is still in cell 3, so the level must come back bit for bit.
        held = randomStep ("3 Rand", 0.66, state);            // still cell 3
    });
    fresh.join();
    ASSERT_EQ (draws.size(), 3u);
    EXPECT_TRUE (nearlyEqual (-0.9974974822229682, draws[0]));
    EXPECT_TRUE (nearlyEqual (0.12717062898648024, draws[1]));
    EXPECT_TRUE (nearlyEqual (-0.6133915219580676, draws[2]));
    EXPECT_EQ (held, draws[2]);
}

TEST (LfoShapes, RandomStepsCutThePeriodIntoTwiceTheirCountOfCells)
{
    const struct
    {
        const char* key;
        int cellsPerUnit;
    } cases[] = {{"3 Rand", 6}, {"4 Rand", 8}, {"5 Rand", 10}, {"8 Rand", 16}, {"10 Ran", 20}, {"12 Ran", 24}};
    for (const auto& c : cases)
    {
        // For "3 Rand" the first border is at 1/6. The state starts in the middle of cell 0, and
        // 0.123 serves as a mark: getting it back means that the level was held.
        const double border = 1.0 / c.cellsPerUnit;
        ShapeState state {border * 0.5, 0.123};
        EXPECT_EQ (shape (c.key, border * 0.99, &state), 0.123) << c.key; // same cell: held
        EXPECT_NE (shape (c.key, border * 1.01, &state), 0.123) << c.key; // next cell: drawn
        // A NaN previous phase belongs to no cell, so the shape has to draw instead of holding.
        ShapeState unknownPast {std::nan (""), 0.123};
        EXPECT_NE (shape (c.key, 0.0, &unknownPast), 0.123) << c.key;
    }
}

TEST (LfoShapes, ThePhaseInTheSameCellAsThePreviousOneReturnsThePreviousOutput)
{
    ShapeState state {0.1, 0.42};
    EXPECT_EQ (shape ("3 Rand", 0.15, &state), 0.42);
    // The state was not updated after the first call, so this compares cell 1 (0.2 * 6 = 1.2) with
    // cell 0 of the phase 0.1. The level depends on earlier draws on this thread, so just its
    // range is checked.
    const double drawn = shape ("3 Rand", 0.2, &state);
    EXPECT_NE (drawn, 0.42);
    EXPECT_GE (drawn, -1.0);
    EXPECT_LE (drawn, 1.0);
}

} // namespace lfo_shapes_test
