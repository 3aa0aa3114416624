// PixelFont: the kit's one bitmap font, 6 x 12 pixels per character, drawn
// here by hand. It covers printable ASCII, the section sign (byte 167), the
// bar cells (bytes 20 to 25: all six, then five down to one one-pixel
// column lit from the left) and the symbols of bytes 6 to 19 (7 scroll
// track, 8 and 9 up and down arrows, 10 scroll thumb, 14 check mark, ...).
// Menus draw their texts with it and the artwork generator its glyph strips.
// Any other byte is blank.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace gui
{

class PixelFont
{
public:
    static constexpr int32_t glyphWidth = 6;
    static constexpr int32_t glyphHeight = 12;
    // One bit per pixel: bit 5 (0x20) is the leftmost column, row 0 the top.
    using Glyph = std::array<uint8_t, glyphHeight>;

    static constexpr uint8_t rightTriangle = 6;
    static constexpr uint8_t scrollTrack = 7;
    static constexpr uint8_t upArrow = 8;
    static constexpr uint8_t downArrow = 9;
    static constexpr uint8_t scrollThumb = 10;
    static constexpr uint8_t checkMark = 14;
    static constexpr uint8_t fullBarCell = 20; // 21 to 25 light one column fewer each
    static constexpr uint8_t sectionSign = 167;

    static const Glyph& glyph (uint8_t character);
    static bool hasGlyph (uint8_t character); // a drawn glyph (the blank of 32 counts)
    static bool isLit (uint8_t character, int32_t x, int32_t y);
    static int32_t textWidth (std::string_view text) { return static_cast<int32_t> (text.size()) * glyphWidth; }
};

} // namespace gui
