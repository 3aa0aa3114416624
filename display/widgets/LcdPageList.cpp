/*
 * Maps a list of pages onto six soft keys through one scroll offset, first. scroll moves the
 * offset, slotText turns a key number into an entry or a marker, and markCurrent flags the entry
 * of the shown page. Markers take the place of entries, so a scrolled list shows fewer than six.
 */
#include "display/widgets/LcdPageList.h"

LcdPageEntry* LcdPageList::append()
{
    LcdPageEntry* entry = entries.addNew();
    entry->name = "";
    return entry;
}

void LcdPageList::clear()
{
    entries.clear();
    first = 0;
}

bool LcdPageList::markCurrent (int16_t mode)
{
    EventLock::Scoped hold (entries.arrayLock());
    const int32_t n = entries.slotsUnlocked().size();
    bool found = false;
    for (int32_t i = 0; i < n && ! found; ++i)
        found = entries.atUnlocked (i)->mode == mode;
    if (! found)
        return false;
    for (int32_t i = 0; i < n; ++i)
        entries.atUnlocked (i)->notCurrent = entries.atUnlocked (i)->mode != mode ? 1 : 0;
    return true;
}

void LcdPageList::scroll (bool forward)
{
    const int32_t n = entries.count();
    // Stops when exactly six entries remain: with 8 entries, first reaches at most 2.
    if (forward && n - first > slotCount)
        ++first;
    else if (! forward && first > 0)
        --first;
}

SoftKeySlot LcdPageList::slotText (int32_t slot)
{
    const SoftKeySlot blank {Text (emptySlotText), 1};
    if (slot < 0 || slot >= slotCount)
        return blank;
    EventLock::Scoped hold (entries.arrayLock());
    const int32_t n = entries.slotsUnlocked().size();
    // The marker covers the entry at first: with 8 entries and first at 2, the keys show "  <More
    // " and entries 3 to 7.
    if (slot == 0 && first > 0)
        return {Text (moreBackText), 1};
    if (slot > n - first - 1)
        return blank; // past the entries (also slot 0 of an empty list)
    if (slot == slotCount - 1 && n - first > slotCount)
        return {Text (moreForwardText), 1};
    const LcdPageEntry* entry = entries.atUnlocked (first + slot);
    return {entry->name, entry->notCurrent, entry->mode};
}

int32_t threadPriorityFromLevel (int32_t level)
{
    switch (static_cast<int16_t> (level))
    {
        case 0: return -2;
        case 2: return 0;
        case 3: return 1;
        case 4: return 2;
        default: return -1;
    }
}
