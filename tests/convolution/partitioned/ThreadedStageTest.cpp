// The threaded stage with a real worker (runs under ThreadSanitizer).
#include "tests/convolution/partitioned/StageTestSupport.h"

#include "platform/os/OsClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <sched.h>

using namespace stage_test;

namespace threaded_stage_test
{

// The convolution tests' support has a randomSignal with the other argument
// order; a unity build may see both.
using stage_test::randomSignal;

ThreadedStage& lastStageAsThreaded (StageGroup& group) { return dynamic_cast<ThreadedStage&> (*group.stages.back ()); }

// Processes like the module: each call under the module lock. Between
// calls, every other time, the test waits until the worker has finished
// its jobs (the rest are finished by the audio thread as they fall due).
std::vector<double> runUnderModuleLock (
    StageGroup& group, EventLock& moduleLock, const std::vector<double>& input, int32_t callSize, ThreadedStage* threaded)
{
    std::vector<double> output (input.size ());
    int call = 0;
    for (size_t done = 0; done < input.size (); done += static_cast<size_t> (callSize), ++call)
    {
        const auto size = static_cast<int32_t> (std::min<size_t> (static_cast<size_t> (callSize), input.size () - done));
        {
            EventLock::Scoped hold (moduleLock);
            group.process (0, input.data () + done, output.data () + done, size);
        }
        if (threaded == nullptr || !threaded->isThreaded () || call % 2 == 1)
            continue;
        for (int attempt = 0; attempt < 10000; ++attempt) // up to 2 s on a loaded machine
        {
            bool open = true;
            if (moduleLock.tryAcquire ())
            {
                open = threaded->hasPendingJob ();
                moduleLock.release ();
            }
            if (!open)
                break;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }
    return output;
}

struct ThreadCase
{
    int32_t block; // 0: no split (the threaded stage starts at partition 0)
    int32_t callSize;
    int32_t kernelLength; // 6000: the 512 stage has 11 or 12 partitions and groups its blocks
};

// Jobs stay open across block starts (only the products due for the next
// output are done by the audio thread) and finish when their input entry
// is needed again, also several times within one call of 2048.
TEST (ThreadedStage, OutputEqualsTheUnthreadedStageBitForBitInEveryThreadMode)
{
    auto pool = makeCounted<MemoryPool> ();
    const auto input = randomSignal (41, 4096);
    for (const ThreadCase& c : { ThreadCase { 0, 512, 2500 }, ThreadCase { 64, 100, 2500 }, ThreadCase { 64, 512, 2500 },
             ThreadCase { 64, 100, 6000 }, ThreadCase { 0, 2048, 6000 }, ThreadCase { 64, 700, 6000 } })
    {
        const auto kernel = randomSignal (40, static_cast<size_t> (c.kernelLength));
        EventLock moduleLock;
        StageGroup reference (pool, c.block, 512, c.block != 0, c.kernelLength, 0, &moduleLock);
        reference.loadKernel (0, kernel.data ());
        const auto expected = runUnderModuleLock (reference, moduleLock, input, c.callSize, nullptr);
        EXPECT_LT (relativeError (expected, directConvolution (input, kernel)), 1e-9);
        for (int32_t threadMode : { 1, 2, 3 })
        {
            StageGroup group (pool, c.block, 512, c.block != 0, c.kernelLength, threadMode, &moduleLock);
            ThreadedStage& stage = lastStageAsThreaded (group);
            EXPECT_EQ (stage.name (), "00000512T");
            group.loadKernel (0, kernel.data ());
            const auto output = runUnderModuleLock (group, moduleLock, input, c.callSize, &stage);
            EXPECT_EQ (output, expected) << "thread mode " << threadMode << " block " << c.block << " call " << c.callSize
                                         << " kernel " << c.kernelLength;
            if (threadMode == 1)
                EXPECT_EQ (stage.workerJobSteps (), 0);
            else
            {
                EXPECT_GT (stage.workerJobSteps (), 0) << "thread mode " << threadMode;
                EXPECT_TRUE (stage.workerRunsWithoutDenormals ());
            }
            // Calls of whole 512 blocks end between blocks: the worker
            // transforms those outputs ahead (a stage from partition 1 on),
            // and the bits above stay the unthreaded stage's.
            if (threadMode == 1)
            {
                EXPECT_EQ (stage.outputsTransformedAhead (), 0);
            }
            else if (c.block != 0 && c.callSize % 512 == 0)
            {
                EXPECT_GT (stage.outputsTransformedAhead (), 0) << "thread mode " << threadMode;
            }
        }
    }
}

// Waits until ready() holds, polling; false only when the hang bound passed.
bool waitUntil (const std::function<bool ()>& ready, std::chrono::seconds hangBound)
{
    const auto limit = std::chrono::steady_clock::now () + hangBound;
    while (!ready ())
    {
        if (std::chrono::steady_clock::now () > limit)
            return false;
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
    return true;
}

// A bound on waits for the worker that only a hang reaches, however busy
// the machine: the waits end as soon as the worker is there.
constexpr std::chrono::seconds workerHangBound { 60 };

// Waits until the worker has transformed that many outputs ahead.
bool waitForOutputsAhead (const ThreadedStage& stage, int64_t count)
{
    return waitUntil ([&] { return stage.outputsTransformedAhead () >= count; }, workerHangBound);
}

// A stage that joins a group between two calls publishes the spectrum of
// its next output at that block start, also when the worker had already
// transformed that output ahead (it goes back to a spectrum, within
// rounding); alone before, its output is the unthreaded stage's bit for bit.
TEST (ThreadedStage, JoiningAGroupAfterAnOutputWasTransformedAheadPublishesItsSpectrum)
{
    auto pool = makeCounted<MemoryPool> ();
    const auto kernel = randomSignal (44, 2048);
    const auto input = randomSignal (45, 5 * 512);
    EventLock moduleLock;
    UniformStage reference (pool, StageKind::uniform, 512, 1, 4, nullptr, 2, 2);
    ThreadedStage stage (pool, StageKind::uniform, 512, 1, 4, nullptr, 2, 2, true, &moduleLock);
    for (PartitionStage* each : { static_cast<PartitionStage*> (&reference), static_cast<PartitionStage*> (&stage) })
    {
        each->setInputLength (512);
        ASSERT_TRUE (each->loadKernelRow (0, kernel.data (), 2048));
    }
    std::vector<double> expected (512), output (512);
    for (int call = 0; call < 4; ++call)
    {
        std::fill (expected.begin (), expected.end (), 0.0);
        std::fill (output.begin (), output.end (), 0.0);
        reference.process (0, input.data () + call * 512, expected.data (), 512, ProcessMode::outputOwn);
        {
            EventLock::Scoped hold (moduleLock);
            stage.process (0, input.data () + call * 512, output.data (), 512, ProcessMode::outputOwn);
        }
        EXPECT_EQ (output, expected) << call;
        ASSERT_TRUE (waitForOutputsAhead (stage, call + 1)) << call;
    }
    reference.shareSpectra (ProcessMode::publishSpectrum, nullptr);
    {
        EventLock::Scoped hold (moduleLock);
        stage.shareSpectra (ProcessMode::publishSpectrum, nullptr);
        stage.process (0, input.data () + 4 * 512, output.data (), 512, ProcessMode::publishSpectrum);
    }
    reference.process (0, input.data () + 4 * 512, expected.data (), 512, ProcessMode::publishSpectrum);
    const SpectrumBuffer& published = stage.exchangeRingInUse ()->at (0);
    const SpectrumBuffer& wanted = reference.exchangeRingInUse ()->at (0);
    ASSERT_TRUE (published.holdsSpectrum ());
    double largest = 0, error = 0;
    for (int32_t i = 0; i < wanted.doubleCount (); ++i)
    {
        largest = std::max (largest, std::abs (wanted.data ()[i]));
        error = std::max (error, std::abs (published.data ()[i] - wanted.data ()[i]));
    }
    EXPECT_GT (largest, 0.0);
    EXPECT_LT (error, 1e-12 * largest);
}

// A stage from partition 2 on whose worker transformed the next output
// ahead between blocks, then a call that starts a block and goes past the
// point where an output is added ahead: the call adds the new block's next
// output only after its own step ahead has formed it (not the spectrum
// still taking products), so the output stays the unthreaded stage's.
TEST (ThreadedStage, ACallStartingABlockAfterTheWorkersOutputAheadFormsTheNextOutputFirst)
{
    auto pool = makeCounted<MemoryPool> ();
    const int32_t n = 512;
    const auto kernel = randomSignal (46, 8 * n);
    const auto input = randomSignal (47, 12 * n);
    EventLock moduleLock;
    UniformStage reference (pool, StageKind::uniform, n, 2, 8, nullptr, 2, 2);
    ThreadedStage stage (pool, StageKind::uniform, n, 2, 8, nullptr, 2, 2, true, &moduleLock);
    for (PartitionStage* each : { static_cast<PartitionStage*> (&reference), static_cast<PartitionStage*> (&stage) })
    {
        each->setInputLength (n);
        ASSERT_TRUE (each->loadKernelRow (0, kernel.data (), 8 * n));
    }
    // Blocks in two calls each, in turns: one that ends before half the
    // block and one that completes it (the worker then forms the next output
    // ahead, between blocks), and one that starts the block and goes past
    // five eighths of it, then the rest.
    const int32_t shortPart = n / 2 - 56, longPart = 3 * n / 4 + 16;
    std::vector<double> expected (input.size (), 0.0), output (input.size (), 0.0);
    int64_t outputsAhead = 0;
    for (int32_t start = 0; start < static_cast<int32_t> (input.size ()); start += n)
    {
        const int32_t firstPart = (start / n) % 2 == 0 ? shortPart : longPart;
        for (const auto& [offset, count] : { std::pair<int32_t, int32_t> { 0, firstPart }, { firstPart, n - firstPart } })
        {
            reference.process (0, input.data () + start + offset, expected.data () + start + offset, count, ProcessMode::outputOwn);
            {
                EventLock::Scoped hold (moduleLock);
                stage.process (0, input.data () + start + offset, output.data () + start + offset, count, ProcessMode::outputOwn);
            }
        }
        if (firstPart == shortPart && start >= 2 * n)
        {
            ASSERT_TRUE (waitForOutputsAhead (stage, ++outputsAhead)) << start;
        }
    }
    std::vector<double> rangeKernel (kernel);
    std::fill (rangeKernel.begin (), rangeKernel.begin () + 2 * n, 0.0);
    EXPECT_LT (relativeError (expected, directConvolution (input, rangeKernel)), 1e-9);
    EXPECT_EQ (output, expected);
}

// A worker that is late for every job (held here): the audio thread does
// the products at their deadlines, the output is that of the unthreaded
// stage bit for bit, and every block start that had to do them is counted.
TEST (ThreadedStage, ALateWorkerLeavesItsJobsToTheAudioThreadWhichCountsThem)
{
    auto pool = makeCounted<MemoryPool> ();
    const auto kernel = randomSignal (42, 3000);
    const auto input = randomSignal (43, 4096);
    EventLock moduleLock;
    StageGroup reference (pool, 0, 256, false, 3000);
    reference.loadKernel (0, kernel.data ());
    const auto expected = reference.run (input, { 256 });

    StageGroup group (pool, 0, 256, false, 3000, 2, &moduleLock);
    group.loadKernel (0, kernel.data ());
    ThreadedStage& stage = lastStageAsThreaded (group);
    stage.holdWorker (true);
    std::vector<double> output (input.size ());
    for (size_t done = 0; done < input.size (); done += 256)
    {
        group.process (0, input.data () + done, output.data () + done, 256);
        std::this_thread::sleep_for (std::chrono::microseconds (300)); // the worker wakes and takes nothing
    }
    EXPECT_EQ (output, expected);
    EXPECT_EQ (stage.workerJobSteps (), 0);
    EXPECT_EQ (stage.lateBlockStarts (), static_cast<int64_t> (input.size () / 256) - 1); // every start but the first
}

// Runs the calls on an audio thread of its own; at each call of
// holdAtCalls the worker is held inside the next step it claims (as a
// worker the system has put aside there) until a call has taken that step
// over. After each call the runner waits for the worker instead of giving
// it a time: until it has no job left or, while a hold stands, waits inside
// a step. So a hold meets the worker inside its step however late the
// system runs it. False when the audio thread did not finish (a hang: it
// would wait for the held worker, or the worker never took its job).
bool runWithWorkerHeldInsideSteps (ThreadedStage& stage, const std::function<void (size_t, int32_t)>& call, size_t inputSize,
    int32_t callSize, const std::vector<int32_t>& holdAtCalls)
{
    std::atomic<bool> finished { false }, givenUp { false };
    std::thread audio (
        [&]
        {
            bool holding = false;
            int64_t takenOverBefore = 0, letGoWaitsAtHold = 0;
            int32_t index = 0;
            for (size_t done = 0; done < inputSize && !givenUp.load (); done += static_cast<size_t> (callSize), ++index)
            {
                // A hold the other thread let go after a counted wait is over.
                holding = holding && stage.waitsForWorkerToLetGo () == letGoWaitsAtHold;
                if (std::find (holdAtCalls.begin (), holdAtCalls.end (), index) != holdAtCalls.end ())
                {
                    takenOverBefore = stage.stepsTakenOver ();
                    letGoWaitsAtHold = stage.waitsForWorkerToLetGo ();
                    stage.holdWorkerInsideStep (true);
                    holding = true;
                }
                call (done, static_cast<int32_t> (std::min<size_t> (static_cast<size_t> (callSize), inputSize - done)));
                if (holding && stage.stepsTakenOver () > takenOverBefore)
                {
                    stage.holdWorkerInsideStep (false);
                    holding = false;
                }
                // A job the call opened is claimed by the worker (and held
                // there while a hold stands) before the next call.
                const bool workerCaughtUp = waitUntil (
                    [&]
                    {
                        if (givenUp.load () || !stage.hasPendingJob ())
                            return true;
                        return holding && stage.workerWaitsInsideStep ();
                    },
                    workerHangBound);
                if (!workerCaughtUp)
                    return;
            }
            finished.store (true);
        });
    // The one wait the audio thread may have: a taken-over product step's
    // input must take a new block while the worker still reads it. It is
    // counted; the worker is then let go, as the system would in the end.
    int64_t letGoWaits = 0;
    waitUntil (
        [&]
        {
            if (stage.waitsForWorkerToLetGo () > letGoWaits)
            {
                letGoWaits = stage.waitsForWorkerToLetGo ();
                stage.holdWorkerInsideStep (false);
            }
            return finished.load ();
        },
        2 * workerHangBound);
    const bool done = finished.load ();
    givenUp.store (true);
    stage.holdWorkerInsideStep (false); // lets an audio thread that waits for the worker go on
    audio.join ();
    return done;
}

// A worker held inside its step while the audio thread's blocks go on:
// the call that needs the step completes (the audio thread takes it over),
// the output is the unthreaded stage's bit for bit, and once the worker
// lets go no kernel set stays held for it. Stages from partitions 0, 1 (grouped and
// not, calls of whole blocks, whose worker forms outputs ahead) and 2
// (which transforms inputs and outputs ahead of their block start).
TEST (ThreadedStage, AWorkerHeldInsideItsStepLeavesTheStepToTheAudioThread)
{
    auto pool = makeCounted<MemoryPool> ();
    const int32_t n = 512;
    struct Case
    {
        int32_t block; // -1: a single stage from partition 2
        int32_t callSize;
        int32_t kernelLength;
    };
    for (const Case& c : { Case { 64, 100, 6000 }, Case { 0, 512, 2500 }, Case { 64, 512, 2500 }, Case { -1, 64, 8 * n } })
    {
        SCOPED_TRACE ("block " + std::to_string (c.block) + " call " + std::to_string (c.callSize));
        const auto kernel = randomSignal (48, static_cast<size_t> (c.kernelLength));
        const auto input = randomSignal (49, 24 * n);
        EventLock moduleLock;
        std::unique_ptr<StageGroup> referenceGroup, group;
        std::unique_ptr<UniformStage> referenceStage;
        std::unique_ptr<ThreadedStage> singleStage;
        ThreadedStage* stage = nullptr;
        UniformStage* reference = nullptr;
        if (c.block >= 0)
        {
            referenceGroup = std::make_unique<StageGroup> (pool, c.block, n, c.block != 0, c.kernelLength);
            group = std::make_unique<StageGroup> (pool, c.block, n, c.block != 0, c.kernelLength, 2, &moduleLock);
            referenceGroup->loadKernel (0, kernel.data ());
            group->loadKernel (0, kernel.data ());
            stage = &lastStageAsThreaded (*group);
            reference = dynamic_cast<UniformStage*> (referenceGroup->stages.back ().get ());
        }
        else
        {
            referenceStage = std::make_unique<UniformStage> (pool, StageKind::uniform, n, 2, 8, nullptr, 2, 2);
            singleStage = std::make_unique<ThreadedStage> (pool, StageKind::uniform, n, 2, 8, nullptr, 2, 2, true, &moduleLock);
            for (UniformStage* each : { referenceStage.get (), static_cast<UniformStage*> (singleStage.get ()) })
            {
                each->setInputLength (c.callSize);
                ASSERT_TRUE (each->loadKernelRow (0, kernel.data (), c.kernelLength));
            }
            stage = singleStage.get ();
            reference = referenceStage.get ();
        }
        auto processWith = [&] (StageGroup* stages, PartitionStage* single, size_t done, int32_t count, std::vector<double>& output)
        {
            if (stages != nullptr)
                stages->process (0, input.data () + done, output.data () + done, count);
            else
                single->process (0, input.data () + done, output.data () + done, count, ProcessMode::outputOwn);
        };
        std::vector<double> expected (input.size (), 0.0), output (input.size (), 0.0);
        for (size_t done = 0; done < input.size (); done += static_cast<size_t> (c.callSize))
            processWith (referenceGroup.get (), reference, done,
                static_cast<int32_t> (std::min<size_t> (static_cast<size_t> (c.callSize), input.size () - done)), expected);
        const int32_t callsPerBlock = (n + c.callSize - 1) / c.callSize;
        const std::vector<int32_t> holdAtCalls { 2 * callsPerBlock, 5 * callsPerBlock, 9 * callsPerBlock, 12 * callsPerBlock,
            16 * callsPerBlock, 19 * callsPerBlock };
        const bool finished = runWithWorkerHeldInsideSteps (
            *stage,
            [&] (size_t done, int32_t count)
            {
                EventLock::Scoped hold (moduleLock);
                processWith (group.get (), stage, done, count, output);
            },
            input.size (), c.callSize, holdAtCalls);
        ASSERT_TRUE (finished) << "the audio thread waited for the held worker, or the worker took no job";
        EXPECT_EQ (output, expected);
        // Calls went on with the worker held: held steps were taken over (a
        // counted wait for the worker to let go comes only after a take-over,
        // and not after each, so the two counts are not compared).
        EXPECT_GT (stage->stepsTakenOver (), 0);
        // A counted wait for the worker to let go lasted until this test let
        // it go (at least one of its polls): its time is reported.
        if (stage->waitsForWorkerToLetGo () > 0)
        {
            EXPECT_GT (stage->audioWaitMicros (), 0);
        }
        // Every job done and the worker idle: each set is held as by the
        // unthreaded stage with its jobs done.
        waitUntil ([&] { return !stage->hasPendingJob () && !stage->workerHoldsAStep (); }, workerHangBound);
        ASSERT_FALSE (stage->workerHoldsAStep ());
        reference->finishHeldJobs ();
        const KernelRow& threadedRow = *stage->kernelTable ()->row (0);
        const KernelRow& referenceRow = *reference->kernelTable ()->row (0);
        for (int32_t i = 0; i < threadedRow.setCount (); ++i)
            EXPECT_EQ (threadedRow.set (i).holdCount (), referenceRow.set (i).holdCount ()) << "set " << i;
    }
}

TEST (ThreadedStage, StoppingDuringTheWorkersWaitEndsItWithinOneWait)
{
    auto pool = makeCounted<MemoryPool> ();
    EventLock moduleLock;
    // A wait of a minute: a stop that did not wake the worker would take it.
    constexpr uint32_t waitMillis = 60000;
    auto stage = std::make_unique<ThreadedStage> (pool, StageKind::uniform, 256, 0, 4, nullptr, 2, 2, true, &moduleLock, waitMillis);
    ASSERT_TRUE (stage->isThreaded ());
    std::this_thread::sleep_for (std::chrono::milliseconds (30)); // most likely inside its wait by now
    const uint32_t start = os::millisecondClock ();
    stage->stopAndJoin (); // no job open: the stop itself wakes the worker
    EXPECT_TRUE (stage->isJoined ());
    EXPECT_LT (os::millisSince (start), 10000u); // well within the wait; the bound only catches a hang
    stage.reset ();
}

TEST (ThreadedStage, WithoutAModuleLockTheStageRunsNoThread)
{
    auto pool = makeCounted<MemoryPool> ();
    ThreadedStage stage (pool, StageKind::uniform, 256, 0, 4, nullptr, 2, 2, true, nullptr);
    EXPECT_FALSE (stage.isThreaded ());
    EXPECT_TRUE (stage.isSuspended ());
    EXPECT_EQ (stage.kernelTable ()->row (0)->setCount (), 2); // the current one and the one being filled
}

// A composer loads new kernels under the module lock while the audio
// thread processes and the worker runs jobs: the three threads meet only
// under the lock.
TEST (ThreadedStage, KernelLoadsFromAnotherThreadMeetTheWorkerOnlyUnderTheModuleLock)
{
    auto pool = makeCounted<MemoryPool> ();
    EventLock moduleLock;
    StageGroup group (pool, 64, 512, true, 2000, 3, &moduleLock);
    const auto kernelA = randomSignal (44, 2000), kernelB = randomSignal (45, 2000);
    group.loadKernel (0, kernelA.data ());
    std::atomic<bool> done { false };
    std::thread composer (
        [&]
        {
            for (int load = 0; load < 40 && !done.load (); ++load)
            {
                group.loadKernel (0, (load % 2 == 0 ? kernelB : kernelA).data ()); // no lock: claimed sets only
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
    const auto input = randomSignal (46, 16384);
    const auto output = runUnderModuleLock (group, moduleLock, input, 100, &lastStageAsThreaded (group));
    done.store (true);
    composer.join ();
    for (double value : output)
        ASSERT_TRUE (std::isfinite (value));
}

} // namespace threaded_stage_test

namespace threaded_stage_test
{

// A module's threads follow the audio thread: normal priority when it has
// none, the real-time priority just below it when it has one and the
// system allows it (checked on a helper thread that asks for it; skipped
// where the system refuses).
TEST (ThreadPriority, OwnThreadsFollowTheCallersPriority)
{
    ThreadPriority normal;
    normal.requestBelowCaller ();
    EXPECT_EQ (normal.wantedPriority (), 0);
    normal.follow (); // nothing to change, never an error
    EXPECT_EQ (os::currentRealtimePriority (), 0);

    int followed = -1, wanted = -1;
    bool allowed = false;
    std::thread audio (
        [&]
        {
            allowed = os::setCurrentRealtimePriority (20);
            if (!allowed)
                return;
            ThreadPriority priority;
            priority.requestBelowCaller ();
            wanted = priority.wantedPriority ();
            std::thread worker (
                [&]
                {
                    priority.follow ();
                    followed = os::currentRealtimePriority ();
                });
            worker.join ();
        });
    audio.join ();
    if (!allowed)
        GTEST_SKIP () << "no real-time priority here";
    EXPECT_EQ (wanted, 19);
    EXPECT_EQ (followed, 19);
}

// A real-time thread waiting for a normal-priority thread on its own
// processor lets it run: the wait ends after a few turns of giveWay, not
// only when the system's real-time throttling steps in (a yield alone
// hands the processor to threads of the same priority only). Both threads
// are pinned to one processor; skipped where real-time priority is refused.
TEST (ThreadPriority, AWaitingRealTimeThreadLetsALowerThreadOnItsProcessorRun)
{
    constexpr int64_t turnBound = 200000; // a yield-only wait runs millions of turns until throttled
    int64_t turns = -1;
    bool allowed = false;
    std::thread audio (
        [&]
        {
            cpu_set_t own;
            CPU_ZERO (&own);
            if (sched_getaffinity (0, sizeof (own), &own) != 0)
                return;
            int processor = 0;
            while (processor < CPU_SETSIZE && !CPU_ISSET (processor, &own))
                ++processor;
            cpu_set_t one;
            CPU_ZERO (&one);
            CPU_SET (processor, &one);
            if (sched_setaffinity (0, sizeof (one), &one) != 0)
                return;
            std::atomic<bool> go { false }, done { false };
            std::thread lower ( // created before the priority rises: it keeps normal scheduling
                [&]
                {
                    while (!go.load ())
                        std::this_thread::sleep_for (std::chrono::microseconds (100));
                    done.store (true);
                });
            allowed = os::setCurrentRealtimePriority (20);
            go.store (true);
            int spins = 0;
            while (!done.load () && spins < turnBound)
                ThreadPriority::giveWay (spins);
            turns = spins;
            os::setCurrentRealtimePriority (0);
            lower.join ();
        });
    audio.join ();
    if (!allowed)
        GTEST_SKIP () << "no real-time priority here";
    EXPECT_GE (turns, 0);
    EXPECT_LT (turns, turnBound);
}

} // namespace threaded_stage_test
