/*
 * Tests a filter that removes a constant and lets fast alternation through, by tuning it with a
 * frequency, a rate and an order and then feeding it one sample at a time. The cases pin the
 * number of sections, the coefficient formulas, the steady response and finite output for unusable
 * settings. Each case sets up its own filter, because samples already processed would colour the
 * next result.
 */
#include "program/detectors/SectionCascade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace section_cascade_test
{

TEST (SectionCascade, OneSectionPerTwoOrdersUpToFour)
{
    // Half the order, rounded down and held within 0 to 4: order 9 gives 4, order 3 gives 1 and
    // order -5 gives 0.
    const std::pair<int32_t, int32_t> cases[] = {{9, 4}, {8, 4}, {3, 1}, {2, 1}, {1, 0}, {0, 0}, {-5, 0}, {100, 4}};
    for (const auto& [order, sections] : cases)
    {
        SectionCascade filter;
        filter.setUp (1000, 0, 48000, order);
        EXPECT_EQ (filter.activeSections(), sections) << "order " << order;
    }
}

TEST (SectionCascade, WithoutSectionsSamplesPassUnchanged)
{
    SectionCascade filter;
    EXPECT_EQ (filter.process (0.3), 0.3);
    filter.setUp (1000, 0, 48000, 1);
    EXPECT_EQ (filter.process (-0.7), -0.7);
}

TEST (SectionCascade, CoefficientsFollowTheTunedFrequency)
{
    SectionCascade filter;
    filter.setUp (1000, 0, 48000, 2);
    // The angle pi x 1000 / 48000 reduces to pi / 48.
    const double w = std::tan (std::numbers::pi / 48);
    const double k = w * (std::sqrt (2.0) + w);
    EXPECT_DOUBLE_EQ (filter.feedbackFactor(), 1 / (k + 1));
    EXPECT_DOUBLE_EQ (filter.gain(), 1 - k);
}

TEST (SectionCascade, BlocksAConstantAndPassesAnAlternatingSignal)
{
    SectionCascade filter;
    filter.setUp (100, 0, 48000, 4);
    double y = 0.0;
    // The long run lets the start-up transient die out, so only the response to a constant
    // remains.
    for (int i = 0; i < 20000; ++i)
        y = filter.process (1.0);
    EXPECT_NEAR (y, 0.0, 1e-9);

    SectionCascade high;
    high.setUp (100, 0, 48000, 2);
    for (int i = 0; i < 2000; ++i)
        y = high.process (i % 2 == 0 ? 1.0 : -1.0);
    const double expected = 2 * high.gain() / (1 + high.gain() * high.feedbackFactor()); // |H(-1)|
    EXPECT_NEAR (std::abs (y), expected, 1e-9);
}

TEST (SectionCascade, FrequenciesOutOfRangeKeepTheFilterFinite)
{
    const double frequencies[] = {48000.0, 24000.0, 1e9, -300.0, std::nan (""), INFINITY};
    for (const double frequency : frequencies)
    {
        SectionCascade filter;
        filter.setUp (frequency, 0, 48000, 8);
        EXPECT_TRUE (std::isfinite (filter.feedbackFactor()) && std::isfinite (filter.gain())) << frequency;
        std::mt19937 random (11);
        std::uniform_real_distribution<double> sample (-1.0, 1.0);
        double y = 0.0;
        for (int i = 0; i < 4000; ++i)
            y = filter.process (sample (random));
        EXPECT_TRUE (std::isfinite (y)) << frequency;
    }
    // With a rate of 0 the ratio of frequency to rate is not finite, yet the output must be.
    SectionCascade noRate;
    noRate.setUp (1000, 0, 0, 2);
    EXPECT_TRUE (std::isfinite (noRate.process (1.0)));
}

} // namespace section_cascade_test
