// MemoryPoisoning: marks memory that our own containers hold but nobody may
// touch (a pool block's slack and guard, a pointer array's spare slots, a
// spectrum storage's gaps) so that AddressSanitizer reports a store into it
// where it happens. The system allocator's blocks are seen by the sanitizer
// already; what our containers keep inside one of them is not, unless they
// say so here. Without AddressSanitizer every call is a no-op.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define ZORVAN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVAN_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef ZORVAN_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace memory_poisoning
{

#ifdef ZORVAN_ADDRESS_SANITIZER
inline constexpr bool active = true;
#else
inline constexpr bool active = false;
#endif

// [any] bytes from start may not be touched until unpoisoned. The
// sanitizer tracks 8-byte granules: a region that ends inside a granule
// leaves that granule's first bytes open.
inline void poison ([[maybe_unused]] const void* start, [[maybe_unused]] size_t bytes)
{
#ifdef ZORVAN_ADDRESS_SANITIZER
    if (bytes > 0)
        __asan_poison_memory_region (start, bytes);
#endif
}

// [any] bytes from start may be touched again.
inline void unpoison ([[maybe_unused]] const void* start, [[maybe_unused]] size_t bytes)
{
#ifdef ZORVAN_ADDRESS_SANITIZER
    if (bytes > 0)
        __asan_unpoison_memory_region (start, bytes);
#endif
}

// [tests] whether the byte at address is poisoned (false without the sanitizer).
inline bool isPoisoned ([[maybe_unused]] const void* address)
{
#ifdef ZORVAN_ADDRESS_SANITIZER
    return __asan_address_is_poisoned (address) != 0;
#else
    return false;
#endif
}

} // namespace memory_poisoning
