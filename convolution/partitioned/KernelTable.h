// KernelSet, KernelRow and KernelTable: the versions of a stage's kernel.
// A new kernel is loaded into a free set of its row while blocks already
// under way keep multiplying with the set they took at their start.
//   KernelSet:   one version: one SpectrumBuffer per partition (and a time
//                copy of each when asked) and the count of blocks using it.
//   KernelRow:   the sets of one kernel row (one row per kernel composer),
//                a stack of free set indices, the current and pending marks.
//   KernelTable: all rows of a stage, shared by the stages of one name in
//                the two channels of a module.
// Threads: no lock of their own. Claims and loads run under the module
// lock (composer or audio thread); take and give back on the audio thread
// or on the stage thread, also under the module lock.
#pragma once

#include "convolution/partitioned/FftPlan.h"
#include "convolution/partitioned/SpectrumBuffer.h"
#include "foundation/MemoryPool.h"
#include "foundation/CountedRef.h"
#include "foundation/PointerArray.h"

#include <cstdint>

// Partitions transformed ahead of a load (one entry per partition index;
// entries before a stage's first partition stay empty).
using PreparedKernelSet = CountedArray<CountedRef<SpectrumBuffer>>;

class KernelSet
{
public:
    KernelSet (const CountedRef<MemoryPool>& pool, const CountedRef<FftPlan>& plan, int32_t setIndex, int32_t partitions, int32_t n,
        bool hasTimeCopies, int32_t rowIndex); // [set-up]
    KernelSet (const KernelSet&) = delete;
    KernelSet& operator= (const KernelSet&) = delete;

    SpectrumBuffer& partition (int32_t index) const { return *partitions[static_cast<uint32_t> (index)]; }
    SpectrumBuffer& timeCopy (int32_t index) const { return *timeCopies[static_cast<uint32_t> (index)]; }
    int32_t partitionCount () const { return static_cast<int32_t> (partitions.size ()); }
    bool hasTimeCopies () const { return withTimeCopies; }
    void clear (); // every partition and time copy

    int32_t index () const { return setIndex; }
    int32_t row () const { return rowIndex; }
    int32_t useCount = 0; // input blocks under way that use the set

private:
    CountedRef<MemoryPool> pool;
    CountedRef<FftPlan> fftPlan;
    int32_t setIndex; // within its row
    bool withTimeCopies;
    CountedArray<CountedRef<SpectrumBuffer>> partitions;
    CountedArray<CountedRef<SpectrumBuffer>> timeCopies; // empty unless withTimeCopies
    int32_t rowIndex;
};

class KernelRow
{
public:
    KernelRow (const CountedRef<MemoryPool>& pool, const CountedRef<FftPlan>& plan, int32_t sets, int32_t partitions, int32_t n,
        bool hasTimeCopies, int32_t rowIndex); // [set-up]
    KernelRow (const KernelRow&) = delete;
    KernelRow& operator= (const KernelRow&) = delete;

    // A composer asks for the row before loading: false when a set is
    // pending already or no set is free.
    bool claim ();
    // Done by each load: picks the set the load writes into (current()).
    void loadClaim ();
    // At the start of an input block: the current set (null for none),
    // whose use count rises; pending is cleared.
    KernelSet* take ();
    // When all partitions of a block are multiplied; a superseded set
    // whose last block ends returns to the free stack.
    void giveBack (KernelSet* set);

    KernelSet* current () const { return currentIndex >= 0 ? sets[static_cast<uint32_t> (currentIndex)].get () : nullptr; }
    KernelSet& set (int32_t index) const { return *sets[static_cast<uint32_t> (index)]; }
    int32_t setCount () const { return static_cast<int32_t> (sets.size ()); }
    int32_t currentSetIndex () const { return currentIndex; }
    int32_t freeCount () const { return freeTop + 1; }
    bool isPending () const { return pending; }

private:
    bool pop ();

    CountedRef<MemoryPool> pool;
    CountedRef<FftPlan> fftPlan;
    CountedArray<CountedRef<KernelSet>> sets;
    CountedArray<int32_t> freeStack; // indices of free sets; top at freeTop
    int32_t freeTop = -1; // -1 when empty
    int32_t currentIndex = -1; // -1 for none
    bool pending = false; // a set was claimed and no block has taken it yet
};

class KernelTable
{
public:
    KernelTable (const CountedRef<MemoryPool>& pool, int32_t n, int32_t partitions, int32_t setsPerRow, bool hasTimeCopies,
        int32_t rows, const CountedRef<FftPlan>& plan); // [set-up]
    KernelTable (const KernelTable&) = delete;
    KernelTable& operator= (const KernelTable&) = delete;

    // The row, or null for an index outside the table.
    KernelRow* row (int32_t index) const
    {
        return index >= 0 && index < rowCount ? rows[static_cast<uint32_t> (index)].get () : nullptr;
    }
    int32_t rowTotal () const { return rowCount; }
    void clearAll (); // every partition and time copy of every set of every row

private:
    int32_t rowCount;
    CountedArray<CountedRef<KernelRow>> rows;
    CountedRef<MemoryPool> pool;
    CountedRef<FftPlan> fftPlan;
};
