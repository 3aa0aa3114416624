/*
 * Checks the window of six slots through which a list of pages is shown, with its scrolling, its
 * markers and its flags for the current page, and the mapping of levels to thread priorities.
 * Entries are appended first; slotText then works out each slot from the first visible entry,
 * which scroll moves by one.
 */
#include "display/widgets/LcdPageList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lcd_page_list_test
{

void fill (LcdPageList& list, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        LcdPageEntry* entry = list.append();
        entry->mode = static_cast<int16_t> (10 + i);
        entry->notCurrent = 1;
        entry->name = Text (std::string (1, static_cast<char> ('A' + i)).c_str());
    }
}

std::vector<std::string> slots (LcdPageList& list)
{
    std::vector<std::string> texts;
    for (int32_t slot = 0; slot < 6; ++slot)
        texts.push_back (list.slotText (slot).text.toStdString());
    return texts;
}

// Five entries fit into the six slots, so scrolling has no effect and the last slot is a single
// blank marked as not current.
TEST (LcdPageList, ShortListShowsEveryEntryAndNeverScrolls)
{
    LcdPageList list;
    fill (list, 5);
    const std::vector<std::string> expected = {"A", "B", "C", "D", "E", " "};
    EXPECT_EQ (slots (list), expected);
    EXPECT_EQ (list.slotText (5).notCurrent, 1);
    list.scroll (true);
    EXPECT_EQ (slots (list), expected);
    list.scroll (false);
    EXPECT_EQ (slots (list), expected);
}

// The markers cover entries instead of moving them. With the first visible entry at 1, slot 0
// would hold B and slot 5 G, but both show a marker. The window stops at 8 - 6 = 2, where H is the
// last entry and needs no marker after it.
TEST (LcdPageList, LongListPagesWithMoreMarkers)
{
    LcdPageList list;
    fill (list, 8);
    EXPECT_EQ (slots (list), (std::vector<std::string> {"A", "B", "C", "D", "E", "  More> "}));
    list.scroll (true);
    EXPECT_EQ (slots (list), (std::vector<std::string> {"  <More ", "C", "D", "E", "F", "  More> "}));
    list.scroll (true);
    EXPECT_EQ (slots (list), (std::vector<std::string> {"  <More ", "D", "E", "F", "G", "H"}));
    list.scroll (true); // nothing lies beyond
    EXPECT_EQ (list.firstVisible(), 2);
    list.scroll (false);
    list.scroll (false);
    list.scroll (false);
    EXPECT_EQ (list.firstVisible(), 0);
    EXPECT_EQ (slots (list)[0], "A");
    EXPECT_EQ (list.slotText (5).notCurrent, 1);
}

// A flag of 0 means current. Modes run 10, 11, 12, 11, so marking 11 clears the flags of entries 1
// and 3.
TEST (LcdPageList, MarkCurrentFlagsOnlyListsThatHoldTheMode)
{
    LcdPageList list;
    fill (list, 3);
    list.append()->mode = 11; // a second entry of mode 11
    EXPECT_FALSE (list.markCurrent (42));
    for (int32_t slot = 0; slot < 4; ++slot)
        EXPECT_EQ (list.slotText (slot).notCurrent, 1);
    EXPECT_TRUE (list.markCurrent (11));
    const int16_t expected[] = {1, 0, 1, 0};
    for (int32_t slot = 0; slot < 4; ++slot)
        EXPECT_EQ (list.slotText (slot).notCurrent, expected[slot]);
    EXPECT_FALSE (list.markCurrent (42)); // the flags of the last mark stay
    EXPECT_EQ (list.slotText (1).notCurrent, 0);
}

// Slot 6 is blank even with eight entries, because only 0 to 5 are slots.
TEST (LcdPageList, SlotsOutsideTheKeysOrTheEntriesAreBlank)
{
    LcdPageList empty;
    for (const int32_t slot : {0, 5, -1, 6, 1000})
    {
        EXPECT_EQ (empty.slotText (slot).text.toStdString(), " ");
        EXPECT_EQ (empty.slotText (slot).notCurrent, 1);
    }
    LcdPageList list;
    fill (list, 8);
    EXPECT_EQ (list.slotText (-1).text.toStdString(), " ");
    EXPECT_EQ (list.slotText (6).text.toStdString(), " ");
    list.clear();
    EXPECT_EQ (list.count(), 0);
    EXPECT_EQ (list.slotText (0).text.toStdString(), " ");
}

// Only the low 16 bits of the level count: 65539 is 65536 + 3 and maps like 3, and INT32_MIN maps
// like 0. Levels outside 0 to 4 give -1.
TEST (ThreadPriority, LevelsMapToThreadPriorities)
{
    const std::pair<int32_t, int32_t> cases[] = {{0, -2}, {1, -1}, {2, 0},      {3, 1},     {4, 2},       {7, -1},
                                                 {-1, -1}, {300, -1}, {65536, -2}, {65539, 1}, {INT32_MIN, -2}, {INT32_MAX, -1}};
    for (const auto& [level, priority] : cases)
    {
        SCOPED_TRACE (level);
        EXPECT_EQ (threadPriorityFromLevel (level), priority);
    }
}

} // namespace lcd_page_list_test
