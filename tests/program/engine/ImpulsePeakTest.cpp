/*
 * Checks how one vector's impulse peak is chosen from a left and a right channel, on small buffers
 * with hand-placed samples. impulseAt builds the channels and positiveOptions the usual settings;
 * a test then switches on one search mode and compares the position found. The last three
 * arguments of findImpulsePeak are the vector's index, the peak of vector 0 and a displacement
 * added to the result. The tests keep no shared state, so their order doesn't matter.
 */
#include "program/engine/ImpulsePeak.h"

#include <gtest/gtest.h>

#include <vector>

namespace impulse_peak_test
{
// Positions are not checked against n, so they must lie in 0 to n - 1. Where a position is given
// twice, the later value wins.
std::vector<double> impulseAt (int32_t n, std::initializer_list<std::pair<int32_t, double>> values)
{
    std::vector<double> buffer (static_cast<size_t> (n), 0.0);
    for (const auto& [position, value] : values)
        buffer[static_cast<size_t> (position)] = value;
    return buffer;
}

PeakSearchOptions positiveOptions()
{
    PeakSearchOptions options;
    options.positive = true;
    return options;
}

TEST (ImpulsePeakTest, PolarityCountsOnlyADominantPositiveExcursion)
{
    EXPECT_FALSE (isPositivePolarity (impulseAt (8, {}).data(), 8));
    EXPECT_FALSE (isPositivePolarity (impulseAt (8, {{1, 0.5}, {4, -1.0}}).data(), 8));
    EXPECT_FALSE (isPositivePolarity (impulseAt (8, {{1, 0.5}, {4, -0.5}}).data(), 8));
    EXPECT_TRUE (isPositivePolarity (impulseAt (8, {{1, 0.6}, {4, -0.5}}).data(), 8));
    EXPECT_FALSE (isPositivePolarity (impulseAt (8, {{6, 1.0}}).data(), 5)); // only the first n count
}

TEST (ImpulsePeakTest, SilentVectorFindsNothingUnlessDisplaced)
{
    const auto silence = impulseAt (10, {});
    const PeakSearchOptions options = positiveOptions();
    // -1 means no peak was found, so a caller must not use it as an index. Any displacement turns
    // it into a valid position: over 10 samples, 5 gives 4, 20 gives 9 and -3 gives 0.
    EXPECT_EQ (findImpulsePeak (silence.data(), silence.data(), 10, options, 0, 0, 0), -1);
    // With a displacement d: min (max (d - 1, 0), n - 1).
    for (const int32_t d : {1, 5, 20, -3})
        EXPECT_EQ (findImpulsePeak (silence.data(), silence.data(), 10, options, 0, 0, d), std::min (std::max (d - 1, 0), 9))
            << d;
    // A later silent vector takes vector 0's peak.
    EXPECT_EQ (findImpulsePeak (silence.data(), silence.data(), 10, options, 2, 7, 0), 7);
}

TEST (ImpulsePeakTest, TiesKeepTheEarlierPosition)
{
    // Equal maxima at 3 and 8 give 3, so a later sample must be strictly larger to replace the
    // peak.
    const auto left = impulseAt (12, {{3, 1.0}, {8, 1.0}});
    const auto right = impulseAt (12, {{1, 1.0}});
    EXPECT_EQ (findImpulsePeak (left.data(), left.data(), 12, positiveOptions(), 0, 0, 0), 3);
    PeakSearchOptions hrtf = positiveOptions();
    hrtf.hrtfMode = true;
    // The right channel's equal maximum at an earlier sample loses to the left one.
    EXPECT_EQ (findImpulsePeak (left.data(), right.data(), 12, hrtf, 0, 0, 0), 3);
    // Only a strictly larger right value moves the peak over: 2.0 at sample 1 beats the left
    // channel's 1.0 at sample 3.
    const auto louderRight = impulseAt (12, {{1, 2.0}});
    EXPECT_EQ (findImpulsePeak (left.data(), louderRight.data(), 12, hrtf, 0, 0, 0), 1);
    // HRTF falls back on absolute values when nothing is positive.
    const auto negative = impulseAt (12, {{5, -1.0}});
    EXPECT_EQ (findImpulsePeak (negative.data(), negative.data(), 12, hrtf, 0, 0, 0), 5);
}

TEST (ImpulsePeakTest, DisplacementIsClampedToTheVector)
{
    // The displacement is added to the peak at 10 and then held to 0 to 49: 14 fits, -15 becomes 0
    // and 110 becomes 49.
    const auto vector = impulseAt (50, {{10, 1.0}});
    const PeakSearchOptions options = positiveOptions();
    EXPECT_EQ (findImpulsePeak (vector.data(), vector.data(), 50, options, 0, 0, 4), 14);
    EXPECT_EQ (findImpulsePeak (vector.data(), vector.data(), 50, options, 0, 0, -25), 0);
    EXPECT_EQ (findImpulsePeak (vector.data(), vector.data(), 50, options, 0, 0, 100), 49);
}

TEST (ImpulsePeakTest, BalanceMixesTheChannelsAndJitterMixesTheirPeaks)
{
    const auto left = impulseAt (200, {{100, 1.0}});
    const auto right = impulseAt (200, {{103, 1.0}});
    // Jitter mode finds a peak per channel and blends the positions, 0.5 * 100 + 0.5 * 103, so the
    // result may be a sample where neither channel has an impulse.
    PeakSearchOptions jitter = positiveOptions();
    jitter.jitterMode = true;
    jitter.balance = 0.5;
    EXPECT_EQ (findImpulsePeak (left.data(), right.data(), 200, jitter, 0, 0, 0), 101); // 101.5 truncated
    // Without jitter the samples are blended before the search. At balance 0.75 the mix holds 0.25
    // at 100 and 0.75 at 103, so 103 wins; at 0.25 the weights swap.
    PeakSearchOptions mix = positiveOptions();
    mix.balance = 0.75; // the right channel weighs more
    EXPECT_EQ (findImpulsePeak (left.data(), right.data(), 200, mix, 0, 0, 0), 103);
    mix.balance = 0.25;
    EXPECT_EQ (findImpulsePeak (left.data(), right.data(), 200, mix, 0, 0, 0), 100);
}

TEST (ImpulsePeakTest, WithoutAPositiveVectorTheNegatedChannelsAreSearched)
{
    // Negated, the -1.0 at 9 becomes the maximum. With the positive flag set the signs stay, and
    // the smaller 0.5 at 2 wins although its magnitude is lower.
    const auto vector = impulseAt (20, {{2, 0.5}, {9, -1.0}});
    PeakSearchOptions options; // no vector of the slot is positive
    EXPECT_EQ (findImpulsePeak (vector.data(), vector.data(), 20, options, 0, 0, 0), 9);
    options.positive = true;
    EXPECT_EQ (findImpulsePeak (vector.data(), vector.data(), 20, options, 0, 0, 0), 2);
}

TEST (ImpulsePeakTest, TrainModeTakesTheFirstSampleAboveTheThreshold)
{
    const auto vector = impulseAt (10, {{1, 0.3}, {2, 0.6}, {3, 1.0}});
    PeakSearchOptions train = positiveOptions();
    train.trainMode = true;
    train.trainThreshold = 0.5;
    EXPECT_EQ (findImpulsePeak (vector.data(), vector.data(), 10, train, 0, 0, 0), 2);
    EXPECT_EQ (findImpulsePeak (vector.data(), vector.data(), 10, train, 1, 6, 0), 6); // later vectors: vector 0's
    // Only negative values: the absolute values decide.
    const auto negative = impulseAt (10, {{4, -0.2}, {5, -0.7}, {6, -1.0}});
    EXPECT_EQ (findImpulsePeak (negative.data(), negative.data(), 10, train, 0, 0, 0), 5);
    // Silence gives 0 in train mode, not the -1 of the default search.
    const auto silence = impulseAt (10, {});
    EXPECT_EQ (findImpulsePeak (silence.data(), silence.data(), 10, train, 0, 0, 0), 0);
    train.trainThreshold = 0.0; // falls through to the largest value
    EXPECT_EQ (findImpulsePeak (vector.data(), vector.data(), 10, train, 0, 0, 0), 3);
}

TEST (ImpulsePeakTest, FirstPeakModeStopsAfterTheFirstExcursionAboveTheThreshold)
{
    // With threshold 0.2 the excursion starts at 2, tops out at 3 with 0.5 and ends at the 0.0 of
    // sample 4, so the larger 0.9 at 6 is not reached.
    const auto vector = impulseAt (10, {{1, 0.1}, {2, 0.3}, {3, 0.5}, {4, 0.0}, {6, 0.9}});
    PeakSearchOptions first;
    first.firstPeakMode = true; // never negated
    first.firstPeakThreshold = 0.2;
    EXPECT_EQ (findImpulsePeak (vector.data(), vector.data(), 10, first, 0, 0, 0), 3);
    first.firstPeakThreshold = 0.95; // never exceeded: the whole vector is scanned
    EXPECT_EQ (findImpulsePeak (vector.data(), vector.data(), 10, first, 0, 0, 0), 6);
    const auto negative = impulseAt (10, {{7, -1.0}});
    EXPECT_EQ (findImpulsePeak (negative.data(), negative.data(), 10, first, 0, 0, 0), 7); // the default rule
}

} // namespace impulse_peak_test
