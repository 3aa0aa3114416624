/*
 * Replaces the program's global operator new and delete so that requests made through new raise a
 * counter belonging to the calling thread. The throwing and nothrow forms share two helpers, one
 * for plain and one for explicitly aligned blocks, and the deletes hand the block to free. A
 * NoAllocScope notes this counter and the memory pool's request count when built, then reports how
 * far each has grown. Direct malloc calls and deletions leave the counter alone.
 */
#include "tests/support/AllocationCounter.h"

#include "foundation/MemoryPool.h"

#include <cstdlib>
#include <new>

namespace
{
// Never reset, so scopes may nest; the constant initialiser lets operator new run before other
// static objects are constructed.
thread_local uint64_t heapAllocationsOnThread = 0;

void* countedAllocate (std::size_t size)
{
    // Counted before the attempt, so a request that fails counts too.
    ++heapAllocationsOnThread;
    // malloc (0) may return null, which would be mistaken for exhaustion below; one byte gives a
    // unique block.
    void* block = std::malloc (size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void* countedAllocateAligned (std::size_t size, std::align_val_t alignment)
{
    ++heapAllocationsOnThread;
    void* block = nullptr;
    // posix_memalign rejects alignments below a pointer's size: with 8-byte pointers, 4 becomes 8
    // and 64 stays 64.
    const std::size_t align = static_cast<std::size_t> (alignment) < sizeof (void*) ? sizeof (void*) : static_cast<std::size_t> (alignment);
    if (posix_memalign (&block, align, size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return block;
}
} // namespace

void* operator new (std::size_t size) { return countedAllocate (size); }
void* operator new[] (std::size_t size) { return countedAllocate (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return countedAllocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return countedAllocateAligned (size, alignment); }
// The nothrow forms too: the library's own would pair with our delete and
// trip the sanitizers' allocation-mismatch check (std::stable_sort uses them).
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return countedAllocateAligned (size, alignment); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return countedAllocateAligned (size, alignment); } catch (...) { return nullptr; }
}
// free accepts blocks from both malloc and posix_memalign, so these deletes can ignore size and
// alignment.
void operator delete (void* block, const std::nothrow_t&) noexcept { std::free (block); }
void operator delete[] (void* block, const std::nothrow_t&) noexcept { std::free (block); }
void operator delete (void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free (block); }
void operator delete[] (void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free (block); }
void operator delete (void* block) noexcept { std::free (block); }
void operator delete[] (void* block) noexcept { std::free (block); }
void operator delete (void* block, std::size_t) noexcept { std::free (block); }
void operator delete[] (void* block, std::size_t) noexcept { std::free (block); }
void operator delete (void* block, std::align_val_t) noexcept { std::free (block); }
void operator delete[] (void* block, std::align_val_t) noexcept { std::free (block); }
void operator delete (void* block, std::size_t, std::align_val_t) noexcept { std::free (block); }
void operator delete[] (void* block, std::size_t, std::align_val_t) noexcept { std::free (block); }

namespace testing_support
{

uint64_t threadHeapAllocations()
{
    return heapAllocationsOnThread;
}

NoAllocScope::NoAllocScope() : heapAtStart (heapAllocationsOnThread), poolAtStart (MemoryPool::threadRequestCount())
{
}

uint64_t NoAllocScope::heapAllocations() const
{
    // Call on the thread that built the scope, since the start value came from its counter: 40
    // then, 43 now gives 3.
    return heapAllocationsOnThread - heapAtStart;
}

uint64_t NoAllocScope::poolRequests() const
{
    return MemoryPool::threadRequestCount() - poolAtStart;
}

} // namespace testing_support
