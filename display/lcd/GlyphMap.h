// GlyphMap: how one glyph strip shows characters. It turns a character byte
// into a frame number of the strip and fixes the size of its glyphs in
// cells. A screen has four, immutable once built: 0 small normal, 1 small
// inverse, 2 big (two by two cells), 3 blank (a cell in map 3 shows in no
// strip). Latin-1 letters show the glyph of their plain letter (e for
// e acute, A for A diaeresis, s for sharp s).
#pragma once

#include <array>
#include <cstdint>

struct GlyphMap
{
    static constexpr int32_t smallNormal = 0;
    static constexpr int32_t smallInverse = 1;
    static constexpr int32_t big = 2;
    static constexpr int32_t blank = 3;
    static constexpr int32_t mapCount = 4;

    int16_t cellWidth = 1;               // width of one glyph in cells
    int16_t cellHeight = 1;              // height of one glyph in cells
    std::array<int32_t, 256> code {};    // frame number by character byte; 0 is the blank glyph
    int32_t highestCode = 0;
    double scale = 1.0;                  // 1 / (highestCode + 1)

    // Enters frame c for the character byte; raises the highest code.
    void enter (uint8_t character, int32_t frame);
    // A letter without a frame of its own shows the frame of its plain letter.
    void enterAsPlain (uint8_t letter, uint8_t plain);
    int32_t codeOf (uint8_t character) const { return code[character]; }

    // The map of the given index, built from the character code table.
    static GlyphMap make (int32_t index);
    static bool isValidIndex (int32_t index) { return index >= 0 && index < mapCount; }
};
