// The audio path: a host block cross-faded between the bypass path and the
// block processing, the bypass path that keeps the processing delay, and
// the block processing that stages the gains, feeds the input ring, hands
// whole DSP blocks to the program-rate tick (inline, or posted to the
// worker) and reads the output ring.
//
// Real-time rules: nothing here allocates, logs or touches a file; a quality
// change only switches to ramp tables made beforehand and leaves its log
// line in a record for the next non-audio call. In real time the block never
// waits for the worker: a tick is posted only when the job lock is free (its
// samples otherwise wait for the next post), the output ring is read only up
// to the worker position P, and output that is not ready is silence counted
// as a late tick. Offline (host level 4) the block waits for the worker.
#include "core/processing/ProcessingCore.h"

#include "platform/dsp/DspFft.h"
#include "platform/dsp/DspMemory.h"
#include "platform/os/OsClock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

namespace
{

constexpr int32_t offlineLevel = 4;
constexpr double smallestInput = 1e-300;
// An inline tick waits at most this long for a job lock that a control
// thread holds for a moment (a load figure); then the block is dropped.
constexpr uint64_t jobLockPatienceMicros = 500;
// Resting blocks owe the players at most this many engine blocks of
// passes (a few tens of microseconds of the tick that pays them), and at
// most this many seconds: the control thread's resting look (every four
// seconds) closes the resting blocks anyway, and each paying tick finds the
// engine's state cold, so fewer of them cost less.
constexpr int32_t maxOwedPasses = 512;
constexpr int32_t maxOwedSeconds = 4;

// Inputs of magnitude at most 1e-300, and values that are not finite (a NaN
// would poison the convolution and the feedback for seconds), count as 0.
double cleanInput (double x)
{
    return std::abs (x) > smallestInput && std::isfinite (x) ? x : 0.0;
}

int32_t advance (int32_t position, int32_t samples, int32_t ringLength)
{
    position += samples;
    return position >= ringLength ? position - ringLength : position;
}

} // namespace

// ---- Host buffers ----

double ProcessingCore::HostBuffers::input (int32_t channel, int32_t i) const
{
    const int32_t at = offset + i;
    return isDouble ? doubleInputs[channel][at] : static_cast<double> (floatInputs[channel][at]);
}

void ProcessingCore::HostBuffers::put (int32_t channel, int32_t i, double value, bool replacing) const
{
    const int32_t at = offset + i;
    if (isDouble)
    {
        double& out = doubleOutputs[channel][at];
        out = replacing ? value : out + value;
        return;
    }
    float& out = floatOutputs[channel][at];
    out = replacing ? static_cast<float> (value) : out + static_cast<float> (value);
}

namespace
{
template <typename Sample>
void cleanHostInputRun (const Sample* from, int32_t count, double gain, double* to)
{
    for (int32_t i = 0; i < count; ++i)
        to[i] = cleanInput (static_cast<double> (from[i])) * gain;
}

template <typename Sample>
void putHostOutputRun (const double* values, int32_t count, bool replacing, Sample* to)
{
    if (replacing)
        for (int32_t i = 0; i < count; ++i)
            to[i] = static_cast<Sample> (values[i]);
    else
        for (int32_t i = 0; i < count; ++i)
            to[i] = to[i] + static_cast<Sample> (values[i]);
}
} // namespace

void ProcessingCore::HostBuffers::inputRun (int32_t channel, int32_t i, int32_t count, double gain, double* to) const
{
    const int32_t at = offset + i;
    if (isDouble)
        cleanHostInputRun (doubleInputs[channel] + at, count, gain, to);
    else
        cleanHostInputRun (floatInputs[channel] + at, count, gain, to);
}

bool ProcessingCore::HostBuffers::isSilent (int32_t i, int32_t count, int32_t channels) const
{
    const int32_t at = offset + i;
    for (int32_t channel = 0; channel < channels; ++channel)
        if (isDouble ? !dsp::holdsOnlyZeros (doubleInputs[channel] + at, count)
                     : !dsp::holdsOnlyZeros (floatInputs[channel] + at, count))
            return false;
    return true;
}

void ProcessingCore::HostBuffers::putRun (int32_t channel, int32_t i, int32_t count, const double* values,
                                          bool replacing) const
{
    const int32_t at = offset + i;
    if (isDouble)
        putHostOutputRun (values, count, replacing, doubleOutputs[channel] + at);
    else
        putHostOutputRun (values, count, replacing, floatOutputs[channel] + at);
}

ProcessingCore::HostBuffers ProcessingCore::HostBuffers::from (int32_t samples) const
{
    HostBuffers later = *this;
    later.offset += samples;
    return later;
}

void ProcessingCore::silence (const HostBuffers& io, int32_t from, int32_t n, bool replacing) const
{
    if (!replacing || n <= 0)
        return;
    const int32_t at = io.offset + from;
    for (int32_t channel = 0; channel < channelCount; ++channel)
        if (io.isDouble)
            std::fill_n (io.doubleOutputs[channel] + at, n, 0.0);
        else
            std::fill_n (io.floatOutputs[channel] + at, n, 0.0f);
}

// ---- The host block ----

void ProcessingCore::processBlock (const float* const* inputs, float* const* outputs, int32_t frames, bool replacing,
                                   int32_t level, double tempo, int32_t channels)
{
    HostBuffers io;
    io.floatInputs = inputs;
    io.floatOutputs = outputs;
    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || frames <= 0)
        return;
    if (inputs == nullptr || inputs[0] == nullptr || inputs[1] == nullptr)
        return silence (io, 0, frames, replacing);
    if (channels >= 4 && (inputs[2] == nullptr || inputs[3] == nullptr))
        channels = 2;
    processHostBlock (io, frames, replacing, level, tempo, channels);
}

void ProcessingCore::processBlock (const double* const* inputs, double* const* outputs, int32_t frames,
                                   bool replacing, int32_t level, double tempo, int32_t channels)
{
    HostBuffers io;
    io.isDouble = true;
    io.doubleInputs = inputs;
    io.doubleOutputs = outputs;
    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || frames <= 0)
        return;
    if (inputs == nullptr || inputs[0] == nullptr || inputs[1] == nullptr)
        return silence (io, 0, frames, replacing);
    if (channels >= 4 && (inputs[2] == nullptr || inputs[3] == nullptr))
        channels = 2;
    processHostBlock (io, frames, replacing, level, tempo, channels);
}

void ProcessingCore::processHostBlock (const HostBuffers& io, int32_t frames, bool replacing, int32_t level,
                                       double tempo, int32_t channels)
{
    if (passRestingBlock (io, frames, replacing, level, tempo, channels))
        return;
    processAwakeBlock (io, frames, replacing, level, tempo, channels);
    resting.editsAfterBlock = programEdits.load (std::memory_order_acquire);
}

bool ProcessingCore::passRestingBlock (const HostBuffers& io, int32_t frames, bool replacing, int32_t level,
                                       double tempo, int32_t channels)
{
    // The cheap refusals first, without the lock: a block with anything to
    // do runs in full.
    if (!resting.open.load (std::memory_order_acquire) || level != resting.level || channels != resting.hostChannels
        || frames > resting.framesLimit || programEdits.load (std::memory_order_acquire) != resting.editsAfterBlock)
        return false;
    // The lock itself, not tryLockProcess: that notes another holder, which
    // closes the gate this block is passing.
    if (!processLock.tryAcquire ())
        return false;
    // A modulation, process or mix period that falls due in the block makes
    // its steps here, as the block's own tick would have (with its values,
    // before anything that comes later); only the players' passes are owed.
    // The steps read the followers: while one still falls, the block runs.
    const int32_t owed = resting.owedTick + frames;
    const bool stepsDue = resting.owedCountdown + frames >= resting.countdownRoom;
    bool rests = resting.open.load (std::memory_order_relaxed) && owed < resting.owedRoom
                 && (!stepsDue || (resting.stepsMayRun && !resting.followersFall))
                 && restsInChunk (io, 0, frames, channels);
    if (rests && tempo != 0.0 && std::isfinite (tempo))
        tempoBpm = tempo;
    // A follower still falling takes the block's silence now, as the tick
    // would (its fall follows its settings of the moment); once all rest at
    // 0 their counts are owed too.
    bool fed = false;
    bool passed = false;
    if (rests && (resting.followersFall || stepsDue))
    {
        rests = jobLock.tryAcquire ();
        if (rests)
        {
            if (stepsDue)
                passed = runRestingSteps (frames);
            else
            {
                feedFollowersSilence (frames + std::exchange (resting.owedFollower, 0));
                resting.followersFall = !followersRestAtZero ();
                fed = true;
            }
            jobLock.release ();
        }
    }
    if (rests)
    {
        if (!stepsDue)
            resting.owedCountdown += frames;
        if (!fed)
            resting.owedFollower += frames;
        resting.owedTick = passed ? 0 : owed;
        resting.owedRing += frames;
    }
    processLock.release ();
    if (!rests)
        return false;
    silence (io, 0, frames, replacing);
    lastBlockMicros.store (os::microsecondClock ());
    restedSamples.store (restedSamples.load (std::memory_order_relaxed) + frames, std::memory_order_relaxed);
    processedFlag.store (true);
    return true;
}

// After a block that found the engine resting (restReady): whether the next
// blocks of silence may pass resting, the tick having nothing else to do in
// them. [audio] process lock
void ProcessingCore::openRestingBlocks (int32_t level, int32_t channels, bool ticked)
{
    const int32_t ring = setup.workBufferSamples;
    const bool allowed = restReady && level != offlineLevel && !dead && !clearingDelayLines && !primeOnNextTick
                         && !periodChangePending.load () && quietInputSamples >= ring && quietOutputSamples >= ring
                         && resting.metersStill && !isInStandby ();
    if (!allowed)
        return;
    resting.level = level;
    resting.hostChannels = channels;
    resting.framesLimit = setup.autoHostBuffer ? std::max (largestHostBlock, 0) : std::numeric_limits<int32_t>::max ();
    resting.mixCounts = tick.mixPeriod > 0;
    resting.countdownRoom = countdownRoom ();
    // maxOwedSeconds, and at most maxOwedPasses engine blocks, bound the
    // passes the paying tick makes at once. A resting block makes the steps
    // due only with values this block's tick took: a block without a tick
    // may hold those of an earlier block.
    resting.owedRoom = std::min (maxOwedSeconds * std::max (rate, 0), maxOwedPasses * std::max (live.engineBlock, 1));
    resting.stepsMayRun = ticked;
    resting.tick = tick;
    resting.open.store (true, std::memory_order_release);
    // A reader that asked for the meters meanwhile has them stepped again.
    if (metersRead.load ())
        closeRestingBlocks ();
}

int32_t ProcessingCore::countdownRoom () const
{
    return std::min ({ tickCountdowns[0], tickCountdowns[1],
                       resting.mixCounts ? tickCountdowns[2] : std::numeric_limits<int32_t>::max () });
}

// The periods due in a resting block, in the passes its tick would have made
// from its start: the steps with the values of the last tick (the tempo of
// this block), as a real-time resting tick makes them (kernel mixes go to
// the worker, held while the kernels move). The countdowns first take the
// owed samples before the block, in which none fell due. While the worker
// writes kernels, a pass may land them, which changes what the players
// play: the players then first pass the samples owed before it, with the
// kernels they had, and the block's own passes follow as its tick's would
// (true: the block owes them no passes). [audio] both core locks held
bool ProcessingCore::runRestingSteps (int32_t frames)
{
    const TickValues current = std::exchange (tick, resting.tick);
    tick.tempoBpm = tempoBpm;
    countDownOwedPeriods ();
    engine->setKernelWritesDeferred (true);
    engine->holdKernelMixes (kernelMixesMove);
    // The block's chunks end where the input ring does (chunkLimit), and
    // each chunk's tick starts its passes.
    const int32_t ring = setup.workBufferSamples;
    const int32_t engineBlock = std::max (live.engineBlock, 1);
    int32_t write = advance (rings.inputWrite, resting.owedRing % ring, ring);
    bool passing = false;
    int32_t unpassed = 0;
    for (int32_t done = 0; done < frames;)
    {
        const int32_t chunk = std::min ({ frames - done, ring - write, ring - 1 });
        for (int32_t inChunk = 0; inChunk < chunk;)
        {
            const int32_t pass = std::min (engineBlock, chunk - inChunk);
            runDueSteps ();
            if (!passing && engine->kernelWritesInFlight ())
            {
                payOwedTickPasses ();
                passSilence (unpassed);
                passing = true;
            }
            engine->landKernelWrites ();
            if (passing)
                passSilentSpan (pass, pass);
            else
                unpassed += pass;
            countDownPeriods (pass);
            inChunk += pass;
        }
        done += chunk;
        write = advance (write, chunk, ring);
    }
    engine->setKernelWritesDeferred (false);
    if (passing)
        stepMetersThroughSilence (frames);
    tick = current;
    resting.countdownRoom = countdownRoom ();
    return passing;
}

// The ring positions move on by the resting blocks' samples, as those
// blocks would have moved them.
void ProcessingCore::payOwedRingPositions ()
{
    const int32_t owed = std::exchange (resting.owedRing, 0);
    if (owed <= 0)
        return;
    const int32_t ring = setup.workBufferSamples;
    rings.inputWrite = advance (rings.inputWrite, owed % ring, ring);
    rings.tickWritten = advance (rings.tickWritten, owed % ring, ring);
    rings.tickPosition = advance (rings.tickPosition, owed % ring, ring);
    rings.outputRead = advance (rings.outputRead, owed % ring, ring);
    EventLock::Scoped hold (ringLock);
    rings.workerPosition = advance (rings.workerPosition, owed % ring, ring);
}

void ProcessingCore::processAwakeBlock (const HostBuffers& io, int32_t frames, bool replacing, int32_t level,
                                        double tempo, int32_t channels)
{
    const EditNote noteEdit (*this);
    if (dead)
        return silence (io, 0, frames, replacing);
    channels = channels >= 4 ? 4 : 2;
    lastBlockMicros.store (os::microsecondClock());
    if (tempo != 0.0 && std::isfinite (tempo))
        tempoBpm = tempo;
    if (setup.autoHostBuffer && frames < setup.dspBufferSamples)
        largestHostBlock = std::max (largestHostBlock, frames);

    // The block goes stretch by stretch: fade stretches mix both paths, the
    // rest takes the path the standby flag chooses. A standby switch between
    // the choice and the path's own lock makes the path decline; the choice
    // is then made again (at most twice).
    int32_t done = 0;
    int declined = 0;
    while (done < frames && declined < 3)
    {
        const HostBuffers rest = io.from (done);
        const int32_t remaining = frames - done;
        const FadeStep step = takeFadeStep (remaining);
        if (step.frames > 0)
        {
            runFade (rest, replacing, level, step);
            done += step.frames;
            continue;
        }
        if (isInStandby() ? bypassPath (rest, remaining, replacing, false)
                          : processWithRate (rest, remaining, replacing, level, channels, false))
            return;
        ++declined;
    }
    silence (io, done, frames - done, replacing);
}

// The next stretch of a running fade, its counters moved past it. A fade
// into processing first holds (bypass only) until the processed path plays
// new ticks; a stretch never outgrows the fade's scratch buffers.
ProcessingCore::FadeStep ProcessingCore::takeFadeStep (int32_t frames)
{
    FadeStep step;
    EventLock::Scoped hold (fadeLock);
    if (fadeIntoProcessing >= 0 && processingFadeHold > 0)
    {
        step.frames = std::min ({frames, processingFadeHold, setup.fadeOutSamples});
        processingFadeHold -= step.frames;
        step.counter = fadeIntoProcessing;
        step.intoProcessing = true;
        step.held = true;
        return step;
    }
    if (fadeIntoProcessing < 0 && fadeIntoBypass < 0)
        return step;
    step.intoProcessing = fadeIntoProcessing >= 0;
    int32_t& running = step.intoProcessing ? fadeIntoProcessing : fadeIntoBypass;
    step.counter = running;
    step.frames = std::min (frames, running + 1);
    running -= step.frames;
    return step;
}

bool ProcessingCore::fadePending()
{
    EventLock::Scoped hold (fadeLock);
    return fadeIntoProcessing >= 0 || fadeIntoBypass >= 0;
}

// The stretch mixes both paths: v = table[counter - l] of the processed
// result and 1 - v of the bypass (the tables are read backwards, so that
// processing fades in with table 1 and out with table 2); a held stretch
// plays the bypass alone while both paths run on.
void ProcessingCore::runFade (const HostBuffers& io, bool replacing, int32_t level, const FadeStep& step)
{
    const int32_t fadeFrames = step.frames;
    double* bypassed[channelCount] = {fadeBypassResult->channel (0), fadeBypassResult->channel (1)};
    double* processed[channelCount] = {fadeProcessResult->channel (0), fadeProcessResult->channel (1)};

    // Both paths read doubles: float input is converted into the
    // processing scratch first and processed there in place.
    const double* hostInputs[channelCount] = {nullptr, nullptr};
    HostBuffers fromInput;
    fromInput.isDouble = true;
    if (io.isDouble)
    {
        hostInputs[0] = io.doubleInputs[0] + io.offset;
        hostInputs[1] = io.doubleInputs[1] + io.offset;
    }
    else
    {
        for (int32_t channel = 0; channel < channelCount; ++channel)
            for (int32_t i = 0; i < fadeFrames; ++i)
                processed[channel][i] = io.input (channel, i);
        hostInputs[0] = processed[0];
        hostInputs[1] = processed[1];
    }
    fromInput.doubleInputs = hostInputs;

    HostBuffers intoBypassed = fromInput;
    intoBypassed.doubleOutputs = bypassed;
    bypassPath (intoBypassed, fadeFrames, true, true);
    HostBuffers intoProcessed = fromInput;
    intoProcessed.doubleOutputs = processed;
    processWithRate (intoProcessed, fadeFrames, true, level, channelCount, true);

    const double* table = step.intoProcessing ? fadeOutTable.doubles() : fadeInTable.doubles();
    for (int32_t l = 0; l < fadeFrames; ++l)
    {
        const double v = step.held ? 0.0 : table[step.counter - l];
        for (int32_t channel = 0; channel < channelCount; ++channel)
            io.put (channel, l, (1.0 - v) * bypassed[channel][l] + v * processed[channel][l], replacing);
    }

    if (! step.intoProcessing)
    {
        EventLock::Scoped hold (fadeLock);
        if (fadeIntoBypass < 0)
            fadeDoneEvent.set();
    }
}

// ---- The bypass path ----

bool ProcessingCore::bypassPath (const HostBuffers& io, int32_t frames, bool replacing, bool withinFade)
{
    EventLock::Scoped hold (bypassRingLock);
    // A standby switch sets its flag and its fade together under this lock:
    // a block that read the flag before the fade was set chooses again.
    if (! withinFade && (! isInStandby() || fadePending()))
        return false;
    bypassActiveEvent.set();
    {
        EventLock::Scoped meters (meterLock);
        timingMeters = {0.0, 0.0};
    }
    const double in = bypassInGain;
    const double out = bypassLevel * bypassOutGain;
    const int32_t ring = setup.workBufferSamples;
    double* left = bypassRing->channel (0);
    double* right = bypassRing->channel (1);
    int32_t done = 0;
    while (done < frames)
    {
        // The room from the write to the read position; BW = BR means an
        // empty ring only without latency. No room ends the block (silence).
        int32_t room = wrapRingPosition (rings.bypassRead, -int64_t {rings.bypassWrite}, ring);
        if (setup.zeroLatency)
            room = room == 0 ? ring - 1 : room - 1;
        const int32_t n = std::min (frames - done, room);
        if (n <= 0)
            break;
        // A restore out of standby may read the ring meanwhile (without
        // the lock); the count below tells it that it has to start again.
        int32_t write = rings.bypassWrite;
        for (int32_t i = 0; i < n; ++i)
        {
            std::atomic_ref<double> (left[write]).store (cleanInput (io.input (0, done + i)) * in, std::memory_order_relaxed);
            std::atomic_ref<double> (right[write]).store (cleanInput (io.input (1, done + i)) * in, std::memory_order_relaxed);
            write = advance (write, 1, ring);
        }
        rings.bypassWrite = write;
        bypassWrites.fetch_add (n);
        bypassFilled = std::min (bypassFilled + n, ring);
        int32_t read = rings.bypassRead;
        for (int32_t i = 0; i < n; ++i)
        {
            io.put (0, done + i, left[read] * out, replacing);
            io.put (1, done + i, right[read] * out, replacing);
            read = advance (read, 1, ring);
        }
        rings.bypassRead = read;
        done += n;
    }
    silence (io, done, frames - done, replacing);
    return true;
}

// ---- The block processing ----

bool ProcessingCore::processWithRate (const HostBuffers& io, int32_t frames, bool replacing, int32_t level,
                                      int32_t channels, bool withinFade)
{
    // A block that chose processing just before a standby switch would wait
    // for the switch's holds (a restore, a settle tick): it plays its
    // bypass instead. In a fade both paths play, and the fade waits.
    if (withinFade)
        lockProcess();
    else if (! lockProcessUnlessStandby())
        return false;
    payOwedRingPositions();
    if (dead || (! withinFade && (isInStandby() || fadePending())))
    {
        unlockProcess();
        return dead;
    }
    if (clearingDelayLines)
    {
        // Command 80 clears the rings meanwhile: nothing is read or written.
        unlockProcess();
        silence (io, 0, frames, replacing);
        return true;
    }
    dsp::ScopedNoDenormals noDenormals;
    updateTimingMeters();
    chooseQualityMode (level);
    nextTick.withinFade = withinFade;
    nextTick.tempoBpm = tempoBpm;
    nextTick.sideChainPresent = sideChainActive && channels >= 4;

    const bool offline = level == offlineLevel;
    nextTick.offline = offline;
    renderingOffline.store (offline);
    const bool posting = setup.threadedMode && ! setup.zeroLatency && (live.tickOffload || live.gpuInUse);
    const int32_t ring = setup.workBufferSamples;
    const int32_t dspBlock = std::max (live.processingBlock, 1);
    bool late = false;
    bool ticked = false;
    int32_t done = 0;
    while (done < frames)
    {
        computeGains();
        const int32_t remaining = frames - done;
        const int32_t limit = chunkLimit (remaining);
        bool split = remaining > limit;
        int32_t n = std::min (remaining, limit);
        bool outputRanDry = false;
        if (posting)
        {
            // The chunk's output comes from ticks posted before: only what the
            // worker has finished is read (offline: waited for).
            int32_t ready = finishedOutput();
            while (offline && ready < n && tickInFlight.load())
            {
                os::yieldThread();
                ready = finishedOutput();
            }
            if (ready < n)
            {
                late = true;
                split = true;
                n = ready;
            }
            // Blocks that posted no tick for the whole latency (the job lock
            // busy, or the posts held) wrote every sample the output needs:
            // with no tick in flight only a post of those brings it back.
            outputRanDry = ready <= 0 && ! tickInFlight.load();
        }
        if (n <= 0 && ! outputRanDry)
            break;

        const int32_t unticked = wrapRingPosition (rings.tickWritten, -int64_t {rings.tickPosition}, ring) + n;
        int32_t ticksReady = setup.zeroLatency ? unticked : unticked / dspBlock * dspBlock;
        bool post = posting && ticksReady > 0 && ((! split && done + n == frames) || live.gpuInUse || outputRanDry);
        if (post && ! offline && tickPostHolds.load() > 0)
        {
            // Another thread waits for the tick in flight to take both locks:
            // it is the last one, and these samples wait for the next post.
            post = false;
            ticksReady = 0;
        }
        if (ticksReady > 0)
        {
            // Offline, and for an inline tick whose output this chunk reads,
            // the block waits for the lock (in real time only a moment: the
            // holders besides a tick in flight hold it for a few steps).
            bool haveJobLock = jobLock.tryAcquire();
            if (! haveJobLock && (offline || ! posting))
            {
                const uint64_t since = os::microsecondClock();
                while (! haveJobLock && (offline || os::microsecondClock() - since < jobLockPatienceMicros))
                {
                    os::yieldThread();
                    haveJobLock = jobLock.tryAcquire();
                }
            }
            if (! haveJobLock)
            {
                if (! posting)
                {
                    late = true; // this chunk's output needs its own tick
                    break;
                }
                ticksReady = 0; // the samples wait for the next post
            }
        }

        const bool resting = restsInChunk (io, done, n, channels);
        if (resting)
        {
            passInputChunk (n, channels);
            restedSamples.store (restedSamples.load (std::memory_order_relaxed) + n, std::memory_order_relaxed);
        }
        else
        {
            restReady = false; // the rings take this chunk's samples
            writeInputChunk (io, done, n, channels);
        }
        dspFill = unticked - ticksReady;
        if (ticksReady > 0)
        {
            nextTick.frames = ticksReady;
            nextTick.outputGainLeft = outputGainLeft;
            nextTick.outputGainRight = outputGainRight;
            nextTick.gainOut = gainOut;
            nextTick.wetFactor = wetFactor;
            nextTick.inputWrite = rings.inputWrite;
            nextTick.quietInputSamples = quietInputSamples;
            nextTick.resting = resting;
            takeTickSnapshot();
            if (post)
            {
                workerPriority.requestBelowCaller();
                tickInFlight.store (true);
                workerJobType = static_cast<int16_t> (Job::tick);
                workerJobSlot = 0;
                wakeEvent.set(); // the worker releases the job lock
            }
            else
            {
                programTick();
                jobLock.release();
                ticked = true;
            }
        }
        if (n <= 0)
            break; // the output ran dry: the rest of the block is silence
        if (!(resting ? passOutputChunk (io, done, n, replacing) : readOutputChunk (io, done, n, replacing)))
            late = true;
        done += n;
    }
    if (done < frames)
    {
        silence (io, done, frames - done, replacing);
        late = true;
    }
    if (late)
        countLateTick();
    restReady = !posting && !withinFade && engineRests ();
    openRestingBlocks (level, channels, ticked);
    processedFlag.store (true);
    unlockProcess();
    return true;
}

void ProcessingCore::countLateTick()
{
    lateTicks.fetch_add (1);
}

// Once every two seconds (the blink clock turning off) the timing meters
// take the average milliseconds per sample of the accumulators.
void ProcessingCore::updateTimingMeters()
{
    if (! blinkClock)
        return;
    const bool on = blinkClock->isOn();
    if (blinkWasOn && ! on)
    {
        const double tickSeconds = tickTiming.readAverage() / 1000.0;
        const double engineSeconds = diagnosticTiming.readAverage() / 1000.0;
        EventLock::Scoped hold (meterLock);
        timingMeters[0] = tickSeconds * rate >= 1.0 ? 0.0 : tickSeconds;
        timingMeters[1] = engineSeconds * rate >= 1.0 ? 0.0 : engineSeconds;
    }
    blinkWasOn = on;
}

// The host's process level (4 offline) picks the fast or the slow period;
// FIXEDQUALITY keeps the fast one. The switch waits while a tick has not yet
// taken the last one; its tables were made with the periods.
void ProcessingCore::chooseQualityMode (int32_t level)
{
    const int32_t mode = setup.fixedQuality ? offlineLevel : level;
    if (periodChangePending.load() || mode == rates.lastQualityMode)
        return;
    rates.lastQualityMode = mode;
    const int32_t period = mode == offlineLevel ? rates.fastPeriod : rates.slowPeriod;
    const bool changed = period != rates.periodInUse;
    rates.periodInUse = period;
    rates.processPeriod = std::max (period, microsToSamples (rate, setup.processRateMicros));
    rates.mixPeriod = microsToSamples (rate, setup.mixRateMicros);
    nextTick.periodInUse = rates.periodInUse;
    nextTick.processPeriod = rates.processPeriod;
    nextTick.mixPeriod = rates.mixPeriod;
    if (changed)
    {
        periodChangePending.store (true);
        rateChangeToLog.store (period);
    }
}

double ProcessingCore::controlGain (int32_t index)
{
    const CountedRef<ProgramControl> control = engine->controlRef (index);
    return control ? 2.0 * control->normalized (TargetBank::current) : 1.0;
}

namespace
{

// A side's trim: its value, exactly 0.5 counting as 0, times the trim
// scale; a product of 0 or a denormal counts as 1.
double sideTrimFactor (RangedValue& trim)
{
    double value = trim.value();
    if (value == 0.5)
        value = 0.0;
    const double factor = value * 65463.61740672747;
    return std::fpclassify (factor) == FP_NORMAL ? factor : 1.0;
}

} // namespace

// The process lock held. While engine work rewrites the engine the gains
// of the last chunk stay.
void ProcessingCore::computeGains()
{
    if (engineWorkUnderWay)
        return;
    ProgramEngine& program = *engine;
    gainIn = controlGain (8);
    double base = program.numbers.gainPadIn;
    inTrimFactor = 1.0;
    if (live.inTrimModulated)
    {
        inTrimFactor = program.gainPadInTrim();
        base *= inTrimFactor;
    }
    inputPadGain = base;
    inputGainLeft = base * gainIn;
    inputGainRight = inputGainLeft;
    if (live.inTrimSidesModulated)
    {
        inputGainLeft *= sideTrimFactor (*program.inTrimSide (0));
        inputGainRight *= sideTrimFactor (*program.inTrimSide (1));
    }

    gainOut = controlGain (9);
    outputGainLeft = program.numbers.gainPadOut * live.rateRatio;
    outputGainRight = outputGainLeft;
    inverseOutTrim = 1.0;
    if (live.outTrimModulated)
    {
        const double trim = program.gainPadOutTrim();
        if (trim != 0.0)
            inverseOutTrim = 1.0 / trim;
    }
    const double dry = live.dryGainModulated ? dryCompensation.load() : 1.0;
    if (setup.invisibleTrimOut)
    {
        wetFactor = inverseOutTrim * dry;
        return;
    }
    if (live.outTrimModulated)
    {
        outputGainLeft *= inverseOutTrim;
        outputGainRight *= inverseOutTrim;
    }
    wetFactor = dry;
    if (live.outTrimSidesModulated)
    {
        outputGainLeft /= sideTrimFactor (*program.outTrimSide (0));
        outputGainRight /= sideTrimFactor (*program.outTrimSide (1));
    }
}

// The chunk: at most the rest of the DSP block (any length and no wrap
// without latency) and the room of the input ring from W to R.
int32_t ProcessingCore::chunkLimit (int32_t remaining) const
{
    const int32_t ring = setup.workBufferSamples;
    int32_t limit = ring;
    if (! setup.zeroLatency)
        limit = dspFill < setup.dspBufferSamples ? setup.dspBufferSamples - dspFill : setup.dspBufferSamples;
    int32_t room = wrapRingPosition (rings.outputRead, -int64_t {rings.inputWrite}, ring);
    if (setup.zeroLatency)
    {
        room = room == 0 ? ring - 1 : room - 1;
        room = std::min (room, ring - rings.inputWrite);
    }
    return std::min ({remaining, limit, room});
}

// The samples from R that the ticks have finished: P - R, read as a signed
// distance (R may run past P when output came too late).
int32_t ProcessingCore::finishedOutput()
{
    int32_t worker = 0;
    {
        EventLock::Scoped hold (ringLock);
        worker = rings.workerPosition;
    }
    const int32_t ring = setup.workBufferSamples;
    int32_t distance = wrapRingPosition (worker, -int64_t {rings.outputRead}, ring);
    if (distance >= ring / 2)
        distance -= ring;
    return std::max (distance, 0);
}

void ProcessingCore::writeInputChunk (const HostBuffers& io, int32_t from, int32_t n, int32_t channels)
{
    const int32_t ring = setup.workBufferSamples;
    double* left = inputRing->channel (0);
    double* right = inputRing->channel (1);
    const bool side = channels >= 4 && sideChainActive && ! sideChain[0].isEmpty() && ! sideChain[1].isEmpty();
    double* sideLeft = side ? sideChain[0].doubles() : nullptr;
    double* sideRight = side ? sideChain[1].doubles() : nullptr;
    // The ring positions in contiguous runs (at most one wrap per block).
    // Each run is looked at once more for silence (quietInputSamples).
    int32_t write = rings.inputWrite;
    for (int32_t i = 0; i < n;)
    {
        const int32_t run = std::min (n - i, ring - write);
        io.inputRun (0, from + i, run, inputGainLeft, left + write);
        io.inputRun (1, from + i, run, inputGainRight, right + write);
        if (side)
        {
            io.inputRun (2, from + i, run, inputGainLeft, sideLeft + write);
            io.inputRun (3, from + i, run, inputGainRight, sideRight + write);
        }
        const bool silent = setup.skipSilence && dsp::holdsOnlyZeros (left + write, run)
            && dsp::holdsOnlyZeros (right + write, run)
            && (!side || (dsp::holdsOnlyZeros (sideLeft + write, run) && dsp::holdsOnlyZeros (sideRight + write, run)));
        quietInputSamples = silent ? std::min (quietInputSamples + run, ring) : 0;
        i += run;
        write = advance (write, run, ring);
    }
    rings.inputWrite = write;
    rings.tickWritten = advance (rings.tickWritten, n, ring);
}

// ---- Resting ----

// The engine rests and the chunk is silence, which the input gains keep so
// (a gain that is not finite would turn a 0 into no number).
bool ProcessingCore::restsInChunk (const HostBuffers& io, int32_t from, int32_t n, int32_t channels) const
{
    if (!restReady || nextTick.withinFade || !std::isfinite (inputGainLeft) || !std::isfinite (inputGainRight))
        return false;
    const bool side = channels >= 4 && sideChainActive && !sideChain[0].isEmpty () && !sideChain[1].isEmpty ();
    return io.isSilent (from, n, side ? 4 : 2);
}

// The chunk's zeros go into the ring only where it does not hold zeros
// throughout already.
void ProcessingCore::passInputChunk (int32_t n, int32_t channels)
{
    const int32_t ring = setup.workBufferSamples;
    if (quietInputSamples < ring)
    {
        const bool side = channels >= 4 && sideChainActive && !sideChain[0].isEmpty () && !sideChain[1].isEmpty ();
        for (int32_t i = 0, write = rings.inputWrite; i < n;)
        {
            const int32_t run = std::min (n - i, ring - write);
            std::fill_n (inputRing->channel (0) + write, run, 0.0);
            std::fill_n (inputRing->channel (1) + write, run, 0.0);
            if (side)
            {
                std::fill_n (sideChain[0].doubles () + write, run, 0.0);
                std::fill_n (sideChain[1].doubles () + write, run, 0.0);
            }
            i += run;
            write = advance (write, run, ring);
        }
    }
    quietInputSamples = std::min (quietInputSamples + n, ring);
    rings.inputWrite = advance (rings.inputWrite, n, ring);
    rings.tickWritten = advance (rings.tickWritten, n, ring);
}

// As readOutputChunk over an output ring of zeros.
bool ProcessingCore::passOutputChunk (const HostBuffers& io, int32_t from, int32_t n, bool replacing)
{
    const int32_t ring = setup.workBufferSamples;
    const int32_t ready = std::min (finishedOutput (), n);
    silence (io, from, n, replacing);
    rings.outputRead = advance (rings.outputRead, n, ring);
    return ready == n;
}

// Whether the next block's silence may rest: inline ticks (no worker between
// the block and its output), no latency (each block's samples tick within
// it); zeros where the next tick reads the input (from the dry path's
// offset behind the tick position up to W: the silent block adds only
// zeros beyond), in the output not read yet, and in the feedback buffer;
// the players resting; and nothing the tick does per sample that silence
// would not skip (a ramp's windows, a hybrid pair).
bool ProcessingCore::engineRests () const
{
    const int32_t ring = setup.workBufferSamples;
    const int64_t dryBehind = live.dryGainModulated ? std::max (live.programOffset, 0) : 0;
    const int64_t inputRead = wrapRingPosition (rings.inputWrite, -int64_t { rings.tickPosition }, ring) + dryBehind;
    const int64_t outputUnread = wrapRingPosition (rings.tickPosition, -int64_t { rings.outputRead }, ring);
    return setup.skipSilence && setup.zeroLatency && quietInputSamples >= inputRead && quietOutputSamples >= outputUnread
        && finishedQuietOver (std::max (live.engineBlock, 1)) && lastOutputSample == 0.0 && !live.rampActive && !live.hybrid
        && playersRest ();
}

// False when part of the chunk's output was not finished (it is silence).
bool ProcessingCore::readOutputChunk (const HostBuffers& io, int32_t from, int32_t n, bool replacing)
{
    const int32_t ring = setup.workBufferSamples;
    const int32_t ready = std::min (finishedOutput(), n);
    const double* left = outputRing->channel (0);
    const double* right = outputRing->channel (1);
    int32_t read = rings.outputRead;
    for (int32_t i = 0; i < ready;)
    {
        const int32_t run = std::min (ready - i, ring - read);
        io.putRun (0, from + i, run, left + read, replacing);
        io.putRun (1, from + i, run, right + read, replacing);
        i += run;
        read = advance (read, run, ring);
    }
    silence (io, from + ready, n - ready, replacing);
    rings.outputRead = advance (rings.outputRead, n, ring);
    return ready == n;
}
