// Foundation behaviour under several threads; run under ThreadSanitizer too.
#include "foundation/WorkerThread.h"
#include "foundation/CountedRef.h"
#include "foundation/MemoryPool.h"
#include "foundation/DebugLog.h"
#include "foundation/EventLock.h"
#include "platform/os/OsClock.h"
#include "tests/support/TempFolder.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace threaded_foundation_test
{

constexpr int threadCount = 8;

// Reports its destruction through a counter that lives outside the object, so the count can still
// be read once the object is gone.
struct Counted
{
    explicit Counted (std::atomic<int>* counter) : destroyed (counter) {}
    ~Counted() { destroyed->fetch_add (1); }
    std::atomic<int>* destroyed;
};

TEST (ThreadedCountedRef, CopiesAndReleasesOnEightThreadsDestroyOnce)
{
    for (int round = 0; round < 20; ++round)
    {
        std::atomic<int> destroyed {0};
        std::vector<std::thread> threads;
        {
            // This scope drops its own reference while the threads may still be running, so the
            // last release can fall on any of them.
            CountedRef<Counted> shared (new Counted (&destroyed));
            for (int t = 0; t < threadCount; ++t)
                threads.emplace_back ([copy = shared]() mutable {
                    for (int i = 0; i < 1000; ++i)
                    {
                        // Each pass makes two more references, one by copying and one by assign(),
                        // and both end with the pass. Afterwards the thread holds just its
                        // captured copy.
                        CountedRef<Counted> local (copy);
                        CountedRef<Counted> another;
                        another.assign (local);
                    }
                    copy.release();
                });
        }
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ (destroyed.load(), 1);
    }
}

TEST (ThreadedEventLock, EightThreadsGiveExactTotals)
{
    EventLock lock;
    int64_t total = 0; // guarded by lock only
    int holders = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([&] {
            for (int i = 0; i < 5000; ++i)
            {
                lock.acquire();
                ++holders;
                // The counter is a plain int raised and lowered inside the lock, so any value but
                // 1 here means that two threads were inside together.
                EXPECT_EQ (holders, 1);
                ++total;
                --holders;
                lock.release();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ (total, int64_t (threadCount) * 5000);
    // The counter reads 1 when the lock is free; a held lock with no waiter left reads 0, as the
    // give-up test below expects.
    EXPECT_EQ (lock.counterValue(), 1);
    EXPECT_FALSE (lock.hasWaiters());
}

TEST (ThreadedEventLock, AThreadInsideAcquireIsSeenAsAWaiterUntilItEnters)
{
    EventLock lock;
    lock.acquire();
    EXPECT_FALSE (lock.hasWaiters()); // an uncontended acquire never counts
    std::atomic<bool> entered {false};
    std::thread other ([&] {
        lock.acquire();
        entered = true;
        lock.release();
    });
    bool seen = false;
    // Polls for up to 2000 sleeps of 1 ms, since the other thread may take a while to start and
    // reach acquire().
    for (int i = 0; i < 2000 && ! seen; ++i)
    {
        seen = lock.hasWaiters();
        if (! seen)
            os::sleepMillis (1);
    }
    EXPECT_TRUE (seen);
    // The lock is still held here, so the other thread can't have got past its acquire().
    EXPECT_FALSE (entered.load());
    lock.release();
    other.join();
    EXPECT_TRUE (entered.load());
    EXPECT_FALSE (lock.hasWaiters());
}

// A waiter that gives up once a flag is set leaves the lock to its holder;
// with the flag clear it enters as soon as the holder lets go.
TEST (ThreadedEventLock, AWaiterGivesUpOnceItsFlagIsSet)
{
    EventLock lock;
    LockedFlag giveUp (0);
    lock.acquire();
    // Starts at -1, a value neither outcome stores, so 0 and 1 both show that the call has
    // returned.
    std::atomic<int> result {-1};
    std::thread waiter ([&] { result = lock.acquireUnlessSet (giveUp) ? 1 : 0; });
    for (int i = 0; i < 20000 && ! lock.hasWaiters(); ++i)
        os::sleepMillis (1);
    EXPECT_TRUE (lock.hasWaiters());
    giveUp.set (1);
    waiter.join();
    EXPECT_EQ (result.load(), 0);
    EXPECT_EQ (lock.counterValue(), 0); // still the holder's

    // The flag must be clear before the second thread starts, or that thread would give up instead
    // of waiting for the release below.
    giveUp.set (0);
    std::thread enters ([&] {
        result = lock.acquireUnlessSet (giveUp) ? 1 : 0;
        lock.release();
    });
    for (int i = 0; i < 20000 && ! lock.hasWaiters(); ++i)
        os::sleepMillis (1);
    lock.release();
    enters.join();
    EXPECT_EQ (result.load(), 1);
    EXPECT_EQ (lock.counterValue(), 1);
}

// A worker that waits on its wake event in 100 ms slices, as the system's
// workers do, and stops itself in its own destructor.
class SliceWorker : public WorkerThread
{
public:
    // The thread is resumed in the constructor's body, when passes and wake are already
    // initialised, because run() uses both.
    SliceWorker() : WorkerThread ("SliceWorker"), wake (new EventHandle()) { resume(); }
    // Joining here, in the derived destructor, ends run() while the members it uses still exist;
    // by the time the base destructor runs they are gone.
    ~SliceWorker() override { stopAndJoin(); }
    std::atomic<int> passes {0};
    CountedRef<EventHandle> wake;

protected:
    void run() override
    {
        while (! isStopping())
        {
            // A wait that ends without the event being set still completes the pass, which brings
            // the loop back to its isStopping() check.
            if (wake->wait (100))
                wake->reset();
            passes.fetch_add (1);
        }
    }
};

TEST (ThreadedWorkerThread, AWaitingWorkerStopsWithinOneSlice)
{
    auto worker = std::make_unique<SliceWorker>();
    os::sleepMillis (30);
    const uint64_t start = os::microsecondClock();
    // Nothing sets the wake event, so the worker notices the request when its current wait runs
    // out. The clock counts microseconds, which makes the bound below 10 seconds.
    worker->requestStop();
    worker.reset();
    EXPECT_LT (os::microsecondClock() - start, 10000000u); // one 100 ms slice; the bound only catches a hang
}

class CountingThread : public WorkerThread
{
public:
    explicit CountingThread (std::atomic<int>* runsCounter, std::atomic<bool>* sawStop)
        : WorkerThread ("CountingThread"), runs (runsCounter), stopSeen (sawStop) {}
    ~CountingThread() override { stopAndJoin(); }

protected:
    void run() override
    {
        runs->fetch_add (1);
        // Each run overwrites the flag, so with several threads it keeps the value stored last.
        stopSeen->store (isStopping());
    }

private:
    std::atomic<int>* runs;
    std::atomic<bool>* stopSeen;
};

TEST (ThreadedWorkerThread, NeverResumedThreadsEndWithoutHanging)
{
    std::atomic<int> runs {0};
    std::atomic<bool> sawStop {false};
    for (int i = 0; i < 1000; ++i)
    {
        // The constructor doesn't call resume(), so the thread is still suspended when the object
        // goes at the end of the pass. Its destructor has to let it run and join it, which is why
        // exactly one run per object is expected.
        CountingThread thread (&runs, &sawStop);
        EXPECT_TRUE (thread.isSuspended());
    }
    EXPECT_EQ (runs.load(), 1000); // each ran once, with its stop flag set
    EXPECT_TRUE (sawStop.load());
}

TEST (ThreadedWorkerThread, RequestStopThenDestroyRunsOnce)
{
    std::atomic<int> runs {0};
    std::atomic<bool> sawStop {false};
    {
        CountingThread thread (&runs, &sawStop);
        thread.resume();
        thread.requestStop();
    }
    // The stop flag's value isn't checked, because run() may read it either before or after
    // requestStop().
    EXPECT_EQ (runs.load(), 1);
}

class ThrowingThread : public WorkerThread
{
public:
    ThrowingThread() : WorkerThread ("ThrowingThread") { resume(); }
    ~ThrowingThread() override { stopAndJoin(); }

protected:
    // Nothing here catches the Text; the test below expects the base class to end the thread and
    // log the text after the thread's name.
    void run() override { throw Text ("broken"); }
};

TEST (ThreadedWorkerThread, AnErrorEndsTheThreadWithALogLine)
{
    testing_support::TempFolder folder;
    setLogFolder (folder.withSlash().c_str());
    initLog (1);
    {
        // The inner scope joins the thread before logging is switched off, so its error line is
        // written before the file is read.
        ThrowingThread thread;
    }
    initLog (0);
    setLogFolder ("");
    EXPECT_NE (folder.readFile ("Zorvan3.log").find ("***ERROR***> ThrowingThread thread died: broken"), std::string::npos);
}

TEST (ThreadedTiming, AverageMillisecondsPerUnitOfWork)
{
    TimingAccumulator timing;
    // With no work noted the average is 0.0. Reading it also starts the figures afresh, as the
    // last check shows.
    EXPECT_EQ (timing.readAverage(), 0.0);
    timing.start();
    os::sleepMillis (20);
    timing.stop();
    timing.addWork (1000);
    const double average = timing.readAverage();
    // 20 ms over 1000 units gives 0.02 ms per unit. The lower bound allows for a slightly short
    // sleep, the upper one for up to 200 ms on a busy machine.
    EXPECT_GT (average, 0.019);
    EXPECT_LT (average, 0.2);
    EXPECT_EQ (timing.readAverage(), 0.0);
}

TEST (ThreadedPool, StatisticsStayExactUnderConcurrentUse)
{
    MemoryPool pool;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([&] {
            for (int i = 0; i < 2000; ++i)
                pool.free (pool.alloc (poolBytes, 8 + (i % 64), "x"));
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ (pool.allocatedBytes(), 0);
    // The largest request is 8 + 63 = 71 bytes, and the pool's figures count 32 more for each
    // block, giving 103.
    EXPECT_EQ (pool.largestRequestBytes(), 8 + 63 + 32);
    // One smallest block alone counts 8 + 32 = 40 bytes. Each thread frees its block before asking
    // for the next, so at most eight are alive at once: 8 * 103 = 824.
    EXPECT_GE (pool.peakBytes(), 40);
    EXPECT_LE (pool.peakBytes(), threadCount * (8 + 63 + 32));
}

TEST (ThreadedDebugLog, FolderChangesWhileOthersLog)
{
    testing_support::TempFolder first;
    testing_support::TempFolder second;
    initLog (1);
    setLogFolder (first.withSlash().c_str());
    std::atomic<int> writersLeft {4};
    std::thread switcher ([&] {
        // Switches folders for as long as a writer is left, so the loop ends by itself once all
        // four have counted themselves out.
        for (int i = 0; writersLeft.load() > 0; ++i)
            setLogFolder ((i % 2 == 0 ? first : second).withSlash().c_str());
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back ([&] {
            for (int i = 0; i < 300; ++i)
                logLine ("line", 0, 1);
            writersLeft.fetch_sub (1);
        });
    for (std::thread& t : writers)
        t.join();
    switcher.join();
    initLog (0);
    setLogFolder ("");
    // The lines are spread over both folders in no fixed proportion, so only the two files
    // together hold the full number.
    const std::string all = first.readFile ("Zorvan3.log") + second.readFile ("Zorvan3.log");
    // Every line is whole: each record is "<pid>-<tid> >line<" and CR LF.
    size_t start = 0;
    size_t lines = 0;
    for (size_t end = all.find ("\r\n"); end != std::string::npos; end = all.find ("\r\n", start))
    {
        const std::string record = all.substr (start, end - start);
        // Cuts off the process and thread ids, which differ from run to run, by starting at the
        // first space.
        EXPECT_EQ (record.substr (record.find (' ')), " >line<");
        start = end + 2;
        ++lines;
    }
    // Nothing may follow the last CR LF; a cut-off record at the end would leave start short of
    // the size.
    EXPECT_EQ (start, all.size());
    EXPECT_EQ (lines, 4u * 300u);
}

} // namespace threaded_foundation_test
