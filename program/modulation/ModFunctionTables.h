// ModFunctionTables: the keyed lists of LFO shapes (row 0, 33 entries) and
// two-input formulas (row 1, 52 entries) from which modules pick their
// function by the key their program stores. Each engine builds its own; the
// display builds one to fill its selection lists.
// Threads: read-only after construction; lookups run on any thread.
#pragma once

#include "program/modulation/ModFunction.h"

#include <cstdint>
#include <span>

enum class ModFunctionRow
{
    lfoShapes = 0,
    formulas = 1,
};

class ModFunctionTables
{
public:
    static constexpr uint32_t rowCount = 2;

    ModFunctionTables();
    ModFunctionTables (const ModFunctionTables&) = delete;
    ModFunctionTables& operator= (const ModFunctionTables&) = delete;

    // [any] The entry of the row whose key equals the text byte for byte
    // (the last such), else entry 0: "Sine" or "a". Never fails.
    CountedRef<ModFunctionEntry> find (ModFunctionRow row, const Text& key) const;
    // [any] Fills longNames[i] and keys[i] for the first min(span size, entry count) entries.
    void listNames (ModFunctionRow row, std::span<Text> longNames, std::span<Text> keys) const;

    const NamedFunctionRow<ModFunction>& entries (ModFunctionRow row) const;

private:
    NamedFunctionRow<ModFunction> shapes;   // row 0
    NamedFunctionRow<ModFunction> formulas; // row 1
};
