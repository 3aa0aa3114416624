// EventLock: the lock of every shared structure. An atomic counter (1 when
// free, 0 when held) plus a manual-reset event that shortens waits: a
// waiter sleeps at most 1 ms before it tries the counter again; a release
// sets the event only while someone waits, and a thread marked as an audio
// thread (platform/os/LockWaits.h) sets it only when its mutex is free.
// Not recursive; no owner check. An audio thread's takes, failed tries and
// waits are noted under the lock's name. Also the small records kept beside
// it: the event holder EventHandle, the lock-free LockedFlag and
// LockedMapTable.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/PointerArray.h"
#include "foundation/Text.h"
#include "platform/os/LockWaits.h"
#include "platform/os/OsEvent.h"

#include <atomic>
#include <cstdint>
#include <memory>

class LockedFlag;

class EventLock
{
public:
    EventLock() = default;
    // staticName: a text that lives as long as the process, which the
    // audio thread's lock figures name the lock by.
    explicit EventLock (const char* staticName) : lockName (staticName), event (false, staticName) {}
    EventLock (const EventLock&) = delete;
    EventLock& operator= (const EventLock&) = delete;

    bool tryAcquire();                     // [any] never waits
    void acquire();                        // [any] waits without limit, in 1 ms slices
    void acquireTimed (uint32_t limitMillis); // [any] enters by force after the limit
    // [any] As acquire, but gives up (false) once the flag is set: a waiter
    // whose reason to enter went away with the holder's work.
    bool acquireUnlessSet (LockedFlag& flag);
    void release();                        // [holder] frees and signals waiters

    int32_t forcedEntries() const { return forcedEntryCount.load(); }
    int64_t counterValue() const { return counter.load(); } // 1 free, 0 held
    // A thread is inside acquire or acquireTimed waiting for the lock; a
    // worker that takes the lock by try in a loop gives way while this holds.
    bool hasWaiters() const { return waiterCount.load() > 0; }
    const char* name() const { return lockName; } // null when unnamed

    // Holds the lock for a scope.
    class Scoped
    {
    public:
        explicit Scoped (EventLock& lockToHold) : lock (lockToHold) { lock.acquire(); }
        ~Scoped() { lock.release(); }
        Scoped (const Scoped&) = delete;
        Scoped& operator= (const Scoped&) = delete;

    private:
        EventLock& lock;
    };

private:
    bool claim();
    void waitOneSlice();
    bool acquireUnless (LockedFlag* flag); // acquire's wait; gives up once a given flag is set

    const char* const lockName = nullptr;
    std::atomic<int64_t> counter {1};
    std::atomic<int32_t> forcedEntryCount {0};
    std::atomic<int32_t> waiterCount {0};
    os::LockWaitLink waitLink; // its entry of the lock figures
    os::OsEvent event;            // manual reset, not signalled at creation
};

// A worker's wake event, shared through CountedRef<EventHandle>.
class EventHandle
{
public:
    EventHandle() = default;
    explicit EventHandle (const char* staticName) : event (false, staticName) {} // the name its figures carry
    void set() { event.set(); }
    bool trySet() { return event.trySet(); } // never waits: false, nothing set, while another thread is at the event
    void reset() { event.reset(); }
    bool isSet() { return event.isSet(); }
    bool wait (uint32_t timeoutMillis) { return event.wait (timeoutMillis); }

private:
    os::OsEvent event;
};

// A byte value that any thread reads and writes. It never waits: the audio
// thread and the host's parameter calls read flags (standby, started) that
// other threads set, and a lock whose holder is preempted would make them
// wait for a whole scheduler slice. Each access is sequentially consistent,
// so a reader that sees a value also sees what its writer did before.
class LockedFlag
{
public:
    explicit LockedFlag (uint8_t initialValue = 0);
    void set (uint8_t newValue);  // [any]
    uint8_t get();                // [any]

private:
    std::atomic<uint8_t> value;
};

// Transition rules {key, name, value}; a negative key is a wildcard.
class LockedMapTable
{
public:
    LockedMapTable();
    ~LockedMapTable();
    LockedMapTable (const LockedMapTable&) = delete;
    LockedMapTable& operator= (const LockedMapTable&) = delete;

    void add (int32_t key, const Text& name, int32_t value); // before the table is shared
    int32_t lookup (int32_t key, const Text& name);          // [any] first match, else key
    bool changed() const { return changedFlag != 0; }            // set by the last lookup

private:
    struct Entry
    {
        int32_t key;
        Text name;
        int32_t value;
    };
    uint8_t changedFlag = 0;
    CountedRef<PointerArray> entries;
    CountedRef<EventLock> lock;
};
