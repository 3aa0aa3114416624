/*
 * Turns the characters of a text vector file into doubles in two passes over one copy of the text.
 * open ties the reader to a store entry, loadText copies the entry's image into the text and
 * counts the values, and parse walks the same text again to write them. parseVectorValue finds the
 * end of each number itself, so that the library conversion gets exactly the characters that
 * belong to it.
 */
#include "program/vectors/RawVectorFile.h"

#include <charconv>
#include <cmath>

namespace
{

bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

// Returns the start unchanged when no digit stands there, which is how callers detect an empty
// run.
size_t skipDigits (std::string_view text, size_t at)
{
    while (at < text.size() && isDigit (text[at]))
        ++at;
    return at;
}

} // namespace

double parseVectorValue (std::string_view piece)
{
    size_t at = 0;
    // The range from tab to carriage return matters for files with CR LF line ends: the CR left at
    // the front of the next piece is skipped here.
    while (at < piece.size() && (piece[at] == ' ' || (piece[at] >= '\t' && piece[at] <= '\r')))
        ++at;
    bool negative = false;
    // The sign is taken off here and applied at the end because std::from_chars accepts no leading
    // plus.
    if (at < piece.size() && (piece[at] == '+' || piece[at] == '-'))
        negative = piece[at++] == '-';

    // The longest prefix of the grammar: digits [. digits] [e [sign] digits].
    const size_t numberStart = at;
    size_t end = skipDigits (piece, at);
    bool hasDigits = end > numberStart;
    if (end < piece.size() && piece[end] == '.')
    {
        const size_t fractionEnd = skipDigits (piece, end + 1);
        // One digit on either side of the point is enough: "5." and ".5" are numbers, "." alone is
        // not.
        hasDigits = hasDigits || fractionEnd > end + 1;
        end = fractionEnd;
    }
    if (! hasDigits)
        return 0.0;
    if (end < piece.size() && (piece[end] == 'e' || piece[end] == 'E'))
    {
        size_t exponent = end + 1;
        if (exponent < piece.size() && (piece[exponent] == '+' || piece[exponent] == '-'))
            ++exponent;
        // The exponent joins the number only if a digit follows, so "2e+" reads 2.
        const size_t exponentEnd = skipDigits (piece, exponent);
        if (exponentEnd > exponent)
            end = exponentEnd;
    }

    double value = 0.0;
    const std::from_chars_result result
        = std::from_chars (piece.data() + numberStart, piece.data() + end, value, std::chars_format::general);
    if (result.ec != std::errc() || ! std::isfinite (value))
        return 0.0; // beyond the range of a double
    return negative ? -value : value;
}

RawVectorFile::RawVectorFile (CountedRef<MemoryPool> memoryPool, CountedRef<FileStore> fileStore)
    : store (std::move (fileStore)), pool (std::move (memoryPool))
{
}

RawVectorFile::~RawVectorFile()
{
    if (openFlag && store)
        store->close (entry);
}

void RawVectorFile::open (Text name)
{
    if (openFlag)
        store->close (entry);
    openFlag = false;
    entry = store->registerEntry (name, FileStore::Lookup::anyMatch, FileStore::Indexing::byIdOnly).id;
    store->loadEntry (entry, FileStore::Reload::onlyIfUnloaded);
    openFlag = store->open (entry, "rb");
}

int32_t RawVectorFile::loadText()
{
    const FileStore::EntryImage image = store->entryImage (entry);
    if (image.loaded)
    {
        text.reserve (text.size() + static_cast<size_t> (image.sizeBytes));
        for (int32_t i = 0; i < image.sizeBytes; ++i)
            if (image.bytes[i] != 0)
                text.push_back (static_cast<char> (image.bytes[i]));
    }
    return parse (nullptr, Output::countOnly);
}

int32_t RawVectorFile::parse (double* out, Output output) const
{
    if (! openFlag)
        return 0;
    int32_t count = 0;
    std::string piece;
    for (const char c : text)
    {
        // A line feed does not end a value: "1", line feed, "2;" reads 12.
        if (c == '\n')
            continue;
        if (c != ';')
        {
            piece.push_back (c);
            continue;
        }
        if (output == Output::values)
            out[count] = parseVectorValue (piece);
        // Both passes count by ';' alone, whatever the piece holds, so the count from loadText
        // fits the values written later.
        ++count;
        piece.clear();
    }
    return count;
}
