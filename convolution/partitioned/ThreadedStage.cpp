#include "convolution/partitioned/ThreadedStage.h"

#include "platform/dsp/DspMemory.h"
#include "platform/os/OsClock.h"

#include <algorithm>
#include <thread>

ThreadedStage::ThreadedStage (const CountedRef<MemoryPool>& pool, StageKind kind, int32_t n, int32_t firstPartition, int32_t endPartition,
    StageDirectory* partner, int32_t setsPerRow, int32_t rows, bool runsThread, bool oneStepPerHold, EventLock* lock)
    : UniformStage (pool, kind, n, firstPartition, endPartition, partner, setsPerRow, rows, 'T', openGroups)
    , WorkerThread ("ThreadedStage")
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

void ThreadedStage::lockStepForAudio ()
{
    audioWants.store (true, std::memory_order_relaxed);
    while (!tryStepLock ())
        std::this_thread::yield ();
}

void ThreadedStage::process (int32_t row, const double* input, double* output, int32_t count, ProcessMode mode)
{
    if (threaded)
        lockStepForAudio ();
    UniformStage::process (row, input, output, count, mode);
    if (threaded)
    {
        audioWants.store (false, std::memory_order_relaxed);
        unlockStep ();
    }
}

void ThreadedStage::reset (bool clearRows)
{
    if (threaded)
        lockStepForAudio ();
    UniformStage::reset (clearRows);
    if (threaded)
    {
        audioWants.store (false, std::memory_order_relaxed);
        unlockStep ();
    }
}

void ThreadedStage::removeJob (int32_t position)
{
    for (int32_t i = position + 1; i < jobCount; ++i)
        jobs[i - 1] = jobs[i];
    --jobCount;
    openJobs.store (jobCount, std::memory_order_release);
}

// Partition k of a block lands on the accumulator output k block starts
// after its own. Older jobs go first, so that no accumulator takes a newer
// block's product before an older one's.
bool ThreadedStage::doDueProducts (int64_t blockIndex)
{
    bool didProducts = false;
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
        didProducts = true;
        if (multiplyPartitions (block, limit))
            removeJob (i);
        else
            ++i;
    }
    return didProducts;
}

void ThreadedStage::beforeBlockStart (int32_t inputIndex)
{
    // The entry must take the new block: whatever still needs its input
    // (the worker was late) is finished here, oldest job first.
    bool late = false;
    while (inputBlock (inputIndex).productsOpen && jobCount > 0)
    {
        jobStep (-1);
        late = true;
    }
    late = doDueProducts (blocksStartedSoFar ()) || late;
    if (late && threaded)
        lateStarts.fetch_add (1, std::memory_order_relaxed);
}

void ThreadedStage::onBlockComplete (int32_t inputIndex)
{
    if (jobCount == maxJobs) // cannot happen with the ring's size; keeps the list bounded
        jobStep (-1);
    jobs[jobCount++] = inputIndex;
    openJobs.store (jobCount, std::memory_order_release);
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
        workerPriority.follow ();
        // One step per hold of the step lock, oldest job first, until none
        // is open; with none open (the audio thread finished them) back to
        // the event instead of polling. The audio thread goes first whenever
        // it wants the lock.
        bool jobsLeft = true;
        while (jobsLeft && !isStopping ())
        {
            if (workerHeld.load (std::memory_order_relaxed))
                break;
            if (audioWants.load (std::memory_order_relaxed) || !tryStepLock ())
            {
                os::sleepMicros (giveWayPauseMicros);
                continue;
            }
            if (jobCount > 0)
            {
                jobStep (stepwise ? 1 : partitionsPerStep);
                workerSteps.fetch_add (1, std::memory_order_relaxed);
            }
            jobsLeft = jobCount > 0;
            unlockStep ();
        }
    }
}
