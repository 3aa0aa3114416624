#include "convolution/partitioned/ConvolverModule.h"
#include "convolution/engine/EnginePlayer.h"
#include "convolution/engine/SlotTable.h"
#include "convolution/partitioned/UniformStage.h"
#include "tests/convolution/ConvolutionReference.h"
#include "tests/convolution/partitioned/ConvolverModuleTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace convolver_module_test
{

using namespace convolution_testing;

constexpr int sampleRate = 48000;

// One 2 s stereo response and 2.5 s of noise, with the long-double
// reference at the checked positions computed once for every test of the
// suite (it is the expensive part).
class ModuleExactness : public testing::Test
{
protected:
    static constexpr int64_t kernelLength = 2 * sampleRate;
    static constexpr int64_t total = 102400; // a multiple of every constant call size

    static void SetUpTestSuite ()
    {
        shared = new Shared ();
        shared->kernelLeft = decayingNoise (21, kernelLength);
        shared->kernelRight = decayingNoise (22, kernelLength);
        shared->input = { whiteNoise (23, total), whiteNoise (24, total) };
        shared->positions = checkPositions (total, { 100, 256, 1024, 4096, 8192 }, 250, 25);
        for (int64_t p : shared->positions)
        {
            shared->expectedLeft.push_back (directConvolutionAt (shared->input.left, shared->kernelLeft, p));
            shared->expectedRight.push_back (directConvolutionAt (shared->input.right, shared->kernelRight, p));
        }
    }
    static void TearDownTestSuite ()
    {
        delete shared;
        shared = nullptr;
    }

    // Worst error of both channels relative to the reference's RMS.
    static double worstError (const StereoSignal& output)
    {
        long double squares = 0;
        for (size_t i = 0; i < shared->positions.size (); ++i)
            squares += shared->expectedLeft[i] * shared->expectedLeft[i] + shared->expectedRight[i] * shared->expectedRight[i];
        const double rms = static_cast<double> (std::sqrt (squares / (2.0L * shared->positions.size ())));
        double worst = 0;
        for (size_t i = 0; i < shared->positions.size (); ++i)
        {
            const size_t p = static_cast<size_t> (shared->positions[i]);
            worst = std::max (worst, static_cast<double> (std::fabs (output.left[p] - shared->expectedLeft[i])) / rms);
            worst = std::max (worst, static_cast<double> (std::fabs (output.right[p] - shared->expectedRight[i])) / rms);
        }
        return worst;
    }

    struct Shared
    {
        std::vector<double> kernelLeft, kernelRight;
        StereoSignal input;
        std::vector<int64_t> positions;
        std::vector<long double> expectedLeft, expectedRight;
    };
    static Shared* shared;
};

ModuleExactness::Shared* ModuleExactness::shared = nullptr;

TEST_F (ModuleExactness, ZeroLatencyRowsEqualDirectConvolutionForAnyCallSizes)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const std::vector<std::pair<std::string, std::vector<int>>> callPatterns = {
        { "32", constantSizes (total, 32) },
        { "100", constantSizes (total, 100) },
        { "256", constantSizes (total, 256) },
        { "4096", constantSizes (total, 4096) },
        { "random 1..4096", randomBlockSizes (26, total, 1, 4096) },
    };
    for (int row = 20; row <= 25; ++row)
        for (const auto& [patternName, sizes] : callPatterns)
        {
            SCOPED_TRACE ("row " + std::to_string (row) + ", calls of " + patternName);
            ConvolverModule module (pool, nullptr);
            ASSERT_TRUE (module.create (moduleSetup (kernelLength, 256, 4096), ConvolverModule::rowConstants (row)));
            ModuleDriver driver;
            driver.kernelLeft = shared->kernelLeft.data ();
            driver.kernelRight = shared->kernelRight.data ();
            const StereoSignal output = driver.run (module, shared->input, sizes);
            EXPECT_LT (worstError (output), 1e-9);
        }
}

// With the largest processing size the plans of small blocks have every
// middle stage (128, 512 and 2048 at 16; 256, 1024 and 4096 at 64; 1024 and
// 4096 at 256) and stagger every larger stage's boundaries: the output is
// still the direct convolution, with a stage thread and without.
TEST_F (ModuleExactness, EveryMiddleStageOfSmallBlocksEqualsDirectConvolution)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    for (int row : { 20, 23 })
        for (int32_t block : { 16, 64, 256 })
            for (const bool randomCalls : { false, true })
            {
                SCOPED_TRACE (
                    "row " + std::to_string (row) + ", block " + std::to_string (block) + (randomCalls ? ", random calls" : ""));
                ConvolverModule module (pool, nullptr);
                ASSERT_TRUE (module.create (moduleSetup (kernelLength, block, 8192), ConvolverModule::rowConstants (row)));
                ModuleDriver driver;
                driver.kernelLeft = shared->kernelLeft.data ();
                driver.kernelRight = shared->kernelRight.data ();
                const std::vector<int> sizes = randomCalls
                    ? randomBlockSizes (27 + static_cast<uint64_t> (block), total, 1, 3 * block)
                    : constantSizes (total, block);
                const StereoSignal output = driver.run (module, shared->input, sizes);
                EXPECT_LT (worstError (output), 1e-9);
            }
}

// The tail stage (8192 here) carries the largest steps of a call: a
// transform of 16384 points takes about half the period of a host block of
// 16 (more with the cache cold), a product of one of its partitions a tenth.
// Below blocks of 32 the tail forms its outputs ahead and spreads each of
// its transforms over several calls, so that no call carries more than one
// such step of the two channels together: a call with a transform step
// carries no tail product, and one without carries at most one step of
// products per channel (two kernel partitions, a grouped pair). Host blocks
// from 32 on do the tail's transforms at its block boundaries, with their
// period: there a call carries at most a forward and an inverse transform
// per channel. Counted through the module's own calls; the output stays
// the direct convolution.
TEST_F (ModuleExactness, NoCallCarriesMoreThanOneLargeStepOfTheTails)
{
    const auto withRest = [] (std::vector<int> sizes, int rest)
    {
        sizes.push_back (rest);
        return sizes;
    };
    CountedRef<MemoryPool> pool (new MemoryPool ());
    struct Case
    {
        std::string name;
        int32_t block;
        std::vector<int> sizes;
        bool formsAhead;
    };
    const std::vector<Case> cases = {
        { "16", 16, constantSizes (total, 16), true },
        { "varying 1..16", 16, randomBlockSizes (31, total, 1, 16), true },
        { "64", 64, constantSizes (total, 64), false },
        { "333", 333, withRest (constantSizes (total, 333), total % 333), false },
        { "varying 1..1024", 1024, randomBlockSizes (32, total, 1, 1024), false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE ("calls of " + c.name);
        ConvolverModule module (pool, nullptr);
        ASSERT_TRUE (module.create (moduleSetup (kernelLength, c.block, 8192), ConvolverModule::rowConstants (20)));
        UniformStage* tails[2] = {};
        for (int ch = 0; ch < 2; ++ch)
        {
            ChannelConvolver& channel = module.channel (ch);
            for (int32_t i = 0; i < channel.stageCount (); ++i)
                if (auto* uniform = dynamic_cast<UniformStage*> (channel.stageAt (i).get ()))
                    if (uniform->partitionSize () == 8192)
                        tails[ch] = uniform;
            ASSERT_NE (tails[ch], nullptr);
        }
        int64_t transforms[2] = {}, steps[2] = {}, products[2] = {};
        int64_t worstSteps = 0, worstTransforms = 0, worstProducts = 0, stepCallsWithProducts = 0, tailTransforms = 0;
        auto before = [&] (int, int64_t)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                transforms[ch] = tails[ch]->transformCount ();
                steps[ch] = tails[ch]->transformStepCount ();
                products[ch] = tails[ch]->productTraffic ().kernelPartitions;
            }
        };
        ModuleDriver driver;
        driver.kernelLeft = shared->kernelLeft.data ();
        driver.kernelRight = shared->kernelRight.data ();
        int previousCall = -1;
        auto noteCall = [&] ()
        {
            int64_t callSteps = 0, callProducts = 0, worstChannelTransforms = 0, worstChannelProducts = 0;
            for (int ch = 0; ch < 2; ++ch)
            {
                const int64_t t = tails[ch]->transformCount () - transforms[ch];
                const int64_t p = tails[ch]->productTraffic ().kernelPartitions - products[ch];
                callSteps += tails[ch]->transformStepCount () - steps[ch];
                callProducts += p;
                tailTransforms += t;
                worstChannelTransforms = std::max (worstChannelTransforms, t);
                worstChannelProducts = std::max (worstChannelProducts, p);
            }
            worstSteps = std::max (worstSteps, callSteps);
            worstTransforms = std::max (worstTransforms, worstChannelTransforms);
            if (callSteps == 0)
                worstProducts = std::max (worstProducts, worstChannelProducts);
            else if (callProducts > 0)
                ++stepCallsWithProducts;
        };
        const StereoSignal output = driver.run (module, shared->input, c.sizes,
            [&] (int call, int64_t at)
            {
                if (previousCall >= 0)
                    noteCall ();
                previousCall = call;
                before (call, at);
            });
        noteCall ();
        EXPECT_LT (worstError (output), 1e-9);
        EXPECT_GT (tailTransforms, 20); // the tail played: about two transforms per block and channel
        if (c.formsAhead)
        {
            EXPECT_TRUE (tails[0]->spreadsTransforms () && tails[1]->spreadsTransforms ());
            EXPECT_EQ (worstSteps, 1);
            EXPECT_EQ (stepCallsWithProducts, 0);
            EXPECT_LE (worstProducts, 2);
        }
        else
            EXPECT_LE (worstTransforms, 2);
    }
}

// Rows 18 and 19 have no zero-latency head: they take whole calls of their
// processing size, and with them the single stage multiplies partition 0
// of each block before its output step, so no delay arises either.
TEST_F (ModuleExactness, RowsWithoutHeadEqualDirectConvolutionWithWholeCalls)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    for (int row : { 18, 19 })
        for (int32_t processingSize : { 1024, 4096 })
        {
            SCOPED_TRACE ("row " + std::to_string (row) + ", size " + std::to_string (processingSize));
            ConvolverModule module (pool, nullptr);
            ASSERT_TRUE (module.create (moduleSetup (kernelLength, 256, processingSize), ConvolverModule::rowConstants (row)));
            ASSERT_EQ (module.channel (0).stageCount (), 1);
            ModuleDriver driver;
            driver.kernelLeft = shared->kernelLeft.data ();
            driver.kernelRight = shared->kernelRight.data ();
            const StereoSignal output = driver.run (module, shared->input, constantSizes (total, processingSize));
            EXPECT_LT (worstError (output), 1e-9);
        }
}

TEST (ConvolverModule, ProcessingSizeBelowOneOrNoKernelIsRefused)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    for (int32_t size : { 0, -256 })
    {
        ConvolverModule module (pool, nullptr);
        EXPECT_FALSE (module.create (moduleSetup (1000, 64, size), ConvolverModule::rowConstants (20))) << size;
    }
    ConvolverModule module (pool, nullptr);
    EXPECT_FALSE (module.create (moduleSetup (0, 64, 1024), ConvolverModule::rowConstants (20)));
    // a module whose creation was refused outputs silence
    std::vector<double> in (64, 1.0), outL (64, 5.0), outR (64, 5.0);
    module.process (in.data (), in.data (), outL.data (), outR.data (), 64, in.data (), in.data (), nullptr, false, false);
    EXPECT_EQ (outL, std::vector<double> (64, 0.0));
    EXPECT_EQ (outR, std::vector<double> (64, 0.0));
    // a later creation with usable sizes replaces the refused one (its
    // first kernel given to the creation, so that the first call plays it)
    ConvolverModuleSetup usable = moduleSetup (1, 16, 64);
    usable.firstKernelLeft = in.data ();
    ASSERT_TRUE (module.create (usable, ConvolverModule::rowConstants (21)));
    module.process (in.data (), in.data (), outL.data (), outR.data (), 64, in.data (), in.data (), nullptr, false, false);
    for (double value : outL)
        EXPECT_NEAR (value, 1.0, 1e-12); // a one-tap kernel of 1
    ASSERT_TRUE (module.create (moduleSetup (1, 16, 64), ConvolverModule::rowConstants (23)));
}

TEST (ConvolverModule, RowConstantsFollowTheVariantTable)
{
    struct Expected
    {
        int row;
        ComposerKind kind;
        bool zeroLatency;
        StageThreadMode threadMode;
    };
    const Expected rows[] = {
        { 18, ComposerKind::inCaller, false, StageThreadMode::none },
        { 19, ComposerKind::onThread, false, StageThreadMode::none },
        { 20, ComposerKind::inCaller, true, StageThreadMode::none },
        { 21, ComposerKind::onThread, true, StageThreadMode::none },
        { 22, ComposerKind::onThread, true, StageThreadMode::neverRuns },
        { 23, ComposerKind::onThread, true, StageThreadMode::wholeJobs },
        { 24, ComposerKind::onThread, true, StageThreadMode::stepwise },
        { 25, ComposerKind::preparedOnThread, true, StageThreadMode::none },
    };
    for (const Expected& e : rows)
    {
        const ConvolverRowConstants c = ConvolverModule::rowConstants (e.row);
        EXPECT_EQ (c.kind, e.kind) << e.row;
        EXPECT_EQ (c.zeroLatency, e.zeroLatency) << e.row;
        EXPECT_EQ (c.threadMode, e.threadMode) << e.row;
    }
}

std::vector<std::string> stageNames (ChannelConvolver& channel)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < channel.stageCount (); ++i)
        names.emplace_back (channel.stageNameAt (i).text ());
    return names;
}

TEST (ConvolverModule, ZeroLatencyNeedsTheRowAndTheContext)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    {
        // row 20 in a context that does not allow zero latency: no head
        ConvolverModule module (pool, nullptr);
        ConvolverModuleSetup setup = moduleSetup (5000, 256, 4096);
        setup.zeroLatencyAllowed = false;
        ASSERT_TRUE (module.create (setup, ConvolverModule::rowConstants (20)));
        EXPECT_EQ (stageNames (module.channel (0)), (std::vector<std::string> { "00004096N" }));
    }
    {
        // row 19 ignores the zero-latency block: one stage of the rounded processing size
        ConvolverModule module (pool, nullptr);
        ASSERT_TRUE (module.create (moduleSetup (5000, 256, 1000), ConvolverModule::rowConstants (19)));
        EXPECT_EQ (stageNames (module.channel (1)), (std::vector<std::string> { "00001024N" }));
    }
    {
        ConvolverModule module (pool, nullptr);
        ASSERT_TRUE (module.create (moduleSetup (5000, 256, 4096), ConvolverModule::rowConstants (20)));
        EXPECT_EQ (
            stageNames (module.channel (0)), (std::vector<std::string> { "00000256N", "00000256Z", "00001024N", "00004096N" }));
    }
}

TEST (ConvolverModule, SingleKernelConvolvesBothChannelsWithTheLeftKernel)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int64_t length = 3000, total = 12000;
    const std::vector<double> kernel = decayingNoise (31, length);
    const StereoSignal input { whiteNoise (32, total), whiteNoise (33, total) };
    ConvolverModule module (pool, nullptr);
    ASSERT_TRUE (module.create (moduleSetup (length, 64, 1024), ConvolverModule::rowConstants (20)));
    ModuleDriver driver;
    driver.kernelLeft = kernel.data ();
    driver.kernelRight = nullptr; // never read
    driver.singleKernel = true;
    const StereoSignal output = driver.run (module, input, randomBlockSizes (34, total, 1, 700));
    const auto positions = checkPositions (total, { 64, 1024 }, 100, 35);
    EXPECT_LT (compareWithReference (output.left, input.left, kernel, positions).worstRelativeError, 1e-10);
    EXPECT_LT (compareWithReference (output.right, input.right, kernel, positions).worstRelativeError, 1e-10);
    EXPECT_FALSE (module.kernelsDue ());
}

// A kernel change while audio runs: the call that brings it only posts it
// (here a call of no samples), and once the composer has published it (the
// test waits for that) the first block that starts plays it wholly, while
// the old kernel finishes the input that came before; no other transition.
// One stage of the call's size (row 18), so that every call starts a block.
TEST (ConvolverModule, KernelChangeIsHeardFromTheFirstBlockAfterItsPublication)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int64_t length = 8192, total = 24 * 1024, heardAt = 16 * 256;
    const std::vector<double> oldKernel = decayingNoise (41, length), newKernel = decayingNoise (42, length);
    const StereoSignal input { whiteNoise (43, total), whiteNoise (44, total) };
    ConvolverModule module (pool, nullptr);
    ASSERT_TRUE (module.create (moduleSetup (length, 0, 256), ConvolverModule::rowConstants (18)));
    ModuleDriver driver;
    driver.kernelLeft = oldKernel.data ();
    driver.kernelRight = oldKernel.data ();
    const StereoSignal output = driver.run (module, input, constantSizes (total, 256),
        [&] (int, int64_t at)
        {
            if (at != heardAt)
                return;
            driver.kernelLeft = newKernel.data ();
            driver.kernelRight = newKernel.data ();
            driver.kernelsChanged = 1;
            std::vector<double> none (1);
            module.process (none.data (), none.data (), none.data (), none.data (), 0, driver.kernelLeft, driver.kernelRight,
                &driver.kernelsChanged, false, false);
            ASSERT_TRUE (module.waitForKernels ());
        });
    const std::vector<double> before = windowed (input.left, 0, heardAt), after = windowed (input.left, heardAt, total);
    double worst = 0;
    long double squares = 0;
    std::vector<long double> expected;
    for (int64_t p = 0; p < total; p += 3)
    {
        expected.push_back (directConvolutionAt (before, oldKernel, p) + directConvolutionAt (after, newKernel, p));
        squares += expected.back () * expected.back ();
    }
    const double rms = static_cast<double> (std::sqrt (squares / expected.size ()));
    int64_t firstBad = -1;
    for (int64_t p = 0, i = 0; p < total; p += 3, ++i)
    {
        const double error
            = static_cast<double> (std::fabs (output.left[static_cast<size_t> (p)] - expected[static_cast<size_t> (i)])) / rms;
        if (error > 1e-10 && firstBad < 0)
            firstBad = p;
        worst = std::max (worst, error);
    }
    EXPECT_LT (worst, 1e-10) << "first at " << firstBad;
    EXPECT_EQ (driver.kernelsChanged, 0);
    EXPECT_FALSE (module.kernelsDue ());
}

// Calls made before the audio (an engine primes its players with silence)
// leave blocks that hold the set-up's kernel set: a parked block of a
// grouped stage and the block being collected. Kernels delivered then are
// still published, one after the other (each needs a free set), and the
// next calls play the last one from their first sample.
TEST (ConvolverModule, KernelsDeliveredAfterPrimingCallsPlayTheLastFromTheNextCall)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int64_t length = 48000, total = 16384, primed = 3000;
    const std::vector<double> setUp = decayingNoise (71, length), second = decayingNoise (72, length),
                              last = decayingNoise (73, length);
    for (int32_t callSize : { 100, 1024 })
    {
        SCOPED_TRACE ("priming calls of " + std::to_string (callSize));
        ConvolverModule module (pool, nullptr);
        ConvolverModuleSetup setup = moduleSetup (length, 256, 1024);
        setup.firstKernelLeft = setUp.data ();
        ASSERT_TRUE (module.create (setup, ConvolverModule::rowConstants (20)));
        std::vector<double> silence (primed, 0.0), out (primed);
        uint8_t changed = 0;
        for (int64_t at = 0; at + callSize <= primed; at += callSize)
            module.process (silence.data (), silence.data (), out.data (), out.data (), callSize, setUp.data (), setUp.data (),
                &changed, false, false);
        EXPECT_TRUE (module.deliverKernels (second.data (), second.data ()));
        EXPECT_TRUE (module.deliverKernels (last.data (), last.data ()));

        ModuleDriver driver;
        driver.deliverFirst = false;
        driver.kernelLeft = last.data ();
        driver.kernelRight = last.data ();
        const StereoSignal input { whiteNoise (74, total), whiteNoise (75, total) };
        const StereoSignal output = driver.run (module, input, constantSizes (total, 256));
        const auto positions = checkPositions (total, { 256, 1024, 4096 }, 200, 76);
        EXPECT_LT (compareWithReference (output.left, input.left, last, positions).worstRelativeError, 1e-10);
        EXPECT_LT (compareWithReference (output.right, input.right, last, positions).worstRelativeError, 1e-10);
    }
}

// Two changes in a row, the second before the first is published: both are
// posted at once (nothing stays due) and the newest one ends up playing.
TEST (ConvolverModule, AKernelChangedAgainBeforeItsPublicationEndsWithTheNewest)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int64_t length = 8192, total = 40 * 1024;
    const std::vector<double> a = decayingNoise (51, length), b = decayingNoise (52, length), c = decayingNoise (53, length);
    StereoSignal input { windowed (whiteNoise (54, total), 64 * 256, total), windowed (whiteNoise (55, total), 64 * 256, total) };
    ConvolverModule module (pool, nullptr);
    ASSERT_TRUE (module.create (moduleSetup (length, 256, 4096), ConvolverModule::rowConstants (20)));
    ModuleDriver driver;
    driver.kernelLeft = a.data ();
    driver.kernelRight = a.data ();
    std::vector<bool> dueAfterCall;
    auto setKernel = [&driver] (const std::vector<double>& k)
    {
        driver.kernelLeft = k.data ();
        driver.kernelRight = k.data ();
        driver.kernelsChanged = 1;
    };
    const StereoSignal output = driver.run (module, input, constantSizes (total, 256),
        [&] (int call, int64_t)
        {
            if (call > 0)
                dueAfterCall.push_back (module.kernelsDue ());
            if (call == 31)
                setKernel (b);
            if (call == 32)
                setKernel (c);
            if (call == 33)
            {
                ASSERT_TRUE (module.waitForKernels ());
            }
        });
    EXPECT_FALSE (dueAfterCall[31]);
    EXPECT_FALSE (dueAfterCall[32]);
    const auto positions = checkPositions (total, { 256, 1024, 4096 }, 200, 56);
    EXPECT_LT (compareWithReference (output.left, input.left, c, positions).worstRelativeError, 1e-10);
    EXPECT_LT (compareWithReference (output.right, input.right, c, positions).worstRelativeError, 1e-10);
}

// Composition: a unit impulse at sample 10 in slot 0 delays the kernel by
// 10; with the sync-offset flag the slots' values advance it again.
TEST (ConvolverModule, CompositionConvolvesTheKernelWithTheSlotResponses)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int64_t length = 2000, total = 8192;
    const std::vector<double> kernel = decayingNoise (61, length);
    const StereoSignal input { whiteNoise (62, total), whiteNoise (63, total) };
    const auto positions = checkPositions (total, { 64, 1024 }, 150, 64);
    auto impulse = [] (int at, int size)
    {
        std::vector<double> v (static_cast<size_t> (size), 0.0);
        v[static_cast<size_t> (at)] = 1.0;
        return v;
    };
    struct Case
    {
        const char* name;
        bool syncOffset;
        int16_t lastSlot;
        int64_t expectedDelay;
    };
    for (const Case& c : { Case { "impulse at 10", false, 0, 10 }, Case { "impulses at 10 and 20", false, 1, 30 },
             Case { "with sync offset 10 + 20", true, 1, 0 } })
    {
        SCOPED_TRACE (c.name);
        SlotTable slots (pool);
        slots.setSyncOffset (c.syncOffset);
        const std::vector<double> ten = impulse (10, 64), twenty = impulse (20, 48);
        slots.writeBlock (0, SlotTable::bothChannels, ten.data (), ten.data (), 64, 10);
        slots.writeBlock (1, SlotTable::bothChannels, twenty.data (), twenty.data (), 48, 20);
        ConvolverModule module (pool, &slots);
        ASSERT_TRUE (module.create (moduleSetup (length, 64, 1024, 0, c.lastSlot), ConvolverModule::rowConstants (20)));
        ModuleDriver driver;
        driver.kernelLeft = kernel.data ();
        driver.kernelRight = kernel.data ();
        const StereoSignal output = driver.run (module, input, randomBlockSizes (65, total, 1, 1024));
        const std::vector<double> expectedKernel = shifted (kernel, c.expectedDelay);
        EXPECT_LT (compareWithReference (output.left, input.left, expectedKernel, positions).worstRelativeError, 1e-10);
        EXPECT_LT (compareWithReference (output.right, input.right, expectedKernel, positions).worstRelativeError, 1e-10);
    }
}

// Offsets, lengths and shifts come from other engines' programs: whatever
// they say, composition reads only inside the slot buffers and the
// transform, and what lies outside counts as zeros.
TEST (ConvolverModule, CompositionReadsOnlyInsideTheSlotBuffers)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int64_t length = 1000, total = 4096;
    const std::vector<double> kernel = decayingNoise (71, length);
    const StereoSignal input { whiteNoise (72, total), whiteNoise (73, total) };
    const auto positions = checkPositions (total, { 64, 1024 }, 100, 74);
    std::vector<double> response (32, 0.0);
    response[10] = 1.0;
    struct Case
    {
        const char* name;
        int32_t offset;
        int32_t claimedLength; // what the slot says its block holds
        int32_t value; // shift with the sync-offset flag
        bool kernelSurvives;
        int64_t expectedDelay;
    };
    const Case cases[] = {
        { "negative offset skips the start of the response", -5, 32, 0, true, 5 },
        { "positive offset places the response later", 40, 32, 0, true, 50 },
        { "offset beyond the kernel leaves nothing", 5000, 32, 0, false, 0 },
        { "length beyond the buffer reads only the buffer", 0, 1 << 30, 0, true, 10 },
        { "shift beyond the transform leaves nothing", 0, 32, 1 << 30, false, 0 },
        { "negative shift delays", 0, 32, -7, true, 17 },
        { "hugely negative shift leaves nothing", 0, 32, -(1 << 30), false, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        SlotTable slots (pool);
        slots.writeBlock (3, SlotTable::bothChannels, response.data (), response.data (), 32, c.value);
        {
            SlotTable::Slot& slot = slots.slotAt (3);
            EventLock::Scoped hold (slot.lock);
            slot.offset = c.offset;
            slot.length = c.claimedLength;
        }
        ConvolverModule module (pool, &slots);
        ASSERT_TRUE (module.create (moduleSetup (length, 64, 1024, 3, 3), ConvolverModule::rowConstants (20)));
        ModuleDriver driver;
        driver.kernelLeft = kernel.data ();
        driver.kernelRight = kernel.data ();
        const StereoSignal output = driver.run (module, input, constantSizes (total, 64));
        const std::vector<double> expectedKernel
            = c.kernelSurvives ? shifted (kernel, c.expectedDelay) : std::vector<double> (kernel.size (), 0.0);
        const auto comparison = compareWithReference (output.left, input.left, expectedKernel, positions);
        if (c.kernelSurvives)
            EXPECT_LT (comparison.worstRelativeError, 1e-10);
        else
            for (int64_t p : positions)
                ASSERT_NEAR (output.left[static_cast<size_t> (p)], 0.0, 1e-9) << p;
    }
}

// Slot numbers come from program files: a last slot far beyond the table
// must not size the transform for thousands of slots.
TEST (ConvolverModule, CompositionRangeIsCutToTheSlotTable)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    SlotTable slots (pool);
    ConvolverModule module (pool, &slots);
    ASSERT_TRUE (module.create (moduleSetup (64, 16, 256, 30, 32767), ConvolverModule::rowConstants (20)));
    EXPECT_EQ (module.channel (0).composer ().transformSize (), KernelComposer::transformSizeFor (64, 2));
    EXPECT_EQ (KernelComposer::transformSizeFor (64, 2), 256); // nextPowerOfTwo (3 * 63 + 1)

    // A last slot before the first names no slot: the transform still holds
    // the kernel itself, and composition leaves it unchanged.
    const std::vector<double> kernel = decayingNoise (75, 64);
    const StereoSignal input { whiteNoise (76, 1024), whiteNoise (77, 1024) };
    ConvolverModule reversed (pool, &slots);
    ASSERT_TRUE (reversed.create (moduleSetup (64, 16, 256, 5, 2), ConvolverModule::rowConstants (20)));
    EXPECT_GE (reversed.channel (0).composer ().transformSize (), 64);
    ModuleDriver driver;
    driver.kernelLeft = kernel.data ();
    driver.kernelRight = kernel.data ();
    const StereoSignal output = driver.run (reversed, input, constantSizes (1024, 16));
    EXPECT_LT (
        compareWithReference (output.left, input.left, kernel, checkPositions (1024, { 16, 256 }, 50, 78)).worstRelativeError,
        1e-12);
    EXPECT_EQ (KernelComposer::transformSizeFor (4096, 2), 16384); // nextPowerOfTwo (3 * 4095 + 1)
}

TEST (ConvolverModule, ProcessCallsDoNotAllocate)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int64_t length = 4096;
    const std::vector<double> kernelA = decayingNoise (81, length), kernelB = decayingNoise (82, length);
    const std::vector<double> input = whiteNoise (83, 64 * 100);
    std::vector<double> outL (64), outR (64);
    std::vector<double> response (16, 0.0);
    response[3] = 0.5;
    for (int row = 18; row <= 25; ++row)
    {
        SCOPED_TRACE ("row " + std::to_string (row));
        SlotTable slots (pool);
        slots.writeBlock (0, SlotTable::bothChannels, response.data (), response.data (), 16, 0);
        ConvolverModule module (pool, &slots);
        ASSERT_TRUE (module.create (moduleSetup (length, 64, 1024, 0, 0), ConvolverModule::rowConstants (row)));
        uint8_t changed = 0;
        testing_support::NoAllocScope scope;
        for (int call = 0; call < 10000; ++call)
        {
            if (call % 50 == 0)
                changed = 1;
            const double* kernel = (call / 50) % 2 == 0 ? kernelA.data () : kernelB.data ();
            const size_t at = static_cast<size_t> ((call % 100) * 64);
            module.process (&input[at], &input[at], outL.data (), outR.data (), 64, kernel, kernel, &changed, false, false);
        }
        EXPECT_EQ (scope.heapAllocations (), 0u);
        EXPECT_EQ (scope.poolRequests (), 0u);
    }
}

// The engine player reaches the module only through the variant rows,
// which are the module's own unless others were registered.
TEST (ConvolverModule, EnginePlayerRunsRowsOnTheModule)
{
    unregisterConvolverModuleRows ();
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int32_t length = 3000, block = 256;
    std::vector<double> kernelL = decayingNoise (91, length), kernelR = decayingNoise (92, length);
    StereoSignal input { whiteNoise (93, 8 * block), whiteNoise (94, 8 * block) };
    StereoSignal output { std::vector<double> (input.left.size ()), std::vector<double> (input.right.size ()) };
    EnginePlayer player (Text ("H1"), pool, nullptr, nullptr);
    ASSERT_EQ (player.selectVariant (20, block, length, length, block, length, -1, -1, 64, true), block);
    player.settings ().firstKernelLeft = kernelL.data (); // composed during the init
    player.settings ().firstKernelRight = kernelR.data ();
    ASSERT_TRUE (player.init ());
    EXPECT_EQ (player.settings ().setUpFlag, 1);
    EXPECT_EQ (player.settings ().setUpBlock, block);
    uint8_t changed = 0;
    player.context ().kernelsChanged = &changed;
    TimingAccumulator a, b;
    for (int call = 0; call < 8; ++call)
        player.process (input.left.data () + call * block, input.right.data () + call * block, output.left.data () + call * block,
            output.right.data () + call * block, kernelL.data (), kernelR.data (), a, b, -1, -1, block);
    const auto positions = checkPositions (8 * block, { 64, 256 }, 50, 95);
    EXPECT_LT (compareWithReference (output.left, input.left, kernelL, positions).worstRelativeError, 1e-10);
    EXPECT_LT (compareWithReference (output.right, input.right, kernelR, positions).worstRelativeError, 1e-10);
    player.release ();
    EXPECT_EQ (player.context ().module, nullptr);
    EXPECT_EQ (player.settings ().setUpFlag, 0);

    // A refused processing size makes the init fail and leaves no module.
    ASSERT_EQ (player.selectVariant (21, 1, length, length, 1, length, -1, -1, 64, true), 1);
    CallContext& context = player.context ();
    int32_t blockOut = -1;
    EXPECT_FALSE (ConvolverModule::createRow (21, player.settings (), context, 0, &blockOut));
    EXPECT_EQ (context.module, nullptr);
}

} // namespace convolver_module_test

namespace convolver_module_test
{

// A module that adds into a partner's exchange ring holds the ring: the
// partner's restart (a stop and a start) keeps the group's sum exact, and
// after the partner stops and is destroyed the module plays its own
// convolution (under ASan a freed ring would be reported here).
TEST (ConvolverModule, AModuleAddingIntoAPartnersRingOutlivesThePartnersRestartAndEnd)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int64_t length = 1500, block = 256, total = 40 * block, restartAt = 12 * block, endAt = 24 * block;
    const std::vector<double> publisherKernel = decayingNoise (81, length), adderKernel = decayingNoise (82, length);
    const std::vector<double> input = whiteNoise (83, total);
    std::vector<double> sumKernel (static_cast<size_t> (length));
    for (size_t i = 0; i < sumKernel.size (); ++i)
        sumKernel[i] = publisherKernel[i] + adderKernel[i];

    auto publisher = std::make_unique<ConvolverModule> (pool, nullptr);
    ConvolverModule adder (pool, nullptr);
    ASSERT_TRUE (publisher->create (moduleSetup (length, 0, block), ConvolverModule::rowConstants (18)));
    ASSERT_TRUE (adder.create (moduleSetup (length, 0, block), ConvolverModule::rowConstants (18)));
    ASSERT_TRUE (publisher->deliverKernels (publisherKernel.data (), publisherKernel.data ()));
    ASSERT_TRUE (adder.deliverKernels (adderKernel.data (), adderKernel.data ()));
    publisher->start (nullptr, ProcessMode::publishSpectrum);
    adder.start (publisher.get (), ProcessMode::addExchangeAndOutput);

    std::vector<double> output (static_cast<size_t> (total)), silent (static_cast<size_t> (block));
    uint8_t changed = 0, adderChanged = 0;
    for (int64_t at = 0; at < total; at += block)
    {
        if (at == restartAt)
        {
            publisher->stop ();
            publisher->start (nullptr, ProcessMode::publishSpectrum);
        }
        if (at == endAt)
        {
            publisher->stop ();
            publisher.reset ();
        }
        const double* x = input.data () + at;
        if (publisher)
            publisher->process (x, x, silent.data (), silent.data (), static_cast<int32_t> (block), publisherKernel.data (),
                publisherKernel.data (), &changed, false, false);
        adder.process (x, x, output.data () + at, output.data () + at, static_cast<int32_t> (block), adderKernel.data (),
            adderKernel.data (), &adderChanged, false, false);
    }
    std::vector<int64_t> groupPositions, alonePositions;
    for (int64_t p = 0; p < total; p += 3)
        if (p < endAt)
            groupPositions.push_back (p);
        else if (p >= endAt + block) // the first block after still holds the overlap of the group's last
            alonePositions.push_back (p);
    EXPECT_LT (compareWithReference (output, input, sumKernel, groupPositions).worstRelativeError, 1e-9);
    EXPECT_LT (compareWithReference (output, input, adderKernel, alonePositions).worstRelativeError, 1e-9);
}

// Composition sizes are computed in 64 bits and refused before anything is
// allocated: 2^21 samples with 32 slots would need 2^27-point buffers.
TEST (ConvolverModule, ACompositionBeyondTheLargestTransformIsRefusedBeforeAllocating)
{
    EXPECT_EQ (KernelComposer::transformSizeFor (1 << 21, 32), int64_t (1) << 27);
    CountedRef<MemoryPool> pool (new MemoryPool ());
    SlotTable slots (pool);
    ConvolverModule module (pool, &slots);
    EXPECT_FALSE (module.create (moduleSetup (1 << 21, 64, 1024, 0, 31), ConvolverModule::rowConstants (21)));
    EXPECT_LT (pool->peakBytes (), int64_t (64) << 20);
    EXPECT_THROW (KernelComposer (pool, &slots, 1 << 21, 0, 31, 0), Text);
    EXPECT_LT (pool->peakBytes (), int64_t (64) << 20);
    // A size within the limit is still built.
    EXPECT_TRUE (module.create (moduleSetup (64, 16, 64, 0, 1), ConvolverModule::rowConstants (21)));
}

} // namespace convolver_module_test

namespace convolver_module_test
{

// Kernels that change on every call cost the audio thread no kernel work:
// no set is filled or transformed inside an audio call (the hook counts
// any such byte), while the composer thread keeps publishing.
TEST (ConvolverModule, KernelChangesCostTheAudioThreadNoKernelWork)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int32_t length = 6000;
    const std::vector<double> a = decayingNoise (61, length), b = decayingNoise (62, length);
    const std::vector<double> input = whiteNoise (63, 64 * 256);
    for (int row : { 18, 20, 23, 25 })
    {
        SCOPED_TRACE ("row " + std::to_string (row));
        ConvolverModule module (pool, nullptr);
        ConvolverModuleSetup setup = moduleSetup (length, 64, 256);
        setup.firstKernelLeft = a.data ();
        ASSERT_TRUE (module.create (setup, ConvolverModule::rowConstants (row)));
        const int64_t before = PartitionStage::kernelBytesFilledInAudioCalls ();
        const int64_t publishedBefore = module.channel (0).composer ().publishedCount ();
        std::vector<double> out (256);
        uint8_t changed = 0;
        for (int call = 0; call < 64; ++call)
        {
            changed = 1;
            const double* kernel = call % 2 == 0 ? b.data () : a.data ();
            module.process (input.data () + call * 256, input.data () + call * 256, out.data (), out.data (), 256, kernel, kernel,
                &changed, false, false);
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
        ASSERT_TRUE (module.waitForKernels ());
        EXPECT_EQ (PartitionStage::kernelBytesFilledInAudioCalls (), before);
        EXPECT_GT (module.channel (0).composer ().publishedCount (), publishedBefore);
    }
}

} // namespace convolver_module_test
