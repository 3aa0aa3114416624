#include "convolution/partitioned/ChannelConvolver.h"
#include "convolution/partitioned/UniformStage.h"
#include "foundation/DebugLog.h"
#include "tests/convolution/ConvolutionReference.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace channel_convolver_test
{

using convolution_testing::compareWithReference;
using convolution_testing::decayingNoise;
using convolution_testing::whiteNoise;

struct ExpectedStage
{
    int32_t kind, size, first, end;
    bool threaded;
};

struct PlanCase
{
    int32_t block, dspBuffer;
    bool zeroLatency;
    std::vector<ExpectedStage> stages; // end 0: up to the end of the kernel
    const char* logText;
};

TEST (ChannelConvolverPlan, StagesAndLogLineFollowBlockAndProcessingSize)
{
    const std::vector<PlanCase> cases = {
        { 256, 4096, true,
            { { 0, 256, 0, 4, false }, { 0, 1024, 1, 4, false }, { 0, 4096, 1, 0, true }, { 2, 256, 1, 1, false } },
            "Configure Vexa7: zerolatency 1, blockbuffer 256, dspbuffer 4096" },
        { -1, 512, false, { { 0, 512, 0, 0, true } }, "Configure Vexa7: zerolatency 0, blockbuffer 0, dspbuffer 512" },
        // zero latency without a usable block: the head has the tail's size
        { -1, 512, true, { { 0, 512, 0, 0, true }, { 2, 512, 1, 1, false } },
            "Configure Vexa7: zerolatency 1, blockbuffer 0, dspbuffer 512" },
        // a processing size of 20000 rounds to 32768 and is capped at 8192
        { 256, 20000, false,
            { { 0, 256, 0, 4, false }, { 0, 1024, 1, 4, false }, { 0, 4096, 1, 2, false }, { 0, 8192, 1, 0, true } },
            "Configure Vexa7: zerolatency 0, blockbuffer 256, dspbuffer 8192" },
        // block 64, processing size 8192: 64 (partitions 0-3), 256 (1-3),
        // 1024 (1-3), 4096 (1), the tail of 8192 from partition 1
        { 64, 8192, true,
            { { 0, 64, 0, 4, false }, { 0, 256, 1, 4, false }, { 0, 1024, 1, 4, false }, { 0, 4096, 1, 2, false },
                { 0, 8192, 1, 0, true }, { 2, 64, 1, 1, false } },
            "Configure Vexa7: zerolatency 1, blockbuffer 64, dspbuffer 8192" },
        { 32, 8192, true,
            { { 0, 32, 0, 4, false }, { 0, 128, 1, 4, false }, { 0, 512, 1, 4, false }, { 0, 2048, 1, 4, false },
                { 0, 8192, 1, 0, true }, { 2, 32, 1, 1, false } },
            "Configure Vexa7: zerolatency 1, blockbuffer 32, dspbuffer 8192" },
        // a single middle stage
        { 1024, 8192, false, { { 0, 1024, 0, 4, false }, { 0, 4096, 1, 2, false }, { 0, 8192, 1, 0, true } },
            "Configure Vexa7: zerolatency 0, blockbuffer 1024, dspbuffer 8192" },
        // with zero latency a block below 32 is planned as 32 (the head's
        // direct form then spans 32 taps, not the tail partition), and the
        // tail starts at partition 2, the stage before it covering twice
        // its range
        { 16, 4096, true,
            { { 0, 32, 0, 4, false }, { 0, 128, 1, 4, false }, { 0, 512, 1, 4, false }, { 0, 2048, 1, 4, false },
                { 0, 4096, 2, 0, true }, { 2, 32, 1, 1, false } },
            "Configure Vexa7: zerolatency 1, blockbuffer 16, dspbuffer 4096" },
        { 16, 8192, true,
            { { 0, 32, 0, 4, false }, { 0, 128, 1, 4, false }, { 0, 512, 1, 4, false }, { 0, 2048, 1, 8, false },
                { 0, 8192, 2, 0, true }, { 2, 32, 1, 1, false } },
            "Configure Vexa7: zerolatency 1, blockbuffer 16, dspbuffer 8192" },
        { 1, 64, true, { { 0, 32, 0, 4, false }, { 0, 64, 2, 0, true }, { 2, 32, 1, 1, false } },
            "Configure Vexa7: zerolatency 1, blockbuffer 2, dspbuffer 64" },
        // without zero latency, or at a block not below the tail size, no split
        { 16, 4096, false, { { 0, 4096, 0, 0, true } }, "Configure Vexa7: zerolatency 0, blockbuffer 16, dspbuffer 4096" },
        { 4096, 4096, true, { { 0, 4096, 0, 0, true }, { 2, 4096, 1, 1, false } },
            "Configure Vexa7: zerolatency 1, blockbuffer 4096, dspbuffer 4096" },
        { 1024, 2048, false, { { 0, 1024, 0, 2, false }, { 0, 2048, 1, 0, true } },
            "Configure Vexa7: zerolatency 0, blockbuffer 1024, dspbuffer 2048" },
        // sizes that are not powers of two round up; 1 gives 2
        { 100, 3000, true,
            { { 0, 128, 0, 4, false }, { 0, 512, 1, 4, false }, { 0, 2048, 1, 2, false }, { 0, 4096, 1, 0, true },
                { 2, 128, 1, 1, false } },
            "Configure Vexa7: zerolatency 1, blockbuffer 128, dspbuffer 4096" },
        { 32, 64, false, { { 0, 32, 0, 2, false }, { 0, 64, 1, 0, true } },
            "Configure Vexa7: zerolatency 0, blockbuffer 32, dspbuffer 64" },
        { 1, 1, false, { { 0, 2, 0, 0, true } }, "Configure Vexa7: zerolatency 0, blockbuffer 2, dspbuffer 2" },
    };
    for (const PlanCase& c : cases)
    {
        SCOPED_TRACE (c.logText);
        PartitionPlan plan;
        ASSERT_TRUE (ChannelConvolver::planPartitions (c.block, c.dspBuffer, c.zeroLatency, plan));
        EXPECT_EQ (std::string (plan.logText.text ()), c.logText);
        ASSERT_EQ (plan.stageCount, static_cast<int32_t> (c.stages.size ()));
        for (size_t i = 0; i < c.stages.size (); ++i)
        {
            const StagePlanEntry& got = plan.stages[i];
            const ExpectedStage& want = c.stages[i];
            EXPECT_EQ (static_cast<int32_t> (got.kind), want.kind) << i;
            EXPECT_EQ (got.partitionSize, want.size) << i;
            EXPECT_EQ (got.firstPartition, want.first) << i;
            EXPECT_EQ (want.end == 0 ? got.endPartition < 1 : got.endPartition == want.end, true) << i;
            EXPECT_EQ (got.threaded, want.threaded) << i;
        }
    }
}

TEST (ChannelConvolverPlan, ProcessingSizeBelowOneIsRefused)
{
    for (int32_t dspBuffer : { 0, -1, -4096 })
    {
        PartitionPlan plan;
        EXPECT_FALSE (ChannelConvolver::planPartitions (256, dspBuffer, true, plan)) << dspBuffer;
        EXPECT_EQ (plan.stageCount, 0);
    }
}

// Whatever the sizes, the uniform stages tile the kernel without gaps or
// overlaps: [0, 4a) in partitions of a, then ranges four times larger, then
// partitions of d up to the end.
TEST (ChannelConvolverPlan, UniformStagesCoverTheKernelExactlyOnce)
{
    const int64_t kernelLength = 3 * 8192 + 77;
    for (int32_t block = -1; block <= 9000; block = block < 64 ? block + 1 : block * 2 - 7)
        for (int32_t dspBuffer : { 1, 2, 33, 64, 1000, 4096, 8192, 20000, 1 << 20 })
        {
            PartitionPlan plan;
            ASSERT_TRUE (ChannelConvolver::planPartitions (block, dspBuffer, false, plan));
            std::vector<int> covered (static_cast<size_t> (kernelLength), 0);
            for (int32_t s = 0; s < plan.stageCount; ++s)
            {
                const StagePlanEntry& stage = plan.stages[static_cast<size_t> (s)];
                ASSERT_GE (stage.partitionSize, 2);
                ASSERT_LE (stage.partitionSize, ChannelConvolver::maxTailPartition);
                const int64_t end = stage.endPartition < 1 ? (kernelLength + stage.partitionSize - 1) / stage.partitionSize
                                                           : stage.endPartition;
                for (int64_t k = static_cast<int64_t> (stage.firstPartition) * stage.partitionSize;
                     k < std::min (end * stage.partitionSize, kernelLength); ++k)
                    ++covered[static_cast<size_t> (k)];
                ASSERT_EQ (stage.threaded, s == plan.stageCount - 1) << "only the tail stage may run on a thread";
            }
            for (int64_t k = 0; k < kernelLength; ++k)
                ASSERT_EQ (covered[static_cast<size_t> (k)], 1) << "block " << block << " dsp " << dspBuffer << " tap " << k;
        }
}

// The stages after the first complete their blocks at the samples
// phase + k*n - 1 (a non-zero phase ends the first block early). In host
// calls of the block's size (or, below 32, of the host's block), no call
// sees two of them complete a block; the first stage (partition 0) keeps
// phase 0, and only stages from partition 1 on have a phase.
TEST (ChannelConvolverPlan, StaggeredPhasesNeverCompleteTwoLargerStagesInOneHostCall)
{
    for (int32_t channelIndex : { 0, 1 })
        for (int32_t dspBuffer : { 2048, 8192 })
            for (int32_t hostBlock : { 1, 7, 16, 31, 32, 64, 100, 128, 256, 333, 512, 1024, 2048, 4096 })
            {
                PartitionPlan plan;
                ASSERT_TRUE (ChannelConvolver::planPartitions (hostBlock, dspBuffer, true, plan, channelIndex));
                ASSERT_EQ (plan.stages[0].blockPhase, 0);
                std::vector<int> completions (static_cast<size_t> (4 * 8192 / hostBlock + 1), 0);
                for (int32_t s = 1; s < plan.stageCount; ++s)
                {
                    const StagePlanEntry& stage = plan.stages[static_cast<size_t> (s)];
                    if (stage.kind != StageKind::uniform)
                        continue;
                    ASSERT_GE (stage.blockPhase, 0);
                    ASSERT_LT (stage.blockPhase, stage.partitionSize);
                    ASSERT_TRUE (stage.blockPhase == 0 || stage.firstPartition >= 1);
                    const int32_t firstEnd = stage.blockPhase > 0 ? stage.blockPhase : stage.partitionSize;
                    for (int64_t end = firstEnd; end <= 4 * 8192; end += stage.partitionSize)
                        EXPECT_LE (++completions[static_cast<size_t> ((end - 1) / hostBlock)], 1)
                            << "channel " << channelIndex << " dsp " << dspBuffer << " block " << hostBlock << " stage "
                            << stage.partitionSize << " sample " << end - 1;
                }
            }
    // At block 64 the stages of 256, 1024, 4096 and 8192 start their
    // blocks at calls 0, 2, 6 and 14: 0 and 3 modulo 4 carry the 256
    // stage's transforms (both channels), the 1024 stage takes the first
    // free pair (1 and 2 modulo 16), the 4096 stage the first pair free of
    // both (5 and 6 modulo 64), the tail the first pair free of all (13
    // and 14).
    PartitionPlan plan;
    ASSERT_TRUE (ChannelConvolver::planPartitions (64, 8192, true, plan));
    ASSERT_EQ (plan.stageCount, 6);
    const int32_t phases[] = { 0, 0, 2 * 64, 6 * 64, 14 * 64 };
    for (int32_t s = 0; s < 5; ++s)
        EXPECT_EQ (plan.stages[static_cast<size_t> (s)].blockPhase, phases[s]) << "stage " << s;
    // The partner channel lags by half a stage block where those calls are
    // free (1024: 512, 4096: 2048, 8192: 4096; the 256 stage keeps phase
    // 0), so the two tails are 64 calls apart.
    ASSERT_TRUE (ChannelConvolver::planPartitions (64, 8192, true, plan, 1));
    const int32_t partnerPhases[] = { 0, 0, 2 * 64 + 512, 6 * 64 + 2048, 14 * 64 + 4096 };
    for (int32_t s = 0; s < 5; ++s)
        EXPECT_EQ (plan.stages[static_cast<size_t> (s)].blockPhase, partnerPhases[s]) << "partner stage " << s;
}

// The stages after the first run their transforms in the call that
// completes a block and in the one that starts the next. In host calls of
// the plan's block (or of a smaller host block), no call carries those of
// two of them, counting both channels of a module: the smallest of them
// (four plan blocks) has the same phase in both channels and counts once.
TEST (ChannelConvolverPlan, NoHostCallCarriesTheBlockBoundariesOfTwoLargerStages)
{
    for (int32_t dspBuffer : { 2048, 4096, 8192 })
        for (int32_t hostBlock : { 16, 32, 64, 128, 256, 512, 1024 })
        {
            PartitionPlan plans[2];
            for (int32_t channelIndex : { 0, 1 })
                ASSERT_TRUE (ChannelConvolver::planPartitions (hostBlock, dspBuffer, true, plans[channelIndex], channelIndex));
            const int64_t samples = 4 * 8192;
            std::vector<int> carried (static_cast<size_t> (samples / hostBlock + 1), 0);
            bool smallestSeen = false;
            for (int32_t s = 1; s < plans[0].stageCount; ++s)
            {
                const StagePlanEntry& stage = plans[0].stages[static_cast<size_t> (s)];
                if (stage.kind != StageKind::uniform || stage.firstPartition < 1)
                    continue;
                const bool smallest = !smallestSeen;
                smallestSeen = true;
                for (int32_t channelIndex : { 0, 1 })
                {
                    if (smallest && channelIndex == 1)
                    {
                        EXPECT_EQ (plans[1].stages[static_cast<size_t> (s)].blockPhase, stage.blockPhase);
                        continue;
                    }
                    const int32_t phase = plans[channelIndex].stages[static_cast<size_t> (s)].blockPhase;
                    std::vector<bool> marked (carried.size (), false);
                    for (int64_t start = phase; start < samples; start += stage.partitionSize)
                        for (const int64_t sample : { start - 1, start })
                            if (sample >= 0)
                                marked[static_cast<size_t> (sample / hostBlock)] = true;
                    for (size_t call = 0; call < marked.size (); ++call)
                        carried[call] += marked[call] ? 1 : 0;
                    for (size_t call = 0; call < marked.size (); ++call)
                        EXPECT_LE (carried[call], 1) << "dsp " << dspBuffer << " block " << hostBlock << " stage "
                                                     << stage.partitionSize << " channel " << channelIndex << " call " << call;
                }
            }
        }
}

// In calls of the plan's block, the two channels' tail stages (the largest
// transforms of a module) never complete a block in the same call when the
// tail is at least eight plan blocks.
TEST (ChannelConvolverPlan, TheTwoChannelsTailsCompleteTheirBlocksInDifferentCalls)
{
    for (int32_t hostBlock : { 32, 64, 128, 256, 512, 1024 })
    {
        std::vector<int> completions (static_cast<size_t> (4 * 8192 / hostBlock + 1), 0);
        for (int32_t channelIndex : { 0, 1 })
        {
            PartitionPlan plan;
            ASSERT_TRUE (ChannelConvolver::planPartitions (hostBlock, 8192, true, plan, channelIndex));
            const StagePlanEntry* tail = nullptr;
            for (int32_t s = 0; s < plan.stageCount; ++s)
                if (plan.stages[static_cast<size_t> (s)].kind == StageKind::uniform)
                    tail = &plan.stages[static_cast<size_t> (s)];
            ASSERT_NE (tail, nullptr);
            ASSERT_EQ (tail->partitionSize, 8192);
            const int32_t firstEnd = tail->blockPhase > 0 ? tail->blockPhase : tail->partitionSize;
            for (int64_t end = firstEnd; end <= 4 * 8192; end += tail->partitionSize)
                EXPECT_LE (++completions[static_cast<size_t> ((end - 1) / hostBlock)], 1)
                    << "block " << hostBlock << " channel " << channelIndex << " sample " << end - 1;
        }
    }
}

TEST (ChannelConvolver, ConfigureBuildsTheNamedStagesAndLogsItsLine)
{
    testing_support::TempFolder folder;
    setLogFolder (Text (folder.withSlash ().c_str ()));
    initLog (3);
    CountedRef<MemoryPool> pool (new MemoryPool ());
    EventLock moduleLock;
    ChannelConvolver channel (pool, nullptr, &moduleLock);
    channel.setUp (10000, nullptr, -1, -1, ComposerKind::inCaller, StageThreadMode::none);
    ASSERT_TRUE (channel.configure (256, 4096, true));
    setLogFolder (Text (""));
    initLog (0);

    const std::vector<std::string> names = { "00000256N", "00000256Z", "00001024N", "00004096N" };
    ASSERT_EQ (channel.stageCount (), 4);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ (std::string (channel.stageNameAt (i).text ()), names[static_cast<size_t> (i)]);
    EXPECT_EQ (channel.chunkSize (), 4096);
    EXPECT_TRUE (channel.findStage (Text ("00001024N")));
    EXPECT_FALSE (channel.findStage (Text ("00001024T")));
    EXPECT_NE (folder.readFile ("Zorvan3.log").find ("Configure Vexa7: zerolatency 1, blockbuffer 256, dspbuffer 4096"),
        std::string::npos);
}

TEST (ChannelConvolver, ThreadedTailStageIsNamedT)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    EventLock moduleLock;
    ChannelConvolver channel (pool, nullptr, &moduleLock);
    channel.setUp (10000, nullptr, -1, -1, ComposerKind::inCaller, StageThreadMode::neverRuns);
    ASSERT_TRUE (channel.configure (256, 4096, false));
    ASSERT_EQ (channel.stageCount (), 3);
    EXPECT_EQ (std::string (channel.stageNameAt (2).text ()), "00004096T");
}

// Host blocks below 32 with zero latency: the head convolves the pieces
// over 32 taps and the stages from 32 on; the output is the convolution
// itself from the first sample, in calls of the block and of less.
TEST (ChannelConvolver, BlocksBelowThirtyTwoKeepZeroLatencyAndExactOutput)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    EventLock moduleLock;
    const int32_t length = 3000;
    const std::vector<double> kernel = decayingNoise (7, length);
    const std::vector<double> input = whiteNoise (8, 2500);
    for (int32_t block : { 1, 7, 16, 31 })
    {
        ChannelConvolver channel (pool, nullptr, &moduleLock);
        channel.setUp (length, nullptr, -1, -1, ComposerKind::inCaller, StageThreadMode::none);
        ASSERT_TRUE (channel.configure (block, 1024, true));
        ASSERT_TRUE (channel.composer ().deliver (kernel.data ()));
        std::vector<double> output (input.size (), 1.0);
        int32_t call = 0;
        for (int32_t done = 0; done < static_cast<int32_t> (input.size ()); ++call)
        {
            // every third call is shorter than the block
            const int32_t wanted = call % 3 == 2 ? std::max (1, block / 2) : block;
            const int32_t count = std::min (wanted, static_cast<int32_t> (input.size ()) - done);
            channel.process (input.data () + done, output.data () + done, count, 0);
            done += count;
        }
        std::vector<int64_t> positions;
        for (int64_t p = 0; p < static_cast<int64_t> (input.size ()); p += p < 80 ? 1 : 13)
            positions.push_back (p);
        const auto comparison = compareWithReference (output, input, kernel, positions);
        EXPECT_LT (comparison.worstRelativeError, 1e-9) << "block " << block;
    }
}

// Below 32 the tail starts at partition 2: its forward transform and the
// inverse transform of its next output never share a call (nor does any
// call of it run two inverse transforms), and the output is still the
// convolution from the first sample. The stages are driven one by one, as
// the channel drives them, so that each stage's transforms are counted
// alone.
TEST (ChannelConvolver, BelowThirtyTwoTheTailNeverTransformsBothWaysInOneCall)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    EventLock moduleLock;
    const int32_t tail = 2048;
    const int32_t length = 6 * tail + 100;
    const std::vector<double> kernel = decayingNoise (17, length);
    const std::vector<double> input = whiteNoise (18, 5 * tail + 300);
    const auto total = static_cast<int32_t> (input.size ());
    std::vector<int64_t> positions;
    for (int64_t p = 0; p < total; p += p < 100 ? 1 : 29)
        positions.push_back (p);
    for (int32_t block : { 1, 7, 16, 31 })
    {
        SCOPED_TRACE (block);
        ChannelConvolver channel (pool, nullptr, &moduleLock);
        channel.setUp (length, nullptr, -1, -1, ComposerKind::inCaller, StageThreadMode::none);
        ASSERT_TRUE (channel.configure (block, tail, true));
        ASSERT_TRUE (channel.composer ().deliver (kernel.data ()));
        std::vector<CountedRef<PartitionStage>> stages;
        int32_t tailIndex = -1;
        for (int32_t i = 0; i < channel.stageCount (); ++i)
        {
            stages.push_back (channel.stageAt (i));
            if (const auto* uniform = dynamic_cast<const UniformStage*> (stages.back ().get ()))
                if (uniform->partitionSize () == tail)
                {
                    EXPECT_EQ (uniform->firstPartition (), 2);
                    tailIndex = i;
                }
        }
        ASSERT_GE (tailIndex, 0);
        std::vector<double> output (input.size (), 0.0);
        int64_t tailInverses = 0;
        for (int32_t done = 0; done < total;)
        {
            const int32_t count = std::min (block, total - done);
            for (size_t i = 0; i < stages.size (); ++i)
            {
                const FftPlan::TransformCounts before = FftPlan::transformsOnThisThread ();
                stages[i]->process (0, input.data () + done, output.data () + done, count, ProcessMode::outputOwn);
                const FftPlan::TransformCounts after = FftPlan::transformsOnThisThread ();
                if (static_cast<int32_t> (i) != tailIndex)
                    continue;
                const int64_t forwards = after.forward - before.forward, inverses = after.inverse - before.inverse;
                EXPECT_FALSE (forwards > 0 && inverses > 0) << "sample " << done;
                EXPECT_LE (inverses, 1) << "sample " << done;
                tailInverses += inverses;
            }
            done += count;
        }
        EXPECT_GE (tailInverses, total / tail - 1); // one per tail block
        const auto comparison = compareWithReference (output, input, kernel, positions);
        EXPECT_LT (comparison.worstRelativeError, 1e-9);
    }
}

// A call longer than the chunk is cut into chunks that all output their own
// spectrum (mode 3), even in a channel set to publish only (mode 0). The
// publishing channel still outputs what the overlap of those chunks holds
// (the second half of the last block's transform: the products of input
// block b with partition k for b + k <= 1 that reach past sample 2048),
// then nothing of its own.
TEST (ChannelConvolver, CallLongerThanTheChunkOutputsInEveryMode)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    EventLock moduleLock;
    const int32_t length = 3000;
    const std::vector<double> kernel = decayingNoise (5, length);
    const std::vector<double> input = whiteNoise (6, 4 * 1024);
    for (ProcessMode mode : { ProcessMode::publishSpectrum, ProcessMode::outputOwn })
    {
        ChannelConvolver channel (pool, nullptr, &moduleLock);
        channel.setUp (length, nullptr, -1, -1, ComposerKind::inCaller, StageThreadMode::none);
        ASSERT_TRUE (channel.configure (-1, 1024, false));
        ASSERT_TRUE (channel.composer ().deliver (kernel.data ()));
        channel.setProcessMode (mode);
        std::vector<double> output (input.size (), 1.0);
        channel.process (input.data (), output.data (), 2048, 0); // two chunks: mode 3
        channel.process (input.data () + 2048, output.data () + 2048, 1024, 0); // one chunk: the channel's mode
        channel.process (input.data () + 3072, output.data () + 3072, 1024, 0);
        std::vector<int64_t> positions;
        for (int64_t p = 0; p < 2048; p += 7)
            positions.push_back (p);
        const auto comparison = compareWithReference (output, input, kernel, positions);
        EXPECT_LT (comparison.worstRelativeError, 1e-12) << "mode " << static_cast<int> (mode);
        double laterSum = 0;
        for (size_t i = 3072; i < output.size (); ++i)
            laterSum += std::fabs (output[i]);
        if (mode == ProcessMode::publishSpectrum)
        {
            EXPECT_EQ (laterSum, 0.0) << "a publishing channel adds nothing of its own";
            double worst = 0, peak = 0;
            for (int64_t p = 2048; p < 3072; ++p)
            {
                long double leftover = 0;
                for (int64_t i = 0; i < 2048; ++i)
                    if (p - i < length && i / 1024 + (p - i) / 1024 <= 1)
                        leftover += static_cast<long double> (input[static_cast<size_t> (i)]) * kernel[static_cast<size_t> (p - i)];
                worst = std::max (worst, static_cast<double> (std::fabs (output[static_cast<size_t> (p)] - leftover)));
                peak = std::max (peak, static_cast<double> (std::fabs (leftover)));
            }
            EXPECT_GT (peak, 0.0);
            EXPECT_LT (worst, 1e-12 * peak) << "the overlap the long call left";
        }
        else
            EXPECT_GT (laterSum, 0.0);
    }
}

} // namespace channel_convolver_test
