#include "platform/dsp/DspFft.h"
#include "platform/dsp/DspFftPass.h"
#include "platform/dsp/DspMemory.h"
#include "platform/dsp/DspSimd.h"
#include "tests/platform/RandomSignal.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace dsp_split_layout_test
{

using testing_support::randomVector;
using LongComplex = std::complex<long double>;

// X[k] for k = 0..N/2 of real samples, by the definition, in long double.
std::vector<LongComplex> directDft (const std::vector<double>& samples)
{
    const auto n = static_cast<int64_t> (samples.size ());
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<LongComplex> turns (static_cast<size_t> (n));
    for (int64_t t = 0; t < n; ++t)
        turns[static_cast<size_t> (t)] = std::polar (1.0L, -2.0L * pi * t / n);
    std::vector<LongComplex> bins (static_cast<size_t> (n / 2 + 1));
    for (int64_t k = 0; k <= n / 2; ++k)
    {
        LongComplex sum = 0.0L;
        for (int64_t t = 0; t < n; ++t)
            sum += static_cast<long double> (samples[static_cast<size_t> (t)]) * turns[static_cast<size_t> (k * t % n)];
        bins[static_cast<size_t> (k)] = sum;
    }
    return bins;
}

// Samples through forwardSplit, fromSplitLayout against the definition
// (up to 1024 points; above, against the layer's forward transform, itself
// held to the definition), then inverseSplit back, in place, on aligned and unaligned arrays: the
// sizes cover the stack scratch (<= 1024), the FftSpec's scratch (2048, 4096)
// and FFTW in place (8192).
TEST (DspSplitLayout, ForwardMatchesTheDftAndInverseGivesTheSamplesBack)
{
    std::mt19937_64 random (31);
    for (int order = 4; order <= 13; ++order)
    {
        const int n = 1 << order;
        const auto spec = dsp::FftSpec::create (order);
        ASSERT_NE (spec, nullptr);
        for (int shift : { 0, 1 })
        {
            const std::vector<double> samples = randomVector (random, n);
            auto* block = static_cast<double*> (dsp::dspMalloc (static_cast<size_t> (n + 1) * sizeof (double)));
            double* data = block + shift;
            std::copy (samples.begin (), samples.end (), data);
            spec->forwardSplit (data);
            std::vector<double> layer (static_cast<size_t> (n));
            dsp::fromSplitLayout (data, layer.data (), n);
            if (n > 1024)
            {
                std::vector<double> packed = samples;
                spec->forward (packed.data (), nullptr);
                for (int i = 0; i < n; ++i)
                    ASSERT_NEAR (layer[static_cast<size_t> (i)], packed[static_cast<size_t> (i)], 1e-15 * n) << "n=" << n << " i=" << i;
            }
            else
            {
                const std::vector<LongComplex> expected = directDft (samples);
                const double tolerance = 1e-15 * n;
                EXPECT_NEAR (layer[0], static_cast<double> (expected[0].real ()), tolerance) << n;
                EXPECT_NEAR (layer[1], static_cast<double> (expected[static_cast<size_t> (n / 2)].real ()), tolerance) << n;
                for (int k = 1; k < n / 2; ++k)
                {
                    ASSERT_NEAR (layer[static_cast<size_t> (2 * k)], static_cast<double> (expected[static_cast<size_t> (k)].real ()), tolerance)
                        << "n=" << n << " k=" << k << " shift=" << shift;
                    ASSERT_NEAR (layer[static_cast<size_t> (2 * k + 1)], static_cast<double> (expected[static_cast<size_t> (k)].imag ()),
                        tolerance)
                        << "n=" << n << " k=" << k << " shift=" << shift;
                }
            }
            spec->inverseSplit (data);
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR (data[i], samples[static_cast<size_t> (i)], 1e-13) << "n=" << n << " i=" << i << " shift=" << shift;
            dsp::dspFree (block);
        }
    }
}

// The layouts below 16 points are the layer's; at 16 and above the
// conversion is a permutation and its own inverse pair.
TEST (DspSplitLayout, ConversionsPlaceEveryBinAndRoundTrip)
{
    std::mt19937_64 random (32);
    for (int n : { 2, 8, 16, 32, 64, 1024 })
    {
        const std::vector<double> layer = randomVector (random, n);
        std::vector<double> split (static_cast<size_t> (n)), back (static_cast<size_t> (n));
        dsp::toSplitLayout (layer.data (), split.data (), n);
        dsp::fromSplitLayout (split.data (), back.data (), n);
        EXPECT_EQ (back, layer) << n;
        if (n < 16)
        {
            EXPECT_EQ (split, layer) << n;
            continue;
        }
        EXPECT_EQ (split[0], layer[0]); // X0
        EXPECT_EQ (split[8], layer[1]); // X(N/2)
        for (int k = 1; k < n / 2; ++k)
        {
            const auto re = static_cast<size_t> ((k / 8) * 16 + k % 8);
            ASSERT_EQ (split[re], layer[static_cast<size_t> (2 * k)]) << n << " " << k;
            ASSERT_EQ (split[re + 8], layer[static_cast<size_t> (2 * k + 1)]) << n << " " << k;
        }
    }
}

// Every form of the split passes this processor runs against the portable
// one, in place and apart (apart leaves the bits of in place).
TEST (DspSplitLayout, EveryPassFormAgreesWithThePortableOne)
{
    std::mt19937_64 random (33);
    const auto forms = dsp::binpairs::runnableForms ();
    const dsp::binpairs::Form* portable = forms.back ();
    ASSERT_STREQ (portable->name, "portable");
    for (int half : { 16, 32, 64, 512, 1024, 2048, 8192 })
    {
        const int n = 2 * half;
        std::vector<double> twiddles (static_cast<size_t> (dsp::binpairs::twiddleTableLength (half)));
        dsp::binpairs::fillTwiddles (twiddles.data (), n);
        const std::vector<double> source = randomVector (random, n);
        std::vector<double> forwardReference (source.size ()), inverseReference (source.size ());
        portable->forwardSplit (source.data (), forwardReference.data (), half, twiddles.data ());
        portable->inverseSplit (source.data (), inverseReference.data (), half, twiddles.data (), 1.0 / n);
        for (const auto* form : forms)
        {
            std::vector<double> forwardInPlace = source, forwardApart (source.size ());
            std::vector<double> inverseInPlace = source, inverseApart (source.size ());
            form->forwardSplit (forwardInPlace.data (), forwardInPlace.data (), half, twiddles.data ());
            form->forwardSplit (source.data (), forwardApart.data (), half, twiddles.data ());
            form->inverseSplit (inverseInPlace.data (), inverseInPlace.data (), half, twiddles.data (), 1.0 / n);
            form->inverseSplit (source.data (), inverseApart.data (), half, twiddles.data (), 1.0 / n);
            for (int i = 0; i < n; ++i)
            {
                const auto at = static_cast<size_t> (i);
                ASSERT_NEAR (forwardInPlace[at], forwardReference[at], 1e-15) << form->name << " half=" << half << " i=" << i;
                ASSERT_EQ (forwardApart[at], forwardInPlace[at]) << form->name << " half=" << half << " i=" << i;
                ASSERT_NEAR (inverseInPlace[at], inverseReference[at], 1e-15 / n) << form->name << " half=" << half << " i=" << i;
                ASSERT_EQ (inverseApart[at], inverseInPlace[at]) << form->name << " half=" << half << " i=" << i;
            }
        }
    }
}

// Spectra in the layer's layout with the expected products computed by the
// definition in long double: slot 0 as two real products, the rest complex.
struct ProductCase
{
    int n;
    std::vector<std::vector<double>> inputs, kernels; // layer layout
    std::vector<double> accumulator; // layer layout

    // accumulator (or zeros) + sum over p < count of inputs[p] x kernels[p].
    std::vector<long double> expected (int count, bool fromZeros) const
    {
        std::vector<long double> sum (static_cast<size_t> (n), 0.0L);
        for (int i = 0; i < n && !fromZeros; ++i)
            sum[static_cast<size_t> (i)] = accumulator[static_cast<size_t> (i)];
        for (int p = 0; p < count; ++p)
        {
            const auto& a = inputs[static_cast<size_t> (p)];
            const auto& b = kernels[static_cast<size_t> (p)];
            sum[0] += static_cast<long double> (a[0]) * b[0];
            if (n < 2)
                continue;
            sum[1] += static_cast<long double> (a[1]) * b[1];
            for (size_t i = 2; i + 1 < static_cast<size_t> (n); i += 2)
            {
                const LongComplex product = LongComplex (a[i], a[i + 1]) * LongComplex (b[i], b[i + 1]);
                sum[i] += product.real ();
                sum[i + 1] += product.imag ();
            }
        }
        return sum;
    }
};

ProductCase makeProductCase (std::mt19937_64& random, int n)
{
    ProductCase made { n, {}, {}, randomVector (random, n) };
    for (int p = 0; p < dsp::simd::maxSummedProducts; ++p)
    {
        made.inputs.push_back (randomVector (random, n));
        made.kernels.push_back (randomVector (random, n));
    }
    return made;
}

std::vector<double> toSplit (const std::vector<double>& layer)
{
    std::vector<double> split (layer.size ());
    dsp::toSplitLayout (layer.data (), split.data (), static_cast<int> (layer.size ()));
    return split;
}

void expectProduct (const std::vector<double>& split, const std::vector<long double>& expected, const char* what, int n)
{
    std::vector<double> layer (split.size ());
    dsp::fromSplitLayout (split.data (), layer.data (), n);
    for (size_t i = 0; i < layer.size (); ++i)
        ASSERT_NEAR (layer[i], static_cast<double> (expected[i]), 1e-14) << what << " n=" << n << " i=" << i;
}

// Every split kernel form (the processor's and the portable one) against
// the direct product of the spectra in the layer's layout: multiply (also
// in place), accumulate, both accumulators of a pair, and sums of one to
// four products, each onto an accumulator and as a first write.
TEST (DspSplitProducts, EveryFormGivesTheDirectProductOfTheSpectra)
{
    std::mt19937_64 random (34);
    for (const auto* set : dsp::simd::runnableSplitKernelSets ())
        for (int n : { 2, 8, 16, 32, 64, 1024, 4096 })
        {
            const ProductCase products = makeProductCase (random, n);
            std::vector<std::vector<double>> inputs, kernels;
            std::vector<const double*> inputPointers, kernelPointers;
            for (int p = 0; p < dsp::simd::maxSummedProducts; ++p)
            {
                inputs.push_back (toSplit (products.inputs[static_cast<size_t> (p)]));
                kernels.push_back (toSplit (products.kernels[static_cast<size_t> (p)]));
            }
            for (int p = 0; p < dsp::simd::maxSummedProducts; ++p)
            {
                inputPointers.push_back (inputs[static_cast<size_t> (p)].data ());
                kernelPointers.push_back (kernels[static_cast<size_t> (p)].data ());
            }
            const std::vector<double> accumulator = toSplit (products.accumulator);

            std::vector<double> product (static_cast<size_t> (n), 7.0);
            set->multiply (inputs[0].data (), kernels[0].data (), product.data (), n);
            expectProduct (product, products.expected (1, true), set->name, n);
            std::vector<double> inPlace = kernels[0];
            set->multiply (inputs[0].data (), inPlace.data (), inPlace.data (), n);
            EXPECT_EQ (inPlace, product) << set->name << " n=" << n;

            std::vector<double> single = accumulator;
            set->multiplyAccumulate (inputs[0].data (), kernels[0].data (), single.data (), n);
            expectProduct (single, products.expected (1, false), set->name, n);

            for (bool firstWrite0 : { false, true })
                for (bool firstWrite1 : { false, true })
                {
                    std::vector<double> pair0 = accumulator, pair1 = accumulator;
                    set->multiplyAccumulatePair (inputs[0].data (), kernels[0].data (), pair0.data (), firstWrite0,
                        kernels[0].data (), pair1.data (), firstWrite1, n);
                    expectProduct (pair0, products.expected (1, firstWrite0), set->name, n);
                    expectProduct (pair1, products.expected (1, firstWrite1), set->name, n);
                }

            for (int count = 1; count <= dsp::simd::maxSummedProducts; ++count)
                for (bool firstWrite : { false, true })
                {
                    std::vector<double> sum = firstWrite ? std::vector<double> (static_cast<size_t> (n), 3.0) : accumulator;
                    set->multiplyAccumulateSum (inputPointers.data (), kernelPointers.data (), count, sum.data (), n, firstWrite);
                    expectProduct (sum, products.expected (count, firstWrite), set->name, n);
                }
        }
}

// Within each form: a sum leaves the bits of single products added in
// order, a pair those of two single products, and a first write those of a
// product added to zeros, so that how a stage groups or splits its
// products never changes a bit. Across forms: within rounding.
TEST (DspSplitProducts, GroupedSplitAndFirstWriteProductsLeaveTheBitsOfSingleOnes)
{
    std::mt19937_64 random (35);
    const auto& portable = dsp::simd::portableSplitKernels ();
    for (const auto* set : dsp::simd::runnableSplitKernelSets ())
        for (int n : { 16, 64, 1040, 4096 })
            for (int count = 1; count <= dsp::simd::maxSummedProducts; ++count)
            {
                const testing_support::RandomProductOperands operands (random, count, n);
                const std::vector<const double*>& inputs = operands.inputs;
                const std::vector<const double*>& kernels = operands.kernels;
                for (bool firstWrite : { false, true })
                {
                    const std::vector<double> start = randomVector (random, n);
                    std::vector<double> joint = start;
                    std::vector<double> singles = firstWrite ? std::vector<double> (static_cast<size_t> (n), 0.0) : start;
                    std::vector<double> portableSum = singles;
                    set->multiplyAccumulateSum (inputs.data (), kernels.data (), count, joint.data (), n, firstWrite);
                    for (int p = 0; p < count; ++p)
                        set->multiplyAccumulate (inputs[static_cast<size_t> (p)], kernels[static_cast<size_t> (p)], singles.data (), n);
                    portable.multiplyAccumulateSum (inputs.data (), kernels.data (), count, portableSum.data (), n, false);
                    for (int i = 0; i < n; ++i)
                    {
                        const auto at = static_cast<size_t> (i);
                        ASSERT_EQ (joint[at], singles[at]) << set->name << " count=" << count << " n=" << n << " i=" << i;
                        ASSERT_NEAR (joint[at], portableSum[at], 1e-14) << set->name << " n=" << n << " i=" << i;
                    }
                }
                std::vector<double> pair0 = randomVector (random, n), pair1 = randomVector (random, n);
                std::vector<double> single0 = pair0, single1 = pair1;
                set->multiplyAccumulatePair (inputs[0], kernels[0], pair0.data (), false, operands.kernelSpectra.back ().data (), pair1.data (), false, n);
                set->multiplyAccumulate (inputs[0], kernels[0], single0.data (), n);
                set->multiplyAccumulate (inputs[0], operands.kernelSpectra.back ().data (), single1.data (), n);
                EXPECT_EQ (pair0, single0) << set->name << " n=" << n;
                EXPECT_EQ (pair1, single1) << set->name << " n=" << n;
            }
}


// A run of passes leaves every accumulator with the bits of its own sum, for
// every count of inputs, run length and mix of first writes and adds; the
// library call splits longer runs and more inputs than one sweep takes.
TEST (DspSplitProducts, RunsOfPassesLeaveEachAccumulatorTheBitsOfItsOwnSum)
{
    std::mt19937_64 random (36);
    constexpr int runPasses = dsp::simd::maxRunPasses + 1;
    for (const auto* set : dsp::simd::runnableSplitKernelSets ())
        for (int n : { 8, 16, 1040 })
            for (int count = 1; count <= dsp::simd::maxSummedProducts; ++count)
                for (int passes = 1; passes <= dsp::simd::maxRunPasses; ++passes)
                {
                    const testing_support::RandomProductOperands operands (random, count * passes, n);
                    std::vector<std::vector<double>> run, sums;
                    std::vector<double*> accumulators;
                    bool firstWrites[dsp::simd::maxRunPasses];
                    for (int t = 0; t < passes; ++t)
                    {
                        firstWrites[t] = (random () & 1) != 0;
                        run.push_back (randomVector (random, n));
                        sums.push_back (run.back ());
                        accumulators.push_back (run.back ().data ());
                    }
                    set->multiplyAccumulateSumRun (
                        operands.inputs.data (), count, operands.kernels.data (), accumulators.data (), firstWrites, passes, n);
                    for (int t = 0; t < passes; ++t)
                    {
                        std::vector<double>& sum = sums[static_cast<size_t> (t)];
                        set->multiplyAccumulateSum (operands.inputs.data (), operands.kernels.data () + t * count, count,
                            sum.data (), n, firstWrites[t]);
                        ASSERT_EQ (run[static_cast<size_t> (t)], sum)
                            << set->name << " count=" << count << " passes=" << passes << " pass " << t << " n=" << n;
                    }
                }
    // Through the library: a run longer than one sweep and more inputs than
    // a sum takes.
    const int n = 256, count = dsp::simd::maxSummedProducts + 1;
    const testing_support::RandomProductOperands operands (random, count * runPasses, n);
    std::vector<std::vector<double>> run, sums;
    std::vector<double*> accumulators;
    std::vector<dsp::Accumulation> accumulations;
    for (int t = 0; t < runPasses; ++t)
    {
        run.push_back (randomVector (random, n));
        sums.push_back (run.back ());
        accumulators.push_back (run.back ().data ());
        accumulations.push_back (t % 2 == 0 ? dsp::Accumulation::firstWrite : dsp::Accumulation::add);
    }
    dsp::multiplyAccumulateSplitSpectraRun (
        operands.inputs.data (), count, operands.kernels.data (), accumulators.data (), accumulations.data (), runPasses, n);
    for (int t = 0; t < runPasses; ++t)
    {
        dsp::multiplyAccumulateSplitSpectraSum (operands.inputs.data (), operands.kernels.data () + t * count, count,
            sums[static_cast<size_t> (t)].data (), n, accumulations[static_cast<size_t> (t)]);
        EXPECT_EQ (run[static_cast<size_t> (t)], sums[static_cast<size_t> (t)]) << "pass " << t;
    }
}

} // namespace dsp_split_layout_test
