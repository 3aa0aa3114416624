// Silent input through a convolver module, skipped (the default) and not:
// the same bits out, no partition product for blocks that heard only
// silence, and in real time no kernel composed while the module rests,
// the newest one heard when sound comes back; a resting module's calls
// without buffers cost its stages nothing, and kernels posted meanwhile
// are published and heard.
#include "convolution/partitioned/UniformStage.h"
#include "platform/dsp/DspMemory.h"
#include "tests/convolution/partitioned/ConvolverModuleTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

namespace threaded_silent_input_test
{

using namespace convolution_testing;

constexpr int32_t kernelLength = 6000;
constexpr int32_t callSize = 64; // the real-time test's host block

double peak (const std::vector<double>& signal)
{
    double largest = 0.0;
    for (double sample : signal)
        largest = std::max (largest, std::abs (sample));
    return largest;
}

// Noise, a silence the kernel rings out in many times over, an impulse,
// silence, noise again and silence: what an idle instance hears.
StereoSignal burstsAndSilence ()
{
    const std::vector<double> noise = whiteNoise (71, 3000);
    StereoSignal signal { std::vector<double> (60000, 0.0), std::vector<double> (60000, 0.0) };
    for (size_t i = 0; i < noise.size (); ++i)
    {
        signal.left[i] = noise[i];
        signal.right[40000 + i] = 0.5 * noise[i];
    }
    signal.left[30001] = 1.0;
    signal.right[30001] = -0.75;
    return signal;
}

// Every uniform stage's kernel partitions read so far, both channels.
int64_t partitionsRead (ConvolverModule& module)
{
    int64_t read = 0;
    for (int32_t ch = 0; ch < 2; ++ch)
        for (int32_t i = 0; i < module.channel (ch).stageCount (); ++i)
            if (const auto* stage = dynamic_cast<const UniformStage*> (module.channel (ch).stageAt (i).get ()))
                read += stage->productTraffic ().kernelPartitions;
    return read;
}

struct SilentRun
{
    StereoSignal output;
    int64_t partitionsInLongSilence = -1; // read from the first call at rest until the impulse
    int64_t restsAfter = -1; // samples of silence before the module rested
};

// The signal through a module of the row, kernels posted as the run asks:
// moving (offline, each awaited), else the two fixed kernels.
// silenceFrom: without the skip, where the silence counted starts (samples
// after the first burst).
SilentRun runModule (int row, bool skip, bool moving, const std::vector<int>& callSizes, int64_t silenceFrom = 0)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const std::vector<double> a = decayingNoise (72, kernelLength), b = decayingNoise (73, kernelLength);
    ConvolverModule module (pool, nullptr);
    EXPECT_TRUE (module.create (moduleSetup (kernelLength, 64, 256), ConvolverModule::rowConstants (row)));
    module.setSilenceSkip (skip);
    module.setKernelsAwaited (moving);
    ModuleDriver driver;
    driver.kernelLeft = a.data ();
    driver.kernelRight = b.data ();
    SilentRun run;
    int64_t readAtSilence = -1;
    // Stage threads' counts are theirs to write: read only without them.
    const bool readable = ConvolverModule::rowConstants (row).threadMode == StageThreadMode::none;
    const auto read = [&] { return readable ? partitionsRead (module) : int64_t (0); };
    run.output = driver.run (module, burstsAndSilence (), callSizes,
        [&] (int call, int64_t at)
        {
            if (moving && call % 7 == 0)
            {
                driver.kernelLeft = call % 14 == 0 ? b.data () : a.data ();
                driver.kernelRight = call % 14 == 0 ? a.data () : b.data ();
                driver.kernelsChanged = 1;
            }
            // Once the first burst has rung out (the skipping module
            // rests) until the impulse: silence throughout.
            if (readAtSilence < 0 && at > 3000 && (skip ? module.restsFully () : at >= 3000 + silenceFrom))
            {
                readAtSilence = read ();
                run.restsAfter = at - 3000;
            }
            // The calls so far end before the impulse (calls of 700 at most).
            if (readAtSilence >= 0 && run.partitionsInLongSilence < 0 && at >= 29000)
                run.partitionsInLongSilence = read () - readAtSilence;
        });
    return run;
}

TEST (ThreadedSilentInput, SkippedSilenceGivesTheSameBitsAndCostsNoProduct)
{
    dsp::ScopedNoDenormals noDenormals;
    const std::vector<int> fixed = constantSizes (60000, 64);
    const std::vector<int> varying = randomBlockSizes (74, 60000, 1, 700);
    const struct
    {
        int row;
        bool moving;
        const std::vector<int>* calls;
        const char* name;
    } cases[] = {
        { 18, false, &fixed, "row 18, blocks 64" },
        { 20, false, &varying, "row 20, blocks 1..700" },
        { 20, true, &fixed, "row 20, kernels moving, awaited" },
        { 23, false, &varying, "row 23 (stage threads), blocks 1..700" },
        { 24, true, &varying, "row 24 (stepwise stage threads), kernels moving, awaited" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const SilentRun skipped = runModule (c.row, true, c.moving, *c.calls);
        const SilentRun plain = runModule (c.row, false, c.moving, *c.calls, skipped.restsAfter);
        ASSERT_GT (peak (plain.output.left), 0.1);
        ASSERT_GT (peak (plain.output.right), 0.1);
        EXPECT_TRUE (skipped.output.left == plain.output.left) << relativeError (skipped.output.left, plain.output.left);
        EXPECT_TRUE (skipped.output.right == plain.output.right) << relativeError (skipped.output.right, plain.output.right);
        if (c.row == 18 || c.row == 20) // the stages' own products, no thread of theirs
        {
            EXPECT_GT (skipped.restsAfter, 0);
            EXPECT_LT (skipped.restsAfter, 4 * kernelLength);
            EXPECT_EQ (skipped.partitionsInLongSilence, 0);
            EXPECT_GT (plain.partitionsInLongSilence, 0);
        }
    }
}

// A module resting in real time composes a kernel that changes after a
// still stretch at once (it is in place when sound comes), but not the
// stream of kernels a modulation posts (one within four processing sizes of
// the one before): the composers publish none of those until it stands
// still that long, or until sound comes. The call that brings sound back
// posts the newest, and every block that has done no product by its
// publication takes it, so the impulse's response is the newest kernel's
// (the kernels differ only past the products a call does at once).
TEST (ThreadedSilentInput, AMovingKernelWaitsWhileTheModuleRestsAndTheNewestIsHeard)
{
    dsp::ScopedNoDenormals noDenormals;
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const std::vector<double> a = decayingNoise (75, kernelLength);
    std::vector<double> b = a, c = a;
    const std::vector<double> tailB = decayingNoise (76, kernelLength), tailC = decayingNoise (77, kernelLength);
    for (size_t i = 512; i < a.size (); ++i)
    {
        b[i] = tailB[i];
        c[i] = tailC[i];
    }
    constexpr int32_t movingWindow = 4 * 1024; // four processing sizes of 256, at least 1024 each
    for (int row : { 21, 23 })
    {
        SCOPED_TRACE ("row " + std::to_string (row));
        ConvolverModule module (pool, nullptr);
        ASSERT_TRUE (module.create (moduleSetup (kernelLength, 64, 256), ConvolverModule::rowConstants (row)));
        module.deliverKernels (a.data (), a.data ());
        std::vector<double> in (callSize, 0.0), left (callSize), right (callSize);
        uint8_t changed = 0;
        const auto process = [&] (const std::vector<double>& kernel, bool post, int32_t count = callSize)
        {
            changed = post ? 1 : 0;
            module.process (in.data (), in.data (), left.data (), right.data (), count, kernel.data (), kernel.data (), &changed,
                false, false);
        };
        const auto published = [&] (int32_t ch) { return module.channel (ch).composer ().publishedCount (); };
        const auto transformed = [&]
        { return module.channel (0).composer ().transformedDoubles () + module.channel (1).composer ().transformedDoubles (); };
        // Calls of no samples, as a host may make, until both composers
        // have published more than given: they see calls start (they
        // publish after one) while no block moves on.
        const auto awaitPublications = [&] (int64_t left0, int64_t right0)
        {
            for (int i = 0; i < 10000 && (published (0) <= left0 || published (1) <= right0); ++i)
            {
                process (c, false, 0);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            return published (0) > left0 && published (1) > right0;
        };
        const auto rest = [&]
        {
            std::fill (in.begin (), in.end (), 0.0);
            for (int i = 0; i < 4 * kernelLength / callSize; ++i)
                process (a, false);
        };
        const std::vector<double> noise = whiteNoise (78, 2048);
        for (size_t at = 0; at < noise.size (); at += callSize)
        {
            std::copy (noise.begin () + static_cast<long> (at), noise.begin () + static_cast<long> (at + callSize), in.begin ());
            process (a, false);
        }
        rest ();
        ASSERT_TRUE (module.restsFully ());

        // The first change is composed at once; the ones that follow it
        // every 512 samples wait.
        const int64_t before[2] = { published (0), published (1) };
        for (int i = 0; i < 64; ++i)
        {
            process ((i / 8) % 2 == 0 ? b : c, i % 8 == 0);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        ASSERT_TRUE (awaitPublications (before[0], before[1]));
        const int64_t transformedWhileMoving = transformed ();
        for (int i = 0; i < 20; ++i)
        {
            process (c, false);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        EXPECT_EQ (published (0), before[0] + 1);
        EXPECT_EQ (published (1), before[1] + 1);
        EXPECT_EQ (transformed (), transformedWhileMoving);
        EXPECT_TRUE (module.restsFully ());

        // One sample of silence, then the impulse in a call of its own: no
        // block of 64 samples or more ends in that call.
        process (c, false, 1);
        in[0] = 1.0;
        process (c, false, 1);
        std::vector<double> response { left[0] };
        in[0] = 0.0;
        ASSERT_TRUE (awaitPublications (published (0), published (1)));
        while (response.size () < c.size ())
        {
            process (c, false);
            response.insert (response.end (), left.begin (), left.end ());
        }
        response.resize (c.size ());
        EXPECT_LT (relativeError (response, c), 1e-9);
        EXPECT_GT (relativeError (response, a), 0.1);
        EXPECT_GT (relativeError (response, b), 0.1);

        // Resting again: a moving kernel that stands still for the window
        // is composed before any sound.
        rest ();
        ASSERT_TRUE (module.restsFully ());
        for (int i = 0; i < 32; ++i)
            process ((i / 8) % 2 == 0 ? c : b, i % 8 == 0); // the last change is b, 8 calls before the end
        const int64_t moved[2] = { published (0), published (1) };
        for (int i = 0; i < movingWindow / callSize; ++i)
            process (b, false);
        EXPECT_TRUE (awaitPublications (moved[0], moved[1]));
        EXPECT_TRUE (module.restsFully ());
    }
}

// A resting module's calls without buffers (as an engine at rest makes
// them) drop whole cycles of its stages' blocks: the stages pass at most a
// cycle's worth of them. Kernels posted meanwhile, far enough apart to be
// composed at once, are each published while the calls go on (a stage
// resting between its blocks or inside one frees the set it held, as its
// next block start would), and when sound comes the impulse's response is
// the newest kernel, the same bits as a module without the skip that
// passed every sample.
TEST (ThreadedSilentInput, ARestingModuleDropsWholeCyclesAndKernelsPostedMeanwhileAreHeard)
{
    dsp::ScopedNoDenormals noDenormals;
    const std::vector<double> a = decayingNoise (79, kernelLength), b = decayingNoise (80, kernelLength),
                              c = decayingNoise (81, kernelLength);
    constexpr int64_t passedSamples = 120000;
    const std::vector<int> fixed = constantSizes (passedSamples, 64);
    const std::vector<int> varying = randomBlockSizes (82, passedSamples, 1, 700);
    const struct
    {
        int row;
        int32_t zeroLatencyBlock;
        int32_t processingSize;
        const std::vector<int>* calls;
        const char* name;
    } cases[] = {
        { 20, 64, 256, &fixed, "row 20, zero latency 64, blocks 64" },
        { 20, 64, 1024, &varying, "row 20, zero latency 64, processing 1024, blocks 1..700" },
        { 18, 0, 1024, &varying, "row 18, latency (piece head), blocks 1..700" },
        { 23, 64, 1024, &varying, "row 23 (stage threads), blocks 1..700" },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        struct Run
        {
            std::vector<double> response;
            int64_t dropped = 0;
            int32_t cycle = 0;
            bool published = true;
        };
        const auto run = [&] (bool skip)
        {
            CountedRef<MemoryPool> pool (new MemoryPool ());
            ConvolverModule module (pool, nullptr);
            EXPECT_TRUE (module.create (
                moduleSetup (kernelLength, k.zeroLatencyBlock, k.processingSize), ConvolverModule::rowConstants (k.row)));
            module.setSilenceSkip (skip);
            module.deliverKernels (a.data (), a.data ());
            std::vector<double> in (700, 0.0), left (700), right (700);
            const double* kernel = a.data ();
            uint8_t changed = 0;
            const auto process = [&] (bool buffers, int32_t count)
            {
                module.process (buffers ? in.data () : nullptr, buffers ? in.data () : nullptr, buffers ? left.data () : nullptr,
                    buffers ? right.data () : nullptr, count, kernel, kernel, &changed, false, false);
                changed = 0;
            };
            const auto published = [&] (int32_t ch) { return module.channel (ch).composer ().publishedCount (); };
            // Calls of no samples until both composers have published
            // more: no block moves on meanwhile.
            const auto awaitPublications = [&] (int64_t left0, int64_t right0)
            {
                for (int i = 0; i < 10000 && (published (0) <= left0 || published (1) <= right0); ++i)
                {
                    process (false, 0);
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                }
                return published (0) > left0 && published (1) > right0;
            };
            const std::vector<double> noise = whiteNoise (83, 2048);
            for (size_t at = 0; at < noise.size (); at += 64)
            {
                std::copy (noise.begin () + static_cast<long> (at), noise.begin () + static_cast<long> (at + 64), in.begin ());
                process (true, 64);
            }
            std::fill (in.begin (), in.end (), 0.0);
            for (int i = 0; i < 4 * kernelLength / 64; ++i)
                process (true, 64);
            EXPECT_EQ (module.restsFully (), skip);
            Run result;
            int64_t at = 0;
            for (const int count : *k.calls)
            {
                // Two kernels, each composed at once (long after the one before).
                const auto reaches = [&] (int64_t point) { return at < point && at + count >= point; };
                const bool posts = reaches (passedSamples / 3) || reaches (2 * passedSamples / 3);
                if (posts)
                {
                    kernel = reaches (passedSamples / 3) ? b.data () : c.data ();
                    changed = 1;
                }
                const int64_t before[2] = { published (0), published (1) };
                process (false, count);
                if (posts)
                    result.published = awaitPublications (before[0], before[1]) && result.published;
                at += count;
            }
            for (int32_t ch = 0; ch < 2; ++ch)
                result.dropped += module.channel (ch).droppedSilenceSamples ();
            result.cycle = module.channel (0).restCycleSamples ();
            // The impulse, then its response in calls of 64.
            in[0] = 1.0;
            process (true, 64);
            in[0] = 0.0;
            result.response.assign (left.begin (), left.begin () + 64);
            while (result.response.size () < c.size ())
            {
                process (true, 64);
                result.response.insert (result.response.end (), left.begin (), left.begin () + 64);
            }
            result.response.resize (c.size ());
            return result;
        };
        const Run skipped = run (true);
        const Run plain = run (false);
        EXPECT_TRUE (skipped.published);
        EXPECT_TRUE (plain.published);
        EXPECT_TRUE (skipped.response == plain.response) << relativeError (skipped.response, plain.response);
        EXPECT_LT (relativeError (skipped.response, c), 1e-9);
        EXPECT_GE (skipped.dropped, 2 * (passedSamples - 3 * int64_t (skipped.cycle)));
        EXPECT_EQ (plain.dropped, 0);
    }
}

} // namespace threaded_silent_input_test
