// ListPage: the library by name (mode 1, LIST): every program in three
// columns, or the programs of one category in two columns beside a list of
// the categories, up to three category levels deep. " << " and " >> " page
// by 33 or 22 programs; a click on a name loads that program, and the job
// returns here. Its place in the library is the display server's
// ListPageState, so it survives page changes.
// Owner: the display server's page table. Threads: the control thread,
// inside the display update, under the display lock.
#pragma once

#include "display/pages/DisplayPage.h"
#include "display/pages/ListPageState.h"

#include <cstdint>

class ListPage : public DisplayPage
{
public:
    static constexpr int32_t allProgramsStep = 33;  // one page of three columns of 11 rows
    static constexpr int32_t categoryStep = 22;     // two columns

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;

    // ---- Parts shared with the compact list page ----
    // Clears rows 1 to rows - 2 and draws the current program's line
    // (number, top category, name, description) on row rows - 2.
    static void clearListArea (DisplayServer& server, int32_t currentProgram);
    // The number of category rows shown from the scroll offset on (never
    // more than the names read).
    static int32_t visibleCategories (const DisplayServer& server, const ListPageState& state);
    // The category list's scroll column (rows 1 to rows - 3).
    static void drawCategoryScrollColumn (DisplayServer& server);
    // The category a click in this update chose among visible rows; -1 none.
    static int32_t clickedCategory (const PageCycle& cycle, const ListPageState& state, int32_t visible);
    // A click on the category scroll column moves the offset by one within the list.
    static void scrollCategories (DisplayServer& server, PageCycle& cycle, ListPageState& state);
    // The category rows from the scroll offset on, the selected one in map 1.
    static void drawCategoryRows (DisplayServer& server, const ListPageState& state);
    // The name of the selected category; "0" (every program) when a library
    // job shrank the list below the selection, which then goes back to 0.
    static Text selectedCategoryName (ListPageState& state);
    // A click on a program row loads that program (programColumns columns
    // from column 0; a row without a program loads nothing).
    static void loadClickedProgram (DisplayServer& server, PageCycle& cycle, const ListPageState& state, int32_t programColumns);
    // Moves the list start by up to step programs in direction (-1, 0, 1).
    static void page (DisplayServer& server, int32_t direction, int32_t step);
    // The program columns from the list start on; in category mode the
    // first program is searched once more from the start.
    static void drawProgramColumns (DisplayServer& server, ListPageState& state, int32_t currentProgram, bool categoryMode);

private:
    // The category list of category mode; gives the category chosen in this update.
    Text drawCategories (DisplayServer& server, PageCycle& cycle, ListPageState& state);
};
