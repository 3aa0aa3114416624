#include "platform/dsp/DspMemory.h"

#include <cstdlib>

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
