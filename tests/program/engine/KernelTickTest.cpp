#include "program/engine/ProgramEngine.h"

#include "convolution/engine/EnginePlayer.h"
#include "program/engine/KernelMixWorker.h"

#include "tests/program/engine/LoadingTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/WorkTallyScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace loading_test;

namespace kernel_tick_test
{
// Two impulse responses on one leaf: vector 0 at weight -1, vector 1 at +1.
struct KernelTickTest : LoadingTest
{
    static constexpr int32_t frames = 400;
    static constexpr int32_t offsetSamples = 48; // OFFSET 1000 us at 48 kHz
    std::vector<double> first = std::vector<double> (frames, 0.0);
    std::vector<double> second = std::vector<double> (frames, 0.0);
    VectorElement* leaf = nullptr;

    void loadTwoVectors (int16_t syncSlot = -1)
    {
        std::vector<int64_t> a (frames, 0);
        std::vector<int64_t> b (frames, 0);
        for (int32_t k = 0; k < frames; ++k)
        {
            // Decaying tails after peaks at 100 (a) and 100 (b, negative side lobe first).
            a[static_cast<size_t> (k)] = k < 100 ? 0 : static_cast<int64_t> (20000.0 * std::exp (-(k - 100) / 40.0));
            b[static_cast<size_t> (k)] = k < 99 ? 0 : k == 99 ? -3000 : static_cast<int64_t> (12000.0 * std::cos ((k - 100) * 0.3) * std::exp (-(k - 100) / 60.0));
            first[static_cast<size_t> (k)] = static_cast<double> (static_cast<float> (a[static_cast<size_t> (k)] / fullScale16));
            second[static_cast<size_t> (k)] = static_cast<double> (static_cast<float> (b[static_cast<size_t> (k)] / fullScale16));
        }
        addWave ({"a.wav", 48000, 1, a});
        addWave ({"b.wav", 48000, 1, b});
        LeafSpec spec;
        spec.files = {"a.wav", "b.wav"};
        spec.offsetMicros = 1000;
        spec.fadeInMicros = 500;                  // 24 samples
        spec.fadeOutsMicros = {1000, 2000};       // 48 and 96 samples
        spec.lengthsMicros = {4000, 5000};        // 192 and 240 samples
        spec.vectorSource = Text ("LFO1");
        spec.syncSlot = syncSlot;
        leaf = &setLeafSlot (0, spec);
        engine->loadWaveKernels (false);
        engine->applySlotFade (0, 0);
    }

    // Vector k as the loader aligns and fades it in: its peak at the offset.
    double alignedFadedIn (const std::vector<double>& vector, int32_t i) const
    {
        const int32_t source = i - offsetSamples + 100;
        const double value = source >= 0 && source < frames ? vector[static_cast<size_t> (source)] : 0.0;
        return value * fadeInGain (i);
    }

    double fadeInGain (int32_t i) const
    {
        const int32_t n = engine->slot (0).dims.fadeIn;
        return i < n ? (n > 1 ? double (i) / (n - 1) : 0.0) : 1.0;
    }

    // The expected kernel at position i for vector position v: the linear
    // cross-fade of the two aligned vectors, windowed once by the fade-in
    // and the active fade-out.
    double expectedKernel (double v, int32_t i) const
    {
        const double mix = (1.0 - v) / 2.0 * alignedFadedIn (first, i) + (1.0 + v) / 2.0 * alignedFadedIn (second, i);
        const SlotDimensions& dims = engine->slot (0).dims;
        double gain = fadeInGain (i);
        const int32_t tailStart = dims.activeLength - dims.activeFadeOut;
        if (i >= tailStart)
        {
            const int32_t n = dims.activeFadeOut;
            const int32_t j = i - tailStart;
            gain *= n > 1 ? 1.0 - double (j) / (n - 1) : 0.0;
        }
        return mix * gain;
    }

    void setUpLfo (double rateHz)
    {
        LfoSettings settings;
        settings.minRate = rateHz;
        settings.maxRate = rateHz;
        settings.rateSource = Text ("0");
        settings.shapeKey = Text ("Sine");
        engine->lfoRef (0)->setUp (settings);
    }

    void tick (bool apply = true, bool force = false, bool keep = false)
    {
        engine->modulationTick (apply, 64.0, 0.0, 120.0, force, keep);
    }

    double lfo() const { return engine->sources()->find (Text ("LFO1"))->value(); }
};

TEST_F (KernelTickTest, EveryKernelIsTheOnceWindowedMixAndASettledKernelStays)
{
    loadTwoVectors (3);
    engine->conRef (0)->setUp (2, Text ("LFO1"), Text ("0")); // a sender
    setUpLfo (0.7);
    const KernelSlot& slot = engine->slot (0);
    ASSERT_EQ (slot.dims.activeLength, slot.dims.train1);
    const int32_t n = slot.dims.activeLength;
    double worst = 0.0;
    {
        testing_support::NoAllocScope scope;
        for (int t = 0; t < 10000; ++t)
        {
            tick();
            const double v = lfo();
            for (int32_t i = 0; i < n; ++i)
                worst = std::max (worst, std::fabs (slot.workingLeft[i] - expectedKernel (v, i)));
        }
        EXPECT_FALSE (scope.allocated());
    }
    EXPECT_LT (worst, 1e-12);

    // The LFO stops: the kernel stays exactly as it is.
    engine->last.lfo = -1;
    tick();
    const std::vector<double> settled (slot.workingLeft, slot.workingLeft + n);
    for (int t = 0; t < 1000; ++t)
        tick();
    for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ (slot.workingLeft[i], settled[static_cast<size_t> (i)]) << i;
    for (int32_t i = 0; i < n; ++i)
        EXPECT_NEAR (slot.workingLeft[i], expectedKernel (lfo(), i), 1e-12) << i;
    EXPECT_EQ (leaf->syncWriteFailures(), 0);
}

TEST_F (KernelTickTest, ApplyZeroMixesAndWindowsNothing)
{
    loadTwoVectors();
    const KernelSlot& slot = engine->slot (0);
    engine->sources()->find (Text ("LFO1"))->setValue (0.5);
    engine->last.lfo = -1;
    tick (false);
    for (int32_t i = 0; i < slot.dims.activeLength; ++i)
        ASSERT_EQ (slot.workingLeft[i], 0.0) << i;
    tick (true);
    EXPECT_NEAR (slot.workingLeft[offsetSamples], expectedKernel (0.5, offsetSamples), 1e-12);
    EXPECT_NE (slot.workingLeft[offsetSamples], 0.0);
}

TEST_F (KernelTickTest, GainPadProgramNeverTicksItsSlots)
{
    loadTwoVectors();
    engine->setGainPadStage (makeCounted<GainPadGroup> (engine->sources()));
    tick();
    for (int32_t i = 0; i < engine->slot (0).dims.activeLength; ++i)
        ASSERT_EQ (engine->slot (0).workingLeft[i], 0.0) << i;
}

TEST_F (KernelTickTest, ReadyFlagsAreClearedOnlyOnTicksThatDoNotWrap)
{
    loadTwoVectors();
    engine->numbers.kernelPeriodSamples = 100;
    engine->last.lfo = -1; // the vector moves only where the test sets it
    const VectorElement& root = *engine->slot (0).root;
    // Countdowns 37 (wrapped), 73 (wrapped), 9 (not), 45 (wrapped), 81 (wrapped), 17 (not).
    const bool readyAfter[] = {true, true, false, true, true, false};
    double position = -0.5;
    for (const bool ready : readyAfter)
    {
        engine->sources()->find (Text ("LFO1"))->setValue (position += 0.125);
        tick();
        EXPECT_EQ (root.pairReady (0), ready) << engine->load.kernelCountdownSamples;
    }
    engine->sources()->find (Text ("LFO1"))->setValue (position += 0.125);
    tick (true, false, true); // 17 - 64 wraps to 53
    tick (true, false, true); // 53 - 64 wraps to 89 (the kernel settles: nothing new)
    tick (true, false, true); // 89 - 64 = 25 does not wrap, but keep holds the flag
    EXPECT_EQ (engine->load.kernelCountdownSamples, 25);
    EXPECT_TRUE (root.pairReady (0));
}

// A kernel that no longer moves is neither mixed, flushed nor posted again:
// a settled tick writes no kernel sample and leaves the ready flag clear.
TEST_F (KernelTickTest, ASettledKernelIsNeitherRewrittenNorPostedAgain)
{
    loadTwoVectors();
    engine->last.lfo = -1;
    engine->sources()->find (Text ("LFO1"))->setValue (0.25);
    VectorElement& root = *engine->slot (0).root;
    const int32_t length = root.mixLength();
    const auto samplesWrittenByTick = [&] {
        const testing_support::WorkTallyScope scope;
        root.clearPairsReady();
        tick (true, true);
        return scope.tally().kernelSamplesWritten;
    };
    // The first tick mixes and windows the kernel: two passes over both sides.
    EXPECT_EQ (samplesWrittenByTick(), 4u * static_cast<uint64_t> (length));
    EXPECT_TRUE (root.pairReady (0));
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (samplesWrittenByTick(), 0u) << i;
        EXPECT_FALSE (root.pairReady (0)) << i;
    }
    for (int32_t i = 0; i < length; ++i)
        ASSERT_NEAR (engine->slot (0).workingLeft[i], expectedKernel (0.25, i), 1e-12) << i;

    engine->sources()->find (Text ("LFO1"))->setValue (-0.25);
    EXPECT_EQ (samplesWrittenByTick(), 4u * static_cast<uint64_t> (length));
    EXPECT_TRUE (root.pairReady (0));
    EXPECT_EQ (samplesWrittenByTick(), 0u);
    for (int32_t i = 0; i < length; ++i)
        ASSERT_NEAR (engine->slot (0).workingLeft[i], expectedKernel (-0.25, i), 1e-12) << i;
}

TEST_F (KernelTickTest, FadeOutChangesStayWithinTheRoomAndRewindowTheKernel)
{
    loadTwoVectors();
    KernelSlot& slot = engine->slot (0);
    const int32_t room = slot.dims.train2 - std::max (slot.dims.offset, slot.dims.fadeIn);
    engine->setSlotFadeOut (0, 1 << 20, false);
    EXPECT_EQ (slot.dims.fadeOut2, room);
    EXPECT_TRUE (slot.changed);
    engine->setSlotFadeOut (0, 0, false);
    EXPECT_EQ (slot.dims.fadeOut2, 1);
    engine->setSlotFadeOut (0, -5, false);
    EXPECT_EQ (slot.dims.fadeOut2, 1);

    // Installed on the active train, a new fade-out windows the next mix once.
    engine->applySlotFade (0, 1);
    engine->sources()->find (Text ("LFO1"))->setValue (-0.25);
    engine->last.lfo = -1;
    tick();
    tick();
    engine->setSlotFadeOut (0, 30, true);
    EXPECT_EQ (slot.dims.activeFadeOut, 30);
    tick();
    tick();
    for (int32_t i = 0; i < slot.dims.activeLength; ++i)
        ASSERT_NEAR (slot.workingLeft[i], expectedKernel (-0.25, i), 1e-12) << i;
}

TEST_F (KernelTickTest, ResizeRecomputesTheTrainsAndKeepsTheKernelWithinItsPairs)
{
    loadTwoVectors();
    KernelSlot& slot = engine->slot (0);
    EXPECT_FALSE (engine->resizeSlot (0, 0, slot.dims.timeLength)); // unchanged
    EXPECT_TRUE (engine->resizeSlot (0, 0, 100));
    EXPECT_EQ (slot.dims.train1, 100);
    EXPECT_EQ (slot.dims.activeLength, 100);
    EXPECT_TRUE (slot.changed);
    EXPECT_EQ (slot.workingLeft, slot.root->pairLeft (0));
    engine->sources()->find (Text ("LFO1"))->setValue (0.3);
    engine->last.lfo = -1;
    tick();
    for (int32_t i = 0; i < slot.dims.activeLength; ++i)
        ASSERT_NEAR (slot.workingLeft[i], expectedKernel (0.3, i), 1e-12) << i;
}

// With a kernel-mix worker, a real-time tick of a moving kernel only chooses
// its weights: the mix and the window run on the worker into a buffer the
// players do not read, and the slot's pointer moves to it once done. After
// a burst of ticks that outrun the worker, the kernel that lands is the mix
// of the last weights.
TEST_F (KernelTickTest, WithAWorkerAMovingTickWritesNoKernelSampleAndTheLastWeightsLand)
{
    loadTwoVectors();
    engine->last.lfo = -1;
    EnginePlayer reader (Text ("H1"), engine->poolRef(), nullptr, nullptr);
    engine->slot (0).root->setPairReader (0, &reader); // one spare per side
    KernelMixWorker worker;
    engine->setKernelMixWorker (&worker);
    engine->setKernelWritesDeferred (true);
    KernelSlot& slot = engine->slot (0);
    const int32_t length = slot.dims.activeLength;
    ModSource& position = *engine->sources()->find (Text ("LFO1"));
    const double steps[] = {0.5, 0.3, -0.1, -0.6, 0.9};
    const auto expectKernel = [&] (const double* kernel, double v, const char* what) {
        for (int32_t i = 0; i < length; ++i)
            ASSERT_NEAR (kernel[i], expectedKernel (v, i), 1e-12) << what << " at " << i;
    };

    // The first kernel after sizing is written in the tick: the players never start on silence.
    position.setValue (steps[0]);
    tick();
    EXPECT_FALSE (engine->kernelWritesInFlight());
    expectKernel (slot.workingLeft, steps[0], "first kernel");

    for (size_t k = 1; k < std::size (steps); ++k)
    {
        const double v = steps[k];
        const double before = steps[k - 1];
        const double* played = slot.workingLeft;
        position.setValue (v);
        {
            const testing_support::WorkTallyScope scope;
            testing_support::NoAllocScope noAllocation;
            tick();
            EXPECT_EQ (scope.tally().kernelSamplesWritten, 0u) << v;
            EXPECT_FALSE (noAllocation.allocated());
        }
        EXPECT_TRUE (engine->kernelWritesInFlight());
        EXPECT_EQ (slot.workingLeft, played) << "the players keep the landed kernel until the new one is done";
        worker.awaitIdle();
        expectKernel (played, before, "landed kernel while the worker wrote");
        slot.root->clearPairsReady();
        EXPECT_TRUE (engine->landKernelWrites());
        EXPECT_NE (slot.workingLeft, played);
        EXPECT_TRUE (slot.root->pairReady (0));
        expectKernel (slot.workingLeft, v, "kernel after landing");
    }

    // Ticks back to back outrun the worker: those that find it busy move
    // only the weights; the ticks after the landing mix the latest ones.
    for (int t = 0; t < 50; ++t)
    {
        position.setValue (std::sin (0.37 * t));
        tick();
    }
    for (int t = 0; t < 3; ++t)
    {
        engine->finishKernelWrites();
        tick();
    }
    engine->finishKernelWrites();
    expectKernel (slot.workingLeft, std::sin (0.37 * 49), "after the burst");
    EXPECT_GE (worker.batchesRun(), 5u);

    // Offline ticks write at once again.
    engine->setKernelWritesDeferred (false);
    position.setValue (-0.2);
    tick();
    EXPECT_FALSE (engine->kernelWritesInFlight());
    expectKernel (slot.workingLeft, -0.2, "offline tick");
    engine->setKernelMixWorker (nullptr);
}

} // namespace kernel_tick_test
