/*
 * Runs partitioned FFT convolution through the GPU bridge in two ways. The gpuPartitioned
 * functions keep plans, spectra and rotating accumulators in bridge memory and do the overlap-add
 * themselves. The bridge functions create a library handle from the same partition plan, pass it
 * the pointers of each channel and then clear the output slots. Both hang their state on
 * context.gpuState: init must succeed before process, reset, start or stop has an effect, and
 * release or a new init tears the old state down.
 */
#include "convolution/kernels/GpuKernels.h"

#include "convolution/kernels/BlockKernels.h"
#include "convolution/kernels/GpuBridge.h"
#include "convolution/kernels/TimeDomainKernels.h"
#include "foundation/Text.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace
{
const gpu::BridgeEntries& entriesOf (const GpuKernelState& state)
{
    return state.bridge->entries();
}

void zeroFloats (float* values, int64_t count)
{
    if (values != nullptr && count > 0)
        std::memset (values, 0, sizeof (float) * static_cast<size_t> (count));
}

// The partition plan shared by rows 12 to 15: N, count and lengths.
bool planPartitions (GpuKernelState& state, const VariantSettings& settings, int32_t samplesPerCall)
{
    const int32_t partitionSize = settings.d;
    const int32_t kernelLength = settings.e;
    // The sum is checked in 64 bits and capped at 2^26, so the 32-bit sum below cannot overflow.
    if (partitionSize < 1 || kernelLength < 1 || samplesPerCall < 1
        || static_cast<int64_t> (samplesPerCall) + partitionSize - 1 > (int64_t (1) << 26))
        return false;
    // S samples convolved with P kernel values give S + P - 1 results, and a transform at least
    // that long keeps the circular convolution from wrapping. S = 512 and P = 512 give 1023, which
    // becomes N = 1024.
    state.n = blockPowerOfTwo (samplesPerCall + partitionSize - 1);
    if (state.n < 2)
        return false;
    state.partitionSize = partitionSize;
    state.kernelLength = kernelLength;
    // Rounded up, so the last partition may be short: L = 1000 with P = 512 gives 2 partitions of
    // 512 and 488 samples.
    state.partitionCount = (kernelLength + partitionSize - 1) / partitionSize;
    state.partitionLengths.allocate (settings.pool, poolInt32, state.partitionCount, "");
    int32_t* lengths = state.partitionLengths.as<int32_t>();
    for (int32_t i = 0; i < state.partitionCount; ++i)
        lengths[i] = std::min (partitionSize, kernelLength - i * partitionSize);
    return true;
}

// A GPU row's state with the bridge loaded and initialised; null without one.
GpuKernelState* beginGpuState (VariantSettings& settings, CallContext& context)
{
    // A bridge given by the call context wins over the one in the settings.
    GpuBridge* bridge = context.gpuBridge != nullptr ? context.gpuBridge : settings.gpuBridge;
    if (bridge == nullptr || ! bridge->initialiseOnce())
        return nullptr;
    auto* state = new GpuKernelState();
    state->bridge = bridge;
    // The context holds the raw pointer until discardGpuState() deletes it. Callers release an
    // earlier state first, because this assignment would lose it.
    context.gpuState = state;
    return state;
}

// Works on half-built storage too, since null members are skipped, and leaves the members null so
// that a second call frees nothing twice. Plans go before the buffers they were made on.
void releaseRow12Memory (GpuKernelState& state)
{
    const gpu::BridgeEntries& e = entriesOf (state);
    // The loop runs over reference wrappers so that the null assignment reaches the state's own
    // members, not copies.
    for (void*& plan : {std::ref (state.inputPlan), std::ref (state.outputPlan), std::ref (state.kernelPlans[0]),
                        std::ref (state.kernelPlans[1])})
    {
        if (plan != nullptr)
            e.despl (plan);
        plan = nullptr;
    }
    for (float*& block : {std::ref (state.kernels[0]), std::ref (state.kernels[1]), std::ref (state.accumulators[0]),
                          std::ref (state.accumulators[1]), std::ref (state.spectrum)})
    {
        if (block != nullptr)
            e.free (block);
        block = nullptr;
    }
}

// Deletes only the host object: bridge memory or a handle must be given back beforehand, as the
// pointers to them are lost here. Without a state it just clears the initialised flag.
void discardGpuState (VariantSettings& settings, CallContext& context)
{
    delete context.gpuState;
    context.gpuState = nullptr;
    settings.initialised = false;
}

// Writes block only on success, so a failed allocation leaves the member as it was for
// releaseRow12Memory(). The memset needs memory that the CPU can address.
bool allocateBridge (const gpu::BridgeEntries& e, float*& block, int64_t bytes)
{
    void* pointer = nullptr;
    if (e.mallc (&pointer, bytes) == 0 || pointer == nullptr)
        return false;
    block = static_cast<float*> (pointer);
    std::memset (block, 0, static_cast<size_t> (bytes));
    return true;
}

// Stops at the first failure and leaves what was already made for gpuPartitionedInit() to release.
bool makeRow12Storage (GpuKernelState& state)
{
    const gpu::BridgeEntries& e = entriesOf (state);
    const int32_t b = state.bins;
    const int64_t partBytes = static_cast<int64_t> (b) * 8; // B complex floats
    // 16 bytes per bin hold two regions of B complex floats, input and output. For N = 1024, B is
    // 513 and a region has 1026 floats, the 2 beyond N being what an in-place real transform
    // needs.
    if (! allocateBridge (e, state.spectrum, static_cast<int64_t> (b) * 16))
        return false;
    // Direction -1 is forward and 1 is inverse. The plan is tied to the region given here, so the
    // data must be placed there before exect runs it.
    if (e.plan (state.n, state.inputRegion(), state.inputRegion(), -1, 1, &state.inputPlan) == 0)
        return false;
    if (e.plan (state.n, state.outputRegion(), state.outputRegion(), 1, 1, &state.outputPlan) == 0)
        return false;
    for (int c = 0; c < 2; ++c)
    {
        if (! allocateBridge (e, state.kernels[c], state.partitionCount * partBytes))
            return false;
        // One batched plan covers all partitions of the channel, so a single exect transforms the
        // whole kernel.
        if (e.plan (state.n, state.kernels[c], state.kernels[c], -1, state.partitionCount, &state.kernelPlans[c]) == 0)
            return false;
        if (! allocateBridge (e, state.accumulators[c], state.partitionCount * partBytes))
            return false;
    }
    return true;
}

void gpuPartitionedChannel (const double* x, double* y, const double* h, double* ring, int32_t p, CallContext& context,
                            int ch)
{
    GpuKernelState& state = *context.gpuState;
    const gpu::BridgeEntries& e = entriesOf (state);
    const int32_t n = state.n;
    const int32_t b = state.bins;
    const int32_t samples = std::clamp (context.sampleCount, 0, n);
    float* input = state.inputRegion();
    // The previous in-place transform left its spectrum here, and the part beyond the call's
    // samples must be zero padding.
    zeroFloats (input, 2 * b);
    for (int32_t i = 0; i < samples; ++i)
        input[i] = static_cast<float> (x[i]);
    e.exect (state.inputPlan);

    const int64_t partFloats = 2 * static_cast<int64_t> (b);
    if (context.hasNewKernels())
    {
        // The parts still hold the old spectra, so they are cleared before samples go in; the rest
        // of each part then serves as padding.
        zeroFloats (state.kernels[ch], state.partitionCount * partFloats);
        const int32_t* lengths = state.partitionLengths.as<int32_t>();
        for (int32_t i = 0; i < state.partitionCount; ++i)
        {
            float* part = state.kernels[ch] + i * partFloats;
            const double* source = h + static_cast<int64_t> (i) * state.partitionSize;
            for (int32_t j = 0; j < lengths[i]; ++j)
                part[j] = static_cast<float> (source[j]);
        }
        e.exect (state.kernelPlans[ch]);
        // Channel 0 runs first and must still see the flag, so only the second channel's pass
        // clears it.
        if (ch == 1)
            context.clearNewKernels();
    }
    // Partition i adds to the part that comes out i calls from now. With 3 partitions and rotation
    // 2, partitions 0, 1 and 2 go to parts 2, 0 and 1.
    int32_t q = state.rotation;
    for (int32_t i = 0; i < state.partitionCount; ++i)
    {
        complexMacFloat (b, input, state.kernels[ch] + i * partFloats, state.accumulators[ch] + q * partFloats);
        q = (q + 1) % state.partitionCount;
    }
    float* output = state.outputRegion();
    float* current = state.accumulators[ch] + state.rotation * partFloats;
    // The inverse plan works on the output region, so the finished part is copied there. Once
    // cleared, it can serve as the farthest part after the rotation has moved on.
    std::memcpy (output, current, sizeof (float) * static_cast<size_t> (partFloats));
    zeroFloats (current, partFloats);
    e.exect (state.outputPlan);
    // Two copies are written because p wraps within N .. 2N-1. With N = 1024 and p = 1536, slots
    // 1536 to 2559 and 512 to 1535 are filled; when p has wrapped to 1024, the tail written at
    // 2048 is found at 1024.
    double* upper = ring + p;
    double* lower = ring + p - n;
    for (int32_t i = 0; i < n; ++i)
    {
        const double v = output[i] * state.inverseN;
        upper[i] += v;
        lower[i] += v;
    }
    for (int32_t i = 0; i < samples; ++i)
        y[i] = upper[i];
    clearOutputSlots (ring, samples, n, p);
    // Both channels use the same rotation, so it moves only after the second one.
    if (ch == 1)
        state.rotation = (state.rotation + 1) % state.partitionCount;
}

// Rows 13 to 15: create the bridge's handle from the seven-value record.
bool bridgeCreate (VariantSettings& settings, CallContext& context, int32_t samplesPerCall, int32_t* block,
                   bool secondFamily, bool sharing)
{
    if (context.gpuState != nullptr)
        bridgeRelease (settings, context);
    GpuKernelState* state = beginGpuState (settings, context);
    if (state == nullptr)
        return false;
    state->secondFamily = secondFamily;
    try
    {
        if (! planPartitions (*state, settings, samplesPerCall))
        {
            discardGpuState (settings, context);
            return false;
        }
    }
    catch (const Text&)
    {
        // A Text thrown while planning ends here as a plain failure. No handle exists yet, so
        // deleting the state is enough.
        discardGpuState (settings, context);
        return false;
    }
    *block = state->n;
    // The first family counts the N / 2 + 1 bins that determine a real signal's spectrum, the
    // second counts N: 513 against 1024 for N = 1024.
    state->bins = secondFamily ? state->n : state->n / 2 + 1;
    const int32_t record[7] = {state->partitionCount, context.sampleCount, state->n, state->bins, state->kernelLength,
                               state->partitionSize, state->n};
    const gpu::BridgeEntries& e = entriesOf (*state);
    const bool created = (secondFamily ? e.af32p (record, &state->handle) : e.op32p (record, &state->handle)) != 0;
    if (! created)
    {
        state->handle = nullptr;
        discardGpuState (settings, context);
        return false;
    }
    if (sharing)
    {
        settings.sharing = true;
        // Two values per bin: N = 1024 gives 1026 in the first family and 2048 in the second.
        settings.sharedSize = 2 * state->bins;
    }
    settings.initialised = true;
    return true;
}

// The bridge outputs the call's samples from the player's rings; every copy
// of those slots is cleared here, whatever the bridge clears itself.
void clearBridgeOutputSlots (const CallContext& context, double* ringA, double* ringB, int32_t p)
{
    // A negative count clears nothing, and a count above N is cut to N, the length of one ring
    // copy.
    const int32_t samples = std::clamp (context.sampleCount, 0, context.gpuState->n);
    clearOutputSlots (ringA, samples, context.gpuState->n, p);
    clearOutputSlots (ringB, samples, context.gpuState->n, p);
}

void channelCalls (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
                   double* ringA, double* ringB, int32_t p, CallContext& context, bool secondFamily)
{
    GpuKernelState& state = *context.gpuState;
    const gpu::BridgeEntries& e = entriesOf (state);
    const auto channel = secondFamily ? e.cnm17 : e.cnm16;
    const bool single = context.singleKernel;
    // With a single kernel both calls get kernelL and a 1 in the flag after p; otherwise the flag
    // is 0 for the left call and 1 for the right.
    channel (state.handle, inL, outL, kernelL, ringA, p, single ? 1 : 0, 0, context.kernelsChanged, context.callCounter);
    channel (state.handle, inR, outR, single ? kernelL : kernelR, ringB, p, 1, 1, context.kernelsChanged,
             context.callCounter);
    clearBridgeOutputSlots (context, ringA, ringB, p);
}

// Guards the handle-based rows; a row 12 state never gets a handle and is recognised by its
// spectrum buffer instead.
bool hasHandle (const CallContext& context)
{
    return context.gpuState != nullptr && context.gpuState->handle != nullptr;
}
} // namespace

// --- Row 12 ---

bool gpuPartitionedInit (int32_t, VariantSettings& settings, CallContext& context, int32_t samplesPerCall, int32_t* block)
{
    if (context.gpuState != nullptr)
        gpuPartitionedRelease (settings, context);
    GpuKernelState* state = beginGpuState (settings, context);
    if (state == nullptr)
        return false;
    bool ready = false;
    try
    {
        ready = planPartitions (*state, settings, samplesPerCall);
    }
    catch (const Text&)
    {
        ready = false;
    }
    if (ready)
    {
        // The spectrum of N real samples is symmetric, so N / 2 + 1 bins describe it fully.
        state->bins = state->n / 2 + 1;
        state->inverseN = 1.0 / state->n;
        ready = makeRow12Storage (*state);
    }
    if (! ready)
    {
        // Fits a failure at any step, from the partition plan to the last allocation, and must
        // precede the discard that deletes the pointers.
        releaseRow12Memory (*state);
        discardGpuState (settings, context);
        return false;
    }
    state->rotation = 0;
    *block = state->n;
    settings.initialised = true;
    return true;
}

int gpuPartitionedProcess (double* inL, double* inR, double* outL, double* outR, const double* kernelL,
                           const double* kernelR, double* ringA, double* ringB, int32_t, int32_t p, CallContext& context)
{
    // Without storage the call leaves outputs and rings untouched.
    if (context.gpuState == nullptr || context.gpuState->spectrum == nullptr)
        return 0;
    gpuPartitionedChannel (inL, outL, kernelL, ringA, p, context, 0);
    gpuPartitionedChannel (inR, outR, kernelR, ringB, p, context, 1);
    return 0;
}

// Clears the signal history and, on request, the kernel spectra, which then stay zero until new
// kernels are flagged. The rotation can stay where it is, because with all accumulators zero any
// part is an equal start. The player's rings are not touched.
void gpuPartitionedReset (VariantSettings&, CallContext& context, bool clearKernels)
{
    GpuKernelState* state = context.gpuState;
    if (state == nullptr || state->spectrum == nullptr)
        return;
    const int64_t partsFloats = 2 * static_cast<int64_t> (state->bins) * state->partitionCount;
    zeroFloats (state->spectrum, 4 * static_cast<int64_t> (state->bins));
    for (int c = 0; c < 2; ++c)
    {
        if (clearKernels)
            zeroFloats (state->kernels[c], partsFloats);
        zeroFloats (state->accumulators[c], partsFloats);
    }
}

void gpuPartitionedRelease (VariantSettings& settings, CallContext& context)
{
    // Bridge memory goes first, since its pointers live in the state deleted next. Calling this
    // without a state is allowed.
    if (context.gpuState != nullptr)
        releaseRow12Memory (*context.gpuState);
    discardGpuState (settings, context);
}

// --- Rows 13 to 16 ---

bool bridgeInit (int32_t, VariantSettings& settings, CallContext& context, int32_t samplesPerCall, int32_t* block)
{
    return bridgeCreate (settings, context, samplesPerCall, block, false, false);
}

// Uses the same entry family as bridgeInit(), but also publishes the sharing flag and the exchange
// size in the settings.
bool bridgeSharedInit (int32_t, VariantSettings& settings, CallContext& context, int32_t samplesPerCall, int32_t* block)
{
    return bridgeCreate (settings, context, samplesPerCall, block, false, true);
}

// Selects the second entry family, with sharing; the choice is stored in the state and steers the
// later calls.
bool bridgeAltInit (int32_t, VariantSettings& settings, CallContext& context, int32_t samplesPerCall, int32_t* block)
{
    return bridgeCreate (settings, context, samplesPerCall, block, true, true);
}

int bridgeProcess (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
                   double* ringA, double* ringB, int32_t, int32_t p, CallContext& context)
{
    if (! hasHandle (context))
        return 0;
    GpuKernelState& state = *context.gpuState;
    const gpu::BridgeEntries& e = entriesOf (state);
    // Each channel gets its own kernel here, and the slots are cleared only after both calls have
    // produced their output.
    e.cnm15 (state.handle, inL, outL, kernelL, ringA, p, 0, context.kernelsChanged);
    e.cnm15 (state.handle, inR, outR, kernelR, ringB, p, 1, context.kernelsChanged);
    clearBridgeOutputSlots (context, ringA, ringB, p);
    return 0;
}

int bridgeSharedProcess (double* inL, double* inR, double* outL, double* outR, const double* kernelL,
                         const double* kernelR, double* ringA, double* ringB, int32_t, int32_t p, CallContext& context)
{
    if (hasHandle (context))
        channelCalls (inL, inR, outL, outR, kernelL, kernelR, ringA, ringB, p, context, false);
    return 0;
}

int bridgeAltProcess (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
                      double* ringA, double* ringB, int32_t, int32_t p, CallContext& context)
{
    if (hasHandle (context))
        channelCalls (inL, inR, outL, outR, kernelL, kernelR, ringA, ringB, p, context, true);
    return 0;
}

// The handle must go back to the family that created it, which secondFamily records, and before
// the state holding it is deleted.
void bridgeRelease (VariantSettings& settings, CallContext& context)
{
    if (hasHandle (context))
    {
        GpuKernelState& state = *context.gpuState;
        (state.secondFamily ? entriesOf (state).af32d : entriesOf (state).op32d) (state.handle);
        state.handle = nullptr;
    }
    discardGpuState (settings, context);
}

// Hands the reset to the library together with the call context; the handle stays valid for
// further processing.
void bridgeReset (VariantSettings&, CallContext& context, bool clearKernels)
{
    if (! hasHandle (context))
        return;
    GpuKernelState& state = *context.gpuState;
    (state.secondFamily ? entriesOf (state).af32c : entriesOf (state).op32c) (state.handle, &context, clearKernels ? 1 : 0);
}

bool bridgeStart (VariantSettings& settings, CallContext& context, void* buffer, ProcessMode mode, int32_t size)
{
    if (! hasHandle (context))
        return false;
    GpuKernelState& state = *context.gpuState;
    // The library gets the address of this member and may replace the pointer, so bufferInUse is
    // read from it after the call, whatever the result.
    state.exchangeHolder = buffer;
    const auto share = state.secondFamily ? entriesOf (state).afchp : entriesOf (state).opchp;
    const bool result = share (state.handle, &state.exchangeHolder, static_cast<int16_t> (mode), size) != 0;
    settings.bufferInUse = state.exchangeHolder;
    return result;
}

// Ends the exchange but keeps the handle and the state, which bridgeRelease() gives back.
void bridgeStop (VariantSettings&, CallContext& context)
{
    if (! hasHandle (context))
        return;
    GpuKernelState& state = *context.gpuState;
    (state.secondFamily ? entriesOf (state).afchd : entriesOf (state).opchd) (state.handle, &context);
}
