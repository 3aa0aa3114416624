// While audio plays a 10 s program, the engine-choice settings change from
// another thread: no configuration runs while that thread holds the process
// lock (so the audio path never waits for one), the output stays finite,
// and the program sounds again afterwards.
#include "core/properties/PropertyIds.h"
#include "tests/core/processing/CoreTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace threaded_engine_choice_test
{

using Id = PropertyIds;
using core_testing::kernelSlot;
using core_testing::key;
using core_testing::Loader;
using core_testing::program;
using core_testing::tag;
using core_testing::waveBytes;

// Every hold of the process lock by a thread other than the audio thread,
// with the pool requests made while it was held.
class HoldWatch final : public ProcessLockObserver
{
public:
    explicit HoldWatch (std::thread::id audio) : audioThread (audio) {}
    void processLockHeld (bool, int64_t, uint64_t poolRequests) override
    {
        if (std::this_thread::get_id() == audioThread)
            return;
        otherHolds.fetch_add (1);
        otherRequests.fetch_add (poolRequests);
    }
    const std::thread::id audioThread;
    std::atomic<int64_t> otherHolds {0};
    std::atomic<uint64_t> otherRequests {0};
};

TEST (ThreadedEngineChoice, VariantsAndSlotCountsChangeWhileAProgramPlays)
{
    Loader loader (key ("DSPBUFFER", "256") + key ("LFREQD", "10000000"));
    loader.folder.write ("vectors/long.wav", waveBytes (441000, 2));
    // LENGTH (microseconds) keeps all ten seconds of the vector.
    loader.writeProgram ("LONG.xml", program ("Long", tag ("FORCEOT2", "1") + kernelSlot (1, "long.wav", tag ("LENGTH", "10000000"))));
    loader.place (5, "LONG");
    ASSERT_TRUE (loader.load (5));
    ProcessingCore& core = *loader.core;
    ProcessingCoreTestAccess::markStarted (core);
    core.setControlValue (8, 0.5, true);
    core.setControlValue (9, 0.5, true);
    // Rows 10 and 11 take their kernel at set-up (the composing rows 18 to 25
    // copy theirs while the tick may mix the next one).
    core.setShort (Id::oFreqD, 10, nullptr);
    ASSERT_EQ (core.playerSlot (0).variantRow, 10);
    core.setStandby (false, 0, true);

    constexpr int32_t frames = 256;
    std::atomic<bool> changing {true};
    std::atomic<int64_t> blocks {0};
    std::unique_ptr<HoldWatch> watch;
    bool finite = true;

    std::thread audio ([&] {
        watch = std::make_unique<HoldWatch> (std::this_thread::get_id());
        core.setProcessLockObserver (watch.get());
        // A 50 Hz sine at a quarter of full scale.
        std::vector<double> inL (frames), inR (frames), outL (frames), outR (frames);
        const double* inputs[2] = {inL.data(), inR.data()};
        double* outputs[2] = {outL.data(), outR.data()};
        int64_t n = 0;
        int64_t after = 0;
        while (changing.load() || after < 200)
        {
            for (int32_t i = 0; i < frames; ++i, ++n)
                inL[static_cast<size_t> (i)] = inR[static_cast<size_t> (i)] =
                    0.25 * std::sin (2.0 * M_PI * 50.0 * static_cast<double> (n) / 44100.0);
            core.processBlock (inputs, outputs, frames, true, 2, 0.0, 2);
            for (int32_t i = 0; i < frames; ++i)
            {
                const double y = outL[static_cast<size_t> (i)];
                finite = finite && std::isfinite (y) && std::isfinite (outR[static_cast<size_t> (i)]);
            }
            blocks.fetch_add (1);
            if (! changing.load())
                ++after;
        }
        core.setProcessLockObserver (nullptr);
    });

    while (blocks.load() < 16)
        std::this_thread::yield();
    for (const auto& [id, value] : {std::pair {Id::oFreqD, 11}, std::pair {Id::oTimed, 0}, std::pair {Id::hDim, 1},
                                    std::pair {Id::hDim, 4}, std::pair {Id::oFreqD, 10}})
        core.setShort (id, static_cast<int16_t> (value), nullptr);
    changing.store (false);
    audio.join();

    EXPECT_EQ (core.getShort (Id::oFreqD, nullptr), 10);
    EXPECT_EQ (core.playerSlot (0).variantRow, 10);
    EXPECT_GT (watch->otherHolds.load(), 0);
    EXPECT_EQ (watch->otherRequests.load(), 0u); // nothing configured or allocated while the audio path waited
    EXPECT_TRUE (finite);

    // Once the composers have published the kernel, a steady input sounds
    // through it (silence would be 0).
    ASSERT_TRUE (core.waitForPublishedKernels (10000));
    std::vector<double> in (frames, 0.25), outL (frames), outR (frames);
    const double* inputs[2] = {in.data(), in.data()};
    double* outputs[2] = {outL.data(), outR.data()};
    double peak = 0.0;
    for (int32_t b = 0; b < 200; ++b)
    {
        core.processBlock (inputs, outputs, frames, true, 2, 0.0, 2);
        if (b >= 150)
            for (const double y : outL)
                peak = std::max (peak, std::abs (y));
    }
    EXPECT_GT (peak, 0.01);
}

} // namespace threaded_engine_choice_test
