/*
 * Checks the pool's books, its behaviour when memory runs out, and the two owners built on top of
 * it. A block counts as its requested bytes plus 32 bytes of overhead, and most tests end by
 * showing that the balance is back at zero. Failure is produced by a PoolAllocator that hands out
 * nothing and counts its calls in the shared variable attempts, which a test must reset before it
 * uses the pool. PoolBuffer and ChannelBufferSet are judged by what they leave in the pool's
 * balance.
 */
#include "foundation/MemoryPool.h"
#include "foundation/DebugLog.h"

#include "platform/os/OsClock.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace memory_pool_test
{

bool allZero (const void* area, size_t bytes)
{
    const auto* b = static_cast<const unsigned char*> (area);
    for (size_t i = 0; i < bytes; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

TEST (MemoryPool, TenDoublesAreAlignedZeroedAndCounted)
{
    MemoryPool pool;
    auto* area = static_cast<double*> (pool.alloc (poolDoubles, 10, "test"));
    EXPECT_EQ (reinterpret_cast<uintptr_t> (area) % 16, 0u);
    EXPECT_TRUE (allZero (area, 80));
    // Writes the last element to show that the area really reaches that far.
    area[9] = 1.0;
    // Ten doubles are 80 bytes, and the 32 bytes of overhead make 112.
    EXPECT_EQ (pool.allocatedBytes(), 112);
    pool.free (area);
    EXPECT_EQ (pool.allocatedBytes(), 0);
}

TEST (MemoryPool, StatisticsFollowRequestsAndFrees)
{
    MemoryPool pool;
    void* first = pool.alloc (poolBytes, 80, "a");  // 112 bytes
    pool.free (first);
    void* second = pool.alloc (poolBytes, 8, "b");  // 40 bytes
    // The peak is the highest balance at one time, not the sum of requests: the blocks of 112 and
    // 40 bytes never exist together, so it stays at 112 and not 152. A free lowers neither
    // maximum.
    EXPECT_EQ (pool.peakBytes(), 112);
    EXPECT_EQ (pool.largestRequestBytes(), 112);
    EXPECT_EQ (pool.allocatedBytes(), 40);
    pool.free (second);

    void* unknownType = pool.alloc (9, 100, "c");
    EXPECT_NE (unknownType, nullptr);
    // An unknown element type adds no bytes for its 100 elements. The pointer is not null, but
    // only the overhead was counted, so nothing may be stored there.
    EXPECT_EQ (pool.allocatedBytes(), 32);
    pool.free (unknownType);
}

TEST (MemoryPool, AbsurdRequestsFailInsteadOfReturningAnUndersizedBlock)
{
    MemoryPool pool;
    // Multiplied by 8 in 64 bits, 1 << 61 wraps to 0 and the largest value wraps to -8. Unchecked,
    // such a product plus the overhead would pass as a tiny block.
    for (int64_t count : {int64_t (-1), int64_t (1) << 61, int64_t (0x7fffffffffffffff)})
    {
        try
        {
            pool.alloc (poolDoubles, count, "huge");
            ADD_FAILURE() << count;
        }
        catch (const Text& error)
        {
            // Compares the first 22 characters, counted from 1, and leaves out the byte figure
            // that follows.
            EXPECT_EQ (error.mid (1, 22), "Memory request failed ");
        }
    }
    EXPECT_EQ (pool.allocatedBytes(), 0);
}

// Global because the allocator is a plain function pointer and has no object to keep a count in.
int attempts = 0;
void* failingAllocate (size_t)
{
    ++attempts;
    return nullptr;
}
void unusedRelease (void*) {}

// A huge-page request is an ordinary one for the books: zeroed, counted
// with the same overhead, given back by free. The default pool takes it
// from the signal layer's large-block source (2 MB aligned from 2 MB on);
// an injected allocator serves it too, so a capped pool stays capped.
TEST (MemoryPool, HugePageRequestsAreZeroedCountedAndFreedAsAnyOther)
{
    for (const PoolPages pages : {PoolPages::huge, PoolPages::hugeOnFirstTouch})
    {
        SCOPED_TRACE (pages == PoolPages::huge ? "huge" : "huge on first touch");
        MemoryPool pool;
        // 393216 doubles are 3145728 bytes, so the request lies above the 2 MB from which blocks
        // are aligned to huge pages.
        const int64_t count = 3 << 17; // 3 MB of doubles
        for (int round = 0; round < 2; ++round) // the second block is likely the first one again
        {
            auto* area = static_cast<double*> (pool.alloc (poolDoubles, count, "spectra", pages));
            ASSERT_NE (area, nullptr);
            EXPECT_EQ (reinterpret_cast<uintptr_t> (area) % 32, 0u);
            EXPECT_TRUE (allZero (area, static_cast<size_t> (count) * 8));
            EXPECT_EQ (pool.allocatedBytes(), count * 8 + MemoryPool::overheadBytes);
            // The header sits in front of the area, inside the block's first huge page.
            EXPECT_EQ ((reinterpret_cast<uintptr_t> (area) - MemoryPool::overheadBytes) % (uintptr_t (2) << 20), 0u);
            // Leaves the block dirty, so that the zero check of the second round fails if a reused
            // block is handed out uncleared.
            std::fill (area, area + count, 1.0);
            pool.free (area);
            EXPECT_EQ (pool.allocatedBytes(), 0);
        }

        PoolBuffer buffer;
        buffer.allocate (makeCounted<MemoryPool>(), poolDoubles, 100, "small", pages);
        // The buffer holds the only reference to this pool, so the balance has to be read through
        // it before release().
        EXPECT_EQ (buffer.pool()->allocatedBytes(), 800 + MemoryPool::overheadBytes);
        buffer.release();

        attempts = 0;
        MemoryPool capped (PoolAllocator {&failingAllocate, &unusedRelease, 0});
        EXPECT_THROW (capped.alloc (poolDoubles, count, "spectra", pages), Text);
        // Six calls to the injected function show that the request did not go around it to the
        // large-block source.
        EXPECT_EQ (attempts, 6);
    }
}

TEST (MemoryPool, ExhaustionTriesSixTimesLogsAndThrows)
{
    testing_support::TempFolder folder;
    setLogFolder (folder.withSlash().c_str());
    initLog (2);
    MemoryPool pool (PoolAllocator {&failingAllocate, &unusedRelease, 100});
    attempts = 0;
    const uint32_t start = os::millisecondClock();
    try
    {
        pool.alloc (poolDoubles, 10, "doomed");
        ADD_FAILURE() << "no exception";
    }
    catch (const Text& error)
    {
        // 80 bytes plus 32: the message names the size including the overhead.
        EXPECT_STREQ (error.text(), "Memory request failed 112");
    }
    // Six attempts have five waits of 100 ms between them. The 5 ms below 500 allow for the
    // clock's steps.
    EXPECT_GE (os::millisSince (start), 495u);
    EXPECT_EQ (attempts, 6);
    initLog (0);
    setLogFolder ("");

    const std::string log = folder.readFile ("Zorvan3.log");
    EXPECT_NE (log.find (" ***ERROR***> Memory request failed 112\r\n"), std::string::npos) << log;
    // All three figures are 0 because a request enters the statistics only once it has succeeded.
    EXPECT_NE (log.find (" >max mem alloc: 0<\r\n"), std::string::npos) << log;
    EXPECT_NE (log.find (" >max mem reqst: 0<\r\n"), std::string::npos) << log;
    EXPECT_NE (log.find (" >memory alloct: 0<\r\n"), std::string::npos) << log;
}

TEST (PoolBuffer, AllocateGrowAndEmpty)
{
    CountedRef<MemoryPool> pool (new MemoryPool());
    PoolBuffer buffer;
    EXPECT_TRUE (buffer.isEmpty());
    buffer.allocate (pool, poolDoubles, 16, "x");
    EXPECT_EQ (pool.useCount(), 2);
    EXPECT_EQ (buffer.count(), 16);
    // A count of zero gives the block back and also drops the buffer's reference to the pool.
    buffer.allocate (pool, poolDoubles, 0, "x");
    EXPECT_TRUE (buffer.isEmpty());
    EXPECT_TRUE (buffer.pool().isEmpty());
    EXPECT_EQ (pool->allocatedBytes(), 0);

    buffer.allocateBytes (pool, 100, "bytes");
    void* before = buffer.data();
    buffer.as<unsigned char>()[0] = 7;
    // A smaller request keeps the block, its address and its contents.
    buffer.growBytes (pool, 50, "smaller");
    EXPECT_EQ (buffer.data(), before);
    EXPECT_EQ (buffer.as<unsigned char>()[0], 7);
    buffer.growBytes (pool, 200, "larger");
    EXPECT_EQ (buffer.count(), 200);
    // The 7 written above is gone: growing gives a fresh zeroed block and does not copy, so
    // callers must save what they still need.
    EXPECT_TRUE (allZero (buffer.data(), 200));
    buffer.allocateHeader44 (pool, "header");
    EXPECT_EQ (buffer.sizeBytes(), 44);
    buffer.release();
    EXPECT_EQ (pool->allocatedBytes(), 0);
}

TEST (ChannelBufferSet, TwoZeroedChannels)
{
    CountedRef<MemoryPool> pool (new MemoryPool());
    {
        ChannelBufferSet set (pool, 512, 2);
        // Each channel is a block of its own, 512 doubles or 4096 bytes, and so carries its own
        // overhead.
        EXPECT_EQ (pool->allocatedBytes(), 2 * (4096 + 32));
        EXPECT_TRUE (allZero (set.channel (0), 4096));
        EXPECT_TRUE (allZero (set.channel (1), 4096));
        EXPECT_EQ (set.frames(), 512);
        EXPECT_EQ (set.channels(), 2);
    }
    // The set's destructor has returned both blocks at the end of the scope.
    EXPECT_EQ (pool->allocatedBytes(), 0);
}

} // namespace memory_pool_test
