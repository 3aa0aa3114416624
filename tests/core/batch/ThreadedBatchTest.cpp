// A job while the audio thread plays: every step runs in standby, so the
// audio path keeps playing its bypass while a locked step holds the core's
// locks. Run under ThreadSanitizer.
#include "tests/core/batch/BatchTestSupport.h"
#include "tests/core/processing/AudioPathTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace threaded_batch_test
{

using batch_testing::BatchLibrary;

// Holds the step's locks until the audio thread has played more blocks (at
// most ten seconds: were the audio thread to wait for one of them, the
// limit would be reached).
class HoldingEngine : public CoreBatchEngine
{
public:
    HoldingEngine (ProcessingCore& core, const std::atomic<int64_t>& blocks) : CoreBatchEngine (core), blocks (blocks) {}
    void storeCurrent (StoreRule rule) override
    {
        CoreBatchEngine::storeCurrent (rule);
        const int64_t start = blocks.load();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (blocks.load() < start + 32 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        heldToTheLimit = blocks.load() < start + 32;
    }
    bool heldToTheLimit = false;

private:
    const std::atomic<int64_t>& blocks;
};

TEST (ThreadedBatch, TheAudioThreadPlaysOnWhileALockedStepHoldsTheCoresLocks)
{
    BatchLibrary f;
    f.plain (3, "HALL", "Hall");
    f.plain (4, "ROOM", "Room");
    f.select (3);
    f.core->setStandby (false, 0, true);
    std::atomic<int64_t> blocks {0};
    std::atomic<bool> stop {false};
    std::thread audio ([&] {
        const audio_path_testing::Signal in = audio_path_testing::Signal::noise (4096, 5);
        audio_path_testing::Signal out (in.size());
        for (size_t offset = 0; ! stop.load(); offset = (offset + 64) % in.size())
        {
            audio_path_testing::runBlock (*f.core, in, out, offset, 64);
            blocks.fetch_add (1);
        }
    });

    f.post ({{"NEWPROGRAM", "4"}, {"NEXTSTEP", "READPROGRAM"}});
    HoldingEngine engine (*f.core, blocks);
    JobRecord& record = CoreBatchEngine::record (*f.core);
    std::vector<std::string> messages;
    for (int poll = 0; poll < 5 && ! runBatchStep (record, engine); ++poll)
        messages.push_back (record.message().toStdString());
    stop.store (true);
    audio.join();

    EXPECT_FALSE (engine.heldToTheLimit);
    EXPECT_EQ (messages, (std::vector<std::string> {"LOADING: 4", "LOADED: Room"}));
    EXPECT_EQ (f.core->currentLocation(), 4);
    EXPECT_FALSE (f.core->isInStandby());
}

} // namespace threaded_batch_test
