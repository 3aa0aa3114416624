#include "platform/dsp/DspMemory.h"

#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define ZORVAN_X86 1
#endif

namespace dsp
{
namespace
{
constexpr unsigned int flushToZeroBit = 0x8000;
constexpr unsigned int denormalsAreZeroBit = 0x0040;

unsigned int readControl ()
{
#ifdef ZORVAN_X86
    return _mm_getcsr ();
#else
    return 0;
#endif
}

void writeControl (unsigned int value)
{
#ifdef ZORVAN_X86
    _mm_setcsr (value);
#else
    (void) value;
#endif
}

void setBit (unsigned int bit, bool enabled)
{
    const unsigned int state = readControl ();
    writeControl (enabled ? (state | bit) : (state & ~bit));
}
} // namespace

void* dspMalloc (size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    void* block = nullptr;
    if (posix_memalign (&block, blockAlignment, bytes) != 0)
        return nullptr;
    return block;
}

void dspFree (void* block) { std::free (block); }

// The advice covers only the whole huge pages inside the block: the kernel
// backs an aligned 2 MB range with a huge page only when all of it lies in
// the advised range, so the block's last partial page stays ordinary and
// its neighbours in the heap are left alone.
void* dspMallocLarge (size_t bytes)
{
    if (bytes < hugePageBytes)
        return dspMalloc (bytes);
    void* block = nullptr;
    if (posix_memalign (&block, hugePageBytes, bytes) != 0)
        return nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    (void) madvise (block, bytes / hugePageBytes * hugePageBytes, MADV_HUGEPAGE);
#endif
    return block;
}

namespace
{
constexpr size_t pageBytes = 4096;

// Whole pages from block (page aligned) on: zero (and resident when asked)
// when true.
bool zeroPages (void* block, size_t bytes, bool populate)
{
#if defined(__linux__) && defined(MADV_DONTNEED) && defined(MADV_POPULATE_WRITE)
    if (bytes == 0)
        return true;
    // A private anonymous page dropped with MADV_DONTNEED reads as zeros;
    // a fresh block has no pages to drop, a recycled one loses its old data.
    if (madvise (block, bytes, MADV_DONTNEED) != 0)
        return false;
    // Without the populate the pages still read as zeros, but are faulted
    // in later, on whatever thread touches them first.
    return ! populate || madvise (block, bytes, MADV_POPULATE_WRITE) == 0;
#else
    (void) block;
    (void) bytes;
    (void) populate;
    return false;
#endif
}

void* largeZeroed (size_t bytes, bool populate)
{
    auto* block = static_cast<unsigned char*> (dspMallocLarge (bytes));
    if (block == nullptr)
        return nullptr;
    if (bytes < hugePageBytes) // dspMalloc's block: not page aligned
    {
        std::memset (block, 0, bytes);
        return block;
    }
    const size_t wholePages = bytes / pageBytes * pageBytes;
    if (! zeroPages (block, wholePages, populate))
    {
        std::memset (block, 0, bytes);
        return block;
    }
    std::memset (block + wholePages, 0, bytes - wholePages);
    return block;
}
} // namespace

void* dspMallocLargeZeroed (size_t bytes) { return largeZeroed (bytes, true); }

void* dspMallocLargeZeroedOnFirstTouch (size_t bytes) { return largeZeroed (bytes, false); }

void setFlushToZero (bool enabled) { setBit (flushToZeroBit, enabled); }
void setDenormalsAreZero (bool enabled) { setBit (denormalsAreZeroBit, enabled); }
bool isFlushToZero () { return (readControl () & flushToZeroBit) != 0; }
bool isDenormalsAreZero () { return (readControl () & denormalsAreZeroBit) != 0; }

ScopedNoDenormals::ScopedNoDenormals ()
    : savedState (readControl ())
{
    writeControl (savedState | flushToZeroBit | denormalsAreZeroBit);
}

ScopedNoDenormals::~ScopedNoDenormals () { writeControl (savedState); }

} // namespace dsp
