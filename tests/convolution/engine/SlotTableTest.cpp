/*
 * Checks how numbered slots store scalars and one- or two-channel blocks, and when a slot counts
 * as written. A write makes or reuses the slot's buffer, copies the samples and then publishes the
 * slot through its written flag; clearing takes the flag back but leaves the memory. Reserving
 * ahead of time makes later writes of that size free of allocation, so buffers must be kept
 * whenever they are large enough. The tests look into the slot itself to tell a kept buffer from a
 * new one.
 */
#include "convolution/engine/SlotTable.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <tuple>
#include <vector>

namespace slot_table_test
{

class SlotTableTest : public ::testing::Test
{
protected:
    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
    SlotTable table {pool};

    SlotTable::Slot& slot (int16_t s) { return table.slotAt (s); }
};

TEST_F (SlotTableTest, AScalarWriteIsReadBackFromChannelZeroWithLengthZero)
{
    table.writeScalar (3, 0.25);
    EXPECT_TRUE (slot (3).written);
    EXPECT_EQ (slot (3).length, 0);
    EXPECT_EQ (slot (3).buffer->channels(), 1);
    EXPECT_DOUBLE_EQ (table.readScalar (3), 0.25);
    EXPECT_DOUBLE_EQ (table.readScalar (4), 0.0); // never written
}

// In a fresh slot, channel 0 alone does not publish: a reader would otherwise see a block whose
// other channel has not arrived. The write of channel 1 completes the pair.
TEST_F (SlotTableTest, ASlotWrittenOneChannelAtATimeIsPublishedOnceBothChannelsAreWritten)
{
    const std::vector<double> left (8, 1.0), right (8, 2.0);
    table.writeBlock (0, 0, left.data(), nullptr, 8, 5);
    EXPECT_FALSE (slot (0).written);
    table.writeBlock (0, 1, right.data(), nullptr, 8, 5);
    EXPECT_TRUE (slot (0).written);
    EXPECT_EQ (slot (0).value, 5);
    EXPECT_DOUBLE_EQ (slot (0).buffer->channel (0)[7], 1.0);
    EXPECT_DOUBLE_EQ (slot (0).buffer->channel (1)[7], 2.0);
}

// The length follows the latest write while the buffer stays at 512 frames. Samples 256 to 511 of
// the written channel must be zeroed, or the old block's 1.0 would remain behind the new one.
TEST_F (SlotTableTest, AShorterBlockKeepsTheBufferAndZeroesItsTail)
{
    const std::vector<double> longBlock (512, 1.0), shortBlock (256, 3.0);
    table.writeBlock (1, -1, longBlock.data(), longBlock.data(), 512, 0);
    table.writeBlock (1, 0, shortBlock.data(), nullptr, 256, 0);
    EXPECT_EQ (slot (1).buffer->frames(), 512);
    EXPECT_EQ (slot (1).length, 256);
    EXPECT_DOUBLE_EQ (slot (1).buffer->channel (0)[255], 3.0);
    for (int i = 256; i < 512; ++i)
        ASSERT_DOUBLE_EQ (slot (1).buffer->channel (0)[i], 0.0) << i;
    EXPECT_DOUBLE_EQ (slot (1).buffer->channel (1)[300], 1.0); // the other channel is untouched
}

// As an int16_t, 0x8000 is -32768, a negative channel number that addresses both channels just as
// -1 does.
TEST_F (SlotTableTest, ChannelNumber0x8000FillsBothChannelsFromTheTwoPointers)
{
    const std::vector<double> left {1, 2, 3}, right {4, 5, 6};
    table.writeBlock (2, int16_t (0x8000), left.data(), right.data(), 3, 7);
    EXPECT_TRUE (slot (2).written);
    EXPECT_EQ (slot (2).offset, 0);
    EXPECT_DOUBLE_EQ (slot (2).buffer->channel (0)[2], 3.0);
    EXPECT_DOUBLE_EQ (slot (2).buffer->channel (1)[0], 4.0);
}

TEST_F (SlotTableTest, ClearingZeroesAndUnpublishesButKeepsTheBuffer)
{
    const std::vector<double> values (16, 1.5);
    table.writeBlock (4, -1, values.data(), values.data(), 16, 0);
    const double* before = slot (4).buffer->channel (0);
    table.clearSlot (4);
    EXPECT_FALSE (slot (4).written);
    EXPECT_EQ (slot (4).buffer->channel (0), before);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 16; ++i)
            ASSERT_DOUBLE_EQ (slot (4).buffer->channel (c)[i], 0.0);
}

TEST_F (SlotTableTest, SlotNumbersOutsideTheTableAndEmptyBlocksAreIgnored)
{
    const std::vector<double> values (4, 1.0);
    table.writeScalar (32, 1.0);
    table.writeBlock (40, -1, values.data(), values.data(), 4, 0);
    table.writeBlock (-1, -1, values.data(), values.data(), 4, 0);
    table.clearSlot (32);
    table.writeBlock (5, -1, values.data(), values.data(), 0, 0);
    EXPECT_DOUBLE_EQ (table.readScalar (32), 0.0);
    EXPECT_FALSE (slot (5).written);
    EXPECT_TRUE (slot (5).buffer.isEmpty());
}

// The frame count already fits here, so a size check on frames alone would keep the one-channel
// buffer. Channels have to be compared too.
TEST_F (SlotTableTest, ABlockWrittenIntoAScalarSlotGetsTwoChannels)
{
    // The scalar's buffer has one channel of one sample; a one-sample write
    // to channel 1 must not land outside it.
    const double one = 9.0;
    table.writeScalar (6, 1.0);
    table.writeBlock (6, 1, &one, nullptr, 1, 0);
    EXPECT_EQ (slot (6).buffer->channels(), 2);
    EXPECT_DOUBLE_EQ (slot (6).buffer->channel (1)[0], 9.0);
}

TEST_F (SlotTableTest, ReservedSlotsTakeLaterWritesOfThatSizeWithoutAllocating)
{
    table.reserve (2, 1, 1);
    table.reserve (5, 64, 2);
    const std::vector<double> left (64, 1.0), right (64, 2.0);
    {
        testing_support::NoAllocScope scope;
        table.writeScalar (2, 0.5);
        table.writeBlock (5, SlotTable::bothChannels, left.data(), right.data(), 64, 1);
        table.writeBlock (5, 0, left.data(), nullptr, 32, 1);
        EXPECT_FALSE (scope.allocated());
    }
    EXPECT_DOUBLE_EQ (table.readScalar (2), 0.5);
    EXPECT_DOUBLE_EQ (slot (5).buffer->channel (1)[63], 2.0);
}

TEST_F (SlotTableTest, AReserveKeepsWhatTheSlotHeldAndPublishesNothing)
{
    table.reserve (1, 4, 1);
    EXPECT_FALSE (slot (1).written); // reserving is no write

    table.writeScalar (3, 0.25);
    table.reserve (3, 16, 2); // grows a scalar's buffer
    EXPECT_TRUE (slot (3).written);
    EXPECT_EQ (slot (3).buffer->frames(), 16);
    EXPECT_EQ (slot (3).buffer->channels(), 2);
    EXPECT_DOUBLE_EQ (table.readScalar (3), 0.25);

    // Holding a reference keeps the old buffer alive, so a replacement could not land at the same
    // address and pass the comparison.
    const CountedRef<ChannelBufferSet> before = slot (3).buffer;
    table.reserve (3, 8, 1); // already large enough
    EXPECT_EQ (slot (3).buffer.get(), before.get());

    // One invalid value at a time: slot -1, slot 32, no frames, no channels, three channels. The
    // last three name slot 0, which must stay without a buffer.
    for (auto [s, frames, channels] : {std::tuple {-1, 4, 1}, {32, 4, 1}, {0, 0, 1}, {0, 4, 0}, {0, 4, 3}})
        table.reserve (static_cast<int16_t> (s), frames, static_cast<int16_t> (channels));
    EXPECT_TRUE (slot (0).buffer.isEmpty());
}

} // namespace slot_table_test
