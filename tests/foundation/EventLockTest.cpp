/*
 * Tests a lock whose counter is 1 when free, a table that maps a key and name to a value, and a
 * flag read across threads. The threaded tests join before they check the results.
 */
#include "foundation/EventLock.h"

#include "platform/os/OsClock.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace event_lock_test
{

TEST (EventLock, TryAcquireSucceedsOnceUntilReleased)
{
    EventLock lock;
    EXPECT_TRUE (lock.tryAcquire());
    EXPECT_FALSE (lock.tryAcquire());
    lock.release();
    EXPECT_EQ (lock.counterValue(), 1);
    lock.release(); // releasing a free lock keeps it at 1
    EXPECT_EQ (lock.counterValue(), 1);
    EXPECT_TRUE (lock.tryAcquire());
    lock.release();
}

TEST (EventLock, TimedAcquisitionForcesEntryAfterItsLimit)
{
    EventLock lock;
    lock.acquire();
    std::thread other ([&] {
        const uint32_t start = os::millisecondClock();
        // The main thread holds the lock until after join, so this call can only return through
        // its 50 ms limit.
        lock.acquireTimed (50);
        const uint32_t waited = os::millisSince (start);
        EXPECT_GE (waited, 50u);
        EXPECT_LT (waited, 10000u); // only catches a hang: a loaded machine may be slow to run us again
        EXPECT_FALSE (lock.hasWaiters()); // a forced entry is no longer waiting
        lock.release();
    });
    other.join();
    EXPECT_EQ (lock.forcedEntries(), 1);
    // Both the forced entrant and the first holder release, yet the counter must stop at 1 or two
    // callers could enter.
    lock.release();
    EXPECT_EQ (lock.counterValue(), 1); // free, not doubly free
    EXPECT_TRUE (lock.tryAcquire());
    EXPECT_FALSE (lock.tryAcquire());
    lock.release();
}

struct MapCase
{
    int32_t key;
    const char* name;
    int32_t value;
    bool changed;
};

TEST (LockedMapTable, FirstMatchingRuleWithWildcards)
{
    LockedMapTable table;
    table.add (5, "NEXT", 7);
    table.add (-1, "NEXT", 9);
    // Key 5 fits both rules and takes the first, 7; key 3 falls to the -1 wildcard, 9; "BACK" fits
    // none and the key itself comes back.
    const MapCase cases[] = {{5, "NEXT", 7, true}, {3, "NEXT", 9, true}, {7, "BACK", 7, false}};
    for (const MapCase& c : cases)
    {
        EXPECT_EQ (table.lookup (c.key, c.name), c.value) << c.key << c.name;
        EXPECT_EQ (table.changed(), c.changed) << c.key << c.name;
    }
    LockedMapTable same;
    same.add (7, "NEXT", 7);
    same.add (-1, "NEXT", 9);
    // A rule matches here but maps 7 to 7, so changed() tells of a different value, not of a
    // match.
    EXPECT_EQ (same.lookup (7, "NEXT"), 7);
    EXPECT_FALSE (same.changed());
}

TEST (LockedFlag, ValueIsSeenOnOtherThreads)
{
    LockedFlag flag;
    EXPECT_EQ (flag.get(), 0);
    flag.set (1);
    uint8_t seen = 0;
    std::thread reader ([&] { seen = flag.get(); });
    reader.join();
    EXPECT_EQ (seen, 1);
}

} // namespace event_lock_test
