// UniformStage: uniformly partitioned FFT
// convolution of the input with kernel samples [F*n, E*n) in partitions of
// n, with a ring of frequency-domain accumulators. Each input block of n
// samples is transformed once (2n points) and multiplied with every
// partition; partition k's product lands k accumulators ahead, and one
// inverse transform per block gives the output by overlap-add.
// A block that arrives in pieces skips partition 0 (the zero-latency head
// computes it); a whole block includes it at once.
// Stages with many partitions group their blocks (see blocksPerGroup):
// same products, same order, same bits, less memory traffic.
// A stage from partition 2 on has its next output complete a whole block
// before that output's start: its forward transform, its products, the
// inverse transform of its next output and the output's add into the
// overlap each go into a different call (transformAhead, invertAhead,
// addAhead), so the call that starts a block only moves the output on. Channels plan their tail this way for host blocks below
// 32, whose period is too short for a large transform pair in one call.
// Such a stage without a stage thread (the tail below host blocks of 32)
// keeps each call to one large step: its transforms are spread over calls
// (SteppedTransform), the products the next output takes go into calls of
// their own between its forward and inverse transforms, its paced products
// into the calls left (one run each), and the two channels' tails, linked
// as siblings, keep those optional products out of each other's transform
// calls.
// Products are jobs: partition k of a block is output k blocks after the
// block started. A completed block does at once the products the next
// block start outputs (with its forward transform); the calls in between
// spread the rest evenly up to the point where the block's input ring entry
// takes a new block (paceJobs), so that no call carries a whole block's
// products; each block start does what falls due there. ThreadedStage
// hands the spreading to its worker; a stage from partition 0 has no
// entry to spare (see inputRingEntries) and does them at completion. Every
// accumulator still takes its products in block order, oldest block
// first, so the split never changes a bit.
// Owner: the channel's stage list. All operations run under the module
// lock (see PartitionStage).
#pragma once

#include "convolution/partitioned/PartitionStage.h"
#include "convolution/partitioned/SteppedTransform.h"
#include "platform/dsp/DspFft.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Blocks per group in the stages that group their blocks (see UniformStage).
// Pairs: larger groups cut the memory traffic further but put more of the
// products into one call (a larger peak on the audio thread, a longer job
// for the stage thread) and hold kernel sets longer.
inline constexpr int32_t stageBlocksPerGroup = 2;

// One entry of a stage's input ring: the block being collected or
// multiplied and the kernel set it took at its start.
struct InputBlock
{
    KernelSet* set = nullptr; // not counted: the set's use count stands for it
    int32_t nextPartition = 0; // k
    int32_t accumulatorIndex = 0; // accumulator for partition k
    int32_t firstToMultiply = 0; // F for a whole block, else max(1, F)
    CountedRef<SpectrumBuffer> buffer; // collects the block
    // Grouped blocks (stages with many partitions): a parking block
    // multiplies only the partitions due before its group's last block
    // completes and keeps its set; the last block then finishes the parked
    // ones along with its own products, each accumulator taking all of the
    // group's products in one pass.
    int32_t stopPartition = 0; // where this block's job ends: E, or its due partitions when parking
    int64_t startedAt = 0; // the stage's block count when it started: partition k is output k blocks later
    bool productsOpen = false; // complete, with products still to do: the entry cannot take a new block
    // Every sample so far came in a silent call: none is copied into the
    // buffer (the first sound zeroes the prefix), and a block complete so
    // takes part in no product.
    bool silentSoFar = true;
    // Started while a newer kernel was held back (StageCallNote): until its
    // first product it takes the row's next publication.
    bool olderKernel = false;
    int32_t earlierCount = 0;
    InputBlock* earlier[stageBlocksPerGroup - 1] = {}; // the parked blocks this one finishes, oldest first
};

class UniformStage : public PartitionStage
{
public:
    // kind is stored only. partner: the partner channel, whose stage of the
    // same name lends its kernel table. A new table has rows rows of
    // setsPerRow sets (2: the current one and the one being filled). Throws Text for n < 1, firstPartition < 0 or
    // endPartition < max(1, firstPartition); the pool's Text when memory
    // runs out.
    UniformStage (const CountedRef<MemoryPool>& pool, StageKind kind, int32_t n, int32_t firstPartition, int32_t endPartition,
        StageDirectory* partner, int32_t setsPerRow, int32_t rows); // [set-up]
    ~UniformStage () override;

    void setInputLength (int32_t samples) override;
    bool claimKernel (int32_t row, KernelFill fill = KernelFill::wholeKernel) override;
    void publishKernel (int32_t row) override;
    void adoptPublishedKernels () override;
    void process (int32_t row, const double* input, double* output, int32_t count, ProcessMode mode) override;
    void reset (bool clearRows) override;
    void shareSpectra (ProcessMode mode, StageDirectory* partner) override;
    void finishHeldJobs () override;
    void makeRoomForKernel (int32_t row) override;
    void addPoolBytes (ConvolverMemory& memory) const override;
    int64_t memorySamples () const override;
    bool holdsNoWork () const override;
    void retakeKernelAtRest (int32_t row, bool heldBack, bool afterCycles) override;

    // [set-up, before the first process call] Moves the stage's block
    // boundaries phaseSamples (0..n-1) later: its blocks then end at
    // samples phase + k*n of the stream. Exact for any phase when the stage
    // starts at partition 1 or later (partition 1 of a block is output at
    // the block's own completion, whenever that is); the channel staggers
    // its larger stages this way, so that they do not all complete a block
    // in the same host call. The first block then starts part-way: it takes
    // its kernel set when its first sample arrives. Throws Text for a phase
    // outside 0..n-1, or a non-zero one with partition 0.
    void setBlockPhase (int32_t phaseSamples);
    int32_t blockPhase () const { return phase; }

    const CountedRef<KernelTable>& kernelTable () const { return table; }
    const KernelTable* kernelVersions () const override { return table.get (); }
    const CountedRef<SpectrumRing>& exchangeRingInUse () const { return exchangeInUse; }
    StageKind kind () const { return stageKind; }
    int32_t firstPartition () const { return first; }
    int32_t endPartition () const { return end; }
    int32_t blocksPerCall () const { return blocksPerCallCount; }
    int32_t accumulatorRingLength () const { return ownRing->length (); }
    int32_t inputRingLength () const { return static_cast<int32_t> (inputRing.size ()); }

    // What this stage's own products have streamed so far (a stage
    // thread's are its own): the kernel partitions read, the sweeps over
    // kernel partitions (products of one sweep that read the same
    // partition stream it once), and the passes over accumulators, as
    // read-and-add or as first writes (nothing read).
    struct ProductTraffic
    {
        int64_t kernelPartitions = 0;
        int64_t kernelStreams = 0;
        int64_t accumulatorAdds = 0;
        int64_t accumulatorFirstWrites = 0;
    };
    const ProductTraffic& productTraffic () const { return traffic; } // [tests]
    // The forward transforms of its input blocks and the inverse
    // transforms of its outputs so far, and their work in steps of a
    // transform spread over calls (a whole one counts all of its steps).
    // [tests]
    int64_t transformCount () const { return transformsDone.load (std::memory_order_relaxed); }
    int64_t transformStepCount () const { return transformSteps.load (std::memory_order_relaxed); }
    // [set-up] A stage that forms its outputs ahead (from partition 2 on)
    // spreads each of its transforms over several calls (SteppedTransform)
    // where its size allows; a plain stage only (a stage thread does its
    // own transforms whole). The channel asks it for host blocks below 32.
    void spreadTransformsOverCalls ();
    bool spreadsTransforms () const { return stepper != nullptr; }

protected:
    // For ThreadedStage: its letter.
    UniformStage (const CountedRef<MemoryPool>& pool, StageKind kind, int32_t n, int32_t firstPartition, int32_t endPartition,
        StageDirectory* partner, int32_t setsPerRow, int32_t rows, char kindLetter);

    // Hooks of the threaded stage: a block about to start in an input ring
    // entry (before the output of its first chunk; default: the products
    // due there), a block whose last sample just arrived (default: opens
    // its job), the end of a process call of that many samples (default:
    // paceJobs).
    virtual void beforeBlockStart (int32_t inputIndex) { doProductsDueAtBlockStart (inputIndex); }
    virtual void onBlockComplete (int32_t inputIndex) { openJob (inputIndex); }
    virtual void afterCall (int32_t samples) { paceJobs (samples); }
    // False when a worker does the jobs between the calls.
    virtual bool spreadsOwnJobs () const { return true; }

    // Finishes what the entry's input is still needed for (the oldest jobs)
    // and the products the coming output needs; true when it did any.
    bool doProductsDueAtBlockStart (int32_t inputIndex);
    // Posts a completed block's products as a job and does the products
    // due at the next block start (partitions 0 and 1 of this block, those
    // of older blocks before them; true when older blocks had any), or
    // without dueAtNextStart only its partition 0 (a step past it when the
    // stage starts later).
    bool openJob (int32_t inputIndex, bool dueAtNextStart = true);
    // Multiplies up to limit (-1: all) partitions of the oldest job; true
    // when that job is done.
    bool jobStep (int32_t limit);
    // Spreads the oldest job's remaining products over the calls left
    // before its input ring entry takes a new block: after a call of that
    // many samples, its share of them. Only once that point is at most
    // withinSamples away (a worker has the time before). True when it
    // did any product.
    bool paceJobs (int32_t samples, int64_t withinSamples = INT64_MAX);
    // Samples from a job's opening to the point where its input ring entry
    // takes a new block (whole blocks: the entries beyond the group being
    // collected, times n).
    int64_t jobWindowSamples () const { return int64_t (static_cast<int32_t> (inputRing.size ()) - groupSize) * n; }
    int32_t jobCount () const { return openJobCount; } // [step lock]
    bool hasOpenJobs () const { return openJobsShared.load (std::memory_order_acquire) > 0; } // [any]

    // Multiplies up to limit (-1: all) remaining partition indices of a
    // block into the accumulators; true when its job is done: its last
    // partition (its kernel set is then given back), or for a parking block
    // its due ones.
    bool multiplyPartitions (InputBlock& block, int32_t limit);
    InputBlock& inputBlock (int32_t index) { return inputRing[static_cast<uint32_t> (index)]; }
    // True when a call of count samples starts or completes a block.
    bool reachesBlockBoundary (int32_t count) const { return fill == 0 || startsPartWay || fill + count >= n; }
    // True when a call of count samples in that mode transforms the next
    // output back ahead of its start (invertAhead), touching the
    // accumulators and the jobs as a block boundary does. A call that
    // starts a block (fill 0) steps ahead for the output after that start,
    // open from there: the state it finds is the start's own output's (a
    // stage thread may have inverted that one ahead).
    bool invertsAheadInCall (int32_t count, ProcessMode mode) const
    {
        return invertsAhead && mode == ProcessMode::outputOwn && (fill == 0 || nextOutputOpen ()) && fill + count >= invertAheadAt
            && fill + count < n;
    }
    // From three quarters of the block on, that step waits for the step
    // lock; before, a threaded stage only tries it (a worker the system has
    // put aside while it holds the lock then costs no wait).
    bool invertAheadIsDue (int32_t count) const { return fill + count >= invertAheadDeadline; }
    // A call that adds the output inverted ahead (addAhead). It needs no
    // step lock: once inverted, nothing but the audio thread touches that
    // accumulator before its start. Never in a call that starts a block:
    // the output after that start is not inverted yet.
    bool addsAheadInCall (int32_t count, ProcessMode mode) const
    {
        return invertsAhead && mode == ProcessMode::outputOwn && fill != 0
            && nextOutputState.load (std::memory_order_acquire) == NextOutput::inverted && fill + count >= addAheadAt
            && fill + count < n;
    }
    // The output of the next block start still takes products (not yet
    // inverted ahead, by the audio thread or a stage thread). [any]
    bool nextOutputOpen () const { return nextOutputState.load (std::memory_order_acquire) == NextOutput::open; }
    // [step lock] A stage thread brought that output to samples.
    void markNextOutputInverted () { nextOutputState.store (NextOutput::inverted, std::memory_order_release); }
    // Whether the call under way may invert ahead: a threaded stage with a
    // worker only while it holds the step lock. Set before each call.
    bool aheadStepsAllowed = true;
    // From partition 2 on: the next output has its products a block before
    // its start (see the head comment).
    bool formsOutputsAhead () const { return invertsAhead; }
    // Samples collected since the last group of blocks completed.
    int64_t samplesIntoGroup () const { return int64_t (parkedCount) * n + fill; }
    // Blocks started so far: the index the next block will have.
    int64_t blocksStartedSoFar () const { return blocksStarted; }
    // Between two blocks: the last one has completed, the next has not
    // started (its first sample comes with the next call).
    bool betweenBlocks () const { return fill == 0 && !startsPartWay; }
    // The accumulator the next block start outputs, and whether, between
    // blocks, it has every product it takes: no open job still owes it one
    // (a stage from partition 1 on outputs the completed block's partition 1
    // at that start). A stage thread can then transform it back before the
    // start. [step lock]
    SpectrumBuffer& nextOutput () const { return ownRing->at (accumulatorIndex); }
    int32_t nextOutputIndex () const { return accumulatorIndex; } // its entry in the accumulator ring
    bool nextOutputCompleteBetweenBlocks () const;

    // One partition index of the oldest job, planned apart from the stage
    // (a stage thread forms its products in a buffer of its own): the
    // inputs and kernels of its products, older blocks first, and the
    // accumulator they land on.
    struct JobStepPlan
    {
        InputBlock* job = nullptr; // the oldest job's block
        bool grouped = false; // the products are summed as a group's (multiplyWithEarlier), else one product
        int32_t products = 0;
        InputBlock* sources[stageBlocksPerGroup] = {}; // the blocks the products read, oldest first
        const double* kernels[stageBlocksPerGroup] = {};
        int32_t accumulatorIndex = 0;
        int32_t advancedCount = 0;
        InputBlock* advancedEarlier[stageBlocksPerGroup - 1] = {}; // parked blocks this index moves on
        InputBlock* untransformed = nullptr; // a source still holding samples: to be transformed first
    };
    // [step lock] Plans the oldest job's next partition index without
    // touching the stage; false when no job is open.
    bool planJobStep (JobStepPlan& plan);
    // [step lock] After the planned products have landed in their
    // accumulator (it then holds a spectrum): moves the job past that
    // index as multiplyPartitions does, giving its kernel set back and
    // closing it when done. Nothing else may have touched the job since the
    // plan.
    void completeJobStep (const JobStepPlan& plan);
    SpectrumRing& accumulators () const { return *ownRing; }

    const CountedRef<FftPlan>& stagePlan () const { return plan; }

private:
    // Paced products go in runs of samples * this / n steps (at least one):
    // for the 8192 tail one step per 32 samples of the call, about a fifth
    // of a call's time at most (a step streams a few transform-sized
    // arrays, so its cost grows with n).
    static constexpr int32_t pacedStepsPerSampleTimesN = 256;
    // Calls of the last one's size that must remain before the next block
    // start for a newer kernel to take an untaken publication back: one for
    // the newer copy's verdict, one for its publication, one to spare.
    static constexpr int32_t takeBackCalls = 3;
    // A mix into a stage that covers at most one tail partition's range of
    // the kernel (the plan's early and middle stages, but for the one
    // before a tail that starts at partition 2, which may cover two) is
    // published within a moment of its claim: it may take an untaken
    // publication back while more than one call, and more than this many
    // samples (about 5 ms), remain (or the three calls, when nearer). The
    // nearer bar keeps the kernel a block start takes within two program
    // periods of its post (a mix is posted every period at most): with
    // three calls of 256 samples the publication taken was up to 16 ms + a
    // period old. The tail's mix streams the kernel's whole spectrum and
    // may take longer than the nearer bar leaves: its block start would
    // then take nothing and play the old kernel for a whole block.
    static constexpr int32_t mixTakeBackSamples = 256;
    static constexpr int64_t quickMixSamples = 8192;
    std::atomic<bool> blockStartIsFar { false }; // [audio] written after each call, read by the composer
    std::atomic<bool> blockStartIsFarForMix { false }; // [audio] as blockStartIsFar, for a mix
    // Jobs open at most: the input ring's entries (see inputRingEntries).
    static constexpr int32_t maxJobs = stageBlocksPerGroup * 2;
    int32_t inputRingEntries (char kindLetter) const;

    // Stages with at least this many partitions past partition 0 group
    // their blocks by blocksPerGroup: the accumulators and kernel
    // partitions, which stream from memory, are then read once per group
    // instead of once per block. A group's blocks hold their kernel sets
    // until the group is done, so such a stage's table has blocksPerGroup - 1
    // more sets per row.
    static constexpr int32_t partitionsToGroupBlocks = 8;
    static constexpr int32_t blocksPerGroup = stageBlocksPerGroup;

    // The products due by the output at block blockIndex's start, oldest
    // job first; budget (-1: all) caps the partition indices multiplied.
    // True when it did any product.
    bool doDueProducts (int64_t blockIndex, int32_t budget = -1);
    void removeJob (int32_t position);
    // Samples from now until block blockIndex starts.
    int64_t samplesUntilBlockStart (int64_t blockIndex) const;
    void startBlock (InputBlock& block, int32_t row, bool arrivesWhole);
    void startPartWay (InputBlock& block, int32_t row);
    // Copies a chunk into the block being collected, or, for a silent
    // chunk of a block silent so far, nothing.
    void collect (InputBlock& block, const double* input, int32_t chunk, bool silentChunk);
    // A complete block that was silent throughout: its kernel set goes
    // back at once and, unless it finishes a group's parked blocks with
    // sound, it opens no job.
    void closeSilentBlock (InputBlock& block);
    // The block being collected started with a kernel older than one held
    // back meanwhile: it takes the row's publication once there is one (it
    // has done no product, so its whole block hears the newer kernel).
    void takeNewerKernel (InputBlock& block, int32_t row);
    void arrangeGroup (InputBlock& block);
    bool multiplyWithEarlier (InputBlock& block, int32_t limit);
    // How a product lands on the accumulator (first write while it is
    // empty); it then holds a spectrum.
    static dsp::Accumulation takeProduct (SpectrumBuffer& accumulator);
    // Counts one accumulator pass that reads that many kernel partitions.
    void countPass (int32_t kernelPartitions, dsp::Accumulation accumulation);
    void releaseFinishedEarlier (InputBlock& block);
    // The walk that multiplyWithEarlier and planJobStep share: visit
    // (earlier, partition) for each parked block whose partition k + age
    // (age: blocks older) lands on the accumulator of the block's partition
    // k, oldest first.
    template <typename Visit> void forEachDueEarlier (InputBlock& block, int32_t k, Visit visit);
    // The block moves past its next partition, onto the next accumulator.
    void advancePartition (InputBlock& block);
    // True once the block has no partition left before stop; a block done
    // to the end gives its kernel set back.
    bool finishedBefore (InputBlock& block, int32_t stop);
    // Partition k of the block's set as a spectrum (the block's buffer
    // brought to spectrum too), or null when it adds nothing.
    const double* kernelSpectrum (InputBlock& block, int32_t k);
    // The same without the input's transform.
    static const double* kernelFor (const InputBlock& block, int32_t k);
    void addPlannedProduct (JobStepPlan& plan, InputBlock& source, int32_t k);
    void giveBackSet (InputBlock& block);
    void outputStep (double* output, int32_t count, ProcessMode mode, int32_t exchangeStep);
    void exchangeOrInvert (SpectrumBuffer& accumulator, ProcessMode mode, int32_t exchangeStep);
    // Stages from partition 2 on, at the end of a call (see the head
    // comment): the newest complete block's forward transform once a
    // quarter of the next block is in (stages that spread their own jobs;
    // a worker does it with its first product); from half the block on the
    // products the next output needs and its inverse transform; in a later
    // call, from five eighths on, its add into the overlap ahead of its
    // start. Each step left undone by the block start (calls of half a
    // block or more) is done there as in any stage.
    // After a call of count samples: how far the next block start is, for
    // the composers' take-backs (claimKernel).
    void noteNextBlockStart (int32_t count);
    bool transformAhead (); // true when it transformed
    // The buffer's samples to spectrum or its spectrum to samples, counted;
    // nothing when it holds neither form.
    enum class Direction
    {
        toSpectrum,
        toSamples
    };
    void transform (SpectrumBuffer& buffer, Direction direction);
    void invertAhead ();
    void addAhead ();
    void overlapStep (double* output, int32_t count);
    SpectrumBuffer& exchangeEntry (int32_t exchangeStep) const;
    int32_t nextAccumulator (int32_t index) const { return index >= ownRing->lastIndex () ? 0 : index + 1; }

    // The partner channel's stage of the same name, for stages that form
    // outputs ahead (linkSibling); null without one.
    UniformStage* sibling = nullptr;
    bool siblingRunsFirst = false; // the sibling is the first channel's: its call ran before ours
    bool carriedLargeStep = false; // [audio] the last call carried a transform, a block boundary or due products
    void linkSibling (StageDirectory* partner, char kindLetter); // [set-up]
    // Whether a call of count samples from the present state carries a
    // transform or a block boundary of this stage.
    bool carriesLargeStepIn (int32_t count, ProcessMode mode) const;
    // Whether the sibling's call beside the one under way carries one.
    bool siblingCarriesLargeStep (int32_t count, ProcessMode mode) const;
    int32_t fill = 0; // samples of the current block so far, 0..n-1
    bool callHoldsKernelBack = false; // [audio] the note of the call under way (StageCallNote)
    int32_t phase = 0; // see setBlockPhase
    bool startsPartWay = false; // the first block after setBlockPhase has not taken its set yet
    bool callReachesBoundary = false; // the process call under way starts or completes a block, or inverts ahead
    int32_t newestComplete = -1; // input ring index of the newest complete block, until transformAhead has run
    CountedRef<KernelTable> table; // own, or the partner channel's
    bool ownsTable = true;
    CountedRef<SpectrumRing> ownRingRef; // "C_" + name: accumulators
    CountedRef<SpectrumRing> exchangeRing; // "Y+" + name: made at the first publication, kept until the stage goes
    CountedRef<FftPlan> plan; // 2n points
    CountedRef<BlockOverlap> blockOverlap; // the stage's output
    CountedArray<InputBlock> inputRing; // the group size times the open groups
    // Pool bytes of the input ring's buffers as made (a stage thread may
    // exchange them with buffers of its own of the same size).
    int64_t inputRingBytes = 0;
    int32_t first; // F
    int32_t end; // E
    int32_t inputPosition = 0;
    int32_t inputRingLast = 0;
    int64_t blocksStarted = 0;
    int32_t accumulatorIndex = 0; // the accumulator output at the next block start
    int32_t blocksPerCallCount = 0; // B
    StageKind stageKind; // stored, not used
    int32_t groupSize; // 1, or blocksPerGroup
    bool invertsAhead; // first partition 2 or later: the next output is complete a block before its start
    int32_t transformAheadAt; // n / 4 samples into a block
    int32_t invertAheadAt; // n / 2 samples into a block
    int32_t addAheadAt; // 5 n / 8 samples into a block
    int32_t invertAheadDeadline; // 3 n / 4 samples into a block
    // The accumulator output at the next block start: still taking products,
    // inverted ahead (in samples), or added into the overlap ahead; open
    // again at every block start.
    enum class NextOutput : int32_t
    {
        open,
        inverted,
        added
    };
    std::atomic<NextOutput> nextOutputState { NextOutput::open };
    int32_t parkedCount = 0;
    InputBlock* parked[blocksPerGroup - 1] = {}; // waiting for their group's last block, oldest first
    int32_t jobs[maxJobs] = {}; // input ring indices of the open jobs, oldest first [step lock]
    int32_t openJobCount = 0; // [step lock]
    std::atomic<int32_t> openJobsShared { 0 }; // openJobCount, for readers without the step lock
    ProductTraffic traffic; // [step lock] counts only
    std::atomic<int64_t> transformsDone { 0 }; // counts only
    std::atomic<int64_t> transformSteps { 0 }; // counts only
    std::unique_ptr<SteppedTransform> stepper; // see spreadTransformsOverCalls
    bool stepping () const { return stepper != nullptr && stepper->busy (); }
    // [audio] The next step of the transform under way, or all of them.
    void takeTransformStep ();
    void finishTransformSteps ();
    void noteSteppedTransformDone (SteppedTransform::Direction direction);
    SpectrumRing* ownRing; // ownRingRef's object
    CountedRef<SpectrumRing> exchangeInUse; // own, a partner's (held: a stopped or restarted partner cannot free it), or none
};
