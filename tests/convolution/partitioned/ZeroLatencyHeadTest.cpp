#include "tests/convolution/partitioned/StageTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace stage_test;

namespace zero_latency_head_test
{

// The convolution tests' support has a randomSignal with the other argument
// order; a unity build may see both.
using stage_test::randomSignal;

// Block 256 and DSP buffer 1024: stages 256N (partitions 0 to 3), the head
// of 256, 1024N from partition 1 on.
TEST (ZeroLatencyHead, HeadAndStagesGiveTheWholeConvolutionWithNoDelay)
{
    auto pool = makeCounted<MemoryPool> ();
    const auto kernel = randomSignal (30, 3000);
    const auto input = randomSignal (31, 6000);
    const auto expected = directConvolution (input, kernel);
    for (int32_t hostBlock : { 32, 100, 256, 33 })
    {
        StageGroup group (pool, 256, 1024, true, 3000);
        group.loadKernel (0, kernel.data ());
        EXPECT_LT (relativeError (group.run (input, { hostBlock }), expected), 1e-9) << "host block " << hostBlock;
    }
    // Calls of changing sizes cross block boundaries in every way.
    StageGroup group (pool, 256, 1024, true, 3000);
    group.loadKernel (0, kernel.data ());
    EXPECT_LT (relativeError (group.run (input, { 1, 31, 200, 256, 600, 33, 2000, 7 }), expected), 1e-9);
}

TEST (ZeroLatencyHead, WithHostBlocksOfItsSizeTheHeadAddsNothing)
{
    auto pool = makeCounted<MemoryPool> ();
    const auto kernel = randomSignal (32, 2000);
    const auto input = randomSignal (33, 4096);
    StageGroup withHead (pool, 256, 1024, true, 2000), withoutHead (pool, 256, 1024, false, 2000);
    withHead.loadKernel (0, kernel.data ());
    withoutHead.loadKernel (0, kernel.data ());
    EXPECT_EQ (withHead.run (input, { 256 }), withoutHead.run (input, { 256 }));
}

TEST (ZeroLatencyHead, AKernelShorterThanTheHeadLeavesTheRestOfItsPartitionZero)
{
    auto pool = makeCounted<MemoryPool> ();
    const auto kernel = randomSignal (34, 40);
    const auto input = randomSignal (35, 2048);
    StageGroup group (pool, 64, 256, true, 40);
    std::vector<double> garbage = randomSignal (36, 64); // an earlier, longer kernel
    group.loadKernel (0, garbage.data ());
    group.loadKernel (0, kernel.data ());
    EXPECT_LT (relativeError (group.run (input, { 20, 50 }), directConvolution (input, kernel)), 1e-9);
}

TEST (ZeroLatencyHead, TheHeadsOfTwoChannelsShareTheirKernelSets)
{
    auto pool = makeCounted<MemoryPool> ();
    StageMap leftChannel;
    auto left = CountedRef<PartitionStage> (new ZeroLatencyHead (pool, 128, nullptr, 2, 2));
    leftChannel.add (left);
    ZeroLatencyHead right (pool, 128, &leftChannel, 2, 2);
    EXPECT_EQ (right.name (), "00000128Z");
    EXPECT_TRUE (right.sharesPartnerSets ());
    EXPECT_EQ (right.rowSet (1), dynamic_cast<ZeroLatencyHead&> (*left).rowSet (1));
    EXPECT_EQ (right.rowSet (2), nullptr);

    const auto kernel = randomSignal (37, 128);
    const auto input = randomSignal (38, 100);
    left->loadKernelRow (1, kernel.data (), 128);
    std::vector<double> output (100, 0.0);
    right.process (1, input.data (), output.data (), 100, ProcessMode::outputOwn); // a block in pieces: the head computes it
    EXPECT_LT (relativeError (output, directConvolution (input, kernel)), 1e-9);
    right.reset (true); // the partner's sets are not cleared through the sharer
    EXPECT_TRUE (dynamic_cast<ZeroLatencyHead&> (*left).rowSet (1)->timeCopy (0).holdsSamples ());
}

} // namespace zero_latency_head_test

namespace zero_latency_head_test
{

// The head's time copy (direct path) and its partition (FFT path) are one
// read of the caller's buffer: a set never holds two different kernels,
// even while the caller's buffer changes under the copy (here a thread
// that keeps rewriting it with one kernel and another, as a caller mixing
// its next kernel would).
TEST (ZeroLatencyHead, TheTimeCopyAndThePartitionOfASetAreOneRead)
{
    auto pool = makeCounted<MemoryPool> ();
    constexpr int32_t n = 256;
    const auto first = randomSignal (35, n), second = randomSignal (36, n);
    std::vector<double> callerBuffer = first;
    ZeroLatencyHead head (pool, n, nullptr, 2, 1);
    std::atomic<bool> stop { false };
    std::thread writer ([&] {
        while (!stop.load (std::memory_order_relaxed))
            for (const std::vector<double>* kernel : { &first, &second })
                std::memcpy (callerBuffer.data (), kernel->data (), n * sizeof (double));
    });
    int mismatches = 0;
    for (int attempt = 0; attempt < 3000 && mismatches == 0; ++attempt)
    {
        ASSERT_TRUE (head.claimKernel (0));
        head.copyKernel (0, callerBuffer.data (), n); // samples, not yet transformed
        head.publishKernel (0);
        const KernelSet& set = *head.rowSet (0);
        if (std::memcmp (set.partition (0).data (), set.timeCopy (0).data (), n * sizeof (double)) != 0)
            ++mismatches;
    }
    stop.store (true);
    writer.join ();
    EXPECT_EQ (mismatches, 0);
}

} // namespace zero_latency_head_test
