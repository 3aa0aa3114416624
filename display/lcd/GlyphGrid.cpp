/*
 * Flattens the screen's four glyph maps into one array of doubles, with a table of row starts to
 * find a position in it. Filling first checks the grid against the screen's present size and
 * rebuilds it on a mismatch, so a reader can start with an empty grid.
 */
#include "display/lcd/GlyphGrid.h"

namespace
{

struct GridShape
{
    int32_t rows;
    int32_t columns;
};

GridShape shapeFor (const LcdScreen& screen, int32_t map)
{
    // The two heights are divided separately: 5 rows and 3 extra rows at glyph height 2 give 2 + 1
    // = 3 grid rows, not 4.
    const GlyphMap& glyphs = screen.glyphMap (map);
    return {screen.rows() / glyphs.cellHeight + screen.extraRows() / glyphs.cellHeight, screen.columns() / glyphs.cellWidth};
}

} // namespace

bool GlyphGrid::fits (const LcdScreen& screen) const
{
    int32_t expectedTotal = 0;
    for (int32_t map = 0; map < GlyphMap::mapCount; ++map)
    {
        const GridShape shape = shapeFor (screen, map);
        if (gridRows[map] != shape.rows || gridColumns[map] != shape.columns
            || static_cast<int32_t> (rowStarts[map].size()) != shape.rows)
            return false;
        expectedTotal += shape.rows * shape.columns;
    }
    return total == expectedTotal && static_cast<int32_t> (values.size()) == total;
}

double GlyphGrid::valueAt (int32_t map, int32_t gridColumn, int32_t gridRow) const
{
    // The map index is tested first because the row and column limits are looked up with it.
    if (! GlyphMap::isValidIndex (map) || gridRow < 0 || gridRow >= gridRows[map] || gridColumn < 0
        || gridColumn >= gridColumns[map])
        return -1.0;
    return values[static_cast<size_t> (rowStarts[map][gridRow] + gridColumn)];
}

void GlyphGrid::destroy()
{
    total = 0;
    gridRows = {};
    gridColumns = {};
    // Swapping with an empty temporary gives the storage back, where clear() would keep the
    // capacity.
    for (std::vector<int32_t>& starts : rowStarts)
        std::vector<int32_t>().swap (starts);
    std::vector<double>().swap (values);
}

void buildGlyphGrid (const LcdScreen& screen, GlyphGrid& grid)
{
    grid.destroy();
    int32_t start = 0;
    for (int32_t map = 0; map < GlyphMap::mapCount; ++map)
    {
        const GridShape shape = shapeFor (screen, map);
        grid.gridRows[map] = shape.rows;
        grid.gridColumns[map] = shape.columns;
        grid.rowStarts[map].resize (static_cast<size_t> (shape.rows));
        for (int32_t row = 0; row < shape.rows; ++row)
        {
            // The start runs on across maps: if map 0 has 2 rows of 3 columns, its rows start at 0
            // and 3, and map 1 at 6.
            grid.rowStarts[map][row] = start;
            start += shape.columns;
        }
    }
    grid.total = start;
    grid.values.assign (static_cast<size_t> (start), 0.0);
}

void fillGlyphGrid (const LcdScreen& screen, GlyphGrid& grid)
{
    // The writes below have no bounds check and rely on the row starts and value count agreeing
    // with the grid sizes.
    if (! grid.fits (screen))
        buildGlyphGrid (screen, grid);
    const bool blinkOn = screen.blinkIsOn();
    for (int32_t map = 0; map < GlyphMap::mapCount; ++map)
        for (int32_t row = 0; row < grid.gridRows[map]; ++row)
        {
            double* values = grid.values.data() + grid.rowStarts[map][row];
            for (int32_t column = 0; column < grid.gridColumns[map]; ++column)
                values[column] = screen.cellValue (map, column, row, blinkOn);
        }
}
