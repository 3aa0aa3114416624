#include "convolution/partitioned/KernelTable.h"

#include <algorithm>
#include <cstring>

namespace
{
int64_t slotOf (int32_t n, SpectrumBuffer::Holds holds) { return SpectrumStorage::slotDoubles (SpectrumBuffer::doublesFor (n, holds)); }
} // namespace

int64_t KernelSet::storageDoubles (int32_t partitionTotal, int32_t n, bool hasTimeCopies, int32_t firstPartition)
{
    const int64_t held = std::max (partitionTotal - std::max (firstPartition, int32_t (0)), int32_t (0));
    return held
        * (slotOf (n, SpectrumBuffer::Holds::samplesAndSpectrum) + (hasTimeCopies ? slotOf (n, SpectrumBuffer::Holds::samplesOnly) : 0));
}

KernelSet::KernelSet (const CountedRef<MemoryPool>& poolToUse, const CountedRef<FftPlan>& plan, int32_t index,
    int32_t partitionTotal, int32_t n, bool hasTimeCopies, int32_t row, int32_t firstPartition, SpectrumStorage* storage)
    : pool (poolToUse)
    , fftPlan (plan)
    , setIndex (index)
    , withTimeCopies (hasTimeCopies)
    , firstIndex (std::max (firstPartition, int32_t (0)))
    , rowIndex (row)
{
    const auto count = static_cast<uint32_t> (partitionTotal > 0 ? partitionTotal : 0);
    partitions.create (count);
    if (withTimeCopies)
        timeCopies.create (count);
    // In a storage the partitions come first, in a row, as the products
    // stream them; the time copies after them.
    const auto spectrum = SpectrumBuffer::Holds::samplesAndSpectrum;
    const auto samplesOnly = SpectrumBuffer::Holds::samplesOnly;
    for (uint32_t i = static_cast<uint32_t> (firstIndex); i < count; ++i)
        partitions[i] = storage != nullptr
            ? makeCounted<SpectrumBuffer> (storage->take (SpectrumBuffer::doublesFor (n, spectrum)), n, fftPlan, spectrum)
                                           : makeCounted<SpectrumBuffer> (pool, n, fftPlan, spectrum);
    if (withTimeCopies)
        for (uint32_t i = static_cast<uint32_t> (firstIndex); i < count; ++i)
            timeCopies[i] = storage != nullptr
                ? makeCounted<SpectrumBuffer> (storage->take (SpectrumBuffer::doublesFor (n, samplesOnly)), n, fftPlan, samplesOnly)
                : makeCounted<SpectrumBuffer> (pool, n, fftPlan, samplesOnly);
}

void KernelSet::clear ()
{
    for (auto& partition : partitions)
        if (partition)
            partition->clear ();
    for (auto& copy : timeCopies)
        if (copy)
            copy->clear ();
}

void KernelSet::loadKernel (const double* kernel, int32_t length)
{
    for (int32_t i = firstIndex; i < partitionCount (); ++i)
    {
        SpectrumBuffer& target = partition (i);
        target.loadKernelSamples (kernel, length, i * target.blockLength ());
        // From the partition, not the kernel again: one read of the
        // caller's buffer, so the time copy and the spectrum made from the
        // partition always hold the same kernel.
        if (withTimeCopies)
            timeCopy (i).loadKernelSamples (target.data (), target.blockLength (), 0);
    }
}

void KernelSet::transformPartitions ()
{
    for (int32_t i = firstIndex; i < partitionCount (); ++i)
        partition (i).toSpectrum ();
}

void KernelSet::mixFrom (const KernelSet* const* sets, const double* weights, int32_t count)
{
    constexpr int32_t maxSets = 16;
    count = std::min (count, maxSets);
    for (int32_t j = 0; j < count; ++j)
        if (sets[j]->partitionCount () != partitionCount () || sets[j]->firstIndex != firstIndex
            || sets[j]->withTimeCopies != withTimeCopies)
            return;
    const SpectrumBuffer* sources[maxSets];
    for (int32_t i = firstIndex; i < partitionCount (); ++i)
    {
        for (int32_t j = 0; j < count; ++j)
            sources[j] = &sets[j]->partition (i);
        partition (i).mixFrom (sources, weights, count);
        if (!withTimeCopies)
            continue;
        for (int32_t j = 0; j < count; ++j)
            sources[j] = &sets[j]->timeCopy (i);
        timeCopy (i).mixFrom (sources, weights, count);
    }
}

CountedRef<KernelSet> KernelSet::makeAlike () const
{
    const int32_t n = firstIndex < partitionCount () ? partition (firstIndex).blockLength () : 1;
    return makeCounted<KernelSet> (pool, fftPlan, -1, partitionCount (), n, withTimeCopies, rowIndex, firstIndex);
}

int64_t KernelSet::kernelBytes () const
{
    int64_t doubles = 0;
    for (const auto& partition : partitions)
        doubles += partition ? partition->doubleCount () : 0;
    for (const auto& copy : timeCopies)
        doubles += copy ? copy->doubleCount () : 0;
    return doubles * int64_t (sizeof (double));
}

int64_t KernelSet::poolBytes () const
{
    int64_t bytes = 0;
    for (const auto& partition : partitions)
        bytes += partition ? partition->poolBytes () : 0;
    for (const auto& copy : timeCopies)
        bytes += copy ? copy->poolBytes () : 0;
    return bytes;
}

KernelRow::KernelRow (const CountedRef<MemoryPool>& poolToUse, const CountedRef<FftPlan>& plan, int32_t setTotal,
    int32_t partitions, int32_t n, bool hasTimeCopies, int32_t rowIndex, int32_t firstPartition, SpectrumStorage* storage)
    : pool (poolToUse)
    , fftPlan (plan)
{
    const auto count = static_cast<uint32_t> (setTotal > 0 ? setTotal : 0);
    sets.create (count);
    for (uint32_t i = 0; i < count; ++i)
        sets[i] = makeCounted<KernelSet> (
            pool, fftPlan, static_cast<int32_t> (i), partitions, n, hasTimeCopies, rowIndex, firstPartition, storage);
}

// Taking an untaken publication back for a newer kernel keeps the kernel a
// block start takes fresh, but only the stage knows whether the newer one
// can be published before its next block start: a composer that
// publishes just after each block start and claims again at once (a
// kernel posted with every call does) would otherwise take every
// publication back before any block start could take it, and the row
// would play its old kernel for good (see UniformStage::claimKernel).
KernelSet* KernelRow::claim (bool mayTakeBack)
{
    // Nobody raises a count of 0 but the composer (publish), so a free set
    // stays free; the acquire orders the last reader's use before the fill.
    for (auto& candidate : sets)
        if (candidate->holds.load (std::memory_order_acquire) == 0)
            return candidate.get ();
    if (!mayTakeBack)
        return nullptr;
    // Blocks hold only the current set or older ones, so the row never
    // loses its current kernel this way.
    const int32_t untaken = published.exchange (-1, std::memory_order_acq_rel);
    if (untaken < 0)
        return nullptr;
    letGo (set (untaken));
    return &set (untaken);
}

void KernelRow::publish (KernelSet* set)
{
    if (set == nullptr)
        return;
    set->holds.store (1, std::memory_order_relaxed); // the publication's hold, later the current mark
    const int32_t untaken = published.exchange (set->index (), std::memory_order_acq_rel);
    if (untaken >= 0)
        letGo (this->set (untaken));
}

void KernelRow::adoptPublished ()
{
    const int32_t fresh = published.exchange (-1, std::memory_order_acq_rel);
    if (fresh < 0)
        return;
    if (currentIndex >= 0)
        letGo (set (currentIndex));
    currentIndex = fresh; // its publication hold becomes the current mark
}

void KernelRow::withdrawPublished ()
{
    const int32_t untaken = published.exchange (-1, std::memory_order_acq_rel);
    if (untaken >= 0)
        letGo (set (untaken));
}

KernelSet* KernelRow::take ()
{
    adoptPublished ();
    KernelSet* const set = current ();
    if (set != nullptr)
        set->holds.fetch_add (1, std::memory_order_relaxed);
    return set;
}

void KernelRow::giveBack (KernelSet* set)
{
    if (set != nullptr)
        letGo (*set);
}

void KernelRow::clearKernels ()
{
    withdrawPublished ();
    if (KernelSet* const set = current ())
        set->setHoldsKernel (false);
}

int32_t KernelRow::freeCount () const
{
    int32_t free = 0;
    for (const auto& candidate : sets)
        free += candidate->holdCount () == 0 ? 1 : 0;
    return free;
}

int64_t KernelRow::poolBytes () const
{
    int64_t bytes = 0;
    for (const auto& set : sets)
        bytes += set->poolBytes ();
    return bytes;
}

KernelTable::KernelTable (const CountedRef<MemoryPool>& poolToUse, int32_t n, int32_t partitions, int32_t setsPerRow,
    bool hasTimeCopies, int32_t rowTotal, const CountedRef<FftPlan>& plan, int32_t firstPartition)
    : rowCount (rowTotal > 0 ? rowTotal : 0)
    , pool (poolToUse)
    , fftPlan (plan)
{
    const int64_t sets = int64_t (rowCount) * std::max (setsPerRow, int32_t (0));
    // A set is read only once a composer has written a whole kernel into it
    // (holdsKernel): its pages are made then, on the composer's thread, and
    // the sets no kernel has reached yet (most of them at set-up) cost the
    // set-up nothing.
    storage = std::make_unique<SpectrumStorage> (
        pool, sets * KernelSet::storageDoubles (partitions, n, hasTimeCopies, firstPartition), PoolPages::hugeOnFirstTouch);
    rows.create (static_cast<uint32_t> (rowCount));
    for (int32_t r = 0; r < rowCount; ++r)
        rows[static_cast<uint32_t> (r)]
            = makeCounted<KernelRow> (pool, fftPlan, setsPerRow, partitions, n, hasTimeCopies, r, firstPartition, storage.get ());
}

int64_t KernelTable::poolBytes () const
{
    int64_t bytes = storage->poolBytes ();
    for (const auto& row : rows)
        bytes += row->poolBytes ();
    return bytes;
}

void KernelTable::adoptPublished ()
{
    for (auto& row : rows)
        row->adoptPublished ();
}

void KernelTable::clearKernels ()
{
    for (auto& row : rows)
        row->clearKernels ();
}

void KernelTable::clearAll ()
{
    for (auto& row : rows)
        for (int32_t s = 0; s < row->setCount (); ++s)
            row->set (s).clear ();
}
