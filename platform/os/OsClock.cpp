/*
 * Reads the monotonic clock in three forms, sleeps, and asks the processor for its features
 * through CPUID. On processors other than x86 the CPUID result is all zeros, so the feature tests
 * answer false and the time stamp falls back to microseconds.
 */
#include "platform/os/OsClock.h"

#include <ctime>
#include <sched.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define ZORVAN_X86 1
#endif

namespace os
{

uint32_t millisecondClock()
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    const uint64_t millis = static_cast<uint64_t> (now.tv_sec) * 1000u + static_cast<uint64_t> (now.tv_nsec) / 1000000u;
    // Keeps the low 32 bits, which wrap after about 49.7 days.
    return static_cast<uint32_t> (millis);
}

uint64_t microsecondClock()
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t> (now.tv_sec) * 1000000u + static_cast<uint64_t> (now.tv_nsec) / 1000u;
}

void sleepMicros (uint32_t micros)
{
    timespec duration {};
    duration.tv_sec = static_cast<time_t> (micros / 1000000u);
    duration.tv_nsec = static_cast<long> (micros % 1000000u) * 1000L;
    // A signal ends nanosleep early and leaves the remaining time in duration, so the loop sleeps
    // just the rest.
    while (nanosleep (&duration, &duration) != 0)
    {
    }
}

void sleepMillis (uint32_t millis) { sleepMicros (millis * 1000u); }

void yieldThread()
{
    sched_yield();
}

CpuidResult cpuid (uint32_t leaf, uint32_t subleaf)
{
    CpuidResult result {0, 0, 0, 0};
#ifdef ZORVAN_X86
    __cpuid_count (leaf, subleaf, result.eax, result.ebx, result.ecx, result.edx);
#else
    (void) leaf;
    (void) subleaf;
#endif
    return result;
}

uint64_t readTimeStamp()
{
#ifdef ZORVAN_X86
    (void) cpuid (0);
    return __rdtsc();
#else
    return microsecondClock();
#endif
}

bool cpuHasSse2()
{
    return (cpuid (1).edx & (1u << 26)) != 0;
}

static bool osSavesYmmState()
{
#ifdef ZORVAN_X86
    const CpuidResult leaf1 = cpuid (1);
    const bool osxsave = (leaf1.ecx & (1u << 27)) != 0;
    // XGETBV is an invalid instruction unless the system has enabled it, so this bit must be
    // tested first.
    if (! osxsave)
        return false;
    uint32_t low = 0, high = 0;
    __asm__ volatile ("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    // Bits 1 and 2 stand for the SSE and AVX register state; both must be on before YMM registers
    // may be used.
    return (low & 0x6u) == 0x6u;
#else
    return false;
#endif
}

bool cpuHasAvx2()
{
    // Leaf 7 may be read only if leaf 0 reports it as present.
    if (cpuid (0).eax < 7)
        return false;
    return (cpuid (7, 0).ebx & (1u << 5)) != 0 && osSavesYmmState();
}

bool cpuHasFma()
{
    return (cpuid (1).ecx & (1u << 12)) != 0 && osSavesYmmState();
}

} // namespace os
