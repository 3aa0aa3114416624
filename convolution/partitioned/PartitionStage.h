// PartitionStage: the abstract partition stage of a channel
// convolver. Each stage convolves the input with one contiguous range of
// the kernel and adds its result to the output; the outputs of all stages
// of a channel sum to the whole convolution. Kinds: UniformStage (uniform
// partitions, caller's thread), ThreadedStage (the same with a stage thread),
// ZeroLatencyHead (the zero-latency head).
// Owner: the channel's stage list, through counted references. process and
// reset run on the audio thread under the module lock; kernels arrive from
// the composer thread, which claims, fills and publishes a kernel set of
// the stage's table without any lock (KernelTable.h): the stage takes it at
// its next block start.
#pragma once

#include "convolution/engine/ProcessMode.h"
#include "convolution/partitioned/FftPlan.h"
#include "convolution/partitioned/KernelTable.h"
#include "convolution/partitioned/SpectrumBuffer.h"
#include "foundation/CountedRef.h"
#include "foundation/MemoryPool.h"
#include "foundation/Text.h"

#include <cstdint>

class PartitionStage;

// Pool bytes of a convolver by what they hold, the pool's overhead per
// block included (benchmark and tests).
struct ConvolverMemory
{
    int64_t kernelSets = 0; // the stages' kernel sets (a table shared by two channels counted once)
    int64_t accumulators = 0; // the uniform stages' accumulator rings
    int64_t inputBlocks = 0; // the uniform stages' input rings
    int64_t overlaps = 0; // every stage's overlap-add output
    int64_t exchangeRings = 0; // the spectra a stage publishes to a module group
    int64_t headBuffers = 0; // a head's chunk and product buffers and its direct-form ring
    int64_t composers = 0; // composition buffers and the composers' plans
    int64_t stagePlans = 0; // work buffers of the stages' plans
    int64_t total () const
    {
        return kernelSets + accumulators + inputBlocks + overlaps + exchangeRings + headBuffers + composers + stagePlans;
    }
};

// What a stage needs of a channel convolver: its stages by name (to share
// a partner channel's kernel table or exchange ring).
class StageDirectory
{
public:
    virtual CountedRef<PartitionStage> findStage (const Text& name) = 0; // empty reference when none

protected:
    ~StageDirectory () = default;
};

// What a composer fills a claimed kernel set with.
enum class KernelFill : int32_t
{
    wholeKernel = 0, // the caller's samples, copied and transformed
    mix = 1 // a weighted sum of kept spectra (no transform)
};

// What a stage of a channel's partition plan is.
enum class StageKind : int32_t
{
    uniform = 0, // a uniform stage (threaded or not)
    zeroLatencyHead = 2 // the head that computes partition 0 of blocks arriving in pieces
};

// What the channel knows of a process call before its stages take it.
struct StageCallNote
{
    // The call's input is all zeros. A block whose samples all come so
    // takes part in no product: zeros times any kernel are zeros, and
    // adding zeros changes no accumulator (0 * finite = +-0, a + +-0 = a),
    // so the stage copies, transforms and multiplies nothing for it.
    bool silentInput = false;
    // A kernel posted for the call's row is held back while the engine
    // rests, or posted on waking and not yet published (ConvolverModule):
    // blocks starting in the call take an older one, and each takes the
    // row's next publication before its first product.
    bool kernelHeldBack = false;
};

class PartitionStage
{
public:
    virtual ~PartitionStage ();
    PartitionStage (const PartitionStage&) = delete;
    PartitionStage& operator= (const PartitionStage&) = delete;

    // The largest number of samples one process call may bring.
    virtual void setInputLength (int32_t samples); // [set-up]
    // Claims a free kernel set of the row for a new kernel; false when every
    // set is held (the composer tries again later). A mix of kept spectra
    // needs no verdict on a read and is published within a moment of its
    // claim, so it may take an untaken publication back nearer the next
    // block start than a whole kernel.
    virtual bool claimKernel (int32_t row, KernelFill fill = KernelFill::wholeKernel); // [composer]
    // Copies the stage's range of kernel[0, length) into the claimed set
    // (null: silence) without touching what the audio thread reads;
    // transformKernel then brings it to spectra.
    void copyKernel (int32_t row, const double* samples, int32_t length); // [composer]
    // Tags the claimed set with the serial of the post its kernel came from.
    void setClaimedKernelSerial (int32_t row, uint64_t postSerial); // [composer]
    void transformKernel (int32_t row); // [composer]
    // Both in one go.
    void fillKernel (int32_t row, const double* samples, int32_t length); // [composer]
    // A set shaped as the stage's kernel sets, outside its table, for the
    // spectra of one kernel kept for mixing (empty for a stage without
    // kernel sets). Fill it with KernelSet::loadKernel and
    // transformPartitions.
    CountedRef<KernelSet> makeDetachedKernelSet () const; // [composer] may throw the pool's Text
    // The claimed set becomes the weighted sum of count detached sets of
    // this stage: no transform (in place of copyKernel and transformKernel).
    void mixKernel (int32_t row, const KernelSet* const* sets, const double* weights, int32_t count); // [composer]
    // Publishes the claimed set; blocks starting from now on take it.
    virtual void publishKernel (int32_t row); // [composer]
    // [tests, benchmark] bytes of kernel sets filled on a thread inside an
    // audio call (AudioCallScope): kernel work the audio thread did. 0 by
    // design; the hook proves it.
    static int64_t kernelBytesFilledInAudioCalls ();
    // Marks the calling thread as inside an audio call for its lifetime.
    class AudioCallScope
    {
    public:
        AudioCallScope ();
        ~AudioCallScope ();
        AudioCallScope (const AudioCallScope&) = delete;
        AudioCallScope& operator= (const AudioCallScope&) = delete;
    };
    // Claim, fill and publish in one go; false when no set was free.
    bool loadKernelRow (int32_t row, const double* samples, int32_t length); // [composer]
    // Convolves count samples of input and adds them to output.
    virtual void process (int32_t row, const double* input, double* output, int32_t count, ProcessMode mode); // [audio] no alloc
    // [audio] What the next process call is (one call; a call without a
    // note is taken as it comes).
    void noteNextCall (const StageCallNote& note) { callNote = note; }
    // [audio] Samples of silent input after which the stage holds no trace
    // of earlier input: every product of a block with sound is output and
    // its overlap drained (a bound, with room to spare; 0: no memory).
    virtual int64_t memorySamples () const { return 0; }
    // [audio, module lock] No work is under way or due that a call must
    // carry on (open products, a transform in steps, an output formed
    // ahead): with no trace of input left either, a whole number of the
    // stage's blocks of silence would leave it as it is, but for which of
    // its equal, empty buffers comes next.
    virtual bool holdsNoWork () const { return true; }
    // [audio, module lock] At rest, where the channel no longer moves its
    // stages through silence (ChannelConvolver::passSilence): the block
    // under way takes its kernel as a block start would: after whole
    // cycles of silence were dropped (afterCycles), and whenever the row
    // has a publication not yet taken (a block start within a block's
    // silence would take it, and free the set it held for the composer).
    // heldBack: as the channel's calls are. Called only while the stage
    // holds no work (holdsNoWork).
    virtual void retakeKernelAtRest (int32_t /*row*/, bool /*heldBack*/, bool /*afterCycles*/) { }
    // Silences the stage (and with clearRows its kernels, by their flags:
    // nothing is zeroed); positions stay.
    virtual void reset (bool clearRows); // [audio] module lock
    // Chooses the exchange ring for a process mode (partner: the partner
    // module's channel, or null).
    virtual void shareSpectra (ProcessMode mode, StageDirectory* partner); // [control]
    // Finishes the products still open from earlier blocks, which hold
    // their kernel sets until done. Only while no audio call runs, under the
    // module lock: a paused host makes no calls to finish them.
    virtual void finishHeldJobs () { } // [composer]
    // Makes the kernels published so far current at once, not at the next
    // block start. Only while no audio call runs, under the module lock.
    virtual void adoptPublishedKernels () { } // [control]
    // The row's composer is idle and about to be given a kernel that must
    // be published before this stage's next block start (the caller waits
    // for it): a publication not taken yet is let go (the new kernel
    // supersedes it), and when blocks still hold every other set, their
    // open products are finished now, so that a set is free for it.
    virtual void makeRoomForKernel (int32_t /*row*/) { } // [audio] module lock
    // Adds the pool bytes the stage holds (its kernel table only when it
    // owns it) to memory.
    virtual void addPoolBytes (ConvolverMemory& memory) const; // [any]

    const Text& name () const { return stageName; }
    int32_t partitionSize () const { return n; }
    // The stage's kernel versions (null for a stage without any).
    virtual const KernelTable* kernelVersions () const { return nullptr; }

    // "<n in 8 digits, zero-filled><kind letter>", e.g. "00000256N".
    static Text makeName (int32_t partitionSize, char kindLetter);

protected:
    // n >= 1; refuses (throws Text) a size below 1.
    PartitionStage (const CountedRef<MemoryPool>& pool, int32_t partitionSize, char kindLetter);

    CountedRef<MemoryPool> pool;
    // For stages with a kernel table: the set each row's composer has
    // claimed and not published yet [composer].
    CountedArray<KernelSet*> claimedSets;
    KernelSet* claimedSet (int32_t row) const
    {
        return row >= 0 && row < static_cast<int32_t> (claimedSets.size ()) ? claimedSets[static_cast<uint32_t> (row)] : nullptr;
    }
    // mayTakeBack: with no free set, an untaken publication may be taken
    // back for the newer kernel (see KernelRow::claim).
    bool claimFrom (KernelTable& table, int32_t row, bool mayTakeBack = false);
    // [audio] The note of the call under way (and no note for the next).
    StageCallNote takeCallNote ()
    {
        const StageCallNote note = callNote;
        callNote = StageCallNote ();
        return note;
    }
    static void countFilledBytes (int64_t bytes); // [any] counted only inside an audio call
    void publishTo (KernelTable& table, int32_t row);
    Text stageName;
    int32_t n; // partition size
    StageCallNote callNote; // [audio] for the next process call
};
