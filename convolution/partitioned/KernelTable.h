// KernelSet, KernelRow and KernelTable: the versions of a stage's kernel.
// A new kernel is filled into a free set of its row and published; blocks
// already under way keep multiplying with the set they took at their start.
//   KernelSet:   one version: one SpectrumBuffer per partition (spectra, and
//                a time copy of each when asked) and the count of its holds.
//   KernelRow:   the sets of one kernel row (one row per kernel composer),
//                the set published last and the current set.
//   KernelTable: all rows of a stage, shared by the stages of one name in
//                the two channels of a module. Every set's spectra lie in
//                one block of the table (SpectrumStorage), each set's
//                partitions in a row.
// Threads, without a lock: the composer claims, fills and publishes
// [composer]; the audio thread takes the published set at a block start
// [audio]; blocks give their set back on the audio or the stage thread
// [audio, worker]. A set is the composer's only while nobody holds it: the
// current mark, each block using it and a publication each count one hold.
#pragma once

#include "convolution/partitioned/FftPlan.h"
#include "convolution/partitioned/SpectrumBuffer.h"
#include "foundation/MemoryPool.h"
#include "foundation/CountedRef.h"
#include "foundation/PointerArray.h"

#include <atomic>
#include <cstdint>
#include <memory>

class KernelSet
{
public:
    // Partitions firstPartition..partitions-1 of n samples each: partition
    // i holds kernel samples [i*n, (i+1)*n) (as a spectrum of 2n doubles;
    // its time copy as n samples). A stage never multiplies the partitions
    // before its first, so they take no memory.
    // With storage, the buffers view it (it outlives the set); without,
    // each takes its own pool block.
    KernelSet (const CountedRef<MemoryPool>& pool, const CountedRef<FftPlan>& plan, int32_t setIndex, int32_t partitions, int32_t n,
        bool hasTimeCopies, int32_t rowIndex, int32_t firstPartition = 0, SpectrumStorage* storage = nullptr); // [set-up]
    // Doubles a set takes in a SpectrumStorage.
    static int64_t storageDoubles (int32_t partitions, int32_t n, bool hasTimeCopies, int32_t firstPartition);
    KernelSet (const KernelSet&) = delete;
    KernelSet& operator= (const KernelSet&) = delete;

    // index from firstPartition () to partitionCount () - 1
    SpectrumBuffer& partition (int32_t index) const { return *partitions[static_cast<uint32_t> (index)]; }
    SpectrumBuffer& timeCopy (int32_t index) const { return *timeCopies[static_cast<uint32_t> (index)]; }
    int32_t partitionCount () const { return static_cast<int32_t> (partitions.size ()); }
    int32_t firstPartition () const { return firstIndex; }
    bool hasTimeCopies () const { return withTimeCopies; }
    void clear (); // every partition and time copy

    // [composer] every partition (and time copy) as samples of its range of
    // kernel[0, length); a null kernel gives zeros. The kernel is read once:
    // each time copy is taken from its partition.
    void loadKernel (const double* kernel, int32_t length);
    // [composer] every partition to its spectrum (time copies stay samples).
    void transformPartitions ();
    // [composer] every partition and time copy becomes the weighted sum of
    // those of count sets shaped as this one (all filled, see makeAlike):
    // a new mix of kernels whose spectra exist costs no transform.
    void mixFrom (const KernelSet* const* sets, const double* weights, int32_t count);
    // A set outside any table, shaped as this one (its own pool blocks):
    // the spectra of a kernel kept for mixing.
    CountedRef<KernelSet> makeAlike () const; // [composer] may throw the pool's Text
    // Bytes of the partitions and time copies (what a load writes).
    int64_t kernelBytes () const;
    // Pool bytes of the set's own buffers, the pool's overhead per block
    // included (0 in a table's storage: the table counts it).
    int64_t poolBytes () const;

    int32_t index () const { return setIndex; }
    int32_t row () const { return rowIndex; }
    // A kernel was filled in since the last reset; a set without one
    // convolves with silence. [any]
    bool holdsKernel () const { return holdsData.load (std::memory_order_relaxed); }
    void setHoldsKernel (bool holds) { holdsData.store (holds, std::memory_order_relaxed); }
    int32_t holdCount () const { return holds.load (std::memory_order_acquire); } // [any]
    // The serial of the post the kernel came from (KernelComposer::postedCount;
    // 0: none given): written by the composer before publication, read by
    // the audio thread after a take (benchmarks: how old a heard kernel is).
    uint64_t kernelSerial () const { return serial.load (std::memory_order_relaxed); }
    void setKernelSerial (uint64_t postSerial) { serial.store (postSerial, std::memory_order_relaxed); } // [composer]

private:
    friend class KernelRow;
    std::atomic<int32_t> holds { 0 }; // current mark + blocks using it + a publication; 0: free
    std::atomic<bool> holdsData { false }; // written by the composer before publication, cleared by a reset
    std::atomic<uint64_t> serial { 0 }; // see kernelSerial; atomic: a benchmark reads a publication's while it may be taken back
    CountedRef<MemoryPool> pool;
    CountedRef<FftPlan> fftPlan;
    int32_t setIndex; // within its row
    bool withTimeCopies;
    int32_t firstIndex; // the first partition held; the entries before it stay empty
    CountedArray<CountedRef<SpectrumBuffer>> partitions;
    CountedArray<CountedRef<SpectrumBuffer>> timeCopies; // empty unless withTimeCopies
    int32_t rowIndex;
};

class KernelRow
{
public:
    KernelRow (const CountedRef<MemoryPool>& pool, const CountedRef<FftPlan>& plan, int32_t sets, int32_t partitions, int32_t n,
        bool hasTimeCopies, int32_t rowIndex, int32_t firstPartition = 0, SpectrumStorage* storage = nullptr); // [set-up]
    KernelRow (const KernelRow&) = delete;
    KernelRow& operator= (const KernelRow&) = delete;

    // [composer] a set nobody holds, to fill with a new kernel; when none is
    // free and mayTakeBack, a set published earlier that no block has taken
    // yet. Null when every set is held: the composer tries again later.
    KernelSet* claim (bool mayTakeBack = false);
    // [composer] publishes a claimed set with one atomic store; the stages
    // take it at their next block start.
    void publish (KernelSet* set);
    // [audio] at the start of an input block: makes a newly published set
    // current (the previous current set is let go) and holds the current set
    // for the block; null when the row has none.
    KernelSet* take ();
    // [audio, or while no audio call can run] makes a newly published set
    // current at once, as the next block start would.
    void adoptPublished ();
    // [audio, the composer idle] lets go of a set published and not taken
    // yet (the current set plays on): a newer kernel about to be published
    // takes its place.
    void withdrawPublished ();
    // [audio, worker] when all partitions of a block are multiplied.
    void giveBack (KernelSet* set);
    // [audio, worker] one more hold on a set already held (given back as
    // any other): a stage thread that may still read it keeps it from the
    // composer.
    void holdAgain (KernelSet* set)
    {
        if (set != nullptr)
            set->holds.fetch_add (1, std::memory_order_relaxed);
    }
    // [audio] a reset with clear rows: the current set and a published one
    // play silence until the next publication.
    void clearKernels ();

    KernelSet* current () const { return currentIndex >= 0 ? sets[static_cast<uint32_t> (currentIndex)].get () : nullptr; } // [audio]
    KernelSet& set (int32_t index) const { return *sets[static_cast<uint32_t> (index)]; }
    int32_t setCount () const { return static_cast<int32_t> (sets.size ()); }
    int32_t currentSetIndex () const { return currentIndex; } // [audio]
    // [tests] the published set not taken yet, else the current one.
    KernelSet* newest () const
    {
        const int32_t index = published.load (std::memory_order_acquire);
        return index >= 0 ? sets[static_cast<uint32_t> (index)].get () : current ();
    }
    int32_t freeCount () const; // [any] sets nobody holds
    int64_t poolBytes () const;
    bool hasPublished () const { return published.load (std::memory_order_acquire) >= 0; } // [any]

private:
    void letGo (KernelSet& set) { set.holds.fetch_sub (1, std::memory_order_acq_rel); }

    CountedRef<MemoryPool> pool;
    CountedRef<FftPlan> fftPlan;
    CountedArray<CountedRef<KernelSet>> sets;
    std::atomic<int32_t> published { -1 }; // a set published and not taken yet (-1: none)
    int32_t currentIndex = -1; // [audio] -1 for none
};

class KernelTable
{
public:
    // Sets of partitions firstPartition..partitions-1 (see KernelSet).
    KernelTable (const CountedRef<MemoryPool>& pool, int32_t n, int32_t partitions, int32_t setsPerRow, bool hasTimeCopies,
        int32_t rows, const CountedRef<FftPlan>& plan, int32_t firstPartition = 0); // [set-up]
    KernelTable (const KernelTable&) = delete;
    KernelTable& operator= (const KernelTable&) = delete;

    // The row, or null for an index outside the table.
    KernelRow* row (int32_t index) const
    {
        return index >= 0 && index < rowCount ? rows[static_cast<uint32_t> (index)].get () : nullptr;
    }
    int32_t rowTotal () const { return rowCount; }
    void clearAll (); // [set-up] zeroes every partition and time copy of every set of every row
    void clearKernels (); // [audio] every row's current and published sets play silence
    void adoptPublished (); // [audio, or no audio call running] every row's (KernelRow::adoptPublished)
    int64_t poolBytes () const;

private:
    int32_t rowCount;
    std::unique_ptr<SpectrumStorage> storage; // every set's buffers; declared before the rows, so it goes after them
    CountedArray<CountedRef<KernelRow>> rows;
    CountedRef<MemoryPool> pool;
    CountedRef<FftPlan> fftPlan;
};
