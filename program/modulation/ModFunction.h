// ModFunction: the signature of the LFO shapes and two-input formulas (the
// two rows of ModFunctionTables), and ShapeState, the record an LFO keeps
// for its random-step shapes. Every call goes through evaluateModFunction,
// which folds a and b into -1..1 first and clamps the result afterwards.
#pragma once

#include "program/modulation/NamedFunction.h"

// Kept by an LFO and written by it after every call; the shapes only read it.
struct ShapeState
{
    double previousPhase = 0.0;  // the folded phase of the previous tick
    double previousOutput = 0.0; // the LFO's output of the previous tick, after clamping
};

// a and b already folded into -1..1; the state is the LFO's (null for formulas).
using ModFunction = double (*) (double a, double b, const ShapeState* state);
using ModFunctionEntry = NamedFunction<ModFunction>;
using ModFunctionRecord = NamedFunctionRecord<ModFunction>;
