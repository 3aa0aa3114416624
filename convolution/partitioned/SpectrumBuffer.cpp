/*
 * Holds audio blocks in a form that can be transformed in place, and sums inverse transforms into
 * a continuous output. A SpectrumBuffer's two flags say which form its doubles have, and each
 * transform runs only from the matching form. A SpectrumRing cuts its buffers from one storage, so
 * it has none until resize has run. The two overlap classes add blocks of 2n doubles that start n
 * or fewer apart, so that one block's tail sounds under the next. Their callers add a block before
 * draining the samples it covers.
 */
#include "convolution/partitioned/SpectrumBuffer.h"

#include "platform/dsp/DspFft.h"

#include <algorithm>
#include <cstring>

namespace
{
void zeroDoubles (double* data, int32_t count)
{
    if (count > 0)
        std::memset (data, 0, static_cast<size_t> (count) * sizeof (double));
}
} // namespace

SpectrumBuffer::SpectrumBuffer (
    const CountedRef<MemoryPool>& poolToUse, int32_t blockLength, const CountedRef<FftPlan>& plan, Holds holds)
    : n (blockLength)
    , pool (poolToUse)
    , transforms (holds == Holds::samplesAndSpectrum)
    , fftPlan (plan)
{
    // The plan comes before the memory: if it refuses the size, nothing has been taken from the
    // pool yet.
    fftPlan->init (2 * n);
    values.resize (pool, doublesFor (n, holds));
}

SpectrumBuffer::SpectrumBuffer (double* storage, int32_t blockLength, const CountedRef<FftPlan>& plan, Holds holds)
    : n (blockLength)
    , transforms (holds == Holds::samplesAndSpectrum)
    , fftPlan (plan)
{
    fftPlan->init (2 * n);
    values.view (storage, doublesFor (n, holds));
}

void SpectrumBuffer::toSpectrum ()
{
    if (!holdsSamplesFlag || !transforms)
        return;
    // An earlier inverse may have left a tail in the upper half. Without zeros there, products of
    // the spectra would wrap around into the block.
    zeroDoubles (data () + n, n);
    if (fftPlan->isReady ())
        fftPlan->forward (data ());
    markSpectrum ();
}

void SpectrumBuffer::toSamples ()
{
    if (!holdsSpectrumFlag || !transforms)
        return;
    if (fftPlan->isReady ())
        fftPlan->inverse (data ());
    markSamples ();
}

void SpectrumBuffer::clear ()
{
    holdsSamplesFlag = false;
    holdsSpectrumFlag = false;
    zeroDoubles (data (), doubleCount ());
}

void SpectrumBuffer::copyFrom (const SpectrumBuffer& other)
{
    if (other.n != n || other.doubleCount () != doubleCount ())
        return;
    holdsSamplesFlag = other.holdsSamplesFlag;
    holdsSpectrumFlag = other.holdsSpectrumFlag;
    std::memcpy (data (), other.data (), static_cast<size_t> (doubleCount ()) * sizeof (double));
}

void SpectrumBuffer::mixFrom (const SpectrumBuffer* const* sources, const double* weights, int32_t count)
{
    if (count < 1)
        return;
    const int32_t size = doubleCount ();
    // All sources are checked before the first write, so a mismatch leaves this buffer as it was.
    for (int32_t j = 0; j < count; ++j)
        if (sources[j]->n != n || sources[j]->doubleCount () != size)
            return;
    // Only the first source's form is read; the caller must see to it that the others match.
    holdsSamplesFlag = sources[0]->holdsSamplesFlag;
    holdsSpectrumFlag = sources[0]->holdsSpectrumFlag;
    double* const out = data ();
    // Two sources per pass: one write of the output for every two reads.
    const double* a = sources[0]->data ();
    // The first pass overwrites the output and later ones add to it, so old contents need no
    // clearing. This buffer may itself be source 0 or 1, but not a later one, which would be read
    // after being overwritten.
    const double wa = weights[0];
    if (count == 1)
        for (int32_t k = 0; k < size; ++k)
            out[k] = wa * a[k];
    else
    {
        const double* b = sources[1]->data ();
        const double wb = weights[1];
        for (int32_t k = 0; k < size; ++k)
            out[k] = wa * a[k] + wb * b[k];
    }
    // With count 5, sources 2 and 3 go together and source 4 goes alone.
    for (int32_t j = 2; j < count; j += 2)
    {
        a = sources[j]->data ();
        const double w = weights[j];
        if (j + 1 == count)
        {
            for (int32_t k = 0; k < size; ++k)
                out[k] += w * a[k];
            break;
        }
        const double* b = sources[j + 1]->data ();
        const double v = weights[j + 1];
        for (int32_t k = 0; k < size; ++k)
            out[k] += w * a[k] + v * b[k];
    }
}

void SpectrumBuffer::loadKernelSamples (const double* kernel, int32_t length, int32_t start)
{
    // With n = 4, length 10 and start 8, two samples are copied and the other six of the eight
    // doubles zeroed. A start past the length gives a negative count, treated as 0 below.
    const int32_t copied = kernel != nullptr ? std::min (n, length - start) : 0;
    if (copied >= 1)
        std::memcpy (data (), kernel + start, static_cast<size_t> (copied) * sizeof (double));
    zeroDoubles (data () + std::max (copied, 0), doubleCount () - std::max (copied, 0));
    markSamples ();
}

SpectrumRing::SpectrumRing (const CountedRef<MemoryPool>& poolToUse, int32_t blockLength, int32_t partitionCount,
    const Text& name, const CountedRef<FftPlan>& plan)
    : ringName (name)
    , pool (poolToUse)
    , n (blockLength)
    , partitions (partitionCount)
    , fftPlan (plan)
{
}

void SpectrumRing::resize (int32_t blocks)
{
    const int32_t newLength = std::max (std::max (blocks, 0) + partitions, 0);
    // The views go before the storage they point into. If a later step throws, the ring stays
    // empty with length 0.
    buffers.resize (0);
    storage.reset ();
    ringLength = 0;
    const int64_t doubles = SpectrumBuffer::doublesFor (n, SpectrumBuffer::Holds::samplesAndSpectrum);
    // Sized with the same rounding take uses: for n = 10, 20 doubles fill a slot of 24 when no
    // guard line is added.
    auto made = std::make_unique<SpectrumStorage> (pool, SpectrumStorage::slotDoubles (doubles) * newLength);
    CountedArray<CountedRef<SpectrumBuffer>> views (static_cast<uint32_t> (newLength));
    for (auto& buffer : views)
        buffer = makeCounted<SpectrumBuffer> (made->take (doubles), n, fftPlan);
    storage = std::move (made);
    buffers = std::move (views);
    ringLength = newLength;
}

void SpectrumRing::clear ()
{
    for (auto& buffer : buffers)
        buffer->clear ();
}

int64_t SpectrumRing::poolBytes () const { return storage ? storage->poolBytes () : 0; }

OverlapBuffer::OverlapBuffer (const CountedRef<MemoryPool>& poolToUse, int32_t blockLength)
    : n (blockLength)
    , twoN (2 * blockLength)
    , sizeDoubles (4 * blockLength)
    , pool (poolToUse)
{
    values.resize (pool, sizeDoubles);
}

void OverlapBuffer::shiftIfNeeded (int32_t& position)
{
    if (position < twoN)
        return;
    double* buffer = data ();
    // With n = 4, position 9 and heldEnd 14, five doubles move to the front and 5 to 13 are
    // zeroed. The rest was zero already.
    const int32_t kept = std::max (heldEnd - position, 0);
    if (kept > 0)
        std::memmove (buffer, buffer + position, static_cast<size_t> (kept) * sizeof (double));
    zeroDoubles (buffer + kept, heldEnd - kept);
    heldEnd = kept;
    position = 0;
}

void OverlapBuffer::addBlock (const double* block, int32_t position)
{
    const int32_t count = std::min (twoN, sizeDoubles - position);
    dsp::addVectors (block, data () + position, count);
    heldEnd = std::max (heldEnd, position + count);
}

void OverlapBuffer::drainInto (double* output, int32_t count, int32_t& position)
{
    // Past heldEnd there are only zeros, so adding stops there, yet the position still advances by
    // the full count.
    const int32_t held = std::min (count, heldEnd - position);
    if (held > 0 && output != nullptr)
        dsp::addVectors (data () + position, output, held);
    position += count;
}

void OverlapBuffer::clear ()
{
    zeroDoubles (data (), sizeDoubles);
    heldEnd = 0;
}

BlockOverlap::BlockOverlap (const CountedRef<MemoryPool>& poolToUse, int32_t blockLength)
    : n (blockLength)
    , pool (poolToUse)
{
    values.resize (pool, halves * n);
}

void BlockOverlap::add (const double* block)
{
    // With outputHalf 2, half 0 is kept and half 1 is spare. The half being output is not touched,
    // which lets addAhead run in mid-block.
    const int32_t kept = (outputHalf + 1) % halves;
    const int32_t spare = (outputHalf + 2) % halves;
    if (block != nullptr)
    {
        dsp::addVectors (block, half (kept), n);
        std::memcpy (half (spare), block + n, static_cast<size_t> (n) * sizeof (double));
        zeroHalf[kept] = false;
        zeroHalf[spare] = false;
    }
    else if (!zeroHalf[spare])
    {
        // The spare still holds samples already output, and the next block will be added onto it.
        // The kept half stays, since the previous block's tail must still sound.
        zeroDoubles (half (spare), n);
        zeroHalf[spare] = true;
    }
}

void BlockOverlap::startBlock (const double* block)
{
    if (!aheadAdded)
        add (block);
    // Cleared at each start, so that one addAhead stands in for exactly one add.
    aheadAdded = false;
    outputHalf = (outputHalf + 1) % halves;
    position = 0;
}

void BlockOverlap::addAhead (const double* block)
{
    if (aheadAdded)
        return;
    add (block);
    aheadAdded = true;
}

void BlockOverlap::drainInto (double* output, int32_t count)
{
    // With n = 64, position 60 and count 10, four samples are added and the position stops at 64
    // until the next start.
    const int32_t drained = std::min (count, n - position);
    if (drained > 0 && !zeroHalf[outputHalf] && output != nullptr)
        dsp::addVectors (half (outputHalf) + position, output, drained);
    position += std::max (drained, 0);
}

void BlockOverlap::clear ()
{
    zeroDoubles (values.data (), halves * n);
    for (bool& zero : zeroHalf)
        zero = true;
    outputHalf = 0;
    aheadAdded = false;
}
