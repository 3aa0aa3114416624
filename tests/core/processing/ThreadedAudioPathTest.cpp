#include "tests/core/processing/AudioPathTestSupport.h"
#include "platform/os/OsThread.h"
#include "tests/support/WorkTallyScope.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace threaded_audio_path_test
{

using Access = AudioPathTestAccess;
using audio_path_testing::key;
using audio_path_testing::PadCore;
using audio_path_testing::runBlock;
using audio_path_testing::Signal;

// A core whose worker plays the ticks (with ticksOnTheWorker): DSP blocks
// of 256, no lookahead, no fades.
std::string workerTickKeys()
{
    return key ("DSPBUFFER", "256") + key ("THREADS", "2") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
           + key ("FADEOUTBYPASS", " 0 ");
}

// Host blocks of 64 under DSP blocks of 256: the worker takes the ticks.
bool ticksOnTheWorker (ProcessingCore& core)
{
    if (core.isDead())
        return false;
    core.setHostBlockSize (64);
    return Access::live (core).tickOffload;
}

// Ten seconds of audio in random blocks of 1 to 2048 samples through a
// threaded core (ticks on the worker, lookahead, feedback) while a command
// thread does engine work and switches standby, a control thread polls
// the load figure and the host rate and another sends MIDI: no hang, finite
// output, and in real time the audio thread never waits for the worker.
TEST (ThreadedAudioPath, RandomBlocksWhileOtherThreadsWorkStandbyAndPoll)
{
    PadCore pad (key ("DSPBUFFER", "256") + key ("THREADS", "2") + key ("FORCEOFFSET", " 0 ")
                     + key ("AHEADLENGTH", "2000") + key ("FADEOUTBYPASS", "12000") + key ("FADEINBYPASS", "12000"),
                 128);
    ProcessingCore& core = *pad.core;
    ASSERT_FALSE (core.isDead());
    core.programEngine()->numbers.feedbackFactor = 0.3;
    core.programEngine()->setFeedbackSource (Text ("1")); // a constant: the control at its top
    Access::changeLayout (core, [] (EngineLayout& layout) { layout.feedback = true; }, false);
    core.setHostBlockSize (64);

    std::atomic<bool> done {false};
    std::thread command ([&] {
        for (int round = 0; ! done.load(); ++round)
        {
            if (round % 3 == 0)
                Access::changeLayout (core, [round] (EngineLayout& layout) { layout.feedback = round % 2 == 0; },
                                      round % 6 == 0);
            else
                core.setStandby (round % 3 == 1, 0, true);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        core.setStandby (false, 0, true);
    });
    std::thread control ([&] {
        for (int round = 0; ! done.load(); ++round)
        {
            core.loadPercent (round % 2);
            core.setHostRate (round % 10 == 0 ? 48000 : 44100);
            core.reevaluatePrms();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });
    // A controller learned on MIX1, sent at once and with a frame offset
    // (applied by the next tick).
    core.programMidiSlot (0, 0xB0, 1);
    std::thread midi ([&] {
        for (uint32_t round = 0; ! done.load(); ++round)
        {
            const uint32_t packed = 0u | (0xB0u << 8) | (1u << 16) | ((round % 128) << 24);
            core.receiveMidi (round % 2 == 0 ? 0 : 100, static_cast<int32_t> (packed));
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    const Signal in = Signal::noise (1 << 16, 21);
    Signal out (in.size());
    std::mt19937 random (5);
    std::uniform_int_distribution<int32_t> blockSize (1, 2048);
    int64_t samples = 0;
    bool finite = true;
    while (samples < 441000)
    {
        const int32_t frames = blockSize (random);
        const size_t at = static_cast<size_t> (random() % (in.size() - 2048));
        runBlock (core, in, out, at, frames, 2);
        for (size_t i = at; i < at + static_cast<size_t> (frames); ++i)
            finite = finite && std::isfinite (out.left[i]) && std::isfinite (out.right[i]);
        samples += frames;
    }
    done.store (true);
    command.join();
    control.join();
    midi.join();
    EXPECT_TRUE (finite);
}

// An audio thread that plays the blocks it is allowed, one after the other
// (64 samples each, from the start of its input), and rests between: a
// test allows blocks from inside a step another thread holds, and sees
// whether they ran (counted; the bound only catches a hang).
class PacedAudio
{
public:
    static constexpr int32_t block = 64;

    PacedAudio (ProcessingCore& core, const Signal& in) : core (core), in (in), out (in.size())
    {
        thread = std::thread ([this] { run(); });
    }
    ~PacedAudio() { stop(); }
    PacedAudio (const PacedAudio&) = delete;
    PacedAudio& operator= (const PacedAudio&) = delete;

    // Allows count more blocks; true once every allowed block ran.
    bool play (int64_t count)
    {
        allow (count);
        return allowedBlocksRan();
    }
    void allow (int64_t count) { allowed.fetch_add (count); }
    bool allowedBlocksRan()
    {
        return audio_path_testing::waitUntil ([&] { return blocks.load() >= allowed.load(); });
    }
    int64_t played() const { return blocks.load(); }
    void stop()
    {
        done.store (true);
        if (thread.joinable())
            thread.join();
    }
    const Signal& output() const { return out; }
    size_t samples() const { return static_cast<size_t> (blocks.load()) * block; }

private:
    void run()
    {
        size_t at = 0;
        while (! done.load())
        {
            if (blocks.load() >= allowed.load() || at + block > in.size())
            {
                std::this_thread::yield();
                continue;
            }
            runBlock (core, in, out, at, block, 2);
            at += block;
            blocks.fetch_add (1);
        }
    }

    ProcessingCore& core;
    const Signal& in;
    Signal out;
    std::atomic<int64_t> allowed {0};
    std::atomic<int64_t> blocks {0};
    std::atomic<bool> done {false};
    std::thread thread;
};

// Leaving standby restores the rings while the audio path plays its bypass.
// A restore held inside its work does not hold the audio thread up: its
// blocks go on (none waits for the restore); the restore the bypass path
// outran is made again once the host pauses, without falling back to the
// lock, and the output is the input delayed by exactly D throughout.
TEST (ThreadedAudioPath, BlocksGoOnWhileARestoreOutOfStandbyIsHeld)
{
    const std::string fadesOff = key ("FADEOUTBYPASS", " 0 ") + key ("FADEINBYPASS", " 0 ");
    const std::string fadesOn = key ("FADEOUTBYPASS", "12000") + key ("FADEINBYPASS", "6000");
    for (const std::string& fades : {fadesOff, fadesOn})
    {
        PadCore pad (key ("DSPBUFFER", "256") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", "1000") + fades, 128);
        ProcessingCore& core = *pad.core;
        ASSERT_FALSE (core.isDead());
        const Signal in = Signal::noise (1 << 14, 31);
        PacedAudio audio (core, in);
        bool played = audio.play (20);
        audio.allow (50); // the fade into the bypass runs on these
        core.setStandby (true, 0, true);
        played = audio.allowedBlocksRan() && played;
        bool blocksRanWhileHeld = false;
        int hookCalls = 0;
        Access::setStandbyRestoreHook (core, [&] {
            if (hookCalls++ == 0)
                blocksRanWhileHeld = audio.play (16); // else the audio thread waits for this restore
        });
        core.setStandby (false, 0, true);
        Access::setStandbyRestoreHook (core, nullptr);
        played = audio.play (20) && played;
        audio.stop();

        EXPECT_TRUE (played);
        EXPECT_TRUE (blocksRanWhileHeld);
        EXPECT_EQ (Access::restoreRetries (core), 1);
        EXPECT_EQ (Access::lockedRestores (core), 0);
        EXPECT_FALSE (core.isInStandby());
        const auto delay = static_cast<size_t> (core.latencySamples());
        const Signal& out = audio.output();
        for (size_t t = 0; t < audio.samples(); ++t)
        {
            const double wantLeft = t >= delay ? in.left[t - delay] : 0.0;
            const double wantRight = t >= delay ? in.right[t - delay] : 0.0;
            ASSERT_NEAR (out.left[t], wantLeft, 1e-12) << t;
            ASSERT_NEAR (out.right[t], wantRight, 1e-12) << t;
        }
    }
}

// Another thread that needs both core locks while a tick is in flight on
// the worker (here the test holds the job lock in the worker's place) waits
// for it without the process lock: the blocks go on meanwhile (counted) and
// the other thread gets both locks once the tick has ended.
TEST (ThreadedAudioPath, BlocksGoOnWhileAnotherThreadWaitsForATickInFlight)
{
    PadCore pad (workerTickKeys(), 128);
    ProcessingCore& core = *pad.core;
    ASSERT_TRUE (ticksOnTheWorker (core));
    const Signal in = Signal::noise (1 << 14, 41);
    Signal out (in.size());
    constexpr int32_t block = 64;
    for (size_t at = 0; at < 32 * block; at += block)
        runBlock (core, in, out, at, block);

    EventLock& jobLock = Access::jobLock (core);
    jobLock.acquire(); // a tick in flight
    std::thread other ([&] { core.setHostBlockSize (32); });
    const bool otherWaits = audio_path_testing::waitUntil ([&] { return jobLock.hasWaiters(); });

    // The blocks run on a thread of their own, so that a block held up by
    // the process lock shows as blocks missing, not as a hung test.
    std::atomic<int> blocks {0};
    std::thread audio ([&] {
        for (size_t at = 32 * block; blocks.load() < 16; at += block)
        {
            runBlock (core, in, out, at, block);
            blocks.fetch_add (1);
        }
    });
    const auto blockBound = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (blocks.load() < 16 && std::chrono::steady_clock::now() < blockBound)
        std::this_thread::yield();
    const int blocksWhileWaiting = blocks.load();
    jobLock.release();
    other.join();
    audio.join();

    EXPECT_TRUE (otherWaits);
    EXPECT_EQ (blocksWhileWaiting, 16);
    EXPECT_EQ (core.hostBlockSize(), 32);
    EXPECT_TRUE (Access::live (core).tickOffload);
}


// The same with a real tick held on the worker: the other thread waits for
// it with the process lock free, and the blocks post no new tick meanwhile.
// The tick is held until the other thread waits for it, then for 16
// blocks, which go on (counted); it is the only tick the other thread
// waits for (the old order gave the process lock back only a few times,
// then waited for the next tick holding it, and the blocks stopped).
TEST (ThreadedAudioPath, BlocksGoOnWhileAnotherThreadWaitsForAHeldWorkerTick)
{
    PadCore pad (workerTickKeys(), 128);
    ProcessingCore& core = *pad.core;
    ASSERT_TRUE (ticksOnTheWorker (core));

    audio_path_testing::RunningAudio audio (core, 64);
    EventLock& jobLock = Access::jobLock (core);
    const audio_path_testing::HeldStepRun run = audio_path_testing::settleAgainstAHeldStep (
        core, audio, [&] (std::function<void()> hook) { Access::setWorkerTickHook (core, std::move (hook)); },
        [&] { return jobLock.hasWaiters(); },
        [&] {
            jobLock.acquire(); // the last tick posted has ended
            jobLock.release();
        });

    audio_path_testing::expectBlocksWentOnForOneHeldStep (run);
}

// Blocks that can post no tick for longer than the latency (the job lock
// busy with another holder, or the posts held for a thread that waits in
// takeBothLocks) read all the output there was and wrote the samples it
// needs next; with no tick in flight the first block that may post again
// posts them, and the output comes back as the input delayed by one
// constant (the latency plus the silence), with no block late from the
// second one on. The test thread plays the blocks and waits for each tick,
// as a host's period would.
TEST (ThreadedAudioPath, TheOutputComesBackAfterNoTickCouldBePostedForLongerThanTheLatency)
{
    enum class Waiter { none, takesBothLocks };
    for (const Waiter waiter : {Waiter::none, Waiter::takesBothLocks})
    {
        SCOPED_TRACE (waiter == Waiter::none ? "job lock busy" : "a thread waits for both locks");
        PadCore pad (workerTickKeys(), 128);
        ProcessingCore& core = *pad.core;
        ASSERT_TRUE (ticksOnTheWorker (core));
        constexpr int32_t block = 64;
        const auto latency = static_cast<size_t> (core.latencySamples());
        ASSERT_GT (latency, 0u);
        const int heldBlocks = static_cast<int> (latency) / block + 4;
        const Signal in = Signal::noise (static_cast<size_t> (64 + heldBlocks + 64) * block, 47);
        Signal out (in.size());
        EventLock& jobLock = Access::jobLock (core);
        size_t at = 0;
        const auto play = [&] (int count, bool waitForTheTick) {
            for (int i = 0; i < count; ++i, at += block)
            {
                runBlock (core, in, out, at, block);
                if (waitForTheTick)
                {
                    jobLock.acquire();
                    jobLock.release();
                }
            }
        };
        play (64, true);

        jobLock.acquire(); // no tick in flight from here
        std::thread other;
        if (waiter == Waiter::takesBothLocks)
        {
            other = std::thread ([&] { core.modulationSettle(); });
            ASSERT_TRUE (audio_path_testing::waitUntil ([&] { return jobLock.hasWaiters(); }));
        }
        play (heldBlocks, false);
        jobLock.release();
        if (other.joinable())
            other.join();
        const int64_t lateBefore = core.lateTickCount();
        play (1, true);
        const int64_t lateAfterFirst = core.lateTickCount();
        play (63, true);

        EXPECT_EQ (core.lateTickCount(), lateAfterFirst);
        EXPECT_LE (lateAfterFirst - lateBefore, 1);
        // The last 32 blocks: the input delayed by one constant.
        const size_t tailFrom = at - 32 * block;
        const size_t longestDelay = latency + static_cast<size_t> (heldBlocks + 1) * block;
        size_t delay = latency;
        while (delay <= longestDelay && std::abs (out.left[tailFrom] - in.left[tailFrom - delay]) > 1e-12)
            ++delay;
        ASSERT_LE (delay, longestDelay) << "no delay matches";
        for (size_t t = tailFrom; t < at; ++t)
        {
            ASSERT_NEAR (out.left[t], in.left[t - delay], 1e-12) << t;
            ASSERT_NEAR (out.right[t], in.right[t - delay], 1e-12) << t;
        }
    }
}

// The first `samples` of out against in delayed by D, and silence where
// `silent` says.
template <typename Silent>
void expectDelayedInput (const Signal& in, const Signal& out, size_t samples, size_t delay, Silent silent)
{
    for (size_t t = 0; t < samples; ++t)
    {
        const bool heard = t >= delay && ! silent (t);
        ASSERT_NEAR (out.left[t], heard ? in.left[t - delay] : 0.0, 1e-12) << t;
        ASSERT_NEAR (out.right[t], heard ? in.right[t - delay] : 0.0, 1e-12) << t;
    }
}

const std::string noFades = key ("FADEOUTBYPASS", " 0 ") + key ("FADEINBYPASS", " 0 ");
const std::string withFades = key ("FADEOUTBYPASS", "12000") + key ("FADEINBYPASS", "6000");

std::string pacedSetup (const std::string& fades)
{
    return key ("DSPBUFFER", "256") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", "1000") + fades;
}

// A state chunk's load settles the modulation before it leaves standby:
// the tick holds both core locks while the bypass plays, so the blocks go
// on meanwhile, and the output is the input delayed by exactly D.
TEST (ThreadedAudioPath, BlocksGoOnWhileALoadsSettleTickIsHeld)
{
    for (const std::string& fades : {noFades, withFades})
    {
        PadCore pad (pacedSetup (fades), 128);
        ProcessingCore& core = *pad.core;
        ASSERT_FALSE (core.isDead());
        const Signal in = Signal::noise (1 << 14, 41);
        PacedAudio audio (core, in);
        bool played = audio.play (20);
        audio.allow (100); // the fades run on these
        bool settledInStandby = false;
        bool blocksRanWhileHeld = false;
        int settles = 0;
        Access::setSettleHook (core, [&] {
            ++settles;
            settledInStandby = core.isInStandby();
            blocksRanWhileHeld = audio.play (16);
        });
        const int64_t ticksBefore = Access::modulationTicks (core);
        Access::changeLayout (core, [] (EngineLayout&) {}, false, true);
        Access::setSettleHook (core, nullptr);
        played = audio.allowedBlocksRan() && audio.play (20) && played;
        audio.stop();

        EXPECT_TRUE (played);
        EXPECT_EQ (settles, 1);
        EXPECT_TRUE (settledInStandby);
        EXPECT_TRUE (blocksRanWhileHeld);
        EXPECT_GE (Access::modulationTicks (core) - ticksBefore, 1);
        EXPECT_FALSE (core.isInStandby());
        expectDelayedInput (in, audio.output(), audio.samples(), static_cast<size_t> (core.latencySamples()),
                            [] (size_t) { return false; });
    }
}

// Command 80 holds the process lock only to switch the silence on and off:
// the blocks go on (silent) while the rings are cleared. The positions
// stay, so from then on the output is the input delayed by D again, and
// what came before the clear is never heard.
TEST (ThreadedAudioPath, BlocksGoOnSilentWhileCommand80ClearsTheRings)
{
    PadCore pad (pacedSetup (noFades), 128);
    ProcessingCore& core = *pad.core;
    ASSERT_FALSE (core.isDead());
    const Signal in = Signal::noise (1 << 14, 43);
    PacedAudio audio (core, in);
    bool played = audio.play (20);
    size_t clearFrom = 0;
    size_t clearTo = 0;
    bool blocksRanWhileHeld = false;
    Access::setDelayLineClearHook (core, [&] {
        clearFrom = audio.samples();
        blocksRanWhileHeld = audio.play (16);
        clearTo = audio.samples();
    });
    core.clearDelayLines();
    Access::setDelayLineClearHook (core, nullptr);
    played = audio.play (40) && played;
    audio.stop();

    EXPECT_TRUE (played);
    EXPECT_TRUE (blocksRanWhileHeld);
    const auto delay = static_cast<size_t> (core.latencySamples());
    ASSERT_GT (delay, 0u);
    ASSERT_GT (audio.samples(), clearTo + delay);
    expectDelayedInput (in, audio.output(), audio.samples(), delay,
                        [&] (size_t t) { return t >= clearFrom && t < clearTo + delay; });
}

// A restore out of standby that the bypass path outruns on every try: each
// try copies only what the bypass played meanwhile (the whole ring once),
// the last step runs under the lock with its own few samples and no player
// reset (its reset came before the lock, as the last hook saw), and the
// output is the input delayed by exactly D throughout.
TEST (ThreadedAudioPath, ARestoreOutrunOnEveryTryCopiesTheRingOnce)
{
    for (const std::string& fades : {noFades, withFades})
    {
        PadCore pad (pacedSetup (fades), 128);
        ProcessingCore& core = *pad.core;
        ASSERT_FALSE (core.isDead());
        const Signal in = Signal::noise (1 << 14, 47);
        PacedAudio audio (core, in);
        bool played = audio.play (20);
        audio.allow (50); // the fade into the bypass runs on these
        core.setStandby (true, 0, true);
        played = audio.allowedBlocksRan() && played;
        int64_t duringRestore = 0;
        uint64_t resetsAtLastHook = 0;
        Access::setStandbyRestoreHook (core, [&] {
            resetsAtLastHook = WorkTally::installedOnThisThread()->playerResets;
            const int64_t before = audio.played();
            played = audio.play (2) && played;
            duringRestore += audio.played() - before;
        });
        uint64_t restored = 0;
        uint64_t resets = 0;
        {
            testing_support::WorkTallyScope tally;
            core.setStandby (false, 0, true);
            restored = tally.tally().ringSamplesRestored;
            resets = tally.tally().playerResets;
        }
        Access::setStandbyRestoreHook (core, nullptr);
        played = audio.play (100) && played;
        audio.stop();

        EXPECT_TRUE (played);
        EXPECT_EQ (Access::lockedRestores (core), 1);
        EXPECT_GE (Access::restoreRetries (core), 1);
        const auto ring = static_cast<uint64_t> (Access::workBuffer (core));
        EXPECT_EQ (restored, ring + static_cast<uint64_t> (duringRestore) * PacedAudio::block);
        EXPECT_EQ (resets, static_cast<uint64_t> (Access::restoreRetries (core)) + 1); // one per try
        EXPECT_EQ (resets, resetsAtLastHook);                                          // none under the lock
        EXPECT_FALSE (core.isInStandby());
        expectDelayedInput (in, audio.output(), audio.samples(), static_cast<size_t> (core.latencySamples()),
                            [] (size_t) { return false; });
    }
}

// The worker that plays the ticks follows the audio thread: the real-time
// priority just below it while the blocks come from a real-time thread,
// batch scheduling while they come from a normal one (the post that wakes
// it then does not hand it the audio thread's processor), plain normal
// scheduling for engine work (read from the system for the worker's
// thread; the real-time part is skipped where real-time priority is
// refused).
TEST (ThreadedAudioPath, TheTickWorkerRunsJustBelowARealTimeAudioThread)
{
    PadCore pad (workerTickKeys(), 128);
    ProcessingCore& core = *pad.core;
    ASSERT_TRUE (ticksOnTheWorker (core));
    constexpr int batch = -2;
    const auto workerPriority = [&core] {
        const auto thread = static_cast<pid_t> (core.threadId());
        sched_param parameters {};
        const int policy = sched_getscheduler (thread);
        if (sched_getparam (thread, &parameters) != 0)
            return -1;
        if (policy == SCHED_BATCH)
            return batch;
        return policy == SCHED_FIFO || policy == SCHED_RR ? parameters.sched_priority : 0;
    };
    // Blocks until the worker has taken the wish of the ticks posted (or a
    // bound that only catches a hang).
    const Signal in = Signal::noise (1 << 14, 5);
    Signal out (in.size());
    size_t at = 0;
    const auto playUntil = [&] (int wanted) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        do
        {
            for (int i = 0; i < 8; ++i, at = (at + 64) % (in.size() - 64))
                runBlock (core, in, out, at, 64);
        } while (workerPriority() != wanted && std::chrono::steady_clock::now() < bound);
        return workerPriority();
    };

    EXPECT_EQ (playUntil (batch), batch);
    bool allowed = false;
    int belowRealTime = -1;
    int duringEngineWork = -1;
    int afterwards = -1;
    std::thread audio ([&] {
        allowed = os::setCurrentRealtimePriority (20);
        if (! allowed)
            return;
        belowRealTime = playUntil (19);
        // Engine work on the worker (whose set-ups may start threads, which
        // take their creator's scheduling) runs at normal priority.
        EventLock& jobLock = Access::jobLock (core);
        jobLock.acquire();
        ProcessingCoreTestAccess::postJob (core, ProcessingCore::Job::handshake, 0);
        duringEngineWork = workerPriority();
        jobLock.release();
        os::setCurrentRealtimePriority (0);
        afterwards = playUntil (batch);
    });
    audio.join();
    if (! allowed)
        GTEST_SKIP() << "no real-time priority here";
    EXPECT_EQ (belowRealTime, 19);
    EXPECT_EQ (duringEngineWork, 0);
    EXPECT_EQ (afterwards, batch);
    for (size_t t = 0; t < in.size(); ++t)
        ASSERT_TRUE (std::isfinite (out.left[t]));
}

// Offline the block waits for the worker: nothing is late, whatever the blocks.
TEST (ThreadedAudioPath, OfflineBlocksWaitForTheWorkerAndNoneIsLate)
{
    PadCore pad (workerTickKeys(), 128);
    ProcessingCore& core = *pad.core;
    ASSERT_TRUE (ticksOnTheWorker (core));
    const Signal in = Signal::noise (100000, 2);
    Signal out (in.size());
    std::mt19937 random (3);
    size_t at = 0;
    while (at + 2048 < in.size())
    {
        const auto frames = static_cast<int32_t> (1 + random() % 2048);
        runBlock (core, in, out, at, frames, 4);
        at += static_cast<size_t> (frames);
    }
    EXPECT_EQ (core.lateTickCount(), 0);
    const size_t delay = static_cast<size_t> (core.latencySamples());
    for (size_t t = delay; t < at; ++t)
        ASSERT_EQ (out.left[t], in.left[t - delay]) << t;
}

// The worker's tick reads no input the audio thread writes while it runs:
// after half a DSP block, blocks of 128 alternate between one that
// completes a DSP block of 256 (and posts its tick) and one that only
// writes input, maybe while that tick runs. Once the tick has ended (the
// job lock is free), the follower holds the input at the tick's last
// sample plus the lookahead offset, at most the room of 44 samples
// (1000 us at 44.1 kHz) that the tick runs behind the input written: so at
// most the posting block's last sample.
TEST (ThreadedAudioPath, TheWorkersLookaheadReadsNoInputWrittenDuringItsTick)
{
    for (const int32_t span : {0, 44, 1000})
    {
        SCOPED_TRACE (span);
        PadCore pad (key ("DSPBUFFER", "256") + key ("THREADS", "2") + key ("FORCEOFFSET", " 0 ")
                         + key ("AHEADLENGTH", "1000") + key ("FADEOUTBYPASS", " 0 "),
                     128);
        ProcessingCore& core = *pad.core;
        core.setHostBlockSize (64);
        ProgramEngine& program = *core.programEngine();
        program.setLookaheadSource (Text ("1"));
        audio_path_testing::followLastInput (program);
        Access::changeLayout (core, [span] (EngineLayout& layout) { layout.lookaheadSpanSamples = span; }, false);
        ASSERT_TRUE (Access::live (core).tickOffload);
        const int32_t offsetRead = std::min (span, 44);

        const Signal in = audio_path_testing::indexRamp (128 * 17);
        Signal out (in.size());
        EventLock& jobLock = Access::jobLock (core);
        runBlock (core, in, out, 0, 128, 4); // half a DSP block
        for (size_t at = 128; at < in.size(); at += 256)
        {
            runBlock (core, in, out, at, 128, 4);       // completes a DSP block: its tick is posted
            runBlock (core, in, out, at + 128, 128, 4); // input only
            ASSERT_TRUE (audio_path_testing::waitUntil ([&] { return jobLock.tryAcquire(); })); // the tick has ended
            jobLock.release();
            const size_t lastPosted = at + 127;
            ASSERT_EQ (program.evfRef (0)->busLevel(), in.left[lastPosted - 44 + static_cast<size_t> (offsetRead)])
                << at;
        }
    }
}

} // namespace threaded_audio_path_test
