#include "platform/dsp/DspFft.h"
#include "platform/dsp/DspMemory.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace
{

TEST (DspFft, ForwardOfOneToEightInThePackedLayout)
{
    auto spec = dsp::FftSpec::create (3);
    ASSERT_NE (spec, nullptr);
    std::vector<double> work (spec->workBufferBytes() / sizeof (double));
    std::vector<double> data {1, 2, 3, 4, 5, 6, 7, 8};
    spec->forward (data.data(), work.data());
    std::vector<double> packed (8);
    dsp::toPackedLayout (data.data(), packed.data(), 8);
    const double expected[] = {36, -4, 9.65685, -4, 4, -4, 1.65685, -4};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (packed[i], expected[i], 1e-5) << i;
    spec->inverse (data.data(), work.data());
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (data[i], i + 1, 1e-12);
}

TEST (DspFft, ProductOfSpectraIsTheCircularConvolution)
{
    std::mt19937_64 random (7);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    for (int order = 1; order <= 14; ++order)
    {
        auto spec = dsp::FftSpec::create (order);
        const int n = 1 << order;
        std::vector<double> a (n), b (n), work (static_cast<size_t> (n) + 2);
        for (int i = 0; i < n; ++i)
        {
            a[i] = uniform (random);
            b[i] = uniform (random);
        }
        std::vector<long double> expected (n, 0.0L);
        for (int i = 0; n <= 2048 && i < n; ++i)
            for (int j = 0; j < n; ++j)
                expected[(i + j) % n] += static_cast<long double> (a[i]) * b[j];
        std::vector<double> fa = a, fb = b, accumulated (n, 0.0);
        spec->forward (fa.data(), work.data());
        spec->forward (fb.data(), work.data());
        dsp::multiplyAccumulateSpectra (fa.data(), fb.data(), accumulated.data(), n);
        dsp::multiplySpectraInPlace (fa.data(), fb.data(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (accumulated[i], fb[i]);
        spec->inverse (fb.data(), work.data());
        if (n > 2048)
            continue;
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (fb[i], static_cast<double> (expected[i]), 1e-12 * n) << "n=" << n << " i=" << i;
    }
}

TEST (DspFft, OrdersOutsideTheRangeAreRefused)
{
    EXPECT_EQ (dsp::FftSpec::create (0), nullptr);
    EXPECT_EQ (dsp::FftSpec::create (27), nullptr);
}

} // namespace
