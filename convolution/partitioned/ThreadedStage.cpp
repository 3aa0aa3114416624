#include "convolution/partitioned/ThreadedStage.h"

#include "platform/dsp/DspMemory.h"
#include "platform/os/OsClock.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

ThreadedStage::ThreadedStage (const CountedRef<MemoryPool>& pool, StageKind kind, int32_t n, int32_t firstPartition,
    int32_t endPartition, StageDirectory* partner, int32_t setsPerRow, int32_t rows, bool runsThread, EventLock* lock,
    uint32_t longestJobWaitMillis)
    : UniformStage (pool, kind, n, firstPartition, endPartition, partner, setsPerRow, rows, 'T')
    , WorkerThread ("ThreadedStage")
    , jobEvent (new EventHandle ("stageJobEvent"))
    , jobWait (longestJobWaitMillis)
    , threaded (runsThread && lock != nullptr)
{
    jobEvent->reset ();
    if (!threaded)
        return;
    workerResult = makeCounted<SpectrumBuffer> (pool, n, stagePlan ());
    spare = makeCounted<SpectrumBuffer> (pool, n, stagePlan ());
    workerBufferBytes = workerResult->poolBytes () + spare->poolBytes ();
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
    if (!tryStepLock ())
    {
        // The worker claims a step or hands one in: a few dozen
        // instructions (counted, for the benchmarks).
        const uint64_t start = os::microsecondClock ();
        int spins = 0;
        while (!tryStepLock ())
            ThreadPriority::giveWay (spins);
        const int64_t waited = static_cast<int64_t> (os::microsecondClock () - start);
        stepWaits.fetch_add (1, std::memory_order_relaxed);
        waitedMicros.fetch_add (waited, std::memory_order_relaxed);
        if (waited > longestStepWait.load (std::memory_order_relaxed))
            longestStepWait.store (waited, std::memory_order_relaxed);
    }
    takeOverStep ();
}

bool ThreadedStage::tryStepLockBesideWorker ()
{
    if (!tryStepLock ())
        return false;
    if (stepState.load (std::memory_order_relaxed) != StepState::claimed)
        return true;
    unlockStep ();
    return false;
}

void ThreadedStage::lockStepForWorker ()
{
    while (audioWants.load (std::memory_order_relaxed) || !tryStepLock ())
        os::sleepMicros (giveWayPauseMicros);
}

void ThreadedStage::replaceWithSpare (CountedRef<SpectrumBuffer>& slot, bool copied)
{
    if (copied)
        spare->copyFrom (*slot);
    std::swap (slot, spare); // the slot's buffer into spare's place
    std::swap (spare, retired); // and on into retired; retired's empty reference comes back (nothing allocated)
}

void ThreadedStage::replaceAccumulator (int32_t index)
{
    spare->copyFrom (accumulators ().at (index));
    accumulators ().exchange (index, spare); // spare now holds the original
    std::swap (spare, retired);
}

// The worker goes on reading what it claimed. The accumulator it adds to
// (or transforms, or the input it transforms) gives its place to a copy in
// the spare, so the stage may add to, transform or overwrite it at once;
// the inputs its products read stay (freeInputFromWorker), and so do its
// kernel sets, held against the composer. The step's work falls to the
// audio thread as if the worker had never claimed it (the claim moved
// nothing on).
void ThreadedStage::takeOverStep ()
{
    if (stepState.load (std::memory_order_relaxed) != StepState::claimed)
        return;
    switch (step.kind)
    {
    case StepKind::outputAhead:
        replaceAccumulator (step.accumulatorIndex);
        break;
    case StepKind::inputTransform:
        replaceWithSpare (step.input->buffer, true);
        break;
    case StepKind::products:
        if (step.source != nullptr)
            replaceAccumulator (step.accumulatorIndex);
        for (int32_t i = 0; i < step.plan.products; ++i)
            if (KernelRow* const row = kernelTable ()->row (step.sets[i] != nullptr ? step.sets[i]->row () : -1))
                row->holdAgain (step.sets[i]);
        break;
    case StepKind::none:
        break;
    }
    stepState.store (StepState::takenOver, std::memory_order_relaxed);
    takenOver.fetch_add (1, std::memory_order_relaxed);
}

bool ThreadedStage::workerReadsInput (const InputBlock& block) const
{
    if (stepState.load (std::memory_order_relaxed) != StepState::takenOver || step.kind != StepKind::products)
        return false;
    for (int32_t i = 0; i < step.plan.products; ++i)
        if (step.plan.sources[i] == &block && step.inputs[i] == block.buffer->data ())
            return true;
    return false;
}

void ThreadedStage::freeInputFromWorker (InputBlock& block)
{
    if (!workerReadsInput (block))
        return;
    if (!spare.isEmpty ())
    {
        replaceWithSpare (block.buffer, false); // about to be overwritten or cleared
        return;
    }
    waitUntilWorkerLetsGo ();
}

// Only after a worker put aside in a product step until an input it reads
// must take a new block. The worker
// says when it is done with its step's buffers; the audio thread then
// lets go for it.
void ThreadedStage::waitUntilWorkerLetsGo ()
{
    if (!stepFormed.load (std::memory_order_acquire))
    {
        // A real wait: counted, and reported as at least a microsecond so
        // that a short one still shows in the figures.
        waitsForLetGo.fetch_add (1, std::memory_order_relaxed);
        const uint64_t start = os::microsecondClock ();
        int spins = 0;
        while (!stepFormed.load (std::memory_order_acquire))
            ThreadPriority::giveWay (spins);
        const int64_t waited = static_cast<int64_t> (os::microsecondClock () - start);
        waitedMicros.fetch_add (std::max<int64_t> (waited, 1), std::memory_order_relaxed);
    }
    letGoOfStep ();
}

// [step lock] after a take-over, once the worker reads none of the step's
// buffers any more: the replaced one is the spare again, the sets held
// for the worker go back.
void ThreadedStage::letGoOfStep ()
{
    if (spare.isEmpty ())
        std::swap (spare, retired);
    if (step.kind == StepKind::products)
        for (int32_t i = 0; i < step.plan.products; ++i)
            if (KernelRow* const row = kernelTable ()->row (step.sets[i] != nullptr ? step.sets[i]->row () : -1))
                row->giveBack (step.sets[i]);
    step.kind = StepKind::none;
    stepState.store (StepState::idle, std::memory_order_release);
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
        holdsStepLock = tryStepLockBesideWorker ();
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
    {
        lockStepForAudio ();
        for (int32_t i = 0; i < inputRingLength (); ++i)
            freeInputFromWorker (inputBlock (i));
    }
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
    if (threaded)
        freeInputFromWorker (inputBlock (inputIndex)); // the new block's samples go there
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
    else if (hasOpenJobs () && samplesIntoGroup () >= halfWindow && tryStepLockBesideWorker ())
    {
        workerShareDone = paceJobs (samples, halfWindow) || workerShareDone;
        unlockStep ();
    }
    // From partition 2 on the worker forms the next output during the
    // block: a block start wakes it for that too, unless that output is
    // empty (no job open can add to it before its start: silent input).
    if (hasOpenJobs () || (holdsStepLock && formsOutputsAhead () && nextOutputOpen () && !nextOutput ().isEmpty ()))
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
        // One step at a time, oldest job first, until none is left; then
        // back to the event instead of polling. The audio thread goes first
        // whenever it wants the lock.
        bool stepsLeft = true;
        while (stepsLeft && !isStopping () && !workerHeld.load (std::memory_order_relaxed))
        {
            lockStepForWorker ();
            stepsLeft = claimStep ();
            const bool formsApart = step.kind != StepKind::none;
            unlockStep ();
            if (!formsApart)
                continue;
            formStep ();
            lockStepForWorker ();
            handInStep ();
            unlockStep ();
        }
    }
}

// The due products come first in the oldest job; once they are in, the
// output ahead, then the rest.
bool ThreadedStage::claimStep ()
{
    step.kind = StepKind::none;
    if (outputAwaitsTransform ())
    {
        step.kind = StepKind::outputAhead;
        step.accumulatorIndex = nextOutputIndex ();
        step.source = &nextOutput ();
    }
    else if (!claimProducts ())
        return false;
    if (step.kind != StepKind::none)
    {
        stepFormed.store (false, std::memory_order_relaxed);
        stepState.store (StepState::claimed, std::memory_order_relaxed);
    }
    return true;
}

bool ThreadedStage::claimProducts ()
{
    JobStepPlan& plan = step.plan;
    if (!planJobStep (plan))
        return false;
    if (plan.untransformed != nullptr)
    {
        step.kind = StepKind::inputTransform;
        step.input = plan.untransformed;
        step.source = plan.untransformed->buffer.get ();
        return true;
    }
    if (plan.products == 0)
    {
        completeJobStep (plan); // bookkeeping only
        workerSteps.fetch_add (1, std::memory_order_relaxed);
        return true;
    }
    SpectrumBuffer& accumulator = accumulators ().at (plan.accumulatorIndex);
    step.kind = StepKind::products;
    step.accumulatorIndex = plan.accumulatorIndex;
    step.accumulation = accumulator.holdsSpectrum () ? dsp::Accumulation::add : dsp::Accumulation::firstWrite;
    step.source = step.accumulation == dsp::Accumulation::add ? &accumulator : nullptr;
    for (int32_t i = 0; i < plan.products; ++i)
    {
        step.inputs[i] = plan.sources[i]->buffer->data ();
        step.sets[i] = plan.sources[i]->set;
    }
    return true;
}

// The same functions on the same values as the stage's own steps: the same
// bits.
void ThreadedStage::formStep ()
{
    if (heldInsideStep.load (std::memory_order_acquire))
    {
        waitsInsideStep.store (true, std::memory_order_release);
        while (heldInsideStep.load (std::memory_order_acquire) && !isStopping ())
            os::sleepMicros (200);
        waitsInsideStep.store (false, std::memory_order_release);
    }
    SpectrumBuffer& result = *workerResult;
    const int32_t transformSize = 2 * n;
    switch (step.kind)
    {
    case StepKind::outputAhead:
        result.copyFrom (*step.source);
        result.toSamples ();
        break;
    case StepKind::inputTransform:
        result.copyFrom (*step.source);
        result.toSpectrum ();
        break;
    case StepKind::products:
        if (step.accumulation == dsp::Accumulation::add)
            std::memcpy (result.data (), step.source->data (), static_cast<size_t> (transformSize) * sizeof (double));
        if (step.plan.grouped)
            dsp::multiplyAccumulateSplitSpectraSum (
                step.inputs, step.plan.kernels, step.plan.products, result.data (), transformSize, step.accumulation);
        else
            dsp::multiplyAccumulateSplitSpectra (
                step.inputs[0], step.plan.kernels[0], result.data (), transformSize, step.accumulation);
        break;
    case StepKind::none:
        break;
    }
    stepFormed.store (true, std::memory_order_release); // reads none of the step's buffers from here on
}

// Nothing the claim planned on has moved since (a locked audio call would
// have taken the step over).
void ThreadedStage::handInStep ()
{
    const StepState state = stepState.load (std::memory_order_relaxed);
    if (state == StepState::takenOver)
    {
        letGoOfStep ();
        return;
    }
    if (state == StepState::idle)
        return; // taken over, and the audio thread let go for the worker
    switch (step.kind)
    {
    case StepKind::outputAhead:
        accumulators ().exchange (step.accumulatorIndex, workerResult);
        markNextOutputInverted ();
        outputsAhead.fetch_add (1, std::memory_order_relaxed);
        break;
    case StepKind::inputTransform:
        std::swap (step.input->buffer, workerResult);
        workerSteps.fetch_add (1, std::memory_order_relaxed);
        break;
    case StepKind::products:
        accumulators ().exchange (step.accumulatorIndex, workerResult);
        completeJobStep (step.plan);
        workerSteps.fetch_add (1, std::memory_order_relaxed);
        break;
    case StepKind::none:
        break;
    }
    step.kind = StepKind::none;
    stepState.store (StepState::idle, std::memory_order_release);
}

void ThreadedStage::addPoolBytes (ConvolverMemory& memory) const
{
    UniformStage::addPoolBytes (memory);
    memory.accumulators += workerBufferBytes;
}
