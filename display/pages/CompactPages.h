// The simple mode's pages, used while MODE is off and on a small screen:
// CompactListPage (mode 17): one category's programs in two columns beside
//   the top-level category list, without category levels; loads from it
//   return to it.
// CompactProgramPage (mode 18): the program page's view without its job
//   buttons and switches: name, number field, description, rate line and,
//   on a full-size screen, bypass, user controls and gains.
// CompactMasterPage (mode 19): display mode, meters and colour; "1 Guru"
//   goes back to the full pages.
// They share the full pages' state and parts (ListPageState, the program
// page's static parts, the master page's texts).
// Owner: the display server's page table. Threads: the control thread,
// inside the display update, under the display lock.
#pragma once

#include "display/pages/DisplayPage.h"

#include <cstdint>

class CompactListPage : public DisplayPage
{
public:
    static constexpr int32_t pageStep = 22;    // two columns of 11 rows
    static constexpr int32_t programColumns = 2;

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;

private:
    // The top-level category list; gives the category chosen in this update.
    static Text drawCategories (DisplayServer& server, PageCycle& cycle);
};

class CompactProgramPage : public DisplayPage
{
public:
    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;
};

class CompactMasterPage : public DisplayPage
{
public:
    enum Item : int32_t
    {
        modeItem,
        metersItem,
        colourItem,
        itemCount
    };

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;
};
