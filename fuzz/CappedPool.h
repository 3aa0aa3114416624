// A memory pool for fuzz targets that aborts on any single request above a
// limit the target sets per input, so that a size taken from the input and
// trusted for an allocation shows up as a crash instead of passing quietly.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/MemoryPool.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace fuzz_support
{

inline size_t& poolRequestLimitBytes()
{
    static size_t limit = 0;
    return limit;
}

inline void* cappedAllocate (size_t bytes)
{
    if (bytes > poolRequestLimitBytes())
    {
        std::fprintf (stderr, "pool request of %zu bytes above the limit of %zu\n", bytes, poolRequestLimitBytes());
        std::abort();
    }
    return std::malloc (bytes);
}

inline CountedRef<MemoryPool> makeCappedPool (size_t limitBytes)
{
    poolRequestLimitBytes() = limitBytes;
    return makeCounted<MemoryPool> (PoolAllocator {&cappedAllocate, &std::free, 0});
}

} // namespace fuzz_support
