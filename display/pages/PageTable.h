// PageTable: the page of every mode from 0 to 19. A mode without a page of
// its own has a TitlePage, which gives the controls back to the program on
// entry (an empty, inactive selector list) and draws the mode's title.
// installStandardPages puts the menu's pages into their modes; a new page
// is added there, so the update cycle never changes for it.
// Owner: the display server. Threads: built before the server is shared;
// the pages then run on the control thread under the display lock.
#pragma once

#include "display/pages/DisplayPage.h"
#include "foundation/CountedRef.h"

#include <array>
#include <cstdint>

class TitlePage : public DisplayPage
{
public:
    void enter (DisplayServer& server, PageCycle& cycle) override;
    // The mode's title in map 1, filled with blanks to 58 cells, on row 0.
    void draw (DisplayServer& server, PageCycle& cycle) override;
};

class PageTable
{
public:
    PageTable(); // a TitlePage in every mode
    PageTable (const PageTable&) = delete;
    PageTable& operator= (const PageTable&) = delete;

    // One page may serve several modes. A mode outside 0 to 19 or an empty
    // page changes nothing.
    void install (int32_t mode, CountedRef<DisplayPage> page);
    // The page of a mode from 0 to 19 (the caller checks the range).
    DisplayPage& page (int32_t mode) const;

private:
    std::array<CountedRef<DisplayPage>, 20> pages; // by mode
};

// Puts the menu's pages into their modes.
void installStandardPages (PageTable& table);
