// ModEvaluators: the three calls through which every shape, formula and
// envelope kind is evaluated. They fold the inputs into -1..1, clamp the
// result into -1..1 and store zero, denormal and NaN results as +0, so no
// NaN reaches a modulation source.
// Threads: any; no allocation.
#pragma once

#include "program/modulation/EnvelopeKinds.h"
#include "program/modulation/ModFunction.h"

// Folds x into -1..1 with period 2 (1.5 gives -0.5, 3 gives -1); values in
// -1..1 pass unchanged and NaN stays NaN.
double wrapBipolar (double x);

// The entry's function of the folded a and b; state is the LFO's shape
// state (null for formulas).
double evaluateModFunction (const ModFunctionEntry& entry, double a, double b, const ShapeState* state);

// The kind's function of the module's record, clamped into -1..1.
double evaluateEnvelopeKind (const EnvelopeKindEntry& entry, const RawFunState& state);
