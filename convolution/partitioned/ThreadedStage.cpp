#include "convolution/partitioned/ThreadedStage.h"

#include "platform/dsp/DspMemory.h"
#include "platform/os/OsClock.h"

#include <algorithm>
#include <thread>

ThreadedStage::ThreadedStage (const CountedRef<MemoryPool>& pool, StageKind kind, int32_t n, int32_t firstPartition, int32_t endPartition,
    StageDirectory* partner, int32_t setsPerRow, int32_t rows, bool runsThread, bool oneStepPerHold, EventLock* lock,
    uint32_t longestJobWaitMillis)
    : UniformStage (pool, kind, n, firstPartition, endPartition, partner, setsPerRow, rows, 'T')
    , WorkerThread ("ThreadedStage")
    , jobEvent (new EventHandle ("stageJobEvent"))
    , jobWait (longestJobWaitMillis)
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
    stopAndJoin ();
}

void ThreadedStage::requestStop ()
{
    WorkerThread::requestStop ();
    jobEvent->set ();
}

void ThreadedStage::lockStepForAudio ()
{
    audioWants.store (true, std::memory_order_relaxed);
    if (tryStepLock ())
        return;
    // The worker's step in flight: tens of microseconds, unless the system
    // has put the worker aside (counted, for the benchmarks).
    const uint64_t start = os::microsecondClock ();
    while (!tryStepLock ())
        std::this_thread::yield ();
    const int64_t waited = static_cast<int64_t> (os::microsecondClock () - start);
    stepWaits.fetch_add (1, std::memory_order_relaxed);
    if (waited > longestStepWait.load (std::memory_order_relaxed))
        longestStepWait.store (waited, std::memory_order_relaxed);
}

// A call that neither starts nor completes a block only collects input into
// the block being filled and drains the overlap buffer, which the worker
// never touches: it runs without the step lock, so the audio thread does
// not wait for the worker's step in flight (or for a worker the system has
// put aside while it holds the lock) in most calls.
void ThreadedStage::process (int32_t row, const double* input, double* output, int32_t count, ProcessMode mode)
{
    // Calls that invert the next output ahead wait for the lock only from
    // its deadline on; before, they try it, and the next call tries again.
    const bool invertsAheadNow = threaded && invertsAheadInCall (count, mode);
    holdsStepLock = threaded && (reachesBlockBoundary (count) || (invertsAheadNow && invertAheadIsDue (count)));
    if (holdsStepLock)
        lockStepForAudio ();
    else if (invertsAheadNow)
        holdsStepLock = tryStepLock ();
    if (holdsStepLock)
        settleOutputAhead ();
    aheadStepsAllowed = !threaded || holdsStepLock;
    UniformStage::process (row, input, output, count, mode);
    if (holdsStepLock)
    {
        // Only a call that completes a block can end between blocks, and
        // the next call starts one: both hold the step lock.
        betweenBlocksNow = betweenBlocks ();
        audioWants.store (false, std::memory_order_relaxed);
        unlockStep ();
        holdsStepLock = false;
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

bool ThreadedStage::outputAwaitsTransform () const
{
    if (!nextOutputOpen ())
        return false; // inverted ahead: the audio thread may be adding it
    // From partition 2 on the next output is complete a block before its
    // start, not only between blocks.
    return (betweenBlocksNow || formsOutputsAhead ()) && outputAheadAllowed && nextOutputCompleteBetweenBlocks ()
        && nextOutput ().holdsSpectrum ();
}

// Exchanging stages publish or add the output's spectrum at the start: the
// worker must leave it a spectrum. A group is joined between calls, so the
// worker may have transformed one output just before; that one goes back.
void ThreadedStage::settleOutputAhead ()
{
    const bool allowed = exchangeRingInUse ().isEmpty ();
    outputAheadAllowed = allowed;
    SpectrumBuffer& output = nextOutput ();
    if (allowed || !output.holdsSamples ())
        return;
    if (output.plan ()->isReady ())
        output.plan ()->forward (output.data ());
    output.markSpectrum ();
}

// A block start counts as late when the audio thread did products of the
// worker's share since the previous one (paced ones) or does some now (the
// entry must take the new block, or the coming output needs them).
void ThreadedStage::beforeBlockStart (int32_t inputIndex)
{
    const bool lateNow = doProductsDueAtBlockStart (inputIndex);
    if ((lateNow || workerShareDone) && threaded)
        lateStarts.fetch_add (1, std::memory_order_relaxed);
    workerShareDone = false;
}

// With a worker, partition 1 on is the worker's share (it has until the
// next block start for partition 1); without, the audio thread does the
// products due at the next start at once, as UniformStage.
void ThreadedStage::onBlockComplete (int32_t inputIndex) { openJob (inputIndex, spreadsOwnJobs ()); }

void ThreadedStage::afterCall (int32_t samples)
{
    if (spreadsOwnJobs ())
    {
        UniformStage::afterCall (samples);
        return;
    }
    // The worker has the first half of a job's time alone; what it has not
    // done by then the audio thread spreads over the second half, instead
    // of doing it all where the job's entry takes a new block. Outside a
    // block boundary only when the worker is not in a step itself.
    const int64_t halfWindow = jobWindowSamples () / 2;
    if (holdsStepLock)
        workerShareDone = paceJobs (samples, halfWindow) || workerShareDone;
    else if (hasOpenJobs () && samplesIntoGroup () >= halfWindow && tryStepLock ())
    {
        workerShareDone = paceJobs (samples, halfWindow) || workerShareDone;
        unlockStep ();
    }
    // From partition 2 on the worker forms the next output during the
    // block: a block start wakes it for that too.
    if (hasOpenJobs () || (holdsStepLock && formsOutputsAhead () && nextOutputOpen ()))
        jobEvent->set ();
}

void ThreadedStage::run ()
{
    workerDenormalsOff.store (dsp::isFlushToZero () && dsp::isDenormalsAreZero ());
    while (threaded)
    {
        if (isStopping ())
            return;
        if (!jobEvent->wait (jobWait))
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
            // The due products come first in the oldest job; once they are
            // in, the output ahead, then the rest.
            if (outputAwaitsTransform ())
            {
                nextOutput ().toSamples ();
                markNextOutputInverted ();
                outputsAhead.fetch_add (1, std::memory_order_relaxed);
            }
            else if (jobCount () > 0)
            {
                jobStep (stepwise ? 1 : partitionsPerStep);
                workerSteps.fetch_add (1, std::memory_order_relaxed);
            }
            jobsLeft = jobCount () > 0 || outputAwaitsTransform ();
            unlockStep ();
        }
    }
}
