#include "convolution/CoreFrtt.h"

#include "platform/dsp/DspMemory.h"
#include "platform/os/OsClock.h"

CoreFrtt::CoreFrtt (const CountedRef<CorePool>& pool, int32_t kind, int32_t n, int32_t firstPartition, int32_t endPartition,
    StageDirectory* partner, int32_t setsPerRow, int32_t rows, bool runsThread, bool oneStepPerHold, EventLock* lock)
    : CoreFrtn (pool, kind, n, firstPartition, endPartition, partner, setsFactor * setsPerRow, rows, 'T')
    , CoreTthr ("CoreFrtt")
    , moduleLock (lock)
    , jobEvent (new EventHandle ())
    , threaded (runsThread && lock != nullptr)
    , stepwise (oneStepPerHold)
{
    jobEvent->reset ();
    if (threaded)
        resume ();
}

CoreFrtt::~CoreFrtt ()
{
    requestStop ();
    jobEvent->set ();
    stopAndJoin ();
}

bool CoreFrtt::jobStep (int32_t limit)
{
    if (pendingJob < 0)
        return false;
    if (!multiplyPartitions (inputBlock (pendingJob), limit))
        return false;
    pendingJob = -1;
    return true;
}

void CoreFrtt::beforeChunk ()
{
    if (pendingJob >= 0)
        jobStep (-1); // the worker was late: finish here, before this chunk's output
}

void CoreFrtt::onBlockComplete (int32_t inputIndex)
{
    pendingJob = inputIndex;
    jobStep (1); // partition 0 at once (a step past it when the stage starts later)
}

void CoreFrtt::afterCall ()
{
    if (pendingJob >= 0)
        jobEvent->set ();
}

void CoreFrtt::run ()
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
        bool finished = false;
        while (!finished && !isStopping ())
        {
            if (moduleLock->tryAcquire ())
            {
                // With no job open (the audio thread finished it) there is
                // nothing to wait for: back to the event instead of polling
                // the lock.
                const bool hasJob = pendingJob >= 0;
                finished = !hasJob || jobStep (stepwise ? 1 : -1);
                if (hasJob)
                    workerSteps.fetch_add (1, std::memory_order_relaxed);
                moduleLock->release ();
            }
            else
                os::sleepMillis (busyLockPauseMillis);
        }
    }
}
