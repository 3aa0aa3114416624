// FftPlan: one real-FFT size shared by every buffer of a stage or
// composer, with its layer transform and work buffer. SampleBuffer: an
// array of doubles from the memory pool.
// Owner: shared by counted reference. init() runs at set-up (never on the
// audio thread); forward()/inverse() run on whichever thread holds the
// owner's lock (module lock or composer lock).
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/MemoryPool.h"
#include "platform/dsp/DspFft.h"

#include <cstdint>
#include <memory>

class FftPlan
{
public:
    // The spectra's layout: split for the stages' spectra (products without
    // shuffles; DspFft.h), the layer's own for a composer's kernel products.
    enum class Layout
    {
        split,
        layer
    };

    explicit FftPlan (const CountedRef<MemoryPool>& pool, Layout layout = Layout::split);
    ~FftPlan ();
    FftPlan (const FftPlan&) = delete;
    FftPlan& operator= (const FftPlan&) = delete;

    // Fixes the size on the first call (a power of two of at least 2);
    // later calls with the same size do nothing. Any other size, or a size
    // the layer cannot plan, is refused with a thrown Text, so that a
    // plan never runs over a buffer of another size.
    void init (int32_t transformSize); // [set-up] may throw Text

    // The largest transform the signal layer plans.
    static constexpr int64_t largestSize = int64_t (1) << dsp::FftSpec::maxOrder;

    bool isReady () const { return ready; }
    int32_t size () const { return transformSize; }
    // The layer's transform (null before init). [any]
    const dsp::FftSpec* spec () const { return layerSpec.get (); }
    int64_t poolBytes () const { return workBuffer.isEmpty () ? 0 : workBuffer.sizeBytes () + MemoryPool::overheadBytes; }

    Layout layout () const { return spectrumLayout; }

    // In place over size() doubles; the plan's layout, the layer's scaling
    // (DspFft.h).
    void forward (double* data) const; // [owner's lock] no alloc
    void inverse (double* data) const; // [owner's lock] no alloc

    // [tests] transforms the calling thread has run on any plan so far.
    struct TransformCounts
    {
        int64_t forward = 0;
        int64_t inverse = 0;
    };
    static TransformCounts transformsOnThisThread ();

private:
    Layout spectrumLayout;
    int32_t transformSize = 0; // N, fixed by the first init
    bool ready = false; // set by the first init
    CountedRef<MemoryPool> pool;
    std::unique_ptr<dsp::FftSpec> layerSpec; // the layer's transform
    int64_t workBufferSize = 0; // bytes asked by the layer (0: none)
    PoolBuffer workBuffer; // the layer's scratch, zeroed
};

// An array of doubles from the pool (bytes, zeroed, empty tag).
class SampleBuffer
{
public:
    SampleBuffer () = default;
    SampleBuffer (const SampleBuffer&) = delete;
    SampleBuffer& operator= (const SampleBuffer&) = delete;

    // A count <= 0 or equal to the current count changes nothing (the
    // contents stay); otherwise the old block goes back and count zeroed
    // doubles are taken. May throw the pool's Text.
    void resize (const CountedRef<MemoryPool>& pool, int32_t count); // [set-up]
    // Views count doubles of a block its owner keeps (a SpectrumStorage);
    // the buffer then takes no pool bytes of its own. [set-up]
    void view (double* storage, int32_t count);

    int32_t count () const { return doubleCount; }
    int64_t sizeBytes () const { return byteCount; }
    // What the buffer takes from the pool, the pool's overhead included.
    int64_t poolBytes () const { return block.isEmpty () ? 0 : byteCount + MemoryPool::overheadBytes; }
    double* data () const { return values; }

private:
    int32_t doubleCount = 0;
    int64_t byteCount = 0; // doubleCount * 8, in 64 bits
    PoolBuffer block; // owns the bytes; empty for a view
    double* values = nullptr; // block's data or the viewed doubles; null while empty
};
