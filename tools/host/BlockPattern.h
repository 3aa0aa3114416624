// BlockPattern: the frames of each process call a host makes: a fixed size,
// a cycled list of sizes, or seeded random sizes from 1 to a largest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host
{

class BlockPattern
{
public:
    static BlockPattern fixed (int32_t frames);
    static BlockPattern cycled (std::vector<int32_t> frames);     // sizes of 1 or more, used in turn
    static BlockPattern random (uint64_t seed, int32_t largest);  // each call 1..largest

    int32_t next();                                   // frames of the next call
    int32_t largest() const { return largestFrames; } // no call is larger; the block size to declare

private:
    enum class Kind { fixed, cycled, random };
    BlockPattern (Kind kind, std::vector<int32_t> sizes, uint64_t seed);

    Kind kind;
    std::vector<int32_t> sizes;  // one size for fixed, the list for cycled
    size_t nextIndex = 0;        // cycled: the size of the next call
    uint64_t state;              // random: the generator's state
    int32_t largestFrames;
};

} // namespace host
