/*
 * Drives one convolution variant, chosen from a table, through the callbacks of its row.
 * selectVariant() copies the callbacks and settings, init() settles the block size and prepares
 * the two ring buffers, and restart() starts the variant with the values from setSharedStart().
 * The process forms then go through callProcess(), which passes the rings and callContext along
 * and advances ringPosition. They differ in how they prepare the input and how they mix the result
 * into the output: plain, windowed, or summed over products of inputs.
 */
#include "convolution/engine/EnginePlayer.h"

#include "convolution/kernels/GpuBridge.h"
#include "foundation/DebugLog.h"

#include <algorithm>
#include <cstring>

EnginePlayer::EnginePlayer (const Text& name, CountedRef<MemoryPool> sourcePool, GpuBridge* bridge,
                            SlotTable* slotTable)
    : playerName (name), device ("N/A"), pool (std::move (sourcePool))
{
    buildEngineVariantTable (table);
    callContext.gpuBridge = bridge;
    callContext.slotTable = slotTable;
    variantSettings.pool = pool;
    variantSettings.gpuBridge = bridge;
    if (bridge != nullptr)
        device = bridge->deviceText();
    capabilities.sse2 = hasSse2();
    capabilities.fftw = false;
    // Only the device text decides this: it stays "N/A" without a bridge, and a bridge that
    // reports "N/A" counts as no GPU.
    capabilities.gpu = device != "N/A";
}

EnginePlayer::~EnginePlayer()
{
    // Only the rings are freed here; the variant's own callbacks run through stop() and release().
    freeBuffers();
}

bool EnginePlayer::variantUsable (int rowNumber, bool zeroLatency) const
{
    if (rowNumber < 0 || rowNumber >= engineVariantCount)
        return false;
    const EngineVariant& candidate = table[rowNumber];
    // Zero latency demands a row whose latency is 1. A row without a check function has no further
    // condition.
    return (! zeroLatency || candidate.latency == 1) && (candidate.check == nullptr || candidate.check (capabilities));
}

// Returns the samples per call, or -1 for a processing block below 1, in which case the earlier
// selection stays untouched.
int32_t EnginePlayer::selectVariant (int16_t requestedRow, int32_t processingBlock, int32_t lengthSamples, int32_t c,
                                     int32_t d, int32_t e, int16_t firstSlot, int16_t lastSlot, int32_t zeroLatencyBlock,
                                     bool zeroLatency)
{
    if (processingBlock < 1)
        return -1;
    int16_t chosen = requestedRow;
    didFallBack = false;
    if (! variantUsable (requestedRow, zeroLatency))
    {
        didFallBack = true;
        // A row outside the table has no block-based flag: it takes the default row.
        const bool inTable = requestedRow >= 0 && requestedRow < engineVariantCount;
        // An unusable row inside the table that is not block-based falls back to row 3; the others
        // take defaultRow, which is itself checked against the table bounds next.
        chosen = (! inTable || table[requestedRow].blockBased) ? defaultRow : int16_t (3);
        if (chosen < 0 || chosen >= engineVariantCount)
            chosen = defaultEngineRow;
    }
    currentRow = chosen;

    callContext.zeroLatencyAllowed = zeroLatency;
    callContext.singleKernel = false;
    callContext.composeNow = false;
    variantSettings.sharedSize = -1;
    variantSettings.firstSlot = firstSlot;
    variantSettings.lastSlot = lastSlot;
    variantSettings.zeroLatencyBlock = zeroLatencyBlock;

    const EngineVariant& selected = table[currentRow];
    processCallback = selected.process;
    initCallback = selected.init;
    releaseCallback = selected.release;
    resetCallback = selected.reset;
    startCallback = selected.start;
    stopCallback = selected.stop;
    kernelInUseCallback = selected.kernelInUse;
    restsCallback = selected.rests;
    // A negative table value means one call covers the whole processing block: with a block of
    // 256, -1 gives 256, while a row that says 64 gives 64.
    callSamples = selected.samplesPerCall < 0 ? processingBlock : selected.samplesPerCall;
    callContext.sampleCount = callSamples;
    cpuTimed = selected.cpuTimed;
    variantSettings.blockBased = selected.blockBased;
    variantSettings.partitioned = selected.partitioned;

    length = lengthSamples;
    // For c, d and e, zero or a negative argument keeps the value from an earlier selection.
    if (c > 0)
        variantSettings.c = c;
    if (d > 0)
        variantSettings.d = d;
    if (e > 0)
        variantSettings.e = e;
    // A provisional size: the init callback may replace it through newBlock.
    blockSamples = lengthSamples;
    return callSamples;
}

bool EnginePlayer::init()
{
    // The callback works on a copy, so if it fails, blockSamples and the rings stay as they were.
    int32_t newBlock = blockSamples;
    if (initCallback != nullptr && ! initCallback (variantSettings.c, variantSettings, callContext, callSamples, &newBlock))
        return false;
    blockSamples = newBlock;
    // The ring spans three blocks and the position begins at the second. A block of 1024 gives
    // 3072 samples, start 1024 and end 2048.
    ringSamples = 3 * blockSamples;
    ringStart = blockSamples;
    ringEnd = 2 * blockSamples;
    ringPosition = blockSamples;
    // Rings of the right size are kept across init() calls and only cleared below.
    if (allocatedRingSamples != ringSamples)
    {
        freeBuffers();
        if (ringSamples < 1)
            ringSamples = 0;
        else
        {
            ringLeft = static_cast<double*> (pool->alloc (poolDoubles, ringSamples, ""));
            try
            {
                ringRight = static_cast<double*> (pool->alloc (poolDoubles, ringSamples, ""));
            }
            catch (const Text&)
            {
                // buffersAllocated is not set yet, so freeBuffers() would skip the left ring; it
                // has to be freed here before the exception goes on.
                pool->free (ringLeft);
                ringLeft = nullptr;
                throw;
            }
            buffersAllocated = true;
            allocatedRingSamples = ringSamples;
        }
    }
    if (ringLeft != nullptr)
    {
        std::memset (ringLeft, 0, sizeof (double) * static_cast<size_t> (ringSamples));
        std::memset (ringRight, 0, sizeof (double) * static_cast<size_t> (ringSamples));
    }
    logLine (Text ("player ") + playerName + ": " + Text (length) + ":" + Text (variantSettings.c) + ":"
                 + Text (blockSamples),
             1, 3);
    return true;
}

// A running variant is stopped first, so starts never stack up. A variant without a start callback
// succeeds at once and is not marked as started.
bool EnginePlayer::restart()
{
    if (started)
    {
        if (stopCallback != nullptr)
            stopCallback (variantSettings, callContext);
        started = false;
    }
    if (startCallback == nullptr)
        return true;
    variantSettings.bufferInUse = sharedBuffer;
    const bool result = startCallback (variantSettings, callContext, sharedBuffer, startMode, startSize);
    // Set even when the callback returned false, so the next stop() or restart() still calls the
    // stop callback.
    started = true;
    return result;
}

void EnginePlayer::release()
{
    if (releaseCallback != nullptr)
        releaseCallback (variantSettings, callContext);
}

void EnginePlayer::stop()
{
    // A second stop() in a row does nothing, as the first one lowers the flag.
    if (! started)
        return;
    if (stopCallback != nullptr)
        stopCallback (variantSettings, callContext);
    started = false;
}

// Clears the history but leaves ringPosition where it is; whether kernels are cleared too is
// passed on to the variant.
void EnginePlayer::reset (bool clearKernels)
{
    if (ringLeft != nullptr)
    {
        std::memset (ringLeft, 0, sizeof (double) * static_cast<size_t> (allocatedRingSamples));
        std::memset (ringRight, 0, sizeof (double) * static_cast<size_t> (allocatedRingSamples));
    }
    if (resetCallback != nullptr)
        resetCallback (variantSettings, callContext, clearKernels);
}

void EnginePlayer::freeBuffers()
{
    if (! buffersAllocated)
        return;
    pool->free (ringLeft);
    pool->free (ringRight);
    ringLeft = nullptr;
    ringRight = nullptr;
    // Zero here makes the next init() with a non-empty ring allocate again instead of taking the
    // old size as still valid.
    allocatedRingSamples = 0;
    buffersAllocated = false;
}

// Drops the callbacks without calling them, so stop() and release() must come first if the variant
// is to be stopped and released. With processCallback null, the process forms return early.
void EnginePlayer::clearVariant()
{
    processCallback = nullptr;
    initCallback = nullptr;
    releaseCallback = nullptr;
    resetCallback = nullptr;
    startCallback = nullptr;
    stopCallback = nullptr;
    kernelInUseCallback = nullptr;
    restsCallback = nullptr;
    didFallBack = false;
    cpuTimed = false;
    variantSettings.blockBased = false;
    started = false;
    freeBuffers();
}

void EnginePlayer::setSharedStart (void* buffer, ProcessMode mode, int32_t size)
{
    // Only stored here; a variant that is already running sees the values at the next restart().
    sharedBuffer = buffer;
    startMode = mode;
    startSize = size;
}

// --- Process forms ---

void EnginePlayer::switchClock (TimingAccumulator& from, TimingAccumulator& to) const
{
    // A variant marked cpuTimed leaves both accumulators alone.
    if (! cpuTimed)
        from.switchTo (to);
}

void EnginePlayer::callProcess (double* inL, double* inR, double* outL, double* outR, const double* kernelL,
                                const double* kernelR)
{
    processCallback (inL, inR, outL, outR, kernelL, kernelR, ringLeft, ringRight, blockSamples, ringPosition, callContext);
    // Advances by the full callSamples even when callContext.sampleCount is smaller. Callers run
    // wrap() before each call.
    ringPosition += callSamples;
}

// Returns callSamples even when n sets a different sampleCount, or 0 without a variant. The slot
// range holds for this call only and goes back to -1 afterwards.
int32_t EnginePlayer::process (double* inL, double* inR, double* outL, double* outR, const double* kernelL,
                               const double* kernelR, TimingAccumulator& a, TimingAccumulator& b, int16_t firstSlot,
                               int16_t lastSlot, int32_t n)
{
    if (processCallback == nullptr)
        return 0;
    wrap();
    callContext.firstSlot = firstSlot;
    callContext.lastSlot = lastSlot;
    // The count stays in callContext after the call; a later n of zero or less reuses it.
    if (n > 0)
        callContext.sampleCount = n;
    switchClock (a, b);
    callProcess (inL, inR, outL, outR, kernelL, kernelR);
    switchClock (b, a);
    callContext.firstSlot = -1;
    callContext.lastSlot = -1;
    return callSamples;
}

void EnginePlayer::processWindowed (bool copy, double* inL, double* inR, double* outL, double* outR,
                                    const double* kernelL, const double* kernelR, double* tempL, double* tempR,
                                    const double* window, int32_t* windowIndex, TimingAccumulator& a,
                                    TimingAccumulator& b, int32_t n)
{
    if (processCallback == nullptr)
        return;
    // The window is read backwards, from at least callSamples - 1, so the index cannot fall below
    // 0 within a call. With 4 samples per call, an index of 2 is raised to 3 and reads 3, 2, 1, 0;
    // an index of 7 reads 7 down to 4.
    const int32_t c = callSamples - 1;
    wrap();
    if (n > 0)
        callContext.sampleCount = n;
    switchClock (a, b);
    callProcess (inL, inR, tempL, tempR, kernelL, kernelR);
    switchClock (b, a);
    if (copy)
    {
        // The copying form leaves *windowIndex alone, so an adding call after it can start from
        // the same gain. The adding form below moves the index on.
        const int32_t w = std::max (*windowIndex, c);
        for (int32_t i = 0; i < callSamples; ++i)
        {
            outL[i] = tempL[i] * window[w - i];
            outR[i] = tempR[i] * window[w - i];
        }
        return;
    }
    *windowIndex = std::max (*windowIndex, c);
    for (int32_t i = 0; i < callSamples; ++i)
    {
        outL[i] += window[*windowIndex] * tempL[i];
        outR[i] += window[*windowIndex] * tempR[i];
        *windowIndex -= 1;
    }
}

// Splits a block into calls of callSamples. Callers must ensure callSamples is at least 1, or h
// would never reach count; the loop body runs once even for a count of 0.
void EnginePlayer::runBlockCalls (double* fromL, double* fromR, double* toL, double* toR, const double* kernelL,
                                  const double* kernelR, int32_t count, int32_t sub, bool countCalls)
{
    // Null buffers (a call of silence to a resting variant) stay null.
    const auto at = [] (double* buffer, int32_t offset) { return buffer != nullptr ? buffer + offset : nullptr; };
    int32_t h = 0;
    do
    {
        // With 64 samples per call and a count of 150, the calls start at 0, 64 and 128 and get
        // sample counts of 64, 64 and 22. Without sub, the sampleCount already set stays in force.
        if (sub > 0)
            callContext.sampleCount = std::min (callSamples, count - h);
        wrap();
        callProcess (at (fromL, h), at (fromR, h), at (toL, h), at (toR, h), kernelL, kernelR);
        // Numbers the calls within one block, starting from the 0 its callers set.
        if (countCalls)
            callContext.callCounter = static_cast<int16_t> (callContext.callCounter + 1);
        h += callSamples;
    } while (h < count);
}

// One pass of a sum over running products. The first pass copies the input to pre and sets the
// output; later passes multiply pre by the input and add their result.
void EnginePlayer::processBlock (bool first, double* inL, double* inR, double* outL, double* outR, const double* kernelL,
                                 const double* kernelR, double* preL, double* preR, double* tempL, double* tempR,
                                 int32_t count, TimingAccumulator& a, TimingAccumulator& b, int16_t firstSlot,
                                 int16_t lastSlot, int32_t sub)
{
    if (processCallback == nullptr || callSamples < 1)
        return;
    if (sub > 0 && sub < count)
        count = sub;
    for (int32_t i = 0; i < count; ++i)
    {
        // With the same input of 0.5 on each pass, pre holds 0.5, then 0.25, then 0.125. The
        // buffer must therefore survive between passes.
        preL[i] = first ? inL[i] : inL[i] * preL[i];
        preR[i] = first ? inR[i] : inR[i] * preR[i];
    }
    callContext.firstSlot = firstSlot;
    callContext.lastSlot = lastSlot;
    callContext.callCounter = 0;
    switchClock (a, b);
    runBlockCalls (preL, preR, tempL, tempR, kernelL, kernelR, count, sub, true);
    callContext.firstSlot = -1;
    callContext.lastSlot = -1;
    switchClock (b, a);
    for (int32_t i = 0; i < count; ++i)
    {
        outL[i] = first ? tempL[i] : outL[i] + tempL[i];
        outR[i] = first ? tempR[i] : outR[i] + tempR[i];
    }
}

// Runs the variant with null buffers, so ringPosition moves on just as it does with audio. There
// is no output to mix and no time is booked.
void EnginePlayer::passSilence (bool asBlocks, const double* kernelL, const double* kernelR, int32_t count, int32_t sub)
{
    if (processCallback == nullptr || callSamples < 1)
        return;
    if (!asBlocks)
    {
        wrap ();
        // The single call takes its length from count, while the block form below lets
        // runBlockCalls() set it when sub is positive.
        if (count > 0)
            callContext.sampleCount = count;
        callProcess (nullptr, nullptr, nullptr, nullptr, kernelL, kernelR);
        return;
    }
    if (sub > 0 && sub < count)
        count = sub;
    callContext.callCounter = 0;
    runBlockCalls (nullptr, nullptr, nullptr, nullptr, kernelL, kernelR, count, sub, true);
}

void EnginePlayer::processBlockSplit (bool restartGroup, bool first, double* inL, double* inR, double* outL,
                                      double* outR, const double* kernelL, const double* kernelR, double* preL,
                                      double* preR, double* tempL, double* tempR, int32_t count, TimingAccumulator& a,
                                      TimingAccumulator& b, int32_t sub)
{
    if (processCallback == nullptr || callSamples < 1)
        return;
    if (sub > 0 && sub < count)
        count = sub;
    // restartGroup begins a new product without clearing the sum: when it is set and first is not,
    // pre is copied afresh but the results still add to the output.
    const bool copyPowers = restartGroup || first;
    for (int32_t i = 0; i < count; ++i)
    {
        preL[i] = copyPowers ? inL[i] : inL[i] * preL[i];
        preR[i] = copyPowers ? inR[i] : inR[i] * preR[i];
    }
    callContext.callCounter = 0;
    switchClock (a, b);
    runBlockCalls (preL, preR, tempL, tempR, kernelL, kernelR, count, sub, true);
    switchClock (b, a);
    for (int32_t i = 0; i < count; ++i)
    {
        outL[i] = first ? tempL[i] : outL[i] + tempL[i];
        outR[i] = first ? tempR[i] : outR[i] + tempR[i];
    }
}

void EnginePlayer::processBlockWindowed (bool copy, double* inL, double* inR, double* outL, double* outR,
                                         const double* kernelL, const double* kernelR, double* preL, double* preR,
                                         double* tempL, double* tempR, const double* window, int32_t* windowIndex,
                                         int32_t count, TimingAccumulator& a, TimingAccumulator& b, int32_t sub)
{
    if (processCallback == nullptr || callSamples < 1)
        return;
    const int32_t c = callSamples - 1;
    if (sub > 0 && sub < count)
        count = sub;
    switchClock (a, b);
    // Reads the input directly, without a running product, and leaves callCounter unchanged.
    runBlockCalls (inL, inR, tempL, tempR, kernelL, kernelR, count, sub, false);
    switchClock (b, a);
    if (copy)
    {
        int32_t w = std::max (*windowIndex, c);
        for (int32_t i = 0; i < count; ++i)
        {
            // A block can span several calls, so the gain index wraps to callSamples - 1. With 4
            // samples per call, an index of 0 and a count of 6, it reads 3, 2, 1, 0, 3, 2.
            if (w < 0)
                w = c;
            outL[i] = tempL[i] * window[w];
            outR[i] = tempR[i] * window[w];
            // Saves the input as the first power, which later passes through processBlock() can
            // multiply further.
            preL[i] = inL[i];
            preR[i] = inR[i];
            --w;
        }
        return;
    }
    *windowIndex = std::max (*windowIndex, c);
    for (int32_t i = 0; i < count; ++i)
    {
        // The same wrap, but on the caller's index, which keeps its final position for the next
        // call; there it is raised to at least c again.
        if (*windowIndex < 0)
            *windowIndex = c;
        outL[i] += window[*windowIndex] * tempL[i];
        outR[i] += window[*windowIndex] * tempR[i];
        *windowIndex -= 1;
    }
}
