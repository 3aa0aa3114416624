// The program-rate tick: the samples the block processing handed over run
// through the modulation (once per program-rate period, with the ramp's two
// buffer pairs), the process-period updates with MIDI, the slots' players in
// passes of the engine block, and per sample the output gains, dry path,
// clip protection, feedback store, envelope followers and meters. Also the
// GHOST cell's tick, the settle tick, the control helpers and the load figure.
//
// The tick runs inline on the audio thread or as the worker's job 0; it
// reads the snapshot the block took and allocates nothing.
#include "core/processing/ProcessingCore.h"

#include "convolution/partitioned/ThreadPriority.h"
#include "foundation/FileUtils.h"
#include "foundation/WorkTally.h"
#include "platform/dsp/DspFft.h"
#include "platform/dsp/DspMemory.h"
#include "platform/os/OsClock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace
{

constexpr double smallestLevel = 1e-150;
constexpr int32_t firstMeterSource = 48; // IN_L, IN_R, OUTL, OUTR
constexpr int32_t panMeterSource = 64;   // IN_P, OUTP
constexpr int16_t outputMeter = 5;

double meterSample (double x)
{
    return std::abs (x) > smallestLevel ? x : 0.0;
}

double normalOrZero (double x)
{
    return std::fpclassify (x) == FP_NORMAL ? x : 0.0;
}

bool changesAnyControl (const MidiControllerMap::Results& results)
{
    return std::any_of (results.begin (), results.end (), [] (const MidiResult& result) { return result.changed; });
}

int16_t asFadeSize (int32_t samples)
{
    return static_cast<int16_t> (std::clamp<int32_t> (samples, std::numeric_limits<int16_t>::min(),
                                                      std::numeric_limits<int16_t>::max()));
}

} // namespace

// ---- The tick ----

void ProcessingCore::programTick()
{
    const EditNote noteEdit (*this); // on the worker, the tick may end after its host block
    const int32_t frames = tick.frames;
    const int32_t ring = setup.workBufferSamples;
    payOwedTickPasses();
    awaitPostedKernels (tick.offline);
    if (primeOnNextTick)
    {
        // The players hear the input before this tick as a restore made in
        // one hold would have primed them (nothing has moved them since).
        primeOnNextTick = false;
        primePlayersBefore (tick.startPosition);
    }
    tickTiming.start();
    // In real time the moving kernels are written by the kernel-mix worker;
    // a ramp flips to each once it has landed.
    engine->setKernelWritesDeferred (! tick.offline);
    rampFollowsLanding = ! tick.offline && live.rampActive && ! live.hybrid;
    engine->setRampWritesDeferred (rampFollowsLanding);
    offerKernelMixes (! tick.offline);
    // At rest in real time a kernel on the move is not mixed (nor composed:
    // nobody hears it); the first tick with sound mixes the latest at once.
    engine->holdKernelMixes (tick.resting && !tick.offline && kernelMixesMove);
    try
    {
        serveSettleRequests();
        if (tick.periodChanged)
        {
            // Offline the switch copies the falling pair into pair 0: a ramp
            // kernel the last real-time tick left on the worker lands first.
            if (tick.offline)
                engine->finishKernelWrites();
            // The tables of the new period were made with the periods: the
            // ramp only switches to them (nothing is allocated here).
            if (live.rampActive && selectRampTables (tick.periodInUse, rampFollowsLanding))
            {
                std::fill (std::begin (tickCountdowns), std::end (tickCountdowns), 0);
                rampPosition = 0;
            }
            periodChangePending.store (false);
        }

        bool muted = false;
        overflowNoted = false;
        const int32_t engineBlock = std::max (live.engineBlock, 1);
        int32_t position = tick.startPosition;
        int32_t done = 0;
        while (done < frames)
        {
            const int32_t pass = std::min (engineBlock, frames - done);
            const int32_t subLength = setup.zeroLatency || pass < engineBlock ? pass : -1;
            runTickPass (position, pass, subLength, muted);
            tickPassCount.fetch_add (1, std::memory_order_relaxed);
            position = wrapRingPosition (position, pass, ring);
            done += pass;
        }
    }
    catch (...)
    {
        // A tick that fails leaves silence where it writes; the ring moves on.
        for (int32_t channel = 0; channel < channelCount; ++channel)
        {
            double* out = outputRing->channel (channel);
            for (int32_t i = 0, p = tick.startPosition; i < frames; ++i, p = wrapRingPosition (p, 1, ring))
                out[p] = 0.0;
        }
    }
    engine->setKernelWritesDeferred (false);
    engine->setRampWritesDeferred (false);
    awaitPostedKernels (false);
    rampFollowsLanding = false;
    {
        EventLock::Scoped hold (ringLock);
        rings.workerPosition = wrapRingPosition (rings.workerPosition, frames, ring);
    }
    applyMidiResults (midiMap->advance (MidiControllerMap::allDue));
    resting.followersFall = !followersRestAtZero (); // for the resting blocks after this tick (job lock held)
    tickTiming.addWork (frames);
    tickTiming.stop();
    diagnosticTiming.addWork (frames);
    tickInFlight.store (false);
}

// One pass of up to one engine block at position p of both rings. A pass
// that runs past the ring's end is played from contiguous copies.
void ProcessingCore::runTickPass (int32_t position, int32_t samples, int32_t subLength, bool& muted)
{
    ProgramEngine& program = *engine;
    const int32_t ring = setup.workBufferSamples;
    double* inputLeft = inputRing->channel (0);
    double* inputRight = inputRing->channel (1);
    double* feedbackLeft = dspBlocks[2]->channel (0);
    double* feedbackRight = dspBlocks[2]->channel (1);

    // A feedback buffer of zeros subtracts nothing (x - 0 * gain is x).
    if (live.feedback && !clipFlag && !finishedQuietOver (samples))
        for (int32_t i = 0, p = position; i < samples; ++i, p = wrapRingPosition (p, 1, ring))
        {
            inputLeft[p] -= feedbackLeft[i] * feedbackGain;
            inputRight[p] -= feedbackRight[i] * feedbackGain;
        }

    runDueSteps();

    // Kernels the worker finished are played from this pass; a ramp's only
    // from the modulation period that flips to them.
    if (! rampFollowsLanding)
        program.landKernelWrites();
    if (tick.resting)
    {
        // Resting: the players move on without buffers; their output is
        // zeros, which the ring takes where it does not hold them already.
        passSilentSpan (samples, subLength);
        if (quietOutputSamples < ring)
            for (int32_t i = 0; i < samples;)
            {
                const int32_t p = wrapRingPosition (position, i, ring);
                const int32_t run = std::min (samples - i, ring - p);
                for (int32_t channel = 0; channel < channelCount; ++channel)
                    std::fill_n (outputRing->channel (channel) + p, run, 0.0);
                i += run;
            }
        quietOutputSamples = std::min (quietOutputSamples + samples, ring);
        finishSilentPass (samples);
    }
    else
    {
        convolvePass (position, samples, subLength);
        if (passIsSilent (position, samples))
        {
            finishSilentPass (samples);
            quietOutputSamples = std::min (quietOutputSamples + samples, ring);
        }
        else
        {
            for (int32_t i = 0; i < samples;) // the ring positions in at most two contiguous runs
            {
                const int32_t p = wrapRingPosition (position, i, ring);
                const int32_t run = std::min (samples - i, ring - p);
                finishTickRun (p, i, run, muted);
                i += run;
            }
            quietFinishedFrames = 0;
            writtenFinishedFrames = std::max (writtenFinishedFrames, samples);
            quietOutputSamples = 0;
            feedPassFollowers (position, samples);
        }
    }

    countDownPeriods (samples);
}

void ProcessingCore::runDueSteps ()
{
    if (tick.mixPeriod > 0 && tickCountdowns[2] <= 0 && mixRateCycles.load() > 0)
    {
        tickCountdowns[2] += tick.mixPeriod;
        engine->modulationTick (true, 0.0, lastOutputSample, tick.tempoBpm, true, true);
        modulationTickCount.fetch_add (1);
        mixRateCycles.fetch_sub (1);
    }
    while (tickCountdowns[0] < 1)
        modulationStep();
    while (tickCountdowns[1] < 1)
        processPeriodStep();
}

void ProcessingCore::countDownPeriods (int32_t samples)
{
    tickCountdowns[0] -= samples;
    tickCountdowns[1] -= samples;
    if (tick.mixPeriod > 0 && tickCountdowns[2] > 0)
        tickCountdowns[2] -= samples;
}

bool ProcessingCore::passIsSilent (int32_t position, int32_t samples) const
{
    if (!setup.skipSilence)
        return false;
    const int32_t ring = setup.workBufferSamples;
    const int32_t dryBehind = live.dryGainModulated ? std::max (tick.offsetSamples, 0) : 0;
    const int64_t readSpan = wrapRingPosition (tick.inputWrite, -int64_t { position }, ring) + int64_t { dryBehind };
    if (readSpan > tick.quietInputSamples)
        return false;
    const double gains[] = { tick.outputGainLeft, tick.outputGainRight, tick.gainOut, tick.wetFactor, dryGain };
    for (const double gain : gains)
        if (!std::isfinite (gain))
            return false; // 0 x infinity is not 0: the full pass says what it is
    for (int32_t i = 0; i < samples;)
    {
        const int32_t p = wrapRingPosition (position, i, ring);
        const int32_t run = std::min (samples - i, ring - p);
        if (!dsp::holdsOnlyZeros (outputRing->channel (0) + p, run) || !dsp::holdsOnlyZeros (outputRing->channel (1) + p, run))
            return false;
        i += run;
    }
    return true;
}

// The output ring keeps the players' zeros (gains times 0 and the dry
// path's 0 are 0; nothing clips); the feeds and the feedback buffer hold
// zeros; the followers and the meters step through silence.
void ProcessingCore::finishSilentPass (int32_t samples)
{
    // Without feedback only this pass's frames are ever read: every frame a
    // pass with sound wrote goes to zeros at once, so that a longer pass of
    // silence later finds them quiet too (a host's blocks of varying size
    // make passes of varying size). With feedback a longer pass reads the
    // frames past this one as the passes before left them.
    const int32_t zeroed = live.feedback ? samples : std::max (samples, writtenFinishedFrames);
    if (!finishedQuietOver (zeroed))
        for (int32_t channel = 0; channel < channelCount; ++channel)
        {
            std::fill_n (passFeeds->channel (channel), zeroed, 0.0);
            std::fill_n (dspBlocks[2]->channel (channel), zeroed, 0.0);
        }
    quietFinishedFrames = std::max (quietFinishedFrames, zeroed);
    lastOutputSample = 0.0;
    feedFollowersSilence (samples);
    stepMetersThroughSilence (samples);
}

void ProcessingCore::feedFollowersSilence (int32_t samples)
{
    const bool sideChainFeeds = tick.sideChainPresent && !sideChain[0].isEmpty () && !sideChain[1].isEmpty ();
    for (int16_t e = 0; e < ProgramEngine::evfCount; ++e)
        if (const CountedRef<EnvelopeFollowerModule> follower = engine->evfRef (e))
        {
            follower->feedSilence (samples, tick.sideChainPresent);
            if (sideChainFeeds)
                follower->feedSideChainSilence (samples, true);
        }
}

bool ProcessingCore::followersRestAtZero () const
{
    for (int16_t e = 0; e < ProgramEngine::evfCount; ++e)
        if (const CountedRef<EnvelopeFollowerModule> follower = engine->evfRef (e))
            if (!follower->restsAtZero ())
                return false;
    return true;
}

void ProcessingCore::stepMetersThroughSilence (int32_t samples)
{
    if (!metersTake (samples))
        return;
    std::array<EnvelopeFollowerModule*, meterFollowerCount> meters {};
    for (size_t m = 0; m < meterFollowerCount; ++m)
        meters[m] = meterFollowers[m].get ();
    EnvelopeFollowerModule::feedSilenceLanes (meters, samples);
}

bool ProcessingCore::metersTake (int32_t samples)
{
    if (metersRead.load (std::memory_order_relaxed) && metersRead.exchange (false, std::memory_order_relaxed))
        watchMeters ();
    resting.metersStill = meterSamplesLeft <= 0;
    if (meterSamplesLeft <= 0)
    {
        metersMissedSamples = true;
        return false;
    }
    meterSamplesLeft -= samples;
    return true;
}

void ProcessingCore::watchMeters ()
{
    if (metersMissedSamples)
        for (const CountedRef<EnvelopeFollowerModule>& meter : meterFollowers)
            meter->silence ();
    metersMissedSamples = false;
    meterSamplesLeft = static_cast<int64_t> (metersWatchSeconds * rate);
}

// One modulation period: with a ramp the buffer pair flips, the pair just
// selected takes the new vectors and its ramp table rises over the period
// (the players read the tables backwards from the ramp position).
//
// In real time the kernel-mix worker writes the new vectors: the tick mixes
// them into the pair that falls now (on a buffer its player does not read),
// and a later period, once they have landed, flips the ramp to them. The
// ramp thus runs whole periods, one behind; while the worker is still busy
// the pair that rose last plays on at full weight.
void ProcessingCore::modulationStep()
{
    tickCountdowns[0] += tick.periodInUse;
    bool rootFlipped = false;
    if (live.rampActive)
    {
        EventLock::Scoped hold (rampLock);
        if (rampFirst != nullptr && rampSecond != nullptr)
        {
            if (rampFollowsLanding)
                rootFlipped = flipRootForTheRamp();
            else
            {
                if (rampKernelPosted)
                {
                    // Offline again: the kernel mixed in real time rises first.
                    engine->finishKernelWrites();
                    flipRampTables();
                    rampKernelPosted = false;
                }
                bufferPairIndex = bufferPairIndex == 0 ? 1 : 0;
                if (engine->slot (0).root)
                    engine->slot (0).root->flipBuffers (bufferPairIndex); // the tick below mixes from the other pair
                std::swap (rampFirst, rampSecond);
                rampPosition = tickCountdowns[0];
            }
        }
    }
    const bool workerFree = ! engine->kernelWorkerTaken ();
    engine->modulationTick (true, static_cast<double> (tick.periodInUse), lastOutputSample, tick.tempoBpm,
                            tick.withinFade, false);
    if (const int64_t posted = engine->kernelBatchesPosted (); posted != mixPostsSeen)
    {
        // (a program's new engine counts from 0)
        const int64_t newPosts = posted > mixPostsSeen ? posted - mixPostsSeen : posted;
        kernelMixBatches.store (kernelMixBatches.load (std::memory_order_relaxed) + newPosts, std::memory_order_relaxed);
        mixPostsSeen = posted;
        kernelMixesMove = freeStepsSinceMixPost >= 0 && freeStepsSinceMixPost < 2;
        freeStepsSinceMixPost = 0;
    }
    else if (workerFree && freeStepsSinceMixPost >= 0)
        ++freeStepsSinceMixPost;
    if (rootFlipped)
    {
        EventLock::Scoped hold (rampLock);
        if (engine->kernelInFlight (0))
            rampKernelPosted = true;
        else
            flipRampTables(); // mixed at once (or not at all), as offline
    }
    modulationTickCount.fetch_add (1);
    modulationTicked.store (true);
}

// The ramp's half of a real-time period, before the tick: the kernels the
// worker finished land, a ramp kernel among them starts to rise, and with no
// writes left in flight the root selects the falling pair for the tick's
// mix. Returns whether the ramp flips after the tick.
bool ProcessingCore::flipRootForTheRamp()
{
    engine->landKernelWrites();
    if (rampKernelPosted && ! engine->kernelInFlight (0))
    {
        flipRampTables();
        rampKernelPosted = false;
    }
    if (engine->kernelWorkerTaken())
        return false; // the tick below could not post the ramp's next kernel
    if (VectorElement* root = engine->slot (0).root.get())
        root->flipBuffers (bufferPairIndex == 0 ? 1 : 0);
    return true;
}

void ProcessingCore::flipRampTables()
{
    bufferPairIndex = bufferPairIndex == 0 ? 1 : 0;
    std::swap (rampFirst, rampSecond);
    rampPosition = tickCountdowns[0];
}

void ProcessingCore::processPeriodStep()
{
    ProgramEngine& program = *engine;
    tickCountdowns[1] += tick.processPeriod;
    processStepCount.fetch_add (1);
    // An edit only when a result changes a control: a resting block makes
    // this step too, and the next one would not rest after an edit.
    if (const MidiControllerMap::Results results = midiMap->advance (tick.processPeriod); changesAnyControl (results))
        applyMidiResults (results);
    if (live.feedback)
        feedbackGain = program.numbers.feedbackFactor * normalOrZero (program.feedbackControl()->value());
    if (live.dryGainModulated)
    {
        const double value = program.gainDryControl()->value();
        dryGain = program.numbers.dryGainFactor * value * tick.gainOut;
        dryCompensation.store (program.flags.dryCompensation ? 1.0 - program.numbers.dryGainFactor * value : 1.0);
    }
    tickLookaheadOffset = live.lookaheadOffsetSamples;
    if (live.lookaheadSpanSamples > 0)
        tickLookaheadOffset = static_cast<int32_t> (
            std::trunc (program.lookaheadControl()->value() * live.lookaheadSpanSamples));
    const ModSourceTable& sources = *program.sources();
    for (int32_t i = 0; i < 4; ++i)
        sources.at (firstMeterSource + i)->setValue (normalOrZero (2.0 * meterFollowers[static_cast<size_t> (i)]->level() - 1.0));
    sources.at (panMeterSource)->setValue (normalOrZero (2.0 * meterFollowers[4]->level() - 1.0));
    sources.at (panMeterSource + 1)->setValue (normalOrZero (2.0 * meterFollowers[5]->level() - 1.0));
    clipFlag = false;
}

// The slots' players over one pass, from the input ring into the output ring.
void ProcessingCore::convolvePass (int32_t position, int32_t samples, int32_t subLength)
{
    const int32_t ring = setup.workBufferSamples;
    const bool wraps = position + samples > ring;
    double* inL = inputRing->channel (0) + position;
    double* inR = inputRing->channel (1) + position;
    double* outL = outputRing->channel (0) + position;
    double* outR = outputRing->channel (1) + position;
    if (wraps)
    {
        const int32_t first = ring - position;
        for (int32_t channel = 0; channel < channelCount; ++channel)
        {
            const double* from = inputRing->channel (channel);
            double* into = passInput->channel (channel);
            std::memcpy (into, from + position, sizeof (double) * static_cast<size_t> (first));
            std::memcpy (into + first, from, sizeof (double) * static_cast<size_t> (samples - first));
        }
        inL = passInput->channel (0);
        inR = passInput->channel (1);
        outL = passOutput->channel (0);
        outR = passOutput->channel (1);
    }

    convolveSpan (inL, inR, outL, outR, samples, subLength);

    if (wraps)
    {
        const int32_t first = ring - position;
        for (int32_t channel = 0; channel < channelCount; ++channel)
        {
            const double* from = passOutput->channel (channel);
            double* into = outputRing->channel (channel);
            std::memcpy (into + position, from, sizeof (double) * static_cast<size_t> (first));
            std::memcpy (into, from + first, sizeof (double) * static_cast<size_t> (samples - first));
        }
    }
}

// After a reset the players hear the input just before the tick position
// again (their output is dropped), so that the first output after standby
// holds the direct sound of the samples the bypass played last.
void ProcessingCore::primePlayers()
{
    primePlayersBefore (rings.tickPosition);
}

void ProcessingCore::primePlayersBefore (int32_t position)
{
    const int32_t engineBlock = std::max (live.engineBlock, 1);
    if (live.gainPadMode || live.activeSlots <= 0 || engineBlock > setup.dspBufferSamples)
        return;
    const int32_t passes = std::max (1, (live.programOffset + engineBlock) / engineBlock);
    const int32_t samples = std::min (passes * engineBlock, setup.dspBufferSamples / engineBlock * engineBlock);
    const int32_t ring = setup.workBufferSamples;
    const int32_t start = wrapRingPosition (position, -int64_t {samples}, ring);
    WorkTally::countPlayerPriming();
    const int32_t savedRampPosition = rampPosition;
    const ThreadPriority::OnBehalfOfAudio forTheAudioPath; // the engines' threads keep the audio thread's priority
    for (int32_t done = 0; done < samples; done += engineBlock)
    {
        for (int32_t channel = 0; channel < channelCount; ++channel)
        {
            const double* from = inputRing->channel (channel);
            double* into = passInput->channel (channel);
            for (int32_t i = 0, p = wrapRingPosition (start, done, ring); i < engineBlock; ++i, p = wrapRingPosition (p, 1, ring))
                into[i] = from[p];
        }
        convolveSpan (passInput->channel (0), passInput->channel (1), passOutput->channel (0), passOutput->channel (1),
                      engineBlock, setup.zeroLatency ? engineBlock : -1);
    }
    rampPosition = savedRampPosition;
}

bool ProcessingCore::playersRest () const
{
    if (live.gainPadMode)
        return true; // no player runs: the pads of silence are silence
    for (int16_t s = 0; s < live.slotCount; ++s)
        if ((s < live.activeSlots || live.swapsInputs (s))
            && (!slots[static_cast<size_t> (s)].player || !slots[static_cast<size_t> (s)].player->restsInSilence ()))
            return false;
    return true;
}

// The resting blocks' samples (passRestingBlock), as their resting passes
// would have taken them: the countdowns move on by the samples after the
// last block that made steps (none fell due in them), the players pass
// silence in passes of the engine block, the followers at rest at 0 count
// what they did not take then, and the meters (not watched) note what they
// missed.
void ProcessingCore::payOwedTickPasses ()
{
    const int32_t owed = std::exchange (resting.owedTick, 0);
    feedFollowersSilence (std::exchange (resting.owedFollower, 0));
    countDownOwedPeriods ();
    if (owed <= 0)
        return;
    passSilence (owed);
    stepMetersThroughSilence (owed);
}

void ProcessingCore::passSilence (int32_t samples)
{
    const int32_t engineBlock = std::max (live.engineBlock, 1);
    for (int32_t done = 0; done < samples;)
    {
        const int32_t pass = std::min (engineBlock, samples - done);
        passSilentSpan (pass, pass);
        done += pass;
    }
}

void ProcessingCore::countDownOwedPeriods ()
{
    const int32_t owed = std::exchange (resting.owedCountdown, 0);
    tickCountdowns[0] -= owed;
    tickCountdowns[1] -= owed;
    if (resting.mixCounts)
        tickCountdowns[2] -= owed;
}

// The calls convolveSpan makes without a ramp or a hybrid pair (engineRests
// rules those out), made without buffers.
void ProcessingCore::passSilentSpan (int32_t samples, int32_t subLength)
{
    if (live.gainPadMode)
        return;
    ProgramEngine& program = *engine;
    const auto kernelLeft = [&] (int16_t s) { return program.slot (s).workingLeft; };
    const auto kernelRight = [&] (int16_t s) { return program.slot (s).workingRight; };
    const auto swaps = [&] (int16_t s) { return live.swapsInputs (s); };
    const int16_t active = live.activeSlots;
    if (active == 1 && !swaps (0))
        slots[0].player->passSilence (false, kernelLeft (0), kernelRight (0), subLength, subLength);
    else
        for (int16_t s = 0; s < active; ++s)
            if (!swaps (s))
                slots[static_cast<size_t> (s)].player->passSilence (true, kernelLeft (s), kernelRight (s), samples, subLength);
    for (int16_t s = 0; s < live.slotCount; ++s)
        if (swaps (s))
            slots[static_cast<size_t> (s)].player->passSilence (true, kernelLeft (s), kernelRight (s), samples, subLength);
}

void ProcessingCore::convolveSpan (double* inL, double* inR, double* outL, double* outR, int32_t samples,
                                   int32_t subLength)
{
    ProgramEngine& program = *engine;
    double* preL = dspBlocks[0]->channel (0);
    double* preR = dspBlocks[0]->channel (1);
    double* tempL = dspBlocks[1]->channel (0);
    double* tempR = dspBlocks[1]->channel (1);
    TimingAccumulator& a = tickTiming;
    TimingAccumulator& b = diagnosticTiming;
    const int16_t active = live.activeSlots;
    const auto rampSlot = static_cast<int16_t> (slots.size() - 1);
    const auto kernelLeft = [&] (int16_t s) { return program.slot (s).workingLeft; };
    const auto kernelRight = [&] (int16_t s) { return program.slot (s).workingRight; };
    const auto fadeIn = [&] (int16_t s) { return asFadeSize (slots[static_cast<size_t> (s)].fadeInSamples); };
    const auto fadeOut = [&] (int16_t s) { return asFadeSize (slots[static_cast<size_t> (s)].fadeOutSamples); };
    // A slot that swaps its inputs is a path of its own: it hears the right
    // input on its left and the left on its right, is no harmonic order, and
    // plays after them (adding), whether HDIM counts it or not.
    const auto swaps = [&] (int16_t s) { return live.swapsInputs (s); };
    const bool slot0Swaps = swaps (0);
    double* const firstL = slot0Swaps ? inR : inL;
    double* const firstR = slot0Swaps ? inL : inR;

    const double* first = nullptr;
    const double* second = nullptr;
    if (live.rampActive && ! live.hybrid)
    {
        EventLock::Scoped hold (rampLock);
        first = rampFirst;
        second = rampSecond;
    }
    const bool ramp = first != nullptr && second != nullptr;
    bool written = true; // the output holds this span's first path

    if (live.gainPadMode)
    {
        const double padL = live.padLeft != nullptr ? *live.padLeft : 1.0;
        const double padR = live.padRight != nullptr ? *live.padRight : 1.0;
        for (int32_t i = 0; i < samples; ++i)
        {
            outL[i] = inL[i] * padL;
            outR[i] = inR[i] * padR;
        }
        return;
    }
    const bool slot0Played = active > 0 && (ramp || live.hybrid); // with its ramp or hybrid pair
    if (active <= 0)
        written = false;
    else if (live.hybrid)
    {
        written = false;
        for (int16_t s = 0; s < active; ++s)
            if (! swaps (s))
            {
                slots[static_cast<size_t> (s)].player->processBlockSplit (false, ! written, inL, inR, outL, outR,
                                                                         kernelLeft (s), kernelRight (s), preL, preR,
                                                                         tempL, tempR, samples, a, b, subLength);
                written = true;
            }
        const int16_t hybridSlot = program.hybridSlotIndex();
        slots[static_cast<size_t> (rampSlot)].player->processBlockSplit (true, ! written, firstL, firstR, outL, outR,
                                                                        kernelLeft (hybridSlot), kernelRight (hybridSlot),
                                                                        preL, preR, tempL, tempR, samples, a, b, subLength);
    }
    else if (! ramp)
    {
        written = false;
        if (active == 1 && ! slot0Swaps)
        {
            slots[0].player->process (inL, inR, outL, outR, kernelLeft (0), kernelRight (0), a, b, fadeIn (0),
                                      fadeOut (0), subLength);
            written = true;
        }
        else
            for (int16_t s = 0; s < active; ++s)
                if (! swaps (s))
                {
                    // The first harmonic order takes the input itself and writes.
                    slots[static_cast<size_t> (s)].player->processBlock (! written, inL, inR, outL, outR, kernelLeft (s),
                                                                        kernelRight (s), preL, preR, tempL, tempR,
                                                                        samples, a, b, fadeIn (s), fadeOut (s), subLength);
                    written = true;
                }
    }
    else
    {
        // The first slot plays its pair 0 through the first ramp pointer and
        // its pair 1 (on the ramp slot's player) through the second.
        int32_t firstIndex = rampPosition;
        EnginePlayer& rampPlayer = *slots[static_cast<size_t> (rampSlot)].player;
        if (active == 1)
        {
            slots[0].player->processWindowed (true, firstL, firstR, outL, outR, kernelLeft (0), kernelRight (0), tempL,
                                              tempR, first, &firstIndex, a, b, subLength);
            rampPlayer.processWindowed (false, firstL, firstR, outL, outR, program.slot (0).secondLeft,
                                        program.slot (0).secondRight, tempL, tempR, second, &rampPosition, a, b,
                                        subLength);
        }
        else
        {
            slots[0].player->processBlockWindowed (true, firstL, firstR, outL, outR, kernelLeft (0), kernelRight (0),
                                                   preL, preR, tempL, tempR, first, &firstIndex, samples, a, b,
                                                   subLength);
            rampPlayer.processBlockWindowed (false, firstL, firstR, outL, outR, program.slot (0).secondLeft,
                                             program.slot (0).secondRight, preL, preR, tempL, tempR, second,
                                             &rampPosition, samples, a, b, subLength);
            if (! slot0Swaps)
                for (int16_t s = 1; s < active; ++s)
                    if (! swaps (s))
                        slots[static_cast<size_t> (s)].player->processBlockSplit (false, false, inL, inR, outL, outR,
                                                                                 kernelLeft (s), kernelRight (s), preL,
                                                                                 preR, tempL, tempR, samples, a, b,
                                                                                 subLength);
        }
    }

    // The swapped slots (slot 0 may have played above with its ramp or hybrid pair).
    const int16_t firstSwapped = slot0Played && slot0Swaps ? 1 : 0;
    for (int16_t s = firstSwapped; s < live.slotCount; ++s)
        if (swaps (s))
        {
            slots[static_cast<size_t> (s)].player->processBlockSplit (true, ! written, inR, inL, outL, outR,
                                                                     kernelLeft (s), kernelRight (s), preL, preR, tempL,
                                                                     tempR, samples, a, b, subLength);
            written = true;
        }
    if (! written)
    {
        std::fill (outL, outL + samples, 0.0);
        std::fill (outR, outR + samples, 0.0);
    }
}

// The output frames of the pass at count contiguous ring positions from
// firstPosition (indices from firstIndex in the pass): gains, the dry
// signal, clip protection.
void ProcessingCore::finishTickRun (int32_t firstPosition, int32_t firstIndex, int32_t count, bool& muted)
{
    // The members a frame reads held in locals for the run: the stores into
    // the rings and buffers below may not change them.
    const int32_t ring = setup.workBufferSamples;
    double* const outL = outputRing->channel (0);
    double* const outR = outputRing->channel (1);
    const double* const inL = inputRing->channel (0);
    const double* const inR = inputRing->channel (1);
    double* const feedL = passFeeds->channel (0);
    double* const feedR = passFeeds->channel (1);
    double* const finishedL = dspBlocks[2]->channel (0);
    double* const finishedR = dspBlocks[2]->channel (1);
    const double gainLeft = tick.outputGainLeft;
    const double gainRight = tick.outputGainRight;
    const double gainOut = tick.gainOut;
    const double wetFactor = tick.wetFactor;
    const bool dryAdded = live.dryGainModulated;
    const int64_t dryOffset = -int64_t {tick.offsetSamples};
    const double dry = dryGain;
    const double protection = setup.protectionFactor;

    for (int32_t k = 0; k < count; ++k)
    {
        const int32_t p = firstPosition + k;
        const int32_t i = firstIndex + k;
        const double xL = outL[p] * gainLeft;
        const double xR = outR[p] * gainRight;
        feedL[i] = xL;
        feedR[i] = xR;

        double yL = xL * gainOut * wetFactor;
        double yR = xR * gainOut * wetFactor;
        if (dryAdded)
        {
            const int32_t q = wrapRingPosition (p, dryOffset, ring);
            yL += inL[q] * dry;
            yR += inR[q] * dry;
        }

        // Clip protection on the magnitude: above 1 the overflow is reported
        // (once per tick), above the protection factor the tick's rest is silent.
        if (! muted && (std::abs (yL) > 1.0 || std::abs (yR) > 1.0))
        {
            if (! overflowNoted)
            {
                overflowNoted = true;
                overflowFlag.set (1);
                overflowSinceMicros.store (os::microsecondClock());
            }
            clipFlag = true;
            if (std::abs (yL) > protection || std::abs (yR) > protection || ! std::isfinite (yL) || ! std::isfinite (yR))
                muted = true;
        }
        if (muted)
        {
            yL = 0.0;
            yR = 0.0;
        }
        outL[p] = yL;
        outR[p] = yR;
        finishedL[i] = yL;
        finishedR[i] = yR;
    }
    if (count > 0)
        lastOutputSample = finishedL[firstIndex + count - 1];
}

// The pass's frames to the program's envelope followers and the meters, a
// block per follower: each follower's samples are those the frames would
// give it one by one, and none is read before the pass ends.
void ProcessingCore::feedPassFollowers (int32_t position, int32_t samples)
{
    const int32_t ring = setup.workBufferSamples;
    const double* inL = inputRing->channel (0);
    const double* inR = inputRing->channel (1);
    const double* xL = passFeeds->channel (0);
    const double* xR = passFeeds->channel (1);
    const double* yL = dspBlocks[2]->channel (0);
    const double* yR = dspBlocks[2]->channel (1);

    // The lookahead reads input the block wrote before the snapshot: the tick
    // positions run the lookahead room behind W. The ring positions of the
    // pass wrap at most once: two runs of contiguous frames.
    const int32_t lookahead = std::clamp (tickLookaheadOffset, 0, lookaheadRoom());
    const bool sideChainFeeds = tick.sideChainPresent && ! sideChain[0].isEmpty() && ! sideChain[1].isEmpty();
    for (int16_t e = 0; e < ProgramEngine::evfCount; ++e)
    {
        const CountedRef<EnvelopeFollowerModule> follower = engine->evfRef (e);
        if (! follower)
            continue;
        for (int32_t i = 0; i < samples;)
        {
            const int32_t q = wrapRingPosition (position, int64_t {lookahead} + i, ring);
            const int32_t run = std::min (samples - i, ring - q);
            follower->feedMainBlock (inL + q, inR + q, xL + i, xR + i, run, tick.sideChainPresent);
            if (sideChainFeeds)
                follower->feedSideChainBlock (sideChain[0].doubles() + q, sideChain[1].doubles() + q, xL + i, xR + i,
                                              run, true);
            i += run;
        }
    }

    // The meters' inputs a stretch at a time, their followers stepped side by
    // side; the input ring's positions in at most two contiguous runs.
    if (!metersTake (samples))
        return;
    constexpr int32_t stretchFrames = 64;
    std::array<std::array<double, stretchFrames>, meterFollowerCount> meterInputs;
    std::array<EnvelopeFollowerModule*, meterFollowerCount> meters {};
    std::array<const double*, meterFollowerCount> inputs {};
    for (size_t m = 0; m < meterFollowerCount; ++m)
    {
        meters[m] = meterFollowers[m].get();
        inputs[m] = meterInputs[m].data();
    }
    for (int32_t i = 0; i < samples;)
    {
        const int32_t p = wrapRingPosition (position, i, ring);
        const int32_t run = std::min ({samples - i, ring - p, stretchFrames});
        for (int32_t k = 0; k < run; ++k)
        {
            meterInputs[0][k] = meterSample (inL[p + k]);
            meterInputs[1][k] = meterSample (inR[p + k]);
            meterInputs[2][k] = meterSample (yL[i + k]);
            meterInputs[3][k] = meterSample (yR[i + k]);
            meterInputs[4][k] = meterSample (0.5 * inL[p + k] + 0.5 * inR[p + k]);
            meterInputs[outputMeter][k] = meterSample (0.5 * xL[i + k] + 0.5 * xR[i + k]);
        }
        EnvelopeFollowerModule::feedMainLanes (meters, inputs, run);
        i += run;
    }
}

int32_t ProcessingCore::lookaheadRoom() const
{
    return setup.forceOffsetMicros >= 0 ? std::max (setup.lookaheadSamples, 0) : 0;
}

// ---- Ticks outside the block processing ----

void ProcessingCore::ghostTick (int32_t frames, double tempo)
{
    const EditNote noteEdit (*this);
    if (dead || isInStandby() || frames <= 0)
        return;
    lockProcess();
    if (! jobLock.tryAcquire())
    {
        unlockProcess(); // engine work holds it: the modulation runs on the next call
        return;
    }
    dsp::ScopedNoDenormals noDenormals;
    // As in the program tick: a settle served here leaves its kernel writes
    // to the kernel-mix worker.
    engine->setKernelWritesDeferred (true);
    serveSettleRequests();
    const double bpm = tempo != 0.0 && std::isfinite (tempo) ? tempo : nextTick.tempoBpm;
    tickCountdowns[0] -= frames;
    while (tickCountdowns[0] <= 0)
    {
        tickCountdowns[0] += std::max (rates.periodInUse, 1);
        engine->modulationTick (true, static_cast<double> (rates.periodInUse), 0.0, bpm, false, false);
        modulationTickCount.fetch_add (1);
    }
    engine->setKernelWritesDeferred (false);
    unlockBoth();
}

void ProcessingCore::modulationSettle()
{
    if (dead || isInStandby())
        return;
    logPendingRateChange();
    settleTick();
}

void ProcessingCore::settleTick()
{
    const EditNote noteEdit (*this);
    lockBoth();
    if (settleHook)
        settleHook();
    engine->modulationTick (true, 0.0, 0.0, 0.0, true, false);
    modulationTickCount.fetch_add (1);
    unlockBoth();
}

void ProcessingCore::setControlValue (int32_t index, double normalized, bool bankZero)
{
    const EditNote noteEdit (*this);
    if (dead || isNotStarted())
        return;
    logPendingRateChange();
    const CountedRef<ProgramControl> control = engine->controlRef (index);
    if (! control)
        return;
    const TargetBank bank = bankZero ? TargetBank::bankZero : TargetBank::current;
    const double before = control->normalized (bank);
    control->setNormalized (normalized, bank);
    if (control->normalized (bank) != before)
    {
        chunkChanged.store (true);
        overflowFlag.set (0);
    }
}

uint64_t ProcessingCore::controlWriteCount () const
{
    if (dead)
        return 0;
    uint64_t writes = 0;
    for (int32_t i = 0; i < ProgramEngine::controlCount; ++i)
        if (const CountedRef<ProgramControl> control = engine->controlRef (i))
            writes += control->writeCount ();
    return writes;
}

void ProcessingCore::setControlStepDivisor (int32_t index, int32_t n)
{
    if (dead)
        return;
    if (const CountedRef<ProgramControl> control = engine->controlRef (index))
        control->setStepDivisor (n);
}

int16_t ProcessingCore::loadPercent (int32_t meter)
{
    if (dead)
        return 0;
    logPendingRateChange();
    const size_t which = meter == 1 ? 1 : 0;
    if (jobLock.tryAcquire())
    {
        {
            EventLock::Scoped hold (meterLock);
            // Work under one percent still shows as 1: 0 reads as "at rest".
            const double share = timingMeters[which] * 100.0 * rate;
            const double percent = share > 0.0 && share < 1.0 ? 1.0 : std::trunc (share);
            loadPercents[which] = static_cast<int16_t> (std::clamp (percent, -32768.0, 32767.0));
        }
        jobLock.release();
    }
    EventLock::Scoped hold (meterLock);
    return loadPercents[which];
}
