#include "core/properties/PropertyIds.h"
#include "plugin/PluginEffect.h"
#include "tests/plugin/EditorTestSupport.h"
#include "tests/plugin/InstanceTestSupport.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace instance_midi_test
{

using plugin_testing::effectOf;
using plugin_testing::EventList;
using plugin_testing::eventually;
using plugin_testing::midiEvent;
using plugin_testing::ModuleFolder;
using plugin_testing::startInstance;

// Runs every boot step of an instance's first engine, as the control
// thread's first tick would.
bool bootFirstEngine (ProcessingCore& core)
{
    int32_t step = 0;
    Text status;
    bool first = false;
    bool late = false;
    return core.bootStep (true, step, status, first, late);
}

// The number a change names reaches the display's job page, which loads
// it (a location the library does not hold loads the next used one).
TEST (InstanceMidi, BankSelectAndProgramChangeNameTheProgramTheDisplayLoads)
{
    const ModuleFolder folder (plugin_testing::steadyKeys() + plugin_testing::key ("GUIRATE", "1000"));
    auto plugin = plugin_testing::createInstance (folder);
    PluginEffect* effect = &effectOf (*plugin);
    CountedRef<ProcessingCore> core = effect->rackRef()->core (0);
    ASSERT_TRUE (bootFirstEngine (*core));

    struct Case
    {
        int bank;       // controller 32's value, -1: none sent
        int program;    // program change's data 1
        int32_t location;
    };
    const Case cases[] { { 3, 5, 305 }, { 120, 5, 5 }, { 2, 105, 205 }, { -1, 7, 207 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.location);
        std::vector<vst::MidiEvent> messages;
        if (c.bank >= 0)
            messages.push_back (midiEvent (0xB0, 32, static_cast<uint8_t> (c.bank)));
        messages.push_back (midiEvent (0xC0, static_cast<uint8_t> (c.program & 0x7F), 0));
        EventList events (std::move (messages));
        EXPECT_EQ (plugin->processEvents (events.list()), 1);
        const Text loading = Text ("LOADING: ") + Text (c.location);
        EXPECT_TRUE (eventually ([&] { return effect->displayServer()->batchLog().line (0).trim() == loading; }));
    }
    plugin->close();
}

// A controller message through the host's event call moves the MIX control
// whose learn slot names its status and controller, on any channel.
TEST (InstanceMidi, AControllerMessageMovesTheMixControlOfItsSlot)
{
    const ModuleFolder folder (plugin_testing::steadyKeys());
    auto plugin = plugin_testing::createInstance (folder);
    PluginEffect* effect = &effectOf (*plugin);
    CountedRef<ProcessingCore> core = effect->rackRef()->core (0);
    ASSERT_TRUE (bootFirstEngine (*core));
    // The first MIX control the booted program switches on.
    int32_t mix = 0;
    while (mix < 7 && ! core->programEngine()->controlRef (mix)->isEnabled())
        ++mix;
    ASSERT_TRUE (core->programEngine()->controlRef (mix)->isEnabled());
    PropertyArgs controller {0xB0, 20};
    effect->rackRef()->setShort (PropertyIds::midiSlotSet, static_cast<int16_t> (mix), &controller);

    for (const uint8_t value : {uint8_t (127), uint8_t (0)})
    {
        SCOPED_TRACE (static_cast<int> (value));
        EventList events ({ midiEvent (0xB5, 20, value) }); // channel 6
        EXPECT_EQ (plugin->processEvents (events.list()), 1);
        EXPECT_EQ (core->programEngine()->controlRef (mix)->normalized (TargetBank::bankZero), value / 127.0);
    }
    core->setShort (PropertyIds::midiSlotSelect, static_cast<int16_t> (mix), nullptr);
    EXPECT_EQ (core->getInt (PropertyIds::midiChannel, nullptr), 6);
    EXPECT_EQ (core->getInt (PropertyIds::midiValue, nullptr), 0);
    plugin->close();
}


double mixOne (ProcessingCore& core)
{
    PropertyArgs first;
    return core.getDouble (PropertyIds::controlNormalized, &first);
}

// Slot 0 of every engine's controller map learns: the first message an
// engine receives moves its MIX1 and names the slot's status and
// controller, so each engine shows whether a note reached it.
TEST (InstanceMidi, ANoteReachesTheEngineOfItsChannelOrEveryEngine)
{
    ModuleFolder folder (plugin_testing::steadyKeys() + plugin_testing::key ("SETUPS", "3"));
    folder.write ("Lib/Setups/List2.xml", folder.read ("Lib/Setups/List.xml"));
    folder.write ("Lib/Setups/List3.xml", folder.read ("Lib/Setups/List.xml"));
    auto plugin = startInstance (folder);
    CountedRef<EngineRack> rack = effectOf (*plugin).rackRef();
    ASSERT_EQ (rack->count(), 3);
    for (int32_t e = 0; e < 3; ++e)
    {
        rack->core (e)->programMidiSlot (0, 0, -1); // learn
        rack->core (e)->setControlValue (0, 0.0, true);
    }
    const auto learned = [&] (int32_t e) {
        ProcessingCore& core = *rack->core (e);
        core.selectMidiSlot (0);
        return ! core.selectedMidiSlot().learning;
    };

    struct Case
    {
        uint8_t channel; // status low nibble: 0 is MIDI channel 1
        uint8_t note;
        bool reached[3];
    };
    // Channel 1 addresses engine 1 alone; channel 5 (beyond the three
    // engines) every engine, here the two still learning.
    const Case cases[] { { 0, 60, { true, false, false } }, { 4, 62, { true, true, true } } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.channel + 1);
        EventList events ({ midiEvent (static_cast<uint8_t> (0x90 | c.channel), c.note, 127) });
        EXPECT_EQ (plugin->processEvents (events.list()), 1);
        for (int32_t e = 0; e < 3; ++e)
        {
            SCOPED_TRACE (e + 1);
            EXPECT_EQ (learned (e), c.reached[e]);
            EXPECT_EQ (mixOne (*rack->core (e)), c.reached[e] ? 1.0 : 0.0);
        }
    }
    rack->core (1)->selectMidiSlot (0);
    EXPECT_EQ (rack->core (1)->selectedMidiSlot().status, 0x90);
    EXPECT_EQ (rack->core (1)->selectedMidiSlot().controller, 62);
    rack->core (0)->selectMidiSlot (0);
    EXPECT_EQ (rack->core (0)->selectedMidiSlot().controller, 60); // learned from the first note only
    plugin->close();
}

// A controller learned on MIX1 moves host parameter 0; the control thread
// tells the host (automate) within three of its ticks (ticks of 100 ms: a
// test thread held up for long would see more).
TEST (InstanceMidi, AControllerLearnedOnMixOneMovesParameterZeroAndTheHostHearsOfIt)
{
    const ModuleFolder folder (plugin_testing::steadyKeys() + plugin_testing::key ("GUIRATE", "100000"));
    auto plugin = startInstance (folder);
    PluginEffect& effect = effectOf (*plugin);
    CountedRef<ProcessingCore> core = effect.rackRef()->core (0);
    const auto toldHost = [&] (float value) {
        for (const host::HostCall& call : plugin->automation())
            if (call.index == 0 && std::abs (call.opt - value) < 1e-6f)
                return call;
        return host::HostCall {};
    };
    core->programMidiSlot (0, 0, -1);
    EventList learn ({ midiEvent (0xB2, 7, 0) }); // controller 7 on channel 3 becomes MIX1's
    plugin->processEvents (learn.list());
    EXPECT_EQ (plugin->getParameter (0), 0.0f);
    ASSERT_TRUE (eventually ([&] { return toldHost (0.0f).kind == host::CallKind::hostCallback; }));

    ControlThread& control = *effect.controlThread();
    const float moved = 100.0f / 127.0f;
    EventList move ({ midiEvent (0xB5, 7, 100) }); // any channel moves it
    const int64_t ticksBefore = control.tickCount();
    plugin->processEvents (move.list());
    EXPECT_NEAR (plugin->getParameter (0), moved, 1e-6);
    ASSERT_TRUE (eventually ([&] { return toldHost (moved).kind == host::CallKind::hostCallback; }));
    EXPECT_LE (control.tickCount() - ticksBefore, 3);
    EXPECT_NE (toldHost (moved).thread, static_cast<uint32_t> (::gettid())); // the control thread's, not the caller's
    plugin->close();
}

// The host hears only of the parameters the module declared (EXPANSIONS 0:
// ten), over a whole session: start, chunks, program changes, a MIDI learn
// and move, the editor; names fit the 8 bytes a host provides and the
// undeclared ones leave the host's buffer alone.
TEST (InstanceMidi, OverASessionTheHostHearsOnlyOfTheDeclaredParameters)
{
    const ModuleFolder folder (plugin_testing::steadyKeys() + plugin_testing::key ("GUIRATE", "20000")
                               + plugin_testing::key ("EXPANSIONS", "0") + plugin_editor_testing::skinKeys());
    plugin_editor_testing::addTestSkin (folder);
    panel_art::registerBuiltinPictures();
    InstanceOptions options = plugin_testing::instanceOptions (folder);
    options.editorInHostWindow = false; // draws into its frame: no X server needed
    auto plugin = startInstance (options);
    const int32_t declared = plugin->effect().numParams;
    ASSERT_EQ (declared, 10);
    PluginEffect& effect = effectOf (*plugin);
    CountedRef<EngineRack> rack = effect.rackRef();
    ControlThread& control = *effect.controlThread();
    std::vector<float> in (256, 0.1f), left (256), right (256);
    float* inputs[2] {in.data(), in.data()};
    float* outputs[2] {left.data(), right.data()};
    // A few blocks and at least three control ticks after each step.
    const auto play = [&] {
        const int64_t ticks = control.tickCount();
        for (int32_t i = 0; i < 8; ++i)
            plugin->processReplacing (inputs, outputs, 256);
        EXPECT_TRUE (eventually ([&] { return control.tickCount() - ticks >= 3; }));
    };
    const auto automated = [&] (int32_t index) {
        for (const host::HostCall& call : plugin->automation())
            if (call.index == index)
                return true;
        return false;
    };

    ASSERT_TRUE (eventually ([&] { return automated (0) && automated (declared - 1); }));
    play();
    const std::vector<uint8_t> chunk = plugin->getChunk (false);
    EXPECT_EQ (plugin->setChunk (false, chunk), 1);
    play();
    plugin_testing::selectProgram (*plugin, 1);
    play();
    EventList change ({ plugin_testing::programChange (0) });
    plugin->processEvents (change.list());
    play();
    PropertyArgs learnArgs {0, -1}; // slot 0 (MIX1) learns the next controller
    rack->setShort (PropertyIds::midiSlotSet, 0, &learnArgs);
    EventList learn ({ midiEvent (0xB2, 7, 0) });
    plugin->processEvents (learn.list());
    EventList move ({ midiEvent (0xB2, 7, 90) });
    plugin->processEvents (move.list());
    play();
    vst::EditorRect rect {};
    EXPECT_TRUE (plugin->editorGetRect (rect));
    EXPECT_TRUE (plugin->editorOpen (nullptr));
    plugin->editorIdle();
    play();
    plugin->editorClose();
    play();

    const std::vector<host::HostCall> calls = plugin->automation();
    EXPECT_FALSE (calls.empty());
    for (const host::HostCall& call : calls)
        EXPECT_TRUE (call.index >= 0 && call.index < declared) << "automate for parameter " << call.index;
    for (int32_t index = 0; index < 26; ++index)
    {
        SCOPED_TRACE (index);
        char name[16];
        std::memset (name, 0x5A, sizeof name);
        std::strcpy (name, "canary");
        plugin->dispatch (vst::EffectOpcode::getParameterName, index, 0, name);
        if (index < declared)
            EXPECT_LE (strnlen (name, sizeof name), 7u);
        else
            EXPECT_STREQ (name, "canary");
        vst::ParameterProperties properties {};
        EXPECT_EQ (plugin->getParameterProperties (index, properties), index < declared);
    }
    EXPECT_EQ (plugin->getParameterName (8), "Gain in");
    EXPECT_EQ (plugin->getParameterName (9), "GainOut");
    vst::ParameterProperties gainOut {};
    ASSERT_TRUE (plugin->getParameterProperties (9, gainOut));
    EXPECT_STREQ (gainOut.label, "Gain out");
    EXPECT_STREQ (gainOut.shortLabel, "GainOut");
    plugin->close();
}

} // namespace instance_midi_test
