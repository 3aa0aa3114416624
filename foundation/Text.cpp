/*
 * Manages the bytes of a string and builds the text operations on top of them. Copies, appends and
 * positioned writes end in store, which asks ensureCapacity for room, moves the characters in and
 * sets the terminator and the length. Whether the bytes sit inside the object or in a heap block
 * follows from capacityBytes alone, so that field changes only after the bytes or the block have
 * been dealt with. Growing can move the block, so a source pointer into the text's own storage is
 * first copied to a temporary text.
 */
#include "foundation/Text.h"

#include "foundation/WorkTally.h"
#include "platform/os/OsText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

void* reallocRetry (void* block, size_t sizeBytes)
{
    if (sizeBytes == 0)
    {
        std::free (block);
        return nullptr;
    }
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        void* resized = std::realloc (block, sizeBytes);
        if (resized != nullptr)
            return resized;
    }
    // A failed realloc leaves the old block allocated, so the caller must keep its pointer and
    // still free it later.
    return nullptr;
}

namespace
{
int32_t measure (const char* text)
{
    return text != nullptr ? static_cast<int32_t> (std::strlen (text)) : 0;
}
} // namespace

void Text::ensureCapacity (int32_t lengthWithTerminator, Growth growth)
{
    if (lengthWithTerminator > capacityBytes)
    {
        // Rounds to a multiple of 8 strictly above the length: 3 gives 8 and 8 gives 16. A length
        // of 24 gives 32, so a text made whole stays inside the object up to 22 characters.
        int32_t newCapacity = lengthWithTerminator - (lengthWithTerminator % 8) + 8;
        // A text built by appends grows by half again at least: in steps of
        // 8 bytes, appending n pieces copied the text n times over.
        const int64_t grownByHalf = static_cast<int64_t> (capacityBytes) + capacityBytes / 2;
        // With capacity 64 and a needed length of 65, rounding gives 72 and half again gives 96,
        // so 96 is taken. Past maxGeometricCapacity only the rounded length counts.
        if (growth == Growth::geometric && grownByHalf > newCapacity && grownByHalf <= maxGeometricCapacity)
            newCapacity = static_cast<int32_t> (grownByHalf - grownByHalf % 8);
        if (newCapacity > inlineCapacity)
        {
            void* grown = reallocRetry (isOnHeap() ? heapBytes : nullptr, static_cast<size_t> (newCapacity));
            if (grown == nullptr)
                throw std::bad_alloc(); // the old block is still ours and stays valid
            // realloc carries over the characters of a block it resizes, but those held inside the
            // object must be copied here. This has to precede setting heapBytes, because the
            // pointer shares its bytes with inlineBytes.
            if (! isOnHeap() && lengthWithZero > 0)
                std::memcpy (grown, inlineBytes, static_cast<size_t> (lengthWithZero));
            heapBytes = static_cast<char*> (grown);
        }
        // isOnHeap reads this field, so it must keep the old value until the characters have
        // reached their new place.
        capacityBytes = newCapacity;
        WorkTally::countTextBytesReserved (static_cast<uint64_t> (newCapacity));
    }
}

bool Text::holdsAddress (const char* address) const
{
    const char* begin = data();
    return capacityBytes > 0 && address >= begin && address < begin + capacityBytes;
}

// Overwrites this text's fields without freeing anything, so it may run only on a new object or
// after releaseStorage. It allocates nothing, which lets the move operations be noexcept.
void Text::takeStorageOf (Text& other)
{
    if (other.isOnHeap())
        heapBytes = other.heapBytes;
    else if (other.lengthWithZero > 0)
        std::memcpy (inlineBytes, other.inlineBytes, static_cast<size_t> (other.lengthWithZero));
    lengthWithZero = other.lengthWithZero;
    capacityBytes = other.capacityBytes;
    other.heapBytes = nullptr;
    other.lengthWithZero = 0;
    other.capacityBytes = 0;
}

void Text::releaseStorage()
{
    if (isOnHeap())
        std::free (heapBytes);
    heapBytes = nullptr;
    lengthWithZero = 0;
    capacityBytes = 0;
}

// Copies lengthWithTerminator - 1 characters to atIndex and terminates there.
void Text::store (const char* characters, int32_t lengthWithTerminator, int32_t atIndex)
{
    // The text ends right after the stored characters and anything behind them is cut off: storing
    // "XY" with length 3 at index 2 of "abcdef" gives newLength 5 and "abXY".
    const int32_t newLength = atIndex + lengthWithTerminator;
    ensureCapacity (newLength, atIndex > 0 ? Growth::geometric : Growth::exact);
    char* bytes = data();
    if (lengthWithTerminator > 1)
        std::memmove (bytes + atIndex, characters, static_cast<size_t> (lengthWithTerminator - 1));
    bytes[newLength - 1] = 0;
    lengthWithZero = newLength;
}

Text::Text (const char* text)
{
    store (text != nullptr ? text : "", measure (text) + 1, 0);
}

Text::Text (const char* text, size_t characters)
{
    const char* source = text != nullptr ? text : "";
    size_t count = text != nullptr ? characters : 0;
    // An embedded zero ends the text, so the stored length stays equal to the terminated length.
    // The search stops at count, so the source needs no terminator.
    const void* zero = std::memchr (source, 0, count);
    if (zero != nullptr)
        count = static_cast<size_t> (static_cast<const char*> (zero) - source);
    // At this limit the length is 0x7ffffff1 and the rounded capacity 0x7ffffff8, which still fits
    // an int32_t.
    if (count > 0x7ffffff0u)
        throw std::bad_alloc();
    store (source, static_cast<int32_t> (count) + 1, 0);
}

Text::Text (std::string_view text) : Text (text.data(), text.size())
{
}

Text::Text (const Text& other)
{
    const char* source = other.text();
    store (source, measure (source) + 1, 0);
}

Text::Text (Text&& other) noexcept
{
    takeStorageOf (other);
}

Text::Text (char character)
{
    const char text[2] = {character, 0};
    store (text, measure (text) + 1, 0);
}

Text::Text (double value)
{
    const std::string printed = os::formatText ("%G", value);
    store (printed.c_str(), static_cast<int32_t> (printed.size()) + 1, 0);
}

Text::Text (int32_t value)
{
    // "%i" without the formatter: ids and counts are made into texts often.
    char printed[16];
    const auto result = std::to_chars (printed, printed + sizeof (printed) - 1, value);
    *result.ptr = '\0';
    store (printed, static_cast<int32_t> (result.ptr - printed) + 1, 0);
}

Text::Text (uint32_t value)
{
    char printed[32];
    os::formatToBuffer (printed, sizeof (printed), "%u", value);
    store (printed, measure (printed) + 1, 0);
}

Text::~Text()
{
    releaseStorage();
}

Text& Text::operator= (const Text& other)
{
    unsigned char tagBytes[2];
    std::memcpy (tagBytes, &other.tag, 2);
    const uint16_t littleEndianTag = static_cast<uint16_t> (tagBytes[0] | (tagBytes[1] << 8));
    if (littleEndianTag != validTag || &other == this)
        return *this;
    const char* source = other.text();
    store (source, measure (source) + 1, 0);
    return *this;
}

Text& Text::operator= (Text&& other) noexcept
{
    // A source that fits is copied and keeps its own text: with capacity 32 and a source length of
    // 10, both hold the value afterwards. Otherwise the storage changes hands, and a source
    // without any leaves this text without storage too.
    if (&other != this && other.lengthWithZero <= capacityBytes && other.hasStorage())
    {
        // Storage never shrinks while a string lives: reuse ours.
        std::memcpy (data(), other.data(), static_cast<size_t> (other.lengthWithZero));
        lengthWithZero = other.lengthWithZero;
    }
    else if (&other != this)
    {
        releaseStorage();
        takeStorageOf (other);
    }
    return *this;
}

Text& Text::operator= (const char* text)
{
    if (text != nullptr && holdsAddress (text))
        return *this = Text (text); // the source lives inside our own storage
    store (text != nullptr ? text : "", measure (text) + 1, 0);
    return *this;
}

Text& Text::operator+= (const Text& other)
{
    if (&other == this)
        return *this += Text (other);
    return *this += other.text();
}

Text& Text::operator+= (const char* text)
{
    const char* source = text != nullptr ? text : "";
    // Without storage lengthWithZero is 0 and the append index below would be -1, so the first
    // append becomes an assignment.
    if (! hasStorage())
        return *this = source;
    if (holdsAddress (source))
        return *this += Text (source);
    store (source, measure (source) + 1, lengthWithZero - 1);
    return *this;
}

Text operator+ (const Text& left, const Text& right)
{
    Text result (left);
    result += right;
    return result;
}

Text operator+ (const Text& left, const char* right)
{
    Text result (left);
    result += right;
    return result;
}

void Text::write (const char* text, int32_t position, int32_t count)
{
    const char* source = text != nullptr ? text : "";
    const int32_t whole = measure (source) + 1;
    if (count < 0 || count > whole)
        count = whole;
    // The count includes the terminator, so 1 stores no characters and only ends the text at
    // atIndex; a count of 0 is raised to that.
    if (count < 1)
        count = 1;
    // Positions 0 and 1 both mean the first character. A position past the end is pulled back to
    // the terminator, so no gap arises.
    int32_t atIndex = position >= 1 ? position - 1 : 0;
    if (atIndex > characterCount())
        atIndex = characterCount();
    if (holdsAddress (source))
    {
        const Text copy (source);
        store (copy.text(), count, atIndex);
        return;
    }
    store (source, count, atIndex);
}

// Neither pointer may be null. Bytes are read unsigned, so those above 0x7F sort after ASCII; "ab"
// against "abc" stops at the terminator and gives 0 - 99 = -99.
int Text::compare (const char* left, const char* right)
{
    const auto* a = reinterpret_cast<const unsigned char*> (left);
    const auto* b = reinterpret_cast<const unsigned char*> (right);
    WorkTally::countTextComparison();
    while (*a != 0 && *a == *b)
    {
        ++a;
        ++b;
    }
    return static_cast<int> (*a) - static_cast<int> (*b);
}

Text Text::upper() const
{
    Text result (*this);
    for (int32_t i = 0; i < result.characterCount(); ++i)
        result.data()[i] = os::toUpperC (result.data()[i]);
    return result;
}

Text Text::lower() const
{
    Text result (*this);
    for (int32_t i = 0; i < result.characterCount(); ++i)
        result.data()[i] = os::toLowerC (result.data()[i]);
    return result;
}

Text Text::mid (int32_t start, int32_t count) const
{
    if (start < 1)
        start = 1;
    const int32_t characters = measure (text());
    if (start >= characters + 1)
        return Text();
    const int32_t available = characters - (start - 1);
    if (count < 0 || count > available)
        count = available;
    return Text (text() + (start - 1), static_cast<size_t> (count));
}

Text Text::trim() const
{
    const char* begin = text();
    const char* end = begin + std::strlen (begin);
    while (begin < end && os::isSpaceC (static_cast<unsigned char> (*begin)))
        ++begin;
    while (end > begin && os::isSpaceC (static_cast<unsigned char> (end[-1])))
        --end;
    return Text (begin, static_cast<size_t> (end - begin));
}

Text& Text::format (const char* printfFormat, double value)
{
    // The format text comes from our own code; the whole result is kept
    // however long it is (the fixed 256-byte buffer could not hold 1e300).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const std::string printed = os::formatText (printfFormat != nullptr ? printfFormat : "", value);
#pragma GCC diagnostic pop
    return *this = printed.c_str();
}

Text Text::fixed (double value, int32_t decimals) const
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > 340)
        decimals = 340; // beyond the exact digits of any double
    char pattern[32];
    // The doubled percent sign comes out as one, so 2 decimals give the pattern "%.2f" for format
    // to use.
    os::formatToBuffer (pattern, sizeof (pattern), "%%.%if", decimals);
    Text result;
    result.format (pattern, value);
    return result;
}

int32_t Text::indexIn (int32_t count, const Text* list, IndexMode mode, NotFound notFound) const
{
    const int32_t none = notFound == NotFound::givesMinusOne ? -1 : 0;
    if (list == nullptr || count <= 0)
        return none;
    if (mode == IndexMode::byNumber)
    {
        const double value = os::parseDouble (text());
        int32_t nearest = none;
        bool found = false;
        double nearestDistance = 0.0;
        for (int32_t i = 0; i < count; ++i)
        {
            const double distance = std::fabs (os::parseDouble (list[i].text()) - value);
            // A NaN distance, as between two equal infinities, is skipped, so a text that reads as
            // NaN finds nothing. The strict comparison keeps the first of equals: 5 against "4"
            // and "6" gives index 0.
            if (!std::isnan (distance) && (!found || distance < nearestDistance))
            {
                found = true;
                nearest = i;
                nearestDistance = distance;
            }
        }
        return nearest;
    }
    const Text wanted = upper().trim();
    for (int32_t i = 0; i < count; ++i)
        if (list[i].upper().trim() == wanted)
            return i;
    return none;
}
