// The bundle's state (the effect's chunk) saved while it plays and
// restored into new instances, damaged states after a good one, and what
// its other outputs say: the latency it declares, the patch replies.
#include "tests/lv2/Lv2TestSupport.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace lv2_state_test
{

using namespace lv2_testing;

// Runs the bundle through a lilv host and judges its non-audio outputs: the saved chunk, the
// latency and the patch messages. The state tests share one source, a chunk saved from an instance
// whose program and gain were moved and which another thread keeps running. That chunk goes into
// new instances, whose renders are compared with the VST module's or with another restored
// instance's. Damaged variants of it follow a good restore. The output tests need no saved state
// and read the control and atom ports after a few blocks.
constexpr double tolerance = 1e-6;
constexpr int32_t rate = 48000;
constexpr int32_t block = 256;

// Cuts the stored bytes at the first zero, so the terminator does not take part in comparisons;
// without a zero all bytes are taken. A missing property and an empty text both give an empty
// string.
std::string chunkText (LilvTestHost& host, const StateValues& values)
{
    const auto found = values.find (host.uris ().map ("urn:zorvan:convolver#chunk"));
    if (found == values.end ())
        return {};
    const std::vector<uint8_t>& bytes = found->second.bytes;
    return std::string (bytes.begin (), std::find (bytes.begin (), bytes.end (), uint8_t { 0 }));
}

// Builds a state with the chunk as its one property. The type can be set apart from the bytes,
// which lets a test pass valid text under a wrong type.
StateValues chunkState (LilvTestHost& host, const std::string& text, const char* type = LV2_ATOM__String)
{
    StateValues values;
    StateValue& value = values[host.uris ().map ("urn:zorvan:convolver#chunk")];
    value.bytes.assign (text.begin (), text.end ());
    value.bytes.push_back (0);
    value.type = host.uris ().map (type);
    value.flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return values;
}

// An instance playing location 1 with parameter 8 (Gain in) moved, saved
// while another thread runs its blocks.
StateValues stateSavedWhilePlaying (LilvTestHost& lv2, std::string& lilvText)
{
    std::unique_ptr<LilvTestInstance> playing = lv2.instantiate (rate, block);
    // EXPECT, as gtest's ASSERT macros return without a value and do not compile in a function
    // that returns one.
    EXPECT_NE (playing, nullptr);
    playing->activate ();
    const Channels input = demoSignal (rate, 0.5);
    // Half a second is 24000 frames, so 94 blocks with 192 frames in the last. The controls move
    // at the start of block 3, frame 768, and the rest of the render plays with them, all before
    // the second thread starts.
    renderLv2 (*playing, input, host::BlockPattern::fixed (block),
        [] (int32_t n, LilvTestInstance& plugin, std::vector<MidiAt>&)
        {
            if (n == 3)
            {
                plugin.setControl ("program", 1.0f);
                plugin.setControl ("param_8", 0.7f);
            }
        });
    std::atomic<bool> stop { false };
    std::thread audio (
        [&]
        {
            const Channels silence { std::vector<float> (block), std::vector<float> (block) };
            Channels ignored (2);
            while (!stop.load ())
            {
                // The same output is passed on every round and emptied afterwards, so it does not
                // grow with the time the saves take.
                playing->run (silence, 0, block, ignored);
                ignored[0].clear ();
                ignored[1].clear ();
            }
        });
    StateValues values;
    // Three saves give the overlap with running blocks more than one chance; clearing first means
    // the values returned come from the last save alone.
    for (int i = 0; i < 3; ++i)
    {
        values.clear ();
        EXPECT_EQ (playing->saveState (values), LV2_STATE_SUCCESS);
    }
    // Taken while the blocks still run, with no control moved since the saves above, so both forms
    // describe the same settings.
    lilvText = playing->saveLilvState ();
    stop.store (true);
    // The thread uses the instance, so it has to end before deactivate and before the instance is
    // destroyed on return.
    audio.join ();
    playing->deactivate ();
    return values;
}

// Save while playing, restore into a new instance (through the state
// interface, and through lilv's state text as a host keeps it in a
// session): the same output as the VST module given that chunk, and the
// program the first instance played.
TEST (Lv2State, savedWhilePlayingAndRestoredInANewInstancePlaysTheSame)
{
    // Declared before the host so that XDG_DATA_HOME is set before any instance exists, and unset
    // only after the host is gone.
    DataHome home;
    LilvTestHost lv2 (bundleFolder ());
    std::string lilvText;
    const StateValues saved = stateSavedWhilePlaying (lv2, lilvText);
    const std::string chunk = chunkText (lv2, saved);
    // Shows that the program change reached the chunk; without it the comparisons below would
    // prove little.
    ASSERT_NE (chunk.find ("<SELECTEDPROGRAM> 1 </SELECTEDPROGRAM>"), std::string::npos) << chunk.substr (0, 200);
    ASSERT_FALSE (lilvText.empty ());

    const Channels input = demoSignal (rate);
    writeInput (home.temp ().file ("in.wav"), input, rate);
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // renderer reads it.
    std::ofstream (home.temp ().file ("chunk"), std::ios::binary) << chunk;
    const Channels wanted = zorvanRender (home.temp ().file ("in.wav"), home.temp ().file ("vst.wav"),
        "--block " + std::to_string (block) + " --chunk " + home.temp ().file ("chunk"));
    // The same input without the chunk, as a contrast: a restore that did nothing would sound like
    // this.
    const Channels otherProgram = zorvanRender (home.temp ().file ("in.wav"), home.temp ().file ("vst0.wav"), "--block 256");

    for (const bool throughLilv : { false, true })
    {
        SCOPED_TRACE (throughLilv ? "lilv's state" : "the state interface");
        std::unique_ptr<LilvTestInstance> restored = lv2.instantiate (rate, block);
        ASSERT_NE (restored, nullptr);
        if (throughLilv)
            ASSERT_TRUE (restored->restoreLilvState (lilvText));
        else
            ASSERT_EQ (restored->restoreState (saved), LV2_STATE_SUCCESS);
        restored->activate ();
        const Channels got = renderLv2 (*restored, input, host::BlockPattern::fixed (block));
        EXPECT_LE (largestDifference (got, wanted), tolerance);
        // Guards against a restore that is accepted but has no effect, which the match with the
        // wanted render alone would not explain.
        EXPECT_GT (largestDifference (got, otherProgram), 0.01);
        // Saving again right after the render must give the identical text, so a session saved
        // repeatedly does not drift.
        StateValues again;
        ASSERT_EQ (restored->saveState (again), LV2_STATE_SUCCESS);
        EXPECT_TRUE (chunkText (lv2, again) == chunk); // (texts of several kB: not printed)
    }
}

// A damaged state after a good one: refused, the good one plays on and is
// what the instance saves.
TEST (Lv2State, aDamagedStateAfterAGoodOneChangesNothing)
{
    DataHome home;
    LilvTestHost lv2 (bundleFolder ());
    std::string lilvText;
    const StateValues good = stateSavedWhilePlaying (lv2, lilvText);
    const std::string goodChunk = chunkText (lv2, good);

    const Channels input = demoSignal (rate, 1.0);
    // The reference instance gets the good state only, so its render is what the other one must
    // still play after the damage.
    std::unique_ptr<LilvTestInstance> fresh = lv2.instantiate (rate, block);
    ASSERT_NE (fresh, nullptr);
    ASSERT_EQ (fresh->restoreState (good), LV2_STATE_SUCCESS);
    fresh->activate ();
    const Channels wanted = renderLv2 (*fresh, input, host::BlockPattern::fixed (block));

    std::unique_ptr<LilvTestInstance> instance = lv2.instantiate (rate, block);
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->restoreState (good), LV2_STATE_SUCCESS);
    struct Damage
    {
        const char* name;
        StateValues values;
    };
    // The wrong-type case keeps the good text and changes only its type. The empty text still
    // holds its terminating zero, whereas the last case lacks the property altogether.
    const Damage damages[] = {
        { "a location that does not exist", chunkState (lv2, "<SETUP><SELECTEDPROGRAM>-1</SELECTEDPROGRAM></SETUP>") },
        { "half the chunk", chunkState (lv2, goodChunk.substr (0, goodChunk.size () / 2)) },
        { "no XML", chunkState (lv2, std::string ("\x01\x7f garbage <<<", 14)) },
        { "a number in place of text", chunkState (lv2, goodChunk, LV2_ATOM__Int) },
        { "an empty text", chunkState (lv2, "") },
        { "no chunk at all", StateValues {} },
    };
    for (const Damage& damage : damages)
    {
        SCOPED_TRACE (damage.name);
        // The six cases hit the same instance in turn, before it is activated. The returned status
        // is not compared; the chunk saved afterwards decides.
        instance->restoreState (damage.values);
        StateValues now;
        ASSERT_EQ (instance->saveState (now), LV2_STATE_SUCCESS);
        EXPECT_TRUE (chunkText (lv2, now) == goodChunk);
    }
    instance->activate ();
    const Channels got = renderLv2 (*instance, input, host::BlockPattern::fixed (block));
    EXPECT_LE (largestDifference (got, wanted), tolerance);
    // One matching line is enough here; it is not tied to a particular case.
    const std::vector<std::string> log = lv2.logLines ();
    EXPECT_TRUE (std::any_of (
        log.begin (), log.end (), [] (const std::string& line) { return line.find ("refused") != std::string::npos; }));
}

// The latency output says what the effect declares: nothing at the factory
// setting, the engines' block (DSPBUFFER) with ZEROLATENCY 0.
TEST (Lv2Outputs, latencyIsTheEffectsDeclaredLatency)
{
    for (const bool zeroLatency : { true, false })
    {
        SCOPED_TRACE (zeroLatency ? "ZEROLATENCY 1" : "ZEROLATENCY 0");
        // A new data home for each pass, so the edited setup of one cannot reach the other.
        DataHome home;
        if (!zeroLatency)
        {
            // The user's folder as the bundle seeds it, with the key changed.
            std::filesystem::copy (bundleFolder () + "factory", home.userFolder (), std::filesystem::copy_options::recursive);
            std::ifstream file (home.userFolder () + "ZORVAN2.XML");
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration. The whole text is in memory before the same file is
            // overwritten.
            std::string setup ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char> ());
            const size_t at = setup.find ("<ZEROLATENCY> 1 </ZEROLATENCY>");
            // Stops if the factory text is spelled differently, as the pass would otherwise run
            // with the setting unchanged.
            ASSERT_NE (at, std::string::npos);
            // 30 is the length of the text found: 13 for the opening tag, 3 for the spaced digit,
            // 14 for the closing tag.
            setup.replace (at, 30, "<ZEROLATENCY> 0 </ZEROLATENCY>");
            std::ofstream (home.userFolder () + "ZORVAN2.XML", std::ios::binary) << setup;
        }
        // Created after the setup file is written, so its instances start from the edited folder.
        LilvTestHost lv2 (bundleFolder ());
        std::unique_ptr<LilvTestInstance> instance = lv2.instantiate (rate, block);
        ASSERT_NE (instance, nullptr);
        instance->activate ();
        // 2400 frames, ten blocks, run before the output port is read.
        renderLv2 (*instance, demoSignal (rate, 0.05), host::BlockPattern::fixed (block));
        EXPECT_EQ (instance->control ("latency"), zeroLatency ? 0.0f : 8192.0f);
    }
}

// patch:Get is answered on the atom output with the impulse-response file
// property: no file chosen (an empty path). The host is told it unasked at
// the start, and is not told it again while nothing changes.
TEST (Lv2Outputs, patchGetIsAnsweredWithTheFileProperty)
{
    DataHome home;
    LilvTestHost lv2 (bundleFolder ());
    std::unique_ptr<LilvTestInstance> instance = lv2.instantiate (rate, block);
    ASSERT_NE (instance, nullptr);
    instance->activate ();
    // 960 frames, enough for the three blocks run below, which end at frame 768.
    const Channels input = demoSignal (rate, 0.02);
    Channels output (2);
    instance->run (input, 0, block, output);
    EXPECT_EQ (instance->filesTold (), std::vector<std::string> { "" });
    instance->run (input, 0, block, output);
    UriMap& uris = lv2.uris ();
    const auto* quiet = reinterpret_cast<const LV2_Atom_Sequence*> (instance->notifications ().data ());
    EXPECT_EQ (quiet->atom.type, uris.map (LV2_ATOM__Sequence));
    // The second block must still leave a valid sequence, but one without events.
    EXPECT_TRUE (lv2_atom_sequence_is_end (&quiet->body, quiet->atom.size, lv2_atom_sequence_begin (&quiet->body)));

    instance->run (input, 2 * block, block, output, {}, 1);
    // Fetched again after the run, since the earlier pointer was taken for the previous block's
    // notifications.
    const auto* reply = reinterpret_cast<const LV2_Atom_Sequence*> (instance->notifications ().data ());
    ASSERT_EQ (reply->atom.type, uris.map (LV2_ATOM__Sequence));
    int32_t replies = 0;
    LV2_ATOM_SEQUENCE_FOREACH (reply, event)
    {
        ++replies;
        ASSERT_EQ (event->body.type, uris.map (LV2_ATOM__Object));
        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        EXPECT_EQ (object->body.otype, uris.map (LV2_PATCH__Set));
        // Both start as null because lv2_atom_object_get fills in only the keys it finds; the
        // final 0 ends its argument list.
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, uris.map (LV2_PATCH__property), &property, uris.map (LV2_PATCH__value), &value, 0);
        ASSERT_NE (property, nullptr);
        ASSERT_NE (value, nullptr);
        EXPECT_EQ (reinterpret_cast<const LV2_Atom_URID*> (property)->body, uris.map ("urn:zorvan:convolver#impulseResponse"));
        EXPECT_EQ (value->type, uris.map (LV2_ATOM__Path));
        EXPECT_STREQ (static_cast<const char*> (LV2_ATOM_BODY_CONST (value)), "");
    }
    // Without this count an empty sequence would pass, as the checks in the loop would not run.
    EXPECT_EQ (replies, 1);
}

} // namespace lv2_state_test
