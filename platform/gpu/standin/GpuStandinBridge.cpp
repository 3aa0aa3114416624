// The CPU stand-in of the GPU bridge library: the thirty "cudabridge_"
// entries computed on the processor in single precision (FFTW's float
// transforms), so that the GPU engine rows can run and be tested on a
// machine without a GPU. Memory from mallc is ordinary aligned memory.
// Build options make faulty variants for the loader's tests:
// ZORVAN_STANDIN_OMIT_EXECT leaves out cudabridge_exect;
// ZORVAN_STANDIN_UNTERMINATED_TEXT fills the text buffers without a zero.
#include "platform/gpu/GpuBridgeApi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fftw3.h>
#include <mutex>
#include <vector>

// C linkage keeps the plain names that dlsym looks up, and default visibility exports them even
// from a build that hides symbols.
#define STANDIN_ENTRY extern "C" __attribute__ ((visibility ("default")))

namespace
{
// FFTW's planner is not thread-safe.
std::mutex& plannerMutex()
{
    // A local static is constructed at first use, so the lock is ready whatever the order of
    // static initialisation. It also guards livePlans.
    static std::mutex mutex;
    return mutex;
}

// Plans alive (channel engines hold two each); the planner's own memory is
// released when the library is unloaded with none left.
int livePlans = 0;

__attribute__ ((destructor)) void releasePlanner()
{
    std::lock_guard<std::mutex> hold (plannerMutex());
    // fftwf_cleanup makes plans that still exist unusable, so it is skipped while one is alive,
    // even though the planner's memory then stays allocated.
    if (livePlans == 0)
        fftwf_cleanup();
}

void* allocateZeroed (int64_t bytes)
{
    if (bytes <= 0)
        return nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment, so the bytes are rounded up
    // to 64: 100 becomes 163 & ~63 = 128. The padding is zeroed too.
    const size_t rounded = (static_cast<size_t> (bytes) + 63) & ~size_t (63);
    void* block = std::aligned_alloc (64, rounded);
    if (block != nullptr)
        std::memset (block, 0, rounded);
    return block;
}

void writeText (char** text, const char* value)
{
    if (text == nullptr || *text == nullptr)
        return;
#ifdef ZORVAN_STANDIN_UNTERMINATED_TEXT
    (void) value;
    std::memset (*text, 'X', gpu::bridgeTextBytes);
#else
    // The caller's buffer must hold bridgeTextBytes; a longer text is cut and still ends in a
    // zero.
    std::snprintf (*text, gpu::bridgeTextBytes, "%s", value);
#endif
}

bool isPowerOfTwo (int32_t n)
{
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 12 & 11 is 8. The lower
    // bound rejects 1, 0 and negative sizes.
    return n >= 2 && (n & (n - 1)) == 0;
}

struct Plan
{
    fftwf_plan plan;
};

// Interleaved complex multiply-add: acc += x times k, n bins.
void complexMac (int32_t n, const float* x, const float* k, float* acc)
{
    for (int32_t i = 0; i < n; ++i)
    {
        // All four parts are read before acc is written. For x = 1 + 2i and k = 3 + 4i the bin
        // gains -5 + 10i.
        const float xr = x[2 * i], xi = x[2 * i + 1], kr = k[2 * i], ki = k[2 * i + 1];
        acc[2 * i] += xr * kr - xi * ki;
        acc[2 * i + 1] += xr * ki + xi * kr;
    }
}

// One partitioned convolver of two channels (two kernel sets, two
// accumulator rings), the engine behind the channel entries.
struct ChannelEngine
{
    int32_t count = 0;        // partitions
    int32_t samples = 0;      // samples per call
    int32_t n = 0;            // transform size N
    // A real transform of N samples has N/2 + 1 distinct bins. N = 8 gives 5 bins, or 10 floats,
    // two more than the samples themselves.
    int32_t bins = 0;         // N/2 + 1
    int32_t kernelLength = 0; // L
    int32_t partition = 0;    // P
    // The accumulator slot that the current call completes and outputs. Both rings share it.
    int32_t rotation = 0;
    int16_t mode = 3;         // exchange mode; 3: own output
    std::vector<float> kernels[2];      // count x 2B floats each
    std::vector<float> accumulators[2]; // count x 2B floats each
    // The scratch buffer of both in-place transforms. The plans are made on its address, so it
    // must not be resized after createEngine; each transform overwrites what it held.
    std::vector<float> work;            // 2B floats
    std::vector<float> inputSpectrum;   // 2B floats
    // Shared spectra, addressed in floats. Only an engine in mode 0 owns the block; modes 1 and 2
    // borrow it, so the owner must outlive their use of it.
    float* exchange = nullptr;
    int64_t exchangeFloats = 0;
    bool ownsExchange = false;
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;

    int32_t spectrumFloats() const { return 2 * bins; }

    ~ChannelEngine()
    {
        releaseExchange();
        std::lock_guard<std::mutex> hold (plannerMutex());
        for (fftwf_plan plan : {forward, inverse})
            if (plan != nullptr)
            {
                fftwf_destroy_plan (plan);
                --livePlans;
            }
    }

    void releaseExchange()
    {
        if (ownsExchange)
            std::free (exchange);
        exchange = nullptr;
        exchangeFloats = 0;
        ownsExchange = false;
    }

    // Cuts the kernel into count pieces of P samples, pads each with zeros and stores its
    // spectrum. The last piece may be shorter: L = 1000 and P = 256 give four pieces, the last
    // starting at 768 with 232 samples. h must hold L doubles, and the contents of work are lost.
    void loadKernel (int k, const double* h)
    {
        const int32_t floats = spectrumFloats();
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t start = i * partition;
            const int32_t length = std::min (partition, kernelLength - start);
            std::fill (work.begin(), work.end(), 0.0f);
            for (int32_t j = 0; j < length; ++j)
                work[static_cast<size_t> (j)] = static_cast<float> (h[start + j]);
            fftwf_execute_dft_r2c (forward, work.data(), reinterpret_cast<fftwf_complex*> (work.data()));
            std::copy (work.begin(), work.end(), kernels[k].begin() + static_cast<ptrdiff_t> (i) * floats);
        }
    }

    void ownOutput (const float* spectrum, double* y, double* ring, int32_t p)
    {
        // The inverse transform runs in place and destroys its input, so it works on a copy.
        std::copy (spectrum, spectrum + spectrumFloats(), work.begin());
        fftwf_execute_dft_c2r (inverse, reinterpret_cast<fftwf_complex*> (work.data()), work.data());
        // FFTW's transforms are unnormalised: forward then inverse multiplies by N. The factor is
        // taken out once, here.
        const double scale = 1.0 / n;
        for (int32_t i = n - 1; i >= 0; --i)
        {
            const double v = work[static_cast<size_t> (i)] * scale;
            // Each value is added at two places N apart, so the overlapping tail is also found by
            // a caller that moves p back by N. With N = 8 and p = 12, sample 5 goes to 17 and 9.
            // The ring must cover p - N up to p + N - 1.
            ring[p + i] += v;
            ring[p + i - n] += v;
        }
        for (int32_t i = 0; i < samples; ++i)
        {
            y[i] = ring[p + i];
            // Both copies of a sample are cleared once it is output, so that a later pass over
            // these places starts its sums from zero.
            ring[p + i] = 0.0;
            ring[p - n + i] = 0.0;
        }
    }

    // Runs one block for one channel: transform the input, reload kernels if flagged, add the
    // product with every partition into the accumulator ring a, then output the slot at rotation
    // as the exchange mode asks. Partition i lands i slots ahead and so is heard i calls later.
    // Accumulator 0 must be processed before accumulator 1, because the latter ends the block for
    // both.
    void process (const double* x, double* y, const double* h, double* ring, int32_t p, int k, int a,
                  uint8_t* kernelsChanged, int16_t callCounter)
    {
        const int32_t floats = spectrumFloats();
        std::fill (work.begin(), work.end(), 0.0f);
        for (int32_t i = 0; i < samples; ++i)
            work[static_cast<size_t> (i)] = static_cast<float> (x[i]);
        fftwf_execute_dft_r2c (forward, work.data(), reinterpret_cast<fftwf_complex*> (work.data()));
        // The spectrum is saved because loadKernel and ownOutput both reuse work. The sizes are
        // equal, so the assignment copies into the existing storage.
        inputSpectrum = work;
        if (kernelsChanged != nullptr && *kernelsChanged != 0)
        {
            loadKernel (k, h);
            // The flag stays up after set 0 so that set 1 reloads too, and only then falls.
            // Calling set 1 first would lower it before set 0 has seen the new kernel.
            if (k == 1)
                *kernelsChanged = 0;
        }
        // With three partitions and rotation 2, partitions 0, 1 and 2 go to slots 2, 0 and 1; slot
        // 2 is then complete.
        int32_t q = rotation;
        for (int32_t i = 0; i < count; ++i)
        {
            complexMac (bins, inputSpectrum.data(), kernels[k].data() + static_cast<ptrdiff_t> (i) * floats,
                        accumulators[a].data() + static_cast<ptrdiff_t> (q) * floats);
            q = (q + 1) % count;
        }
        float* s = accumulators[a].data() + static_cast<ptrdiff_t> (rotation) * floats;
        // Each call counter has two neighbouring spectra, one per accumulator. With N = 8 a
        // spectrum has 10 floats, so a = 1 and counter 3 start at 70 and need a block of at least
        // 80 floats.
        const int64_t at = (static_cast<int64_t> (a) + 2 * static_cast<int64_t> (callCounter)) * floats;
        const bool canExchange = exchange != nullptr && at >= 0 && at + floats <= exchangeFloats;
        // Without a block, or with a counter that falls outside it, the sharing modes turn into
        // mode 3 for this call, so the channel is still heard.
        const int16_t effectiveMode = (mode >= 0 && mode <= 2 && ! canExchange) ? int16_t (3) : mode;
        switch (effectiveMode)
        {
            // Mode 0 overwrites the shared spectrum, mode 1 adds to it, and both output silence;
            // mode 2 adds the shared sum to its own and transforms once for all. For a given
            // counter the engines must therefore run in that order.
            case 0:
                std::copy (s, s + floats, exchange + at);
                std::fill (y, y + samples, 0.0);
                break;
            case 1:
                for (int32_t i = 0; i < floats; ++i)
                    exchange[at + i] += s[i];
                std::fill (y, y + samples, 0.0);
                break;
            case 2:
                for (int32_t i = 0; i < floats; ++i)
                    s[i] += exchange[at + i];
                ownOutput (s, y, ring, p);
                break;
            case 3: ownOutput (s, y, ring, p); break;
            // An unknown mode leaves y and the ring untouched, but the slot is still cleared and
            // the rotation goes on.
            default: break;
        }
        // The finished slot is reused for the farthest partition of the next block, so it must
        // start empty.
        std::fill (s, s + floats, 0.0f);
        if (a == 1)
            rotation = (rotation + 1) % count;
    }
};

int createEngine (const int32_t* record, void** handle)
{
    if (record == nullptr || handle == nullptr)
        return 0;
    const int32_t count = record[0], samples = record[1], n = record[2], kernelLength = record[4], partition = record[5];
    // The count must be L / P rounded up: for L = 1000 and P = 256, 1255 / 256 gives 4. loadKernel
    // relies on this to keep each piece at least one sample long.
    if (! isPowerOfTwo (n) || samples < 1 || samples > n || partition < 1 || kernelLength < 1
        || count != (kernelLength + partition - 1) / partition || count > (1 << 20))
        return 0;
    auto* engine = new ChannelEngine();
    engine->count = count;
    engine->samples = samples;
    engine->n = n;
    engine->bins = n / 2 + 1;
    engine->kernelLength = kernelLength;
    engine->partition = partition;
    const size_t floats = static_cast<size_t> (engine->spectrumFloats());
    for (int c = 0; c < 2; ++c)
    {
        engine->kernels[c].assign (floats * static_cast<size_t> (count), 0.0f);
        engine->accumulators[c].assign (floats * static_cast<size_t> (count), 0.0f);
    }
    engine->work.assign (floats, 0.0f);
    engine->inputSpectrum.assign (floats, 0.0f);
    {
        // The block ends the lock before the failure path below, whose delete takes the same
        // non-recursive mutex in the destructor.
        std::lock_guard<std::mutex> hold (plannerMutex());
        float* data = engine->work.data();
        engine->forward = fftwf_plan_dft_r2c_1d (n, data, reinterpret_cast<fftwf_complex*> (data), FFTW_ESTIMATE);
        engine->inverse = fftwf_plan_dft_c2r_1d (n, reinterpret_cast<fftwf_complex*> (data), data, FFTW_ESTIMATE);
        // Only plans that were made are counted, matching the destructor, which counts down only
        // for non-null plans.
        livePlans += (engine->forward != nullptr ? 1 : 0) + (engine->inverse != nullptr ? 1 : 0);
    }
    if (engine->forward == nullptr || engine->inverse == nullptr)
    {
        delete engine;
        return 0;
    }
    *handle = engine;
    return 1;
}

// Silences the engine without rebuilding it. rotation may stay where it is, since with all slots
// empty every starting slot is equal. Cleared kernels stay zero until a call arrives with the
// change flag set.
void resetEngine (void* handle, int32_t clearKernels)
{
    auto* engine = static_cast<ChannelEngine*> (handle);
    if (engine == nullptr)
        return;
    for (int c = 0; c < 2; ++c)
    {
        std::fill (engine->accumulators[c].begin(), engine->accumulators[c].end(), 0.0f);
        if (clearKernels != 0)
            std::fill (engine->kernels[c].begin(), engine->kernels[c].end(), 0.0f);
    }
    std::fill (engine->work.begin(), engine->work.end(), 0.0f);
}

// Joins the engine to an exchange block after letting go of the previous one. Mode 0 allocates it
// and publishes the pointer through holder, so it must be called before modes 1 and 2, which read
// it there. size counts complex values: 40 means 80 floats. A borrower that finds null still gets
// 1 and uses its own output.
int shareEngine (void* handle, void** holder, int16_t mode, int32_t size)
{
    auto* engine = static_cast<ChannelEngine*> (handle);
    if (engine == nullptr || holder == nullptr)
        return 0;
    engine->releaseExchange();
    engine->mode = mode;
    if (mode == 0)
    {
        engine->exchange = static_cast<float*> (allocateZeroed (2 * static_cast<int64_t> (size) * int64_t (sizeof (float))));
        engine->exchangeFloats = engine->exchange != nullptr ? 2 * static_cast<int64_t> (size) : 0;
        engine->ownsExchange = true;
        *holder = engine->exchange;
        return engine->exchange != nullptr ? 1 : 0;
    }
    if (mode == 1 || mode == 2)
    {
        engine->exchange = static_cast<float*> (*holder);
        engine->exchangeFloats = engine->exchange != nullptr ? 2 * static_cast<int64_t> (size) : 0;
    }
    return 1;
}

void unshareEngine (void* handle)
{
    auto* engine = static_cast<ChannelEngine*> (handle);
    if (engine == nullptr)
        return;
    engine->releaseExchange();
    engine->mode = 3;
}
} // namespace

STANDIN_ENTRY int cudabridge_devcs() { return 1; }
STANDIN_ENTRY int cudabridge_init_ (int) { return 1; }
STANDIN_ENTRY void cudabridge_stop_() {}
STANDIN_ENTRY int cudabridge_cudav (int, char** text)
{
    writeText (text, "CPU stand-in bridge, no GPU used");
    return 1;
}
STANDIN_ENTRY int cudabridge_check() { return 1; }
STANDIN_ENTRY int cudabridge_versn (char** text)
{
    writeText (text, "CPU stand-in 1.0");
    return 1;
}

STANDIN_ENTRY int cudabridge_mallc (void** pointer, int64_t bytes)
{
    if (pointer == nullptr)
        return 0;
    *pointer = allocateZeroed (bytes);
    return *pointer != nullptr ? 1 : 0;
}
STANDIN_ENTRY void cudabridge_free_ (void* pointer) { std::free (pointer); }

// Makes a batch of real transforms, -1 to spectra and 1 back, the latter unscaled. Real rows are
// padded to 2 x bins floats so that they take the same room as spectra: for N = 8 the second row
// starts at float 10 or complex 5. The plan keeps both addresses, so the buffers must outlive its
// use.
STANDIN_ENTRY int cudabridge_plan_ (int32_t n, void* input, void* output, int32_t direction, int32_t batch, void** plan)
{
    if (plan == nullptr || input == nullptr || output == nullptr || ! isPowerOfTwo (n) || batch < 1
        || (direction != -1 && direction != 1))
        return 0;
    const int bins = n / 2 + 1;
    int size[1] = {n};
    fftwf_plan made;
    {
        std::lock_guard<std::mutex> hold (plannerMutex());
        if (direction == -1)
            made = fftwf_plan_many_dft_r2c (1, size, batch, static_cast<float*> (input), nullptr, 1, 2 * bins,
                                            static_cast<fftwf_complex*> (output), nullptr, 1, bins, FFTW_ESTIMATE);
        else
            made = fftwf_plan_many_dft_c2r (1, size, batch, static_cast<fftwf_complex*> (input), nullptr, 1, bins,
                                            static_cast<float*> (output), nullptr, 1, 2 * bins, FFTW_ESTIMATE);
        if (made != nullptr)
            ++livePlans;
    }
    if (made == nullptr)
        return 0;
    *plan = new Plan {made};
    return 1;
}
STANDIN_ENTRY void cudabridge_despl (void* plan)
{
    if (plan == nullptr)
        return;
    // Destroying a plan touches planner state and livePlans, so it takes the lock; executing a
    // plan needs none.
    std::lock_guard<std::mutex> hold (plannerMutex());
    fftwf_destroy_plan (static_cast<Plan*> (plan)->plan);
    --livePlans;
    delete static_cast<Plan*> (plan);
}
#ifndef ZORVAN_STANDIN_OMIT_EXECT
STANDIN_ENTRY void cudabridge_exect (void* plan)
{
    if (plan != nullptr)
        fftwf_execute (static_cast<Plan*> (plan)->plan);
}
#endif

// Both channel families behave alike here; the second family's record
// carries N as its bin count, which the stand-in does not need.
STANDIN_ENTRY int cudabridge_op32p (const int32_t* record, void** handle) { return createEngine (record, handle); }
// Deleting the engine also frees an exchange block it owns, so engines that borrowed the block
// must be unshared or no longer processed by then.
STANDIN_ENTRY void cudabridge_op32d (void* handle) { delete static_cast<ChannelEngine*> (handle); }
STANDIN_ENTRY void cudabridge_op32c (void* handle, void*, int32_t clear) { resetEngine (handle, clear); }
STANDIN_ENTRY int cudabridge_opchp (void* handle, void** holder, int16_t mode, int32_t size)
{
    return shareEngine (handle, holder, mode, size);
}
STANDIN_ENTRY void cudabridge_opchd (void* handle, void*) { unshareEngine (handle); }
STANDIN_ENTRY void cudabridge_cnm15 (void* handle, const double* input, double* output, const double* kernel, double* ring,
                                     int32_t ringIndex, int16_t channel, uint8_t* kernelsChanged)
{
    auto* engine = static_cast<ChannelEngine*> (handle);
    // One number picks both the kernel set and the accumulator, and the counter is fixed at 0. Any
    // other channel leaves the output untouched.
    if (engine != nullptr && (channel == 0 || channel == 1))
        engine->process (input, output, kernel, ring, ringIndex, channel, channel, kernelsChanged, 0);
}
STANDIN_ENTRY void cudabridge_cnm16 (void* handle, const double* input, double* output, const double* kernel, double* ring,
                                     int32_t ringIndex, int16_t kernelSet, int16_t accumulator, uint8_t* kernelsChanged,
                                     int16_t callCounter)
{
    auto* engine = static_cast<ChannelEngine*> (handle);
    // Kernel set and accumulator are chosen separately here, so set 0 can feed accumulator 1 for a
    // cross path.
    if (engine != nullptr && (kernelSet == 0 || kernelSet == 1) && (accumulator == 0 || accumulator == 1))
        engine->process (input, output, kernel, ring, ringIndex, kernelSet, accumulator, kernelsChanged, callCounter);
}
STANDIN_ENTRY int cudabridge_af32p (const int32_t* record, void** handle) { return createEngine (record, handle); }
STANDIN_ENTRY void cudabridge_af32d (void* handle) { delete static_cast<ChannelEngine*> (handle); }
STANDIN_ENTRY void cudabridge_af32c (void* handle, void*, int32_t clear) { resetEngine (handle, clear); }
STANDIN_ENTRY int cudabridge_afchp (void* handle, void** holder, int16_t mode, int32_t size)
{
    return shareEngine (handle, holder, mode, size);
}
STANDIN_ENTRY void cudabridge_afchd (void* handle, void*) { unshareEngine (handle); }
STANDIN_ENTRY void cudabridge_cnm17 (void* handle, const double* input, double* output, const double* kernel, double* ring,
                                     int32_t ringIndex, int16_t kernelSet, int16_t accumulator, uint8_t* kernelsChanged,
                                     int16_t callCounter)
{
    cudabridge_cnm16 (handle, input, output, kernel, ring, ringIndex, kernelSet, accumulator, kernelsChanged, callCounter);
}

// Device buffers of the never-usable row: plain float arrays.
STANDIN_ENTRY void* cudabridge_avnwe (int32_t n) { return allocateZeroed (static_cast<int64_t> (n) * 4); }
// offset counts floats in the destination only: n = 2 and offset 3 write elements 3 and 4. The
// range is the caller's to keep.
STANDIN_ENTRY void cudabridge_avcpe (void* destination, const void* source, int32_t n, int32_t offset)
{
    if (destination != nullptr && source != nullptr && n > 0)
        std::memcpy (static_cast<float*> (destination) + offset, source, static_cast<size_t> (n) * 4);
}
STANDIN_ENTRY void cudabridge_avade (void* destination, const void* source, int32_t n, float gain)
{
    for (int32_t i = 0; destination != nullptr && source != nullptr && i < n; ++i)
        static_cast<float*> (destination)[i] += gain * static_cast<const float*> (source)[i];
}
STANDIN_ENTRY void cudabridge_avfde (void* buffer) { std::free (buffer); }
STANDIN_ENTRY void cudabridge_avvmx (void*, void*, const void* const*, int32_t, int32_t) {}
STANDIN_ENTRY int cudabridge_cnm18() { return 0; }
