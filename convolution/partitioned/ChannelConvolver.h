// ChannelConvolver: convolves one audio channel with one long kernel. It owns
// a kernel composer and a list of partition stages chosen by a partition
// plan from the processing size and an optional zero-latency block: small
// partitions at the head of the kernel, partitions four times larger further
// on, the bulk in partitions of up to 8192 samples on a stage that may run on
// its own thread, and for zero latency a time-domain head. The second channel
// of a module names the first as its partner, so that the stages of the same
// name in both channels share their kernel tables. The stages after the
// first complete their blocks at staggered points of the stream (block
// phases from the plan and the channel's index alone, the same in every
// module of an exchange group), so that no host call carries the block
// transforms of two of them, and the two channels' larger stages complete
// their blocks in different calls.
//
// Owner: the convolver module. setUp() and configure() run at creation;
// process() and reset() run under the module lock [audio]; the stage list
// has its own lock, held only while one entry is read or inserted.
#pragma once

#include "convolution/partitioned/KernelComposer.h"
#include "convolution/partitioned/PartitionStage.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "foundation/LockedArray.h"
#include "foundation/MemoryPool.h"
#include "foundation/Text.h"

#include <array>
#include <cstdint>
#include <vector>

class SlotTable;

// How the largest stage of a channel runs.
enum class StageThreadMode : int32_t
{
    none = 0, // every stage works in the caller's thread
    neverRuns = 1, // a threaded stage whose thread never runs: the audio thread does its jobs as they fall due
    wholeJobs = 2, // stage thread, whole jobs per lock hold
    stepwise = 3 // stage thread as wholeJobs (steps of a pair of partitions); kept as row 24's own mode
};

// One stage of a partition plan.
struct StagePlanEntry
{
    StageKind kind = StageKind::uniform;
    int32_t partitionSize = 0; // n
    int32_t firstPartition = 0; // F
    int32_t endPartition = 0; // E; 0 or less: up to the end of the kernel
    bool threaded = false; // may run on a stage thread
    int32_t blockPhase = 0; // samples by which the stage's block boundaries lag the stream's (see staggerBlockPhases)
};

// The stages for one configuration, in the order they are added.
struct PartitionPlan
{
    static constexpr int maxStages = 8;
    int32_t blockSize = 0; // the zero-latency block after rounding (0: none)
    int32_t dspSize = 0; // the tail partition size d
    bool zeroLatency = false;
    int32_t headSize = 0; // the first stage's partition size, which a head takes
    int32_t stageCount = 0;
    std::array<StagePlanEntry, maxStages> stages {};
    Text logText; // "Configure Vexa7: zerolatency ..., blockbuffer ..., dspbuffer ..."
};

class ChannelConvolver : public StageDirectory
{
public:
    static constexpr int32_t maxTailPartition = 8192;
    static constexpr int32_t minimumSplitBlock = 32;
    static constexpr int32_t kernelSetsPerRow = 2;
    static constexpr int32_t composerCount = 2;

    // The pool, slot table (may be null) and module lock (may be null for a
    // channel outside a module) are fixed at construction.
    ChannelConvolver (const CountedRef<MemoryPool>& pool, SlotTable* slotTable, EventLock* moduleLock);
    virtual ~ChannelConvolver ();
    ChannelConvolver (const ChannelConvolver&) = delete;
    ChannelConvolver& operator= (const ChannelConvolver&) = delete;

    // [control] builds the channel's composer; partner is the first channel of
    // the module for the second, null for the first.
    void setUp (int32_t kernelLength, ChannelConvolver* partner, int16_t firstSlot, int16_t lastSlot, ComposerKind kind,
        StageThreadMode threadMode);
    // [control] before setUp: the longest idle wait of the channel's threads
    // (composer and stage worker); stops and work wake them at once.
    void setThreadIdleWait (uint32_t millis) { threadIdleWaitMillis = millis; }

    // The plan for a zero-latency block, a processing size and the
    // zero-latency flag. False (and no stages) when the processing size is
    // below 1: such a plan would have stages of size 0. channelIndex: 0 for
    // a module's first channel, 1 for its partner (see staggerBlockPhases).
    static bool planPartitions (
        int32_t block, int32_t dspBuffer, bool zeroLatency, PartitionPlan& plan, int32_t channelIndex = 0);

    // Gives the stages after the first of a split plan block phases in
    // whole blocks of the plan (blockSize below 32: of 32). Each such stage
    // runs its transforms in two calls of each of its blocks: the one that
    // completes a block (the forward transform and the products the next
    // start outputs) and the one that starts the next (the inverse
    // transform of the output). The phases put these pairs of calls of all
    // the stages of both channels of a module on distinct calls wherever
    // the sizes leave room: the first of them (four blocks) at phase 0 in
    // both channels (the smallest of these transforms), each larger one on
    // the first pair of calls still free in its cycle, the partner
    // channel's half a block after the first channel's where that is free.
    // So no host call of at most the plan's block carries the transforms of
    // two larger stages, and no two of them complete a block in one call.
    // The first stage (partition 0, with the zero-latency head) stays at 0.
    static void staggerBlockPhases (PartitionPlan& plan, int32_t splitBlock, int32_t channelIndex);

    // [control] logs the plan's line and adds its stages; false when the plan
    // is refused. Pool exhaustion throws Text.
    // A plan without a zero-latency head still gets one, outside the stage
    // list (pieceHead): the first stage skips partition 0 of every block
    // that arrives in pieces, and without a head those taps would be lost
    // whenever a call does not bring whole blocks of its size (host blocks
    // that are not a power of two, or that vary).
    // inStep: a partner channel takes the first channel's block phases
    // (planned as channel 0), so that both complete their blocks, and take
    // a new kernel, at the same points of the stream.
    bool configure (int32_t block, int32_t dspBuffer, bool zeroLatency, bool inStep = false);

    // [set-up, before any audio call] adds one stage and registers it with
    // the composer; returns its name.
    Text addStage (StageKind kind, int32_t partitionSize, int32_t firstPartition, int32_t endPartition, bool threaded,
        int32_t blockPhase = 0);

    // [audio, module lock] y[0..count) := x convolved with the kernel of row.
    // silentInput: the caller found x all zeros (see StageCallNote); the
    // channel looks itself when the caller does not say.
    void process (const double* input, double* output, int32_t count, int32_t row);
    void process (const double* input, double* output, int32_t count, int32_t row, bool silentInput);
    // [audio, module lock] A call of silence while the channel holds no
    // signal: the stages move on as process would move them, without
    // buffers (they read no input and have nothing to output). With
    // mayDefer (real time: no block's kernel depends on when it starts)
    // the calls' samples are gathered and the stages take them in one go
    // once they reach 1024 (or the largest partition), or before the next
    // call with buffers: the same positions, a call's bookkeeping per
    // stage saved. While the channel holds no signal and its stages no
    // work, whole rest cycles (restCycleSamples) of the gathered silence
    // are dropped: the stages pass only the rest, at the same points of
    // their blocks as after all of it.
    void passSilence (int32_t count, int32_t row, bool mayDefer = false);
    // The least number of samples that is a whole number of blocks of
    // every stage (0: too large to be worth waiting for).
    int32_t restCycleSamples () const { return restCycle; }
    // [tests] samples of gathered silence the stages never took
    // (passSilence).
    int64_t droppedSilenceSamples () const { return droppedSilence; }
    // [control, before any audio call] Whether silent input is skipped
    // (on by default): off, the stages take every call as it comes.
    void setSilenceSkip (bool skip) { silenceSkipped = skip; }
    bool skipsSilence () const { return silenceSkipped; }
    // [audio, module lock] The stages hold no trace of earlier input: it
    // has been silent for longer than any stage remembers
    // (PartitionStage::memorySamples), so the output is silence until
    // sound comes.
    bool holdsNoSignal () const { return silenceSkipped && quietSamples >= memorySpan; }
    // [audio, module lock] Whether the row's newest kernel is held back in
    // the next calls (StageCallNote).
    void setKernelHeldBack (bool heldBack) { kernelHeldBack = heldBack; }
    // [module lock] silences the stages; with clearRows also their kernels,
    // and the composers forget their compositions.
    void reset (bool clearRows);
    // [composer] under the module lock while no audio call runs: every
    // stage finishes the products that still hold kernel sets.
    void finishHeldJobs ();
    // [control] only while no audio call runs, under the module lock: the
    // kernels published so far play from the next call's first sample.
    void adoptPublishedKernels ();
    // [audio] under the module lock, the row's composer idle: every stage
    // (the piece head included) makes room for a kernel of that row that
    // is to be published before its next block start
    // (PartitionStage::makeRoomForKernel).
    void makeRoomForKernel (int32_t row);

    // [any] the stage of that name (the piece head included), empty when
    // there is none.
    CountedRef<PartitionStage> findStage (const Text& name) override;
    int32_t stageCount () { return stages.count (); }
    CountedRef<PartitionStage> stageAt (int32_t index);
    Text stageNameAt (int32_t index);

    // The composer of the row this channel plays (row 0 for the first
    // channel, 1 for its partner); only valid after setUp.
    KernelComposer& composer () { return *ownComposer; }
    bool hasComposer () const { return !ownComposer.isEmpty (); }
    int32_t chunkSize () const { return chunkSamples; }
    int32_t kernelLength () const { return kernelSamples; }
    ProcessMode processMode () const { return mode; }
    void setProcessMode (ProcessMode newMode) { mode = newMode; } // [control] by the module's start and stop
    ChannelConvolver* partner () const { return partnerChannel; }
    // The head that computes partition 0 of blocks in pieces when the plan
    // has no zero-latency head; empty otherwise.
    const CountedRef<PartitionStage>& pieceHeadStage () const { return pieceHead; }

private:
    CountedRef<MemoryPool> pool;
    CountedRef<KernelComposer> ownComposer; // fills the row this channel plays
    SlotTable* slotTable; // the rack's; may be null
    ChannelConvolver* partnerChannel = nullptr; // first channel of the module, for the second
    NamedRefList<PartitionStage> stages; // sorted by name: ascending partition size
    // The listed stages in list order, then the piece head: what a call
    // runs, without the list's lock (a lock and an event per stage and call
    // were a sixth of a call at host block 16). Set up with the list.
    std::vector<PartitionStage*> processOrder;
    CountedRef<PartitionStage> pieceHead; // see configure; runs after the listed stages
    int32_t kernelSamples = 0; // L
    int32_t chunkSamples = 0; // the largest partition size added
    ProcessMode mode = ProcessMode::outputOwn;
    EventLock* moduleLock; // the module's; null outside a module
    StageThreadMode threadMode = StageThreadMode::none;
    uint32_t threadIdleWaitMillis = KernelComposer::idleWaitMillis;
    bool silenceSkipped = true; // [control] see setSilenceSkip
    int64_t quietSamples = 0; // [audio] silent input samples since the last sound (saturating)
    int64_t memorySpan = 0; // the longest memory of the stages (memorySamples)
    bool kernelHeldBack = false; // [audio] see setKernelHeldBack
    int32_t deferredSilence = 0; // [audio] samples of silent calls the stages have not taken yet (passSilence)
    int32_t deferredRow = 0; // [audio] their row
    static constexpr int32_t deferredSilenceLimit = 1024; // or the largest partition, when smaller
    int32_t restCycle = 0; // see restCycleSamples; set with the stage list
    static constexpr int64_t restCycleLimit = int64_t (1) << 20;
    int64_t droppedSilence = 0; // [audio] see droppedSilenceSamples
    void updateRestCycle ();
    bool stagesHoldNoWork () const;
    static constexpr int64_t quietCap = int64_t (1) << 62; // quietSamples saturates
    void runStages (const double* input, double* output, int32_t count, int32_t row, const StageCallNote& note);
    void runDeferredSilence (); // [audio] the stages take the deferred silence
};
