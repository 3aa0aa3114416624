// Screens for the display's tests: a blink clock of one second on and one
// off, read at fixed times, so a test decides the blink phase.
#pragma once

#include "display/lcd/LcdScreen.h"
#include "foundation/BlinkClock.h"
#include "foundation/CountedRef.h"

#include <cstdint>

inline constexpr double secondsPerDay = 86400.0;

// pi radians per second: sin (t * rate) is positive for one second, then negative for one.
inline CountedRef<BlinkClock> makeTestBlinkClock()
{
    auto clock = makeCounted<BlinkClock>();
    clock->rate = 3.141592653589793 * secondsPerDay;
    clock->start = 0.0;
    return clock;
}

inline double daysWhileBlinkIsOn() { return 0.5 / secondsPerDay; }
inline double daysWhileBlinkIsOff() { return 1.5 / secondsPerDay; }

// The default display: 58 x 14 with a 49 x 3 extra area, blink on unless asked.
inline CountedRef<LcdScreen> makeTestScreen (int16_t columns = 58, int16_t rows = 14, int16_t extraWidth = 49,
                                             int16_t extraRows = 3, LcdScreen::DaysClock days = daysWhileBlinkIsOn)
{
    return makeCounted<LcdScreen> (makeTestBlinkClock(), columns, rows, extraWidth, extraRows, days);
}
