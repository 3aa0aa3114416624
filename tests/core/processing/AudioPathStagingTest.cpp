// The audio path's staging around the tick: the input the envelope
// followers' lookahead reads, the trims' factors on each side, the gains a
// block keeps while engine work rewrites the engine, and the timing
// meters' update at the blink clock's turn.
#include "tests/core/processing/AudioPathTestSupport.h"

#include "foundation/FileUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <numbers>
#include <string>

namespace audio_path_staging_test
{

using Access = AudioPathTestAccess;
using audio_path_testing::followLastInput;
using audio_path_testing::indexRamp;
using audio_path_testing::key;
using audio_path_testing::PadCore;
using audio_path_testing::runBlock;
using audio_path_testing::Signal;

// The tick runs the lookahead room (AHEADLENGTH) behind the input written,
// and its followers read the lookahead offset (the control's value times
// the program's span) ahead of the sample they follow, at most the room:
// so the last input a tick of one block feeds them is the block's last
// sample when the offset fills the room, never a sample written later.
// Blocks and ticks of 64: after block k the follower holds
// x[64 k + 63 - room + min(offset, room)].
TEST (AudioPathLookahead, TheFollowersReadOnlyInputWrittenBeforeTheTick)
{
    struct Row
    {
        const char* name;
        const char* aheadMicros;
        int32_t room;                 // 1000 us at 44.1 kHz: 44 samples
        int32_t span;                 // the control is at 1: offset = span
        int32_t offsetRead;
    };
    const Row rows[] = {
        {"no lookahead", "1000", 44, 0, 0},
        {"part of the room", "1000", 44, 30, 30},
        {"the whole room", "1000", 44, 44, 44},
        {"a span beyond the room", "1000", 44, 1000, 44},
        {"no room", " 0 ", 0, 1000, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        PadCore pad (key ("DSPBUFFER", "64") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", row.aheadMicros)
                         + key ("FADEOUTBYPASS", " 0 "),
                     64);
        ProcessingCore& core = *pad.core;
        ProgramEngine& program = *core.programEngine();
        program.setLookaheadSource (Text ("1"));
        followLastInput (program);
        ASSERT_TRUE (program.evfRef (0)->isActive());
        Access::changeLayout (core, [&row] (EngineLayout& layout) {
            layout.lookaheadSpanSamples = row.span;
            layout.lookaheadOffsetSamples = 0;
        }, false);

        const Signal in = indexRamp (64 * 8);
        Signal out (in.size());
        for (int32_t k = 0; k < 8; ++k)
        {
            runBlock (core, in, out, static_cast<size_t> (64 * k), 64);
            const int32_t index = 64 * k + 63 - row.room + row.offsetRead;
            ASSERT_EQ (program.evfRef (0)->busLevel(), in.left[static_cast<size_t> (index)]) << "block " << k;
        }
    }
}

// The trims' factors, a control value v giving v x 65463.61740672747 (v of
// exactly 0.5 giving 1): the in-trim multiplies both input gains, each
// in-side trim its side; the out-trim divides both output gains, each
// out-side trim its side. INVISIBLETRIMOUT leaves the output gains alone
// (the output meter does not see the out-trim), moves the out-trim into the
// wet factor and drops the side trims. The bypass takes the in-trim and the
// out-trim, never the sides. Pads, gain in and gain out are 1.
TEST (AudioPathTrims, FactorsOnEachSideByCase)
{
    constexpr double fullScale = 65463.61740672747;
    constexpr double countsAsZero = 0.5;
    const auto trim = [] (double factor) { return factor / fullScale; };
    struct Pair
    {
        double left = 0.0; // control values; 0: the trim is not modulated
        double right = 0.0;
    };
    struct Row
    {
        const char* name;
        bool invisible;
        double in;
        Pair inSides;
        double out;
        Pair outSides;
        Pair heard;                   // output / input, processed
        double wet;
        double bypass;                // output / input in standby
    };
    const Row rows[] = {
        {"in-trim", false, trim (2), {}, 0, {}, {2, 2}, 1, 2},
        {"in-trim and sides, 0.5 as 1", false, trim (2), {trim (4), countsAsZero}, 0, {}, {8, 2}, 1, 2},
        {"in-sides alone", false, 0, {trim (4), trim (0.5)}, 0, {}, {4, 0.5}, 1, 1},
        {"out-trim", false, 0, {}, trim (4), {}, {0.25, 0.25}, 1, 0.25},
        {"out-trim and sides", false, 0, {}, trim (4), {trim (2), trim (0.25)}, {0.125, 1}, 1, 0.25},
        {"INVISIBLETRIMOUT", true, 0, {}, trim (4), {trim (2), trim (0.25)}, {0.25, 0.25}, 0.25, 0.25},
        {"INVISIBLETRIMOUT with the in-trim", true, trim (2), {trim (4), countsAsZero}, trim (4), {}, {2, 0.5}, 0.25,
         0.5},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        PadCore pad (key ("DSPBUFFER", "64") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
                         + key ("FADEOUTBYPASS", " 0 ") + key ("FADEINBYPASS", " 0 ")
                         + key ("INVISIBLETRIMOUT", row.invisible ? "1" : "0"),
                     64);
        ProcessingCore& core = *pad.core;
        ProgramEngine& program = *core.programEngine();
        const auto set = [] (const CountedRef<RangedValue>& control, double value) {
            if (value != 0.0)
                control->setText (Text ("1"), 0.0, value); // a constant at the top: the value itself
        };
        set (program.inTrim(), row.in);
        set (program.inTrimSide (0), row.inSides.left);
        set (program.inTrimSide (1), row.inSides.right);
        set (program.outTrim(), row.out);
        set (program.outTrimSide (0), row.outSides.left);
        set (program.outTrimSide (1), row.outSides.right);
        Access::changeLayout (core, [&row] (EngineLayout& layout) {
            layout.inTrimModulated = row.in != 0.0;
            layout.inTrimSidesModulated = row.inSides.left != 0.0;
            layout.outTrimModulated = row.out != 0.0;
            layout.outTrimSidesModulated = row.outSides.left != 0.0;
        }, false);

        const Signal in = Signal::noise (64 * 16, 21);
        Signal out (in.size());
        for (size_t at = 0; at < 64 * 8; at += 64)
            runBlock (core, in, out, at, 64);
        const Access::StagedGains gains = Access::stagedGains (core);
        EXPECT_NEAR (gains.wet, row.wet, 1e-12);
        if (row.invisible)
        {
            EXPECT_EQ (gains.outputLeft, 1.0);
            EXPECT_EQ (gains.outputRight, 1.0);
        }
        const auto delay = static_cast<size_t> (core.latencySamples());
        for (size_t t = delay; t < 64 * 8; ++t)
        {
            ASSERT_NEAR (out.left[t], row.heard.left * in.left[t - delay], 1e-12) << t;
            ASSERT_NEAR (out.right[t], row.heard.right * in.right[t - delay], 1e-12) << t;
        }

        // In standby, past the samples the switch hands over from the input
        // ring, the bypass path alone.
        core.setStandby (true, 0, true);
        for (size_t at = 64 * 8; at < in.size(); at += 64)
            runBlock (core, in, out, at, 64);
        for (size_t t = 64 * 8 + delay; t < in.size(); ++t)
        {
            ASSERT_NEAR (out.left[t], row.bypass * in.left[t - delay], 1e-12) << t;
            ASSERT_NEAR (out.right[t], row.bypass * in.right[t - delay], 1e-12) << t;
        }
    }
}

// Engine work (a program load) rewrites the engine without the process
// lock, and a block that chose its fade stretch before the standby switch
// gave up waiting for it still runs the processing meanwhile: that block
// keeps the gains it had, and the next block after the install takes the
// engine's new ones. The work here plays such a block itself.
TEST (AudioPathGains, ABlockDuringEngineWorkKeepsItsGainsUntilTheInstall)
{
    PadCore pad (key ("DSPBUFFER", "64") + key ("FORCEOFFSET", " 0 ") + key ("AHEADLENGTH", " 0 ")
                     + key ("FADEOUTBYPASS", " 0 ") + key ("FADEINBYPASS", " 0 "),
                 64);
    ProcessingCore& core = *pad.core;
    ProgramEngine& program = *core.programEngine();
    const Signal in = Signal::noise (64 * 12, 5);
    Signal out (in.size());
    for (size_t at = 0; at < 64 * 4; at += 64)
        runBlock (core, in, out, at, 64);
    const Access::StagedGains before = Access::stagedGains (core);
    ASSERT_EQ (before.inputLeft, 1.0);
    ASSERT_EQ (before.outputLeft, 1.0);

    Access::StagedGains during {};
    ProcessingCoreTestAccess::withEngines (core, [&] {
        program.numbers.gainPadIn = 4.0;
        program.numbers.gainPadOut = 0.25;
        core.setStandbyFlag (false); // the late block plays the processing
        runBlock (core, in, out, 64 * 4, 64);
        core.setStandbyFlag (true);
        during = Access::stagedGains (core);
        return true;
    });
    EXPECT_EQ (during.inputLeft, 1.0);
    EXPECT_EQ (during.inputRight, 1.0);
    EXPECT_EQ (during.outputLeft, 1.0);
    EXPECT_EQ (during.outputRight, 1.0);

    core.setStandby (false, 0, true);
    for (size_t at = 64 * 5; at < in.size(); at += 64)
        runBlock (core, in, out, at, 64);
    const Access::StagedGains after = Access::stagedGains (core);
    EXPECT_EQ (after.inputLeft, 4.0);
    EXPECT_EQ (after.outputLeft, 0.25);
}

// The timing meters take the accumulators' averages once per blink period,
// when the blink clock turns off (every two seconds), and keep their
// values at every other block. The test turns the shared clock by its
// phase instead of waiting: a meter set to a negative mark (no measured
// average is negative) keeps it until the turn. The engine meter of the
// gain-pad program measures no time (no player runs): 0 after the turn.
TEST (AudioPathTimingMeters, TakeTheAveragesOnlyWhenTheBlinkClockTurnsOff)
{
    PadCore pad (key ("DSPBUFFER", "64") + key ("FADEOUTBYPASS", " 0 "), 64);
    ProcessingCore& core = *pad.core;
    BlinkClock& clock = *pad.parts.blinkClock;
    clock.rate = 1.0; // radians per day: a block moves the phase by about 1e-8
    const auto turn = [&clock] (bool on) { clock.start = clockDays() - (on ? 0.5 : 1.5) * std::numbers::pi; };
    const auto mark = [&core] {
        Access::setTimingMeter (core, 0, -1e-5); // -44 % at 44.1 kHz
        Access::setTimingMeter (core, 1, -1e-5);
    };

    struct Step
    {
        bool clockOn;
        bool updates;
    };
    const Step steps[] = {{true, false}, {true, false}, {false, true}, {false, false}, {true, false}, {false, true}};
    const Signal in = Signal::noise (64 * std::size (steps), 22);
    Signal out (in.size());
    int step = 0;
    for (const Step& s : steps)
    {
        SCOPED_TRACE (step);
        mark();
        turn (s.clockOn);
        runBlock (core, in, out, static_cast<size_t> (64 * step++), 64);
        if (s.updates)
        {
            // A meter whose figure reaches 100 % is set to 0.
            EXPECT_GE (core.loadPercent (0), 0);
            EXPECT_LT (core.loadPercent (0), 100);
            EXPECT_EQ (core.loadPercent (1), 0);
        }
        else
        {
            EXPECT_EQ (core.loadPercent (0), -44);
            EXPECT_EQ (core.loadPercent (1), -44);
        }
    }
}

} // namespace audio_path_staging_test
