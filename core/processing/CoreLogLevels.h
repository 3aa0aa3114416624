// The log levels several of the processing core's sources use, in one
// place, so that the sources can share a translation unit.
#pragma once

#include <cstdint>

namespace core_log_levels
{
inline constexpr int16_t errorLevel = 1;   // errors, always written
inline constexpr int16_t rateLogLevel = 2; // rate changes of host and programs
} // namespace core_log_levels
