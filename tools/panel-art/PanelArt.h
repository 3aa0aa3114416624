// The built-in artwork of the editor panel, drawn by code: the panel
// background (resource 100), the slider handle (104) and the three LCD
// glyph strips (200 small, 201 small inverse, 202 big). Each glyph is a
// character of the kit's pixel font, in the order of the LCD's character
// code table: frame 0 the blank, then A-Z, a-z, the digits 1-9 and 0, the
// punctuation, the six bar cells and the fourteen symbols of bytes 6 to 19.
#pragma once

#include "platform/gui/DrawContext.h"
#include "platform/gui/GuiTypes.h"
#include "platform/gui/Image.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace panel_art
{

constexpr int32_t backgroundId = 100;
constexpr int32_t handleId = 104; // the handle of a slider whose skin gives no picture
constexpr int32_t smallFontId = 200;
constexpr int32_t inverseFontId = 201;
constexpr int32_t bigFontId = 202;

constexpr int32_t backgroundWidth = 931;
constexpr int32_t backgroundHeight = 279;
constexpr int32_t handleWidth = 17;  // the built-in sliders' narrow width
constexpr int32_t handleHeight = 36; // their rect's height less their travel
constexpr int32_t glyphWidth = 6;
constexpr int32_t glyphHeight = 12;
constexpr int32_t smallFontFrames = 108;
constexpr int32_t inverseFontFrames = 94;
constexpr int32_t bigFontFrames = 94;

// The LCD's colours: every strip pixel is one of the two, and the inverse
// of each is the other (255 minus each channel).
constexpr gui::Colour lcdBackground {18, 40, 74, 255};
constexpr gui::Colour lcdInk {237, 215, 181, 255};

// The LCD windows of the background: the character cells with their margins.
constexpr gui::Rect lcdCells {194, 53, 542, 221}; // 58 x 14 cells
constexpr gui::Rect lcdWindow {188, 50, 548, 222}; // margins 6, 6, 3 and 1
constexpr gui::Rect extraCells {595, 41, 889, 77}; // 49 x 3 cells
constexpr gui::Rect extraWindow {592, 39, 892, 77}; // margins 3, 3, 2 and none

// The panel's lettering.
constexpr gui::Colour panelLabel {196, 200, 206, 255};
constexpr gui::Colour panelTitle {226, 206, 160, 255};

// Pieces of the panel's look, shared by the built-in background and the
// factory skin's: the panel's face (a top-to-bottom shade with lit upper-left
// and dark lower-right edges); a window sunk into it, filled with the LCD's
// paper; a text centred on centreX; a slider's travel (a groove down the
// middle of its rect and ticks at the handle centre's eleven tenths); a
// place where a lamp or meter segment lights (a dark inset with an edge).
void drawPanelFace (gui::DrawContext& context);
void drawLcdWindow (gui::DrawContext& context, gui::Rect window, int32_t bezelWidth);
void drawCentredText (gui::DrawContext& context, std::string_view text, int32_t centreX, int32_t top, gui::Colour colour,
                      int32_t scale = 1);
void drawSliderTrack (gui::DrawContext& context, gui::Rect rect, int32_t travel, int32_t handleHeight);
void drawPlace (gui::DrawContext& context, gui::Rect place);
gui::Image drawSliderHandle (int32_t width, int32_t height);

// The built-in background but its title: the face, the two LCD windows, the
// tracks, lamp places and labels of the ten sliders, the four meters'
// ladders, the overflow and bypass lamps' places with their labels.
void drawPanelParts (gui::DrawContext& context);
// The name and kind of the plug-in, its top-left corner at (left, top).
void drawTitle (gui::DrawContext& context, int32_t left, int32_t top);

// The character byte that strip frame k shows.
uint8_t glyphCharacter (int32_t frame);

// A strip of `frames` glyphs, each pixel scaled by `scale`; inverse swaps
// the two colours.
gui::Image drawGlyphStrip (int32_t frames, int32_t scale, bool inverse);
gui::Image drawBackground();

// Every built-in picture with its resource id.
std::vector<std::pair<int32_t, gui::Image>> drawBuiltinPictures();

} // namespace panel_art
