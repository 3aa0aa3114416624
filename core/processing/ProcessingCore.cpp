// The core object: construction, the worker and its jobs, the core locks,
// the tick snapshot, standby around engine work, and destruction.
#include "core/processing/ProcessingCore.h"

#include "core/processing/CoreLogLevels.h"
#include "core/settings/MasterSetupReader.h"
#include "foundation/DebugLog.h"
#include "foundation/LevelCurves.h"
#include "foundation/TextUtils.h"
#include "platform/dsp/DspMemory.h"
#include "platform/dsp/FftPlanner.h"
#include "platform/os/OsClock.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string_view>

namespace
{

using core_log_levels::errorLevel;
constexpr int16_t objectLevel = 7;
constexpr int16_t bypassFadeShape = 1; // linear
constexpr int16_t fftWisdomLogLevel = 2;
// How long engine work waits, in the bypass, for its engines' first kernels.
constexpr uint32_t kernelWaitMillis = 10000;
// Turns lockBoth waits for the job lock with the process lock free while
// the blocks render offline (they post ticks regardless of its hold).
constexpr int offlineJobLockTurns = 4;

// The FFT planner is one per process, and so is this switch.
std::atomic<bool> fftWisdomOn {true};

// "0" turns wisdom off in a process that loads the plug-in as a module,
// where the switch is out of reach (test suites, reference renders).
bool fftWisdomAllowedByEnvironment()
{
    const char* setting = std::getenv ("ZORVAN_FFT_WISDOM");
    return setting == nullptr || std::string_view (setting) != "0";
}

// The planner's wisdom file lives in the setup folder; a folder already in
// use is not imported again by every engine and instance.
void useFftWisdom (const Text& setupFolder)
{
    if (! fftWisdomAllowedByEnvironment())
        return;
    std::string folder = setupFolder.toStdString();
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    dsp::FftPlanner& planner = dsp::FftPlanner::process();
    if (folder.empty() || planner.wisdomFolder() == folder)
        return;
    // The planner keeps this and calls it on its own thread, after any core has gone.
    planner.useWisdomFolder (folder, [] (const std::string& line) { logLine (Text (line), 0, fftWisdomLogLevel); });
}

Text numberText (int64_t value)
{
    return Text (static_cast<int32_t> (std::clamp<int64_t> (value, std::numeric_limits<int32_t>::min(),
                                                            std::numeric_limits<int32_t>::max())));
}

} // namespace

void ProcessingCore::setFftWisdomUse (bool on) { fftWisdomOn.store (on); }

bool ProcessingCore::usesFftWisdom() { return fftWisdomOn.load(); }

int32_t wrapRingPosition (int64_t position, int64_t delta, int32_t length)
{
    if (length <= 0)
        return 0;
    int64_t wrapped = (position + delta) % length;
    if (wrapped < 0)
        wrapped += length;
    return static_cast<int32_t> (wrapped);
}

// ---- Construction ----

ProcessingCore::ProcessingCore (CountedRef<MemoryPool> givenPool, const Text& setupFolder, int32_t sampleRate,
                                CountedRef<BlinkClock> clock, const Text& setupName, CountedRef<FileStore> store,
                                const Text& setupText, CountedRef<SharedBufferRegistry> givenRegistry, int16_t number,
                                CountedRef<SlotTable> table, SetupFolderWrites folderWrites)
    : WorkerThread ("CorePrcs"), engineNumber (number), rate (sampleRate), pool (std::move (givenPool)),
      blinkClock (std::move (clock)), slotTable (std::move (table)), registry (std::move (givenRegistry)),
      instanceStore (std::move (store))
{
    try
    {
        buildCore (setupFolder, setupName, setupText, number, folderWrites);
        dead = false;
    }
    catch (const Text&)
    {
        dead = true; // the reader or the pool logged the cause
    }
    catch (const std::exception& error)
    {
        dead = true;
        logError (Text ("CorePrcs not built: ") + error.what(), errorLevel);
    }
    if (! dead && setup.threadedMode)
        resume();
}

void ProcessingCore::buildCore (const Text& setupFolder, const Text& setupName, const Text& setupText, int16_t number,
                                SetupFolderWrites folderWrites)
{
    MasterSetupReading reading = readMasterSetup (setupFolder, setupName, setupText, number, rate, instanceStore);
    setup = std::move (reading.settings);
    setupDocument = reading.document;
    patchList = reading.patches;
    boundSettings();
    // Before the first module plans its transforms.
    if (fftWisdomOn.load() && folderWrites == SetupFolderWrites::allowed)
        useFftWisdom (setupFolder);

    midiMap = makeCounted<MidiControllerMap>();
    midiMap->setSlots (setup.midiSlots);
    startRunTimeValues();
    combinations = makeCounted<CombinationTable>();
    gpuBridge = makeCounted<GpuBridge>();
    buildPlayers();
    buildLibrary();
    buildBuffers();
    for (auto& follower : meterFollowers)
        follower = makeCounted<EnvelopeFollowerModule> (pool, Text (""), false, CountedRef<ModSourceTable>(),
                                                        CountedRef<ModSource>(), CountedRef<ModSource>(),
                                                        CountedRef<ModSource>(), CountedRef<ModSource>());
    jobRecord = makeCounted<JobRecord>();
    buildCrossFade();

    programDocument = makeCounted<XmlDocument>();
    loaderStore = makeCounted<FileStore> (pool, setup.dataPath);
    initStore = makeCounted<FileStore> (pool, setup.dataPath);
    dictionary = XmlDictionary::create (setup.dataPath + setup.dictionarySubPath + setup.dictionaryRomName);
    programLibrary->setDictionary (dictionary);
    consoleLines = makeCounted<ConsoleLines> (1, consoleWidth);
    buildProgramEngine();
}

// Settings that size allocations are bounded here, each correction logged.
void ProcessingCore::boundSettings()
{
    const auto report = [] (const char* key, int64_t given, int64_t used)
    {
        logError (Text (key) + " " + numberText (given) + " cannot be used: " + numberText (used), errorLevel);
    };
    if (setup.hDimMax < 1 || setup.hDimMax > maxHDimMax)
    {
        const int16_t used = std::clamp<int16_t> (setup.hDimMax, 1, maxHDimMax);
        report ("HDIMMAX", setup.hDimMax, used);
        setup.hDimMax = used;
    }
    if (setup.exportAudioQuality < 1)
    {
        report ("EXPORTAUDIOQUALITY", setup.exportAudioQuality, 1);
        setup.exportAudioQuality = 1;
    }
    if (setup.dspBufferSamples > maxDspBufferSamples)
    {
        report ("DSPBUFFER", setup.dspBufferSamples, maxDspBufferSamples);
        setup.dspBufferSamples = maxDspBufferSamples;
        // The latencies were derived from the larger block.
        setup.threadLatencySamples = setup.threadedMode ? setup.dspBufferSamples : 0;
        setup.baseLatencySamples = setup.zeroLatency ? 0 : setup.threadLatencySamples + setup.dspBufferSamples;
        if (setup.forceOffsetMicros >= 0)
            setup.delayCompensationSamples = setup.lookaheadSamples + setup.offsetSamples + setup.baseLatencySamples;
    }

    // The rings hold the delay twice over plus a DSP block each way.
    const int64_t largestDelay = maxWorkBufferSamples / 2 - setup.dspBufferSamples;
    if (setup.forceOffsetMicros >= 0 && setup.delayCompensationSamples > largestDelay)
    {
        report ("DELAY COMPENSATION", setup.delayCompensationSamples, largestDelay);
        setup.delayCompensationSamples = static_cast<int32_t> (largestDelay);
    }
    delaySamples = setup.forceOffsetMicros >= 0 ? setup.delayCompensationSamples : setup.baseLatencySamples;
    const int64_t needed = 2 * (int64_t {delaySamples} + setup.dspBufferSamples);
    const int32_t workBuffer = nextPowerOfTwo (static_cast<int32_t> (std::max<int64_t> (
        std::min<int64_t> (std::max<int64_t> (setup.workBufferSamples, needed), maxWorkBufferSamples), 2)));
    if (workBuffer != setup.workBufferSamples)
    {
        report ("WORKBUFFER", setup.workBufferSamples, workBuffer);
        setup.workBufferSamples = workBuffer;
    }
}

void ProcessingCore::startRunTimeValues()
{
    const int32_t ring = setup.workBufferSamples;
    baseLatencySamples = setup.baseLatencySamples;
    latencyAtRebaseSamples = baseLatencySamples;
    latencySinceRebase = baseLatencySamples;
    hostBlockSamples = setup.dspBufferSamples;
    tempoBpm = setup.bpmDefault;
    nextTick.tempoBpm = tempoBpm;
    bypassLevel = setup.gainBypassFactor;
    hostRateHz.store (rate);
    lastHostRateHz.store (rate);
    live.processingBlock = setup.dspBufferSamples;
    live.activeSlots = 0;
    next = live;
    rates.requestedMicros = setup.programRateMicros;
    rates.effectiveMicros = setup.programRateMicros;

    // R is D behind W; the tick starts the lookahead behind W, so that the
    // followers' look ahead reads written input.
    const int32_t lookahead = setup.forceOffsetMicros >= 0 ? std::max (setup.lookaheadSamples, 0) : 0;
    rings.inputWrite = wrapRingPosition (delaySamples, 0, ring);
    forgetQuiet ();
    rings.outputRead = 0;
    rings.tickPosition = wrapRingPosition (rings.inputWrite, -int64_t {lookahead}, ring);
    rings.tickWritten = rings.tickPosition;
    rings.workerPosition = rings.tickPosition;
    rings.bypassWrite = rings.inputWrite;
    rings.bypassRead = rings.outputRead;
    nextTick.latencySamples = baseLatencySamples;
    nextTick.offsetSamples = live.programOffset;
    nextTick.periodInUse = rates.periodInUse;
    nextTick.processPeriod = rates.processPeriod;
    nextTick.mixPeriod = rates.mixPeriod;
}

void ProcessingCore::buildPlayers()
{
    const auto count = static_cast<size_t> (setup.hDimMax) + 1;
    slots.resize (count);
    sharedBuffers.resize (count);
    for (size_t i = 0; i < count; ++i)
        slots[i].player = makeCounted<EnginePlayer> (Text ("H") + Text (static_cast<int32_t> (i + 1)), pool,
                                                     gpuBridge.get(), slotTable.get());
}

// The library reads through the instance's file store only when that store
// holds the library, a ".Z2S" data path mounted into it. A library in
// folders reads the disk itself: a library sharing a store neither scans
// the folders at boot nor caches descriptions, so handing it the instance's
// store always would leave the boot scan and the cache switched off.
void ProcessingCore::buildLibrary()
{
    const CountedRef<FileStore> libraryStore = setup.dataPackageMounted ? instanceStore : CountedRef<FileStore>();
    programLibrary = makeCounted<FileSystemManager> (pool, setup.librarySettings(), libraryStore);
}

void ProcessingCore::buildBuffers()
{
    const int32_t ring = setup.workBufferSamples;
    inputRing = std::make_unique<ChannelBufferSet> (pool, ring, channelCount);
    outputRing = std::make_unique<ChannelBufferSet> (pool, ring, channelCount);
    bypassRing = std::make_unique<ChannelBufferSet> (pool, ring, channelCount);
    for (auto& block : dspBlocks)
        block = std::make_unique<ChannelBufferSet> (pool, setup.dspBufferSamples, channelCount);
    passInput = std::make_unique<ChannelBufferSet> (pool, setup.dspBufferSamples, channelCount);
    passOutput = std::make_unique<ChannelBufferSet> (pool, setup.dspBufferSamples, channelCount);
    passFeeds = std::make_unique<ChannelBufferSet> (pool, setup.dspBufferSamples, int16_t (2));
    meterValues.allocate (pool, poolDoubles, 6, "");
}

void ProcessingCore::buildCrossFade()
{
    const int32_t fadeOut = setup.fadeOutSamples;
    if (fadeOut <= 0)
        return;
    fadeOutTable.allocate (pool, poolDoubles, fadeOut, "");
    fillFadeCurve (fadeOut, fadeOutTable.doubles(), bypassFadeShape);
    fadeBypassResult = std::make_unique<ChannelBufferSet> (pool, fadeOut, channelCount);
    fadeProcessResult = std::make_unique<ChannelBufferSet> (pool, fadeOut, channelCount);
    const int32_t fadeIn = setup.fadeInSamples;
    if (fadeIn <= 0)
        return;
    fadeInTable.allocate (pool, poolDoubles, fadeIn, "");
    fillFadeCurve (fadeIn, fadeInTable.doubles(), bypassFadeShape);
    invertCurve (fadeIn, fadeInTable.doubles());
}

void ProcessingCore::buildProgramEngine()
{
    const bool forcedOffset = setup.forceOffsetMicros >= 0;
    EngineSetup engineSetup;
    engineSetup.engineName = setup.vectorSubPath;
    engineSetup.slotCount = setup.hDimMax;
    engineSetup.timeLimitMicros = setup.lTimedMicros;
    engineSetup.frequencyLimitMicros = setup.lFreqD;
    engineSetup.forceOffsetMicros = setup.forceOffsetMicros;
    engineSetup.lookaheadRoomSamples = forcedOffset ? setup.lookaheadSamples : 0;
    engineSetup.delayCompensationSamples = setup.delayCompensationSamples;
    engineSetup.workBufferSamples = setup.workBufferSamples;
    engineSetup.blockLimit = setup.dspBufferSamples;
    engineSetup.offsetRoomSamples = forcedOffset ? setup.lookaheadSamples + setup.offsetSamples : -1;
    engineSetup.freezeResources = setup.freezeResources;
    engine = makeCounted<ProgramEngine> (pool, loaderStore, engineSetup, blinkClock, registry, slotTable);
    engine->setConsole (consoleLines);
    kernelMixWorker = std::make_unique<KernelMixWorker>();
    engine->setKernelMixWorker (kernelMixWorker.get());
    const int32_t players = std::min<int32_t> (engine->slotCount(), setup.hDimMax);
    for (int32_t i = 0; i <= players; ++i)
        engine->slot (i).player = slots[static_cast<size_t> (i)].player.get();
    if (rate > 0)
        engine->numbers.rateHz = rate;
    engine->load.rateConversionLimitMicros = setup.rateConversion;
}

// ---- Destruction ----

ProcessingCore::~ProcessingCore()
{
    if (dead)
    {
        stopAndJoin(); // a thread that never ran runs once and ends; no lock, no log
        return;
    }
    const int32_t forcedBefore = processLock.forcedEntries() + jobLock.forcedEntries();
    if (! isInStandby())
        setStandby (true, shutdownLockLimitMillis, false);
    lockBothTimed (shutdownLockLimitMillis);
    if (processLock.forcedEntries() + jobLock.forcedEntries() != forcedBefore)
        logError ("CorePrcs shutdown took a busy lock by force", errorLevel);
    for (int16_t s = 0; s < playerSlotCount(); ++s)
        releaseEngine (s);
    if (setup.threadedMode)
        postJob (Job::unloadGpu, 0);
    unlockBoth();
    stopAndJoin();
    releaseMembersInOrder();
}

void ProcessingCore::releaseMembersInOrder()
{
    freeSideChainBuffers();
    if (engine)
        engine->setKernelMixWorker (nullptr); // the engine may outlive the core
    engine.reset();
    kernelMixWorker.reset();
    consoleLines.reset();
    dictionary.reset();
    programDocument.reset();
    loaderStore.reset();
    initStore.reset();
    jobRecord.reset();
    releaseRampTables();
    inputRing.reset();
    outputRing.reset();
    bypassRing.reset();
    for (auto& block : dspBlocks)
        block.reset();
    passInput.reset();
    passOutput.reset();
    passFeeds.reset();
    fadeBypassResult.reset();
    fadeProcessResult.reset();
    programLibrary.reset();
    for (auto& slot : slots)
        slot.player.reset();
    gpuBridge.reset();
    setupDocument.reset();
    midiMap.reset();
    logLine ("CorePrcs main died", 0, objectLevel);
}

// ---- The worker ----

void ProcessingCore::run()
{
    dsp::ScopedNoDenormals noDenormals; // the worker runs ticks
    while (! isStopping())
    {
        if (! wakeEvent.wait (1))
            continue;
        wakeEvent.reset();
        const auto job = static_cast<Job> (workerJobType);
        followTheAudioThread (job);
        runJob (job, workerJobSlot);
        jobsRun.fetch_add (1);
        jobLock.release(); // the poster waits for this
    }
    if (! dead)
        logLine ("CorePrcs thread died", 0, objectLevel);
}

// Ticks play the audio path: just below a real-time audio thread; beside a
// normal one as a batch thread, which the post that wakes it does not hand
// the processor (at equal standing the woken worker preempted the audio
// thread, which then waited for the tick's whole slice). Engine work runs
// at plain normal priority (the threads an engine set-up starts take their
// creator's scheduling).
void ProcessingCore::followTheAudioThread (Job job)
{
    const bool tick = job == Job::tick;
    if (tick)
        workerPriority.follow();
    else
        workerPriority.leaveRealtime();
    const bool batch = tick && workerPriority.wantedPriority() == 0;
    if (batch == workerRunsAsBatch)
        return;
    workerRunsAsBatch = batch;
    // A tick for a real-time audio thread: follow() has just left batch
    // scheduling for real-time priority.
    if (batch || ! tick)
        os::setCurrentBatchScheduling (batch);
}

// A job that throws counts as failed; the worker goes on (an ended worker
// would leave every later poster waiting).
void ProcessingCore::runJob (Job job, int16_t slot)
{
    try
    {
        EnginePlayer* player = playerOf (slot);
        switch (job)
        {
            case Job::tick:
                if (workerTickHook)
                    workerTickHook();
                programTick();
                break;
            case Job::initialise:
                if (player != nullptr)
                    engineFailed.store (! player->init());
                break;
            case Job::release:
                if (player != nullptr)
                    player->release();
                break;
            case Job::stop:
                if (player != nullptr)
                    player->stop();
                break;
            case Job::restart:
                if (player != nullptr)
                    engineFailed.store (! player->restart());
                break;
            case Job::unloadGpu:
                if (gpuBridge)
                    gpuBridge->unload();
                break;
            case Job::handshake:
                break;
        }
    }
    catch (const Text& error)
    {
        engineFailed.store (true);
        logError (Text ("CorePrcs job failed: ") + error, errorLevel);
    }
    catch (const std::exception& error)
    {
        engineFailed.store (true);
        logError (Text ("CorePrcs job failed: ") + error.what(), errorLevel);
    }
}

void ProcessingCore::postJob (Job job, int16_t slot)
{
    if (! setup.threadedMode)
    {
        runJob (job, slot);
        return;
    }
    workerJobType = static_cast<int16_t> (job);
    workerJobSlot = slot;
    wakeEvent.set();
    jobLock.acquire(); // free again once the worker has run the job
}

void ProcessingCore::stopAndReleaseVariant (int16_t slot)
{
    postJob (Job::stop, slot);
    postJob (Job::release, slot);
    if (setup.threadedMode)
        postJob (Job::handshake, slot);
}

EnginePlayer* ProcessingCore::playerOf (int16_t slot) const
{
    if (slot < 0 || static_cast<size_t> (slot) >= slots.size())
        return nullptr;
    return slots[static_cast<size_t> (slot)].player.get();
}

// ---- Locks ----

// Whoever takes the process lock may change what a resting block skips:
// blocks run in full again until one of them finds the engine resting.
void ProcessingCore::tookProcessLock()
{
    processLockSince = static_cast<int64_t> (os::microsecondClock());
    processLockRequests = MemoryPool::threadRequestCount();
    closeRestingBlocks();
}

void ProcessingCore::lockProcess()
{
    processLock.acquire();
    tookProcessLock();
}

bool ProcessingCore::tryLockProcess()
{
    if (! processLock.tryAcquire())
        return false;
    tookProcessLock();
    return true;
}

bool ProcessingCore::lockProcessUnlessStandby()
{
    if (! processLock.acquireUnlessSet (standbyOn))
        return false;
    tookProcessLock();
    return true;
}

void ProcessingCore::lockProcessTimed (uint32_t limitMillis)
{
    processLock.acquireTimed (limitMillis);
    tookProcessLock();
}

void ProcessingCore::unlockProcess()
{
    if (ProcessLockObserver* observer = lockObserver.load())
        observer->processLockHeld (false, static_cast<int64_t> (os::microsecondClock()) - processLockSince,
                                   MemoryPool::threadRequestCount() - processLockRequests);
    processLock.release();
}

// The process lock is never held while a tick in flight on the worker ends
// (threaded mode): a block would wait behind both, for the whole tick. When
// the job lock is busy the caller waits for it with the process lock free,
// and holds the blocks' tick posts meanwhile (tickPostHolds): the tick in
// flight is the last one, so a turn finds the job lock busy again only when
// engine work, command 80 or a load poll took it in between. Offline blocks
// wait for each tick themselves and post regardless: after a few turns the
// caller waits with the process lock held, as they do.
void ProcessingCore::takeBothLocks()
{
    lockProcess();
    if (jobLock.tryAcquire())
        return;
    unlockProcess();
    tickPostHolds.fetch_add (1);
    for (int turn = 1;; ++turn)
    {
        jobLock.acquire();
        jobLock.release();
        lockProcess();
        if (jobLock.tryAcquire())
            break;
        if (turn >= offlineJobLockTurns && renderingOffline.load())
        {
            jobLock.acquire();
            break;
        }
        unlockProcess();
    }
    tickPostHolds.fetch_sub (1);
}

bool ProcessingCore::kernelWritesLanded()
{
    return ! engine || ! engine->kernelWritesInFlight() || engine->landKernelWrites();
}

// The kernel writes in flight end before the holder touches the program,
// and no block waits for them: the caller holds the ticks' batch posts,
// waits for the batch in flight with neither lock held, then takes both.
// Only a tick already recording when the hold began can have posted one
// more meanwhile; every tick after this caller's first take sees the hold
// (the ticks take the job lock), so a second turn waits for that batch and
// a third never comes.
void ProcessingCore::lockBoth()
{
    const KernelMixWorker::PostHold holdBatches (kernelMixWorker.get());
    for (;;)
    {
        if (kernelMixWorker)
            kernelMixWorker->awaitIdle();
        takeBothLocks();
        if (kernelWritesLanded())
            return;
        unlockBoth();
    }
}

void ProcessingCore::unlockBoth()
{
    jobLock.release();
    unlockProcess();
}

// Shutdown's form of lockBoth. A lock entered by force may leave a tick
// running beside the caller, and the batch it posts is then finished
// under the locks (the destructor logs such an entry).
void ProcessingCore::lockBothTimed (uint32_t limitMillis)
{
    const KernelMixWorker::PostHold holdBatches (kernelMixWorker.get());
    const int32_t forcedBefore = processLock.forcedEntries() + jobLock.forcedEntries();
    for (;;)
    {
        if (kernelMixWorker)
            kernelMixWorker->awaitIdle();
        lockProcessTimed (limitMillis);
        jobLock.acquireTimed (limitMillis);
        if (kernelWritesLanded())
            return;
        if (processLock.forcedEntries() + jobLock.forcedEntries() != forcedBefore)
        {
            engine->finishKernelWrites();
            return;
        }
        unlockBoth();
    }
}

// ---- The tick snapshot [audio] ----

void ProcessingCore::takeTickSnapshot()
{
    tick = nextTick;
    tick.startPosition = rings.tickPosition;
    tick.periodChanged = periodChangePending.load();
    int32_t position = rings.tickPosition + tick.frames;
    while (position >= setup.workBufferSamples)
        position -= setup.workBufferSamples;
    rings.tickPosition = position;
}

// ---- Standby around engine work ----

// The block processing reads the standby flag under the process lock, so
// once setStandby has set it no block that missed it is still running; the
// audio path fades into its bypass meanwhile.
bool ProcessingCore::enterStandbyForWork (uint32_t limitMillis)
{
    const bool wasInStandby = isInStandby();
    if (! wasInStandby)
        setStandby (true, limitMillis, true);
    return wasInStandby;
}

// A core kept in standby because no program loaded resumes with the next
// program that does.
// A settle asked for runs while the audio path still plays its bypass,
// which takes neither core lock: the tick holds them for a whole kernel
// mix. It runs also when the core stays in standby (a display job's step,
// whose standby the job's end leaves): the first tick after it would
// otherwise make that mix on the audio thread.
void ProcessingCore::leaveStandbyAfterWork (bool wasInStandby, bool settleFirst)
{
    const bool resume = ! wasInStandby || resumeWhenLoaded;
    resumeWhenLoaded = resume && noProgramLoaded;
    if (settleFirst && ! programDemandsBypass())
        settleTick();
    if (! resume)
        return;
    setStandby (false, 0, true);
    publishKernelsAfterUnheardStandby (settleFirst);
}

// When no block played the bypass since standby began (a host that hands
// over a state or a program between its blocks, or whose block waits for
// the load), standby ends without a fade and the next block plays the
// program at once, with nothing to cover kernels still on their way: they
// are published first, as before the first block.
void ProcessingCore::publishKernelsAfterUnheardStandby (bool settled)
{
    if (isInStandby() || bypassActiveEvent.isSet())
        return;
    if (! settled)
        settleTick(); // the program's modulation makes its kernel mix
    awaitPublishedKernels (kernelWaitMillis);
}

// ---- Engine work ----

bool ProcessingCore::withEnginesReserved (Standby standby, const std::function<bool()>& work)
{
    EventLock::Scoped loader (loaderLock);
    const bool wasInStandby = enterStandbyForWork();
    beginWork();
    jobLock.acquire(); // a tick in flight ends first; none starts meanwhile
    engine->finishKernelWrites();
    bool result = false;
    try
    {
        if (engineWorkHook)
            engineWorkHook();
        result = work();
    }
    catch (const Text& error)
    {
        logError (Text ("CorePrcs engine work failed: ") + error, errorLevel);
    }
    catch (const std::exception& error)
    {
        logError (Text ("CorePrcs engine work failed: ") + error.what(), errorLevel);
    }
    if (ratesPending)
    {
        try
        {
            nextRates = prepareProgramRate (ratesRequestMicros, next);
        }
        catch (const Text&)
        {
            ratesPending = false; // the periods stay; the pool logged the cause
            result = false;
        }
    }
    jobLock.release();
    installWork();
    if (standby == Standby::restoreAfterKernels)
        awaitPublishedKernels (kernelWaitMillis);
    if (standby != Standby::keep)
        leaveStandbyAfterWork (wasInStandby, standby == Standby::restoreAfterSettle);
    return result;
}

void ProcessingCore::requestRates (int32_t requestedMicros)
{
    ratesPending = true;
    ratesRequestMicros = requestedMicros;
}

void ProcessingCore::beginWork()
{
    lockProcess();
    engineWorkUnderWay = true;
    unlockProcess();
    next = live;
    ratesPending = false;
    ratesRequestMicros = rates.requestedMicros;
    rebasePending = false;
    offsetMoveSamples = 0;
}

void ProcessingCore::installWork()
{
    const EditNote noteEdit (*this);
    lockBoth();
    engineWorkUnderWay = false;
    live = next;
    liveGainPads = nextGainPads;
    const int32_t ring = setup.workBufferSamples;
    if (offsetMoveSamples != 0)
    {
        forgetQuiet ();
        rings.inputWrite = wrapRingPosition (rings.inputWrite, offsetMoveSamples, ring);
        rings.tickWritten = wrapRingPosition (rings.tickWritten, offsetMoveSamples, ring);
        rings.tickPosition = wrapRingPosition (rings.tickPosition, offsetMoveSamples, ring);
        rings.workerPosition = wrapRingPosition (rings.workerPosition, offsetMoveSamples, ring);
        offsetMoveSamples = 0;
    }
    nextTick.offsetSamples = live.programOffset;
    if (rebasePending)
        rebaseDelayRing();
    if (ratesPending)
        installRates (nextRates);
    if (! live.rampActive)
    {
        EventLock::Scoped hold (rampLock);
        bufferPairIndex = 0;
        rampKernelPosted = false;
        rampFirst = nullptr;
        rampSecond = nullptr;
        if (live.rampShape < 0 && ! ratesPending)
        {
            // Without a ramp no tables are kept (freed after the locks).
            retiredSlowRamp = std::move (slowRamp);
            retiredFastRamp = std::move (fastRamp);
        }
    }
    ratesPending = false;
    rebasePending = false;
    unlockBoth();
    freeRetiredRamps();
}
