/*
 * Checks the time domain kernels on two levels. Rows 0 to 5 run through an EnginePlayer in both
 * packed forms and must match direct convolution, unit kernels and delayed kernels; row 17 is
 * checked as a delay by a single tap with a gain. The remaining tests call delayTap and the vector
 * primitives directly on small arrays whose results can be worked out by hand. The packed form is
 * state outside the fixture, so it is set before each parameterised test and put back afterwards.
 */
#include "convolution/kernels/TimeDomainKernels.h"

#include "tests/convolution/ConvolutionTestSupport.h"

#include <gtest/gtest.h>
#include <limits>

using namespace convolution_test;

namespace time_domain_kernels_test
{

// One test parameter: the packed form to switch to, and the suffix that names it in the test
// output.
struct FormCase
{
    PackedForm form;
    const char* name;
};

class TimeDomainRowsTest : public ::testing::TestWithParam<FormCase>
{
protected:
    // The skip returns before the form is set, so AVX2 code is not selected on a processor that
    // lacks it.
    void SetUp() override
    {
        if (GetParam().form == PackedForm::avx2Fma && ! processorHasAvx2Fma())
            GTEST_SKIP() << "no AVX2/FMA on this processor";
        setPackedForm (GetParam().form);
    }
    // GoogleTest runs this after a skipped SetUp as well. It picks the best form the processor
    // supports instead of restoring a saved one, so later tests start from that form.
    void TearDown() override { setPackedForm (processorHasAvx2Fma() ? PackedForm::avx2Fma : PackedForm::sse2); }

    // A player on row r whose block (and ring) fits a kernel of taps taps.
    std::unique_ptr<EnginePlayer> playerOn (int16_t r, int32_t taps)
    {
        auto player = std::make_unique<EnginePlayer> ("H1", pool, nullptr, nullptr);
        player->selectVariant (r, 64, taps, taps, 64, taps, -1, -1, 0, false);
        EXPECT_EQ (player->row(), r);
        EXPECT_TRUE (player->init());
        return player;
    }

    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
};

TEST_P (TimeDomainRowsTest, EveryRowEqualsTheDirectConvolutionOnRandomInput)
{
    // 66 taps: the AVX2 form ends with one SSE2 pair.
    for (const int32_t taps : {64, 256, 66})
    {
        // The last argument differs for all four signals, so swapped channels or a kernel applied
        // to the wrong side would show up as a large error.
        const auto left = randomSignal (1000, 11), right = randomSignal (1000, 12);
        const auto kernelL = randomSignal (static_cast<size_t> (taps), 13), kernelR = randomSignal (static_cast<size_t> (taps), 14);
        const PoolKernel hL (pool, kernelL), hR (pool, kernelR);
        const auto expectedL = directConvolution (left, kernelL), expectedR = directConvolution (right, kernelR);
        for (int16_t r = 0; r <= 5; ++r)
        {
            auto player = playerOn (r, taps);
            const StereoOutput out = runPlayer (*player, left, right, hL.data(), hR.data());
            // The tolerance leaves room for rounding, as the rows may add the products in a
            // different order from the reference.
            EXPECT_LT (relativeError (out.left, expectedL), 1e-12) << "row " << r << " taps " << taps;
            EXPECT_LT (relativeError (out.right, expectedR), 1e-12) << "row " << r << " taps " << taps;
        }
    }
}

TEST_P (TimeDomainRowsTest, AUnitKernelPassesTheInputAndADelayedOneDelaysByThreeAcrossTheWrap)
{
    const auto input = randomSignal (24, 3);
    // The single 1 at index 0 passes a sample at once; at index 3 it delivers it three samples
    // later.
    const PoolKernel unit (pool, {1, 0, 0, 0}), delayed (pool, {0, 0, 0, 1});
    for (int16_t r = 0; r <= 5; ++r)
    {
        auto player = playerOn (r, 4);
        const StereoOutput same = runPlayer (*player, input, input, unit.data(), unit.data());
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_DOUBLE_EQ (same.left[i], input[i]) << "row " << r << " sample " << i;

        // 24 samples move p through 4..7 six times, wrapping from 7 back to 4.
        auto fresh = playerOn (r, 4);
        // A new player is used because the ring of the first still holds the end of the previous
        // run. Here samples 0 to 2 must be zero and sample 3 must equal input[0].
        const StereoOutput late = runPlayer (*fresh, input, input, delayed.data(), delayed.data());
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_DOUBLE_EQ (late.right[i], i >= 3 ? input[i - 3] : 0.0) << "row " << r << " sample " << i;
    }
}

// The name generator returns the suffix from the parameter. GoogleTest requires these names to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P (PackedForms, TimeDomainRowsTest,
                          ::testing::Values (FormCase {PackedForm::sse2, "Sse2"}, FormCase {PackedForm::avx2Fma, "Avx2Fma"}),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (TimeDomainKernels, RowSeventeenDelaysByItsTapAndScalesByThatKernelValue)
{
    auto pool = makeCounted<MemoryPool>();
    EnginePlayer player ("H1", pool, nullptr, nullptr);
    player.selectVariant (17, 64, 8, 8, 64, 8, -1, -1, 0, false);
    ASSERT_TRUE (player.init());
    // The tap is set on the context after init(), and it selects both the delay and the kernel
    // value.
    player.context().tap = 3;
    // The nines are decoys: reading any index but 3 would scale by 9 instead of 0.5. Sample 3 must
    // come out as 0.5 * input[0].
    const PoolKernel kernel (pool, {9, 9, 9, 0.5, 9, 9, 9, 9});
    const auto input = randomSignal (40, 5);
    const StereoOutput out = runPlayer (player, input, input, kernel.data(), kernel.data());
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_DOUBLE_EQ (out.left[i], i >= 3 ? 0.5 * input[i - 3] : 0.0) << i;
}

TEST (TimeDomainKernels, ATapFromAProgramBeyondTheRingIsClampedToTheLastSlot)
{
    auto pool = makeCounted<MemoryPool>();
    EnginePlayer player ("H1", pool, nullptr, nullptr);
    player.selectVariant (17, 64, 4, 4, 64, 4, -1, -1, 0, false);
    ASSERT_TRUE (player.init());
    const PoolKernel kernel (pool, {0, 0, 0, 2});
    const auto input = randomSignal (20, 6);
    // With four taps the valid range is 0 to 3, so 1000000 becomes 3 and -7 becomes 0.
    for (const int32_t tap : {1000000, -7})
    {
        // The same player serves both taps, so its history is cleared first; otherwise the second
        // run would start with samples of the first. The tap is written after the reset.
        player.reset (true);
        player.context().tap = tap;
        const StereoOutput out = runPlayer (player, input, input, kernel.data(), kernel.data());
        const size_t delay = tap < 0 ? 0 : 3;
        const double gain = tap < 0 ? 0.0 : 2.0; // a negative tap reads kernel[0]
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_DOUBLE_EQ (out.right[i], i >= delay ? gain * input[i - delay] : 0.0) << tap << " " << i;
    }
}

TEST (TimeDomainKernels, TheDelayTapFlushesDenormalInputInPlace)
{
    double ring[12] = {};
    double ringB[12] = {};
    const double kernel[4] = {1, 0, 0, 0};
    // The outputs start at 1 so that a result of 0 proves they were overwritten, not left alone or
    // added to.
    double inL = std::numeric_limits<double>::denorm_min(), inR = -0.0, outL = 1, outR = 1;
    CallContext context;
    delayTap (&inL, &inR, &outL, &outR, kernel, kernel, ring, ringB, 4, 4, context);
    EXPECT_EQ (inL, 0.0);
    // -0.0 compares equal to 0.0, so the sign bit has to be tested separately.
    EXPECT_FALSE (std::signbit (inR));
    EXPECT_EQ (outL, 0.0);
}

TEST (VectorPrimitives, FlushDenormalsTurnsMinusZeroAndDenormalsIntoPlusZeroOnly)
{
    // The values sit on both sides of the smallest normal double, about 2.2e-308: 1e-300 is tiny
    // but normal and must survive, while -4.9e-320 is denormal and must become plus zero.
    double values[] = {-0.0, 1e-300, std::numeric_limits<double>::denorm_min(), -4.9e-320, -1.0, 2.2250738585072014e-308};
    flushDenormals (6, values);
    EXPECT_EQ (values[0], 0.0);
    EXPECT_FALSE (std::signbit (values[0]));
    EXPECT_EQ (values[1], 1e-300);
    EXPECT_EQ (values[2], 0.0);
    EXPECT_EQ (values[3], 0.0);
    EXPECT_FALSE (std::signbit (values[3]));
    EXPECT_EQ (values[4], -1.0);
    EXPECT_EQ (values[5], 2.2250738585072014e-308); // the smallest normal stays

    // NaN and infinity must pass through unchanged. NaN is unequal even to itself, hence isnan
    // below.
    double special[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()};
    flushDenormals (2, special);
    EXPECT_TRUE (std::isnan (special[0]));
    EXPECT_EQ (special[1], -std::numeric_limits<double>::infinity());
}

TEST (VectorPrimitives, MacMatrixGivesTheFirstAndFourthGainToTheFirstBuffer)
{
    double a[] = {1}, b[] = {1};
    const double c[] = {2}, d[] = {3};
    // Gains that are different powers of ten show which gain met which source. The first buffer
    // gets 1 + 20 + 30000 = 30021, the second 1 + 200 + 3000 = 3201.
    macMatrix (1, a, b, c, d, 10, 100, 1000, 10000);
    EXPECT_DOUBLE_EQ (a[0], 1 + 2 * 10 + 3 * 10000);
    EXPECT_DOUBLE_EQ (b[0], 1 + 2 * 100 + 3 * 1000);
}

TEST (VectorPrimitives, WindowTwoScalesTheLastMValuesAndComplexMacAddsTheProduct)
{
    double a[] = {1, 1, 1, 1}, b[] = {2, 2, 2, 2};
    const double w[] = {0.5, 0.25};
    // With 4 values and a window of 2, scaling begins at index 2: a[2] becomes 1 * 0.5, b[3]
    // becomes 2 * 0.25, and a[1] keeps its value.
    windowTwo (4, 2, a, b, w);
    EXPECT_DOUBLE_EQ (a[1], 1.0);
    EXPECT_DOUBLE_EQ (a[2], 0.5);
    EXPECT_DOUBLE_EQ (b[3], 0.5);

    const float x[] = {1, 2}, k[] = {3, 4};
    // The accumulator starts non-zero to show that the product is added: 10 - 5 = 5 and 20 + 10 =
    // 30. The count of 1 means one complex value, stored as a real and an imaginary float.
    float acc[] = {10, 20};
    complexMacFloat (1, x, k, acc); // (1 + 2i)(3 + 4i) = -5 + 10i
    EXPECT_FLOAT_EQ (acc[0], 5.0f);
    EXPECT_FLOAT_EQ (acc[1], 30.0f);
}

} // namespace time_domain_kernels_test
