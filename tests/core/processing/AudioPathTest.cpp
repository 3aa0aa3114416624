#include "tests/core/processing/AudioPathTestSupport.h"

#include "core/properties/PropertyIds.h"
#include "foundation/DebugLog.h"
#include "platform/os/OsClock.h"
#include "platform/os/OsThread.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/FileOpenCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace audio_path_test
{

using Access = AudioPathTestAccess;
using audio_path_testing::key;
using audio_path_testing::PadCore;
using audio_path_testing::runBlock;
using audio_path_testing::Signal;

// Samples of out against in delayed by delay, from sample `from` on; the
// first index that differs by more than tolerance, or -1.
long firstMismatch (const Signal& in, const Signal& out, size_t delay, size_t from, size_t to, double gain = 1.0,
                    double tolerance = 1e-12)
{
    for (size_t t = from; t < to; ++t)
    {
        const double wantLeft = t >= delay ? gain * in.left[t - delay] : 0.0;
        const double wantRight = t >= delay ? gain * in.right[t - delay] : 0.0;
        if (std::abs (out.left[t] - wantLeft) > tolerance || std::abs (out.right[t] - wantRight) > tolerance)
            return static_cast<long> (t);
    }
    return -1;
}

// The rings and the bypass keep the delay D whatever the host's blocks and
// however often standby is switched, with and without the cross-fades,
// inline and on the worker (offline, where the block waits for it).
TEST (AudioPathIdentity, OutputIsTheInputDelayedByTheLatencyAcrossBlocksAndStandbySwitches)
{
    struct Case
    {
        const char* name;
        std::string keys;
        int32_t expectedDelay;
        int32_t level;
    };
    // DSPBUFFER 256, lookahead 1000 us = 44 samples at 44.1 kHz.
    const std::string base = key ("DSPBUFFER", "256") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", "1000");
    const std::string fades = key ("FADEOUTBYPASS", "24000") + key ("FADEINBYPASS", "12000");
    const std::string noFades = key ("FADEOUTBYPASS", " 0 ") + key ("FADEINBYPASS", " 0 ");
    const Case cases[] = {
        {"inline", base + noFades, 44 + 256, 2},
        {"inline with fades", base + fades, 44 + 256, 2},
        {"worker offline", base + noFades + key ("THREADS", "2"), 44 + 512, 4},
        {"worker offline with fades", base + fades + key ("THREADS", "2"), 44 + 512, 4},
        {"zero latency (no lookahead)", base + fades + key ("ZEROLATENCY", "1"), 0, 2},
    };
    const int32_t blockSizes[] = {1, 7, 64, 512, 4096};
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.name);
        PadCore pad (row.keys, 128);
        ProcessingCore& core = *pad.core;
        ASSERT_FALSE (core.isDead());
        ASSERT_EQ (core.latencySamples(), row.expectedDelay);
        core.setHostBlockSize (64); // threaded: the worker takes the ticks (64 < 128)
        ASSERT_EQ (Access::live (core).tickOffload, core.isThreaded());

        std::mt19937 random (7);
        const Signal in = Signal::noise (200000, 11);
        Signal out (in.size());
        size_t at = 0;
        for (int switchCount = 0; switchCount < 50 && at < in.size(); ++switchCount)
        {
            for (int b = 0; b < 4 && at < in.size(); ++b)
            {
                const auto frames = static_cast<int32_t> (std::min<size_t> (blockSizes[random() % 5], in.size() - at));
                runBlock (core, in, out, at, frames, row.level);
                at += static_cast<size_t> (frames);
            }
            core.setStandby (switchCount % 2 == 0, 0, true);
        }
        const long mismatch = firstMismatch (in, out, static_cast<size_t> (row.expectedDelay), 0, at);
        EXPECT_EQ (mismatch, -1) << "out " << (mismatch >= 0 ? out.left[static_cast<size_t> (mismatch)] : 0.0);
        EXPECT_EQ (core.lateTickCount(), 0);
    }
}

// ---- Fades and rings ----

TEST (AudioPathFades, AFadeOutShorterThan512SamplesSwitchesAtOnce)
{
    // 10 ms at 44.1 kHz: 441 samples, no whole 512-sample step.
    PadCore pad (key ("FADEOUTBYPASS", "10000") + key ("FADEINBYPASS", "10000"));
    ProcessingCore& core = *pad.core;
    core.setStandby (true, 0, true);
    EXPECT_EQ (Access::fadeIntoBypass (core), -1);
    core.setStandby (false, 0, true);
    EXPECT_EQ (Access::fadeIntoProcessing (core), -1);

    // A fade starts from a bypass that a block played; with none played
    // since standby began, standby ends at once too.
    PadCore longer (key ("FADEOUTBYPASS", "100000"));
    longer.core->setStandby (true, 0, false);
    longer.core->setStandby (false, 0, true);
    EXPECT_EQ (Access::fadeIntoProcessing (*longer.core), -1);
    const Signal in = Signal::noise (64, 5);
    Signal out (in.size());
    longer.core->setStandby (true, 0, false);
    runBlock (*longer.core, in, out, 0, 64);
    longer.core->setStandby (false, 0, true);
    EXPECT_EQ (Access::fadeIntoProcessing (*longer.core), 4096 - 1);
}

// Entering standby fades the processed result (here the input times 2) out
// over table 2, read backwards: v = k / (M2 - 1) at k = h - l.
TEST (AudioPathFades, ABlockInsideTheFadeMixesBothPathsAndTheNextBlockContinuesIt)
{
    PadCore pad (key ("DSPBUFFER", "256") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
                 + key ("FADEOUTBYPASS", "500000") + key ("FADEINBYPASS", "500000"));
    ProcessingCore& core = *pad.core;
    pad.padLeft = 2.0;
    pad.padRight = 2.0;
    const int32_t delay = core.latencySamples();
    const int32_t fadeLength = core.settings().fadeInSamples; // 22050 in 512 steps: 22016
    ASSERT_EQ (fadeLength, 22016);

    const Signal in = Signal::noise (60000, 3);
    Signal out (in.size());
    size_t at = 0;
    // Past the fade into processing and the delay: steady processing.
    while (at < 30000)
    {
        runBlock (core, in, out, at, 64);
        at += 64;
    }
    ASSERT_EQ (firstMismatch (in, out, static_cast<size_t> (delay), 25000, at, 2.0), -1);

    std::thread standby ([&] { core.setStandby (true, 0, true); });
    while (Access::fadeIntoBypass (core) < 0 && ! core.isInStandby())
        std::this_thread::yield();
    while (Access::fadeIntoBypass (core) < 0)
        std::this_thread::yield();
    const size_t fadeStart = at;
    runBlock (core, in, out, at, 64);
    runBlock (core, in, out, at + 64, 64);
    at += 128;
    // The rest of the fade, so that the standby call ends.
    while (at + 64 <= in.size() && ! (Access::fadeIntoBypass (core) < 0))
    {
        runBlock (core, in, out, at, 64);
        at += 64;
    }
    standby.join();

    for (size_t l = 0; l < 128; ++l)
    {
        const size_t t = fadeStart + l;
        const double v = static_cast<double> (fadeLength - 1 - static_cast<int32_t> (l)) / (fadeLength - 1);
        const double x = in.left[t - static_cast<size_t> (delay)];
        ASSERT_NEAR (out.left[t], (1.0 - v) * x + v * 2.0 * x, 1e-12) << l;
    }
}

TEST (AudioPathRings, ASampleTakenIntoTheBypassAndRestoredComesBackUnchanged)
{
    PadCore pad (key ("DSPBUFFER", "256") + key ("FORCEOFFSET", " 0 "));
    ProcessingCore& core = *pad.core;
    const Signal in = Signal::noise (5000, 5);
    Signal out (in.size());
    for (size_t at = 0; at + 100 <= in.size(); at += 100)
        runBlock (core, in, out, at, 100);

    const int32_t ring = Access::workBuffer (core);
    const int32_t write = Access::rings (core).inputWrite;
    const int32_t delay = core.latencySamples();
    std::vector<double> before;
    for (int32_t k = 0; k < delay; ++k)
        before.push_back (Access::inputRing (core, 0)[wrapRingPosition (write, k - delay, ring)]);

    Access::prepareBypassRing (core);
    EXPECT_EQ (Access::rings (core).bypassWrite, write);
    EXPECT_EQ (wrapRingPosition (write, -Access::rings (core).bypassRead, ring), delay);
    // Only the stretch not yet heard holds input.
    EXPECT_EQ (Access::bypassFilled (core), delay);
    Access::restoreRings (core, false);
    for (int32_t k = 0; k < delay; ++k)
        ASSERT_EQ (Access::inputRing (core, 0)[wrapRingPosition (write, k - delay, ring)], before[static_cast<size_t> (k)])
            << k;
}

// The bypass ring keeps what an earlier standby wrote; entering standby
// again copies only the stretch not yet heard, and leaving it restores
// silence around that stretch, not the older input.
TEST (AudioPathRings, ARestoreReadsTheBypassRingOutsideItsStretchAsSilence)
{
    PadCore pad (key ("DSPBUFFER", "256") + key ("FORCEOFFSET", " 0 ") + key ("FADEOUTBYPASS", " 0 ")
                 + key ("FADEINBYPASS", " 0 "));
    ProcessingCore& core = *pad.core;
    const int32_t ring = Access::workBuffer (core);
    const Signal in = Signal::noise (static_cast<size_t> (3 * ring), 4);
    Signal out (in.size());
    size_t at = 0;
    const auto play = [&] (size_t frames) {
        for (size_t end = at + frames; at < end; at += 100)
            runBlock (core, in, out, at, 100);
    };
    play (1000);
    core.setStandby (true, 0, true);
    play (static_cast<size_t> (ring) + 1000); // the whole bypass ring holds input
    ASSERT_EQ (Access::bypassFilled (core), ring);
    core.setStandby (false, 0, true);
    play (1000);
    core.setStandby (true, 0, true);
    core.setStandby (false, 0, true);

    const int32_t write = Access::rings (core).inputWrite;
    const int32_t delay = core.latencySamples();
    for (int32_t k = 0; k < ring - delay; ++k)
        ASSERT_EQ (Access::inputRing (core, 0)[wrapRingPosition (write, k, ring)], 0.0) << k;
    for (int32_t k = 1; k <= delay; ++k)
        ASSERT_EQ (Access::inputRing (core, 0)[wrapRingPosition (write, -k, ring)], in.left[at - static_cast<size_t> (k)])
            << k;
}

TEST (AudioPathRings, ABypassInputGainOfZeroRestoresUnscaledAndCommand80OnlyOutsideStandby)
{
    PadCore pad (key ("DSPBUFFER", "256") + key ("FORCEOFFSET", " 0 "));
    ProcessingCore& core = *pad.core;
    const Signal in = Signal::noise (3000, 9);
    Signal out (in.size());
    for (size_t at = 0; at + 100 <= in.size(); at += 100)
        runBlock (core, in, out, at, 100);
    const int32_t ring = Access::workBuffer (core);
    const int32_t write = Access::rings (core).inputWrite;
    const int32_t last = wrapRingPosition (write, -1, ring);
    const double sample = Access::inputRing (core, 1)[last];

    // Gain in at 0 dB halved: the ring would be scaled back by 0.5 / 1
    // unless the bypass input gain is 0.
    core.setControlValue (8, 0.25, true);
    Access::prepareBypassRing (core);
    Access::setBypassInGain (core, 0.0);
    Access::restoreRings (core, false);
    EXPECT_EQ (Access::inputRing (core, 1)[last], sample);

    core.setStandby (true, 0, false);
    core.clearDelayLines();
    EXPECT_EQ (Access::inputRing (core, 1)[last], sample);
    core.setStandby (false, 0, false);
    core.clearDelayLines();
    for (int32_t k = 0; k < ring; ++k)
        ASSERT_EQ (Access::inputRing (core, 1)[k], 0.0);
}

// A bypass ring whose read and write positions meet (no room without zero
// latency) ends the block in silence instead of looping for ever.
TEST (AudioPathRings, ABypassRingWithoutRoomGivesSilence)
{
    PadCore pad (key ("DSPBUFFER", "256"));
    ProcessingCore& core = *pad.core;
    core.setStandby (true, 0, false);
    Access::stallBypassRing (core);
    const Signal in = Signal::noise (512, 1);
    Signal out (512);
    out.left[3] = 7.0;
    runBlock (core, in, out, 0, 512);
    EXPECT_EQ (out.left[3], 0.0);
}

// ---- Host rate, block size and standby ----

TEST (AudioPathHost, TheLoadFigureTakesTheJobLockOnlyWhenFreeAndGivesItBack)
{
    PadCore pad (key ("DSPBUFFER", "256"));
    ProcessingCore& core = *pad.core;
    Access::setTimingMeter (core, 0, 1e-5); // 10 us per sample at 44.1 kHz: 44 %
    EXPECT_EQ (core.loadPercent (0), 44);
    ASSERT_TRUE (Access::jobLock (core).tryAcquire());
    Access::setTimingMeter (core, 0, 2e-5);
    EXPECT_EQ (core.loadPercent (0), 44); // busy: the last figure
    Access::jobLock (core).release();
    EXPECT_EQ (core.loadPercent (0), 88);
    EXPECT_EQ (core.loadPercent (1), 0);
}


// A block's tempo is kept unless it is 0; with AUTOHOSTBUFFER the largest
// block below DSPBUFFER is kept (get int 297 reads it, 0 without the key).
TEST (AudioPathHost, BlocksKeepTheTempoAndTheLargestShortBlock)
{
    for (const bool autoHostBuffer : {true, false})
    {
        SCOPED_TRACE (autoHostBuffer);
        PadCore pad (key ("DSPBUFFER", "256") + (autoHostBuffer ? key ("AUTOHOSTBUFFER", "1") : std::string()));
        ProcessingCore& core = *pad.core;
        const Signal in = Signal::noise (512, 3);
        Signal out (in.size());
        const double* inputs[2] = {in.left.data(), in.right.data()};
        double* outputs[2] = {out.left.data(), out.right.data()};
        struct Block
        {
            int32_t frames;
            double tempo;
            double tempoAfter;
            int32_t largestAfter;
        };
        const Block blocks[] = {{100, 0.0, 120.0, 100}, {50, 140.0, 140.0, 100}, {300, 0.0, 140.0, 100}, {255, 90.5, 90.5, 255}};
        for (const Block& block : blocks)
        {
            core.processBlock (inputs, outputs, block.frames, true, 2, block.tempo, 2);
            EXPECT_EQ (core.tempo(), block.tempoAfter) << block.frames;
            EXPECT_EQ (core.getInt (PropertyIds::autoHostBuffer, nullptr), autoHostBuffer ? block.largestAfter : 0)
                << block.frames;
        }
    }
}

// Blocks of silence that pass resting (no tick runs for them) still take
// the host's tempo as it comes, and a tempo of 0 keeps it.
TEST (AudioPathHost, RestingBlocksKeepTheTempo)
{
    PadCore pad (key ("DSPBUFFER", "256") + key ("ZEROLATENCY", "1"));
    ProcessingCore& core = *pad.core;
    const Signal silence (64);
    Signal out (64);
    const double* inputs[2] = {silence.left.data(), silence.right.data()};
    double* outputs[2] = {out.left.data(), out.right.data()};
    // The engine rings out and rests; the meters, read at the start, stop
    // being stepped once nobody has read them for a while.
    for (int32_t i = 0; i < 44100 * 10 / 64; ++i)
        core.processBlock (inputs, outputs, 64, true, 2, 120.0, 2);
    const int64_t passes = Access::tickPasses (core);
    const int64_t rested = core.restedSampleCount();
    const double tempos[] = {100.0, 0.0, 133.0, 0.0, 90.0, 91.0, 0.0, 140.0, 141.0, 0.0, 0.0, 60.0, 61.0, 62.0, 0.0, 120.0};
    double expected = 120.0;
    for (const double tempo : tempos)
    {
        core.processBlock (inputs, outputs, 64, true, 2, tempo, 2);
        expected = tempo != 0.0 ? tempo : expected;
        EXPECT_EQ (core.tempo(), expected);
    }
    EXPECT_EQ (core.restedSampleCount() - rested, 16 * 64);
    // Some passed resting, without a tick (this program's periods are short:
    // a tick falls due every few blocks).
    EXPECT_LT (Access::tickPasses (core) - passes, 16);
}

TEST (AudioPathHost, HostRateIsTakenOnlyWhenTheLocksAreFree)
{
    PadCore pad (key ("DSPBUFFER", "256"));
    ProcessingCore& core = *pad.core;
    ASSERT_EQ (core.hostRate(), 44100);

    Access::jobLock (core).acquire();
    core.setHostRate (48000);
    Access::jobLock (core).release();
    EXPECT_EQ (core.pendingHostRate(), 48000);
    EXPECT_EQ (core.hostRate(), 44100);
    EXPECT_FALSE (core.takeTickFlag());

    core.setHostRate (44100); // the same rate still ticks
    EXPECT_TRUE (core.takeTickFlag());
    EXPECT_EQ (core.hostRate(), 44100);

    core.setHostRate (0); // stored, not given to the program
    EXPECT_EQ (core.hostRate(), 0);
    EXPECT_EQ (core.programEngine()->numbers.rateHz, 44100);
    core.setHostRate (48000);
    EXPECT_EQ (core.hostRate(), 48000);
    EXPECT_EQ (core.programEngine()->numbers.rateHz, 48000);

    core.setSampleRate (0);
    EXPECT_EQ (core.sampleRate(), 0);
    EXPECT_EQ (core.programEngine()->numbers.rateHz, 48000);
    EXPECT_EQ (core.lastHostRate(), 0);
}

// While blocks come, the host rate and the display's refresh hold the core
// locks only to take the rate and ask: the next tick makes the settle.
TEST (AudioPathHost, ASettleAskedWhileBlocksComeIsMadeByTheNextTick)
{
    PadCore pad (key ("DSPBUFFER", "256"));
    ProcessingCore& core = *pad.core;
    const Signal in = Signal::noise (2048, 3);
    Signal out (in.size());
    runBlock (core, in, out, 0, 256);
    core.takeTickFlag();
    const std::function<void()> asks[] = {[&] { core.setHostRate (48000); }, [&] { core.reevaluatePrms(); }};
    size_t at = 256;
    for (const auto& ask : asks)
    {
        ask();
        EXPECT_FALSE (core.takeTickFlag());
        runBlock (core, in, out, at, 256);
        at += 256;
        EXPECT_TRUE (core.takeTickFlag());
    }
    EXPECT_EQ (core.hostRate(), 48000);
    EXPECT_EQ (core.programEngine()->numbers.rateHz, 48000);
}

TEST (AudioPathHost, AutoThreadTakesDspBlocksExactlyWhenTheHostBlockIsBelowTheEngineBlock)
{
    PadCore pad (key ("DSPBUFFER", "1024") + key ("THREADS", "2"), 256);
    ProcessingCore& core = *pad.core;
    struct Row
    {
        int32_t hostBlock;
        bool dspBlocks;
    };
    for (const Row row : {Row {128, true}, Row {256, false}, Row {512, false}, Row {255, true}})
    {
        core.setHostBlockSize (row.hostBlock);
        EXPECT_EQ (Access::live (core).tickOffload, row.dspBlocks) << row.hostBlock;
        EXPECT_EQ (Access::live (core).processingBlock, row.dspBlocks ? 1024 : 256) << row.hostBlock;
    }
    // The same size again takes no lock (the held lock would block it).
    Access::processLock (core).acquire();
    core.setHostBlockSize (255);
    core.setHostBlockSize (0);
    Access::processLock (core).release();
    EXPECT_EQ (core.hostBlockSize(), 255);
}

TEST (AudioPathHost, StandbyOffUnderSoftwareBypassLogsNothingAndChangesNothing)
{
    PadCore pad (key ("DL", "7"));
    ProcessingCore& core = *pad.core;
    setLogFolder (Text (pad.folder.path().c_str()));
    initLog (7);
    core.setStandby (true, 0, false);
    Access::setSoftwareBypass (core, true);
    const std::string before = pad.folder.log();
    core.setStandby (false, 0, true);
    EXPECT_EQ (pad.folder.log(), before);
    EXPECT_TRUE (core.isInStandby());
    core.setStandbyState (false);
    EXPECT_TRUE (core.standbyState());
    core.setStandbyFlag (false);
    EXPECT_TRUE (core.standbyFlag());
    setLogFolder (Text());
}

// EXPORTAUDIOQUALITY 4, 44.1 kHz, 10000 us, engine block 128: slow 512, fast 128.
TEST (AudioPathHost, OfflineBlocksTakeTheFastPeriodAndRealTimeTheSlowOneAgain)
{
    for (const bool ramp : {false, true})
    {
        SCOPED_TRACE (ramp ? "ramp" : "no ramp");
        PadCore pad (key ("DL", "7") + key ("DSPBUFFER", "512") + key ("EXPORTAUDIOQUALITY", "4")
                         + key ("PROGRAMRATE", "10000") + key ("AHEADLENGTH", " 0 "),
                     128);
        ProcessingCore& core = *pad.core;
        if (ramp)
            Access::changeLayout (core, [] (EngineLayout& layout) {
                layout.rampShape = 1;
                layout.rampActive = true;
            }, true);
        ASSERT_EQ (Access::rates (core).slowPeriod, 512);
        ASSERT_EQ (Access::rates (core).fastPeriod, 128);
        setLogFolder (Text (pad.folder.path().c_str()));
        initLog (7);

        const Signal in = Signal::noise (4096, 1);
        Signal out (in.size());
        for (size_t at = 0; at < 2048; at += 256)
            runBlock (core, in, out, at, 256, 4);
        EXPECT_EQ (Access::rates (core).periodInUse, 128);
        core.loadPercent (0); // a non-audio call writes the audio path's line
        core.loadPercent (0);
        const std::string log = pad.folder.log();
        size_t count = 0;
        for (size_t at = log.find ("actual PROG RATE 128"); at != std::string::npos;
             at = log.find ("actual PROG RATE", at + 1))
            ++count;
        EXPECT_EQ (count, 1u) << log;
        if (ramp)
        {
            const double* first = Access::rampFirst (core);
            EXPECT_TRUE (first == Access::fastRamp (core).a.doubles() || first == Access::fastRamp (core).b.doubles());
        }

        for (size_t at = 2048; at < 4096; at += 256)
            runBlock (core, in, out, at, 256, 1);
        EXPECT_EQ (Access::rates (core).periodInUse, 512);
        setLogFolder (Text());
    }
}

// FIXEDQUALITY keeps the fast period at every host level, as its key says.
TEST (AudioPathHost, FixedQualityTakesTheFastPeriodAtEveryLevel)
{
    PadCore pad (key ("DSPBUFFER", "512") + key ("EXPORTAUDIOQUALITY", "4") + key ("PROGRAMRATE", "10000")
                     + key ("AHEADLENGTH", " 0 ") + key ("FIXEDQUALITY", "1"),
                 128);
    ProcessingCore& core = *pad.core;
    ASSERT_EQ (Access::rates (core).fastPeriod, 128);
    const Signal in = Signal::noise (2048, 1);
    Signal out (in.size());
    for (const int32_t level : {1, 2, 4, 1})
    {
        runBlock (core, in, out, 0, 256, level);
        EXPECT_EQ (Access::rates (core).periodInUse, 128) << level;
    }
}

// ---- The tick ----

// While the engine rests, a modulation or process period that falls due in
// a block of silence makes its steps in that block, as the block's tick
// would have: the counts match an engine that never rests (SKIPSILENCE 0)
// after every block, at host blocks of 1 to 1024, while only a tick every
// 512 engine blocks (or four seconds, whichever is sooner) pays the
// players' passes. The output stays equal, also after a parameter change
// in the silence.
TEST (AudioPathTick, PeriodsDueInRestingBlocksMakeTheirStepsThere)
{
    const std::string keys = key ("DSPBUFFER", "1024") + key ("ZEROLATENCY", "1");
    PadCore resting (keys);
    PadCore awake (keys + key ("SKIPSILENCE", " 0 "));
    ProcessingCore& core = *resting.core;
    ProcessingCore& reference = *awake.core;
    const int32_t period = std::max (Access::rates (core).slowPeriod, Access::rates (core).processPeriod);
    ASSERT_LT (period, 44100 / 8); // several periods fall due in a second
    const Signal silence (1024);
    const Signal noise = Signal::noise (1024, 7);
    Signal out (1024);
    Signal referenceOut (1024);
    int64_t blocks = 0;
    const auto play = [&] (const Signal& in, int32_t frames, double tempo) {
        const double* inputs[2] = {in.left.data(), in.right.data()};
        double* outputs[2] = {out.left.data(), out.right.data()};
        double* referenceOutputs[2] = {referenceOut.left.data(), referenceOut.right.data()};
        core.processBlock (inputs, outputs, frames, true, 2, tempo, 2);
        reference.processBlock (inputs, referenceOutputs, frames, true, 2, tempo, 2);
        ++blocks;
        for (int32_t i = 0; i < frames; ++i)
            ASSERT_TRUE (out.left[i] == referenceOut.left[i] && out.right[i] == referenceOut.right[i])
                << "block " << blocks << ", sample " << i;
        ASSERT_EQ (Access::modulationTicks (core), Access::modulationTicks (reference)) << "block " << blocks;
        ASSERT_EQ (Access::processSteps (core), Access::processSteps (reference)) << "block " << blocks;
    };
    // Noise, then silence until the engine rests and nobody watches the meters.
    for (int32_t i = 0; i < 8; ++i)
        play (noise, 256, 120.0);
    for (int32_t i = 0; i < 44100 * 10 / 64; ++i)
        play (silence, 64, 120.0);
    ASSERT_GT (core.restedSampleCount(), 0);

    // Three seconds of silence in blocks of 1 to 1024, the tempo moving.
    const int32_t sizes[] = {64, 1, 16, 333, 1024, 17, 100, 64};
    const double tempos[] = {120.0, 0.0, 121.0, 90.0};
    int32_t ticks = 0;
    int32_t played = 0;
    for (size_t i = 0; played < 3 * 44100; ++i)
    {
        const int32_t frames = sizes[i % std::size (sizes)];
        const int64_t passes = Access::tickPasses (core);
        play (silence, frames, tempos[i % std::size (tempos)]);
        ticks += Access::tickPasses (core) != passes ? 1 : 0;
        played += frames;
    }
    EXPECT_LE (ticks, 3 * 2 + 1);

    // A parameter change in the silence, then sound.
    core.setControlValue (9, 0.75, true);
    reference.setControlValue (9, 0.75, true);
    for (int32_t i = 0; i < 40; ++i)
        play (silence, 333, 120.0);
    play (noise, 1024, 120.0);
}

// Each block of 64 is one tick of S = E = 64 samples: one engine-block pass.
TEST (AudioPathTick, EqualPeriodsRunOneProcessStepPerModulationTick)
{
    // Period 441 samples rounded to engine blocks of 64: 448; the process
    // period is the same.
    PadCore pad (key ("DSPBUFFER", "64") + key ("PROGRAMRATE", "10000") + key ("AHEADLENGTH", " 0 "), 64);
    ProcessingCore& core = *pad.core;
    ASSERT_EQ (Access::rates (core).slowPeriod, 448);
    ASSERT_EQ (Access::rates (core).processPeriod, 448);
    const int64_t ticksBefore = Access::modulationTicks (core);
    const int64_t stepsBefore = Access::processSteps (core);
    const int64_t passesBefore = Access::tickPasses (core);
    const Signal in = Signal::noise (448 * 10, 2);
    Signal out (in.size());
    for (size_t at = 0; at < in.size(); at += 64)
        runBlock (core, in, out, at, 64);
    EXPECT_EQ (Access::modulationTicks (core) - ticksBefore, 10);
    EXPECT_EQ (Access::processSteps (core) - stepsBefore, 10);
    EXPECT_EQ (Access::tickPasses (core) - passesBefore, 448 * 10 / 64);
}

// PROTECTIONDB 24: factor 15.85. An output above 1 reports the overflow;
// above the factor the rest of the tick is silent, in both directions.
TEST (AudioPathTick, ClipProtectionTestsTheMagnitude)
{
    struct Row
    {
        double peak;
        bool mutes;
    };
    for (const Row row : {Row {1.2, false}, Row {16.0, true}, Row {-16.0, true}})
    {
        SCOPED_TRACE (row.peak);
        PadCore pad (key ("DSPBUFFER", "64") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
                         + key ("PROTECTIONDB", "24") + key ("FADEOUTBYPASS", " 0 "),
                     64);
        ProcessingCore& core = *pad.core;
        Signal in (64 * 8);
        for (size_t i = 0; i < in.size(); ++i)
            in.left[i] = in.right[i] = 0.25;
        in.left[64 * 2 + 10] = row.peak; // in the third tick
        Signal out (in.size());
        for (size_t at = 0; at < in.size(); at += 64)
            runBlock (core, in, out, at, 64);
        EXPECT_TRUE (core.isOverflowing());
        const size_t delay = static_cast<size_t> (core.latencySamples());
        const size_t peakAt = 64 * 2 + 10 + delay;
        EXPECT_EQ (out.left[peakAt - 1], 0.25);
        EXPECT_EQ (out.left[peakAt], row.mutes ? 0.0 : row.peak);
        EXPECT_EQ (out.right[peakAt + 5], row.mutes ? 0.0 : 0.25);
        EXPECT_EQ (out.right[64 * 3 + delay], 0.25); // the next tick
    }
}

// The tick's feedback and dry path by formula, on the gain-pad program
// (factor 1) with engine blocks of 64 and both controls at their top:
// feedback 0.3 subtracts 0.3 x the previous pass's output at the same index
// (y[t] = x[t] - 0.3 y[t - 64]); a dry gain of 0.5 without compensation
// adds 0.5 x the input at the same position (no program offset).
TEST (AudioPathTick, FeedbackAndTheDryPathByFormula)
{
    struct Row
    {
        const char* name;
        bool feedback;
        double feedbackGain;
        double dryGain;
    };
    for (const Row row : {Row {"feedback", true, 0.3, 0.0}, Row {"dry path", false, 0.0, 0.5}})
    {
        SCOPED_TRACE (row.name);
        PadCore pad (key ("DSPBUFFER", "64") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
                         + key ("FADEOUTBYPASS", " 0 "),
                     64);
        ProcessingCore& core = *pad.core;
        ProgramEngine& program = *core.programEngine();
        program.numbers.feedbackFactor = row.feedbackGain;
        program.numbers.dryGainFactor = row.dryGain;
        program.flags.dryCompensation = false;
        program.setFeedbackSource (Text ("1")); // a constant: the control at its top
        program.setGainDrySource (Text ("1"));
        Access::changeLayout (core, [&row] (EngineLayout& layout) {
            layout.feedback = row.feedback;
            layout.dryGainModulated = ! row.feedback;
        }, false);
        ASSERT_EQ (Access::live (core).programOffset, 0);

        const Signal in = Signal::noise (64 * 40, 15);
        Signal out (in.size());
        for (size_t at = 0; at < in.size(); at += 64)
            runBlock (core, in, out, at, 64);
        std::vector<double> want (in.size());
        for (size_t t = 0; t < in.size(); ++t)
            want[t] = row.feedback ? in.left[t] - (t >= 64 ? row.feedbackGain * want[t - 64] : 0.0)
                                   : (1.0 + row.dryGain) * in.left[t];
        const auto delay = static_cast<size_t> (core.latencySamples());
        for (size_t t = delay; t < in.size(); ++t)
            ASSERT_NEAR (out.left[t], want[t - delay], 1e-12) << t;
    }
}

// Gain in and gain out are twice their controls' normalised values, around
// the program's pads: controls 8 at 0.25 and 9 at 0.75 with pads of 2 and
// 0.5 give 0.5 x 2 x 1.5 x 0.5 = 0.75 x the input.
TEST (AudioPathTick, GainInAndOutAreTwiceTheirControlsAroundThePads)
{
    PadCore pad (key ("DSPBUFFER", "64") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
                     + key ("FADEOUTBYPASS", " 0 "),
                 64);
    ProcessingCore& core = *pad.core;
    core.programEngine()->numbers.gainPadIn = 2.0;
    core.programEngine()->numbers.gainPadOut = 0.5;
    core.setControlValue (8, 0.25, true);
    core.setControlValue (9, 0.75, true);
    const Signal in = Signal::noise (64 * 8, 16);
    Signal out (in.size());
    for (size_t at = 0; at < in.size(); at += 64)
        runBlock (core, in, out, at, 64);
    const auto delay = static_cast<size_t> (core.latencySamples());
    for (size_t t = delay; t < in.size(); ++t)
        ASSERT_NEAR (out.right[t], 0.75 * in.right[t - delay], 1e-12) << t;
}

TEST (AudioPathTick, TheRampAlternatesTheBufferPairAndSwapsItsPointers)
{
    PadCore pad (key ("DSPBUFFER", "64") + key ("PROGRAMRATE", "1451") + key ("AHEADLENGTH", " 0 "), 64);
    ProcessingCore& core = *pad.core; // 1451 us at 44.1 kHz: 63 samples, one engine block
    Access::changeLayout (core, [] (EngineLayout& layout) {
        layout.rampShape = 1;
        layout.rampActive = true;
    }, true);
    const double* a = Access::slowRamp (core).a.doubles();
    const double* b = Access::slowRamp (core).b.doubles();
    ASSERT_NE (a, nullptr);
    const Signal in = Signal::noise (64 * 3, 4);
    Signal out (in.size());
    const int16_t pairs[] = {1, 0, 1};
    for (int i = 0; i < 3; ++i)
    {
        runBlock (core, in, out, static_cast<size_t> (64 * i), 64);
        EXPECT_EQ (Access::bufferPair (core), pairs[i]);
        EXPECT_EQ (Access::rampFirst (core), pairs[i] == 0 ? a : b);
        EXPECT_EQ (Access::rampSecond (core), pairs[i] == 0 ? b : a);
    }
}

// A tick whose engine throws leaves silence where it writes, moves the
// worker position on by its samples and gives the job lock back; the
// blocks after it play on.
TEST (AudioPathTick, AThrowingEngineLeavesSilenceAndTheTicksGoOn)
{
    core_testing::TestRows rows;
    core_testing::Loader loader (key ("DSPBUFFER", "64") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
                                 + key ("FADEOUTBYPASS", " 0 ") + key ("OTIMED", "20"));
    ASSERT_TRUE (loader.load (0));
    ProcessingCore& core = *loader.core;
    ASSERT_EQ (ProcessingCoreTestAccess::slot (core, 0).variantRow, 20);
    audio_path_testing::startAtUnityGain (core);
    const Signal in = Signal::noise (64 * 4, 12);
    Signal out (in.size());
    runBlock (core, in, out, 0, 64);

    const int32_t ring = Access::workBuffer (core);
    const int32_t tickStart = Access::rings (core).workerPosition;
    Access::fillOutputRing (core, 7.0);
    core_testing::TestRows::state().throwProcess = true;
    runBlock (core, in, out, 64, 64);
    core_testing::TestRows::state().throwProcess = false;
    EXPECT_EQ (Access::rings (core).workerPosition, wrapRingPosition (tickStart, 64, ring));
    for (int32_t i = 0; i < 64; ++i)
        ASSERT_EQ (Access::outputRing (core, 0)[wrapRingPosition (tickStart, i, ring)], 0.0) << i;
    EXPECT_EQ (Access::outputRing (core, 1)[wrapRingPosition (tickStart, 64, ring)], 7.0); // not yet ticked
    ASSERT_TRUE (Access::jobLock (core).tryAcquire());
    Access::jobLock (core).release();

    runBlock (core, in, out, 128, 64);
    runBlock (core, in, out, 192, 64);
    EXPECT_EQ (Access::rings (core).workerPosition, wrapRingPosition (tickStart, 3 * 64, ring));
    EXPECT_EQ (core.lateTickCount(), 0);
}

TEST (AudioPathTick, GhostTicksRunThePeriodsOutsideStandbyOnly)
{
    PadCore pad (key ("DSPBUFFER", "64") + key ("PROGRAMRATE", "10000"), 64);
    ProcessingCore& core = *pad.core;
    const int32_t period = Access::rates (core).periodInUse;
    const int64_t before = Access::modulationTicks (core);
    core.ghostTick (period, 120.0); // the countdown starts at 0: this one and two more
    core.ghostTick (period, 120.0);
    core.ghostTick (period - 1, 120.0);
    EXPECT_EQ (Access::modulationTicks (core) - before, 3);
    core.setStandby (true, 0, false);
    core.ghostTick (period * 3, 120.0);
    EXPECT_EQ (Access::modulationTicks (core) - before, 3);
}

TEST (AudioPathTick, ControlValuesBeforeTheBootDoNothingAndAChangeMarksTheChunk)
{
    core_testing::CoreFolder folder;
    folder.writeSetup ("");
    const auto core = core_testing::makeCore (folder);
    const CountedRef<ProgramControl> mix = core->programEngine()->controlRef (0);
    const double before = mix->normalized (TargetBank::bankZero);
    core->setControlValue (0, 0.75, true);
    EXPECT_EQ (mix->normalized (TargetBank::bankZero), before);

    Access::markStarted (*core);
    ProcessingCoreTestAccess::setOverflowAt (*core, os::microsecondClock());
    core->setControlValue (0, before, true); // unchanged: the chunk and the overflow stay
    EXPECT_FALSE (core->hasChunkChanged());
    EXPECT_TRUE (core->isOverflowing());
    core->setControlValue (0, 0.75, true);
    EXPECT_DOUBLE_EQ (mix->normalized (TargetBank::bankZero), 0.75);
    EXPECT_TRUE (core->hasChunkChanged());
    EXPECT_FALSE (core->isOverflowing());

    core->setControlStepDivisor (0, 4);
    mix->step (1);
    EXPECT_DOUBLE_EQ (mix->normalized (TargetBank::current), 1.0);
}

// Channel counts of 4 and above count as 4 (the side pair is read), those
// below 4 as 2.
TEST (AudioPathTick, FourChannelsFeedTheSideRingAndTwoDoNot)
{
    for (const int32_t channels : {4, 2, 9, 3})
    {
        PadCore pad (key ("DSPBUFFER", "64") + key ("FADEOUTBYPASS", " 0 "), 64); // fades take two channels
        ProcessingCore& core = *pad.core;
        Access::giveSideChain (core);
        const Signal in = Signal::noise (64, 8);
        const Signal side = Signal::noise (64, 9);
        Signal out (64);
        const int32_t write = Access::rings (core).inputWrite;
        const double* inputs[4] = {in.left.data(), in.right.data(), side.left.data(), side.right.data()};
        double* outputs[2] = {out.left.data(), out.right.data()};
        core.processBlock (inputs, outputs, 64, true, 2, 0.0, channels);
        const double written = Access::sideRing (core, 1)[write + 3];
        if (channels >= 4)
            EXPECT_EQ (written, side.right[3]);
        else
            EXPECT_EQ (written, 0.0);
    }
}

// ---- Bad input and the audio thread's rules ----

TEST (AudioPathInput, BadBlocksDoNothingAndNonFiniteInputIsSilence)
{
    PadCore pad (key ("DSPBUFFER", "64") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
                 + key ("FADEOUTBYPASS", " 0 "), 64);
    ProcessingCore& core = *pad.core;
    Signal in (4096);
    Signal out (4096);
    const double* inputs[2] = {in.left.data(), in.right.data()};
    double* outputs[2] = {out.left.data(), out.right.data()};
    out.left[0] = 5.0;
    core.processBlock (inputs, outputs, 0, true, 2, 0.0, 2);
    core.processBlock (inputs, outputs, -3, true, 2, 0.0, 2);
    EXPECT_EQ (out.left[0], 5.0);
    const double* missing[2] = {in.left.data(), nullptr};
    core.processBlock (missing, outputs, 16, true, 2, 0.0, 2);
    EXPECT_EQ (out.left[0], 0.0);
    core.processBlock (static_cast<const double* const*> (nullptr), outputs, 16, true, 2, 0.0, 9);

    in.left[100] = std::nan ("");
    in.right[101] = INFINITY;
    in.left[102] = 1e-301;
    in.left[103] = 0.5;
    for (size_t at = 0; at < in.size(); at += 512)
        runBlock (core, in, out, at, 512);
    const size_t delay = static_cast<size_t> (core.latencySamples());
    EXPECT_EQ (out.left[100 + delay], 0.0);
    EXPECT_EQ (out.right[101 + delay], 0.0);
    EXPECT_EQ (out.left[102 + delay], 0.0);
    EXPECT_EQ (out.left[103 + delay], 0.5);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
}

// A host block three times the rings' length runs in chunks bounded by
// the rings' room: the output is the input delayed by D, inline and with
// the worker taking the ticks.
TEST (AudioPathInput, ABlockLongerThanTheRingsRunsInChunks)
{
    const std::string keys = key ("DSPBUFFER", "256") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
                             + key ("FADEOUTBYPASS", " 0 ") + key ("FADEINBYPASS", " 0 ");
    struct Row
    {
        const char* name;
        std::string keys;
        int32_t level;
    };
    for (const Row& row : {Row {"inline", keys, 2}, Row {"worker offline", keys + key ("THREADS", "2"), 4}})
    {
        SCOPED_TRACE (row.name);
        PadCore pad (row.keys, 128);
        ProcessingCore& core = *pad.core;
        core.setHostBlockSize (64);
        const auto frames = static_cast<size_t> (3 * Access::workBuffer (core));
        const Signal in = Signal::noise (frames, 14);
        Signal out (frames);
        runBlock (core, in, out, 0, static_cast<int32_t> (frames), row.level);
        EXPECT_EQ (firstMismatch (in, out, static_cast<size_t> (core.latencySamples()), 0, frames), -1);
    }
}

TEST (AudioPathInput, ADeadCoreWritesSilenceWhenReplacing)
{
    core_testing::CoreFolder folder;
    const auto core = core_testing::makeCore (folder, core_testing::deadCoreParts());
    ASSERT_TRUE (core->isDead());
    float left[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    float right[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const float* inputs[2] = {left, right};
    float* outputs[2] = {left, right};
    core->processBlock (inputs, outputs, 8, false, 2, 0.0, 2);
    EXPECT_EQ (left[0], 1.0f);
    core->processBlock (inputs, outputs, 8, true, 2, 0.0, 2);
    EXPECT_EQ (left[7], 0.0f);
    EXPECT_EQ (right[0], 0.0f);
}

// After warm-up no block allocates, whatever it meets: quality changes,
// ramps, MIDI, standby switches and engine work between blocks; and the
// audio thread writes no log line and opens no file (the other thread's
// log lines show that opens are counted).
TEST (AudioPathRealTime, BlocksAllocateNothingAndLogNothingOnTheAudioThread)
{
    PadCore pad (key ("DL", "7") + key ("DSPBUFFER", "256") + key ("EXPORTAUDIOQUALITY", "4")
                     + key ("PROGRAMRATE", "10000") + key ("FADEOUTBYPASS", "24000") + key ("FADEINBYPASS", "12000"),
                 128);
    ProcessingCore& core = *pad.core;
    Access::changeLayout (core, [] (EngineLayout& layout) {
        layout.rampShape = 1;
        layout.rampActive = true;
    }, true);
    setLogFolder (Text (pad.folder.path().c_str()));
    initLog (7);
    const Signal in = Signal::noise (1 << 16, 6);
    Signal out (in.size());

    uint32_t audioThreadId = 0;
    uint64_t allocations = 0;
    uint64_t audioFileOpens = 0;
    std::atomic<int> phase {0};
    std::thread audio ([&] {
        audioThreadId = os::currentThreadId();
        size_t at = 0;
        const auto blocks = [&] (int count, int32_t level) {
            for (int i = 0; i < count; ++i, at = (at + 256) % (in.size() - 256))
                runBlock (core, in, out, at, 256, level);
        };
        blocks (64, 2); // warm-up
        testing_support::NoAllocScope scope;
        testing_support::FileOpenScope opens;
        for (int round = 0; round < 6; ++round)
        {
            blocks (16, round % 2 == 0 ? 4 : 2);
            phase.store (round + 1);
            while (phase.load() != -(round + 1))
                std::this_thread::yield();
        }
        allocations = scope.heapAllocations() + scope.poolRequests();
        audioFileOpens = opens.opens();
    });
    testing_support::FileOpenScope commandOpens;
    for (int round = 0; round < 6; ++round)
    {
        while (phase.load() != round + 1)
            std::this_thread::yield();
        core.setStandby (round % 2 == 0, 0, true);
        core.loadPercent (0);
        Access::changeLayout (core, [] (EngineLayout&) {}, round == 3);
        phase.store (-(round + 1));
    }
    audio.join();
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (audioFileOpens, 0u);
    EXPECT_GE (commandOpens.opens(), 6u); // a standby switch logs at least one line
    std::string marker (1, '-');
    marker.append (std::to_string (audioThreadId));
    marker.push_back (' ');
    EXPECT_EQ (pad.folder.log().find (marker), std::string::npos) << pad.folder.log();
    setLogFolder (Text());
}

} // namespace audio_path_test
