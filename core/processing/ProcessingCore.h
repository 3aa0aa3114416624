// ProcessingCore: the processing core of one engine. It reads the master
// setup, owns the engine's program library, its program engine, one
// convolution player per kernel slot, the rings and buffers of the audio
// path, its locks and flags, and runs a worker thread that takes single
// jobs (a program-rate tick, or a call into a player's engine variant)
// while threaded mode is on. It loads a memory location of its library,
// maps the program into itself and sets a player up per kernel slot.
//
// Owner: the engine rack, through a CountedRef; built and destroyed on the
// rack's thread. Construction never throws: a failure marks the core dead,
// and a dead core does nothing (its destructor takes no lock).
//
// Threads and locks, always taken in this order:
//   loaderLock      [command] [display] serialises loads, engine
//                   configuration and property calls on program state.
//                   Held for long; the audio thread never takes it.
//   processLock     [audio] for one block; other threads only to install a
//                   result (a few assignments) or to wait for the block in
//                   flight. The audio path reads the standby flag under it.
//   jobLock         the worker's completion signal: a poster holds it, posts
//                   a job, and takes it again once the worker is done. Held
//                   around engine work, which therefore never overlaps a tick.
//   bypassRingLock  [audio] the bypass path; never held around engine work.
//   fadeLock        the two bypass fade counters.
// Engine work (a load, a resize, a reconfiguration) takes the loader lock,
// enters standby (the audio path then plays its bypass), takes the job lock,
// does the work, takes both core locks only to install the result, and
// leaves standby unless it was on before.
#pragma once

#include "convolution/engine/EnginePlayer.h"
#include "convolution/engine/SlotTable.h"
#include "convolution/kernels/GpuBridge.h"
#include "core/processing/CoreState.h"
#include "core/settings/MasterSetup.h"
#include "core/tables/CombinationTable.h"
#include "core/tables/MidiControllerMap.h"
#include "foundation/BlinkClock.h"
#include "foundation/ConsoleLines.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "foundation/PatchList.h"
#include "foundation/SharedBufferRegistry.h"
#include "foundation/Text.h"
#include "foundation/WorkerThread.h"
#include "foundation/XmlDictionary.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlKeyValueStore.h"
#include "library/slots/FileSystemManager.h"
#include "program/engine/ProgramEngine.h"
#include "program/modulation/EnvelopeFollowerModule.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ProcessingCoreTestAccess;

// Observes every hold of a core's process lock (tests, diagnostics).
class ProcessLockObserver
{
public:
    virtual ~ProcessLockObserver() = default;
    // [any] the thread that held the lock; heldMicros from acquisition to
    // release; poolRequests: memory-pool requests that thread made meanwhile.
    virtual void processLockHeld (bool audioThread, int64_t heldMicros, uint64_t poolRequests) = 0;
};

class ProcessingCore final : public WorkerThread
{
    friend class ProcessingCoreTestAccess;

public:
    // Bounds of settings that size allocations.
    static constexpr int16_t maxHDimMax = 64;                 // HDIMMAX: kernel slots
    static constexpr int32_t maxDspBufferSamples = 1 << 20;   // DSPBUFFER
    static constexpr int32_t maxWorkBufferSamples = 1 << 22;  // WORKBUFFER
    static constexpr int32_t consoleWidth = 256;
    static constexpr int32_t channelCount = 2;
    static constexpr int32_t meterFollowerCount = 6;
    static constexpr uint32_t shutdownLockLimitMillis = 2000;
    static constexpr int16_t oneTapRow = 17;
    static constexpr const char* versionOfThisSystem = "1.4.006";

    // Worker jobs; the job slot selects the player slot.
    enum class Job : int16_t
    {
        tick = 0,       // one program-rate tick
        initialise = 1, // the slot's player: init; the engine-failed flag follows the result
        release = 2,    // the slot's variant release callback
        stop = 3,       // the slot's variant stop callback, when started
        restart = 4,    // the slot's player: restart; the engine-failed flag follows the result
        unloadGpu = 5,  // unload the GPU bridge
        handshake = 6   // nothing: waits for the worker
    };

    // Whether engine work leaves standby afterwards.
    enum class Standby
    {
        restoreAfter, // back to the standby state from before the work
        keep          // the caller keeps the core in standby and leaves it itself
    };

    // sampleRate: the host's at creation; setupName, setupText: "0" for
    // none (a setup text is read in place of the file). instanceStore may
    // be empty. engineNumber counts from 1. [rack]
    ProcessingCore (CountedRef<MemoryPool> pool, const Text& setupFolder, int32_t sampleRate,
                    CountedRef<BlinkClock> blinkClock, const Text& setupName, CountedRef<FileStore> instanceStore,
                    const Text& setupText, CountedRef<SharedBufferRegistry> registry, int16_t engineNumber,
                    CountedRef<SlotTable> slotTable);
    // [rack] after audio and commands stopped: standby, both core locks (each
    // taken by force after 2 s, logged), every slot's engine released, the
    // worker joined, then the members in order.
    ~ProcessingCore() override;
    ProcessingCore (const ProcessingCore&) = delete;
    ProcessingCore& operator= (const ProcessingCore&) = delete;

    bool isDead() const { return dead; }

    // --- Core locks [any] ---
    void lockBoth();                        // process lock, then job lock
    void unlockBoth();                      // job lock, then process lock
    void lockBothTimed (uint32_t limitMillis); // each entered by force after the limit
    void setProcessLockObserver (ProcessLockObserver* observer) { lockObserver.store (observer); }

    // --- The audio path [audio] ---
    // Under the process lock, before a tick is handed over: the tick's values
    // from those the block prepared; the tick position advances by its frames.
    void takeTickSnapshot();

    // --- Program rates; callers hold both core locks unless named Locked ---
    // Periods in samples from the requested rate in microseconds; ramp
    // tables for the slow and the fast period when a ramp is in force.
    void setProgramRate (int32_t requestedMicros);
    void setProgramRateLocked (int32_t requestedMicros); // [command] takes the loader and both core locks
    void allocateRampTables (int32_t slowPeriodSamples, int32_t fastPeriodSamples);
    void releaseRampTables();
    // [audio] the tables of the period now in use (no allocation); false
    // when none were made for it.
    bool selectRampTables (int32_t periodSamples);

    // --- Slot engines; the caller has the engines to itself (loader lock and job lock) ---
    // A slot's player on a variant row: stop and release the old variant,
    // select, initialise (on the worker in threaded mode). Returns the
    // player's samples per call, 0 when the set-up failed.
    int32_t configureEngine (int16_t slot, int16_t row, int32_t processingBlock, int32_t length, int32_t c,
                             int32_t d, int32_t e, int16_t firstSlot, int16_t lastSlot);
    void releaseEngine (int16_t slot);
    // Restarts the slot's player with the values its start callback takes;
    // the start result, or null when the restart failed.
    void* restartEngine (int16_t slot, void* sharedBuffer, int16_t mode, int32_t size);
    // Every slot of the program on the time-domain row (falling back per
    // slot); records engine block, processing block, granule, GPU use;
    // rebases the rings and recomputes the rates. False when a slot failed.
    bool adjustOptimization (int16_t row);
    void rebaseDelayRing();                 // the rings follow a change of latency
    bool reconfigureEngines();              // [command] [control] OTIMED again, with sharing
    // Slots whose variants exchange spectra of one size form groups that use
    // one work buffer; every slot is set up again. False when a set-up failed.
    bool assignSlotBuffers();
    bool isVariantUsable (int16_t row);     // a block-based row slot 0's player can run
    // Applies HDIM to the active slot count and the ramp; returns the ramp shape.
    int16_t applyHarmonicLimit();

    // --- Slots at run time [command] [display]: take the locks themselves ---
    void resizeSlot (int16_t slot, int16_t kind, double micros); // kind 0 time, 1 frequency length
    void setSlotFadeOut (int16_t slot, double micros);
    void applySlotFades();                  // the engines to itself
    double slotTime (int16_t slot, int16_t kind);   // microseconds; 0 outside the active slots or kinds 0, 1
    bool slotEngineState (int16_t slot, int16_t kind);

    // --- Side chain and mix controls; the engines to itself ---
    void syncEvfBuffers();                  // side-chain buffers when a follower wants them
    void freeSideChainBuffers();
    void setSideChainRequest (bool on) { sideChainRequested = on; }
    bool isSideChainActive() const { return sideChainActive; }
    void rebindMixControls();               // MIX1 .. MIX8 to the shown parameters labelled "1" .. "8"

    // --- Queries ---
    const MasterSetup& settings() const { return setup; }
    int32_t sampleRate() const { return rate; }
    int32_t latencySamples() const { return delaySamples; } // D
    bool engineHasFailed() const { return engineFailed.load(); }
    bool isThreaded() const { return setup.threadedMode; }
    bool isInStandby() { return standbyFlag.get() != 0; }
    bool isNotStarted() { return notStarted.get() != 0; }
    const CountedRef<ProgramEngine>& programEngine() const { return engine; }
    const CountedRef<FileSystemManager>& library() const { return programLibrary; }
    const CountedRef<ConsoleLines>& console() const { return consoleLines; }
    const CountedRef<MemoryPool>& poolRef() const { return pool; }
    int16_t playerSlotCount() const { return static_cast<int16_t> (slots.size()); }
    const PlayerSlot& playerSlot (int16_t slot) const { return slots[static_cast<size_t> (slot)]; }

private:
    // Construction steps.
    void buildCore (const Text& setupFolder, const Text& setupName, const Text& setupText, int16_t engineNumber);
    void boundSettings();
    void startRunTimeValues();
    void buildPlayers();
    void buildLibrary();
    void buildBuffers();
    void buildCrossFade();
    void buildProgramEngine();
    void releaseMembersInOrder();

    // The worker.
    void run() override;                    // [worker]
    void runJob (Job job, int16_t slot);    // [worker] or the poster's thread without threads
    void programTick();                     // [worker] [audio] job 0
    void postJob (Job job, int16_t slot);   // holder of the job lock; returns holding it again
    void stopAndReleaseVariant (int16_t slot);
    EnginePlayer* playerOf (int16_t slot) const;

    // Locks with the hold observer.
    void lockProcess();
    void lockProcessTimed (uint32_t limitMillis);
    void unlockProcess();

    // Standby around engine work; true when the core was in standby before.
    bool enterStandbyForWork (uint32_t limitMillis = 0);
    void leaveStandbyAfterWork (bool wasInStandby);
    void setStandbyFlag (bool on);          // stays on while the program demands the bypass or none is loaded

    // Engine work: the engines to itself, then the result installed.
    bool withEnginesReserved (Standby standby, const std::function<bool()>& work);
    void beginWork();                       // next := live
    void requestRates (int32_t requestedMicros); // periods for next, made once the work is done
    void installWork();                     // under both core locks; frees what was replaced afterwards

    // Slot engines.
    int32_t configureKernelSlot (int16_t playerIndex, int16_t row, int32_t kernelIndex, bool withLimits);
    void foldSlot (int16_t playerIndex, int32_t samplesPerCall, bool& result);
    int16_t variantForSlot (int32_t kernelIndex, int16_t row) const;
    void chooseTickOffload (EngineLayout& layout) const;
    void handKernelToPlayer (int16_t playerIndex, int32_t kernelIndex, int32_t pair);
    bool isBlockBased (int16_t playerIndex) const;
    struct SlotSetUp
    {
        bool restarted = false;
        void* buffer = nullptr;             // the work buffer the player now uses
    };
    SlotSetUp setUpSlot (int16_t slot, void* buffer, int16_t mode, int32_t length);
    int16_t addressedSlot (int16_t slot, int16_t kind) const; // the hybrid slot for slot 0, kind 1
    bool isActiveSlot (int16_t slot) const;

    // Program rates.
    struct PreparedRates
    {
        ProgramRates rates;
        RampTables slow;
        RampTables fast;
    };
    PreparedRates prepareProgramRate (int32_t requestedMicros, const EngineLayout& layout);
    void fillRampTables (RampTables& tables, int32_t periodSamples, int16_t shape);
    void installRates (PreparedRates& prepared);
    void pointRampsAt (const RampTables& tables);

    // ---- Settings and identity ----
    MasterSetup setup;                      // the settings in force; bounded where they size buffers
    int16_t engineNumber = 1;
    int32_t rate = 0;                       // sample rate, Hz
    int32_t delaySamples = 0;               // D: delay compensation with FORCEOFFSET, else the base latency
    bool dead = true;                       // set until construction completes
    CountedRef<MemoryPool> pool;            // the instance pool; every buffer below
    CountedRef<XmlDocument> setupDocument;  // as read, for the setup writer
    CountedRef<PatchList> patchList;        // the setup's PATCH list
    Text loadedProgramFolder;               // where the loader found the current program

    // ---- Run-time values of the audio path and the tick ----
    EngineLayout live;                      // [audio] read under the process lock or by the tick
    EngineLayout next;                      // built by engine work, installed into live
    ProgramRates rates;                     // [audio] as live
    PreparedRates nextRates;                // made at the end of engine work from the request below
    bool ratesPending = false;              // engine work asked for the periods of ratesRequestMicros
    int32_t ratesRequestMicros = 0;
    bool rebasePending = false;             // the rings follow the latency at the next install
    int32_t offsetMoveSamples = 0;          // W moves by this at the next install (old - new offset)
    int32_t baseLatencySamples = 0;
    int32_t latencyAtRebaseSamples = 0;     // the base latency the rings were last set for
    int32_t latencySinceRebase = 0;         // second copy of the latency
    int64_t sampleStatistics[2] = {0, 0};   // under statisticsLock; zeroed by a rebase
    RingPositions rings;                    // [audio]; positions 0 .. WORKBUFFER - 1
    int32_t hostBlockSamples = 0;
    TickValues nextTick;                    // [audio] the block's values for the next tick
    TickValues tick;                        // [worker] [audio] the running tick's copy
    int32_t tickCountdowns[3] = {0, 0, 0};  // modulation, process, mix; zeroed by a rate change
    int32_t rampPosition = 0;
    int16_t bufferPairIndex = 0;
    const double* rampFirst = nullptr;      // table A or B of the period in use; under rampLock
    const double* rampSecond = nullptr;
    RampTables slowRamp;                    // ramp tables of the slow and the fast period
    RampTables fastRamp;
    RampTables retiredSlowRamp;             // replaced by an install; freed after the locks
    RampTables retiredFastRamp;
    int16_t workerJobType = 6;              // job record of the worker
    int16_t workerJobSlot = 0;
    std::atomic<bool> engineFailed {false}; // written by jobs 1 and 4
    std::atomic<int64_t> jobsRun {0};       // jobs the worker ran
    bool sideChainRequested = false;
    bool sideChainActive = false;
    bool noProgramLoaded = false;           // the last load and its fall-back failed: standby is kept
    bool softwareBypass = false;            // the loaded program demands the bypass

    // ---- Buffers (per channel, from the pool) ----
    std::unique_ptr<ChannelBufferSet> inputRing;   // WORKBUFFER: the gained input the tick reads
    std::unique_ptr<ChannelBufferSet> outputRing;  // WORKBUFFER: written by the tick
    std::unique_ptr<ChannelBufferSet> bypassRing;  // WORKBUFFER: the dry input in standby
    std::array<std::unique_ptr<ChannelBufferSet>, 3> dspBlocks; // DSPBUFFER each
    std::array<PoolBuffer, channelCount> sideChain; // WORKBUFFER each, while a follower listens to a side chain
    PoolBuffer fadeOutTable;                // bypass cross-fade: falls from 1 to 0
    PoolBuffer fadeInTable;                 // rises from 0 to 1
    std::unique_ptr<ChannelBufferSet> fadeBypassResult;    // fade length, two channels
    std::unique_ptr<ChannelBufferSet> fadeProcessResult;
    PoolBuffer meterValues;                 // six doubles
    std::array<int16_t, 8> meterDirections {3, 3, 3, 3, 3, 3, 3, 3};
    std::array<double, 4> meterLevels {0.0, 0.0, 0.0, 0.0};

    // ---- Locks, events and flags ----
    EventLock processLock;
    EventLock bootLock;
    EventLock loaderLock;
    EventLock jobLock;
    EventLock bypassRingLock;
    EventLock fadeLock;
    EventLock ringLock;                     // the worker position P
    EventLock rampLock;                     // ramp pointers and the buffer pair
    EventLock meterLock;
    EventLock statisticsLock;
    EventHandle wakeEvent;                  // wakes the worker for a job
    EventHandle bypassActiveEvent;
    EventHandle fadeDoneEvent;
    LockedFlag standbyFlag {1};             // on: the audio path plays its bypass
    LockedFlag overflowFlag {0};
    LockedFlag bypassState {1};             // the bypass indicator the panel shows
    LockedFlag notStarted {1};              // until the boot's last step
    std::atomic<ProcessLockObserver*> lockObserver {nullptr};
    int64_t processLockSince = 0;           // microsecond clock at acquisition; holder only
    uint64_t processLockRequests = 0;       // pool requests of the holder at acquisition
    TimingAccumulator tickTiming;
    TimingAccumulator diagnosticTiming;

    // ---- Owned and shared objects (declaration order is release order reversed) ----
    CountedRef<BlinkClock> blinkClock;
    CountedRef<SlotTable> slotTable;        // the rack's
    CountedRef<SharedBufferRegistry> registry;
    CountedRef<FileStore> instanceStore;    // the instance's; may be empty
    CountedRef<FileStore> loaderStore;      // the current program's packages; the engine's vector files
    CountedRef<FileStore> initStore;        // memory location 0's packages
    CountedRef<GpuBridge> gpuBridge;        // players keep its address
    CountedRef<MidiControllerMap> midiMap;
    CountedRef<CombinationTable> combinations;
    CountedRef<XmlKeyValueStore> jobRecord;
    CountedRef<XmlDictionary> dictionary;
    CountedRef<ConsoleLines> consoleLines;
    CountedRef<FileSystemManager> programLibrary;
    CountedRef<XmlDocument> programDocument; // the current program as read; the writer updates it
    std::vector<PlayerSlot> slots;          // HDIMMAX + 1; the last is the hybrid (or ramp) slot
    std::vector<SharedWorkBuffer> sharedBuffers; // one per slot number
    std::array<CountedRef<EnvelopeFollowerModule>, meterFollowerCount> meterFollowers;
    CountedRef<ProgramEngine> engine;       // holds raw pointers to the players: goes first
};
