/*
 * Runs the detector's types on constant inputs, noise and silence, and compares the state they
 * report with closed formulas or with a recurrence written out here. A detector is set up in
 * order: the type, then any shape or ring room, then clear, then the times; process calls after
 * that continue from the state the last one left. The one-stage types 0 to 6 are held to exact
 * equality with OneStageReference, whether fed alone, as lanes or through the silence paths. The
 * last test covers the smooth maximum and minimum, with and without a knee.
 */
#include "program/detectors/EnvelopeDetector.h"
#include "platform/dsp/DspMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace envelope_detector_test
{

// The whole run goes in as one call. The detector keeps its state between calls, so 3 samples and
// then 1 act like 4 in a row.
void feedConstant (EnvelopeDetector& detector, double x, int32_t samples)
{
    const std::vector<double> block (static_cast<size_t> (samples), x);
    detector.process (block.data(), samples);
}

// The type goes first because it decides what a time becomes: an attack of 100 samples turns into
// exp (-1 / 100) for type 0 and into 0.01 for type 8, while type 2 takes the attack as the length
// of its hold window.
void setTimes (EnvelopeDetector& detector, int16_t type, double attackSamples, double releaseSamples)
{
    detector.setType (type);
    detector.clear();
    detector.setAttackTime (attackSamples);
    detector.setReleaseTime (releaseSamples);
}

TEST (EnvelopeDetector, PeakDetectorReachesOneMinusOneOverEAfterItsTimeConstant)
{
    EnvelopeDetector detector;
    setTimes (detector, 0, 100, 100);
    EXPECT_DOUBLE_EQ (detector.attackCoefficient(), std::exp (-1.0 / 100));
    // From level 0 the gap to 1 shrinks by exp (-1 / 100) a sample. After 100 samples exp (-1) =
    // 0.3679 of it is left, so the level is 0.6321.
    feedConstant (detector, 1.0, 100);
    EXPECT_NEAR (detector.level(), 0.6321205588285577, 1e-12);
    EXPECT_TRUE (detector.isRising());
}

TEST (EnvelopeDetector, PeakHoldHoldsTheLargestMagnitudeOfThePreviousWindow)
{
    EnvelopeDetector detector;
    setTimes (detector, 2, 4, 50);
    EXPECT_EQ (detector.holdLength(), 4);
    std::mt19937 random (7);
    std::uniform_real_distribution<double> sample (-1.0, 1.0);
    std::vector<double> x (40);
    for (double& value : x)
        value = sample (random);
    for (size_t n = 0; n < x.size(); ++n)
    {
        // One sample a call, so that the held value can be read in the middle of a window too.
        detector.process (&x[n], 1);
        // Windows start at sample 0, 4, 8, ...; each boundary publishes the window before it.
        const size_t boundary = n / 4 * 4;
        // For n = 9 the boundary is 8 and the loop covers samples 4 to 7. For n below 4 the
        // boundary is 0 and the loop is empty: no full window has ended yet, so 0 is expected.
        double expected = 0.0;
        for (size_t m = boundary >= 4 ? boundary - 4 : boundary; m < boundary; ++m)
            expected = std::max (expected, std::abs (x[m]));
        ASSERT_EQ (detector.heldPeak(), expected) << "sample " << n;
    }
}

TEST (EnvelopeDetector, SlowMeanSquareApproachesTheSquare)
{
    EnvelopeDetector detector;
    setTimes (detector, 8, 100, 100);
    EXPECT_DOUBLE_EQ (detector.attackCoefficient(), 0.01);
    // A gap that shrinks by 0.99 a sample is down to about 8e-14 of its size after 3000 samples,
    // well inside the tolerance.
    feedConstant (detector, 0.5, 3000);
    EXPECT_NEAR (detector.level(), 0.25, 1e-12);
}

TEST (EnvelopeDetector, WindowOfFourCellsAveragesTheSquareOverFourSamples)
{
    auto pool = makeCounted<MemoryPool>();
    EnvelopeDetector detector;
    detector.setType (30);
    detector.reserveRing (pool, 4);
    detector.clear();
    detector.setReleaseTime (4);
    // The release of 4 makes a window of four cells, and a sample adds 0.25 / 4 = 0.0625 to the
    // level: three give 0.1875, four the full 0.25. The nine samples at the end wrap around the
    // ring, where a new cell replaces an old one of the same value.
    feedConstant (detector, 0.5, 3);
    EXPECT_DOUBLE_EQ (detector.level(), 0.1875);
    feedConstant (detector, 0.5, 1);
    EXPECT_DOUBLE_EQ (detector.level(), 0.25);
    feedConstant (detector, 0.5, 9);
    EXPECT_DOUBLE_EQ (detector.level(), 0.25);
}

TEST (EnvelopeDetector, GrowingWindowKeepsTheOldCellsAndAddsZeros)
{
    auto pool = makeCounted<MemoryPool>();
    EnvelopeDetector detector;
    detector.setType (30);
    detector.reserveRing (pool, 400);
    detector.clear();
    detector.setReleaseTime (100);
    // Fills the window exactly once: 100 cells of 0.25 / 100, whose sum is the level.
    feedConstant (detector, 0.5, 100);
    EXPECT_NEAR (detector.level(), 0.25, 1e-15);

    // The old cells keep their values, still scaled for 100, so the level stays at 0.25 instead of
    // halving at the moment the window doubles.
    detector.setReleaseTime (200);
    const auto cells = detector.ringCells();
    ASSERT_EQ (cells.size(), 200u);
    EXPECT_EQ (std::count (cells.begin(), cells.end(), 0.25 / 100), 100);
    EXPECT_EQ (std::count (cells.begin(), cells.end(), 0.0), 100);
    EXPECT_NEAR (detector.level(), 0.25, 1e-15);

    detector.setReleaseTime (50); // the window never shrinks
    EXPECT_EQ (detector.ringCells().size(), 200u);
    detector.setReleaseTime (1e9); // nor grows past the room made at set-up
    EXPECT_EQ (detector.ringCells().size(), 400u);

    detector.reserveRing (pool, 100); // a new set-up starts an empty window in the room it has
    EXPECT_EQ (detector.ringCells().size(), 0u);
    EXPECT_EQ (detector.ringCapacity(), 400);
    detector.clear();
    detector.setReleaseTime (400);
    // The room was used before, so the cells have to come back zeroed; values of the earlier
    // window would show up as a level without any input.
    EXPECT_EQ (std::count (detector.ringCells().begin(), detector.ringCells().end(), 0.0), 400);
    EXPECT_EQ (detector.level(), 0.0);
}

TEST (EnvelopeDetector, WindowWithoutCellsDetectsNothing)
{
    // reserveRing is left out on purpose: type 30 then has no cells to average over, and its level
    // has to stay 0.
    EnvelopeDetector detector;
    setTimes (detector, 30, 10, 10);
    feedConstant (detector, 0.5, 20);
    EXPECT_EQ (detector.level(), 0.0);
}

TEST (EnvelopeDetector, RingRoomIsCapped)
{
    auto pool = makeCounted<MemoryPool>();
    EnvelopeDetector detector;
    // The result tells whether the request was cut: 1000 cells fit, while one cell above the
    // maximum is cut to the maximum.
    EXPECT_FALSE (detector.reserveRing (pool, 1000));
    EXPECT_TRUE (detector.reserveRing (pool, EnvelopeDetector::maxRingCells + 1));
    EXPECT_EQ (detector.ringCapacity(), EnvelopeDetector::maxRingCells);
}

// Every type settles on a constant input at the input's magnitude, or at
// its square for the mean-square types; the off types stay at 0.
TEST (EnvelopeDetector, EveryTypeSettlesOnAConstantInput)
{
    auto pool = makeCounted<MemoryPool>();
    const std::vector<int16_t> squareTypes {1, 4, 8, 15, 16, 17, 18, 19, 30, 31};
    for (int16_t type = -1; type <= 35; ++type)
    {
        EnvelopeDetector detector;
        detector.setType (type);
        detector.setShape (3, 0.0, 0.0, 1.0, std::exp (-1.0 / 3));
        detector.reserveRing (pool, 8);
        detector.clear();
        detector.resetTracker (0, 0);
        detector.setAttackTime (3);
        detector.setReleaseTime (8);
        // The input is negative so that a type that lost the magnitude would settle at -0.5. 2000
        // samples are 250 release times, which leaves nothing measurable of the start from 0.
        feedConstant (detector, -0.5, 2000);

        double expected = 0.5;
        if (type == 9 || type < 0 || type > 33)
            expected = 0.0;
        else if (std::count (squareTypes.begin(), squareTypes.end(), type) > 0)
            expected = 0.25;
        EXPECT_NEAR (detector.level(), expected, 1e-12) << "type " << type;
    }
}

TEST (EnvelopeDetector, ChainStagesFollowTheEntryStage)
{
    // Type 20: s1 jumps to a rise and decays with the release; s0 follows
    // s1 one pole later: s0(n) = c^n (1 + n (1 - c)) after a drop from 1.
    const double release = 21.714724095162594;
    // The release is 100 / ln (100), so that c to the power of 100 is 0.01: the entry stage falls
    // to a hundredth in exactly 100 samples.
    const double c = std::exp (-1.0 / release);
    EnvelopeDetector detector;
    setTimes (detector, 20, 1, release);
    // Has to come after setTimes, as the time setters write the same two coefficients.
    detector.setCoefficients (0.0, c); // s0 follows a rise at once
    feedConstant (detector, 1.0, 5);
    ASSERT_EQ (detector.level(), 1.0);
    feedConstant (detector, 0.0, 100);
    // After 100 zeros the entry stage is at 0.01 and the level, one pole behind it, still at 0.01
    // * (1 + 100 * 0.045) = 0.055.
    EXPECT_NEAR (detector.stateValue (1), std::pow (c, 100), 1e-12);
    EXPECT_NEAR (detector.stateValue (1), 0.01, 1e-12);
    EXPECT_NEAR (detector.level(), std::pow (c, 100) * (1 + 100 * (1 - c)), 1e-12);
}

TEST (EnvelopeDetector, FirstStageOfType33FollowsARiseAtOnce)
{
    const double a = std::exp (-1.0 / 50);
    for (const int16_t type : {int16_t (7), int16_t (33)})
    {
        EnvelopeDetector detector;
        detector.setType (type);
        detector.setShape (2, 0.0, 0.0, 1.0, 0.0);
        detector.clear();
        detector.setAttackTime (50);
        detector.setReleaseTime (50);
        feedConstant (detector, 1.0, 1);
        // With a = 0.9802, type 7 moves its entry stage to 0.0198 on the first sample and type 33
        // moves it to 1. The output stage then takes 1 - a of that, which gives 0.00039 and
        // 0.0198.
        const double first = type == 33 ? 1.0 : 1.0 - a;
        EXPECT_DOUBLE_EQ (detector.stateValue (1), first) << "type " << type;
        EXPECT_NEAR (detector.level(), first * (1.0 - a), 1e-15) << "type " << type;
    }
}

TEST (EnvelopeDetector, SoftKneeWithoutKneeIsAMaximumAndMinimumSmoother)
{
    const double a = std::exp (-1.0 / 10);
    const double c = std::exp (-1.0 / 30);
    EnvelopeDetector detector;
    detector.setType (31);
    detector.setShape (1, 0.0, 0.0, 1.0, 0.0);
    detector.clear();
    detector.setAttackTime (10);
    detector.setReleaseTime (30);
    // Ten samples are one attack time and the 30 below one release time: the level climbs to
    // 0.6321 and falls back to 0.6321 * 0.3679 = 0.2325.
    feedConstant (detector, 1.0, 10);
    EXPECT_NEAR (detector.level(), 1.0 - std::pow (a, 10), 1e-12);
    const double top = detector.level();
    feedConstant (detector, 0.0, 30);
    EXPECT_NEAR (detector.level(), top * std::pow (c, 30), 1e-12);
}

TEST (EnvelopeDetector, Type32HoldsItsFirstStageWithTheHoldCoefficient)
{
    const double hold = 0.5;
    EnvelopeDetector detector;
    detector.setType (32);
    detector.setShape (2, 0.0, 0.0, 1.0, hold);
    detector.clear();
    detector.setAttackTime (20);
    detector.setReleaseTime (20);
    feedConstant (detector, 0.8, 1);
    EXPECT_DOUBLE_EQ (detector.stateValue (1), 0.8);
    // The three zeros give 0.8 * 0.5 * 0.5 * 0.5 = 0.1. Neither time of 20 samples has a part in
    // this stage; the last argument of setShape alone sets its decay.
    feedConstant (detector, 0.0, 3);
    EXPECT_DOUBLE_EQ (detector.stateValue (1), 0.8 * hold * hold * hold);
}

TEST (EnvelopeDetector, MoreThanSixStagesCountAsSixAndStayFinite)
{
    for (const int16_t type : {int16_t (7), int16_t (31), int16_t (32), int16_t (33)})
    {
        EnvelopeDetector detector;
        detector.setType (type);
        // The stage count has to be cut before it is used to walk the states, which number far
        // fewer than 100. The knee and hold values are not zero, so the noise goes through those
        // paths as well.
        detector.setShape (100, 0.1, 0.5, 1.0, 0.9);
        detector.clear();
        detector.setAttackTime (4);
        detector.setReleaseTime (4);
        std::mt19937 random (3);
        std::uniform_real_distribution<double> sample (-1.0, 1.0);
        for (int i = 0; i < 500; ++i)
        {
            const double x = sample (random);
            detector.process (&x, 1);
        }
        for (int32_t i = 0; i < EnvelopeDetector::maxStages; ++i)
            EXPECT_TRUE (std::isfinite (detector.stateValue (i))) << "type " << type;
        EXPECT_GT (detector.level(), 0.0) << "type " << type;
    }
}

TEST (EnvelopeDetector, CoefficientsStayWithinZeroAndOne)
{
    EnvelopeDetector detector;
    setTimes (detector, 0, 0.0, -5.0); // below one sample counts as one
    EXPECT_DOUBLE_EQ (detector.attackCoefficient(), std::exp (-1.0));
    EXPECT_DOUBLE_EQ (detector.releaseCoefficient(), std::exp (-1.0));
    // Outside 0 to 1 the recurrence would overshoot or grow, so values are cut to the nearer end.
    detector.setCoefficients (1.5, -0.2);
    EXPECT_EQ (detector.attackCoefficient(), 1.0);
    EXPECT_EQ (detector.releaseCoefficient(), 0.0);
    // NaN would pass a plain comparison with the limits and then stay in the level for good; it
    // becomes 0, and the valid second argument is still taken.
    detector.setCoefficients (std::nan (""), 0.75);
    EXPECT_EQ (detector.attackCoefficient(), 0.0);
    EXPECT_EQ (detector.releaseCoefficient(), 0.75);

    setTimes (detector, 2, 1e30, 0.0); // a huge hold saturates instead of overflowing
    EXPECT_EQ (detector.holdLength(), std::numeric_limits<int32_t>::max());
    // A window has at least one sample: half a sample must not become a length of 0, which a
    // countdown could never reload from.
    setTimes (detector, 2, 0.5, 0.0);
    EXPECT_EQ (detector.holdLength(), 1);
}

// The one-stage detectors written out sample by sample: the level's
// recurrence and the rise/fall runs as the follower's timing outputs read
// them. A detector fed in blocks of any size must match it exactly.
struct OneStageReference
{
    int type = 0;
    double attack = 0.0, release = 0.0;
    // The countdown starts at 1, so the very first sample opens a window and publishes an empty
    // maximum of 0.
    int holdLength = 1, countdown = 1;
    // windowMax gathers the window in progress, held is the maximum of the window before it, and
    // input is the value the level was last led towards.
    double windowMax = 0.0, held = 0.0, level = 0.0, input = 0.0;
    bool rising = false;
    int64_t riseRun = 0, fallRun = 0, chargeCount = 0, minRise = 0, minFall = 0;

    // previous is the level before the step, not the input before it: a rise means that the input
    // lies above the level. The step that turns the direction is not counted, so six rising steps
    // from rest give a run of 5.
    void track (double x, double previous)
    {
        if (x > previous)
        {
            if (rising)
                ++riseRun;
            else
            {
                // A short fall leaves the rise run as it was, so the rise goes on counting through
                // a dip; only a fall run above the minimum starts it again at 0.
                if (fallRun > minFall)
                    riseRun = 0;
                rising = true;
            }
            // With minimums of 5 and 9 and a low level, a rise from rest first counts the charge
            // to 6 by the last lines of this method. The seventh step has a run of 6, and from
            // there the charge is a copy of the run. The return keeps such a step from being
            // counted twice.
            if (riseRun > minRise && previous < 0.9)
            {
                chargeCount = riseRun;
                return;
            }
        }
        else if (x < previous)
        {
            if (rising)
            {
                // The mirror of the rise: a blip too short to count lets the fall run go on from
                // where it stood.
                if (riseRun > minRise)
                    fallRun = 0;
                rising = false;
            }
            else
                ++fallRun;
        }
        else
        {
            // Equal values end up here, and NaN too, since both comparisons fail for it. The
            // direction and both runs stay as they are.
            ++chargeCount;
            return;
        }
        // Reached by falling steps and by rises that were not copied. The charge goes on counting
        // until the fall run reaches its minimum and then stands still.
        if (fallRun < minFall)
            ++chargeCount;
    }

    // track has to see the level of the step before, and the new level depends on the direction
    // track decides; the two cannot change places.
    void step (double x)
    {
        if (type == 2)
        {
            // The finished window is published before the current sample is taken in, so the
            // sample at a boundary belongs to the new window and is not heard until that one ends.
            if (--countdown == 0)
            {
                countdown = holdLength;
                held = windowMax;
                windowMax = 0.0;
            }
            windowMax = std::max (windowMax, std::abs (x));
            input = held;
            track (held, level);
            // Type 2 has no attack: a rise jumps to the held peak and a fall decays towards it.
            level = rising ? held : (level - held) * release + held;
            return;
        }
        input = type == 1 || type == 4 ? x * x : std::abs (x);
        track (input, level);
        // The form of the expression matters. The tests compare doubles for equality, and a
        // rearranged formula that is equal on paper can round differently in the last bit.
        level = (level - input) * (rising ? attack : release) + input;
    }
};

TEST (EnvelopeDetector, OneStageTypesFedInBlocksOfAnySizeFollowTheRecurrenceExactly)
{
    // Noise with held stretches (equal inputs), silence and full-scale steps.
    std::mt19937 random (11);
    std::uniform_real_distribution<double> sample (-1.0, 1.0);
    std::vector<double> x (6000);
    // The middle 500 of every 1500 samples switch between 0 and 0.5 each 97 samples. The others
    // are noise scaled by 0 to 6, so levels pass the 0.9 ceiling of the charge count and every
    // seventh of those samples is 0.
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = (n / 500) % 3 == 1 ? 0.5 * static_cast<double> ((n / 97) % 2) : sample (random) * static_cast<double> (n % 7);
    for (const int16_t type : {int16_t (0), int16_t (1), int16_t (2), int16_t (3), int16_t (4), int16_t (5), int16_t (6)})
        for (const int32_t block : {1, 7, 16, 333})
        {
            EnvelopeDetector detector;
            setTimes (detector, type, 37, 211);
            // The two minimums have to match minRise and minFall below, or the runs drift apart.
            detector.resetTracker (5, 9);
            OneStageReference reference;
            reference.type = type;
            reference.attack = std::exp (-1.0 / 37);
            reference.release = std::exp (-1.0 / 211);
            reference.holdLength = type == 2 ? 37 : 1;
            reference.minRise = 5;
            reference.minFall = 9;
            for (size_t start = 0; start < x.size(); start += static_cast<size_t> (block))
            {
                // The last block may be shorter: blocks of 333 leave 6 of the 6000 samples.
                const auto count = static_cast<int32_t> (std::min<size_t> (static_cast<size_t> (block), x.size() - start));
                // The detector takes the block in one go and the reference takes it sample by
                // sample; their states are compared where the block ends.
                detector.process (&x[start], count);
                for (size_t n = start; n < start + static_cast<size_t> (count); ++n)
                    reference.step (x[n]);
                const ChargeTracker& runs = detector.chargeTracker();
                ASSERT_EQ (detector.level(), reference.level) << "type " << type << " block " << block << " at " << start;
                ASSERT_EQ (detector.input(), reference.input) << "type " << type << " block " << block;
                ASSERT_EQ (detector.isRising(), reference.rising) << "type " << type << " block " << block;
                ASSERT_EQ (runs.isRising(), reference.rising);
                ASSERT_EQ (runs.riseRun(), reference.riseRun) << "type " << type << " block " << block;
                ASSERT_EQ (runs.fallRun(), reference.fallRun) << "type " << type << " block " << block;
                ASSERT_EQ (runs.chargeCount(), reference.chargeCount) << "type " << type << " block " << block;
            }
        }
}

TEST (EnvelopeDetector, OneStageTypesSteppedAsLanesFollowTheRecurrenceExactly)
{
    // Seven lanes, one per one-stage type, each with its own input, times and
    // peak-hold window (two windows shorter than a stretch of 16, one of a
    // single sample), the lanes stepped alone in some blocks and one by one
    // in others (state handed between the two).
    std::mt19937 random (23);
    std::uniform_real_distribution<double> sample (-1.0, 1.0);
    constexpr size_t lanes = 7;
    const std::vector<double> holds {37, 1, 5, 37, 12, 16, 9};
    std::vector<std::vector<double>> x (lanes, std::vector<double> (5000));
    for (size_t k = 0; k < lanes; ++k)
        for (size_t n = 0; n < x[k].size(); ++n)
            x[k][n] = (n / 400 + k) % 3 == 1 ? 0.5 * static_cast<double> ((n / 89) % 2) : sample (random) * static_cast<double> ((n + k) % 5);
    for (const int32_t block : {1, 7, 16, 333})
    {
        // Sized once and never grown, so the pointers collected in laneDetectors stay valid.
        std::vector<EnvelopeDetector> detectors (lanes);
        std::vector<OneStageReference> references (lanes);
        std::vector<EnvelopeDetector*> laneDetectors;
        for (size_t k = 0; k < lanes; ++k)
        {
            const auto type = static_cast<int16_t> (k);
            // Times differ from lane to lane, 20 to 62 samples of attack and 150 to 336 of
            // release, so a coefficient used in the wrong lane shows up as a wrong level.
            const double attack = 20.0 + 7.0 * static_cast<double> (k);
            const double release = 150.0 + 31.0 * static_cast<double> (k);
            setTimes (detectors[k], type, type == 2 ? holds[k] : attack, release);
            detectors[k].resetTracker (5, 9);
            ASSERT_TRUE (detectors[k].stepsAsLane());
            references[k].type = type;
            references[k].attack = std::exp (-1.0 / (type == 2 ? holds[k] : attack));
            references[k].release = std::exp (-1.0 / release);
            references[k].holdLength = type == 2 ? static_cast<int> (holds[k]) : 1;
            laneDetectors.push_back (&detectors[k]);
        }
        for (size_t start = 0, round = 0; start < x[0].size(); start += static_cast<size_t> (block), ++round)
        {
            const auto count = static_cast<int32_t> (std::min<size_t> (static_cast<size_t> (block), x[0].size() - start));
            std::vector<const double*> samples;
            for (size_t k = 0; k < lanes; ++k)
                samples.push_back (&x[k][start]);
            // Every fifth round steps the detectors one by one. For blocks of 333 those are rounds
            // 4, 9 and 14, so state passes from lanes to single steps and back several times.
            if (round % 5 == 4)
                for (size_t k = 0; k < lanes; ++k)
                    detectors[k].process (samples[k], count);
            else
                EnvelopeDetector::processLanes (laneDetectors, samples, count);
            for (size_t k = 0; k < lanes; ++k)
            {
                for (size_t n = start; n < start + static_cast<size_t> (count); ++n)
                    references[k].step (x[k][n]);
                // Runs and charge counts are left out here: the references keep minimums of 0
                // while the trackers got 5 and 9. The direction does not depend on the minimums,
                // so the level can still be compared exactly.
                ASSERT_EQ (detectors[k].level(), references[k].level) << "type " << k << " block " << block << " at " << start;
                ASSERT_EQ (detectors[k].input(), references[k].input) << "type " << k << " block " << block;
                ASSERT_EQ (detectors[k].isRising(), references[k].rising) << "type " << k << " block " << block;
                ASSERT_EQ (detectors[k].chargeTracker().isRising(), references[k].rising);
                ASSERT_EQ (detectors[k].heldPeak(), references[k].held) << "type " << k << " block " << block;
            }
        }
    }
    EnvelopeDetector multiStage;
    multiStage.setType (7);
    EXPECT_FALSE (multiStage.stepsAsLane());
}

// Silence after sound, stepped by the silence paths, against the reference
// recurrence stepped over zeros sample by sample: every one-stage type, its
// level falling all the way to 0 (flush-to-zero on, as on the audio
// thread) and then resting, peak holds whose windows end inside and
// outside the calls, alone (charge counts kept) and as lanes.
TEST (EnvelopeDetector, SilenceStepsAsTheRecurrenceOverZeros)
{
    // Without flushing, the decay would get stuck just above 0: the smallest subnormal times 0.61
    // rounds back to itself. It covers the reference too, which runs on the same thread.
    dsp::ScopedNoDenormals noDenormals;
    std::mt19937 random (41);
    std::uniform_real_distribution<double> sample (-1.0, 1.0);
    constexpr size_t lanes = 7;
    const std::vector<double> holds { 13, 1, 5, 13, 12, 16, 9 };
    for (const bool asLanes : { false, true })
        for (const int32_t block : { 1, 16, 333, 4000 })
        {
            std::vector<EnvelopeDetector> detectors (lanes);
            std::vector<OneStageReference> references (lanes);
            std::vector<EnvelopeDetector*> laneDetectors;
            for (size_t k = 0; k < lanes; ++k)
            {
                const auto type = static_cast<int16_t> (k);
                const double attack = 3.0 + static_cast<double> (k);
                const double release
                    = 2.0 + 0.5 * static_cast<double> (k); // short: a level reaches 0 within a few thousand steps
                setTimes (detectors[k], type, type == 2 ? holds[k] : attack, release);
                detectors[k].resetTracker (5, 9);
                ASSERT_TRUE (detectors[k].passesSilence ());
                references[k].type = type;
                references[k].attack = std::exp (-1.0 / (type == 2 ? holds[k] : attack));
                references[k].release = std::exp (-1.0 / release);
                references[k].holdLength = type == 2 ? static_cast<int> (holds[k]) : 1;
                references[k].minRise = 5;
                references[k].minFall = 9;
                laneDetectors.push_back (&detectors[k]);
            }
            // Later rounds start from a rested detector, so they also check that the silence paths
            // leave the direction, the runs and the place in the hold window as process needs
            // them.
            for (int round = 0; round < 3; ++round)
            {
                // Sound, then silence long enough to reach 0 and rest there.
                std::vector<std::vector<double>> sound (lanes, std::vector<double> (300));
                for (size_t k = 0; k < lanes; ++k)
                {
                    for (double& x : sound[k])
                        x = sample (random);
                    detectors[k].process (sound[k].data (), 300);
                    for (const double x : sound[k])
                        references[k].step (x);
                }
                // The slowest release is 5 samples, for type 6. From a level of at most 1 it takes
                // about 708 * 5 = 3540 steps to fall below the smallest normal double, so the rest
                // of the 12000 is spent at 0. With blocks of 4000 the first call covers the whole
                // decay and the next two start at rest.
                for (int32_t done = 0; done < 12000; done += block)
                {
                    // One call steps all seven lanes, so it stands outside the loop over them.
                    if (asLanes)
                        EnvelopeDetector::passSilenceLanes (laneDetectors, block);
                    for (size_t k = 0; k < lanes; ++k)
                    {
                        if (!asLanes)
                            detectors[k].passSilence (block);
                        for (int32_t n = 0; n < block; ++n)
                            references[k].step (0.0);
                        const auto& r = references[k];
                        ASSERT_EQ (detectors[k].level (), r.level) << "type " << k << " block " << block << " at " << done;
                        ASSERT_EQ (detectors[k].input (), r.input) << "type " << k << " block " << block;
                        ASSERT_EQ (detectors[k].isRising (), r.rising) << "type " << k << " block " << block;
                        ASSERT_EQ (detectors[k].heldPeak (), r.held) << "type " << k << " block " << block;
                        // The lane path is held to the level, the input, the direction and the
                        // held peak, but not to the runs and the charge count.
                        if (!asLanes)
                        {
                            ASSERT_EQ (detectors[k].chargeTracker ().riseRun (), r.riseRun) << "type " << k;
                            ASSERT_EQ (detectors[k].chargeTracker ().fallRun (), r.fallRun) << "type " << k;
                            ASSERT_EQ (detectors[k].chargeTracker ().chargeCount (), r.chargeCount) << "type " << k;
                        }
                    }
                }
                // Makes sure that the rounds did reach the resting state and did not just compare
                // two decays.
                for (size_t k = 0; k < lanes; ++k)
                    EXPECT_EQ (detectors[k].level (), 0.0) << "type " << k << ": the silence was long enough to reach 0";
            }
        }
}

TEST (SmoothLimits, KneeRoundsTheCornerAndZeroKneeIsExact)
{
    // Two equal inputs have to come back unchanged whatever the knee.
    for (const double knee : {0.0, 0.01, 0.5, 3.0})
    {
        EXPECT_DOUBLE_EQ (smoothMax (1, 1, knee), 1.0) << knee;
        EXPECT_DOUBLE_EQ (smoothMin (1, 1, knee), 1.0) << knee;
    }
    EXPECT_EQ (smoothMax (0, 1, 0), 1.0);
    EXPECT_EQ (smoothMin (0, 1, 0), 0.0);
    EXPECT_EQ (smoothMax (0.25, -2, -1), 0.25); // a negative knee counts as none
    // With a knee the two stay between the plain limits' mean and the limits.
    EXPECT_DOUBLE_EQ (smoothMax (0, 1, 1), (std::sqrt (2.0) - 1 + 1) / 2);
    // The two results are 0.7071 and 0.2929. They lie equally far from the mean of 0.5 and add up
    // to 1, the sum of the inputs.
    EXPECT_DOUBLE_EQ (smoothMin (0, 1, 1), (1 - (std::sqrt (2.0) - 1)) / 2);
}

} // namespace envelope_detector_test
