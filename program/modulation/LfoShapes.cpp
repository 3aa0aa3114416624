/*
 * Computes LFO shapes as functions of a phase folded into -1..1, where one pass over that range is
 * a full period. The bipolar shapes have positive partners that squeeze the same curve into the
 * upper half by v * 0.5 + 0.5. Only the random shapes read the ShapeState; LfoModule::step()
 * refreshes it after each evaluation, so they see the tick before.
 */
#include "program/modulation/LfoShapes.h"

#include "convolution/kernels/TimeDomainKernels.h"
#include "platform/os/OsRandom.h"

#include <array>
#include <cmath>

namespace
{

constexpr double lfoPi = 3.141592653589793;

double positive (double v) { return v * 0.5 + 0.5; }

double sine (double x, double, const ShapeState*) { return std::sin (x * lfoPi); }
double positiveSine (double x, double, const ShapeState*) { return positive (std::sin (x * lfoPi)); }

// Exactly 0 is a level of its own, midway between the halves: 0 here, 0.5 in the positive form.
double square (double x, double, const ShapeState*)
{
    if (x > 0.0)
        return 1.0;
    return x < 0.0 ? -1.0 : 0.0;
}
double positiveSquare (double x, double, const ShapeState*)
{
    if (x > 0.0)
        return 1.0;
    return x < 0.0 ? 0.0 : 0.5;
}

// Peaks of 1 and -1 lie at x = 0.5 and -0.5, and both ends return to 0, so the wrap is seamless.
// For example, 0.75 gives 0.25 * 2 = 0.5.
double triangleValue (double x)
{
    if (x > 0.5)
        return (1.0 - x) * 2.0;
    if (x < -0.5)
        return (x + 1.0) * -2.0;
    return x * 2.0;
}
double triangle (double x, double, const ShapeState*) { return triangleValue (x); }
double positiveTriangle (double x, double, const ShapeState*) { return positive (triangleValue (x)); }

double risingSaw (double x, double, const ShapeState*) { return x; }
double positiveRisingSaw (double x, double, const ShapeState*) { return x * 0.5 + 0.5; }
double fallingSaw (double x, double, const ShapeState*) { return -x; }
double positiveFallingSaw (double x, double, const ShapeState*) { return 0.5 - x * 0.5; }

// N steps aligned to phase 0; the factor is the double nearest to 2 / N.
template <int steps>
double stepValue (double x)
{
    // Four steps hold -1, -0.5, 0 and 0.5, and x = 1 itself gives 1. An odd count starts lower:
    // with 3 steps x = -1 gives floor(-1.5) * 2/3, about -1.33.
    constexpr double factor = 2.0 / steps;
    return std::floor (x * steps * 0.5) * factor;
}
template <int steps>
double step (double x, double, const ShapeState*)
{
    return stepValue<steps> (x);
}
template <int steps>
double positiveStep (double x, double, const ShapeState*)
{
    return positive (stepValue<steps> (x));
}

double ramp (double x, double, const ShapeState*) { return isZeroOrDenormal (x) ? 0.0 : x; }

// The period is cut into 2 * cellsPerUnit cells; a level is held while the
// phase stays in the cell of the previous tick. Without a state every call
// draws.
template <int cellsPerUnit>
double randomStep (double x, double, const ShapeState* state)
{
    if (state != nullptr)
    {
        const double cell = std::floor (x * cellsPerUnit);
        const double previousCell = std::floor (state->previousPhase * cellsPerUnit);
        // With 6 cells per unit, moving from 0.10 to 0.15 stays in cell 0 and holds the level;
        // reaching 0.20 enters cell 1 and draws a new one.
        if (cell == previousCell)
            return state->previousOutput;
    }
    // The cast keeps the division fractional: a draw of 0 maps to -1 and one of randomMax to 1.
    return os::nextRandom() / static_cast<double> (os::randomMax) * 2.0 - 1.0;
}

// The random entries pass twice the number in their key, so "3 Rand" has 6 cells per unit and 12
// per period.
constexpr std::array<ModFunctionRecord, 33> shapeTable = {{
    {"Sine", "Sine", sine},
    {"+Sine", "Positive Sine", positiveSine},
    {"Square", "Square", square},
    {"+Squar", "Positive Square", positiveSquare},
    {"Triang", "Triangle", triangle},
    {"+Trian", "Positive Triangle", positiveTriangle},
    {"Rise S", "Rising Sawtooth", risingSaw},
    {"+Rise", "Positive Rising Sawtooth", positiveRisingSaw},
    {"Fall S", "Falling Sawtooth", fallingSaw},
    {"+Fall", "Positive Falling Sawtooth", positiveFallingSaw},
    {"3 Step", "3 Step", step<3>},
    {"+3 Ste", "Positive 3 Step", positiveStep<3>},
    {"4 Step", "4 Step", step<4>},
    {"+4 Ste", "Positive 4 Step", positiveStep<4>},
    {"5 Step", "5 Step", step<5>},
    {"+5 Ste", "Positive 5 Step", positiveStep<5>},
    {"6 Step", "6 Step", step<6>},
    {"+6 Ste", "Positive 6 Step", positiveStep<6>},
    {"7 Step", "7 Step", step<7>},
    {"+7 Ste", "Positive 7 Step", positiveStep<7>},
    {"8 Step", "8 Step", step<8>},
    {"+8 Ste", "Positive 8 Step", positiveStep<8>},
    {"10 Ste", "10 Step", step<10>},
    {"+10 St", "Positive 10 Step", positiveStep<10>},
    {"12 Ste", "12 Step", step<12>},
    {"+12 St", "Positive 12 Step", positiveStep<12>},
    {"Ramp", "Ramp", ramp},
    {"3 Rand", "3 Rand", randomStep<6>},
    {"4 Rand", "4 Rand", randomStep<8>},
    {"5 Rand", "5 Rand", randomStep<10>},
    {"8 Rand", "8 Rand", randomStep<16>},
    {"10 Ran", "10 Ran", randomStep<20>},
    {"12 Ran", "12 Ran", randomStep<24>},
}};

} // namespace

// The span views a constant with static storage, so it stays valid after the call.
std::span<const ModFunctionRecord> lfoShapeRecords()
{
    return shapeTable;
}
