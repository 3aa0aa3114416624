/*
 * Both directions share one known value per port, so a report that matches the host's last event
 * is not written, and an event that matches the last report written is not a move.
 */
#include "lv2/ui/ControlPortSync.h"

#include <cmath>

namespace zorvan_lv2
{

ControlPortSync::ControlPortSync (const std::array<uint32_t, parameterCount>& reportCounts)
    : seenCounts (reportCounts)
{
    // NaN marks a port still unknown; it equals no float, so the first report passes the repeat
    // test.
    portValues.fill (std::nanf (""));
}

bool ControlPortSync::takeReport (uint32_t parameter, uint32_t count, float value)
{
    if (parameter >= parameterCount || count == seenCounts[parameter])
        return false;
    // Kept before the value is tested, so a dropped report is not looked at again.
    seenCounts[parameter] = count;
    if (std::isnan (value) || value == portValues[parameter])
        return false;
    ownWrites.note (parameter, value);
    portValues[parameter] = value;
    return true;
}

bool ControlPortSync::takePortEvent (uint32_t parameter, float value)
{
    if (parameter >= parameterCount || std::isnan (value))
        return false;
    float& known = portValues[parameter];
    if (std::isnan (known))
    {
        known = value; // the host's value as the panel opens
        return false;
    }
    if (ownWrites.takeEcho (parameter, value))
    {
        known = value;
        return false;
    }
    if (value == known)
        return false;
    known = value;
    ownWrites.forget (parameter);
    return true;
}

float ControlPortSync::portValue (uint32_t parameter) const
{
    return parameter < parameterCount ? portValues[parameter] : std::nanf ("");
}

} // namespace zorvan_lv2
