/*
 * Wraps an EventLock and remembers which thread holds it, so that a checked build can stop a
 * nested take before it blocks. acquire records the holder only once it has the lock, and release
 * clears the record before letting go, so the field is written only under the lock.
 */
#include "library/slots/LibraryLock.h"

#include <cstdio>
#include <cstdlib>

namespace
{

#if ! defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool nestingChecked = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool nestingChecked = true;
#else
constexpr bool nestingChecked = false;
#endif
#else
constexpr bool nestingChecked = false;
#endif

} // namespace

LibraryLock::LibraryLock() : lock (makeCounted<EventLock>())
{
}

bool LibraryLock::checksNesting()
{
    return nestingChecked;
}

bool LibraryLock::isHeldByCallingThread() const
{
    // Relaxed order is enough: a thread can find its own id here only if it stored it itself.
    return holderThread.load (std::memory_order_relaxed) == std::this_thread::get_id();
}

void LibraryLock::acquire()
{
    if (nestingChecked && isHeldByCallingThread())
    {
        std::fprintf (stderr, "libraryLock taken again by the thread that holds it: the call would never return\n");
        std::abort();
    }
    lock->acquire();
    holderThread.store (std::this_thread::get_id(), std::memory_order_relaxed);
    takes.fetch_add (1);
}

void LibraryLock::release()
{
    holderThread.store (std::thread::id(), std::memory_order_relaxed);
    lock->release();
}
