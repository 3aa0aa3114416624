// A slot's kernel that moves with a control: the kernel-mix worker mixes
// each new kernel beside the buffers the players and the composer threads
// may still read (ThreadSanitizer checks that no buffer is read and written
// at once), the audio thread writes no kernel sample, and once the control
// rests the slot plays the kernel a core that never moved plays.
#include "tests/core/processing/AudioPathTestSupport.h"

#include <gtest/gtest.h>

#include "tests/support/WorkTallyScope.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace threaded_kernel_mix_test
{

using audio_path_testing::runBlock;
using audio_path_testing::Signal;
using core_testing::key;
using core_testing::Loader;
using core_testing::program;
using core_testing::tag;

constexpr int32_t block = 256;
constexpr double finalMix = 0.8;

// One kernel slot whose level follows MIX1, without smoothing, on the row
// (20 composes on its own threads, 3 reads the kernel inside its calls);
// programTags add to the program (SMOOTH: the ramp pair), setupKeys to the setup.
struct MovingCore
{
    Loader loader;

    explicit MovingCore (int row = 20, int32_t frames = 20000, const std::string& programTags = "",
                         const std::string& setupKeys = "", const std::string& dspBuffer = "256")
        : loader (key ("DSPBUFFER", dspBuffer) + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
                  + key ("FADEOUTBYPASS", " 0 ") + key ("OTIMED", std::to_string (row)) + setupKeys)
    {
        loader.folder.write ("vectors/ir.wav", core_testing::waveBytes (frames, 2));
        const std::string vector
            = tag ("VECTOR", tag ("COMMON", tag ("MINVALUE", "-1") + tag ("MAXVALUE", "1") + tag ("LIQUIDSOURCE", "OFF")
                                                + tag ("LENGTH", "1000000"))
                                 + tag ("ELEMENT", tag ("FILENAME", "ir.wav")));
        const std::string slot = tag ("H1", tag ("ELEMENT", vector + tag ("CONTROL", tag ("GAINSOURCE", "MIX1"))));
        loader.writeProgram ("MOVE.xml", program ("Move", programTags + tag ("MIX1", "1") + slot));
        loader.place (1, "MOVE");
        EXPECT_TRUE (loader.load (1));
        audio_path_testing::startAtUnityGain (*loader.core);
    }
    ProcessingCore& core() { return *loader.core; }
};

// Blocks run back to back outrun the kernel-mix worker; a host's periods
// give it the time. A few blocks with the worker's writes landed between
// them bring the resting control's kernel to the players.
void landRestingKernel (MovingCore& moving, MovingCore& still, const Signal& in, Signal& movingOut, Signal& stillOut,
                        size_t& at)
{
    for (int i = 0; i < 3; ++i, at += block)
    {
        ProcessingCoreTestAccess::finishKernelWrites (moving.core());
        runBlock (moving.core(), in, movingOut, at, block);
        runBlock (still.core(), in, stillOut, at, block);
    }
    audio_path_testing::waitForPublishedKernels (moving.core());
    audio_path_testing::waitForPublishedKernels (still.core());
}

// The last blocks of both cores match: each stage of a composing row takes
// the kernel at its next block start (8192 samples at most).
void expectSameTail (MovingCore& moving, MovingCore& still, const Signal& in, Signal& movingOut, Signal& stillOut,
                     size_t at)
{
    for (; at < in.size(); at += block)
    {
        runBlock (moving.core(), in, movingOut, at, block);
        runBlock (still.core(), in, stillOut, at, block);
    }
    const size_t compared = 8 * block;
    double peak = 0.0;
    for (size_t t = in.size() - compared; t < in.size(); ++t)
        peak = std::max (peak, std::abs (stillOut.left[t]));
    ASSERT_GT (peak, 0.01);
    for (size_t t = in.size() - compared; t < in.size(); ++t)
    {
        ASSERT_NEAR (movingOut.left[t], stillOut.left[t], 1e-9 * peak) << t;
        ASSERT_NEAR (movingOut.right[t], stillOut.right[t], 1e-9 * peak) << t;
    }
}

TEST (ThreadedKernelMix, AMovingKernelIsNeverMixedIntoABufferTheComposersRead)
{
    MovingCore moving;
    MovingCore still;
    ASSERT_EQ (ProcessingCoreTestAccess::slot (moving.core(), 0).variantRow, 20);
    still.core().setControlValue (0, finalMix, true);

    const Signal in = Signal::noise (100 * block, 3);
    Signal movingOut (in.size());
    Signal stillOut (in.size());
    size_t at = 0;
    // Every block moves the kernel: each tick mixes a new one and posts it.
    for (int i = 0; i < 40; ++i, at += block)
    {
        moving.core().setControlValue (0, 0.55 + 0.01 * i, true);
        runBlock (moving.core(), in, movingOut, at, block);
        runBlock (still.core(), in, stillOut, at, block);
    }
    moving.core().setControlValue (0, finalMix, true);
    landRestingKernel (moving, still, in, movingOut, stillOut, at);
    expectSameTail (moving, still, in, movingOut, stillOut, at);
}

// A row that reads the kernel inside its calls, its kernel moved every block
// while another thread runs settle ticks and polls the load: the audio
// thread writes no kernel sample, and the kernel heard at rest is the still
// core's.
TEST (ThreadedKernelMix, AKernelMovedEveryBlockIsWrittenOffTheAudioThreadWhileSettleTicksRun)
{
    MovingCore moving (3, 600);
    MovingCore still (3, 600);
    ASSERT_EQ (ProcessingCoreTestAccess::slot (moving.core(), 0).variantRow, 3);
    still.core().setControlValue (0, finalMix, true);

    const Signal in = Signal::noise (64 * block, 5);
    Signal movingOut (in.size());
    Signal stillOut (in.size());
    size_t at = 0;
    for (; at < 4 * block; at += block) // the load's first kernel is written in the first tick
    {
        runBlock (moving.core(), in, movingOut, at, block);
        runBlock (still.core(), in, stillOut, at, block);
    }

    std::atomic<bool> stop {false};
    std::atomic<int> settles {0};
    std::thread control ([&] {
        while (! stop.load())
        {
            moving.core().modulationSettle();
            moving.core().loadPercent (0);
            settles.fetch_add (1);
            std::this_thread::yield();
        }
    });
    uint64_t written = 0;
    {
        const testing_support::WorkTallyScope audioThread;
        for (int i = 0; i < 40; ++i, at += block)
        {
            moving.core().setControlValue (0, 0.55 + 0.01 * i, true);
            runBlock (moving.core(), in, movingOut, at, block);
            runBlock (still.core(), in, stillOut, at, block);
        }
        written = audioThread.tally().kernelSamplesWritten;
    }
    stop.store (true);
    control.join();
    EXPECT_EQ (written, 0u);
    EXPECT_GT (settles.load(), 0);

    moving.core().setControlValue (0, finalMix, true);
    landRestingKernel (moving, still, in, movingOut, stillOut, at);
    expectSameTail (moving, still, in, movingOut, stillOut, at);
}

// Another thread that takes both core locks while a kernel-mix batch runs
// waits for it with neither lock held, and the ticks post no new batch
// meanwhile. The kernel moves before every block; a batch is held on the
// worker until the other thread waits for it, then for 16 blocks, which go
// on (counted). The held batch is the only one the other thread waits for.
TEST (ThreadedKernelMix, BlocksGoOnWhileAnotherThreadWaitsForAHeldBatch)
{
    MovingCore moving (3, 600);
    ProcessingCore& core = moving.core();
    ASSERT_EQ (ProcessingCoreTestAccess::slot (core, 0).variantRow, 3);
    KernelMixWorker& worker = AudioPathTestAccess::kernelMixWorker (core);

    int moves = 0;
    audio_path_testing::RunningAudio audio (core, block, [&] { core.setControlValue (0, 0.6 + 0.1 * (++moves % 2), true); });
    const audio_path_testing::HeldStepRun run = audio_path_testing::settleAgainstAHeldStep (
        core, audio, [&] (std::function<void()> hook) { worker.setBatchHook (std::move (hook)); },
        [&] { return worker.postsHeld(); }, [&] { ProcessingCoreTestAccess::finishKernelWrites (core); });

    audio_path_testing::expectBlocksWentOnForOneHeldStep (run);
}

// A ramp program (slot 0 played twice, cross-faded over each modulation
// period) whose kernel moves every block: the worker mixes each kernel into
// the falling pair and the ramp flips to it once it has landed, so the audio
// thread writes no kernel sample and the ramp still alternates; at rest both
// pairs hold the still core's kernel. Offline ticks write at once again.
TEST (ThreadedKernelMix, ARampProgramsMovingKernelIsWrittenOffTheAudioThreadAndRampsInOnceLanded)
{
    const std::string ramp = tag ("SMOOTH", "1");
    const std::string period = key ("PROGRAMRATE", "10000"); // longer than a block: one flip per block at most
    MovingCore moving (3, 600, ramp, period);
    MovingCore still (3, 600, ramp, period);
    ASSERT_TRUE (AudioPathTestAccess::live (moving.core()).rampActive);
    ASSERT_GT (AudioPathTestAccess::rates (moving.core()).periodInUse, block);
    still.core().setControlValue (0, finalMix, true);

    const Signal in = Signal::noise (100 * block, 9);
    Signal movingOut (in.size());
    Signal stillOut (in.size());
    size_t at = 0;
    const auto runBoth = [&] (int32_t level) {
        runBlock (moving.core(), in, movingOut, at, block, level);
        runBlock (still.core(), in, stillOut, at, block, level);
        at += block;
    };
    for (int i = 0; i < 4; ++i)
        runBoth (2);

    uint64_t written = 0;
    int flips = 0;
    {
        const testing_support::WorkTallyScope audioThread;
        int16_t pair = AudioPathTestAccess::bufferPair (moving.core());
        for (int i = 0; i < 40; ++i)
        {
            moving.core().setControlValue (0, 0.55 + 0.01 * i, true);
            runBoth (2);
            flips += AudioPathTestAccess::bufferPair (moving.core()) != pair ? 1 : 0;
            pair = AudioPathTestAccess::bufferPair (moving.core());
            if (i % 4 == 3)
                ProcessingCoreTestAccess::finishKernelWrites (moving.core()); // as a host's periods would
        }
        written = audioThread.tally().kernelSamplesWritten;
    }
    EXPECT_EQ (written, 0u);
    EXPECT_GT (flips, 4);

    // At rest, with the worker's writes landed between blocks: both pairs
    // take the resting kernel within two periods.
    moving.core().setControlValue (0, finalMix, true);
    for (int i = 0; i < 40; ++i)
    {
        ProcessingCoreTestAccess::finishKernelWrites (moving.core());
        ProcessingCoreTestAccess::finishKernelWrites (still.core());
        runBoth (2);
    }
    const size_t compared = 8 * block;
    double peak = 0.0;
    for (size_t t = at - compared; t < at; ++t)
        peak = std::max (peak, std::abs (stillOut.left[t]));
    ASSERT_GT (peak, 0.01);
    for (size_t t = at - compared; t < at; ++t)
    {
        ASSERT_NEAR (movingOut.left[t], stillOut.left[t], 1e-9 * peak) << t;
        ASSERT_NEAR (movingOut.right[t], stillOut.right[t], 1e-9 * peak) << t;
    }

    // Offline (level 4) a moving tick writes its kernel itself.
    const testing_support::WorkTallyScope offline;
    for (int i = 0; i < 4; ++i)
    {
        moving.core().setControlValue (0, 0.3 + 0.1 * i, true);
        runBlock (moving.core(), in, movingOut, at, block, 4);
        at += block;
    }
    EXPECT_GT (offline.tally().kernelSamplesWritten, 0u);
    for (size_t t = at - 4 * block; t < at; ++t)
        ASSERT_TRUE (std::isfinite (movingOut.left[t]) && std::isfinite (movingOut.right[t])) << t;
}

// A host going offline with a faster export period while the ramp's next
// kernel is still on the worker (held there until the offline block has
// begun): the offline tick's switch to the export period, which copies the
// falling pair into pair 0, waits for that kernel first, so the render is
// the one of a core whose kernel had landed before the switch.
TEST (ThreadedKernelMix, AnOfflineSwitchOfTheRampPeriodWaitsForTheRampKernelInFlight)
{
    using audio_path_testing::waitUntil;
    const std::string ramp = tag ("SMOOTH", "1");
    const std::string setupKeys = key ("PROGRAMRATE", "20000") + key ("EXPORTAUDIOQUALITY", "2");
    MovingCore held (3, 600, ramp, setupKeys);
    MovingCore landed (3, 600, ramp, setupKeys);
    ASSERT_TRUE (AudioPathTestAccess::live (held.core()).rampActive);
    ASSERT_NE (AudioPathTestAccess::rates (held.core()).fastPeriod, AudioPathTestAccess::rates (held.core()).slowPeriod);
    KernelMixWorker& worker = AudioPathTestAccess::kernelMixWorker (held.core());
    std::atomic<bool> holding {false};
    std::atomic<bool> offlineBegun {false};
    worker.setBatchHook ([&] {
        if (! holding.load())
            return;
        waitUntil ([&] { return offlineBegun.load() || ! holding.load(); });
        // An offline tick that does not wait reads the pair before it is written.
        if (offlineBegun.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
    });

    const Signal in = Signal::noise (60 * block, 11);
    Signal heldOut (in.size());
    Signal landedOut (in.size());
    size_t at = 0;
    bool batchHeld = false;
    for (int i = 0; i < 40 && ! batchHeld; ++i, at += block)
    {
        // Every earlier batch has landed in both cores: their ramps run alike.
        ProcessingCoreTestAccess::finishKernelWrites (held.core());
        ProcessingCoreTestAccess::finishKernelWrites (landed.core());
        held.core().setControlValue (0, 0.55 + 0.01 * i, true);
        landed.core().setControlValue (0, 0.55 + 0.01 * i, true);
        holding.store (i >= 8);
        runBlock (held.core(), in, heldOut, at, block);
        runBlock (landed.core(), in, landedOut, at, block);
        // Held when it writes pair 1 (pair 0 rises): the switch copies that pair.
        batchHeld = i >= 8 && ! worker.isIdle() && AudioPathTestAccess::bufferPair (held.core()) == 0;
        if (! batchHeld)
            holding.store (false); // a batch for pair 0 runs on
    }
    ASSERT_TRUE (batchHeld);
    ProcessingCoreTestAccess::finishKernelWrites (landed.core());

    offlineBegun.store (true);
    const size_t offlineStart = at;
    for (int i = 0; i < 8; ++i, at += block)
    {
        runBlock (held.core(), in, heldOut, at, block, 4);
        runBlock (landed.core(), in, landedOut, at, block, 4);
    }
    ProcessingCoreTestAccess::finishKernelWrites (held.core());
    worker.setBatchHook (nullptr);

    double peak = 0.0;
    for (size_t t = offlineStart; t < at; ++t)
        peak = std::max (peak, std::abs (landedOut.left[t]));
    ASSERT_GT (peak, 0.01);
    for (size_t t = offlineStart; t < at; ++t)
    {
        ASSERT_NEAR (heldOut.left[t], landedOut.left[t], 1e-9 * peak) << t;
        ASSERT_NEAR (heldOut.right[t], landedOut.right[t], 1e-9 * peak) << t;
    }
}

// Whether every stage of the module offers its next block start the last
// kernel its channel's composer was given (by post serial).
bool everyStageHoldsTheLastPost (ConvolverModule& module)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        ChannelConvolver& channel = module.channel (ch);
        for (int32_t i = 0; i <= channel.stageCount(); ++i)
        {
            const CountedRef<PartitionStage> stage = i < channel.stageCount() ? channel.stageAt (i) : channel.pieceHeadStage();
            const KernelTable* table = stage ? stage->kernelVersions() : nullptr;
            const KernelRow* row = table != nullptr ? table->row (ch) : nullptr;
            if (row != nullptr && (row->newest() == nullptr || row->newest()->kernelSerial() != channel.composer().postedCount()))
                return false;
        }
    }
    return true;
}

// Offline, a kernel moved before every block renders the same bits however
// slowly the composers publish it: a core whose composers are slowed at
// every post (a busy machine) against one whose composers are not, on the
// rows that compose on their own threads, with a stage thread and without.
// Each stage takes every kernel at its next block start, so after every
// offline block each stage holds the last kernel posted (counted).
TEST (ThreadedKernelMix, AnOfflineRenderIsTheSameWithSlowComposers)
{
    const std::function<void()> slowTake = [] { std::this_thread::sleep_for (std::chrono::milliseconds (2)); };
    for (const int row : {20, 23})
    {
        SCOPED_TRACE ("row " + std::to_string (row));
        MovingCore slow (row, 20000, "", "", "2048");
        MovingCore fast (row, 20000, "", "", "2048");
        ASSERT_EQ (ProcessingCoreTestAccess::slot (slow.core(), 0).variantRow, row);
        auto* module = static_cast<ConvolverModule*> (ProcessingCoreTestAccess::slot (slow.core(), 0).player->context().module);
        ASSERT_NE (module, nullptr);
        for (int ch = 0; ch < 2; ++ch)
            module->channel (ch).composer().setTakeHook (&slowTake);

        const Signal in = Signal::noise (48 * block, 13);
        Signal slowOut (in.size());
        Signal fastOut (in.size());
        int blocksBehind = 0;
        for (size_t at = 0; at < in.size(); at += block)
        {
            const double value = 0.5 + 0.4 * std::sin (0.3 * static_cast<double> (at / block));
            slow.core().setControlValue (0, value, true);
            fast.core().setControlValue (0, value, true);
            runBlock (slow.core(), in, slowOut, at, block, 4);
            runBlock (fast.core(), in, fastOut, at, block, 4);
            blocksBehind += everyStageHoldsTheLastPost (*module) ? 0 : 1;
        }
        for (int ch = 0; ch < 2; ++ch)
            module->channel (ch).composer().setTakeHook (nullptr);
        EXPECT_EQ (blocksBehind, 0);
        EXPECT_EQ (module->lateAwaitedDeliveries(), 0);
        double peak = 0.0;
        for (const double x : fastOut.left)
            peak = std::max (peak, std::abs (x));
        ASSERT_GT (peak, 0.01);
        EXPECT_TRUE (slowOut.left == fastOut.left);
        EXPECT_TRUE (slowOut.right == fastOut.right);
    }
}

// A slot's fade-out changed while its kernel moves and a composer is busy
// (held as it takes a post): the change waits for that composer with
// neither core lock held, so the blocks go on meanwhile (counted), and it
// frees the old fade-out table only once the composer is past every post
// that may name it.
TEST (ThreadedKernelMix, AFadeOutChangeWaitsForABusyComposerWhileTheBlocksGoOn)
{
    std::atomic<bool> holding {false};
    std::atomic<int> heldTakes {0};
    std::atomic<bool> changeBegun {false};
    std::atomic<bool> changeDone {false};
    std::atomic<bool> blocksWentOn {false};
    std::atomic<bool> changeWaited {false};
    std::atomic<int64_t> played {0};
    // Declared before the core: a composer may run it until the core goes.
    const std::function<void()> hook = [&] {
        if (! holding.load() || heldTakes.fetch_add (1) > 0)
            return;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds (5); // only catches a stall
        while (! changeBegun.load() && std::chrono::steady_clock::now() < bound)
            std::this_thread::yield();
        const int64_t from = played.load();
        while (played.load() < from + 16 && std::chrono::steady_clock::now() < bound)
            std::this_thread::yield();
        blocksWentOn.store (played.load() >= from + 16);
        changeWaited.store (! changeDone.load());
        holding.store (false);
    };

    MovingCore moving (23);
    ProcessingCore& core = moving.core();
    ASSERT_EQ (ProcessingCoreTestAccess::slot (core, 0).variantRow, 23);
    auto* module = static_cast<ConvolverModule*> (ProcessingCoreTestAccess::slot (core, 0).player->context().module);
    ASSERT_NE (module, nullptr);
    KernelComposer& composer = module->channel (0).composer();
    composer.setTakeHook (&hook);

    int moves = 0;
    {
        audio_path_testing::RunningAudio audio (core, block, [&] {
            core.setControlValue (0, 0.6 + 0.1 * (++moves % 2), true);
            played.fetch_add (1);
        });
        audio.start();
        ASSERT_TRUE (audio.waitUntilPlayed (8));
        holding.store (true);
        ASSERT_TRUE (audio_path_testing::waitUntil ([&] { return heldTakes.load() > 0; }));
        std::thread control ([&] {
            changeBegun.store (true);
            core.setSlotFadeOut (0, 5000.0);
            changeDone.store (true);
        });
        control.join();
        EXPECT_TRUE (audio.waitUntilPlayed (audio.played() + 4));
        audio.stop();
    }
    composer.setTakeHook (nullptr);
    EXPECT_TRUE (blocksWentOn.load());
    EXPECT_TRUE (changeWaited.load());
    EXPECT_EQ (core.programEngine()->slot (0).root->retiredTableCount(), 0);
}

// A vector that cross-fades two responses by MIX1, with a fade-in and a
// fade-out, on a composing row: each new weight reaches the composers as a
// mix of the two files' kept spectra, windowed as the tree's kernel is, so
// that a change of weights transforms no kernel (counted), and the output
// equals the direct convolution with the kernel the tree wrote.
TEST (ThreadedKernelMix, MovingWeightsReachTheComposersAsMixesOfKeptSpectra)
{
    std::mt19937 random (41);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    const auto response = [&] (float tau) {
        std::vector<float> r (2000);
        for (size_t i = 0; i < r.size(); ++i)
            r[i] = 0.5f * std::exp (-static_cast<float> (i) / tau) * value (random);
        return r;
    };
    const std::vector<float> darkLeft = response (300.0f), darkRight = response (200.0f);
    const std::vector<float> brightLeft = response (500.0f), brightRight = response (400.0f);

    for (const int row : {20, 23})
    {
        SCOPED_TRACE (row);
        Loader loader (key ("DSPBUFFER", "256") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
                       + key ("FADEOUTBYPASS", " 0 ") + key ("OTIMED", std::to_string (row)) + key ("LTIMED", "1000000"));
        loader.folder.write ("vectors/dark.wav", core_testing::floatWaveBytes (darkLeft, darkRight));
        loader.folder.write ("vectors/bright.wav", core_testing::floatWaveBytes (brightLeft, brightRight));
        // Lengths in microseconds: a kernel of 1764 samples at 44.1 kHz whose last 441 fade out.
        const std::string vector
            = tag ("VECTOR", tag ("COMMON", tag ("MINVALUE", "-1") + tag ("MAXVALUE", "1") + tag ("LIQUIDSOURCE", "OFF")
                                                + tag ("OT1", tag ("FADEOUT", "10000") + tag ("LENGTH", "40000"))
                                                + tag ("OT2", tag ("FADEOUT", "10000") + tag ("LENGTH", "40000")))
                                 + tag ("ELEMENT", tag ("FILENAME", "dark.wav") + tag ("WEIGHT", "-1"))
                                 + tag ("ELEMENT", tag ("FILENAME", "bright.wav") + tag ("WEIGHT", "1")));
        const std::string slot = tag ("H1", tag ("ELEMENT", vector + tag ("CONTROL", tag ("SOURCE", "MIX1"))));
        loader.writeProgram ("BLEND.xml", program ("Blend", tag ("MIX1", "0") + slot));
        loader.place (1, "BLEND");
        ASSERT_TRUE (loader.load (1));
        ProcessingCore& core = *loader.core;
        audio_path_testing::startAtUnityGain (core);
        ASSERT_EQ (ProcessingCoreTestAccess::slot (core, 0).variantRow, row);
        auto* module = static_cast<ConvolverModule*> (ProcessingCoreTestAccess::slot (core, 0).player->context().module);
        ASSERT_NE (module, nullptr);
        KernelComposer* composers[2] = {&module->channel (0).composer(), &module->channel (1).composer()};
        const auto transformed = [&] { return composers[0]->transformedDoubles() + composers[1]->transformedDoubles(); };

        const Signal in = Signal::noise (60 * block, 17);
        Signal out (in.size());
        size_t at = 0;
        // One block with its writes landed and the kernel it posts published.
        const auto moveTo = [&] (double mix) {
            core.setControlValue (0, mix, true);
            for (int i = 0; i < 2; ++i, at += block)
            {
                runBlock (core, in, out, at, block);
                ProcessingCoreTestAccess::finishKernelWrites (core);
            }
            audio_path_testing::waitForPublishedKernels (core);
        };
        moveTo (0.1); // the first mix makes the two files' spectra, per channel
        const int64_t transformedBefore = transformed();
        const int64_t mixedBefore = composers[0]->mixedFromSpectra();
        constexpr int moves = 12;
        for (int i = 1; i <= moves; ++i)
            moveTo (0.1 + 0.06 * i);
        EXPECT_EQ (transformed(), transformedBefore);
        EXPECT_GE (composers[0]->mixedFromSpectra(), mixedBefore + moves);
        EXPECT_GE (composers[1]->mixedFromSpectra(), mixedBefore + moves);

        const size_t lastMove = at;
        for (; at < in.size(); at += block)
            runBlock (core, in, out, at, block);
        const KernelSlot& kernel = core.programEngine()->slot (0);
        const int32_t length = std::min (kernel.dims.train1, kernel.dims.allocation);
        // The kernel is windowed at both ends.
        ASSERT_GT (length, 400);
        ASSERT_GT (kernel.fadeInCount(), 0);
        ASSERT_GT (kernel.dims.activeFadeOut, 0);
        const auto delay = static_cast<size_t> (core.latencySamples() - kernel.dims.offset);
        // Each stage takes the last kernel at its next block start; the
        // output is the new kernel's alone once the input before is past it.
        const size_t compared = lastMove + 4 * block + static_cast<size_t> (length);
        const auto [worstError, peak] = deviationFromDirectConvolution (
            in, out, kernel.workingLeft, kernel.workingRight, length, delay, compared);
        ASSERT_GT (peak, 0.1);
        EXPECT_LT (worstError, 1e-9 * peak);
    }
}

} // namespace threaded_kernel_mix_test
