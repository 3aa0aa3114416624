// PropertyId and PropertyArgs: the address of one typed property operation
// of a processing core (get or set a double, bool, long, short, int or text,
// or run a command). The record is defined here, below every layer that
// passes it: the cores serve it, the rack routes it, the display and the
// host-shell exports fill it.
#pragma once

#include <cstdint>

using PropertyId = int32_t; // 0 to 298; an id an operation does not list is not served

// The two indices of a property call, passed by pointer (null for ids without
// an index). Ids that address a module, slot or stage read the low 16 bits
// of each as a signed 16-bit number; ids that address a control, a library
// location or a list entry read first as a 32-bit number. The rack may
// change the record during a call (it offsets first by an engine's slot
// base) and restores it before it returns.
struct PropertyArgs
{
    int32_t first = 0;
    int32_t second = 0;
};
