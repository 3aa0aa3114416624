#include "plugin/ControlThread.h"

#include "core/properties/PropertyIds.h"
#include "foundation/DebugLog.h"
#include "plugin/InstanceCore.h"
#include "plugin/PluginEffect.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace
{

constexpr int16_t controlLogLevel = 7;

} // namespace

ControlThread::ControlThread (PluginEffect& owner, CountedRef<InstanceCore> instanceCore)
    : WorkerThread ("ControlThread"), effect (owner), core (std::move (instanceCore))
{
    logLine ("CoreCtrl constructor starts", 0, controlLogLevel);
    rack = core->rackRef();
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
    stopAndJoin();
    logLine ("CoreCtrl destructor ends", 0, controlLogLevel);
}

void ControlThread::requestHostWork (bool bootNow, int32_t newRateHz, bool wait)
{
    std::unique_lock<std::mutex> hold (workMutex);
    bootRequested = bootRequested || bootNow;
    if (newRateHz > 0)
        rateRequested = newRateHz;
    const uint64_t ticket = ++workRequested;
    workChanged.notify_all();
    if (! wait)
        return;
    workChanged.wait (hold, [&] { return workDone >= ticket || isStopping(); });
}

void ControlThread::run()
{
    while (! isStopping())
    {
        runHostWork();
        if (controlLock.tryAcquire())
        {
            tick();
            controlLock.release();
        }
        sleepOnePeriod();
    }
    // Nobody waits for work that will not run.
    {
        std::lock_guard<std::mutex> hold (workMutex);
        workDone = workRequested;
    }
    workChanged.notify_all();
    logLine ("CoreCtrl thread died", 0, controlLogLevel);
}

void ControlThread::sleepOnePeriod()
{
    std::unique_lock<std::mutex> hold (workMutex);
    workChanged.wait_for (hold, std::chrono::milliseconds (period),
                          [&] { return workDone < workRequested || isStopping(); });
}

void ControlThread::tick()
{
    applyPendingProgram();
    // A host that processes without a resume still hears its program; a
    // scanner, which never processes, never boots.
    if (! hasBooted() && effect.hasProcessedAudio())
        boot();
    displayCountdown = static_cast<int16_t> (displayCountdown - 1);
    if (displayCountdown <= 0)
        displayCountdown = displayTicks; // the display update comes with the display server
    logLine ("CoreCtrl updte setParameterAutomated", 0, controlLogLevel);
    effect.syncParametersToHost();
    hostCountdown = static_cast<int16_t> (hostCountdown - 1);
    if (hostCountdown <= 0)
    {
        hostCountdown = hostRefreshTicks;
        refreshFromHost();
    }
}

// Until the display server exists, a program change selects the location
// on every engine.
void ControlThread::applyPendingProgram()
{
    const int32_t program = pendingProgram.exchange (noProgram, std::memory_order_acq_rel);
    if (program == noProgram)
        return;
    for (int32_t i = 0; i < rack->count(); ++i)
    {
        CountedRef<ProcessingCore> engine = rack->core (i);
        if (! engine || engine->isDead() || engine->isNotStarted())
            continue;
        engine->selectProgram (program, ProcessingCore::Standby::restoreAfter, ForcedRate::allow, MixValues::read);
    }
}

void ControlThread::refreshFromHost()
{
    logLine ("CoreCtrl updte iCbeanupdategui", 0, controlLogLevel);
    effect.updateSampleRate();
    effect.updateBlockSize();
    int32_t block = effect.getBlockSize();
    if (rack->getBool (PropertyIds::autoHostBuffer, nullptr))
        block = rack->getInt (PropertyIds::autoHostBuffer, nullptr);
    effect.refreshHostBuffers (block);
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
    }
    workChanged.notify_all();
}

// Kernels are made for one rate: the current program is taken with its
// edits, the engines move to the new rate, and the program is loaded again.
void ControlThread::reloadAtRate (int32_t rateHz)
{
    std::string chunk;
    if (hasBooted())
    {
        const char* text = nullptr;
        const int32_t size = rack->saveChunk (&text);
        if (text != nullptr && size > 0)
            chunk.assign (text, static_cast<size_t> (size));
    }
    for (int32_t i = 0; i < rack->count(); ++i)
    {
        CountedRef<ProcessingCore> engine = rack->core (i);
        if (! engine || engine->isDead())
            continue;
        engine->isNotStarted(); // passes the flag's lock
        engine->setSampleRate (rateHz);
    }
    if (! chunk.empty())
        rack->loadChunk (chunk.data(), static_cast<int32_t> (chunk.size()));
    effect.readyForFirstSample();
}

void ControlThread::boot()
{
    rack->setBool (PropertyIds::bootStep, true, nullptr);
    markBooted();
    effect.readyForFirstSample();
}
