// Loaded programs through the audio path: a one-tap unit kernel gives the
// input delayed by exactly the latency across standby switches; noise
// through one-slot programs on engine rows 3 and 20 matches a long-double
// direct convolution with the slot's kernel.
#include "tests/core/processing/AudioPathTestSupport.h"

#include <gtest/gtest.h>

#include "core/batch/CoreBatchEngine.h"
#include "core/properties/PropertyIds.h"
#include "tests/support/WorkTallyScope.h"

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace audio_path_program_test
{

using Access = AudioPathTestAccess;
using audio_path_testing::runBlock;
using audio_path_testing::Signal;
using audio_path_testing::waitForPublishedKernels;
using core_testing::key;
using core_testing::kernelSlot;
using core_testing::Loader;
using core_testing::program;

// A loader whose location 1 holds a one-slot program on the vector; loaded,
// started, gains at 0 dB, out of standby.
struct ProgramCore
{
    Loader loader;

    ProgramCore (const std::string& keys, const std::vector<float>& left, const std::vector<float>& right,
                 const std::string& common = "")
        : loader (keys)
    {
        loader.folder.write ("vectors/ir.wav", core_testing::floatWaveBytes (left, right));
        loader.writeProgram ("IR.xml", program ("IR", kernelSlot (1, "ir.wav", common)));
        loader.place (1, "IR");
        EXPECT_TRUE (loader.load (1));
        audio_path_testing::startAtUnityGain (*loader.core);
    }
    ProcessingCore& core() { return *loader.core; }
};

TEST (AudioPathProgram, AOneTapUnitKernelDelaysByTheLatencyAcrossStandbySwitches)
{
    struct Case
    {
        const char* name;
        std::string keys;
        int32_t level;
        int32_t latency; // what the host is told
        int32_t delay;   // what it hears
    };
    const std::string base = key ("DSPBUFFER", "256") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ");
    const std::string fades = key ("FADEOUTBYPASS", "24000") + key ("FADEINBYPASS", "12000");
    const std::string noFades = key ("FADEOUTBYPASS", " 0 ") + key ("FADEINBYPASS", " 0 ");
    const Case cases[] = {
        {"inline", base + noFades, 2, 256, 256},
        {"inline with fades", base + fades, 2, 256, 256},
        // With no delay at all the slot keeps no sample before the peak.
        {"zero latency with fades", base + fades + key ("ZEROLATENCY", "1"), 2, 0, 0},
        {"worker offline with fades", base + fades + key ("THREADS", "2"), 4, 512, 512},
    };
    const int32_t blockSizes[] = {1, 7, 64, 512, 4096};
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.name);
        ProgramCore program (row.keys, {1.0f}, {1.0f});
        ProcessingCore& core = program.core();
        ASSERT_TRUE (core.lastLoadSucceeded());
        ASSERT_EQ (core.latencySamples(), row.latency);
        const auto delay = static_cast<size_t> (row.delay);

        std::mt19937 random (17);
        const Signal in = Signal::noise (120000, 13);
        Signal out (in.size());
        // The program's weights settle within its first periods.
        size_t at = 0;
        for (; at < 8192; at += 256)
        {
            runBlock (core, in, out, at, 256, row.level);
            ProcessingCoreTestAccess::finishKernelWrites (core);
        }
        for (int switchCount = 0; switchCount < 50 && at < in.size(); ++switchCount)
        {
            for (int b = 0; b < 3 && at < in.size(); ++b)
            {
                const auto frames = static_cast<int32_t> (std::min<size_t> (blockSizes[random() % 5], in.size() - at));
                runBlock (core, in, out, at, frames, row.level);
                ProcessingCoreTestAccess::finishKernelWrites (core); // the blocks outrun real time: the kernel-mix worker keeps up as in a host
                at += static_cast<size_t> (frames);
            }
            core.setStandby (switchCount % 2 == 0, 0, true);
        }
        long mismatch = -1;
        for (size_t t = 4096; t < at && mismatch < 0; ++t)
            if (std::abs (out.left[t] - in.left[t - delay]) > 1e-12 || std::abs (out.right[t] - in.right[t - delay]) > 1e-12)
                mismatch = static_cast<long> (t);
        EXPECT_EQ (mismatch, -1) << "first sample that is not the input delayed";
    }
}

TEST (AudioPathProgram, NoiseThroughOneSlotProgramsMatchesADirectConvolution)
{
    std::mt19937 random (23);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    std::vector<float> left (300), right (300);
    for (size_t i = 0; i < left.size(); ++i)
    {
        const float decay = std::exp (-static_cast<float> (i) / 60.0f);
        left[i] = i == 0 ? 1.0f : 0.5f * decay * value (random);
        right[i] = i == 0 ? 0.8f : 0.5f * decay * value (random);
    }
    for (const int16_t row : {int16_t (3), int16_t (20)})
    {
        SCOPED_TRACE (row);
        // LENGTH (microseconds) keeps all 300 samples of the vector.
        ProgramCore program (key ("DSPBUFFER", "256") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
                                 + key ("FADEOUTBYPASS", " 0 ") + key ("OTIMED", std::to_string (row)),
                             left, right, core_testing::tag ("LENGTH", "7000"));
        ProcessingCore& core = program.core();
        ASSERT_TRUE (core.lastLoadSucceeded());
        ASSERT_EQ (ProcessingCoreTestAccess::slot (core, 0).variantRow, row);
        const KernelSlot& slot = core.programEngine()->slot (0);
        const int32_t length = std::min (std::max (slot.dims.train1, slot.dims.train2), slot.dims.allocation);
        ASSERT_EQ (length, 300);
        // The kernel's own offset is part of the latency: W - R = D - offset.
        const auto delay = static_cast<size_t> (core.latencySamples() - slot.dims.offset);

        const Signal in = Signal::noise (24000, 31);
        Signal out (in.size());
        std::mt19937 blocks (2);
        // The program's weights settle within its first periods; the
        // comparison starts once every stage has taken the settled kernel.
        constexpr size_t settled = 8192;
        constexpr size_t compared = settled + 2048;
        bool waited = false;
        size_t at = 0;
        while (at < in.size())
        {
            if (! waited && at >= settled)
            {
                waitForPublishedKernels (core);
                waited = true;
            }
            const auto frames = static_cast<int32_t> (std::min<size_t> (1 + blocks() % 700, in.size() - at));
            runBlock (core, in, out, at, frames);
            ProcessingCoreTestAccess::finishKernelWrites (core); // the blocks outrun real time: the kernel-mix worker keeps up as in a host
            at += static_cast<size_t> (frames);
        }
        const auto [worstError, peak] = deviationFromDirectConvolution (
            in, out, slot.workingLeft, slot.workingRight, length, delay, compared);
        ASSERT_GT (peak, 0.5);
        EXPECT_LT (worstError, 1e-9 * peak);
    }
}

// A program load frees the kernels of the program before it while the
// composer threads of its slot engines may still copy the kernels the last
// blocks posted: every load stops those engines first (long kernels on a
// composing row widen the window; AddressSanitizer sees a late copy).
TEST (AudioPathProgram, ProgramLoadsRightAfterBlocksThatPostedKernels)
{
    std::vector<float> left (40000), right (40000);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = std::exp (-static_cast<float> (i) / 8000.0f) * (i % 2 == 0 ? 0.5f : -0.5f);
        right[i] = 0.5f * left[i];
    }
    ProgramCore program (key ("DSPBUFFER", "256") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
                             + key ("FADEOUTBYPASS", " 0 ") + key ("OTIMED", "20"),
                         left, right, core_testing::tag ("LENGTH", "1000000"));
    ProcessingCore& core = program.core();
    ASSERT_TRUE (core.lastLoadSucceeded());
    program.loader.writeProgram ("IR2.xml", core_testing::program ("IR2", kernelSlot (1, "ir.wav", core_testing::tag ("LENGTH", "900000"))));
    program.loader.place (2, "IR2");
    const Signal in = Signal::noise (4096, 7);
    Signal out (in.size());
    bool finite = true;
    for (int round = 0; round < 12; ++round)
    {
        for (size_t at = 0; at < 1024; at += 256)
            runBlock (core, in, out, at, 256);
        for (size_t t = 0; t < 1024; ++t)
            finite = finite && std::isfinite (out.left[t]) && std::isfinite (out.right[t]);
        ASSERT_TRUE (program.loader.load (round % 2 == 0 ? 2 : 1)) << round;
        ASSERT_EQ (ProcessingCoreTestAccess::slot (core, 0).variantRow, 20) << round;
    }
    EXPECT_TRUE (finite);
}

// A restore out of standby that the bypass path outruns on every try (here
// the try's hook plays the blocks) moves the positions on and primes the
// players again each time, except the last step, which holds the bypass
// path's lock and leaves its priming to the first tick: the output equals
// that of a restore made at once after the same blocks, on a program whose
// players keep a history.
TEST (AudioPathProgram, ARestoreOutrunOnEveryTryPlaysAsOneMadeAtOnce)
{
    std::mt19937 random (29);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    std::vector<float> left (300), right (300);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = (i == 0 ? 1.0f : 0.5f * value (random)) * std::exp (-static_cast<float> (i) / 80.0f);
        right[i] = (i == 0 ? 0.7f : 0.5f * value (random)) * std::exp (-static_cast<float> (i) / 80.0f);
    }
    const std::string keys = key ("DSPBUFFER", "256") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", "300")
                             + key ("FADEOUTBYPASS", "2000") + key ("FADEINBYPASS", " 0 ") + key ("OTIMED", "3");
    ProgramCore outrun (keys, left, right, core_testing::tag ("LENGTH", "7000"));
    ProgramCore atOnce (keys, left, right, core_testing::tag ("LENGTH", "7000"));
    ASSERT_TRUE (outrun.core().lastLoadSucceeded());
    ASSERT_TRUE (atOnce.core().lastLoadSucceeded());

    const Signal in = Signal::noise (16384, 37);
    constexpr int32_t block = 64;
    struct Run
    {
        ProcessingCore& core;
        Signal out;
        size_t at = 0;
        // Offline: the kernels the modulation moves are written at once, so
        // both cores hear them at the same sample.
        void play (const Signal& from, int32_t blocks)
        {
            for (int32_t b = 0; b < blocks; ++b, at += block)
                runBlock (core, from, out, at, block, 4);
        }
    };
    Run first {outrun.core(), Signal (in.size())};
    Run second {atOnce.core(), Signal (in.size())};
    for (Run* run : {&first, &second})
    {
        run->play (in, 64);
        run->core.setStandby (true, 0, true);
        run->play (in, 8);
    }
    int32_t blocksInRestore = 0;
    Access::setStandbyRestoreHook (first.core, [&] {
        first.play (in, 2);
        blocksInRestore += 2;
    });
    uint64_t primingsInRestore = 0;
    {
        testing_support::WorkTallyScope tally;
        first.core.setStandby (false, 0, true);
        primingsInRestore = tally.tally().playerPrimings;
    }
    Access::setStandbyRestoreHook (first.core, nullptr);
    EXPECT_EQ (Access::lockedRestores (first.core), 1);
    EXPECT_EQ (primingsInRestore, static_cast<uint64_t> (Access::restoreRetries (first.core))); // none in the last step
    ASSERT_GT (blocksInRestore, 2);
    second.play (in, blocksInRestore);
    second.core.setStandby (false, 0, true);
    EXPECT_EQ (Access::restoreRetries (second.core), 0);
    {
        testing_support::WorkTallyScope tally;
        first.play (in, static_cast<int32_t> ((in.size() - first.at) / block));
        EXPECT_EQ (tally.tally().playerPrimings, 1u); // the first tick's
    }
    second.play (in, static_cast<int32_t> ((in.size() - second.at) / block));

    ASSERT_EQ (first.at, second.at);
    double peak = 0.0;
    for (size_t t = 0; t < first.at; ++t)
        peak = std::max ({peak, std::abs (second.out.left[t]), std::abs (second.out.right[t])});
    ASSERT_GT (peak, 0.1);
    for (size_t t = 0; t < first.at; ++t)
    {
        ASSERT_NEAR (first.out.left[t], second.out.left[t], 1e-12 * peak) << t;
        ASSERT_NEAR (first.out.right[t], second.out.right[t], 1e-12 * peak) << t;
    }
}

// A program switch the host makes, one the display's job makes (a program
// button, a MIDI program change, a response loaded from the panel), or a
// slot's resize mixes the new kernel while the bypass still plays: the
// audio thread's first blocks after it write no kernel sample (a load that
// leaves standby at once leaves that mix to the first tick: for a response
// of seconds, a whole period's work in one audio call), and they play
// sound.
TEST (AudioPathProgram, AProgramSwitchOrResizeLeavesNoKernelMixToTheAudioThread)
{
    std::vector<float> left (2000), right (2000);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = std::exp (-static_cast<float> (i) / 400.0f) * (i % 3 == 0 ? 0.5f : -0.25f);
        right[i] = 0.5f * left[i];
    }
    const std::string keys = key ("DSPBUFFER", "256") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
                             + key ("FADEOUTBYPASS", " 0 ") + key ("FADEINBYPASS", " 0 ") + key ("OTIMED", "3");
    enum class Switch
    {
        loadAlone, // the load leaving standby at once: the counter sees the mix the others avoid
        host,
        displayJob
    };
    for (const Switch way : {Switch::loadAlone, Switch::host, Switch::displayJob})
    {
        SCOPED_TRACE (static_cast<int> (way));
        ProgramCore program (keys, left, right, core_testing::tag ("LENGTH", "7000"));
        ProcessingCore& core = program.core();
        program.loader.writeProgram ("IR2.xml", core_testing::program ("IR2", kernelSlot (1, "ir.wav",
                                                                                          core_testing::tag ("LENGTH", "5000"))));
        program.loader.place (2, "IR2");
        const Signal in = Signal::noise (16 * 256, 11);
        Signal out (in.size());
        size_t at = 0;
        for (; at < 4 * 256; at += 256)
            runBlock (core, in, out, at, 256);
        if (way == Switch::host)
        {
            core.setInt (PropertyIds::selectLocation, 2, nullptr);
        }
        else
        {
            // A block plays the bypass while the load runs, as a host's
            // audio thread does: the load leaves standby into a fade at once
            // (no block unheard to publish for).
            ProcessingCoreTestAccess::setEngineWorkHook (core, [&] {
                runBlock (core, in, out, at, 256);
                at += 256;
            });
            if (way == Switch::loadAlone)
                ASSERT_TRUE (program.loader.load (2));
            else
            {
                // As the display's job: each step in standby, left at its end.
                CoreBatchEngine job (core);
                job.setStandby (true);
                job.select (2, false);
                job.setStandby (false);
            }
            ProcessingCoreTestAccess::setEngineWorkHook (core, nullptr);
        }
        ASSERT_EQ (program.loader.programName(), Text ("IR2"));
        ASSERT_FALSE (core.isInStandby());
        const auto writtenInFourBlocks = [&] {
            const testing_support::WorkTallyScope audioThread;
            for (int b = 0; b < 4; ++b, at += 256)
                runBlock (core, in, out, at, 256);
            return audioThread.tally().kernelSamplesWritten;
        };
        const uint64_t written = writtenInFourBlocks();
        if (way == Switch::loadAlone)
            EXPECT_GT (written, 0u);
        else
            EXPECT_EQ (written, 0u);
        core.resizeSlot (0, 0, 30000.0);
        ASSERT_FALSE (core.isInStandby());
        EXPECT_EQ (writtenInFourBlocks(), 0u);
        double peak = 0.0;
        for (size_t t = 4 * 256; t < at; ++t)
        {
            ASSERT_TRUE (std::isfinite (out.left[t]) && std::isfinite (out.right[t])) << t;
            peak = std::max (peak, std::abs (out.left[t]));
        }
        EXPECT_GT (peak, 0.01);
    }
}

// Programs whose kernels the tick mixes itself (hybrid, with a kernel
// period) through a reconfiguration of their engines that keeps the slots'
// windows: the settled kernel stays as it is (a fresh mix, with liquid
// smoothing several, would fall on the audio thread), and the engines set
// up anew play it: the blocks after it sound as a core never reconfigured.
TEST (AudioPathProgram, AnEngineReconfigurationLeavesNoKernelMixToTheAudioThread)
{
    std::vector<float> left (600), right (600);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = std::exp (-static_cast<float> (i) / 150.0f) * (i % 2 == 0 ? 0.5f : -0.3f);
        right[i] = 0.5f * left[i];
    }
    struct Case
    {
        const char* name;
        std::string programTag;
        int16_t row;
        bool again; // reconfigureEngines, else the same row chosen again
    };
    const std::string hybrid = core_testing::tag ("FORCEHYBRID", "1");
    const std::string kernelPeriod = core_testing::tag ("KERNELPROGRAMRATE", "1000");
    const Case cases[] = {
        // Row 10 also plays the hybrid slot (on row 3 it would go to a row
        // whose composers take the kernel on their own threads).
        {"hybrid, reconfigured", hybrid, 10, true},
        {"hybrid, same row", hybrid, 10, false},
        {"kernel period, reconfigured", kernelPeriod, 3, true},
        {"kernel period, same row", kernelPeriod, 3, false},
        {"kernel period, row that takes its kernel at set-up", kernelPeriod, 10, false},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.name);
        const std::string keys = key ("DSPBUFFER", "256") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
                                 + key ("FADEOUTBYPASS", " 0 ") + key ("FADEINBYPASS", " 0 ")
                                 + key ("OTIMED", std::to_string (row.row));
        const auto loaded = [&] {
            auto loader = std::make_unique<Loader> (keys);
            loader->folder.write ("vectors/ir.wav", core_testing::floatWaveBytes (left, right));
            loader->writeProgram ("IR.xml", program ("IR", row.programTag + kernelSlot (1, "ir.wav")));
            loader->place (1, "IR");
            EXPECT_TRUE (loader->load (1));
            audio_path_testing::startAtUnityGain (*loader->core);
            return loader;
        };
        const auto moved = loaded();
        const auto still = loaded();
        ProcessingCore& core = *moved->core;
        ASSERT_EQ (ProcessingCoreTestAccess::slot (core, 0).variantRow, row.row);
        const Signal in = Signal::noise (24 * 256, 7);
        Signal out (in.size());
        Signal stillOut (in.size());
        size_t at = 0;
        for (; at < 8 * 256; at += 256) // the load's kernel settles
        {
            runBlock (core, in, out, at, 256);
            runBlock (*still->core, in, stillOut, at, 256);
        }
        if (row.again)
            core.reconfigureEngines();
        else
            core.setOptimization (row.row);
        ASSERT_FALSE (core.isInStandby());
        uint64_t written = 0;
        {
            const testing_support::WorkTallyScope audioThread;
            for (size_t b = at; b < in.size(); b += 256)
                runBlock (core, in, out, b, 256);
            written = audioThread.tally().kernelSamplesWritten;
        }
        for (; at < in.size(); at += 256)
            runBlock (*still->core, in, stillOut, at, 256);
        EXPECT_EQ (written, 0u);
        waitForPublishedKernels (core);
        // The last blocks: the restore out of standby is behind them.
        double peak = 0.0;
        for (size_t t = in.size() - 8 * 256; t < in.size(); ++t)
            peak = std::max (peak, std::abs (stillOut.left[t]));
        ASSERT_GT (peak, 0.01);
        for (size_t t = in.size() - 8 * 256; t < in.size(); ++t)
        {
            ASSERT_NEAR (out.left[t], stillOut.left[t], 1e-9 * peak) << t;
            ASSERT_NEAR (out.right[t], stillOut.right[t], 1e-9 * peak) << t;
        }
    }
}


namespace
{

std::vector<float> decayingNoise (uint32_t seed, size_t length, float first)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    std::vector<float> samples (length);
    for (size_t i = 0; i < length; ++i)
        samples[i] = (i == 0 ? first : 0.5f * value (random)) * std::exp (-static_cast<float> (i) / 70.0f);
    return samples;
}

// Every slot's convolver has published its settled kernel.
void waitForEverySlotsKernels (ProcessingCore& core, int16_t slots)
{
    for (int16_t s = 0; s < slots; ++s)
    {
        EnginePlayer& player = *ProcessingCoreTestAccess::slot (core, s).player;
        if (player.row() >= ConvolverModule::firstRow && player.row() < ConvolverModule::firstRow + ConvolverModule::rowCount)
        {
            EXPECT_TRUE (static_cast<ConvolverModule*> (player.context().module)->waitForKernels (10000)) << s;
        }
    }
}

} // namespace

// A slot marked SWAPINPUTS is a path of its own beside the harmonic orders:
// its left kernel takes the right input to the left output and its right
// kernel the left input to the right output, whatever HDIM counts, on a
// time-domain and a partitioned row, with and without a ramp.
TEST (AudioPathProgram, ASlotThatSwapsItsInputsAddsTheCrossPaths)
{
    const std::vector<float> ll = decayingNoise (41, 200, 1.0f), rr = decayingNoise (42, 200, 0.9f);
    const std::vector<float> rl = decayingNoise (43, 200, 0.8f), lr = decayingNoise (44, 200, -0.3f);
    const std::string common = core_testing::tag ("LENGTH", "5000");
    const std::string direct = kernelSlot (1, "direct.wav", common);
    std::string swapped = kernelSlot (2, "cross.wav", common);
    swapped.insert (std::string ("<H2>").size(), core_testing::tag ("SWAPINPUTS", "1"));
    std::string swappedAlone = kernelSlot (1, "cross.wav", common);
    swappedAlone.insert (std::string ("<H1>").size(), core_testing::tag ("SWAPINPUTS", "1"));
    struct Case
    {
        const char* name;
        std::string keys;
        std::string slots;
        bool hasDirect;
    };
    const std::string base = key ("DSPBUFFER", "256") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
                             + key ("FADEOUTBYPASS", " 0 ") + key ("ZEROLATENCY", "1");
    const Case cases[] = {
        {"HDIM 1, time domain", base + key ("HDIM", "1") + key ("OTIMED", "3"), direct + swapped, true},
        {"HDIM 4, partitioned", base + key ("HDIM", "4") + key ("OTIMED", "20"), direct + swapped, true},
        {"HDIM 1, with a ramp", base + key ("HDIM", "1") + key ("OTIMED", "3"),
         direct + swapped + core_testing::tag ("SMOOTH", "0"), true},
        {"a swapped slot alone", base + key ("HDIM", "1") + key ("OTIMED", "3"), swappedAlone, false},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.name);
        Loader loader (row.keys);
        loader.folder.write ("vectors/direct.wav", core_testing::floatWaveBytes (ll, rr));
        loader.folder.write ("vectors/cross.wav", core_testing::floatWaveBytes (rl, lr));
        loader.writeProgram ("TS.xml", program ("TS", row.slots));
        loader.place (1, "TS");
        ASSERT_TRUE (loader.load (1));
        ProcessingCore& core = *loader.core;
        audio_path_testing::startAtUnityGain (core);
        const auto slotCount = static_cast<int16_t> (row.hasDirect ? 2 : 1);

        const Signal in = Signal::noise (12000, 53);
        Signal out (in.size());
        constexpr size_t settled = 4096;
        bool waited = false;
        std::mt19937 blocks (5);
        for (size_t at = 0; at < in.size();)
        {
            if (! waited && at >= settled)
            {
                waitForEverySlotsKernels (core, slotCount);
                waited = true;
            }
            const auto frames = static_cast<int32_t> (std::min<size_t> (1 + blocks() % 500, in.size() - at));
            runBlock (core, in, out, at, frames);
            ProcessingCoreTestAccess::finishKernelWrites (core);
            at += static_cast<size_t> (frames);
        }
        ASSERT_EQ (core.latencySamples(), 0);
        const std::vector<float> none (ll.size(), 0.0f);
        const std::vector<float>& toLeftFromLeft = row.hasDirect ? ll : none;
        const std::vector<float>& toRightFromRight = row.hasDirect ? rr : none;
        double worst = 0.0, peak = 0.0;
        for (size_t t = settled + 1024; t < in.size(); ++t)
        {
            long double left = 0.0L, right = 0.0L;
            for (size_t j = 0; j < ll.size(); ++j)
            {
                left += static_cast<long double> (toLeftFromLeft[j]) * in.left[t - j] + static_cast<long double> (rl[j]) * in.right[t - j];
                right += static_cast<long double> (lr[j]) * in.left[t - j] + static_cast<long double> (toRightFromRight[j]) * in.right[t - j];
            }
            peak = std::max ({peak, std::abs (static_cast<double> (left)), std::abs (static_cast<double> (right))});
            worst = std::max ({worst, std::abs (out.left[t] - static_cast<double> (left)), std::abs (out.right[t] - static_cast<double> (right))});
        }
        ASSERT_GT (peak, 0.5);
        EXPECT_LT (worst, 1e-6 * peak);
    }
}

} // namespace audio_path_program_test
