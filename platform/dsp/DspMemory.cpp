#include "platform/dsp/DspMemory.h"

#include <cstdlib>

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
