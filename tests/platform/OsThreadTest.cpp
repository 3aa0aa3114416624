#include "platform/dsp/DspMemory.h"
#include "platform/os/OsClock.h"
#include "platform/os/OsEvent.h"
#include "platform/os/OsThread.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace os_thread_test
{

TEST (OsThread, ExistsWithItsIdBeforeItRunsAndRunsOnlyAfterResume)
{
    std::atomic<int> runs {0};
    os::OsThread thread ([&] { ++runs; });
    EXPECT_NE (thread.threadId(), 0u);
    EXPECT_NE (thread.threadId(), os::currentThreadId());
    os::sleepMillis (5);
    EXPECT_EQ (runs.load(), 0);
    thread.resume();
    thread.resume();
    thread.join();
    EXPECT_EQ (runs.load(), 1);
}

// The id is the kernel's, per thread; the forking thread's child has its own.
TEST (OsThread, CurrentThreadIdIsTheKernelsOnEveryThreadAndInAForkedChild)
{
    const auto kernelId = [] { return static_cast<uint32_t> (syscall (SYS_gettid)); };
    EXPECT_EQ (os::currentThreadId(), kernelId());
    EXPECT_EQ (os::currentThreadId(), kernelId()); // asked again
    uint32_t otherId = 0, otherKernelId = 0;
    std::thread other ([&] { otherId = os::currentThreadId(); otherKernelId = kernelId(); });
    other.join();
    EXPECT_EQ (otherId, otherKernelId);
    EXPECT_NE (otherId, os::currentThreadId());
    const pid_t child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
        _exit (os::currentThreadId() == kernelId() ? 0 : 1);
    int status = -1;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
}

TEST (OsThread, DestroyingANeverResumedThreadRunsItOnceAndJoins)
{
    std::atomic<int> runs {0};
    for (int i = 0; i < 1000; ++i)
    {
        os::OsThread thread ([&] { ++runs; });
    }
    EXPECT_EQ (runs.load(), 1000);
}

TEST (OsThread, PriorityChangesWithoutRightsAreIgnored)
{
    std::atomic<int> runs {0};
    os::OsThread thread ([&] { ++runs; });
    for (int level = -3; level <= 3; ++level)
        thread.setPriority (level); // raising may be refused; the thread must still run
    thread.resume();
    thread.join();
    EXPECT_EQ (runs.load(), 1);
}

// Run on a thread of its own: the test's thread keeps its processors.
TEST (OsThread, AffinityIsReadSetToOneProcessorAndRestored)
{
    std::thread ([] {
        const uint64_t all = os::currentThreadAffinity();
        ASSERT_NE (all, 0u);
        const uint64_t lowest = all & (~all + 1);
        EXPECT_TRUE (os::setCurrentThreadAffinity (lowest));
        EXPECT_EQ (os::currentThreadAffinity(), lowest);
        os::yieldProcessor();
        EXPECT_FALSE (os::setCurrentThreadAffinity (0)); // refused: the mask stays
        EXPECT_EQ (os::currentThreadAffinity(), lowest);
        EXPECT_TRUE (os::setCurrentThreadAffinity (all));
        EXPECT_EQ (os::currentThreadAffinity(), all);
    }).join();
}

TEST (OsEvent, ManualResetStaysSetUntilReset)
{
    os::OsEvent event;
    EXPECT_FALSE (event.wait (1));
    event.set();
    EXPECT_TRUE (event.wait (1));
    EXPECT_TRUE (event.wait (0));
    event.reset();
    const uint32_t start = os::millisecondClock();
    EXPECT_FALSE (event.wait (100));
    EXPECT_GE (os::millisSince (start), 99u);
}

TEST (OsClock, MillisecondDifferencesWrapModulo32Bits)
{
    const uint32_t before = 0xFFFFFFF0u;
    const uint32_t after = 0x00000010u;
    EXPECT_EQ (after - before, 0x20u);
    const uint32_t start = os::millisecondClock();
    os::sleepMillis (20);
    EXPECT_GE (os::millisSince (start), 19u);
    EXPECT_LT (os::millisSince (start), 10000u); // only catches a hang
}

TEST (OsClock, ProcessorChecksAndTimeStampCounter)
{
    EXPECT_TRUE (os::cpuHasSse2());
    const uint64_t first = os::readTimeStamp();
    const uint64_t second = os::readTimeStamp();
    EXPECT_GT (second, first);
}

// The advice of a block: the VmFlags of the mapping that holds it ("hg":
// huge pages asked for), or "" when smaps cannot tell.
std::string vmFlagsAt (const void* address)
{
    std::ifstream maps ("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t> (address);
    bool inside = false;
    for (std::string line; std::getline (maps, line);)
    {
        unsigned long long from = 0, to = 0;
        char dash = 0;
        std::istringstream head (line);
        if (head >> std::hex >> from >> dash >> to && dash == '-')
            inside = from <= at && at < to;
        else if (inside && line.rfind ("VmFlags:", 0) == 0)
            return line;
    }
    return "";
}

bool systemOffersHugePages ()
{
    std::ifstream mode ("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline (mode, text);
    return !text.empty () && text.find ("[never]") == std::string::npos;
}

// Large blocks start on a huge page and their whole huge pages carry the
// advice; the part past the last whole one and small blocks stay ordinary.
// Both kinds go back through dspFree (the sanitizer builds check it).
TEST (DspMemory, LargeBlocksAreAlignedToHugePagesAndAdvised)
{
    constexpr size_t bytes = 2 * dsp::hugePageBytes + 12345;
    auto* large = static_cast<unsigned char*> (dsp::dspMallocLarge (bytes));
    ASSERT_NE (large, nullptr);
    EXPECT_EQ (reinterpret_cast<uintptr_t> (large) % dsp::hugePageBytes, 0u);
    large[0] = 1;
    large[bytes - 1] = 2;
    if (systemOffersHugePages ())
    {
        EXPECT_NE (vmFlagsAt (large).find (" hg"), std::string::npos) << vmFlagsAt (large);
        EXPECT_NE (vmFlagsAt (large + 2 * dsp::hugePageBytes - 1).find (" hg"), std::string::npos);
        EXPECT_EQ (vmFlagsAt (large + 2 * dsp::hugePageBytes).find (" hg"), std::string::npos); // the partial page
    }
    dsp::dspFree (large);

    void* small = dsp::dspMallocLarge (dsp::hugePageBytes - 64);
    ASSERT_NE (small, nullptr);
    EXPECT_EQ (reinterpret_cast<uintptr_t> (small) % dsp::blockAlignment, 0u);
    dsp::dspFree (small);
    EXPECT_EQ (dsp::dspMallocLarge (0), nullptr);
}

struct ZeroedAllocator
{
    const char* name;
    void* (*allocate) (size_t bytes);
    bool makesPagesResident;
};

const ZeroedAllocator zeroedAllocators[] = {
    {"resident", &dsp::dspMallocLargeZeroed, true},
    {"on first touch", &dsp::dspMallocLargeZeroedOnFirstTouch, false},
};

// Whole 4 KB pages of the block resident in memory (mincore); -1 when the
// system does not tell.
int64_t residentPages (const unsigned char* block, size_t bytes)
{
    const size_t pages = bytes / 4096;
    std::vector<unsigned char> flags (pages);
    if (mincore (const_cast<unsigned char*> (block), pages * 4096, flags.data ()) != 0)
        return -1;
    int64_t resident = 0;
    for (const unsigned char flag : flags)
        resident += (flag & 1) != 0 ? 1 : 0;
    return resident;
}

// Zeroed large blocks read as zeros however the memory was used before: a
// block written all over and freed is likely handed out again at once.
TEST (DspMemory, ZeroedLargeBlocksReadAsZerosAlsoWhenRecycled)
{
    const size_t sizes[] = {dsp::hugePageBytes - 64, dsp::hugePageBytes, 2 * dsp::hugePageBytes + 12345};
    for (const ZeroedAllocator& allocator : zeroedAllocators)
        for (const size_t bytes : sizes)
            for (int round = 0; round < 2; ++round)
            {
                auto* block = static_cast<unsigned char*> (allocator.allocate (bytes));
                ASSERT_NE (block, nullptr) << bytes;
                size_t nonZero = 0;
                for (size_t i = 0; i < bytes; ++i)
                    nonZero += block[i] != 0 ? 1 : 0;
                EXPECT_EQ (nonZero, 0u) << allocator.name << " " << bytes << " round " << round;
                for (size_t i = 0; i < bytes; ++i)
                    block[i] = static_cast<unsigned char> (i | 1);
                dsp::dspFree (block);
            }
    for (const ZeroedAllocator& allocator : zeroedAllocators)
        EXPECT_EQ (allocator.allocate (0), nullptr);
}

// The resident kind hands out its pages made (no fault on the thread that
// first writes them, an audio thread); the other leaves every whole page of
// the block to the first thread that touches it, also on a block recycled
// from one written all over (a module's set-up then pays only for the pages
// it writes itself).
TEST (DspMemory, OnlyTheResidentKindMakesTheBlocksPagesAtOnce)
{
    constexpr size_t bytes = 3 * dsp::hugePageBytes;
    constexpr int64_t pages = bytes / 4096;
    for (const ZeroedAllocator& allocator : zeroedAllocators)
        for (int round = 0; round < 2; ++round)
        {
            auto* block = static_cast<unsigned char*> (allocator.allocate (bytes));
            ASSERT_NE (block, nullptr);
            const int64_t resident = residentPages (block, bytes);
            if (resident < 0)
                GTEST_SKIP () << "mincore is not available";
            EXPECT_EQ (resident, allocator.makesPagesResident ? pages : 0) << allocator.name << " round " << round;
            for (size_t i = 0; i < bytes; i += 4096)
                block[i] = 1;
            EXPECT_EQ (residentPages (block, bytes), pages);
            dsp::dspFree (block);
        }
}

TEST (DspMemory, AlignedBlocksAndPerThreadDenormalSwitches)
{
    void* block = dsp::dspMalloc (1000);
    ASSERT_NE (block, nullptr);
    EXPECT_EQ (reinterpret_cast<uintptr_t> (block) % 64, 0u);
    dsp::dspFree (block);
    EXPECT_EQ (dsp::dspMalloc (0), nullptr);

    {
        dsp::ScopedNoDenormals guard;
        EXPECT_TRUE (dsp::isFlushToZero());
        EXPECT_TRUE (dsp::isDenormalsAreZero());
        volatile double tiny = 1e-308;
        volatile double product = tiny * 1e-10;
        EXPECT_EQ (product, 0.0);
    }
    EXPECT_FALSE (dsp::isFlushToZero());
}

} // namespace os_thread_test
