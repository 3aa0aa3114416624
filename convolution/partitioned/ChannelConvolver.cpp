#include "convolution/partitioned/ChannelConvolver.h"

#include "convolution/partitioned/ThreadedStage.h"
#include "convolution/partitioned/UniformStage.h"
#include "convolution/partitioned/ZeroLatencyHead.h"
#include "foundation/DebugLog.h"
#include "foundation/TextUtils.h"
#include "platform/dsp/DspFft.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace
{
Text decimal (int32_t value)
{
    // Text (int32_t) gives the absent-value marker "0" for 0, which is
    // also the decimal text.
    return Text (value);
}
} // namespace

ChannelConvolver::ChannelConvolver (const CountedRef<MemoryPool>& poolReference, SlotTable* slots, EventLock* lock)
    : pool (poolReference)
    , slotTable (slots)
    , moduleLock (lock)
{
}

ChannelConvolver::~ChannelConvolver ()
{
    // The composer's thread ends first (it fills the stages' sets), then
    // the stages go, then the composer.
    if (ownComposer)
    {
        ownComposer->requestStop ();
        ownComposer->stopAndJoin ();
    }
    processOrder.clear ();
    stages.clear ();
    pieceHead.reset ();
    ownComposer.reset ();
}

void ChannelConvolver::setUp (int32_t length, ChannelConvolver* partnerConvolver, int16_t firstSlot, int16_t lastSlot,
    ComposerKind /*kind: every kind composes on the composer thread*/, StageThreadMode stageThreadMode)
{
    kernelSamples = length;
    // Only the composer of the row this channel plays: the first channel
    // plays row 0, its partner row 1 (a single-kernel module plays row 0 in
    // both channels through the shared kernel tables).
    ownComposer = makeCounted<KernelComposer> (
        pool, slotTable, length, firstSlot, lastSlot, partnerConvolver != nullptr ? 1 : 0, threadIdleWaitMillis);
    partnerChannel = partnerConvolver;
    processOrder.clear ();
    stages.clear ();
    pieceHead.reset ();
    chunkSamples = 0;
    memorySpan = 0;
    quietSamples = 0;
    mode = ProcessMode::outputOwn;
    threadMode = stageThreadMode;
}

bool ChannelConvolver::planPartitions (
    int32_t block, int32_t dspBuffer, bool zeroLatency, PartitionPlan& plan, int32_t channelIndex)
{
    plan = PartitionPlan ();
    plan.zeroLatency = zeroLatency;
    const int32_t b = dspBuffer <= 0 ? 0 : nextPowerOfTwo (std::min (dspBuffer, largestPowerOfTwo));
    const int32_t d = std::min (b, maxTailPartition);
    const int32_t a = block <= 0 ? 0 : nextPowerOfTwo (std::min (block, largestPowerOfTwo));
    // With zero latency, a block below the split size is planned as that
    // size: the head then convolves the host's pieces in direct form over
    // minimumSplitBlock taps (about the cost per sample of a 32 block)
    // instead of over the whole tail partition.
    const int32_t splitBlock = zeroLatency && a > 0 && a < minimumSplitBlock ? minimumSplitBlock : a;
    // A host block below the split size (31 included, which rounds to it)
    // has too short a period for the tail's forward and inverse transform
    // pair in one call: the tail starts at partition 2 (the stage
    // before it covers twice its range), so that its next output is
    // complete a block ahead and the two transforms go into different
    // calls (UniformStage::invertAhead).
    const bool tailAhead = zeroLatency && block > 0 && block < minimumSplitBlock;
    const bool split = splitBlock >= minimumSplitBlock && splitBlock < d;
    plan.blockSize = a;
    plan.dspSize = d;
    plan.logText = Text ("Configure Vexa7: zerolatency ") + (zeroLatency ? "1" : "0") + ", blockbuffer " + decimal (a)
        + ", dspbuffer " + decimal (d);
    if (d < 1)
        return false;

    auto add = [&plan] (StageKind kind, int32_t n, int32_t first, int32_t end, bool threaded) {
        plan.stages[static_cast<size_t> (plan.stageCount++)] = StagePlanEntry { kind, n, first, end, threaded };
    };
    int32_t headSize = d;
    if (split)
    {
        const int32_t tailFirst = tailAhead ? 2 : 1;
        // The stage before the tail ends where the tail starts: at d / m
        // partitions (at most 4), or 2 d / m with the tail ahead.
        auto endBefore = [d, tailFirst] (int32_t m) { return 4 * m >= d ? tailFirst * d / m : 4; };
        // Every size up to the tail has its stage, the largest middle one
        // included (4096 over one partition at blocks 64 and 256, d = 8192).
        // Folding it into the stage before it did not shorten the worst
        // call (measured: the tail's, or as long); one stage fewer per call
        // saved the audio thread 2 % of a core at most (at blocks 16, 32).
        add (StageKind::uniform, splitBlock, 0, endBefore (splitBlock), false);
        for (int32_t m = 4 * splitBlock; m < d; m *= 4)
            add (StageKind::uniform, m, 1, endBefore (m), false);
        add (StageKind::uniform, d, tailFirst, 0, true);
        headSize = splitBlock;
        staggerBlockPhases (plan, splitBlock, channelIndex);
    }
    else
    {
        add (StageKind::uniform, d, 0, 0, true);
    }
    plan.headSize = headSize;
    if (zeroLatency)
        add (StageKind::zeroLatencyHead, headSize, 1, 1, false);
    return true;
}

void ChannelConvolver::staggerBlockPhases (PartitionPlan& plan, int32_t splitBlock, int32_t channelIndex)
{
    // Calls of the plan's block over one block of the largest stage, and
    // which of them already carry a stage's block boundary.
    static constexpr int32_t maxCycleCalls = maxTailPartition / minimumSplitBlock;
    std::array<bool, maxCycleCalls> taken {};
    int32_t cycleCalls = 1;
    for (int32_t i = 1; i < plan.stageCount; ++i)
        cycleCalls = std::max (cycleCalls, plan.stages[static_cast<size_t> (i)].partitionSize / splitBlock);
    cycleCalls = std::min (cycleCalls, maxCycleCalls);
    // The calls ending at (start - 1) and starting at start, each block of
    // a stage of that many calls.
    auto boundaryCalls = [cycleCalls] (int32_t start, int32_t stageCalls, auto visit)
    {
        for (int32_t call = start; call < cycleCalls; call += stageCalls)
        {
            visit ((call + cycleCalls - 1) % cycleCalls);
            visit (call);
        }
    };
    auto isFree = [&] (int32_t start, int32_t stageCalls)
    {
        bool free = true;
        boundaryCalls (start, stageCalls, [&] (int32_t call) { free = free && !taken[static_cast<size_t> (call)]; });
        return free;
    };
    auto take = [&] (int32_t start, int32_t stageCalls)
    { boundaryCalls (start, stageCalls, [&] (int32_t call) { taken[static_cast<size_t> (call)] = true; }); };
    bool firstPlaced = false;
    for (int32_t i = 1; i < plan.stageCount; ++i)
    {
        StagePlanEntry& entry = plan.stages[static_cast<size_t> (i)];
        if (entry.kind != StageKind::uniform || entry.firstPartition < 1)
            continue;
        const int32_t stageCalls = std::max (1, std::min (entry.partitionSize / splitBlock, cycleCalls));
        int32_t starts[2] = { 0, 0 };
        if (firstPlaced)
            for (int32_t ch = 0; ch < 2; ++ch)
            {
                // The partner channel half a block after the first where
                // that is free; otherwise the first free pair of calls, or,
                // with none left, the first channel's.
                int32_t start = ch == 0 ? -1 : (starts[0] + stageCalls / 2) % stageCalls;
                if (start < 0 || !isFree (start, stageCalls))
                {
                    start = ch == 0 ? 0 : starts[0];
                    for (int32_t candidate = 0; candidate < stageCalls; ++candidate)
                        if (isFree (candidate, stageCalls))
                        {
                            start = candidate;
                            break;
                        }
                }
                starts[ch] = start;
                take (start, stageCalls);
            }
        else
            take (0, stageCalls); // both channels: the smallest of these transforms
        firstPlaced = true;
        entry.blockPhase = starts[channelIndex == 1 ? 1 : 0] * splitBlock % entry.partitionSize;
    }
}

bool ChannelConvolver::configure (int32_t block, int32_t dspBuffer, bool zeroLatency, bool inStep)
{
    PartitionPlan plan;
    const bool usable = planPartitions (block, dspBuffer, zeroLatency, plan, partnerChannel != nullptr && !inStep ? 1 : 0);
    logLine (plan.logText, 0, 3);
    if (!usable)
    {
        logError (Text ("ChannelConvolver: processing size ") + decimal (dspBuffer) + " refused", 1);
        return false;
    }
    for (int32_t i = 0; i < plan.stageCount; ++i)
    {
        const StagePlanEntry& entry = plan.stages[static_cast<size_t> (i)];
        addStage (entry.kind, entry.partitionSize, entry.firstPartition, entry.endPartition, entry.threaded, entry.blockPhase);
    }
    if (!plan.zeroLatency)
    {
        pieceHead = CountedRef<PartitionStage> (
            new ZeroLatencyHead (pool, plan.headSize, partnerChannel, kernelSetsPerRow, composerCount));
        ownComposer->registerStage (pieceHead, plan.headSize, 1);
        processOrder.push_back (pieceHead.get ());
        memorySpan = std::max (memorySpan, pieceHead->memorySamples ());
        updateRestCycle ();
    }
    ownComposer->start ();
    return true;
}

Text ChannelConvolver::addStage (StageKind kind, int32_t n, int32_t first, int32_t end, bool threaded, int32_t blockPhase)
{
    if (end < 1) // up to the kernel's end; a kernel ending before the stage's first partition leaves it empty
        end = std::max (first, static_cast<int32_t> ((static_cast<int64_t> (kernelSamples) + n - 1) / n));
    CountedRef<PartitionStage> stage;
    if (kind == StageKind::zeroLatencyHead)
        stage = CountedRef<PartitionStage> (new ZeroLatencyHead (pool, n, partnerChannel, kernelSetsPerRow, composerCount));
    else
    {
        UniformStage* uniform = nullptr;
        if (threadMode == StageThreadMode::none || !threaded)
        {
            uniform = new UniformStage (pool, kind, n, first, end, partnerChannel, kernelSetsPerRow, composerCount);
            uniform->spreadTransformsOverCalls (); // a tail from partition 2 on: host blocks below 32
        }
        else
            uniform = new ThreadedStage (pool, kind, n, first, end, partnerChannel, kernelSetsPerRow, composerCount,
                threadMode != StageThreadMode::neverRuns, moduleLock, threadIdleWaitMillis);
        stage = CountedRef<PartitionStage> (uniform);
        uniform->setBlockPhase (blockPhase);
    }
    const Text name = stage->name ();
    NamedRef<PartitionStage>* entry = stages.insertSorted (name);
    entry->reference = stage;
    chunkSamples = std::max (chunkSamples, n);
    if (ownComposer)
        ownComposer->registerStage (stage, n, end);
    processOrder.clear ();
    for (int32_t i = 0; i < stages.count (); ++i)
    {
        CountedRef<PartitionStage> listed = stageAt (i);
        if (listed)
        {
            listed->setInputLength (chunkSamples);
            processOrder.push_back (listed.get ());
        }
    }
    if (pieceHead)
        processOrder.push_back (pieceHead.get ());
    memorySpan = std::max (memorySpan, stage->memorySamples ());
    updateRestCycle ();
    return name;
}

void ChannelConvolver::updateRestCycle ()
{
    int64_t cycle = 1;
    for (const PartitionStage* stage : processOrder)
    {
        cycle = std::lcm (cycle, int64_t (std::max (stage->partitionSize (), 1)));
        if (cycle > restCycleLimit)
        {
            restCycle = 0;
            return;
        }
    }
    restCycle = processOrder.empty () ? 0 : static_cast<int32_t> (cycle);
}

bool ChannelConvolver::stagesHoldNoWork () const
{
    for (const PartitionStage* stage : processOrder)
        if (!stage->holdsNoWork ())
            return false;
    return true;
}

CountedRef<PartitionStage> ChannelConvolver::stageAt (int32_t index)
{
    EventLock::Scoped hold (stages.arrayLock ());
    if (index < 0 || index >= stages.slotsUnlocked ().size ())
        return CountedRef<PartitionStage> ();
    return stages.atUnlocked (index)->reference;
}

Text ChannelConvolver::stageNameAt (int32_t index)
{
    EventLock::Scoped hold (stages.arrayLock ());
    if (index < 0 || index >= stages.slotsUnlocked ().size ())
        return Text ();
    return stages.atUnlocked (index)->name;
}

CountedRef<PartitionStage> ChannelConvolver::findStage (const Text& name)
{
    NamedRef<PartitionStage>* entry = stages.findByName (name);
    // The entry stays in the list while the channel lives; the copy of its
    // reference is taken under the list's lock.
    EventLock::Scoped hold (stages.arrayLock ());
    if (entry != nullptr)
        return entry->reference;
    if (pieceHead && pieceHead->name () == name)
        return pieceHead;
    return CountedRef<PartitionStage> ();
}

void ChannelConvolver::process (const double* input, double* output, int32_t count, int32_t row)
{
    process (input, output, count, row, silenceSkipped && (count <= 0 || dsp::holdsOnlyZeros (input, count)));
}

void ChannelConvolver::process (const double* input, double* output, int32_t count, int32_t row, bool silentInput)
{
    // The caller posted its kernels before this call (see KernelComposer).
    if (ownComposer)
        ownComposer->markCallerSettled ();
    if (output != nullptr)
        std::fill (output, output + std::max (count, 0), 0.0);
    if (chunkSamples < 1)
        return;
    runDeferredSilence ();
    StageCallNote note;
    note.silentInput = (silenceSkipped && silentInput) || input == nullptr;
    note.kernelHeldBack = kernelHeldBack;
    quietSamples = note.silentInput ? std::min (quietSamples + std::max (count, 0), quietCap) : 0;
    runStages (input, output, count, row, note);
}

void ChannelConvolver::runStages (const double* input, double* output, int32_t count, int32_t row, const StageCallNote& note)
{
    const ProcessMode chunkMode = chunkSamples < count ? ProcessMode::outputOwn : mode;
    for (int32_t s = 0; s < count; s += chunkSamples)
    {
        const int32_t length = std::min (chunkSamples, count - s);
        for (PartitionStage* stage : processOrder)
        {
            stage->noteNextCall (note);
            stage->process (
                row, input != nullptr ? input + s : nullptr, output != nullptr ? output + s : nullptr, length, chunkMode);
        }
    }
}

void ChannelConvolver::passSilence (int32_t count, int32_t row, bool mayDefer)
{
    if (!mayDefer || mode != ProcessMode::outputOwn || chunkSamples < 1)
    {
        process (nullptr, nullptr, count, row, true);
        return;
    }
    if (ownComposer)
        ownComposer->markCallerSettled ();
    if (deferredSilence > 0 && row != deferredRow)
        runDeferredSilence ();
    deferredRow = row;
    deferredSilence += std::max (count, 0);
    quietSamples = std::min (quietSamples + std::max (count, 0), quietCap);
    // At rest a whole number of every stage's blocks of silence changes
    // nothing a later call hears: each stage is back at the same point of
    // its block, its buffers all hold silence and none has work to carry
    // on, so only which of its equal buffers comes next differs. Whole
    // cycles are dropped; the rest (less than a cycle, as much as a
    // tick's owed passes already bring) waits for sound or more silence.
    if (restCycle > 0 && holdsNoSignal () && stagesHoldNoWork ())
    {
        const bool afterCycles = deferredSilence >= restCycle;
        if (afterCycles)
        {
            droppedSilence += deferredSilence - deferredSilence % restCycle;
            deferredSilence %= restCycle;
        }
        for (PartitionStage* stage : processOrder)
            stage->retakeKernelAtRest (row, kernelHeldBack, afterCycles);
        return;
    }
    // (a bound on what the call that brings sound back takes on first)
    if (deferredSilence >= std::min (chunkSamples, deferredSilenceLimit))
        runDeferredSilence ();
}

void ChannelConvolver::runDeferredSilence ()
{
    if (deferredSilence == 0)
        return;
    const int32_t count = deferredSilence;
    deferredSilence = 0;
    StageCallNote note;
    note.silentInput = true;
    note.kernelHeldBack = kernelHeldBack;
    runStages (nullptr, nullptr, count, deferredRow, note);
}

void ChannelConvolver::finishHeldJobs ()
{
    for (int32_t i = 0; i < stages.count (); ++i)
        if (CountedRef<PartitionStage> stage = stageAt (i))
            stage->finishHeldJobs ();
}

void ChannelConvolver::adoptPublishedKernels ()
{
    for (int32_t i = 0; i < stages.count (); ++i)
        if (CountedRef<PartitionStage> stage = stageAt (i))
            stage->adoptPublishedKernels ();
    if (pieceHead)
        pieceHead->adoptPublishedKernels ();
}

void ChannelConvolver::makeRoomForKernel (int32_t row)
{
    for (PartitionStage* stage : processOrder) // every stage and the piece head, no lock or count on the audio thread
        stage->makeRoomForKernel (row);
}

void ChannelConvolver::reset (bool clearRows)
{
    quietSamples = 0;
    if (clearRows)
        if (ownComposer)
            ownComposer->forgetComposition ();
    for (int32_t i = 0; i < stages.count (); ++i)
    {
        CountedRef<PartitionStage> stage = stageAt (i);
        if (stage)
            stage->reset (clearRows);
    }
    if (pieceHead)
        pieceHead->reset (clearRows);
}
