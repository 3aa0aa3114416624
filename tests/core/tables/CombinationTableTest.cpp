#include "core/tables/CombinationTable.h"

#include "foundation/DebugLog.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <vector>

namespace combination_table_test
{

struct Entry
{
    int32_t weight;
    int32_t group;
};

// Registers the entries as the panel does, entry i with displaced index i,
// so entry i is item i + 1; then builds.
void registerAndBuild (CombinationTable& table, const std::vector<Entry>& entries)
{
    for (size_t i = 0; i < entries.size (); ++i)
        table.registerItem (static_cast<int32_t> (i), entries[i].weight, entries[i].group);
    table.build ();
}

std::vector<int32_t> totalsInKeyOrder (const CombinationTable& table)
{
    std::vector<int32_t> totals;
    for (int32_t i = 0; i < table.combinationCount (); ++i)
        totals.push_back (table.combinationAt (i).total);
    return totals;
}

// Items 1-3: weights 0, 100, 200 in group 0; items 4-6: weights 1, 2, 3 in group 1.
const std::vector<Entry> twoGroups = { { 0, 0 }, { 100, 0 }, { 200, 0 }, { 1, 1 }, { 2, 1 }, { 3, 1 } };

TEST (CombinationTable, TwoGroupsGiveEveryOnePerGroupTotalInKeyOrder)
{
    CombinationTable table;
    registerAndBuild (table, twoGroups);
    EXPECT_TRUE (table.isEnabled ());
    EXPECT_EQ (totalsInKeyOrder (table), (std::vector<int32_t> { 1, 2, 3, 101, 102, 103, 201, 202, 203 }));
    EXPECT_EQ (table.combinationAt (4).key, Text ("000000102.0000000000"));
    EXPECT_EQ (table.combinationAt (4).selection, (std::vector<int32_t> { 2, 5 }));
}

TEST (CombinationTable, SwapReplacesTheItemsGroupChoice)
{
    CombinationTable table;
    registerAndBuild (table, twoGroups);
    EXPECT_EQ (table.swap (102, 3), 202); // weight 200 replaces weight 100
    EXPECT_EQ (table.swap (102, 6), 103); // weight 3 replaces weight 2
    EXPECT_EQ (table.swap (57, 3), 57); // no combination of 57
    EXPECT_EQ (table.swap (102, 7), 102); // no such item
    EXPECT_EQ (table.swap (102, -2), 102);
    EXPECT_TRUE (table.contains (102, 2));
    EXPECT_TRUE (table.contains (102, 5));
    EXPECT_FALSE (table.contains (102, 1));
    EXPECT_FALSE (table.contains (57, 2));

    CombinationTable empty;
    empty.build ();
    EXPECT_FALSE (empty.isEnabled ());
    EXPECT_EQ (empty.swap (102, 3), 3); // without a table the item is the program
    EXPECT_FALSE (empty.contains (102, 3));
}

TEST (CombinationTable, AmongEqualTotalsTheLaterEnumeratedChoiceAnswers)
{
    // Items 1 (w0) and 2 (w1) in group 0, 3 (w1) and 4 (w0) in group 1:
    // {1, 3} and {2, 4} both total 1; {2, 4} is enumerated later.
    CombinationTable table;
    registerAndBuild (table, { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } });
    EXPECT_EQ (totalsInKeyOrder (table), (std::vector<int32_t> { 0, 1, 1, 2 }));
    EXPECT_TRUE (table.contains (1, 2));
    EXPECT_FALSE (table.contains (1, 1));
    EXPECT_EQ (table.swap (1, 3), 2); // {2, 3}; from {1, 3} it would stay 1
}

TEST (CombinationTable, ItemsOutsideTheGroupsTakeNoPart)
{
    CombinationTable withLooseItem;
    registerAndBuild (withLooseItem, { { 0, 0 }, { 100, 0 }, { 5, -1 } });
    EXPECT_EQ (withLooseItem.combinationCount (), 2);
    EXPECT_EQ (withLooseItem.swap (100, 3), 100); // a group -1 item keeps the total

    CombinationTable missingGroup;
    registerAndBuild (missingGroup, { { 0, 0 }, { 100, 0 }, { 5, 2 } });
    EXPECT_EQ (missingGroup.combinationCount (), 0); // group 1 has no item
    EXPECT_EQ (missingGroup.swap (100, 1), 100);

    CombinationTable hugeGroup;
    registerAndBuild (hugeGroup, { { 0, 0 }, { 1, 2000000000 } });
    EXPECT_EQ (hugeGroup.combinationCount (), 0);
}

TEST (CombinationTable, KeysAreZeroPaddedFixedTexts)
{
    EXPECT_EQ (CombinationTable::keyOf (0), Text ("000000000.0000000000"));
    EXPECT_EQ (CombinationTable::keyOf (123), Text ("000000123.0000000000"));
}

TEST (CombinationTable, ItemNumbersOutsideTheLibraryAreIgnored)
{
    CombinationTable table;
    table.registerItem (-5, 100, 0); // item -4
    table.registerItem (9999, 100, 0); // item 10000
    EXPECT_FALSE (table.isEnabled ());
    EXPECT_EQ (table.swap (10, 4), 4);

    table.registerItem (-1, 7, 0); // item 0 is a valid number
    table.build ();
    EXPECT_TRUE (table.isEnabled ());
    EXPECT_EQ (totalsInKeyOrder (table), (std::vector<int32_t> { 7 }));
}

TEST (CombinationTable, TooManyCombinationsKeepNoneAndPassItemsThrough)
{
    testing_support::TempFolder temp;
    setLogFolder (Text (temp.withSlash ().c_str ()));
    initLog (2);
    CombinationTable table;
    std::vector<Entry> entries;
    for (int32_t group = 0; group < 12; ++group)
        for (int32_t member = 0; member < 4; ++member)
            entries.push_back ({ member, group });
    registerAndBuild (table, entries); // 4^12 = 16.7 million choices
    setLogFolder ("");

    EXPECT_EQ (table.combinationCount (), 0);
    EXPECT_FALSE (table.isEnabled ());
    EXPECT_EQ (table.swap (5, 7), 7);
    EXPECT_FALSE (table.contains (5, 7));
    EXPECT_NE (temp.readFile ("Zorvan3.log").find ("more than 100000 combinations"), std::string::npos);
}

} // namespace combination_table_test
