/*
 * Keeps untyped pointers in one reallocated block and moves them with memmove. push() and insert()
 * go through ensureCapacity(), which alone enlarges the block; removing the last pointer or
 * calling clear() gives the block up but keeps the reserve. Each change of the count or the block
 * also updates the poisoning, so that exactly the slots below the count are accessible.
 */
#include "foundation/PointerArray.h"

#include "foundation/MemoryPoisoning.h"
#include "foundation/Text.h"

#include <new>

PointerArray::~PointerArray()
{
    clear();
}

void PointerArray::ensureCapacity (int32_t needed)
{
    int32_t newCapacity = capacitySlots;
    // Rounds the shortfall up to whole steps of 4: from 4 slots, needing 5 gives 8 and needing 9
    // gives 12.
    if (needed > capacitySlots)
        newCapacity = capacitySlots + 4 * ((needed - capacitySlots + 3) / 4);
    // After a clear the capacity is 0 but the reserve is not, so the first push brings back the
    // former size.
    if (newCapacity < reserveSlots)
        newCapacity = reserveSlots;
    if (newCapacity == capacitySlots)
        return;
    void* grown = reallocRetry (items, static_cast<size_t> (newCapacity) * sizeof (void*));
    if (grown == nullptr)
        throw std::bad_alloc(); // the old slots stay valid
    items = static_cast<void**> (grown);
    capacitySlots = newCapacity;
    reserveSlots = newCapacity;
    markSpareSlots();
}

void PointerArray::markSpareSlots()
{
    if (items == nullptr)
        return;
    memory_poisoning::unpoison (items, static_cast<size_t> (count) * sizeof (void*));
    memory_poisoning::poison (items + count, static_cast<size_t> (capacitySlots - count) * sizeof (void*));
}

int32_t PointerArray::push (void* pointer)
{
    ensureCapacity (count + 1);
    memory_poisoning::unpoison (items + count, sizeof (void*));
    items[count++] = pointer;
    return 1;
}

int32_t PointerArray::insert (void* pointer, int32_t index)
{
    if (index < 0 || index >= count)
        return push (pointer);
    ensureCapacity (count + 1);
    // The shift below writes one slot past the used ones, so that slot must be opened first.
    memory_poisoning::unpoison (items + count, sizeof (void*));
    std::memmove (items + index + 1, items + index, static_cast<size_t> (count - index) * sizeof (void*));
    items[index] = pointer;
    ++count;
    return 1;
}

void PointerArray::removeAt (int32_t index)
{
    if (index >= 0 && index < count)
    {
        std::memmove (items + index, items + index + 1, static_cast<size_t> (count - index - 1) * sizeof (void*));
        --count;
        memory_poisoning::poison (items + count, sizeof (void*));
    }
    if (count == 0)
    {
        // The whole block is unpoisoned before it goes back to the allocator, spare slots
        // included.
        if (items != nullptr)
            memory_poisoning::unpoison (items, static_cast<size_t> (capacitySlots) * sizeof (void*));
        reallocRetry (items, 0);
        items = nullptr;
        capacitySlots = 0;
    }
}

void PointerArray::clear()
{
    if (items != nullptr)
        memory_poisoning::unpoison (items, static_cast<size_t> (capacitySlots) * sizeof (void*));
    reallocRetry (items, 0);
    items = nullptr;
    count = 0;
    capacitySlots = 0;
}
