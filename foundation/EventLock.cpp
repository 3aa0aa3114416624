#include "foundation/EventLock.h"

#include "platform/os/LockWaits.h"
#include "platform/os/OsClock.h"

bool EventLock::claim()
{
    if (counter.load() <= 0)
        return false;
    if (atomicDecrement (counter) >= 0)
        return true;
    atomicIncrement (counter); // another thread won; undo
    return false;
}

bool EventLock::tryAcquire()
{
    const bool taken = claim();
    if (taken)
        os::noteLockTake (waitLink, this, lockName, os::LockKind::eventLock);
    else
        os::noteLockFailedTry (waitLink, this, lockName, os::LockKind::eventLock);
    return taken;
}

void EventLock::waitOneSlice()
{
    if (event.wait (1))
        event.reset();
}

void EventLock::acquire()
{
    acquireUnless (nullptr);
}

bool EventLock::acquireUnlessSet (LockedFlag& flag)
{
    return acquireUnless (&flag);
}

bool EventLock::acquireUnless (LockedFlag* flag)
{
    if (claim())
    {
        os::noteLockTake (waitLink, this, lockName, os::LockKind::eventLock);
        return true;
    }
    const os::LockWaitTimer timer;
    waiterCount.fetch_add (1);
    bool taken = true;
    while (! claim())
    {
        if (flag != nullptr && flag->get() != 0)
        {
            taken = false;
            break;
        }
        waitOneSlice();
    }
    waiterCount.fetch_sub (1);
    timer.taken (this, lockName, os::LockKind::eventLock); // a wait given up is a wait too
    return taken;
}

void EventLock::acquireTimed (uint32_t limitMillis)
{
    if (claim())
    {
        os::noteLockTake (waitLink, this, lockName, os::LockKind::eventLock);
        return;
    }
    const os::LockWaitTimer timer;
    waiterCount.fetch_add (1);
    const uint32_t start = os::millisecondClock();
    while (! claim())
    {
        waitOneSlice();
        if (os::millisSince (start) > limitMillis)
        {
            counter.store (0);
            forcedEntryCount.fetch_add (1);
            break;
        }
    }
    waiterCount.fetch_sub (1);
    timer.taken (this, lockName, os::LockKind::eventLock);
}

void EventLock::release()
{
    // Increment, clamped at 1 in one atomic step: after a forced entry both
    // holders release, and the lock must never look doubly free.
    int64_t current = counter.load();
    while (! counter.compare_exchange_weak (current, current >= 1 ? 1 : current + 1))
    {
    }
    // Only a waiter needs the event. A waiter counts itself before it tries
    // the counter, and both steps are sequentially consistent: either it saw
    // the lock free or this load sees it.
    if (waiterCount.load() == 0)
        return;
    // An audio thread never waits for the event's mutex: a waiter preempted
    // while it holds it (between its slices) would hold up the audio for a
    // scheduler slice. The set is then left out, and the waiter finds the
    // lock free at the end of its slice (1 ms).
    if (os::AudioThreadScope::isActive())
        event.trySet();
    else
        event.set();
}

LockedFlag::LockedFlag (uint8_t initialValue) : value (initialValue)
{
}

void LockedFlag::set (uint8_t newValue)
{
    value.store (newValue);
}

uint8_t LockedFlag::get()
{
    return value.load();
}

LockedMapTable::LockedMapTable() : entries (new PointerArray()), lock (new EventLock())
{
}

LockedMapTable::~LockedMapTable()
{
    for (int32_t i = 0; i < entries->size(); ++i)
        delete static_cast<Entry*> ((*entries)[i]);
    entries->clear();
}

void LockedMapTable::add (int32_t key, const Text& name, int32_t value)
{
    entries->push (new Entry {key, name, value});
}

int32_t LockedMapTable::lookup (int32_t key, const Text& name)
{
    EventLock::Scoped hold (*lock);
    changedFlag = 0;
    for (int32_t i = 0; i < entries->size(); ++i)
    {
        const auto* entry = static_cast<const Entry*> ((*entries)[i]);
        if ((entry->key == key || entry->key < 0) && entry->name == name)
        {
            if (entry->value != key)
                changedFlag = 1;
            return entry->value;
        }
    }
    return key;
}
