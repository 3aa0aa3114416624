// OsText: number formatting and parsing that always use the "C" locale,
// whatever locale the host has set, with the Windows C library's exponent
// form (at least three exponent digits: "%G" of 0.00001 is "1E-005").
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace os
{

// printf into buffer (always zero-terminated when size > 0); returns the
// length the full text needs, as vsnprintf does. Never writes past size.
int formatToBuffer (char* buffer, size_t size, const char* format, ...) __attribute__ ((format (printf, 3, 4)));
int formatToBufferV (char* buffer, size_t size, const char* format, va_list arguments);

// The whole formatted text, however long.
std::string formatText (const char* format, ...) __attribute__ ((format (printf, 1, 2)));
std::string formatTextV (const char* format, va_list arguments);

// strtod / strtol in the "C" locale. end receives the first unused byte.
double parseDouble (const char* text, const char** end = nullptr);
int64_t parseInteger (const char* text, const char** end = nullptr, int base = 10);

// isspace / toupper / tolower of the "C" locale.
inline bool isSpaceC (unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline char toUpperC (char c) { return (c >= 'a' && c <= 'z') ? static_cast<char> (c - 'a' + 'A') : c; }
inline char toLowerC (char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c; }

} // namespace os
