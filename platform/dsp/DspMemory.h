// DspMemory: aligned blocks for signal buffers and the per-thread
// flush-to-zero / denormals-are-zero switches of the signal layer.
#pragma once

#include <cstddef>

namespace dsp
{

constexpr size_t blockAlignment = 64;

void* dspMalloc (size_t bytes); // 64-byte aligned; null on failure or 0 bytes
void dspFree (void* block); // null is allowed, also for dspMallocLarge's blocks

// Transparent huge pages are this large on the x86-64 machines we run on.
constexpr size_t hugePageBytes = size_t (2) << 20;
// As dspMalloc; a block of at least hugePageBytes is aligned to
// hugePageBytes and its whole huge pages are asked to be backed by
// transparent huge pages (one TLB entry per 2 MB instead of 512 for the
// spectra the convolver streams). Systems that refuse (THP off, no
// madvise) give ordinary pages without a word.
void* dspMallocLarge (size_t bytes);
// As dspMallocLarge, and the block reads as zeros with its pages already
// resident: the kernel drops whatever the whole pages held and faults them
// all back in one call (MADV_DONTNEED, then MADV_POPULATE_WRITE), instead
// of a memset taking one page fault per page and writing every byte the
// kernel has just zeroed. Where the system refuses, a memset does it.
void* dspMallocLargeZeroed (size_t bytes);
// As dspMallocLargeZeroed, but only the pages it writes itself are made:
// the others read as zeros and are faulted in by the first thread that
// touches them. For blocks whose every byte is written before anything
// reads it, by a thread that may take the faults (a kernel composer): the
// thread that allocates does not pay for pages it never uses.
void* dspMallocLargeZeroedOnFirstTouch (size_t bytes);

// Per calling thread (MXCSR bits FTZ and DAZ).
void setFlushToZero (bool enabled);
void setDenormalsAreZero (bool enabled);
bool isFlushToZero ();
bool isDenormalsAreZero ();

// Turns both switches on for a scope and restores the previous state;
// every thread that runs signal code holds one.
class ScopedNoDenormals
{
public:
    ScopedNoDenormals ();
    ~ScopedNoDenormals ();
    ScopedNoDenormals (const ScopedNoDenormals&) = delete;
    ScopedNoDenormals& operator= (const ScopedNoDenormals&) = delete;

private:
    unsigned int savedState;
};

} // namespace dsp
