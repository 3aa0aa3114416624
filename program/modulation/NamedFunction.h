// NamedFunction: one entry of a keyed function table (LFO shapes, two-input
// formulas, envelope kinds, channel routing operations): the key programs
// and setups store, the long name the display lists, and the function,
// whose signature the table fixes. Entries are held through CountedRef so a
// module's chosen entry outlives a table released first.
// Threads: immutable after construction; read from any thread.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/PointerArray.h"
#include "foundation/Text.h"

#include <cstdint>
#include <span>
#include <utility>

template <typename Function>
class NamedFunction
{
public:
    NamedFunction (Text key, Text longName, Function function)
        : entryKey (std::move (key)), entryLongName (std::move (longName)), entryFunction (function)
    {
    }
    NamedFunction (const NamedFunction&) = delete;
    NamedFunction& operator= (const NamedFunction&) = delete;

    const Text& key() const { return entryKey; }           // compared byte for byte, case-sensitively
    const Text& longName() const { return entryLongName; } // shown in selection lists
    Function function() const { return entryFunction; }

private:
    Text entryKey;
    Text entryLongName;
    Function entryFunction;
};

// One table: entries in their fixed index order.
template <typename Function>
using NamedFunctionRow = CountedArray<CountedRef<NamedFunction<Function>>>;

// The entry with the highest index whose key equals the text byte for byte;
// entry 0 when none does (a lookup never fails). The row must not be empty.
template <typename Function>
CountedRef<NamedFunction<Function>> findNamedFunction (const NamedFunctionRow<Function>& row, const Text& key)
{
    uint32_t found = 0;
    for (uint32_t i = 0; i < row.size(); ++i)
        if (row[i]->key() == key)
            found = i;
    return row[found];
}

// Fills longNames[i] and keys[i] for the first min(span size, row size) entries.
template <typename Function>
void listNamedFunctions (const NamedFunctionRow<Function>& row, std::span<Text> longNames, std::span<Text> keys)
{
    for (uint32_t i = 0; i < row.size() && i < longNames.size(); ++i)
        longNames[i] = row[i]->longName();
    for (uint32_t i = 0; i < row.size() && i < keys.size(); ++i)
        keys[i] = row[i]->key();
}

// The constant description of one entry, from which a row is built.
template <typename Function>
struct NamedFunctionRecord
{
    const char* key;
    const char* longName;
    Function function;
};

template <typename Function>
NamedFunctionRow<Function> buildNamedFunctionRow (std::span<const NamedFunctionRecord<Function>> records)
{
    NamedFunctionRow<Function> row (static_cast<uint32_t> (records.size()));
    for (uint32_t i = 0; i < row.size(); ++i)
        row[i] = makeCounted<NamedFunction<Function>> (Text (records[i].key), Text (records[i].longName),
                                                       records[i].function);
    return row;
}
