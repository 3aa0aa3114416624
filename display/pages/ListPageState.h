// ListPageState: where the list pages stand in the program library: all
// programs or one category, the category level and its list, the selection,
// and the program shown on each row of each column. The full list page and
// the compact one share it through the display server, and it survives page
// changes, so that a page opens where the user left the library.
// Owner: the display server. Threads: the control thread, under the display lock.
#pragma once

#include "foundation/Text.h"

#include <array>
#include <cstdint>
#include <vector>

struct ListPageState
{
    static constexpr int32_t levelCount = 3;     // category levels 0 to 2
    static constexpr int32_t columnCount = 3;    // program columns at columns 0, 20 and 40

    bool allPrograms = true;                     // every program in three columns; false: one category in two
    int32_t depth = 0;                           // the category level shown, 0 to 2
    int32_t categoryCount = 0;                   // categories at that level, as the engine reported last
    std::vector<Text> categoryNames;             // their names, as read last
    int32_t scrollOffset = 0;                    // the category on the first category row
    int32_t selectedCategory = 0;                // index into categoryNames
    std::array<int32_t, levelCount> savedSelection {};            // the selection a level had when the next was entered
    std::array<Text, levelCount> chosenCategory {"0", "0", "0"}; // the filter written for each level; "0" all
    std::array<std::vector<int32_t>, columnCount> columnPrograms; // program number of each row; -1 an empty row
};
