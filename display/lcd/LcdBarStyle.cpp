/*
 * Turns a value into whole cells plus at most one partial cell.
 */
#include "display/lcd/LcdBarStyle.h"

#include <cmath>
#include <string>

Text LcdBarStyle::barText (double x) const
{
    // The negated comparison also catches NaN.
    if (segmentsPerCell <= 0 || segmentsInAll <= 0 || ! (x > 0.0))
        return Text ("");
    const double clamped = x > 1.0 ? 1.0 : x;
    const int32_t lit = static_cast<int32_t> (std::floor (segmentsInAll * clamped));
    std::string bar (static_cast<size_t> (lit / segmentsPerCell), static_cast<char> (fullCellCharacter));
    const int32_t remainder = lit % segmentsPerCell;
    // With 6 segments per cell, 15 lit give two full cells and fullCellCharacter + 3.
    if (remainder != 0)
        bar += static_cast<char> (fullCellCharacter + segmentsPerCell - remainder);
    return Text (bar.c_str());
}
