#include "tests/convolution/partitioned/StageTestSupport.h"

#include "convolution/partitioned/SteppedTransform.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace stage_test;

namespace uniform_stage_test
{

// The convolution tests' support has a randomSignal with the other argument
// order; a unity build may see both.
using stage_test::randomSignal;

CountedRef<MemoryPool> makePool () { return makeCounted<MemoryPool> (); }

std::vector<double> runStage (PartitionStage& stage, const std::vector<double>& input, int32_t callSize, int32_t row = 0)
{
    std::vector<double> output (input.size (), 0.0);
    for (size_t done = 0; done < input.size (); done += static_cast<size_t> (callSize))
    {
        const auto size = static_cast<int32_t> (std::min<size_t> (static_cast<size_t> (callSize), input.size () - done));
        stage.process (row, input.data () + done, output.data () + done, size, ProcessMode::outputOwn);
    }
    return output;
}

TEST (UniformStage, WholeBlocksGiveTheDirectConvolutionWithNoDelay)
{
    struct Case
    {
        int32_t n;
        int32_t kernelLength;
        int32_t callSize;
    };
    const Case cases[] = { { 64, 640, 64 }, { 64, 10 * 64 - 13, 256 }, { 256, 1000, 256 }, { 256, 100, 512 }, { 16, 17, 16 } };
    auto pool = makePool ();
    for (const Case& c : cases)
    {
        const int32_t partitions = (c.kernelLength + c.n - 1) / c.n;
        UniformStage stage (pool, StageKind::uniform, c.n, 0, partitions, nullptr, 2, 2);
        stage.setInputLength (c.callSize);
        EXPECT_EQ (stage.blocksPerCall (), c.callSize / c.n);
        EXPECT_EQ (stage.accumulatorRingLength (), partitions); // E accumulators, whatever a call brings
        const auto kernel = randomSignal (1, static_cast<size_t> (c.kernelLength));
        const auto input = randomSignal (2, 3072); // whole calls only
        stage.loadKernelRow (0, kernel.data (), c.kernelLength);
        const auto output = runStage (stage, input, c.callSize, 0);
        EXPECT_LT (relativeError (output, directConvolution (input, kernel)), 1e-9) << "n=" << c.n << " L=" << c.kernelLength;
    }
}

// A kernel filled into a claimed set changes nothing until it is
// published; the first block that starts afterwards plays it whole.
TEST (UniformStage, AFilledKernelIsHeardFromTheFirstBlockAfterItsPublication)
{
    auto pool = makePool ();
    const auto oldKernel = randomSignal (3, 900), newKernel = randomSignal (5, 900);
    const auto input = randomSignal (4, 2048);
    UniformStage stage (pool, StageKind::uniform, 128, 0, 8, nullptr, 2, 2);
    stage.setInputLength (128);
    ASSERT_TRUE (stage.loadKernelRow (0, oldKernel.data (), 900));
    std::vector<double> output (input.size (), 0.0);
    const int32_t publishedBefore = 9; // blocks 0..8 take the old kernel
    for (int32_t block = 0; block * 128 < static_cast<int32_t> (input.size ()); ++block)
    {
        if (block == 4)
        {
            ASSERT_TRUE (stage.claimKernel (0));
            stage.fillKernel (0, newKernel.data (), 900);
        }
        if (block == publishedBefore)
            stage.publishKernel (0);
        stage.process (0, input.data () + block * 128, output.data () + block * 128, 128, ProcessMode::outputOwn);
    }
    std::vector<double> early (input.begin (), input.begin () + publishedBefore * 128), late (input);
    std::fill (late.begin (), late.begin () + publishedBefore * 128, 0.0);
    early.resize (input.size (), 0.0);
    std::vector<double> expected = directConvolution (early, oldKernel);
    const std::vector<double> fromNew = directConvolution (late, newKernel);
    for (size_t i = 0; i < expected.size (); ++i)
        expected[i] += fromNew[i];
    EXPECT_LT (relativeError (output, expected), 1e-12);
}

// With no free set, a newer kernel takes an untaken publication back only
// while the stage's next block start is more than three calls away: then
// the newer one (whose copy waits for the next call) is published before
// it. Near a block start, or for a stage whose every call starts a block,
// the publication stays and that block start takes it.
TEST (UniformStage, AnUntakenPublicationIsTakenBackOnlyFarFromTheNextBlockStart)
{
    auto pool = makePool ();
    const int32_t n = 1024, call = 64;
    const auto kernel = randomSignal (6, n);
    UniformStage stage (pool, StageKind::uniform, n, 0, 1, nullptr, 2, 2);
    stage.setInputLength (call);
    const std::vector<double> input (static_cast<size_t> (n), 0.0);
    std::vector<double> output (static_cast<size_t> (n));
    int32_t fill = 0;
    auto runTo = [&] (int32_t samples)
    {
        for (; fill < samples; fill += call)
            stage.process (0, input.data () + fill, output.data () + fill, call, ProcessMode::outputOwn);
    };
    // Both sets held: the current one (taken by the block under way) and
    // a publication no block start has taken.
    auto holdBoth = [&]
    {
        ASSERT_TRUE (stage.loadKernelRow (0, kernel.data (), n));
        KernelRow& row = *stage.kernelTable ()->row (0);
        ASSERT_EQ (row.freeCount (), 0);
        ASSERT_TRUE (row.hasPublished ());
    };
    ASSERT_TRUE (stage.loadKernelRow (0, kernel.data (), n));
    runTo (call); // the first block took it
    holdBoth ();
    EXPECT_TRUE (stage.claimKernel (0)) << "far from the block start";
    EXPECT_FALSE (stage.kernelTable ()->row (0)->hasPublished ());
    stage.publishKernel (0);
    runTo (n - 3 * call);
    EXPECT_FALSE (stage.claimKernel (0)) << "three calls before the block start";
    EXPECT_TRUE (stage.kernelTable ()->row (0)->hasPublished ());

    // A mix into a stage that covers at most 8192 samples of the kernel
    // (one tail partition's range, as the early and middle stages cover;
    // here also 7 partitions of 1024), published without waiting for
    // a call, may take it back nearer: while more than one call and 256
    // samples remain. Into a stage of more (a tail, whose mix streams the
    // whole kernel) it keeps the three calls.
    const int32_t mixCall = 128;
    const auto mixKernel = randomSignal (7, 8 * 2048);
    const std::vector<double> silence (2048, 0.0);
    std::vector<double> mixedOutput (2048);
    struct Case
    {
        int32_t untilBlockStart;
        bool wholeKernel;
        bool mix;
    };
    struct MixedStage
    {
        int32_t n, partitions;
        bool quick;
    };
    for (const MixedStage stageCase :
        { MixedStage { 2048, 1, true }, MixedStage { 2048, 8, false }, MixedStage { 1024, 7, true } })
    {
        SCOPED_TRACE (std::to_string (stageCase.partitions) + " of " + std::to_string (stageCase.n));
        const int32_t size = stageCase.n;
        UniformStage mixed (pool, StageKind::uniform, size, 0, stageCase.partitions, nullptr, 2, 2);
        mixed.setInputLength (mixCall);
        const int32_t length = size * stageCase.partitions;
        ASSERT_TRUE (mixed.loadKernelRow (0, mixKernel.data (), length));
        mixed.process (0, silence.data (), mixedOutput.data (), mixCall, ProcessMode::outputOwn); // the first block holds it
        ASSERT_TRUE (mixed.loadKernelRow (0, mixKernel.data (), length)); // the publication no block start took yet
        int32_t mixedFill = mixCall;
        for (const Case c : { Case { 512, true, true }, Case { 384, false, stageCase.quick }, Case { 256, false, false } })
        {
            SCOPED_TRACE (c.untilBlockStart);
            for (; mixedFill < size - c.untilBlockStart; mixedFill += mixCall)
                mixed.process (0, silence.data () + mixedFill, mixedOutput.data () + mixedFill, mixCall, ProcessMode::outputOwn);
            ASSERT_EQ (mixed.kernelTable ()->row (0)->freeCount (), 0);
            ASSERT_TRUE (mixed.kernelTable ()->row (0)->hasPublished ());
            EXPECT_EQ (mixed.claimKernel (0, KernelFill::wholeKernel), c.wholeKernel);
            if (c.wholeKernel)
                mixed.publishKernel (0);
            EXPECT_EQ (mixed.claimKernel (0, KernelFill::mix), c.mix);
            if (c.mix)
                mixed.publishKernel (0);
        }
    }

    UniformStage wholeCalls (pool, StageKind::uniform, call, 0, 1, nullptr, 2, 2);
    wholeCalls.setInputLength (call);
    ASSERT_TRUE (wholeCalls.loadKernelRow (0, kernel.data (), call));
    wholeCalls.process (0, input.data (), output.data (), call, ProcessMode::outputOwn);
    ASSERT_TRUE (wholeCalls.loadKernelRow (0, kernel.data (), call));
    EXPECT_FALSE (wholeCalls.claimKernel (0)) << "every call starts a block";
}

// Host block sizes that are not powers of two, single samples and calls
// longer than the largest partition, over the channel's stage plans with
// the zero-latency head.
TEST (UniformStage, StageGroupsGiveTheDirectConvolutionForAnyHostBlock)
{
    struct Plan
    {
        int32_t block;
        int32_t dspBuffer;
    };
    const Plan plans[] = { { 32, 256 }, { 64, 512 }, { 16, 128 } };
    auto pool = makePool ();
    for (const Plan& plan : plans)
        for (int32_t kernelLength : { 10 * plan.dspBuffer - 5, 100, 700 })
            for (int32_t hostBlock : { 1, 7, 100, 333, 4096 })
            {
                StageGroup group (pool, plan.block, plan.dspBuffer, true, kernelLength);
                const auto kernel = randomSignal (static_cast<uint64_t> (kernelLength), static_cast<size_t> (kernelLength));
                const auto input = randomSignal (5, 5000);
                group.loadKernel (0, kernel.data ());
                const auto output = group.run (input, { hostBlock });
                ASSERT_LT (relativeError (output, directConvolution (input, kernel)), 1e-9)
                    << "block " << plan.block << " dsp " << plan.dspBuffer << " L " << kernelLength << " host " << hostBlock;
            }
}

TEST (UniformStage, ProcessingAllocatesNothing)
{
    auto pool = makePool ();
    StageGroup group (pool, 32, 256, true, 2000);
    const auto kernel = randomSignal (6, 2000);
    const auto input = randomSignal (7, 4096);
    std::vector<double> output (input.size ());
    group.loadKernel (0, kernel.data ());
    group.process (0, input.data (), output.data (), 1000); // kernel partitions reach their spectra
    testing_support::NoAllocScope scope;
    for (int32_t done = 1000; done + 100 <= 4096; done += 100)
        group.process (0, input.data () + done, output.data () + done, 100);
    EXPECT_FALSE (scope.allocated ());
}

TEST (UniformStage, ABlockArrivingInPiecesNeverMultipliesPartitionZero)
{
    auto pool = makePool ();
    const auto kernel = randomSignal (8, 128);
    const auto input = randomSignal (9, 1024);
    UniformStage stage (pool, StageKind::uniform, 64, 0, 2, nullptr, 2, 2);
    stage.setInputLength (64);
    stage.loadKernelRow (0, kernel.data (), 128);
    std::vector<double> tail = kernel;
    std::fill (tail.begin (), tail.begin () + 64, 0.0); // partition 1 only
    EXPECT_LT (relativeError (runStage (stage, input, 32), directConvolution (input, tail)), 1e-9);
}

TEST (UniformStage, AStageStartingLaterCoversOnlyItsKernelRange)
{
    auto pool = makePool ();
    const auto kernel = randomSignal (10, 1000);
    const auto input = randomSignal (11, 3000);
    UniformStage stage (pool, StageKind::uniform, 128, 2, 5, nullptr, 2, 2); // samples 256 to 639
    stage.setInputLength (128);
    stage.loadKernelRow (0, kernel.data (), 640);
    std::vector<double> range (kernel.size (), 0.0);
    std::copy (kernel.begin () + 256, kernel.begin () + 640, range.begin () + 256);
    EXPECT_LT (relativeError (runStage (stage, input, 128), directConvolution (input, range)), 1e-9);
}

// The products read each kernel partition once per block and stream it
// less than that (a sweep over successive partitions serves both blocks of
// a pair), and a stage of many partitions passes over its accumulators
// only once per two blocks (a pair's products land in one pass). Counted in steady state
// over whole groups of blocks, for whole blocks, calls of several blocks
// and blocks in pieces, from partitions 0, 1 and 2.
TEST (UniformStage, TheProductsStreamEachKernelPartitionAtMostOncePerBlock)
{
    struct Case
    {
        int32_t first;
        int32_t end;
        int32_t callSize;
    };
    const Case cases[] = { { 1, 25, 64 }, { 1, 25, 256 }, { 1, 25, 32 }, { 0, 24, 64 }, { 2, 26, 64 }, { 1, 40, 64 } };
    constexpr int32_t n = 64;
    constexpr int32_t warmUpBlocks = 48;
    constexpr int32_t countedBlocks = 64;
    auto pool = makePool ();
    for (const Case& c : cases)
    {
        UniformStage stage (pool, StageKind::uniform, n, c.first, c.end, nullptr, 2, 2);
        stage.setInputLength (c.callSize);
        const auto kernel = randomSignal (20, static_cast<size_t> (c.end * n));
        stage.loadKernelRow (0, kernel.data (), c.end * n);
        const auto warmUp = randomSignal (21, size_t (warmUpBlocks * n));
        const auto counted = randomSignal (22, size_t (countedBlocks * n));
        runStage (stage, warmUp, c.callSize);
        const UniformStage::ProductTraffic before = stage.productTraffic ();
        runStage (stage, counted, c.callSize);
        const UniformStage::ProductTraffic after = stage.productTraffic ();

        const int64_t partitions = c.end - c.first;
        const int64_t kernelReads = after.kernelPartitions - before.kernelPartitions;
        const int64_t passes
            = after.accumulatorAdds + after.accumulatorFirstWrites - before.accumulatorAdds - before.accumulatorFirstWrites;
        EXPECT_EQ (kernelReads, countedBlocks * partitions) << "F=" << c.first << " E=" << c.end << " call " << c.callSize;
        // Streamed: a sweep whose passes read one partition for both blocks
        // of a pair streams it once, so a stage of many partitions streams
        // each partition less than once per block (a sweep per accumulator
        // would stream every product's partition: once per block).
        const int64_t kernelStreams = after.kernelStreams - before.kernelStreams;
        EXPECT_LE (kernelStreams * 8, countedBlocks * partitions * 7)
            << "F=" << c.first << " E=" << c.end << " call " << c.callSize;
        EXPECT_LE (passes, countedBlocks * (partitions / 2 + 1)) << "F=" << c.first << " E=" << c.end << " call " << c.callSize;
    }
}

// Three modules convolving one input: the first publishes its spectra, the
// second adds to them, the third adds them to its own and outputs the sum.
// Calls of two blocks use exchange entries 1 and 2.
TEST (UniformStage, AModuleGroupOutputsTheSumOfItsConvolutionsFromItsLastModule)
{
    auto pool = makePool ();
    const auto input = randomSignal (12, 2048);
    std::vector<std::vector<double>> kernels;
    std::vector<std::unique_ptr<StageGroup>> modules;
    for (int m = 0; m < 3; ++m)
    {
        kernels.push_back (randomSignal (20 + static_cast<uint64_t> (m), 600));
        modules.push_back (std::make_unique<StageGroup> (pool, 0, 128, false, 600));
        modules.back ()->loadKernel (0, kernels.back ().data ());
    }
    modules[0]->stages[0]->shareSpectra (ProcessMode::publishSpectrum, nullptr);
    modules[1]->stages[0]->shareSpectra (ProcessMode::addToExchange, &modules[0]->map);
    modules[2]->stages[0]->shareSpectra (ProcessMode::addExchangeAndOutput, &modules[0]->map);
    std::vector<double> sumKernel (600);
    for (size_t i = 0; i < 600; ++i)
        sumKernel[i] = kernels[0][i] + kernels[1][i] + kernels[2][i];

    std::vector<std::vector<double>> outputs (3, std::vector<double> (input.size ()));
    for (size_t done = 0; done < input.size (); done += 128)
        for (int m = 0; m < 3; ++m)
            modules[static_cast<size_t> (m)]->process (0, input.data () + done, outputs[static_cast<size_t> (m)].data () + done,
                128,
                m == 0 ? ProcessMode::publishSpectrum
                       : (m == 1 ? ProcessMode::addToExchange : ProcessMode::addExchangeAndOutput));
    EXPECT_EQ (outputs[0], std::vector<double> (input.size (), 0.0));
    EXPECT_EQ (outputs[1], std::vector<double> (input.size (), 0.0));
    EXPECT_LT (relativeError (outputs[2], directConvolution (input, sumKernel)), 1e-9);

    // A partner without a stage of that name: the stage outputs its own.
    StageMap empty;
    modules[2]->stages[0]->shareSpectra (ProcessMode::addExchangeAndOutput, &empty);
    EXPECT_EQ (dynamic_cast<UniformStage&> (*modules[2]->stages[0]).exchangeRingInUse ().get (), nullptr);
}

// Accumulators are only marked empty after their output, and take their
// next first product as a write. A module of a group whose kernels go has
// no more products: once its accumulators are through, the publisher must
// publish silence (not the spectra they last held) and the last module,
// which never has a kernel, output the exchange alone: from then on the
// group gives the middle module's convolution.
TEST (UniformStage, GroupModulesWithoutProductsPassOnSilenceNotOldSpectra)
{
    auto pool = makePool ();
    const auto input = randomSignal (16, 4096);
    const auto gone = randomSignal (17, 600), kept = randomSignal (18, 600);
    std::vector<std::unique_ptr<StageGroup>> modules;
    for (int m = 0; m < 3; ++m)
        modules.push_back (std::make_unique<StageGroup> (pool, 0, 128, false, 600));
    modules[0]->loadKernel (0, gone.data ());
    modules[1]->loadKernel (0, kept.data ()); // the last module never gets one
    modules[0]->stages[0]->shareSpectra (ProcessMode::publishSpectrum, nullptr);
    modules[1]->stages[0]->shareSpectra (ProcessMode::addToExchange, &modules[0]->map);
    modules[2]->stages[0]->shareSpectra (ProcessMode::addExchangeAndOutput, &modules[0]->map);
    const size_t clearedAt = 8 * 128, settledFrom = clearedAt + (5 + 2) * 128; // E = 5 accumulators, then the overlap
    std::vector<std::vector<double>> outputs (3, std::vector<double> (input.size ()));
    for (size_t done = 0; done < input.size (); done += 128)
    {
        if (done == clearedAt)
            dynamic_cast<UniformStage&> (*modules[0]->stages[0]).kernelTable ()->clearKernels ();
        for (int m = 0; m < 3; ++m)
            modules[static_cast<size_t> (m)]->process (0, input.data () + done, outputs[static_cast<size_t> (m)].data () + done,
                128,
                m == 0 ? ProcessMode::publishSpectrum
                       : (m == 1 ? ProcessMode::addToExchange : ProcessMode::addExchangeAndOutput));
    }
    const std::vector<double> expected = directConvolution (input, kept);
    const std::vector<double> settled (outputs[2].begin () + static_cast<std::ptrdiff_t> (settledFrom), outputs[2].end ());
    EXPECT_LT (relativeError (
                   settled, std::vector<double> (expected.begin () + static_cast<std::ptrdiff_t> (settledFrom), expected.end ())),
        1e-9);
}

// After the kernels go (clearKernels on the audio thread), every
// accumulator is output once more with the products it has and then never
// takes another: the stage must fall silent, to the bit, instead of
// replaying the spectra its accumulators last held.
TEST (UniformStage, AStageWhoseKernelsGoFallsSilentInsteadOfReplayingOldSpectra)
{
    auto pool = makePool ();
    const auto kernel = randomSignal (18, 1000);
    const auto input = randomSignal (19, 4096);
    for (int32_t first : { 0, 1 })
    {
        UniformStage stage (pool, StageKind::uniform, 128, first, 8, nullptr, 2, 2);
        stage.setInputLength (128);
        stage.loadKernelRow (0, kernel.data (), 1000);
        std::vector<double> output (input.size (), 0.0);
        const int32_t clearedAt = 12, silentFrom = clearedAt + 8 + 2; // E accumulators and the overlap later
        for (int32_t block = 0; block * 128 < static_cast<int32_t> (input.size ()); ++block)
        {
            if (block == clearedAt)
                stage.kernelTable ()->clearKernels ();
            stage.process (0, input.data () + block * 128, output.data () + block * 128, 128, ProcessMode::outputOwn);
        }
        EXPECT_NE (output[static_cast<size_t> (clearedAt - 1) * 128], 0.0) << first;
        for (size_t i = static_cast<size_t> (silentFrom) * 128; i < output.size (); ++i)
            ASSERT_EQ (output[i], 0.0) << "first " << first << " sample " << i;
    }
}

// A long stage finishes its parked blocks along with the last of a group;
// each block must still be convolved with the kernel it took at its start,
// whether a change falls between the two blocks of a pair or after them.
// The reference convolves every block with its own kernel.
TEST (UniformStage, GroupedBlocksKeepTheKernelEachBlockTook)
{
    constexpr int32_t n = 32, partitions = 12, length = n * partitions;
    auto pool = makePool ();
    const std::vector<std::vector<double>> kernels { randomSignal (31, length), randomSignal (32, length),
        randomSignal (33, length) };
    const auto input = randomSignal (34, 40 * n);
    struct Change
    {
        int32_t beforeBlock;
        int32_t kernel;
    };
    // The uniform stage and the threaded one (here without its thread).
    for (bool threadedStage : { false, true })
        for (int32_t startPartition : { 0, 1 })
        {
            // Changes before the second block of a pair (3), the first of
            // one (6) and before two blocks in a row (11, 12).
            const Change changes[] = { { 3, 1 }, { 6, 2 }, { 11, 0 }, { 12, 1 } };
            // Three sets: changes before two blocks in a row while a parked
            // block still holds the set before them.
            std::unique_ptr<UniformStage> stagePointer;
            if (threadedStage)
                stagePointer = std::make_unique<ThreadedStage> (
                    pool, StageKind::uniform, n, startPartition, partitions, nullptr, 3, 1, false, nullptr);
            else
                stagePointer
                    = std::make_unique<UniformStage> (pool, StageKind::uniform, n, startPartition, partitions, nullptr, 3, 1);
            UniformStage& stage = *stagePointer;
            stage.setInputLength (n);
            stage.loadKernelRow (0, kernels[0].data (), length);
            std::vector<double> output (input.size (), 0.0);
            std::vector<long double> reference (input.size (), 0.0L);
            int32_t kernelOfBlock = 0;
            for (int32_t block = 0; block * n < static_cast<int32_t> (input.size ()); ++block)
            {
                for (const Change& change : changes)
                    if (change.beforeBlock == block)
                    {
                        ASSERT_TRUE (stage.loadKernelRow (0, kernels[static_cast<size_t> (change.kernel)].data (), length))
                            << "block " << block;
                        kernelOfBlock = change.kernel;
                    }
                stage.process (0, input.data () + block * n, output.data () + block * n, n, ProcessMode::outputOwn);
                const auto& kernel = kernels[static_cast<size_t> (kernelOfBlock)];
                for (int32_t i = 0; i < n; ++i)
                    for (int32_t k = startPartition * n; k < length && block * n + i + k < static_cast<int32_t> (input.size ());
                         ++k)
                        reference[static_cast<size_t> (block * n + i + k)]
                            += static_cast<long double> (input[static_cast<size_t> (block * n + i)])
                            * kernel[static_cast<size_t> (k)];
            }
            double worst = 0, peak = 0;
            for (size_t i = 0; i < output.size (); ++i)
            {
                worst = std::max (worst, static_cast<double> (std::fabs (output[i] - reference[i])));
                peak = std::max (peak, static_cast<double> (std::fabs (reference[i])));
            }
            EXPECT_LT (worst / peak, 1e-12) << "first partition " << startPartition << (threadedStage ? ", threaded stage" : "");
        }
}

// The threaded stage (here without its thread) does at a block start only
// the products that block's output needs: a pair's job stays open for the
// worker past the next block start instead of landing on the audio thread.
TEST (ThreadedStage, AJobStaysOpenPastTheNextBlockStart)
{
    constexpr int32_t n = 32, partitions = 12, length = n * partitions;
    auto pool = makePool ();
    const auto kernel = randomSignal (35, length);
    const auto input = randomSignal (36, 5 * n / 2);
    ThreadedStage stage (pool, StageKind::uniform, n, 1, partitions, nullptr, 2, 1, false, nullptr);
    stage.setInputLength (n / 2);
    stage.loadKernelRow (0, kernel.data (), length);
    std::vector<double> output (input.size ());
    for (size_t done = 0; done < input.size (); done += n / 2) // blocks 0 and 1, then half of block 2
        stage.process (0, input.data () + done, output.data () + done, n / 2, ProcessMode::outputOwn);
    EXPECT_TRUE (stage.hasPendingJob ());
}

// A stage from partition 1 on with its blocks ending phase samples into
// the stream: exact from the first (partial) block on, in calls of any
// size, and after a reset in the middle of a block (the phase stays).
TEST (UniformStage, AStageWithABlockPhaseIsExactFromItsFirstPartialBlockAndAfterReset)
{
    constexpr int32_t n = 64, partitions = 11, length = n * partitions - 5;
    auto pool = makePool ();
    const auto kernel = randomSignal (40, length);
    std::vector<double> tail = kernel;
    std::fill (tail.begin (), tail.begin () + n, 0.0); // the stage covers partitions 1 on
    const auto input = randomSignal (41, 2000);
    const size_t resetAt = 1003;
    std::vector<double> afterReset = input;
    std::fill (afterReset.begin (), afterReset.begin () + static_cast<long> (resetAt), 0.0);
    const std::vector<double> expected = directConvolution (input, tail);
    const std::vector<double> expectedAfterReset = directConvolution (afterReset, tail);
    for (int32_t phase : { 1, 17, 32, 63 })
        for (int32_t callSize : { 64, 20, 1, 333 })
            for (bool threaded : { false, true })
            {
                CountedRef<UniformStage> stage (threaded
                        ? new ThreadedStage (pool, StageKind::uniform, n, 1, partitions, nullptr, 2, 2, false, nullptr)
                        : new UniformStage (pool, StageKind::uniform, n, 1, partitions, nullptr, 2, 2));
                stage->setInputLength (std::max (callSize, n));
                stage->setBlockPhase (phase);
                ASSERT_TRUE (stage->loadKernelRow (0, kernel.data (), length));
                std::vector<double> output (input.size (), 0.0);
                for (size_t done = 0; done < input.size ();)
                {
                    if (done == resetAt)
                        stage->reset (false);
                    const size_t end = std::min (
                        { done + static_cast<size_t> (callSize), input.size (), done < resetAt ? resetAt : input.size () });
                    stage->process (0, input.data () + done, output.data () + done, static_cast<int32_t> (end - done),
                        ProcessMode::outputOwn);
                    done = end;
                }
                const std::vector<double> before (output.begin (), output.begin () + static_cast<long> (resetAt));
                const std::vector<double> after (output.begin () + static_cast<long> (resetAt), output.end ());
                EXPECT_LT (relativeError (
                               before, std::vector<double> (expected.begin (), expected.begin () + static_cast<long> (resetAt))),
                    1e-9)
                    << "phase " << phase << " calls " << callSize << " threaded " << threaded;
                EXPECT_LT (relativeError (after,
                               std::vector<double> (
                                   expectedAfterReset.begin () + static_cast<long> (resetAt), expectedAfterReset.end ())),
                    1e-9)
                    << "after reset: phase " << phase << " calls " << callSize << " threaded " << threaded;
            }
    UniformStage first (pool, StageKind::uniform, n, 0, partitions, nullptr, 2, 2);
    EXPECT_THROW (first.setBlockPhase (1), Text) << "partition 0 is due before a part-way block completes";
    EXPECT_THROW (first.setBlockPhase (n), Text);
}

TEST (UniformStage, ResetSilencesTheStageAndWithClearRowsItsKernels)
{
    auto pool = makePool ();
    const auto kernel = randomSignal (13, 500);
    const auto first = randomSignal (14, 1024), second = randomSignal (15, 1024);
    UniformStage stage (pool, StageKind::uniform, 128, 0, 4, nullptr, 2, 2);
    stage.setInputLength (128);
    stage.loadKernelRow (0, kernel.data (), 500);
    runStage (stage, first, 128);
    stage.reset (false);
    EXPECT_LT (relativeError (runStage (stage, second, 128), directConvolution (second, kernel)), 1e-9);
    stage.reset (true);
    EXPECT_EQ (runStage (stage, second, 128), std::vector<double> (second.size (), 0.0));
}

TEST (UniformStage, TheStagesOfOneNameInTwoChannelsShareTheirKernelTable)
{
    auto pool = makePool ();
    StageMap leftChannel;
    auto left = CountedRef<PartitionStage> (new UniformStage (pool, StageKind::uniform, 256, 0, 4, nullptr, 2, 2));
    leftChannel.add (left);
    UniformStage right (pool, StageKind::uniform, 256, 0, 4, &leftChannel, 2, 2);
    UniformStage otherSize (pool, StageKind::uniform, 128, 0, 4, &leftChannel, 2, 2);
    EXPECT_EQ (right.kernelTable ().get (), dynamic_cast<UniformStage&> (*left).kernelTable ().get ());
    EXPECT_NE (otherSize.kernelTable ().get (), dynamic_cast<UniformStage&> (*left).kernelTable ().get ());
    EXPECT_EQ (right.name (), "00000256N");
}

TEST (UniformStage, InvalidSizesAndRangesAreRefused)
{
    auto pool = makePool ();
    EXPECT_THROW (UniformStage (pool, StageKind::uniform, 0, 0, 1, nullptr, 2, 2), Text);
    EXPECT_THROW (UniformStage (pool, StageKind::uniform, -64, 0, 1, nullptr, 2, 2), Text);
    EXPECT_THROW (UniformStage (pool, StageKind::uniform, 64, -1, 1, nullptr, 2, 2), Text);
    EXPECT_THROW (UniformStage (pool, StageKind::uniform, 64, 3, 2, nullptr, 2, 2), Text);
    EXPECT_THROW (
        UniformStage (pool, StageKind::uniform, 100, 0, 2, nullptr, 2, 2), Text); // 200-point transforms are not offered
}

// A transform spread over calls is the plan's own transform within its
// rounding, forward (the samples stay readable until the last step) and
// inverse, at the tail sizes of host blocks below 32; a transform finished
// at once equals one taken step by step.
TEST (SteppedTransform, StepsGiveThePlansTransformWithinRounding)
{
    const CountedRef<MemoryPool> pool = makePool ();
    for (const int32_t n : { 4096, 8192 })
    {
        SCOPED_TRACE ("n " + std::to_string (n));
        const auto plan = makeCounted<FftPlan> (pool);
        plan->init (2 * n);
        ASSERT_TRUE (SteppedTransform::suits (2 * n));
        SteppedTransform stepped (pool, plan);
        const std::vector<double> samples = randomSignal (91 + static_cast<uint64_t> (n), static_cast<size_t> (n));
        SpectrumBuffer whole (pool, n, plan), split (pool, n, plan), atOnce (pool, n, plan);
        for (SpectrumBuffer* buffer : { &whole, &split, &atOnce })
        {
            std::copy (samples.begin (), samples.end (), buffer->data ());
            buffer->markSamples ();
        }
        whole.toSpectrum ();
        stepped.begin (split, SteppedTransform::Direction::toSpectrum);
        int32_t steps = 1;
        while (!stepped.step ())
        {
            ++steps;
            EXPECT_TRUE (split.holdsSamples ());
            EXPECT_TRUE (std::equal (samples.begin (), samples.end (), split.data ()));
        }
        EXPECT_EQ (steps + 1, SteppedTransform::stepsPerTransform);
        stepped.begin (atOnce, SteppedTransform::Direction::toSpectrum);
        stepped.finish ();
        ASSERT_TRUE (split.holdsSpectrum () && atOnce.holdsSpectrum () && !stepped.busy ());
        double peak = 0, difference = 0;
        for (int32_t i = 0; i < 2 * n; ++i)
        {
            peak = std::max (peak, std::fabs (whole.data ()[i]));
            difference = std::max (difference, std::fabs (split.data ()[i] - whole.data ()[i]));
            EXPECT_EQ (split.data ()[i], atOnce.data ()[i]);
        }
        EXPECT_LT (difference / peak, 1e-14);
        // Back: the same spectrum through both inverses gives the samples.
        std::copy (whole.data (), whole.data () + 2 * n, split.data ());
        whole.toSamples ();
        stepped.begin (split, SteppedTransform::Direction::toSamples);
        stepped.finish ();
        ASSERT_TRUE (split.holdsSamples ());
        peak = 0;
        difference = 0;
        for (int32_t i = 0; i < n; ++i)
        {
            peak = std::max (peak, std::fabs (samples[static_cast<size_t> (i)]));
            difference = std::max (difference, std::fabs (split.data ()[i] - whole.data ()[i]));
            EXPECT_LT (std::fabs (split.data ()[i] - samples[static_cast<size_t> (i)]), 1e-12 * peak + 1e-300);
        }
        EXPECT_LT (difference / peak, 1e-14);
    }
}

} // namespace uniform_stage_test
