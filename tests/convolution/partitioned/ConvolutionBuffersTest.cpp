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

TEST (OverlapBuffer, AtTwoNItMovesItsUpperHalfDownAndContinuesAtZero)
{
    auto pool = makePool ();
    OverlapBuffer overlap (pool, 2);
    for (int i = 0; i < 8; ++i)
        overlap.data ()[i] = i + 1;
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

class KernelRowTest : public ::testing::Test
{
protected:
    CountedRef<MemoryPool> pool = makePool ();
    KernelRow row { pool, makeCounted<FftPlan> (pool), 2, 1, 4, false, 0 };
};

TEST_F (KernelRowTest, AClaimOnAPendingRowFailsUntilABlockTakesTheSet)
{
    EXPECT_TRUE (row.claim ());
    EXPECT_EQ (row.currentSetIndex (), 1); // S-1 is on top of the free stack
    EXPECT_FALSE (row.claim ());
    KernelSet* taken = row.take ();
    ASSERT_EQ (taken, &row.set (1));
    EXPECT_FALSE (row.isPending ());
    EXPECT_TRUE (row.claim ()); // current set in use: the other set is popped
    EXPECT_EQ (row.currentSetIndex (), 0);
}

TEST_F (KernelRowTest, AClaimFailsWhenTheCurrentSetIsInUseAndNoSetIsFree)
{
    ASSERT_TRUE (row.claim ());
    KernelSet* first = row.take ();
    ASSERT_TRUE (row.claim ());
    KernelSet* second = row.take ();
    EXPECT_EQ (row.freeCount (), 0);
    EXPECT_FALSE (row.claim ());
    row.giveBack (second);
    EXPECT_EQ (row.freeCount (), 0); // the current set never enters the free stack
    EXPECT_TRUE (row.claim ()); // unused current set: rewritten in place
    EXPECT_EQ (row.currentSetIndex (), second->index ());
    row.giveBack (first);
    EXPECT_EQ (row.freeCount (), 1);
}

TEST_F (KernelRowTest, ASupersededSetReturnsOnlyWhenItsLastBlockIsGivenBack)
{
    ASSERT_TRUE (row.claim ());
    KernelSet* old = row.take ();
    row.take (); // a second block on the same set
    ASSERT_TRUE (row.claim ());
    row.take ();
    row.giveBack (old);
    EXPECT_EQ (row.freeCount (), 0);
    row.giveBack (old);
    EXPECT_EQ (row.freeCount (), 1);
}

TEST_F (KernelRowTest, ALoadClaimOnAFullRowWritesIntoTheCurrentSet)
{
    row.loadClaim ();
    row.take ();
    row.loadClaim ();
    row.take ();
    const int32_t current = row.currentSetIndex ();
    row.loadClaim (); // no free set: the load goes to the current set
    EXPECT_EQ (row.currentSetIndex (), current);
    EXPECT_FALSE (row.isPending ());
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
