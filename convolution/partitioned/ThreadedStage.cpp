#include "convolution/partitioned/ThreadedStage.h"

#include "platform/dsp/DspMemory.h"
#include "platform/os/OsClock.h"

#include <algorithm>

ThreadedStage::ThreadedStage (const CountedRef<MemoryPool>& pool, StageKind kind, int32_t n, int32_t firstPartition, int32_t endPartition,
    StageDirectory* partner, int32_t setsPerRow, int32_t rows, bool runsThread, bool oneStepPerHold, EventLock* lock)
    : UniformStage (pool, kind, n, firstPartition, endPartition, partner, setsPerRow, rows, 'T', openGroups)
    , WorkerThread ("ThreadedStage")
    , moduleLock (lock)
    , jobEvent (new EventHandle ())
    , threaded (runsThread && lock != nullptr)
    , stepwise (oneStepPerHold)
{
    jobEvent->reset ();
    if (threaded)
        resume ();
}

ThreadedStage::~ThreadedStage ()
{
    requestStop ();
    jobEvent->set ();
    stopAndJoin ();
}

bool ThreadedStage::jobStep (int32_t limit)
{
    if (jobCount == 0)
        return false;
    if (!multiplyPartitions (inputBlock (jobs[0]), limit))
        return false;
    removeJob (0);
    return true;
}

// Stepwise: one partition. Whole jobs: the oldest job, in pairs of
// partitions, leaving early when another thread waits for the lock; the
// job's products and their order do not depend on where it stops.
void ThreadedStage::runJobWhileUnwanted ()
{
    if (stepwise)
    {
        jobStep (1);
        return;
    }
    while (jobCount > 0 && !jobStep (partitionsPerWaiterCheck) && !moduleLock->hasWaiters ())
    {
    }
}

void ThreadedStage::removeJob (int32_t position)
{
    for (int32_t i = position + 1; i < jobCount; ++i)
        jobs[i - 1] = jobs[i];
    --jobCount;
}

// Partition k of a block lands on the accumulator output k block starts
// after its own. Older jobs go first, so that no accumulator takes a newer
// block's product before an older one's.
void ThreadedStage::doDueProducts (int64_t blockIndex)
{
    for (int32_t i = 0; i < jobCount;)
    {
        InputBlock& block = inputBlock (jobs[i]);
        const int64_t due = blockIndex - block.startedAt + 1; // partitions [0, due) must be done
        if (block.nextPartition >= due)
        {
            ++i;
            continue;
        }
        const auto limit = static_cast<int32_t> (std::min<int64_t> (due - block.nextPartition, endPartition ()));
        if (multiplyPartitions (block, limit))
            removeJob (i);
        else
            ++i;
    }
}

void ThreadedStage::beforeBlockStart (int32_t inputIndex)
{
    // The entry must take the new block: whatever still needs its input
    // (the worker was late) is finished here, oldest job first.
    while (inputBlock (inputIndex).productsOpen && jobCount > 0)
        jobStep (-1);
    doDueProducts (blocksStartedSoFar ());
}

void ThreadedStage::onBlockComplete (int32_t inputIndex)
{
    if (jobCount == maxJobs) // cannot happen with the ring's size; keeps the list bounded
        jobStep (-1);
    jobs[jobCount++] = inputIndex;
    // Partition 0 at once (a step past it when the stage starts later).
    if (multiplyPartitions (inputBlock (inputIndex), 1))
        removeJob (jobCount - 1);
}

void ThreadedStage::afterCall ()
{
    if (jobCount > 0)
        jobEvent->set ();
}

void ThreadedStage::run ()
{
    workerDenormalsOff.store (dsp::isFlushToZero () && dsp::isDenormalsAreZero ());
    while (threaded)
    {
        if (isStopping ())
            return;
        if (!jobEvent->wait (jobWaitMillis))
            continue;
        if (isStopping ())
            return;
        jobEvent->reset ();
        // One job (or one partition when stepwise) per hold of the lock,
        // oldest first, until none is open; with none open (the audio
        // thread finished them) back to the event instead of polling.
        bool jobsLeft = true;
        while (jobsLeft && !isStopping ())
        {
            // The audio thread (or a composer) waiting for the lock goes
            // first; a worker that took the lock again at once would make
            // it sleep another slice.
            while (moduleLock->hasWaiters () && !isStopping ())
                os::sleepMicros (giveWayPauseMicros);
            if (moduleLock->tryAcquire ())
            {
                if (jobCount > 0)
                {
                    runJobWhileUnwanted ();
                    workerSteps.fetch_add (1, std::memory_order_relaxed);
                }
                jobsLeft = jobCount > 0;
                moduleLock->release ();
            }
            else
                os::sleepMillis (busyLockPauseMillis);
        }
    }
}
