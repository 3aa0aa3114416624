#include "convolution/partitioned/UniformStage.h"

#include "platform/dsp/DspFft.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
void checkPartitionRange (int32_t first, int32_t end)
{
    if (first < 0 || end < std::max (first, int32_t (1)))
        throw Text ("Stage partition range refused: ") + Text (first) + " to " + Text (end);
}

// Products of the same inputs into successive accumulators, gathered while
// a stage walks a group's partitions and made in one sweep when the inputs
// change, the run is full or the walk ends
// (dsp::multiplyAccumulateSplitSpectraRun): the inputs are loaded once for
// the run and each kernel partition and accumulator is touched once, where
// a sweep per accumulator reloads the inputs and the partition the previous
// sweep read. Each accumulator takes its products in the walk's order, so
// the bits are those of a sweep per accumulator.
class UniformProductRun
{
public:
    explicit UniformProductRun (int32_t spectrumDoubles)
        : transformSize (spectrumDoubles)
    {
    }

    // Returns the kernel partitions streamed by a sweep this made room with.
    int32_t add (const double* const* passInputs, const double* const* passKernels, int32_t count, double* accumulator,
        dsp::Accumulation accumulation)
    {
        int32_t streamed = 0;
        if (passes > 0 && !continuesWith (passInputs, count, accumulator))
            streamed = flush ();
        if (passes == 0)
        {
            inputCount = count;
            std::copy (passInputs, passInputs + count, inputs);
        }
        std::copy (passKernels, passKernels + count, kernels + passes * count);
        accumulators[passes] = accumulator;
        accumulations[passes++] = accumulation;
        if (passes == maxPasses)
            streamed += flush ();
        return streamed;
    }

    // Returns the kernel partitions the sweep streamed (each counted once
    // however many of its passes read it).
    int32_t flush ()
    {
        if (passes == 0)
            return 0;
        dsp::multiplyAccumulateSplitSpectraRun (inputs, inputCount, kernels, accumulators, accumulations, passes, transformSize);
        const int32_t products = passes * inputCount;
        int32_t streamed = 0;
        for (int32_t i = 0; i < products; ++i)
            if (std::find (kernels, kernels + i, kernels[i]) == kernels + i)
                ++streamed;
        passes = 0;
        return streamed;
    }

private:
    static constexpr int32_t maxPasses = 3;
    static constexpr int32_t maxInputs = stageBlocksPerGroup;

    bool continuesWith (const double* const* passInputs, int32_t count, const double* accumulator) const
    {
        return count == inputCount && std::equal (passInputs, passInputs + count, inputs)
            && std::find (accumulators, accumulators + passes, accumulator) == accumulators + passes;
    }

    const int32_t transformSize;
    int32_t passes = 0;
    int32_t inputCount = 0;
    const double* inputs[maxInputs] = {};
    const double* kernels[maxPasses * maxInputs] = {};
    double* accumulators[maxPasses] = {};
    dsp::Accumulation accumulations[maxPasses] = {};
};

CountedRef<KernelTable> partnerTable (StageDirectory* partner, const Text& name, int32_t firstPartition, int32_t partitions)
{
    if (partner == nullptr)
        return CountedRef<KernelTable> ();
    const CountedRef<PartitionStage> stage = partner->findStage (name);
    const auto* uniform = dynamic_cast<const UniformStage*> (stage.get ());
    const KernelRow* const firstRow = uniform != nullptr ? uniform->kernelTable ()->row (0) : nullptr;
    if (firstRow == nullptr || firstRow->setCount () < 1 || firstRow->set (0).partitionCount () < partitions
        || firstRow->set (0).firstPartition () > firstPartition)
        return CountedRef<KernelTable> ();
    return uniform->kernelTable ();
}
} // namespace

UniformStage::UniformStage (const CountedRef<MemoryPool>& pool, StageKind kind, int32_t n, int32_t firstPartition,
    int32_t endPartition, StageDirectory* partner, int32_t setsPerRow, int32_t rows)
    : UniformStage (pool, kind, n, firstPartition, endPartition, partner, setsPerRow, rows, 'N')
{
}

UniformStage::UniformStage (const CountedRef<MemoryPool>& poolToUse, StageKind kind, int32_t partitionSize,
    int32_t firstPartition, int32_t endPartition, StageDirectory* partner, int32_t setsPerRow, int32_t rows, char kindLetter)
    : PartitionStage (poolToUse, partitionSize, kindLetter)
    , first (firstPartition)
    , end (endPartition)
    , stageKind (kind)
    , groupSize (endPartition - std::max (firstPartition, int32_t (1)) >= partitionsToGroupBlocks ? blocksPerGroup : 1)
    , invertsAhead (firstPartition >= 2)
    , transformAheadAt (partitionSize / 4)
    , invertAheadAt (partitionSize / 2)
    , addAheadAt (partitionSize / 2 + partitionSize / 8)
    , invertAheadDeadline (partitionSize / 2 + partitionSize / 4)
{
    checkPartitionRange (first, end);
    plan = makeCounted<FftPlan> (pool);
    table = partnerTable (partner, stageName, first, end);
    ownsTable = table.isEmpty ();
    if (ownsTable)
        // The current set and the one being filled. Blocks begun before a
        // change still finish with the set they took; until they are done
        // a further change waits for this stage on the composer thread (a
        // set of the tail stage is as large as the kernel's spectrum).
        table = makeCounted<KernelTable> (pool, n, end, setsPerRow, false, rows, plan, first);
    claimedSets.create (static_cast<uint32_t> (std::max (rows, int32_t (0))));
    // E accumulators, whatever a call brings: a block's products land at
    // most E - 1 accumulators ahead of the one output at its start, and are
    // all done before the output reaches them. From partition 1 on, E - 1
    // do: partition E - 1 of a block then lands on the accumulator output
    // at the block's own start, next output E - 1 starts later, when that
    // product falls due. Only partitions 0 and 1 of a block can be
    // multiplied before its start's output (a block arriving whole in one
    // chunk completes before it), so with at least four partitions none
    // lands there early.
    const int32_t accumulatorCount = end - (first >= 1 && end >= 4 ? 1 : 0);
    ownRingRef = makeCounted<SpectrumRing> (pool, n, accumulatorCount, Text ("C_") + stageName, plan);
    ownRing = ownRingRef.get ();
    ownRing->resize (0);
    blockOverlap = makeCounted<BlockOverlap> (pool, n);
    inputRing.create (static_cast<uint32_t> (inputRingEntries (kindLetter)));
    for (auto& block : inputRing)
    {
        block.buffer = makeCounted<SpectrumBuffer> (pool, n, plan);
        inputRingBytes += block.buffer->poolBytes ();
    }
    inputRingLast = static_cast<int32_t> (inputRing.size ()) - 1;
    linkSibling (partner, kindLetter);
}

// The partner channel's stage of the same name runs in the same host
// calls, the first channel's first: each keeps its own optional work (paced
// products, the next output's products ahead of its inverse) out of the
// calls that carry the other's transforms.
void UniformStage::linkSibling (StageDirectory* partner, char kindLetter)
{
    if (partner == nullptr || kindLetter != 'N' || !invertsAhead)
        return;
    const CountedRef<PartitionStage> stage = partner->findStage (stageName);
    auto* other = dynamic_cast<UniformStage*> (stage.get ());
    if (other == nullptr || other == this || other->sibling != nullptr || !other->invertsAhead)
        return;
    sibling = other;
    siblingRunsFirst = true;
    other->sibling = this;
    other->siblingRunsFirst = false;
}

bool UniformStage::carriesLargeStepIn (int32_t count, ProcessMode mode) const
{
    return stepping () || reachesBlockBoundary (count) || invertsAheadInCall (count, mode) || addsAheadInCall (count, mode)
        || (newestComplete >= 0 && fill + count >= transformAheadAt);
}

bool UniformStage::siblingCarriesLargeStep (int32_t count, ProcessMode mode) const
{
    if (sibling == nullptr)
        return false;
    return siblingRunsFirst ? sibling->carriedLargeStep : sibling->carriesLargeStepIn (count, mode);
}

// The group being collected, plus the blocks whose products are still
// open: a whole group for a stage thread (the worker has a group's time),
// one block when the stage spreads its own products (a job then has one
// block's time; a second group's spectra would cost as much memory again).
// A stage from partition 0 does its products at completion, as before the
// next block starts: it is the first stage of a split plan (a few small
// partitions, whose block every call completes anyway) or the single stage
// of a plan without a split, whose spectra of another block would not fit
// the memory a stereo module may take (four times its kernel spectra).
int32_t UniformStage::inputRingEntries (char kindLetter) const
{
    if (kindLetter == 'T')
        return 2 * groupSize;
    return first == 0 ? groupSize : groupSize + 1;
}

UniformStage::~UniformStage ()
{
    if (sibling != nullptr)
        sibling->sibling = nullptr;
}

void UniformStage::setInputLength (int32_t samples)
{
    blocksPerCallCount = samples > 0 ? (samples + n - 1) / n : 0;
    if (!exchangeRing.isEmpty ())
        exchangeRing->resize (std::max (blocksPerCallCount, int32_t (1)));
}

void UniformStage::setBlockPhase (int32_t phaseSamples)
{
    if (phaseSamples < 0 || phaseSamples >= n || (phaseSamples != 0 && first < 1))
        throw Text ("Stage block phase refused: ") + Text (phaseSamples) + " for " + stageName;
    phase = phaseSamples;
    // As if a block had started n - phase samples before the stream, with
    // silence so far: the input buffer and the accumulators are empty, the
    // output position sits where that block's output step left it.
    fill = (n - phase) % n;
    blockOverlap->setPosition (fill);
    startsPartWay = fill != 0;
}

// An untaken publication is taken back for a newer kernel only while the
// stage's next block start is several calls away: the newer kernel, whose
// copy waits for the next call's start, is then published before it. A
// mix waits for no call: a nearer block start suffices.
bool UniformStage::claimKernel (int32_t row, KernelFill kernelFill)
{
    const std::atomic<bool>& far = kernelFill == KernelFill::mix ? blockStartIsFarForMix : blockStartIsFar;
    return claimFrom (*table, row, far.load (std::memory_order_relaxed));
}

void UniformStage::publishKernel (int32_t row) { publishTo (*table, row); }

// The block being collected has done no product yet, so it can take the
// current set in place of the one it started with: its output is then the
// new kernel's from the first call on, and the old set is free for the
// composer's next kernel (a block begun by priming would otherwise hold it
// until audio completes the block, and a kernel delivered meanwhile would
// find no free set).
void UniformStage::adoptPublishedKernels ()
{
    table->adoptPublished ();
    if (fill == 0 && !startsPartWay)
        return;
    InputBlock& block = inputRing[static_cast<uint32_t> (inputPosition)];
    if (block.set == nullptr || block.nextPartition != 0 || block.productsOpen)
        return;
    KernelRow* const kernelRow = table->row (block.set->row ());
    if (kernelRow == nullptr || kernelRow->current () == block.set)
        return;
    kernelRow->giveBack (block.set);
    block.set = kernelRow->take ();
}

void UniformStage::startBlock (InputBlock& block, int32_t row, bool arrivesWhole)
{
    KernelRow* const kernelRow = table->row (row);
    // A row without a current set (no kernel loaded yet) convolves with
    // silence.
    block.set = kernelRow != nullptr ? kernelRow->take () : nullptr;
    block.silentSoFar = true;
    block.olderKernel = callHoldsKernelBack;
    block.startedAt = blocksStarted++;
    block.nextPartition = 0;
    block.accumulatorIndex = accumulatorIndex;
    block.firstToMultiply = arrivesWhole ? first : std::max (1, first);
    // Not cleared: the block's n samples overwrite the buffer before it is
    // transformed, which zeroes the upper half.
}

// The first block after a phase change began before the stream: it takes
// its set now, and the output step at its (silent) start is skipped; the
// accumulator index moves on as that step would have moved it.
void UniformStage::startPartWay (InputBlock& block, int32_t row)
{
    startsPartWay = false;
    beforeBlockStart (inputPosition);
    startBlock (block, row, false);
    std::memset (block.buffer->data (), 0, static_cast<size_t> (fill) * sizeof (double)); // silence before the stream
    accumulatorIndex = nextAccumulator (accumulatorIndex);
}

void UniformStage::collect (InputBlock& block, const double* input, int32_t chunk, bool silentChunk)
{
    if (silentChunk && block.silentSoFar)
        return;
    if (block.silentSoFar && fill > 0)
        std::memset (block.buffer->data (), 0, static_cast<size_t> (fill) * sizeof (double));
    block.silentSoFar = false;
    if (input != nullptr)
        std::memcpy (block.buffer->data () + fill, input, static_cast<size_t> (chunk) * sizeof (double));
    else
        std::memset (block.buffer->data () + fill, 0, static_cast<size_t> (chunk) * sizeof (double));
}

void UniformStage::closeSilentBlock (InputBlock& block)
{
    if (block.set != nullptr)
        if (KernelRow* const kernelRow = table->row (block.set->row ()))
            kernelRow->giveBack (block.set);
    block.set = nullptr;
    for (int32_t i = 0; i < block.earlierCount; ++i)
        if (block.earlier[i]->nextPartition < end)
            return; // its job finishes the parked blocks' products (it adds none of its own)
    block.earlierCount = 0;
    block.nextPartition = end;
    block.productsOpen = false;
}

void UniformStage::takeNewerKernel (InputBlock& block, int32_t row)
{
    if (!block.olderKernel)
        return;
    KernelRow* const kernelRow = table->row (row);
    if (kernelRow == nullptr || !kernelRow->hasPublished () || block.nextPartition != 0 || block.productsOpen)
        return;
    block.olderKernel = false;
    giveBackSet (block); // (no products open: checked above)
    block.set = kernelRow->take (); // the publication becomes current, as the next block start would make it
}

// A call noted silent may come without input (a resting channel's), and
// one with nothing to output without output: neither is then touched.
void UniformStage::process (int32_t row, const double* input, double* output, int32_t count, ProcessMode mode)
{
    const StageCallNote note = takeCallNote ();
    callHoldsKernelBack = note.kernelHeldBack;
    if (!betweenBlocks () && !startsPartWay)
        takeNewerKernel (inputRing[static_cast<uint32_t> (inputPosition)], row);
    // Silence inside a block that has heard only silence, no job open and
    // no step ahead: the loop below would only drain the overlap. (A call
    // inside a block may run beside a threaded stage's worker, without the
    // step lock: the open jobs are read from their shared count, which only
    // the worker lowers; only a call that completes a block raises it.)
    if (note.silentInput && fill != 0 && !startsPartWay && fill + count < n && !invertsAhead && !hasOpenJobs ()
        && inputRing[static_cast<uint32_t> (inputPosition)].silentSoFar)
    {
        callReachesBoundary = false;
        carriedLargeStep = false;
        inputRing[static_cast<uint32_t> (inputPosition)].buffer->markSamples ();
        overlapStep (output, count);
        fill += count;
        noteNextBlockStart (count);
        return;
    }
    const bool yields = siblingCarriesLargeStep (count, mode);
    int32_t exchangeStep = 0; // output steps of this call
    int32_t done = 0;
    const bool invertsNow = aheadStepsAllowed && !stepping () && invertsAheadInCall (count, mode);
    const bool addsNow = !invertsNow && addsAheadInCall (count, mode);
    callReachesBoundary = reachesBlockBoundary (count) || invertsNow || addsNow;
    while (done < count)
    {
        const int32_t chunk = std::min (n - fill, count - done);
        const bool blockStarts = fill == 0;
        InputBlock& block = inputRing[static_cast<uint32_t> (inputPosition)];
        if (blockStarts)
        {
            beforeBlockStart (inputPosition);
            startBlock (block, row, chunk == n);
        }
        else if (startsPartWay)
            startPartWay (block, row);
        collect (block, input != nullptr ? input + done : nullptr, chunk, note.silentInput);
        block.buffer->markSamples ();
        if (fill + chunk == n)
        {
            arrangeGroup (block);
            if (block.silentSoFar)
                closeSilentBlock (block);
            onBlockComplete (inputPosition);
            newestComplete = inputPosition;
        }
        if (blockStarts)
            outputStep (output != nullptr ? output + done : nullptr, chunk, mode, exchangeStep++);
        else
            overlapStep (output != nullptr ? output + done : nullptr, chunk);
        fill = (fill + chunk) % n;
        if (fill == 0)
            inputPosition = inputPosition >= inputRingLast ? 0 : inputPosition + 1;
        done += chunk;
    }
    if (stepping ())
    {
        takeTransformStep ();
        callReachesBoundary = true;
    }
    else if (invertsNow)
        invertAhead ();
    else if (addsNow)
        addAhead ();
    else if (invertsAhead && fill >= transformAheadAt && spreadsOwnJobs ())
    {
        // A call carries one of the stage's large steps at most: the
        // forward transform, or else one partition of the products the
        // next output takes (done here, between the transform and the
        // inverse, they leave invertAhead only its transform), and then
        // none of the paced products.
        if (transformAhead ()
            || (!yields && mode == ProcessMode::outputOwn && fill < invertAheadAt && doDueProducts (blocksStarted, 1)))
            callReachesBoundary = true;
    }
    carriedLargeStep = callReachesBoundary;
    callReachesBoundary = callReachesBoundary || yields; // the paced products wait for a call of their own
    afterCall (count);
    noteNextBlockStart (count);
}

void UniformStage::noteNextBlockStart (int32_t count)
{
    const int64_t untilBlockStart = fill == 0 ? 0 : n - fill;
    blockStartIsFar.store (untilBlockStart > int64_t (takeBackCalls) * count, std::memory_order_relaxed);
    const int64_t mixBar = int64_t (end - first) * n <= quickMixSamples
        ? std::min (int64_t (takeBackCalls) * count, std::max<int64_t> (count, mixTakeBackSamples))
        : int64_t (takeBackCalls) * count;
    blockStartIsFarForMix.store (untilBlockStart > mixBar, std::memory_order_relaxed);
}

void UniformStage::transform (SpectrumBuffer& buffer, Direction direction)
{
    if (stepper != nullptr && stepper->buffer () == &buffer)
        finishTransformSteps (); // the buffer then holds the other form: nothing more to do
    if (direction == Direction::toSpectrum && buffer.holdsSamples ())
        buffer.toSpectrum ();
    else if (direction == Direction::toSamples && buffer.holdsSpectrum ())
        buffer.toSamples ();
    else
        return;
    transformsDone.fetch_add (1, std::memory_order_relaxed);
    transformSteps.fetch_add (SteppedTransform::stepsPerTransform, std::memory_order_relaxed);
}

void UniformStage::spreadTransformsOverCalls ()
{
    if (invertsAhead && stepper == nullptr && SteppedTransform::suits (2 * n))
        stepper = std::make_unique<SteppedTransform> (pool, plan);
}

void UniformStage::takeTransformStep ()
{
    const SteppedTransform::Direction direction = stepper->direction ();
    transformSteps.fetch_add (1, std::memory_order_relaxed);
    if (stepper->step ())
        noteSteppedTransformDone (direction);
}

void UniformStage::finishTransformSteps ()
{
    while (stepping ())
        takeTransformStep ();
}

void UniformStage::noteSteppedTransformDone (SteppedTransform::Direction direction)
{
    transformsDone.fetch_add (1, std::memory_order_relaxed);
    if (direction == SteppedTransform::Direction::toSamples)
        nextOutputState.store (NextOutput::inverted, std::memory_order_release);
}

bool UniformStage::transformAhead ()
{
    if (newestComplete < 0)
        return false;
    InputBlock& block = inputBlock (newestComplete);
    newestComplete = -1;
    if (!block.productsOpen || block.set == nullptr || !block.set->holdsKernel () || !block.buffer->holdsSamples ())
        return false;
    if (stepper != nullptr)
    {
        transformSteps.fetch_add (1, std::memory_order_relaxed);
        stepper->begin (*block.buffer, SteppedTransform::Direction::toSpectrum); // its first step
        return true;
    }
    transform (*block.buffer, Direction::toSpectrum);
    return true;
}

// Products land k >= 2 blocks after their block started: the accumulator
// output at the next start has all of its products once the block before
// the current one is complete.
void UniformStage::invertAhead ()
{
    doDueProducts (blocksStarted);
    SpectrumBuffer& output = ownRing->at (accumulatorIndex);
    if (stepper != nullptr && output.holdsSpectrum ())
    {
        // Inverted over the next calls; marked inverted once done.
        transformSteps.fetch_add (1, std::memory_order_relaxed);
        stepper->begin (output, SteppedTransform::Direction::toSamples);
        return;
    }
    transform (output, Direction::toSamples);
    nextOutputState.store (NextOutput::inverted, std::memory_order_release);
}

void UniformStage::addAhead ()
{
    SpectrumBuffer& accumulator = ownRing->at (accumulatorIndex);
    blockOverlap->addAhead (accumulator.isEmpty () ? nullptr : accumulator.data ());
    accumulator.markEmpty (); // its first product next time writes it (takeProduct)
    nextOutputState.store (NextOutput::added, std::memory_order_relaxed);
}

void UniformStage::removeJob (int32_t position)
{
    for (int32_t i = position + 1; i < openJobCount; ++i)
        jobs[i - 1] = jobs[i];
    --openJobCount;
    openJobsShared.store (openJobCount, std::memory_order_release);
}

bool UniformStage::openJob (int32_t inputIndex, bool dueAtNextStart)
{
    // With dueAtNextStart, everything the next block start outputs, now
    // (with the block's forward transform): the call that starts the next
    // block then only transforms back. Older blocks first.
    const bool olderDue = dueAtNextStart && doDueProducts (blocksStarted);
    if (!inputBlock (inputIndex).productsOpen)
        return olderDue; // a silent block with nothing to finish (closeSilentBlock)
    if (openJobCount == maxJobs) // cannot happen with the ring's size; keeps the list bounded
        jobStep (-1);
    jobs[openJobCount++] = inputIndex;
    openJobsShared.store (openJobCount, std::memory_order_release);
    if (dueAtNextStart)
        doDueProducts (blocksStarted);
    else if (multiplyPartitions (inputBlock (inputIndex), 1))
        removeJob (openJobCount - 1);
    return olderDue;
}

bool UniformStage::jobStep (int32_t limit)
{
    if (openJobCount == 0)
        return false;
    if (!multiplyPartitions (inputBlock (jobs[0]), limit))
        return false;
    removeJob (0);
    return true;
}

// Partition k of a block lands on the accumulator output k block starts
// after its own. Older jobs go first, so that no accumulator takes a newer
// block's product before an older one's.
bool UniformStage::doDueProducts (int64_t blockIndex, int32_t budget)
{
    bool didProducts = false;
    for (int32_t i = 0; i < openJobCount && budget != 0;)
    {
        InputBlock& block = inputBlock (jobs[i]);
        const int64_t due = blockIndex - block.startedAt + 1; // partitions [0, due) must be done
        if (block.nextPartition >= due)
        {
            ++i;
            continue;
        }
        auto limit = static_cast<int32_t> (std::min<int64_t> (due - block.nextPartition, end));
        if (budget > 0)
        {
            limit = std::min (limit, budget);
            budget -= limit;
        }
        didProducts = true;
        if (multiplyPartitions (block, limit))
            removeJob (i);
        else
            ++i;
    }
    return didProducts;
}

bool UniformStage::doProductsDueAtBlockStart (int32_t inputIndex)
{
    // The entry must take the new block: whatever still needs its input is
    // finished here, oldest job first.
    bool didProducts = false;
    while (inputBlock (inputIndex).productsOpen && openJobCount > 0)
    {
        jobStep (-1);
        didProducts = true;
    }
    return doDueProducts (blocksStarted) || didProducts;
}

// With two kernel sets per row, the composer waits for an old set while
// open jobs or parked blocks hold it; further audio calls finish them
// within a block or a group. A paused host makes none, so they are
// finished here (the module's idle check, or a delivery before any audio),
// oldest first: the jobs, then the parked blocks, each alone. The group's
// last block later skips the parked blocks found done, as it skips any
// partition already multiplied.
void UniformStage::finishHeldJobs ()
{
    if (!spreadsOwnJobs ())
        return; // the stage worker finishes them without audio calls
    while (openJobCount > 0)
        jobStep (-1);
    for (int32_t i = 0; i < parkedCount; ++i)
    {
        InputBlock& block = *parked[i];
        if (!block.productsOpen)
            continue;
        block.stopPartition = end;
        multiplyPartitions (block, -1);
    }
}

// Finishing early moves products between calls without changing their
// order in any accumulator, so the output keeps its bits. A stage worker
// frees its sets by itself (finishHeldJobs leaves its jobs to it).
void UniformStage::makeRoomForKernel (int32_t row)
{
    KernelRow* const kernelRow = table->row (row);
    if (kernelRow == nullptr)
        return;
    kernelRow->withdrawPublished ();
    if (kernelRow->freeCount () == 0)
        finishHeldJobs ();
}

bool UniformStage::nextOutputCompleteBetweenBlocks () const
{
    if (first < 1)
        return false;
    for (int32_t i = 0; i < openJobCount; ++i)
    {
        const InputBlock& block = inputRing[static_cast<uint32_t> (jobs[i])];
        const int64_t due = blocksStarted - block.startedAt + 1; // as doDueProducts
        if (block.nextPartition < std::min<int64_t> (due, block.stopPartition))
            return false;
    }
    return true;
}

int64_t UniformStage::samplesUntilBlockStart (int64_t blockIndex) const
{
    const int64_t untilNextStart = fill == 0 ? 0 : n - fill; // block blocksStarted starts then
    return untilNextStart + (blockIndex - blocksStarted) * n;
}

// The oldest job's input ring entry (its group's first block's) takes a
// new block inputRing.size () blocks after that block started: its
// remaining partitions are spread evenly over the samples up to then. A
// parking block's job (its due partitions only) waits for its group.
bool UniformStage::paceJobs (int32_t samples, int64_t withinSamples)
{
    if (openJobCount == 0 || samples < 1)
        return false;
    InputBlock& job = inputBlock (jobs[0]);
    if (job.stopPartition != end)
        return false;
    const int64_t oldestStart = job.earlierCount > 0 ? job.earlier[0]->startedAt : job.startedAt;
    const int64_t untilTaken = samplesUntilBlockStart (oldestStart + static_cast<int64_t> (inputRing.size ()));
    // With a sibling (host blocks below 32, where a call has room for one
    // large step), a call takes one run at most: the job's runs start at
    // once, one per call, and aim to end an eighth of a block early, since
    // calls may have to give way to the sibling's transforms.
    const int64_t margin = sibling != nullptr ? n / 8 : 0;
    const int64_t left = untilTaken - margin;
    // A call that starts or completes a block has its transforms to do:
    // the job's share goes to the calls around it unless its time is up.
    if (left > withinSamples || (callReachesBoundary && untilTaken > 0))
        return false;
    if (sibling != nullptr && newestComplete >= 0 && untilTaken > 0)
        return false; // the runs follow the newest block's forward transform ahead, in a call of its own
    const int64_t remaining = end - job.nextPartition;
    // In runs of several steps that grow with the call: the spectra a run
    // shares stay in cache (single steps in every call cost a tenth more
    // CPU and more), and a run still takes a bounded share of its call.
    const int64_t run = std::max<int64_t> (1, int64_t (samples) * pacedStepsPerSampleTimesN / n);
    int64_t steps = remaining; // the entry takes a new block now
    if (untilTaken > 0 && left <= 0)
        steps = std::min (remaining, run);
    else if (left > 0)
    {
        const int64_t window = left + samples;
        steps = sibling != nullptr ? std::min (run, (remaining * samples + window - 1) / window)
                                   : remaining * samples / window / run * run;
    }
    if (steps < 1)
        return false;
    if (multiplyPartitions (job, static_cast<int32_t> (steps)))
        removeJob (0);
    return true;
}

// Block p of a group (p = 0..G-1) parks after partitions 0..G-1-p (0..G-p
// in a stage that inverts ahead): those land on accumulators output (or
// inverted ahead) before the group's last block completes.
void UniformStage::arrangeGroup (InputBlock& block)
{
    block.productsOpen = true;
    block.earlierCount = 0;
    block.stopPartition = end;
    if (groupSize == 1)
        return;
    if (parkedCount < groupSize - 1)
    {
        // Ahead of their start, outputs are formed before the group's last
        // block completes: one partition more is due alone.
        block.stopPartition = std::min (end, groupSize - parkedCount + (invertsAhead ? 1 : 0));
        parked[parkedCount++] = &block;
        return;
    }
    for (int32_t i = 0; i < parkedCount; ++i)
        block.earlier[i] = parked[i];
    block.earlierCount = parkedCount;
    parkedCount = 0;
}

const double* UniformStage::kernelFor (const InputBlock& block, int32_t k)
{
    if (block.set == nullptr || k < block.set->firstPartition ())
        return nullptr;
    const SpectrumBuffer& kernel = block.set->partition (k); // transformed by the composer
    if (!block.set->holdsKernel () || !kernel.holdsSpectrum ())
        return nullptr;
    return kernel.data ();
}

const double* UniformStage::kernelSpectrum (InputBlock& block, int32_t k)
{
    const double* const kernel = kernelFor (block, k);
    if (kernel != nullptr)
        transform (*block.buffer, Direction::toSpectrum);
    return kernel;
}

void UniformStage::addPlannedProduct (JobStepPlan& plan, InputBlock& source, int32_t k)
{
    const double* const kernel = kernelFor (source, k);
    if (kernel == nullptr)
        return;
    plan.sources[plan.products] = &source;
    plan.kernels[plan.products++] = kernel;
    if (source.buffer->holdsSamples () && plan.untransformed == nullptr)
        plan.untransformed = &source;
}

template <typename Visit> void UniformStage::forEachDueEarlier (InputBlock& block, int32_t k, Visit visit)
{
    for (int32_t i = 0; i < block.earlierCount; ++i)
    {
        InputBlock& earlier = *block.earlier[i];
        const int32_t age = block.earlierCount - i;
        if (earlier.nextPartition != k + age || earlier.nextPartition >= end)
            continue;
        visit (earlier, k + age);
    }
}

void UniformStage::advancePartition (InputBlock& block)
{
    block.accumulatorIndex = nextAccumulator (block.accumulatorIndex);
    ++block.nextPartition;
}

bool UniformStage::finishedBefore (InputBlock& block, int32_t stop)
{
    if (block.nextPartition < stop)
        return false;
    if (stop == end)
        giveBackSet (block);
    return true;
}

// One turn of multiplyWithEarlier's or multiplyPartitions' loop, as a plan.
bool UniformStage::planJobStep (JobStepPlan& plan)
{
    plan = JobStepPlan ();
    if (openJobCount == 0)
        return false;
    InputBlock& block = inputBlock (jobs[0]);
    plan.job = &block;
    plan.accumulatorIndex = block.accumulatorIndex;
    plan.grouped = block.earlierCount > 0;
    const int32_t k = block.nextPartition;
    if (plan.grouped)
    {
        if (k >= end)
            return true;
        forEachDueEarlier (block, k,
            [&] (InputBlock& earlier, int32_t partition)
            {
                addPlannedProduct (plan, earlier, partition);
                plan.advancedEarlier[plan.advancedCount++] = &earlier;
            });
    }
    else if (k >= block.stopPartition)
        return true;
    if (k >= block.firstToMultiply)
        addPlannedProduct (plan, block, k);
    return true;
}

void UniformStage::completeJobStep (const JobStepPlan& plan)
{
    InputBlock& block = *plan.job;
    if (plan.products > 0)
        ownRing->at (plan.accumulatorIndex).markSpectrum ();
    const int32_t stop = plan.grouped ? end : block.stopPartition;
    for (int32_t i = 0; i < plan.advancedCount; ++i)
        advancePartition (*plan.advancedEarlier[i]);
    if (block.nextPartition < stop)
        advancePartition (block);
    if (plan.grouped)
        releaseFinishedEarlier (block);
    if (finishedBefore (block, stop))
        removeJob (0);
}

void UniformStage::giveBackSet (InputBlock& block)
{
    block.productsOpen = false;
    if (block.set != nullptr)
        if (KernelRow* const kernelRow = table->row (block.set->row ()))
            kernelRow->giveBack (block.set);
    block.set = nullptr;
}

// An empty accumulator (output since its last product, or new) takes its
// first product as a plain write: no clearing pass, no read of zeros. The
// products reach each accumulator oldest block first, so its first one is
// always the same product, however the products are split over calls.
dsp::Accumulation UniformStage::takeProduct (SpectrumBuffer& accumulator)
{
    const dsp::Accumulation accumulation = accumulator.holdsSpectrum () ? dsp::Accumulation::add : dsp::Accumulation::firstWrite;
    accumulator.markSpectrum ();
    return accumulation;
}

void UniformStage::countPass (int32_t kernelPartitions, dsp::Accumulation accumulation)
{
    traffic.kernelPartitions += kernelPartitions;
    ++(accumulation == dsp::Accumulation::add ? traffic.accumulatorAdds : traffic.accumulatorFirstWrites);
}

bool UniformStage::multiplyPartitions (InputBlock& block, int32_t limit)
{
    if (block.earlierCount > 0)
        return multiplyWithEarlier (block, limit);
    const int32_t transformSize = 2 * n;
    const int32_t stop = block.stopPartition;
    // Partitions are multiplied two at a time (one pass over the input
    // spectrum for two kernel partitions and accumulators); an odd one
    // waits here for a partner. Each accumulator still gets one product per
    // block, with the bits of a single multiply, so the order of partitions
    // and the limit per call never change the result.
    const double* waitingKernel = nullptr;
    double* waitingAccumulator = nullptr;
    dsp::Accumulation waitingAccumulation = dsp::Accumulation::add;
    for (int32_t handled = 0; block.nextPartition < stop && (limit < 0 || handled < limit); ++handled)
    {
        const int32_t k = block.nextPartition;
        const double* const kernel = k >= block.firstToMultiply ? kernelSpectrum (block, k) : nullptr;
        if (kernel != nullptr)
        {
            SpectrumBuffer& accumulator = ownRing->at (block.accumulatorIndex);
            const dsp::Accumulation accumulation = takeProduct (accumulator);
            countPass (1, accumulation);
            ++traffic.kernelStreams; // one block: every partition is its own
            if (waitingKernel == nullptr)
            {
                waitingKernel = kernel;
                waitingAccumulator = accumulator.data ();
                waitingAccumulation = accumulation;
            }
            else
            {
                dsp::multiplyAccumulateSplitSpectraPair (block.buffer->data (), waitingKernel, waitingAccumulator,
                    waitingAccumulation, kernel, accumulator.data (), accumulation, transformSize);
                waitingKernel = nullptr;
            }
        }
        advancePartition (block);
    }
    if (waitingKernel != nullptr)
        dsp::multiplyAccumulateSplitSpectra (
            block.buffer->data (), waitingKernel, waitingAccumulator, transformSize, waitingAccumulation);
    return finishedBefore (block, stop);
}

// A parked block that is d blocks older lands its partition k + d on the
// accumulator of this block's partition k. The products go oldest first, as
// they would had every block been multiplied alone when it completed, so
// grouping never changes a bit of the output.
bool UniformStage::multiplyWithEarlier (InputBlock& block, int32_t limit)
{
    UniformProductRun run (2 * n);
    const double* inputs[blocksPerGroup];
    const double* kernels[blocksPerGroup];
    for (int32_t handled = 0; block.nextPartition < end && (limit < 0 || handled < limit); ++handled)
    {
        const int32_t k = block.nextPartition;
        int32_t products = 0;
        forEachDueEarlier (block, k,
            [&] (InputBlock& earlier, int32_t partition)
            {
                if (const double* const kernel = kernelSpectrum (earlier, partition))
                {
                    inputs[products] = earlier.buffer->data ();
                    kernels[products++] = kernel;
                }
                advancePartition (earlier);
            });
        if (const double* const kernel = k >= block.firstToMultiply ? kernelSpectrum (block, k) : nullptr)
        {
            inputs[products] = block.buffer->data ();
            kernels[products++] = kernel;
        }
        if (products > 0)
        {
            SpectrumBuffer& accumulator = ownRing->at (block.accumulatorIndex);
            const dsp::Accumulation accumulation = takeProduct (accumulator);
            countPass (products, accumulation);
            traffic.kernelStreams += run.add (inputs, kernels, products, accumulator.data (), accumulation);
        }
        advancePartition (block);
    }
    traffic.kernelStreams += run.flush ();
    releaseFinishedEarlier (block);
    return finishedBefore (block, end);
}

// Parked blocks give their sets back as soon as their last partition is
// done (giving back is idempotent: the set pointer is cleared); the list
// itself stays, since the ages follow from the positions in it.
void UniformStage::releaseFinishedEarlier (InputBlock& block)
{
    bool allDone = true;
    for (int32_t i = 0; i < block.earlierCount; ++i)
    {
        InputBlock& earlier = *block.earlier[i];
        if (earlier.nextPartition >= end)
            giveBackSet (earlier);
        else
            allDone = false;
    }
    if (allDone)
        block.earlierCount = 0;
}

SpectrumBuffer& UniformStage::exchangeEntry (int32_t exchangeStep) const
{
    return exchangeInUse->at ((exchangeStep + 1) % exchangeInUse->length ());
}

void UniformStage::outputStep (double* output, int32_t count, ProcessMode mode, int32_t exchangeStep)
{
    finishTransformSteps (); // a host call long enough to reach the start before its steps did

    SpectrumBuffer& accumulator = ownRing->at (accumulatorIndex);
    // An output formed ahead (in output-own mode) is output here whatever
    // the mode is now: a group that starts meanwhile takes this stage's
    // spectra from the next block on.
    // (A threaded stage that joined a group meanwhile has brought an
    // inverted output back to a spectrum: that one takes the group's path.)
    const NextOutput formed = nextOutputState.load (std::memory_order_acquire);
    const bool formedAhead = blockOverlap->addedAhead () || (formed == NextOutput::inverted && accumulator.holdsSamples ());
    nextOutputState.store (NextOutput::open, std::memory_order_relaxed);
    if (!formedAhead)
        exchangeOrInvert (accumulator, mode, exchangeStep);
    // Every mode drains the overlap: modes 0 and 1 add no block to it, but
    // it may still hold what calls above the processing size (all modes
    // output alone then) left, and its position keeps step with the blocks.
    const bool outputs = formedAhead || (mode != ProcessMode::publishSpectrum && mode != ProcessMode::addToExchange);
    blockOverlap->startBlock (outputs && !accumulator.isEmpty () ? accumulator.data () : nullptr);
    blockOverlap->drainInto (output, count);
    // Only marked: its first product next time writes it (takeProduct).
    accumulator.markEmpty ();
    accumulatorIndex = nextAccumulator (accumulatorIndex);
}

// At a block start: publishes or adds the accumulator into the exchange
// ring (modes 0 and 1), or adds the exchange into it (mode 2) and brings
// it to samples (modes 2 and 3).
void UniformStage::exchangeOrInvert (SpectrumBuffer& accumulator, ProcessMode mode, int32_t exchangeStep)
{
    const int32_t transformSize = 2 * n;
    const bool exchanges = !exchangeInUse.isEmpty () && exchangeInUse->length () > 0;
    if (mode == ProcessMode::publishSpectrum)
    {
        if (exchanges)
        {
            SpectrumBuffer& entry = exchangeEntry (exchangeStep);
            if (accumulator.holdsSpectrum ())
            {
                std::memcpy (entry.data (), accumulator.data (), static_cast<size_t> (transformSize) * sizeof (double));
                entry.markSpectrum ();
            }
            else
                entry.markEmpty ();
        }
    }
    else if (mode == ProcessMode::addToExchange)
    {
        if (exchanges && accumulator.holdsSpectrum ())
        {
            SpectrumBuffer& entry = exchangeEntry (exchangeStep);
            if (entry.holdsSpectrum ())
                dsp::addVectors (accumulator.data (), entry.data (), transformSize);
            else
                std::memcpy (entry.data (), accumulator.data (), static_cast<size_t> (transformSize) * sizeof (double));
            entry.markSpectrum ();
        }
    }
    else
    {
        if (mode == ProcessMode::addExchangeAndOutput && exchanges)
        {
            // Taken: left empty, so that the modules adding into it start
            // afresh next time even when no publisher copies over it (one
            // that stopped while they go on).
            SpectrumBuffer& entry = exchangeEntry (exchangeStep);
            if (entry.holdsSpectrum ())
            {
                if (accumulator.holdsSpectrum ())
                    dsp::addVectors (entry.data (), accumulator.data (), transformSize);
                else
                    std::memcpy (accumulator.data (), entry.data (), static_cast<size_t> (transformSize) * sizeof (double));
                accumulator.markSpectrum ();
            }
            entry.markEmpty ();
        }
        transform (accumulator, Direction::toSamples);
    }
}

void UniformStage::overlapStep (double* output, int32_t count) { blockOverlap->drainInto (output, count); }

void UniformStage::reset (bool clearRows)
{
    if (stepper != nullptr)
        stepper->abandon (); // the buffers are cleared below
    ownRing->clear ();
    if (!exchangeRing.isEmpty ())
        exchangeRing->clear ();
    blockOverlap->clear ();
    nextOutputState.store (NextOutput::open, std::memory_order_relaxed);
    for (auto& block : inputRing)
        block.buffer->clear ();
    if (clearRows)
        table->clearKernels ();
}

void UniformStage::shareSpectra (ProcessMode mode, StageDirectory* partner)
{
    if (mode == ProcessMode::publishSpectrum)
    {
        // One ring object for the stage's life: partners that hold it keep
        // adding into the ring this stage publishes after a restart.
        if (exchangeRing.isEmpty ())
        {
            // One entry per block start of a call: the modules of a group
            // exchange their spectra within each host block.
            exchangeRing = makeCounted<SpectrumRing> (pool, n, 0, Text ("Y+") + stageName, plan);
            exchangeRing->resize (std::max (blocksPerCallCount, int32_t (1)));
        }
        else
            exchangeRing->clear ();
        exchangeInUse = exchangeRing;
        return;
    }
    // No longer published: partners still holding the ring add silence, not
    // its last spectra.
    if (!exchangeRing.isEmpty ())
        exchangeRing->clear ();
    exchangeInUse.reset ();
    if ((mode == ProcessMode::addToExchange || mode == ProcessMode::addExchangeAndOutput) && partner != nullptr)
    {
        const CountedRef<PartitionStage> stage = partner->findStage (stageName);
        if (const auto* uniform = dynamic_cast<const UniformStage*> (stage.get ()))
            exchangeInUse = uniform->exchangeRingInUse (); // counted: it lives as long as this stage uses it
    }
}

// A block's partition k is output k block starts after its own start
// (its products are done by then, whenever its job runs: a parked block's
// or a late job's due products are done at the start that outputs them),
// and the start lies at most n samples (a block, or the phase's lag)
// before the block's last sample; the overlap keeps the output's second
// half one block more. So E + 2 blocks after the last sample with sound
// nothing of it is left; one block to spare.
int64_t UniformStage::memorySamples () const { return (int64_t (end) + 3) * n; }

bool UniformStage::holdsNoWork () const
{
    return !hasOpenJobs () && !stepping () && nextOutputOpen () && !startsPartWay && !blockOverlap->addedAhead ();
}

void UniformStage::retakeKernelAtRest (int32_t row, bool heldBack, bool afterCycles)
{
    KernelRow* const kernelRow = table->row (row);
    const bool published = kernelRow != nullptr && kernelRow->hasPublished ();
    if (!afterCycles && !published)
        return;
    if (betweenBlocks ())
    {
        // The next start takes it; until then it is current, so that the
        // set it replaces is free for the composer.
        if (published)
            kernelRow->adoptPublished ();
        return;
    }
    InputBlock& block = inputRing[static_cast<uint32_t> (inputPosition)];
    if (!block.silentSoFar)
        return;
    giveBackSet (block);
    block.set = kernelRow != nullptr ? kernelRow->take () : nullptr;
    block.olderKernel = heldBack;
}

void UniformStage::addPoolBytes (ConvolverMemory& memory) const
{
    PartitionStage::addPoolBytes (memory);
    memory.overlaps += blockOverlap->poolBytes ();
    if (ownsTable)
        memory.kernelSets += table->poolBytes ();
    memory.accumulators += ownRing->poolBytes ();
    if (!exchangeRing.isEmpty ())
        memory.exchangeRings += exchangeRing->poolBytes ();
    memory.inputBlocks += inputRingBytes;
    memory.stagePlans += plan->poolBytes () + (stepper != nullptr ? stepper->poolBytes () : 0);
}
