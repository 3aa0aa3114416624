#include "platform/dsp/DspFft.h"
#include "platform/dsp/DspFftPass.h"
#include "platform/dsp/DspMemory.h"
#include "platform/dsp/DspSimd.h"
#include "tests/platform/RandomSignal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <vector>

namespace dsp_fft_test
{

using testing_support::randomVector;

TEST (DspFft, ForwardOfOneToEightInThePackedLayout)
{
    auto spec = dsp::FftSpec::create (3);
    ASSERT_NE (spec, nullptr);
    std::vector<double> data { 1, 2, 3, 4, 5, 6, 7, 8 };
    spec->forward (data.data (), nullptr);
    std::vector<double> packed (8);
    dsp::toPackedLayout (data.data (), packed.data (), 8);
    const double expected[] = { 36, -4, 9.65685, -4, 4, -4, 1.65685, -4 };
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (packed[i], expected[i], 1e-5) << i;
    std::vector<double> back (8);
    dsp::fromPackedLayout (packed.data (), back.data (), 8);
    EXPECT_EQ (back, data);
    spec->inverse (data.data (), nullptr);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (data[i], i + 1, 1e-12);
}

TEST (DspFft, ForwardMatchesANaiveDftInThePackedLayout)
{
    std::mt19937_64 random (11);
    for (int order = 1; order <= 9; ++order)
    {
        const int n = 1 << order;
        auto spec = dsp::FftSpec::create (order);
        std::vector<double> x = randomVector (random, n), data = x, packed (static_cast<size_t> (n));
        spec->forward (data.data (), nullptr);
        dsp::toPackedLayout (data.data (), packed.data (), n);
        const long double pi = 3.141592653589793238462643383279502884L;
        for (int k = 0; k <= n / 2; ++k)
        {
            long double re = 0, im = 0;
            for (int t = 0; t < n; ++t)
            {
                re += x[t] * std::cos (2 * pi * k * t / n);
                im -= x[t] * std::sin (2 * pi * k * t / n);
            }
            const double tolerance = 1e-12 * n;
            if (k == 0)
                ASSERT_NEAR (packed[0], static_cast<double> (re), tolerance);
            else if (k == n / 2)
                ASSERT_NEAR (packed[n - 1], static_cast<double> (re), tolerance) << "n=" << n;
            else
            {
                ASSERT_NEAR (packed[2 * k - 1], static_cast<double> (re), tolerance) << "n=" << n << " k=" << k;
                ASSERT_NEAR (packed[2 * k], static_cast<double> (im), tolerance) << "n=" << n << " k=" << k;
            }
        }
    }
}

// Up to 2048 both signals are dense; beyond, the second one has 16 taps so
// that the direct sum stays cheap. Orders 1-14, then sizes on both sides
// of the top of the FftSpec-scratch range (131072 and 262144 doubles).
TEST (DspFft, ForwardProductInverseIsTheCircularConvolution)
{
    std::mt19937_64 random (7);
    for (int order : { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 18 })
    {
        auto spec = dsp::FftSpec::create (order);
        const int n = 1 << order;
        std::vector<double> a = randomVector (random, n), b = randomVector (random, n);
        if (n > 2048)
        {
            std::vector<double> sparse (static_cast<size_t> (n), 0.0);
            for (int tap = 0; tap < 16; ++tap)
                sparse[random () % static_cast<uint64_t> (n)] = b[static_cast<size_t> (tap)];
            b = sparse;
        }
        std::vector<long double> expected (static_cast<size_t> (n), 0.0L);
        for (int j = 0; j < n; ++j)
            if (b[j] != 0.0)
                for (int i = 0; i < n; ++i)
                    expected[(i + j) % n] += static_cast<long double> (a[i]) * b[j];
        std::vector<double> fa = a, fb = b, accumulated (static_cast<size_t> (n), 0.0);
        spec->forward (fa.data (), nullptr);
        spec->forward (fb.data (), nullptr);
        dsp::multiplyAccumulateSpectra (fa.data (), fb.data (), accumulated.data (), n);
        dsp::multiplySpectraInPlace (fa.data (), fb.data (), n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (accumulated[i], fb[i]) << "accumulating into zeros is the product, n=" << n;
        spec->inverse (fb.data (), nullptr);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (fb[i], static_cast<double> (expected[i]), 1e-13 * n) << "n=" << n << " i=" << i;
    }
}

TEST (DspFft, UnalignedBuffersTransformLikeAlignedOnes)
{
    std::mt19937_64 random (5);
    auto spec = dsp::FftSpec::create (10);
    std::vector<double> x = randomVector (random, 1024);
    auto* block = static_cast<double*> (dsp::dspMalloc (1025 * sizeof (double)));
    std::vector<double> aligned = x;
    std::copy (x.begin (), x.end (), block + 1);
    spec->forward (aligned.data (), nullptr);
    spec->forward (block + 1, nullptr);
    for (int i = 0; i < 1024; ++i)
        ASSERT_NEAR (block[1 + i], aligned[i], 1e-9);
    spec->inverse (block + 1, nullptr);
    for (int i = 0; i < 1024; ++i)
        ASSERT_NEAR (block[1 + i], x[i], 1e-14);
    dsp::dspFree (block);
}

// The out-of-place pair against the in-place one (a different FFTW plan
// above the stack-scratch size, so equal within rounding): the samples are
// kept, the spectrum is the layer's, and inverseTo brings the samples back.
// Sizes on both sides of the 1024-double scratch limit, with and without
// the out-of-place plans; arrays aligned and shifted by one double (the
// copying fallback).
TEST (DspFft, OutOfPlacePairMatchesTheInPlaceOneAndKeepsItsInput)
{
    std::mt19937_64 random (13);
    using Forms = dsp::FftSpec::Forms;
    for (int order : { 1, 2, 5, 10, 11, 13 })
        for (Forms forms : { Forms::inPlace, Forms::inPlaceAndOutOfPlace })
            for (int shift : { 0, 1 })
            {
                const int n = 1 << order;
                auto spec = dsp::FftSpec::create (order, forms);
                ASSERT_NE (spec, nullptr);
                const std::vector<double> x = randomVector (random, n);
                std::vector<double> inPlace = x;
                spec->forward (inPlace.data (), nullptr);
                auto* samples = static_cast<double*> (dsp::dspMalloc ((n + 1) * sizeof (double))) + shift;
                auto* spectrum = static_cast<double*> (dsp::dspMalloc ((n + 1) * sizeof (double))) + shift;
                std::copy (x.begin (), x.end (), samples);
                spec->forwardTo (samples, spectrum);
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_EQ (samples[i], x[i]) << "n=" << n << " i=" << i;
                    ASSERT_NEAR (spectrum[i], inPlace[i], 1e-13 * n) << "n=" << n << " shift=" << shift << " i=" << i;
                }
                std::fill (samples, samples + n, 0.0);
                spec->inverseTo (spectrum, samples);
                for (int i = 0; i < n; ++i)
                    ASSERT_NEAR (samples[i], x[i], 1e-14 * order) << "n=" << n << " shift=" << shift << " i=" << i;
                dsp::dspFree (samples - shift);
                dsp::dspFree (spectrum - shift);
            }
}

// Every form of the bin-pair pass this processor runs against the portable
// one, both directions, over lengths whose pairs leave tails for every
// vector width (1030: 515 pairs); into another array it leaves the bits it
// leaves in place.
TEST (DspFft, EveryBinPairPassFormAgreesWithThePortableOne)
{
    std::mt19937_64 random (17);
    using dsp::binpairs::Direction;
    const auto forms = dsp::binpairs::runnableForms ();
    const dsp::binpairs::Form* portable = forms.back ();
    ASSERT_STREQ (portable->name, "portable");
    for (int half : { 1, 2, 4, 6, 8, 14, 512, 1024, 1030, 4096 })
        for (Direction direction : { Direction::forward, Direction::inverse })
        {
            const int n = 2 * half;
            std::vector<double> twiddles (static_cast<size_t> (dsp::binpairs::twiddleTableLength (half)));
            dsp::binpairs::fillTwiddles (twiddles.data (), n);
            const double scale = direction == Direction::forward ? 0.5 : 1.0 / n;
            const std::vector<double> source = randomVector (random, n);
            std::vector<double> reference = source;
            portable->combine (reference.data (), reference.data (), half, twiddles.data (), direction, scale);
            for (const auto* form : forms)
            {
                std::vector<double> inPlace = source, apart (source.size (), 0.0);
                form->combine (inPlace.data (), inPlace.data (), half, twiddles.data (), direction, scale);
                form->combine (source.data (), apart.data (), half, twiddles.data (), direction, scale);
                for (int i = 2; i < n; ++i)
                {
                    ASSERT_NEAR (inPlace[i], reference[i], 1e-15) << form->name << " half=" << half << " i=" << i;
                    ASSERT_EQ (apart[i], inPlace[i]) << form->name << " half=" << half << " i=" << i;
                }
            }
        }
}

// From 2^20 samples on, aligned calls run FFTW's real pair through the
// FftSpec's scratch array: bins checked against a long-double DFT, and
// against the complex path that unaligned calls take (equal within
// rounding); the out-of-place and split forms fold the same bins (the
// same bits); each inverse brings the samples back.
TEST (DspFft, TransformsFromTwoToTheTwentyRunTheRealPairAndMatchTheComplexPath)
{
    constexpr int order = 20, n = 1 << order;
    std::mt19937_64 random (23);
    auto spec = dsp::FftSpec::create (order, dsp::FftSpec::Forms::inPlaceAndOutOfPlace);
    ASSERT_NE (spec, nullptr);
    const std::vector<double> x = randomVector (random, n);
    auto* aligned = static_cast<double*> (dsp::dspMalloc (n * sizeof (double)));
    auto* apart = static_cast<double*> (dsp::dspMalloc (n * sizeof (double)));
    auto* split = static_cast<double*> (dsp::dspMalloc (n * sizeof (double)));
    auto* shifted = static_cast<double*> (dsp::dspMalloc ((n + 1) * sizeof (double)));
    std::copy (x.begin (), x.end (), aligned);
    std::copy (x.begin (), x.end (), split);
    std::copy (x.begin (), x.end (), shifted + 1);
    spec->forward (aligned, nullptr);
    spec->forwardTo (x.data (), apart);
    spec->forwardSplit (split);
    spec->forward (shifted + 1, nullptr); // unaligned: the complex path
    std::vector<double> packed (n);
    dsp::toPackedLayout (aligned, packed.data (), n);
    double peak = 0.0;
    for (int i = 0; i < n; ++i)
        peak = std::max (peak, std::fabs (aligned[i]));
    // Sums in long double; the exactly reduced angles' sines in double are
    // far inside the tolerance. The two real bins (their slots are the ones
    // the copy pass folds) and one complex bin; the comparison below with
    // the complex path covers every bin.
    for (int k : { 0, 7, n / 2 })
    {
        long double re = 0, im = 0;
        for (int t = 0; t < n; ++t)
        {
            const long double value = x[static_cast<size_t> (t)];
            if (k == 0 || k == n / 2)
            {
                re += (k == 0 || t % 2 == 0) ? value : -value;
                continue;
            }
            const double angle = 2 * M_PI * static_cast<double> ((static_cast<int64_t> (k) * t) % n) / n;
            re += value * static_cast<long double> (std::cos (angle));
            im -= value * static_cast<long double> (std::sin (angle));
        }
        const double gotRe = k == 0 ? packed[0] : (k == n / 2 ? packed[n - 1] : packed[2 * k - 1]);
        const double gotIm = (k == 0 || k == n / 2) ? 0.0 : packed[2 * k];
        EXPECT_NEAR (gotRe, static_cast<double> (re), 1e-12 * peak) << "bin " << k;
        EXPECT_NEAR (gotIm, static_cast<double> (im), 1e-12 * peak) << "bin " << k;
    }
    // Element by element, counted (an assertion per element is slow under
    // the sanitizers).
    std::vector<double> splitOfLayer (n);
    dsp::toSplitLayout (aligned, splitOfLayer.data (), n);
    int farFromComplexPath = 0, apartDiffers = 0, splitDiffers = 0;
    for (int i = 0; i < n; ++i)
    {
        farFromComplexPath += std::fabs (shifted[1 + i] - aligned[i]) > 1e-12 * peak ? 1 : 0;
        apartDiffers += apart[i] != aligned[i] ? 1 : 0;
        splitDiffers += split[i] != splitOfLayer[i] ? 1 : 0;
    }
    EXPECT_EQ (farFromComplexPath, 0);
    EXPECT_EQ (apartDiffers, 0);
    EXPECT_EQ (splitDiffers, 0);
    spec->inverse (aligned, nullptr);
    std::vector<double> back (n);
    spec->inverseTo (apart, back.data ());
    spec->inverseSplit (split);
    int notBack = 0, backDiffers = 0, splitBackDiffers = 0;
    for (int i = 0; i < n; ++i)
    {
        notBack += std::fabs (aligned[i] - x[static_cast<size_t> (i)]) > 1e-13 ? 1 : 0;
        backDiffers += back[static_cast<size_t> (i)] != aligned[i] ? 1 : 0;
        splitBackDiffers += split[i] != aligned[i] ? 1 : 0;
    }
    EXPECT_EQ (notBack, 0);
    EXPECT_EQ (backDiffers, 0);
    EXPECT_EQ (splitBackDiffers, 0);
    for (double* block : { aligned, apart, split, shifted })
        dsp::dspFree (block);
}

// With two spare doubles (Room::twoSpare) the out-of-place pair runs FFTW's
// real transforms straight into and out of the caller's spectrum: the same
// bits as the scratch path, the samples kept by the forward and brought back
// by the inverse, whatever the spare doubles held before each call.
TEST (DspFft, OutOfPlaceSpectraWithTwoSpareDoublesGiveTheBitsOfTheScratchPath)
{
    constexpr int order = 20, n = 1 << order;
    constexpr auto room = dsp::FftSpec::Room::twoSpare;
    std::mt19937_64 random (29);
    auto spec = dsp::FftSpec::create (order, dsp::FftSpec::Forms::inPlaceAndOutOfPlace);
    ASSERT_NE (spec, nullptr);
    const std::vector<double> x = randomVector (random, n);
    auto* samples = static_cast<double*> (dsp::dspMalloc (n * sizeof (double)));
    auto* exact = static_cast<double*> (dsp::dspMalloc (n * sizeof (double)));
    auto* roomy = static_cast<double*> (dsp::dspMalloc ((n + dsp::FftSpec::spareDoubles) * sizeof (double)));
    std::copy (x.begin (), x.end (), samples);
    roomy[n] = roomy[n + 1] = std::nan ("");
    spec->forwardTo (samples, exact);
    spec->forwardTo (samples, roomy, room);
    int differs = 0, samplesChanged = 0;
    for (int i = 0; i < n; ++i)
    {
        differs += roomy[i] != exact[i] ? 1 : 0;
        samplesChanged += samples[i] != x[static_cast<size_t> (i)] ? 1 : 0;
    }
    EXPECT_EQ (differs, 0);
    EXPECT_EQ (samplesChanged, 0);

    roomy[n] = roomy[n + 1] = std::nan ("");
    std::vector<double> back (n), backFromRoomy (n);
    spec->inverseTo (exact, back.data ());
    spec->inverseTo (roomy, backFromRoomy.data (), room);
    int backDiffers = 0, notBack = 0;
    for (int i = 0; i < n; ++i)
    {
        backDiffers += backFromRoomy[static_cast<size_t> (i)] != back[static_cast<size_t> (i)] ? 1 : 0;
        notBack += std::fabs (backFromRoomy[static_cast<size_t> (i)] - x[static_cast<size_t> (i)]) > 1e-13 ? 1 : 0;
    }
    EXPECT_EQ (backDiffers, 0);
    EXPECT_EQ (notBack, 0);
    for (double* block : { samples, exact, roomy })
        dsp::dspFree (block);
}

TEST (DspFft, OrdersOutsideTheRangeAreRefused)
{
    EXPECT_EQ (dsp::FftSpec::create (0), nullptr);
    EXPECT_EQ (dsp::FftSpec::create (27), nullptr);
}

// The paired form is what the stages run on two partitions of one input
// block; the single form what a stage stepping one partition at a time
// runs: the two must leave the same bits, in both kernel sets.
TEST (DspSpectrumMath, PairedAccumulationLeavesTheBitsOfTwoSingleOnes)
{
    std::mt19937_64 random (11);
    for (const auto* set : dsp::simd::runnableKernelSets ())
        for (int n : { 2, 4, 6, 14, 64, 1030, 4096 })
        {
            std::vector<double> a = randomVector (random, n), b0 = randomVector (random, n), b1 = randomVector (random, n);
            std::vector<double> paired0 = randomVector (random, n), paired1 = randomVector (random, n);
            std::vector<double> single0 = paired0, single1 = paired1;
            set->multiplyAccumulatePair (a.data (), b0.data (), paired0.data (), b1.data (), paired1.data (), n);
            set->multiplyAccumulate (a.data (), b0.data (), single0.data (), n);
            set->multiplyAccumulate (a.data (), b1.data (), single1.data (), n);
            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (paired0[i], single0[i]) << set->name << " n=" << n << " i=" << i;
                ASSERT_EQ (paired1[i], single1[i]) << set->name << " n=" << n << " i=" << i;
            }
        }
}

// A group of input blocks landing on one accumulator: the joint pass must
// leave the bits of the single products added in order.
TEST (DspSpectrumMath, SummedAccumulationLeavesTheBitsOfSingleOnesInOrder)
{
    std::mt19937_64 random (12);
    for (const auto* set : dsp::simd::runnableKernelSets ())
        for (int count = 1; count <= dsp::simd::maxSummedProducts; ++count)
            for (int n : { 2, 4, 6, 14, 64, 1030, 4096 })
            {
                const testing_support::RandomProductOperands operands (random, count, n);
                const std::vector<const double*>& inputs = operands.inputs;
                const std::vector<const double*>& kernels = operands.kernels;
                std::vector<double> joint = randomVector (random, n);
                std::vector<double> single = joint;
                set->multiplyAccumulateSum (inputs.data (), kernels.data (), count, joint.data (), n);
                for (int p = 0; p < count; ++p)
                    set->multiplyAccumulate (
                        inputs[static_cast<size_t> (p)], kernels[static_cast<size_t> (p)], single.data (), n);
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (joint[i], single[i]) << set->name << " count=" << count << " n=" << n << " i=" << i;
            }
}

// Every kernel set this processor runs against the portable loops, over
// odd offsets and lengths that leave tails.
TEST (DspSpectrumMath, EveryKernelSetAgreesWithThePortableOne)
{
    std::mt19937_64 random (9);
    const auto& portable = dsp::simd::portableKernels ();
    for (const auto* set : dsp::simd::runnableKernelSets ())
    {
        if (set == &portable)
            continue; // the reference itself
        const auto& chosen = *set;
        for (int n : { 2, 4, 6, 8, 10, 14, 64, 1026 })
        {
            std::vector<double> a = randomVector (random, n + 1), b = randomVector (random, n + 1);
            std::vector<double> accumulatorChosen = randomVector (random, n + 1), accumulatorPortable = accumulatorChosen;
            std::vector<double> productChosen (n + 1), productPortable (n + 1);
            chosen.multiply (a.data () + 1, b.data () + 1, productChosen.data () + 1, n);
            portable.multiply (a.data () + 1, b.data () + 1, productPortable.data () + 1, n);
            chosen.multiplyAccumulate (a.data () + 1, b.data (), accumulatorChosen.data () + 1, n);
            portable.multiplyAccumulate (a.data () + 1, b.data (), accumulatorPortable.data () + 1, n);
            for (int i = 0; i <= n; ++i)
            {
                ASSERT_NEAR (productChosen[i], productPortable[i], 1e-15) << "n=" << n << " i=" << i;
                ASSERT_NEAR (accumulatorChosen[i], accumulatorPortable[i], 1e-15) << "n=" << n << " i=" << i;
            }
            chosen.add (a.data (), accumulatorChosen.data () + 1, n);
            portable.add (a.data (), accumulatorPortable.data () + 1, n);
            for (int i = 0; i <= n; ++i)
                ASSERT_NEAR (accumulatorChosen[i], accumulatorPortable[i], 1e-15);
        }
    }
}

// The silence test: zeros of either sign are silence; any other value
// (the smallest subnormal, a NaN, an infinity) at any place (inside a run,
// at its edges, in the tail after the last whole run) is not.
template <typename Value> void checkZeroTest()
{
    const Value others[] = {std::numeric_limits<Value>::denorm_min(), -std::numeric_limits<Value>::denorm_min(),
                            std::numeric_limits<Value>::quiet_NaN(), -std::numeric_limits<Value>::infinity(), Value (1)};
    for (const int n : {1, 31, 63, 64, 65, 128, 200, 256})
    {
        std::vector<Value> values (static_cast<size_t> (n), Value (0));
        for (int i = 0; i < n; i += 3)
            values[static_cast<size_t> (i)] = -Value (0);
        EXPECT_TRUE (dsp::holdsOnlyZeros (values.data(), n)) << n;
        for (const int at : {0, n / 2, n - 1, 63, 64})
        {
            if (at >= n)
                continue;
            for (const Value other : others)
            {
                std::vector<Value> changed = values;
                changed[static_cast<size_t> (at)] = other;
                EXPECT_FALSE (dsp::holdsOnlyZeros (changed.data(), n)) << n << " at " << at << ": " << other;
            }
        }
    }
    EXPECT_TRUE (dsp::holdsOnlyZeros (static_cast<const Value*> (nullptr), 0));
}

TEST (DspZeroTest, OnlyZerosOfEitherSignAreSilence)
{
    checkZeroTest<float>();
    checkZeroTest<double>();
}

TEST (DspMemory, AnImpossibleRequestGivesNull)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP () << "the sanitizer's allocator aborts on impossible sizes";
#endif
    EXPECT_EQ (dsp::dspMalloc (SIZE_MAX / 2), nullptr);
    EXPECT_EQ (dsp::dspMallocLarge (SIZE_MAX / 2), nullptr);
}

TEST (DspMemory, DenormalSwitchesOfOneThreadDoNotReachAnother)
{
    ASSERT_FALSE (dsp::isFlushToZero ());
    bool workerFlushes = false;
    std::thread worker (
        [&]
        {
            dsp::ScopedNoDenormals guard;
            workerFlushes = dsp::isFlushToZero () && dsp::isDenormalsAreZero ();
        });
    worker.join ();
    EXPECT_TRUE (workerFlushes);
    EXPECT_FALSE (dsp::isFlushToZero ());
    EXPECT_FALSE (dsp::isDenormalsAreZero ());
}

TEST (DspMemory, ThreadCountIsStoredAndReadBackAndNonPositiveIsIgnored)
{
    dsp::setThreadCount (3);
    EXPECT_EQ (dsp::threadCount (), 3);
    dsp::setThreadCount (0);
    EXPECT_EQ (dsp::threadCount (), 3);
    dsp::setThreadCount (1);
}

} // namespace dsp_fft_test
