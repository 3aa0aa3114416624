/*
 * Adds up lock wait reports and prints the sums. add merges entries into a map keyed by name and
 * kind; print reads it without clearing, so a later print still covers everything added before.
 * The part is only a label on the lines.
 */
#include "tools/host/LockWaitTotals.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace host
{

void LockWaitTotals::add (const os::LockWaitReport& report)
{
    // Keeps the loop inside the entries array; a negative count adds nothing.
    const int32_t count = std::clamp (report.count, 0, os::LockWaitReport::maxEntries);
    for (int32_t i = 0; i < count; ++i)
    {
        const os::LockWaitReport::Entry& entry = report.entries[i];
        // The length is bounded because a name may fill its array with no terminating zero.
        const std::string name (entry.name, strnlen (entry.name, sizeof entry.name));
        Figures& sum = figures[{name, entry.kind}];
        sum.takes += entry.takes;
        sum.failedTries += entry.failedTries;
        sum.waits += entry.waits;
        sum.totalWaitNanos += entry.totalWaitNanos;
        sum.longestWaitNanos = std::max (sum.longestWaitNanos, entry.longestWaitNanos);
    }
    locksLeftOut += std::max (report.leftOut, 0);
    // The largest figure is kept, not the sum: reports of 2, 5 and 5 give 5, where the locks above
    // would give 12.
    notesLeftOut = std::max (notesLeftOut, report.notesLeftOut);
}

void LockWaitTotals::print (const char* part) const
{
    const std::pair<const std::pair<std::string, uint32_t>, Figures>* longest = nullptr;
    uint64_t waits = 0;
    uint64_t takes = 0;
    for (const auto& lock : figures)
    {
        waits += lock.second.waits;
        takes += lock.second.takes;
        // Locks that never waited are passed over, so longest stays null exactly when waits is 0.
        // On a tie the first in map order stays.
        if (lock.second.waits > 0 && (longest == nullptr || lock.second.longestWaitNanos > longest->second.longestWaitNanos))
            longest = &lock;
    }
    auto kindName = [] (uint32_t kind) { return os::lockKindName (static_cast<os::LockKind> (kind)); };
    if (longest != nullptr)
        std::printf ("lockwait %s longest_ms=%.3f lock=%s(%s) waits=%llu takes=%llu locks=%zu\n", part,
                     double (longest->second.longestWaitNanos) / 1e6, longest->first.first.c_str(), kindName (longest->first.second),
                     static_cast<unsigned long long> (waits), static_cast<unsigned long long> (takes), figures.size());
    else
        std::printf ("lockwait %s longest_ms=0.000 lock=- waits=0 takes=%llu locks=%zu\n", part, static_cast<unsigned long long> (takes),
                     figures.size());
    if (locksLeftOut > 0 || notesLeftOut > 0)
        std::printf ("lockwait %s left_out_locks=%lld left_out_notes=%llu\n", part, static_cast<long long> (locksLeftOut),
                     static_cast<unsigned long long> (notesLeftOut));
    // Map order sorts the lines by name, then kind. Nanoseconds become milliseconds: 1234567
    // prints as 1.235.
    for (const auto& [key, sum] : figures)
        std::printf ("lock %s name=%s kind=%s takes=%llu failed_tries=%llu waits=%llu longest_ms=%.3f total_ms=%.3f\n", part,
                     key.first.c_str(), kindName (key.second), static_cast<unsigned long long> (sum.takes),
                     static_cast<unsigned long long> (sum.failedTries), static_cast<unsigned long long> (sum.waits),
                     double (sum.longestWaitNanos) / 1e6, double (sum.totalWaitNanos) / 1e6);
}

} // namespace host
