/*
 * Sets up one real FFT of a fixed size and runs it in place, and keeps arrays of doubles that
 * either own a pool block or point into storage held elsewhere. init must succeed before forward
 * or inverse, since both go straight to the layer transform it makes. The layout given at
 * construction picks the layer calls and whether the work buffer takes part.
 */
#include "convolution/partitioned/FftPlan.h"

#include "foundation/DebugLog.h"
#include "foundation/Text.h"
#include "foundation/TextUtils.h"

#include <cstdio>

namespace
{

int32_t orderOf (int32_t powerOfTwo)
{
    int32_t order = 0;
    // For 8 the shifts give 1, 2 and 4, all below 8, so the order is 3.
    while ((int32_t (1) << order) < powerOfTwo)
        ++order;
    return order;
}

[[noreturn]] void refuse (const Text& message)
{
    logError (message, 1);
    throw message;
}
} // namespace

FftPlan::FftPlan (const CountedRef<MemoryPool>& poolToUse, Layout layout)
    : spectrumLayout (layout)
    , pool (poolToUse)
{
}

FftPlan::~FftPlan () = default;

void FftPlan::init (int32_t size)
{
    if (ready)
    {
        if (size == transformSize)
            return;
        // The size is kept; the request is refused rather than letting a
        // buffer of the other size run on this plan.
        std::fputs (">>>>>>>>>>>>>>>>>>>>> ERRORE GRAVE\n", stdout);
        refuse (Text ("FFT plan of size ") + Text (transformSize) + " asked for size " + Text (size));
    }
    // The power-of-two test comes before orderOf, whose shift would overflow for sizes above 2^30.
    if (size < 2 || !isPowerOfTwo (size) || orderOf (size) > dsp::FftSpec::maxOrder)
        refuse (Text ("FFT plan size refused: ") + Text (size));
    layerSpec = dsp::FftSpec::create (orderOf (size));
    if (layerSpec == nullptr)
        refuse (Text ("FFT plan could not be made for size ") + Text (size));
    transformSize = size;
    const auto bytes = static_cast<int64_t> (layerSpec->workBufferBytes ());
    if (bytes > 0 && bytes != workBufferSize)
    {
        workBufferSize = bytes;
        workBuffer.allocateBytes (pool, bytes, "");
    }
    ready = true;
}

namespace
{
thread_local FftPlan::TransformCounts countsOfThisThread;
} // namespace

void FftPlan::forward (double* data) const
{
    ++countsOfThisThread.forward;
    // Only the layer layout passes the plan's one work buffer, so such calls on a shared plan must
    // not overlap.
    if (spectrumLayout == Layout::split)
        layerSpec->forwardSplit (data);
    else
        layerSpec->forward (data, workBuffer.data ());
}

void FftPlan::inverse (double* data) const
{
    ++countsOfThisThread.inverse;
    if (spectrumLayout == Layout::split)
        layerSpec->inverseSplit (data);
    else
        layerSpec->inverse (data, workBuffer.data ());
}

FftPlan::TransformCounts FftPlan::transformsOnThisThread () { return countsOfThisThread; }

void SampleBuffer::view (double* storage, int32_t count)
{
    block.release ();
    values = count > 0 ? storage : nullptr;
    doubleCount = count > 0 ? count : 0;
    byteCount = int64_t (doubleCount) * 8;
}

void SampleBuffer::resize (const CountedRef<MemoryPool>& pool, int32_t count)
{
    if (count <= 0 || count == doubleCount)
        return;
    // Emptied before allocating: if the pool throws, the buffer reads as empty and the same count
    // can be asked for again.
    block.release ();
    values = nullptr;
    doubleCount = 0;
    byteCount = 0;
    block.allocateBytes (pool, int64_t (count) * 8, "");
    values = block.doubles ();
    doubleCount = count;
    byteCount = int64_t (count) * 8;
}
