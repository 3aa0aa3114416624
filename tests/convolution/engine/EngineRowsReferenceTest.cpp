// Every engine row against a long-double direct convolution, over the whole
// output including the kernel's tail, for host blocks that are and are not
// powers of two. The rows report their latency through the player; every
// row outputs each input sample's convolution in the call that brings it.
#include "convolution/engine/EnginePlayer.h"
#include "convolution/kernels/GpuBridge.h"
#include "tests/convolution/ConvolutionTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace convolution_test;

namespace engine_rows_reference_test
{

constexpr int32_t kernelLength = 1000; // a multiple of 4, as the direct rows need
constexpr int64_t signalLength = 3000; // noise; zeros follow until the tail has died out
constexpr int32_t delayTap = 5; // row 17's tap

// One host-block case. Rows whose process takes the processing block take
// calls of exactly that size (the processing core gathers host blocks into
// them); the module rows take calls of any size up to it.
struct HostBlocks
{
    std::string name;
    int32_t processingBlock; // what the selection is given
    std::vector<int> moduleCalls; // call sizes of the module rows
    int32_t fixedBlock; // the processing block of the rows that take whole ones
};

int64_t totalLength () { return signalLength + kernelLength + 2048; }

std::vector<HostBlocks> hostBlockCases ()
{
    std::vector<HostBlocks> cases;
    for (int32_t block : { 64, 256, 320, 333, 384 })
        cases.push_back ({ "block " + std::to_string (block), block,
            std::vector<int> (static_cast<size_t> (totalLength () / block), block), block });
    std::mt19937_64 random (2717);
    const int32_t drawnBlock = std::uniform_int_distribution<int32_t> (1, 1024) (random);
    cases.push_back ({ "random 1-1024", 1024, convolution_testing::randomBlockSizes (2718, totalLength (), 1, 1024), drawnBlock });
    return cases;
}

// The padded dimension of a slot: block - 1 + kernel length, as a power of two.
int32_t paddedDimension (int32_t block)
{
    int32_t size = 2;
    while (size < block - 1 + kernelLength)
        size *= 2;
    return size;
}

class EngineRowsReference : public ::testing::Test
{
protected:
    struct Shared
    {
        std::vector<double> inputLeft, inputRight, kernelLeft, kernelRight;
        std::vector<double> expectedLeft, expectedRight; // direct convolutions, long double
        std::vector<double> delayedLeft, delayedRight; // row 17: kernel[tap] x input delayed by tap
    };
    static inline Shared* shared = nullptr;

    static std::vector<double> padded (std::vector<double> signal)
    {
        signal.resize (static_cast<size_t> (totalLength () + 4096), 0.0);
        return signal;
    }

    static void SetUpTestSuite ()
    {
        shared = new Shared ();
        shared->inputLeft = padded (randomSignal (signalLength, 271));
        shared->inputRight = padded (randomSignal (signalLength, 272));
        shared->kernelLeft = convolution_testing::decayingNoise (273, kernelLength);
        shared->kernelRight = convolution_testing::decayingNoise (274, kernelLength);
        shared->expectedLeft = directConvolution (shared->inputLeft, shared->kernelLeft);
        shared->expectedRight = directConvolution (shared->inputRight, shared->kernelRight);
        std::vector<double> tapLeft (delayTap + 1, 0.0), tapRight (delayTap + 1, 0.0);
        tapLeft[delayTap] = shared->kernelLeft[delayTap];
        tapRight[delayTap] = shared->kernelRight[delayTap];
        shared->delayedLeft = directConvolution (shared->inputLeft, tapLeft);
        shared->delayedRight = directConvolution (shared->inputRight, tapRight);
    }
    static void TearDownTestSuite ()
    {
        delete shared;
        shared = nullptr;
    }

    GpuBridge bridge { std::string (ZORVAN_GPU_STANDIN_DIR) + "/bridge" };
    CountedRef<MemoryPool> pool = makeCounted<MemoryPool> ();
    TimingAccumulator outside, inside;
};

// Runs one row over the whole input; the output covers totalLength samples.
StereoOutput runRow (EnginePlayer& player, const HostBlocks& blocks, const double* kernelLeft, const double* kernelRight,
    TimingAccumulator& outside, TimingAccumulator& inside, const std::vector<double>& inLeft, const std::vector<double>& inRight)
{
    std::vector<double> left = inLeft, right = inRight;
    StereoOutput out { std::vector<double> (left.size (), 0.0), std::vector<double> (right.size (), 0.0) };
    const int32_t perCall = player.samplesPerCall ();
    const bool moduleRow = player.row () >= 18;
    std::vector<int> calls;
    if (moduleRow)
        calls = blocks.moduleCalls;
    else
        calls.assign (static_cast<size_t> ((totalLength () + perCall - 1) / perCall), perCall);
    size_t at = 0;
    for (int size : calls)
    {
        player.process (&left[at], &right[at], &out.left[at], &out.right[at], kernelLeft, kernelRight, outside, inside, -1, -1,
            size);
        at += static_cast<size_t> (size);
    }
    out.left.resize (static_cast<size_t> (totalLength ()));
    out.right.resize (static_cast<size_t> (totalLength ()));
    return out;
}

std::vector<double> firstSamples (const std::vector<double>& signal)
{
    return std::vector<double> (signal.begin (), signal.begin () + totalLength ());
}

TEST_F (EngineRowsReference, EveryRowEqualsTheDirectConvolutionForAnyHostBlock)
{
    const std::vector<HostBlocks> cases = hostBlockCases ();
    for (const HostBlocks& blocks : cases)
        for (int16_t row = 0; row < engineVariantCount; ++row)
        {
            // Rows 0-5 and 17 take one or two samples per call, whatever the
            // host block: they run in the first case only.
            const bool directRow = row <= 5 || row == 17;
            if (directRow && &blocks != &cases.front ())
                continue;
            SCOPED_TRACE ("row " + std::to_string (row) + ", " + blocks.name);
            EnginePlayer player ("H1", pool, &bridge, nullptr);
            const bool moduleRow = row >= 18 || row == 6 || row == 7 || row == 8 || row == 16; // the last four fall back to 20
            const int32_t block = moduleRow ? blocks.processingBlock : blocks.fixedBlock;
            const int32_t padded = paddedDimension (block);
            player.selectVariant (row, block, kernelLength, padded, block, kernelLength, -1, -1, 0, false);
            player.context ().tap = delayTap;
            const PoolKernel left (pool, shared->kernelLeft, static_cast<size_t> (padded));
            const PoolKernel right (pool, shared->kernelRight, static_cast<size_t> (padded));
            player.settings ().firstKernelLeft = left.data (); // the module rows compose it in their init
            player.settings ().firstKernelRight = right.data ();
            ASSERT_TRUE (player.init ());
            uint8_t changed = 1;
            player.context ().kernelsChanged = &changed;
            EXPECT_EQ (player.latencySamples (), 0);

            const StereoOutput out
                = runRow (player, blocks, left.data (), right.data (), outside, inside, shared->inputLeft, shared->inputRight);
            const bool delayRow = player.row () == 17;
            const bool singlePrecision = player.row () >= 12 && player.row () <= 15;
            const double bound = singlePrecision ? 1e-5 : 1e-9;
            EXPECT_LT (relativeError (out.left, firstSamples (delayRow ? shared->delayedLeft : shared->expectedLeft)), bound);
            EXPECT_LT (relativeError (out.right, firstSamples (delayRow ? shared->delayedRight : shared->expectedRight)), bound);
            player.stop ();
            player.release ();
        }
}

// A row that takes whole processing blocks cannot run a block larger than its
// transform: the selection's init refuses it instead of playing wrong audio.
TEST_F (EngineRowsReference, TheFftBlockRowRefusesABlockLargerThanItsTransform)
{
    EnginePlayer player ("H1", pool, &bridge, nullptr);
    player.selectVariant (9, 1000, kernelLength, 512, 1000, kernelLength, -1, -1, 0, false);
    EXPECT_FALSE (player.init ());
}

} // namespace engine_rows_reference_test
