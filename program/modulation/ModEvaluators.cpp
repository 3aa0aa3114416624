/*
 * Wraps both inputs before the table function runs and clamps what comes back, so the functions
 * themselves need no range checks.
 */
#include "program/modulation/ModEvaluators.h"

#include "convolution/kernels/TimeDomainKernels.h"
#include "foundation/LevelCurves.h"

#include <cmath>

namespace
{

// -1..1; a NaN result becomes 0 so that it cannot spread through the sources.
double clampResult (double r)
{
    if (r < -1.0)
        return -1.0;
    if (r > 1.0)
        return 1.0;
    // NaN fails both comparisons above and so arrives here, while infinities have already become
    // -1 or 1.
    if (std::isnan (r))
        return 0.0;
    return flushedToZero (r);
}

} // namespace

double wrapBipolar (double x)
{
    if (x >= -1.0 && x <= 1.0)
        return x;
    const double h = bipolarToUnit (x);
    // floor rounds downwards, so negative phases wrap too: -1.5 gives h = -0.25, f = 0.75 and the
    // result 0.5.
    const double f = flushedToZero (h - std::floor (h));
    return flushedToZero (f * 2.0 - 1.0);
}

double evaluateModFunction (const ModFunctionEntry& entry, double a, double b, const ShapeState* state)
{
    const double foldedB = wrapBipolar (b);
    const double foldedA = wrapBipolar (a);
    return clampResult (entry.function() (foldedA, foldedB, state));
}

double evaluateEnvelopeKind (const EnvelopeKindEntry& entry, const RawFunState& state)
{
    return clampResult (entry.function() (&state));
}
