// GlyphGrid: the frame values of a screen, one per grid position of each
// glyph map, in which the screen crosses to the editor (message 100104:
// exactly the values, as doubles in host byte order). Laid out map after
// map (0 to 3), within a map grid row after grid row from the top, within a
// row from the left. A value is -1 where the map has no cell, else the
// frame k centred in its interval: (k + 0.5) / (highest code + 1).
// Owner: one reader each (the message port keeps one for message 100104,
// the editor's LCD view another); built once per reader, filled per request.
#pragma once

#include "display/lcd/GlyphMap.h"
#include "display/lcd/LcdScreen.h"

#include <array>
#include <cstdint>
#include <vector>

struct GlyphGrid
{
    int32_t total = 0;                                        // number of values
    int32_t mapCount = GlyphMap::mapCount;
    std::array<int32_t, GlyphMap::mapCount> gridRows {};      // rows / h + extra rows / h, each rounded down
    std::array<int32_t, GlyphMap::mapCount> gridColumns {};   // columns / w, rounded down
    std::array<std::vector<int32_t>, GlyphMap::mapCount> rowStarts; // index of each grid row's first value
    std::vector<double> values;                               // total values, 0 after building

    // Whether the grid was built for a screen of this size.
    bool fits (const LcdScreen& screen) const;
    double valueAt (int32_t map, int32_t gridColumn, int32_t gridRow) const; // -1 outside the map's grid
    void destroy();
};

// Sizes the grid for the screen and sets every value to 0.
void buildGlyphGrid (const LcdScreen& screen, GlyphGrid& grid);
// Writes the screen's current frame values into the grid; a grid built for
// another size is built anew first. The blink phase is read once, so one
// fill shows every blinking cell in the same phase.
void fillGlyphGrid (const LcdScreen& screen, GlyphGrid& grid);
