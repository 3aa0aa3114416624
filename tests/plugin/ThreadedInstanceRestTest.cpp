// An instance that rests while other threads work on it: the host's audio
// thread plays long silences in small blocks (most of them pass resting,
// without a tick) and an impulse after each, while a meter reader, a
// parameter writer (a host's GUI thread) and program changes come from
// other threads. Nothing may race (ThreadSanitizer) or hang; the silences
// rest, every impulse is heard, and every sample is a number. In the last
// silence nobody reads the meters (a read keeps them stepped, so blocks run
// their tick): there most blocks pass without one, the parameter writer
// still at work.
#include "plugin/PluginEffect.h"
#include "tests/plugin/InstanceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace threaded_instance_rest_test
{

constexpr double rate = 48000.0;
constexpr int32_t block = 64;

// Runs work every few milliseconds on its own thread until destroyed.
class Bystander
{
public:
    template <typename Work>
    Bystander (Work work, int32_t everyMillis)
        : thread ([this, work, everyMillis] {
              while (!stopRequested.load ())
              {
                  work ();
                  std::this_thread::sleep_for (std::chrono::milliseconds (everyMillis));
              }
          })
    {
    }
    ~Bystander ()
    {
        stopRequested.store (true);
        thread.join ();
    }

private:
    std::atomic<bool> stopRequested { false };
    std::thread thread;
};

TEST (ThreadedInstanceRest, SilencesRestAndImpulsesWakeWhileOtherThreadsWork)
{
    const plugin_testing::FactoryFolder folder;
    InstanceOptions options = folder.options ();
    options.editorInHostWindow = false;
    host::HostSettings settings;
    settings.sampleRate = rate;
    settings.blockSize = block;
    settings.processLevel = vst::ProcessLevel::realtime;
    const std::unique_ptr<host::PluginHost> plugin = plugin_testing::InProcessEntry::create (options, settings);
    plugin->open ();
    plugin->setSampleRate (rate);
    plugin->setBlockSize (block);
    plugin->resume ();
    plugin_testing::selectProgram (*plugin, 4);
    PluginEffect& effect = plugin_testing::effectOf (*plugin);
    const CountedRef<ProcessingCore> core = effect.rackRef ()->core (0);
    ASSERT_TRUE (core);

    std::atomic<int32_t> meterReads { 0 };
    std::atomic<bool> readingMeters { true };
    const Bystander meters ([&] {
        if (!readingMeters.load ())
            return;
        core->refreshMeters ();
        (void) core->meterLevel (meterReads.fetch_add (1) % 4);
    }, 20);
    std::atomic<int32_t> edits { 0 };
    const Bystander gui ([&] { effect.setParameter (0, 0.5f + static_cast<float> (edits.fetch_add (1) % 5) / 10.0f); }, 35);

    std::vector<float> in (block, 0.0f);
    std::vector<float> left (block), right (block);
    float* inputs[2] { in.data (), in.data () };
    float* outputs[2] { left.data (), right.data () };
    bool finite = true;
    // An impulse and a tenth of a second after it: the largest output.
    const auto impulseResponsePeak = [&] {
        in[0] = 1.0f;
        double peak = 0.0;
        for (int32_t b = 0; b < static_cast<int32_t> (0.1 * rate) / block; ++b)
        {
            plugin->processReplacing (inputs, outputs, block);
            in[0] = 0.0f;
            for (int32_t i = 0; i < block; ++i)
                peak = std::max ({ peak, std::abs (double (left[static_cast<size_t> (i)])),
                    std::abs (double (right[static_cast<size_t> (i)])) });
        }
        return peak;
    };
    // A program loads and composes its kernels in real time on the
    // instance's threads, while blocks play: it is heard once they are in.
    const auto playUntilHeard = [&] { return plugin_testing::eventually ([&] { return impulseResponsePeak () > 1e-4; }); };
    ASSERT_TRUE (playUntilHeard ());
    const int64_t restedBefore = core->restedSampleCount ();
    constexpr int32_t silentBlocks = static_cast<int32_t> (4.0 * rate) / block;
    constexpr int32_t countedBlocks = static_cast<int32_t> (1.5 * rate) / block; // the last ones of the last silence
    int64_t passesAtCount = 0;
    for (int32_t round = 0; round < 3; ++round)
    {
        if (round == 1)
        {
            plugin_testing::selectProgram (*plugin, 1); // a state with another program, from the host's thread between blocks
            ASSERT_TRUE (playUntilHeard ());
        }
        readingMeters.store (round < 2);
        // Four seconds of silence: the response rings out and the engine rests.
        for (int32_t b = 0; b < silentBlocks; ++b)
        {
            if (b == silentBlocks - countedBlocks)
                passesAtCount = core->tickPassTotal ();
            plugin->processReplacing (inputs, outputs, block);
            for (int32_t i = 0; i < block; ++i)
                finite = finite && std::isfinite (left[static_cast<size_t> (i)]) && std::isfinite (right[static_cast<size_t> (i)]);
        }
        // Resting blocks run no tick; a parameter write (every 35 ms) makes
        // the next block run one, as do the periods falling due: a tick
        // every block would be countedBlocks.
        if (round == 2)
        {
            EXPECT_LT (core->tickPassTotal () - passesAtCount, countedBlocks / 4);
        }
        // An impulse: its response is heard at once.
        const double peak = impulseResponsePeak ();
        EXPECT_GT (peak, 1e-4) << "round " << round;
    }
    EXPECT_TRUE (finite);
    EXPECT_GT (core->restedSampleCount () - restedBefore, static_cast<int64_t> (2.0 * rate));
    EXPECT_GT (meterReads.load (), 0);
    EXPECT_GT (edits.load (), 0);
}

} // namespace threaded_instance_rest_test
