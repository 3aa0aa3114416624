/*
 * Turns the two asked kernel lengths into the trains, FFT sizes and caps of a slot. Each length is
 * cut to the aligned length, then raised to what its fades need; the block and the padded size
 * follow from train 2. These results stay in locals until the padded size is known to fit, so a
 * throw leaves the old dimensions in place.
 */
#include "program/engine/SlotDimensions.h"

#include "foundation/DebugLog.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <limits>
#include <string>

namespace
{
int32_t saturated (int64_t value)
{
    constexpr int64_t highest = std::numeric_limits<int32_t>::max();
    constexpr int64_t lowest = std::numeric_limits<int32_t>::min();
    return static_cast<int32_t> (std::clamp (value, lowest, highest));
}

int32_t roundedUpToFour (int32_t value)
{
    if (value <= 0)
        return value;
    // Widened to 64 bits so that adding 3 cannot overflow; 5 becomes 8 and 8 stays 8.
    return saturated ((int64_t (value) + 3) / 4 * 4);
}

// A power of two for the dimension, logged and refused when no int32 size holds it.
int32_t powerOfTwoFor (int64_t value, const char* what)
{
    if (value > largestPowerOfTwo)
    {
        logLine (Text ("slot dimension too large: ") + Text (what) + ":" + Text (std::to_string (value)), 3, 1);
        throw Text();
    }
    return nextPowerOfTwo (static_cast<int32_t> (value));
}

void logValue (const char* key, int32_t value)
{
    logLine (Text (key) + Text (value), 3, 3);
}
} // namespace

int32_t blockForTrain (int32_t train2)
{
    const int32_t quarter = train2 / 4;
    // Train 1000 has the quarter 250 and gets block 256.
    return quarter < 1 ? 0 : nextPowerOfTwo (quarter);
}

bool computeSlotDimensions (SlotDimensions& slot, int32_t timeLength, int32_t frequencyLength, BlockLimits limits)
{
    const bool changed = timeLength != slot.timeLength || frequencyLength != slot.frequencyLength;
    slot.timeLength = timeLength;
    slot.frequencyLength = frequencyLength;

    const int64_t head = std::max (slot.offset, slot.fadeIn);
    const int32_t timeNeed = saturated (int64_t (slot.fadeOut1) + 1 + head);
    const int32_t frequencyNeed = saturated (int64_t (slot.fadeOut2) + 1 + head);
    // Asked 1000, aligned 601 and need 50 give 601, rounded up to 604.
    const int32_t train1 = roundedUpToFour (std::max (std::min (slot.timeLength, slot.alignedLength), timeNeed));
    const int32_t train2 =
        std::max ({std::min (slot.frequencyLength, slot.alignedLength), frequencyNeed, train1});
    int32_t block = blockForTrain (train2);
    // The upper limit is applied last, so it wins over a larger minimum.
    block = std::min (std::max (block, limits.minimumBlock), limits.blockLimit);
    // Train 1000 with block 256 needs 1255 points and is padded to 2048.
    const int32_t padded = powerOfTwoFor (int64_t (block) - 1 + train2, "padded");

    slot.train1 = train1;
    slot.train2 = train2;
    slot.block = block;
    slot.padded = padded;
    slot.allocation = std::max (slot.alignedLength, padded);
    slot.timeNeed = timeNeed;
    slot.frequencyNeed = frequencyNeed;
    // A cap below the chosen train is raised to it.
    slot.timeCap = std::max (std::min (slot.alignedLength, slot.timeLimit), train1);
    slot.frequencyCap = std::max (std::min (slot.alignedLength, slot.frequencyLimit), train2);

    logValue ("iVirn2dim:", slot.train1);
    logValue ("iVirn3dim:", slot.train2);
    logValue ("iVirn3paddim:", slot.padded);
    logValue ("iVirn3blockdim:", slot.block);
    logValue ("iVirmaxdim:", slot.allocation);
    return changed;
}
