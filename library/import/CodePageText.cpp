#include "library/import/CodePageText.h"

#include <cstdint>
#include <cstdio>

namespace
{

// One UTF-8 sequence at the start of text: its code point and length, or
// nothing for an ill-formed sequence (overlong forms and surrogates too).
struct Utf8Sequence
{
    uint32_t codePoint = 0;
    size_t length = 0;
};

std::optional<Utf8Sequence> decodeOneUtf8Sequence (std::string_view text)
{
    const auto byte = [&] (size_t i) { return static_cast<uint8_t> (text[i]); };
    const uint8_t lead = byte (0);
    if (lead < 0x80)
        return Utf8Sequence {lead, 1};
    size_t length = 0;
    uint32_t codePoint = 0;
    uint32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0)
        length = 2, codePoint = lead & 0x1Fu, smallest = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, codePoint = lead & 0x0Fu, smallest = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, codePoint = lead & 0x07u, smallest = 0x10000;
    else
        return std::nullopt;
    if (text.size() < length)
        return std::nullopt;
    for (size_t i = 1; i < length; ++i)
    {
        if ((byte (i) & 0xC0) != 0x80)
            return std::nullopt;
        codePoint = (codePoint << 6) | (byte (i) & 0x3Fu);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return std::nullopt;
    return Utf8Sequence {codePoint, length};
}

} // namespace

std::optional<Text> latin1FromUtf8 (std::string_view utf8)
{
    std::string latin1;
    latin1.reserve (utf8.size());
    while (! utf8.empty())
    {
        const std::optional<Utf8Sequence> one = decodeOneUtf8Sequence (utf8);
        if (! one || one->codePoint > 0xFF || one->codePoint == 0)
            return std::nullopt;
        latin1 += static_cast<char> (one->codePoint);
        utf8.remove_prefix (one->length);
    }
    return Text (std::string_view (latin1));
}

std::string utf8FromLatin1 (const Text& latin1)
{
    std::string utf8;
    for (const char c : latin1.view())
    {
        const auto code = static_cast<uint8_t> (c);
        if (code < 0x80)
            utf8 += c;
        else
        {
            utf8 += static_cast<char> (0xC0 | (code >> 6));
            utf8 += static_cast<char> (0x80 | (code & 0x3F));
        }
    }
    return utf8;
}

std::string firstCharacterBeyondLatin1 (std::string_view utf8)
{
    while (! utf8.empty())
    {
        const std::optional<Utf8Sequence> one = decodeOneUtf8Sequence (utf8);
        if (! one || one->codePoint == 0)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof escaped, "\\x%02X", static_cast<uint8_t> (utf8[0]));
            return escaped;
        }
        if (one->codePoint > 0xFF)
            return std::string (utf8.substr (0, one->length));
        utf8.remove_prefix (one->length);
    }
    return {};
}
