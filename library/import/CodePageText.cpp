/*
 * Brings a user's bytes into Latin-1, strictly or with replacements, and finds the character that
 * makes the strict way fail. Each public function deals with NUL first and then asks
 * os::systemNameOf; only its answer notLatin1 leads to the decoding here, which walks the text one
 * UTF-8 sequence at a time. The replacing way looks up what lies beyond 0xFF in the tables of
 * CodePageTable, whose order by code point the binary search relies on.
 */
#include "library/import/CodePageText.h"

#include "library/import/CodePageTable.h"
#include "platform/os/OsFileNames.h"

#include <algorithm>

#include <cstdint>

namespace
{

// The length of the UTF-8 sequence at the start of text and its code point;
// 0 for a byte that begins none (the text is then taken byte for byte).
size_t decodeOneUtf8Sequence (std::string_view text, char32_t& codePoint)
{
    // Unsigned, since a plain char may be negative from 0x80 up and would fail the range tests
    // below. The text must not be empty: byte 0 is read unchecked.
    const auto byte = [&] (size_t i) { return static_cast<uint8_t> (text[i]); };
    const uint8_t lead = byte (0);
    size_t length = 0;
    // The least code point that needs this length; a smaller one is an overlong form, as C0 AF for
    // 0x2F.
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
        // Six bits from each following byte: E2 80 93 gives 0x2, 0x80, then 0x2013.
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
        // Adding a length of 0 would repeat this position forever.
        if (length == 0)
            return {};
        if (codePoint > 0xFF)
            return std::string (userText.substr (at, length));
        at += length;
    }
    return {};
}

namespace
{

bool isLatin1LetterOrDigit (uint8_t byte)
{
    // From 0xC0 up Latin-1 holds letters, but for the multiplication sign (0xD7) and the division
    // sign (0xF7).
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
        || (byte >= 0xC0 && byte != 0xD7 && byte != 0xF7);
}

// The Latin-1 letter a combining mark makes of the one before it, or 0.
uint8_t composedWith (uint8_t base, char32_t mark)
{
    for (const Latin1Composition& composition : latin1Compositions ())
        if (composition.base == base && composition.mark == mark)
            return composition.composed;
    return 0;
}

const char* nearestFormOf (char32_t codePoint)
{
    const std::span<const NearestLatin1> forms = nearestLatin1Forms ();
    // Finds the first entry not below codePoint, which may be a later character's, hence the test
    // for equality.
    const auto found = std::lower_bound (forms.begin (), forms.end (), codePoint,
        [] (const NearestLatin1& form, char32_t wanted) { return form.codePoint < wanted; });
    return found != forms.end () && found->codePoint == codePoint ? found->latin1 : nullptr;
}

} // namespace

std::optional<NearestCodePageText> nearestCodePageText (std::string_view userText)
{
    if (userText.find ('\0') != std::string_view::npos)
        return std::nullopt;
    NearestCodePageText nearest;
    std::string latin1;
    if (os::systemNameOf (userText, latin1) == os::DiskName::notLatin1)
    {
        // Valid UTF-8 with characters beyond Latin-1 (else it would be taken
        // byte for byte): character by character.
        latin1.clear ();
        nearest.changed = true;
        for (size_t at = 0; at < userText.size ();)
        {
            char32_t codePoint = 0;
            size_t length = decodeOneUtf8Sequence (userText.substr (at), codePoint);
            // A byte that begins no sequence stands for itself, so the loop still moves on.
            if (length == 0)
                length = 1, codePoint = static_cast<uint8_t> (userText[at]);
            at += length;
            // Up to 0xFF a code point is its own Latin-1 byte: U+00E9 becomes E9.
            if (codePoint <= 0xFF)
                latin1 += static_cast<char> (codePoint);
            else if (codePoint >= 0x300 && codePoint < 0x370)
            {
                // The mark joins the last byte written, whether copied, composed or from a
                // replacement. A mark at the start, or one without a composition, is dropped and
                // not looked up among the nearest forms.
                const uint8_t composed = latin1.empty () ? 0 : composedWith (static_cast<uint8_t> (latin1.back ()), codePoint);
                if (composed != 0)
                    latin1.back () = static_cast<char> (composed);
            }
            else if (const char* form = nearestFormOf (codePoint))
                latin1 += form;
        }
    }
    // Judged on the result, so a text whose characters were all left out is not readable.
    nearest.readable
        = std::any_of (latin1.begin (), latin1.end (), [] (char c) { return isLatin1LetterOrDigit (static_cast<uint8_t> (c)); });
    nearest.text = Text (std::string_view (latin1));
    return nearest;
}
