/*
 * Converts names between Latin-1 and UTF-8 one code point at a time and folds Latin-1 case.
 * Decoding is strict: one invalid sequence makes the whole name count as raw bytes, so a name is
 * never half converted. Whole paths are split at '/' and each component is judged by itself, so
 * one may be decoded while its neighbour keeps its bytes. The functions hold no state.
 */
#include "platform/os/OsFileNames.h"

namespace os
{

namespace
{

bool isContinuation (unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at `at` and its code point; 0 when
// the bytes there are no valid sequence (overlong forms, surrogates and
// code points beyond U+10FFFF count as invalid).
size_t decodeOne (std::string_view text, size_t at, char32_t& codePoint)
{
    const auto first = static_cast<unsigned char> (text[at]);
    size_t length = 0;
    char32_t value = 0;
    // The least code point that needs this length; a smaller value is an overlong form. C0 80
    // decodes to 0, below 0x80, and is refused.
    char32_t smallest = 0;
    if (first < 0x80)
    {
        codePoint = first;
        return 1;
    }
    if ((first & 0xE0) == 0xC0)
    {
        length = 2;
        value = first & 0x1F;
        smallest = 0x80;
    }
    else if ((first & 0xF0) == 0xE0)
    {
        length = 3;
        value = first & 0x0F;
        smallest = 0x800;
    }
    else if ((first & 0xF8) == 0xF0)
    {
        length = 4;
        value = first & 0x07;
        smallest = 0x10000;
    }
    else
        return 0;
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        const auto next = static_cast<unsigned char> (text[at + i]);
        if (!isContinuation (next))
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    codePoint = value;
    return length;
}

} // namespace

std::string latin1ToUtf8 (std::string_view latin1)
{
    std::string utf8;
    utf8.reserve (latin1.size ());
    for (const char c : latin1)
    {
        const auto byte = static_cast<unsigned char> (c);
        if (byte < 0x80)
            utf8 += c;
        else
        {
            // The byte is its own code point, at most 0xFF, so two bytes suffice: 0xE9 gives 0xC3
            // 0xA9.
            utf8 += static_cast<char> (0xC0 | (byte >> 6));
            utf8 += static_cast<char> (0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

DiskName systemNameOf (std::string_view diskName, std::string& systemName)
{
    std::string decoded;
    decoded.reserve (diskName.size ());
    bool fitsLatin1 = true;
    for (size_t at = 0; at < diskName.size ();)
    {
        char32_t codePoint = 0;
        const size_t length = decodeOne (diskName, at, codePoint);
        if (length == 0)
        {
            systemName.assign (diskName);
            return DiskName::bytes;
        }
        // No early return here: a later invalid sequence still makes the name bytes rather than
        // notLatin1.
        if (codePoint > 0xFF)
            fitsLatin1 = false;
        decoded += static_cast<char> (static_cast<unsigned char> (codePoint & 0xFF));
        at += length;
    }
    if (!fitsLatin1)
    {
        systemName.assign (diskName);
        return DiskName::notLatin1;
    }
    systemName = std::move (decoded);
    return DiskName::converted;
}

std::string systemPathOf (std::string_view diskPath)
{
    std::string path;
    size_t start = 0;
    // Empty components pass through, so a leading, doubled or trailing '/' is kept as it was.
    while (start <= diskPath.size ())
    {
        size_t end = diskPath.find ('/', start);
        if (end == std::string_view::npos)
            end = diskPath.size ();
        std::string component;
        systemNameOf (diskPath.substr (start, end - start), component);
        path += component;
        if (end < diskPath.size ())
            path += '/';
        start = end + 1;
    }
    return path;
}

char foldLatin1Case (char c)
{
    const auto byte = static_cast<unsigned char> (c);
    // Capitals lie 0x20 below: 0xE9 becomes 0xC9. 0xFF is left out because its capital is not in
    // Latin-1.
    if ((byte >= 'a' && byte <= 'z') || (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7))
        return static_cast<char> (byte - 0x20);
    return c;
}

} // namespace os
