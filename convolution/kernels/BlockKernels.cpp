/*
 * Convolves two-channel blocks with kernels through Fourier transforms, in three rows: one
 * transform for the whole kernel, a kernel cut into partitions, and partitions whose spectra can
 * be summed across modules and whose kernel can be composed from slots. An init function builds a
 * BlockKernelState into the call context, process uses it on each call, and release deletes it;
 * without a state, process returns at once and writes nothing. Within a call channel 0 must run
 * before channel 1, because the second pass moves the shared rotation on and, at the latest,
 * clears the new-kernel flag. Output passes through an overlap-add ring supplied by the caller,
 * which carries the tails from call to call.
 */
#include "convolution/kernels/BlockKernels.h"

#include "convolution/engine/SlotTable.h"
#include "foundation/DebugLog.h"
#include "foundation/Text.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <cstring>

namespace
{
// Held in 64 bits so that sums and spans can be compared with it before they are narrowed to
// int32.
constexpr int64_t largestTransform = int64_t (1) << dsp::FftSpec::maxOrder;

void zero (double* values, int64_t count)
{
    if (values != nullptr && count > 0)
        std::memset (values, 0, sizeof (double) * static_cast<size_t> (count));
}

// Gives the smallest order whose power reaches the value: 1024 gives 10, and 1000 gives 10 as
// well, so callers must check the resulting size. The value must not exceed 2^30, the last shift
// that fits.
int32_t log2Of (int32_t powerOfTwo)
{
    int32_t order = 0;
    while ((int32_t (1) << order) < powerOfTwo)
        ++order;
    return order;
}

BlockKernelState& stateOf (CallContext& context)
{
    return *context.blockState;
}

// The work parts hold n samples, so a larger count from the caller is cut to n and a negative one
// becomes 0.
int32_t callSamples (const CallContext& context, const BlockKernelState& state)
{
    return std::clamp (context.sampleCount, 0, state.n);
}

void discardState (VariantSettings& settings, CallContext& context)
{
    delete context.blockState;
    context.blockState = nullptr;
    settings.initialised = false;
}

// Replaces the row's state with a new one that build fills; on a refusal or
// a pool failure the row is left without state and init reports false.
template <typename Build>
bool installState (VariantSettings& settings, CallContext& context, int32_t* block, Build build)
{
    discardState (settings, context);
    auto* state = new BlockKernelState();
    // Attached before it is filled, so that discardState also frees a state whose build stopped
    // halfway.
    context.blockState = state;
    bool built = false;
    try
    {
        built = build (*state);
    }
    catch (const Text&)
    {
        built = false;
    }
    if (! built)
    {
        discardState (settings, context);
        return false;
    }
    *block = state->n;
    settings.initialised = true;
    return true;
}

// Steps 1 to 3 of the partitioned rows: input spectrum X, kernel spectra of
// set k when the kernels changed, products accumulated into ring a.
void accumulatePartitions (BlockKernelState& state, const double* x, int32_t samples, const double* h, bool loadKernel,
                           int k, int a)
{
    const int32_t n = state.n;
    double* work = state.workPart (0);
    double* inputSpectrum = state.workPart (1);
    copyZeroPadded (n, samples, work, x);
    state.transform.forward (work);
    std::memcpy (inputSpectrum, work, sizeof (double) * static_cast<size_t> (n));
    double* kernels = state.kernelSpectra[k].doubles();
    if (loadKernel)
    {
        const int32_t* lengths = state.partitionLengths.as<int32_t>();
        for (int32_t i = 0; i < state.partitionCount; ++i)
        {
            copyZeroPadded (n, lengths[i], work, h + static_cast<int64_t> (i) * state.partitionSize);
            state.transform.forward (work);
            std::memcpy (kernels + static_cast<int64_t> (i) * n, work, sizeof (double) * static_cast<size_t> (n));
        }
    }
    double* accumulators = state.accumulators[a].doubles();
    // With 3 partitions and rotation 2, partitions 0, 1 and 2 go to slots 2, 0 and 1: this call's
    // output, the next one's and the one after.
    int32_t q = state.rotation;
    for (int32_t i = 0; i < state.partitionCount; ++i)
    {
        dsp::multiplyAccumulateSpectra (inputSpectrum, kernels + static_cast<int64_t> (i) * n,
                                        accumulators + static_cast<int64_t> (q) * n, n);
        q = (q + 1) % state.partitionCount;
    }
}

// Inverse transform of spectrum S (through the work part), overlap-add and output.
void outputSpectrum (BlockKernelState& state, const double* spectrum, double* y, double* ring, int32_t samples, int32_t p)
{
    double* work = state.workPart (0);
    std::memcpy (work, spectrum, sizeof (double) * static_cast<size_t> (state.n));
    state.transform.inverse (work);
    overlapAddOutput (work, y, ring, samples, state.n, p);
}

// The slot at the rotation is complete once this call's products are in: it holds partition 0 of
// this input, partition 1 of the previous one, and so on.
double* currentAccumulator (BlockKernelState& state, int a)
{
    return state.accumulators[a].doubles() + static_cast<int64_t> (state.rotation) * state.n;
}

void advanceRotation (BlockKernelState& state)
{
    state.rotation = (state.rotation + 1) % state.partitionCount;
}

void partitionedChannel (const double* x, double* y, const double* h, double* ring, int32_t p, CallContext& context,
                         int channel)
{
    BlockKernelState& state = stateOf (context);
    const int32_t samples = callSamples (context, state);
    accumulatePartitions (state, x, samples, h, context.hasNewKernels(), channel, channel);
    // Both channels need the flag, so it falls only after the second has loaded its kernel.
    if (channel == 1)
        context.clearNewKernels();
    double* spectrum = currentAccumulator (state, channel);
    outputSpectrum (state, spectrum, y, ring, samples, p);
    // The slot just output becomes the farthest one after the rotation moves, and must start empty
    // for the last partition's next product.
    zero (spectrum, state.n);
    // Both channels share one rotation; moving it after channel 0 would send channel 1 to the
    // wrong slot.
    if (channel == 1)
        advanceRotation (state);
}

// k picks the kernel set and a the accumulator ring and the channel's place in the exchange ring;
// they differ when one kernel serves both channels.
void sharedPartitionedChannel (const double* x, double* y, const double* h, double* ring, int32_t p,
                               CallContext& context, int k, int a)
{
    BlockKernelState& state = stateOf (context);
    const int32_t samples = callSamples (context, state);
    const bool load = context.hasNewKernels();
    // The composed kernel lives in a scratch buffer that the next composition overwrites, so it
    // has to be transformed into set k right away, as the next call does.
    if (load && context.firstSlot >= 0 && state.compositionSize > 0)
        h = composeKernel (context, h, k);
    accumulatePartitions (state, x, samples, h, load, k, a);
    // Tested on k, not a: with a single kernel the first pass already loads set 1, and clearing
    // the flag here spares the second pass the same work.
    if (k == 1)
        context.clearNewKernels();

    const int32_t n = state.n;
    double* spectrum = currentAccumulator (state, a);
    // The ring alternates the channels' spectra call by call. With n 512 and exchangeSize 2048 it
    // holds 4096 doubles: call counter 3, channel 1 starts at 3584 and just fits, while counter 4
    // starts at 4096 and does not.
    const int64_t at = (static_cast<int64_t> (a) + 2 * static_cast<int64_t> (context.callCounter)) * n;
    const bool canExchange = state.exchange != nullptr && at >= 0 && at + n <= 2 * static_cast<int64_t> (state.exchangeSize);
    ProcessMode mode = context.processMode;
    if (mode != ProcessMode::outputOwn && ! canExchange)
        mode = ProcessMode::outputOwn; // no exchange room for this call: the slot outputs its own convolution
    switch (mode)
    {
        case ProcessMode::publishSpectrum:
            // Overwrites what this place held before, so for one call counter the publisher must
            // run before the modules that add, and those before the one that outputs.
            std::memcpy (state.exchange + at, spectrum, sizeof (double) * static_cast<size_t> (n));
            zero (y, samples);
            break;
        case ProcessMode::addToExchange:
            dsp::addVectors (spectrum, state.exchange + at, n);
            zero (y, samples);
            break;
        case ProcessMode::addExchangeAndOutput:
            dsp::addVectors (state.exchange + at, spectrum, n);
            outputSpectrum (state, spectrum, y, ring, samples, p);
            break;
        case ProcessMode::outputOwn: outputSpectrum (state, spectrum, y, ring, samples, p); break;
    }
    zero (spectrum, n);
    if (a == 1)
        advanceRotation (state);
}

// Builds the storage of rows 10 and 11; throws Text when the pool is exhausted.
bool buildPartitionedState (BlockKernelState& state, const VariantSettings& settings, int32_t samplesPerCall)
{
    const int32_t partitionSize = settings.d;
    const int32_t kernelLength = settings.e;
    if (partitionSize < 1 || kernelLength < 1 || samplesPerCall < 1)
        return false;
    // A linear convolution of the two lengths needs their sum less one: 256 samples per call with
    // partitions of 256 give 511, hence a transform of 512.
    const int64_t n = blockPowerOfTwo (static_cast<int32_t> (
        std::min<int64_t> (static_cast<int64_t> (samplesPerCall) + partitionSize - 1, largestTransform)));
    if (n < 2 || n > largestTransform)
        return false;
    state.n = static_cast<int32_t> (n);
    state.partitionSize = partitionSize;
    state.kernelLength = kernelLength;
    // Rounded up, with the last partition taking the rest: a kernel of 1000 in partitions of 256
    // makes 4, of lengths 256, 256, 256 and 232.
    state.partitionCount = (kernelLength + partitionSize - 1) / partitionSize;
    const CountedRef<MemoryPool>& pool = settings.pool;
    state.partitionLengths.allocate (pool, poolInt32, state.partitionCount, "");
    int32_t* lengths = state.partitionLengths.as<int32_t>();
    for (int32_t i = 0; i < state.partitionCount; ++i)
        lengths[i] = std::min (partitionSize, kernelLength - i * partitionSize);
    state.work.allocate (pool, poolDoubles, 3 * n, "");
    if (! state.transform.create (pool, state.n))
        return false;
    for (int c = 0; c < 2; ++c)
    {
        state.kernelSpectra[c].allocate (pool, poolDoubles, static_cast<int64_t> (state.partitionCount) * n, "");
        state.accumulators[c].allocate (pool, poolDoubles, static_cast<int64_t> (state.partitionCount) * n, "");
    }
    state.rotation = 0;
    if (settings.firstSlot >= 0)
    {
        // Counts the kernel itself and each slot in the range, every one of them at most
        // kernelLength long. Slots 3 to 4 give 3 factors; with a kernel of 1000 the full product
        // spans 999 * 3 + 1 = 2998 samples, so it is composed in 4096 without wrapping round.
        const int64_t factors = std::max (settings.lastSlot - settings.firstSlot + 2, 1);
        const int64_t span = (static_cast<int64_t> (kernelLength) - 1) * factors + 1;
        if (span > largestTransform)
            return false;
        state.compositionSize = blockPowerOfTwo (static_cast<int32_t> (span));
        if (state.compositionSize > largestTransform)
            return false;
        state.composition[0].allocate (pool, poolDoubles, state.compositionSize, "");
        state.composition[1].allocate (pool, poolDoubles, state.compositionSize, "");
        if (! state.compositionTransform.create (pool, state.compositionSize))
            return false;
    }
    return true;
}
} // namespace

bool FftBlockTransform::create (const CountedRef<MemoryPool>& pool, int32_t n)
{
    spec = dsp::FftSpec::create (log2Of (n));
    // The order is rounded up, so comparing sizes refuses an n that is not a power of two.
    if (spec == nullptr || spec->size() != n)
        return false;
    workBuffer.allocateBytes (pool, static_cast<int64_t> (spec->workBufferBytes()), "");
    return true;
}

int32_t blockPowerOfTwo (int32_t value)
{
    // Above 2^30 no int32 power of two is larger: 0 (refused) rather than a throw.
    return value > largestPowerOfTwo ? 0 : nextPowerOfTwo (value);
}

// Adds the block at p and again bigN lower, so that the caller can step p back by bigN without
// losing the tail. With bigN 8 and n 4, a call at p 12 fills 12 to 19 and 4 to 11; the next call
// finds the same tail at 16 or at 8. p must be at least bigN, and the ring must reach p + bigN.
void overlapAddOutput (const double* work, double* y, double* ring, int32_t n, int32_t bigN, int32_t p)
{
    double* upper = ring + p;
    double* lower = ring + p - bigN;
    for (int32_t i = bigN - 1; i >= 0; --i)
    {
        upper[i] += work[i];
        lower[i] += work[i];
    }
    for (int32_t i = 0; i < n; ++i)
        y[i] = upper[i];
    // Cleared only after the copy to y; left in place, these samples would sound again when p
    // returns here.
    clearOutputSlots (ring, n, bigN, p);
}

// Clears the played positions in all three thirds of a ring of 3 * bigN samples. With bigN 8, r 12
// clears 12, 4 and 20, and r 17 clears 17, 9 and 1. This needs p from bigN up and p + n within the
// ring.
void clearOutputSlots (double* ring, int32_t n, int32_t bigN, int32_t p)
{
    for (int32_t r = p; r < p + n; ++r)
    {
        ring[r] = 0.0;
        ring[r - bigN] = 0.0;
        ring[r < 2 * bigN ? r + bigN : r - 2 * bigN] = 0.0;
    }
}

int doNothingProcess (double*, double*, double*, double*, const double*, const double*, double*, double*, int32_t,
                      int32_t, CallContext&)
{
    return 0;
}

// --- Row 9 ---

bool fftBlockInit (int32_t setting, VariantSettings& settings, CallContext& context, int32_t samplesPerCall, int32_t* block)
{
    const int32_t n = blockPowerOfTwo (setting);
    // Also catches the 0 that blockPowerOfTwo gives for a setting above 2^30.
    if (n < 2 || n > largestTransform)
    {
        discardState (settings, context);
        return false;
    }
    // One transform per call: a call of more samples than the transform
    // holds would lose its end.
    if (samplesPerCall > n)
    {
        logError (Text ("FFT block row: processing block ") + Text (samplesPerCall) + " above its transform of "
                      + Text (n) + " refused",
                  1);
        discardState (settings, context);
        return false;
    }
    return installState (settings, context, block, [&] (BlockKernelState& state) {
        state.n = n;
        // A setting of 1000 gets a transform of 1024, but only 1000 samples are read from the
        // caller's kernel; the rest is padding.
        state.kernelLength = std::min (setting, n);
        // Three parts of n: one to work in and one kernel spectrum for each channel.
        state.work.allocate (settings.pool, poolDoubles, 3 * static_cast<int64_t> (n), "");
        return state.transform.create (settings.pool, n);
    });
}

namespace
{
void fftBlockChannel (const double* x, double* y, const double* h, double* ring, int32_t p, CallContext& context, int ch)
{
    BlockKernelState& state = stateOf (context);
    const int32_t n = state.n;
    const int32_t samples = callSamples (context, state);
    double* work = state.workPart (0);
    // Parts 1 and 2 keep the kernel spectra from call to call, so no other step may use them as
    // scratch.
    double* kernelSpectrum = state.workPart (ch + 1);
    copyZeroPadded (n, samples, work, x);
    state.transform.forward (work);
    if (context.hasNewKernels())
    {
        copyZeroPadded (n, state.kernelLength, kernelSpectrum, h);
        state.transform.forward (kernelSpectrum);
        if (ch == 1)
            context.clearNewKernels();
    }
    // The product lands in the second argument; the kernel spectrum stays intact for the next
    // call.
    dsp::multiplySpectraInPlace (kernelSpectrum, work, n);
    state.transform.inverse (work);
    overlapAddOutput (work, y, ring, samples, n, p);
}
} // namespace

int fftBlockProcess (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
                     double* ringA, double* ringB, int32_t, int32_t p, CallContext& context)
{
    if (context.blockState == nullptr)
        return 0;
    fftBlockChannel (inL, outL, kernelL, ringA, p, context, 0);
    fftBlockChannel (inR, outR, kernelR, ringB, p, context, 1);
    return 0;
}

void fftBlockRelease (VariantSettings& settings, CallContext& context)
{
    discardState (settings, context);
}

// The kernel spectra share this buffer and go with it, whatever the flag says: until new kernels
// are flagged, the row adds only silence to the ring.
void fftBlockReset (VariantSettings&, CallContext& context, bool)
{
    if (context.blockState != nullptr)
        zero (context.blockState->work.doubles(), context.blockState->work.count());
}

// --- Row 10 ---

bool partitionedInit (int32_t, VariantSettings& settings, CallContext& context, int32_t samplesPerCall, int32_t* block)
{
    return installState (settings, context, block,
                         [&] (BlockKernelState& state) { return buildPartitionedState (state, settings, samplesPerCall); });
}

int partitionedProcess (double* inL, double* inR, double* outL, double* outR, const double* kernelL,
                        const double* kernelR, double* ringA, double* ringB, int32_t, int32_t p, CallContext& context)
{
    if (context.blockState == nullptr)
        return 0;
    partitionedChannel (inL, outL, kernelL, ringA, p, context, 0);
    partitionedChannel (inR, outR, kernelR, ringB, p, context, 1);
    return 0;
}

void partitionedRelease (VariantSettings& settings, CallContext& context)
{
    discardState (settings, context);
}

// The rotation can stay where it is, since with all accumulators zero every position is equal.
// With clearKernels false the loaded spectra remain usable and no reload is needed.
void partitionedReset (VariantSettings&, CallContext& context, bool clearKernels)
{
    BlockKernelState* state = context.blockState;
    if (state == nullptr)
        return;
    zero (state->work.doubles(), state->work.count());
    for (int c = 0; c < 2; ++c)
    {
        if (clearKernels)
            zero (state->kernelSpectra[c].doubles(), state->kernelSpectra[c].count());
        zero (state->accumulators[c].doubles(), state->accumulators[c].count());
    }
}

// --- Row 11 ---

bool sharedPartitionedInit (int32_t setting, VariantSettings& settings, CallContext& context, int32_t samplesPerCall,
                            int32_t* block)
{
    if (! partitionedInit (setting, settings, context, samplesPerCall, block))
        return false;
    settings.sharing = true;
    settings.sharedSize = context.blockState->n;
    context.processMode = ProcessMode::outputOwn;
    // Composition stays off until the context is given a slot range. Its buffers were sized from
    // the range in settings, so that range has to be known before init.
    context.firstSlot = -1;
    context.lastSlot = -1;
    return true;
}

int sharedPartitionedProcess (double* inL, double* inR, double* outL, double* outR, const double* kernelL,
                              const double* kernelR, double* ringA, double* ringB, int32_t, int32_t p,
                              CallContext& context)
{
    if (context.blockState == nullptr)
        return 0;
    if (context.singleKernel)
    {
        // Both passes use set 1: the first loads it and clears the flag, the second convolves the
        // other input with the same spectra. Composition then reads the slots' channel 1 where
        // there is one.
        sharedPartitionedChannel (inL, outL, kernelL, ringA, p, context, 1, 0);
        sharedPartitionedChannel (inR, outR, kernelL, ringB, p, context, 1, 1);
    }
    else
    {
        sharedPartitionedChannel (inL, outL, kernelL, ringA, p, context, 0, 0);
        sharedPartitionedChannel (inR, outR, kernelR, ringB, p, context, 1, 1);
    }
    return 0;
}

void sharedPartitionedRelease (VariantSettings& settings, CallContext& context)
{
    partitionedRelease (settings, context);
    // The pointer may refer to the ring owned by the state just deleted, so it must not outlive
    // it.
    settings.bufferInUse = nullptr;
    settings.sharing = false;
}

// The publishing module owns the ring and shows it through settings.bufferInUse; other modes work
// on the buffer passed in, which must hold 2 * size doubles and stay alive until the stop. A
// repeated start drops the module's previous ring, so no other module may still be using it.
bool sharedBufferStart (VariantSettings& settings, CallContext& context, void* buffer, ProcessMode mode, int32_t size)
{
    BlockKernelState* state = context.blockState;
    if (state == nullptr)
        return false;
    context.processMode = mode;
    state->exchangeSize = size;
    state->ownExchange.release();
    state->exchange = nullptr;
    if (mode == ProcessMode::publishSpectrum)
    {
        try
        {
            if (size > 0)
                state->ownExchange.allocate (settings.pool, poolDoubles, 2 * static_cast<int64_t> (size), "");
        }
        catch (const Text&)
        {
            // With size 0 no call finds room in the exchange, so the module falls back to
            // outputting its own convolution; the start still reports true.
            state->exchangeSize = 0;
        }
        state->exchange = state->ownExchange.doubles();
    }
    else
        state->exchange = static_cast<double*> (buffer);
    settings.bufferInUse = state->exchange;
    return true;
}

void sharedBufferStop (VariantSettings&, CallContext& context)
{
    BlockKernelState* state = context.blockState;
    if (state != nullptr)
    {
        // Only the publisher frees the ring, and the group's other modules hold bare pointers to
        // it, so they must be done with it first.
        if (context.processMode == ProcessMode::publishSpectrum)
            state->ownExchange.release();
        state->exchange = nullptr;
    }
    context.processMode = ProcessMode::outputOwn;
}

// Convolves the kernel with each written slot of the range by multiplying spectra, then returns a
// window of kernelLength samples into the product buffer. The result is valid only until the next
// composition, including the one for the other kernel set.
const double* composeKernel (CallContext& context, const double* h, int k)
{
    BlockKernelState& state = stateOf (context);
    const int32_t m = state.compositionSize;
    const int32_t kernelLength = std::min (state.kernelLength, m);
    double* factor = state.composition[0].doubles();
    double* product = state.composition[1].doubles();
    copyZeroPadded (m, kernelLength, factor, h);
    state.compositionTransform.forward (factor);
    std::memcpy (product, factor, sizeof (double) * static_cast<size_t> (m));
    int64_t shift = 0;
    SlotTable* table = context.slotTable;
    for (int32_t s = context.firstSlot; table != nullptr && s <= context.lastSlot; ++s)
    {
        if (s < 0 || s >= table->slotCount())
            continue;
        SlotTable::Slot& slot = table->slotAt (static_cast<int16_t> (s));
        EventLock::Scoped hold (slot.lock);
        if (! slot.written || slot.buffer.isEmpty() || slot.buffer->frames() <= 0 || slot.buffer->channels() < 1)
            continue;
        const int32_t frames = slot.buffer->frames();
        // A positive offset delays the slot's samples and a negative one drops the first of them.
        // For 800 frames and a kernel length of 1000, offset 300 places 700 samples from position
        // 300, and offset -3 places 797 from position 0, starting at source sample 3.
        const int32_t start = std::max (slot.offset, 0);
        const int64_t sourceStart = static_cast<int64_t> (start) - slot.offset;
        // Only samples inside both the kernel and the slot's buffer are placed.
        const int64_t count = std::max<int64_t> (
            0, std::min ({static_cast<int64_t> (frames), static_cast<int64_t> (kernelLength) - start,
                          static_cast<int64_t> (frames) - sourceStart}));
        std::memset (factor, 0, sizeof (double) * static_cast<size_t> (m));
        if (count > 0)
        {
            // A one-channel (scalar) slot serves both kernel sets with its channel.
            const double* source = slot.buffer->channel (std::min (k, slot.buffer->channels() - 1));
            std::memcpy (factor + start, source + sourceStart, sizeof (double) * static_cast<size_t> (count));
        }
        // Still under the slot's lock, which lasts to the end of this round because the slot's
        // value is read below; a writer of this slot waits that long.
        state.compositionTransform.forward (factor);
        dsp::multiplySpectraInPlace (factor, product, m);
        if (table->syncOffset())
            shift += slot.value;
    }
    state.compositionTransform.inverse (product);
    // The slots' values come from other engines' programs: keep the window inside the buffer.
    shift = std::clamp<int64_t> (shift, 0, m - kernelLength);
    return product + shift;
}
