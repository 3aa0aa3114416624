// The host's events reach the effect at their frames: a parameter event
// cuts the block there, MIDI goes with the part of the block it falls in;
// the render equals the VST module's fed the same moves at the same frames,
// in 32 and 64 bits, and each event changes the sound from its frame on.
// The effect's own moves (a program load) go back to the host as parameter
// events, the host's own values do not; without audio, flush takes the
// host's values and gives the effect's moves.
#include "tests/clap/ClapTestSupport.h"

#include <chrono>
#include <thread>

namespace clap_events_test
{

using namespace clap_testing;

std::vector<ScriptEvent> movesOfASession ()
{
    return {
        parameterAt (5000, 0, 0.25), // the level, inside block 15 of 333
        parameterAt (12345, 9, 0.35), // the output gain
        midiAt (20000, 0xB0, 32, 0), // location 3, by MIDI inside block 60
        midiAt (20000, 0xC0, 3), parameterAt (33300, 8, 0.2), // the input gain, at a block's first frame
    };
}

// Seeded noise: every change is heard soon after its frame.
Channels noise (double rate, double seconds)
{
    const auto frames = static_cast<int64_t> (std::llround (seconds * rate));
    const std::vector<double> signal = host::makeSignal (host::parseSignal ("noise:3"), rate, frames);
    return { signal, signal };
}

TEST (ClapEvents, parameterAndMidiEventsAtFramesChangeTheSoundWhereTheVstModulesDo)
{
    DataHome home;
    const Channels input = noise (48000.0, 1.0);
    // Under the sanitizers (a call costs ten times as much) the 32-bit
    // render alone: the same code runs, the release build runs the rest.
    const std::vector<bool> precisions
        = testing_support::underSanitizer ? std::vector<bool> { false } : std::vector<bool> { false, true };
    for (const bool twice : precisions)
    {
        SCOPED_TRACE (twice ? "64 bits" : "32 bits");
        RenderCase plan;
        plan.rate = 48000.0;
        plan.blocks = host::BlockPattern::fixed (333);
        plan.doublePrecision = twice;
        plan.state = selectionState (2);
        plan.script = movesOfASession ();
        const Channels wanted = renderVst (input, plan);
        const Channels got = renderClap (input, plan);
        const double tolerance = peakShare * peakOf (wanted);
        EXPECT_LE (largestDifference (got, wanted), tolerance);
        if (twice || testing_support::underSanitizer)
            continue;
        // Each move heard from its frame: without it the render is the same
        // before the frame and another after it.
        for (size_t k = 0; k < plan.script.size (); ++k)
        {
            if (k == 2)
                continue; // the bank select alone changes nothing: its program change does
            SCOPED_TRACE ("event " + std::to_string (k));
            RenderCase without = plan;
            without.script.erase (without.script.begin () + static_cast<std::ptrdiff_t> (k));
            const Channels other = renderVst (input, without);
            const auto frame = static_cast<size_t> (plan.script[k].frame);
            EXPECT_LE (largestDifference (got, other, 0, frame), tolerance);
            EXPECT_GT (largestDifference (got, other, frame), 0.01 * peakOf (wanted));
        }
    }
}

// Blocks of silence in real time, about as a host paces them, until the
// plug-in's output events hold what `until` looks for (a hang after 4000
// blocks, about 20 s).
template <typename Condition>
bool playUntil (clap_host::ClapPluginHost& plugin, clap_host::InputEventList& events,
    std::vector<clap_host::OutputEventList::ParameterValue>& seen, Condition until)
{
    std::vector<float> silence (256, 0.0f), left (256), right (256);
    float* inputs[2] = { silence.data (), silence.data () };
    float* outputs[2] = { left.data (), right.data () };
    clap_host::OutputEventList out;
    for (int32_t block = 0; block < 4000; ++block)
    {
        out.clear ();
        plugin.process (inputs, outputs, nullptr, nullptr, 256, events, out);
        events.clear ();
        for (const auto& value : out.parameterValues ())
            seen.push_back (value);
        plugin.pumpMainThread (0);
        if (until ())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return false;
}

TEST (ClapEvents, theEffectsOwnMovesGoToTheHostAndTheHostsOwnValuesDoNotComeBack)
{
    DataHome home;
    clap_host::ClapPluginHost plugin (clapModule ());
    ASSERT_TRUE (plugin.loadState (selectionState (0)));
    ASSERT_TRUE (plugin.activate (48000.0, 1, 256));
    std::vector<clap_host::OutputEventList::ParameterValue> seen;
    clap_host::InputEventList events;
    // The host moves the level; the effect's control thread has ticked
    // often enough once its moves would have been told (a second).
    events.addParameter (17, 0, 0.3);
    const auto start = std::chrono::steady_clock::now ();
    playUntil (plugin, events, seen, [&start] { return std::chrono::steady_clock::now () - start > std::chrono::seconds (1); });
    EXPECT_NEAR (plugin.parameterValue (0), 0.3, 1e-6);
    for (const auto& value : seen)
        EXPECT_FALSE (value.id == 0 && std::fabs (value.value - 0.3) < 1e-6) << "the host's own value came back";
    // A MIDI program change loads Room Blend: its values (Blend at 0.5, the
    // level at 1) are the effect's moves, told to the host.
    // The new program's names: the host is asked to read them again.
    events.addMidi (0, 0xC0, 4, 0);
    const size_t before = seen.size ();
    const int32_t rescans = plugin.record ().parameterRescans.load ();
    const bool told = playUntil (plugin, events, seen,
        [&seen, &plugin, before, rescans]
        {
            bool blend = false, level = false;
            for (size_t i = before; i < seen.size (); ++i)
            {
                blend = blend || (seen[i].id == 1 && std::fabs (seen[i].value - 0.5) < 1e-6);
                level = level || (seen[i].id == 0 && std::fabs (seen[i].value - 1.0) < 1e-6);
            }
            return blend && level && plugin.record ().parameterRescans.load () > rescans;
        });
    EXPECT_TRUE (told);
    clap::ParamInfo info {};
    ASSERT_TRUE (plugin.parameterInfo (1, info));
    EXPECT_STREQ (info.name, "Blend");
    EXPECT_NEAR (info.defaultValue, 0.5, 1e-6); // the program's own value
    EXPECT_NE (plugin.record ().rescanFlags.load () & clap::ParamRescan::info, 0u);
    EXPECT_GT (plugin.record ().dirtyMarks.load (), 0);
    EXPECT_EQ (plugin.record ().wrongThreadCalls.load (), 0);
}

TEST (ClapEvents, withoutAudioFlushTakesTheHostsValuesAndGivesTheEffectsMoves)
{
    DataHome home;
    clap_host::ClapPluginHost plugin (clapModule ());
    ASSERT_TRUE (plugin.activate (48000.0, 1, 256));
    plugin.deactivate ();
    clap_host::InputEventList in;
    in.addParameter (0, 9, 0.125);
    in.addParameter (0, 3, std::nan ("")); // passed over
    in.addParameter (0, 99, 0.5); // no such parameter
    in.addGesture (0, 9, true);
    clap_host::OutputEventList out;
    plugin.flush (in, out);
    EXPECT_NEAR (plugin.parameterValue (9), 0.125, 1e-6);
    EXPECT_EQ (plugin.valueToText (9, plugin.parameterValue (9)), "-12.04 dB");
    // A program the host's state loads: its values are the effect's moves,
    // told at the next flush the plug-in asks for.
    const int32_t flushesBefore = plugin.record ().flushRequests.load ();
    ASSERT_TRUE (plugin.loadState (selectionState (4)));
    bool told = false;
    for (int32_t attempt = 0; attempt < 2000 && !told; ++attempt) // a hang after 20 s
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        out.clear ();
        in.clear ();
        plugin.flush (in, out);
        for (const auto& value : out.parameterValues ())
            told = told || (value.id == 1 && std::fabs (value.value - 0.5) < 1e-6);
    }
    EXPECT_TRUE (told);
    EXPECT_GT (plugin.record ().flushRequests.load (), flushesBefore);
}

} // namespace clap_events_test
