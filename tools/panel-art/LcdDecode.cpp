// Reads the text of the LCD out of a screenshot of the editor panel shown
// with the built-in fonts: each 6 x 12 cell is compared with the glyphs of
// the small inverse, small and big strips (drawn here, as the build draws
// them for the plug-in), a big glyph taking a 2 x 2 block of cells. Prints
// one line per cell row: a big glyph's character stands once (the cells it
// covers are left out), a cell that matches no glyph prints '?'. With
// "inverse", the main area's cells drawn inverse print '#' and the others
// '.' (a selected row or field shows so).
// Usage: lcd_decode <screenshot.png> [main|extra|inverse]
#include "platform/gui/PngCodec.h"
#include "tools/panel-art/PanelArt.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

struct Strip
{
    gui::Image image;
    int32_t frames = 0;
    int32_t width = 0;
    int32_t height = 0;
};

bool near (gui::Colour a, gui::Colour b)
{
    return std::abs (a.r - b.r) <= 8 && std::abs (a.g - b.g) <= 8 && std::abs (a.b - b.b) <= 8;
}

bool sameBlock (const gui::Image& shot, int32_t x, int32_t y, const Strip& strip, int32_t frame)
{
    if (x < 0 || y < 0 || x + strip.width > shot.width() || y + strip.height > shot.height())
        return false;
    for (int32_t row = 0; row < strip.height; ++row)
        for (int32_t column = 0; column < strip.width; ++column)
            if (! near (shot.pixel (x + column, y + row), strip.image.pixel (column, frame * strip.height + row)))
                return false;
    return true;
}

// The frame of the strip the block at (x, y) shows, or -1.
int32_t match (const gui::Image& shot, int32_t x, int32_t y, const Strip& strip)
{
    for (int32_t frame = 0; frame < strip.frames; ++frame)
        if (sameBlock (shot, x, y, strip, frame))
            return frame;
    return -1;
}

char printable (int32_t frame)
{
    const uint8_t character = panel_art::glyphCharacter (frame);
    return character >= 32 && character < 127 ? static_cast<char> (character) : '#';
}

} // namespace

int main (int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf (stderr, "usage: %s <screenshot.png> [main|extra|inverse]\n", argv[0]);
        return 2;
    }
    std::string error;
    const gui::Image shot = gui::readPngFile (argv[1], &error);
    if (shot.width() == 0)
    {
        std::fprintf (stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const std::string area = argc == 3 ? argv[2] : "main";
    const bool extra = area == "extra";
    const bool inverseMap = area == "inverse";
    const gui::Rect cells = extra ? panel_art::extraCells : panel_art::lcdCells;
    const int32_t columns = static_cast<int32_t> (cells.width()) / panel_art::glyphWidth;
    const int32_t rows = static_cast<int32_t> (cells.height()) / panel_art::glyphHeight;

    using namespace panel_art;
    const Strip small {drawGlyphStrip (smallFontFrames, 1, false), smallFontFrames, glyphWidth, glyphHeight};
    const Strip inverse {drawGlyphStrip (inverseFontFrames, 1, true), inverseFontFrames, glyphWidth, glyphHeight};
    const Strip big {drawGlyphStrip (bigFontFrames, 2, false), bigFontFrames, 2 * glyphWidth, 2 * glyphHeight};

    std::vector<std::vector<bool>> covered (static_cast<size_t> (rows), std::vector<bool> (static_cast<size_t> (columns), false));
    for (int32_t row = 0; row < rows; ++row)
    {
        std::string line;
        for (int32_t column = 0; column < columns; ++column)
        {
            if (covered[static_cast<size_t> (row)][static_cast<size_t> (column)])
                continue;
            const int32_t x = cells.left + column * glyphWidth;
            const int32_t y = cells.top + row * glyphHeight;
            // Inverse cells first: an inverse blank is all ink, as the small
            // strip's full bar cell is.
            const int32_t inverted = match (shot, x, y, inverse);
            if (inverseMap)
            {
                line += inverted >= 0 ? '#' : '.';
                continue;
            }
            if (inverted >= 0)
            {
                line += inverted == 0 ? ' ' : printable (inverted);
                continue;
            }
            const int32_t plain = match (shot, x, y, small);
            if (plain > 0)
            {
                line += printable (plain);
                continue;
            }
            // A big glyph first where the cell is blank: its top-left quarter may be.
            const int32_t large = row + 1 < rows && column + 1 < columns ? match (shot, x, y, big) : -1;
            if (large > 0)
            {
                line += printable (large);
                covered[static_cast<size_t> (row)][static_cast<size_t> (column + 1)] = true;
                covered[static_cast<size_t> (row + 1)][static_cast<size_t> (column)] = true;
                covered[static_cast<size_t> (row + 1)][static_cast<size_t> (column + 1)] = true;
                continue;
            }
            line += plain == 0 ? ' ' : '?';
        }
        while (! line.empty() && line.back() == ' ')
            line.pop_back();
        std::printf ("%s\n", line.c_str());
    }
    return 0;
}
