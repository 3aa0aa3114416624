// ThreadedStage: the uniform stage (UniformStage) for the
// largest partitions of a channel, whose partition products run as jobs on
// its own worker thread between the audio thread's process calls. The
// audio thread multiplies only partition 0 of a completed block (when the
// stage starts at partition 0) and posts the rest as a job. At each block
// start it does only the products the coming output needs (partition k of
// a block is output k blocks after the block started) and finishes a job
// only when its input ring entry must take a new block; so the worker has
// up to two groups of blocks to do a job instead of one chunk. Without a
// worker (thread mode 1) the audio thread spreads the jobs over its calls
// as UniformStage does. Jobs run oldest first and every accumulator takes
// its products in block order, so the output is the same as
// UniformStage's, bit for bit.
// Threads: the worker does not take the module lock. The stage's own step
// lock (an atomic flag) guards its jobs, blocks and accumulators: the
// worker takes it by try for one job step (a pair of partitions, or one
// when stepwise) and gives way whenever the audio thread asks for it; the
// audio thread holds it for reset and for the process calls that start or
// complete a block or form the next output ahead (the others touch nothing
// the worker does, or take it by try to spread a late job), and so waits
// at most for the one step in flight. When the audio thread has to do
// products the worker had not done by their deadline, it counts the block
// start as late (lateBlockStarts).
// Output ahead: once the block being collected has completed and its due
// products are in, the worker also transforms the accumulator the next
// block start outputs back to samples (the same transform, in place, so
// the same bits), so that the start, the call that sets the largest
// stage's share of the audio thread's time, only adds it to the output. A
// stage from partition 2 on has its next output complete a block ahead, so
// its worker transforms it as soon as its due products are in, and the
// audio thread's own step ahead (UniformStage::invertAhead) finds it done.
// A stage that exchanges spectra (or a late worker) leaves that to the
// start.
#pragma once

#include "convolution/partitioned/UniformStage.h"
#include "foundation/WorkerThread.h"
#include "convolution/partitioned/ThreadPriority.h"
#include "foundation/EventLock.h"

#include <atomic>
#include <cstdint>

class ThreadedStage : public UniformStage, public WorkerThread
{
public:
    // Longest wait for the job event. Stops and jobs set the event, so the
    // wait only bounds a lost wake; every timed-out wait costs a thread
    // switch (on a virtual machine about 50 us of CPU).
    static constexpr uint32_t jobWaitMillis = 1000;
    static constexpr uint32_t giveWayPauseMicros = 50; // while the audio thread holds or wants the step lock
    static constexpr int32_t partitionsPerStep = 2; // whole jobs: a pair of partitions per hold (pairs keep the bits)

    // As UniformStage; the worker runs only when threaded and moduleLock is
    // given (the stage belongs to a module; the worker never takes that
    // lock. Thread mode 1: never resumed, the audio thread does every job as
    // it falls due); stepwise: one partition per hold of the step lock,
    // else two.
    ThreadedStage (const CountedRef<MemoryPool>& pool, StageKind kind, int32_t n, int32_t firstPartition, int32_t endPartition,
        StageDirectory* partner, int32_t setsPerRow, int32_t rows, bool threaded, bool stepwise,
        EventLock* moduleLock, uint32_t longestJobWaitMillis = jobWaitMillis); // [set-up]
    ~ThreadedStage () override; // stops and joins the worker first
    void requestStop () override; // [any] also wakes the worker from its wait

    using PartitionStage::name; // the stage name ("00004096T"); WorkerThread's is the thread's

    bool isThreaded () const { return threaded; }
    // A reset leaves pending jobs open (their remaining partitions multiply
    // the cleared input).
    bool hasPendingJob () const { return hasOpenJobs (); } // [any]
    // Block starts at which the audio thread did products the worker was
    // late for (0 without a worker). [any]
    int64_t lateBlockStarts () const { return lateStarts.load (std::memory_order_relaxed); }
    // Calls in which the audio thread waited for the worker's step in
    // flight to take the step lock, and the longest wait (microseconds). [any]
    int64_t audioStepWaits () const { return stepWaits.load (std::memory_order_relaxed); }
    int64_t longestAudioStepWaitMicros () const { return longestStepWait.load (std::memory_order_relaxed); }
    ThreadPriority& priority () { return workerPriority; }
    // [tests, benchmark] a held worker takes no job: every product falls to
    // the audio thread at its deadline, as with a worker that never runs.
    void holdWorker (bool held) { workerHeld.store (held, std::memory_order_relaxed); }

    void process (int32_t row, const double* input, double* output, int32_t count, ProcessMode mode) override; // [audio]
    void reset (bool clearRows) override; // [audio]
    int64_t workerJobSteps () const { return workerSteps.load (std::memory_order_relaxed); } // [any]
    // Outputs the worker transformed ahead of their block start. [any]
    int64_t outputsTransformedAhead () const { return outputsAhead.load (std::memory_order_relaxed); }
    bool workerRunsWithoutDenormals () const { return workerDenormalsOff.load (); } // [any] after its first wake

protected:
    void beforeBlockStart (int32_t inputIndex) override;
    void onBlockComplete (int32_t inputIndex) override;
    void afterCall (int32_t samples) override;
    bool spreadsOwnJobs () const override { return !threaded; }
    void run () override; // [worker]

private:
    bool tryStepLock () { return !stepLocked.exchange (true, std::memory_order_acquire); }
    void unlockStep () { stepLocked.store (false, std::memory_order_release); }
    void lockStepForAudio (); // [audio] waits at most for the worker's step in flight
    // [step lock] the next output is complete and still a spectrum, and may
    // be transformed ahead.
    bool outputAwaitsTransform () const;
    // [audio, step lock] at a block start: whether the worker may transform
    // outputs ahead from now on (not while the stage exchanges spectra),
    // and the output it did transform given back as a spectrum when it
    // may not (within rounding: once, when a stage joins a group).
    void settleOutputAhead ();

    std::atomic<bool> stepLocked { false }; // the step lock
    std::atomic<bool> audioWants { false }; // the audio thread waits for or holds the step lock
    std::atomic<int64_t> lateStarts { 0 };
    std::atomic<int64_t> stepWaits { 0 }; // see audioStepWaits
    std::atomic<int64_t> longestStepWait { 0 }; // microseconds
    bool holdsStepLock = false; // [audio] during a process call that took it
    bool workerShareDone = false; // the audio thread paced products of the worker's share since the last block start [step lock]
    std::atomic<bool> workerHeld { false };
    ThreadPriority workerPriority;
    CountedRef<EventHandle> jobEvent; // manual reset; set by the audio thread when a job is open
    const uint32_t jobWait; // longest wait for the job event, jobWaitMillis unless a test shows that stops wake the worker
    bool threaded; // the worker runs
    bool stepwise; // one partition per lock hold
    std::atomic<int64_t> workerSteps { 0 }; // job steps the worker ran
    std::atomic<bool> workerDenormalsOff { false }; // FTZ and DAZ seen on the worker
    bool outputAheadAllowed = true; // [step lock] set by the audio thread
    bool betweenBlocksNow = false; // the last call ended a block, the next starts one [step lock]
    std::atomic<int64_t> outputsAhead { 0 };
};
