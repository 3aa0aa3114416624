// A host keeps one module loaded for a whole session and opens and closes
// instances of it many times: nothing may grow per instance, and once the
// last instance has closed no thread of the module may run (a host that then
// unloads the module would pull the code from under it).
#include "tests/plugin/PluginTestSupport.h"

#include <dirent.h>

#include <fstream>
#include <string>

namespace plugin_lifetime_test
{

using plugin_testing::ModuleFolder;

using plugin_testing::threadCount;

// The process's resident memory (VmRSS), in bytes.
int64_t residentBytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stoll (line.substr (6)) * 1024;
    return 0;
}

// The sanitizers keep freed memory in quarantine and their own tables grow
// with every allocation: there fewer cycles run and only threads count.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool instrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool instrumented = true;
#else
constexpr bool instrumented = false;
#endif
#else
constexpr bool instrumented = false;
#endif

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
    const int64_t bytesAfterWarmUp = residentBytes();
    const int countedCycles = instrumented ? 20 : 1000;
    liveInstances (folder, countedCycles);
    const int64_t growthBytes = residentBytes() - bytesAfterWarmUp;
    const int32_t threadsAfter = threadCount();

    if (wisdomBefore != nullptr)
        ::setenv ("ZORVAN_FFT_WISDOM", wisdomSetting.c_str(), 1);
    else
        ::unsetenv ("ZORVAN_FFT_WISDOM");

    RecordProperty ("residentGrowthBytes", std::to_string (growthBytes));
    EXPECT_EQ (threadsAfter, threadsBefore);
    if (! instrumented)
    {
        EXPECT_LT (growthBytes, 2 << 20) << "over " << countedCycles << " cycles";
    }
}

} // namespace plugin_lifetime_test
