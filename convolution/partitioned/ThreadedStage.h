// ThreadedStage: the uniform stage (UniformStage) for the
// largest partitions of a channel, whose partition products run as jobs on
// its own worker thread between the audio thread's process calls. The
// audio thread multiplies only partition 0 of a completed block (when the
// stage starts at partition 0) and posts the rest as a job. At each block
// start it does only the products the coming output needs (partition k of
// a block is output k blocks after the block started) and finishes a job
// only when its input ring entry must take a new block; so the worker has
// up to two groups of blocks to do a job instead of one chunk. Jobs run
// oldest first and every accumulator takes its products in block order, so
// the output is the same as UniformStage's, bit for bit.
// Threads: process, reset and kernel loads run under the module lock
// (audio and composer threads); the worker takes the same lock by try for
// each job step and never waits on it.
#pragma once

#include "convolution/partitioned/UniformStage.h"
#include "foundation/WorkerThread.h"
#include "foundation/EventLock.h"

#include <atomic>
#include <cstdint>

class ThreadedStage : public UniformStage, public WorkerThread
{
public:
    static constexpr uint32_t jobWaitMillis = 100; // longest wait for the job event
    static constexpr uint32_t busyLockPauseMillis = 1;
    static constexpr uint32_t giveWayPauseMicros = 50; // while another thread waits for the module lock
    static constexpr int32_t partitionsPerWaiterCheck = 2; // whole jobs: a pair of partitions between checks

    // As UniformStage; the worker runs only when threaded and moduleLock is
    // given (thread mode 1: never resumed, the audio thread does every job
    // as it falls due); stepwise: one partition per hold of the lock, else
    // a whole job per hold unless another thread waits for the lock.
    ThreadedStage (const CountedRef<MemoryPool>& pool, StageKind kind, int32_t n, int32_t firstPartition, int32_t endPartition,
        StageDirectory* partner, int32_t setsPerRow, int32_t rows, bool threaded, bool stepwise,
        EventLock* moduleLock); // [set-up]
    ~ThreadedStage () override; // stops and joins the worker first

    using PartitionStage::name; // the stage name ("00004096T"); WorkerThread's is the thread's

    bool isThreaded () const { return threaded; }
    // A reset leaves pending jobs open (their remaining partitions multiply
    // the cleared input).
    bool hasPendingJob () const { return jobCount > 0; } // [module lock]
    int64_t workerJobSteps () const { return workerSteps.load (std::memory_order_relaxed); } // [any]
    bool workerRunsWithoutDenormals () const { return workerDenormalsOff.load (); } // [any] after its first wake

protected:
    void beforeBlockStart (int32_t inputIndex) override;
    void onBlockComplete (int32_t inputIndex) override;
    void afterCall () override;
    void run () override; // [worker]

private:
    // Groups of blocks whose products may be open at once.
    static constexpr int32_t openGroups = 2;
    static constexpr int32_t maxJobs = stageBlocksPerGroup * openGroups;

    // Multiplies up to limit (-1: all) partitions of the oldest job; true
    // when that job is done.
    bool jobStep (int32_t limit);
    void doDueProducts (int64_t blockIndex);
    void runJobWhileUnwanted (); // [worker, module lock held]
    void removeJob (int32_t position);

    int32_t jobs[maxJobs] = {}; // input ring indices of the open jobs, oldest first [module lock]
    int32_t jobCount = 0;
    EventLock* moduleLock; // the module's lock; taken by try on the worker
    CountedRef<EventHandle> jobEvent; // manual reset; set by the audio thread when a job is open
    bool threaded; // the worker runs
    bool stepwise; // one partition per lock hold
    std::atomic<int64_t> workerSteps { 0 }; // job steps the worker ran
    std::atomic<bool> workerDenormalsOff { false }; // FTZ and DAZ seen on the worker
};
