#include "tests/core/processing/AudioPathTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace threaded_audio_path_test
{

using Access = AudioPathTestAccess;
using audio_path_testing::key;
using audio_path_testing::PadCore;
using audio_path_testing::runBlock;
using audio_path_testing::Signal;

// Ten seconds of audio in random blocks of 1 to 2048 samples through a
// threaded core (ticks on the worker, lookahead, feedback) while a command
// thread does engine work and switches standby and a control thread polls
// the load figure and the host rate: no hang, finite output, and in real
// time the audio thread never waits for the worker.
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
    EXPECT_TRUE (finite);
}

// Offline the block waits for the worker: nothing is late, whatever the blocks.
TEST (ThreadedAudioPath, OfflineBlocksWaitForTheWorkerAndNoneIsLate)
{
    PadCore pad (key ("DSPBUFFER", "256") + key ("THREADS", "2") + key ("FORCEOFFSET", " 0 ")
                     + key ("AHEADLENGTH", " 0 ") + key ("FADEOUTBYPASS", " 0 "),
                 128);
    ProcessingCore& core = *pad.core;
    core.setHostBlockSize (64);
    ASSERT_TRUE (Access::live (core).tickOffload);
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

} // namespace threaded_audio_path_test
