// ZeroLatencyHead: the head that convolves the samples
// of input blocks arriving in pieces with partition 0 (the first n kernel
// samples) at once, so that a channel has no latency when the host brings
// fewer samples than the first stage's partition size. Chunks of at most
// 32 samples go through a direct-form ring (n multiply-adds per sample),
// longer ones through one 2n-point FFT product; whole blocks are left to
// the uniform stage, which skips partition 0 only for blocks in pieces.
// Its kernel sets hold partition 0 as a spectrum (FFT path) and as samples
// (direct path).
// Owner: the channel's stage list; runs under the module lock.
#pragma once

#include "convolution/partitioned/PartitionStage.h"

#include <cstdint>

class ZeroLatencyHead : public PartitionStage
{
public:
    static constexpr int32_t directPathLimit = 32; // chunks above take the FFT path

    // partner: the partner channel, whose head of the same name lends its
    // kernel table. A new table has rows rows of setsPerRow one-partition
    // sets with time copies. A call takes the row's current set at its start
    // (a newly published one from then on) and gives it back at its end.
    ZeroLatencyHead (
        const CountedRef<MemoryPool>& pool, int32_t n, StageDirectory* partner, int32_t setsPerRow, int32_t rows); // [set-up]
    ~ZeroLatencyHead () override;

    bool claimKernel (int32_t row, KernelFill fill = KernelFill::wholeKernel) override;
    void publishKernel (int32_t row) override;
    void adoptPublishedKernels () override { table->adoptPublished (); }
    // A head holds its set only within a call: letting go of an untaken
    // publication is all it takes.
    void makeRoomForKernel (int32_t row) override
    {
        if (KernelRow* const kernelRow = table->row (row))
            kernelRow->withdrawPublished ();
    }
    void process (int32_t row, const double* input, double* output, int32_t count, ProcessMode mode) override;
    // A publication is taken as a call's start takes it.
    void retakeKernelAtRest (int32_t row, bool heldBack, bool afterCycles) override;
    void reset (bool clearRows) override;
    void addPoolBytes (ConvolverMemory& memory) const override;
    int64_t memorySamples () const override;

    // [tests] the newest set of the row: the published one, else the current one.
    KernelSet* rowSet (int32_t row) const
    {
        const KernelRow* const kernelRow = table->row (row);
        return kernelRow != nullptr ? kernelRow->newest () : nullptr;
    }
    bool sharesPartnerSets () const { return !ownsTable; }
    const KernelTable* kernelVersions () const override { return table.get (); }

private:
    void directChunk (const KernelSet& set, const double* input, double* output, int32_t count);
    void fftChunk (KernelSet& set, const double* input, int32_t count);
    void drainRing (double* output, int32_t count);
    // The ring's sample at the current position, which is then cleared
    // (both copies) and left behind.
    double takeRingSample ();

    int32_t fill = 0; // 0..n-1, in step with the uniform stage
    CountedRef<OverlapBuffer> overlap; // the FFT path's output
    int32_t outputPosition = 0; // in the overlap buffer
    CountedRef<KernelTable> table; // own, or the partner head's (kept alive here)
    bool ownsTable = true; // false: reset leaves the sets to the partner
    // The chunk, zero-padded, then its product with partition 0. Scratch
    // within one call: the partner channel's head lends its own (the
    // channels of a module are processed one after the other).
    CountedRef<SpectrumBuffer> chunkBuffer;
    bool ownsChunkBuffer = true;
    CountedRef<FftPlan> plan; // 2n points
    int32_t ringLength; // 3n
    PoolBuffer ringBlock; // the direct-form ring, 3n doubles
    double* ring; // ringBlock's data
    int32_t ringLow; // n
    int32_t ringHigh; // 2n
    int32_t ringPosition; // n..2n-1
    int32_t ringHeld = 0; // samples from ringPosition on that may be non-zero (the ring is zero beyond)
};
