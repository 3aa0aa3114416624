/*
 * Checks the row table that drives scheduling, and the host-memory versions of the window, mix,
 * copy and scale operations. The table tests compare names and facts by row number; the device
 * tests run an operation in place on small arrays and compare with sums worked out by hand. The
 * inputs carry two traps: a denormal, which flushing must turn into zero, and a negative zero,
 * which must lose its sign. The fixture is built anew for each test, so in-place changes do not
 * carry over.
 */
#include "convolution/engine/EngineVariant.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace engine_variant_test
{

// Short names are filled with spaces: "16RESE" has six characters and nine spaces, 15 in all. Row
// 0 and the number after the last row give an empty string, not a null pointer.
TEST (EngineVariant, RowsAreNamedAsTheMenuShowsThem)
{
    EXPECT_STREQ (engineVariantName (0), "");
    EXPECT_STREQ (engineVariantName (1), "1 FPU 1Stereo  ");
    EXPECT_STREQ (engineVariantName (10), "10IPPS pa 2Mono");
    EXPECT_STREQ (engineVariantName (16), "16RESE         ");
    EXPECT_STREQ (engineVariantName (22), "22IPPS 7? 2Mono");
    EXPECT_STREQ (engineVariantName (25), "25IPPS 7f 2Mono");
    EXPECT_STREQ (engineVariantName (26), "");
    for (int r = 1; r <= 25; ++r)
        EXPECT_EQ (std::strlen (engineVariantName (r)), 15u) << r;
}

// Where samplesPerCall is 1 or 2, the latency is the same number; block rows hold -1 there. Rows
// 12 to 16 are the GPU rows, with a granule of 1024 and no CPU timing. Rows 20 to 25 keep the
// granule of 128 but report a latency of 1.
TEST (EngineVariant, TheTableCarriesEachRowsSchedulingFacts)
{
    struct Facts
    {
        int samplesPerCall;
        bool blockBased, partitioned, gpu, cpuTimed;
        int granule, latency;
    };
    // Rows 0 to 25 in order.
    const Facts expected[engineVariantCount] = {
        {1, false, false, false, true, 2, 1},          {1, false, false, false, true, 2, 1},
        {2, false, false, false, true, 2, 2},          {1, false, false, false, true, 2, 1},
        {1, false, false, false, true, 2, 1},          {2, false, false, false, true, 2, 2},
        {-1, true, false, false, true, 128, 128},      {-1, true, true, false, true, 128, 128},
        {-1, true, true, false, true, 128, 128},       {-1, true, false, false, true, 128, 128},
        {-1, true, true, false, true, 128, 128},       {-1, true, true, false, true, 128, 128},
        {-1, true, true, true, false, 1024, 1024},     {-1, true, true, true, false, 1024, 1024},
        {-1, true, true, true, false, 1024, 1024},     {-1, true, true, true, false, 1024, 1024},
        {-1, true, true, true, false, 1024, 1024},     {1, false, false, false, true, 2, 1},
        {-1, true, true, false, true, 128, 128},       {-1, true, true, false, true, 128, 128},
        {-1, true, true, false, true, 128, 1},         {-1, true, true, false, true, 128, 1},
        {-1, true, true, false, true, 128, 1},         {-1, true, true, false, true, 128, 1},
        {-1, true, true, false, true, 128, 1},         {-1, true, true, false, true, 128, 1}};
    EngineVariant table[engineVariantCount];
    buildEngineVariantTable (table);
    for (int r = 0; r < engineVariantCount; ++r)
    {
        const Facts& f = expected[r];
        EXPECT_EQ (table[r].samplesPerCall, f.samplesPerCall) << r;
        EXPECT_EQ (table[r].blockBased, f.blockBased) << r;
        EXPECT_EQ (table[r].partitioned, f.partitioned) << r;
        EXPECT_EQ (table[r].gpu, f.gpu) << r;
        EXPECT_EQ (table[r].cpuTimed, f.cpuTimed) << r;
        EXPECT_EQ (table[r].granule, f.granule) << r;
        EXPECT_EQ (table[r].latency, f.latency) << r;
        EXPECT_EQ (table[r].elementSize(), r == 16 ? 4 : 8) << r;
    }
}

class HostDeviceTest : public ::testing::Test
{
protected:
    static constexpr double tiny = std::numeric_limits<double>::denorm_min();
    double left[4] = {1, tiny, -0.0, 4};
    double right[4] = {tiny, 2, 3, 5};
    // In order: total weight 0.5, liquid 2, four pan gains, the child weights 3 and 7, and two
    // child indices of -1, which select nothing. As the pan gains are powers of ten, a swapped
    // gain changes the sum.
    MixParameters mix {0.5, 2.0, 1, 10, 100, 1000, 3.0, 7.0, -1, -1};
};

// A zero count lets the matching pointer be null. With both counts zero even the denormal and the
// sign of -0.0 must survive.
TEST_F (HostDeviceTest, WindowWithBothCountsZeroChangesAndFlushesNothing)
{
    hostDevice::window (nullptr, 4, left, right, 0, nullptr, 0, nullptr);
    EXPECT_EQ (left[1], tiny);
    EXPECT_TRUE (std::signbit (left[2]));
    EXPECT_EQ (right[0], tiny);
}

// Gains cover the first two samples and the window the last one: left[0] is 1 x 2 = 2, right[3] is
// 5 x 0.5 = 2.5. left[2] lies in neither range and still loses its minus sign, so flushing covers
// the samples between them too.
TEST_F (HostDeviceTest, WindowAppliesGainsThenTheWindowTailAndFlushes)
{
    const double gains[] = {2, 2};
    const double window[] = {0.5};
    hostDevice::window (nullptr, 4, left, right, 2, gains, 1, window);
    EXPECT_DOUBLE_EQ (left[0], 2.0);
    EXPECT_EQ (left[1], 0.0);
    EXPECT_DOUBLE_EQ (left[3], 2.0);
    EXPECT_DOUBLE_EQ (right[1], 4.0);
    EXPECT_DOUBLE_EQ (right[3], 2.5);
    EXPECT_FALSE (std::signbit (left[2]));
}

// Settled wins over selected: both flags are set, yet the liquid factor 2 is not applied and
// left[0] stays 1. With no children the source arrays may be null.
TEST_F (HostDeviceTest, ASettledMixOnlyFlushes)
{
    hostDevice::mix (nullptr, true, true, false, mix, 4, 0, left, right, nullptr, nullptr);
    EXPECT_DOUBLE_EQ (left[0], 1.0);
    EXPECT_EQ (left[1], 0.0);
    EXPECT_FALSE (std::signbit (left[2]));
    EXPECT_EQ (right[0], 0.0);
    EXPECT_DOUBLE_EQ (right[3], 5.0);
}

TEST_F (HostDeviceTest, AMixScalesByLiquidAndAddsChildrenByWeightOrPan)
{
    const double sourceL0[] = {1, 1, 1, 1}, sourceR0[] = {2, 2, 2, 2};
    const double sourceL1[] = {10, 10, 10, 10}, sourceR1[] = {20, 20, 20, 20};
    const double* lefts[] = {sourceL0, sourceL1};
    const double* rights[] = {sourceR0, sourceR1};

    // Not selected: every pair with the total weight 0.5.
    double l[1] = {1}, r[1] = {1};
    hostDevice::mix (nullptr, false, false, false, mix, 1, 2, l, r, lefts, rights);
    EXPECT_DOUBLE_EQ (l[0], 2 + 0.5 * 1 + 0.5 * 10);
    EXPECT_DOUBLE_EQ (r[0], 2 + 0.5 * 2 + 0.5 * 20);

    // Selected: child 1 with weight 0 and child 0 with weight 1, panned;
    // a child index beyond the child count is ignored.
    MixParameters selected = mix;
    selected.child0 = 1;
    selected.child1 = 0;
    l[0] = r[0] = 1;
    // Pan mixes across channels: left takes 1 x L + 100 x R of a child, right 10 x L + 1000 x R.
    // Left is therefore 2 + 3 x 2010 + 7 x 201 = 7439.
    hostDevice::mix (nullptr, false, true, true, selected, 1, 2, l, r, lefts, rights);
    EXPECT_DOUBLE_EQ (l[0], 2 + 3.0 * (1 * 10 + 100 * 20) + 7.0 * (1 * 1 + 100 * 2));
    EXPECT_DOUBLE_EQ (r[0], 2 + 3.0 * (10 * 10 + 1000 * 20) + 7.0 * (10 * 1 + 1000 * 2));
    selected.child0 = 5;
    selected.child1 = -1;
    l[0] = 1;
    hostDevice::mix (nullptr, false, true, false, selected, 1, 2, l, r, lefts, rights);
    EXPECT_DOUBLE_EQ (l[0], 2.0);
}

// The previous kernel replaces the destination as the starting value, so the 100s placed there
// must not show in a result. Unsettled, l[1] becomes 2 x -4 + 0.5 = -7.5.
TEST_F (HostDeviceTest, AMixFromThePreviousPairStartsFromItsKernel)
{
    const double sourceL[] = {1, 1}, sourceR[] = {2, 2};
    const double* lefts[] = {sourceL};
    const double* rights[] = {sourceR};
    const double previousL[] = {3, -4}, previousR[] = {5, tiny};
    MixParameters fromPrevious = mix;
    fromPrevious.previousLeft = previousL;
    fromPrevious.previousRight = previousR;
    for (const bool settled : {false, true})
    {
        SCOPED_TRACE (settled);
        double l[2] = {100, 100}, r[2] = {100, 100};
        hostDevice::mix (nullptr, settled, false, false, fromPrevious, 2, 1, l, r, lefts, rights);
        // liquid 2 x previous + total weight 0.5 x child; a settled mix keeps the previous kernel.
        EXPECT_DOUBLE_EQ (l[0], settled ? 3.0 : 2 * 3 + 0.5 * 1);
        EXPECT_DOUBLE_EQ (l[1], settled ? -4.0 : 2 * -4 + 0.5 * 1);
        EXPECT_DOUBLE_EQ (r[0], settled ? 5.0 : 2 * 5 + 0.5 * 2);
        EXPECT_DOUBLE_EQ (r[1], settled ? 0.0 : 0.5 * 2); // the denormal flushed
    }
    double l[2] = {100, 100}, r[2] = {100, 100};
    // The single mix takes over the previous kernel as well, but mixes l[0] alone; the other
    // values keep it unscaled.
    mixSingle (nullptr, false, false, false, fromPrevious, 2, 1, l, r, lefts, rights);
    EXPECT_DOUBLE_EQ (l[0], 2 * 3 + 0.5 * 1);
    EXPECT_DOUBLE_EQ (l[1], -4.0);
    EXPECT_DOUBLE_EQ (r[0], 5.0);
}

// The pan flag is set and has no effect: l[0] is 2 x 1 + 0.5 x 4 = 4. The other values skip the
// liquid factor but are still flushed, as r[1] shows.
TEST_F (HostDeviceTest, TheSingleMixTouchesTheFirstLeftValueOnlyWithoutPan)
{
    const double sourceL[] = {4, 4}, sourceR[] = {8, 8};
    const double* lefts[] = {sourceL};
    const double* rights[] = {sourceR};
    double l[2] = {1, 1}, r[2] = {1, tiny};
    mixSingle (nullptr, false, false, true, mix, 2, 1, l, r, lefts, rights);
    EXPECT_DOUBLE_EQ (l[0], 2 + 0.5 * 4);
    EXPECT_DOUBLE_EQ (l[1], 1.0);
    EXPECT_DOUBLE_EQ (r[0], 1.0);
    EXPECT_EQ (r[1], 0.0);
}

TEST (HostDevice, CopyWritesAtTheOffsetZerosWithoutASourceAndFlushesWhenAsked)
{
    MemoryPool pool;
    double* buffer = hostDevice::allocate (nullptr, pool, 6);
    EXPECT_EQ (buffer[5], 0.0);
    const double source[] = {1, std::numeric_limits<double>::denorm_min()};
    hostDevice::copy (nullptr, buffer, source, 2, false, 3, true);
    EXPECT_DOUBLE_EQ (buffer[3], 1.0);
    EXPECT_EQ (buffer[4], 0.0);
    buffer[0] = 7;
    hostDevice::copy (nullptr, buffer, nullptr, 2, false, 0, false);
    EXPECT_EQ (buffer[0], 0.0);
    hostDevice::scale (nullptr, buffer + 3, buffer + 4, 1, 3.0);
    EXPECT_DOUBLE_EQ (buffer[3], 3.0);
    hostDevice::free (nullptr, pool, buffer);
    hostDevice::free (nullptr, pool, nullptr);
    EXPECT_EQ (pool.allocatedBytes(), 0);
}

} // namespace engine_variant_test
