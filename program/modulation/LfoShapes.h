// LfoShapes: the 33 LFO shapes, row 0 of ModFunctionTables. Each maps the
// LFO's folded phase x (-1..1 is one period) to its output before clamping;
// keys starting with "+" are the positive variants (v * 0.5 + 0.5 of the
// plain shape). The six random-step shapes hold a level per cell of the
// period and draw a new one, from the calling thread's os::nextRandom
// sequence, when the phase enters another cell.
// Threads: any; the only shared state touched is the thread's generator.
#pragma once

#include "program/modulation/ModFunction.h"

#include <span>

std::span<const ModFunctionRecord> lfoShapeRecords(); // 33 records in index order
