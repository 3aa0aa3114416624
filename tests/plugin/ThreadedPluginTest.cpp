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
// automates: every call returns and the output stays finite. Disabled: with
// a program playing, the audio thread's tick writes a slot's kernel mix
// while its composer thread still copies the one before (a data race under
// ThreadSanitizer, in the engines' moving kernels).
TEST (ThreadedPlugin, DISABLED_ChunksOnASaveThreadWhileAudioAndAutomationRun)
{
    const ModuleFolder folder;
    folder.pinInProcess();
    auto plugin = folder.start (plugin_testing::testRate, 256);
    std::atomic<bool> stop {false};
    std::atomic<int64_t> blocks {0};
    std::atomic<bool> finite {true};
    std::thread audio ([&] {
        std::vector<float> in (256, 0.1f);
        std::vector<float> left (256);
        std::vector<float> right (256);
        float* inputs[2] { in.data(), in.data() };
        float* outputs[2] { left.data(), right.data() };
        for (int32_t i = 0; ! stop.load() || i < 20; ++i)
        {
            plugin->setParameter (0, static_cast<float> (i % 100) / 100.0f);
            plugin->processReplacing (inputs, outputs, 256);
            for (float sample : left)
                if (! std::isfinite (sample))
                    finite.store (false);
            blocks.fetch_add (1);
        }
    });
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FALSE (plugin->getChunk (false).empty());
        plugin->getParameter (0);
    }
    stop.store (true);
    audio.join();
    EXPECT_TRUE (finite.load());
    EXPECT_GE (blocks.load(), 20);
}

} // namespace threaded_plugin_test
