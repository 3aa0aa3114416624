/*
 * Hands out block lengths one call at a time, from a sequence chosen at construction. The
 * constructor repairs the size list first, so that next can index it without checks.
 */
#include "tools/host/BlockPattern.h"

#include <algorithm>

namespace host
{

namespace
{

// SplitMix64: small, fast and the same on every machine.
uint64_t nextRandom (uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

BlockPattern::BlockPattern (Kind patternKind, std::vector<int32_t> patternSizes, uint64_t seed)
    : kind (patternKind), sizes (std::move (patternSizes)), state (seed)
{
    for (int32_t& size : sizes)
        size = std::max (size, 1);
    // max_element and the modulo in next both need an entry, so an empty list becomes a single
    // size of 1.
    if (sizes.empty())
        sizes.push_back (1);
    largestFrames = *std::max_element (sizes.begin(), sizes.end());
}

BlockPattern BlockPattern::fixed (int32_t frames) { return BlockPattern (Kind::fixed, { frames }, 0); }
BlockPattern BlockPattern::cycled (std::vector<int32_t> frames) { return BlockPattern (Kind::cycled, std::move (frames), 0); }
BlockPattern BlockPattern::random (uint64_t seed, int32_t largest) { return BlockPattern (Kind::random, { largest }, seed); }

int32_t BlockPattern::next()
{
    switch (kind)
    {
        case Kind::fixed: return sizes.front();
        case Kind::cycled:
        {
            const int32_t frames = sizes[nextIndex];
            nextIndex = (nextIndex + 1) % sizes.size();
            return frames;
        }
        // The remainder runs from 0 to largestFrames - 1; with a largest of 1024, a remainder of
        // 1023 gives 1024.
        case Kind::random: return 1 + static_cast<int32_t> (nextRandom (state) % static_cast<uint64_t> (largestFrames));
    }
    return 1;
}

} // namespace host
