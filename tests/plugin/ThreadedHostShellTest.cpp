#include "tests/plugin/PluginTestSupport.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace threaded_host_shell_test
{

using plugin_testing::eventually;
using plugin_testing::ModuleFolder;

using NewDescriptor = void* (*) (void** out, const char* folder, const char* fileName, int32_t sampleRate);
using DeleteDescriptor = void (*) (void* descriptor);

// The host shell attaches while the host renders: the audio thread plays
// silence while the instance is set up again, and sound afterwards.
TEST (ThreadedHostShell, AttachingWhileAnotherThreadRendersIsSafe)
{
    const ModuleFolder folder;
    auto plugin = folder.start (plugin_testing::testRate, 256);
    const auto create = reinterpret_cast<NewDescriptor> (plugin->moduleSymbol ("Z4_newz4"));
    const auto remove = reinterpret_cast<DeleteDescriptor> (plugin->moduleSymbol ("Z4_delte"));
    ASSERT_NE (create, nullptr);
    ASSERT_NE (remove, nullptr);
    void* descriptor = nullptr;
    create (&descriptor, "0", "zorvan", 0);

    plugin_testing::AutomatedAudioThread audio (*plugin, false);
    ASSERT_TRUE (eventually ([&] { return audio.soundingBlocks() > 4; }));
    for (int attach = 0; attach < 2; ++attach)
    {
        EXPECT_EQ (plugin->vendorSpecific (0, 0, descriptor, 0.0f), 0);
        const int64_t sounding = audio.soundingBlocks();
        // The new set-up boots at its first tick, as audio runs.
        EXPECT_TRUE (eventually ([&] { return audio.soundingBlocks() > sounding + 4; })) << attach;
    }
    audio.stop();
    EXPECT_TRUE (audio.allFinite());
    remove (descriptor);
}

} // namespace threaded_host_shell_test
