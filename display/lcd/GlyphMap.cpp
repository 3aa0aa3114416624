#include "display/lcd/GlyphMap.h"

namespace
{

// The character code table: character bytes in the order of their frames.
// Maps 0 and 2 enter every row, map 1 all but the symbols, map 3 only the
// blank. The digits come 1 to 9, then 0, in the strips.
struct CodeRun
{
    const char* bytes;   // characters of the run, in frame order
    int32_t firstFrame;
};

constexpr CodeRun textRuns[] = {
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1},
    {"abcdefghijklmnopqrstuvwxyz", 27},
    {"123456789", 53},
    {"0", 62},
    {"*+-:.<>;", 63},
    {"|^/\xA7()\"_", 71},           // \xA7: the section sign of iso-8859-1
    {"'!#,`&?@%", 79},
    {"\x19\x18\x17\x16\x15\x14", 88}, // bar cells with one to six segments lit
};

// The Latin-1 letters the strips draw no glyph of show their plain letter:
// a name with accents stays readable. The strips keep their frames (a
// skin's own font strips have the same count), so no letter gets a frame of
// its own. Bytes 192 to 255 in order, '.' for the two signs among them.
constexpr const char* plainLettersFrom192 = "AAAAAAACEEEEIIIIDNOOOOO.OUUUUYTs"
                                            "aaaaaaaceeeeiiiidnooooo.ouuuuyty";
struct PlainLetter
{
    uint8_t letter;
    char plain;
};
constexpr PlainLetter otherPlainLetters[] = {{0xAA, 'a'}, {0xB5, 'u'}, {0xBA, 'o'}}; // ordinal a, micro sign, ordinal o

constexpr uint8_t firstSymbol = 6;  // bytes 6 to 19: frames 94 to 107, maps 0 and 2
constexpr uint8_t lastSymbol = 19;
constexpr int32_t firstSymbolFrame = 94;

} // namespace

void GlyphMap::enter (uint8_t character, int32_t frame)
{
    code[character] = frame;
    if (frame > highestCode)
    {
        highestCode = frame;
        scale = 1.0 / (frame + 1.0);
    }
}

void GlyphMap::enterAsPlain (uint8_t letter, uint8_t plain)
{
    if (code[letter] == 0)
        code[letter] = code[plain];
}

GlyphMap GlyphMap::make (int32_t index)
{
    GlyphMap map;
    if (index == big)
        map.cellWidth = map.cellHeight = 2;
    map.enter (' ', 0);
    if (index == blank || ! isValidIndex (index))
        return map;
    for (const CodeRun& run : textRuns)
        for (int32_t i = 0; run.bytes[i] != 0; ++i)
            map.enter (static_cast<uint8_t> (run.bytes[i]), run.firstFrame + i);
    if (index != smallInverse)
        for (int32_t character = firstSymbol; character <= lastSymbol; ++character)
            map.enter (static_cast<uint8_t> (character), firstSymbolFrame + character - firstSymbol);
    for (int32_t i = 0; plainLettersFrom192[i] != 0; ++i)
        if (plainLettersFrom192[i] != '.')
            map.enterAsPlain (static_cast<uint8_t> (192 + i), static_cast<uint8_t> (plainLettersFrom192[i]));
    for (const auto& other : otherPlainLetters)
        map.enterAsPlain (other.letter, static_cast<uint8_t> (other.plain));
    return map;
}
