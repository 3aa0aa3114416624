// LockWaits: which locks an audio thread takes, and how long it waits for
// them. The plug-in's process entry marks its thread for the call
// (AudioThreadScope); our lock types (EventLock and the mutex inside
// OsEvent; no std::mutex lies on the process path) note every take, failed
// try and wait of a marked thread in the process-wide LockWaitTable. Always compiled in: an unmarked thread
// pays one thread-local test per take; a marked one a probe of a fixed
// table and a few relaxed atomic adds per take, and two clock reads only
// when it has to wait. Nothing allocates or writes anywhere while noting.
#pragma once

#include <atomic>
#include <cstdint>

namespace os
{

enum class LockKind : uint8_t
{
    eventLock = 0,  // an EventLock: counter and event
    eventMutex = 1, // the mutex inside an OsEvent (set, reset, wait)
};

const char* lockKindName (LockKind kind);

uint64_t nanosecondClock(); // monotonic

// Marks the calling thread as an audio thread for the scope (nesting keeps
// the outer mark).
class AudioThreadScope
{
public:
    AudioThreadScope() : previous (marked) { marked = true; }
    ~AudioThreadScope() { marked = previous; }
    AudioThreadScope (const AudioThreadScope&) = delete;
    AudioThreadScope& operator= (const AudioThreadScope&) = delete;

    static bool isActive() { return marked; }

private:
    bool previous;
    static inline thread_local bool marked = false;
};

// What marked threads did with one lock, since the lock's first note or the
// last clearing collect.
struct LockFigures
{
    const void* lock = nullptr; // the first of its name noted
    const char* name = nullptr; // a static text; null for an unnamed lock
    LockKind kind = LockKind::eventLock;
    uint64_t takes = 0;         // every time a marked thread got the lock, at once or after a wait
    uint64_t failedTries = 0;   // tries that found it held (a spin shows here)
    uint64_t waits = 0;         // takes that had to wait
    uint64_t totalWaitNanos = 0;
    uint64_t longestWaitNanos = 0;
};

// What one of our locks keeps of the process-wide table: its entry, found
// at its first note by a marked thread, so that later notes need no probe
// (a lock takes part in several per audio call).
class LockWaitLink
{
public:
    LockWaitLink () = default;
    LockWaitLink (const LockWaitLink&) = delete;
    LockWaitLink& operator= (const LockWaitLink&) = delete;

private:
    friend class LockWaitTable;
    std::atomic<void*> entry { nullptr };
};

// Figures per lock in a fixed table, process-wide because the locks are.
// A named lock is known by its name and kind (the locks of that name in
// every instance share an entry); an unnamed one by its address and kind.
// When the table is full, further locks' notes only count in notesLeftOut().
// Threads: notes from any number of marked threads; collect from any
// thread at any time (a note that meets a clearing collect may count on
// either side of it).
class LockWaitTable
{
public:
    static constexpr int32_t capacity = 256;

    static LockWaitTable& processWide(); // the one our lock types note in

    LockWaitTable() = default;
    LockWaitTable (const LockWaitTable&) = delete;
    LockWaitTable& operator= (const LockWaitTable&) = delete;

    void noteTake (const void* lock, const char* name, LockKind kind);
    void noteFailedTry (const void* lock, const char* name, LockKind kind);
    // The same through the lock's link (LockWaitLink): the table's probe
    // only at the lock's first note. Only with the process-wide table.
    void noteTake (LockWaitLink& link, const void* lock, const char* name, LockKind kind);
    void noteFailedTry (LockWaitLink& link, const void* lock, const char* name, LockKind kind);
    void noteWaitedTake (const void* lock, const char* name, LockKind kind, uint64_t waitNanos);

    // Copies the locks with any figure into out (at most outCapacity of
    // them, the longest waits first, then the most takes) and answers how
    // many there were; with clear, every figure starts again from zero.
    int32_t collect (LockFigures* out, int32_t outCapacity, bool clear);
    uint64_t notesLeftOut() const { return leftOut.load (std::memory_order_relaxed); }

private:
    struct Entry
    {
        std::atomic<uint8_t> state {0};          // free, claimed (being filled in), ready; never freed
        std::atomic<const void*> lock {nullptr}; // the first lock noted
        std::atomic<const char*> name {nullptr};
        std::atomic<uint8_t> kind {0};
        std::atomic<uint64_t> takes {0};
        std::atomic<uint64_t> failedTries {0};
        std::atomic<uint64_t> waits {0};
        std::atomic<uint64_t> totalWaitNanos {0};
        std::atomic<uint64_t> longestWaitNanos {0};
    };

    Entry* entryFor (const void* lock, const char* name, LockKind kind);
    Entry* linkedEntry (LockWaitLink& link, const void* lock, const char* name, LockKind kind);

    Entry entries[capacity];
    std::atomic<uint64_t> leftOut {0};
};

// The notes our lock types make; free for an unmarked thread.
inline void noteLockTake (LockWaitLink& link, const void* lock, const char* name, LockKind kind)
{
    if (AudioThreadScope::isActive ())
        LockWaitTable::processWide ().noteTake (link, lock, name, kind);
}

inline void noteLockFailedTry (LockWaitLink& link, const void* lock, const char* name, LockKind kind)
{
    if (AudioThreadScope::isActive ())
        LockWaitTable::processWide ().noteFailedTry (link, lock, name, kind);
}

// Times one wait of a marked thread, from construction to taken().
class LockWaitTimer
{
public:
    LockWaitTimer() : start (AudioThreadScope::isActive() ? nanosecondClock() : 0) {}
    void taken (const void* lock, const char* name, LockKind kind) const
    {
        if (start != 0)
            LockWaitTable::processWide().noteWaitedTake (lock, name, kind, nanosecondClock() - start);
    }

private:
    uint64_t start;
};

// The figures as plain text records, for a host that asks a module through
// the effect's vendorSpecific call (index lockWaitReportIndex, value
// sizeof (LockWaitReport), ptr the report); the module fills it, clears its
// figures and answers 1.
constexpr int32_t lockWaitReportIndex = 0x5A4C5752; // "ZLWR"

struct LockWaitReport
{
    static constexpr int32_t maxEntries = 64;
    static constexpr int32_t nameBytes = 48;

    struct Entry
    {
        char name[nameBytes];   // the lock's name, or "lock@<address>"
        uint32_t kind;          // LockKind
        uint64_t takes;
        uint64_t failedTries;
        uint64_t waits;
        uint64_t totalWaitNanos;
        uint64_t longestWaitNanos;
    };

    int32_t count;          // entries filled
    int32_t leftOut;        // locks with figures beyond maxEntries
    uint64_t notesLeftOut;  // notes the full table could not keep
    Entry entries[maxEntries];
};

// [any] Fills report from the process-wide table; with clear, its figures
// start again.
void fillLockWaitReport (LockWaitReport& report, bool clear);

} // namespace os
