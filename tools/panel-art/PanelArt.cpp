/*
 * Paints the panel's artwork from fixed coordinates and colours, with no picture files read. The
 * drawing helpers keep no state: each paints into the context it is given, and a later fill covers
 * an earlier one, so the order of calls decides what is seen. The background is built from the
 * shaded face upwards, then windows, sliders, meters and lamps, and the title last. The glyph
 * strips take another path: a frame number is turned into a character byte, which the pixel font
 * draws at that frame's height in the strip. drawBuiltinPictures gathers the results under their
 * resource ids.
 */
#include "tools/panel-art/PanelArt.h"

#include "platform/gui/DrawContext.h"
#include "platform/gui/PixelFont.h"

#include <string_view>

namespace panel_art
{
namespace
{

using gui::Colour;
using gui::DrawContext;
using gui::Rect;

// Punctuation in the code table's order (codes 63 to 87).
constexpr std::string_view punctuation = "*+-:.<>;|^/\xA7()\"_'!#,`&?@%";

constexpr Colour panelTop {66, 70, 78, 255};
constexpr Colour panelBottom {38, 41, 47, 255};
constexpr Colour edgeLight {96, 100, 108, 255};
constexpr Colour edgeDark {22, 24, 28, 255};
constexpr Colour bezel {16, 17, 20, 255};
constexpr Colour groove {14, 15, 18, 255};
constexpr Colour grooveLight {84, 88, 96, 255};
constexpr Colour tick {110, 114, 122, 255};
constexpr Colour placeFill {28, 30, 34, 255};
constexpr Colour placeEdge {74, 78, 86, 255};
constexpr Colour label = panelLabel;
constexpr Colour title = panelTitle;
constexpr Colour handleTop {214, 218, 224, 255};
constexpr Colour handleBody {150, 155, 163, 255};
constexpr Colour handleEdgeLight {240, 242, 246, 255};
constexpr Colour handleGrip {92, 96, 104, 255};
constexpr Colour handleMark {250, 250, 250, 255};

// Blends from a (t = 0) to b (t = 1); t must stay in that range for the channels to fit a byte.
// The cast cuts off the fraction, so 0.5 is added to round: halfway from 66 to 38 gives 52.5,
// stored as 52. The result is opaque whatever the alphas of a and b.
Colour mix (Colour a, Colour b, double t)
{
    auto channel = [t] (uint8_t x, uint8_t y) { return static_cast<uint8_t> (x + (y - x) * t + 0.5); };
    return {channel (a.r, b.r), channel (a.g, b.g), channel (a.b, b.b), 255};
}

} // namespace

void drawPanelFace (DrawContext& context)
{
    // Dividing by the height less one makes the last row exactly panelBottom; the double keeps the
    // quotient from being cut to 0.
    for (int32_t y = 0; y < backgroundHeight; ++y)
        context.fillRect ({0, y, backgroundWidth, y + 1}, mix (panelTop, panelBottom, double (y) / (backgroundHeight - 1)));
    context.fillRect ({0, 0, backgroundWidth, 1}, edgeLight);
    context.fillRect ({0, 0, 1, backgroundHeight}, edgeLight);
    // The dark edges come after the light ones and so own the two corners they share, upper right
    // and lower left.
    context.fillRect ({0, backgroundHeight - 1, backgroundWidth, backgroundHeight}, edgeDark);
    context.fillRect ({backgroundWidth - 1, 0, backgroundWidth, backgroundHeight}, edgeDark);
}

// A window sunk into the panel: a dark bezel, a light lower-right edge and the blank LCD.
void drawLcdWindow (DrawContext& context, Rect window, int32_t bezelWidth)
{
    // The light lines lie in the outermost row and column of the bezel, so bezelWidth must be at
    // least 1 or the window's own fill covers them. For lcdWindow with a bezel of 4, outer is 184,
    // 46 to 552, 226, with the light lines at row 225 and column 551.
    const Rect outer {window.left - bezelWidth, window.top - bezelWidth, window.right + bezelWidth, window.bottom + bezelWidth};
    context.fillRect (outer, bezel);
    context.fillRect ({outer.left, outer.bottom - 1, outer.right, outer.bottom}, edgeLight);
    context.fillRect ({outer.right - 1, outer.top, outer.right, outer.bottom}, edgeLight);
    context.fillRect (window, lcdBackground);
}

void drawCentredText (DrawContext& context, std::string_view text, int32_t centreX, int32_t top, Colour colour, int32_t scale)
{
    // The font measures unscaled text, so the width is scaled before it is halved.
    const int32_t width = gui::PixelFont::textWidth (text) * scale;
    context.drawText (text, centreX - width / 2, top, colour, scale);
}

void drawSliderTrack (DrawContext& context, Rect rect, int32_t travel, int32_t handleHeight)
{
    const int32_t centre = rect.left + static_cast<int32_t> (rect.width()) / 2;
    context.fillRect ({centre - 1, rect.top + 4, centre + 2, rect.bottom - 4}, groove);
    context.fillRect ({centre + 2, rect.top + 4, centre + 3, rect.bottom - 4}, grooveLight);
    // The handle's centre at the top of its travel. The rect's height must equal travel plus
    // handle height for the last tick to meet the lowest position: 80 + 18 = 98, and 98 + 160 =
    // 258, which is 18 above the bottom at 276.
    const int32_t first = rect.top + handleHeight / 2;
    for (int32_t i = 0; i <= 10; ++i)
    {
        // Multiplying before dividing keeps the rounding from adding up: with a travel of 98 the
        // second tick is 9 down and the last exactly 98.
        const int32_t y = first + travel * i / 10;
        const int32_t length = i % 5 == 0 ? 5 : 3;
        context.fillRect ({centre - 4 - length, y, centre - 4, y + 1}, tick);
        context.fillRect ({centre + 5, y, centre + 5 + length, y + 1}, tick);
    }
}

void drawPlace (DrawContext& context, Rect place)
{
    // Rects exclude their right and bottom edges, so filling all and then an inset of one pixel
    // leaves an even border.
    context.fillRect (place, placeEdge);
    context.fillRect ({place.left + 1, place.top + 1, place.right - 1, place.bottom - 1}, placeFill);
}

// A slider handle: a cap lit from above with grip lines and a centre mark
// across its middle, where the track's ticks point.
gui::Image drawSliderHandle (int32_t width, int32_t height)
{
    gui::Image handle (width, height, handleBody);
    DrawContext context (handle, handle.bounds());
    for (int32_t y = 1; y < height - 1; ++y)
        context.fillRect ({1, y, width - 1, y + 1}, mix (handleTop, handleBody, double (y) / (height - 1)));
    context.fillRect ({0, 0, width, 1}, handleEdgeLight);
    context.fillRect ({0, 0, 1, height}, handleEdgeLight);
    context.fillRect ({0, height - 1, width, height}, edgeDark);
    context.fillRect ({width - 1, 0, width, height}, edgeDark);
    const int32_t middle = height / 2;
    // An even height has no middle row, so the offsets are lopsided to look symmetrical: at height
    // 36 the grips are rows 10, 13, 22 and 25 about the mark on rows 17 and 18.
    for (int32_t offset : {-8, -5, 4, 7})
        context.fillRect ({3, middle + offset, width - 3, middle + offset + 1}, handleGrip);
    context.fillRect ({1, middle - 1, width - 1, middle + 1}, handleMark);
    return handle;
}

namespace
{

void drawSliders (DrawContext& context)
{
    for (int32_t k = 0; k < 8; ++k)
    {
        // The height of 196 is the travel of 160 plus the handle's 36; change them together. The
        // two lamp places stack from row 8 to 27, and the label starts right below at 28.
        const Rect rect {600 + 38 * k, 80, 617 + 38 * k, 276};
        drawSliderTrack (context, rect, 160, 36);
        const int32_t lampX = 602 + 38 * k;
        drawPlace (context, Rect::fromSize (lampX, 8, 11, 10));
        drawPlace (context, Rect::fromSize (lampX, 18, 11, 10));
        drawCentredText (context, "MIX" + std::to_string (k + 1), rect.left + 8, 28, label);
    }
    const char* const gainLabels[] = {"GAIN IN", "GAIN OUT"};
    for (int32_t j = 0; j < 2; ++j)
    {
        const Rect rect {55 + 58 * j, 142, 109 + 58 * j, 276};
        drawSliderTrack (context, rect, 98, 36);
        drawCentredText (context, gainLabels[j], rect.left + 27, 131, label);
    }
}

// The first four meters' ladders: twelve segments each, ten pixels apart.
void drawMeters (DrawContext& context)
{
    for (int32_t m = 0; m < 4; ++m)
    {
        // The extra 13 pixels part the input pair from the output pair: x is 47, 70, 106 and 129.
        const int32_t x = 47 + 23 * m + (m >= 2 ? 13 : 0);
        for (int32_t s = 0; s < 12; ++s)
            drawPlace (context, Rect::fromSize (x, 13 + 10 * s, 11, 8));
    }
    // Each pair is 34 pixels wide (23 + 11), so its middle is 17 from its left edge.
    drawCentredText (context, "IN", 47 + 17, 0, label);
    drawCentredText (context, "OUT", 106 + 17, 0, label);
}

void drawStatusLamps (DrawContext& context)
{
    drawPlace (context, Rect::fromSize (189, 254, 11, 10));
    context.drawText ("OVER", 202, 253, label);
    drawPlace (context, Rect::fromSize (230, 254, 11, 10));
    context.drawText ("BYPASS", 243, 253, label);
}

} // namespace

void drawPanelParts (DrawContext& context)
{
    drawPanelFace (context);
    drawLcdWindow (context, lcdWindow, 4);
    drawLcdWindow (context, extraWindow, 3);
    drawSliders (context);
    drawMeters (context);
    drawStatusLamps (context);
}

void drawTitle (DrawContext& context, int32_t left, int32_t top)
{
    context.drawText ("ZORVAN", left, top, title, 2);
    context.drawText ("CONVOLUTION", left, top + 22, label);
}

// Undoes the code table range by range; zero follows nine, hence its own case. Frame 0 and any
// number outside the table give a blank.
uint8_t glyphCharacter (int32_t frame)
{
    if (frame >= 1 && frame <= 26)
        return static_cast<uint8_t> ('A' + frame - 1);
    if (frame >= 27 && frame <= 52)
        return static_cast<uint8_t> ('a' + frame - 27);
    if (frame >= 53 && frame <= 61)
        return static_cast<uint8_t> ('1' + frame - 53);
    if (frame == 62)
        return '0';
    // The range must match the string's 25 characters. The cast keeps the byte 0xA7 positive where
    // char is signed.
    if (frame >= 63 && frame <= 87)
        return static_cast<uint8_t> (punctuation[static_cast<size_t> (frame - 63)]);
    if (frame >= 88 && frame <= 93)
        return static_cast<uint8_t> (gui::PixelFont::fullBarCell + 5 - (frame - 88)); // one lit column first
    if (frame >= 94 && frame <= 107)
        return static_cast<uint8_t> (6 + frame - 94);
    return ' ';
}

// Frame k starts at row k * 12 * scale, so frame 2 of the big strip starts at row 48. The image
// begins as all paper, which leaves blank frames in that colour.
gui::Image drawGlyphStrip (int32_t frames, int32_t scale, bool inverse)
{
    const Colour paper = inverse ? lcdInk : lcdBackground;
    const Colour ink = inverse ? lcdBackground : lcdInk;
    gui::Image strip (glyphWidth * scale, glyphHeight * scale * frames, paper);
    DrawContext context (strip, strip.bounds());
    for (int32_t frame = 0; frame < frames; ++frame)
    {
        const char character = static_cast<char> (glyphCharacter (frame));
        context.drawText (std::string_view (&character, 1), 0, frame * glyphHeight * scale, ink, scale);
    }
    return strip;
}

gui::Image drawBackground()
{
    gui::Image panel (backgroundWidth, backgroundHeight, panelBottom);
    DrawContext context (panel, panel.bounds());
    drawPanelParts (context);
    drawTitle (context, 440, 238);
    return panel;
}

// LcdDecode.cpp repeats these scales and inverse flags to compare a screenshot with the strips, so
// change both together.
std::vector<std::pair<int32_t, gui::Image>> drawBuiltinPictures()
{
    std::vector<std::pair<int32_t, gui::Image>> pictures;
    pictures.emplace_back (backgroundId, drawBackground());
    pictures.emplace_back (handleId, drawSliderHandle (handleWidth, handleHeight));
    pictures.emplace_back (smallFontId, drawGlyphStrip (smallFontFrames, 1, false));
    pictures.emplace_back (inverseFontId, drawGlyphStrip (inverseFontFrames, 1, true));
    pictures.emplace_back (bigFontId, drawGlyphStrip (bigFontFrames, 2, false));
    return pictures;
}

} // namespace panel_art
