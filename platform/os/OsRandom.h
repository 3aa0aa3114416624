// OsRandom: the Windows C library's rand() sequence (range 0..32767), with
// one generator state per thread as that library keeps it.
#pragma once

#include <cstdint>

namespace os
{

constexpr int randomMax = 32767;

void seedRandom (uint32_t seed); // [any] seeds the calling thread's generator
int nextRandom();                // [any] next value of the calling thread's sequence

} // namespace os
