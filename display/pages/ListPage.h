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

private:
    // The category list of category mode; gives the category chosen in this update.
    Text drawCategories (DisplayServer& server, PageCycle& cycle, ListPageState& state);
    void loadClickedProgram (DisplayServer& server, PageCycle& cycle, const ListPageState& state);
    void page (DisplayServer& server, int32_t direction, int32_t step);
    void drawProgramColumns (DisplayServer& server, ListPageState& state, int32_t currentProgram);
};
