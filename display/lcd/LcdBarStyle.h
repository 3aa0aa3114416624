// LcdBarStyle: a value from 0 to 1 as a bar of segment characters. Each
// cell holds segmentsPerCell segments; a full cell is fullCellCharacter and
// a cell with r segments lit is fullCellCharacter + segmentsPerCell - r (the
// code table maps bytes 25 to 20 to the one- to six-segment glyphs).
// Immutable; read on the control thread.
#pragma once

#include "foundation/Text.h"

#include <cstdint>

struct LcdBarStyle
{
    int16_t widthCells = 0;
    int16_t segmentsPerCell = 0;
    int32_t fullCellCharacter = 0;
    int32_t segmentsInAll = 0;

    // The lit part only (the caller pads it): x is clamped to 0 to 1 (NaN
    // counts as 0) and floor(segmentsInAll * x) segments are lit.
    Text barText (double x) const;
};
