// A host keeps one module loaded for a whole session and opens and closes
// instances of it many times: nothing may grow per instance, and once the
// last instance has closed no thread of the module may run (a host that then
// unloads the module would pull the code from under it).
#include "tests/plugin/PluginTestSupport.h"
#include "tests/support/Sanitizers.h"

#include <cstdio>
#include <string>

namespace plugin_lifetime_test
{

using plugin_testing::ModuleFolder;

using plugin_testing::threadCount;

using testing_support::heapBytesInUse;

// The sanitizers keep freed memory in quarantine and their own tables grow
// with every allocation: there fewer cycles run and only threads count.
constexpr bool instrumented = testing_support::underSanitizer;

enum class Life
{
    openAndClose, // the instance core built and torn down: rack, engines, display, threads
    whole         // also rate, block size, the first resume (the boot) and a few blocks
};

void liveOneInstance (const ModuleFolder& folder, Life life)
{
    auto plugin = folder.load (plugin_testing::testRate, 256);
    plugin->open();
    if (life == Life::whole)
    {
        plugin->setSampleRate (plugin_testing::testRate);
        plugin->setBlockSize (256);
        plugin->resume();
        plugin_testing::renderThrough (*plugin, plugin_testing::impulse (1024), host::BlockPattern::fixed (256));
        plugin->suspend();
    }
    plugin->close();
}

// Every 50th instance lives a whole life; the others are opened and closed.
void liveInstances (const ModuleFolder& folder, int count)
{
    for (int i = 0; i < count; ++i)
        liveOneInstance (folder, i % 50 == 0 ? Life::whole : Life::openAndClose);
}

TEST (PluginLifetime, InstancesOpenedAndClosedLeaveNoMemoryAndNoThreadBehind)
{
    // With a wisdom folder the FFT planner runs its measuring thread: the
    // thread that must end with the last instance.
    const char* wisdomBefore = std::getenv ("ZORVAN_FFT_WISDOM");
    const std::string wisdomSetting = wisdomBefore != nullptr ? wisdomBefore : "";
    ::setenv ("ZORVAN_FFT_WISDOM", "1", 1);
    const ModuleFolder folder;
    folder.pinInProcess();
    const int32_t threadsBefore = threadCount();

    // The warm-up lives whole lives, then the mix counted below: the heap
    // (and the allocator's per-thread arenas, which the instances' threads
    // take in turn) then holds what they need at their largest, and the
    // count sees growth alone.
    for (int i = 0; i < (instrumented ? 2 : 20); ++i)
        liveOneInstance (folder, Life::whole);
    liveInstances (folder, instrumented ? 2 : 200);
    const int64_t bytesAfterWarmUp = heapBytesInUse();
    const int countedCycles = instrumented ? 20 : 1000;
    liveInstances (folder, countedCycles);
    const int64_t growthBytes = heapBytesInUse() - bytesAfterWarmUp;
    const int32_t threadsAfter = threadCount();

    if (wisdomBefore != nullptr)
        ::setenv ("ZORVAN_FFT_WISDOM", wisdomSetting.c_str(), 1);
    else
        ::unsetenv ("ZORVAN_FFT_WISDOM");

    RecordProperty ("heapGrowthBytes", std::to_string (growthBytes));
    EXPECT_EQ (threadsAfter, threadsBefore);
    if (! instrumented)
    {
        EXPECT_LT (growthBytes, 2 << 20) << "over " << countedCycles << " cycles";
    }
}

// ---- A module unloaded and loaded again ----

// A host that unloads the module after its last instance and loads it again
// (a plug-in scanner, a session reloaded): nothing of a load may stay in the
// heap, and no thread of it may run. Counted by a host of its own that uses
// no FFTW (this suite's process keeps FFTW loaded), run without the
// allocator's per-thread caches (their chunks count as in use: a cache
// filling up would look like growth). Under a sanitizer the driver's leak
// check counts instead of the heap figure.
TEST (PluginLifetime, AModuleUnloadedAfterItsInstancesLeavesNoHeapAndNoThreadBehind)
{
    const ModuleFolder folder; // never pinned
    constexpr int loads = 25;
    const std::string command = std::string ("GLIBC_TUNABLES=glibc.malloc.tcache_count=0 '") + ZORVAN_UNLOAD_DRIVER_PATH
                                + "' '" + folder.modulePath + "' " + std::to_string (loads) + " 2>&1";
    FILE* driver = popen (command.c_str(), "r");
    ASSERT_NE (driver, nullptr);
    std::string output;
    char line[1024];
    while (std::fgets (line, sizeof line, driver) != nullptr)
        output += line;
    ASSERT_EQ (pclose (driver), 0) << output;
    int counted = 0;
    int unloaded = 0;
    long long heapGrowth = 0;
    int threadsBefore = 0;
    int threadsAfter = 0;
    const size_t figures = output.find ("loads ");
    ASSERT_NE (figures, std::string::npos) << output;
    ASSERT_EQ (std::sscanf (output.c_str() + figures, "loads %d unloaded %d heapGrowthBytes %lld threadsBefore %d threadsAfter %d",
                            &counted, &unloaded, &heapGrowth, &threadsBefore, &threadsAfter),
               5)
        << output;
    RecordProperty ("heapGrowthBytes", std::to_string (heapGrowth));
    EXPECT_EQ (unloaded, loads);
    EXPECT_EQ (threadsAfter, threadsBefore);
    if (! instrumented)
    {
        // One FFT planner of ours left per load (376 bytes) comes to 9.4 kB,
        // FFTW's own state to about 4 MB; the C library's loader keeps a
        // few bytes of its own.
        EXPECT_LT (heapGrowth, 2048) << "over " << loads << " loads";
    }
}

} // namespace plugin_lifetime_test
