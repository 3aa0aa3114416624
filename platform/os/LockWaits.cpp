/*
 * Keeps per-lock counts of takes, failed tries and waits in a fixed hash table of atomics, so that
 * threads note into it without taking a lock or allocating. A note finds its entry by probing from
 * a hash of the name or address, or straight through a link filled at an earlier note, then adds
 * with relaxed atomics. An entry goes from free to claimed to ready; the release store of ready,
 * met by acquire loads, publishes its lock, name and kind. The collecting side reads the ready
 * entries, clears them if asked, sorts them and turns them into text records.
 */
#include "platform/os/LockWaits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace os
{

const char* lockKindName (LockKind kind)
{
    switch (kind)
    {
        case LockKind::eventLock: return "lock";
        case LockKind::eventMutex: return "event";
    }
    // Reached only by a value cast from a number that is neither of the two kinds.
    return "?";
}

uint64_t nanosecondClock()
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t> (now.tv_sec) * 1000000000u + static_cast<uint64_t> (now.tv_nsec);
}

LockWaitTable& LockWaitTable::processWide()
{
    // C++ makes one table even when the first calls of several threads race.
    static LockWaitTable table;
    return table;
}

namespace
{

// A state only moves upward, free to claimed to ready. Because no entry returns to free, a probe
// may end at the first free one: the entry sought is not kept beyond it.
constexpr uint8_t entryFree = 0;
constexpr uint8_t entryClaimed = 1; // being filled in
constexpr uint8_t entryReady = 2;

// A named lock is known by its name (every engine's "processLock" is one
// entry, so the table does not fill up as instances come and go); an
// unnamed one by its address.
uint64_t identityHash (const void* lock, const char* name, LockKind kind)
{
    uint64_t hash = 1469598103934665603ull;
    if (name != nullptr)
    {
        for (const char* c = name; *c != 0; ++c)
            hash = (hash ^ static_cast<unsigned char> (*c)) * 1099511628211ull;
    }
    else
        hash = reinterpret_cast<uintptr_t> (lock) * 0x9E3779B97F4A7C15ull;
    return hash ^ (static_cast<uint64_t> (kind) << 61);
}

bool sameName (const char* a, const char* b)
{
    // The pointers are compared first as the cheap case. The texts must be compared too, since
    // equal literals in different modules or source files may have different addresses.
    return a == b || (a != nullptr && b != nullptr && std::strcmp (a, b) == 0);
}

} // namespace

LockWaitTable::Entry* LockWaitTable::entryFor (const void* lock, const char* name, LockKind kind)
{
    // The home slot comes from bits 40 to 47 of the hash, as capacity is 256. The probe is linear
    // and wraps: from home 250 it visits 250 to 255, then 0, 1 and so on, until it has seen the
    // whole table once.
    const auto home = static_cast<int32_t> ((identityHash (lock, name, kind) >> 40) % capacity);
    for (int32_t step = 0; step < capacity; ++step)
    {
        Entry& entry = entries[(home + step) % capacity];
        uint8_t state = entry.state.load (std::memory_order_acquire);
        if (state == entryFree)
        {
            // The strong exchange matters: a weak one could fail with the entry still free, and
            // the lock would then be placed further on. When another thread wins, state receives
            // the value it left, so an entry that is already ready is still compared below.
            if (entry.state.compare_exchange_strong (state, entryClaimed, std::memory_order_acq_rel))
            {
                entry.lock.store (lock, std::memory_order_relaxed);
                entry.name.store (name, std::memory_order_relaxed);
                entry.kind.store (static_cast<uint8_t> (kind), std::memory_order_relaxed);
                // Must come last. A thread that loads ready with acquire is then sure to see the
                // three relaxed stores above.
                entry.state.store (entryReady, std::memory_order_release);
                return &entry;
            }
        }
        // An entry another thread is still filling in is passed over: the
        // same lock may then get a second entry (collect lists both).
        if (state != entryReady || entry.kind.load (std::memory_order_relaxed) != static_cast<uint8_t> (kind))
            continue;
        const char* const entryName = entry.name.load (std::memory_order_relaxed);
        // A named lock matches by name whatever its address. An unnamed one needs an entry without
        // a name as well as its address, so it never joins a named entry whose first lock lay at
        // the same place.
        if (name != nullptr ? sameName (entryName, name) : entryName == nullptr && entry.lock.load (std::memory_order_relaxed) == lock)
            return &entry;
    }
    // Counts notes, not locks: one lock without an entry adds one for each note it tries to make.
    leftOut.fetch_add (1, std::memory_order_relaxed);
    return nullptr;
}

// A lock's entry follows from its address, name and kind alone, and
// entries are never freed or moved: the link keeps the one found.
LockWaitTable::Entry* LockWaitTable::linkedEntry (LockWaitLink& link, const void* lock, const char* name, LockKind kind)
{
    // Once the link is set, lock, name and kind are no longer looked at, so a link must be used
    // with the same three each time.
    if (void* const linked = link.entry.load (std::memory_order_acquire))
        return static_cast<Entry*> (linked);
    Entry* const entry = entryFor (lock, name, kind);
    // A null result is not kept, so with a full table a lock probes again at its next note. Two
    // threads may both store here, and either entry will do.
    if (entry != nullptr)
        link.entry.store (entry, std::memory_order_release);
    return entry;
}

void LockWaitTable::noteTake (LockWaitLink& link, const void* lock, const char* name, LockKind kind)
{
    if (Entry* entry = linkedEntry (link, lock, name, kind))
        entry->takes.fetch_add (1, std::memory_order_relaxed);
}

void LockWaitTable::noteFailedTry (LockWaitLink& link, const void* lock, const char* name, LockKind kind)
{
    if (Entry* entry = linkedEntry (link, lock, name, kind))
        entry->failedTries.fetch_add (1, std::memory_order_relaxed);
}

void LockWaitTable::noteTake (const void* lock, const char* name, LockKind kind)
{
    if (Entry* entry = entryFor (lock, name, kind))
        entry->takes.fetch_add (1, std::memory_order_relaxed);
}

void LockWaitTable::noteFailedTry (const void* lock, const char* name, LockKind kind)
{
    if (Entry* entry = entryFor (lock, name, kind))
        entry->failedTries.fetch_add (1, std::memory_order_relaxed);
}

void LockWaitTable::noteWaitedTake (const void* lock, const char* name, LockKind kind, uint64_t waitNanos)
{
    Entry* entry = entryFor (lock, name, kind);
    if (entry == nullptr)
        return;
    // A waited take counts among the takes as well, so totalWaitNanos divided by waits is the mean
    // wait, while takes minus waits are those got at once.
    entry->takes.fetch_add (1, std::memory_order_relaxed);
    entry->waits.fetch_add (1, std::memory_order_relaxed);
    entry->totalWaitNanos.fetch_add (waitNanos, std::memory_order_relaxed);
    uint64_t longest = entry->longestWaitNanos.load (std::memory_order_relaxed);
    // Raises the maximum without losing a larger one. With 500 stored and waits of 800 and 600
    // noted together, if 800 gets in first, the exchange for 600 fails, reloads 800 and the loop
    // ends.
    while (waitNanos > longest && ! entry->longestWaitNanos.compare_exchange_weak (longest, waitNanos, std::memory_order_relaxed))
    {
    }
}

int32_t LockWaitTable::collect (LockFigures* out, int32_t outCapacity, bool clear)
{
    auto read = [clear] (std::atomic<uint64_t>& figure) {
        // The exchange reads and zeroes in one step; a load followed by a store would drop a note
        // made between them.
        return clear ? figure.exchange (0, std::memory_order_relaxed) : figure.load (std::memory_order_relaxed);
    };
    // Room for the whole table, so that the sort sees every lock before the list is cut to
    // outCapacity.
    LockFigures found[capacity];
    int32_t count = 0;
    for (Entry& entry : entries)
    {
        if (entry.state.load (std::memory_order_acquire) != entryReady)
            continue;
        LockFigures figures;
        figures.lock = entry.lock.load (std::memory_order_relaxed);
        figures.name = entry.name.load (std::memory_order_relaxed);
        figures.kind = static_cast<LockKind> (entry.kind.load (std::memory_order_relaxed));
        figures.takes = read (entry.takes);
        figures.failedTries = read (entry.failedTries);
        figures.waits = read (entry.waits);
        figures.totalWaitNanos = read (entry.totalWaitNanos);
        figures.longestWaitNanos = read (entry.longestWaitNanos);
        // A cleared entry stays ready with its figures at zero; it is left out until it is noted
        // again.
        if (figures.takes + figures.failedTries + figures.waits > 0)
            found[count++] = figures;
    }
    std::sort (found, found + count, [] (const LockFigures& a, const LockFigures& b) {
        if (a.longestWaitNanos != b.longestWaitNanos)
            return a.longestWaitNanos > b.longestWaitNanos;
        return a.takes > b.takes;
    });
    // With 70 locks found and room for 64, the first 64 are copied and 70 is answered. A negative
    // outCapacity copies nothing.
    std::copy (found, found + std::clamp (count, 0, std::max (outCapacity, 0)), out);
    return count;
}

void fillLockWaitReport (LockWaitReport& report, bool clear)
{
    LockFigures figures[LockWaitReport::maxEntries];
    const int32_t total = LockWaitTable::processWide().collect (figures, LockWaitReport::maxEntries, clear);
    report.count = std::min (total, LockWaitReport::maxEntries);
    // With 70 locks found, count is 64 and leftOut 6. The notesLeftOut figure below is a running
    // total that collect does not clear.
    report.leftOut = total - report.count;
    report.notesLeftOut = LockWaitTable::processWide().notesLeftOut();
    for (int32_t i = 0; i < report.count; ++i)
    {
        const LockFigures& from = figures[i];
        LockWaitReport::Entry& to = report.entries[i];
        // A name longer than 47 characters is cut to fit, always with its terminating zero.
        if (from.name != nullptr)
            std::snprintf (to.name, sizeof to.name, "%s", from.name);
        else
            std::snprintf (to.name, sizeof to.name, "lock@%p", from.lock);
        to.kind = static_cast<uint32_t> (from.kind);
        to.takes = from.takes;
        to.failedTries = from.failedTries;
        to.waits = from.waits;
        to.totalWaitNanos = from.totalWaitNanos;
        to.longestWaitNanos = from.longestWaitNanos;
    }
}

} // namespace os
