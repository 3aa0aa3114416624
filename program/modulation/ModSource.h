// ModSource and ModSourceTable: the named bipolar values of the modulation
// system. Every engine owns one table of the 93 sources in a fixed order,
// from "OFF" to "ON"; programs name the sources by these texts.
// Threads: names never change after construction, so lookups need no lock.
// A value is written by its one producer (the tick on the audio thread, or a
// program control) and read by any thread: it is a relaxed 64-bit atomic.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/Text.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

class ModSource
{
public:
    ModSource (Text name, Text displayName);
    ModSource (const ModSource&) = delete;
    ModSource& operator= (const ModSource&) = delete;

    double value() const { return currentValue.load (std::memory_order_relaxed); }   // [any]
    void setValue (double newValue); // [producer] out of line: GCC warns on inlined atomic stores through CountedRef

    const Text& name() const { return sourceName; }
    Text displayText() const; // the display name, or the name when that is empty or "0"

private:
    Text sourceName;                 // the key programs use ("LFO1")
    Text displayName;                // shorter list text; empty except "RATELFO1" to "RATELFO4"
    std::atomic<double> currentValue; // bipolar, nominally -1 .. 1; 0 after construction
};

class ModSourceTable
{
public:
    static constexpr int32_t count = 93;

    // Indices that the engine, the reader and the audio path address directly.
    static constexpr int32_t indexOff = 0;
    static constexpr int32_t indexLsto = 27;
    static constexpr int32_t indexInL = 48;
    static constexpr int32_t indexInR = 49;
    static constexpr int32_t indexOutL = 50;
    static constexpr int32_t indexOutR = 51;
    static constexpr int32_t indexInP = 64;
    static constexpr int32_t indexOutP = 65;
    static constexpr int32_t indexOn = 92;

    ModSourceTable(); // all 93 sources at 0; the engine sets "OFF", "ON" and the audio sources
    ModSourceTable (const ModSourceTable&) = delete;
    ModSourceTable& operator= (const ModSourceTable&) = delete;

    // [any] The last entry whose name equals the text byte for byte, else
    // "OFF": a lookup never fails.
    CountedRef<ModSource> find (const Text& name) const;
    // [any] The source at index; an index outside 0..92 gives "OFF".
    CountedRef<ModSource> at (int32_t index) const;
    // [any] Fills displayTexts[i] and names[i] for the first min(size, 93) entries.
    void listNames (std::span<Text> displayTexts, std::span<Text> names) const;

    const ModSource& entry (int32_t index) const { return *entries[static_cast<size_t> (index)]; } // index 0..92

private:
    std::array<CountedRef<ModSource>, count> entries; // fixed order; never replaced
};

// True when the text names one of the sources 1 to 92 ("ON" counts, "OFF" does not).
bool isModSourceName (const ModSourceTable& table, const Text& text);
// True when the text is empty or names any source, "OFF" included.
bool isModSourceNameOrEmpty (const ModSourceTable& table, const Text& text);
