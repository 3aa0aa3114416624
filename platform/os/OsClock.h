// OsClock: the millisecond clock, sleeps and processor primitives.
#pragma once

#include <cstdint>

namespace os
{

// Milliseconds on the monotonic clock as a 32-bit value that wraps; take
// differences as uint32_t (modulo 2^32).
uint32_t millisecondClock();
inline uint32_t millisSince (uint32_t start) { return millisecondClock() - start; }

uint64_t microsecondClock();           // monotonic, for measurements
void sleepMillis (uint32_t millis);
void sleepMicros (uint32_t micros);
void yieldThread();

// Time-stamp counter read after a serialising CPUID, so that the reads
// around a benchmarked call are not reordered with it.
uint64_t readTimeStamp();

struct CpuidResult { uint32_t eax, ebx, ecx, edx; };
CpuidResult cpuid (uint32_t leaf, uint32_t subleaf = 0);

bool cpuHasSse2();
bool cpuHasAvx2();                      // AVX2 with OS support for the YMM state
bool cpuHasFma();

} // namespace os
