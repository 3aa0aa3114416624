/*
 * Derives new texts from paths, labels and numbers, mostly by editing a view or a std::string copy
 * of the argument and building a Text from it. Path functions that need a part of a path get it
 * from splitPath and join the parts again in their original order. The padding functions cut with
 * clipText first and then fill up to the width. The helpers at the end work on plain numbers and
 * blocks of doubles.
 */
#include "foundation/TextUtils.h"

#include "platform/os/OsText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace
{

bool isPathSeparator (char c) { return c == '\\' || c == '/'; }

// count copies of fill, for padding to a fixed width (none for count <= 0).
Text repeated (int32_t count, char fill)
{
    // A negative count must become 0 before the cast, or it would turn into a huge size.
    return Text (std::string (static_cast<size_t> (std::max (count, 0)), fill));
}

} // namespace

// ---- Paths -----------------------------------------------------------------

PathParts splitPath (const Text& path)
{
    const std::string_view text = path.view();
    const size_t colon = text.find (':');
    const size_t driveEnd = colon == std::string_view::npos ? 0 : colon + 1;
    // For "C:\data\run.old.xml" driveEnd is 2 and finalStart ends at 8, so the final component is
    // "run.old.xml" with stem "run.old" and extension ".xml". Dots in folder names are not looked
    // at, because the dot is searched only from finalStart.
    size_t finalStart = driveEnd;
    for (size_t i = driveEnd; i < text.size(); ++i)
        if (isPathSeparator (text[i]))
            finalStart = i + 1;
    const std::string_view finalComponent = text.substr (finalStart);
    const size_t dot = finalComponent.rfind ('.');
    const size_t stemLength = dot == std::string_view::npos ? finalComponent.size() : dot;

    PathParts parts;
    parts.drive = Text (text.substr (0, driveEnd));
    parts.folder = Text (text.substr (driveEnd, finalStart - driveEnd));
    parts.stem = Text (finalComponent.substr (0, stemLength));
    parts.extension = Text (finalComponent.substr (stemLength));
    return parts;
}

Text pathExtension (const Text& path) { return splitPath (path).extension.upper(); }

Text replaceExtension (const Text& path, const Text& extension)
{
    const PathParts parts = splitPath (path);
    return parts.drive + parts.folder + parts.stem + extension.lower();
}

Text pathFileName (const Text& path, bool withoutExtension)
{
    const PathParts parts = splitPath (path);
    return withoutExtension ? parts.stem : parts.stem + parts.extension;
}

Text pathFolder (const Text& path)
{
    const PathParts parts = splitPath (path);
    return parts.drive + parts.folder;
}

Text addStemSuffix (const Text& path, const Text& suffix)
{
    const PathParts parts = splitPath (path);
    return parts.drive + parts.folder + parts.stem + suffix + parts.extension;
}

Text nextNumberedName (const Text& path)
{
    const Text extension = pathExtension (path);
    std::string base (replaceExtension (path, Text ("")).view());
    if (base.size() >= 3 && base[base.size() - 3] == '_')
    {
        const std::string lastTwo = base.substr (base.size() - 2);
        const int64_t number = os::parseInteger (lastTwo.c_str());
        // Three digits are printed so that the last two can be cut off: "x_01.xml" has the base
        // "x_01", 1 + 1 prints as "002", and "02" goes in. After 99 the "100" is cut to "00".
        const std::string next = os::formatText ("%03i", static_cast<int> (number + 1));
        base.replace (base.size() - 2, 2, next.substr (next.size() - 2));
    }
    else
        base += "_01";
    return replaceExtension (Text (base.c_str()), extension);
}

Text pathKey (const Text& path) { return toForwardSlashes (path).upper().trim(); }

Text toForwardSlashes (const Text& text) { return replaceChar (text, '\\', '/'); }

// ---- Characters and substrings ---------------------------------------------

Text replaceChar (const Text& text, char character, char replacement)
{
    std::string result (text.view());
    std::replace (result.begin(), result.end(), character, replacement);
    return Text (result.c_str());
}

Text replaceAll (const Text& text, const Text& searched, const Text& replacement)
{
    const std::string_view search = searched.view();
    const std::string_view insert = replacement.view();
    std::string result (text.view());
    if (search.empty())
        return text;
    // With "a" replaced by "aa", "aba" becomes "aaba" and then "aabaa"; each search starts behind
    // the text just inserted.
    if (insert.find (search) != std::string_view::npos)
    {
        // Restarting from the start would find the inserted text again forever.
        size_t from = 0;
        for (size_t at = result.find (search); at != std::string::npos; at = result.find (search, from))
        {
            result.replace (at, search.size(), insert);
            from = at + insert.size();
        }
        return Text (result.c_str());
    }
    // Bounded, so that no pair of texts can keep the loop going for ever.
    static constexpr int32_t maxReplacements = 1000000;
    static constexpr size_t maxResultBytes = size_t (16) << 20;
    int32_t replacements = 0;
    // Removing "ab" from "aabb" leaves "ab", which the next search from the start removes too. The
    // size is tested before each replacement, so the last one may still take the result past the
    // limit.
    for (size_t at = result.find (search); at != std::string::npos && replacements < maxReplacements
                                           && result.size() <= maxResultBytes;
         at = result.find (search), ++replacements)
        result.replace (at, search.size(), insert);
    return Text (result.c_str());
}

Text clipText (const Text& text, int32_t start, int32_t count)
{
    if (start < 1)
        start = 1;
    if (start > text.characterCount())
        return Text (" ");
    Text clipped = text.mid (start, count);
    return clipped.hasStorage() ? clipped : Text ("");
}

// A text that is too long keeps its first characters. An empty text comes back from clipText as
// one blank, which takes up one place of the width; a negative width gives the whole text without
// padding.
Text padLeft (const Text& text, int32_t width, char fill)
{
    const Text clipped = clipText (text, 0, width);
    const int32_t missing = width - clipped.characterCount();
    return repeated (missing, fill) + clipped;
}

Text padRight (const Text& text, int32_t width, char fill)
{
    const Text clipped = clipText (text, 0, width);
    const int32_t missing = width - clipped.characterCount();
    return clipped + repeated (missing, fill);
}

Text centreIn8 (const Text& text)
{
    const Text clipped = clipText (text, 0, 8);
    const int32_t spare = 8 - clipped.characterCount();
    const int32_t before = spare / 2;
    return repeated (before, ' ') + clipped + repeated (spare - before, ' ');
}

Text centreIn5 (const Text& text)
{
    // Padding goes on the left only: "ab" gets (5 - 2) / 2 = 1 blank. Blanks already in the text
    // are not counted, but they stay.
    const int32_t blanks = (5 - text.trim().characterCount()) / 2;
    return blanks > 0 ? repeated (blanks, ' ') + text : text;
}

Text abbreviate5 (const Text& text)
{
    std::string_view q = text.view();
    const size_t blank = q.find (' ');
    if (blank != std::string_view::npos)
        q = q.substr (0, blank + 1);
    if (q.size() <= 5)
        return Text (q);
    // "RESONANCE" leaves "ONANCE", without its vowels "NNC", of which "NN" is used. When nothing
    // but upper-case vowels follows the third character, clipText supplies a blank, so "RESEAU"
    // gives "RES ".
    std::string rest (q.substr (3));
    rest.erase (std::remove_if (rest.begin(), rest.end(),
                                [] (char c) { return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U'; }),
                rest.end());
    return Text (q.substr (0, 3)) + clipText (Text (rest.c_str ()), 1, 2);
}

void splitAtSeparator (const Text& text, const Text& separator, LockedArray<Text>& list)
{
    // The added blank lets the last word end when the separator is a blank: "A B" becomes "A B ",
    // giving "A" and "B". What remains is then the single blank from clipText, whose empty piece
    // ends the loop.
    Text remaining = text + " ";
    for (;;)
    {
        const size_t found = remaining.view().find (separator.view());
        const int32_t end = found == std::string_view::npos ? 0 : static_cast<int32_t> (found) + 1;
        const Text piece = Text (remaining.view ().substr (0, static_cast<size_t> (end))).trim ();
        if (piece.isEmpty())
            return;
        remaining = clipText (remaining, end + 1, -1); // shorter on every round
        *list.addNew() = piece;
    }
}

// ---- Absent values and numbers as text -------------------------------------

Text textOrNull (const Text& text)
{
    return (text == "0" || text.trim().isEmpty()) ? Text ("NULL") : text;
}

Text zeroForEmpty (const Text& text)
{
    // The trailing blank makes the result differ from "0", so textOrNull passes it on unchanged
    // instead of giving "NULL". A text of blanks is not empty here and stays as it is.
    return (text.isEmpty() || text == "0") ? Text ("0 ") : text;
}

Text intText (int32_t value) { return Text (value); }

Text doubleText (double value) { return Text (value); }

Text byteSizeText (double byteCount)
{
    static constexpr const char* units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    static constexpr int32_t lastUnit = static_cast<int32_t> (sizeof (units) / sizeof (units[0])) - 1;
    if (std::isnan (byteCount))
        byteCount = 0.0;
    int32_t unit = 0;
    while (byteCount >= 1024.0 && unit < lastUnit)
    {
        byteCount /= 1024.0;
        ++unit;
    }
    return Text (os::formatText ("%.1f %s", byteCount, units[unit]).c_str());
}

// A sum of 2.5 gives "000000002.5000000000". The leading zeros make byte order agree with number
// order for sums from 0 up to below 1e9.
Text fixedKey (double a, double b) { return Text (os::formatText ("%020.10f", a + b).c_str()); }

// ---- Numbers and blocks ----------------------------------------------------

int32_t nextPowerOfTwo (int32_t n)
{
    if (n <= 0)
        return 0;
    if (n > largestPowerOfTwo)
        throw Text ((std::string ("Size too large: ") + std::to_string (n)).c_str());
    // Starting at 2 is what makes n = 1 give 2; 5 goes through 2 and 4 to 8. The limit above keeps
    // the shift within int32_t.
    int32_t power = 2;
    while (power < n)
        power <<= 1;
    return power;
}

void copyZeroPadded (int32_t total, int32_t count, double* destination, const double* source)
{
    placeZeroPadded (0, total, count, destination, source);
}

void placeZeroPadded (int32_t offset, int32_t total, int32_t count, double* destination, const double* source)
{
    if (total <= 0 || destination == nullptr)
        return;
    // The offset is clamped first because the room for count depends on it: offset 2, total 8 and
    // count 10 copy 6 doubles. The leading zeros are written before the source is read, so the
    // source must not overlap them.
    offset = std::clamp (offset, 0, total);
    count = source != nullptr ? std::clamp (count, 0, total - offset) : 0;
    std::fill (destination, destination + offset, 0.0);
    if (count > 0)
        std::memmove (destination + offset, source, static_cast<size_t> (count) * sizeof (double));
    std::fill (destination + offset + count, destination + total, 0.0);
}

int32_t applyBitButton (int16_t current, int32_t bitValue, int32_t bitIndex, int16_t base, int16_t mode)
{
    const int32_t offset = int32_t (current) - int32_t (base);
    const uint32_t mask = uint32_t (1) << (static_cast<uint32_t> (bitIndex) & 31u);
    const uint32_t bit = (static_cast<uint32_t> (offset) & mask) != 0 ? 1u : 0u;
    bool change = false;
    // With base 100, current 105 and bitIndex 1, the offset 5 has that bit clear. A bitValue of 1
    // sets it, giving 107, and a second press changes nothing.
    if (mode < 0)
        change = bit != (static_cast<uint32_t> (bitValue) & 1u);
    else if (mode == 0)
        change = true;
    else if (mode == 1)
        change = bitValue != 0;
    if (! change)
        return static_cast<uint16_t> (current);
    return static_cast<int32_t> (static_cast<uint32_t> (base) + (static_cast<uint32_t> (offset) ^ mask));
}
