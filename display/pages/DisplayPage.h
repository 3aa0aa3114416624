// DisplayPage: one page of the display menu (a mode from 0 to 19), as the
// display server's update cycle runs it: its entry actions once when the
// page is entered (or re-entered), its drawing and click handling on every
// update after the common part. PageCycle is what one update hands a page:
// the click cell of this update and the page request it may set.
// Owner: the display server's page table. Threads: the control thread,
// inside DisplayServer::update, with the display lock held.
#pragma once

#include "foundation/Text.h"

#include <cstdint>

class DisplayServer;

// The locals of one display update.
struct PageCycle
{
    int16_t mode = 0;          // the page's mode in this update
    bool modeChanged = false;  // this update entered the page (not set by a re-entry)
    bool editorOpen = false;   // the update's argument
    int16_t clickColumn = 0;   // the cell clicked in this update; (0, 0) when no click arrived
    int16_t clickRow = 0;
    bool newPress = false;     // a click arrived: a new press, which ends whatever the press before dragged
    Text pageRequest;          // a page rule's name ("BTCH", "PROG" ...); empty keeps the page
};

class DisplayPage
{
public:
    virtual ~DisplayPage() = default;

    // Entry actions: after the server has cleared rows 0 to rows - 2, made
    // the page's soft-key list current and ended any text entry.
    virtual void enter (DisplayServer& server, PageCycle& cycle) = 0; // [control]
    // Every update of the page, after the common part.
    virtual void draw (DisplayServer& server, PageCycle& cycle) = 0;  // [control]
};
