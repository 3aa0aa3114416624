/*
 * Checks the built-in panel pictures pixel by pixel, against the pixel font and against one
 * another. Each picture is decoded from PNG data by its id. Strip 200 is the reference: its frames
 * are compared with the font through a code table, and the inverse strip 201, the double-size
 * strip 202 and the LCD windows of background 100 are compared with it. The last test registers
 * the pictures as the kit's resources, which is shared state, and clears the provider again at its
 * end.
 */
#include "platform/gui/Bitmap.h"
#include "platform/gui/PixelFont.h"
#include "platform/gui/PngCodec.h"
#include "tests/platform/gui/GuiTestSupport.h"
#include "tools/panel-art/BuiltinPanelArt.h"

#include <gtest/gtest.h>
#include <map>

namespace panel_art_test
{

gui::Image builtin (int32_t id)
{
    std::string error;
    gui::Image picture = gui::decodePng (panel_art::builtinPicture (id), &error);
    // A plain EXPECT, because the fatal ASSERT macros cannot be used in a function that returns a
    // value. A caller therefore goes on with an empty picture after a failure.
    EXPECT_FALSE (picture.isEmpty()) << id << ": " << error;
    return picture;
}

// Frame k of a strip as its bytes.
std::vector<uint8_t> frameBytes (const gui::Image& strip, int32_t frame, int32_t frameHeight)
{
    // Four bytes a pixel, rows taken from top to bottom: frame 2 of a strip with 12-row frames is
    // rows 24 to 35.
    std::vector<uint8_t> bytes;
    for (int32_t y = frame * frameHeight; y < (frame + 1) * frameHeight; ++y)
        bytes.insert (bytes.end(), strip.row (y), strip.row (y) + strip.width() * 4);
    return bytes;
}

// The LCD's character code table: the character bytes of each code, in the
// table's rows (blank, capitals, small letters, digits 1-9 then 0,
// punctuation, the bar cells with one to six segments lit, the symbols).
std::map<int32_t, uint8_t> codeTable()
{
    // The blocks below join without a gap and fill codes 0 to 107: letters from 1 and 27, digits
    // from 53, punctuation from 63, bars from 88 and symbols from 94.
    std::map<int32_t, uint8_t> codes;
    codes[0] = 32;
    for (int32_t i = 0; i < 26; ++i)
    {
        codes[1 + i] = static_cast<uint8_t> (65 + i);
        codes[27 + i] = static_cast<uint8_t> (97 + i);
    }
    for (int32_t i = 0; i < 9; ++i)
        codes[53 + i] = static_cast<uint8_t> (49 + i);
    // Zero follows nine here, so it cannot be part of the loop above.
    codes[62] = 48;
    const uint8_t punctuation[]
        = {42, 43, 45, 58, 46, 60, 62, 59, 124, 94, 47, 167, 40, 41, 34, 95, 39, 33, 35, 44, 96, 38, 63, 64, 37};
    for (int32_t i = 0; i < 25; ++i)
        codes[63 + i] = punctuation[i];
    // The bytes fall as the segments rise: code 88 is byte 25 with one segment lit, code 93 is
    // byte 20 with six.
    const uint8_t bars[] = {25, 24, 23, 22, 21, 20};
    for (int32_t i = 0; i < 6; ++i)
        codes[88 + i] = bars[i];
    for (int32_t i = 0; i < 14; ++i)
        codes[94 + i] = static_cast<uint8_t> (6 + i);
    return codes;
}

TEST (PanelArt, PicturesHaveTheirExactSizes)
{
    // The strip heights are frame counts times frame heights: 1296 is 108 frames of 12 rows, 1128
    // is 94 of 12 and 2256 is 94 of 24. Strips 201 and 202 thus stop before the 14 symbols at
    // codes 94 to 107.
    struct SizeCase
    {
        int32_t id;
        int32_t width;
        int32_t height;
    };
    for (const SizeCase c :
        {SizeCase {100, 931, 279}, SizeCase {104, 17, 36}, SizeCase {200, 6, 1296}, SizeCase {201, 6, 1128}, SizeCase {202, 12, 2256}})
    {
        const gui::Image picture = builtin (c.id);
        EXPECT_EQ (picture.width(), c.width) << c.id;
        EXPECT_EQ (picture.height(), c.height) << c.id;
        EXPECT_TRUE (picture.isOpaque()) << c.id;
    }
    EXPECT_EQ (panel_art::builtinPictureIds(), (std::vector<int32_t> {100, 104, 200, 201, 202}));
    // An unknown id gives empty data.
    EXPECT_TRUE (panel_art::builtinPicture (0).empty());
    EXPECT_TRUE (panel_art::builtinPicture (300).empty());
}

TEST (PanelArt, EachStripFrameIsItsCodesCharacterInThePixelFont)
{
    const gui::Image strip = builtin (200);
    // The paper colour is read from the blank glyph's corner and the ink is its complement, so the
    // test fixes the relation and no particular colours: a paper red of 200 would demand an ink
    // red of 55.
    const gui::Colour paper = strip.pixel (0, 0);
    const gui::Colour ink {uint8_t (255 - paper.r), uint8_t (255 - paper.g), uint8_t (255 - paper.b), 255};
    for (const auto& [code, character] : codeTable())
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 6; ++x)
                ASSERT_EQ (strip.pixel (x, code * 12 + y), gui::PixelFont::isLit (character, x, y) ? ink : paper)
                    << "code " << code << " (byte " << int (character) << ") at " << x << ", " << y;
}

TEST (PanelArt, NoTwoGlyphsAreEqualAndTheBlankIsUniform)
{
    const gui::Image strip = builtin (200);
    std::vector<std::vector<uint8_t>> frames;
    for (int32_t frame = 0; frame < 108; ++frame)
        frames.push_back (frameBytes (strip, frame, 12));
    // Starting at a + 1 compares each pair once and no frame with itself.
    for (size_t a = 0; a < frames.size(); ++a)
        for (size_t b = a + 1; b < frames.size(); ++b)
            EXPECT_FALSE (frames[a] == frames[b]) << "frames " << a << " and " << b << " are equal";
    const gui::Colour paper = strip.pixel (0, 0);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 6; ++x)
            ASSERT_EQ (strip.pixel (x, y), paper);
    // Every printable character of the menus' font is drawn and distinct.
    for (int32_t c = 33; c < 127; ++c)
    {
        EXPECT_TRUE (gui::PixelFont::hasGlyph (uint8_t (c))) << c;
        for (int32_t d = c + 1; d < 127; ++d)
            EXPECT_FALSE (gui::PixelFont::glyph (uint8_t (c)) == gui::PixelFont::glyph (uint8_t (d)))
                << char (c) << " and " << char (d);
    }
    // Latin-1's letters too ("Räume" must not read "R ume"), each its own
    // and none an ASCII letter's; its control range stays blank.
    for (int32_t c = 192; c < 256; ++c)
    {
        EXPECT_TRUE (gui::PixelFont::hasGlyph (uint8_t (c))) << c;
        for (int32_t d = 33; d < 256; ++d)
        {
            // Leaves out the character itself and the range 127 to 191, where glyphs may be blank
            // and so equal.
            if (d != c && (d < 127 || d >= 192))
            {
                EXPECT_FALSE (gui::PixelFont::glyph (uint8_t (c)) == gui::PixelFont::glyph (uint8_t (d))) << c << " and " << d;
            }
        }
    }
    EXPECT_FALSE (gui::PixelFont::hasGlyph (0x80));
}

TEST (PanelArt, TheBarCellsLightOneToSixColumnsFromTheLeft)
{
    for (int32_t segments = 1; segments <= 6; ++segments)
    {
        // Three segments, for example, are byte 23, with columns 0 to 2 lit and 3 to 5 dark.
        const auto character = static_cast<uint8_t> (26 - segments);
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_EQ (gui::PixelFont::isLit (character, x, 5), x < segments) << segments << " segments, column " << x;
    }
}

TEST (PanelArt, TheInverseAndBigStripsFollowTheSmallOne)
{
    const gui::Image small = builtin (200);
    const gui::Image inverse = builtin (201);
    const gui::Image big = builtin (202);
    // Stops after 94 frames, where the inverse and big strips end, although the small one goes on.
    for (int32_t y = 0; y < 94 * 12; ++y)
        for (int32_t x = 0; x < 6; ++x)
        {
            const gui::Colour c = small.pixel (x, y);
            ASSERT_EQ (inverse.pixel (x, y), (gui::Colour {uint8_t (255 - c.r), uint8_t (255 - c.g), uint8_t (255 - c.b), 255}))
                << x << ", " << y;
            // One small pixel covers a block of two by two in the big strip: 5, 3 becomes columns
            // 10 and 11 of rows 6 and 7.
            for (int32_t dy = 0; dy < 2; ++dy)
                for (int32_t dx = 0; dx < 2; ++dx)
                    ASSERT_EQ (big.pixel (2 * x + dx, 2 * y + dy), c) << x << ", " << y;
        }
}

TEST (PanelArt, TheBackgroundsLcdWindowsHaveTheBlankGlyphsColour)
{
    // The margins noted below are given as left, right, top and bottom: 194 - 6 = 188, 542 + 6 =
    // 548, 53 - 3 = 50 and 221 + 1 = 222.
    const gui::Image panel = builtin (100);
    const gui::Colour blank = builtin (200).pixel (0, 0);
    // The cells with their margins: 194,53 to 542,221 grown by 6, 6, 3, 1;
    // 595,41 to 889,77 grown by 3, 3, 2 and nothing below.
    for (const gui::Rect window : {gui::Rect {188, 50, 548, 222}, gui::Rect {592, 39, 892, 77}})
        for (int32_t y = window.top; y < window.bottom; ++y)
            for (int32_t x = window.left; x < window.right; ++x)
                ASSERT_EQ (panel.pixel (x, y), blank) << x << ", " << y;
    // Both points lie just outside the first window, one column to its left and on the first row
    // below it, since right and bottom are exclusive. They prove that the window is not larger
    // than expected.
    EXPECT_NE (panel.pixel (187, 100), blank);
    EXPECT_NE (panel.pixel (300, 222), blank);
}

TEST (PanelArt, RegisteredPicturesAreTheKitsResources)
{
    panel_art::registerBuiltinPictures();
    const gui::Bitmap background (100);
    EXPECT_EQ (background.width(), 931);
    EXPECT_EQ (background.height(), 279);
    gui_test_support::CapturedLog log;
    for (const int32_t missing : {0, 300, 401, -1})
    {
        const auto bitmap = gui::Bitmap::fromResource (missing);
        EXPECT_EQ (bitmap->width(), 0) << missing;
        EXPECT_EQ (bitmap->height(), 0) << missing;
    }
    EXPECT_TRUE (log.lines().empty()); // an id without a picture is no failure
    // Clears the provider so that later tests do not find these pictures. The check after it shows
    // that id 100 then has no picture.
    gui::Bitmap::setResourceProvider ({});
    EXPECT_EQ (gui::Bitmap (100).width(), 0);
}

} // namespace panel_art_test
