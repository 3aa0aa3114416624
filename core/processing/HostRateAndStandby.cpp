// The host's rate and block size, the processing block chosen from them,
// the standby switch with its cross-fade through the bypass path, the two
// standby flags, and the display's refresh of the modulation outputs.
//
// setHostRate and reevaluatePrms only try their locks (control and display
// threads never wait for the audio path). setStandby keeps the audio path
// waiting only for a flag switch and a copy of D samples into the bypass
// ring; leaving standby restores the rings while the bypass still plays.
#include "core/processing/ProcessingCore.h"

#include "core/processing/CoreLogLevels.h"
#include "foundation/DebugLog.h"
#include "platform/os/OsClock.h"

#include <algorithm>

namespace
{

constexpr int16_t standbyLogLevel = 2;
using core_log_levels::rateLogLevel;
constexpr int16_t hostRateLogLevel = 3;
// No host block for this long (or for four host blocks, when longer): the
// audio path counts as stopped, and a settle tick is made at once.
constexpr uint64_t audioStopMicros = 250000;

} // namespace

// The line the audio path leaves when it switches the period.
void ProcessingCore::logPendingRateChange()
{
    const int32_t period = rateChangeToLog.exchange (-1);
    if (period >= 0)
        logLine (Text ("actual PROG RATE ") + Text (period), 0, rateLogLevel);
}

// ---- Host rate and block size ----

void ProcessingCore::setHostRate (int32_t rateHz)
{
    const EditNote noteEdit (*this);
    if (dead)
        return;
    logPendingRateChange();
    pendingHostRateHz.store (rateHz);
    if (isNotStarted() || isInStandby())
        return;
    if (! loaderLock.tryAcquire())
        return;
    const bool changed = rateHz != hostRateHz.load();
    // The periods are made before the core locks, so that the block in
    // flight is never held up by their ramp tables.
    PreparedRates prepared;
    if (changed && rateHz > 0)
        prepared = prepareProgramRate (rates.requestedMicros, live);
    if (! tryLockProcess())
    {
        loaderLock.release();
        return;
    }
    if (! jobLock.tryAcquire())
    {
        unlockProcess();
        loaderLock.release();
        return;
    }
    if (changed)
    {
        hostRateHz.store (rateHz);
        if (rateHz > 0)
        {
            engine->numbers.rateHz = rateHz;
            installRates (prepared);
        }
    }
    settleOrAsk (settleModulation);
    unlockBoth();
    loaderLock.release();
    freeRetiredRamps();
    if (changed)
        logLine (Text ("updgu *rate:") + Text (rateHz), 0, hostRateLogLevel);
}

void ProcessingCore::setHostBlockSize (int32_t frames)
{
    const EditNote noteEdit (*this);
    if (dead || frames <= 0)
        return;
    logPendingRateChange();
    if (frames == hostBlockSamples)
        return;
    if (isNotStarted())
    {
        // Hosts give their block before the first resume, which boots the
        // core: the boot saves a DSPBUFFER that fits it and the first load
        // chooses the processing block with it.
        lockBoth();
        hostBlockSamples = frames;
        unlockBoth();
        return;
    }
    lockBoth();
    hostBlockSamples = frames;
    chooseProcessingBlock();
    unlockBoth();
}

// The DSP block: DSPBUFFER when the worker takes the ticks (a GPU variant
// in threaded mode; in threaded mode the reference block, the host's with
// AUTOTHREAD, else THREADSMINDIM, below the engine block), else the engine
// block.
int32_t ProcessingCore::chooseProcessingBlock()
{
    chooseTickOffload (live);
    return live.processingBlock;
}

void ProcessingCore::setSampleRate (int32_t rateHz)
{
    const EditNote noteEdit (*this);
    if (dead)
        return;
    logPendingRateChange();
    lastHostRateHz.store (rateHz);
    lockBoth();
    if (rateHz != rate)
    {
        rate = rateHz;
        if (rateHz > 0)
        {
            engine->numbers.rateHz = rateHz;
            if (! isNotStarted())
                setProgramRate (rates.requestedMicros);
        }
    }
    unlockBoth();
}

void ProcessingCore::reevaluatePrms()
{
    const EditNote noteEdit (*this);
    if (dead || isNotStarted())
        return;
    logPendingRateChange();
    if (! tryLockProcess())
        return;
    if (! jobLock.tryAcquire())
    {
        unlockProcess();
        return;
    }
    settleOrAsk (settleModulation | settleParameters);
    unlockBoth();
}

// ---- Settle ticks asked for by the control and display threads ----

// While the audio path runs ticks, the next tick makes the settle (the
// asker holds the core locks only to ask): a modulation tick under the
// process lock would keep the block in flight waiting for it. With no tick
// to come (no block for a while, or the bypass playing without a fade) it
// is made at once. Both core locks held.
void ProcessingCore::settleOrAsk (int32_t what)
{
    if (audioPathTicks())
        settleRequests.fetch_or (what);
    else
        runSettle (what | settleRequests.exchange (0));
}

bool ProcessingCore::audioPathTicks()
{
    if (isInStandby() && ! fadePending())
        return false;
    const uint64_t last = lastBlockMicros.load();
    if (last == 0)
        return false;
    uint64_t patience = audioStopMicros;
    if (rate > 0 && hostBlockSamples > 0)
        patience = std::max (patience, uint64_t {4} * static_cast<uint64_t> (hostBlockSamples) * 1000000 / static_cast<uint64_t> (rate));
    return os::microsecondClock() - last < patience;
}

// [audio] [worker] the tick's part: no allocation, no lock.
void ProcessingCore::serveSettleRequests()
{
    if (settleRequests.load (std::memory_order_relaxed) != 0)
        runSettle (settleRequests.exchange (0));
}

void ProcessingCore::runSettle (int32_t what)
{
    const EditNote noteEdit (*this);
    if (what == 0)
        return;
    engine->modulationTick (false, 0.0, 0.0, setup.bpmDefault, false, false);
    tickFlag.store (true);
    if ((what & settleParameters) == 0)
        return;
    for (int16_t i = 0; i < ProgramEngine::prmCount; ++i)
        if (const CountedRef<ProgramParameterModule> prm = engine->prmRef (i))
            prm->evaluate();
}

// ---- Standby ----

void ProcessingCore::setStandby (bool on, uint32_t limitMillis, bool useRings)
{
    if (dead || (! on && programDemandsBypass()))
        return;
    logPendingRateChange();
    logLine (Text ("smpby starts: ") + (on ? "true" : "false"), 0, standbyLogLevel);
    const auto takeBoth = [this, limitMillis]
    {
        if (limitMillis > 0)
            lockBothTimed (limitMillis);
        else
            lockBoth();
    };
    bool fadeStarted = false;
    if (on != isInStandby())
    {
        if (on)
        {
            takeBoth();
            {
                EventLock::Scoped setUp (bypassRingLock);
                bypassActiveEvent.reset();
                standbyOn.set (1);
                prepareBypassRing();
                fadeStarted = useRings && setup.fadeInSamples > 0;
                EventLock::Scoped fades (fadeLock);
                fadeIntoProcessing = -1;
                processingFadeHold = 0;
                fadeIntoBypass = -1;
                if (fadeStarted)
                {
                    fadeIntoBypass = setup.fadeInSamples - 1;
                    fadeDoneEvent.reset();
                }
            }
            unlockBoth();
        }
        else
        {
            takeBoth();
            if (useRings)
            {
                leaveStandbyWithRings(); // releases both core locks
            }
            else
            {
                {
                    EventLock::Scoped rings (bypassRingLock);
                    switchOutOfStandby (false);
                }
                unlockBoth();
            }
        }
    }
    bypassState.set (on ? 1 : 0);
    if (fadeStarted)
    {
        // A host that sends no blocks, or whose audio thread waits for this
        // work, cannot finish the fade: the wait is for a running audio path
        // only. Either way the fade ends unplayed, as after a wait in vain.
        const uint32_t limit = static_cast<uint32_t> (std::max (2 * setup.fadeInBypassMicros / 1000, 0));
        const uint64_t sinceLastBlock = os::microsecondClock() - lastBlockMicros.load();
        if (lastBlockMicros.load() != 0 && sinceLastBlock < uint64_t {limit} * 1000 && ! audioPathWaiting.load())
            fadeDoneEvent.wait (limit);
        EventLock::Scoped fades (fadeLock);
        fadeIntoBypass = -1;
    }
    logLine ("smpby ends", 0, standbyLogLevel);
}

// The flag is stored before the event is set, and setStandby resets the
// event before it reads the flag: whichever comes first, it does not wait.
void ProcessingCore::setAudioPathWaiting (bool waiting)
{
    audioPathWaiting.store (waiting);
    if (waiting)
        fadeDoneEvent.set();
}

void ProcessingCore::setStandbyFlag (bool on)
{
    if (! on && programDemandsBypass())
        on = true;
    standbyOn.set (on ? 1 : 0);
    closeRestingBlocks();
}

bool ProcessingCore::standbyFlag()
{
    return standbyOn.get() != 0;
}

void ProcessingCore::setStandbyState (bool on)
{
    if (! on && programDemandsBypass())
        on = true;
    bypassState.set (on ? 1 : 0);
}
