#include "program/modulation/EnvelopeKinds.h"

#include <array>
#include <cmath>

namespace
{

// Every kind reads C[0] at least; without data (a module the loading left
// disabled never calls its kind) the result is 0.
bool hasData (const RawFunState& state) { return state.dataC != nullptr && state.countC > 0; }

// C[0] seconds as the time constant of a one-pole smoother: its per-sample
// decay factor, minus 0.5.
double singleValue (const RawFunState* state)
{
    if (! hasData (*state))
        return 0.0;
    return std::exp (-1.0 / (state->dataC[0] * state->sampleRateHz)) - 0.5;
}

// The same with C[0] in thousands of seconds.
double singleValueKiloseconds (const RawFunState* state)
{
    if (! hasData (*state))
        return 0.0;
    return std::exp (-1.0 / (state->dataC[0] * 1000.0 * state->sampleRateHz)) - 0.5;
}

double firstValue (const RawFunState* state)
{
    if (! hasData (*state))
        return 0.0;
    const double magnitude = std::fabs (state->dataC[0]);
    return magnitude > 1.0 ? 1.0 : magnitude;
}

// C[1] .. C[n-1] are points at positions 0 .. n-2, interpolated linearly at
// the position uA * uB * 10^8. The position is judged as a double before it
// becomes an index, so huge, negative and NaN positions stay inside the data.
double multiValue (const RawFunState* state)
{
    if (! hasData (*state))
        return 0.0;
    const double* c = state->dataC;
    const int32_t n = state->countC;
    if (n == 1)
        return c[0];
    const double t = (state->uA * 100000000.0) / (1.0 / state->uB);
    const double whole = std::floor (t);
    const double point = whole + 1.0;
    if (! (point >= 1.0))
        return c[1];
    if (point >= n - 1)
        return c[n - 1];
    const int32_t index = static_cast<int32_t> (point);
    const double fraction = t - whole;
    return c[index] + (c[index + 1] - c[index]) * fraction;
}

constexpr std::array<NamedFunctionRecord<EnvelopeKind>, EnvelopeKindTable::count> envelopeKindRecords = {{
    {"RSINGLE", "Raw 1 value envelope", singleValue},
    {"RMULTI", "Raw multi value envelope", multiValue},
    {"first(c)", "First value c", firstValue},
    {"RSINGLE(ks)", "Raw 1 value envelope ks", singleValueKiloseconds},
}};

} // namespace

EnvelopeKindTable::EnvelopeKindTable() : kinds (buildNamedFunctionRow<EnvelopeKind> (envelopeKindRecords)) {}

CountedRef<EnvelopeKindEntry> EnvelopeKindTable::find (const Text& key) const
{
    return findNamedFunction (kinds, key);
}
