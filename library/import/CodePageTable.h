// CodePageTable: the nearest Latin-1 form of characters beyond it (letters
// with accents Latin-1 lacks, typographic dashes and quotes, spaces,
// ligatures, full-width forms), and the Latin-1 letters a combining accent
// makes of a plain one. Made from Unicode's decompositions by
// tools/make-code-page-table.py.
//
// Constant tables, sorted by code point; no state.
#pragma once

#include <cstdint>
#include <span>

struct NearestLatin1
{
    char32_t codePoint;
    const char* latin1; // bytes in Latin-1; empty: the character goes
};

struct Latin1Composition
{
    uint8_t base;
    char32_t mark; // a combining mark, U+0300 to U+036F
    uint8_t composed;
};

std::span<const NearestLatin1> nearestLatin1Forms ();
std::span<const Latin1Composition> latin1Compositions ();
