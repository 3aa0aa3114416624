// ProcessTimes: the lengths of process calls as a histogram of whole
// microseconds (up to 200 ms; longer calls count in the last bin and in the
// largest), so that the audio thread records a call without allocating.
// Threads: record from one thread; read after it has stopped.
#pragma once

#include <cstdint>
#include <vector>

namespace host
{

class ProcessTimes
{
public:
    static constexpr int32_t bins = 200000;

    ProcessTimes() : counts (bins, 0) {}

    void record (double microseconds);
    int64_t calls() const { return total; }
    double largestMicroseconds() const { return largest; }
    // The smallest length that fraction (0..1) of the calls do not exceed,
    // to the microsecond (0 without calls).
    double quantileMicroseconds (double fraction) const;

private:
    std::vector<int64_t> counts;
    int64_t total = 0;
    double largest = 0.0;
};

} // namespace host
