// The six level meters: envelope followers that the program tick feeds
// (four level meters, then the two pan meters), set up for a meter type.
#include "core/processing/ProcessingCore.h"

#include "foundation/DebugLog.h"

namespace
{

struct MeterShape
{
    int16_t type;
    double attackSeconds;
    double releaseSeconds;
    int32_t stages;
    double firstStageOvershoot;
};

// Meters 4 and 5, the pan meters.
constexpr MeterShape panMeterShape {4, 0.3, 0.3, 1, 0.0};

// Meters 0 to 3.
MeterShape levelMeterShape (int16_t type)
{
    switch (type)
    {
        case 2:
            return {2, 0.06, 0.03, 1, 0.0};
        case 8:
            return {8, 2.0, 0.0, 1, 0.0};
        case 33:
            return {33, 0.3, 0.3, 2, 0.1};
        default:
            return {type, 0.3, 0.3, 1, 0.0};
    }
}

int32_t secondsToSamples (double seconds, int32_t rateHz)
{
    return static_cast<int32_t> (static_cast<double> (rateHz) * seconds);
}

// Unmodulated followers with no source names, both pairs summed whole and
// unit gain; a time of 0 samples counts as one inside the follower.
EvfSettings meterSettings (const MeterShape& shape, int32_t rateHz)
{
    EvfSettings settings;
    settings.minAttackSamples = settings.maxAttackSamples = secondsToSamples (shape.attackSeconds, rateHz);
    settings.minReleaseSamples = settings.maxReleaseSamples = secondsToSamples (shape.releaseSeconds, rateHz);
    settings.attackText = Text ("0");
    settings.releaseText = Text ("0");
    settings.busSourceName = Text ("0");
    settings.attackTimeSourceName = Text ("0");
    settings.releaseTimeSourceName = Text ("0");
    settings.risingGainSourceName = Text ("0");
    settings.fallingGainSourceName = Text ("0");
    settings.filterSourceName = Text ("0");
    settings.balance = -1.0;
    settings.type = shape.type;
    settings.sampleRate = static_cast<double> (rateHz);
    settings.stages = shape.stages;
    settings.overshoot = shape.firstStageOvershoot;
    return settings;
}

} // namespace

void ProcessingCore::setupMeters (int16_t type, bool force)
{
    if (dead)
        return;
    if (force || type != setup.meterType)
    {
        const EvfSettings level = meterSettings (levelMeterShape (type), rate);
        const EvfSettings pan = meterSettings (panMeterShape, rate);
        lockBoth(); // the tick feeds the meters
        try
        {
            for (int32_t m = 0; m < meterFollowerCount; ++m)
                meterFollowers[static_cast<size_t> (m)]->setUp (m < 4 ? level : pan);
        }
        catch (const Text& error)
        {
            logError (Text ("meters not set up: ") + error, 1);
        }
        unlockBoth();
    }
    EventLock::Scoped settings (propertyState.settingsLock);
    setup.meterType = type;
}
