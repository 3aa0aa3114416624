// Pixels to text: the panel rendered offscreen with the LCD view on a real
// display server, read back cell by cell against the glyph strips, equals
// the display's own text dump of its screen. The display reaches the view
// only through the port's 100104 answer, so this checks the whole road:
// screen, glyph grid, message, cell views, strips and renderer.
#include "display/lcd/ScreenDump.h"
#include "editor/LcdPanelView.h"
#include "tests/display/support/DisplayHarness.h"
#include "tests/editor/support/FakeMessagePort.h"
#include "tools/panel-art/BuiltinPanelArt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace lcd_pixels_test
{

constexpr int32_t backgroundResource = 100; // the built-in panel background

bool sameBlock (const gui::Image& image, int32_t x, int32_t y, const gui::Image& strip, int32_t frameY, int32_t width, int32_t height)
{
    for (int32_t row = 0; row < height; ++row)
        for (int32_t column = 0; column < width; ++column)
            if (image.pixel (x + column, y + row) != strip.pixel (column, frameY + row))
                return false;
    return true;
}

bool uniformBlock (const gui::Image& image, int32_t x, int32_t y, int32_t width, int32_t height)
{
    for (int32_t row = 0; row < height; ++row)
        for (int32_t column = 0; column < width; ++column)
            if (image.pixel (x + column, y + row) != image.pixel (x, y))
                return false;
    return true;
}

// The character whose glyph of font `map` the block at (x, y) shows; '?' for none.
char decodeGlyph (const gui::Image& image, int32_t x, int32_t y, const LcdPanelView::FontGrid& font, const GlyphMap& map)
{
    const gui::Image& strip = font.strip->image();
    for (int32_t frame = 0; frame < font.frames && (frame + 1) * font.glyphHeight <= strip.height(); ++frame)
        if (sameBlock (image, x, y, strip, frame * font.glyphHeight, font.glyphWidth, font.glyphHeight))
            return dumpCharForFrame (map, frame);
    return '?';
}

// The panel's LCD read back in dumpText's form, taking each cell's font
// from the screen's glyph maps. A big glyph lives in the top-left cell of
// its two-by-two block and covers the other three, which the page left
// blank (their small views lie under the big ones).
std::string decodePanel (const gui::Image& image, const LcdPanelView& view, const LcdScreen& screen)
{
    const LcdPanelView::FontSet& set = view.fontSet (0);
    const LcdPlacement& place = view.placement();
    std::vector<std::string> maps;
    std::istringstream mapLines (dumpMaps (screen));
    for (std::string line; std::getline (mapLines, line);)
        maps.push_back (line);
    std::vector<std::string> covered (maps.size(), std::string (static_cast<size_t> (screen.columns()), ' '));

    std::string text;
    for (int32_t row = 0; row < static_cast<int32_t> (maps.size()); ++row)
    {
        const bool extra = row >= screen.rows();
        const int32_t areaRow = extra ? row - screen.rows() : row;
        const std::string& mapLine = maps[static_cast<size_t> (row)];
        for (int32_t column = 0; column < static_cast<int32_t> (mapLine.size()); ++column)
        {
            const char mapCode = mapLine[static_cast<size_t> (column)];
            const int32_t x = (extra ? place.extraX : place.displayX) + column * 6;
            const int32_t y = (extra ? place.extraY : place.displayY) + areaRow * 12;
            if (covered[static_cast<size_t> (row)][static_cast<size_t> (column)] == 'x'
                || (extra && column >= set.fonts[0].extraColumns))
                text += ' '; // under a big glyph (drawn above the small ones), or beyond the extra area
            else if (mapCode == '0' || mapCode == 'a' || mapCode == '1' || mapCode == 'b')
            {
                const int32_t map = (mapCode == '0' || mapCode == 'a') ? 0 : 1;
                text += decodeGlyph (image, x, y, set.fonts[static_cast<size_t> (map)], screen.glyphMap (map));
            }
            else if ((mapCode == '2' || mapCode == 'c') && column % 2 == 0 && areaRow % 2 == 0 && column / 2 < set.fonts[2].columns
                     && areaRow / 2 < (extra ? set.fonts[2].extraRows : set.fonts[2].mainRows))
            {
                text += decodeGlyph (image, x, y, set.fonts[2], screen.glyphMap (2));
                for (const auto& [down, right] : {std::pair {0, 1}, std::pair {1, 0}, std::pair {1, 1}})
                    if (static_cast<size_t> (row + down) < covered.size() && column + right < screen.columns())
                        covered[static_cast<size_t> (row + down)][static_cast<size_t> (column + right)] = 'x';
            }
            else
                text += uniformBlock (image, x, y, 6, 12) ? ' ' : '?';
        }
        text += '\n';
    }
    return text;
}

// A display server on the fake port, and the panel that shows it.
struct Panel
{
    explicit Panel (bool compact = false) : display (options (&port, compact))
    {
        panel_art::registerBuiltinPictures();
        frame.setBackground (gui::makeRef<gui::Bitmap> (backgroundResource));
    }

    static DisplayHarness::Options options (FakeMessagePort* port, bool compact)
    {
        DisplayHarness::Options chosen;
        chosen.port = port;
        chosen.compact = compact;
        return chosen;
    }

    // Renders the panel as the display's screen stands now and reads it back.
    std::string pixelsAsText()
    {
        port.attachServer (&display.server());
        const SkinModel& skin = display.server().skin();
        LcdPanelView view (display.server(), cache, used, skin.fileStoreRef(), skin, &port);
        int32_t tag = 26;
        view.open (nullptr, tag, frame, 0);
        view.update (0);
        gui::Image image;
        frame.render (image);
        return decodePanel (image, view, display.server().screen());
    }

    FakeMessagePort port;
    DisplayHarness display;
    EditorFrame frame {931, 279, &port, ReadOnly::no};
    BitmapCache cache;
    NamedBitmapList used;
};

class GoldenPixels : public testing::TestWithParam<std::string>
{
};

TEST_P (GoldenPixels, TheRenderedLcdReadsAsTheDisplaysText)
{
    const std::string path = std::string (ZORVAN_DISPLAY_GOLDEN_DIR) + "/" + GetParam();
    Panel panel (DisplayHarness::goldenIsCompact (path));
    const DisplayHarness::Golden golden = DisplayHarness::runGolden (path, panel.display);
    ASSERT_TRUE (golden.error.empty()) << golden.error;
    ASSERT_EQ (golden.actualText, golden.expectedText); // the screen is the golden one
    EXPECT_EQ (panel.pixelsAsText(), golden.expectedText);
}

std::vector<std::string> goldenFiles()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (ZORVAN_DISPLAY_GOLDEN_DIR))
        if (entry.path().extension() == ".txt")
            names.push_back (entry.path().filename().string());
    std::sort (names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P (Files, GoldenPixels, testing::ValuesIn (goldenFiles()), [] (const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param.substr (0, info.param.size() - 4);
    for (char& c : name)
        if (! std::isalnum (static_cast<unsigned char> (c)))
            c = '_';
    return name;
});

TEST (LcdPixels, TheProgramPageAndGlyphsOfEveryFontReadAsTheDisplaysText)
{
    Panel panel;
    panel.display.leaveBoot();
    LcdScreen& screen = panel.display.server().screen();
    screen.printAt (Text ("BIG 42"), 10, 2, GlyphMap::big, 0, Wrap::no);
    screen.printAt (Text ("Inverse #1"), 0, 9, GlyphMap::smallInverse, 0, Wrap::no);
    screen.printAt (Text ("Blinking"), 30, 9, GlyphMap::smallNormal, 1, Wrap::no);
    screen.printAt (Text ("extra: a-z"), 0, 15, GlyphMap::smallNormal, 0, Wrap::no);
    const std::string expected = dumpText (screen);
    EXPECT_NE (expected.find ("Inverse #1"), std::string::npos);
    EXPECT_EQ (panel.pixelsAsText(), expected);
}

} // namespace lcd_pixels_test
