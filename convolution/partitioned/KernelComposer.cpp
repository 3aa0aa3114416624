#include "convolution/partitioned/KernelComposer.h"

#include "convolution/engine/SlotTable.h"

#include "platform/dsp/DspFft.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <cstring>
#include <string>

int64_t KernelComposer::transformSizeFor (int32_t kernelLength, int32_t slotCount)
{
    // Room for the linear convolution of slotCount + 1 sequences of L
    // samples: no wrap-around. In 64 bits: 2^21 samples with 32 slots
    // need 2^27 points.
    const int64_t needed = static_cast<int64_t> (std::max (kernelLength, 1) - 1) * (std::max (slotCount, 0) + 1) + 1;
    int64_t size = 2;
    while (size < needed)
        size *= 2;
    return size;
}

bool KernelComposer::fitsTransform (const SlotTable* slots, int32_t kernelLength, int16_t first, int16_t last)
{
    return transformSizeFor (kernelLength, usableSlotCount (slots, first, last)) <= FftPlan::largestSize;
}

KernelComposer::KernelComposer (const CountedRef<MemoryPool>& poolReference, SlotTable* slots, int32_t length, EventLock* lock,
    ComposerKind kind, int16_t first, int16_t last, int32_t index)
    : WorkerThread ("KernelComposer")
    , pool (poolReference)
    , slotTable (slots)
    , wakeEvent (new EventHandle ())
    , moduleLock (lock)
    , kernelLength (length)
    , composerIndex (index)
    , firstSlot (first)
    , lastSlot (last)
{
    wakeEvent->reset ();
    composeFlag = slotTable != nullptr && firstSlot >= 0;
    threadedFlag = composeFlag && kind != ComposerKind::inCaller && moduleLock != nullptr;
    preparedFlag = threadedFlag && kind == ComposerKind::preparedOnThread;
    if (composeFlag)
    {
        // Refused before anything is allocated: two buffers of a size no
        // plan can take would only waste memory (gigabytes for long kernels
        // with many slots).
        const int64_t size = transformSizeFor (kernelLength, usableSlotCount (slotTable, firstSlot, lastSlot));
        if (size > FftPlan::largestSize)
            throw Text ("Kernel composer: a transform of ") + Text (std::to_string (size)) + " points refused";
        transformSamples = static_cast<int32_t> (size);
        bufferA.resize (pool, transformSamples);
        bufferB.resize (pool, transformSamples);
        plan = makeCounted<FftPlan> (pool);
        plan->init (transformSamples);
    }
    if (threadedFlag)
        resume ();
}

KernelComposer::~KernelComposer ()
{
    requestStop ();
    stopAndJoin ();
}

void KernelComposer::requestStop ()
{
    WorkerThread::requestStop ();
    wakeEvent->set ();
}

// The slots r0..r1 that exist in the table. Slot numbers come from program
// files: the range is cut to the table at both ends, so that a huge last
// slot cannot ask for a huge transform.
int32_t KernelComposer::usableSlotCount (const SlotTable* slotTable, int16_t firstSlot, int16_t lastSlot)
{
    if (slotTable == nullptr || firstSlot < 0)
        return 0;
    const int32_t last = std::min<int32_t> (lastSlot, slotTable->slotCount () - 1);
    return std::max<int32_t> (0, last - firstSlot + 1);
}

void KernelComposer::registerStage (const CountedRef<PartitionStage>& stage, int32_t partitionSize, int32_t endPartition)
{
    auto* registration = new StageRegistration ();
    registration->length
        = static_cast<int32_t> (std::min<int64_t> (static_cast<int64_t> (partitionSize) * endPartition, kernelLength));
    registration->stage = stage;
    if (partitionSize > largestPartition)
    {
        largestPartition = partitionSize;
        gateStage = stage.get ();
    }
    if (preparedFlag)
        registration->hasPreparedSet = stage->newKernelSet (registration->preparedSet, registration->preparedPlan);
    registrations.append (registration);
}

// A stage with a prepared set (prepared kind only) copies its spectra;
// the others take the kernel samples.
bool KernelComposer::load (const double* kernel)
{
    if (gateStage == nullptr || !gateStage->acquireRow (composerIndex))
        return false;
    EventLock::Scoped hold (registrations.arrayLock ());
    for (int32_t r = 0; r < registrations.slotsUnlocked ().size (); ++r)
    {
        StageRegistration* registration = registrations.atUnlocked (r);
        if (registration->hasPreparedSet)
            registration->stage->copyKernelSet (registration->preparedSet, composerIndex);
        else
            registration->stage->loadKernelRow (composerIndex, kernel, registration->length);
    }
    return true;
}

void KernelComposer::storeKernel (const double* kernel)
{
    double* b = bufferB.data ();
    const int32_t copied = kernel != nullptr ? std::min (kernelLength, transformSamples) : 0;
    if (copied > 0)
        std::memcpy (b, kernel, static_cast<size_t> (copied) * sizeof (double));
    std::fill (b + copied, b + transformSamples, 0.0);
}

void KernelComposer::compose ()
{
    double* a = bufferA.data ();
    double* b = bufferB.data ();
    const int32_t n = transformSamples;
    plan->forward (b);
    composedOnce = true;
    int64_t shift = 0;
    for (int32_t s = firstSlot; s <= lastSlot && s < slotTable->slotCount (); ++s)
    {
        SlotTable::Slot& slot = slotTable->slotAt (static_cast<int16_t> (s));
        EventLock::Scoped hold (slot.lock);
        if (!slot.written || slot.buffer.isEmpty ())
            continue;
        const ChannelBufferSet& set = *slot.buffer;
        // Never read beyond what the buffer holds, whatever the slot says.
        const int64_t available = std::min<int64_t> (slot.length, set.frames ());
        if (available <= 0)
            continue;
        const double* source = set.channel (composerIndex < set.channels () ? composerIndex : 0);
        // The slot's samples from its offset d on land at max(d, 0); a
        // negative offset skips -d samples of the source. Parts outside the
        // source or beyond L stay zero.
        const int64_t d = slot.offset;
        const int64_t f = std::max<int64_t> (d, 0);
        const int64_t sourceStart = f - d;
        const int64_t e = std::max<int64_t> (0, std::min<int64_t> (kernelLength - f, available - sourceStart));
        std::fill (a, a + n, 0.0);
        if (e > 0)
            std::memcpy (a + f, source + sourceStart, static_cast<size_t> (e) * sizeof (double));
        plan->forward (a);
        dsp::multiplySpectraInPlace (a, b, n);
        if (slotTable->syncOffset ())
            shift += slot.value;
    }
    plan->inverse (b);
    // The composed kernel starts shift samples into B; move it to the start,
    // with zeros for whatever lies outside the transform.
    if (shift != 0)
    {
        const int64_t first = std::clamp<int64_t> (-shift, 0, kernelLength); // leading zeros
        const int64_t sourceFirst = std::max<int64_t> (shift, 0);
        const int64_t count = std::max<int64_t> (0, std::min<int64_t> (kernelLength - first, n - sourceFirst));
        if (count > 0)
            std::memmove (b + first, b + sourceFirst, static_cast<size_t> (count) * sizeof (double));
        std::fill (b, b + first, 0.0);
        std::fill (b + first + count, b + n, 0.0);
    }
}

void KernelComposer::composeAndTransform ()
{
    compose ();
    EventLock::Scoped hold (registrations.arrayLock ());
    for (int32_t r = 0; r < registrations.slotsUnlocked ().size (); ++r)
    {
        StageRegistration* registration = registrations.atUnlocked (r);
        if (registration->hasPreparedSet)
            registration->stage->transformKernel (bufferB.data (), registration->length, registration->preparedSet);
    }
}

void KernelComposer::composeStep ()
{
    if (preparedFlag)
        composeAndTransform ();
    else
        compose ();
}

bool KernelComposer::submit (const double* kernel, bool now)
{
    if (!composeFlag)
        return load (kernel);
    if (!composerLock.tryAcquire ())
        return false; // composing: the caller submits again
    forgetIfAsked ();
    bool accepted = false;
    if (!jobPending.load (std::memory_order_acquire))
    {
        storeKernel (kernel);
        const bool deferred = threadedFlag && composedOnce && !now;
        if (deferred)
        {
            composedReady.store (false, std::memory_order_release);
            jobPending.store (true, std::memory_order_release);
            accepted = true;
        }
        else
        {
            composeStep ();
            accepted = load (bufferB.data ());
        }
    }
    composerLock.release ();
    if (jobPending.load (std::memory_order_acquire))
        wakeEvent->set ();
    return accepted;
}

void KernelComposer::forgetComposition ()
{
    forgetRequested.store (true, std::memory_order_release);
    if (!composerLock.tryAcquire ())
        return; // composing: the composer thread forgets when it is done
    forgetIfAsked ();
    composerLock.release ();
}

void KernelComposer::forgetIfAsked ()
{
    if (!forgetRequested.exchange (false, std::memory_order_acq_rel))
        return;
    composedOnce = false;
    jobPending.store (false, std::memory_order_release);
    composedReady.store (false, std::memory_order_release);
    if (composeFlag)
        std::fill (bufferB.data (), bufferB.data () + transformSamples, 0.0);
}

void KernelComposer::run ()
{
    while (!isStopping ())
    {
        // A composition whose load found no free kernel set is retried
        // soon: the audio thread frees sets as its blocks end.
        const uint32_t waitMillis = composedReady.load (std::memory_order_acquire) ? 1 : 100;
        const bool woken = wakeEvent->wait (waitMillis);
        if (isStopping ())
            break;
        if (!woken && !composedReady.load (std::memory_order_acquire))
            continue;

        composerLock.acquire ();
        if (isStopping ())
        {
            composerLock.release ();
            break;
        }
        if (jobPending.load (std::memory_order_acquire) && !composedReady.load (std::memory_order_acquire))
        {
            composeStep ();
            composedReady.store (true, std::memory_order_release);
        }
        forgetIfAsked ();
        composerLock.release ();

        moduleLock->acquire ();
        if (isStopping ())
        {
            moduleLock->release ();
            break;
        }
        // A reset since the composition asked to forget it: the next pass
        // drops it under the composer's lock.
        if (!forgetRequested.load (std::memory_order_acquire) && jobPending.load (std::memory_order_acquire)
            && composedReady.load (std::memory_order_acquire) && load (bufferB.data ()))
        {
            composedReady.store (false, std::memory_order_release);
            jobPending.store (false, std::memory_order_release);
        }
        wakeEvent->reset ();
        moduleLock->release ();
    }
}
