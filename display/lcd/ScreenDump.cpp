/*
 * Turns a screen into text, one character per cell and one line per row. dumpRows walks the cells
 * in order and asks a callable for each character; the public dumps differ in that callable.
 * dumpText starts from stored cells and decodeGlyphGrid from frame values, yet both finish in
 * dumpCharForFrame, which makes their results comparable.
 */
#include "display/lcd/ScreenDump.h"

#include <cmath>

namespace
{

char placeholderFor (uint8_t character)
{
    if (character >= 32 && character <= 126)
        return static_cast<char> (character);
    switch (character)
    {
        case 20: return '=';
        case 21:
        case 22:
        case 23:
        case 24:
        case 25: return '~';
        case 7: return '}';
        case 8: return '[';
        case 9: return ']';
        case 167: return '$';
        default: return '{';
    }
}

bool isOnBigGrid (const LcdScreen& screen, int32_t row, int32_t column)
{
    const GlyphMap& big = screen.glyphMap (GlyphMap::big);
    // Each area is divided on its own, so no big glyph counts that would span the two: 9 main and
    // 3 extra rows at height 2 give 4 + 1 = 5 grid rows, not 6.
    const int32_t gridRows = screen.rows() / big.cellHeight + screen.extraRows() / big.cellHeight;
    const int32_t gridColumns = screen.columns() / big.cellWidth;
    return row % big.cellHeight == 0 && column % big.cellWidth == 0 && row / big.cellHeight < gridRows
           && column / big.cellWidth < gridColumns;
}

template <typename CellChar>
std::string dumpRows (const LcdScreen& screen, CellChar cellChar)
{
    std::string dump;
    dump.reserve (static_cast<size_t> (screen.totalRows() * (screen.columns() + 1)));
    for (int32_t row = 0; row < screen.totalRows(); ++row)
    {
        for (int32_t column = 0; column < screen.columns(); ++column)
            dump += cellChar (row, column);
        dump += '\n';
    }
    return dump;
}

} // namespace

char dumpCharForFrame (const GlyphMap& map, int32_t frame)
{
    if (frame <= 0)
        return ' ';
    // The lowest byte wins when several share a frame.
    for (int32_t character = 0; character < 256; ++character)
        if (map.code[character] == frame)
            return placeholderFor (static_cast<uint8_t> (character));
    return ' ';
}

std::string dumpText (const LcdScreen& screen)
{
    // Read once, so all blinking cells of one dump are in the same phase.
    const bool blinkOn = screen.blinkIsOn();
    return dumpRows (screen, [&] (int32_t row, int32_t column) {
        const LcdCell cell = screen.cell (row, column);
        const bool shown = cell.map == GlyphMap::smallNormal || cell.map == GlyphMap::smallInverse
                           || (cell.map == GlyphMap::big && isOnBigGrid (screen, row, column));
        if (! shown)
            return ' ';
        const GlyphMap& map = screen.glyphMap (cell.map);
        return dumpCharForFrame (map, map.codeOf (cell.visibleChar (blinkOn)));
    });
}

std::string dumpMaps (const LcdScreen& screen)
{
    return dumpRows (screen, [&] (int32_t row, int32_t column) {
        const LcdCell cell = screen.cell (row, column);
        if (cell.map < 0 || cell.map >= GlyphMap::blank)
            return '.';
        // A blinking map-2 cell gives 'a' + 2 = 'c'.
        return static_cast<char> ((cell.blink != 0 ? 'a' : '0') + cell.map);
    });
}

std::string decodeGlyphGrid (const LcdScreen& screen, const GlyphGrid& grid)
{
    auto frameOf = [&] (int32_t map, double value) {
        // Undoes cellValue's half step: with highestCode 99, the value 0.075 gives 7.5 - 0.5,
        // frame 7.
        const double frames = screen.glyphMap (map).highestCode + 1.0;
        return static_cast<int32_t> (std::lround (value * frames - 0.5));
    };
    return dumpRows (screen, [&] (int32_t row, int32_t column) {
        // The small maps are asked first, so they win over a big glyph at the same cell; -1 means
        // that the map has nothing there.
        for (int32_t map : {GlyphMap::smallNormal, GlyphMap::smallInverse})
        {
            const double value = grid.valueAt (map, column, row);
            if (value != -1.0)
                return dumpCharForFrame (screen.glyphMap (map), frameOf (map, value));
        }
        const GlyphMap& big = screen.glyphMap (GlyphMap::big);
        if (row % big.cellHeight == 0 && column % big.cellWidth == 0)
        {
            const double value = grid.valueAt (GlyphMap::big, column / big.cellWidth, row / big.cellHeight);
            if (value != -1.0)
                return dumpCharForFrame (big, frameOf (GlyphMap::big, value));
        }
        return ' ';
    });
}
