// LibraryLock: the lock that serialises slot access in one program library
// (the library's `libraryLock`). An EventLock is not re-entrant: a thread
// that takes it again while holding it waits for ever. This lock remembers
// its holder, and in debug and sanitizer builds such a nested take stops
// the program with a message instead of hanging.
// Threads: [any]; release by the holder.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"

#include <atomic>
#include <cstdint>
#include <thread>

class LibraryLock
{
public:
    LibraryLock();
    LibraryLock (const LibraryLock&) = delete;
    LibraryLock& operator= (const LibraryLock&) = delete;

    void acquire(); // [any] waits without limit; a nested take aborts where checked
    void release(); // [holder]
    bool isHeldByCallingThread() const;
    // [any] How many times the lock was taken: unchanged between two reads,
    // no slot operation ran in between (every one holds the lock).
    uint64_t takeCount() const { return takes.load(); }

    // Whether this build aborts on a nested take (debug and sanitizer builds).
    static bool checksNesting();

    class Scoped
    {
    public:
        explicit Scoped (LibraryLock& lockToHold) : lock (lockToHold) { lock.acquire(); }
        ~Scoped() { lock.release(); }
        Scoped (const Scoped&) = delete;
        Scoped& operator= (const Scoped&) = delete;

    private:
        LibraryLock& lock;
    };

private:
    CountedRef<EventLock> lock;              // held for a whole slot operation
    std::atomic<std::thread::id> holderThread {}; // the holder; no thread when free
    std::atomic<uint64_t> takes {0};              // incremented by each take, while held
};
