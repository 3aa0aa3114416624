// CombinationTable: program numbers composed from groups of panel program
// buttons. Each registered item belongs to a group and carries a weight;
// one item per group is chosen at a time and the program number is the sum
// of the chosen weights. The table precomputes every one-per-group choice
// with its total and answers which program results when an item replaces
// its group's choice, and whether an item is chosen in a program's
// combination.
//
// Also CombinationItem and Combination.
//
// Owner: the processing core. registerItem() and build() run while the
// instance is set up; swap() on the command thread and contains() on the
// property caller's thread. `lock` guards every member, held for one call.
#pragma once

#include "foundation/EventLock.h"
#include "foundation/Text.h"
#include "library/slots/FileSystemManager.h"

#include <cstdint>
#include <vector>

struct CombinationItem
{
    int32_t number = -1; // the item's own number, equal to its index; -1 unregistered
    int32_t weight = -1;
    int32_t group = -1;  // -1: in no group
};

struct Combination
{
    Text key;                        // fixedKey of the total: "%020.10f"
    int32_t total = 0;               // the sum of the selected items' weights
    std::vector<int32_t> selection;  // per group 0 to maxGroup, the item number chosen
};

class CombinationTable
{
public:
    // Item numbers are program numbers; the library's slot count bounds them.
    static constexpr int32_t maxItemNumber = static_cast<int32_t> (FileSystemManager::maxSlotCount) - 1;
    // More choices than this keep no table: one skin could otherwise ask
    // for millions (twelve groups of four give 16.7 million).
    static constexpr int64_t maxCombinations = 100000;

    CombinationTable() = default;
    CombinationTable (const CombinationTable&) = delete;
    CombinationTable& operator= (const CombinationTable&) = delete;

    // Registers the item numbered displacedIndex + 1 and enables the table.
    // An item number below 0 or above maxItemNumber is ignored and logged.
    void registerItem (int32_t displacedIndex, int32_t weight, int32_t group); // [set-up]
    // Recomputes the combinations from the items; keeps none (logged) when
    // there would be more than maxCombinations, and then passes item
    // numbers through as a table never enabled.
    void build(); // [set-up]

    // The program number when item replaces its group's choice in the
    // combination of total: the item itself without a table; total when no
    // combination has that total or the item is not in a group of the table.
    int32_t swap (int32_t total, int32_t item) const; // [command]
    // Whether item is chosen in the combination of total (false when none).
    bool contains (int32_t total, int32_t item) const; // [any]

    bool isEnabled() const;               // [any] items are registered and the table is usable
    int32_t combinationCount() const;     // [any]
    Combination combinationAt (int32_t index) const; // [any] in key order; an empty one outside the table
    static Text keyOf (int32_t total);

private:
    // Index of the last combination whose key equals keyOf (total); -1 when none.
    int32_t findLocked (int32_t total) const;
    int32_t weightSumLocked (const std::vector<int32_t>& selection) const;

    mutable EventLock lock {"combinationTableLock"};
    std::vector<CombinationItem> items;     // by item number; gaps hold -1 in every field
    std::vector<Combination> combinations;  // key order; equal keys in enumeration order
    bool enabled = false;                   // an item was registered
    bool overflowed = false;                // the last build had too many choices
    int32_t maxGroup = 0;                   // highest group registered
};
