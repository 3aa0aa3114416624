#include "convolution/partitioned/FftPlan.h"
#include "convolution/partitioned/KernelTable.h"
#include "convolution/partitioned/SpectrumBuffer.h"
#include "foundation/MemoryPoisoning.h"

#include <gtest/gtest.h>

namespace convolution_buffers_test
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

// A block added ahead of its start, while the block before is still output,
// gives the same output as one added at its start; the start then ignores
// the block it is given.
TEST (BlockOverlap, ABlockAddedAheadOutputsAsAtItsStart)
{
    auto pool = makePool ();
    BlockOverlap overlap (pool, 2);
    const double first[] = { 1, 2, 3, 4 }, second[] = { 10, 20, 30, 40 }, third[] = { 100, 200, 300, 400 };
    double output[8] = {};
    overlap.startBlock (first);
    overlap.drainInto (output, 1);
    overlap.addAhead (second);
    EXPECT_TRUE (overlap.addedAhead ());
    overlap.drainInto (output + 1, 1); // still the first block
    overlap.startBlock (third); // ignored: the second block is in
    EXPECT_FALSE (overlap.addedAhead ());
    overlap.drainInto (output + 2, 2);
    overlap.addAhead (nullptr); // silence
    overlap.startBlock (nullptr);
    overlap.drainInto (output + 4, 2);
    overlap.startBlock (first);
    overlap.drainInto (output + 6, 2);
    const double expected[] = { 1, 2, 13, 24, 30, 40, 1, 2 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (output[i], expected[i]) << i;
}

class KernelRowTest : public ::testing::Test
{
protected:
    CountedRef<MemoryPool> pool = makePool ();
    KernelRow row { pool, makeCounted<FftPlan> (pool), 2, 1, 4, false, 0 };
};

// A published set becomes current at the next take; until then blocks keep
// the set they had. With no free set a newer kernel takes an untaken
// publication back only when the stage allows it (its next block start is
// far enough for the newer one to be published first); else it gets the
// set the take frees.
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
    EXPECT_EQ (row.claim (), nullptr); // none free: the publication stays
    EXPECT_TRUE (row.hasPublished ());
    KernelSet* again = row.claim (true); // a block start far away: taken back
    EXPECT_EQ (again, second);
    EXPECT_FALSE (row.hasPublished ());
    row.publish (again);
    row.giveBack (first); // the block that took the first set ends
    EXPECT_EQ (row.take (), second);
    EXPECT_EQ (row.claim (), first); // let go by the take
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

// A delivered kernel adopted before the first call is current: a kernel
// posted next gets the free set, never the delivered one, which plays on.
TEST_F (KernelRowTest, AnAdoptedPublicationIsCurrentAndNeverTakenBack)
{
    KernelSet* setUp = row.claim ();
    row.publish (setUp);
    row.giveBack (row.take ()); // the set-up's kernel plays
    KernelSet* delivered = row.claim ();
    row.publish (delivered);
    row.adoptPublished ();
    EXPECT_FALSE (row.hasPublished ());
    EXPECT_EQ (row.currentSetIndex (), delivered->index ());
    EXPECT_EQ (row.claim (), setUp);
    row.adoptPublished (); // nothing published: no change
    EXPECT_EQ (row.take (), delivered);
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

// Buffers are handed out in order, each on a cache line and clear of the
// one before; the block is counted once, with the pool's overhead, and goes
// back with the storage; a request beyond the room is refused.
TEST (SpectrumStorage, HandsOutAlignedSlotsOfOneCountedBlock)
{
    auto pool = makePool ();
    {
        const int64_t slot = SpectrumStorage::slotDoubles (13); // 16: two lines (and a guard line under the sanitizer)
        EXPECT_EQ (slot, memory_poisoning::active ? 24 : 16);
        SpectrumStorage storage (pool, 3 * slot);
        EXPECT_EQ (storage.poolBytes (), pool->allocatedBytes ());
        EXPECT_GE (storage.poolBytes (), 3 * slot * 8 + MemoryPool::overheadBytes);
        double* previous = nullptr;
        for (int i = 0; i < 3; ++i)
        {
            double* buffer = storage.take (13);
            EXPECT_EQ (reinterpret_cast<uintptr_t> (buffer) % 64, 0u) << i;
            if (previous != nullptr)
            {
                EXPECT_EQ (buffer - previous, slot) << i;
            }
            for (int j = 0; j < 13; ++j)
                EXPECT_EQ (buffer[j], 0.0);
            buffer[12] = 1.0;
            previous = buffer;
        }
        EXPECT_EQ (storage.usedDoubles (), storage.capacityDoubles ());
        EXPECT_THROW (storage.take (1), Text);
    }
    EXPECT_EQ (pool->allocatedBytes (), 0);
    SpectrumStorage empty (pool, 0);
    EXPECT_EQ (empty.poolBytes (), 0);
    EXPECT_THROW (empty.take (1), Text);
}

// Under AddressSanitizer a store past a buffer of the storage, into the
// padding of its last line or the guard line after it, stops the run where
// it is made, as a store past a block of the pool does.
TEST (SpectrumStorageDeathTest, AStorePastABufferIsReportedUnderTheSanitizer)
{
    if (! memory_poisoning::active)
        GTEST_SKIP () << "needs AddressSanitizer";
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const auto storePast = [] (int64_t count, int64_t index) {
        auto pool = makePool ();
        SpectrumStorage storage (pool, 2 * SpectrumStorage::slotDoubles (count));
        double* buffer = storage.take (count);
        storage.take (count);
        *static_cast<volatile double*> (buffer + index) = 1.0;
    };
    EXPECT_DEATH (storePast (13, 13), "AddressSanitizer: use-after-poison"); // the last line's padding
    EXPECT_DEATH (storePast (16, 16), "AddressSanitizer: use-after-poison"); // the guard line
}

// A ring's buffers lie in one block, in ring order; its pool bytes are
// what the pool handed out (the module's memory report adds them up), and
// a resize gives the old block back.
TEST (SpectrumRing, KeepsItsBuffersInOneBlockCountedExactly)
{
    auto pool = makePool ();
    auto plan = makeCounted<FftPlan> (pool);
    plan->init (128);
    const int64_t planBytes = pool->allocatedBytes ();
    SpectrumRing ring (pool, 64, 5, "C_test", plan);
    ring.resize (2);
    ASSERT_EQ (ring.length (), 7);
    EXPECT_EQ (ring.poolBytes (), pool->allocatedBytes () - planBytes);
    for (int32_t i = 1; i < ring.length (); ++i)
        EXPECT_EQ (ring.at (i).data () - ring.at (i - 1).data (), SpectrumStorage::slotDoubles (128)) << i;
    EXPECT_EQ (ring.at (0).poolBytes (), 0); // a view: the ring counts the block
    ring.resize (0);
    EXPECT_EQ (ring.length (), 5);
    EXPECT_EQ (ring.poolBytes (), pool->allocatedBytes () - planBytes);
    ring.at (4).data ()[127] = 1.0; // the last buffer's last double is the ring's
    ring.clear ();
    EXPECT_EQ (ring.at (4).data ()[127], 0.0);
}

// Each set's partitions follow each other in the table's one block (the
// products stream them in order), time copies after them; the table's pool
// bytes are exactly the pool's.
TEST (KernelTable, EachSetsPartitionsLieInARowOfOneCountedBlock)
{
    auto pool = makePool ();
    auto plan = makeCounted<FftPlan> (pool);
    plan->init (64);
    const int64_t planBytes = pool->allocatedBytes ();
    {
        KernelTable table (pool, 32, 6, 2, true, 2, plan, 2);
        EXPECT_EQ (table.poolBytes (), pool->allocatedBytes () - planBytes);
        for (int32_t r = 0; r < 2; ++r)
            for (int32_t s = 0; s < 2; ++s)
            {
                const KernelSet& set = table.row (r)->set (s);
                for (int32_t k = 3; k < 6; ++k)
                {
                    EXPECT_EQ (set.partition (k).data () - set.partition (k - 1).data (), SpectrumStorage::slotDoubles (64))
                        << r << s << k;
                    EXPECT_EQ (reinterpret_cast<uintptr_t> (set.partition (k).data ()) % 64, 0u);
                    EXPECT_EQ (set.timeCopy (k).doubleCount (), 32);
                }
                EXPECT_GE (set.timeCopy (2).data (), set.partition (5).data () + SpectrumStorage::slotDoubles (64));
            }
        const double kernel[6 * 32] = { 1.0 };
        table.row (1)->set (1).loadKernel (kernel, 6 * 32);
        table.row (1)->set (1).transformPartitions ();
        EXPECT_EQ (table.row (1)->set (0).partition (5).data ()[63], 0.0); // neighbours untouched
    }
    EXPECT_EQ (pool->allocatedBytes (), planBytes);
}

} // namespace convolution_buffers_test
