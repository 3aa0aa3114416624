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
    fftPlan->init (2 * n);
    values.resize (pool, transforms ? 2 * n : n);
}

void SpectrumBuffer::toSpectrum ()
{
    if (!holdsSamplesFlag || !transforms)
        return;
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

void SpectrumBuffer::loadKernelSamples (const double* kernel, int32_t length, int32_t start)
{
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
    const int32_t newLength = std::max (blocks, 0) + partitions;
    buffers.resize (0);
    ringLength = 0;
    CountedArray<CountedRef<SpectrumBuffer>> made (static_cast<uint32_t> (std::max (newLength, 0)));
    for (auto& buffer : made)
        buffer = makeCounted<SpectrumBuffer> (pool, n, fftPlan);
    buffers = std::move (made);
    ringLength = newLength;
}

void SpectrumRing::clear ()
{
    for (auto& buffer : buffers)
        buffer->clear ();
}

int64_t SpectrumRing::poolBytes () const
{
    int64_t bytes = 0;
    for (const auto& buffer : buffers)
        bytes += buffer->poolBytes ();
    return bytes;
}

OverlapBuffer::OverlapBuffer (const CountedRef<MemoryPool>& poolToUse, int32_t blockLength, BlockStarts starts)
    : n (blockLength)
    , twoN (2 * blockLength)
    , sizeDoubles ((starts == BlockStarts::everyN ? 3 : 4) * blockLength)
    , pool (poolToUse)
{
    values.resize (pool, sizeDoubles);
}

void OverlapBuffer::shiftIfNeeded (int32_t& position)
{
    if (position < twoN)
        return;
    double* buffer = data ();
    const int32_t kept = sizeDoubles - position;
    std::memmove (buffer, buffer + position, static_cast<size_t> (std::max (kept, 0)) * sizeof (double));
    zeroDoubles (buffer + std::max (kept, 0), std::min (position, sizeDoubles));
    position = 0;
}

void OverlapBuffer::addBlock (const double* block, int32_t position)
{
    dsp::addVectors (block, data () + position, std::min (twoN, sizeDoubles - position));
}

void OverlapBuffer::addBlock (const double* block, int32_t count, int32_t position)
{
    dsp::addVectors (block, data () + position, count);
}

void OverlapBuffer::drainInto (double* output, int32_t count, int32_t& position)
{
    dsp::addVectors (data () + position, output, count);
    position += count;
}

void OverlapBuffer::clear () { zeroDoubles (data (), sizeDoubles); }
