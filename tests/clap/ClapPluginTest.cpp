// The CLAP plug-in as a host meets it: the entry and the factory's one
// descriptor, the extensions, the ports, the parameters (the panel's names
// and units once a program plays); it activates at every rate from 44.1 to
// 192 kHz and block from 1 to 8192 frames; its calls keep to the threads
// the interface gives them and a main-thread call the host's thread check
// says comes from elsewhere is refused; a reset on the audio thread clears
// the ringing; the tail is the playing program's, told again when the
// program changes.
#include "tests/clap/ClapTestSupport.h"

#include <cstring>
#include <thread>

namespace clap_plugin_test
{

using namespace clap_testing;

TEST (ClapPlugin, theFactoryListsOneStereoEffectWithItsExtensionsAndPorts)
{
    DataHome home;
    clap_host::ClapModule& module = clapModule ();
    ASSERT_EQ (module.pluginCount (), 1u);
    const clap::PluginDescriptor* descriptor = module.descriptor (0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_STREQ (descriptor->id, "zorvan.convolver");
    EXPECT_STREQ (descriptor->name, "Zorvan");
    EXPECT_TRUE (clap::isCompatible (descriptor->clapVersion));
    std::vector<std::string> features;
    for (const char* const* feature = descriptor->features; *feature != nullptr; ++feature)
        features.emplace_back (*feature);
    EXPECT_EQ (features, (std::vector<std::string> { "audio-effect", "reverb", "stereo" }));
    EXPECT_EQ (module.descriptor (1), nullptr);
    EXPECT_EQ (module.factory ().createPlugin (&module.factory (), nullptr, descriptor->id), nullptr);
    EXPECT_EQ (module.entry ().getFactory ("clap.preset-discovery-factory"), nullptr);

    clap_host::ClapPluginHost plugin (module);
    for (const char* id : { clap::ExtensionId::audioPorts, clap::ExtensionId::notePorts, clap::ExtensionId::params,
             clap::ExtensionId::state, clap::ExtensionId::latency, clap::ExtensionId::tail, clap::ExtensionId::render,
             clap::ExtensionId::gui, clap::ExtensionId::timerSupport, clap::ExtensionId::posixFdSupport })
        EXPECT_NE (plugin.plugin ().getExtension (&plugin.plugin (), id), nullptr) << id;
    EXPECT_EQ (plugin.plugin ().getExtension (&plugin.plugin (), "clap.voice-info"), nullptr);

    const auto* audio = plugin.extension<clap::PluginAudioPorts> (clap::ExtensionId::audioPorts);
    for (const bool input : { true, false })
    {
        ASSERT_EQ (audio->count (&plugin.plugin (), input), 1u);
        clap::AudioPortInfo info {};
        ASSERT_TRUE (audio->get (&plugin.plugin (), 0, input, &info));
        EXPECT_EQ (info.channelCount, 2u);
        EXPECT_STREQ (info.portType, clap::portTypeStereo);
        EXPECT_NE (info.flags & clap::AudioPortFlags::isMain, 0u);
        EXPECT_NE (info.flags & clap::AudioPortFlags::supports64Bits, 0u);
        EXPECT_FALSE (audio->get (&plugin.plugin (), 1, input, &info));
    }
    const auto* notes = plugin.extension<clap::PluginNotePorts> (clap::ExtensionId::notePorts);
    ASSERT_EQ (notes->count (&plugin.plugin (), true), 1u);
    EXPECT_EQ (notes->count (&plugin.plugin (), false), 0u);
    clap::NotePortInfo note {};
    ASSERT_TRUE (notes->get (&plugin.plugin (), 0, true, &note));
    EXPECT_EQ (note.supportedDialects, clap::NoteDialect::midi);
    EXPECT_EQ (note.preferredDialect, clap::NoteDialect::midi);
}

TEST (ClapPlugin, parametersCarryThePanelsNamesAndUnitsOnceAProgramPlays)
{
    DataHome home;
    clap_host::ClapPluginHost plugin (clapModule ());
    ASSERT_EQ (plugin.parameterCount (), 10u);
    ASSERT_TRUE (plugin.loadState (selectionState (2)));
    ASSERT_TRUE (plugin.activate (48000.0, 1, 512));
    struct Wanted
    {
        uint32_t id;
        const char* name;
        double value;
        const char* text;
    };
    const Wanted wanted[] = {
        { 0, "Level", 1.0, "0.00 dB" },
        { 1, "Rate", 0.5, "0.500 Hz" },
        { 2, "Control 3", 0.0, "0.000" },
        { 8, "Gain in", 0.5, "0.00 dB" },
        { 9, "Gain out", 0.5, "0.00 dB" },
    };
    for (const Wanted& each : wanted)
    {
        SCOPED_TRACE (each.name);
        clap::ParamInfo info {};
        ASSERT_TRUE (plugin.parameterInfo (each.id, info));
        EXPECT_EQ (info.id, each.id);
        EXPECT_STREQ (info.name, each.name);
        EXPECT_EQ (info.minValue, 0.0);
        EXPECT_EQ (info.maxValue, 1.0);
        EXPECT_NEAR (info.defaultValue, each.value, 1e-6);
        EXPECT_NE (info.flags & clap::ParamFlags::isAutomatable, 0u);
        EXPECT_NEAR (plugin.parameterValue (each.id), each.value, 1e-6);
        EXPECT_EQ (plugin.valueToText (each.id, each.value), each.text);
        double back = -1.0;
        EXPECT_TRUE (plugin.textToValue (each.id, each.text, back));
        EXPECT_NEAR (back, each.value, 1e-3);
    }
    double value = 0.0;
    EXPECT_TRUE (plugin.textToValue (8, "-6.02 dB", value));
    EXPECT_NEAR (value, 0.25, 1e-3);
    EXPECT_FALSE (plugin.textToValue (8, "loud", value));
    EXPECT_TRUE (std::isnan (plugin.parameterValue (10)));
    EXPECT_EQ (plugin.valueToText (10, 0.5), "");
    clap::ParamInfo info {};
    EXPECT_FALSE (plugin.parameterInfo (10, info));
}

TEST (ClapPlugin, itActivatesAtEveryRateAndBlockAndPlaysEach)
{
    DataHome home;
    clap_host::ClapPluginHost plugin (clapModule ());
    ASSERT_TRUE (plugin.loadState (selectionState (0)));
    plugin.setRenderMode (clap::RenderMode::offline);
    // Every rate and block in the long form; CI the ends and the commonest.
    const std::vector<double> rates = longForms ()
        ? std::vector<double> { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 }
        : testing_support::underSanitizer ? std::vector<double> { 44100.0, 192000.0 }
                                          : std::vector<double> { 44100.0, 48000.0, 96000.0, 192000.0 };
    const std::vector<uint32_t> blocks
        = longForms () ? std::vector<uint32_t> { 1, 16, 333, 1024, 8192 } : std::vector<uint32_t> { 1, 8192 };
    for (const double rate : rates)
        for (const uint32_t block : blocks)
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, " + std::to_string (block));
            ASSERT_TRUE (plugin.activate (rate, 1, block));
            EXPECT_EQ (plugin.extension<clap::PluginLatency> (clap::ExtensionId::latency)->get (&plugin.plugin ()), 0u);
            const Channels output = renderInBlocks (plugin, demoSignal (rate, 0.2), static_cast<int32_t> (block));
            EXPECT_GT (peakOf (output), 0.01);
            EXPECT_TRUE (std::isfinite (peakOf (output)));
            plugin.deactivate ();
        }
    EXPECT_FALSE (plugin.activate (500.0, 1, 256)); // below what the effect takes
    EXPECT_FALSE (plugin.activate (48000.0, 0, 0));
    EXPECT_EQ (plugin.record ().wrongThreadCalls.load (), 0);
}

// The host's audio thread is another thread than its main thread, as in
// every host: the plug-in calls nothing of the host's from the wrong one,
// and refuses a main-thread call the host says comes from its audio thread.
TEST (ClapPlugin, itKeepsToTheInterfacesThreadsAndRefusesMainThreadCallsFromElsewhere)
{
    DataHome home;
    clap_host::ClapPluginHost plugin (clapModule ());
    ASSERT_TRUE (plugin.activate (48000.0, 1, 256));
    std::thread audio (
        [&plugin]
        {
            renderInBlocks (plugin, demoSignal (48000.0, 0.5), 256,
                [] (int32_t block, int64_t, int32_t, clap_host::InputEventList& events)
                {
                    if (block == 3)
                        events.addMidi (0, 0xC0, 2, 0);
                    if (block == 5)
                        events.addParameter (0, 0, 0.5);
                });
            // State and GUI calls from the audio thread: refused.
            std::vector<uint8_t> state;
            EXPECT_FALSE (plugin.saveState (state));
            EXPECT_FALSE (plugin.loadState (selectionState (1)));
        });
    audio.join ();
    for (int32_t i = 0; i < 20; ++i)
        plugin.pumpMainThread (5);
    std::vector<uint8_t> state;
    EXPECT_TRUE (plugin.saveState (state));
    EXPECT_EQ (plugin.record ().wrongThreadCalls.load (), 0);
    bool toldOfIt = false;
    for (const std::string& line : plugin.logLines ())
        toldOfIt = toldOfIt || line.find ("off the host's main thread: refused") != std::string::npos;
    EXPECT_TRUE (toldOfIt);
}

TEST (ClapPlugin, theTailIsThePlayingProgramsAndToldAgainWhenItChanges)
{
    DataHome home;
    // The VST module's tail of locations 0 and 1.
    int32_t vstTails[2] {};
    {
        host::HostSettings settings;
        settings.callLogCapacity = 0;
        std::unique_ptr<host::PluginHost> vst = host::PluginHost::loadModule (ZORVAN_MODULE_PATH, settings);
        vst->open ();
        vst->setSampleRate (48000.0);
        vst->setBlockSize (256);
        vst->resume ();
        for (const int32_t location : { 0, 1 })
        {
            vst->setChunk (false, selectionState (location));
            vstTails[location] = vst->getTailSize ();
        }
        vst->suspend ();
        vst->close ();
    }
    ASSERT_NE (vstTails[0], vstTails[1]);
    clap_host::ClapPluginHost plugin (clapModule ());
    ASSERT_TRUE (plugin.loadState (selectionState (0)));
    plugin.setRenderMode (clap::RenderMode::offline);
    ASSERT_TRUE (plugin.activate (48000.0, 1, 256));
    const auto* tail = plugin.extension<clap::PluginTail> (clap::ExtensionId::tail);
    EXPECT_EQ (static_cast<int32_t> (tail->get (&plugin.plugin ())), vstTails[0]);
    renderInBlocks (plugin, demoSignal (48000.0, 0.2), 256,
        [&plugin] (int32_t block, int64_t, int32_t, clap_host::InputEventList& events)
        {
            if (block == 2)
                events.addMidi (0, 0xC0, 1, 0);
            plugin.pumpMainThread (0); // the host's main loop between blocks
        });
    EXPECT_EQ (static_cast<int32_t> (tail->get (&plugin.plugin ())), vstTails[1]);
    EXPECT_GE (plugin.record ().tailChanges.load (), 1);
}

// A reset asked on the audio thread (a host's transport jump) is carried out
// on the main thread: the ringing of the clicks before it stops.
TEST (ClapPlugin, aResetClearsTheRingingOfWhatPlayedBefore)
{
    DataHome home;
    clap_host::ClapPluginHost plugin (clapModule ());
    ASSERT_TRUE (plugin.loadState (selectionState (1))); // a long tail
    plugin.setRenderMode (clap::RenderMode::offline);
    ASSERT_TRUE (plugin.activate (48000.0, 1, 256));
    renderInBlocks (plugin, demoSignal (48000.0, 0.1), 256);
    plugin.plugin ().reset (&plugin.plugin ());
    plugin.pumpMainThread (0);
    const Channels after = renderInBlocks (plugin, Channels (2, std::vector<double> (4800, 0.0)), 256);
    EXPECT_LT (peakOf (after), 1e-6);
}

} // namespace clap_plugin_test
