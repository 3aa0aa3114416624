// LcdPageList: one list of pages behind the six soft keys of the display's
// bottom row. A list of more than six entries is paged: the first or last
// key then shows a "more" marker that scrolls the list by one entry.
// Also the loader-priority mapping the display server applies to its thread.
// Owner: the display server, which builds its six lists once. Threads: the
// control thread; the entry list takes its own lock for each access.
#pragma once

#include "foundation/LockedArray.h"
#include "foundation/Text.h"

#include <cstdint>

struct LcdPageEntry
{
    int16_t mode = 0;       // the page's mode number
    int16_t notCurrent = 1; // 0 while the entry is the current page (its key carries the mark)
    Text name;              // shown on the key; the page rule's name
};

// What one soft key shows.
struct SoftKeySlot
{
    static constexpr int16_t noMode = INT16_MIN;

    Text text;              // an entry's name, a "more" marker or " "
    int16_t notCurrent = 1;
    int16_t mode = noMode;  // the entry's page; noMode for a marker or an empty slot
};

class LcdPageList
{
public:
    static constexpr int32_t slotCount = 6;
    static constexpr const char* moreBackText = "  <More ";
    static constexpr const char* moreForwardText = "  More> ";
    static constexpr const char* emptySlotText = " ";

    LcdPageList() = default;
    LcdPageList (const LcdPageList&) = delete;
    LcdPageList& operator= (const LcdPageList&) = delete;

    // A new entry with an empty name, appended; the caller sets its fields.
    LcdPageEntry* append();
    void clear();
    int32_t count() const { return entries.count(); }
    int32_t firstVisible() const { return first; }

    // When some entry has mode m, every entry's not-current flag becomes
    // (its mode differs from m) and the result is true; otherwise nothing
    // changes and the result is false.
    bool markCurrent (int16_t mode);
    // Forward: on by one while more than six entries lie from the first
    // visible one to the end; back: by one while above 0.
    void scroll (bool forward);
    // The text of slot 0 to 5: "  <More " in slot 0 once scrolled, "  More> "
    // in slot 5 while entries lie beyond it, " " past the entries and for a
    // slot outside 0 to 5; otherwise the entry's name, flag and mode.
    SoftKeySlot slotText (int32_t slot);

private:
    int16_t first = 0;                  // first visible entry
    LockedArray<LcdPageEntry> entries;  // in order of appending
};

// The thread priority for a loader-priority level, the level taken as a
// 16-bit number: 0 lowest (-2), 2 normal (0), 3 above normal (1), 4 highest
// (2); any other level below normal (-1).
int32_t threadPriorityFromLevel (int32_t level);
