#include "convolution/partitioned/KernelTable.h"

KernelSet::KernelSet (const CountedRef<MemoryPool>& poolToUse, const CountedRef<FftPlan>& plan, int32_t index,
    int32_t partitionTotal, int32_t n, bool hasTimeCopies, int32_t row)
    : pool (poolToUse)
    , fftPlan (plan)
    , setIndex (index)
    , withTimeCopies (hasTimeCopies)
    , rowIndex (row)
{
    const auto count = static_cast<uint32_t> (partitionTotal > 0 ? partitionTotal : 0);
    partitions.create (count);
    for (auto& partition : partitions)
        partition = makeCounted<SpectrumBuffer> (pool, n, fftPlan);
    if (withTimeCopies)
    {
        timeCopies.create (count);
        for (auto& copy : timeCopies)
            copy = makeCounted<SpectrumBuffer> (pool, n, fftPlan);
    }
}

void KernelSet::clear ()
{
    for (auto& partition : partitions)
        partition->clear ();
    for (auto& copy : timeCopies)
        copy->clear ();
}

KernelRow::KernelRow (const CountedRef<MemoryPool>& poolToUse, const CountedRef<FftPlan>& plan, int32_t setTotal,
    int32_t partitions, int32_t n, bool hasTimeCopies, int32_t rowIndex)
    : pool (poolToUse)
    , fftPlan (plan)
{
    const auto count = static_cast<uint32_t> (setTotal > 0 ? setTotal : 0);
    sets.create (count);
    freeStack.create (count);
    for (uint32_t i = 0; i < count; ++i)
    {
        sets[i] = makeCounted<KernelSet> (pool, fftPlan, static_cast<int32_t> (i), partitions, n, hasTimeCopies, rowIndex);
        freeStack[i] = static_cast<int32_t> (i); // index S-1 ends on top
    }
    freeTop = static_cast<int32_t> (count) - 1;
}

bool KernelRow::pop ()
{
    if (freeTop < 0)
        return false;
    currentIndex = freeStack[static_cast<uint32_t> (freeTop)];
    --freeTop;
    pending = true;
    return true;
}

bool KernelRow::claim ()
{
    KernelSet* const set = current ();
    if (set == nullptr)
        return pop ();
    if (pending)
        return false;
    if (set->useCount == 0)
    {
        pending = true; // the current set is rewritten in place
        return true;
    }
    return pop ();
}

void KernelRow::loadClaim ()
{
    KernelSet* const set = current ();
    if (set == nullptr)
    {
        pop ();
        return;
    }
    if (pending)
        return;
    if (set->useCount == 0)
        pending = true;
    else
        pop (); // when no set is free the load writes into the current one
}

KernelSet* KernelRow::take ()
{
    KernelSet* const set = current ();
    if (set == nullptr)
        return nullptr;
    ++set->useCount;
    pending = false;
    return set;
}

void KernelRow::giveBack (KernelSet* set)
{
    if (set == nullptr)
        return;
    --set->useCount;
    if (set->useCount == 0 && set->index () != currentIndex && freeTop + 1 < static_cast<int32_t> (freeStack.size ()))
        freeStack[static_cast<uint32_t> (++freeTop)] = set->index ();
}

KernelTable::KernelTable (const CountedRef<MemoryPool>& poolToUse, int32_t n, int32_t partitions, int32_t setsPerRow,
    bool hasTimeCopies, int32_t rowTotal, const CountedRef<FftPlan>& plan)
    : rowCount (rowTotal > 0 ? rowTotal : 0)
    , pool (poolToUse)
    , fftPlan (plan)
{
    rows.create (static_cast<uint32_t> (rowCount));
    for (int32_t r = 0; r < rowCount; ++r)
        rows[static_cast<uint32_t> (r)] = makeCounted<KernelRow> (pool, fftPlan, setsPerRow, partitions, n, hasTimeCopies, r);
}

void KernelTable::clearAll ()
{
    for (auto& row : rows)
        for (int32_t s = 0; s < row->setCount (); ++s)
            row->set (s).clear ();
}
