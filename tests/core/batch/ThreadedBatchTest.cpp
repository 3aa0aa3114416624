// A job while the audio thread plays: every step runs in standby, so the
// audio path keeps playing its bypass while a locked step holds the core's
// locks. A job on a rack of three engines: one poll runs one step on every
// engine's command thread. Run under ThreadSanitizer.
#include "tests/core/batch/BatchTestSupport.h"
#include "tests/core/processing/AudioPathTestSupport.h"
#include "tests/core/rack/RackTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace threaded_batch_test
{

using batch_testing::BatchLibrary;
using Id = PropertyIds;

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

void post (EngineRack& rack, const std::vector<std::pair<std::string, std::string>>& job)
{
    rack.doCommand (Id::clearJob, nullptr);
    for (const auto& [key, value] : job)
    {
        rack.setText (Id::jobKey, Text (key.c_str()), nullptr);
        rack.setText (Id::jobValue, Text (value.c_str()), nullptr);
    }
}

TEST (BatchRack, OnePollRunsOneStepOnEveryEngineAndAnyEndingEndsTheJob)
{
    rack_testing::TestRack r (3, "");
    ASSERT_EQ (r.rack->count(), 3);
    for (int e = 0; e < 3; ++e)
        r.core (e).library()->storeProgramText (7, Text ("<PROGRAM><NAME>Seven</NAME></PROGRAM>"));
    post (*r.rack, {{"DELETED", "DELETED:"}, {"PROG", "7"}, {"NEXTSTEP", "DELETEMEMORYLOC"}});
    EXPECT_FALSE (r.rack->getBool (Id::batchStep, nullptr));
    for (int e = 0; e < 3; ++e)
    {
        SCOPED_TRACE (e);
        EXPECT_FALSE (r.core (e).library()->slotInfo (7).used);
        EXPECT_EQ (r.core (e).getText (Id::batchStep, nullptr), "DELETED: 7");
        EXPECT_EQ (CoreBatchEngine::record (r.core (e)).value (Text ("NEXTSTEP")), "END");
    }
    EXPECT_TRUE (r.rack->getBool (Id::batchStep, nullptr));

    // One engine at its end ends the job for the poster.
    post (*r.rack, {{"DELETED", "DELETED:"}, {"PROG", "7"}, {"NEXTSTEP", "DELETEMEMORYLOC"}});
    CoreBatchEngine::record (r.core (1)).setValue (Text ("NEXTSTEP"), Text ("END"));
    EXPECT_TRUE (r.rack->getBool (Id::batchStep, nullptr));
    EXPECT_EQ (r.core (0).getText (Id::batchStep, nullptr), "DELETED: 7");
    EXPECT_EQ (r.core (2).getText (Id::batchStep, nullptr), "DELETED: 7");
}

} // namespace threaded_batch_test
