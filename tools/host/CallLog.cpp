/*
 * Collects call records from many threads in arrays allocated once. begin gives each caller a slot
 * of its own, finish fills it and raises its flag, and calls copies flagged slots only.
 */
#include "tools/host/CallLog.h"

#include <algorithm>

namespace host
{

CallLog::CallLog (int32_t capacityCalls)
    : capacity (std::max (capacityCalls, 0)),
      slots (std::make_unique<HostCall[]> (static_cast<size_t> (capacity))),
      published (std::make_unique<std::atomic<bool>[]> (static_cast<size_t> (capacity)))
{
}

int32_t CallLog::begin()
{
    // The count goes on rising past the capacity, so callCount includes calls that found no slot.
    const int64_t slot = count.fetch_add (1, std::memory_order_relaxed);
    return slot < capacity ? static_cast<int32_t> (slot) : -1;
}

void CallLog::finish (int32_t slot, const HostCall& call)
{
    if (slot < 0)
        return;
    slots[static_cast<size_t> (slot)] = call;
    // Release after the copy, paired with the acquire in calls: a reader that sees the flag sees
    // the whole record.
    published[static_cast<size_t> (slot)].store (true, std::memory_order_release);
}

std::vector<HostCall> CallLog::calls() const
{
    const int64_t kept = std::min<int64_t> (count.load (std::memory_order_acquire), capacity);
    std::vector<HostCall> result;
    result.reserve (static_cast<size_t> (kept));
    for (int64_t slot = 0; slot < kept; ++slot)
    {
        if (! published[static_cast<size_t> (slot)].load (std::memory_order_acquire))
            break;
        result.push_back (slots[static_cast<size_t> (slot)]);
    }
    return result;
}

} // namespace host
