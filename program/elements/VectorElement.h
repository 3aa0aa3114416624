// VectorElement: one node of a kernel slot's tree of impulse responses.
// Every child of an element is a file (a buffer pair the loader stores) or a
// nested element (whose working pair it reads). Once per program tick the
// tree mixes bottom-up: the vector control's position picks the two children
// that enclose it on the weight axis and cross-fades (or switches) them; the
// blend is scaled by gain pad, gain and liquid, optionally panned by a 2x2
// rotation, and smoothed against the element's previous content by the
// liquid value. The root's working pair is the slot's kernel.
//
// Buffer work goes through the device operations of the slot player's
// current engine-variant row, or the host operations when there is no
// player or no row yet. File pairs of an element with a player are
// registered in the SharedBufferRegistry, so that engines loading the same
// file under the same keys hold one copy.
//
// Loading a leaf, in this order: recordChildLoad for every child,
// normaliseGains, then per child its pair from allocatePair, the fade-in
// (applyGainTable), its gain (applyChildGain) and storeVectorPair under a
// sharedPairName; setDims on the root and, last, linkChildren.
//
// A root's pair may be read by its player's variant on another thread
// after the call that took it (the convolver's composer). Such a pair has
// two spare buffers per side: a tick never writes a buffer the reader may
// hold, but mixes into one it does not hold, starting from the kernel where
// it lies, and that buffer becomes the pair's (pairLeft, pairRight follow).
// A settled mix writes nothing: the kernel it holds is the kernel it would
// write.
//
// While a tick records into a KernelWriteBatch (recordWritesInto), every
// kernel-length write of the tree (mix, pair copy) is recorded instead of
// run, and the kernel-mix worker runs the batch later; the pair's buffers
// move as if it had run. The players meanwhile play the pairs where they
// last landed (noteLanded), which the recorded writes never touch.
//
// Owner: the parent element (children are owned), or the kernel slot for a
// root. Threads: built and loaded on the loading thread [loader]; tick,
// publishSync, selectBuffers and selectLength run on the audio thread
// [audio] inside the program tick, which never overlaps a load of the same
// engine. Once sized (setDims), the audio operations allocate nothing and
// never throw. The element's one lock guards its list of registry ids.
#pragma once

#include "convolution/engine/EngineVariant.h"
#include "convolution/engine/SlotTable.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "foundation/MemoryPool.h"
#include "foundation/SharedBufferRegistry.h"
#include "foundation/Text.h"
#include "program/modulation/ModSource.h"
#include "program/elements/KernelWriteBatch.h"
#include "program/modulation/RangedValue.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class EnginePlayer;

// The kernel an element's mix wrote, as a weighted sum of the file buffers
// below it: per buffer, its weight in the left and in the right kernel.
// Only a mix that carries nothing of the element's previous kernel (no
// liquid) is such a sum.
struct KernelTerms
{
    static constexpr int32_t maxTerms = KernelMix::maxSources;
    int32_t count = -1; // -1: the kernel is no such sum (or none was mixed)
    const double* sources[maxTerms] = {};
    double left[maxTerms] = {};
    double right[maxTerms] = {};

    bool describes() const { return count >= 0; }
    // Adds weights to a buffer's terms; false when the terms are full.
    bool add (const double* source, double toLeft, double toRight);
};

// How a kernel slot reads one file child into its kernel (the file
// ELEMENT's CHANNELS, START and PREDELAY): the file channels that become the
// left and right kernel, the file's start that is skipped and the silence
// put before it. The default reads the file as a slot always has: channel 0
// left, channel 1 right (a mono file both), from its first sample.
struct FileShaping
{
    static constexpr int16_t silent = -1; // a side that reads no channel

    bool picksChannels = false; // CHANNELS given
    int16_t leftChannel = 0;    // file channel from 0, or silent
    int16_t rightChannel = 1;
    int32_t startMicros = 0;    // START: skipped at the file's start, >= 0
    int32_t predelayMicros = 0; // PREDELAY: silence before the file, >= 0

    bool isDefault() const { return ! picksChannels && startMicros == 0 && predelayMicros == 0; }
};

// A node of an element's weight tree: one per distinct weight, for the
// first child that has it (the shape buildSortedTree links).
struct WeightNode
{
    double key = 0.0;        // the child's weight: its position on the vector axis
    double busWeight = 0.0;
    int32_t child = -1;
    WeightNode* left = nullptr;  // lower weights
    WeightNode* right = nullptr; // higher weights
};

class VectorElement
{
public:
    using Children = std::vector<std::unique_ptr<VectorElement>>;

    enum class Leaf { no, yes };     // yes: every child is a file
    enum class Apply { no, yes };    // no: weights and bus only, no mix
    enum class Force { no, yes };    // yes: ignore the tick divider
    enum class Single { no, yes };   // yes without a player: mix the first left value only

    static constexpr double settledDecay = 1e-20; // below it an unchanged element stops mixing

    // [loader] Texts and references are taken over; the per-child spans
    // hold childCount entries (missing entries count as 0 or empty; fadeOuts
    // and lengths are 2 entries or none). children holds childCount entries,
    // empty for file children (a leaf's are ignored). A divider of -1 mixes
    // (or ticks every child) on every tick; 0 counts as 1.
    VectorElement (CountedRef<MemoryPool> pool, CountedRef<SharedBufferRegistry> registry, int16_t kernelSlotIndex,
                   EnginePlayer* player, Leaf leaf, int32_t childCount, std::span<const Text> childNames,
                   std::span<const double> weights, Children children, double minimum, double maximum,
                   std::span<const double> busWeights, double busMinimum, double busMaximum, Text unit,
                   CountedRef<ModSourceTable> sourceTable, double liquidFactor, Text liquidSourceText, int32_t offset,
                   int32_t fadeIn, std::span<const int32_t> fadeOuts, std::span<const int32_t> lengths,
                   int32_t switchMode, int16_t fadeInCurve, int16_t fadeOutCurve, int32_t tickDivider,
                   int32_t childDivider, CountedRef<SlotTable> slotTable, int16_t syncSlot, int16_t syncChannel,
                   std::span<const int32_t> syncDisplacements);
    // [loader] Children first, then registry ids, working pairs and tables.
    virtual ~VectorElement();
    VectorElement (const VectorElement&) = delete;
    VectorElement& operator= (const VectorElement&) = delete;

    // --- Set-up [loader] ---

    // Binds the five controls from the element's CONTROL section. A pan
    // factor that is not a finite number counts as 0 (no pan), such a gain
    // pad factor as 1 (no change).
    void setControlSources (bool hasSource, double lo, double hi, Text sourceText, bool hasBus, Text busSourceText,
                            double panFactor, Text panSourceText, double gainPadFactor, Text gainPadSourceText,
                            bool hasGain, Text gainSourceText, bool hasLimiter, double gainHandle, double gainLimiter);
    // Names the element; a core element's child i becomes name + "_" + i, recursively.
    void setName (const Text& newName);
    // Hands the child elements over (their new owner destroys them); the
    // element keeps empty slots.
    Children clearChildSlots();
    Text childName (int32_t i) const; // empty for an index outside the children
    // How file child i is read (ignored for an index outside the children).
    void setFileShaping (int32_t i, const FileShaping& shaping);
    FileShaping fileShaping (int32_t i) const; // the default outside the children

    // --- Loading [loader] ---

    // Zeroed doubles from the registry's pool (the element's own without a
    // registry); left or right may be null to skip that side.
    void allocatePair (double** left, double** right, int32_t n);
    void freePair (double* left, double* right);
    // Makes the pair (from allocatePair) child i's source pair. With a registry and a player the
    // pair is registered (and may be exchanged for an equal shared pair, the
    // given one freed at once); otherwise the element owns it and frees it.
    // Scale the pair (applyChildGain) before: a registered pair is shared.
    void storeVectorPair (int32_t i, double* left, double* right, Text pairName, int32_t key1, int32_t key2,
                          int32_t key3, int32_t key4, const void* owner, int16_t shortKey);
    // The registry compares a name and four integers only: this name also
    // carries what else shaped a file's pair, so that only equal pairs share.
    static Text sharedPairName (const Text& fileName, int32_t allocation, int32_t lead, int32_t fadeInLength, bool mono,
                                double gain);
    // Copies n values of each side into child i's source pair (a null side writes zeros).
    void copyIntoPair (int32_t i, const double* left, const double* right, int32_t n);
    // Copies n values of each side into the destination from position at, flushing denormals.
    void copyIntoPairAt (double* destinationLeft, double* destinationRight, const double* left, const double* right,
                         int32_t n, int32_t at);
    // Fade tables of n points, kept by the element (a previous table of the kind is freed).
    const double* makeFadeInTable (int32_t n);
    const double* makeFadeOutTable (int32_t n);
    // The effective fade-out. The previous one is kept (retired), not
    // freed: a kernel reader may still take a mix posted with it (see
    // KernelMix); the owner frees it with freeRetiredTables once no reader
    // can.
    const double* remakeFadeOutTable (int32_t n);
    void freeRetiredTables();
    int32_t retiredTableCount() const { return static_cast<int32_t> (retiredTables.size()); }
    // Multiplies the first n values of both sides by the table.
    void applyGainTable (double* left, double* right, int32_t n, const double* table);
    // Child i's level (largest absolute sample), trim and loaded flag.
    void recordChildLoad (int32_t i, double level, int32_t trimStart, int32_t trimEnd);
    // Leaf with a gain limiter: child gains from the levels so that every
    // child sounds at the target (limiter 1) or at the level the gain handle
    // sounds at (limiter 0); the normalisation scale lifts them back in the
    // mix. Gains stay 1 for a zero or non-finite scale.
    void normaliseGains (double target);
    // Scales a pair by child i's gain (n values each side) before it is stored.
    void applyChildGain (int32_t i, double* left, double* right, int32_t n);

    // --- Buffers and lengths [loader] ---

    // Mix length = length A = length; length B and the allocation default to
    // length and length B. A core element sizes its children too. Allocates
    // pair 0 and reserves the element's sync slot.
    void setDims (int32_t length, int32_t lengthB, int32_t allocation);
    void makeSecondPair();
    void freeWorkingPairs(); // recursively; setDims allocates again
    // The player whose variant plays the root's pair (0 or 1). When that
    // variant may read the pair after its calls (EnginePlayer::
    // readsKernelsLater), the pair gets three spare buffers per side (the
    // reader's two, the landed kernel, the one written); any other player's
    // pair gets one, so that its writes can be recorded for the worker;
    // otherwise (or with null) it has none and is mixed in place. Only while
    // no tick runs and no reader holds the spares.
    void setPairReader (int16_t pair, const EnginePlayer* reader);
    // Points a core element's sources at its children's pair 0, recursively;
    // any child still without a pair reads silence.
    void linkChildren();
    void setSyncOffset (int32_t offset); // recursively
    int32_t effectiveLength (int32_t channel) const;
    int32_t effectiveFadeOut (int32_t channel) const;
    // The program engine's window of a root: the active length, its fade-out
    // table and length, the fade-in length. Returns whether any differs
    // from the window before.
    bool setWindow (int32_t windowLength, const double* windowTable, int32_t windowEnd, int32_t fadeInLength);

    // --- Running [audio]: no allocation, no throw ---

    // One program tick of the element and its subtree. Returns whether the
    // element's own mix ran unsettled (its working pair changed; so did a
    // copy of the previous pair: lastTickWroteKernel).
    bool tick (Apply apply, Force force, Single single);
    // Writes every pending working pair of the subtree into its sync slot.
    void publishSync();
    void selectLength (int32_t choice);  // 0: length A, 1: length B, recursively; others nothing
    // The next applied tick mixes afresh (a new window or length needs a
    // kernel that was not windowed with the old one).
    void unsettle();
    void selectBuffers (int16_t pair);   // with a second pair: pair 0 or 1 becomes the working pair
    // selectBuffers for the tick that follows at once: the next mix starts
    // from the other pair's kernel instead of a copy of it made first (a
    // whole kernel less to move on the audio thread); a tick that does not
    // mix makes the copy.
    void flipBuffers (int16_t pair);
    void markSelectedPairReady();
    void markPairsReady();               // both pairs' kernels are new to their players
    // The engine windowed the selected pair's kernel (the last one mixed)
    // with this window: the kernel is described as mixes (kernelMixes) when
    // its mix was a sum of file buffers.
    void noteWindowed (const KernelWindow& kernelWindow);
    // The kernel pair (0 or 1) as two mixes (left, right) of the file
    // buffers, windowed: a record with count 0 where the kernel the pair
    // holds is not so described. The records stay at their address; they
    // change on the tick's thread (with the ready flags), and name buffers
    // and tables that stay unchanged while the tree and the window do.
    const KernelMix* kernelMixes (int32_t pair) const { return publishedMixes[pair]; }
    // The terms of the kernel the element's selected pair holds; null when
    // it is not described.
    const KernelTerms* currentTerms() const;
    void clearPairsReady();
    // The tree's writes go into batch (null: they run at once again), recursively.
    void recordWritesInto (KernelWriteBatch* batch);
    // Whether a tick may record the tree's writes: the root has mixed since
    // it was sized (the first kernel of a load or resize is written at once,
    // so that the players never start on silence), pair 0 has a spare to
    // write while the players read the landed one, and no element publishes
    // into a sync slot (which the tick itself writes). A second pair (the
    // ramp's) is recorded only when its owner flips the ramp once the
    // writes have landed (secondPairAllowed), and needs a spare too.
    bool canRecordWrites (bool secondPairAllowed = false) const;
    // The players now play both pairs as they lie: a recorded write never touches them.
    void noteLanded();
    bool isRecordingWrites() const { return writeBatch != nullptr; }

    // --- Queries [any thread that owns the engine] ---

    const Text& name() const { return elementName; }
    int16_t kernelSlotIndex() const { return slotIndex; }
    const Text& unit() const { return unitLabel; }
    const Text& vectorSourceText() const { return vectorSourceName; }
    const Text& liquidSourceText() const { return liquidSourceName; }
    const Text& gainPadSourceText() const { return gainPadSourceName; }
    const Text& panSourceText() const { return panSourceName; }
    const Text& gainSourceText() const { return gainSourceName; }
    bool isLeaf() const { return leaf; }
    int32_t childCount() const { return count; }
    VectorElement* child (int32_t i) const; // null for a file child or an index outside
    const double* workingLeft() const { return working[0]; }
    const double* workingRight() const { return working[1]; }
    double* pairLeft (int32_t pair) const { return pairs[pair][0]; }  // pair 0 or 1
    double* pairRight (int32_t pair) const { return pairs[pair][1]; }
    const double* sourceLeft (int32_t i) const { return sourceLefts[static_cast<size_t> (i)]; }
    const double* sourceRight (int32_t i) const { return sourceRights[static_cast<size_t> (i)]; }
    int32_t mixLength() const { return mixSamples; }
    int32_t lengthA() const { return lengthASamples; }
    int32_t lengthB() const { return lengthBSamples; }
    int32_t allocationLength() const { return allocationSamples; }
    int32_t syncOffset() const { return syncOffsetSamples; }
    bool hasSecondPair() const { return secondPair; }
    int16_t selectedPair() const { return selected; }
    bool pairReady (int32_t pair) const { return ready[pair] != 0; }
    // The pair's ready flag as the engine variants see it (the player's
    // kernels-changed flag): set with a new kernel, cleared once taken.
    uint8_t* readyFlag (int32_t pair) { return &ready[pair]; }
    bool isSettled() const { return settled; }
    bool isSyncPending() const { return syncPending; }
    bool lastTickMixedUnsettled() const { return mixedUnsettled; }
    // The last tick wrote a new kernel into the selected pair (a mix that
    // had not settled, or the previous pair's kernel): it is to be posted.
    bool lastTickWroteKernel() const { return wroteKernel; }
    bool hasSpareBuffers (int16_t pair) const { return spares[pair][0][0] != nullptr; }
    double decay() const { return decayValue; }
    double liquidFactor() const { return liquidScale; }
    double minimum() const { return minimumValue; }
    double maximum() const { return maximumValue; }
    double gain() const { return lastGain; }
    double normalisationScale() const { return normalisation; }
    double childGain (int32_t i) const { return childGains[static_cast<size_t> (i)]; }
    double childLevel (int32_t i) const { return childLevels[static_cast<size_t> (i)]; }
    int32_t selectedChild (int32_t which) const { return which == 0 ? child0 : child1; } // last weight search
    double searchWeight (int32_t which) const { return which == 0 ? weight0 : weight1; }
    int32_t offset() const { return offsetMicros; }
    int32_t fadeIn() const { return fadeInMicros; }
    int32_t fadeOut (int32_t channel) const { return fadeOutLengths[channel]; }     // channel 0 or 1
    int32_t length (int32_t channel) const { return channelLengths[channel]; }      // channel 0 or 1
    int32_t syncDisplacement (int32_t i) const { return displacements[static_cast<size_t> (i)]; }
    double weight (int32_t i) const { return childWeights[static_cast<size_t> (i)]; }
    bool childIsLoaded (int32_t i) const { return childLoaded[static_cast<size_t> (i)] != 0; }
    int32_t childTrimStart (int32_t i) const { return childStarts[static_cast<size_t> (i)]; }
    int32_t childTrimEnd (int32_t i) const { return childEnds[static_cast<size_t> (i)]; }
    int32_t syncWriteFailures() const { return failedSyncWrites; }
    int16_t fadeInCurve() const { return fadeInCurveType; }
    int16_t fadeOutCurve() const { return fadeOutCurveType; }
    int16_t syncSlot() const { return syncSlotIndex; }
    const double* fadeInTable() const { return fadeTables[fadeInIndex]; }
    const double* fadeOutTable() const { return fadeTables[fadeOutIndex]; }
    const double* effectiveFadeOutTable() const { return fadeTables[effectiveFadeOutIndex]; }
    int32_t windowLength() const { return windowSamples; }
    int32_t windowEnd() const { return windowEndSample; }
    int32_t fadeInLength() const { return fadeInSamples; }
    const double* windowTable() const { return window; }
    const CountedRef<RangedValue>& vectorControl() const { return vectorValue; }
    const CountedRef<RangedValue>& liquidControl() const { return liquidValue; }
    const CountedRef<RangedValue>& gainPadControl() const { return gainPadValue; }
    const CountedRef<RangedValue>& gainControl() const { return gainValue; }
    const CountedRef<RangedValue>& panControl() const { return panValue; }
    const CountedRef<ModSource>& busOutput() const { return busSource; }

    // What the program file set beyond the texts, ranges and lengths above
    // (for the checks that compare two loads of a program).
    struct Settings
    {
        bool hasVectorSource;
        bool hasBusSource;
        bool hasGainSource;
        bool hasGainLimiter;
        bool panOn;
        double panFactor;
        double gainPadFactor;
        double gainHandle;
        double gainLimiter;
        double busMinimum;
        double busMaximum;
        int32_t switchMode;
        int16_t syncChannel;
        int32_t mixDivider;
        int32_t childDivider;
    };
    Settings settings() const;
    double busWeight (int32_t i) const { return childBusWeights[static_cast<size_t> (i)]; }

protected:
    // Sets child i's source pair without registering or owning it (a raw
    // element keeps its own buffers).
    void linkSourcePair (int32_t i, double* left, double* right);
    const CountedRef<ModSourceTable>& modSourceTable() const { return sourceTable; }
    double* workingLeftBuffer() const { return working[0]; }

private:
    // The buffer operations of the player's current row, or the host ones.
    struct DeviceOps
    {
        DeviceAllocate allocate;
        DeviceFree free;
        DeviceCopy copy;
        DeviceScale scale;
        DeviceWindow window;
        DeviceMix mix;
        DeviceContext device;
    };
    DeviceOps deviceOps() const;
    MemoryPool& filePool() const; // the registry's pool, else the element's

    void buildWeightTree();
    void tickChildren (Apply apply, Single single, bool partial);
    void mix (bool apply, bool single);
    void writeMix (MixParameters& parameters, bool single);
    // The terms of the kernel a mix with these parameters writes.
    KernelTerms describeMix (const MixParameters& parameters, bool single) const;
    void refreshKernelMixes(); // a root's published mixes, from its terms and window
    void forgetKernelMixes();
    void copyPreviousPair();           // the copy a flip left to a mix that did not run
    // Points each side of the pair at a buffer its reader does not hold (a
    // spare when it holds the side's own); from receives where the pair's
    // kernel lay. False when no buffer is free (never with one reader).
    bool makePairWritable (int16_t pair, double* (&from)[2]);
    bool readerHolds (int16_t pair, const double* buffer) const;
    bool usesSyncSlots() const; // the subtree publishes into a sync slot
    void copyPair (int16_t into, int16_t from); // the kernel of pair from into pair into, when they differ
    void freeSpares (int16_t pair);
    void searchWeights (double v);  // child 0, child 1 and their weights for v
    void writeBusValue();
    bool updatePan (MixParameters& parameters);             // true when the pan did not move
    bool inputsUnchanged (const MixParameters& parameters); // children and weights as last time
    void updateSettling (double liquid, bool isUnchanged);
    enum class OldTable
    {
        freed,
        retired
    };
    const double* makeTable (int32_t n, int tableIndex, bool falling, OldTable old = OldTable::freed);
    void freeTable (int tableIndex);
    void freeBuffer (double* buffer); // one of the element's pool
    void freeOwnedSource (int32_t i);
    void freeOwnWorkingPairs();       // this element's pairs and silence
    void unlinkChildPairs();          // child elements' pairs are stale until linkChildren
    void refreshSourcesComplete();
    void releaseRegisteredIds();

    static constexpr int fadeInIndex = 0;
    static constexpr int fadeOutIndex = 1;
    static constexpr int effectiveFadeOutIndex = 2;

    // What the element is
    bool leaf;                        // every child is a file
    int32_t count;                    // n, the number of children
    Children children;                // child elements of a core element (owned); null for files
    Text elementName;
    Text unitLabel;                   // UNITVALUE: unit of the vector control
    Text vectorSourceName;            // the texts the controls were given, as the program gave them
    Text liquidSourceName;
    Text gainPadSourceName;
    Text panSourceName;
    Text gainSourceName;
    std::vector<Text> fileNames;      // per child: file name with path; empty for an element child
    int16_t slotIndex;                // the kernel slot; kept for the reader, no operation uses it
    int16_t fadeInCurveType;          // -1 when absent
    int16_t fadeOutCurveType;
    int32_t offsetMicros;             // OFFSET as the reader gives it
    int32_t fadeInMicros;             // FADEIN as the reader gives it
    int32_t fadeOutLengths[2] = {0, 0}; // FADEOUT per channel
    int32_t channelLengths[2] = {-1, -1}; // LENGTH per channel, -1 when none
    int32_t switchMode;               // 0 cross-fade, 1 nearest, 2 lower, 3 upper; others add no child
    std::vector<int32_t> displacements; // per child: SYNCDISPLACEMENT
    std::vector<FileShaping> shapings;  // per child: how its file is read
    std::vector<double> childWeights;   // per child: position on the vector axis
    std::vector<double> childBusWeights;
    double minimumValue;              // vector range; both 0 for a single child
    double maximumValue;
    double busMinimum;
    double busMaximum;
    double busScale = 0.0;            // 2 / (bus max - bus min) once a bus source is bound
    double liquidScale;               // LIQUIDFACTOR / 100 in [0.01, 0.99]
    double panFactor = 0.0;           // PANFACTOR / 90
    double gainPadFactor = 1.0;       // 10^(GAINPADFACTOR / 20)
    double gainHandle;                // vector position whose level limiter 0 keeps
    double gainLimiter = 1.0;         // 1: every child at the target; 0: all at the handle's gain
    double normalisation = 1.0;       // largest gain x level of normaliseGains; multiplies total
    std::vector<double> childGains;   // per child, applied to its pair before storing; 1 by default
    std::vector<double> childLevels;  // per child, the file's level (from the loader)
    std::vector<int32_t> childStarts; // per child, the used part of its data
    std::vector<int32_t> childEnds;
    std::vector<uint8_t> childLoaded;

    // Flags
    bool hasVectorSource = false;
    bool hasBusSource = false;
    bool panOn = false;
    bool hasGainSource = false;
    bool hasGainLimiter = false;
    bool weightsReady = false;        // the stored search result belongs to lastVectorValue

    // Weight search [audio]
    std::vector<WeightNode> weightTree; // distinct finite weights, linked
    WeightNode* treeRoot = nullptr;
    double lastVectorValue = -1.0;
    int32_t child0 = -1;              // lower child of the last search (-1 for none)
    int32_t child1 = -1;              // upper child
    double weight0 = 0.0;             // their weights before the total is applied
    double weight1 = 0.0;

    // Mix state [audio]
    double lastGain = 0.0;            // gain pad and gain control combined, last mix
    double decayValue = 1.0;          // liquid^k over k unchanged ticks
    double lastPan = 0.0;
    double lastTotal = 0.0;
    double lastWeight0 = 0.0;         // weights of the previous mix, total applied
    double lastWeight1 = 0.0;
    int32_t lastChild0 = -1;
    int32_t lastChild1 = -1;
    bool unchanged = false;           // nothing entering the mix changed since the last applied tick
    bool settled = false;             // unchanged long enough: the mix only flushes
    bool syncPending = false;         // the working pair waits for publishSync
    bool mixedUnsettled = false;      // the last tick ran an unsettled mix
    bool wroteKernel = false;         // the last tick wrote the selected pair
    int32_t failedSyncWrites = 0;     // sync writes a slot could not take
    int32_t mixDivider;               // mix every n-th tick; -1: every tick
    int32_t tickCounter = 1;
    int32_t childTickDivider;         // tick every child every n-th mix; -1: always
    int32_t childCounter = 1;

    // Buffers
    int32_t mixSamples = 0;           // length A or length B
    int32_t lengthASamples = 0;
    int32_t lengthBSamples = 0;
    int32_t allocationSamples = 0;    // of the working pairs; at least both lengths
    int32_t syncOffsetSamples = 0;
    double* pairs[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}}; // [pair][side]
    double* working[2] = {nullptr, nullptr}; // the selected pair
    int16_t selected = 0;
    int16_t previousPair = -1;        // flipBuffers: the pair the next mix starts from; -1 none
    bool secondPair = false;
    uint8_t ready[2] = {0, 0};        // per pair: holds a kernel the engine has not windowed
    const EnginePlayer* pairReaders[2] = {nullptr, nullptr}; // per pair: a player that may read it after its calls
    static constexpr int maxSpares = 3;
    double* spares[2][2][maxSpares] = {}; // [pair][side][k]: the other buffers of a pair with a reader; null unused
    const double* landed[2][2] = {}; // [pair][side] as the players play them (recorded ticks only)
    KernelWriteBatch* writeBatch = nullptr; // while a tick records its writes
    bool mixedSinceSized = false;     // a mix wrote pair 0 since setDims
    uint64_t pairKernels[2] = {0, 0}; // per pair: the number of the kernel it holds (equal: same kernel)
    uint64_t kernelNumbers = 0;       // kernels numbered so far
    KernelTerms terms;                // the last kernel mixed, as file buffers' weights
    uint64_t termsKernel = 0;         // its number (0: none)
    KernelWindow lastWindow;          // a root: the window of the last kernel windowed
    uint64_t windowedKernel = 0;      // its number (0: none)
    uint64_t windowStamp = 0;         // a new one for every new window (KernelMix::stamp)
    KernelMix publishedMixes[2][2];   // [pair][side], see kernelMixes
    std::vector<const double*> sourceLefts;  // per child: the pair the mix reads
    std::vector<const double*> sourceRights;
    std::vector<uint8_t> ownsSource;  // per child: the element frees the stored pair
    std::vector<const bool*> childSettled; // per child: a child element's settled flag, else always true
    bool sourcesComplete = false;     // every child has a source pair: the mix may run
    double* silence = nullptr;        // zeros read by children without a pair (allocation length)
    double* fadeTables[3] = {nullptr, nullptr, nullptr}; // fade-in, fade-out, effective fade-out
    std::vector<double*> retiredTables; // replaced effective fade-outs, see remakeFadeOutTable
    const double* window = nullptr;   // the engine's active fade-out table
    int32_t windowSamples = 0;
    int32_t windowEndSample = 0;
    int32_t fadeInSamples = 0;

    // Controls and references
    CountedRef<RangedValue> vectorValue;  // "Vector Control", minimum .. maximum
    CountedRef<RangedValue> liquidValue;  // "Liquid Control", 0 .. 1
    CountedRef<RangedValue> gainPadValue; // "Gainpad Control", 0 .. 1
    CountedRef<RangedValue> gainValue;    // "Gain Control", 0 .. 1
    CountedRef<RangedValue> panValue;     // "Pan Control", -1 .. 1
    CountedRef<ModSource> busSource;      // receives the bus value of each weight search
    CountedRef<ModSourceTable> sourceTable;
    CountedRef<MemoryPool> pool;          // working pairs and tables
    CountedRef<SharedBufferRegistry> registry; // file pairs; may be empty
    CountedRef<SlotTable> slotTable;      // may be empty
    EnginePlayer* player;                 // chooses the buffer operations; none for raw elements
    int16_t syncSlotIndex;                // -1: none
    int16_t syncChannel;                  // -1: both channels
    EventLock idsLock;                    // guards registeredIds; [loader] and the destroying thread
    std::vector<int32_t> registeredIds;   // registry entries of this element's file pairs
};
