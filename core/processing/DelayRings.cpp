// The rings around standby. Entering standby, the bypass ring takes the
// input not yet heard, so that the bypass path continues the output with the
// processing delay D kept: BW = W and BR = W - D. Leaving it, the input ring
// takes the bypass ring back with the latest input at W, and the output ring
// plays from R what the bypass would have played next. Command 80 silences
// the rings and the players' histories.
//
// Only the stretch of the bypass ring that holds input counts (the samples
// copied on entering standby and what the bypass path wrote since); a
// restore reads the rest as silence, so entering standby copies D samples,
// not a whole ring.
//
// Entering standby runs with both core locks and the bypass-ring lock
// held; it copies D samples. Leaving standby restores the rings while the
// audio path still plays its bypass, which takes neither core lock: the
// positions are noted under the bypass-ring lock, the whole ring is copied
// without it (its samples are read and written as relaxed atomics), then
// the players are reset and primed. When the bypass path played n samples
// meanwhile, the processing positions move on by n and only those n
// samples are copied: every sample keeps its place relative to the
// positions, so the rings are what a restore in a single hold at that
// moment gives. The players are reset and primed again (their history ends
// n samples later), and the switch takes the lock once more. After the last
// try the lock stays held for that step's own copy of n samples only: never
// for a whole ring, nor for a reset (made before the lock), nor for the
// priming, which the first tick runs before its own samples (a priming
// costs about an engine block's processing, more than a short host block's
// period). The core locks are released before the bypass-ring lock, so
// that the audio path's fade into processing, which starts once it has
// that lock, never waits for the restoring thread.
#include "core/processing/ProcessingCore.h"

#include "foundation/WorkTally.h"

#include <algorithm>
#include <atomic>

namespace
{

// Tries beside the audio path before the last step is made under the lock.
constexpr int restoreTriesBesideAudio = 6;

void zeroSpan (double* ring, int32_t from, int32_t count)
{
    std::fill (ring + from, ring + from + count, 0.0);
}

} // namespace

void ProcessingCore::prepareBypassRing()
{
    gainIn = controlGain (8);
    gainOut = controlGain (9);
    bypassOutGain = inverseOutTrim * gainOut;
    bypassInGain = inTrimFactor * gainIn;

    const int32_t ring = setup.workBufferSamples;
    const int32_t unheard = std::clamp (heardDelaySamples(), 0, ring - 1);
    rings.bypassWrite = rings.inputWrite;
    rings.bypassRead = wrapRingPosition (rings.inputWrite, -int64_t {unheard}, ring);

    // The input ring holds the input times the pad gain and the gain in;
    // the bypass ring holds it times the gain in (and the trim) only.
    const double pad = inTrimFactor != 0.0 ? inputPadGain / inTrimFactor : inputPadGain;
    const double g = pad != 0.0 ? 1.0 / pad : 1.0;
    for (int32_t channel = 0; channel < channelCount; ++channel)
    {
        double* bypass = bypassRing->channel (channel);
        const double* input = inputRing->channel (channel);
        for (int32_t i = 0, p = rings.bypassRead; i < unheard; ++i, p = p + 1 == ring ? 0 : p + 1)
            bypass[p] = g * input[p];
    }
    bypassFilled = unheard;
}

ProcessingCore::BypassStretch ProcessingCore::bypassStretch()
{
    BypassStretch stretch;
    stretch.write = rings.bypassWrite;
    stretch.read = rings.bypassRead;
    stretch.filled = bypassFilled;
    stretch.writes = bypassWrites;
    // Back to the input ring's gains: the gain in of now, the pad gain and
    // the trim, over the bypass ring's gain in.
    if (bypassInGain != 0.0)
        stretch.inputGain = controlGain (8) * engine->numbers.gainPadIn / bypassInGain;
    if (live.inTrimModulated)
        stretch.inputGain *= inTrimFactor;
    stretch.outputGain = bypassOutGain;
    return stretch;
}

// Bypass positions first .. first + count - 1 (no wrap): the input ring
// takes them with BW at W, the output ring with BR at R.
void ProcessingCore::copyBypassSpan (const BypassStretch& from, int32_t first, int32_t count)
{
    const int32_t ring = setup.workBufferSamples;
    WorkTally::countRingSamplesRestored (static_cast<uint64_t> (std::max (count, 0)));
    forgetQuiet (); // the rings take what the bypass heard
    const int32_t filledFrom = wrapRingPosition (from.write, -int64_t {from.filled}, ring);
    const int32_t inputStart = wrapRingPosition (first, int64_t {rings.inputWrite} - from.write, ring);
    const int32_t outputStart = wrapRingPosition (first, int64_t {rings.outputRead} - from.read, ring);
    for (int32_t channel = 0; channel < channelCount; ++channel)
    {
        double* bypass = bypassRing->channel (channel);
        double* input = inputRing->channel (channel);
        double* output = outputRing->channel (channel);
        int32_t in = inputStart;
        int32_t out = outputStart;
        for (int32_t k = first; k < first + count; ++k)
        {
            int32_t age = k - filledFrom;
            if (age < 0)
                age += ring;
            const double x = age < from.filled ? std::atomic_ref<double> (bypass[k]).load (std::memory_order_relaxed) : 0.0;
            input[in] = x * from.inputGain;
            output[out] = x * from.outputGain;
            in = in + 1 == ring ? 0 : in + 1;
            out = out + 1 == ring ? 0 : out + 1;
        }
    }
}

void ProcessingCore::copyBypassIntoRings (const BypassStretch& from)
{
    copyBypassSpan (from, 0, setup.workBufferSamples);
}

// The last count samples the bypass path wrote before from.write.
void ProcessingCore::copyLatestBypass (const BypassStretch& from, int64_t count)
{
    const int32_t ring = setup.workBufferSamples;
    const auto n = static_cast<int32_t> (std::min<int64_t> (count, ring));
    const int32_t first = wrapRingPosition (from.write, -int64_t {n}, ring);
    const int32_t head = std::min (n, ring - first);
    copyBypassSpan (from, first, head);
    if (n > head)
        copyBypassSpan (from, 0, n - head);
}

// The processing positions follow samples the bypass path played: the
// distances between them, and so D, stay.
void ProcessingCore::movePositions (int64_t samples)
{
    const int32_t ring = setup.workBufferSamples;
    const int64_t by = samples % ring;
    forgetQuiet ();
    rings.inputWrite = wrapRingPosition (rings.inputWrite, by, ring);
    rings.tickWritten = wrapRingPosition (rings.tickWritten, by, ring);
    rings.tickPosition = wrapRingPosition (rings.tickPosition, by, ring);
    rings.outputRead = wrapRingPosition (rings.outputRead, by, ring);
    EventLock::Scoped hold (ringLock);
    rings.workerPosition = wrapRingPosition (rings.workerPosition, by, ring);
}

void ProcessingCore::zeroSideRings()
{
    for (auto& side : sideChain)
        if (! side.isEmpty())
            zeroSpan (side.doubles(), 0, static_cast<int32_t> (side.count()));
}

// The players forget their history; their kernels stay (a program whose
// kernels never move would otherwise stay silent).
void ProcessingCore::resetPlayers (bool prime)
{
    primeOnNextTick = false;
    for (int32_t channel = 0; channel < channelCount; ++channel)
        for (auto& block : dspBlocks)
            zeroSpan (block->channel (channel), 0, block->frames());
    noteFinishedCleared ();
    lastOutputSample = 0.0;
    WorkTally::countPlayerReset();
    for (auto& slot : slots)
        if (slot.variantRow >= 0 && slot.player)
            slot.player->reset (false);
    if (prime)
        primePlayers();
}

void ProcessingCore::resetPlayerHistories (bool prime)
{
    zeroSideRings();
    resetPlayers (prime);
}

void ProcessingCore::restoreRings (bool clear)
{
    if (clear)
    {
        const int32_t ring = setup.workBufferSamples;
        for (int32_t channel = 0; channel < channelCount; ++channel)
        {
            zeroSpan (inputRing->channel (channel), 0, ring);
            zeroSpan (outputRing->channel (channel), 0, ring);
        }
    }
    else
    {
        copyBypassIntoRings (bypassStretch());
    }
    resetPlayerHistories (! clear);
}

void ProcessingCore::leaveStandbyWithRings()
{
    BypassStretch from;
    {
        EventLock::Scoped hold (bypassRingLock);
        from = bypassStretch();
    }
    copyBypassIntoRings (from);
    zeroSideRings();
    for (int attempt = 1;; ++attempt)
    {
        // The last try primes under the lock, after the samples played
        // meanwhile are in; its reset (with long kernels the long step, a
        // player forgets megabytes of history) comes first, beside the
        // audio path, which never touches the players in standby.
        const bool last = attempt >= restoreTriesBesideAudio;
        resetPlayers (! last);
        if (standbyRestoreHook)
            standbyRestoreHook();
        bypassRingLock.acquire();
        const BypassStretch now = bypassStretch();
        const int64_t played = now.writes - from.writes;
        if (played > 0 && ! last)
        {
            bypassRingLock.release();
            restoreRetries.fetch_add (1);
            movePositions (played);
            copyLatestBypass (now, played);
            from = now;
            continue;
        }
        if (played > 0)
        {
            lockedRestores.fetch_add (1);
            movePositions (played);
            copyLatestBypass (now, played);
        }
        // The last try's priming is left to the first tick, which runs it
        // before anything else: the bypass path waits for this lock.
        primeOnNextTick = last;
        switchOutOfStandby (true);
        // The core locks go before the bypass-ring lock: the audio path's
        // next block, woken by its release, takes the process lock for the
        // fade into processing and finds it free.
        unlockBoth();
        bypassRingLock.release();
        return;
    }
}

void ProcessingCore::switchOutOfStandby (bool useRings)
{
    bypassLevel = setup.gainBypassFactor;
    standbyOn.set (0);
    if (! useRings)
        return;
    EventLock::Scoped fades (fadeLock);
    fadeIntoProcessing = -1;
    processingFadeHold = 0;
    fadeIntoBypass = -1;
    // A fade starts from the bypass the listener hears. When no block played
    // it since standby began (the host sent none while a state or program
    // loaded), what was heard last is the processing: a fade would start the
    // next audio, however much later, on the dry input at full level. The
    // next block then plays the program at once, its kernels published
    // before it (publishKernelsAfterUnheardStandby).
    if (setup.fadeOutSamples > 0 && bypassActiveEvent.isSet())
    {
        // The output ring replays the bypass up to the worker position: the
        // fade starts with the first processed sample, not with a jump onto it.
        fadeIntoProcessing = setup.fadeOutSamples - 1;
        processingFadeHold = finishedOutput();
    }
}

// The block processing plays silence while the rings are cleared: the
// process lock is held only to switch that on and off, the job lock (no
// tick runs meanwhile) for the clearing itself. The positions stay, so the
// processing delay is kept; the input of those blocks is not heard.
void ProcessingCore::clearDelayLines()
{
    if (dead)
        return;
    // The host's suspend clears the lines: at rest the load figure is 0
    // until blocks come again and the meters refresh.
    {
        EventLock::Scoped hold (meterLock);
        timingMeters = {0.0, 0.0};
        loadPercents = {0, 0};
    }
    if (isNotStarted() || isInStandby())
        return;
    EventLock::Scoped loader (loaderLock);
    lockProcess();
    const bool clear = ! isInStandby();
    clearingDelayLines = clear;
    unlockProcess();
    if (! clear)
        return;
    jobLock.acquire(); // a tick in flight ends first
    if (delayLineClearHook)
        delayLineClearHook();
    restoreRings (true);
    jobLock.release();
    lockProcess();
    clearingDelayLines = false;
    unlockProcess();
}
