#include "plugin/ControlThread.h"

#include "core/properties/PropertyIds.h"
#include "foundation/DebugLog.h"
#include "plugin/InstanceCore.h"
#include "plugin/PluginEffect.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace
{

constexpr int16_t controlLogLevel = 7;

} // namespace

ControlThread::ControlThread (PluginEffect& owner, CountedRef<InstanceCore> instanceCore)
    : WorkerThread ("ControlThread"), effect (owner), core (std::move (instanceCore))
{
    logLine ("CoreCtrl constructor starts", 0, controlLogLevel);
    rack = core->rackRef();
    display = core->displayRef();
    programButtons = core->skinRef()->settings().programButtons;
    CountedRef<ProcessingCore> first = rack->core (0);
    if (first && ! first->isDead())
    {
        first->isNotStarted(); // passes the flag's lock: the first engine is built
        guiRateMicros = first->settings().guiRateMicros;
    }
    // A GUIRATE under a millisecond would spin: the tick sleeps at least 1 ms.
    period = std::max (guiRateMicros / 1000, 1);
    resume();
    logLine ("CoreCtrl constructor ends", 0, controlLogLevel);
}

ControlThread::~ControlThread()
{
    logLine ("CoreCtrl destructor starts", 0, controlLogLevel);
    {
        std::lock_guard<std::mutex> hold (workMutex);
        requestStop();
    }
    workChanged.notify_all();
    wakeEvent.set();
    stopAndJoin();
    logLine ("CoreCtrl destructor ends", 0, controlLogLevel);
}

void ControlThread::requestHostWork (bool bootNow, int32_t newRateHz, bool wait)
{
    std::unique_lock<std::mutex> hold (workMutex);
    bootRequested = bootRequested || bootNow;
    if (newRateHz > 0)
    {
        rateRequested = newRateHz;
        movingRate.store (true, std::memory_order_release);
    }
    const uint64_t ticket = ++workRequested;
    activityNoted.store (true, std::memory_order_relaxed);
    wakeEvent.set();
    if (! wait)
        return;
    workChanged.wait (hold, [&] { return workDone >= ticket || isStopping(); });
}

void ControlThread::run()
{
    while (! isStopping())
    {
        wakeOwed.store (false, std::memory_order_relaxed); // awake: this pass reads what a wake was for
        runHostWork();
        bool quiet = false;
        if (controlLock.tryAcquire())
        {
            quiet = tick ();
            controlLock.release();
        }
        sleepOnePeriod (quiet);
    }
    // Nobody waits for work that will not run.
    {
        std::lock_guard<std::mutex> hold (workMutex);
        workDone = workRequested;
        movingRate.store (false, std::memory_order_release);
    }
    workChanged.notify_all();
    logLine ("CoreCtrl thread died", 0, controlLogLevel);
}

// A wake that comes after the wait returned and before the reset is not
// lost: what it asks for was stored before it, and the next pass reads it.
void ControlThread::sleepOnePeriod (bool quiet)
{
    quietTicks = quiet ? static_cast<int16_t> (std::min (quietTicks + 1, 1000)) : int16_t (0);
    bool resting = quietTicks > quietTicksBeforeRest && !wakeOwed.load (std::memory_order_relaxed);
    if (resting)
    {
        restingNow.store (true);
        resting = !activityNoted.load (); // activity noted since the tick: no rest
    }
    periodsSlept = resting ? static_cast<int16_t> (std::clamp (restMillis / period, 1, int32_t { restPeriods })) : int16_t (1);
    if (resting)
        rests.fetch_add (1, std::memory_order_relaxed);
    const bool woken = wakeEvent.wait (static_cast<uint32_t> (period * periodsSlept));
    restingNow.store (false);
    if (woken)
    {
        wakeEvent.reset ();
        return;
    }
    if (resting && display->hasPendingLoad () && !wakeEvent.isSet ())
        lateLoads.fetch_add (1, std::memory_order_relaxed);
}

void ControlThread::markAudioPathWaiting (bool waiting)
{
    for (int32_t i = 0; i < rack->count(); ++i)
        if (CountedRef<ProcessingCore> engine = rack->core (i); engine && ! engine->isDead())
            engine->setAudioPathWaiting (waiting);
}

// Every live engine's audio path marked waiting for as long as it lives.
struct ControlThread::AudioPathWaiting
{
    explicit AudioPathWaiting (ControlThread& owner) : control (owner) { control.markAudioPathWaiting (true); }
    ~AudioPathWaiting() { control.markAudioPathWaiting (false); }
    AudioPathWaiting (const AudioPathWaiting&) = delete;
    AudioPathWaiting& operator= (const AudioPathWaiting&) = delete;

    ControlThread& control;
};

bool ControlThread::finishProgramChange()
{
    if (! display->isLoadUnderWay() || ! hasBooted())
        return false;
    // The caller plays no block until the load is done: the standby step
    // must not wait for a fade that only the caller's blocks could play.
    const AudioPathWaiting waiting (*this);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds (loadWaitMillis);
    while (display->isLoadUnderWay() && ! isStopping())
    {
        wakeEvent.set();
        if (std::chrono::steady_clock::now() > limit)
        {
            logError ("offline block: the program change did not finish loading", 1);
            return false;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

bool ControlThread::finishRateMove()
{
    if (! isMovingRate())
        return false;
    // The caller plays no block meanwhile: the load's standby must not wait
    // for a fade into the bypass that only its blocks could play.
    const AudioPathWaiting waiting (*this);
    bool moved = false;
    {
        std::unique_lock<std::mutex> hold (workMutex);
        moved = workChanged.wait_for (hold, std::chrono::milliseconds (loadWaitMillis),
                                      [&] { return ! isMovingRate() || isStopping(); });
    }
    if (! moved)
        logError ("offline block: the engines did not finish moving to the new rate", 1);
    return moved;
}

bool ControlThread::tick ()
{
    ticks.fetch_add (1);
    const bool active = activityNoted.exchange (false, std::memory_order_relaxed);
    const bool editorOpen = isEditorOpen();
    bool updated = false;
    applySlotPairs();
    // A host that processes without a resume still hears its program; a
    // scanner, which never processes, never boots.
    if (! hasBooted() && effect.hasProcessedAudio())
        boot();
    const bool loadWasUnderWay = display->isLoadUnderWay();
    displayCountdown = static_cast<int16_t> (std::max (displayCountdown - 1, 0));
    // With the editor closed nobody sees the screen: the update runs only
    // when it would do more than redraw it, and the editor's first tick
    // draws it at once.
    const bool justOpened = editorOpen && !editorWasOpen;
    editorWasOpen = editorOpen;
    if (justOpened)
        picturedLocation = -1; // a panel opening gets the picture of what plays
    const bool due = displayCountdown <= 0 && (editorOpen || display->mustUpdateUnseen ());
    if (due || justOpened || loadWasUnderWay)
    {
        logLine ("CoreCtrl updte dsif", 0, controlLogLevel);
        displayCountdown = displayTicks;
        display->update (editorOpen);
        displayUpdates.fetch_add (1);
        updated = true;
    }
    // A program change loaded before any audio is heard from the first
    // sample, as one a chunk selected (nothing once audio has run).
    if (loadWasUnderWay && ! display->isLoadUnderWay())
        effect.readyForFirstSample();
    logLine ("CoreCtrl updte setParameterAutomated", 0, controlLogLevel);
    const bool synced = effect.syncParametersToHost ();
    hostCountdown = static_cast<int16_t> (std::max (hostCountdown - periodsSlept, 0));
    // The host buffer's refresh waits for an engine's running load (its
    // loader lock): during a load it waits for the first tick after it, so
    // that the panel state keeps coming meanwhile.
    if (hostCountdown <= 0 && !display->isLoadUnderWay ())
    {
        hostCountdown = hostRefreshTicks;
        refreshFromHost();
    }
    if (editorOpen && updated)
    {
        logLine ("CoreCtrl updte cVeditor starts", 0, controlLogLevel);
        postPanelState();
        logLine ("CoreCtrl updte cVeditor ends", 0, controlLogLevel);
    }
    return !active && !editorOpen && !updated && !synced && !display->isLoadUnderWay () && hasBooted ();
}

void ControlThread::changeEditorOpenCount (bool opened)
{
    {
        EventLock::Scoped hold (editorLock);
        editorOpenCount = opened ? editorOpenCount + 1 : std::max (editorOpenCount - 1, 0);
    }
    noteActivity (Waking::mayWait); // the panel's thread
}

bool ControlThread::isEditorOpen()
{
    EventLock::Scoped hold (editorLock);
    return editorOpenCount > 0;
}

void ControlThread::queueSlotPair (int16_t slot, int32_t value)
{
    std::lock_guard<std::mutex> hold (slotPairMutex);
    slotPairs.push_back ({slot, value});
}

void ControlThread::applySlotPairs()
{
    std::vector<SlotPair> pairs;
    {
        std::lock_guard<std::mutex> hold (slotPairMutex);
        pairs.swap (slotPairs);
    }
    for (const SlotPair& pair : pairs)
        for (int32_t i = 0; i < rack->count(); ++i)
        {
            CountedRef<ProcessingCore> engine = rack->core (i);
            if (! engine || engine->isDead())
                continue;
            engine->isNotStarted(); // passes the flag's lock
            engine->setControlStepDivisor (pair.controlSlot(), pair.value);
        }
}

void ControlThread::postPanelState()
{
    fillPanelState();
    // Through the port's lock: the editor reads the block with the locked read.
    if (effect.setPropertyLocked (guiStateMessage, 0, 0, &panelState, static_cast<int32_t> (sizeof panelState)) != 0)
        return;
    panelPosts.fetch_add (1);
    effect.notifyKey (guiStateMessage);
}

void ControlThread::fillPanelState()
{
    using Id = PropertyIds;
    const auto at = [] (int32_t first) {
        PropertyArgs args;
        args.first = first;
        args.second = 0;
        return args;
    };
    GuiStateBlock& state = panelState;
    PropertyArgs args = at (0);
    state.fontColour = rack->getShort (Id::fontColour, nullptr);
    state.overflow = rack->getBool (Id::overflow, &(args = at (0))) ? 1 : 0;
    state.standby = rack->getBool (Id::softwareBypass, &(args = at (0))) ? 1 : 0;
    state.metersRefreshed = rack->getBool (Id::refreshMeters, &(args = at (0))) ? 1 : 0;
    std::fill (std::begin (state.reserved0), std::end (state.reserved0), uint8_t (0));
    for (int32_t i = 0; i < 4; ++i)
        state.meterLevels[i] = rack->getDouble (Id::meterLevel, &(args = at (i)));
    for (int32_t k = 0; k < parameterRecordCount; ++k)
        state.parameters[k] = static_cast<float> (rack->getDouble (Id::controlNormalized, &(args = at (k))));
    for (int32_t i = 0; i < 8; ++i)
        state.mixDirections[i] = rack->getShort (Id::mixDirection, &(args = at (i)));
    state.program = rack->getInt (Id::currentLocation, nullptr);
    // A program change (MIDI, the program buttons, the browser) while the
    // panel is open: its response's picture is made again, once the load is done.
    if (state.program != picturedLocation && ! display->isLoadUnderWay())
    {
        picturedLocation = state.program;
        effect.requestResponsePicture();
    }

    const int32_t rows = std::clamp (programButtons.lastProgram, 0, panelLampCount);
    for (int32_t j = 0; j < rows; ++j)
    {
        const ProgramButtonEntry& row = programButtons.entries[static_cast<size_t> (j)];
        const int32_t v = rack->getInt (Id::currentLocation, &(args = at (j)));
        bool combinationTest = false;
        const bool tested = programButtons.sequenceGroupsUsed && row.sequenceNot < 0
                            && rack->getBool (Id::combinationsInUse, &(args = at (j)));
        if (tested)
            combinationTest = rack->getBool (Id::combinationTest, &(args = at (j)));
        state.lamps[j] = programLampLit (row, v, tested ? &combinationTest : nullptr) ? 1 : 0;
    }

    // EXPANDEDAUXS + 4 levels, at most the block's sixteen. They are the
    // program's, read under the engines' loader lock: during a load (of a
    // program whose levels they will not be) the last ones stay, rather
    // than the tick waiting for the load with the meters and lamps held.
    if (display->isLoadUnderWay ())
        return;
    const int32_t auxLevels = std::clamp (rack->getShort (Id::expandedAuxs, nullptr) + 4, 0, panelAuxLevelCount);
    for (int32_t i = 0; i < auxLevels; ++i)
        state.auxLevels[i] = rack->getDouble (Id::auxLevel, &(args = at (i)));
}

bool programLampLit (const ProgramButtonEntry& row, int32_t v, const bool* combinationTest)
{
    if (row.sequenceNot >= 0)
        return v != row.sequenceNot;
    if (combinationTest != nullptr)
        return *combinationTest;
    if (row.shift >= 0)
    {
        // v as a 16-bit value; an arithmetic shift, held to the word's width.
        const int32_t shifted = (static_cast<int16_t> (v) - row.postOffset) >> std::min<int32_t> (row.shift, 31);
        return (shifted & 1) == ((row.sequence + row.preOffset) & 1);
    }
    return v == row.sequence;
}

void ControlThread::refreshFromHost()
{
    logLine ("CoreCtrl updte iCbeanupdategui", 0, controlLogLevel);
    effect.updateSampleRate();
    effect.updateBlockSize();
    effect.refreshHostBuffers (effect.enginesHostBlock());
    rack->setInt (PropertyIds::controlThreadRate, static_cast<int32_t> (effect.getSampleRate()), nullptr);
    fourChannelFlag.store (rack->getBool (PropertyIds::sideChainActive, nullptr) && effect.hasFourInputs(),
                           std::memory_order_relaxed);
}

void ControlThread::runHostWork()
{
    bool bootNow = false;
    int32_t rate = 0;
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> hold (workMutex);
        if (workDone >= workRequested)
            return;
        bootNow = std::exchange (bootRequested, false);
        rate = std::exchange (rateRequested, 0);
        ticket = workRequested;
    }
    controlLock.acquire();
    if (rate > 0)
        reloadAtRate (rate);
    if (bootNow && ! hasBooted())
        boot();
    controlLock.release();
    effect.declareLatency();
    {
        std::lock_guard<std::mutex> hold (workMutex);
        workDone = std::max (workDone, ticket);
        if (rateRequested == 0) // no newer rate waits for the next pass
            movingRate.store (false, std::memory_order_release);
    }
    workChanged.notify_all();
}

// Kernels are made for one rate: the current program is taken with its
// edits, the engines move to the new rate, and the program is loaded again.
// The chunk, saved before the move, carries the old rate as the program's
// own (FORCERATE): the load takes the new one instead.
void ControlThread::reloadAtRate (int32_t rateHz)
{
    std::string chunk;
    if (hasBooted())
        chunk = rack->saveChunkBytes(); // a host's save may come at once
    for (int32_t i = 0; i < rack->count(); ++i)
    {
        CountedRef<ProcessingCore> engine = rack->core (i);
        if (! engine || engine->isDead())
            continue;
        engine->isNotStarted(); // passes the flag's lock
        engine->setSampleRate (rateHz);
        if (! chunk.empty())
            engine->loadNextChunkAtHostRate();
    }
    if (! chunk.empty())
        rack->loadChunk (chunk.data(), static_cast<int32_t> (chunk.size()));
    effect.readyForFirstSample();
}

void ControlThread::boot()
{
    rack->setBool (PropertyIds::bootStep, true, nullptr);
    effect.endEarlyParameters (true);
    markBooted();
    effect.readyForFirstSample();
}
