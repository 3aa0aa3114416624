#include "convolution/partitioned/SpectrumStorage.h"

#include "foundation/Text.h"

#include <cstdint>

// The pool's areas sit behind its header, on 32 bytes: one line more is
// taken so that the buffers can start on whole lines.
SpectrumStorage::SpectrumStorage (const CountedRef<MemoryPool>& pool, int64_t totalDoubles, PoolPages pages)
{
    if (totalDoubles <= 0)
        return;
    block.allocate (pool, poolDoubles, totalDoubles + lineDoubles, "spectrum storage", pages);
    const auto address = reinterpret_cast<uintptr_t> (block.doubles ());
    const uintptr_t lineBytes = lineDoubles * sizeof (double);
    const uintptr_t aligned = (address + lineBytes - 1) / lineBytes * lineBytes;
    firstLine = block.doubles () + (aligned - address) / sizeof (double);
    capacity = totalDoubles;
    memory_poisoning::poison (block.doubles (), static_cast<size_t> (block.sizeBytes ()));
}

double* SpectrumStorage::take (int64_t count)
{
    const int64_t slot = slotDoubles (count);
    if (count < 0 || slot > capacity - used)
        throw Text ("Spectrum storage too small for its buffers");
    double* const buffer = firstLine + used;
    used += slot;
    memory_poisoning::unpoison (buffer, static_cast<size_t> (count) * sizeof (double));
    return buffer;
}
