/*
 * Runs a threaded processing core with real threads and checks that engine work handed to its
 * worker reports back correctly. Two tests post jobs directly and read the failure flag straight
 * after each one; another destroys a core whose process lock stays taken. The last two let writers
 * resize slots while engines are reconfigured or programs are loaded, with a reader polling slot
 * times throughout. Test rows whose initialise or start can be told to fail stand in for real
 * engine rows where the outcome must be controlled.
 */
#include "core/processing/ProcessingCore.h"

#include "platform/os/OsClock.h"
#include "tests/core/processing/CoreTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace threaded_processing_core_test
{

using core_testing::CoreFolder;
using core_testing::kernelSlot;
using core_testing::key;
using core_testing::Loader;
using core_testing::program;
using core_testing::makeCore;
using core_testing::TestRows;
using Access = ProcessingCoreTestAccess;
using Job = ProcessingCore::Job;

// Marks the first slotCount slots as loaded and gives them dimensions without reading a program,
// so engine work has slots to act on.
void fakeProgram (ProcessingCore& core, int16_t slotCount)
{
    ProgramEngine& engine = *core.programEngine();
    engine.load.loadedSlotCount = slotCount;
    for (int32_t i = 0; i < slotCount; ++i)
    {
        engine.slot (i).loaded = true;
        engine.slot (i).dims.alignedLength = 1 << 17;
        engine.setSlotDims (i, 64, 1024);
    }
}

// Uses EXPECT rather than ASSERT because a googletest fatal assertion cannot be used in a function
// that returns a value; a failed step is recorded and the caller still gets the core.
CountedRef<ProcessingCore> threadedCoreOnTestRows (const CoreFolder& folder)
{
    folder.writeSetup (key ("THREADS", "1") + key ("HDIMMAX", "2") + key ("HDIM", "2"));
    auto core = makeCore (folder);
    EXPECT_TRUE (core->isThreaded());
    fakeProgram (*core, 1);
    EXPECT_TRUE (Access::withEngines (*core, [&] { return core->adjustOptimization (18); }));
    return core;
}

TEST (ThreadedProcessingCore, TheEngineFailedFlagFollowsEveryJobOnTheWorker)
{
    TestRows rows;
    CoreFolder folder;
    const auto held = threadedCoreOnTestRows (folder);
    ASSERT_TRUE (held);
    ProcessingCore& core = *held;
    TestRows::State& state = TestRows::state();
    const int64_t jobsBefore = Access::jobsRun (core);
    int32_t mismatches = 0;
    // Held across all posts, so each job has to finish while this thread owns the lock: the flag
    // is read before the release.
    Access::jobLock (core).acquire();
    for (int32_t i = 0; i < 10000; ++i)
    {
        // Initialisations and restarts alternate; every third one fails.
        const bool fail = i % 3 == 0;
        // Both switches are set because the job kind alternates: i = 0 fails as an initialise, i =
        // 3 as a restart.
        state.failInit = fail;
        state.failStart = fail;
        Access::postJob (core, i % 2 == 0 ? Job::initialise : Job::restart, 0);
        mismatches += core.engineHasFailed() != fail ? 1 : 0;
    }
    Access::jobLock (core).release();
    EXPECT_EQ (mismatches, 0);
    // The count catches a job skipped or run twice, which a matching flag alone could hide.
    EXPECT_EQ (Access::jobsRun (core) - jobsBefore, 10000);
}

TEST (ThreadedProcessingCore, AThrowingJobCountsAsFailedAndTheWorkerGoesOn)
{
    TestRows rows;
    CoreFolder folder;
    const auto core = threadedCoreOnTestRows (folder);
    Access::jobLock (*core).acquire();
    TestRows::state().throwInit = true;
    Access::postJob (*core, Job::initialise, 0);
    EXPECT_TRUE (core->engineHasFailed());
    // Only a later job that succeeds can show that the worker outlived the exception, so the throw
    // is switched off before the second post.
    TestRows::state().throwInit = false;
    Access::postJob (*core, Job::initialise, 0);
    EXPECT_FALSE (core->engineHasFailed());
    Access::jobLock (*core).release();
    // Engine work still reaches the worker.
    EXPECT_TRUE (Access::withEngines (*core, [&] { return core->adjustOptimization (18); }));
}

TEST (ThreadedProcessingCore, ALockHeldElsewhereDelaysDestructionAboutTwoSeconds)
{
    CoreFolder folder;
    folder.writeSetup (key ("THREADS", "1") + key ("DL", "1"));
    auto core = makeCore (folder);
    ASSERT_FALSE (core->isDead());
    Access::processLock (*core).acquire(); // never released: the holder is gone
    const uint32_t start = os::millisecondClock();
    core.reset();
    const uint32_t elapsed = os::millisSince (start);
    // The lower bound leaves 100 ms under two seconds for timing slack; the upper one only catches
    // a hang.
    EXPECT_GE (elapsed, 1900U);
    EXPECT_LT (elapsed, 60000U);
    EXPECT_TRUE (folder.logHolds ("took a busy lock by force")) << folder.log();
    initLog (0);
}

TEST (ThreadedProcessingCore, ResizingReconfiguringAndSlotQueriesOnThreeThreads)
{
    TestRows rows;
    CoreFolder folder;
    folder.writeSetup (key ("THREADS", "1") + key ("HDIMMAX", "3") + key ("HDIM", "3"));
    const auto core = makeCore (folder);
    fakeProgram (*core, 2);
    Access::withEngines (*core, [&] {
        Access::next (*core).slotCount = 2;
        Access::next (*core).slotLimit = 2;
        core->applyHarmonicLimit();
        return core->adjustOptimization (20);
    });
    std::atomic<bool> done {false};
    std::thread resizer ([&] {
        for (int32_t i = 0; i < 40; ++i)
            core->resizeSlot (static_cast<int16_t> (i % 2), 1, 20000.0 + 1000.0 * (i % 5));
    });
    std::thread reconfigurer ([&] {
        for (int32_t i = 0; i < 20; ++i)
            core->reconfigureEngines();
    });
    std::thread reader ([&] {
        // The do loop reads at least once, so the sum is meaningful even if done is already set
        // when this thread starts.
        double sum = 0.0;
        do
            sum += core->slotTime (0, 1) + core->slotTime (1, 0) + (core->slotEngineState (1, 1) ? 1.0 : 0.0);
        while (! done.load());
        EXPECT_GT (sum, 0.0);
    });
    resizer.join();
    reconfigurer.join();
    // Set only after both writers have joined, so the reader keeps polling for as long as they
    // work.
    done = true;
    reader.join();
    EXPECT_TRUE (core->slotEngineState (0, 1));
    // Slot 0 gets the even values of i, with requests from 20000 to 24000, so the smallest request
    // less a tolerance of 100 is the floor.
    EXPECT_GT (core->slotTime (0, 1), 20000.0 - 100.0);
}

TEST (ThreadedProcessingCore, LoadingResizingAndSlotQueriesOnThreeThreads)
{
    Loader f (key ("THREADS", "1") + key ("DL", "1"));
    f.folder.write ("vectors/w.wav", core_testing::waveBytes (300));
    f.writeProgram ("ONE.xml", program ("One", kernelSlot (1) + kernelSlot (2, "w.wav")));
    f.writeProgram ("TWO.xml", program ("Two", kernelSlot (1, "w.wav") + kernelSlot (2)));
    f.place (3, "ONE");
    f.place (4, "TWO");
    ProcessingCore& core = *f.core;
    ASSERT_TRUE (core.isThreaded());
    ASSERT_TRUE (f.load (3));
    std::atomic<bool> done {false};
    std::thread loader ([&] {
        // Starts with place 4 because place 3 is already loaded, so each load changes the program;
        // i = 7 ends on place 3, hence "One" below.
        for (int32_t i = 0; i < 8; ++i)
            EXPECT_TRUE (f.load (i % 2 == 0 ? 4 : 3));
    });
    std::thread resizer ([&] {
        for (int32_t i = 0; i < 16; ++i)
            core.resizeSlot (static_cast<int16_t> (i % 2), 0, 2000.0 + 500.0 * (i % 3));
    });
    std::thread reader ([&] {
        double sum = 0.0;
        do
            sum += core.slotTime (0, 0) + core.slotTime (1, 1) + (core.slotEngineState (0, 0) ? 1.0 : 0.0);
        while (! done.load());
        EXPECT_GT (sum, 0.0);
    });
    loader.join();
    resizer.join();
    done = true;
    reader.join();
    EXPECT_FALSE (core.hasFallenBack());
    EXPECT_EQ (f.programName(), "One");
}

} // namespace threaded_processing_core_test
