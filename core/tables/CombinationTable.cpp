#include "core/tables/CombinationTable.h"

#include "foundation/DebugLog.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <limits>

namespace
{

int32_t toInt32Saturated (int64_t value)
{
    return static_cast<int32_t> (std::clamp<int64_t> (value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

Text CombinationTable::keyOf (int32_t total)
{
    return fixedKey (static_cast<double> (total), 0.0);
}

void CombinationTable::registerItem (int32_t displacedIndex, int32_t weight, int32_t group)
{
    const int64_t number = int64_t {displacedIndex} + 1;
    if (number < 0 || number > maxItemNumber)
    {
        logLine (Text ("combination item ignored, number ") + Text (toInt32Saturated (number)), 0, 2);
        return;
    }
    EventLock::Scoped hold (lock);
    enabled = true;
    const auto index = static_cast<size_t> (number);
    if (items.size() < index + 1)
        items.resize (index + 1);
    maxGroup = std::max (maxGroup, group);
    items[index] = {static_cast<int32_t> (number), weight, group};
}

void CombinationTable::build()
{
    EventLock::Scoped hold (lock);
    combinations.clear();
    overflowed = false;
    // Each group needs an item of its own: more groups than items leave one
    // empty (and a group number from outside input must not size a list).
    if (static_cast<size_t> (maxGroup) + 1 > items.size())
        return;

    std::vector<std::vector<int32_t>> groups (static_cast<size_t> (maxGroup) + 1);
    for (const CombinationItem& item : items)
        if (item.group >= 0)
            groups[static_cast<size_t> (item.group)].push_back (item.number);

    // An empty group leaves no choice at all; count before enumerating.
    int64_t choices = 1;
    for (const std::vector<int32_t>& members : groups)
    {
        choices *= static_cast<int64_t> (members.size());
        if (choices == 0)
            return;
        if (choices > maxCombinations)
        {
            overflowed = true;
            logLine (Text ("combination table: more than 100000 combinations, none kept"), 0, 2);
            return;
        }
    }
    combinations.reserve (static_cast<size_t> (choices));

    // Every one-per-group choice, group 0 varying slowest, as an odometer.
    std::vector<size_t> position (groups.size(), 0);
    std::vector<int32_t> selection (groups.size());
    for (;;)
    {
        for (size_t d = 0; d < groups.size(); ++d)
            selection[d] = groups[d][position[d]];
        const int32_t total = weightSumLocked (selection);
        combinations.push_back ({keyOf (total), total, selection});

        size_t d = groups.size();
        while (d > 0 && ++position[d - 1] == groups[d - 1].size())
            position[--d] = 0;
        if (d == 0)
            break;
    }
    // Stable: among equal keys the later enumerated stays later.
    std::stable_sort (combinations.begin(), combinations.end(),
                      [] (const Combination& a, const Combination& b) { return Text::compare (a.key.text(), b.key.text()) < 0; });
}

int32_t CombinationTable::weightSumLocked (const std::vector<int32_t>& selection) const
{
    int64_t sum = 0;
    for (const int32_t number : selection)
        sum += items[static_cast<size_t> (number)].weight;
    return toInt32Saturated (sum);
}

int32_t CombinationTable::findLocked (int32_t total) const
{
    const Text key = keyOf (total);
    const auto after = std::upper_bound (combinations.begin(), combinations.end(), key,
                                         [] (const Text& k, const Combination& c) { return Text::compare (k.text(), c.key.text()) < 0; });
    if (after == combinations.begin() || (after - 1)->key != key)
        return -1;
    return static_cast<int32_t> (after - 1 - combinations.begin());
}

int32_t CombinationTable::swap (int32_t total, int32_t item) const
{
    EventLock::Scoped hold (lock);
    if (! enabled || overflowed)
        return item;
    const int32_t found = findLocked (total);
    if (found < 0 || item < 0 || static_cast<size_t> (item) >= items.size())
        return total;
    std::vector<int32_t> selection = combinations[static_cast<size_t> (found)].selection;
    const int32_t group = items[static_cast<size_t> (item)].group;
    if (group < 0 || static_cast<size_t> (group) >= selection.size())
        return total;
    selection[static_cast<size_t> (group)] = item;
    return weightSumLocked (selection);
}

bool CombinationTable::contains (int32_t total, int32_t item) const
{
    EventLock::Scoped hold (lock);
    const int32_t found = findLocked (total);
    if (found < 0)
        return false;
    const std::vector<int32_t>& selection = combinations[static_cast<size_t> (found)].selection;
    return std::find (selection.begin(), selection.end(), item) != selection.end();
}

bool CombinationTable::isEnabled() const
{
    EventLock::Scoped hold (lock);
    return enabled && ! overflowed;
}

int32_t CombinationTable::combinationCount() const
{
    EventLock::Scoped hold (lock);
    return static_cast<int32_t> (combinations.size());
}

Combination CombinationTable::combinationAt (int32_t index) const
{
    EventLock::Scoped hold (lock);
    if (index < 0 || static_cast<size_t> (index) >= combinations.size())
        return {};
    return combinations[static_cast<size_t> (index)];
}
