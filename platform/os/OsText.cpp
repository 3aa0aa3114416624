/*
 * Formats and parses numbers independently of the host's locale. The formatting functions all end
 * in formatTextV, which runs vsnprintf with the calling thread switched to the "C" locale, then
 * pads two-digit exponents to three digits. formatToBufferV copies that finished text into the
 * caller's buffer, so its returned length already counts the padding. The parsers need no switch,
 * because they hand the same shared locale object to strtod_l and strtoll_l.
 */
#include "platform/os/OsText.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <vector>

namespace os
{
namespace
{

locale_t cLocale()
{
    // Made once, on first use, and kept until the process ends, since any thread may be formatting
    // with it.
    static const locale_t locale = newlocale (LC_ALL_MASK, "C", static_cast<locale_t> (nullptr));
    return locale;
}

// Switches the calling thread to the "C" locale for one formatting call.
class ScopedCLocale
{
public:
    // uselocale changes the calling thread alone, unlike setlocale, so the host's other threads
    // keep their locale while this object lives.
    ScopedCLocale() : previous (uselocale (cLocale())) {}
    ~ScopedCLocale() { uselocale (previous); }
    ScopedCLocale (const ScopedCLocale&) = delete;
    ScopedCLocale& operator= (const ScopedCLocale&) = delete;

private:
    locale_t previous;
};

// Whether the format prints floating values in exponent form and nothing
// else that could look like an exponent.
bool formatMayHaveExponent (const char* format)
{
    bool hasExponentConversion = false;
    for (const char* p = format; *p != 0; ++p)
    {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        // Steps over flags, width, precision and length modifiers to reach the conversion letter:
        // in "%-8.3lf" p stops at 'f'.
        while (*p != 0 && std::strchr ("-+ #0123456789.*lhLqjzt", *p) != nullptr)
            ++p;
        if (*p == 0)
            break;
        // An inserted string may itself contain "1E-05", which must not be altered, so one %s or
        // %c turns widening off for the whole text.
        if (*p == 's' || *p == 'c')
            return false;
        if (std::strchr ("eEgG", *p) != nullptr)
            hasExponentConversion = true;
    }
    return hasExponentConversion;
}

// Rewrites "1E-05" as "1E-005" in place; returns the new length. The text
// may grow by one byte per exponent, so the caller passes its capacity.
size_t widenExponents (char* text, size_t length, size_t capacity)
{
    // Starts at 1 because an exponent needs a digit before it; the upper bound keeps the sign and
    // one digit after the letter inside the text.
    for (size_t i = 1; i + 3 <= length; ++i)
    {
        const char c = text[i];
        if ((c != 'e' && c != 'E') || (text[i + 1] != '+' && text[i + 1] != '-'))
            continue;
        if (text[i - 1] < '0' || text[i - 1] > '9')
            continue;
        size_t digits = 0;
        while (i + 2 + digits < length && text[i + 2 + digits] >= '0' && text[i + 2 + digits] <= '9')
            ++digits;
        // Exponents of three digits are already wide enough. The capacity test leaves room for the
        // added zero and the terminator.
        if (digits != 2 || length + 1 >= capacity)
            continue;
        // For "1E-05", i is 1: the three bytes "05" and terminator move from index 3 to 4, and the
        // '0' put at 3 gives "1E-005".
        std::memmove (text + i + 3, text + i + 2, length - (i + 2) + 1);
        text[i + 2] = '0';
        ++length;
        // With the loop's own increment this lands just past the widened exponent, at index 6 in
        // that example.
        i += 4;
    }
    return length;
}

} // namespace

int formatToBufferV (char* buffer, size_t size, const char* format, va_list arguments)
{
    std::string full = formatTextV (format, arguments);
    if (size > 0)
    {
        // Size 4 and the text "12345" store "123" and a terminator, while the result is still 5,
        // so a caller detects truncation by result >= size.
        const size_t copied = full.size() < size - 1 ? full.size() : size - 1;
        std::memcpy (buffer, full.data(), copied);
        buffer[copied] = 0;
    }
    return static_cast<int> (full.size());
}

int formatToBuffer (char* buffer, size_t size, const char* format, ...)
{
    va_list arguments;
    va_start (arguments, format);
    const int result = formatToBufferV (buffer, size, format, arguments);
    va_end (arguments);
    return result;
}

std::string formatTextV (const char* format, va_list arguments)
{
    char small[256];
    va_list copy;
    // The first vsnprintf consumes the copy; the original list stays unread for the second pass
    // that long texts need.
    va_copy (copy, arguments);
    int needed = 0;
    {
        ScopedCLocale locale;
        needed = std::vsnprintf (small, sizeof (small), format, copy);
    }
    va_end (copy);
    if (needed < 0)
        return std::string();

    // The common short text is finished in place: room for one widened
    // exponent per byte of the eight a vector would add below.
    constexpr size_t exponentRoom = 8;
    // Holds for texts of up to 247 characters: 247 + 1 + 8 fills the 256 bytes exactly.
    if (static_cast<size_t> (needed) + 1 + exponentRoom <= sizeof (small))
    {
        size_t length = static_cast<size_t> (needed);
        if (formatMayHaveExponent (format))
            length = widenExponents (small, length, length + 1 + exponentRoom);
        return std::string (small, length);
    }

    std::vector<char> text;
    // From 248 to 255 characters the text is complete in small and lacks only exponent room, so it
    // is copied, not formatted again.
    if (static_cast<size_t> (needed) < sizeof (small))
        text.assign (small, small + needed + 1);
    else
    {
        text.resize (static_cast<size_t> (needed) + 1);
        ScopedCLocale locale;
        std::vsnprintf (text.data(), text.size(), format, arguments);
    }
    size_t length = static_cast<size_t> (needed);
    if (formatMayHaveExponent (format))
    {
        text.resize (length + 1 + exponentRoom);
        length = widenExponents (text.data(), length, text.size());
    }
    return std::string (text.data(), length);
}

std::string formatText (const char* format, ...)
{
    va_list arguments;
    va_start (arguments, format);
    std::string result = formatTextV (format, arguments);
    va_end (arguments);
    return result;
}

double parseDouble (const char* text, const char** end)
{
    char* stop = nullptr;
    // When no number is found, stop equals text and the value is 0, so only end tells that from a
    // real zero.
    const double value = strtod_l (text, &stop, cLocale());
    if (end != nullptr)
        *end = stop;
    return value;
}

int64_t parseInteger (const char* text, const char** end, int base)
{
    char* stop = nullptr;
    // A number beyond 64 bits comes back as the nearest limit, LLONG_MAX or LLONG_MIN.
    const long long value = strtoll_l (text, &stop, base, cLocale());
    if (end != nullptr)
        *end = stop;
    return static_cast<int64_t> (value);
}

} // namespace os
