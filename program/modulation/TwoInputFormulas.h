// TwoInputFormulas: the 52 formulas of two bipolar inputs a and b, row 1 of
// ModFunctionTables: arithmetic, bipolar/dB conversions, gain-pad curves,
// logic, steep ramps and diodes. Pure functions; the state is not read.
// Results outside -1..1 are legal (the evaluator clamps them); the inputs
// that would divide zero by zero give a number instead (0/0 counts as 0).
#pragma once

#include "program/modulation/ModFunction.h"

#include <span>

std::span<const ModFunctionRecord> twoInputFormulaRecords(); // 52 records in index order
