/*
 * Keeps the display as one array of atomic 32-bit words, each a packed LcdCell, plus a cursor that
 * all printing shares. print, printLine and printAt end in putChar, which stores one word and
 * advances the cursor; scroll starts a new line and moves the main rows up once the cursor leaves
 * them. Readers go through cell or cellAt, which check the position and unpack one relaxed load,
 * so no order between cells is promised.
 */
#include "display/lcd/LcdScreen.h"

#include <algorithm>

namespace
{

constexpr int32_t cursorLimit = int32_t (1) << 28; // far beyond any screen; keeps cursor sums from overflowing

int16_t atLeastZero (int16_t value) { return value < 0 ? int16_t (0) : value; }

} // namespace

uint32_t LcdCell::packed() const
{
    // Map in bits 16 to 31, blink in 8 to 15, character in 0 to 7: map 3, blink 1 and a space give
    // 0x00030120.
    return (static_cast<uint32_t> (static_cast<uint16_t> (map)) << 16) | (static_cast<uint32_t> (blink) << 8) | character;
}

LcdCell LcdCell::unpack (uint32_t word)
{
    LcdCell cell;
    cell.map = static_cast<int16_t> (static_cast<uint16_t> (word >> 16));
    cell.blink = static_cast<uint8_t> (word >> 8);
    cell.character = static_cast<uint8_t> (word);
    return cell;
}

LcdScreen::LcdScreen (CountedRef<BlinkClock> clockToUse, int16_t columns, int16_t rows, int16_t extraWidth, int16_t extraRows,
                      DaysClock daysClockToUse)
    : columnCount (atLeastZero (columns)),
      rowCount (atLeastZero (rows)),
      extraWidthCells (atLeastZero (extraWidth)),
      extraRowCount (atLeastZero (extraRows)),
      clock (std::move (clockToUse)),
      daysClock (daysClockToUse != nullptr ? daysClockToUse : clockDays)
{
    for (int32_t i = 0; i < GlyphMap::mapCount; ++i)
        maps[i] = makeCounted<GlyphMap> (GlyphMap::make (i));
    const int32_t cellCount = totalRows() * columnCount;
    cells.reset (new std::atomic<uint32_t>[static_cast<size_t> (cellCount)]);
    // A zero word would decode as map 0 with character 0, so every word gets the packed cleared
    // cell before the first read.
    const uint32_t cleared = LcdCell().packed();
    for (int32_t i = 0; i < cellCount; ++i)
        cells[i].store (cleared, std::memory_order_relaxed);
}

int32_t LcdScreen::limitCursor (int64_t value)
{
    return static_cast<int32_t> (std::clamp<int64_t> (value, -cursorLimit, cursorLimit));
}

int32_t LcdScreen::roundUpToMultiple (int32_t value, int32_t step)
{
    // With step 2, 5 gives quotient 2, raised to 3, so 6; -5 gives -2, so -4.
    int64_t quotient = value / step; // truncates toward zero: already the ceiling below zero
    if (value > 0 && value % step != 0)
        ++quotient;
    return limitCursor (quotient * step);
}

// Must hold before word() is called, as word() indexes the array unchecked: column 40 of a
// 40-column screen would be column 0 of the next row.
bool LcdScreen::isOnScreen (int32_t row, int32_t column) const
{
    return row >= 0 && row < totalRows() && column >= 0 && column < columnCount;
}

void LcdScreen::putChar (uint8_t character, int32_t map, uint8_t blink, Wrap wrap)
{
    const bool validMap = GlyphMap::isValidIndex (map);
    // A dropped character still advances the cursor, so a text begun at column -2 in one-cell
    // glyphs shows from its third character. A map with larger cells also stores just one word.
    if (validMap && isOnScreen (cursorY, cursorX))
        word (cursorY, cursorX).store (LcdCell {static_cast<int16_t> (map), character, blink}.packed(), std::memory_order_relaxed);
    const GlyphMap& glyphs = *maps[validMap ? map : GlyphMap::smallNormal];
    cursorX = limitCursor (int64_t (cursorX) + glyphs.cellWidth);
    // Tested after the write: on 40 columns, a one-cell character in column 39 moves the cursor to
    // 40 and so starts the next line at once.
    if (cursorX >= columnCount && wrap == Wrap::yes)
        scroll (glyphs.cellHeight);
}

void LcdScreen::print (const Text& text, int32_t map, uint8_t blink, Wrap wrap)
{
    const char* characters = text.text();
    for (int32_t i = 0; characters[i] != 0; ++i)
        putChar (static_cast<uint8_t> (characters[i]), map, blink, wrap);
}

void LcdScreen::printLine (const Text& text)
{
    print (text, GlyphMap::smallNormal, 0, Wrap::yes);
    scroll (maps[GlyphMap::smallNormal]->cellHeight);
}

void LcdScreen::printAt (const Text& text, int32_t column, int32_t row, int32_t map, uint8_t blink, Wrap wrap)
{
    const GlyphMap& glyphs = *maps[GlyphMap::isValidIndex (map) ? map : GlyphMap::smallNormal];
    // Columns count cells but rows count glyph rows: for a two-by-two map, column 3 and row 1 put
    // the cursor at column 4, row 2.
    cursorX = roundUpToMultiple (column, glyphs.cellWidth);
    cursorY = limitCursor (int64_t (row) * glyphs.cellHeight);
    print (text, map, blink, wrap);
}

void LcdScreen::clearBox (int32_t map, int32_t column, int32_t row, int32_t width, int32_t height)
{
    // An empty box leaves the cursor where it was.
    if (width <= 0 || height <= 0)
        return;
    const bool validMap = GlyphMap::isValidIndex (map);
    const GlyphMap& glyphs = *maps[validMap ? map : GlyphMap::smallNormal];
    const int32_t w = glyphs.cellWidth;
    const int32_t h = glyphs.cellHeight;
    if (validMap)
    {
        // Only the part of the box that can land on the screen is visited,
        // so a box of any size costs at most one pass over the screen.
        const int64_t firstI = std::max<int64_t> (0, -int64_t (row));
        // The map's rows are rounded up so that a partly visible last one counts: 11 screen rows
        // at h = 2 make 6.
        const int64_t endI = std::min<int64_t> (height, (totalRows() + h - 1) / h - int64_t (row));
        // Up to w - 1 columns left of the screen still round up to column 0: with column -5 and w
        // = 2, j starts at 4, where -1 rounds to 0.
        const int64_t firstJ = std::max<int64_t> (0, -int64_t (column) - (w - 1));
        const int64_t endJ = std::min<int64_t> (width, int64_t (columnCount) - column);
        const uint32_t blank = LcdCell {static_cast<int16_t> (map), ' ', 0}.packed();
        for (int64_t i = firstI; i < endI; ++i)
        {
            const int32_t cellRow = limitCursor ((row + i) * h);
            for (int64_t j = firstJ; j < endJ; ++j)
            {
                const int32_t cellColumn = roundUpToMultiple (limitCursor (column + j), w);
                // Rounding up can leave the screen: column 39 of 40 becomes 40 at w = 2.
                if (isOnScreen (cellRow, cellColumn))
                    word (cellRow, cellColumn).store (blank, std::memory_order_relaxed);
            }
        }
    }
    // The cursor ends where the last blank's printAt left it.
    cursorX = limitCursor (int64_t (roundUpToMultiple (limitCursor (int64_t (column) + width - 1), w)) + w);
    cursorY = limitCursor ((int64_t (row) + height - 1) * h);
}

void LcdScreen::clearRow (int32_t row)
{
    const uint32_t cleared = LcdCell().packed();
    for (int32_t column = 0; column < columnCount; ++column)
        word (row, column).store (cleared, std::memory_order_relaxed);
}

void LcdScreen::scroll (int32_t rowsDown)
{
    cursorY = limitCursor (int64_t (cursorY) + rowsDown);
    cursorX = 0;
    if (cursorY < rowCount)
        return;
    // rowsDown single-row scrolls of the main area, done as one move.
    const int32_t shift = std::clamp<int32_t> (rowsDown, 0, rowCount);
    // Top to bottom, so each source row is read before it is overwritten.
    for (int32_t row = 0; row + shift < rowCount; ++row)
        for (int32_t column = 0; column < columnCount; ++column)
            word (row, column).store (word (row + shift, column).load (std::memory_order_relaxed), std::memory_order_relaxed);
    for (int32_t row = rowCount - shift; row < rowCount; ++row)
        clearRow (row);
    // Undoes the step down, since the text moved instead: with 8 main rows, a cursor in row 7 and
    // one row down, it reaches 8 and returns to 7.
    cursorY = limitCursor (int64_t (cursorY) - rowsDown);
}

std::optional<LcdCell> LcdScreen::cellAt (int32_t map, int32_t gridColumn, int32_t gridRow) const
{
    if (! GlyphMap::isValidIndex (map))
        return std::nullopt;
    const GlyphMap& glyphs = *maps[map];
    const int64_t row = int64_t (gridRow) * glyphs.cellHeight;
    const int64_t column = int64_t (gridColumn) * glyphs.cellWidth;
    if (row < 0 || row >= totalRows() || column < 0 || column >= columnCount)
        return std::nullopt;
    const LcdCell found = LcdCell::unpack (word (static_cast<int32_t> (row), static_cast<int32_t> (column)).load (std::memory_order_relaxed));
    if (found.map != map)
        return std::nullopt;
    return found;
}

double LcdScreen::cellValue (int32_t map, int32_t gridColumn, int32_t gridRow, bool blinkOn) const
{
    const std::optional<LcdCell> found = cellAt (map, gridColumn, gridRow);
    if (! found)
        return -1.0;
    const GlyphMap& glyphs = *maps[map];
    // Half a step puts the value in the middle of its frame: code 3 at scale 0.25 gives 0.875.
    return glyphs.codeOf (found->visibleChar (blinkOn)) * glyphs.scale + glyphs.scale / 2.0;
}

double LcdScreen::cellValue (int32_t map, int32_t gridColumn, int32_t gridRow) const
{
    return cellValue (map, gridColumn, gridRow, blinkIsOn());
}

LcdCell LcdScreen::cell (int32_t row, int32_t column) const
{
    if (! isOnScreen (row, column))
        return LcdCell();
    return LcdCell::unpack (word (row, column).load (std::memory_order_relaxed));
}

bool LcdScreen::blinkIsOn() const
{
    // Without a clock the phase is off, so blinking cells show blanks.
    return clock && clock->isOnAt (daysClock());
}

CountedRef<GlyphMap> LcdScreen::glyphMapRef (int32_t index) const
{
    return GlyphMap::isValidIndex (index) ? maps[index] : CountedRef<GlyphMap>();
}
