#include "convolution/partitioned/KernelComposer.h"

#include "convolution/engine/SlotTable.h"
#include "platform/dsp/DspFft.h"
#include "platform/os/OsClock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

const double KernelComposer::mixPostMarker = 0.0;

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

KernelComposer::KernelComposer (const CountedRef<MemoryPool>& poolReference, SlotTable* slots, int32_t length, int16_t first,
    int16_t last, int32_t index, uint32_t longestIdleWaitMillis)
    : WorkerThread ("KernelComposer")
    , pool (poolReference)
    , slotTable (slots)
    , wakeEvent (new EventHandle ("composerWakeEvent"))
    , idleWait (longestIdleWaitMillis)
    , kernelLength (std::max (length, int32_t (1)))
    , composerIndex (index)
    , firstSlot (first)
    , lastSlot (last)
{
    wakeEvent->reset ();
    composeFlag = slotTable != nullptr && firstSlot >= 0;
    if (composeFlag)
    {
        // Refused before anything is allocated: two buffers of a size no
        // plan can take would only waste memory (gigabytes for long kernels
        // with many slots).
        const int64_t size = transformSizeFor (kernelLength, usableSlotCount (slotTable, firstSlot, lastSlot));
        if (size > FftPlan::largestSize)
            throw Text ("Kernel composer: a transform of ") + Text (std::to_string (size)) + " points refused";
        transformSamples = static_cast<int32_t> (size);
        // Short slot responses are composed directly (see compose); the
        // transform's buffers and plan are made by the first composition
        // that needs them, on the composer thread, not in a create.
        directTapBudget = directTapBudgetFor (kernelLength, usableSlotCount (slotTable, firstSlot, lastSlot), size);
        directBuffer.resize (pool, kernelLength + directTapBudget);
        slotTaps.assign (static_cast<size_t> (directTapBudget), 0.0);
        slotTapRanges.assign (static_cast<size_t> (std::max<int32_t> (usableSlotCount (slotTable, firstSlot, lastSlot), 0)), {});
    }
    else
        transformSamples = kernelLength;
}

int64_t KernelComposer::poolBytes () const
{
    return directBuffer.poolBytes () + threadMadeBytes.load (std::memory_order_acquire);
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

void KernelComposer::start () { resume (); }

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
    registrations.append (registration);
    EventLock::Scoped hold (registrations.arrayLock ());
    shortestFirst.push_back (registrations.slotsUnlocked ().size () - 1);
    std::stable_sort (shortestFirst.begin (), shortestFirst.end (),
        [this] (int32_t a, int32_t b) { return registrations.atUnlocked (a)->length < registrations.atUnlocked (b)->length; });
}

// The event is set only for a composer in its long idle wait. While
// kernels move the composer polls (see run): setting the event then would
// make the audio thread take the event's mutex, which the polling thread
// takes too, or wake it onto the audio thread's core (either cost posting
// calls milliseconds on a busy machine at normal priority). The seq_cst
// pairs (requestPending here, listening in run) make one side see the
// other: a composer that stops listening after this read finds the post.
void KernelComposer::submit (const double* kernel)
{
    requestedKernel.store (kernel, std::memory_order_seq_cst); // see holdRequestedKernel
    postCount.fetch_add (1, std::memory_order_acq_rel);
    requestPending.store (true, std::memory_order_seq_cst);
    if (!listening.load (std::memory_order_seq_cst))
        wakeEvent->set ();
}

// The mix goes through its own record (see mixRecords); the post itself is
// an ordinary one with a marker for its kernel, so that mixes and kernels
// keep one order: the newest post wins.
void KernelComposer::submitMix (const KernelMix& mix)
{
    mixRecords[mixWriteIndex] = mix;
    mixWriteIndex = mixMiddle.exchange (mixWriteIndex | mixFreshFlag, std::memory_order_acq_rel) & ~mixFreshFlag;
    submit (&mixPostMarker);
}

bool KernelComposer::deliver (const double* kernel, uint32_t timeoutMillis)
{
    KernelComposer* const self = this;
    bool delivered = false;
    return deliverAll (&self, &kernel, &delivered, 1, timeoutMillis);
}

bool KernelComposer::deliverAll (KernelComposer* const* composers, const double* const* kernels, bool* delivered, int32_t count,
    uint32_t timeoutMillis, const KernelMix* const* mixes, const std::function<void ()>& whileWaiting)
{
    std::vector<int64_t> before (static_cast<size_t> (std::max (count, 0)));
    for (int32_t i = 0; i < count; ++i)
    {
        before[static_cast<size_t> (i)] = composers[i]->publishedCount ();
        delivered[i] = false;
        if (mixes != nullptr && mixes[i] != nullptr)
            composers[i]->submitMix (*mixes[i]);
        else
            composers[i]->submit (kernels[i]);
    }
    for (uint32_t waited = 0;; ++waited)
    {
        bool all = true;
        for (int32_t i = 0; i < count; ++i)
        {
            KernelComposer& composer = *composers[i];
            composer.markCallerSettled (); // the caller keeps the buffers unchanged while it waits here
            delivered[i] = delivered[i] || (composer.publishedCount () > before[static_cast<size_t> (i)] && composer.isIdle ());
            all = all && delivered[i];
        }
        if (all || waited >= timeoutMillis)
            return all;
        if (whileWaiting)
            whileWaiting ();
        os::sleepMillis (1);
    }
}

void KernelComposer::forgetComposition ()
{
    requestPending.store (false, std::memory_order_release);
    generation.fetch_add (1, std::memory_order_acq_rel);
}

void KernelComposer::storeKernel (const double* kernel)
{
    double* b = directBuffer.data ();
    const int32_t copied = kernel != nullptr ? kernelLength : 0;
    if (copied > 0)
        std::memcpy (b, kernel, static_cast<size_t> (copied) * sizeof (double));
    std::fill (b + copied, b + directBuffer.count (), 0.0);
}

// The direct form costs L multiply-adds per tap, a transform about N log2 N
// each, of which a composition runs one per slot and two more: the slots'
// taps are composed directly up to the count at which the two cost the
// same (and at most maxDirectTaps, the room kept for them).
int32_t KernelComposer::directTapBudgetFor (int32_t kernelLength, int32_t slotCount, int64_t transformSize)
{
    const double bits = std::log2 (static_cast<double> (std::max<int64_t> (transformSize, 2)));
    const double transformCost = static_cast<double> (slotCount + 2) * static_cast<double> (transformSize) * bits;
    const double taps = transformCost / static_cast<double> (std::max (kernelLength, int32_t (1)));
    return static_cast<int32_t> (std::clamp (taps, 1.0, static_cast<double> (maxDirectTaps)));
}

void KernelComposer::makeTransformBuffers ()
{
    if (plan)
        return;
    bufferA.resize (pool, transformSamples);
    bufferB.resize (pool, transformSamples);
    CountedRef<FftPlan> made = makeCounted<FftPlan> (pool, FftPlan::Layout::layer);
    made->init (transformSamples);
    plan = made;
    threadMadeBytes.fetch_add (bufferA.poolBytes () + bufferB.poolBytes () + plan->poolBytes (), std::memory_order_acq_rel);
}

// Under each slot's lock, its response as taps (its offset as leading
// zeros) into slotTaps; false when they do not all fit the direct budget.
bool KernelComposer::gatherSlotTaps (int64_t& shift, bool& silenced)
{
    shift = 0;
    silenced = false;
    int32_t used = 0;
    for (auto& range : slotTapRanges)
        range = {};
    for (int32_t s = firstSlot; s <= lastSlot && s < slotTable->slotCount (); ++s)
    {
        SlotTable::Slot& slot = slotTable->slotAt (static_cast<int16_t> (s));
        EventLock::Scoped hold (slot.lock);
        if (!slot.written || slot.buffer.isEmpty ())
            continue;
        const ChannelBufferSet& set = *slot.buffer;
        const int64_t available = std::min<int64_t> (slot.length, set.frames ());
        if (available <= 0)
            continue;
        const double* source = set.channel (composerIndex < set.channels () ? composerIndex : 0);
        const int64_t d = slot.offset;
        const int64_t f = std::max<int64_t> (d, 0);
        const int64_t sourceStart = f - d;
        const int64_t e = std::max<int64_t> (0, std::min<int64_t> (kernelLength - f, available - sourceStart));
        if (slotTable->syncOffset ())
            shift += slot.value;
        if (e == 0)
        {
            silenced = true; // a factor of zeros: the composition is silence
            continue;
        }
        if (f + e > directTapBudget - used)
            return false;
        double* taps = slotTaps.data () + used;
        std::fill (taps, taps + f, 0.0);
        std::memcpy (taps + f, source + sourceStart, static_cast<size_t> (e) * sizeof (double));
        slotTapRanges[static_cast<size_t> (s - firstSlot)] = { used, static_cast<int32_t> (f + e) };
        used += static_cast<int32_t> (f + e);
    }
    return true;
}

// The kernel in the direct buffer convolved with each slot's taps in place,
// from the end backwards (each output reads only inputs at or before it,
// which are not yet overwritten); the full convolution fits the buffer.
const double* KernelComposer::composeDirect (int64_t shift, bool silenced)
{
    double* y = directBuffer.data ();
    const int64_t size = directBuffer.count ();
    if (silenced)
        std::fill (y, y + size, 0.0);
    int64_t length = kernelLength; // samples that may be nonzero
    for (const auto& range : slotTapRanges)
    {
        if (silenced || range.count <= 0)
            continue;
        const double* h = slotTaps.data () + range.first;
        const int64_t m = range.count;
        const int64_t full = std::min<int64_t> (length + m - 1, size);
        auto output = [&] (int64_t i)
        {
            const int64_t kFirst = std::max<int64_t> (0, i - (length - 1));
            const int64_t kLast = std::min<int64_t> (m - 1, i);
            double sum = 0.0;
            for (int64_t k = kFirst; k <= kLast; ++k)
                sum += h[k] * y[i - k];
            return sum;
        };
        int64_t i = full - 1;
        for (; i >= length; --i) // the tail beyond the input
            y[i] = output (i);
        // Where every tap meets input, four outputs at once (four
        // independent sums); all are read before any is written.
        for (; i - 3 >= m - 1; i -= 4)
        {
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            for (int64_t k = 0; k < m; ++k)
            {
                const double tap = h[k];
                s0 += tap * y[i - k];
                s1 += tap * y[i - 1 - k];
                s2 += tap * y[i - 2 - k];
                s3 += tap * y[i - 3 - k];
            }
            y[i] = s0;
            y[i - 1] = s1;
            y[i - 2] = s2;
            y[i - 3] = s3;
        }
        for (; i >= 0; --i)
            y[i] = output (i);
        length = full;
    }
    applyShift (y, size, shift);
    return y;
}

// The composed kernel starts shift samples into the n samples at b; move
// it to the start, with zeros for whatever lies outside them.
void KernelComposer::applyShift (double* b, int64_t n, int64_t shift) const
{
    if (shift == 0)
        return;
    const int64_t first = std::clamp<int64_t> (-shift, 0, kernelLength); // leading zeros
    const int64_t sourceFirst = std::max<int64_t> (shift, 0);
    const int64_t count = std::max<int64_t> (0, std::min<int64_t> (kernelLength - first, n - sourceFirst));
    if (count > 0)
        std::memmove (b + first, b + sourceFirst, static_cast<size_t> (count) * sizeof (double));
    std::fill (b, b + first, 0.0);
    std::fill (b + first + count, b + n, 0.0);
}

// Under the slot's lock: the slot's response as composition factor in a
// (zero-padded to N) and its value; false for a slot that adds nothing.
bool KernelComposer::copySlotResponse (SlotTable::Slot& slot, double* a, int32_t& value) const
{
    EventLock::Scoped hold (slot.lock);
    if (!slot.written || slot.buffer.isEmpty ())
        return false;
    const ChannelBufferSet& set = *slot.buffer;
    // Never read beyond what the buffer holds, whatever the slot says.
    const int64_t available = std::min<int64_t> (slot.length, set.frames ());
    if (available <= 0)
        return false;
    const double* source = set.channel (composerIndex < set.channels () ? composerIndex : 0);
    // The slot's samples from its offset d on land at max(d, 0); a negative
    // offset skips -d samples of the source. Parts outside the source or
    // beyond L stay zero.
    const int64_t d = slot.offset;
    const int64_t f = std::max<int64_t> (d, 0);
    const int64_t sourceStart = f - d;
    const int64_t e = std::max<int64_t> (0, std::min<int64_t> (kernelLength - f, available - sourceStart));
    std::fill (a, a + transformSamples, 0.0);
    if (e > 0)
        std::memcpy (a + f, source + sourceStart, static_cast<size_t> (e) * sizeof (double));
    value = slot.value;
    return true;
}

const double* KernelComposer::compose ()
{
    int64_t shift = 0;
    bool silenced = false;
    if (gatherSlotTaps (shift, silenced))
        return composeDirect (shift, silenced);
    makeTransformBuffers ();
    double* a = bufferA.data ();
    double* b = bufferB.data ();
    const int32_t n = transformSamples;
    std::memcpy (b, directBuffer.data (), static_cast<size_t> (kernelLength) * sizeof (double));
    std::fill (b + kernelLength, b + n, 0.0);
    plan->forward (b);
    noteTransformed (n);
    shift = 0;
    for (int32_t s = firstSlot; s <= lastSlot && s < slotTable->slotCount (); ++s)
    {
        if (isStopping ())
            return b; // a module being destroyed: nothing of this is published
        int32_t value = 0;
        if (!copySlotResponse (slotTable->slotAt (static_cast<int16_t> (s)), a, value))
            continue;
        // The transform runs after the slot's lock is released: a writer of
        // the slot (another engine's audio thread) waits only for the copy.
        plan->forward (a);
        noteTransformed (n);
        dsp::multiplySpectraInPlace (a, b, n);
        if (slotTable->syncOffset ())
            shift += value;
    }
    plan->inverse (b);
    noteTransformed (n);
    applyShift (b, n, shift);
    return b;
}

bool KernelComposer::takeNewestKernel (const double*& kernel, uint32_t& jobGeneration)
{
    jobGeneration = generation.load (std::memory_order_acquire);
    // Before any read of the caller's buffer: a later post shows.
    jobPostCount = postCount.load (std::memory_order_acquire);
    kernel = holdRequestedKernel ();
    jobStartMicros = std::max<uint64_t> (os::microsecondClock (), 1);
    readSettled = true;
    jobIsMix = false;
    if (kernel == &mixPostMarker)
    {
        // The sources stay unchanged while their mix may be read: no
        // verdict on the read is needed. A mix of nothing is silence.
        kernel = nullptr;
        return takeNewestMix () && !isStopping ();
    }
    if (kernel == nullptr || !composeFlag)
        return true; // the stages read the caller's buffer themselves
    // Composing reads the caller's buffer once, here, and judges the read
    // before composing: a composition is never thrown away for a newer
    // kernel.
    storeKernel (kernel);
    noteCallerRead ();
    const CopyState state = retryRead ? CopyState::settled : awaitCallAfterRead (jobGeneration);
    if (state == CopyState::superseded)
    {
        nextReadIsRetry = true;
        retakeNewest = true;
    }
    if (state != CopyState::settled)
        return false;
    try
    {
        kernel = compose ();
    }
    catch (...)
    {
        return false; // the pool ran out making the transform's buffers: this kernel is dropped
    }
    return !isStopping ();
}

bool KernelComposer::takeNewestMix ()
{
    if ((mixMiddle.load (std::memory_order_acquire) & mixFreshFlag) != 0)
        mixReadIndex = mixMiddle.exchange (mixReadIndex, std::memory_order_acq_rel) & ~mixFreshFlag;
    const KernelMix& mix = mixRecords[mixReadIndex];
    const uint64_t stamp = slotStamp ();
    jobSourceCount = 0;
    try
    {
        for (int32_t j = 0; j < std::min (mix.count, KernelMix::maxSources); ++j)
        {
            if (mix.sources[j] == nullptr || mix.weights[j] == 0.0)
                continue; // adds nothing
            SourceSpectra* entry = sourceSpectraFor (mix.sources[j], stamp, mix, jobSources, jobSourceCount);
            if (isStopping ())
                return false;
            jobSources[jobSourceCount] = entry;
            jobWeights[jobSourceCount] = mix.weights[j];
            ++jobSourceCount;
        }
    }
    catch (...)
    {
        // The pool ran out making a source's spectra: this kernel is
        // dropped, as kernels are whenever they cannot be made.
        jobSourceCount = 0;
        return false;
    }
    jobIsMix = jobSourceCount > 0;
    return true;
}

KernelComposer::SourceSpectra* KernelComposer::sourceSpectraFor (
    const double* source, uint64_t stamp, const KernelMix& mix, const SourceSpectra* const* inUse, int32_t inUseCount)
{
    for (SourceSpectra& entry : sourceSpectra)
        if (entry.filled && entry.source == source && entry.slotStamp == stamp && entry.mixStamp == mix.stamp)
        {
            entry.lastUse = ++sourceUseClock;
            return &entry;
        }
    auto usedByJob = [&] (const SourceSpectra& entry)
    { return std::find (inUse, inUse + inUseCount, &entry) != inUse + inUseCount; };
    // The entry this source had, else an empty one, else the one used
    // longest ago; never one the mix in hand uses (a mix names at most as
    // many sources as there are entries).
    SourceSpectra* chosen = nullptr;
    for (SourceSpectra& entry : sourceSpectra)
        if (chosen == nullptr && entry.source == source && !usedByJob (entry))
            chosen = &entry;
    auto age = [] (const SourceSpectra& entry) { return entry.filled ? entry.lastUse + 1 : 0; };
    for (SourceSpectra& entry : sourceSpectra)
        if (!usedByJob (entry) && (chosen == nullptr || (chosen->source != source && age (entry) < age (*chosen))))
            chosen = &entry;
    fillSourceSpectra (*chosen, source, stamp, mix);
    chosen->lastUse = ++sourceUseClock;
    return chosen;
}

const double* KernelComposer::windowedSource (const double* source, const KernelWindow& window)
{
    if (window.length < 0)
        return source;
    if (windowBuffer.count () != kernelLength)
    {
        windowBuffer.resize (pool, kernelLength);
        threadMadeBytes.fetch_add (windowBuffer.poolBytes (), std::memory_order_acq_rel);
    }
    double* w = windowBuffer.data ();
    std::copy (source, source + kernelLength, w);
    // As the window operation applies them: the head's gains, then the
    // gains of the samples that end at the window's length.
    const int32_t fadeIn = window.fadeIn != nullptr ? std::min (window.fadeInCount, kernelLength) : 0;
    for (int32_t i = 0; i < fadeIn; ++i)
        w[i] *= window.fadeIn[i];
    const int32_t fadeOut = window.fadeOut != nullptr ? std::max (window.fadeOutCount, 0) : 0;
    const int64_t tailStart = static_cast<int64_t> (window.length) - fadeOut;
    for (int32_t j = 0; j < fadeOut; ++j)
        if (tailStart + j >= 0 && tailStart + j < kernelLength)
            w[tailStart + j] *= window.fadeOut[j];
    return w;
}

void KernelComposer::fillSourceSpectra (SourceSpectra& entry, const double* source, uint64_t stamp, const KernelMix& mix)
{
    entry.filled = false;
    entry.source = nullptr;
    EventLock::Scoped hold (registrations.arrayLock ());
    const int32_t count = registrations.slotsUnlocked ().size ();
    while (static_cast<int32_t> (entry.sets.size ()) < count)
    {
        entry.sets.push_back (registrations.atUnlocked (static_cast<int32_t> (entry.sets.size ()))->stage->makeDetachedKernelSet ());
        if (const KernelSet* made = entry.sets.back ().get ())
            threadMadeBytes.fetch_add (made->poolBytes (), std::memory_order_acq_rel);
    }
    const double* kernel = windowedSource (source, mix.window);
    if (composeFlag)
    {
        storeKernel (kernel);
        kernel = compose ();
    }
    for (int32_t r = 0; r < count; ++r)
    {
        KernelSet* set = entry.sets[static_cast<size_t> (r)].get ();
        if (set == nullptr)
            continue;
        const int32_t length = registrations.atUnlocked (r)->length;
        set->loadKernel (kernel, length);
        set->transformPartitions ();
        noteTransformed (2 * static_cast<int64_t> (length));
    }
    entry.source = source;
    entry.slotStamp = stamp;
    entry.mixStamp = mix.stamp;
    entry.filled = !isStopping ();
}

uint64_t KernelComposer::slotStamp () const
{
    if (!composeFlag)
        return 0;
    uint64_t stamp = slotTable->syncOffset () ? 1 : 0;
    for (int32_t s = firstSlot; s <= lastSlot && s < slotTable->slotCount (); ++s)
        stamp += 2 * slotTable->slotAt (static_cast<int16_t> (s)).changes.load (std::memory_order_acquire);
    return stamp;
}

// The kernel is marked held before it is read, and taken only if it is
// still the newest post after the mark: a caller that posted a newer one
// checks mayRead after its post (both seq_cst), so it either sees the mark
// or its post made this take retry. Either way it never writes a buffer
// read here.
const double* KernelComposer::holdRequestedKernel ()
{
    for (;;)
    {
        const double* kernel = requestedKernel.load (std::memory_order_seq_cst);
        heldKernel.store (kernel, std::memory_order_seq_cst);
        if (requestedKernel.load (std::memory_order_seq_cst) == kernel)
            return kernel;
    }
}

void KernelComposer::noteCallerRead ()
{
    readMarks = readMarksAfterCopy ();
    readSettled = false;
    retryRead = nextReadIsRetry;
    nextReadIsRetry = false;
}

KernelComposer::CopyState KernelComposer::awaitCallAfterRead (uint32_t jobGeneration)
{
    for (int32_t polls = 0;; ++polls)
    {
        const uint64_t marks = settledMarks.load (std::memory_order_acquire);
        const CopyState state = copyState ();
        if (state != CopyState::awaitingCall)
            return state;
        noteRest (marks);
        if (isStopping () || generation.load (std::memory_order_acquire) != jobGeneration)
            return CopyState::awaitingCall;
        pauseForCallStart (polls);
    }
}

// Short polls at first: the sooner a suspect read is known, the sooner its
// retry reads the buffer, right after the caller's post; a paused host
// then costs a poll per millisecond.
void KernelComposer::pauseForCallStart (int32_t polls)
{
    if (polls < shortPolls)
        os::sleepMicros (shortPollMicros);
    else
        os::sleepMillis (retryWaitMillis);
}

void KernelComposer::noteJobTime ()
{
    if (jobStartMicros == 0)
        return;
    const int64_t micros = static_cast<int64_t> (os::microsecondClock () - jobStartMicros);
    jobStartMicros = 0;
    jobCount.fetch_add (1, std::memory_order_relaxed);
    jobTotalMicros.fetch_add (micros, std::memory_order_relaxed);
    if (micros > jobLongestMicros.load (std::memory_order_relaxed))
        jobLongestMicros.store (micros, std::memory_order_relaxed);
}

KernelComposer::JobTimes KernelComposer::jobTimes () const
{
    JobTimes times;
    times.jobs = jobCount.load (std::memory_order_relaxed);
    times.totalMicros = jobTotalMicros.load (std::memory_order_relaxed);
    times.longestMicros = jobLongestMicros.load (std::memory_order_relaxed);
    return times;
}

bool KernelComposer::hasCopiesInHand ()
{
    for (int32_t r = 0; r < registrations.slotsUnlocked ().size (); ++r)
        if (registrations.atUnlocked (r)->claimed)
            return true;
    return false;
}

bool KernelComposer::claimAndCopyDueStages (const double* kernel, uint32_t jobGeneration)
{
    if (jobIsMix)
    {
        mixAndPublishDueStages (jobGeneration);
        return false; // a mix reads no caller's buffer
    }
    bool readCaller = false;
    // Every due stage copies its range before any transform, so that all
    // of them take the kernel as it was at one moment.
    for (int32_t r = 0; r < registrations.slotsUnlocked ().size (); ++r)
    {
        StageRegistration* registration = registrations.atUnlocked (r);
        if (!registration->due)
            continue;
        // A reset since the kernel was posted drops what is left of it.
        if (generation.load (std::memory_order_acquire) != jobGeneration)
        {
            registration->due = false;
            continue;
        }
        if (!registration->stage->claimKernel (composerIndex, KernelFill::wholeKernel))
            continue; // blocks still hold every set of this stage: it stays due
        registration->stage->setClaimedKernelSerial (composerIndex, jobPostCount);
        registration->claimed = true;
        registration->transformed = false;
        registration->stage->copyKernel (composerIndex, kernel, registration->length);
        readCaller = readCaller || (kernel != nullptr && !composeFlag);
    }
    return readCaller;
}

// A mix needs no verdict on a read: each stage's set is published as soon
// as it is mixed, the shortest stages first, so that the tail's mix (the
// kernel's whole spectrum, the most of the work) delays no other stage's
// new kernel.
void KernelComposer::mixAndPublishDueStages (uint32_t jobGeneration)
{
    for (const int32_t r : shortestFirst)
    {
        StageRegistration* registration = registrations.atUnlocked (r);
        if (!registration->due)
            continue;
        if (isStopping ())
            return; // the thread ends; nothing more is published
        if (!registration->stage->claimKernel (composerIndex, KernelFill::mix))
            continue; // blocks still hold every set of this stage: it stays due
        registration->stage->setClaimedKernelSerial (composerIndex, jobPostCount);
        mixSourceSpectra (*registration->stage, r);
        // A reset since the kernel was posted drops what is left of it (a
        // set claimed and not published stays free).
        if (generation.load (std::memory_order_acquire) == jobGeneration)
            registration->stage->publishKernel (composerIndex);
        registration->due = false;
    }
}

void KernelComposer::mixSourceSpectra (PartitionStage& stage, int32_t registrationIndex)
{
    const KernelSet* sets[KernelMix::maxSources] = {};
    for (int32_t j = 0; j < jobSourceCount; ++j)
    {
        const auto& kept = jobSources[j]->sets;
        sets[j] = registrationIndex < static_cast<int32_t> (kept.size ()) ? kept[static_cast<size_t> (registrationIndex)].get () : nullptr;
        if (sets[j] == nullptr)
            return; // a stage without kernel sets claims none either
    }
    stage.mixKernel (composerIndex, sets, jobWeights, jobSourceCount);
}

KernelComposer::JobState KernelComposer::publishWhereFree (const double* kernel, uint32_t jobGeneration)
{
    EventLock::Scoped hold (registrations.arrayLock ());
    const int32_t count = registrations.slotsUnlocked ().size ();
    // Copies in hand wait for their verdict; stages that found no free set
    // read the buffer in a later pass, judged on its own.
    if (!hasCopiesInHand () && claimAndCopyDueStages (kernel, jobGeneration))
        noteCallerRead ();
    for (int32_t r = 0; r < count; ++r)
    {
        StageRegistration* registration = registrations.atUnlocked (r);
        if (registration->claimed && !registration->transformed)
        {
            // Checked between the stages: an audio call seen early settles
            // the copies, so that a kernel posted during the long tail
            // transforms no longer drops them; a suspect copy is not
            // transformed further.
            if (copyState () == CopyState::superseded)
                break;
            if (isStopping ())
                return JobState::awaitingCall; // the thread ends; nothing is published
            registration->stage->transformKernel (composerIndex);
            noteTransformed (2 * static_cast<int64_t> (registration->length));
            registration->transformed = true;
        }
    }
    // After a reset nothing is published: no need to wait for the caller.
    const bool forgotten = generation.load (std::memory_order_acquire) != jobGeneration;
    const CopyState state = forgotten ? CopyState::settled : copyState ();
    if (state == CopyState::superseded)
    {
        dropClaimedCopies (); // the stages stay due; the newest kernel is read again, once
        nextReadIsRetry = true;
        retakeNewest = true;
        return JobState::retake;
    }
    if (state == CopyState::awaitingCall)
        return JobState::awaitingCall;
    bool waitingForSets = false;
    for (int32_t r = 0; r < count; ++r)
    {
        StageRegistration* registration = registrations.atUnlocked (r);
        if (registration->claimed)
        {
            registration->claimed = false;
            if (!forgotten)
                registration->stage->publishKernel (composerIndex);
            registration->due = false;
        }
        if (forgotten)
            registration->due = false;
        waitingForSets = waitingForSets || registration->due;
    }
    noteJobTime ();
    if (waitingForSets)
        return JobState::waitingForSets;
    if (jobIsMix)
        mixedCount.fetch_add (1, std::memory_order_acq_rel);
    published.fetch_add (1, std::memory_order_acq_rel);
    return JobState::done;
}

// The caller posts whatever it mixed into its buffer in the audio call
// after the mixing, before that call marks its start; so once a mark
// follows the read and no kernel was posted since this one was taken, no
// mixing met the read. The mark is loaded first: seeing it means seeing
// the posts before it. A retry read (one after a suspect read) needs the
// mark only. Settled stays settled: a kernel posted later is a newer one,
// taken after this one is published, not a write the copies met.
KernelComposer::CopyState KernelComposer::copyState ()
{
    if (readSettled)
        return CopyState::settled;
    const uint64_t marks = settledMarks.load (std::memory_order_acquire);
    if (!retryRead && postCount.load (std::memory_order_acquire) != jobPostCount)
        return CopyState::superseded;
    readSettled = marks > readMarks;
    return readSettled ? CopyState::settled : CopyState::awaitingCall;
}

// A read-modify-write with release: the copy's reads of the caller's
// buffer cannot move past it, so every mark it does not count comes after
// them.
uint64_t KernelComposer::readMarksAfterCopy () { return settledMarks.fetch_add (0, std::memory_order_acq_rel); }

// Sets claimed but not published stay free (no hold was taken): the next
// claim takes them again.
void KernelComposer::dropClaimedCopies ()
{
    for (int32_t r = 0; r < registrations.slotsUnlocked ().size (); ++r)
        registrations.atUnlocked (r)->claimed = false;
}

void KernelComposer::markAllDue ()
{
    EventLock::Scoped hold (registrations.arrayLock ());
    for (int32_t r = 0; r < registrations.slotsUnlocked ().size (); ++r)
    {
        registrations.atUnlocked (r)->due = true;
        registrations.atUnlocked (r)->claimed = false; // an older kernel's copy, never published
    }
}

void KernelComposer::run ()
{
    const double* kernel = nullptr;
    uint32_t jobGeneration = 0;
    JobState job = JobState::done;
    int32_t quietPolls = 0; // polls since the last post
    int32_t verdictPolls = 0; // polls while the copies in hand await a call
    while (!isStopping ())
    {
        // Copies in hand poll for the audio call that settles them; else
        // the thread polls while kernels move (or a kernel waits for sets)
        // and waits for the event when they rest; posts made while it
        // listens set none (see submit).
        const bool polls = job != JobState::done || quietPolls < listenPolls;
        if (!polls)
            listening.store (false, std::memory_order_seq_cst);
        if (job == JobState::awaitingCall)
            pauseForCallStart (verdictPolls++);
        else if (!requestPending.load (std::memory_order_seq_cst) && !retakeNewest)
            wakeEvent->wait (polls ? retryWaitMillis : idleWait);
        listening.store (true, std::memory_order_seq_cst);
        if (isStopping ())
            break;
        // Read before the post flag: whatever the calls counted here
        // posted shows below.
        const uint64_t marksAtPassStart = settledMarks.load (std::memory_order_acquire);
        wakeEvent->reset (); // a later submit sets it again; its flag is read below
        threadPriority.follow ();
        working.store (true, std::memory_order_release);
        quietPolls = requestPending.load (std::memory_order_acquire) ? 0 : std::min (quietPolls + 1, listenPolls);
        // Copies in hand are published before a newer kernel is taken. A
        // retake follows a suspect copy, which a post made suspect: the
        // post's flag may not show yet, its kernel does.
        const bool fresh
            = job != JobState::awaitingCall && (requestPending.exchange (false, std::memory_order_acq_rel) || retakeNewest);
        if (fresh)
        {
            retakeNewest = false;
            if (const std::function<void ()>* hook = takeHook.load (std::memory_order_acquire))
                (*hook) ();
            const bool taken = takeNewestKernel (kernel, jobGeneration);
            takenPosts.store (jobPostCount, std::memory_order_release);
            if (!taken)
            {
                // A suspect read (read again at once), a reset or a stop:
                // nothing of this kernel is due anywhere.
                job = JobState::done;
                working.store (retakeNewest, std::memory_order_release);
                if (!retakeNewest)
                    noteRest (marksAtPassStart);
                continue;
            }
            markAllDue ();
        }
        else if (job == JobState::done)
        {
            working.store (false, std::memory_order_release);
            noteRest (marksAtPassStart);
            continue;
        }
        // A stage whose sets blocks still hold all gets the kernel when one
        // is free (its previous kernel keeps playing meanwhile); the other
        // stages have it at once.
        if (job == JobState::waitingForSets)
            if (HeldSetsReleaser* releaser = heldSetsReleaser.load (std::memory_order_acquire))
                releaser->finishHeldJobsIfAudioIdle ();
        const JobState next = publishWhereFree (kernel, jobGeneration);
        if (next != JobState::awaitingCall || job != JobState::awaitingCall)
            verdictPolls = 0; // a new verdict to wait for, or none
        job = next;
        if (job == JobState::done)
            working.store (false, std::memory_order_release);
        // Done with a post pending is not at rest: the next pass takes it.
        if (job != JobState::retake && (job != JobState::done || !requestPending.load (std::memory_order_acquire)))
            noteRest (marksAtPassStart);
    }
}
