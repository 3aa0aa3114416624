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
// Entering standby and command 80 run with both core locks and the
// bypass-ring lock held. Leaving standby restores the rings while the audio
// path still plays its bypass, which takes neither core lock: the positions
// are noted under the bypass-ring lock, the ring is copied without it (its
// samples are read and written as relaxed atomics), then the players are
// reset and primed; the switch takes the lock again. When the bypass path
// wrote meanwhile (its count moved), the restore is made again: a host's
// paced blocks leave room between them. After the last try it runs under
// the bypass-ring lock. Either way the result is the one a restore in a
// single hold gives: a sample the copy read from a block that then counted
// its writes makes the count differ.
#include "core/processing/ProcessingCore.h"

#include <algorithm>
#include <atomic>

namespace
{

// Bypass samples copied between looks at the bypass path's count.
constexpr int32_t restoreSpanSamples = 1024;
// Restores made beside the audio path before one is made under the lock.
constexpr int restoreTriesBesideAudio = 3;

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

// False when the bypass path wrote during a copy made beside it: the rings
// no longer match the bypass ring.
bool ProcessingCore::copyBypassIntoRings (const BypassStretch& from, bool besideAudio)
{
    const int32_t ring = setup.workBufferSamples;
    for (int32_t first = 0; first < ring; first += restoreSpanSamples)
    {
        if (besideAudio && bypassWrites.load() != from.writes)
            return false;
        copyBypassSpan (from, first, std::min (restoreSpanSamples, ring - first));
    }
    return true;
}

// The players forget their history; their kernels stay (a program whose
// kernels never move would otherwise stay silent).
void ProcessingCore::resetPlayerHistories (bool prime)
{
    for (int32_t channel = 0; channel < channelCount; ++channel)
    {
        for (auto& block : dspBlocks)
            zeroSpan (block->channel (channel), 0, block->frames());
        if (! sideChain[static_cast<size_t> (channel)].isEmpty())
            zeroSpan (sideChain[static_cast<size_t> (channel)].doubles(), 0,
                      static_cast<int32_t> (sideChain[static_cast<size_t> (channel)].count()));
    }
    lastOutputSample = 0.0;
    for (auto& slot : slots)
        if (slot.variantRow >= 0 && slot.player)
            slot.player->reset (false);
    if (prime)
        primePlayers();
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
        copyBypassIntoRings (bypassStretch(), false);
    }
    resetPlayerHistories (! clear);
}

void ProcessingCore::leaveStandbyWithRings()
{
    for (int attempt = 0; attempt < restoreTriesBesideAudio; ++attempt)
    {
        BypassStretch from;
        {
            EventLock::Scoped hold (bypassRingLock);
            from = bypassStretch();
        }
        const bool copied = copyBypassIntoRings (from, true);
        if (copied)
            resetPlayerHistories (true);
        if (standbyRestoreHook)
            standbyRestoreHook();
        EventLock::Scoped hold (bypassRingLock);
        if (copied && bypassWrites == from.writes)
            return switchOutOfStandby (true);
        restoreRetries.fetch_add (1);
    }
    EventLock::Scoped hold (bypassRingLock);
    lockedRestores.fetch_add (1);
    restoreRings (false);
    switchOutOfStandby (true);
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
    if (setup.fadeOutSamples > 0)
    {
        // The output ring replays the bypass up to the worker position: the
        // fade starts with the first processed sample, not with a jump onto it.
        fadeIntoProcessing = setup.fadeOutSamples - 1;
        processingFadeHold = finishedOutput();
    }
}

void ProcessingCore::clearDelayLines()
{
    if (dead || isNotStarted() || isInStandby())
        return;
    lockBoth();
    {
        EventLock::Scoped rings (bypassRingLock);
        restoreRings (true);
    }
    unlockBoth();
}
