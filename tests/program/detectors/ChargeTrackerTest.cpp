/*
 * Feeds a tracker pairs of input and previous level and checks how it counts rising and falling
 * steps and what that does to the charge count. The two numbers given to reset are the runs that a
 * rise and a fall have to exceed before they count. trackWithOvershoot takes the same decision
 * after adding a prediction to the input it is given.
 */
#include "program/detectors/ChargeTracker.h"

#include <gtest/gtest.h>

#include <cmath>

namespace charge_tracker_test
{

TEST (ChargeTracker, AFastRiseCopiesItsRunOnlyBelowTheCeiling)
{
    for (const double level : {0.5, 0.89, 0.9, 0.95})
    {
        ChargeTracker tracker;
        tracker.reset (2, 0);
        // With a minimum rise of 2 the runs go 0, 1, 2, 3, 4, 5, and the last three are copied to
        // the charge count. The ceiling test on the level is strict: 0.89 ends at 5, 0.9 at 0.
        for (int i = 0; i < 6; ++i)
            EXPECT_TRUE (tracker.track (level + 0.01, level));
        EXPECT_EQ (tracker.riseRun(), 5); // the first step only starts the rise
        EXPECT_EQ (tracker.chargeCount(), level < 0.9 ? 5 : 0) << level;

        ChargeTracker predicted;
        predicted.reset (2, 0);
        for (int i = 0; i < 6; ++i)
        {
            // A fresh value for each step, since the call writes its prediction back through the
            // argument.
            double v = level + 0.01;
            predicted.trackWithOvershoot (v, level, 0.0, 0.99, 1.0);
        }
        EXPECT_EQ (predicted.chargeCount(), level < 0.9 ? 5 : 0) << level;
    }
}

TEST (ChargeTracker, AShortFallKeepsTheRiseRunAndALongOneEndsIt)
{
    ChargeTracker tracker;
    tracker.reset (3, 3);
    auto steps = [&tracker] (double x, int count) {
        for (int i = 0; i < count; ++i)
            tracker.track (x, 0.5);
    };
    steps (0.6, 6);
    EXPECT_EQ (tracker.riseRun(), 5);
    steps (0.4, 2); // the fall starts (run 0) and lasts one more step
    EXPECT_FALSE (tracker.isRising());
    EXPECT_EQ (tracker.fallRun(), 1);
    // A fall run of 1 does not exceed 3, so the rise goes on with its old run of 5.
    steps (0.6, 1);
    EXPECT_TRUE (tracker.isRising());
    EXPECT_EQ (tracker.riseRun(), 5);

    steps (0.4, 6); // fall run 5, longer than 3
    EXPECT_EQ (tracker.fallRun(), 5);
    steps (0.6, 1);
    EXPECT_EQ (tracker.riseRun(), 0);
    EXPECT_TRUE (tracker.isRising());
}

TEST (ChargeTracker, AnUnchangedOrUndefinedInputOnlyCountsTheCharge)
{
    ChargeTracker tracker;
    tracker.reset (0, 0);
    tracker.track (0.6, 0.5);
    const int64_t before = tracker.chargeCount();
    EXPECT_TRUE (tracker.track (0.5, 0.5));
    // NaN compares neither above nor below, so it takes the path of an equal input and the
    // direction stays rising.
    EXPECT_TRUE (tracker.track (std::nan (""), 0.5));
    EXPECT_EQ (tracker.chargeCount(), before + 2);
    EXPECT_EQ (tracker.riseRun(), 0);
}

TEST (ChargeTracker, OvershootPredictionIsAddedWhenItStaysInRange)
{
    struct Case
    {
        double v;
        double overshoot;
        double expected;
    };
    const Case cases[] = {
        {0.4, 0.5, 0.6},  // 0.4 + (0.4 - 0) * 0.5
        {0.8, 0.5, 0.8},  // 1.2 would pass the limit of 1
        {0.4, -2.0, 0.4}, // -0.4 would fall below 0
        {0.4, std::nan (""), 0.4},
    };
    for (const Case& c : cases)
    {
        ChargeTracker tracker;
        tracker.reset (0, 0);
        double v = c.v;
        EXPECT_TRUE (tracker.trackWithOvershoot (v, 0.0, c.overshoot, 0.99, 1.0));
        EXPECT_DOUBLE_EQ (v, c.expected) << c.v << " " << c.overshoot;
    }
}

TEST (ChargeTracker, OvershootDecisionFollowsThePrediction)
{
    ChargeTracker tracker;
    tracker.reset (0, 0);
    double v = 0.5;
    tracker.trackWithOvershoot (v, 0.0, 0.0, 0.99, 1.0); // starts a rise
    ASSERT_TRUE (tracker.isRising());
    v = 0.3;
    EXPECT_FALSE (tracker.trackWithOvershoot (v, 0.4, 0.0, 0.99, 1.0)); // 0.3 below 0.4: falls
    v = 0.35;
    EXPECT_FALSE (tracker.trackWithOvershoot (v, 0.4, 0.0, 0.99, 1.0)); // still below
    EXPECT_EQ (tracker.fallRun(), 1);
    v = 0.45;
    EXPECT_TRUE (tracker.trackWithOvershoot (v, 0.4, 0.0, 0.99, 1.0));
}

} // namespace charge_tracker_test
