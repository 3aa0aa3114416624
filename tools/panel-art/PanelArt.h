// The built-in artwork of the editor panel, drawn by code: the panel
// background (resource 100) and the three LCD glyph strips (200 small, 201
// small inverse, 202 big). Each glyph is a character of the kit's pixel
// font, in the order of the LCD's character code table: frame 0 the blank,
// then A-Z, a-z, the digits 1-9 and 0, the punctuation, the six bar cells
// and the fourteen symbols of bytes 6 to 19.
#pragma once

#include "platform/gui/GuiTypes.h"
#include "platform/gui/Image.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace panel_art
{

constexpr int32_t backgroundId = 100;
constexpr int32_t smallFontId = 200;
constexpr int32_t inverseFontId = 201;
constexpr int32_t bigFontId = 202;

constexpr int32_t backgroundWidth = 931;
constexpr int32_t backgroundHeight = 279;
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

// The character byte that strip frame k shows.
uint8_t glyphCharacter (int32_t frame);

// A strip of `frames` glyphs, each pixel scaled by `scale`; inverse swaps
// the two colours.
gui::Image drawGlyphStrip (int32_t frames, int32_t scale, bool inverse);
gui::Image drawBackground();

// Every built-in picture with its resource id.
std::vector<std::pair<int32_t, gui::Image>> drawBuiltinPictures();

} // namespace panel_art
