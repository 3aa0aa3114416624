#include "convolution/partitioned/FftPlan.h"
#include "convolution/partitioned/KernelTable.h"
#include "convolution/partitioned/SpectrumBuffer.h"

#include <gtest/gtest.h>

namespace
{

CountedRef<MemoryPool> makePool () { return makeCounted<MemoryPool> (); }

TEST (FftPlan, KeepsItsFirstSizeAndRefusesAnother)
{
    auto pool = makePool ();
    FftPlan plan (pool);
    EXPECT_FALSE (plan.isReady ());
    plan.init (4096);
    plan.init (4096);
    EXPECT_TRUE (plan.isReady ());
    EXPECT_THROW (plan.init (2048), Text);
    EXPECT_EQ (plan.size (), 4096);
}

TEST (FftPlan, RefusesSizesThatAreNotPowersOfTwoOfAtLeastTwo)
{
    auto pool = makePool ();
    for (int32_t size : { -4, 0, 1, 3, 1000 })
    {
        FftPlan plan (pool);
        EXPECT_THROW (plan.init (size), Text) << size;
        EXPECT_FALSE (plan.isReady ());
    }
}

TEST (FftPlan, ABufferOfAnotherSizeCannotBeBuiltOnAPlan)
{
    auto pool = makePool ();
    auto plan = makeCounted<FftPlan> (pool);
    SpectrumBuffer first (pool, 256, plan);
    EXPECT_THROW (SpectrumBuffer (pool, 128, plan), Text);
    EXPECT_EQ (plan->size (), 512);
}

TEST (SampleBuffer, ResizingToTheSameCountKeepsTheContents)
{
    auto pool = makePool ();
    SampleBuffer buffer;
    buffer.resize (pool, 16);
    buffer.data ()[3] = 7.0;
    buffer.resize (pool, 16);
    buffer.resize (pool, 0);
    EXPECT_EQ (buffer.data ()[3], 7.0);
    buffer.resize (pool, 32);
    EXPECT_EQ (buffer.count (), 32);
    EXPECT_EQ (buffer.sizeBytes (), 256);
    EXPECT_EQ (buffer.data ()[3], 0.0);
}

TEST (SpectrumBuffer, ASampleBlockBecomesItsSpectrumAndBack)
{
    auto pool = makePool ();
    SpectrumBuffer buffer (pool, 4, makeCounted<FftPlan> (pool));
    EXPECT_TRUE (buffer.isEmpty ());
    const double block[] = { 1, 2, 3, 4 };
    buffer.loadKernelSamples (block, 4, 0);
    buffer.data ()[5] = 99; // the upper half is zeroed before the transform
    buffer.toSpectrum ();
    EXPECT_TRUE (buffer.holdsSpectrum ());
    EXPECT_DOUBLE_EQ (buffer.data ()[0], 10.0);
    buffer.toSamples ();
    EXPECT_TRUE (buffer.holdsSamples ());
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (buffer.data ()[i], i < 4 ? block[i] : 0.0, 1e-14);
}

// A time copy keeps the n samples of a block and nothing more: no room for
// a spectrum, and no transform touches it.
TEST (SpectrumBuffer, ASamplesOnlyBufferHoldsNDoublesAndIsNeverTransformed)
{
    auto pool = makePool ();
    const int64_t before = pool->allocatedBytes ();
    SpectrumBuffer copy (pool, 4, makeCounted<FftPlan> (pool), SpectrumBuffer::Holds::samplesOnly);
    EXPECT_EQ (copy.doubleCount (), 4);
    EXPECT_EQ (pool->allocatedBytes () - before, 4 * 8 + MemoryPool::overheadBytes);
    const double kernel[] = { 1, 2, 3, 4, 5, 6 };
    copy.loadKernelSamples (kernel, 6, 3); // samples 3..5, then a zero
    copy.toSpectrum ();
    EXPECT_TRUE (copy.holdsSamples ());
    const double expected[] = { 4, 5, 6, 0 };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (copy.data ()[i], expected[i]) << i;
}

TEST (OverlapBuffer, AtTwoNItMovesItsUpperHalfDownAndContinuesAtZero)
{
    auto pool = makePool ();
    OverlapBuffer overlap (pool, 2);
    const double low[] = { 1, 2, 3, 4 }, high[] = { 5, 6, 7, 8 };
    overlap.addBlock (low, 0);
    overlap.addBlock (high, 4);
    int32_t position = 4;
    overlap.shiftIfNeeded (position);
    EXPECT_EQ (position, 0);
    const double expected[] = { 5, 6, 7, 8, 0, 0, 0, 0 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (overlap.data ()[i], expected[i]);
    double output[3] = { 1, 1, 1 };
    overlap.drainInto (output, 3, position);
    EXPECT_EQ (output[2], 8.0);
    EXPECT_EQ (position, 3);
    overlap.shiftIfNeeded (position); // below 2n: nothing moves
    EXPECT_EQ (position, 3);
}

// The head adds where its chunks end: a drained stretch with nothing added
// adds nothing, and after a shift the buffer is zero beyond what moved.
TEST (OverlapBuffer, ItDrainsAndMovesOnlyWhatWasAdded)
{
    auto pool = makePool ();
    OverlapBuffer overlap (pool, 2);
    const double block[] = { 1, 2, 3, 4 };
    int32_t position = 0;
    double output[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
    overlap.drainInto (output, 3, position); // nothing added yet
    overlap.addBlock (block, position); // at 3..6
    overlap.drainInto (output + 3, 1, position);
    overlap.shiftIfNeeded (position); // 2, 3, 4 move down
    EXPECT_EQ (position, 0);
    overlap.drainInto (output + 4, 4, position);
    const double expected[] = { 1, 1, 1, 2, 3, 4, 5, 1 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (output[i], expected[i]) << i;
    const double held[] = { 2, 3, 4, 0, 0, 0, 0, 0 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (overlap.data ()[i], held[i]) << i;
}

// A stage adds a block every n samples: the first half of each block plus
// the second half of the one before is output, also across a silent block
// and from a start part-way into a block.
TEST (BlockOverlap, EachBlockOutputsItsFirstHalfPlusTheKeptSecondHalf)
{
    auto pool = makePool ();
    BlockOverlap overlap (pool, 2);
    const double first[] = { 1, 2, 3, 4 }, second[] = { 10, 20, 30, 40 };
    double output[10] = {};
    overlap.startBlock (first);
    overlap.drainInto (output, 1);
    overlap.drainInto (output + 1, 1);
    overlap.startBlock (second);
    overlap.drainInto (output + 2, 2);
    overlap.startBlock (nullptr);
    overlap.drainInto (output + 4, 2);
    overlap.startBlock (first);
    overlap.drainInto (output + 6, 3); // at most to the block's end
    const double expected[] = { 1, 2, 13, 24, 30, 40, 1, 2, 0, 0 };
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (output[i], expected[i]) << i;

    BlockOverlap partWay (pool, 2);
    partWay.setPosition (1);
    double late[3] = {};
    partWay.drainInto (late, 1); // the silent rest of a block begun before the stream
    partWay.startBlock (second);
    partWay.drainInto (late + 1, 2);
    EXPECT_EQ (late[0], 0.0);
    EXPECT_EQ (late[1], 10.0);
    EXPECT_EQ (late[2], 20.0);
}

class KernelRowTest : public ::testing::Test
{
protected:
    CountedRef<MemoryPool> pool = makePool ();
    KernelRow row { pool, makeCounted<FftPlan> (pool), 2, 1, 4, false, 0 };
};

// A published set becomes current at the next take; until then blocks keep
// the set they had; with no free set a newer kernel takes back an untaken
// publication.
TEST_F (KernelRowTest, APublishedSetIsTakenAtTheNextBlockStart)
{
    EXPECT_EQ (row.take (), nullptr); // nothing published yet: silence
    KernelSet* first = row.claim ();
    ASSERT_NE (first, nullptr);
    row.publish (first);
    EXPECT_TRUE (row.hasPublished ());
    EXPECT_EQ (row.take (), first);
    EXPECT_FALSE (row.hasPublished ());
    KernelSet* second = row.claim ();
    ASSERT_NE (second, nullptr);
    EXPECT_NE (second, first); // the current set is held
    row.publish (second);
    EXPECT_EQ (row.currentSetIndex (), first->index ()); // not taken yet
    KernelSet* again = row.claim (); // none free: the untaken publication is taken back
    EXPECT_EQ (again, second);
    row.publish (again);
    row.giveBack (first);
    EXPECT_EQ (row.take (), second);
}

// Two sets: the current one and one block still on the old one hold both,
// so a claim fails until that block gives its set back.
TEST_F (KernelRowTest, AClaimFailsWhileBlocksHoldEverySet)
{
    row.publish (row.claim ());
    KernelSet* old = row.take ();
    row.publish (row.claim ());
    KernelSet* current = row.take (); // old is superseded, one block still uses it
    ASSERT_NE (old, current);
    EXPECT_EQ (row.freeCount (), 0);
    EXPECT_EQ (row.claim (), nullptr);
    row.giveBack (current);
    EXPECT_EQ (row.claim (), nullptr); // the current set is never free
    row.giveBack (old);
    EXPECT_EQ (row.freeCount (), 1);
    EXPECT_EQ (row.claim (), old);
}

// A reset with clear rows drops an untaken publication and flags the
// current set silent; nothing is zeroed.
TEST_F (KernelRowTest, ClearingKernelsFlagsTheCurrentSetSilentAndDropsAPublication)
{
    KernelSet* first = row.claim ();
    first->setHoldsKernel (true);
    row.publish (first);
    row.giveBack (row.take ());
    KernelSet* second = row.claim ();
    second->setHoldsKernel (true);
    row.publish (second);
    row.clearKernels ();
    EXPECT_FALSE (row.hasPublished ());
    EXPECT_FALSE (first->holdsKernel ());
    EXPECT_EQ (row.take (), first);
    EXPECT_EQ (second->holdCount (), 0);
}

TEST (KernelTable, ClearAllSilencesEveryPartitionAndTimeCopy)
{
    auto pool = makePool ();
    KernelTable table (pool, 4, 2, 2, true, 2, makeCounted<FftPlan> (pool));
    const double kernel[] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    table.row (1)->set (1).partition (1).loadKernelSamples (kernel, 8, 4);
    table.row (1)->set (1).timeCopy (0).loadKernelSamples (kernel, 8, 0);
    EXPECT_EQ (table.row (1)->set (1).partition (1).data ()[0], 5.0);
    EXPECT_EQ (table.row (2), nullptr);
    table.clearAll ();
    EXPECT_TRUE (table.row (1)->set (1).partition (1).isEmpty ());
    EXPECT_EQ (table.row (1)->set (1).partition (1).data ()[0], 0.0);
    EXPECT_EQ (table.row (1)->set (1).timeCopy (0).data ()[0], 0.0);
}

} // namespace
