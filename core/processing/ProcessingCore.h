// ProcessingCore: the processing core of one engine. It reads the master
// setup, owns the engine's program library, its program engine, one
// convolution player per kernel slot, the rings and buffers of the audio
// path, its locks and flags, and runs a worker thread that takes single
// jobs (a program-rate tick, or a call into a player's engine variant)
// while threaded mode is on, and a kernel-mix worker that writes the moving
// kernels of real-time ticks (ProgramEngine::setKernelMixWorker). It loads
// a memory location of its library, maps the program into itself and sets
// a player up per kernel slot.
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
//                   flight, never while they wait for a tick in flight or a
//                   kernel-mix batch. The audio path reads the standby flag
//                   under it and does not take it in standby, where a switch
//                   out of standby holds it while it restores the rings.
//   jobLock         the worker's completion signal: a poster holds it, posts
//                   a job, and takes it again once the worker is done. Held
//                   around engine work, which therefore never overlaps a tick.
//                   Whoever takes both locks (or the job lock for engine
//                   work) lands the kernel writes in flight first. lockBoth
//                   waits for a running tick or batch with neither lock
//                   held, and holds the posts of new ones meanwhile.
//   bypassRingLock  [audio] the bypass path; never held around engine work.
//                   Leaving standby copies the bypass ring without it and
//                   holds it only to note the positions and to switch.
//   fadeLock        the two bypass fade counters.
// Engine work (a load, a resize, a reconfiguration) takes the loader lock,
// enters standby (the audio path then plays its bypass), takes the job lock,
// does the work, takes both core locks only to install the result, and
// leaves standby unless it was on before.
#pragma once

#include "convolution/engine/EnginePlayer.h"
#include "convolution/engine/SlotTable.h"
#include "convolution/kernels/GpuBridge.h"
#include "convolution/partitioned/ConvolverModule.h"
#include "convolution/partitioned/ThreadPriority.h"
#include "core/batch/JobRecord.h"
#include "core/processing/CoreState.h"
#include "core/properties/PropertyState.h"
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
#include "foundation/PropertyArgs.h"
#include "foundation/SharedBufferRegistry.h"
#include "foundation/Text.h"
#include "foundation/WorkerThread.h"
#include "foundation/XmlDictionary.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlKeyValueStore.h"
#include "library/programfile/ProgramReader.h"
#include "library/slots/FileSystemManager.h"
#include "program/engine/KernelMixWorker.h"
#include "program/engine/ProgramEngine.h"
#include "program/modulation/EnvelopeFollowerModule.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class ProcessingCoreTestAccess;
class AudioPathTestAccess;
class BootTestAccess;

// What one boot call left: its outputs and result (properties 145 to 148).
struct BootReport
{
    int32_t step = 0;
    Text status {""};
    bool first = false;
    bool late = false;
    bool result = true;
};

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
    friend class AudioPathTestAccess;
    friend class BootTestAccess;
    friend class PropertyAccess; // the property tables (core/properties/)
    friend class CoreBatchEngine; // the batch steps (core/batch/)
    friend class ProgramFiles;    // program save, versions and program files (core/batch/)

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
        // As restoreAfter, once the engines set up have published their
        // first kernels: while audio runs, they never start silent.
        restoreAfterKernels,
        // As restoreAfter, with one settle tick of the modulation made while
        // the bypass still plays: the first processed sample hears the
        // settled kernel, and no block waits for the tick.
        restoreAfterSettle,
        keep          // the caller keeps the core in standby and leaves it itself
    };

    // Whether the setup folder may keep the FFT planner's wisdom: not when
    // it is a library installed for every user, which nothing may write.
    enum class SetupFolderWrites
    {
        allowed,
        never
    };

    // sampleRate: the host's at creation; setupName, setupText: "0" for
    // none (a setup text is read in place of the file). instanceStore may
    // be empty. engineNumber counts from 1. [rack]
    ProcessingCore (CountedRef<MemoryPool> pool, const Text& setupFolder, int32_t sampleRate,
                    CountedRef<BlinkClock> blinkClock, const Text& setupName, CountedRef<FileStore> instanceStore,
                    const Text& setupText, CountedRef<SharedBufferRegistry> registry, int16_t engineNumber,
                    CountedRef<SlotTable> slotTable, SetupFolderWrites folderWrites = SetupFolderWrites::allowed);
    // [rack] after audio and commands stopped: standby, both core locks (each
    // taken by force after 2 s, logged), every slot's engine released, the
    // worker joined, then the members in order.
    ~ProcessingCore() override;
    ProcessingCore (const ProcessingCore&) = delete;
    ProcessingCore& operator= (const ProcessingCore&) = delete;

    bool isDead() const { return dead; }
    // [any] The writes so far to the program's 26 controls (values, banks,
    // host values: ProgramControl::writeCount), summed: the same figure
    // twice means the host's view of them has not changed meanwhile.
    uint64_t controlWriteCount () const;

    // Whether a core's build gives the process's FFT planner its setup
    // folder (on at start): the wisdom file there is imported, so a module
    // plans at once, and the plans it lacks are measured in the background
    // and swapped in where faster. A swap changes a stream's last bits, so
    // whatever compares bits turns it off before it builds a core; a process
    // that loads the plug-in as a module sets ZORVAN_FFT_WISDOM=0. [set-up]
    static void setFftWisdomUse (bool on);
    static bool usesFftWisdom();

    // --- Property interface [any]: results are values, nothing is thrown ---
    // An id (0 to 298) and two indices (null for ids without one); an id the
    // operation does not serve answers 0, false, 0.0 or the empty text, or
    // does nothing (core/properties/PropertyDispatcher.h has the rules).
    double getDouble (PropertyId id, PropertyArgs* args);
    void setDouble (PropertyId id, double value, PropertyArgs* args);
    bool getBool (PropertyId id, PropertyArgs* args);
    void setBool (PropertyId id, bool value, PropertyArgs* args);
    int32_t getLong (PropertyId id, PropertyArgs* args);
    void setLong (PropertyId id, int32_t value, PropertyArgs* args);
    Text getText (PropertyId id, PropertyArgs* args);
    void setText (PropertyId id, const Text& value, PropertyArgs* args);
    int16_t getShort (PropertyId id, PropertyArgs* args);
    void setShort (PropertyId id, int16_t value, PropertyArgs* args);
    int32_t getInt (PropertyId id, PropertyArgs* args);
    void setInt (PropertyId id, int32_t value, PropertyArgs* args);
    void doCommand (PropertyId id, PropertyArgs* args);

    // --- Core locks [any] ---
    void lockBoth();                        // process lock, then job lock
    void unlockBoth();                      // job lock, then process lock
    void lockBothTimed (uint32_t limitMillis); // each entered by force after the limit
    void setProcessLockObserver (ProcessLockObserver* observer) { lockObserver.store (observer); }

    // --- The audio path [audio]: no allocation, file access, log or long wait ---
    // One host block: the bypass cross-fade, the bypass path in standby, else
    // the block processing with its program-rate ticks. inputs: 2 channels
    // (4 with a side chain), outputs: 2; replacing writes the outputs, else
    // adds to them. level: the host's process level (4 offline: the block
    // waits for the worker); tempo 0 keeps the tempo. Frames of 0 or less or
    // missing pointers do nothing (replacing outputs zeroed).
    void processBlock (const float* const* inputs, float* const* outputs, int32_t frames, bool replacing,
                       int32_t level, double tempo, int32_t channels);
    void processBlock (const double* const* inputs, double* const* outputs, int32_t frames, bool replacing,
                       int32_t level, double tempo, int32_t channels);
    // A GHOST routing cell: the modulation runs over the frames, no audio
    // (tempo 0: the last host tempo).
    void ghostTick (int32_t frames, double tempo);
    // Under the process lock, before a tick is handed over: the tick's values
    // from those the block prepared; the tick position advances by its frames.
    void takeTickSnapshot();

    // --- Controls and figures [command] [display] [control] ---
    void modulationSettle();                // one zero-length modulation tick under both locks
    // [any] The linked engines' mix-rate cycles start again from MIXRATECYCLES.
    void restartMixCycles() { mixRateCycles.store (setup.mixRateCycles); }
    int32_t remainingMixCycles() const { return mixRateCycles.load(); }
    // A program control from 0 .. 1 (bank: bank 0, else the current bank);
    // a change marks the chunk changed and clears the overflow.
    void setControlValue (int32_t index, double normalized, bool bankZero);
    void setControlStepDivisor (int32_t index, int32_t n); // a step becomes 1 / n of the range
    int16_t loadPercent (int32_t meter);    // [control] never waits: the last value when busy
    // [control] Host figures: the rate is adopted only when both core locks
    // are free at once, else it stays pending for the next call.
    void setHostRate (int32_t rateHz);
    void setHostBlockSize (int32_t frames); // [host] [command]
    int32_t chooseProcessingBlock();        // both core locks held
    void reevaluatePrms();                  // [display] never waits
    void setSampleRate (int32_t rateHz);    // [host] waits for the block in flight
    // Suspends (on) or resumes processing, cross-faded through the bypass
    // path. limitMillis above 0 bounds each lock wait; useRings carries the
    // rings into and out of the bypass and waits for the fade into bypass
    // (at most 2 x FADEINBYPASS). Nothing when resuming is asked while the
    // program demands the bypass.
    void setStandby (bool on, uint32_t limitMillis, bool useRings);
    // [audio] The host's audio thread waits for work on this core (an
    // offline block waiting for a program change): no block plays
    // meanwhile, so a fade into standby cannot play and setStandby leaves it
    // unplayed at once instead of waiting for it (a fade already waited for
    // is let go).
    void setAudioPathWaiting (bool waiting);
    void setStandbyFlag (bool on);          // stays on while the program demands the bypass or none is loaded
    bool standbyFlag();
    void setStandbyState (bool on);         // the bypass indicator; the same rule
    bool standbyState() { return bypassState.get() != 0; }
    // Command 80: the rings and the players' histories silenced (not in
    // standby, not before the boot's end). [command] Waits for engine work;
    // blocks meanwhile play silence and keep their positions.
    void clearDelayLines();
    // [any] Figures of the audio path.
    int64_t lateTickCount() const { return lateTicks.load(); }
    // Samples of host blocks the engine passed resting (restReady): its
    // players read and wrote nothing for them.
    int64_t restedSampleCount () const { return restedSamples.load (std::memory_order_relaxed); }
    // Engine-block passes the ticks have run (work counted, for tests and figures).
    int64_t tickPassTotal () const { return tickPassCount.load (std::memory_order_relaxed); }
    // Batches of kernel mixes the ticks posted to the kernel-mix worker (real time).
    int64_t kernelMixBatchCount () const { return kernelMixBatches.load (std::memory_order_relaxed); }
    bool takeProcessedFlag() { return processedFlag.exchange (false); }
    bool takeModulationTickedFlag() { return modulationTicked.exchange (false); }
    bool takeTickFlag() { return tickFlag.exchange (false); }
    bool isOverflowing() { return overflowFlag.get() != 0; }
    bool hasChunkChanged() const { return chunkChanged.load(); }
    // [any] Called after anything that may have changed the program or its
    // document (any property call, a load, a tick, a host block, MIDI, a
    // rate change, a batch step): the next chunk writes the program again
    // instead of answering the text it wrote last.
    void noteProgramEdit() { programEdits.fetch_add (1, std::memory_order_acq_rel); }
    // Notes a program edit when it leaves its scope: after the change,
    // whichever way the function returns.
    class EditNote
    {
    public:
        explicit EditNote (ProcessingCore& core) : core (core) {}
        ~EditNote() { core.noteProgramEdit(); }
        EditNote (const EditNote&) = delete;
        EditNote& operator= (const EditNote&) = delete;

    private:
        ProcessingCore& core;
    };
    int32_t hostRate() const { return hostRateHz.load(); }
    int32_t pendingHostRate() const { return pendingHostRateHz.load(); }
    int32_t lastHostRate() const { return lastHostRateHz.load(); }
    int32_t hostBlockSize() const { return hostBlockSamples; }
    double tempo() const { return tempoBpm; }

    // --- Program rates; callers hold both core locks unless named Locked ---
    // Periods in samples from the requested rate in microseconds; ramp
    // tables for the slow and the fast period when a ramp is in force.
    void setProgramRate (int32_t requestedMicros);
    void setProgramRateLocked (int32_t requestedMicros); // [command] takes the loader and both core locks
    void allocateRampTables (int32_t slowPeriodSamples, int32_t fastPeriodSamples);
    void releaseRampTables();
    // [audio] the tables of the period now in use (no allocation); false
    // when none were made for it. keepPairs: the buffer pairs stay as they
    // lie (the kernel-mix worker may be writing one); the pair that rose
    // last plays on at full weight.
    bool selectRampTables (int32_t periodSamples, bool keepPairs = false);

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
    // [host] [control] before audio starts: waits until the composers of
    // rows 18 to 25 have published the last kernel each slot was given;
    // false when one is still composing after the limit.
    bool waitForPublishedKernels (uint32_t limitMillis);
    // [host] [audio, offline] before the first block of an offline render:
    // the blocks are offline from here, and engines made for real time,
    // whose channels complete their blocks apart, are made again with them
    // in step. True when it made them again.
    bool prepareOfflineRender();

    // --- Programs [command] [display]: take the locks themselves, never on the audio thread ---
    // Loads the memory location into the engine; when that fails, location 0
    // (marked as a fall-back). False when neither loads: the core then stays
    // in standby until a load succeeds. Nothing is thrown.
    bool loadProgramsLocked (int32_t location, Standby standby, ForcedRate forcedRate, MixValues mixValues);
    // After a selection: the current location, the chunk changed, the user's bypass kept.
    void markLocationSelected (int32_t location);
    // Records the location, loads it (with SKIPDUPLICATES only when its
    // program is not the one loaded) and makes it the current location.
    int32_t selectProgram (int32_t location, Standby standby, ForcedRate forcedRate, MixValues mixValues);
    int32_t currentLocation() const { return currentLocationNumber.load(); }
    int32_t requestedLocation() const { return requestedLocationNumber.load(); }
    bool hasFallenBack() const { return fellBack.load(); }
    bool lastLoadSucceeded() const { return lastLoadResult.load(); }
    bool isProgramSelected() const { return programSelected.load(); }

    // --- Boot [command] [display] [control], never the audio thread (BootSequence.cpp) ---
    // Runs the next boot step (all: every remaining step until step 12 or a
    // failure) under the boot lock. Outputs: the number of the last step run,
    // its status line ("" when none ran), whether it was step 0, whether it
    // was step 11 or later (true when none ran). True while the boot has not
    // failed; a dead core returns false and writes no output.
    bool bootStep (bool all, int32_t& step, Text& status, bool& first, bool& late);
    // bootStep as property 144 runs it: the outputs and the result are kept.
    bool bootStepRecorded (bool all);
    BootReport lastBootReport();            // [any]
    int16_t bootStepCounter() const { return bootCounter.load(); } // [any] the next step, 0 .. 12
    bool hasBootFailed() const { return bootFailed.load(); }       // [any]
    // Runs every remaining step when the core is not started; true when it
    // is still not started afterwards.
    bool bootBeforeChunk();

    // --- The host's state chunk (StateChunk.cpp); nothing is thrown ---
    // [host] The chunk: text points at the core's chunk text (zero-ended),
    // valid until the next call; returns its length counting the zero.
    // "NOCHUNK" before the boot, after a fall-back, before any selection or
    // on an error; after a host's chunk whose program fell back, that
    // chunk as it came, until another program is chosen. A dead core returns 0 and leaves text alone. Takes the
    // loader lock, never the process lock.
    int32_t getChunk (const char*& text);
    // [command] A chunk of length bytes (it ends at the first zero byte; a
    // negative length counts as 0). Finishes the boot first; "NOCHUNK"
    // changes nothing; a text refused by the whole check (StateTextCheck.h)
    // or by the library leaves library, program, parameters and chunk as
    // they were, with one log line giving the reason.
    void setChunk (const char* text, int32_t length);
    // [any] The rack refused the whole chunk it hands out next (a part for
    // another engine cannot be restored): the next setChunk finishes the
    // boot, logs the reason and changes nothing else.
    void refuseNextChunk (const Text& reason);
    // [control] The next chunk is this engine's own, saved just before the
    // host moved to another rate, to load its program again at the new
    // rate: the FORCERATE it carries (the old rate) is not taken.
    void loadNextChunkAtHostRate() { nextChunkAtHostRate.store (true); }
    // [any] getChunk answers the host's own chunk: its program could not
    // play here and location 0 plays in its place.
    bool holdsHostChunk();
    // [host] The chunk of a location's program (its text given): the
    // library's state text, or "NOCHUNK" while no program was selected.
    // The program is stored into its location first. Throws Text.
    Text chunkFromLibrary (int32_t location, const Text& program);
    void writeProgramXml();                 // loader lock held: the program into its document
    Text programXmlText();                  // loader lock held: writeProgramXml, then compact XML

    // --- Meters and the processor diagnostic [command] [display] ---
    // The six level meters for a meter type (force: also when unchanged); METERTYPE := type.
    void setupMeters (int16_t type, bool force);
    // Times variants 1 to 5 on slot 0 and stores the fastest in OTIMED.
    // Holds both core locks; one diagnostic at a time per process.
    void runDiagnostic();

    // --- Side chain and mix controls; the engines to itself ---
    void syncEvfBuffers();                  // side-chain buffers when a follower wants them
    void freeSideChainBuffers();
    void setSideChainRequest (bool on) { sideChainRequested = on; }
    bool isSideChainActive() const { return sideChainActive.load(); } // [any]
    void rebindMixControls();               // MIX1 .. MIX8 to the shown parameters labelled "1" .. "8"

    // --- Meters and the side chain at run time (MetersAndMidi.cpp) ---
    // [control] Takes the block flag; after the boot holds or clears the
    // overflow lamp and, when the job lock is free at once, takes the MIX
    // directions and (after a block) the four meter levels; else shows the
    // last ones. Never waits for the audio path.
    // The meters are only stepped while someone reads them: for
    // metersWatchSeconds of audio after a refresh or a meterLevel read (an
    // open panel refreshes them several times a second). Meters that
    // missed audio start again from silence at the next read.
    bool refreshMeters();
    bool overflowIndicator();               // [any] as of the last refresh
    double meterLevel (int32_t meter);      // [any] dB as of the last refresh; 0 outside 0 .. 3
    int16_t mixDirection (int32_t control); // [any] as of the last refresh; 0 outside 0 .. 7
    double auxLevel (int32_t index);        // [display] aux value in dB; the floor outside 0 .. 15
    // [display] The side-chain request; the buffers are made before and
    // freed after the short hold of both core locks that swaps them in.
    void requestSideChain (bool on);

    // --- MIDI controllers on MIX1 .. MIX8 (MetersAndMidi.cpp) ---
    // [audio] A host message: byte 0 channel, 1 status, 2 data 1, 3 data 2.
    // Dropped before the boot; a positive offset waits for the tick. Takes
    // the map's and the controls' locks only; no allocation.
    void receiveMidi (int32_t frameOffset, int32_t packed);
    // [display] A negative controller toggles learning; slots outside 0 .. 7 are ignored.
    void programMidiSlot (int16_t slot, int32_t status, int32_t controller);
    void selectMidiSlot (int16_t slot);     // [display] the copy 181 .. 185 show; outside 0 .. 7 ignored
    MidiLearnSlot selectedMidiSlot();       // [any]
    bool takeMidiApplied();                 // [any] a message was applied since the last call

    // --- Engine choice and slot queries (EngineChoice.cpp) [display] [control] ---
    // Each change that reconfigures engines runs as a load does: the audio
    // path fades into its bypass meanwhile and never waits for the work.
    void setOptimization (int16_t row);     // row below 1: OTIMED
    bool setFrequencyVariant (int16_t row); // false (nothing changed) for a row slot 0 cannot use
    void setHostBuffer (int32_t samples);   // HOSTBUFFER; engines again under ZEROLATENCY
    int32_t hostBuffer();
    void setHarmonicDimension (int16_t hDim);   // HDIM
    void setProgramSlotLimit (int16_t limit);   // the program's HDIM
    bool selectSmoothSlot (int16_t slot);   // negative: none
    int16_t smoothSlot();                   // -1: none
    int32_t maxSlotDimension();             // [host] 0 before the boot and in standby

    // --- Queries ---
    const MasterSetup& settings() const { return setup; }
    int32_t sampleRate() const { return rate; }
    int32_t latencySamples() const { return delaySamples; } // D
    bool engineHasFailed() const { return engineFailed.load(); }
    bool isThreaded() const { return setup.threadedMode; }
    bool isInStandby() { return standbyOn.get() != 0; }
    bool isNotStarted() { return notStarted.get() != 0; }
    const CountedRef<ProgramEngine>& programEngine() const { return engine; }
    const CountedRef<FileSystemManager>& library() const { return programLibrary; }
    const CountedRef<ConsoleLines>& console() const { return consoleLines; }
    const CountedRef<MemoryPool>& poolRef() const { return pool; }
    int16_t playerSlotCount() const { return static_cast<int16_t> (slots.size()); }
    const PlayerSlot& playerSlot (int16_t slot) const { return slots[static_cast<size_t> (slot)]; }

private:
    // The program text of a chunk (loader lock held): the last one while it
    // is settled and no edit was noted since, else written.
    Text chunkProgramText();
    Text writtenProgramText(); // loader lock held: writeProgramXml, then compact XML

    // Construction steps.
    void buildCore (const Text& setupFolder, const Text& setupName, const Text& setupText, int16_t engineNumber,
                    SetupFolderWrites folderWrites);
    void boundSettings();
    void startRunTimeValues();
    void buildPlayers();
    void buildLibrary();
    void buildBuffers();
    void buildCrossFade();
    void buildProgramEngine();
    void releaseMembersInOrder();

    // The boot steps (BootSequence.cpp); a failing step sets bootFailed and returns its Ko line.
    Text runBootStep (int16_t step);
    Text failBoot (const Text& line);
    Text bootSetupList();
    void emptyCacheFolder();
    void bootEngineVariants();
    Text bootFirstProgram();
    void bootDerivedSettings();
    void startCore();
    void restoreChunk (const Text& text, ForcedRate forcedRate); // the library from a chunk, then its location loaded
    void forgetHostChunk();                 // another program is chosen: getChunk answers the state again
    Text takeNextChunkRefusal();            // the rack's refusal for this chunk, or ""; cleared
    int16_t timeVariantsOnFirstSlot();      // the diagnostic's timing; -1 when nothing was measured

    // The worker.
    void run() override;                    // [worker]
    void runJob (Job job, int16_t slot);    // [worker] or the poster's thread without threads
    void followTheAudioThread (Job job);    // [worker] the scheduling for the job
    void programTick();                     // [worker] [audio] job 0
    void postJob (Job job, int16_t slot);   // holder of the job lock; returns holding it again
    void stopAndReleaseVariant (int16_t slot);
    EnginePlayer* playerOf (int16_t slot) const;

    // Locks with the hold observer.
    void lockProcess();
    void lockProcessTimed (uint32_t limitMillis);
    bool tryLockProcess();
    bool lockProcessUnlessStandby();        // [audio] false once standby is on: the block plays its bypass
    void unlockProcess();
    void tookProcessLock();
    void takeBothLocks();                   // lockBoth's order, without landing the kernel writes
    bool kernelWritesLanded();              // both locks held: no batch in flight, or a finished one landed

    // Standby around engine work; true when the core was in standby before.
    bool enterStandbyForWork (uint32_t limitMillis = 0);
    void leaveStandbyAfterWork (bool wasInStandby, bool settleFirst = false);
    // Settle ticks of the control and display threads (bits of settleRequests).
    static constexpr int32_t settleModulation = 1;  // a zero-length modulation tick
    static constexpr int32_t settleParameters = 2;  // then the program parameters evaluated
    void settleOrAsk (int32_t what);        // both core locks held
    bool audioPathTicks();                  // a tick will come soon to serve a request
    void serveSettleRequests();             // [audio] [worker] at the start of a tick
    void runSettle (int32_t what);
    void settleTick();                      // the settle tick itself; both core locks taken here
    bool programDemandsBypass() const { return softwareBypass || noProgramLoaded; }

    // The audio path (AudioPath.cpp). A view of the host's buffers from a
    // sample offset on.
    struct HostBuffers
    {
        const float* const* floatInputs = nullptr;
        float* const* floatOutputs = nullptr;
        const double* const* doubleInputs = nullptr;
        double* const* doubleOutputs = nullptr;
        bool isDouble = false;
        int32_t offset = 0;

        double input (int32_t channel, int32_t i) const;
        void put (int32_t channel, int32_t i, double value, bool replacing) const;
        // A run of count frames at once, as input and put frame by frame
        // (the sample type and the mode chosen once per run).
        void inputRun (int32_t channel, int32_t i, int32_t count, double gain, double* to) const; // clean input x gain
        bool isSilent (int32_t i, int32_t count, int32_t channels) const; // every sample of the channels is 0
        void putRun (int32_t channel, int32_t i, int32_t count, const double* values, bool replacing) const;
        HostBuffers from (int32_t samples) const;
    };
    void processHostBlock (const HostBuffers& io, int32_t frames, bool replacing, int32_t level, double tempo,
                           int32_t channels);
    void processAwakeBlock (const HostBuffers& io, int32_t frames, bool replacing, int32_t level, double tempo,
                            int32_t channels);
    // ---- Resting blocks ----
    // A block of silence while the engine rests (restReady), with nothing
    // the tick would do in it but move on: no meter or follower is fed,
    // nothing was edited and nobody else has held the process lock since
    // the last block. Its output is zeros and its samples are owed: the
    // next block that runs moves the ring positions on by them, and its
    // tick moves the countdowns and the players (as resting passes would
    // have) before anything else. A modulation, process or mix period that
    // falls due in the block makes its steps in it, as the block's tick
    // would have (runRestingSteps). So a resting instance costs a look at
    // its input, the periods' steps, and a tick every few seconds.
    bool passRestingBlock (const HostBuffers& io, int32_t frames, bool replacing, int32_t level, double tempo,
                           int32_t channels);
    // At the end of a processed block; ticked: the block ran a tick inline.
    void openRestingBlocks (int32_t level, int32_t channels, bool ticked);
    void payOwedRingPositions ();                                     // [audio] process lock
    void payOwedTickPasses ();                                        // [tick] first thing
    bool runRestingSteps (int32_t frames);     // [audio] both core locks; true: the block's passes made
    int32_t countdownRoom () const;            // samples before a period falls due
    void countDownOwedPeriods ();              // [tick] resting.owedCountdown
    void runDueSteps ();                       // [tick] the periods due at a pass's start
    void countDownPeriods (int32_t samples);   // [tick] after a pass
    // False when the standby flag went on meanwhile (outside a fade): the
    // caller chooses again.
    bool bypassPath (const HostBuffers& io, int32_t frames, bool replacing, bool withinFade);
    bool processWithRate (const HostBuffers& io, int32_t frames, bool replacing, int32_t level, int32_t channels,
                          bool withinFade);
    // A stretch of a standby cross-fade: frames 0 when no fade runs.
    struct FadeStep
    {
        int32_t frames = 0;
        int32_t counter = -1;
        bool intoProcessing = false;
        bool held = false; // the processed path is not real yet: bypass only
    };
    FadeStep takeFadeStep (int32_t frames);
    bool fadePending();
    void runFade (const HostBuffers& io, bool replacing, int32_t level, const FadeStep& step);
    void updateTimingMeters();
    void chooseQualityMode (int32_t level);
    void computeGains();
    int32_t chunkLimit (int32_t remaining) const;
    int32_t finishedOutput();               // samples of the output ring ready from R
    void writeInputChunk (const HostBuffers& io, int32_t from, int32_t n, int32_t channels);
    bool readOutputChunk (const HostBuffers& io, int32_t from, int32_t n, bool replacing); // false: part was late
    // A chunk of silence while the engine rests: the rings hold zeros
    // throughout and keep them (only W moves; the output read gives zeros).
    bool restsInChunk (const HostBuffers& io, int32_t from, int32_t n, int32_t channels) const;
    void passInputChunk (int32_t n, int32_t channels);
    bool passOutputChunk (const HostBuffers& io, int32_t from, int32_t n, bool replacing); // as readOutputChunk
    // At the end of a block: whether the next block's silence may rest.
    bool engineRests () const;
    bool playersRest () const;
    // The players' calls of a resting tick pass (convolveSpan's, without buffers).
    void passSilentSpan (int32_t samples, int32_t subLength);
    void passSilence (int32_t samples); // in passes of the engine block
    void silence (const HostBuffers& io, int32_t from, int32_t n, bool replacing) const;
    void countLateTick();

    // The tick (ProgramTick.cpp).
    void runTickPass (int32_t position, int32_t samples, int32_t subLength, bool& muted);
    void convolvePass (int32_t position, int32_t samples, int32_t subLength);
    void convolveSpan (double* inL, double* inR, double* outL, double* outR, int32_t samples, int32_t subLength);
    void primePlayers();                    // both core locks held
    void primePlayersBefore (int32_t position); // the input before the tick position
    void processPeriodStep();
    void modulationStep();
    bool flipRootForTheRamp();              // [audio] under rampLock
    void flipRampTables();                  // [audio] under rampLock
    void finishTickRun (int32_t firstPosition, int32_t firstIndex, int32_t count, bool& muted); // contiguous ring positions
    void feedPassFollowers (int32_t position, int32_t samples);
    // [tick, or with the job lock] Whether the meters take the next samples
    // (someone read them lately); a read after meters missed samples
    // silences them first.
    bool metersTake (int32_t samples);
    void watchMeters ();
    // A pass whose input (from where the dry path reads it up to W) is all
    // zeros and whose players wrote only zeros: its output is zeros
    // whatever the (finite) gains, and what it feeds the followers and the
    // meters is silence (SKIPSILENCE).
    bool passIsSilent (int32_t position, int32_t samples) const;
    // What finishTickRun and feedPassFollowers leave after a silent pass,
    // without their per-sample work.
    void finishSilentPass (int32_t samples);
    void feedFollowersSilence (int32_t samples); // the program's envelope followers, as a silent pass feeds them
    bool followersRestAtZero () const;            // EnvelopeFollowerModule::restsAtZero, all of them
    void stepMetersThroughSilence (int32_t samples);
    void applyMidiResults (const MidiControllerMap::Results& results);
    int32_t lookaheadRoom() const;          // how far the tick positions run behind W

    // Standby and the delay rings (HostRateAndStandby.cpp, DelayRings.cpp).
    // How far the input write position moves back for a slot offset: never
    // past the output read position, so at most D.
    int32_t ringMoveFor (int32_t slotOffset) const { return std::min (slotOffset, std::max (delaySamples, 0)); }
    // What the processing plays: D, or the slot offset where it exceeds D.
    int32_t heardDelaySamples() const { return delaySamples + live.programOffset - ringMoveFor (live.programOffset); }
    void prepareBypassRing();
    // clear: both rings silent; else both from the bypass ring. The players'
    // histories are cleared either way. Callers hold the bypass-ring lock.
    void restoreRings (bool clear);
    // What a restore copies: the bypass ring's positions, how much of it
    // holds input, and the gains back to the input and output rings.
    struct BypassStretch
    {
        int32_t write = 0;                  // BW
        int32_t read = 0;                   // BR
        int32_t filled = 0;                 // samples before BW that hold input; the rest counts as silence
        int64_t writes = 0;                 // the bypass path's count of written samples
        double inputGain = 1.0;
        double outputGain = 1.0;
    };
    BypassStretch bypassStretch();          // under the bypass-ring lock
    // The input and output rings from the whole bypass ring as it stood.
    void copyBypassIntoRings (const BypassStretch& from);
    void copyLatestBypass (const BypassStretch& from, int64_t count);
    void copyBypassSpan (const BypassStretch& from, int32_t first, int32_t count);
    void movePositions (int64_t samples);   // W, T0, T1, P and R move on together
    void zeroSideRings();
    void resetPlayers (bool prime);         // histories and the DSP blocks; primed again on request
    void resetPlayerHistories (bool prime); // also the side rings
    // Both core locks held on entry, neither on return: the rings restored
    // while the audio path plays its bypass, then the switch out of standby.
    void leaveStandbyWithRings();
    void switchOutOfStandby (bool useRings); // under the bypass-ring lock
    void logPendingRateChange();            // [non-audio] the period the audio path switched to
    double controlGain (int32_t index);     // 2 x the control's normalised value

    // Engine work: the engines to itself, then the result installed.
    bool withEnginesReserved (Standby standby, const std::function<bool()>& work);
    bool awaitPublishedKernels (uint32_t limitMillis); // the loader lock held
    // The loader lock held, standby just left: when no block played the
    // bypass meanwhile, the kernels are published before the next block.
    void publishKernelsAfterUnheardStandby (bool settled);
    // No audio call runs: the composers have published every kernel
    // posted (and so read every buffer those posts name).
    void awaitComposersAtRest (uint32_t limitMillis);
    // The convolver module of a slot's player (null for other rows).
    ConvolverModule* convolverModuleOf (int16_t slot);
    // Both locks held: the kernel posts made so far, per player slot.
    std::vector<ConvolverModule::PostMarks> kernelPostMarks();
    // The loader lock held, not the core's: true once the composers have
    // taken every post up to the marks (none reads a window table a slot
    // change replaced), false after limitMillis.
    bool awaitKernelReaders (const std::vector<ConvolverModule::PostMarks>& marks, uint32_t limitMillis);
    void beginWork();                       // next := live
    void requestRates (int32_t requestedMicros); // periods for next, made once the work is done
    void installWork();                     // under both core locks; frees what was replaced afterwards

    // Slot engines.
    int32_t configureKernelSlot (int16_t playerIndex, int16_t row, int32_t kernelIndex, bool withLimits);
    void foldSlot (int16_t playerIndex, int32_t samplesPerCall, bool& result);
    int16_t variantForSlot (int32_t kernelIndex, int16_t row) const;
    void chooseTickOffload (EngineLayout& layout) const;
    void handKernelToPlayer (int16_t playerIndex, int32_t kernelIndex, int32_t pair);
    // [audio] In real time the players take the moving kernels as mixes of
    // the files' spectra where the slot's tree describes them; offline they
    // take the whole kernels (a render outruns the composers, and a kernel
    // taken whole is heard as a whole kernel always was).
    void offerKernelMixes (bool offer);
    // [audio] offline the players' calls wait until the kernels they post
    // are in place (CallContext::kernelsAwaited), so that a render is the
    // same on every run; in real time they never wait.
    void awaitPostedKernels (bool awaited);
    void bindKernelReader (int16_t playerIndex);
    std::pair<const double*, const double*> currentKernelOf (int16_t playerIndex) const;
    bool isBlockBased (int16_t playerIndex) const;
    struct SlotSetUp
    {
        bool restarted = false;
        void* buffer = nullptr;             // the work buffer the player now uses
    };
    SlotSetUp setUpSlot (int16_t slot, void* buffer, int16_t mode, int32_t length);
    int16_t addressedSlot (int16_t slot, int16_t kind) const; // the hybrid slot for slot 0, kind 1
    bool isActiveSlot (int16_t slot) const;
    // Engine choice: the active slots, the ramp, every slot on the row, shared anew.
    bool rebuildSlotEngines (int16_t row);
    bool smoothBuffersExist() const;        // slot 0's second buffer pair, made by the load

    // The program loader; the engines to itself.
    bool loadPrograms (int32_t location, ForcedRate forcedRate, MixValues mixValues);
    bool readInitProgram (const Text& fileName, MixValues mixValues);
    bool readLocation (int32_t location, Text fileName, bool rateTemplated, ForcedRate forcedRate, MixValues mixValues);
    void mountVectorPackage (int32_t location, const Text& foundFolder);
    bool mountFrom (const Text& path, bool throughInstanceStore);
    bool readProgramDocument (const Text& text, ProgramLoadOptions options, bool initProgram);
    bool isInVersionWindow() const;
    bool mapProgram();
    void expandPathMacros (XmlNode& root) const;
    Text inProgramFolder (const Text& vectorPath) const; // the vector folder's name replaced by the program folder's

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
    void freeRetiredRamps();
    void pointRampsAt (const RampTables& tables);
    void pointRampsKeepingPairs (const RampTables& tables);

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
    // The gain-pad stages live.padLeft/padRight and next's point into: a
    // program load replaces the engine's stage while the audio path still
    // plays (and fades out) the installed layout, so the stage it reads is
    // kept here until the next install; released on the work thread.
    CountedRef<GainPadGroup> liveGainPads;
    CountedRef<GainPadGroup> nextGainPads;
    // Engine work (a load above all) writes the engine without the process
    // lock, while a block that took its fade step before the standby wait
    // ended may still run the processing: that block keeps the gains it had.
    // Set by beginWork and cleared by installWork, both under the process lock.
    bool engineWorkUnderWay = false;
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
    // [audio] Samples before W in the input ring (and the side ring) that
    // are all zeros, at most the ring; 0 whenever anything but the block
    // processing writes the ring or moves W.
    int32_t quietInputSamples = 0;
    // [tick] The feedback buffer and the pass's feeds (written together,
    // frame i by a pass's frame i): frames from 0 known to hold zeros (a
    // silent pass zeroes its frames), and frames from 0 written by passes
    // with sound since they were last all zeros (beyond, zeros).
    int32_t quietFinishedFrames = 0;
    int32_t writtenFinishedFrames = 0;
    // [tick] Frames 0 .. samples - 1 of the feedback buffer hold zeros.
    bool finishedQuietOver (int32_t samples) const { return quietFinishedFrames >= std::min (samples, writtenFinishedFrames); }
    // [tick] Samples before the tick position in the output ring that are
    // all zeros, at most the ring; 0 whenever anything but the tick writes
    // the ring or moves its positions.
    int32_t quietOutputSamples = 0;
    // [audio] The engine rests: the input the next tick may read (from the
    // dry path's offset behind it up to W), the output not read yet and the
    // feedback buffer hold zeros, and the players rest
    // (EnginePlayer::restsInSilence): a block of silence then moves the
    // positions, ticks the modulation and steps the followers, and the
    // players read and write nothing. Set at the end of each block
    // (engineRests) for the next.
    bool restReady = false;
    // What a block of silence at rest reads and writes (passRestingBlock),
    // together: such a block touches little else of the engine.
    struct alignas (64) RestingBlocks
    {
        // Blocks may pass resting. [audio] opened at the end of a block;
        // [any] closed by whoever changes what a block must look at: every
        // other holder of the process lock, a standby switch, a meter read.
        std::atomic<bool> open {false};
        int32_t level = 0;         // the level and host channels of the block that opened it
        int32_t hostChannels = 0;
        int32_t framesLimit = 0;   // the longest block whose length the engine has noted (largestHostBlock)
        uint64_t editsAfterBlock = 0; // [audio] programEdits after the last block that ran
        // [process lock]
        int32_t countdownRoom = 0; // samples before a modulation, process or mix period falls due
        int32_t owedCountdown = 0; // the samples since, which the countdowns owe
        int32_t owedRoom = 0;      // the samples the players' passes may owe
        bool stepsMayRun = false;  // a resting block makes the steps due (the last block ticked)
        bool mixCounts = false;    // the mix period's countdown runs
        bool followersFall = false; // a follower still falls: resting blocks feed it ([tick] set at its end)
        bool metersStill = false;  // [tick] the last tick stepped no meter (nobody reads them)
        int32_t owedRing = 0;      // the resting blocks' samples the ring positions owe
        int32_t owedTick = 0;      // those the players' passes owe (paid by the tick)
        int32_t owedFollower = 0;  // those the followers, at rest at 0, owe
        // The values a resting tick would take (the last tick's, at rest):
        // the steps due in resting blocks are made with them.
        TickValues tick;
    };
    RestingBlocks resting;
    std::atomic<uint64_t> lastBlockMicros {0}; // when the last host block came
    std::atomic<int64_t> restedSamples { 0 }; // [audio] written, [any] read: see restedSampleCount
    std::atomic<bool> processedFlag {false};
    void closeRestingBlocks () { resting.open.store (false, std::memory_order_release); }
    int8_t playersAwait = -1; // [tick] what awaitPostedKernels told the players last (-1: nothing yet)
    // Whoever writes the rings or moves their positions outside the block
    // processing and the tick: nothing is known to be silent any more.
    void forgetQuiet ()
    {
        quietInputSamples = 0;
        quietOutputSamples = 0;
        restReady = false;
        closeRestingBlocks ();
    }
    // Whoever zeroes the feedback buffer: every frame holds zeros.
    void noteFinishedCleared ()
    {
        quietFinishedFrames = 0;
        writtenFinishedFrames = 0;
    }
    int32_t hostBlockSamples = 0;
    TickValues nextTick;                    // [audio] the block's values for the next tick
    TickValues tick;                        // [worker] [audio] the running tick's copy
    int32_t tickCountdowns[3] = {0, 0, 0};  // modulation, process, mix; zeroed by a rate change
    int32_t rampPosition = 0;
    int16_t bufferPairIndex = 0;            // the pair that rises (table A); under rampLock
    // Real-time ticks of a ramp program: its kernels are mixed by the
    // kernel-mix worker and the ramp flips once one has landed.
    bool rampFollowsLanding = false;        // [audio] this tick's mode
    // [tick] The engine's kernel mixes in real time: the steps since its
    // last batch post in which it could have posted (the worker free and
    // not held; -1 before the first post), the posts counted, and whether
    // the last post came within two such steps of the one before (a kernel
    // on the move, which a resting tick holds back:
    // ProgramEngine::holdKernelMixes). Steps the worker was busy do not
    // count, so a slow worker does not make a moving kernel look still.
    int64_t freeStepsSinceMixPost = -1;
    int64_t mixPostsSeen = 0;
    bool kernelMixesMove = false;
    bool rampKernelPosted = false;          // under rampLock: the other pair's kernel waits to land
    const double* rampFirst = nullptr;      // table A or B of the period in use; under rampLock
    const double* rampSecond = nullptr;
    RampTables slowRamp;                    // ramp tables of the slow and the fast period
    RampTables fastRamp;
    RampTables retiredSlowRamp;             // replaced by an install; freed after the locks
    RampTables retiredFastRamp;
    // The audio path and the tick (fields of the process lock unless noted).
    double tempoBpm = 120.0;
    int32_t largestHostBlock = 0;
    int32_t fadeIntoProcessing = -1;        // F1, under fadeLock; -1 idle
    int32_t fadeIntoBypass = -1;            // F2, under fadeLock
    // Samples of the fade into processing played as bypass before it runs:
    // the output ring first replays the bypass up to the first new tick's
    // output, so the processed path turns real only there. Under fadeLock.
    int32_t processingFadeHold = 0;
    int32_t dspFill = 0;                    // samples of the DSP block not yet handed to a tick
    std::atomic<bool> periodChangePending {false}; // set by the block, cleared by the tick
    double gainIn = 1.0;                    // 2 x normalised "Gain in"
    double gainOut = 1.0;                   // 2 x normalised "Gain out"
    double inputGainLeft = 1.0;
    double inputGainRight = 1.0;
    double outputGainLeft = 1.0;
    double outputGainRight = 1.0;
    double wetFactor = 1.0;
    double inTrimFactor = 1.0;              // the in-trim factor, 1 when not modulated
    double inverseOutTrim = 1.0;
    double inputPadGain = 1.0;              // GAINPADIN, times the in-trim when modulated
    double bypassInGain = 1.0;              // under bypassRingLock
    double bypassOutGain = 1.0;
    double bypassLevel = 1.0;               // GAINBYPASS as a factor
    // Under bypassRingLock: samples before BW that hold input (at most the
    // ring; a restore reads the rest as silence). The samples the bypass
    // path has written, counted under that lock after writing them: a
    // restore made beside the audio path is valid only while it stands.
    int32_t bypassFilled = 0;
    std::atomic<int64_t> bypassWrites {0};
    std::atomic<int64_t> restoreRetries {0}; // restores the bypass path outran
    std::atomic<int64_t> lockedRestores {0}; // restores whose last step ran under the bypass-ring lock
    // A restore's last step leaves the players' priming to the first tick
    // (the audio thread would otherwise wait for it in its bypass path).
    // Set with both core locks held, taken by the tick under the job lock;
    // a reset forgets it.
    bool primeOnNextTick = false;
    // Of the tick (the worker's while it runs one).
    double feedbackGain = 0.0;
    double dryGain = 0.0;
    std::atomic<double> dryCompensation {1.0}; // the tick's, read by the block
    double lastOutputSample = 0.0;
    bool clipFlag = false;
    bool overflowNoted = false;             // the running tick has reported its overflow
    int32_t tickLookaheadOffset = 0;        // the lookahead control's offset in samples
    std::atomic<uint64_t> overflowSinceMicros {0}; // monotonic clock when the overflow flag was last set
    std::atomic<bool> chunkChanged {false}; // the state chunk must be built anew
    std::atomic<bool> audioPathWaiting {false}; // the host's audio thread waits for work here: no fade plays
    std::atomic<int64_t> modulationTickCount {0};
    std::atomic<int64_t> processStepCount {0};
    std::atomic<int64_t> tickPassCount {0}; // engine-block passes of the tick
    std::atomic<int32_t> mixRateCycles {0}; // the rack's
    std::atomic<bool> tickInFlight {false}; // a tick posted to the worker has not finished
    std::atomic<int32_t> tickPostHolds {0}; // threads waiting in takeBothLocks: real-time blocks post no tick
    std::atomic<bool> renderingOffline {false}; // the last block's level was offline
    std::atomic<int64_t> lateTicks {0};     // blocks whose output was not ready in time
    std::atomic<int64_t> kernelMixBatches { 0 }; // [tick] written, [any] read: see kernelMixBatchCount
    std::atomic<bool> modulationTicked {false};
    std::atomic<bool> tickFlag {false};     // a settle tick ran for the display
    std::atomic<int32_t> settleRequests {0}; // settle bits the next tick serves
    bool clearingDelayLines = false;        // under the process lock: command 80 runs, blocks play silence
    std::atomic<int32_t> rateChangeToLog {-1}; // the period the audio path switched to; -1 none
    std::array<double, 2> timingMeters {0.0, 0.0}; // seconds per sample, under meterLock
    std::array<int16_t, 2> loadPercents {0, 0};    // under meterLock
    bool blinkWasOn = false;
    std::atomic<int32_t> hostRateHz {0};
    std::atomic<int32_t> pendingHostRateHz {0};
    std::atomic<int32_t> lastHostRateHz {0};
    int16_t workerJobType = 6;              // job record of the worker
    int16_t workerJobSlot = 0;
    std::atomic<bool> engineFailed {false}; // written by jobs 1 and 4
    std::atomic<int64_t> jobsRun {0};       // jobs the worker ran
    bool workerRunsAsBatch = false;         // [worker] batch scheduling applied for the ticks of a normal audio thread
    std::atomic<int32_t> currentLocationNumber {0};
    std::atomic<int32_t> requestedLocationNumber {0};
    std::atomic<bool> fellBack {false};          // the last load fell back to location 0
    std::atomic<bool> lastLoadResult {false};
    std::atomic<bool> programSelected {false};
    bool cameFromArchive = false;                // the program was read out of an archive package
    bool sideChainRequested = false;
    std::atomic<bool> sideChainActive {false}; // the side-chain buffers exist
    bool noProgramLoaded = false;           // the last load and its fall-back failed: standby is kept
    bool resumeWhenLoaded = false;          // standby was kept only for want of a program
    // [loader] The engines set up take their blocks at the same points in
    // both channels: the host rendered offline when they were all made.
    bool enginesInStep = false;
    bool softwareBypass = false;            // the loaded program demands the bypass

    // ---- Buffers (per channel, from the pool) ----
    std::unique_ptr<ChannelBufferSet> inputRing;   // WORKBUFFER: the gained input the tick reads
    std::unique_ptr<ChannelBufferSet> outputRing;  // WORKBUFFER: written by the tick
    std::unique_ptr<ChannelBufferSet> bypassRing;  // WORKBUFFER: the dry input in standby
    std::array<std::unique_ptr<ChannelBufferSet>, 3> dspBlocks; // DSPBUFFER each: the players' pre and
                                                                // temp buffers, the feedback buffer
    std::unique_ptr<ChannelBufferSet> passInput;   // DSPBUFFER: a tick pass that wraps the rings
    std::unique_ptr<ChannelBufferSet> passOutput;
    std::unique_ptr<ChannelBufferSet> passFeeds;   // DSPBUFFER: a pass's gained output (xL, xR), fed to the
                                                   // followers and meters a block at a time after the pass
    std::array<PoolBuffer, channelCount> sideChain; // WORKBUFFER each, while a follower listens to a side chain
    PoolBuffer fadeOutTable;                // bypass cross-fade: falls from 1 to 0
    PoolBuffer fadeInTable;                 // rises from 0 to 1
    std::unique_ptr<ChannelBufferSet> fadeBypassResult;    // fade length, two channels
    std::unique_ptr<ChannelBufferSet> fadeProcessResult;
    PoolBuffer meterValues;                 // six doubles
    // What the last meter refresh showed, under meterLock.
    std::array<int16_t, 8> meterDirections {3, 3, 3, 3, 3, 3, 3, 3};
    std::array<double, 4> meterLevels {-192.64, -192.64, -192.64, -192.64};
    static constexpr double metersWatchSeconds = 2.0;
    std::atomic<bool> metersRead { true }; // [any] set by a read; [tick] taken by metersTake
    int64_t meterSamplesLeft = 0; // [tick, job lock] samples the meters are still stepped for
    bool metersMissedSamples = false; // [tick, job lock] they were not stepped for some
    std::array<double, 4> lastMeterLevels {-192.64, -192.64, -192.64, -192.64}; // the last computed
    bool overflowShown = false;
    MidiLearnSlot selectedMidi;             // set short 180's copy, under meterLock

    // The boot and the chunk.
    std::atomic<int16_t> bootCounter {0};   // the next boot step; only increases
    std::atomic<bool> bootFailed {false};   // once set no step runs
    BootReport bootReport;                  // under bootReportLock
    Text chunkText {"NOCHUNK"};             // the last chunk handed out; under chunkLock
    // What the last chunk built from the library was built from: a save of
    // the same program text for the same location and selection, with the
    // library's lock not taken since, gives the same chunk, and the program
    // is not stored and read back again (a host may save many times a
    // minute). Under chunkLock.
    struct BuiltChunk
    {
        bool isValid = false;
        Text programText;
        int32_t location = -1;
        bool isSelected = false;
        uint64_t libraryTakes = 0; // the library lock's take count after the build
        Text chunk;
    };
    BuiltChunk lastBuiltChunk;
    // The program text the last chunk wrote. Written again, an unchanged
    // program gives the same text once two writes in a row gave it (a
    // document holding a name three times changes with each write until it
    // settles), so while no edit was noted since, the chunk answers it
    // without writing (each write builds every section anew: most of a
    // save's cost). Under loaderLock.
    struct WrittenProgramText
    {
        bool hasText = false;   // written by the chunk since the last other write
        bool isSettled = false; // the last two writes gave this text, no edit noted between them
        uint64_t edits = 0;     // programEdits when it was written
        Text text;
    };
    WrittenProgramText lastProgramText;
    std::atomic<uint64_t> programEdits {0}; // counts noteProgramEdit calls
    Text heldHostChunk {""};                // a restored chunk whose program fell back; under chunkLock
    Text nextChunkRefusal {""};             // why the rack refused the chunk it hands out next; under chunkLock
    std::atomic<bool> nextChunkAtHostRate {false}; // see loadNextChunkAtHostRate; taken by the next setChunk
    Text deviceText {""};                   // slot 0's GPU device, copied by boot step 6
    int32_t bootRateHz = 0;                 // the rate boot step 4 made the periods for

    // ---- Locks, events and flags ----
    EventLock processLock {"processLock"};
    EventLock bootLock {"bootLock"};
    EventLock loaderLock {"loaderLock"};
    EventLock jobLock {"jobLock"};
    EventLock bypassRingLock {"bypassRingLock"};
    EventLock fadeLock {"fadeLock"};
    EventLock ringLock {"ringLock"};                     // the worker position P
    EventLock rampLock {"rampLock"};                     // ramp pointers and the buffer pair
    EventLock meterLock {"meterLock"};
    EventLock statisticsLock {"statisticsLock"};
    EventLock bootReportLock {"bootReportLock"};
    EventLock chunkLock {"chunkLock"};
    EventHandle wakeEvent {"coreWakeEvent"}; // wakes the worker for a job
    // A worker that plays the ticks runs just below a real-time audio thread:
    // at normal priority other work on its processors would make it late.
    ThreadPriority workerPriority;          // [audio] the wish at each post, [worker] applied
    EventHandle bypassActiveEvent {"bypassActiveEvent"};
    EventHandle fadeDoneEvent {"fadeDoneEvent"};
    LockedFlag standbyOn {1};               // on: the audio path plays its bypass
    LockedFlag overflowFlag {0};
    LockedFlag bypassState {1};             // the bypass indicator the panel shows
    LockedFlag notStarted {1};              // until the boot's last step
    std::atomic<ProcessLockObserver*> lockObserver {nullptr};
    // [tests] Called by engine work once the engines are reserved, before
    // the work itself: a test holds a load inside its long phase there. Set
    // before the work starts; empty otherwise.
    std::function<void()> engineWorkHook;
    // [tests] Called by a chunk save while it holds the loader lock (the
    // longest hold of a save): a test holds a save there. Set before the
    // save; empty otherwise.
    std::function<void()> chunkSaveHook;
    // [tests] Called by a switch out of standby after each restore made
    // beside the audio path, before it checks the bypass path's count.
    std::function<void()> standbyRestoreHook;
    // [tests] Called by the settle tick with both core locks held, before
    // the tick.
    std::function<void()> settleHook;
    // [tests] Called by command 80 with the job lock held, before the rings
    // are cleared.
    std::function<void()> delayLineClearHook;
    // [tests] Called by a tick posted to the worker, on the worker, before
    // the tick. Set while no tick is posted.
    std::function<void()> workerTickHook;
    PropertyState propertyState;            // the property interface's own fields and locks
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
    CountedRef<JobRecord> jobRecord;        // the batch job (properties 223 to 226)
    Text descriptionEditFile {"0"};         // set text 233: the package 234 rewrites; under loaderLock
    CountedRef<XmlDictionary> dictionary;
    CountedRef<ConsoleLines> consoleLines;
    CountedRef<FileSystemManager> programLibrary;
    CountedRef<XmlDocument> programDocument; // the current program as read; the writer updates it
    std::vector<PlayerSlot> slots;          // HDIMMAX + 1; the last is the hybrid (or ramp) slot
    std::vector<SharedWorkBuffer> sharedBuffers; // one per slot number
    std::array<CountedRef<EnvelopeFollowerModule>, meterFollowerCount> meterFollowers;
    std::unique_ptr<KernelMixWorker> kernelMixWorker; // the engine's kernel writes in real time; outlives its use
    CountedRef<ProgramEngine> engine;       // holds raw pointers to the players: goes first
};
