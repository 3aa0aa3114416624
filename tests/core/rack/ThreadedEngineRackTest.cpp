#include "tests/core/processing/BootTestSupport.h"
#include "tests/core/rack/RackTestSupport.h"

#include "core/properties/PropertyIds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace threaded_engine_rack_test
{

using namespace rack_testing; // NOLINT: the file's own helpers
using Clock = std::chrono::steady_clock;
using Id = PropertyIds;

// Runs one command on every engine of the rack through an exchange.
void exchange (EngineRack& rack, EngineCommandThread::CoreFunction function, void* context)
{
    const int32_t n = rack.lockAll();
    for (int32_t i = 0; i < n; ++i)
        rack.entry (i)->commandThread->postCall (function, context);
    rack.unlockAll (n);
}

// Each command waits (at most seconds) until every engine's command has
// started: commands that ran one after the other would never get there.
struct Meeting
{
    std::atomic<int> arrived {0};
    int expected = 0;
    std::chrono::milliseconds hold {0};
    std::atomic<bool> allMet {true};
    std::atomic<int> finished {0};

    static void run (ProcessingCore&, void* context)
    {
        auto& meeting = *static_cast<Meeting*> (context);
        meeting.arrived.fetch_add (1);
        const auto giveUp = Clock::now() + std::chrono::seconds (20);
        while (meeting.arrived.load() < meeting.expected && Clock::now() < giveUp)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        if (meeting.arrived.load() < meeting.expected)
            meeting.allMet = false;
        std::this_thread::sleep_for (meeting.hold);
        meeting.finished.fetch_add (1);
    }
};

TEST (RackExchange, ThreeEnginesRunTheirCommandsAtOnceAndTheCallerWaitsForAll)
{
    TestRack test (3, padKeys());
    Meeting meeting;
    meeting.expected = 3;
    meeting.hold = std::chrono::milliseconds (100);
    const auto start = Clock::now();
    exchange (*test.rack, &Meeting::run, &meeting);
    const auto elapsed = Clock::now() - start;
    EXPECT_TRUE (meeting.allMet.load());
    EXPECT_GE (elapsed, std::chrono::milliseconds (100));
    EXPECT_EQ (meeting.finished.load(), 3); // the caller returned only once every command was done
    for (int e = 0; e < 3; ++e)
        EXPECT_EQ (test.rack->entry (e)->commandThread->commandsRun(), 1);
}

// Two exchanges started at once: the second waits on the rack lock, so
// their commands never overlap.
TEST (RackExchange, TwoExchangesAtOnceRunOneAfterTheOther)
{
    TestRack test (2, padKeys());
    struct Record
    {
        std::mutex mutex;
        std::vector<std::pair<int, int>> events; // (exchange, +1 start / -1 end)
        int exchangeId = 0;
    };
    struct Context
    {
        Record* record;
        int id;
        static void run (ProcessingCore&, void* raw)
        {
            auto& context = *static_cast<Context*> (raw);
            {
                std::lock_guard<std::mutex> hold (context.record->mutex);
                context.record->events.emplace_back (context.id, 1);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            std::lock_guard<std::mutex> hold (context.record->mutex);
            context.record->events.emplace_back (context.id, -1);
        }
    };
    Record record;
    Context first {&record, 1}, second {&record, 2};
    std::thread a ([&] { exchange (*test.rack, &Context::run, &first); });
    std::thread b ([&] { exchange (*test.rack, &Context::run, &second); });
    a.join();
    b.join();
    ASSERT_EQ (record.events.size(), 8u);
    // Once one exchange's command has started, the other's start only after all of its end.
    const int firstId = record.events.front().first;
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (record.events[i].first, firstId) << i;
}

TEST (RackExchange, ADeadEngineAnswersFalseAndAThrowingCommandLeavesTheExchangeUsable)
{
    TestRack test (1, padKeys());
    EngineArguments broken = argumentsFor (test.folder, test.parts);
    broken.setupText = Text ("</MASTER>");
    test.rack->addEngine (broken);
    ASSERT_TRUE (test.core (1).isDead());

    const int32_t n = test.rack->lockAll();
    for (int32_t i = 0; i < n; ++i)
        test.rack->entry (i)->commandThread->postGetBool (Id::constructed, nullptr);
    test.rack->unlockAll (n);
    EXPECT_TRUE (test.rack->entry (0)->commandThread->result());
    EXPECT_FALSE (test.rack->entry (1)->commandThread->result());

    exchange (*test.rack, [] (ProcessingCore&, void*) { throw Text ("test command"); }, nullptr);
    Meeting meeting;
    meeting.expected = 2;
    exchange (*test.rack, &Meeting::run, &meeting);
    EXPECT_TRUE (meeting.allMet.load());
    EXPECT_EQ (test.rack->entry (1)->commandThread->commandsRun(), 3);
}

// The user's bypass reaches every engine through the exchange; the rack
// reads it from the first engine that allows a bypass.
TEST (RackExchange, TheUsersBypassGoesToEveryEngine)
{
    PadRack pad (2);
    EngineRack& rack = *pad.rack;
    rack.setBool (Id::softwareBypass, true, nullptr);
    EXPECT_TRUE (pad.core (0).standbyState());
    EXPECT_TRUE (pad.core (1).standbyState());
    EXPECT_TRUE (rack.getBool (Id::softwareBypass, nullptr));
    rack.setBool (Id::softwareBypass, false, nullptr);
    EXPECT_FALSE (rack.getBool (Id::softwareBypass, nullptr));
}

// Destroying the rack while the audio thread calls process: the matrix is
// closed first, then the threads stop, then the cores go.
TEST (RackExchange, DestructionWhileBlocksArriveStopsCleanly)
{
    auto pad = std::make_unique<PadRack> (2);
    std::atomic<bool> stop {false};
    std::atomic<int> blocks {0};
    EngineRack* rack = pad->rack.get();
    std::thread audio ([&] {
        HostAudio in = HostAudio::noise (64, 1), out (64);
        std::vector<double*> inPointers = in.pointers(), outPointers = out.pointers();
        HostBlock block;
        block.frames = 64;
        while (! stop.load())
        {
            rack->matrix().process (inPointers.data(), outPointers.data(), block);
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });
    while (blocks.load() < 5)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    rack->matrix().close();
    stop = true;
    audio.join();
    // A command thread that never stopped would hang here (CTest's time-out).
    pad->rack.reset();
}

} // namespace threaded_engine_rack_test

namespace threaded_engine_rack_test
{

// Set bool 144 true boots every engine at once; the first engine tells
// the last step's status.
TEST (RackExchange, TheBootRunsOnEveryEngineAtOnce)
{
    boot_testing::BootFolder folder;
    EngineRack rack (argumentsFor (folder.folder, folder.parts));
    rack.addEngine (argumentsFor (folder.folder, folder.parts));
    rack.setBool (Id::bootStep, true, nullptr);
    for (int e = 0; e < 2; ++e)
    {
        EXPECT_EQ (rack.core (e)->bootStepCounter(), 12);
        EXPECT_FALSE (rack.core (e)->isNotStarted());
    }
    EXPECT_EQ (rack.getText (Id::bootStepNumber, nullptr), "STARTING...");
    EXPECT_EQ (rack.getInt (Id::bootStepNumber, nullptr), 11);
    EXPECT_TRUE (rack.getBool (Id::bootCallSucceeded, nullptr));
    EXPECT_TRUE (rack.getBool (Id::bootPastStepTen, nullptr));
}

} // namespace threaded_engine_rack_test
