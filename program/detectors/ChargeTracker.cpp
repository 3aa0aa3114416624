/*
 * Follows a value against a level, switching between rise and fall when a prediction made from the
 * value crosses the level. reset starts it in a fall with empty runs.
 */
#include "program/detectors/ChargeTracker.h"

void ChargeTracker::reset (int64_t minRiseSamples, int64_t minFallSamples)
{
    rising = false;
    lastLevel = 0.0;
    riseRunSamples = 0;
    fallRunSamples = 0;
    chargeCountSamples = 0;
    minRise = minRiseSamples;
    minFall = minFallSamples;
}

bool ChargeTracker::trackWithOvershoot (double& v, double level, double overshoot, double predictionShare,
                                        double limit)
{
    // Measured from the level at the last turn. With v 5, lastLevel 4, overshoot 0.5 and limit 10,
    // predicted is 0.5; a share of 0.5 compares 5.25 with the level, yet v leaves as 5.5.
    double predicted = (v - lastLevel) * overshoot;
    if (! (v + predicted <= limit && v + predicted >= 0.0)) // also drops a prediction that is not a number
        predicted = 0.0;
    const double prediction = v + predictionShare * predicted;
    const bool moving = rising ? prediction > level : level > prediction;

    bool charged = false;
    if (rising)
    {
        if (moving)
        {
            ++riseRunSamples;
            charged = chargeOnFastRise (level);
        }
        else
            startFall();
    }
    else
    {
        if (moving)
            ++fallRunSamples;
        else
        {
            startRise();
            charged = chargeOnFastRise (level);
        }
    }
    if (! charged)
        countWhileFallIsShort();
    if (! moving)
        lastLevel = level;
    v += predicted;
    return rising;
}
