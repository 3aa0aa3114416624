/*
 * Copies a slot's fields into a snapshot, normalises category texts and hands out slots by number.
 * Lookups test for an audition number first, then either grow the storage or answer null. Nothing
 * here takes a lock.
 */
#include "library/slots/ProgramSlot.h"

ProgramSlotInfo ProgramSlotInfo::of (const ProgramSlot& slot)
{
    ProgramSlotInfo info;
    info.used = slot.used;
    info.fromCache = slot.fromCache;
    info.packaged = slot.packaged;
    info.name = slot.name;
    info.fileName = slot.fileName;
    info.vectorFileName = slot.vectorFileName;
    for (int32_t level = 0; level < ProgramSlot::categoryLevels; ++level)
        info.categories[level] = slot.categories[level];
    info.description = slot.description;
    info.fullPath = slot.fullPath;
    return info;
}

Text normaliseCategory (const Text& category, CategoryTruncation truncation)
{
    // Trimmed before the cut, so that leading blanks do not use up the three characters: " piano "
    // gives "PIA".
    const Text normalised = category.trim().upper();
    if (truncation == CategoryTruncation::none)
        return normalised;
    return normalised.mid (1, 3);
}

void SlotArray::ensureSize (uint32_t n)
{
    if (n > maxSlotCount)
        n = maxSlotCount;
    slots.ensureSize (static_cast<int32_t> (n));
}

ProgramSlot* SlotArray::at (uint32_t slot)
{
    // Must precede the limit test: audition numbers 10000 and 10001 are not below maxSlotCount and
    // would give null.
    if (isAuditionSlot (slot))
        return auditions[slot - auditionSlot].get();
    if (slot >= maxSlotCount)
        return nullptr;
    ensureSize (slot + 1);
    return &slots[static_cast<int32_t> (slot)];
}

ProgramSlot* SlotArray::existing (uint32_t slot)
{
    if (isAuditionSlot (slot))
        return auditions[slot - auditionSlot].get();
    return slot < slots.size() ? &slots[static_cast<int32_t> (slot)] : nullptr;
}

void SlotArray::clear()
{
    slots.clear();
    // Replaced, not reset to null, so that at() and existing() still find an audition slot;
    // earlier pointers dangle.
    for (std::unique_ptr<ProgramSlot>& audition : auditions)
        audition = std::make_unique<ProgramSlot>();
}
