// MidiPage: the eight learnable MIDI controller slots (mode 3, MIDI). Each
// row shows a slot's controller number in an entry field (a committed
// number is written to the slot at once), its channel and last value, its
// learn button ("<", a blank while learning, with "->" beside the number)
// and the name of the program parameter assigned to it, read on entry.
// "IN" lights while a controller message arrived; SAVE writes the master
// setup, which holds the map.
// Owner: the display server's page table. Threads: the control thread,
// inside the display update, under the display lock.
#pragma once

#include "display/pages/DisplayPage.h"

#include <cstdint>

class MidiPage : public DisplayPage
{
public:
    static constexpr int32_t slotCount = 8;

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;

private:
    // The name of the first visible PRM labelled with the slot's number
    // (1 to 8) before its title, cut to 10; "(-)" when none is.
    static Text assignedParameter (DisplayServer& server, int32_t slot);
    void drawSlot (DisplayServer& server, PageCycle& cycle, int32_t slot);
};
