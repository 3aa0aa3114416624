#include "tests/core/processing/BootTestSupport.h"
#include "tests/core/rack/RackTestSupport.h"

#include "core/properties/PropertyIds.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <initializer_list>
#include <map>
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
    const CoreParts dead = core_testing::deadCoreParts();
    EngineArguments broken = argumentsFor (test.folder, dead);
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

// A stop wakes each command thread through its event: the idle wait's
// time-out (a minute) never ends it. The bound only catches a thread left
// to that time-out; it is far above any real stop.
TEST (RackExchange, DestroyingTheRackWakesEachThreadInsteadOfWaitingOutItsIdleWait)
{
    constexpr auto hangBound = std::chrono::seconds (20);
    static_assert (std::chrono::milliseconds (EngineCommandThread::idleWaitMillis) > 2 * hangBound);
    TestRack test (3, padKeys());
    // Every thread has just begun a fresh idle wait.
    exchange (*test.rack, [] (ProcessingCore&, void*) {}, nullptr);
    for (int e = 0; e < 3; ++e)
        ASSERT_EQ (test.rack->entry (e)->commandThread->commandsRun(), 1);
    const auto start = Clock::now();
    test.rack.reset();
    EXPECT_LT (Clock::now() - start, hangBound);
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

// An instance's life as a host drives it: the audio thread calls the
// matrix throughout while the control thread boots every engine and then
// selects programs (set int 88) every 200 ms. Blocks keep coming during
// the boot, the output stays finite and the audio thread never allocates.
TEST (RackExchange, BootAndProgramChangesWhileTheAudioThreadPlays)
{
    boot_testing::BootFolder folder;
    EngineRack rack (argumentsFor (folder.folder, folder.parts));
    rack.addEngine (argumentsFor (folder.folder, folder.parts));
    std::atomic<bool> stop {false};
    std::atomic<int64_t> blocks {0};
    std::atomic<int64_t> allocatingBlocks {0};
    std::atomic<int64_t> nonFiniteSamples {0};
    std::thread audio ([&] {
        const HostAudio in = HostAudio::noise (64, 3);
        HostAudio work = in, out (64);
        std::vector<double*> inPointers = work.pointers(), outPointers = out.pointers();
        HostBlock block;
        block.frames = 64;
        while (! stop.load())
        {
            work.channels = in.channels; // same sizes: no allocation
            {
                testing_support::NoAllocScope scope;
                rack.matrix().process (inPointers.data(), outPointers.data(), block);
                if (scope.allocated())
                    allocatingBlocks.fetch_add (1);
            }
            for (int c = 0; c < 2; ++c)
                for (const double sample : out.channels[static_cast<size_t> (c)])
                    if (! std::isfinite (sample))
                        nonFiniteSamples.fetch_add (1);
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });
    const auto waitForBlocks = [&blocks] (int64_t count) {
        const auto giveUp = Clock::now() + std::chrono::seconds (20);
        while (blocks.load() < count && Clock::now() < giveUp)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return blocks.load() >= count;
    };
    EXPECT_TRUE (waitForBlocks (5));

    rack.setBool (Id::bootStep, true, nullptr);
    EXPECT_EQ (rack.getText (Id::bootStepNumber, nullptr), "STARTING...");
    // The audio thread was never held by the boot: it goes on at once.
    EXPECT_TRUE (waitForBlocks (blocks.load() + 5));
    for (int i = 0; i < 4; ++i)
    {
        rack.setInt (Id::selectLocation, 1 - i % 2, nullptr);
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }
    EXPECT_TRUE (waitForBlocks (blocks.load() + 5));
    stop = true;
    audio.join();
    for (int e = 0; e < 2; ++e)
        EXPECT_EQ (rack.core (e)->currentLocation(), 0) << e; // the last selection
    EXPECT_EQ (allocatingBlocks.load(), 0);
    EXPECT_EQ (nonFiniteSamples.load(), 0);
}

} // namespace threaded_engine_rack_test

namespace threaded_engine_rack_test
{

// A gate that engine work enters once: the first caller reports that it is
// inside and stays there until the test opens the gate (or seconds pass,
// so that a failing test still ends).
struct LoadGate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    std::thread::id loader;

    void hold()
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (entered)
            return;
        entered = true;
        loader = std::this_thread::get_id();
        changed.notify_all();
        changed.wait_for (lock, std::chrono::seconds (60), [this] { return open; });
    }
    bool waitUntilEntered()
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::seconds (30), [this] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock (mutex);
        open = true;
        changed.notify_all();
    }
};

// Counts the process-lock holds of each thread.
struct HoldCounter : ProcessLockObserver
{
    std::mutex mutex;
    std::map<std::thread::id, int> holds;

    void processLockHeld (bool, int64_t, uint64_t) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        ++holds[std::this_thread::get_id()];
    }
    int of (std::initializer_list<std::thread::id> threads)
    {
        std::lock_guard<std::mutex> lock (mutex);
        int sum = 0;
        for (const std::thread::id thread : threads)
            sum += holds.count (thread) != 0 ? holds[thread] : 0;
        return sum;
    }
};

// The host's calls (blocks of 256, parameter sets and gets, the program
// number) on a thread of their own; done tells, within seconds, whether
// they all returned.
struct HostCalls
{
    std::atomic<int> blocks {0}, finiteBlocks {0}, parameterCalls {0};
    std::atomic<int32_t> location {-1};
    std::promise<void> finished;
    std::thread thread;

    HostCalls (EngineRack& rack, int blockCount, int parameterCount)
    {
        thread = std::thread ([this, &rack, blockCount, parameterCount] {
            HostAudio in = HostAudio::noise (256, 9), out (256);
            std::vector<double*> inPointers = in.pointers(), outPointers = out.pointers();
            HostBlock block;
            block.frames = 256;
            for (int i = 0; i < blockCount; ++i)
            {
                rack.matrix().process (inPointers.data(), outPointers.data(), block);
                blocks.fetch_add (1);
                if (std::isfinite (out.channels[0][255]) && std::isfinite (out.channels[1][255]))
                    finiteBlocks.fetch_add (1);
            }
            for (int i = 0; i < parameterCount; ++i)
            {
                PropertyArgs args {0, 0};
                rack.setDouble (Id::controlNormalizedBankZero, (i % 100) / 100.0, &args);
                rack.getDouble (Id::controlNormalizedBankZero, &args);
                parameterCalls.fetch_add (1);
            }
            location.store (rack.getInt (Id::currentLocation, nullptr));
            finished.set_value();
        });
    }
    ~HostCalls() { thread.join(); }
    bool done()
    {
        return finished.get_future().wait_for (std::chrono::seconds (30)) == std::future_status::ready;
    }
};

// A booted one-engine rack playing location 0; location 1 holds a program
// with other mix values.
struct LoadingRack
{
    boot_testing::BootFolder folder;
    std::unique_ptr<EngineRack> rack;

    LoadingRack()
    {
        folder.folder.write ("programs/SECOND.xml",
                             core_testing::program ("Second", core_testing::tag ("MIX1", "0.8") + core_testing::kernelSlot (1)));
        rack = std::make_unique<EngineRack> (argumentsFor (folder.folder, folder.parts));
        rack->setBool (Id::bootStep, true, nullptr);
        ProcessingCore& core = *rack->core (0);
        core.selectProgram (0, ProcessingCore::Standby::restoreAfter, ForcedRate::ignore, MixValues::read);
        core.setStandby (false, 0, true);
    }
    void loadSecond()
    {
        const std::string chunk = "<SETUP><SELECTEDPROGRAM>1</SELECTEDPROGRAM></SETUP>";
        rack->loadChunk (chunk.data(), static_cast<int32_t> (chunk.size()));
    }
    double parameter (int32_t index)
    {
        PropertyArgs args {index, 0};
        return rack->getDouble (Id::controlNormalizedBankZero, &args);
    }
};

// While a program load is held inside its long phase (loader and job locks,
// the rack's exchange lock, the engine in standby), the host's audio blocks,
// 10,000 parameter sets and gets and the program number all return: none
// of them waits for the load. The loader thread takes the process lock
// only for its short steps around the work, never during it. Once the load
// is let go, the program and its values are what the same load gives alone.
TEST (RackLoadWait, AudioAndParameterCallsReturnWhileALoadIsHeldInsideItsWork)
{
    LoadingRack reference;
    reference.loadSecond();
    ASSERT_EQ (reference.rack->core (0)->currentLocation(), 1);

    LoadingRack loading;
    ProcessingCore& core = *loading.rack->core (0);
    ASSERT_FALSE (core.isInStandby());
    LoadGate gate;
    HoldCounter loaderHolds;
    core.setProcessLockObserver (&loaderHolds);
    ProcessingCoreTestAccess::setEngineWorkHook (core, [&gate] { gate.hold(); });
    std::atomic<bool> loadDone {false};
    std::thread loader ([&] {
        loading.loadSecond();
        loadDone.store (true);
    });
    ASSERT_TRUE (gate.waitUntilEntered());
    // The host's thread posts the load; the engine's command thread runs it.
    const auto loaders = {loader.get_id(), gate.loader};
    const int holdsBeforeTheWork = loaderHolds.of (loaders);

    // A call that waited for the load would show as a time-out of seconds.
    auto host = std::make_unique<HostCalls> (*loading.rack, 64, 10000);
    const bool returned = host->done();
    const bool loaderStillHeld = ! loadDone.load();
    const int holdsDuringTheWork = loaderHolds.of (loaders) - holdsBeforeTheWork;
    gate.release();
    const int blocks = host->blocks.load(), finiteBlocks = host->finiteBlocks.load();
    const int parameterCalls = host->parameterCalls.load();
    const int32_t locationSeen = host->location.load();
    host.reset();
    loader.join();
    core.setProcessLockObserver (nullptr);
    const int holdsOfTheLoad = loaderHolds.of (loaders);

    EXPECT_TRUE (returned) << "a host call waited for the load";
    EXPECT_TRUE (loaderStillHeld);
    EXPECT_EQ (blocks, 64);
    EXPECT_EQ (finiteBlocks, 64);
    EXPECT_EQ (parameterCalls, 10000);
    EXPECT_EQ (locationSeen, 0); // the new program is not selected yet
    EXPECT_EQ (holdsDuringTheWork, 0);
    // A few short steps (standby in and out, the install, the settle tick),
    // however long the work.
    EXPECT_GE (holdsOfTheLoad, 2);
    EXPECT_LE (holdsOfTheLoad, 8);
    EXPECT_EQ (core.currentLocation(), 1);
    EXPECT_DOUBLE_EQ (loading.parameter (0), reference.parameter (0));
    EXPECT_DOUBLE_EQ (loading.parameter (1), reference.parameter (1));
}

} // namespace threaded_engine_rack_test

namespace threaded_engine_rack_test
{

// The router finds its engines without the engine list's lock: a thread
// that holds it (and could be preempted there) keeps no block and no
// parameter call waiting.
TEST (RackLoadWait, HostCallsReturnWhileTheEngineListIsHeld)
{
    PadRack pad (2);
    EventLock& list = EngineRackTestAccess::engineListLock (*pad.rack);
    list.acquire();
    auto host = std::make_unique<HostCalls> (*pad.rack, 16, 1000);
    const bool returned = host->done();
    list.release();
    const int blocks = host->blocks.load(), parameterCalls = host->parameterCalls.load();
    host.reset();
    EXPECT_TRUE (returned) << "a host call waited for the engine list's lock";
    EXPECT_EQ (blocks, 16);
    EXPECT_EQ (parameterCalls, 1000);
}

} // namespace threaded_engine_rack_test

namespace threaded_engine_rack_test
{

// A booted two-engine rack out of standby, engine 1 on location 0 and
// engine 2 on location 1 (the boot folder's two programs).
struct SavingRack
{
    boot_testing::BootFolder folder;
    std::unique_ptr<EngineRack> rack;

    SavingRack()
    {
        rack = std::make_unique<EngineRack> (argumentsFor (folder.folder, folder.parts));
        rack->addEngine (argumentsFor (folder.folder, folder.parts));
        rack->setBool (Id::bootStep, true, nullptr);
        for (int32_t e = 0; e < 2; ++e)
        {
            ProcessingCore& core = *rack->core (e);
            core.selectProgram (e, ProcessingCore::Standby::restoreAfter, ForcedRate::ignore, MixValues::read);
            core.setStandby (false, 0, true);
        }
    }
};

// A save held inside either engine's chunk, with that engine's loader lock
// taken, keeps no audio block and no parameter call waiting; let go, it
// gives the whole two-engine chunk.
TEST (RackChunkSave, AudioAndParameterCallsReturnWhileASaveIsHeldInsideAnEngine)
{
    for (int32_t held = 0; held < 2; ++held)
    {
        SCOPED_TRACE (held);
        SavingRack saving;
        ASSERT_FALSE (saving.rack->core (held)->isInStandby());
        LoadGate gate;
        ProcessingCoreTestAccess::setChunkSaveHook (*saving.rack->core (held), [&gate] { gate.hold(); });
        std::string saved;
        std::thread saver ([&] { saved = saving.rack->saveChunkBytes(); });
        ASSERT_TRUE (gate.waitUntilEntered());

        auto host = std::make_unique<HostCalls> (*saving.rack, 64, 200);
        const bool returned = host->done();
        gate.release();
        const int blocks = host->blocks.load(), finiteBlocks = host->finiteBlocks.load();
        const int parameterCalls = host->parameterCalls.load();
        host.reset();
        saver.join();
        ProcessingCoreTestAccess::setChunkSaveHook (*saving.rack->core (held), nullptr);

        EXPECT_TRUE (returned) << "a host call waited for the save";
        EXPECT_EQ (blocks, 64);
        EXPECT_EQ (finiteBlocks, 64);
        EXPECT_EQ (parameterCalls, 200);
        EXPECT_EQ (saved.rfind ("<SETUP>", 0), 0u) << saved;
        EXPECT_NE (saved.find ("<MULTI> 2 </MULTI><SETUP2> <SETUP>"), std::string::npos) << saved;
    }
}

// The host's save and the control thread's reload at a new rate may save
// at once: each gets the whole chunk, never a text another save replaced
// while it was being copied.
TEST (RackChunkSave, SavesOnTwoThreadsAtOnceEachGetTheWholeChunk)
{
    SavingRack saving;
    const std::string expected = saving.rack->saveChunkBytes();
    ASSERT_NE (expected.find ("<MULTI> 2 </MULTI>"), std::string::npos) << expected;
    constexpr int savesPerThread = 12;
    std::atomic<int> whole {0};
    const auto saveRepeatedly = [&] {
        for (int i = 0; i < savesPerThread; ++i)
            whole.fetch_add (saving.rack->saveChunkBytes() == expected ? 1 : 0);
    };
    std::thread host (saveRepeatedly), control (saveRepeatedly);
    host.join();
    control.join();
    EXPECT_EQ (whole.load(), 2 * savesPerThread);
}

} // namespace threaded_engine_rack_test
