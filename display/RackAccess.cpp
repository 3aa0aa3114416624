/*
 * Routes host parameter reads and writes through the rack by property id, keeping NaN and infinity
 * out both ways, and switches control banks engine by engine.
 */
#include "display/RackAccess.h"

#include <cmath>

double readHostParameter (RackAccess& rack, int32_t parameter)
{
    PropertyArgs args {parameter, 0};
    const double value = rack.getDouble (hostParameterReadId, &args);
    return std::isfinite (value) ? value : 0.0;
}

void pushHostParameter (RackAccess& rack, int32_t parameter, double value)
{
    if (! std::isfinite (value))
        return; // a host parameter never receives NaN or infinity
    PropertyArgs args {parameter, 0};
    rack.setDouble (hostParameterWriteId, value, &args);
}

void switchControlBanks (RackAccess& rack, int32_t firstControl, int32_t lastControl, bool bankOne)
{
    const int32_t engines = rack.engineCount();
    for (int32_t engine = 0; engine < engines; ++engine)
    {
        if (rack.isDead (engine))
            continue;
        // Both ends are included: 3 to 5 switches three controls, and a last below the first
        // switches none.
        for (int32_t control = firstControl; control <= lastControl; ++control)
            rack.selectControlBank (engine, control, bankOne);
    }
}
