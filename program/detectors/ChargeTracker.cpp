#include "program/detectors/ChargeTracker.h"

namespace
{
// A rise from this level or above is not fast enough to count as a charge.
constexpr double fastRiseCeiling = 0.9;
} // namespace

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

bool ChargeTracker::chargeOnFastRise (double level)
{
    if (riseRunSamples > minRise && level < fastRiseCeiling)
    {
        chargeCountSamples = riseRunSamples;
        return true;
    }
    return false;
}

void ChargeTracker::startRise()
{
    // A fall that lasted long enough ends the previous rise for good.
    if (fallRunSamples > minFall)
        riseRunSamples = 0;
    rising = true;
}

void ChargeTracker::startFall()
{
    if (riseRunSamples > minRise)
        fallRunSamples = 0;
    rising = false;
}

void ChargeTracker::countWhileFallIsShort()
{
    if (fallRunSamples < minFall)
        ++chargeCountSamples;
}

bool ChargeTracker::track (double x, double level)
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

bool ChargeTracker::trackWithOvershoot (double& v, double level, double overshoot, double predictionShare,
                                        double limit)
{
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
