/*
 * Adds partition 0's share of the output for input arriving in pieces, within the call that brings
 * it. The input is cut into chunks, and a chunk that computes feeds either the ring or the overlap
 * buffer. Both carry tails into later chunks and calls, so both are emptied as the output
 * advances, whichever path ran. Partner heads can share a kernel table and a scratch buffer, but
 * ring, overlap and positions belong to one head.
 */
#include "convolution/partitioned/ZeroLatencyHead.h"

#include "platform/dsp/DspFft.h"

#include <algorithm>
#include <cstring>

ZeroLatencyHead::ZeroLatencyHead (
    const CountedRef<MemoryPool>& poolToUse, int32_t partitionSize, StageDirectory* partner, int32_t setsPerRow, int32_t rows)
    : PartitionStage (poolToUse, partitionSize, 'Z')
    , ringLength (3 * partitionSize)
    , ringLow (partitionSize)
    , ringHigh (2 * partitionSize)
    , ringPosition (partitionSize)
{
    plan = makeCounted<FftPlan> (pool);
    // Held until the constructor ends, so the partner stage stays alive while its table and buffer
    // are picked up. No partner, or a stage of another type, makes the cast null and leads to own
    // resources.
    const CountedRef<PartitionStage> partnerStage
        = partner != nullptr ? partner->findStage (stageName) : CountedRef<PartitionStage> ();
    if (const auto* partnerHead = dynamic_cast<const ZeroLatencyHead*> (partnerStage.get ()))
    {
        table = partnerHead->table;
        ownsTable = false;
        chunkBuffer = partnerHead->chunkBuffer;
        ownsChunkBuffer = false;
    }
    else
    {
        table = makeCounted<KernelTable> (pool, n, 1, setsPerRow, true, rows, plan);
        chunkBuffer = makeCounted<SpectrumBuffer> (pool, n, plan);
    }
    claimedSets.create (static_cast<uint32_t> (table->rowTotal ()));
    overlap = makeCounted<OverlapBuffer> (pool, n);
    ringBlock.allocateBytes (pool, int64_t (ringLength) * 8, "");
    ring = ringBlock.doubles ();
}

ZeroLatencyHead::~ZeroLatencyHead () = default;

bool ZeroLatencyHead::claimKernel (int32_t row, KernelFill) { return claimFrom (*table, row); }

void ZeroLatencyHead::publishKernel (int32_t row) { publishTo (*table, row); }

void ZeroLatencyHead::process (int32_t row, const double* input, double* output, int32_t count, ProcessMode /*mode*/)
{
    // Silent input adds nothing to the ring or the overlap: both are only
    // drained (the ring's positions past what it holds are all zeros).
    const bool silent = takeCallNote ().silentInput;
    KernelRow* const kernelRow = table->row (row);
    KernelSet* const taken = kernelRow != nullptr ? kernelRow->take () : nullptr;
    // A set without a kernel computes nothing, yet it stays in taken so that the end of the call
    // still gives it back.
    KernelSet* const set = taken != nullptr && taken->holdsKernel () ? taken : nullptr;
    int32_t done = 0;
    while (done < count)
    {
        const int32_t remaining = count - done;
        int32_t chunk = std::min (n, remaining);
        bool computes = true;
        // With n = 64, fill = 16 and 112 samples remaining, the chunk is 48: fill returns to 0 and
        // the last 64 form a whole block. With 100 remaining no whole block would fit, so chunks
        // of 64 and 36 follow, leaving fill at 52.
        if (fill == 0)
            computes = chunk < n; // a whole block is the uniform stage's
        else if (remaining >= 2 * n - fill)
            chunk = n - fill; // so that the next block starts whole
        computes = computes && set != nullptr && !silent;
        overlap->shiftIfNeeded (outputPosition);
        const bool direct = computes && chunk <= directPathLimit;
        if (direct)
            directChunk (*set, input + done, output + done, chunk);
        else if (computes)
            fftChunk (*set, input + done, chunk);
        fill = (fill + chunk) % n; // a whole block leaves it at 0
        overlap->drainInto (output != nullptr ? output + done : nullptr, chunk, outputPosition);
        // directChunk has already taken its samples from the ring; draining here as well would
        // advance it twice.
        if (!direct)
            drainRing (output != nullptr ? output + done : nullptr, chunk);
        done += chunk;
    }
    if (kernelRow != nullptr)
        kernelRow->giveBack (taken);
}

void ZeroLatencyHead::retakeKernelAtRest (int32_t row, bool /*heldBack*/, bool /*afterCycles*/)
{
    if (KernelRow* const kernelRow = table->row (row); kernelRow != nullptr && kernelRow->hasPublished ())
        kernelRow->adoptPublished ();
}

// Each sample x adds x * h[j] to the n ring slots ahead; the ring keeps two
// copies of its n slots so the inner loop needs no wrap test.
void ZeroLatencyHead::directChunk (const KernelSet& set, const double* input, double* output, int32_t count)
{
    const double* const kernel = set.timeCopy (0).data ();
    for (int32_t i = 0; i < count; ++i)
    {
        const double x = input[i];
        double* const slots = ring + ringPosition;
        // With n = 4 and position 7, slots 7..10 are updated and mirrored to 3..6. The position
        // then wraps to 4, where slots 4..6 already hold what 8..10 hold.
        for (int32_t j = 0; j < n; ++j)
        {
            const double value = x * kernel[j] + slots[j];
            slots[j] = value;
            slots[j - n] = value;
        }
        output[i] += takeRingSample ();
    }
    // The last of these n slots is already zero, so this is an upper bound, which is all drainRing
    // needs.
    ringHeld = n;
}

void ZeroLatencyHead::fftChunk (KernelSet& set, const double* input, int32_t count)
{
    SpectrumBuffer& kernel = set.partition (0); // transformed by the composer
    double* const samples = chunkBuffer->data ();
    std::memcpy (samples, input, static_cast<size_t> (count) * sizeof (double));
    // A chunk has at most n samples, so its convolution with n kernel samples fits in 2n points
    // and the circular product doesn't wrap.
    std::memset (samples + count, 0, static_cast<size_t> (2 * n - count) * sizeof (double));
    chunkBuffer->markSamples ();
    chunkBuffer->toSpectrum ();
    dsp::multiplySplitSpectra (kernel.data (), samples, samples, 2 * n);
    chunkBuffer->markSpectrum ();
    chunkBuffer->toSamples ();
    overlap->addBlock (samples, outputPosition);
}

// As takeRingSample for count samples, a span up to the ring's wrap at a
// time, as far as the ring holds anything (every host call runs this, also
// when the head computes nothing).
void ZeroLatencyHead::drainRing (double* output, int32_t count)
{
    // Once nothing is held the position may stand still, because a ring of zeros reads the same
    // from any slot.
    count = std::min (count, ringHeld);
    ringHeld -= count;
    int32_t done = 0;
    while (done < count)
    {
        const int32_t span = std::min (count - done, ringHigh - ringPosition);
        double* const slots = ring + ringPosition;
        if (output != nullptr)
            dsp::addVectors (slots, output + done, span);
        std::memset (slots, 0, static_cast<size_t> (span) * sizeof (double));
        std::memset (slots + n, 0, static_cast<size_t> (span) * sizeof (double));
        ringPosition = ringPosition + span >= ringHigh ? ringLow : ringPosition + span;
        done += span;
    }
}

double ZeroLatencyHead::takeRingSample ()
{
    const double value = ring[ringPosition];
    // Both copies must go: slot position + n becomes the last of the next window, and the slot at
    // position becomes the last one after a wrap. A leftover value would be added to again.
    ring[ringPosition] = 0.0;
    ring[ringPosition + n] = 0.0;
    ringPosition = ringPosition + 1 >= ringHigh ? ringLow : ringPosition + 1;
    return value;
}

void ZeroLatencyHead::reset (bool clearRows)
{
    std::memset (ring, 0, static_cast<size_t> (ringLength) * sizeof (double));
    ringHeld = 0;
    overlap->clear ();
    // A borrowed table is left alone, as the partner still plays from it.
    if (clearRows && ownsTable)
        table->clearKernels ();
}

int64_t ZeroLatencyHead::memorySamples () const { return 3 * int64_t (n); }

void ZeroLatencyHead::addPoolBytes (ConvolverMemory& memory) const
{
    PartitionStage::addPoolBytes (memory);
    memory.overlaps += overlap->poolBytes ();
    // Shared memory is counted by its owner only, so adding up both partners doesn't count it
    // twice.
    if (ownsTable)
        memory.kernelSets += table->poolBytes ();
    if (ownsChunkBuffer)
        memory.headBuffers += chunkBuffer->poolBytes ();
    memory.headBuffers += ringBlock.isEmpty () ? 0 : ringBlock.sizeBytes () + MemoryPool::overheadBytes;
    memory.stagePlans += plan->poolBytes ();
}
