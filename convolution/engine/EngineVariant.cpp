/*
 * Fills a player's table of convolution rows in steps: each row first gets its facts and the host
 * buffer operations, then its set-up callbacks, and row 16 finally swaps in buffer operations of
 * its own. Rows 18 and up take their callbacks from a mutex-guarded registry, or from the
 * convolver module when nothing is registered. The callbacks are copied into the table, so a later
 * registration does not reach a table already built. The rest is the host form of the buffer
 * operations, through which kernels are copied, scaled, windowed and mixed, with denormals flushed
 * from the results.
 */
#include "convolution/engine/EngineVariant.h"

#include "convolution/kernels/BlockKernels.h"
#include "convolution/partitioned/ConvolverModule.h"
#include "convolution/kernels/GpuKernels.h"
#include "convolution/kernels/TimeDomainKernels.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace
{
// Indexed by row number minus one, since row 0 has no name. An entry left out at the end would
// compile and leave a null pointer for engineVariantName to return.
constexpr const char* rowNames[engineVariantCount - 1] = {
    "1 FPU 1Stereo  ", "2 SSE2 2Mono   ", "3 FPU 2Mono    ", "4 FPUf 1Stereo ", "5 SSE2f 2Mono  ",
    "6 FFTW 2Mono   ", "7 FFTW pa 2Mono", "8 FFTW ch 2Mono", "9 IPPS 2Mono   ", "10IPPS pa 2Mono",
    "11IPPS ch 2Mono", "12CUDA pa 2Mono", "13CUDA en 2Mono", "14CUDA ch 2Mono", "15CUDA ac 2Mono",
    "16RESE         ", "17RESE         ", "18IPPS 7b 2Mono", "19IPPS 7t 2Mono", "20IPPS 7z 2Mono",
    "21IPPS 7t 2Mono", "22IPPS 7? 2Mono", "23IPPS 7x 2Mono", "24IPPS 7p 2Mono", "25IPPS 7f 2Mono"};

bool needsSse2 (const VariantCapabilities& capabilities) { return capabilities.sse2; }
bool needsFftw (const VariantCapabilities& capabilities) { return capabilities.fftw; }
bool needsGpu (const VariantCapabilities& capabilities) { return capabilities.gpu; }
// For a row that keeps its number but must not be chosen. A null check would mean the opposite: no
// capability needed.
bool neverUsable (const VariantCapabilities&) { return false; }

struct ModuleRegistry
{
    // Guards the flag and the callbacks together, so that a table being built cannot see the flag
    // set beside half-copied rows.
    std::mutex mutex;
    bool registered = false;
    ConvolverModuleRows rows;
};

ModuleRegistry& moduleRegistry()
{
    // Constructed on first use, so a registration made during static initialisation does not
    // depend on the order in which source files are initialised.
    static ModuleRegistry registry;
    return registry;
}

// Row 16's device operations would go through the bridge's device buffers;
// the row is never usable, so they only keep their signatures.
int32_t bridgeElementSize() { return 4; }
double* bridgeAllocate (DeviceContext, MemoryPool&, int32_t) { return nullptr; }
void bridgeFree (DeviceContext, MemoryPool&, double*) {}
void bridgeCopy (DeviceContext, double*, const double*, int32_t, bool, int32_t, bool) {}
void bridgeScale (DeviceContext, double*, double*, int32_t, double) {}
void bridgeWindow (DeviceContext, int32_t, double*, double*, int32_t, const double*, int32_t, const double*) {}
void bridgeMix (DeviceContext, bool, bool, bool, const MixParameters&, int32_t, int32_t, double*, double*,
                const double* const*, const double* const*) {}

// The flags and the trailing numbers are positional, and a swapped pair still compiles. The
// callbacks from init to stop, kernelInUse and rests stay null here, which means the row has none.
EngineVariant row (VariantProcess process, VariantCheck check, int32_t samplesPerCall, bool blockBased, bool partitioned,
                   bool gpu, bool cpuTimed, int32_t granule, int32_t latency)
{
    EngineVariant variant;
    variant.process = process;
    variant.check = check;
    variant.samplesPerCall = samplesPerCall;
    variant.blockBased = blockBased;
    variant.partitioned = partitioned;
    variant.gpu = gpu;
    variant.cpuTimed = cpuTimed;
    variant.granule = granule;
    variant.latency = latency;
    variant.elementSize = &hostDevice::elementSize;
    variant.allocate = &hostDevice::allocate;
    variant.free = &hostDevice::free;
    variant.copy = &hostDevice::copy;
    variant.scale = &hostDevice::scale;
    variant.window = &hostDevice::window;
    variant.mix = &hostDevice::mix;
    return variant;
}

// Overwrites all five callbacks, nulls included. A null start means the row has nothing to start,
// and the player's restart then reports success.
void setUp (EngineVariant& variant, VariantInit init, VariantRelease release, VariantReset reset, VariantStart start,
            VariantStop stop)
{
    variant.init = init;
    variant.release = release;
    variant.reset = reset;
    variant.start = start;
    variant.stop = stop;
}

// The element's previous kernel into the pair it is mixed into.
void copyPair (int32_t n, double* left, double* right, const double* fromLeft, const double* fromRight)
{
    // A negative count cast to size_t would become an enormous length.
    if (n <= 0)
        return;
    std::memmove (left, fromLeft, sizeof (double) * static_cast<size_t> (n));
    std::memmove (right, fromRight, sizeof (double) * static_cast<size_t> (n));
}

// The product of a copy and then scaleTwo, in one pass.
void scaleFrom (int32_t n, double* left, double* right, const double* fromLeft, const double* fromRight, double g)
{
    for (int32_t i = 0; i < n; ++i)
    {
        left[i] = fromLeft[i] * g;
        right[i] = fromRight[i] * g;
    }
}

// Adds a source pair with weight w, through the pan matrix when asked.
void addPair (bool pan, const MixParameters& mix, double w, int32_t n, double* left, double* right, const double* sourceLeft,
              const double* sourceRight)
{
    // The weight is folded into the four pan factors. They are passed in the order m0, m1, m3, m2,
    // so sorting them by number would exchange the last two.
    if (pan)
        macMatrix (n, left, right, sourceLeft, sourceRight, w * mix.m0, w * mix.m1, w * mix.m3, w * mix.m2);
    else
        macTwo (n, left, right, sourceLeft, sourceRight, w);
}

// Calls add (index, weight) for every source pair the mix adds: with a
// selection the present children 0 and 1 with their weights, otherwise every
// pair with the total weight. Child indices come from program files and are
// kept below the child count.
template <typename Add>
void forEachAddedPair (bool selected, const MixParameters& mix, int32_t childCount, Add add)
{
    // With childCount 3, child0 = 2 and child1 = -1, only add (2, weight0) is called. If both
    // children name the same source, it is added twice, once with each weight. Without a selection
    // weight0 and weight1 play no part.
    if (selected)
    {
        const int32_t children[2] = {mix.child0, mix.child1};
        const double weights[2] = {mix.weight0, mix.weight1};
        for (int j = 0; j < 2; ++j)
            if (children[j] >= 0 && children[j] < childCount)
                add (children[j], weights[j]);
    }
    else
        for (int32_t i = 0; i < childCount; ++i)
            add (i, mix.totalWeight);
}
} // namespace

const char* engineVariantName (int rowNumber)
{
    // Row 1 reads entry 0 and row 25 entry 24; row 0, negative numbers and 26 upwards give the
    // empty text, so callers need no null check.
    return rowNumber >= 1 && rowNumber < engineVariantCount ? rowNames[rowNumber - 1] : "";
}

void registerConvolverModuleRows (const ConvolverModuleRows& rows)
{
    ModuleRegistry& registry = moduleRegistry();
    std::lock_guard<std::mutex> hold (registry.mutex);
    // Copied by value, so the caller's record need not outlive the call. A second registration
    // replaces the first.
    registry.rows = rows;
    registry.registered = true;
}

void unregisterConvolverModuleRows()
{
    ModuleRegistry& registry = moduleRegistry();
    std::lock_guard<std::mutex> hold (registry.mutex);
    registry.rows = ConvolverModuleRows {};
    registry.registered = false;
}

bool convolverModuleRowsRegistered()
{
    ModuleRegistry& registry = moduleRegistry();
    std::lock_guard<std::mutex> hold (registry.mutex);
    return registry.registered;
}

void buildEngineVariantTable (EngineVariant (&table)[engineVariantCount])
{
    // process, check, S/call, block-based, partitioned, gpu, cpu-timed, granule, latency
    table[0] = row (&firStereo, nullptr, 1, false, false, false, true, 2, 1);
    table[1] = row (&firScatterX87, nullptr, 1, false, false, false, true, 2, 1);
    // Two samples per call put this row and row 5 in latency class 2, so a zero-latency demand
    // rules them out even where SSE2 is present.
    table[2] = row (&firPairSse2, &needsSse2, 2, false, false, false, true, 2, 2);
    // The player's last fallback. It needs no capability and has latency class 1, so it passes
    // under every demand; giving it a check would break that.
    table[3] = row (&firPairX87, nullptr, 1, false, false, false, true, 2, 1);
    table[4] = row (&firScatterX87Ascending, nullptr, 1, false, false, false, true, 2, 1);
    table[5] = row (&firPairSse2Alt, &needsSse2, 2, false, false, false, true, 2, 2);
    // Rows 6 to 8 hold their places in the numbering. Their check fails while the fftw capability
    // is false, and they get no set-up callbacks below.
    table[6] = row (&doNothingProcess, &needsFftw, -1, true, false, false, true, 128, 128);
    table[7] = row (&doNothingProcess, &needsFftw, -1, true, true, false, true, 128, 128);
    table[8] = row (&doNothingProcess, &needsFftw, -1, true, true, false, true, 128, 128);
    table[9] = row (&fftBlockProcess, nullptr, -1, true, false, false, true, 128, 128);
    table[10] = row (&partitionedProcess, nullptr, -1, true, true, false, true, 128, 128);
    table[11] = row (&sharedPartitionedProcess, nullptr, -1, true, true, false, true, 128, 128);
    table[12] = row (&gpuPartitionedProcess, &needsGpu, -1, true, true, true, false, 1024, 1024);
    table[13] = row (&bridgeProcess, &needsGpu, -1, true, true, true, false, 1024, 1024);
    table[14] = row (&bridgeSharedProcess, &needsGpu, -1, true, true, true, false, 1024, 1024);
    table[15] = row (&bridgeAltProcess, &needsGpu, -1, true, true, true, false, 1024, 1024);
    table[16] = row (&delayTap, &neverUsable, -1, true, true, true, false, 1024, 1024);
    // Shares its process callback with row 16 but has no check and latency class 1, so unlike row
    // 16 it can be selected.
    table[17] = row (&delayTap, nullptr, 1, false, false, false, true, 2, 1);

    setUp (table[9], &fftBlockInit, &fftBlockRelease, &fftBlockReset, nullptr, nullptr);
    // Rows 10 and 11 have their own init and release but share one reset, which must therefore
    // cope with the state that either init leaves.
    setUp (table[10], &partitionedInit, &partitionedRelease, &partitionedReset, nullptr, nullptr);
    setUp (table[11], &sharedPartitionedInit, &sharedPartitionedRelease, &partitionedReset, &sharedBufferStart,
           &sharedBufferStop);
    setUp (table[12], &gpuPartitionedInit, &gpuPartitionedRelease, &gpuPartitionedReset, nullptr, nullptr);
    setUp (table[13], &bridgeInit, &bridgeRelease, &bridgeReset, nullptr, nullptr);
    // Rows 13 to 16 share release and reset, and 14 to 16 also start and stop, so a change to one
    // of these bridge callbacks affects several rows.
    setUp (table[14], &bridgeSharedInit, &bridgeRelease, &bridgeReset, &bridgeStart, &bridgeStop);
    setUp (table[15], &bridgeAltInit, &bridgeRelease, &bridgeReset, &bridgeStart, &bridgeStop);
    setUp (table[16], &bridgeAltInit, &bridgeRelease, &bridgeReset, &bridgeStart, &bridgeStop);

    // Must come after row 16 is built, because row() installs the host operations that are
    // replaced here.
    EngineVariant& tapRow = table[16];
    tapRow.elementSize = &bridgeElementSize;
    tapRow.allocate = &bridgeAllocate;
    tapRow.free = &bridgeFree;
    tapRow.copy = &bridgeCopy;
    tapRow.scale = &bridgeScale;
    tapRow.window = &bridgeWindow;
    tapRow.mix = &bridgeMix;

    ModuleRegistry& registry = moduleRegistry();
    // Held for the whole loop, so that all the module rows come from the same set of callbacks.
    std::lock_guard<std::mutex> hold (registry.mutex);
    for (int r = 18; r < engineVariantCount; ++r)
    {
        // Rows 18 and 19 are refused under a zero-latency demand; rows 20 to 25, the default row
        // 20 among them, are accepted. This is a class for choosing rows, not a delay: the player
        // reports 0 samples for each.
        const int32_t latency = r <= 19 ? 128 : 1;
        // The convolver module's own callbacks unless others were registered
        // in their place (tests record the player's calls that way).
        const ConvolverModuleRows module = registry.registered ? registry.rows : ConvolverModule::variantRows();
        table[r] = row (module.process, nullptr, -1, true, true, false, true, 128, latency);
        // Row 18 takes entry 0 and row 25 entry 7, the last one. Adding rows to the table means
        // enlarging createRows too. Apart from the latency class, the create callback is all that
        // distinguishes these rows.
        setUp (table[r], module.createRows[r - 18], module.release, module.reset, module.start, module.stop);
        table[r].kernelInUse = module.kernelInUse;
        table[r].rests = module.rests;
    }
}

// --- Host device operations ---

namespace hostDevice
{
int32_t elementSize()
{
    // Must match the double buffers that allocate hands out.
    return 8;
}

double* allocate (DeviceContext, MemoryPool& pool, int32_t n)
{
    return static_cast<double*> (pool.alloc (poolDoubles, n, ""));
}

void free (DeviceContext, MemoryPool& pool, double* buffer)
{
    if (buffer != nullptr)
        pool.free (buffer);
}

void copy (DeviceContext, double* destination, const double* source, int32_t n, bool, int32_t offset, bool flush)
{
    if (n <= 0)
        return;
    // The offset moves only the destination: n = 4 with offset 8 writes elements 8 to 11 from
    // source elements 0 to 3. A null source clears that range instead.
    double* target = destination + offset;
    if (source == nullptr)
        std::memset (target, 0, sizeof (double) * static_cast<size_t> (n));
    else
        std::memmove (target, source, sizeof (double) * static_cast<size_t> (n));
    if (flush)
        flushDenormals (n, target);
}

void scale (DeviceContext, double* a, double* b, int32_t n, double gain)
{
    scaleTwo (n, a, b, nullptr, gain);
    // Repeated scaling by a gain below 1 drives values towards zero, where denormals would slow
    // later arithmetic.
    flushDenormals (n, a);
    flushDenormals (n, b);
}

void window (DeviceContext, int32_t n, double* a, double* b, int32_t gainCount, const double* gains, int32_t windowCount,
             const double* windowValues)
{
    // The gains apply one by one to the first gainCount samples. That count is not compared with
    // n, so the caller must keep it within both buffers.
    for (int32_t i = 0; i < gainCount; ++i)
    {
        a[i] *= gains[i];
        b[i] *= gains[i];
    }
    if (windowCount != 0)
        windowTwo (n, windowCount, a, b, windowValues);
    if (gainCount != 0 || windowCount != 0)
    {
        flushDenormals (n, a);
        flushDenormals (n, b);
    }
}

void mix (DeviceContext, bool settled, bool selected, bool pan, const MixParameters& mixParameters, int32_t n,
          int32_t childCount, double* left, double* right, const double* const* sourceLefts,
          const double* const* sourceRights)
{
    // Both pointers must be set; a single one counts as none, and the mix then starts from what
    // left and right already hold.
    const bool fromPrevious = mixParameters.previousLeft != nullptr && mixParameters.previousRight != nullptr;
    // A settled kernel no longer changes, so it is only carried over to the other pair. If it
    // already lies in the target pair, nothing but the flush remains.
    if (fromPrevious && settled)
        copyPair (n, left, right, mixParameters.previousLeft, mixParameters.previousRight);
    if (! settled)
    {
        // The old kernel is scaled before the sources are added. Without pan, an old value of 0.8
        // with liquid 0.5 and one source of 1.0 at weight 0.5 gives 0.4 + 0.5 = 0.9.
        if (fromPrevious)
            scaleFrom (n, left, right, mixParameters.previousLeft, mixParameters.previousRight, mixParameters.liquid);
        else
            scaleTwo (n, left, right, nullptr, mixParameters.liquid);
        forEachAddedPair (selected, mixParameters, childCount, [&] (int32_t i, double w) {
            addPair (pan, mixParameters, w, n, left, right, sourceLefts[i], sourceRights[i]);
        });
    }
    flushDenormals (n, left);
    flushDenormals (n, right);
}
} // namespace hostDevice

// Follows the same steps as hostDevice::mix, but scales and mixes only left[0]; pan and the right
// sources are ignored. The right buffer is just copied and flushed.
void mixSingle (DeviceContext, bool settled, bool selected, bool, const MixParameters& mixParameters, int32_t n,
                int32_t childCount, double* left, double* right, const double* const* sourceLefts, const double* const*)
{
    if (mixParameters.previousLeft != nullptr && mixParameters.previousRight != nullptr)
        copyPair (n, left, right, mixParameters.previousLeft, mixParameters.previousRight);
    if (! settled)
    {
        // Touched whatever n is, so left must hold at least one sample. With liquid 0.9, an old
        // value of 1.0 and a source of 0.5 at weight 0.1, the result is 0.95.
        left[0] *= mixParameters.liquid;
        forEachAddedPair (selected, mixParameters, childCount,
                          [&] (int32_t i, double w) { left[0] += w * sourceLefts[i][0]; });
    }
    flushDenormals (n, left);
    flushDenormals (n, right);
}
