// ProgramEngine: the in-memory program of one processing core: its texts,
// numbers and flags, kernel slots with their element trees, raw slots, the
// gain-pad stage, and every modulation module with its inputs, together with
// the state that loading and the modulation tick keep. The core builds one
// engine for its whole life; a program load empties it (clear) and fills it
// again.
// Owner: the processing core, through a CountedRef. The engine has no lock
// of its own: the core serialises the load [loader], the tick [audio] and
// the property interface [property] with its engine lock; the controls
// carry their own locks. Everything the tick needs is built at construction
// or at load, so the tick allocates nothing.
//
// With a kernel-mix worker and a tick marked deferred (real time), the tick
// records the kernel writes of every slot that can take them (see
// VectorElement::canRecordWrites) and posts them to the worker; a later tick
// (or the core's landKernelWrites at a pass boundary) hands the finished
// kernels to the players. While a batch is in flight (or the worker's
// posts are held, KernelMixWorker::holdPosts) such slots only move their
// weights; the next applied tick that may post mixes with the latest ones.
// A ramp program's root records too when its owner asks for it
// (setRampWritesDeferred): the owner then lands the batch itself, at the
// modulation period that flips the ramp to the new kernel.
// Everything that changes a tree outside the tick ends the batch first
// (finishKernelWrites).
#pragma once

#include "convolution/engine/SlotTable.h"
#include "foundation/BlinkClock.h"
#include "foundation/ConsoleLines.h"
#include "foundation/CountedRef.h"
#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "foundation/SharedBufferRegistry.h"
#include "foundation/Text.h"
#include "program/elements/RawVectorElement.h"
#include "program/elements/VectorElement.h"
#include "program/engine/SlotDimensions.h"
#include "program/modulation/ConnectorModule.h"
#include "program/modulation/DynamicsModule.h"
#include "program/modulation/EnvelopeFollowerModule.h"
#include "program/modulation/EnvelopeGeneratorModule.h"
#include "program/modulation/EnvelopeKinds.h"
#include "program/modulation/FormulaModule.h"
#include "program/modulation/GainPadGroup.h"
#include "program/modulation/LfoModule.h"
#include "program/modulation/ModFunctionTables.h"
#include "program/modulation/ModSource.h"
#include "program/modulation/ProgramControl.h"
#include "program/modulation/ProgramParameterModule.h"
#include "program/modulation/RangedValue.h"
#include "program/modulation/RawFormulaModule.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class EnginePlayer;
class KernelMixWorker;
class WaveReader;

// What the processing core gives an engine from its master setup.
struct EngineSetup
{
    Text engineName;                    // the vector sub-path that prefixes every vector name
    int16_t slotCount = 1;              // "HDIMMAX": kernel slots H1 .. Hn (one more for the hybrid slot)
    int32_t timeLimitMicros = 0;        // "LTIMED": time-domain length limit of a slot
    int32_t frequencyLimitMicros = 0;   // "LFREQD": frequency-domain length limit of a slot
    int32_t forceOffsetMicros = -1;     // "FORCEOFFSET": caps every element offset when not negative
    int32_t lookaheadRoomSamples = 0;   // "AHEADLENGTH" in samples (0 without a force offset)
    int32_t delayCompensationSamples = 0;
    int32_t workBufferSamples = 0;      // "WORKBUFFER"
    int32_t blockLimit = 16;            // "DSPBUFFER": largest FFT block of a slot, a power of two
    int32_t offsetRoomSamples = -1;     // lookahead room + force offset in samples; -1 without a force offset
    bool freezeResources = false;       // "FREEZERESOURCES": tick only the modules a program uses
};

// The texts a program gives ("NAME", "CATEGORY", ...).
struct ProgramTexts
{
    Text elementPath;                   // working text of the program reader
    Text name;                          // "NAME"
    std::array<Text, 3> categories;     // "CATEGORY", "SUBCATEGORY1", "SUBCATEGORY2"
    Text description;                   // "DESCRIPTION"
    Text rt;                            // "RT"
    Text vl;                            // "VL"
    Text vectorFileName {"0"};          // "VECTORFILENAME"; "0" for none
    Text vf;                            // "VF"
    Text vt;                            // "VT"
};

// The numbers a program gives (times in microseconds where the key is a time).
struct ProgramNumbers
{
    int32_t syncVersion = 0;            // "SYNCVERSION"
    int32_t rateHz = 44100;             // the engine rate; "FORCERATE" replaces it when positive
    int32_t td = 0;                     // "TD"
    int16_t hdim = 0;                   // "HDIM"
    int16_t smooth = -1;                // "SMOOTH"; -1 when absent
    int32_t lookaheadMicros = 0;        // "LOOKAHEAD"
    int32_t programRate = -1;           // "PROGRAMRATE"
    int32_t alignOffsetMicros = 0;      // "ALIGNOFFSET"
    int32_t kernelPeriodMicros = -1;    // "KERNELPROGRAMRATE" as given
    int32_t kernelPeriodSamples = -1;   // "KERNELPROGRAMRATE" at the rate; -1 turns the kernel countdown off
    double irGain = 1.0;                // "GAINIR" as a factor
    double feedbackFactor = 0.0;        // "FEEDBACKFACTOR" / 100
    double dryGainFactor = 1.0;         // "GAINDRYFACTOR" as a factor
    double gainPadIn = 1.0;             // "GAINPADIN" as a factor
    double gainPadOut = 1.0;            // "GAINPADOUT" as a factor
    double alignBalance = 0.0;          // "ALIGNBALANCE" 0..1 (other values count as 0)
    double firstPeakThreshold = 0.0;    // "FIRSTPEAKTHRESHOLD"
    double trimRaiseStep = 0.0;         // "GAINPADTRIMRAISESTEP" as a factor (its inverse limits falls); 0: no limit
};

// The program's switches.
struct ProgramFlags
{
    bool trainMode = false;             // "TRAINMODE"
    bool jitterMode = false;            // "JITTERMODE"
    bool firstPeakMode = false;         // "FIRSTPEAKMODE"
    bool hrtfMode = false;              // "HRTFMODE"
    bool forceOt2 = false;              // "FORCEOT2"
    bool invisibleThread = false;       // "INVISIBLETHREAD"
    bool hybrid = false;                // "FORCEHYBRID": the hybrid slot is loaded and run
    bool mono = false;                  // "FORCEMONO": every vector's right channel copies its left
    bool edited = false;                // texts edited through the property interface
    bool aux = false;                   // the program gives the "AUX" section
    bool fourChannel = false;           // the core feeds a side chain: the host gives four inputs
    bool noRateConversion = false;      // "FORCEDISABLERATECONVERSION"
    bool softwareBypass = false;        // "SOFTWAREBYPASS"
    bool dryCompensation = false;       // "GAINDRYCOMPENSATION"
    std::array<bool, 2> quad {false, false}; // "FORCEQUADRORUNNING"
    bool noMemory = false;              // "FORCENOMEMORY"
    bool memory = false;                // "FORCEMEMORY"
};

// What loading and the tick keep between calls.
struct EngineLoadState
{
    bool loaded = false;                // the reader set it at the start of a load
    bool fades = false;                 // the kernel slots hold fade tables
    int32_t lastFileRateHz = 0;         // of the last vector file measured; -1 when it failed to open
    int32_t loadRateHz = 0;             // output rate at which the vectors were read
    int32_t readerDepth = 0;            // the program reader's log depth
    int32_t loadedFileCount = 0;        // vector files loaded since the last wave load
    int32_t minimumBlock = 0;           // written by the core before every load
    int32_t largestSlotOffset = -1;     // over the loaded kernel slots
    int32_t firstPeak = 0;              // of vector 0 of slot 0
    int32_t alignOffsetSamples = 0;
    int32_t rateConversionLimitMicros = 0; // "RATECONVERSION", written by the core
    int32_t kernelCountdownSamples = 1; // samples left in the kernel period
    int16_t loadedSlotCount = 0;        // kernel slots 0 .. count - 1 are loaded
    double vectorMemoryBytes = 0.0;     // channels x length x 8 over the load's files
    double lastInTrim = 1.0;            // last gainPadInTrim result
    double lastOutTrim = 1.0;           // last gainPadOutTrim result
};

// Index of the last module of each family (and of the last raw slot) that
// the tick runs; -1 runs none.
struct LastModuleIndices
{
    int32_t lfo = -1;
    int32_t evf = -1;
    int32_t fun = -1;
    int32_t dnm = -1;
    int32_t env = -1;
    int32_t rawFun = -1;
    int32_t con = -1;
    int32_t raw = -1;
};

// One kernel slot: "H" + n of the program, or the hybrid slot.
struct KernelSlot
{
    bool loaded = false;                // the program gives this slot
    CountedRef<VectorElement> root;     // the slot's element tree; empty until the reader builds it
    std::vector<VectorElement*> leaves; // leaf elements of the tree in reading order (owned by the tree)
    std::vector<VectorElement*> cores;  // core elements of the tree in reading order
    bool fadesReady = false;            // fade tables have been built
    bool isShort = false;               // the longest vector is shorter than 16 samples
    bool ot2 = false;                   // the slot uses its second train
    bool changed = false;               // a length or fade-out changed after the load
    // "SWAPINPUTS": the slot convolves the input with left and right
    // exchanged, as a path of its own beside the harmonic orders (its left
    // kernel takes the right input to the left output, its right kernel the
    // left input to the right output): a true-stereo response's cross terms.
    bool swapsInputs = false;
    const double* fadeInTable = nullptr;    // the root element's tables
    const double* fadeOutTable1 = nullptr;
    const double* fadeOutTable2 = nullptr;
    const double* activeFadeTable = nullptr; // the table the tick windows with
    double* workingLeft = nullptr;      // the root's working pair 0
    double* workingRight = nullptr;
    double* secondLeft = nullptr;       // the root's pair 1 (slot 0 with smoothing)
    double* secondRight = nullptr;
    SlotDimensions dims;                // lengths, trains, block and allocation
    int16_t syncBegin = -1;             // "SYNCBEGIN"
    int16_t syncEnd = -1;               // "SYNCEND"
    double trainThreshold = 0.0;        // "TRAINTHRESHOLD"
    int32_t highestWritten = 0;         // highest sample position the alignment wrote
    EnginePlayer* player = nullptr;     // set by the processing core

    // The fade-in the slot's vectors and kernels take: the table from the
    // slot's start in it (SlotDimensions::fadeInStart), null without one.
    const double* fadeInPoints() const { return fadeInTable != nullptr ? fadeInTable + dims.fadeInStart() : nullptr; }
    int32_t fadeInCount() const { return std::max (dims.fadeIn - dims.fadeInStart(), 0); }
};

// One of the four raw slots ("RAW" + n).
struct RawSlot
{
    Text name;
    bool used = false;
    CountedRef<RawVectorElement> root;     // the slot's element tree
    std::vector<RawVectorElement*> leaves; // owned by the tree
    std::vector<RawVectorElement*> cores;
};

class ProgramEngine
{
    friend class KernelSlotLoader; // one slot's load, step by step

public:
    static constexpr int32_t lfoCount = 4;
    static constexpr int32_t funCount = 10;
    static constexpr int32_t rawFunCount = 4;
    static constexpr int32_t prmCount = 16;
    static constexpr int32_t evfCount = 5;
    static constexpr int32_t dnmCount = 2;
    static constexpr int32_t envCount = 2;
    static constexpr int32_t conCount = 4;
    static constexpr int32_t auxCount = 16;
    static constexpr int32_t controlCount = 26;
    static constexpr int32_t rawSlotCount = 4;

    // The registry is shared when it holds one, else the engine makes its
    // own on its pool (and destroys it with itself). Throws only what
    // allocation throws.
    ProgramEngine (CountedRef<MemoryPool> pool, CountedRef<FileStore> store, EngineSetup setup,
                   CountedRef<BlinkClock> directionClock, CountedRef<SharedBufferRegistry> registry,
                   CountedRef<SlotTable> slotTable);
    ~ProgramEngine();
    ProgramEngine (const ProgramEngine&) = delete;
    ProgramEngine& operator= (const ProgramEngine&) = delete;

    // [loader] Empties the engine before a load: texts, slots, gain-pad
    // stage, fades, PRM modules, the edited flag and the last indices.
    void clear();

    // --- Accessors [property]: new holders and copies ---
    CountedRef<ProgramControl> controlRef (int32_t index) const;        // 0..25, else empty
    CountedRef<ProgramParameterModule> prmRef (int16_t index) const;    // 0..15, else empty
    void setPrmRef (int16_t index, CountedRef<ProgramParameterModule> module); // 0..15 replaces; the argument is released
    CountedRef<LfoModule> lfoRef (int16_t index) const;                 // 0..3
    CountedRef<FormulaModule> funRef (int16_t index) const;             // 0..9
    CountedRef<RawFormulaModule> rawFunRef (int16_t index) const;       // 0..3
    CountedRef<EnvelopeFollowerModule> evfRef (int16_t index) const;    // 0..4
    CountedRef<EnvelopeGeneratorModule> envRef (int16_t index) const;   // 0..1
    CountedRef<DynamicsModule> dnmRef (int16_t index) const;            // 0..1
    CountedRef<ConnectorModule> conRef (int16_t index) const;           // 0..3
    CountedRef<RangedValue> auxRef (int16_t index) const;               // 0..15
    Text programName() const { return texts.name; }
    Text categoryText (int32_t index) const; // 0..2, else empty
    Text description() const { return texts.description; }
    Text feedbackSource() const { return feedbackText; }
    void setFeedbackSource (Text text);      // binds the feedback control on 0..1
    void setFeedbackSource (Text text, double lo, double hi); // binds it on lo..hi
    void setFeedbackText (Text text);        // the text only; the control keeps its binding
    Text gainDrySource() const { return gainDryText; }
    void setGainDrySource (Text text);       // binds the dry-gain control on 0..1
    void setGainDrySource (Text text, double lo, double hi); // binds it on lo..hi
    void setGainDryText (Text text);         // the text only; the control keeps its binding
    Text lookaheadSource() const { return lookaheadText; }
    void setLookaheadSource (Text text);     // binds the lookahead control on 0..1
    // The lookahead in samples, limited by the rooms left after the largest slot offset.
    int32_t lookaheadSamples() const;
    void setHybrid (bool on);
    void setFileStore (CountedRef<FileStore> newStore);
    void setConsole (CountedRef<ConsoleLines> newConsole);

    // --- Loading [loader] ---
    // Loads every loaded kernel slot (0 .. loaded slot count - 1), then the
    // hybrid slot. With readAtOwnRate no vector is resampled. Throws an
    // empty Text after the log lines when a slot fails; clear() then
    // empties the engine.
    void loadWaveKernels (bool readAtOwnRate);
    // One slot; givenOffset is -1 for the first slot, else slot 0's offset.
    // The first headSamples kernel positions of every vector stay empty:
    // the hybrid slot leaves the head, slot 0's time-domain train, to slot
    // 0, and plays the rest of the response.
    void loadKernelSlot (int32_t slotIndex, WaveReader& reader, int32_t givenOffset, bool readAtOwnRate,
                         int32_t headSamples = 0);
    // Every used raw slot; throws an empty Text when any fails.
    void loadRawKernels();
    void loadRawSlot (int32_t rawIndex);
    // The hybrid slot's leaves take slot 0's vectors without their head
    // (slot 0's time train, which slot 0 plays), in fresh pairs (a stored
    // pair may be shared and is never written in place).
    void shareHybridVectors (int32_t hybridIndex);
    // Before every load and at destruction: the raw function modules forget
    // their data, then every raw slot drops its tree.
    void releaseRawSlots();

    // --- Slot dimensions [loader, property] ---
    // Stores the slot's time and frequency lengths and recomputes its
    // dimensions with the engine's block limits; true when a length changed.
    // Throws Text for a dimension no buffer can hold (after a log line).
    bool setSlotDims (int32_t slotIndex, int32_t timeLength, int32_t frequencyLength);

    // --- The tick and what the audio path calls around it [audio]: no allocation, no throw ---
    // One modulation tick of samples at the tempo; level is the sample the
    // core keeps for "LSTO". apply 0 runs the modules and slot trees without
    // windowing a kernel or counting down; force makes every element update
    // now; keep holds the ready flags of a tick outside the kernel period.
    void modulationTick (bool apply, double samples, double level, double tempoBpm, bool force, bool keep);
    // Per sample: the two main pairs, or the side-chain pair, into all five followers.
    void feedEnvelopeFollowers (double a, double b, double c, double d, bool sideChainPresent);
    void feedSidechainFollowers (double a, double b, double c, double d, bool sideChainPresent);
    // Per block while the trim control follows a source: the factor the core
    // multiplies its input gain (in) or divides its output gain (out) by;
    // 1 for the control's middle or bottom, a rise limited by the raise step.
    double gainPadInTrim();
    double gainPadOutTrim();

    // --- Slot fades and trains [loader, property] ---
    // A slot index outside 0..slotCount() (the hybrid slot last) changes nothing.
    // Train 0 or 1 of the slot becomes the kernel its player convolves.
    void applySlotFade (int32_t slotIndex, int32_t train);
    // The effective fade-out of a loaded slot, within the room after offset
    // and fade-in and at least 1; install makes it the active fade now. The
    // old table stays until freeRetiredFadeTables: a kernel reader (the
    // convolver's composers) may still take a mix posted with it.
    void setSlotFadeOut (int32_t slotIndex, int32_t length, bool install);
    // Frees the fade-out tables setSlotFadeOut replaced; the caller knows
    // that no reader takes a mix posted before those changes any more.
    void freeRetiredFadeTables();
    // which 0 sets the time length, 1 the frequency length, any other value
    // both to 0; the slot's pairs are sized again. False when neither changed.
    bool resizeSlot (int32_t slotIndex, int32_t which, int32_t length);
    // [audio, or where no tick runs] the slots' kernel pointers follow their
    // roots' pairs, which a tick or selectBuffers may move to spare buffers
    // (not those of kernels still being written by the worker).
    void followRootBuffers();

    // --- Kernel writes off the audio thread ---
    // [loader] The worker that runs recorded kernel writes (null: every tick
    // writes its kernels itself). Ends the batch in flight first. The worker
    // must outlive its use: the owner gives null before it goes.
    void setKernelMixWorker (KernelMixWorker* worker);
    // [audio] Whether the ticks that follow record their kernel writes for
    // the worker (real time) or write them at once (offline, settle ticks).
    void setKernelWritesDeferred (bool deferred) { deferWrites = deferred; }
    // [audio] With deferred writes: the ramp's root (its second pair) records
    // its writes too, and the ticks land no batch themselves; the caller
    // lands it (landKernelWrites) when the ramp may flip to the new kernel.
    void setRampWritesDeferred (bool deferred) { deferRampWrites = deferred; }
    // [audio] A finished batch hands its kernels to the players (pointers and
    // ready flags); true when one landed. Never waits.
    bool landKernelWrites();
    // [any thread but a real-time audio thread] Waits for the batch in flight, then lands it.
    void finishKernelWrites();
    bool kernelWritesInFlight() const { return batchInFlight; }
    // [audio] Whether a tick now records no new batch (one is in flight,
    // another thread holds the posts, or the tick holds them: see
    // holdKernelMixes).
    bool kernelWorkerTaken() const;
    // [audio, in a tick with deferred writes] While held, the worker takes
    // no new batch: the slots whose writes it would record move only their
    // weights, as while it writes (an engine at rest keeps a moving kernel
    // from being mixed). Letting go mixes the latest weights at once.
    void holdKernelMixes (bool hold);
    // [audio] Batches posted to the worker so far.
    int64_t kernelBatchesPosted () const { return batchesPosted; }
    // Whether the slot's kernel waits in the batch in flight.
    bool kernelInFlight (int32_t slotIndex) const { return batchInFlight && kernelPending (slotIndex); }

    // --- Direct readers of the engine's parts ---
    int16_t slotCount() const { return setup.slotCount; }
    int16_t hybridSlotIndex() const { return setup.slotCount; }
    // The numbered slots the tick and the load run: the reader's count, never past the array.
    int32_t loadedSlots() const { return std::clamp<int32_t> (load.loadedSlotCount, 0, setup.slotCount); }
    KernelSlot& slot (int32_t index) { return slots[static_cast<size_t> (index)]; } // 0..slotCount()
    const KernelSlot& slot (int32_t index) const { return slots[static_cast<size_t> (index)]; }
    RawSlot& rawSlot (int32_t index) { return rawSlots[static_cast<size_t> (index)]; } // 0..3
    const EngineSetup& masterSetup() const { return setup; }
    bool sharesRegistry() const { return registryShared; }
    const CountedRef<MemoryPool>& poolRef() const { return pool; }
    const CountedRef<SharedBufferRegistry>& registryRef() const { return registry; }
    const CountedRef<FileStore>& fileStore() const { return store; }
    const CountedRef<ConsoleLines>& console() const { return consoleLines; }
    const CountedRef<ModSourceTable>& sources() const { return sourceTable; }
    const CountedRef<ModFunctionTables>& functionTables() const { return functions; }
    const CountedRef<EnvelopeKindTable>& envelopeKinds() const { return kinds; }
    const CountedRef<BlinkClock>& directionClock() const { return blinkClock; }
    const CountedRef<SlotTable>& slotTableRef() const { return slotTable; }
    const CountedRef<RangedValue>& feedbackControl() const { return feedback; }
    const CountedRef<RangedValue>& gainDryControl() const { return gainDry; }
    const CountedRef<RangedValue>& lookaheadControl() const { return lookahead; }
    const CountedRef<RangedValue>& inTrim() const { return inTrimControl; }
    const CountedRef<RangedValue>& outTrim() const { return outTrimControl; }
    const CountedRef<RangedValue>& inTrimSide (int32_t side) const { return inTrimSides[side == 0 ? 0 : 1]; }
    const CountedRef<RangedValue>& outTrimSide (int32_t side) const { return outTrimSides[side == 0 ? 0 : 1]; }

    // --- The gain-pad stage ("A1") [loader] ---
    bool hasGainPadStage() const { return gainPadStage; }
    const CountedRef<GainPadGroup>& gainPads() const { return gainPadGroup; }
    void setGainPadStage (CountedRef<GainPadGroup> group); // the reader's "A1" section

    // Public records that the program reader, writer and processing core
    // read and write directly, under the core's engine lock.
    ProgramTexts texts;
    ProgramNumbers numbers;
    ProgramFlags flags;
    EngineLoadState load;
    LastModuleIndices last;

private:
    void buildModules();
    void buildControls();
    void buildInputs();
    CountedRef<RangedValue> makeInput (const char* name) const;
    CountedRef<ModSource> source (const Text& name) const { return sourceTable->find (name); }
    void resetLastIndices();
    void tickModules (double samples, double level, double tempoBpm);
    void tickRawSlots();
    void tickKernelSlots (bool apply, bool force);
    bool mayRecordKernelWrites() const;     // the engine's part of the rule: no hybrid, no kernel period
    bool kernelPending (int32_t slotIndex) const; // its kernel waits in the batch
    void windowKernel (KernelSlot& slot, int32_t length, int32_t fadeIn, const double* fadeInTable, int32_t fadeOut,
                       const double* fadeOutTable);
    void clearReadyFlags();
    // Whether an unchanged window still mixes the kernel anew: only when the
    // window's tables may have been made again (an equal pointer then says
    // nothing about the content).
    enum class Remix { always, whenChanged };
    void installWindow (KernelSlot& slot, Remix remix);
    bool isSlotIndex (int32_t index) const { return index >= 0 && index <= setup.slotCount; }
    void bindRawFunctionData (int32_t rawIndex);
    void logLoad (const Text& text, int32_t depth, int16_t level) const;
    void countDownKernelPeriod (double samples, bool force, bool keep);
    void releaseModules();

    EngineSetup setup;                  // the master settings given at construction
    Text feedbackText;                  // "FEEDBACKSOURCE"
    Text gainDryText;                   // "GAINDRYSOURCE"
    Text lookaheadText;                 // "LOOKAHEADSOURCE"
    bool registryShared = false;        // the registry was given
    bool gainPadStage = false;          // the program has an "A1" section
    std::unique_ptr<KernelSlot[]> slots; // slotCount + 1; the last is the hybrid slot
    std::array<RawSlot, rawSlotCount> rawSlots;
    CountedRef<GainPadGroup> gainPadGroup;
    CountedRef<ModFunctionTables> functions;
    CountedRef<EnvelopeKindTable> kinds;
    CountedRef<ModSourceTable> sourceTable;
    std::array<CountedRef<LfoModule>, lfoCount> lfos;
    std::array<CountedRef<FormulaModule>, funCount> funs;
    std::array<CountedRef<RawFormulaModule>, rawFunCount> rawFuns;
    std::array<CountedRef<ProgramParameterModule>, prmCount> prms;
    std::array<CountedRef<EnvelopeFollowerModule>, evfCount> evfs;
    std::array<CountedRef<DynamicsModule>, dnmCount> dnms;
    std::array<CountedRef<EnvelopeGeneratorModule>, envCount> envs;
    std::array<CountedRef<RangedValue>, auxCount> auxInputs; // "Aux Control"
    std::array<CountedRef<ConnectorModule>, conCount> cons;
    std::array<CountedRef<ProgramControl>, controlCount> controls;
    CountedRef<RangedValue> feedback;   // "Feedback Control"
    CountedRef<RangedValue> gainDry;    // "Gaindry Control"
    CountedRef<RangedValue> lookahead;  // "Lookahead Control"
    CountedRef<RangedValue> inTrimControl;  // "Gainpadin Trim Control"
    CountedRef<RangedValue> outTrimControl; // "Gainpadout Trim Control"
    std::array<CountedRef<RangedValue>, 2> inTrimSides;  // left, right
    std::array<CountedRef<RangedValue>, 2> outTrimSides; // left, right
    CountedRef<BlinkClock> blinkClock;  // the direction flag every mix control receives
    CountedRef<FileStore> store;        // where vector files are found
    CountedRef<ConsoleLines> consoleLines; // set after construction; may be empty
    CountedRef<MemoryPool> pool;        // every buffer of the engine
    CountedRef<SharedBufferRegistry> registry; // given or own
    CountedRef<SlotTable> slotTable;    // the rack's; CON modules exchange values through it
    KernelMixWorker* mixWorker = nullptr; // not owned; null: kernels are written in the tick
    std::unique_ptr<KernelWriteBatch> writeBatch; // made with the worker
    bool deferWrites = false;           // the current ticks record their writes
    bool deferRampWrites = false;       // so does the ramp's root; the caller lands
    bool batchInFlight = false;         // posted, not yet landed
    bool mixesHeld = false; // see holdKernelMixes
    int64_t batchesPosted = 0; // see kernelBatchesPosted
};

// Microseconds as samples at the rate (truncated), for a positive time
// only: 0 and negative times stay as they are. Computed in 64 bits.
int32_t microsToSamples (int32_t rateHz, int32_t micros);
