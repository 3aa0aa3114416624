#include "library/import/CodePageText.h"

#include "platform/os/OsFileNames.h"

#include <cstdint>

namespace
{

// The length of the UTF-8 sequence at the start of text and its code point;
// 0 for a byte that begins none (the text is then taken byte for byte).
size_t decodeOneUtf8Sequence (std::string_view text, char32_t& codePoint)
{
    const auto byte = [&] (size_t i) { return static_cast<uint8_t> (text[i]); };
    const uint8_t lead = byte (0);
    size_t length = 0;
    char32_t smallest = 0;
    if (lead < 0x80)
        length = 1, codePoint = lead;
    else if ((lead & 0xE0) == 0xC0)
        length = 2, codePoint = lead & 0x1Fu, smallest = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, codePoint = lead & 0x0Fu, smallest = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, codePoint = lead & 0x07u, smallest = 0x10000;
    else
        return 0;
    if (text.size () < length)
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        if ((byte (i) & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte (i) & 0x3Fu);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::optional<Text> codePageTextOf (std::string_view userText)
{
    if (userText.find ('\0') != std::string_view::npos)
        return std::nullopt;
    std::string latin1;
    if (os::systemNameOf (userText, latin1) == os::DiskName::notLatin1)
        return std::nullopt;
    return Text (std::string_view (latin1));
}

std::string characterOutsideCodePage (std::string_view userText)
{
    if (userText.find ('\0') != std::string_view::npos)
        return "\\x00";
    std::string latin1;
    if (os::systemNameOf (userText, latin1) != os::DiskName::notLatin1)
        return {};
    // Valid UTF-8 (else it would be taken byte for byte): its first
    // character beyond Latin-1.
    for (size_t at = 0; at < userText.size ();)
    {
        char32_t codePoint = 0;
        const size_t length = decodeOneUtf8Sequence (userText.substr (at), codePoint);
        if (length == 0)
            return {};
        if (codePoint > 0xFF)
            return std::string (userText.substr (at, length));
        at += length;
    }
    return {};
}
