#include "platform/dsp/DspMemory.h"
#include "platform/os/OsClock.h"
#include "platform/os/OsEvent.h"
#include "platform/os/OsThread.h"

#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>

namespace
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
    EXPECT_LT (os::millisSince (start), 1000u);
}

TEST (OsClock, ProcessorChecksAndTimeStampCounter)
{
    EXPECT_TRUE (os::cpuHasSse2());
    const uint64_t first = os::readTimeStamp();
    const uint64_t second = os::readTimeStamp();
    EXPECT_GT (second, first);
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

} // namespace
