// A host keeps the plug-in loaded for a whole session and makes, activates,
// plays and destroys instances of it again and again: nothing may grow per
// cycle (heap bytes in use, threads) once the first cycles have made what
// stays for the process (FFTW's plans, the pools' first blocks). CI counts
// 20 cycles after the warm-up; ZORVAN_LONG_FORMS=1 counts 200 and prints
// the figures. Under the sanitizers (quarantine, growing tables) a few
// cycles run and only the threads count.
#include "tests/clap/ClapTestSupport.h"
#include "tests/support/ProcessCounts.h"

#include <malloc.h>

#include <cstdio>

namespace clap_cycles_test
{

using namespace clap_testing;

using testing_support::heapBytesInUse;
using testing_support::threadCount;

void liveOneInstance (const Channels& input)
{
    clap_host::ClapPluginHost plugin (clapModule ());
    plugin.setRenderMode (clap::RenderMode::offline);
    EXPECT_TRUE (plugin.activate (48000.0, 1, 256));
    renderInBlocks (plugin, input, 256);
    plugin.deactivate ();
}

TEST (ClapCycles, instancesMadeActivatedPlayedAndDestroyedLeaveNoMemoryAndNoThreadBehind)
{
    DataHome home;
    const Channels input = demoSignal (48000.0, 0.05);
    const int32_t threadsBefore = threadCount ();
    const bool instrumented = testing_support::underSanitizer;
    for (int32_t i = 0; i < (instrumented ? 1 : 5); ++i)
        liveOneInstance (input);
    malloc_trim (0);
    const int64_t bytesAfterWarmUp = heapBytesInUse ();
    const int32_t counted = instrumented ? 2 : longForms () ? 200 : 20;
    for (int32_t i = 0; i < counted; ++i)
        liveOneInstance (input);
    const int64_t growthBytes = heapBytesInUse () - bytesAfterWarmUp;
    const int32_t threadsAfter = threadCount ();
    std::printf ("cycles=%d heap_growth_bytes=%lld threads_before=%d threads_after=%d\n", counted,
        static_cast<long long> (growthBytes), threadsBefore, threadsAfter);
    RecordProperty ("heapGrowthBytes", std::to_string (growthBytes));
    EXPECT_EQ (threadsAfter, threadsBefore);
    if (!instrumented)
    {
        EXPECT_LT (growthBytes, 256 << 10) << "over " << counted << " cycles";
    }
}

} // namespace clap_cycles_test
