// The cost of the audio thread's lock figures: an uncontended acquire and
// release of an EventLock (which also sets the lock's event) on a thread
// that is not marked (one thread-local test per take) and on one marked as
// an audio thread (a probe of the figure table per take), named and unnamed.
// The plug-in's audio thread takes about 30 such locks and events per call.
#include "foundation/EventLock.h"
#include "platform/os/LockWaits.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

void takeAndRelease (benchmark::State& state, bool marked, const char* name)
{
    auto lock = name != nullptr ? std::make_unique<EventLock> (name) : std::make_unique<EventLock>();
    std::unique_ptr<os::AudioThreadScope> mark;
    if (marked)
        mark = std::make_unique<os::AudioThreadScope>();
    for (auto _ : state)
    {
        lock->acquire();
        lock->release();
    }
}

void BM_UnmarkedThread (benchmark::State& state) { takeAndRelease (state, false, "benchLock"); }
void BM_MarkedThreadNamedLock (benchmark::State& state) { takeAndRelease (state, true, "benchLock"); }
void BM_MarkedThreadUnnamedLock (benchmark::State& state) { takeAndRelease (state, true, nullptr); }

} // namespace

BENCHMARK (BM_UnmarkedThread);
BENCHMARK (BM_MarkedThreadNamedLock);
BENCHMARK (BM_MarkedThreadUnnamedLock);
BENCHMARK_MAIN();
