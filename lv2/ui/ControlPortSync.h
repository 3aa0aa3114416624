// ControlPortSync: the panel's side of the host's control ports, one per
// host parameter: which of the effect's automation reports go to the host
// as port writes, and which of the host's port events are its own moves for
// the effect to take.
// - A report (a count and a value per parameter, as PanelAccess gives them)
//   is written when its count moved since the last look and its value is
//   not the port's already; the value is noted as our own write first.
// - A port event is the host's move unless it hands back one of our writes
//   (hosts that report every control change to their UI do, often after
//   the panel has moved on: taken as an echo, never as a move that would
//   set the effect back during a drag) or repeats the port's value. The
//   first value of each port is the host's value as the panel opens, not a
//   move: after a restore the effect's state, not the port, decides what
//   plays.
// Reports from before the panel opened (the counts it starts with) are not
// written: the panel's moves are the ones it shows.
// Threads: [ui] only.
#pragma once

#include "lv2/PortEchoes.h"
#include "lv2/PortLayout.h"

#include <array>
#include <cstdint>

namespace zorvan_lv2
{

class ControlPortSync
{
public:
    static constexpr uint32_t parameterCount = ports::parameterCount;

    explicit ControlPortSync (const std::array<uint32_t, parameterCount>& reportCounts);

    // The effect's report for parameter (its count so far and its last
    // value): true when value is to be written to the host's port.
    bool takeReport (uint32_t parameter, uint32_t count, float value);

    // The host's port event for parameter: true when it is the host's move,
    // which the effect's parameter is to take.
    bool takePortEvent (uint32_t parameter, float value);

    float portValue (uint32_t parameter) const; // as far as we know it (NaN: not yet)

private:
    std::array<uint32_t, parameterCount> seenCounts; // the effect's reports already looked at
    std::array<float, parameterCount> portValues; // the host's value of each port as we know it
    PortEchoes<parameterCount> ownWrites; // our writes the host may hand back
};

} // namespace zorvan_lv2
