// TextUtils: free functions on texts and paths used by every subsystem:
// path parts, replacing, clipping and padding for the fixed-width display,
// short labels, word lists, absent-value texts, number texts, numbered file
// names, bit buttons, powers of two, zero-padded block copies and the
// balanced tree over sorted records. Every text function returns a new text
// and leaves its arguments unchanged; none keeps state.
#pragma once

#include "foundation/Text.h"
#include "foundation/LockedArray.h"

#include <cstdint>

// ---- Paths -----------------------------------------------------------------
// A path splits into drive (up to and including the first ':'), folder (up
// to and including the last '\' or '/' after the drive), stem and extension
// (from the final component's last '.', the dot included). The four parts
// joined give the path back.
struct PathParts
{
    Text drive;
    Text folder;
    Text stem;
    Text extension;
};

PathParts splitPath (const Text& path);

Text pathExtension (const Text& path);                            // upper-cased, "" when none
Text replaceExtension (const Text& path, const Text& extension); // new one lower-cased
Text pathFileName (const Text& path, bool withoutExtension);
Text pathFolder (const Text& path);                               // drive + folder
Text addStemSuffix (const Text& path, const Text& suffix);
Text nextNumberedName (const Text& path);                         // "x.XML" -> "x_01.xml" -> "x_02.xml"
Text pathKey (const Text& path);                                  // '/' separators, upper-cased, trimmed
Text toForwardSlashes (const Text& text);

// ---- Characters and substrings ---------------------------------------------
Text replaceChar (const Text& text, char character, char replacement);

// Replaces occurrences again and again from the start, so that text the
// replacement forms with its surroundings is replaced too ("abb", "ab" ->
// "a" gives "a"). An empty searched text gives the text unchanged; when the
// replacement itself contains the searched text (which would never end), the
// occurrences are replaced in one left-to-right pass instead; and the loop
// stops after a million replacements or at 16 MiB of text.
Text replaceAll (const Text& text, const Text& searched, const Text& replacement);

// At most count characters from the 1-based start (0 or below counts as 1;
// a negative count takes the rest); a start beyond the last character gives
// a single blank.
Text clipText (const Text& text, int32_t start, int32_t count);
Text padLeft (const Text& text, int32_t width, char fill);
Text padRight (const Text& text, int32_t width, char fill);
Text centreIn8 (const Text& text);
Text centreIn5 (const Text& text);
Text abbreviate5 (const Text& text);           // "RESONANCE" -> "RESNN"

// Appends the pieces of the text to list: each piece ends with the first
// character of the separator and is trimmed; an empty piece ends the split.
void splitAtSeparator (const Text& text, const Text& separator, LockedArray<Text>& list);

// ---- Absent values and numbers as text -------------------------------------
Text textOrNull (const Text& text);   // "NULL" for "0", blank or empty
Text zeroForEmpty (const Text& text); // "0 " for "" or "0"
Text intText (int32_t value);              // "%i"
Text doubleText (double value);            // "%G" with Windows exponents
// "%.1f" and a unit from "B" to "EB", dividing by 1024 while the value is at
// least 1024 and a larger unit remains. Beyond "EB" the number grows; a NaN
// reads as "0.0 B".
Text byteSizeText (double byteCount);
Text fixedKey (double a, double b);        // "%020.10f" of a + b

// ---- Numbers and blocks ----------------------------------------------------
// The largest power of two an int32 size may take.
inline constexpr int32_t largestPowerOfTwo = int32_t (1) << 30;
// 0 for n <= 0; 2 for n = 1; n for a power of two; else the next power of
// two. Throws Text for n above largestPowerOfTwo.
int32_t nextPowerOfTwo (int32_t n);
inline constexpr bool isPowerOfTwo (int64_t n) { return n > 0 && (n & (n - 1)) == 0; }

// Copies count doubles and zeroes the rest up to total (count is clamped to
// [0, total]).
void copyZeroPadded (int32_t total, int32_t count, double* destination, const double* source);
// Copies count doubles to destination + offset; the offset doubles before
// and the doubles after them up to total become 0 (clamped to total).
void placeZeroPadded (int32_t offset, int32_t total, int32_t count, double* destination, const double* source);

// The program number after a bit-button press: bit (bitIndex mod 32) of
// current - base is set to bitValue (mode < 0), toggled (mode 0), toggled
// when bitValue is not 0 (mode 1) or kept (mode >= 2). Unchanged, the result
// is current read as an unsigned 16-bit number.
int32_t applyBitButton (int16_t current, int32_t bitValue, int32_t bitIndex, int16_t base, int16_t mode);

// A record of the sorted tree: key, two payload fields the caller defines,
// and the child links the tree sets.
struct SortedTreeRecord
{
    double key = 0.0;
    int64_t payloadA = 0;
    int64_t payloadB = 0;
    SortedTreeRecord* left = nullptr;
    SortedTreeRecord* right = nullptr;
};

// Sorts the caller's records by key (moving whole records) and links the
// leading run of distinct keys into a balanced search tree (the middle of
// lo..hi is lo + (hi - lo) / 2); returns its root, null for count 0.
// Record is any type with members key, left and right.
template <typename Record>
Record* buildSortedTree (Record* records, int32_t count)
{
    if (records == nullptr || count <= 0)
        return nullptr;
    for (int32_t i = 0; i < count; ++i)
        records[i].left = records[i].right = nullptr;
    for (int32_t i = 0; i < count; ++i)
        for (int32_t j = i + 1; j < count; ++j)
            if (records[j].key < records[i].key)
            {
                Record swapped = records[i];
                records[i] = records[j];
                records[j] = swapped;
            }
    int32_t distinct = 1;
    while (distinct < count && records[distinct].key != records[distinct - 1].key)
        ++distinct;
    struct Linker
    {
        Record* records;
        Record* link (int32_t low, int32_t high)
        {
            if (low > high)
                return nullptr;
            const int32_t middle = low + (high - low) / 2;
            records[middle].left = link (low, middle - 1);
            records[middle].right = link (middle + 1, high);
            return &records[middle];
        }
    };
    return Linker {records}.link (0, distinct - 1);
}
