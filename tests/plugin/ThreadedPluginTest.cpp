#include "tests/plugin/PluginTestSupport.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace threaded_plugin_test
{

using plugin_testing::ModuleFolder;

TEST (ThreadedPlugin, InstancesAreBuiltAndClosedOnSeveralThreadsAtOnce)
{
    const ModuleFolder folder;
    auto keeper = folder.load(); // the module stays loaded, initialised before the threads start
    std::vector<std::thread> threads;
    std::atomic<int32_t> closed {0};
    for (int t = 0; t < 3; ++t)
        threads.emplace_back ([&] {
            for (int i = 0; i < 4; ++i)
            {
                auto plugin = folder.load();
                plugin->open();
                plugin->close();
                closed.fetch_add (1);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ (closed.load(), 12);
}

// A save thread asks for the chunk while the audio thread processes and
// automates: every call returns and the output stays finite.
TEST (ThreadedPlugin, ChunksOnASaveThreadWhileAudioAndAutomationRun)
{
    const ModuleFolder folder;
    folder.pinInProcess();
    auto plugin = folder.start (plugin_testing::testRate, 256);
    plugin_testing::AutomatedAudioThread audio (*plugin);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FALSE (plugin->getChunk (false).empty());
        plugin->getParameter (0);
    }
    audio.stop();
    EXPECT_TRUE (audio.allFinite());
    EXPECT_GE (audio.blocks(), 20);
}

} // namespace threaded_plugin_test
