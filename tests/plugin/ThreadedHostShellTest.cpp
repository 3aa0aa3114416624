#include "tests/plugin/PluginTestSupport.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace threaded_host_shell_test
{

using plugin_testing::ModuleFolder;

using NewDescriptor = void* (*) (void** out, const char* folder, const char* fileName, int32_t sampleRate);
using DeleteDescriptor = void (*) (void* descriptor);

// The host's audio thread: blocks of 256 frames of a constant input until
// stopped; it notes whether every output sample stayed finite and the
// blocks that were not silent.
class AudioThread
{
public:
    explicit AudioThread (host::PluginHost& plugin) : thread ([this, &plugin] { run (plugin); }) {}
    ~AudioThread() { stop(); }

    void stop()
    {
        stopRequested.store (true);
        if (thread.joinable())
            thread.join();
    }
    int64_t blocks() const { return blockCount.load(); }
    int64_t soundingBlocks() const { return soundingCount.load(); }
    bool allFinite() const { return finite.load(); }

private:
    void run (host::PluginHost& plugin)
    {
        std::vector<float> in (256, 0.1f);
        std::vector<float> left (256);
        std::vector<float> right (256);
        float* inputs[2] { in.data(), in.data() };
        float* outputs[2] { left.data(), right.data() };
        while (! stopRequested.load())
        {
            plugin.processReplacing (inputs, outputs, 256);
            bool sounding = false;
            for (size_t i = 0; i < left.size(); ++i)
            {
                if (! std::isfinite (left[i]) || ! std::isfinite (right[i]))
                    finite.store (false);
                sounding = sounding || left[i] != 0.0f || right[i] != 0.0f;
            }
            soundingCount.fetch_add (sounding ? 1 : 0);
            blockCount.fetch_add (1);
        }
    }

    std::atomic<bool> stopRequested {false};
    std::atomic<int64_t> blockCount {0};
    std::atomic<int64_t> soundingCount {0};
    std::atomic<bool> finite {true};
    std::thread thread; // last: it starts once the members above exist
};

template <typename Condition>
bool eventually (Condition done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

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

    AudioThread audio (*plugin);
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
