// EngineVariant: one row of the table of twenty-six engine variants, the
// interchangeable ways in which a kernel slot is convolved with the audio:
// its callbacks (process, capability check, set-up and tear-down), the facts
// by which the processing core chooses and schedules it, and the device
// buffer operations through which vector elements keep kernel buffers.
// Also the two records every callback receives (VariantSettings and
// CallContext, owned by the engine player), the player's capabilities and
// the registration through which the convolver module supplies rows 18-25.
// Threads: a table is built per player and only read afterwards; the
// callbacks run on whatever thread the processing core uses for the player.
#pragma once

#include "foundation/MemoryPool.h"
#include "foundation/CountedRef.h"

#include "convolution/engine/KernelMix.h"
#include "convolution/engine/ProcessMode.h"

#include <cstdint>

class GpuBridge;
class SlotTable;
struct BlockKernelState;
struct GpuKernelState;

inline constexpr int engineVariantCount = 26;
inline constexpr int16_t defaultEngineRow = 20;

// What the player's processor and bridge offer; a check reads it.
struct VariantCapabilities
{
    bool sse2 = false;  // the processor has SSE2
    bool fftw = false;  // always false: rows 6 to 8 are never usable
    bool gpu = false;   // the player's device text is not "N/A"
};

// The first argument of every set-up callback.
struct VariantSettings
{
    bool initialised = false;         // set by a variant's init, cleared by its release
    bool blockBased = false;          // copied from the row by selection
    bool partitioned = false;
    int32_t c = 0;                    // padded dimension (row 9: N); replaced only by values above 0
    int32_t d = 0;                    // partition size P
    int32_t e = 0;                    // kernel length L
    bool sharing = false;             // the variant can exchange spectra with other slots
    int32_t sharedSize = -1;          // its exchange size; -1 after selection
    void* bufferInUse = nullptr;      // the exchange buffer the start callback adopted
    CountedRef<MemoryPool> pool;        // from construction
    int16_t firstSlot = -1;           // composition slots of the selection (-1: none)
    int16_t lastSlot = -1;
    int32_t zeroLatencyBlock = 0;     // from selection
    GpuBridge* gpuBridge = nullptr;   // the device context is this field's address
    // The convolver module's bookkeeping (rows 18-25).
    int32_t setUpFlag = 0;
    int32_t setUpBlock = 0;
    void* publishedModule = nullptr;
    // The slot's kernel pair when it is known at set-up: the module rows
    // compose it during their init, so that the first call plays it.
    const double* firstKernelLeft = nullptr;
    const double* firstKernelRight = nullptr;
};

// The last argument of every process call and the second of every set-up
// callback: the fields the player and the core set, then the variants' own.
struct CallContext
{
    int32_t sampleCount = 0;            // samples of the current call
    uint8_t* kernelsChanged = nullptr;  // set when a new kernel pair is ready; variants clear it
    GpuBridge* gpuBridge = nullptr;     // from construction
    int16_t callCounter = 0;            // calls made in the current block
    bool singleKernel = false;          // both channels use the left kernel
    int32_t tap = 0;                    // delay of rows 16 and 17, in samples
    SlotTable* slotTable = nullptr;     // from construction, may be none
    int16_t firstSlot = -1;             // composition slots of the running call, -1 otherwise
    int16_t lastSlot = -1;
    bool composeNow = false;
    bool zeroLatencyAllowed = false;
    // Set-up: a two-channel variant completes its blocks at the same points
    // in both channels (the core asks for it while the host renders offline).
    bool channelsInStep = false;
    // Set-up: a variant that can tell silent input skips the work whose
    // result is silence (the setup's SKIPSILENCE; off for measurement).
    bool silenceSkipped = true;
    // The kernel pair as mixes of fixed sources (left, right), kept with
    // the kernels by their owner; a variant that keeps source spectra may
    // take a mix that describes its kernel in place of the buffer. Null, or
    // a record with count 0: only the buffers describe the kernels.
    const KernelMix* kernelMixes = nullptr;
    // Offline: a kernel posted in a call is in place before the call's
    // samples are processed, however long it takes to make (variants that
    // make kernels on other threads wait for them); in real time no call
    // waits.
    bool kernelsAwaited = false;

    // Variants' own working storage: made by their init, freed by their release.
    BlockKernelState* blockState = nullptr; // rows 9 to 11
    GpuKernelState* gpuState = nullptr;     // rows 12 to 15
    void* module = nullptr;                 // rows 18 to 25: the convolver module
    ProcessMode processMode = ProcessMode::outputOwn; // rows 11, 18 to 25: exchange mode
    // Whether a new kernel pair waits to be taken; the variant clears the flag when it has taken both channels.
    bool hasNewKernels() const { return kernelsChanged != nullptr && *kernelsChanged != 0; }
    void clearNewKernels()
    {
        if (kernelsChanged != nullptr)
            *kernelsChanged = 0;
    }
};

// The record a vector element hands to the mix operation on every applied tick.
struct MixParameters
{
    double totalWeight;
    double liquid;
    double m0, m1, m2, m3;   // pan matrix
    double weight0, weight1;
    int32_t child0, child1;  // -1 for none
    // The element's previous kernel when it lies in the other buffer pair
    // (null: in the pair mixed into): the mix starts from it, as if it had
    // been copied over first.
    const double* previousLeft = nullptr;
    const double* previousRight = nullptr;
};

// The device context: the address of the player's GpuBridge pointer, or none.
using DeviceContext = GpuBridge* const*;

using VariantProcess = int (*) (double* inL, double* inR, double* outL, double* outR, const double* kernelL,
                                const double* kernelR, double* ringA, double* ringB, int32_t block, int32_t ringIndex,
                                CallContext& context);
using VariantCheck = bool (*) (const VariantCapabilities& capabilities);
using VariantInit = bool (*) (int32_t setting, VariantSettings& settings, CallContext& context, int32_t samplesPerCall,
                              int32_t* block);
using VariantRelease = void (*) (VariantSettings& settings, CallContext& context);
using VariantReset = void (*) (VariantSettings& settings, CallContext& context, bool clearKernels);
using VariantStart = bool (*) (VariantSettings& settings, CallContext& context, void* sharedBuffer, ProcessMode mode,
                               int32_t size);
using VariantStop = void (*) (VariantSettings& settings, CallContext& context);
// Whether the variant may still read the kernel buffer after its process
// call returned (a reader on another thread); rows that read kernels only
// inside their calls have none.
using VariantKernelInUse = bool (*) (const CallContext& context, const double* kernel);
// Whether the variant rests: it holds no trace of earlier input, so that a
// call of silence outputs silence and moves nothing but its positions. A
// resting variant takes such a call with null input and output buffers
// (nothing to read, nothing to write); rows without the callback never rest.
using VariantRests = bool (*) (const CallContext& context);

using DeviceElementSize = int32_t (*)();
using DeviceAllocate = double* (*) (DeviceContext device, MemoryPool& pool, int32_t n);
using DeviceFree = void (*) (DeviceContext device, MemoryPool& pool, double* buffer);
using DeviceCopy = void (*) (DeviceContext device, double* destination, const double* source, int32_t n, bool unused,
                             int32_t offset, bool flush);
using DeviceScale = void (*) (DeviceContext device, double* a, double* b, int32_t n, double gain);
using DeviceWindow = void (*) (DeviceContext device, int32_t n, double* a, double* b, int32_t gainCount,
                               const double* gains, int32_t windowCount, const double* window);
using DeviceMix = void (*) (DeviceContext device, bool settled, bool selected, bool pan, const MixParameters& mix,
                            int32_t n, int32_t childCount, double* left, double* right, const double* const* sourceLefts,
                            const double* const* sourceRights);

struct EngineVariant
{
    VariantProcess process = nullptr;
    VariantCheck check = nullptr;       // none: no capability needed
    int32_t samplesPerCall = 1;         // 1, 2, or -1 for the player's processing block
    bool blockBased = false;
    bool partitioned = false;
    bool gpu = false;
    bool cpuTimed = true;               // false: call time goes to the second accumulator
    int32_t granule = 2;                // block granule in samples
    int32_t latency = 1;                // latency class; 1 is usable under a zero-latency demand
    VariantInit init = nullptr;
    VariantRelease release = nullptr;
    VariantReset reset = nullptr;
    VariantStart start = nullptr;
    VariantStop stop = nullptr;
    VariantKernelInUse kernelInUse = nullptr;
    VariantRests rests = nullptr;
    DeviceElementSize elementSize = nullptr;
    DeviceAllocate allocate = nullptr;
    DeviceFree free = nullptr;
    DeviceCopy copy = nullptr;
    DeviceScale scale = nullptr;
    DeviceWindow window = nullptr;
    DeviceMix mix = nullptr;
};

// Fills the 26 rows. Rows 18 to 25 take the convolver module's callbacks
// (ConvolverModule::variantRows), or the ones registered in their place.
void buildEngineVariantTable (EngineVariant (&table)[engineVariantCount]);

// The fifteen-character display name of rows 1 to 25; row 0 and rows
// outside the table have none (empty text).
const char* engineVariantName (int row);

// The convolver module's callbacks for rows 18 to 25 (createRows[0] is row
// 18's create callback). Players take the module's own unless others are
// registered (before the players are built); tests register recorders.
struct ConvolverModuleRows
{
    VariantInit createRows[8] = {};
    VariantProcess process = nullptr;
    VariantRelease release = nullptr;
    VariantReset reset = nullptr;
    VariantStart start = nullptr;
    VariantStop stop = nullptr;
    VariantKernelInUse kernelInUse = nullptr;
    VariantRests rests = nullptr;
};
void registerConvolverModuleRows (const ConvolverModuleRows& rows); // [control] before players are built
void unregisterConvolverModuleRows();                               // [control] tests
bool convolverModuleRowsRegistered();

// The host forms of the device buffer operations (every row but 16).
namespace hostDevice
{
int32_t elementSize();
double* allocate (DeviceContext device, MemoryPool& pool, int32_t n);
void free (DeviceContext device, MemoryPool& pool, double* buffer);
void copy (DeviceContext device, double* destination, const double* source, int32_t n, bool unused, int32_t offset,
           bool flush);
void scale (DeviceContext device, double* a, double* b, int32_t n, double gain);
void window (DeviceContext device, int32_t n, double* a, double* b, int32_t gainCount, const double* gains,
             int32_t windowCount, const double* window);
void mix (DeviceContext device, bool settled, bool selected, bool pan, const MixParameters& mix, int32_t n,
          int32_t childCount, double* left, double* right, const double* const* sourceLefts,
          const double* const* sourceRights);
} // namespace hostDevice

// The single-sample mix of a vector element without a player.
void mixSingle (DeviceContext device, bool settled, bool selected, bool pan, const MixParameters& mix, int32_t n,
                int32_t childCount, double* left, double* right, const double* const* sourceLefts,
                const double* const* sourceRights);
