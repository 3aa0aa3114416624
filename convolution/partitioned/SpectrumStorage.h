// SpectrumStorage: one pool block holding the buffers of a kernel table or
// a spectrum ring, handed out in order at set-up. The spectra a stage
// streams every block then lie together, and a block of 2 MB or more comes
// on huge pages where the system gives them (PoolPages::huge): the products
// then walk one page table entry per 2 MB instead of one per 4 KB. Every
// buffer starts on a cache line. Under AddressSanitizer each buffer is
// followed by a poisoned line, and everything not handed out is poisoned,
// so that a store past a buffer's end is reported where it happens.
// Owner: the table or ring whose buffers view it; it outlives them. No
// lock; set-up only (take), the rest never allocates.
#pragma once

#include "foundation/MemoryPool.h"
#include "foundation/MemoryPoisoning.h"
#include "foundation/CountedRef.h"

#include <cstdint>

class SpectrumStorage
{
public:
    static constexpr int64_t lineDoubles = 8; // one 64-byte cache line

    // Doubles a buffer of count doubles takes in a storage (whole lines, and
    // a guard line where the sanitizer looks).
    static int64_t slotDoubles (int64_t count)
    {
        return (count + lineDoubles - 1) / lineDoubles * lineDoubles + (memory_poisoning::active ? lineDoubles : 0);
    }

    // Room for totalDoubles (a sum of slotDoubles), zeroed. pages: huge
    // (resident now), or hugeOnFirstTouch for buffers written whole before
    // they are read, on a thread that may take the page faults. May throw
    // the pool's Text.
    SpectrumStorage (const CountedRef<MemoryPool>& pool, int64_t totalDoubles, PoolPages pages = PoolPages::huge); // [set-up]
    SpectrumStorage (const SpectrumStorage&) = delete;
    SpectrumStorage& operator= (const SpectrumStorage&) = delete;

    // The next slot of a buffer of count doubles, on a cache line. Throws Text when the
    // storage has no room left (the owner sized it wrong).
    double* take (int64_t count); // [set-up]

    int64_t capacityDoubles () const { return capacity; }
    int64_t usedDoubles () const { return used; }
    // What the block takes from the pool, the pool's overhead included.
    int64_t poolBytes () const { return block.isEmpty () ? 0 : block.sizeBytes () + MemoryPool::overheadBytes; }

private:
    PoolBuffer block;
    double* firstLine = nullptr; // the block's first cache line
    int64_t capacity = 0; // doubles from firstLine
    int64_t used = 0;
};
