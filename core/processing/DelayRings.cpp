// The rings around standby. Entering standby, the bypass ring takes the
// input not yet heard, so that the bypass path continues the output with the
// processing delay D kept: BW = W and BR = W - D. Leaving it, the input ring
// takes the bypass ring back with the latest input at W, and the output ring
// plays from R what the bypass would have played next. Command 80 silences
// the rings and the players' histories.
//
// All three run with both core locks and the bypass-ring lock held, so that
// neither the audio path nor a tick on the worker is inside a block; each
// ring moves as two spans per channel.
#include "core/processing/ProcessingCore.h"

#include <algorithm>
#include <cstring>

namespace
{

void zeroSpan (double* ring, int32_t from, int32_t count)
{
    std::fill (ring + from, ring + from + count, 0.0);
}

// into[(k + shift) mod length] = from[k] x gain for every k.
void rotateInto (double* into, const double* from, int32_t shift, int32_t length, double gain)
{
    const int32_t first = length - shift;
    std::memcpy (into + shift, from, sizeof (double) * static_cast<size_t> (first));
    std::memcpy (into, from + first, sizeof (double) * static_cast<size_t> (shift));
    if (gain != 1.0)
        for (int32_t k = 0; k < length; ++k)
            into[k] *= gain;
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
    const int32_t start = rings.bypassRead;
    const int32_t firstSpan = std::min (unheard, ring - start);
    for (int32_t channel = 0; channel < channelCount; ++channel)
    {
        double* bypass = bypassRing->channel (channel);
        const double* input = inputRing->channel (channel);
        std::fill (bypass, bypass + ring, 0.0);
        for (int32_t k = start; k < start + firstSpan; ++k)
            bypass[k] = g * input[k];
        for (int32_t k = 0; k < unheard - firstSpan; ++k)
            bypass[k] = g * input[k];
    }
}

void ProcessingCore::restoreRings (bool clear)
{
    const int32_t ring = setup.workBufferSamples;
    double inputGain = 1.0;
    if (! clear)
    {
        // Back to the input ring's gains: the gain in of now, the pad gain
        // and the trim, over the bypass ring's gain in.
        if (bypassInGain != 0.0)
            inputGain = controlGain (8) * engine->numbers.gainPadIn / bypassInGain;
        if (live.inTrimModulated)
            inputGain *= inTrimFactor;
    }
    const int32_t inputShift = wrapRingPosition (rings.inputWrite, -int64_t {rings.bypassWrite}, ring);
    const int32_t outputShift = wrapRingPosition (rings.outputRead, -int64_t {rings.bypassRead}, ring);
    for (int32_t channel = 0; channel < channelCount; ++channel)
    {
        double* input = inputRing->channel (channel);
        double* output = outputRing->channel (channel);
        if (clear)
        {
            zeroSpan (input, 0, ring);
            zeroSpan (output, 0, ring);
        }
        else
        {
            const double* bypass = bypassRing->channel (channel);
            rotateInto (input, bypass, inputShift, ring, inputGain);
            rotateInto (output, bypass, outputShift, ring, bypassOutGain);
        }
        for (auto& block : dspBlocks)
            zeroSpan (block->channel (channel), 0, block->frames());
        if (! sideChain[static_cast<size_t> (channel)].isEmpty())
            zeroSpan (sideChain[static_cast<size_t> (channel)].doubles(), 0,
                      static_cast<int32_t> (sideChain[static_cast<size_t> (channel)].count()));
    }
    lastOutputSample = 0.0;
    // The players forget their history; their kernels stay (a program whose
    // kernels never move would otherwise stay silent).
    for (auto& slot : slots)
        if (slot.variantRow >= 0 && slot.player)
            slot.player->reset (false);
    if (! clear)
        primePlayers();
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
