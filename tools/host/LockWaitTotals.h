// LockWaitTotals: a module's reports of the locks its audio thread took and
// waited for (os::LockWaitReport, asked for through vendorSpecific), added
// up per lock name over a part of a run, and printed as lines a script
// reads:
//   lockwait <part> longest_ms=<ms> lock=<name|-> waits=<n> takes=<n> locks=<n>
//   lock <part> name=<name> kind=<lock|event> takes=<n> failed_tries=<n> waits=<n> longest_ms=<ms> total_ms=<ms>
// Threads: one thread adds and prints.
#pragma once

#include "platform/os/LockWaits.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace host
{

class LockWaitTotals
{
public:
    void add (const os::LockWaitReport& report);
    void print (const char* part) const;

    struct Figures
    {
        uint64_t takes = 0;
        uint64_t failedTries = 0;
        uint64_t waits = 0;
        uint64_t totalWaitNanos = 0;
        uint64_t longestWaitNanos = 0;
    };
    // By name and kind.
    const std::map<std::pair<std::string, uint32_t>, Figures>& locks() const { return figures; }

private:
    std::map<std::pair<std::string, uint32_t>, Figures> figures;
    int64_t locksLeftOut = 0;
    uint64_t notesLeftOut = 0;
};

} // namespace host
