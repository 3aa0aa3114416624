/*
 * Draws the test skin's pictures in flat, known colours that a test can look up on a rendered
 * panel. Small helpers each build one kind of picture, stacking the frames of a strip from top to
 * bottom, and drawTestSkinPictures calls them with the sizes and pairs each result with its file
 * name. The font strips are not drawn anew: the built-in ones are made first and then recoloured
 * pixel by pixel.
 */
#include "tools/panel-art/TestSkinArt.h"

#include "platform/gui/DrawContext.h"
#include "tools/panel-art/PanelArt.h"

#include <cstdint>

namespace panel_art
{
namespace
{

gui::Image solid (int32_t width, int32_t height, gui::Colour colour)
{
    return gui::Image (width, height, colour);
}

// Three frames one above the other, frame k in testLampFrames[k].
gui::Image lampStrip (int32_t width, int32_t frameHeight)
{
    // No fill colour is given because the three frames cover the whole strip; with a frame height
    // of 10 they start at rows 0, 10 and 20.
    gui::Image strip (width, frameHeight * 3);
    gui::DrawContext context (strip, strip.bounds());
    for (int32_t frame = 0; frame < 3; ++frame)
        context.fillRect (gui::Rect::fromSize (0, frame * frameHeight, width, frameHeight), testLampFrames[frame]);
    return strip;
}

// A button face: the released look above a darker pressed look.
gui::Image buttonFace (int32_t width, int32_t lookHeight, gui::Colour colour)
{
    gui::Image face (width, lookHeight * 2, colour);
    gui::DrawContext context (face, face.bounds());
    // Halving each channel gives the pressed look a colour of its own: {0, 120, 250} becomes {0,
    // 60, 125}.
    const gui::Colour pressed {uint8_t (colour.r / 2), uint8_t (colour.g / 2), uint8_t (colour.b / 2), 255};
    context.fillRect (gui::Rect::fromSize (0, lookHeight, width, lookHeight), pressed);
    return face;
}

// A knob strip: frame k shows a bar k pixels long.
gui::Image knobStrip (int32_t side, int32_t frames)
{
    gui::Image strip (side, side * frames, gui::Colour {50, 50, 60, 255});
    gui::DrawContext context (strip, strip.bounds());
    for (int32_t frame = 0; frame < frames; ++frame)
        context.fillRect (gui::Rect::fromSize (0, frame * side + side / 2 - 1, frame * side / (frames - 1), 3), testHandle);
    return strip;
}

// A built-in glyph strip in the test skin's colours.
gui::Image recoloured (gui::Image strip, bool inverse)
{
    // With either flag lcdBackground becomes testLcdPaper and lcdInk becomes testLcdInk. The flag
    // only settles which of the two is matched by value.
    const gui::Colour paper = inverse ? testLcdInk : testLcdPaper;
    const gui::Colour ink = inverse ? testLcdPaper : testLcdInk;
    const gui::Colour builtinPaper = inverse ? lcdInk : lcdBackground;
    for (int32_t y = 0; y < strip.height(); ++y)
        for (int32_t x = 0; x < strip.width(); ++x)
        {
            uint8_t* const pixel = strip.row (y) + 4 * x;
            // Whatever is not exactly the paper colour becomes ink, so the strip must hold just
            // the two LCD colours, without blended edges.
            const bool isPaper = pixel[0] == builtinPaper.r && pixel[1] == builtinPaper.g && pixel[2] == builtinPaper.b;
            const gui::Colour colour = isPaper ? paper : ink;
            pixel[0] = colour.r;
            pixel[1] = colour.g;
            pixel[2] = colour.b;
            pixel[3] = 255;
        }
    return strip;
}

} // namespace

// The generator joins these names to its folder as they are, so they must stay plain file names.
std::vector<std::pair<std::string, gui::Image>> drawTestSkinPictures()
{
    std::vector<std::pair<std::string, gui::Image>> pictures;
    pictures.emplace_back ("handle.png", solid (17, 36, testHandle));
    pictures.emplace_back ("hhandle.png", solid (20, 16, testHorizontalHandle));
    pictures.emplace_back ("padhandle.png", solid (12, 12, testPadHandle));
    pictures.emplace_back ("knob.png", knobStrip (40, 31));
    pictures.emplace_back ("slotlamp.png", lampStrip (6, 5));
    pictures.emplace_back ("lamp.png", lampStrip (11, 10));
    pictures.emplace_back ("meter.png", lampStrip (8, 6));
    pictures.emplace_back ("button.png", buttonFace (30, 15, testButton));
    pictures.emplace_back ("buttonoff.png", buttonFace (30, 15, testButtonOff));
    pictures.emplace_back ("bypass.png", buttonFace (24, 12, testButton));
    pictures.emplace_back ("font1.png", recoloured (drawGlyphStrip (smallFontFrames, 1, false), false));
    pictures.emplace_back ("fontneg.png", recoloured (drawGlyphStrip (inverseFontFrames, 1, true), true));
    pictures.emplace_back ("font2.png", recoloured (drawGlyphStrip (bigFontFrames, 2, false), false));
    return pictures;
}

} // namespace panel_art
