/*
 * Checks how the sizes of a slot follow from two requested lengths, the slot's own fields and the
 * block limits. computeSlotDimensions writes its results into the slot and returns whether they
 * changed, so repeated calls on one slot depend on each other.
 */
#include "program/engine/SlotDimensions.h"

#include "foundation/Text.h"

#include <gtest/gtest.h>

TEST (SlotDimensionsTest, BlockIsAQuarterOfTrainTwoAsAPowerOfTwo)
{
    const struct
    {
        int32_t train2;
        int32_t block;
    } cases[] = {{0, 0}, {3, 0}, {4, 2}, {7, 2}, {8, 2}, {12, 4}, {20, 8}, {64, 16}, {65, 16}, {100, 32}};
    // The quarter drops its remainder and then goes up to a power of two, with 2 as the least
    // nonzero result: 7 gives 1, then 2; 20 gives 5, then 8; 100 gives 25, then 32.
    for (const auto& c : cases)
        EXPECT_EQ (blockForTrain (c.train2), c.block) << c.train2;
}

TEST (SlotDimensionsTest, TrainsBlockAndAllocationFollowTheLengthsAndLimits)
{
    SlotDimensions slot;
    slot.offset = 5;
    slot.fadeIn = 3;
    slot.fadeOut1 = 7;
    slot.fadeOut2 = 9;
    slot.alignedLength = 1000;
    slot.timeLimit = 200;
    slot.frequencyLimit = 800;
    EXPECT_TRUE (computeSlotDimensions (slot, 100, 500, BlockLimits {16, 64}));
    EXPECT_EQ (slot.timeNeed, 7 + 1 + 5);
    EXPECT_EQ (slot.frequencyNeed, 9 + 1 + 5);
    EXPECT_EQ (slot.train1, 100);
    EXPECT_EQ (slot.train2, 500);
    EXPECT_EQ (slot.block, 64);     // 125 -> 128, capped by the block limit
    EXPECT_EQ (slot.padded, 1024);  // 63 + 500 -> 1024
    // The larger of the aligned length 1000 and the padded length 1024; the next test has 100 win
    // over 32.
    EXPECT_EQ (slot.allocation, 1024);
    EXPECT_EQ (slot.timeCap, 200);
    EXPECT_EQ (slot.frequencyCap, 800);
    // The same lengths give the same sizes, so the call reports no change.
    EXPECT_FALSE (computeSlotDimensions (slot, 100, 500, BlockLimits {16, 64}));
    EXPECT_TRUE (computeSlotDimensions (slot, 100, 501, BlockLimits {16, 64}));
}

TEST (SlotDimensionsTest, NeedsAndMinimumBlockWinOverShortLengths)
{
    SlotDimensions slot;
    slot.offset = 1;
    slot.fadeIn = 1;
    slot.fadeOut1 = 1;
    slot.fadeOut2 = 1;
    slot.alignedLength = 100;
    slot.timeLimit = 1000;
    slot.frequencyLimit = 1000;
    computeSlotDimensions (slot, 10, 0, BlockLimits {16, 4096});
    EXPECT_EQ (slot.train1, 12); // 10 rounded up to a multiple of 4
    EXPECT_EQ (slot.train2, 12); // at least train 1
    EXPECT_EQ (slot.block, 16);  // 4 before the minimum block
    EXPECT_EQ (slot.padded, 32); // 15 + 12 = 27
    EXPECT_EQ (slot.allocation, 100);
    computeSlotDimensions (slot, 0, 0, BlockLimits {0, 4096});
    EXPECT_EQ (slot.train1, 4); // the need 3, rounded up
    EXPECT_EQ (slot.block, 2);  // a quarter of 4 is 1, made 2
    EXPECT_EQ (slot.padded, 8); // 1 + 4 = 5
}

TEST (SlotDimensionsTest, AnAbsurdDimensionIsRefused)
{
    SlotDimensions slot;
    slot.alignedLength = 2000000000;
    slot.timeLimit = 2000000000;
    slot.frequencyLimit = 2000000000;
    // The next power of two above 2000000000 is 2147483648, one more than int32_t can hold.
    EXPECT_THROW (computeSlotDimensions (slot, 2000000000, 2000000000, BlockLimits {16, 65536}), Text);
}
