// LcdScreen: the character-cell model of the panel's display. The pages
// print texts into it with a cursor; the editor's LCD view shows it through
// a glyph grid. A main area of rows x columns cells, and below it an extra
// area of extraRows rows (of columns cells each) that never scrolls.
// Each cell records a character, the glyph map it is drawn in and whether it
// blinks, packed in one 32-bit word.
// Owner: the display server. Threads: written on the control thread under
// the display lock; read on any thread without a lock (the port fills the
// editor's grid on the editor thread): each cell's word is read whole, so a
// reader sees every cell either before or after a write, and may see a page
// partly drawn.
#pragma once

#include "display/lcd/GlyphMap.h"
#include "foundation/BlinkClock.h"
#include "foundation/CountedRef.h"
#include "foundation/FileUtils.h"
#include "foundation/Text.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

// One cell's content.
struct LcdCell
{
    int16_t map = GlyphMap::blank; // 0 to 3
    uint8_t character = ' ';       // as printed, not yet translated
    uint8_t blink = 0;             // 0 steady; any other value blinks

    // The character to show now: a blinking cell shows a blank while the
    // blink clock is off.
    uint8_t visibleChar (bool blinkIsOn) const { return (blink == 0 || blinkIsOn) ? character : ' '; }

    uint32_t packed() const;
    static LcdCell unpack (uint32_t word);
};

enum class Wrap
{
    no,
    yes
};

class LcdScreen
{
public:
    using DaysClock = double (*)(); // clockDays, or a test's fixed time

    // Negative sizes count as 0. The cells start cleared (map 3, blank,
    // steady) and the cursor at (0, 0).
    LcdScreen (CountedRef<BlinkClock> clock, int16_t columns, int16_t rows, int16_t extraWidth, int16_t extraRows,
               DaysClock daysClock = clockDays);
    LcdScreen (const LcdScreen&) = delete;
    LcdScreen& operator= (const LcdScreen&) = delete;

    // ---- Printing [control] ----
    // Writes one character at the cursor when the cursor lies on the screen
    // (else it is dropped), advances the cursor by the map's cell width and,
    // with wrap, moves to the next line once past the last column. A map
    // outside 0 to 3 writes nothing and advances by one cell.
    void putChar (uint8_t character, int32_t map, uint8_t blink, Wrap wrap);
    void print (const Text& text, int32_t map, uint8_t blink, Wrap wrap);
    // print in map 0, steady, with wrap; then a new line.
    void printLine (const Text& text);
    // Places the cursor at column (rounded up to a multiple of the map's
    // cell width) and row (counted in rows of the map), then prints.
    void printAt (const Text& text, int32_t column, int32_t row, int32_t map, uint8_t blink, Wrap wrap);
    // Prints blanks of the map over a box, as printAt of each cell would.
    void clearBox (int32_t map, int32_t column, int32_t row, int32_t width, int32_t height);
    // Moves the cursor n rows down to column 0; once past the last main row
    // the main area scrolls up (the extra rows never move).
    void scroll (int32_t rowsDown);

    // ---- Reading [any] ----
    // The cell at grid position (gridColumn, gridRow) of map m; none outside
    // the screen or when the cell is drawn in another map. A big glyph lives
    // in the top-left cell of its two-by-two block.
    std::optional<LcdCell> cellAt (int32_t map, int32_t gridColumn, int32_t gridRow) const;
    // Its frame value k * s + s / 2 (k the map's code of the visible
    // character, s the map's scale); -1 when cellAt finds none.
    double cellValue (int32_t map, int32_t gridColumn, int32_t gridRow) const;
    double cellValue (int32_t map, int32_t gridColumn, int32_t gridRow, bool blinkIsOn) const;
    // The cell at a screen position (row 0 is the top; extra rows follow the
    // main rows); a cleared cell outside the screen.
    LcdCell cell (int32_t row, int32_t column) const;
    bool blinkIsOn() const; // the blink clock's phase now
    uint8_t visibleChar (const LcdCell& cell) const { return cell.visibleChar (blinkIsOn()); }

    const GlyphMap& glyphMap (int32_t index) const { return *maps[index]; } // index 0 to 3
    CountedRef<GlyphMap> glyphMapRef (int32_t index) const;                 // empty outside 0 to 3

    int16_t columns() const { return columnCount; }
    int16_t rows() const { return rowCount; }
    int16_t extraWidth() const { return extraWidthCells; }
    int16_t extraRows() const { return extraRowCount; }
    int32_t totalRows() const { return rowCount + extraRowCount; }
    int32_t cursorColumn() const { return cursorX; }
    int32_t cursorRow() const { return cursorY; }

private:
    bool isOnScreen (int32_t row, int32_t column) const;
    std::atomic<uint32_t>& word (int32_t row, int32_t column) { return cells[row * columnCount + column]; }
    const std::atomic<uint32_t>& word (int32_t row, int32_t column) const { return cells[row * columnCount + column]; }
    void clearRow (int32_t row);
    static int32_t roundUpToMultiple (int32_t value, int32_t step);
    static int32_t limitCursor (int64_t value);

    const int16_t columnCount;                 // cells per row
    const int16_t rowCount;                    // main rows, the ones that scroll
    const int16_t extraWidthCells;             // columns of the extra area the editor shows
    const int16_t extraRowCount;               // rows below the main rows: 3, or 0 on a compact display
    int32_t cursorX = 0;                       // print position in cells; may lie off the screen
    int32_t cursorY = 0;
    CountedRef<BlinkClock> clock;              // the instance's blink clock
    DaysClock daysClock;                       // the time the blink phase is read at
    CountedRef<GlyphMap> maps[GlyphMap::mapCount];
    std::unique_ptr<std::atomic<uint32_t>[]> cells; // totalRows() x columns packed LcdCell words, row by row
};
