// The clocks the benchmarks read, in seconds: the calling thread's CPU,
// the whole process's CPU and the monotonic wall clock.
#pragma once

#include <time.h>

namespace bench_support
{

inline double clockSeconds (clockid_t clock)
{
    timespec now {};
    clock_gettime (clock, &now);
    return static_cast<double> (now.tv_sec) + 1e-9 * static_cast<double> (now.tv_nsec);
}

inline double threadCpuSeconds () { return clockSeconds (CLOCK_THREAD_CPUTIME_ID); }
inline double processCpuSeconds () { return clockSeconds (CLOCK_PROCESS_CPUTIME_ID); }
inline double monotonicSeconds () { return clockSeconds (CLOCK_MONOTONIC); }

} // namespace bench_support
