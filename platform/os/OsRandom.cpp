#include "platform/os/OsRandom.h"

namespace os
{
namespace
{
thread_local uint32_t randomState = 1; // the library's state before any seeding
}

void seedRandom (uint32_t seed)
{
    randomState = seed;
}

int nextRandom()
{
    randomState = randomState * 214013u + 2531011u;
    return static_cast<int> ((randomState >> 16) & 0x7fffu);
}

} // namespace os
