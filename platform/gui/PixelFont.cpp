/*
 * Builds a 256-entry glyph table once from text pictures and then answers queries about a byte's
 * bitmap, its presence and its single pixels. The queries go through fontTable(), whose first call
 * runs the FontTable constructor; later calls just index the finished arrays. The constructor's
 * order matters: pictures become bit rows first, accented letters then copy those base glyphs and
 * add two rows, and the glyphs computed by loops come last. A second array records which bytes
 * were filled in, because a blank bitmap alone can't tell a space from a byte without a glyph.
 */
#include "platform/gui/PixelFont.h"

#include <cstddef>

namespace gui
{
namespace
{

// Each picture is up to nine rows of five columns ('#' lit), the rows
// separated by blanks; the first row lands on glyph row 2, so row 7 of the
// picture is the baseline's next row (descenders use rows 7 and 8).
// Column 5 and rows 0, 1 and 11 stay blank: the gap between cells.
struct GlyphPicture
{
    uint8_t character;
    // May hold fewer than nine rows, or none: rows left out stay blank, as for '^' with three rows
    // or the space with an empty string.
    const char* rows;
};

// Every base letter in accentedLetters except 'i' needs an entry here, or its accented forms would
// come out as a bare accent. Having an entry is also what makes hasGlyph true for a byte.
constexpr GlyphPicture pictures[] = {
    { 'A', ".###. #...# #...# ##### #...# #...# #...#" }, { 'B', "####. #...# #...# ####. #...# #...# ####." },
    { 'C', ".###. #...# #.... #.... #.... #...# .###." }, { 'D', "###.. #..#. #...# #...# #...# #..#. ###.." },
    { 'E', "##### #.... #.... ####. #.... #.... #####" }, { 'F', "##### #.... #.... ####. #.... #.... #...." },
    { 'G', ".###. #...# #.... #.### #...# #...# .####" }, { 'H', "#...# #...# #...# ##### #...# #...# #...#" },
    { 'I', ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###." }, { 'J', "..### ...#. ...#. ...#. ...#. #..#. .##.." },
    { 'K', "#...# #..#. #.#.. ##... #.#.. #..#. #...#" }, { 'L', "#.... #.... #.... #.... #.... #.... #####" },
    { 'M', "#...# ##.## #.#.# #.#.# #...# #...# #...#" }, { 'N', "#...# #...# ##..# #.#.# #..## #...# #...#" },
    { 'O', ".###. #...# #...# #...# #...# #...# .###." }, { 'P', "####. #...# #...# ####. #.... #.... #...." },
    { 'Q', ".###. #...# #...# #...# #.#.# #..#. .##.#" }, { 'R', "####. #...# #...# ####. #.#.. #..#. #...#" },
    { 'S', ".#### #.... #.... .###. ....# ....# ####." }, { 'T', "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#.." },
    { 'U', "#...# #...# #...# #...# #...# #...# .###." }, { 'V', "#...# #...# #...# #...# #...# .#.#. ..#.." },
    { 'W', "#...# #...# #...# #.#.# #.#.# #.#.# .#.#." }, { 'X', "#...# #...# .#.#. ..#.. .#.#. #...# #...#" },
    { 'Y', "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#.." }, { 'Z', "##### ....# ...#. ..#.. .#... #.... #####" },
    { 'a', "..... ..... .###. ....# .#### #...# .####" }, { 'b', "#.... #.... #.##. ##..# #...# #...# ####." },
    { 'c', "..... ..... .###. #.... #.... #...# .###." }, { 'd', "....# ....# .##.# #..## #...# #...# .####" },
    { 'e', "..... ..... .###. #...# ##### #.... .###." }, { 'f', "..##. .#..# .#... ###.. .#... .#... .#..." },
    { 'g', "..... ..... .#### #...# #...# #...# .#### ....# .###." }, { 'h', "#.... #.... #.##. ##..# #...# #...# #...#" },
    { 'i', "..#.. ..... .##.. ..#.. ..#.. ..#.. .###." }, { 'j', "...#. ..... ..##. ...#. ...#. ...#. ...#. #..#. .##.." },
    { 'k', "#.... #.... #..#. #.#.. ##... #.#.. #..#." }, { 'l', ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###." },
    { 'm', "..... ..... ##.#. #.#.# #.#.# #...# #...#" }, { 'n', "..... ..... #.##. ##..# #...# #...# #...#" },
    { 'o', "..... ..... .###. #...# #...# #...# .###." }, { 'p', "..... ..... ####. #...# #...# #...# ####. #.... #...." },
    { 'q', "..... ..... .#### #...# #...# #...# .#### ....# ....#" }, { 'r', "..... ..... #.##. ##..# #.... #.... #...." },
    { 's', "..... ..... .###. #.... .###. ....# ####." }, { 't', ".#... .#... ###.. .#... .#... .#..# ..##." },
    { 'u', "..... ..... #...# #...# #...# #..## .##.#" }, { 'v', "..... ..... #...# #...# #...# .#.#. ..#.." },
    { 'w', "..... ..... #...# #...# #.#.# #.#.# .#.#." }, { 'x', "..... ..... #...# .#.#. ..#.. .#.#. #...#" },
    { 'y', "..... ..... #...# #...# #...# #...# .#### ....# .###." }, { 'z', "..... ..... ##### ...#. ..#.. .#... #####" },
    { '0', ".###. #...# #..## #.#.# ##..# #...# .###." }, { '1', "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###." },
    { '2', ".###. #...# ....# ...#. ..#.. .#... #####" }, { '3', "##### ...#. ..#.. ...#. ....# #...# .###." },
    { '4', "...#. ..##. .#.#. #..#. ##### ...#. ...#." }, { '5', "##### #.... ####. ....# ....# #...# .###." },
    { '6', "..##. .#... #.... ####. #...# #...# .###." }, { '7', "##### ....# ...#. ..#.. .#... .#... .#..." },
    { '8', ".###. #...# #...# .###. #...# #...# .###." }, { '9', ".###. #...# #...# .#### ....# ...#. .##.." }, { ' ', "" },
    { '!', "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#.." }, { '"', ".#.#. .#.#. .#.#." },
    { '#', ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#." }, { '$', "..#.. .#### #.#.. .###. ..#.# ####. ..#.." },
    { '%', "##... ##..# ...#. ..#.. .#... #..## ...##" }, { '&', ".##.. #..#. #.#.. .#... #.#.# #..#. .##.#" },
    { '\'', "..#.. ..#.. .#..." }, { '(', "...#. ..#.. .#... .#... .#... ..#.. ...#." },
    { ')', ".#... ..#.. ...#. ...#. ...#. ..#.. .#..." }, { '*', "..... ..#.. #.#.# .###. #.#.# ..#.. ....." },
    { '+', "..... ..#.. ..#.. ##### ..#.. ..#.. ....." }, { ',', "..... ..... ..... ..... ..... .##.. ..#.. .#..." },
    { '-', "..... ..... ..... ##### ..... ..... ....." }, { '.', "..... ..... ..... ..... ..... .##.. .##.." },
    { '/', "..... ....# ...#. ..#.. .#... #.... ....." }, { ':', "..... .##.. .##.. ..... .##.. .##.. ....." },
    { ';', "..... .##.. .##.. ..... .##.. ..#.. .#..." }, { '<', "...#. ..#.. .#... #.... .#... ..#.. ...#." },
    { '=', "..... ..... ##### ..... ##### ..... ....." }, { '>', ".#... ..#.. ...#. ....# ...#. ..#.. .#..." },
    { '?', ".###. #...# ....# ...#. ..#.. ..... ..#.." }, { '@', ".###. #...# ....# .##.# #.#.# #.#.# .###." },
    { '[', ".###. .#... .#... .#... .#... .#... .###." }, { '\\', "..... #.... .#... ..#.. ...#. ....# ....." },
    { ']', ".###. ...#. ...#. ...#. ...#. ...#. .###." }, { '^', "..#.. .#.#. #...#" },
    { '_', "..... ..... ..... ..... ..... ..... ..... #####" }, { '`', ".#... ..#.. ...#." },
    { '{', "...#. ..#.. ..#.. .#... ..#.. ..#.. ...#." }, { '|', "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#.." },
    { '}', ".#... ..#.. ..#.. ...#. ..#.. ..#.. .#..." }, { '~', "..... ..... .#... #.#.# ...#. ..... ....." },
    { PixelFont::sectionSign, ".###. #.... .###. #...# .###. ....# .###." },
    { PixelFont::rightTriangle, ".#... .##.. .###. .#### .###. .##.. .#..." },
    { PixelFont::upArrow, "..#.. .###. ##### ..#.. ..#.. ..#.. ..#.." },
    { PixelFont::downArrow, "..#.. ..#.. ..#.. ..#.. ##### .###. ..#.." },
    { 11, "...#. ..##. .###. ####. .###. ..##. ...#." }, // left triangle
    { 12, "..... ..#.. .#... ##### .#... ..#.. ....." }, // left arrow
    { 13, "..... ..#.. ...#. ##### ...#. ..#.. ....." }, // right arrow
    { PixelFont::checkMark, "..... ....# ...#. #.#.. .#..." }, // check mark
    { 15, "..... ..... .###. .###. .###. ..... ....." }, // bullet
    { 16, "..#.. ..##. ..#.# ..#.. .##.. ###.. .#..." }, // note
    { 17, "..#.. ..#.. ##### ..#.. ..#.. ..... #####" }, // plus-minus
    { 18, "..... ..... ..... ..... ..... ..... #.#.#" }, // ellipsis
    // Latin-1 letters without an accent of their own to compose.
    { 0xc6, ".#### #.#.. #.#.. ####. #.#.. #.#.. #.###" }, // AE
    { 0xd0, "###.. #..#. #...# ###.# #...# #..#. ###.." }, // Eth
    { 0xd7, "..... #...# .#.#. ..#.. .#.#. #...# ....." }, // multiplication sign
    { 0xd8, ".###. #..## #.#.# #.#.# #.#.# ##..# .###." }, // O with stroke
    { 0xde, "#.... ####. #...# #...# ####. #.... #...." }, // Thorn
    { 0xdf, ".##.. #..#. #..#. #.#.. #..#. #...# #.##." }, // sharp s
    { 0xe6, "..... ..... ##.#. ..#.# .#### #.#.. .####" }, // ae
    { 0xf0, ".#.#. ..#.. .#.#. .###. #...# #...# .###." }, // eth
    { 0xf7, "..... ..#.. ..... ##### ..... ..#.. ....." }, // division sign
    { 0xf8, "..... ..... .###. #..## #.#.# ##..# .###." }, // o with stroke
    { 0xfe, "..... #.... ####. #...# #...# #...# ####. #.... #...." }, // thorn
    { 0xb0, ".##.. #..#. .##.." }, // degree sign
    { 0xa0, "" }, // no-break space
};

// The Latin-1 letters with an accent: the base letter's glyph with the
// accent drawn above it (rows 0 and 1 over a capital, 2 and 3 over a small
// letter) or, for the cedilla, below it.
enum class Accent
{
    grave,
    acute,
    circumflex,
    tilde,
    diaeresis,
    ring,
    // Takes glyph rows 9 and 10, the two rows right after the seven-row pictures of 'C' and 'c'.
    cedilla
};

struct AccentedLetter
{
    uint8_t character;
    // Supplies the letter's body, and its case picks the accent's rows. An 'i' is swapped for a
    // dotless form.
    char base;
    Accent accent;
};

// The bases are plain ASCII letters with glyphs made from pictures, never another accented letter,
// so the entries can stand in any order.
constexpr AccentedLetter accentedLetters[] = {
    { 0xc0, 'A', Accent::grave },
    { 0xc1, 'A', Accent::acute },
    { 0xc2, 'A', Accent::circumflex },
    { 0xc3, 'A', Accent::tilde },
    { 0xc4, 'A', Accent::diaeresis },
    { 0xc5, 'A', Accent::ring },
    { 0xc7, 'C', Accent::cedilla },
    { 0xc8, 'E', Accent::grave },
    { 0xc9, 'E', Accent::acute },
    { 0xca, 'E', Accent::circumflex },
    { 0xcb, 'E', Accent::diaeresis },
    { 0xcc, 'I', Accent::grave },
    { 0xcd, 'I', Accent::acute },
    { 0xce, 'I', Accent::circumflex },
    { 0xcf, 'I', Accent::diaeresis },
    { 0xd1, 'N', Accent::tilde },
    { 0xd2, 'O', Accent::grave },
    { 0xd3, 'O', Accent::acute },
    { 0xd4, 'O', Accent::circumflex },
    { 0xd5, 'O', Accent::tilde },
    { 0xd6, 'O', Accent::diaeresis },
    { 0xd9, 'U', Accent::grave },
    { 0xda, 'U', Accent::acute },
    { 0xdb, 'U', Accent::circumflex },
    { 0xdc, 'U', Accent::diaeresis },
    { 0xdd, 'Y', Accent::acute },
    { 0xe0, 'a', Accent::grave },
    { 0xe1, 'a', Accent::acute },
    { 0xe2, 'a', Accent::circumflex },
    { 0xe3, 'a', Accent::tilde },
    { 0xe4, 'a', Accent::diaeresis },
    { 0xe5, 'a', Accent::ring },
    { 0xe7, 'c', Accent::cedilla },
    { 0xe8, 'e', Accent::grave },
    { 0xe9, 'e', Accent::acute },
    { 0xea, 'e', Accent::circumflex },
    { 0xeb, 'e', Accent::diaeresis },
    { 0xec, 'i', Accent::grave },
    { 0xed, 'i', Accent::acute },
    { 0xee, 'i', Accent::circumflex },
    { 0xef, 'i', Accent::diaeresis },
    { 0xf1, 'n', Accent::tilde },
    { 0xf2, 'o', Accent::grave },
    { 0xf3, 'o', Accent::acute },
    { 0xf4, 'o', Accent::circumflex },
    { 0xf5, 'o', Accent::tilde },
    { 0xf6, 'o', Accent::diaeresis },
    { 0xf9, 'u', Accent::grave },
    { 0xfa, 'u', Accent::acute },
    { 0xfb, 'u', Accent::circumflex },
    { 0xfc, 'u', Accent::diaeresis },
    { 0xfd, 'y', Accent::acute },
    { 0xff, 'y', Accent::diaeresis },
};

// Two rows of five columns, as the pictures above.
std::array<uint8_t, 2> accentRows (Accent accent)
{
    // The masks use the glyph's own bit order, 0x20 for column 0 down to 0x02 for column 4, so the
    // caller can OR them straight in. The tilde's 0x1a is 0x10 + 0x08 + 0x02, columns 1, 2 and 4.
    // The diaeresis leaves its upper row empty so that the dots sit on the row nearest the letter.
    switch (accent)
    {
    case Accent::grave:
        return { 0x10, 0x08 }; // .#... ..#..
    case Accent::acute:
        return { 0x04, 0x08 }; // ...#. ..#..
    case Accent::circumflex:
        return { 0x08, 0x14 }; // ..#.. .#.#.
    case Accent::tilde:
        return { 0x1a, 0x2c }; // .##.# #.##.
    case Accent::diaeresis:
        return { 0x00, 0x14 }; // ..... .#.#.
    case Accent::ring:
        return { 0x1c, 0x14 }; // .###. .#.#. (the ring closes on the letter)
    case Accent::cedilla:
        return { 0x08, 0x18 }; // ..#.. .##.. below the baseline
    }
    // Each enumerator returns above; only a value outside the enum gets here, and it adds no
    // pixels.
    return { 0, 0 };
}

using Table = std::array<PixelFont::Glyph, 256>;

// Walks the string once with a row and column cursor. For 'A' the first group .###. lands on row 2
// as 0x10 | 0x08 | 0x04 = 0x1c, and the second, #...#, on row 3 as 0x20 | 0x02 = 0x22. An empty
// string leaves the glyph all zero.
PixelFont::Glyph glyphFromPicture (const char* rows)
{
    PixelFont::Glyph glyph {};
    // Rows 0 and 1 are kept free for the accents of capitals.
    int32_t row = 2;
    int32_t column = 0;
    for (const char* p = rows; *p != 0; ++p)
    {
        // A blank takes no column, it only starts the next row. Two blanks together would
        // therefore skip a glyph row.
        if (*p == ' ')
        {
            ++row;
            column = 0;
            continue;
        }
        // Nine rows end at glyph row 10; the height test keeps a longer picture from writing past
        // the array.
        if (*p == '#' && row < PixelFont::glyphHeight)
            glyph[static_cast<size_t> (row)] |= static_cast<uint8_t> (0x20 >> column);
        // Unlit characters advance too, which is what makes '.' work as a spacer.
        ++column;
    }
    return glyph;
}

// Glyphs that fill the whole cell height, so that cells stacked or set side
// by side join: the scroll track, the thumb, the full block and the bars.
void addDrawnGlyphs (Table& table, std::array<bool, 256>& drawn)
{
    PixelFont::Glyph track {}, thumb {}, block {};
    for (int32_t row = 0; row < PixelFont::glyphHeight; ++row)
    {
        // Lights column 2 on even rows only. With twelve rows the last is dark and the next cell's
        // row 0 is lit, so the dots keep their spacing across stacked cells.
        track[static_cast<size_t> (row)] = row % 2 == 0 ? 0x08 : 0x00;
        // Columns 1 to 3, centred on the track's column 2.
        thumb[static_cast<size_t> (row)] = 0x1c;
        // All six columns, including column 5 that the pictures leave blank, so neighbouring cells
        // touch.
        block[static_cast<size_t> (row)] = 0x3f;
    }
    table[PixelFont::scrollTrack] = track;
    table[PixelFont::scrollThumb] = thumb;
    table[19] = block;
    drawn[PixelFont::scrollTrack] = drawn[PixelFont::scrollThumb] = drawn[19] = true;

    // Byte numbers run opposite to the width: 6 lit columns give byte 20, 1 lit column gives byte
    // 25.
    for (int32_t litColumns = 1; litColumns <= 6; ++litColumns)
    {
        const auto character = static_cast<uint8_t> (PixelFont::fullBarCell + 6 - litColumns);
        // The shift brings in zeros for the unlit columns on the right, and the mask drops the
        // bits pushed beyond column 0. For 2 lit columns, 0x3f << 4 = 0x3f0, masked to 0x30, which
        // is columns 0 and 1.
        const auto pattern = static_cast<uint8_t> ((0x3f << (6 - litColumns)) & 0x3f);
        PixelFont::Glyph bar {};
        // Bars light rows 2 to 9 and leave 0, 1, 10 and 11 blank, so they join side by side, while
        // bars in stacked cells stay four rows apart.
        for (int32_t row = 2; row <= 9; ++row)
            bar[static_cast<size_t> (row)] = pattern;
        table[character] = bar;
        drawn[character] = true;
    }
}

// Both arrays are indexed by the byte and must be filled together. Nothing changes them after
// construction, as fontTable() hands out a const reference.
struct FontTable
{
    // Zero-filled first, so a byte that no step writes stays blank.
    Table glyphs {};
    std::array<bool, 256> drawn {};

    FontTable()
    {
        for (const GlyphPicture& picture : pictures)
        {
            glyphs[picture.character] = glyphFromPicture (picture.rows);
            drawn[picture.character] = true;
        }
        // The 'i' picture has its dot on glyph row 2, where a small letter's accent begins, so the
        // two would merge: a grave would give 0x10 | 0x08 on that row. This is the same letter
        // without the dot.
        const PixelFont::Glyph dotlessI = glyphFromPicture ("..... ..... .##.. ..#.. ..#.. ..#.. .###.");
        for (const AccentedLetter& letter : accentedLetters)
        {
            // A copy, so the accent doesn't end up in the plain letter or in the next entry with
            // the same base.
            PixelFont::Glyph glyph = letter.base == 'i' ? dotlessI : glyphs[static_cast<uint8_t> (letter.base)];
            const std::array<uint8_t, 2> rows = accentRows (letter.accent);
            const bool small = letter.base >= 'a' && letter.base <= 'z';
            // The small base letters start on glyph row 4 and the capitals on row 2, which leaves
            // the two rows above them free. 0xe9 ('e' with acute) gets 0x04 on row 2 and 0x08 on
            // row 3; 0xc9 ('E' with acute) gets the same on rows 0 and 1.
            const size_t top = letter.accent == Accent::cedilla ? 9 : (small ? 2 : 0);
            glyph[top] |= rows[0];
            glyph[top + 1] |= rows[1];
            glyphs[letter.character] = glyph;
            drawn[letter.character] = true;
        }
        // Overwrites nothing: no picture or accented letter uses bytes 7, 10 or 19 to 25.
        addDrawnGlyphs (glyphs, drawn);
    }
};

const FontTable& fontTable()
{
    // A function-local static is built on the first call, once even if several threads arrive
    // together, and is ready even when another static object's initialiser asks for a glyph.
    static const FontTable table;
    return table;
}

} // namespace

// The reference points into the static table, so callers may keep it while the program runs. A
// uint8_t can't exceed 255, so the index needs no check.
const PixelFont::Glyph& PixelFont::glyph (uint8_t character) { return fontTable().glyphs[character]; }

// Tells whether a table step claimed the byte, not whether it has lit pixels: 0xa0 gives true,
// byte 0 gives false.
bool PixelFont::hasGlyph (uint8_t character) { return fontTable().drawn[character]; }

bool PixelFont::isLit (uint8_t character, int32_t x, int32_t y)
{
    // Pixels outside the cell count as unlit. The test has to come first: a negative x would be an
    // undefined shift, and a y of 12 would index past the last row.
    if (x < 0 || y < 0 || x >= glyphWidth || y >= glyphHeight)
        return false;
    // For 'A' at (1, 2), 0x20 >> 1 = 0x10 meets row 2's 0x1c, so the pixel is lit.
    return (glyph (character)[static_cast<size_t> (y)] & (0x20 >> x)) != 0;
}

} // namespace gui
