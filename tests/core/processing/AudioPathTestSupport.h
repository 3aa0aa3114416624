// Helpers of the audio-path tests: a core whose program is the gain-pad
// stage (every sample times a pad factor, in passes of any engine block), so
// that the rings, the chunks, the ticks and standby can be checked against
// the input by formula; access to the audio path's private state; host
// blocks of double buffers.
#pragma once

#include "convolution/partitioned/ConvolverModule.h"
#include "core/processing/ProcessingCore.h"
#include "tests/core/processing/CoreTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class AudioPathTestAccess
{
public:
    // The boot's end, as far as the audio path cares.
    static void markStarted (ProcessingCore& core) { core.notStarted.set (0); }

    // The gain-pad stage as the loader maps it, with the given engine block
    // (the players are not used); the core stays in standby.
    static bool gainPadProgram (ProcessingCore& core, const double* padLeft, const double* padRight,
                                int32_t engineBlock)
    {
        return core.withEnginesReserved (ProcessingCore::Standby::keep, [&] {
            EngineLayout& layout = core.next;
            layout.gainPadMode = true;
            layout.padLeft = padLeft;
            layout.padRight = padRight;
            layout.engineBlock = engineBlock;
            layout.activeSlots = 0;
            core.chooseTickOffload (layout);
            core.requestRates (core.setup.programRateMicros);
            return true;
        });
    }
    // Engine work that changes the live layout (as a reconfiguration would;
    // settled: as a load of a state chunk, with its settle tick).
    static bool changeLayout (ProcessingCore& core, const std::function<void (EngineLayout&)>& change, bool rates,
                              bool settled = false)
    {
        const auto standby = settled ? ProcessingCore::Standby::restoreAfterSettle : ProcessingCore::Standby::restoreAfter;
        return core.withEnginesReserved (standby, [&] {
            change (core.next);
            if (rates)
                core.requestRates (core.rates.requestedMicros);
            return true;
        });
    }

    static const RingPositions& rings (ProcessingCore& core) { return core.rings; }
    static const EngineLayout& live (ProcessingCore& core) { return core.live; }
    static const ProgramRates& rates (ProcessingCore& core) { return core.rates; }
    static const double* inputRing (ProcessingCore& core, int32_t channel) { return core.inputRing->channel (channel); }
    static const double* outputRing (ProcessingCore& core, int32_t channel) { return core.outputRing->channel (channel); }
    static const double* bypassRing (ProcessingCore& core, int32_t channel) { return core.bypassRing->channel (channel); }
    static void fillOutputRing (ProcessingCore& core, double value)
    {
        for (int32_t channel = 0; channel < ProcessingCore::channelCount; ++channel)
            std::fill_n (core.outputRing->channel (channel), core.setup.workBufferSamples, value);
    }
    static int32_t workBuffer (ProcessingCore& core) { return core.setup.workBufferSamples; }
    // The gains the last chunk staged: input L and R, output L and R, wet.
    struct StagedGains
    {
        double inputLeft, inputRight, outputLeft, outputRight, wet;
    };
    static StagedGains stagedGains (ProcessingCore& core)
    {
        return {core.inputGainLeft, core.inputGainRight, core.outputGainLeft, core.outputGainRight, core.wetFactor};
    }
    static int32_t fadeIntoProcessing (ProcessingCore& core) { return core.fadeIntoProcessing; }
    static int32_t fadeIntoBypass (ProcessingCore& core) { return core.fadeIntoBypass; }
    static int64_t modulationTicks (ProcessingCore& core) { return core.modulationTickCount.load(); }
    static int64_t processSteps (ProcessingCore& core) { return core.processStepCount.load(); }
    static int64_t tickPasses (ProcessingCore& core) { return core.tickPassCount.load(); }
    static int16_t bufferPair (ProcessingCore& core) { return core.bufferPairIndex; }
    static const double* rampFirst (ProcessingCore& core) { return core.rampFirst; }
    static const double* rampSecond (ProcessingCore& core) { return core.rampSecond; }
    static const RampTables& slowRamp (ProcessingCore& core) { return core.slowRamp; }
    static const RampTables& fastRamp (ProcessingCore& core) { return core.fastRamp; }
    static EventLock& jobLock (ProcessingCore& core) { return core.jobLock; }
    static EventLock& processLock (ProcessingCore& core) { return core.processLock; }
    static void stallBypassRing (ProcessingCore& core) { core.rings.bypassRead = core.rings.bypassWrite; }
    static int32_t bypassFilled (ProcessingCore& core)
    {
        EventLock::Scoped hold (core.bypassRingLock);
        return core.bypassFilled;
    }
    // Restores out of standby that the bypass path outran, and those made
    // under the bypass-ring lock after the last try beside the audio path.
    static int64_t restoreRetries (ProcessingCore& core) { return core.restoreRetries.load(); }
    static int64_t lockedRestores (ProcessingCore& core) { return core.lockedRestores.load(); }
    // Set while no standby switch runs.
    static void setStandbyRestoreHook (ProcessingCore& core, std::function<void()> hook)
    {
        core.standbyRestoreHook = std::move (hook);
    }
    static void setSettleHook (ProcessingCore& core, std::function<void()> hook) { core.settleHook = std::move (hook); }
    static void setDelayLineClearHook (ProcessingCore& core, std::function<void()> hook)
    {
        core.delayLineClearHook = std::move (hook);
    }
    static void setWorkerTickHook (ProcessingCore& core, std::function<void()> hook)
    {
        core.workerTickHook = std::move (hook);
    }
    static KernelMixWorker& kernelMixWorker (ProcessingCore& core) { return *core.kernelMixWorker; }
    static void setSoftwareBypass (ProcessingCore& core, bool on) { core.softwareBypass = on; }
    static void setBypassInGain (ProcessingCore& core, double gain) { core.bypassInGain = gain; }
    static double bypassInGain (ProcessingCore& core) { return core.bypassInGain; }
    static void setTimingMeter (ProcessingCore& core, int32_t meter, double secondsPerSample)
    {
        EventLock::Scoped hold (core.meterLock);
        core.timingMeters[static_cast<size_t> (meter)] = secondsPerSample;
    }
    // The side ring as syncEvfBuffers makes it for a side-chain follower.
    static void giveSideChain (ProcessingCore& core)
    {
        for (auto& buffer : core.sideChain)
            buffer.allocate (core.pool, poolDoubles, core.setup.workBufferSamples, "");
        core.sideChainActive = true;
    }
    static const double* sideRing (ProcessingCore& core, int32_t channel)
    {
        return core.sideChain[static_cast<size_t> (channel)].doubles();
    }
    // The standby routines on their own, with the locks their callers hold.
    static void prepareBypassRing (ProcessingCore& core)
    {
        core.lockBoth();
        {
            EventLock::Scoped hold (core.bypassRingLock);
            core.prepareBypassRing();
        }
        core.unlockBoth();
    }
    static void restoreRings (ProcessingCore& core, bool clear)
    {
        core.lockBoth();
        {
            EventLock::Scoped hold (core.bypassRingLock);
            core.restoreRings (clear);
        }
        core.unlockBoth();
    }
};

namespace audio_path_testing
{

using core_testing::CoreFolder;
using core_testing::CoreParts;
using core_testing::key;

// A stereo signal and the host's view of a part of it.
struct Signal
{
    std::vector<double> left;
    std::vector<double> right;

    explicit Signal (size_t frames = 0) : left (frames, 0.0), right (frames, 0.0) {}
    size_t size() const { return left.size(); }

    static Signal noise (size_t frames, uint32_t seed)
    {
        Signal s (frames);
        std::mt19937 random (seed);
        std::uniform_real_distribution<double> value (-0.5, 0.5);
        for (size_t i = 0; i < frames; ++i)
        {
            s.left[i] = value (random);
            s.right[i] = value (random);
        }
        return s;
    }
};

// x[i] = (i + 1) / 4096 on both channels: every sample tells its index.
inline Signal indexRamp (size_t frames)
{
    Signal s (frames);
    for (size_t i = 0; i < frames; ++i)
        s.left[i] = s.right[i] = static_cast<double> (i + 1) / 4096.0;
    return s;
}

// A follower of the program that keeps the magnitude of the last sample
// of each 16 it is fed (0.5 x (a + b): the input pair alone), read as
// its bus level.
// The largest difference from a long-double direct convolution of the
// input with the kernel pair, from frame `from` to the end, and the
// reference's peak over the same frames.
struct DirectDeviation
{
    double worstError = 0.0;
    double peak = 0.0;
};

inline DirectDeviation deviationFromDirectConvolution (const Signal& in, const Signal& out, const double* kernelLeft,
                                                       const double* kernelRight, int32_t length, size_t delay, size_t from)
{
    DirectDeviation result;
    for (size_t t = from; t < in.size(); ++t)
    {
        long double wantLeft = 0.0L;
        long double wantRight = 0.0L;
        for (int32_t j = 0; j < length; ++j)
        {
            wantLeft += static_cast<long double> (kernelLeft[j]) * in.left[t - delay - static_cast<size_t> (j)];
            wantRight += static_cast<long double> (kernelRight[j]) * in.right[t - delay - static_cast<size_t> (j)];
        }
        result.peak = std::max ({result.peak, std::abs (static_cast<double> (wantLeft)), std::abs (static_cast<double> (wantRight))});
        result.worstError = std::max ({result.worstError, std::abs (out.left[t] - static_cast<double> (wantLeft)),
                                       std::abs (out.right[t] - static_cast<double> (wantRight))});
    }
    return result;
}

inline void followLastInput (ProgramEngine& program)
{
    EvfSettings settings;
    settings.type = 0;
    settings.busOn = true;
    settings.busSourceName = Text ("OFF");
    program.evfRef (0)->setUp (settings);
}

// One host block of the input at offset into the output at offset.
inline void runBlock (ProcessingCore& core, const Signal& in, Signal& out, size_t offset, int32_t frames,
                      int32_t level = 2, bool replacing = true)
{
    const double* inputs[2] = {in.left.data() + offset, in.right.data() + offset};
    double* outputs[2] = {out.left.data() + offset, out.right.data() + offset};
    core.processBlock (inputs, outputs, frames, replacing, level, 0.0, 2);
}

// A loaded core made ready to play: started, gain in and out at 0 dB, out
// of standby.
inline void startAtUnityGain (ProcessingCore& core)
{
    AudioPathTestAccess::markStarted (core);
    core.setControlValue (8, 0.5, true);
    core.setControlValue (9, 0.5, true);
    core.setStandby (false, 0, true);
}

// Rows 18 to 25 compose each new kernel on their own threads and play it
// from the next block of each stage after its publication: blocks run back
// to back outrun those threads, so a check of the settled kernel first
// waits until they have published it. Other rows return at once.
inline void waitForPublishedKernels (ProcessingCore& core)
{
    EnginePlayer& player = *ProcessingCoreTestAccess::slot (core, 0).player;
    if (player.row() < ConvolverModule::firstRow || player.row() >= ConvolverModule::firstRow + ConvolverModule::rowCount)
        return;
    auto* module = static_cast<ConvolverModule*> (player.context().module);
    ASSERT_NE (module, nullptr);
    EXPECT_TRUE (module->waitForKernels (10000));
}

// True once the condition holds (asked once per turn, so a condition that
// takes something, such as a lock tried, takes it once); the bound only
// catches a hang.
template <typename Condition>
bool waitUntil (Condition condition)
{
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    for (;;)
    {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= bound)
            return false;
        std::this_thread::yield();
    }
}

// An audio thread that plays host blocks from start() until stop() (its
// input read in a loop, the output not kept), calling beforeBlock before
// each, and counts them: a test holds a step of another thread and sees
// whether blocks ran meanwhile. A short rest after each block stands for
// the rest of a host's period (blocks back to back would leave the process
// lock free only for instants).
class RunningAudio
{
public:
    RunningAudio (ProcessingCore& core, int32_t block, std::function<void()> beforeBlock = {})
        : core (core), block (block), beforeBlock (std::move (beforeBlock)), in (Signal::noise (16 * static_cast<size_t> (block), 17)),
          out (in.size())
    {
    }
    ~RunningAudio() { stop(); }
    RunningAudio (const RunningAudio&) = delete;
    RunningAudio& operator= (const RunningAudio&) = delete;

    void start()
    {
        thread = std::thread ([this] { run(); });
    }
    int64_t played() const { return blocks.load(); }
    // True once `count` blocks ran in all (the bound only catches a hang).
    bool waitUntilPlayed (int64_t count) const
    {
        return waitUntil ([&] { return blocks.load() >= count; });
    }
    void stop()
    {
        done.store (true);
        if (thread.joinable())
            thread.join();
    }

private:
    void run()
    {
        size_t at = 0;
        while (! done.load())
        {
            if (beforeBlock)
                beforeBlock();
            runBlock (core, in, out, at, block);
            at = (at + static_cast<size_t> (block)) % in.size();
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }
    }

    ProcessingCore& core;
    const int32_t block;
    const std::function<void()> beforeBlock;
    const Signal in;
    Signal out;
    std::atomic<int64_t> blocks {0};
    std::atomic<bool> done {false};
    std::thread thread;
};

// What a held-step run saw (see settleAgainstAHeldStep).
struct HeldStepRun
{
    bool warmedUp = false;     // the blocks ran before the hold
    bool held = false;         // a step was held
    bool otherWaited = false;  // the other thread waited for it
    bool blocksWentOn = true;  // 16 blocks ran while it waited
    bool playedOn = false;     // the blocks ran on afterwards
    int heldBeforeBothLocks = -1; // steps held before the other thread had both locks
};

// The blocks went on while the other thread waited for the held step, and
// that step was the only one it waited for.
inline void expectBlocksWentOnForOneHeldStep (const HeldStepRun& run)
{
    EXPECT_TRUE (run.warmedUp);
    EXPECT_TRUE (run.held);
    EXPECT_TRUE (run.otherWaited);
    EXPECT_TRUE (run.blocksWentOn);
    EXPECT_TRUE (run.playedOn);
    EXPECT_EQ (run.heldBeforeBothLocks, 1);
}

// Another thread's modulationSettle (it takes both core locks for its tick)
// while a step of a worker (a tick, a kernel-mix batch) is held: once the
// blocks of `audio` run, the next step whose hook runs is held until
// otherWaits() holds, then for 16 blocks. setStepHook installs the step's
// hook (nullptr removes it); finish() ends the work in flight once the
// blocks have stopped.
inline HeldStepRun settleAgainstAHeldStep (ProcessingCore& core, RunningAudio& audio,
                                           const std::function<void (std::function<void()>)>& setStepHook,
                                           const std::function<bool()>& otherWaits, const std::function<void()>& finish)
{
    HeldStepRun run;
    std::atomic<bool> holding {false};
    std::atomic<int> heldSteps {0};
    std::atomic<bool> otherWaited {false};
    std::atomic<bool> blocksWentOn {true};
    setStepHook ([&] {
        if (! holding.load())
            return;
        if (heldSteps.fetch_add (1) == 0)
            otherWaited.store (waitUntil (otherWaits));
        if (! audio.waitUntilPlayed (audio.played() + 16))
            blocksWentOn.store (false);
    });
    AudioPathTestAccess::setSettleHook (core, [&] {
        run.heldBeforeBothLocks = heldSteps.load();
        holding.store (false); // later ones run free
    });
    audio.start();
    run.warmedUp = audio.waitUntilPlayed (8);
    holding.store (true);
    run.held = waitUntil ([&] { return heldSteps.load() > 0; });
    std::thread other ([&] { core.modulationSettle(); });
    other.join();
    run.playedOn = audio.waitUntilPlayed (audio.played() + 8);
    audio.stop();
    finish();
    setStepHook (nullptr);
    AudioPathTestAccess::setSettleHook (core, nullptr);
    run.otherWaited = otherWaited.load();
    run.blocksWentOn = blocksWentOn.load();
    return run;
}

// A core on a setup of the given keys, gain in and out at 0 dB, a gain-pad
// program with the pad factors, out of standby.
struct PadCore
{
    CoreFolder folder;
    CoreParts parts;
    CountedRef<ProcessingCore> core;
    double padLeft = 1.0;
    double padRight = 1.0;

    explicit PadCore (const std::string& keys, int32_t engineBlock = 64, int32_t rate = 44100)
    {
        folder.writeSetup (keys);
        core = core_testing::makeCore (folder, parts, rate);
        if (core->isDead())
            return;
        AudioPathTestAccess::markStarted (*core);
        core->setControlValue (8, 0.5, true);
        core->setControlValue (9, 0.5, true);
        AudioPathTestAccess::gainPadProgram (*core, &padLeft, &padRight, engineBlock);
        core->setStandby (false, 0, true);
    }
};

} // namespace audio_path_testing
