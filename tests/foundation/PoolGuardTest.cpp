// A stray store into memory our own containers hold is reported where it
// happens: under AddressSanitizer by the poisoning of a pool block's guard,
// a freed block (the system allocator's), a pointer array's spare slots;
// in any build by the pool's own checks (ZORVAN_POOL_CHECK), which find a
// store past a block's end when the block is freed and a store into a freed
// block when the block leaves the quarantine.
#include "foundation/MemoryPoisoning.h"
#include "foundation/MemoryPool.h"
#include "foundation/PointerArray.h"
#include "platform/dsp/DspMemory.h"
#include "tests/support/ScopedVariable.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pool_guard_test
{

std::vector<std::string> reports;
void noteReport (const char* message) { reports.emplace_back (message); }

PoolChecks recordingChecks (int64_t quarantineBytes = int64_t (64) << 20)
{
    PoolChecks checks;
    checks.enabled = true;
    checks.quarantineBytes = quarantineBytes;
    checks.report = &noteReport;
    return checks;
}

// A store the compiler may not leave out.
void storeDouble (double* at, double value) { *static_cast<volatile double*> (at) = value; }

struct StrayStore
{
    const char* name;
    int64_t doubles; // the block's size
    PoolPages pages;
    int64_t index; // where the store goes, from the area (after the free when freed)
    bool afterFree;
};

const StrayStore strayStores[] = {
    { "one past the end of 10 doubles", 10, PoolPages::ordinary, 10, false },
    { "the last guard word of 10 doubles", 10, PoolPages::ordinary, 10 + PoolChecks::guardBytes / 8 - 1, false },
    { "one past the end of a spectrum-sized block", 4097, PoolPages::huge, 4097, false },
    { "into the middle of a freed block", 512, PoolPages::ordinary, 256, true },
    { "into the first word of a freed huge block", 300000, PoolPages::huge, 0, true },
};

TEST (PoolGuard, TheChecksReportAStoreBeyondABlockOrIntoAFreedOneWithItsOffset)
{
    for (const StrayStore& stray : strayStores)
    {
        SCOPED_TRACE (stray.name);
        reports.clear ();
        {
            MemoryPool pool (PoolAllocator { &dsp::dspMalloc, &dsp::dspFree }, recordingChecks ());
            auto* area = static_cast<double*> (pool.alloc (poolDoubles, stray.doubles, "stray", stray.pages));
            if (stray.afterFree)
                pool.free (area); // held back, not given to the system yet
            memory_poisoning::unpoison (area + stray.index, sizeof (double)); // else the sanitizer stops first
            storeDouble (area + stray.index, -3.9);
            if (!stray.afterFree)
                pool.free (area);
        } // the pool checks what it held back as it goes
        ASSERT_EQ (reports.size (), 1u);
        const std::string expected
            = stray.afterFree ? "a store into a pool block after it was freed" : "a store past the end of a pool block";
        EXPECT_NE (reports[0].find (expected), std::string::npos) << reports[0];
        const std::string offset = "offset " + std::to_string (stray.index * 8) + ")";
        EXPECT_NE (reports[0].find (offset), std::string::npos) << reports[0];
        EXPECT_NE (reports[0].find ("of " + std::to_string (stray.doubles * 8) + " bytes"), std::string::npos) << reports[0];
    }
}

TEST (PoolGuard, CleanBlocksPassTheChecksAndAFullQuarantineReleasesTheOldest)
{
    reports.clear ();
    MemoryPool pool (PoolAllocator { &dsp::dspMalloc, &dsp::dspFree }, recordingChecks (4096));
    std::vector<double*> areas;
    for (int i = 0; i < 16; ++i)
    {
        auto* area = static_cast<double*> (pool.alloc (poolDoubles, 100, "clean"));
        for (int k = 0; k < 100; ++k)
            area[k] = k; // the whole area, to its last double
        areas.push_back (area);
    }
    for (double* area : areas)
        pool.free (area);
    EXPECT_TRUE (reports.empty ()) << reports.front ();
    EXPECT_EQ (pool.allocatedBytes (), 0);
}

TEST (PoolGuard, ChecksAreOnlyTurnedOnByTheirVariable)
{
    for (const char* value : { "1", "0", "" })
    {
        testing_support::ScopedVariable variable ("ZORVAN_POOL_CHECK", value);
        EXPECT_EQ (PoolChecks::fromEnvironment ().enabled, std::string (value) == "1") << value;
    }
}

// Under AddressSanitizer the same stores stop the process where they are
// made, with the sanitizer's report.
TEST (PoolGuardDeathTest, TheSanitizerReportsAStoreIntoAGuardAFreedBlockOrASpareSlot)
{
    if (!memory_poisoning::active)
        GTEST_SKIP () << "needs AddressSanitizer";
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const auto inPool = [] (int64_t doubles, PoolPages pages, int64_t index, bool afterFree)
    {
        MemoryPool pool; // as an instance's or the process's pool is made
        auto* area = static_cast<double*> (pool.alloc (poolDoubles, doubles, "stray", pages));
        if (afterFree)
            pool.free (area);
        storeDouble (area + index, -3.9);
    };
    EXPECT_DEATH (inPool (10, PoolPages::ordinary, 10, false), "AddressSanitizer: use-after-poison");
    EXPECT_DEATH (inPool (10, PoolPages::ordinary, -3, false), "AddressSanitizer: use-after-poison"); // the header
    EXPECT_DEATH (inPool (4097, PoolPages::huge, 4100, false), "AddressSanitizer: use-after-poison");
    EXPECT_DEATH (inPool (512, PoolPages::ordinary, 256, true), "AddressSanitizer: heap-use-after-free");
    EXPECT_DEATH (inPool (300000, PoolPages::huge, 0, true), "AddressSanitizer: heap-use-after-free");
    const auto spareSlot = []
    {
        PointerArray slots;
        for (int i = 0; i < 5; ++i)
            slots.push (nullptr); // capacity 8
        slots.removeAt (4); // slot 4 is spare again
        *static_cast<void* volatile*> (&slots.slot (4)) = &slots;
    };
    EXPECT_DEATH (spareSlot (), "AddressSanitizer: use-after-poison");
}

} // namespace pool_guard_test
