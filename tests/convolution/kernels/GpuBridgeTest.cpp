#include "convolution/kernels/GpuBridge.h"
#include "convolution/kernels/GpuKernels.h"

#include "foundation/DebugLog.h"
#include "tests/convolution/ConvolutionTestSupport.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <string>

using namespace convolution_test;

namespace gpu_bridge_test
{

// The variant is a subfolder name. The base folder is a macro the build has to define as a string,
// so the tests find the bridges whatever the working directory is.
std::string standinFolder (const char* variant)
{
    return std::string (ZORVAN_GPU_STANDIN_DIR) + "/" + variant;
}

TEST (GpuBridge, WithoutABridgeTheGpuRowsFallBackAndTheDeviceIsNotAvailable)
{
    testing_support::TempFolder empty;
    GpuBridge bridge (empty.path());
    EXPECT_FALSE (bridge.load());
    // A failed load still counts as an attempt. The next test shows that unload() clears this mark
    // again.
    EXPECT_TRUE (bridge.wasAttempted());
    auto pool = makeCounted<MemoryPool>();
    EnginePlayer player ("H1", pool, &bridge, nullptr);
    EXPECT_EQ (player.deviceText(), "N/A");
    EXPECT_FALSE (player.variantCapabilities().gpu);
    for (int16_t row = 12; row <= 15; ++row)
    {
        // The requested row is replaced during selection: asking for 12, 13, 14 or 15 leaves row()
        // at 20 with fellBack() set, so a caller has to read the row back instead of assuming it
        // got the one it asked for.
        player.selectVariant (row, 64, 64, 64, 64, 64, -1, -1, 0, false);
        EXPECT_TRUE (player.fellBack());
        EXPECT_EQ (player.row(), 20);
    }
}

TEST (GpuBridge, TheStandInLoadsLogsItsTextsAndNamesTheDevice)
{
    testing_support::TempFolder logFolder;
    // The log must be open before the bridge loads, because the texts searched for below are
    // written while it loads and initialises.
    setLogFolder (logFolder.withSlash().c_str());
    initLog (3);
    GpuBridge bridge (standinFolder ("bridge"));
    EXPECT_TRUE (bridge.load());
    EXPECT_TRUE (bridge.initialiseOnce());
    EXPECT_EQ (bridge.deviceText(), "CPU stand-in 1.0");
    // Logging is switched off and the folder reset before the file is read, so later tests do not
    // write into a temporary folder that is gone.
    initLog (0);
    setLogFolder ("");
    const std::string log = logFolder.readFile ("Zorvan3.log");
    // The enclosing > and < pin the whole text, so a truncated or padded one would not match.
    EXPECT_NE (log.find (">CPU stand-in bridge, no GPU used<"), std::string::npos);
    EXPECT_NE (log.find (">CPU stand-in 1.0<"), std::string::npos);
    bridge.unload();
    EXPECT_FALSE (bridge.isLoaded());
    EXPECT_FALSE (bridge.wasAttempted());
}

TEST (GpuBridge, ABridgeLackingAnEntryTheRowsCallCountsAsNotLoaded)
{
    // The folder does hold a bridge, but one missing entry is enough to refuse it as a whole:
    // load() fails, no device is named and initialisation fails too.
    GpuBridge bridge (standinFolder ("without-exect"));
    EXPECT_FALSE (bridge.load());
    EXPECT_FALSE (bridge.isLoaded());
    EXPECT_EQ (bridge.deviceText(), "N/A");
    EXPECT_FALSE (bridge.initialiseOnce());
}

TEST (GpuBridge, AnUnterminatedTextIsCutAtTheBufferEnd)
{
    GpuBridge bridge (standinFolder ("unterminated-text"));
    ASSERT_TRUE (bridge.load());
    // The text is cut to 255 characters, so reading it must not depend on the bridge writing a
    // terminator.
    EXPECT_EQ (bridge.deviceText(), std::string (255, 'X').c_str());
}

// Shares one bridge and one pool among the players of a test. The players are locals of the test
// body and hold the address of the bridge, so they are destroyed before these members.
class GpuRowsTest : public ::testing::Test
{
protected:
    static constexpr int32_t callSize = 64;

    // Returns an initialised player and fails the test if the row fell back, as a comparison would
    // otherwise run on a different row. The player keeps the pointer changed, so the flag must
    // outlive it.
    std::unique_ptr<EnginePlayer> player (int16_t row, int32_t kernelLength, uint8_t* changed)
    {
        auto made = std::make_unique<EnginePlayer> ("H1", pool, &bridge, nullptr);
        made->selectVariant (row, callSize, kernelLength, 512, callSize, kernelLength, -1, -1, 0, false);
        EXPECT_EQ (made->row(), row);
        EXPECT_FALSE (made->fellBack());
        EXPECT_TRUE (made->init());
        made->context().kernelsChanged = changed;
        return made;
    }

    // Takes the inputs by value because process() receives them through non-const pointers and the
    // caller's signals are reused. Just full calls are processed: 2048 samples make 32 calls of
    // 64, and a remainder would stay zero in the output.
    StereoOutput run (EnginePlayer& p, std::vector<double> left, std::vector<double> right, const double* kernelL,
                      const double* kernelR)
    {
        StereoOutput out {std::vector<double> (left.size()), std::vector<double> (right.size())};
        for (size_t at = 0; at + callSize <= left.size(); at += callSize)
            p.process (&left[at], &right[at], &out.left[at], &out.right[at], kernelL, kernelR, outside, inside, -1, -1,
                       callSize);
        return out;
    }

    GpuBridge bridge {standinFolder ("bridge")};
    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
    TimingAccumulator outside, inside;
};

TEST_F (GpuRowsTest, RowsTwelveToFifteenEqualTheDoubleRowsToSinglePrecision)
{
    const auto left = randomSignal (2048, 51), right = randomSignal (2048, 52);
    const auto kernelL = randomSignal (300, 53), kernelR = randomSignal (300, 54);
    const PoolKernel hL (pool, kernelL), hR (pool, kernelR);
    uint8_t changed = 1;
    auto reference = player (10, 300, &changed);
    const StereoOutput expected = run (*reference, left, right, hL.data(), hR.data());
    reference->release();
    for (int16_t row = 12; row <= 15; ++row)
    {
        // The flag has to be raised again for each row, since the previous run left it at 0. A new
        // player starts without the kernel and takes it up when it sees the flag.
        changed = 1;
        auto gpuPlayer = player (row, 300, &changed);
        EXPECT_TRUE (gpuPlayer->variantCapabilities().gpu);
        EXPECT_EQ (gpuPlayer->block(), 128);
        const StereoOutput out = run (*gpuPlayer, left, right, hL.data(), hR.data());
        EXPECT_EQ (changed, 0) << "row " << row;
        // The reference is computed in double precision, so the limit is set by the rounding of
        // the single precision rows.
        EXPECT_LT (relativeError (out.left, expected.left), 1e-5) << "row " << row;
        EXPECT_LT (relativeError (out.right, expected.right), 1e-5) << "row " << row;
        gpuPlayer->release();
    }
}

TEST_F (GpuRowsTest, RowsFourteenAndFifteenExchangeSpectraLikeRowEleven)
{
    const auto input = randomSignal (1024, 55);
    const auto k0 = randomSignal (200, 56), k1 = randomSignal (200, 57);
    const PoolKernel h0 (pool, k0), h1 (pool, k1);
    // The expected output is the sum of both convolutions, because the second player adds the
    // spectrum published by the first to its own before it transforms back.
    std::vector<double> expected = directConvolution (input, k0);
    const auto second = directConvolution (input, k1);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] += second[i];
    for (const int16_t row : {14, 15})
    {
        uint8_t changed0 = 1, changed1 = 1;
        auto first = player (row, 200, &changed0);
        auto last = player (row, 200, &changed1);
        // The order matters: the first player starts without a shared buffer, restart() makes its
        // bufferInUse valid, and that pointer is then handed to the second player before its own
        // restart.
        first->setSharedStart (nullptr, ProcessMode::publishSpectrum, first->settings().sharedSize);
        ASSERT_TRUE (first->restart());
        ASSERT_NE (first->settings().bufferInUse, nullptr);
        last->setSharedStart (first->settings().bufferInUse, ProcessMode::addExchangeAndOutput, last->settings().sharedSize);
        ASSERT_TRUE (last->restart());
        std::vector<double> inL = input, inR = input, out0 (input.size()), out0R (input.size()), out1 (input.size()),
                                         out1R (input.size());
        for (size_t at = 0; at < input.size(); at += callSize)
        {
            // Within each call the publishing player runs first, so that the second finds the
            // spectrum of the same input block.
            first->process (&inL[at], &inR[at], &out0[at], &out0R[at], h0.data(), h0.data(), outside, inside, -1, -1,
                            callSize);
            last->process (&inL[at], &inR[at], &out1[at], &out1R[at], h1.data(), h1.data(), outside, inside, -1, -1,
                           callSize);
        }
        // The publishing player must leave its output at exactly zero, hence no tolerance here.
        EXPECT_EQ (out0, std::vector<double> (input.size(), 0.0)) << row;
        EXPECT_LT (relativeError (out1, expected), 1e-5) << row;
        for (EnginePlayer* p : {first.get(), last.get()})
        {
            p->stop();
            p->release();
        }
    }
}

TEST_F (GpuRowsTest, RowTwelveWithAUnitImpulseReproducesTheInputAndResetClearsTheTail)
{
    const auto input = randomSignal (512, 58);
    std::vector<double> impulse (64, 0.0);
    impulse[0] = 1.0;
    const PoolKernel h (pool, impulse);
    uint8_t changed = 1;
    auto p = player (12, 64, &changed);
    const StereoOutput out = run (*p, input, input, h.data(), h.data());
    EXPECT_LT (relativeError (out.left, input), 1e-6);
    // Without the reset, anything left from the earlier input could leak into the two silent calls
    // of 64 samples, and the exact comparison with zero would fail.
    p->reset (false);
    const StereoOutput silent = run (*p, std::vector<double> (128, 0.0), std::vector<double> (128, 0.0), h.data(), h.data());
    EXPECT_EQ (silent.left, std::vector<double> (128, 0.0));
    p->release();
}

} // namespace gpu_bridge_test
