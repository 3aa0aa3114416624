// ChargeTracker: counts how long an envelope detector's input has been
// rising and falling. A run in one direction only counts as a change once
// it has lasted longer than its minimum, so short wiggles neither reset
// the other run nor flip the direction; a fast rise from a low level
// copies its run into the charge count. The follower reads the three
// counters for its timing outputs.
// Owner: one EnvelopeDetector; [audio] only, no allocation.
#pragma once

#include <cstdint>

// A rise from this level or above is not fast enough to count as a charge.
inline constexpr double chargeFastRiseCeiling = 0.9;

class ChargeTracker
{
public:
    // Not rising, every count and the last level 0; the minima are kept.
    void reset (int64_t minRiseSamples, int64_t minFallSamples);

    // One step with the detector input x against the current level; returns
    // the rising flag. A level of 0.9 or more never counts as a fast rise.
    bool track (double x, double level);

    // The same decision against a prediction: v plus overshoot * (v - the
    // last level at which the direction held) when that stays in
    // 0..limit, steered by 0.99 of the predicted part. Adds the predicted
    // overshoot to v.
    bool trackWithOvershoot (double& v, double level, double overshoot, double predictionShare, double limit);

    // The direction alone, for a detector stepped without its counts.
    void setDirection (bool isRisingNow) { rising = isRisingNow; }
    // samples steps whose input equals the level (track's "nothing moved").
    void holdFor (int64_t samples) { chargeCountSamples += samples; }

    bool isRising() const { return rising; }
    int64_t riseRun() const { return riseRunSamples; }
    int64_t fallRun() const { return fallRunSamples; }
    int64_t chargeCount() const { return chargeCountSamples; }

private:
    bool chargeOnFastRise (double level); // true when it copied the rise run
    void startRise();
    void startFall();
    void countWhileFallIsShort();

    bool rising = false;
    double lastLevel = 0.0;          // level of the last step that did not move (overshoot prediction)
    int64_t riseRunSamples = 0;      // samples of the current or last rise
    int64_t fallRunSamples = 0;      // samples of the current or last fall
    int64_t chargeCountSamples = 0;  // a copied rise run, counted on while nothing changes
    int64_t minRise = 0;             // a rise longer than this counts ("MINCHARGEATTACK", samples)
    int64_t minFall = 0;             // a fall longer than this counts ("MINCHARGERELEASE", samples)
};

// Inline: the detectors call these once per sample.

inline bool ChargeTracker::chargeOnFastRise (double level)
{
    if (riseRunSamples > minRise && level < chargeFastRiseCeiling)
    {
        chargeCountSamples = riseRunSamples;
        return true;
    }
    return false;
}

inline void ChargeTracker::startRise()
{
    // A fall that lasted long enough ends the previous rise for good.
    if (fallRunSamples > minFall)
        riseRunSamples = 0;
    rising = true;
}

inline void ChargeTracker::startFall()
{
    if (riseRunSamples > minRise)
        fallRunSamples = 0;
    rising = false;
}

inline void ChargeTracker::countWhileFallIsShort()
{
    if (fallRunSamples < minFall)
        ++chargeCountSamples;
}

inline bool ChargeTracker::track (double x, double level)
{
    const double difference = x - level;
    if (difference > 0.0)
    {
        if (rising)
            ++riseRunSamples;
        else
            startRise();
        if (chargeOnFastRise (level))
            return rising;
    }
    else if (difference < 0.0)
    {
        if (rising)
            startFall();
        else
            ++fallRunSamples;
    }
    else
    {
        // Equal, or not a number: nothing moved.
        ++chargeCountSamples;
        return rising;
    }
    countWhileFallIsShort();
    return rising;
}
