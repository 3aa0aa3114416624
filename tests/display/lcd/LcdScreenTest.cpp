/*
 * Checks a character screen, the glyph maps that turn its characters into frame codes, the bar
 * texts and the glyph grid computed from the screen. Printing stores a character, a map and a
 * blink flag in a cell. The grid then holds one number per map and position: -1 where the cell
 * belongs to another map, otherwise (code + 0.5) / (highest code + 1). The dumps and
 * decodeGlyphGrid turn screen and grid back into text, so both can be compared with one expected
 * string. The default test screen has 58 columns, 14 main rows that scroll and 3 extra rows that
 * do not.
 */
#include "display/lcd/GlyphGrid.h"
#include "display/lcd/LcdBarStyle.h"
#include "display/lcd/LcdScreen.h"
#include "display/lcd/ScreenDump.h"
#include "tests/display/support/TestScreens.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace lcd_screen_test
{

// A dump of a screen whose rows are all blank but the given ones.
std::string expectedDump (int32_t columns, int32_t rows, const std::vector<std::pair<int32_t, std::string>>& lines)
{
    // Each line overwrites the start of a blank row, so it may leave out its trailing blanks. It
    // must not be longer than columns, or the row would grow, and its row must be below rows.
    std::vector<std::string> text (static_cast<size_t> (rows), std::string (static_cast<size_t> (columns), ' '));
    for (const auto& [row, line] : lines)
        text[static_cast<size_t> (row)].replace (0, line.size(), line);
    std::string dump;
    for (const std::string& line : text)
        dump += line + "\n";
    return dump;
}

std::string rowOf (const LcdScreen& screen, int32_t row)
{
    // The newline makes each dumped row one character wider than the screen: with 58 columns, row
    // 3 starts at 3 * 59 = 177.
    const std::string dump = dumpText (screen);
    const size_t width = static_cast<size_t> (screen.columns()) + 1;
    return dump.substr (static_cast<size_t> (row) * width, static_cast<size_t> (screen.columns()));
}

TEST (LcdScreen, PrintingWrapsPastTheLastColumnToTheNextRow)
{
    auto screen = makeTestScreen();
    // The wrap comes as soon as column 57 is filled and does not wait for the next character, so
    // the cursor is already on row 1 afterwards.
    screen->printAt (Text ("AB"), 56, 0, GlyphMap::smallNormal, 0, Wrap::yes);
    EXPECT_EQ (screen->cell (0, 56).character, 'A');
    EXPECT_EQ (screen->cell (0, 57).character, 'B');
    EXPECT_EQ (screen->cursorColumn(), 0);
    EXPECT_EQ (screen->cursorRow(), 1);

    screen->print (Text ("C"), GlyphMap::smallNormal, 0, Wrap::yes);
    EXPECT_EQ (screen->cell (1, 0).character, 'C');
    EXPECT_EQ (screen->cell (1, 0).map, GlyphMap::smallNormal);

    // Without wrap the cursor runs off the row and later characters are dropped.
    screen->printAt (Text ("XYZ"), 56, 3, GlyphMap::smallNormal, 0, Wrap::no);
    EXPECT_EQ (rowOf (*screen, 3).substr (56), "XY");
    EXPECT_EQ (rowOf (*screen, 4), std::string (58, ' '));
    // The dropped Z still moves the cursor: 56 + 3 = 59, beyond the last column.
    EXPECT_EQ (screen->cursorColumn(), 59);
}

TEST (LcdScreen, PrintLineOnTheLastMainRowScrollsOnlyTheMainRows)
{
    auto screen = makeTestScreen();
    for (int32_t row = 0; row < 14; ++row)
        screen->printAt (Text (std::string (1, static_cast<char> ('A' + row)).c_str()), 0, row, GlyphMap::smallNormal, 0, Wrap::no);
    screen->printAt (Text ("extra0"), 0, 14, GlyphMap::smallInverse, 0, Wrap::no);
    screen->printAt (Text ("extra2"), 0, 16, GlyphMap::smallNormal, 0, Wrap::no);

    // An empty text prints nothing but still places the cursor, here at the start of the last main
    // row, where the line end has to scroll.
    screen->printAt (Text (""), 0, 13, GlyphMap::smallNormal, 0, Wrap::no);
    screen->printLine (Text ("NEW"));

    std::vector<std::pair<int32_t, std::string>> lines;
    for (int32_t row = 0; row < 12; ++row)
        lines.emplace_back (row, std::string (1, static_cast<char> ('B' + row))); // each row took the one below
    lines.emplace_back (12, "NEW"); // printed over the N of the last row, which then moved up
    lines.emplace_back (14, "extra0");
    lines.emplace_back (16, "extra2");
    EXPECT_EQ (dumpText (*screen), expectedDump (58, 17, lines));
    // A cleared cell goes back to the blank map; a printed space would keep the map it was printed
    // in.
    EXPECT_EQ (screen->cell (13, 0).map, GlyphMap::blank); // the last main row is cleared
    EXPECT_EQ (screen->cell (14, 0).map, GlyphMap::smallInverse);
    EXPECT_EQ (screen->cursorRow(), 13);
    EXPECT_EQ (screen->cursorColumn(), 0);
}

TEST (LcdScreen, WrappingInTheExtraAreaScrollsTheMainArea)
{
    auto screen = makeTestScreen();
    screen->printAt (Text ("top"), 0, 0, GlyphMap::smallNormal, 0, Wrap::no);
    screen->printAt (Text ("second"), 0, 1, GlyphMap::smallNormal, 0, Wrap::no);
    // The 58th x fills the last column and wraps. In the extra rows this moves the main rows up by
    // one, while the cursor returns to the start of row 15 and does not go on to row 16.
    screen->printAt (Text (std::string (58, 'x').c_str()), 0, 15, GlyphMap::smallNormal, 0, Wrap::yes);
    EXPECT_EQ (rowOf (*screen, 0).substr (0, 6), "second");
    EXPECT_EQ (rowOf (*screen, 15), std::string (58, 'x'));
    EXPECT_EQ (screen->cursorRow(), 15);
}

TEST (LcdScreen, BigGlyphLivesInTheTopLeftCellOfItsBlock)
{
    auto screen = makeTestScreen();
    // printAt counts rows in units of the map but columns in cells. Row 1 of the big map is cell
    // row 2, and the odd column 3 moves on to 4, since big glyphs start on even columns.
    screen->printAt (Text ("X"), 3, 1, GlyphMap::big, 0, Wrap::no);
    const LcdCell cell = screen->cell (2, 4);
    EXPECT_EQ (cell.map, GlyphMap::big);
    EXPECT_EQ (cell.character, 'X');
    // cellValue takes column before row, both in units of the map, whereas cell takes the cell row
    // first: big column 2, row 1 is cell (2, 4). X has code 24.
    EXPECT_DOUBLE_EQ (screen->cellValue (GlyphMap::big, 2, 1), (24 + 0.5) / 108);
    EXPECT_EQ (screen->cellValue (GlyphMap::smallNormal, 4, 2), -1.0);
    EXPECT_EQ (screen->cellValue (GlyphMap::big, 2, 0), -1.0);  // a cleared cell belongs to map 3
    // 58 columns hold 29 big ones, numbered 0 to 28.
    EXPECT_EQ (screen->cellValue (GlyphMap::big, 29, 0), -1.0); // outside the screen
    EXPECT_EQ (screen->cellValue (GlyphMap::smallNormal, -1, 0), -1.0);
    EXPECT_DOUBLE_EQ (screen->cellValue (GlyphMap::blank, 0, 0), 0.5); // the blank map's only frame
}

TEST (LcdScreen, BlinkingCellShowsItsCharacterOnlyWhileTheClockIsOn)
{
    for (const bool on : {true, false})
    {
        auto screen = makeTestScreen (58, 14, 49, 3, on ? daysWhileBlinkIsOn : daysWhileBlinkIsOff);
        screen->printAt (Text ("A"), 0, 0, GlyphMap::smallNormal, 1, Wrap::no);
        screen->printAt (Text ("B"), 1, 0, GlyphMap::smallNormal, 0, Wrap::no);
        // While the clock is off, a blinking cell shows code 0, the blank frame, and not -1: it
        // still belongs to its map. A has code 1, hence 1.5 / 108.
        EXPECT_DOUBLE_EQ (screen->cellValue (GlyphMap::smallNormal, 0, 0), on ? 1.5 / 108 : 0.5 / 108);
        EXPECT_DOUBLE_EQ (screen->cellValue (GlyphMap::smallNormal, 1, 0), 2.5 / 108);
        EXPECT_EQ (rowOf (*screen, 0).substr (0, 2), on ? "AB" : " B");
    }
}

TEST (GlyphMap, CodesFollowTheCharacterTable)
{
    struct Case
    {
        int32_t character;
        int32_t normal; // maps 0 and 2
        int32_t inverse; // map 1
    };
    // A character without a glyph gets code 0, the same as a space. The characters 6, 7 and 19
    // have codes above 93, the highest one of map 1, so they are blank there.
    const Case cases[] = {
        {' ', 0, 0},  {'A', 1, 1},   {'Z', 26, 26},  {'a', 27, 27},  {'z', 52, 52},  {'1', 53, 53},  {'9', 61, 61},
        {'0', 62, 62}, {'*', 63, 63}, {'+', 64, 64}, {'-', 65, 65}, {':', 66, 66},  {'.', 67, 67},  {'<', 68, 68},
        {'>', 69, 69}, {';', 70, 70}, {'|', 71, 71}, {'^', 72, 72}, {'/', 73, 73},  {167, 74, 74},  {'(', 75, 75},
        {')', 76, 76}, {'"', 77, 77}, {'_', 78, 78}, {'\'', 79, 79}, {'!', 80, 80}, {'#', 81, 81},  {',', 82, 82},
        {'`', 83, 83}, {'&', 84, 84}, {'?', 85, 85}, {'@', 86, 86}, {'%', 87, 87},  {25, 88, 88},   {24, 89, 89},
        {23, 90, 90},  {22, 91, 91},  {21, 92, 92},  {20, 93, 93},  {6, 94, 0},     {7, 95, 0},     {19, 107, 0},
        {0, 0, 0},     {5, 0, 0},     {26, 0, 0},    {'=', 0, 0},   {'$', 0, 0},    {'~', 0, 0},    {127, 0, 0},
        {166, 0, 0},   {247, 0, 0},
    };
    auto screen = makeTestScreen();
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.character);
        const auto byte = static_cast<uint8_t> (c.character);
        EXPECT_EQ (screen->glyphMap (0).codeOf (byte), c.normal);
        EXPECT_EQ (screen->glyphMap (2).codeOf (byte), c.normal);
        EXPECT_EQ (screen->glyphMap (1).codeOf (byte), c.inverse);
        EXPECT_EQ (screen->glyphMap (3).codeOf (byte), 0);
    }
    // The scale is one frame's share of the strip: 1 / 108 for maps 0 and 2, 1 / 94 for map 1 and
    // 1 for the blank map with its single frame.
    const int32_t highest[] = {107, 93, 107, 0};
    const int32_t size[] = {1, 1, 2, 1};
    for (int32_t map = 0; map < 4; ++map)
    {
        EXPECT_EQ (screen->glyphMap (map).highestCode, highest[map]);
        EXPECT_DOUBLE_EQ (screen->glyphMap (map).scale, 1.0 / (highest[map] + 1));
        EXPECT_EQ (screen->glyphMap (map).cellWidth, size[map]);
        EXPECT_EQ (screen->glyphMap (map).cellHeight, size[map]);
    }
    EXPECT_TRUE (screen->glyphMapRef (2));
    EXPECT_FALSE (screen->glyphMapRef (4));
}

// The strips have no accented letters: each Latin-1 letter shows its plain
// letter in every map with text, and the frame counts stay as they are.
TEST (GlyphMap, LatinOneLettersShowTheirPlainLetter)
{
    // The two strings pair up by position, one byte each, so they must change together. Ligatures
    // and special letters shrink to one letter too: 0xC6 shows A, 0xDE shows T and 0xDF shows s.
    const std::string letters = "\xC0\xC4\xC5\xC6\xC7\xC9\xCB\xCE\xD0\xD1\xD6\xD8\xDC\xDD\xDE\xDF"
                                "\xE0\xE4\xE6\xE7\xE8\xE9\xEA\xEF\xF0\xF1\xF3\xF6\xF8\xFA\xFC\xFD\xFE\xFF\xAA\xB5\xBA";
    const std::string plain = "AAAACEEIDNOOUYTsaaaceeeidnooouuytyauo";
    ASSERT_EQ (letters.size(), plain.size());
    auto screen = makeTestScreen();
    for (size_t i = 0; i < letters.size(); ++i)
    {
        SCOPED_TRACE (static_cast<int> (static_cast<uint8_t> (letters[i])));
        for (int32_t map : {0, 1, 2})
        {
            const GlyphMap& glyphs = screen->glyphMap (map);
            EXPECT_EQ (glyphs.codeOf (static_cast<uint8_t> (letters[i])), glyphs.codeOf (static_cast<uint8_t> (plain[i])));
            // Without this check, two characters that both fall back to code 0 would pass the
            // comparison above.
            EXPECT_NE (glyphs.codeOf (static_cast<uint8_t> (letters[i])), 0);
        }
        EXPECT_EQ (screen->glyphMap (3).codeOf (static_cast<uint8_t> (letters[i])), 0);
    }
    for (int32_t sign : {0xD7, 0xF7, 0xA6, 0xB0}) // times, divide, broken bar, degree: no letter, blank
        EXPECT_EQ (screen->glyphMap (0).codeOf (static_cast<uint8_t> (sign)), 0) << sign;

    screen->printAt (Text ("Plat\xE9 R\xE4ume \xDF"), 0, 0, GlyphMap::smallNormal, 0, Wrap::no);
    EXPECT_EQ (dumpText (*screen).substr (0, 14), "Plate Raume s ");
}

TEST (LcdBarStyle, BarTextLightsTheIntegerPartOfTheSegments)
{
    // Both styles have 6 segments per character and use character 20 for a full one: 6 characters
    // make 36 segments, 4 make 24.
    const LcdBarStyle wide {6, 6, 20, 36};
    const LcdBarStyle narrow {4, 6, 20, 24};
    struct Case
    {
        const LcdBarStyle* style;
        double x;
        std::string bar;
    };
    // The lit segments are the integer part of x times the total. Each 6 of them give a character
    // 20, and a rest r above 0 adds the character 20 + 6 - r: 35 is 5 * 6 + 5, so 21 follows five
    // full cells. Values below 0 and NaN give no text, and values above 1 a full bar.
    const std::vector<Case> cases = {
        {&wide, 0.5, "\x14\x14\x14"},    // 18 segments: three full cells and nothing more
        {&narrow, 0.5, "\x14\x14"},      // 12 segments
        {&wide, 0.25, "\x14\x17"},       // 9 segments: a full cell, then 20 + 6 - 3
        {&narrow, 0.25, "\x14"},         // 6 segments: one full cell
        {&wide, 0.1, "\x17"},            // 3 segments: the single character 23
        {&narrow, 0.1, "\x18"},          // 2.4: 2 segments, character 24
        {&wide, 1.5 / 36, "\x19"},       // 1 segment: character 25
        {&wide, 35.5 / 36, "\x14\x14\x14\x14\x14\x15"}, // 35 segments: five full cells, then 21
        {&wide, -1.0, ""},
        {&narrow, -1.0, ""},
        {&wide, 2.0, std::string (6, '\x14')},
        {&narrow, 2.0, std::string (4, '\x14')},
        {&wide, std::nan (""), ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.x);
        EXPECT_EQ (c.style->barText (c.x).toStdString(), c.bar);
    }
}

TEST (GlyphGrid, SizesFollowTheScreenAndItsMaps)
{
    struct Case
    {
        int16_t rows;
        int16_t extraRows;
        int32_t total;
        std::array<int32_t, 4> gridRows;
        std::array<int32_t, 4> gridColumns;
    };
    // Main and extra rows are halved separately for the big map: 13 and 3 rows give 6 + 1 = 7 big
    // rows, not 16 / 2 = 8. The first total is 3 * 17 * 58 + 8 * 29 = 3190.
    const Case cases[] = {
        {14, 3, 3190, {17, 17, 8, 17}, {58, 58, 29, 58}},  // 7 + 1 big rows: each quotient rounded down
        {10, 0, 1885, {10, 10, 5, 10}, {58, 58, 29, 58}},  // 580 + 580 + 145 + 580
        {13, 3, 2987, {16, 16, 7, 16}, {58, 58, 29, 58}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.rows);
        auto screen = makeTestScreen (58, c.rows, 49, c.extraRows);
        GlyphGrid grid;
        buildGlyphGrid (*screen, grid);
        EXPECT_EQ (grid.total, c.total);
        EXPECT_EQ (static_cast<int32_t> (grid.values.size()), c.total);
        EXPECT_EQ (grid.mapCount, 4);
        EXPECT_EQ (grid.gridRows, c.gridRows);
        EXPECT_EQ (grid.gridColumns, c.gridColumns);
        // The row starts are one running sum over all maps.
        int32_t start = 0;
        for (int32_t map = 0; map < 4; ++map)
            for (int32_t row = 0; row < c.gridRows[map]; ++row)
            {
                // A row start is an index into the shared values. With 17 rows, map 1 begins at 17
                // * 58 = 986, map 2 at 1972 and map 3 at 1972 + 8 * 29 = 2204.
                EXPECT_EQ (grid.rowStarts[map][row], start);
                start += c.gridColumns[map];
            }
        // Building just sizes the grid. 0.0 is neither -1 nor a possible frame value, so it shows
        // that nothing has been filled in yet.
        for (const double value : grid.values)
            EXPECT_EQ (value, 0.0);
    }
}

TEST (GlyphGrid, FilledGridDecodesToTheScreensDump)
{
    auto screen = makeTestScreen();
    screen->printAt (Text ("  ProgMode"), 0, 0, GlyphMap::smallInverse, 0, Wrap::no);
    screen->printAt (Text ("Hall 2s"), 0, 1, GlyphMap::big, 0, Wrap::no);       // big cells at columns 0, 2, 4, ...
    screen->printAt (Text ("Gain: -3.5dB"), 20, 5, GlyphMap::smallNormal, 0, Wrap::no);
    screen->printAt (Text ("*"), 32, 5, GlyphMap::smallNormal, 1, Wrap::no);      // blinking, clock on
    const std::string bar = LcdBarStyle {6, 6, 20, 36}.barText (0.25).toStdString();
    screen->printAt (Text (bar.c_str()), 0, 7, GlyphMap::smallNormal, 0, Wrap::no);
    // The final 0 ends the text. The cast is needed because 167 does not fit a signed char, and a
    // braced list rejects a constant that would be narrowed.
    const char symbols[] = {8, 7, 9, static_cast<char> (167), 12, 1, 0};
    screen->printAt (Text (symbols), 10, 7, GlyphMap::smallNormal, 0, Wrap::no);
    screen->printAt (Text ("a<b"), 0, 8, GlyphMap::smallInverse, 0, Wrap::no);
    // putChar writes at the cursor as it stands, without the move to an even column that printAt
    // makes. Q therefore sits in a cell that no big grid position covers, and the text dump shows
    // a blank there.
    screen->putChar ('Q', GlyphMap::big, 0, Wrap::no);                              // at column 3: off the big grid
    screen->clearBox (GlyphMap::blank, 22, 5, 3, 1);                                 // "in:" blanked in no strip
    screen->printAt (Text ("-3.5"), 0, 15, GlyphMap::smallNormal, 0, Wrap::no);

    const std::string expected = expectedDump (58, 17,
                                               {
                                                   {0, "  ProgMode"},
                                                   {2, "H a l l   2 s"},
                                                   {5, "                    Ga    -3.5dB*"},
                                                   {7, "=~        [}]${ "},
                                                   {8, "a<b"},
                                                   {15, "-3.5"},
                                               });
    EXPECT_EQ (dumpText (*screen), expected);

    GlyphGrid grid;
    buildGlyphGrid (*screen, grid);
    fillGlyphGrid (*screen, grid);
    // Decoding the grid must give the same text as dumping the cells, which ties the two
    // independent paths to one expected string.
    EXPECT_EQ (decodeGlyphGrid (*screen, grid), expected);
    EXPECT_DOUBLE_EQ (grid.valueAt (GlyphMap::big, 0, 1), (8 + 0.5) / 108); // H
    EXPECT_DOUBLE_EQ (grid.valueAt (GlyphMap::big, 1, 1), (27 + 0.5) / 108); // a, two cells on
    EXPECT_EQ (grid.valueAt (GlyphMap::smallNormal, 0, 2), -1.0); // the big cell belongs to map 2 alone
    EXPECT_EQ (grid.valueAt (GlyphMap::big, 29, 0), -1.0); // outside the grid

    const std::string maps = dumpMaps (*screen);
    // dumpMaps has the same row layout, with the map number for each cell, a dot for the blank map
    // and, in row 5, an a for the blinking cell of map 0.
    const size_t width = 59;
    EXPECT_EQ (maps.substr (0, 12), "1111111111..");
    // A big glyph takes just the first cell of its block, so the cell to its right stays in the
    // blank map.
    EXPECT_EQ (maps.substr (2 * width, 4), "2.2.");
    EXPECT_EQ (maps.substr (5 * width + 20, 13), "00...0000000a");
    EXPECT_EQ (maps.substr (8 * width, 4), "1112");
}

TEST (GlyphGrid, FillRebuildsAGridMadeForAnotherSize)
{
    auto big = makeTestScreen();
    auto compact = makeTestScreen (58, 10, 49, 0);
    compact->printAt (Text ("ok"), 0, 9, GlyphMap::smallNormal, 0, Wrap::no);
    GlyphGrid grid;
    buildGlyphGrid (*big, grid);
    // The grid still has the 3190 entries of the 17-row screen. fillGlyphGrid must resize it to
    // 1885 first, or the row starts would not fit the 10-row screen.
    fillGlyphGrid (*compact, grid);
    EXPECT_EQ (grid.total, 1885);
    EXPECT_EQ (decodeGlyphGrid (*compact, grid), dumpText (*compact));
    grid.destroy();
    EXPECT_EQ (grid.total, 0);
    EXPECT_TRUE (grid.values.empty());
}

TEST (LcdScreen, ClearBoxPrintsBlanksOfItsMap)
{
    auto screen = makeTestScreen();
    screen->printAt (Text (std::string (58, 'x').c_str()), 0, 2, GlyphMap::smallNormal, 0, Wrap::no);
    screen->printAt (Text (std::string (58, 'x').c_str()), 0, 3, GlyphMap::smallNormal, 0, Wrap::no);
    screen->clearBox (GlyphMap::smallInverse, 0, 2, 2, 1);
    // The row is again a big one, so 1 means cell row 2. Columns 3 and 4 both land on 4, and 5
    // lands on 6.
    screen->clearBox (GlyphMap::big, 3, 1, 3, 1); // columns 3, 4, 5 land on big cells 4 and 6 of row 2
    screen->clearBox (GlyphMap::blank, 10, 3, 2, 1);
    // Cleared cells take the map of the box, so its digit replaces the 0. A big blank changes one
    // cell of its block: column 5 keeps its x and its map 0.
    EXPECT_EQ (dumpMaps (*screen).substr (2 * 59, 10), "110020200" "0");
    EXPECT_EQ (rowOf (*screen, 2).substr (0, 10), "  xx x xxx");
    EXPECT_EQ (dumpMaps (*screen).substr (3 * 59 + 9, 4), "0..0");
    EXPECT_EQ (screen->cursorColumn(), 12); // where the last blank's printAt left it
    EXPECT_EQ (screen->cursorRow(), 3);
}

TEST (LcdScreen, WritesOutsideTheScreenAreDroppedAndTheCursorStillAdvances)
{
    auto screen = makeTestScreen();
    // A and B fall on columns -2 and -1 and are dropped, C lands on column 0 and the cursor ends
    // on 1.
    screen->printAt (Text ("ABC"), -2, 0, GlyphMap::smallNormal, 0, Wrap::no);
    EXPECT_EQ (rowOf (*screen, 0).substr (0, 2), "C ");
    EXPECT_EQ (screen->cursorColumn(), 1);
    screen->printAt (Text ("DEF"), 0, 17, GlyphMap::smallNormal, 0, Wrap::no);  // below the extra rows
    screen->printAt (Text ("GHI"), 0, -1, GlyphMap::smallNormal, 0, Wrap::no);
    screen->printAt (Text ("JKL"), 60, 3, GlyphMap::smallNormal, 0, Wrap::no);
    screen->printAt (Text ("MNO"), 0, 4, 7, 0, Wrap::no);                        // no such map
    screen->printAt (Text ("PQR"), 0, 9, GlyphMap::big, 0, Wrap::no);          // cell row 18
    screen->clearBox (GlyphMap::smallNormal, 0, 0, 0, 5);
    screen->clearBox (GlyphMap::smallNormal, 0, 0, 5, -1);
    EXPECT_EQ (dumpText (*screen), expectedDump (58, 17, {{0, "C"}}));
    // The last text printed was PQR in the big map: three dropped characters of two columns each.
    // The two boxes without an area print nothing and leave the cursor alone.
    EXPECT_EQ (screen->cursorColumn(), 6);

    // Boxes of any size visit at most the screen.
    screen->clearBox (GlyphMap::smallInverse, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    // The box before this one ends left of the screen, as INT32_MIN + INT32_MAX is -1. This one
    // covers the whole screen at even columns and so wipes the C left in column 0.
    screen->clearBox (GlyphMap::big, -5, -5, INT32_MAX, INT32_MAX);
    EXPECT_EQ (dumpText (*screen), expectedDump (58, 17, {}));
    screen->scroll (INT32_MAX);
    screen->scroll (INT32_MIN);
    // Big rows are doubled into cell rows, and twice INT32_MAX does not fit 32 bits; the text must
    // still be dropped.
    screen->printAt (Text ("far"), INT32_MAX, INT32_MAX, GlyphMap::big, 0, Wrap::yes);
    EXPECT_EQ (dumpText (*screen), expectedDump (58, 17, {}));
}

TEST (LcdScreen, EveryByteCanBePrintedInEveryMap)
{
    auto screen = makeTestScreen();
    // Maps -1 and 4 lie just outside the valid numbers 0 to 3, so characters for a map that does
    // not exist are mixed with good ones.
    for (int32_t map = -1; map <= 4; ++map)
        for (int32_t byte = 0; byte < 256; ++byte)
        {
            // The byte also serves as the blink argument, so each of its 256 values is tried, not
            // just 0 and 1.
            screen->putChar (static_cast<uint8_t> (byte), map, static_cast<uint8_t> (byte), Wrap::yes);
            screen->putChar (static_cast<uint8_t> (byte), map, 0, Wrap::no);
        }
    GlyphGrid grid;
    // This grid was never built: filling it sizes it first.
    fillGlyphGrid (*screen, grid);
    EXPECT_EQ (decodeGlyphGrid (*screen, grid), dumpText (*screen));
    // Frame values stay strictly between 0 and 1, from 0.5 / 108 to 107.5 / 108 in the largest
    // maps. A 0.0 would be an entry that the fill skipped.
    for (const double value : grid.values)
        EXPECT_TRUE (value == -1.0 || (value > 0.0 && value < 1.0));
}

TEST (LcdScreen, ScreensWithoutCellsHoldNothing)
{
    // The sizes are columns, main rows, a third number and extra rows. The last screen does have
    // one cell but no room for a big glyph, as 1 / 2 rounds down to 0 big rows and columns.
    for (const auto& size : std::vector<std::array<int16_t, 4>> {{0, 14, 49, 3}, {58, 0, 49, 0}, {-3, -1, -1, -2}, {1, 1, 0, 0}})
    {
        auto screen = makeTestScreen (size[0], size[1], size[2], size[3]);
        // Without columns no character ever fits, so wrapping must come to an end even though it
        // finds no free cell.
        screen->printLine (Text ("text that wraps"));
        screen->printAt (Text ("Big"), 0, 0, GlyphMap::big, 0, Wrap::yes);
        screen->clearBox (GlyphMap::smallNormal, 0, 0, 100, 100);
        GlyphGrid grid;
        fillGlyphGrid (*screen, grid);
        EXPECT_EQ (decodeGlyphGrid (*screen, grid), dumpText (*screen));
    }
}

} // namespace lcd_screen_test
