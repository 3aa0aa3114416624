/*
 * Runs the block rows 9, 10 and 11 on noise in calls of 64 samples and compares the output with
 * direct convolutions. A test builds a player, points it at a changed byte and feeds it block by
 * block; the row transforms the kernels when the byte is set and then clears it. That byte is
 * shared between test and player, so it is set again before each new player or kernel. Row 11 has
 * further tests for groups that share a buffer, for kernels composed from slots and for a kernel
 * used by both channels.
 */
#include "convolution/kernels/BlockKernels.h"
#include "convolution/engine/SlotTable.h"

#include "tests/convolution/ConvolutionTestSupport.h"

#include <gtest/gtest.h>

using namespace convolution_test;

namespace block_kernels_test
{

class BlockKernelsTest : public ::testing::Test
{
protected:
    static constexpr int32_t callSize = 64;

    // A player on a block row: calls of 64 samples, kernel length L,
    // partitions of 64 (rows 10 and 11), padded dimension 512 (row 9).
    std::unique_ptr<EnginePlayer> blockPlayer (int16_t row, int32_t kernelLength, int16_t firstSlot = -1,
                                               int16_t lastSlot = -1)
    {
        auto player = std::make_unique<EnginePlayer> ("H1", pool, nullptr, &slots);
        player->selectVariant (row, callSize, kernelLength, 512, callSize, kernelLength, firstSlot, lastSlot, 0, false);
        // Selection can fall back to a different row, and then a test would pass without running
        // the row it names.
        EXPECT_EQ (player->row(), row);
        EXPECT_TRUE (player->init());
        player->context().kernelsChanged = &kernelsChanged;
        return player;
    }

    // Runs the player with the composition slots given to each call.
    StereoOutput run (EnginePlayer& player, std::vector<double> left, std::vector<double> right, const double* kernelL,
                      const double* kernelR, int16_t firstSlot = -1, int16_t lastSlot = -1)
    {
        StereoOutput out {std::vector<double> (left.size()), std::vector<double> (right.size())};
        // A remainder shorter than 64 samples would be left out, so signal lengths here are
        // multiples of 64.
        for (size_t at = 0; at + callSize <= left.size(); at += callSize)
            player.process (&left[at], &right[at], &out.left[at], &out.right[at], kernelL, kernelR, outside, inside,
                            firstSlot, lastSlot, callSize);
        return out;
    }

    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
    SlotTable slots {pool};
    uint8_t kernelsChanged = 1;
    TimingAccumulator outside, inside;
};

TEST_F (BlockKernelsTest, AUnitImpulseReproducesTheInputWithoutDelay)
{
    const auto left = randomSignal (1024, 21), right = randomSignal (1024, 22);
    std::vector<double> impulse (512, 0.0);
    impulse[0] = 1.0;
    const PoolKernel kernel (pool, impulse);
    for (const int16_t row : {9, 10, 11})
    {
        kernelsChanged = 1;
        auto player = blockPlayer (row, 300);
        const StereoOutput out = run (*player, left, right, kernel.data(), kernel.data());
        EXPECT_LT (relativeError (out.left, left), 1e-13) << "row " << row;
        EXPECT_LT (relativeError (out.right, right), 1e-13) << "row " << row;
        EXPECT_EQ (kernelsChanged, 0) << "row " << row;
        player->release();
    }
}

TEST_F (BlockKernelsTest, ARandomKernelEqualsTheDirectConvolution)
{
    const auto left = randomSignal (2048, 23), right = randomSignal (2048, 24);
    // Row 9 transforms its whole padded dimension: the kernel fits N - n + 1.
    const auto kernelL = randomSignal (300, 25), kernelR = randomSignal (300, 26);
    // Row 9 works with 512 points. A 64-sample block and a 300-sample kernel give 64 + 300 - 1 =
    // 363 values, which fit without wrapping round into the start of the result.
    const PoolKernel hL (pool, kernelL, 512), hR (pool, kernelR, 512);
    const auto expectedL = directConvolution (left, kernelL), expectedR = directConvolution (right, kernelR);
    for (const int16_t row : {9, 10, 11})
    {
        kernelsChanged = 1;
        auto player = blockPlayer (row, 300);
        const StereoOutput out = run (*player, left, right, hL.data(), hR.data());
        EXPECT_LT (relativeError (out.left, expectedL), 1e-12) << "row " << row;
        EXPECT_LT (relativeError (out.right, expectedR), 1e-12) << "row " << row;
        player->release();
    }
}

// The first run transforms the first kernel and clears the byte. The second kernel is then written
// into the same memory with the byte still clear: rows 10 and 11 must go on playing the first. Row
// 9 loses its spectra in the reset, so it needs the byte set and plays the second at once. After
// the byte is set for the last run, the second kernel is expected from all three rows.
TEST_F (BlockKernelsTest, KernelSpectraAreOnlyTakenWhenTheKernelsChanged)
{
    const auto input = randomSignal (512, 27);
    const auto first = randomSignal (100, 28), second = randomSignal (100, 29);
    PoolKernel kernel (pool, first, 512);
    for (const int16_t row : {9, 10, 11})
    {
        kernelsChanged = 1;
        auto player = blockPlayer (row, 100);
        run (*player, input, input, kernel.data(), kernel.data());
        std::copy (second.begin(), second.end(), kernel.buffer.doubles()); // the byte stays clear
        player->reset (false);
        if (row == 9)
            kernelsChanged = 1; // row 9's reset clears its kernel spectra with the work buffer
        const StereoOutput kept = run (*player, input, input, kernel.data(), kernel.data());
        EXPECT_LT (relativeError (kept.left, directConvolution (input, row == 9 ? second : first)), 1e-12) << row;
        kernelsChanged = 1;
        player->reset (false);
        const StereoOutput taken = run (*player, input, input, kernel.data(), kernel.data());
        EXPECT_LT (relativeError (taken.left, directConvolution (input, second)), 1e-12) << row;
        // Puts the first kernel back, as the next row uses the same buffer and expects to start
        // from it.
        std::copy (first.begin(), first.end(), kernel.buffer.doubles());
        player->release();
    }
}

TEST_F (BlockKernelsTest, RowElevenModesZeroOneAndTwoSumTheGroupThroughTheLastSlot)
{
    const auto input = randomSignal (1024, 30);
    const std::vector<std::vector<double>> kernels {randomSignal (200, 31), randomSignal (200, 32), randomSignal (200, 33)};
    std::vector<std::unique_ptr<EnginePlayer>> group;
    std::vector<PoolKernel> buffers;
    // One byte per player: a row clears its byte once it has taken the spectra, so with a shared
    // byte the later players would miss their kernels.
    std::vector<uint8_t> changed (3, 1);
    void* exchange = nullptr;
    for (int16_t mode = 0; mode < 3; ++mode)
    {
        buffers.emplace_back (pool, kernels[static_cast<size_t> (mode)]);
        group.push_back (blockPlayer (11, 200));
        EnginePlayer& player = *group.back();
        player.context().kernelsChanged = &changed[static_cast<size_t> (mode)];
        // Mode 0 starts with a null exchange pointer and gets its buffer in restart. That buffer
        // is then handed to modes 1 and 2, so the group must be started in this order, with the
        // shared start set before each restart.
        player.setSharedStart (exchange, static_cast<ProcessMode> (mode), player.settings().sharedSize);
        ASSERT_TRUE (player.restart());
        if (mode == 0)
            exchange = player.settings().bufferInUse;
        EXPECT_NE (player.settings().bufferInUse, nullptr);
    }
    std::vector<double> expected (input.size(), 0.0);
    for (const auto& kernel : kernels)
    {
        const auto part = directConvolution (input, kernel);
        for (size_t i = 0; i < input.size(); ++i)
            expected[i] += part[i];
    }
    std::vector<double> in = input, in2 = input;
    std::vector<std::vector<double>> outs (3, std::vector<double> (input.size())), outsR = outs;
    // The players take turns within each block, not over the whole signal. Modes 0 and 1 add to
    // the shared sum and output silence; mode 2 has to come last, because it outputs the sum for
    // that same block.
    for (size_t at = 0; at < input.size(); at += callSize)
        for (size_t s = 0; s < 3; ++s)
            group[s]->process (&in[at], &in2[at], &outs[s][at], &outsR[s][at], buffers[s].data(), buffers[s].data(),
                               outside, inside, -1, -1, callSize);
    EXPECT_EQ (outs[0], std::vector<double> (input.size(), 0.0));
    EXPECT_EQ (outs[1], std::vector<double> (input.size(), 0.0));
    EXPECT_LT (relativeError (outs[2], expected), 1e-12);
    EXPECT_LT (relativeError (outsR[2], expected), 1e-12);
    // Players are stopped after the whole run, since modes 1 and 2 work with the buffer that came
    // from mode 0.
    for (auto& player : group)
    {
        player->stop();
        player->release();
    }
}

TEST_F (BlockKernelsTest, RowElevenComposesTheKernelWithTheSlotBlocks)
{
    const auto input = randomSignal (1024, 34);
    const auto kernel = randomSignal (128, 35);
    const PoolKernel h (pool, kernel);
    // Slot 0: a unit impulse delayed by two with value 2; slot 1: a gain of 0.5.
    const std::vector<double> delay {0, 0, 1}, half {0.5};
    slots.writeBlock (0, -1, delay.data(), delay.data(), 3, 2);
    slots.writeBlock (1, -1, half.data(), half.data(), 1, 0);

    struct Case
    {
        bool syncOffset;
        int16_t lastSlot;
        int delaySamples;
        double gain;
    };
    // With sync offset on, the slot's value 2 cancels the impulse's two-sample delay, leaving 0.
    // With it off, the delay of 2 remains. Going on to slot 1 adds the gain of 0.5.
    for (const Case c : {Case {true, 0, 0, 1.0}, Case {false, 0, 2, 1.0}, Case {true, 1, 0, 0.5}})
    {
        slots.setSyncOffset (c.syncOffset);
        kernelsChanged = 1;
        auto player = blockPlayer (11, 128, 0, c.lastSlot);
        const StereoOutput out = run (*player, input, input, h.data(), h.data(), 0, c.lastSlot);
        std::vector<double> composed (128, 0.0);
        // The composed kernel keeps its 128 samples: with a delay of 2, composed[2] is kernel[0],
        // and the last two kernel samples drop out.
        for (int i = c.delaySamples; i < 128; ++i)
            composed[static_cast<size_t> (i)] = c.gain * kernel[static_cast<size_t> (i - c.delaySamples)];
        EXPECT_LT (relativeError (out.left, directConvolution (input, composed)), 1e-12)
            << "sync " << c.syncOffset << " last " << c.lastSlot;
        player->release();
    }
}

// The slot's value of 1000000 is far larger than the 64-sample kernel. The test does not settle
// what the shifted kernel sounds like; it asks for finite output.
TEST_F (BlockKernelsTest, AShiftFromSlotValuesBeyondTheBufferIsKeptInside)
{
    const std::vector<double> impulse {1};
    slots.writeBlock (0, -1, impulse.data(), impulse.data(), 1, 1000000);
    kernelsChanged = 1;
    auto player = blockPlayer (11, 64, 0, 0);
    const PoolKernel h (pool, randomSignal (64, 36));
    const StereoOutput out = run (*player, randomSignal (256, 37), randomSignal (256, 38), h.data(), h.data(), 0, 0);
    for (double v : out.left)
        ASSERT_TRUE (std::isfinite (v));
    player->release();
}

// The right kernel holds different noise, so using it by mistake would show in the right channel.
// The flag is set before the first call, while the changed byte is still 1 and the spectra have
// yet to be taken.
TEST_F (BlockKernelsTest, RowElevenWithSingleKernelConvolvesBothChannelsWithTheLeftKernel)
{
    const auto left = randomSignal (512, 39), right = randomSignal (512, 40);
    const auto kernelL = randomSignal (100, 41);
    const PoolKernel hL (pool, kernelL), hR (pool, randomSignal (100, 42));
    auto player = blockPlayer (11, 100);
    player->context().singleKernel = true;
    const StereoOutput out = run (*player, left, right, hL.data(), hR.data());
    EXPECT_LT (relativeError (out.right, directConvolution (right, kernelL)), 1e-12);
    EXPECT_LT (relativeError (out.left, directConvolution (left, kernelL)), 1e-12);
    player->release();
}

// A value that is not kept goes to the power just past its highest bit: 5 is 101 in binary, three
// bits, giving 8, and 319 has nine bits, giving 512. 1 is raised to 2 although it is a power
// itself, while zero and negative sizes give 0.
TEST (BlockKernels, ThePowerOfTwoRuleKeepsPowersAndRaisesOthersPastTheirBits)
{
    EXPECT_EQ (blockPowerOfTwo (0), 0);
    EXPECT_EQ (blockPowerOfTwo (-3), 0);
    EXPECT_EQ (blockPowerOfTwo (1), 2);
    EXPECT_EQ (blockPowerOfTwo (2), 2);
    EXPECT_EQ (blockPowerOfTwo (5), 8);
    EXPECT_EQ (blockPowerOfTwo (319), 512);
    EXPECT_EQ (blockPowerOfTwo (512), 512);
}

} // namespace block_kernels_test
