// BlinkClock: the shared rate and start time from which every blinking
// cell and lamp derives its state. Made by the instance core; read by any
// thread (the fields do not change after creation).
#pragma once

#include "foundation/FileUtils.h"

#include <cmath>

struct BlinkClock
{
    double rate = 0.0;  // radians per day
    double start = 0.0; // a clockDays() value

    // On in the first half of every period: sin((now - start) * rate) > 0.
    bool isOnAt (double nowDays) const { return std::sin ((nowDays - start) * rate) > 0.0; }
    bool isOn() const { return isOnAt (clockDays()); } // [any]
};
