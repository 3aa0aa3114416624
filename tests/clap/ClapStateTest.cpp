// The CLAP plug-in's state is the VST module's chunk: the same bytes for the
// same program and values, saved and loaded through the host's streams in
// whatever pieces it gives; a saved state restores in a fresh process (our
// host's command line) to the same render, as the VST module renders it
// from its chunk; a damaged or oversized state is refused and nothing that
// plays changes.
#include "tests/clap/ClapTestSupport.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace clap_state_test
{

using namespace clap_testing;

// A session: location 2 chosen by MIDI while playing, the level moved by
// the host, a few blocks played; then its state.
std::vector<uint8_t> clapSessionState (clap_host::ClapPluginHost& plugin)
{
    plugin.setRenderMode (clap::RenderMode::offline);
    EXPECT_TRUE (plugin.activate (48000.0, 1, 256));
    renderInBlocks (plugin, demoSignal (48000.0, 0.1), 256,
        [] (int32_t block, int64_t, int32_t, clap_host::InputEventList& events)
        {
            if (block == 2)
            {
                events.addMidi (0, 0xB0, 32, 0);
                events.addMidi (0, 0xC0, 2, 0);
            }
            if (block == 6)
                events.addParameter (10, 0, 0.25);
        });
    std::vector<uint8_t> state;
    EXPECT_TRUE (plugin.saveState (state));
    return state;
}

std::vector<uint8_t> vstSessionChunk ()
{
    host::HostSettings settings;
    settings.sampleRate = 48000.0;
    settings.blockSize = 256;
    settings.processLevel = vst::ProcessLevel::offline;
    settings.callLogCapacity = 0;
    std::unique_ptr<host::PluginHost> plugin = host::PluginHost::loadModule (ZORVAN_MODULE_PATH, settings);
    plugin->open ();
    plugin->setSampleRate (48000.0);
    plugin->setBlockSize (256);
    plugin->resume ();
    std::vector<float> silence (256, 0.0f), out[2] = { std::vector<float> (256), std::vector<float> (256) };
    float* ins[2] = { silence.data (), silence.data () };
    float* outs[2] = { out[0].data (), out[1].data () };
    for (int32_t block = 0; block < 19; ++block)
    {
        if (block == 2)
        {
            vst::MidiEvent events[2] {};
            for (vst::MidiEvent& event : events)
            {
                event.type = vst::EventType::midi;
                event.byteSize = sizeof event;
            }
            events[0].midiData[0] = 0xB0;
            events[0].midiData[1] = 32;
            events[1].midiData[0] = 0xC0;
            events[1].midiData[1] = 2;
            std::vector<uint8_t> listBytes (sizeof (vst::EventList) + 2 * sizeof (vst::Event*), 0);
            auto* list = reinterpret_cast<vst::EventList*> (listBytes.data ());
            list->count = 2;
            list->events[0] = reinterpret_cast<vst::Event*> (&events[0]);
            list->events[1] = reinterpret_cast<vst::Event*> (&events[1]);
            plugin->processEvents (*list);
        }
        if (block == 6)
        {
            plugin->processReplacing (ins, outs, 10);
            plugin->setParameter (0, 0.25f);
            plugin->processReplacing (ins, outs, 246);
            continue;
        }
        plugin->processReplacing (ins, outs, 256);
    }
    const std::vector<uint8_t> chunk = plugin->getChunk (false);
    plugin->suspend ();
    plugin->close ();
    return chunk;
}

std::string textOf (const std::vector<uint8_t>& bytes) { return std::string (bytes.begin (), bytes.end ()); }

TEST (ClapState, aSessionsStateIsTheVstModulesChunkByteForByteInAnyPieces)
{
    DataHome home;
    clap_host::ClapPluginHost plugin (clapModule ());
    const std::vector<uint8_t> state = clapSessionState (plugin);
    const std::vector<uint8_t> chunk = vstSessionChunk ();
    ASSERT_FALSE (state.empty ());
    EXPECT_EQ (textOf (state), textOf (chunk));
    EXPECT_NE (textOf (state).find ("<SELECTEDPROGRAM> 2 </SELECTEDPROGRAM>"), std::string::npos) << textOf (state);
    // A host's stream that takes a few bytes a call gets the same bytes.
    std::vector<uint8_t> inPieces;
    ASSERT_TRUE (plugin.saveState (inPieces, 7));
    EXPECT_EQ (inPieces, state);
}

Channels readWave (const std::string& path) { return host::readWaveFile (path).channels; }

TEST (ClapState, aSavedStateRestoresInAFreshProcessToTheRenderTheVstModuleMakesOfIt)
{
    DataHome home;
    std::vector<uint8_t> state;
    {
        clap_host::ClapPluginHost plugin (clapModule ());
        state = clapSessionState (plugin);
    }
    const std::string stateFile = home.temp ().file ("session.state");
    {
        std::ofstream out (stateFile, std::ios::binary);
        out.write (reinterpret_cast<const char*> (state.data ()), static_cast<std::streamsize> (state.size ()));
    }
    // Our host's command line, a process of its own: the state before the
    // activation, as a session's reload; a render of the demo signal.
    const double seconds = testing_support::underSanitizer ? 0.6 : 1.1;
    const std::string output = home.temp ().file ("restored.wav");
    const std::string command = std::string (ZORVAN_CLAP_HOST_PATH) + " " + ZORVAN_CLAP_PATH + " render --signal demo --seconds "
        + std::to_string (seconds) + " --rate 48000 --block 333 --state " + stateFile + " " + output + " > " + output
        + ".log 2>&1";
    ASSERT_EQ (std::system (command.c_str ()), 0) << home.temp ().readFile ("restored.wav.log");
    const Channels restored = readWave (output);

    RenderCase plan;
    plan.rate = 48000.0;
    plan.blocks = host::BlockPattern::fixed (333);
    plan.state = state;
    const Channels input = demoSignal (48000.0, seconds);
    const Channels vst = renderVst (input, plan);
    // Its own session's values: not location 2 as the factory has it.
    RenderCase factoryLocation = plan;
    factoryLocation.state = selectionState (2);
    const Channels unmoved = renderVst (input, factoryLocation);
    ASSERT_EQ (restored.size (), 2u);
    EXPECT_LE (largestDifference (restored, vst), peakShare * peakOf (vst)); // the file holds floats, as the render
    EXPECT_GT (largestDifference (vst, unmoved), 0.01); // the level moved: the state holds it
}

// A stream that gives the same byte without end (a host's broken file).
bool loadEndless (clap_host::ClapPluginHost& plugin)
{
    const auto* state = plugin.extension<clap::PluginState> (clap::ExtensionId::state);
    clap::InputStream endless { nullptr,
        [] (const clap::InputStream*, void* buffer, uint64_t size) -> int64_t
        {
            std::memset (buffer, '<', static_cast<size_t> (size));
            return static_cast<int64_t> (size);
        } };
    return state->load (&plugin.plugin (), &endless);
}

bool loadFailing (clap_host::ClapPluginHost& plugin)
{
    const auto* state = plugin.extension<clap::PluginState> (clap::ExtensionId::state);
    clap::InputStream failing { nullptr, [] (const clap::InputStream*, void*, uint64_t) -> int64_t { return -1; } };
    return state->load (&plugin.plugin (), &failing);
}

// While it plays, a damaged state after a good one changes nothing: the
// load is refused, the render goes on as an undisturbed one, and the state
// saved after it is the one before.
TEST (ClapState, aDamagedStateAfterAGoodOneIsRefusedAndNothingThatPlaysChanges)
{
    DataHome home;
    const Channels input = demoSignal (48000.0, 1.1);
    const std::vector<uint8_t> good = selectionState (2);
    const auto renderWithLoads = [&input, &good] (bool damage, std::vector<uint8_t>& stateAfter)
    {
        clap_host::ClapPluginHost plugin (clapModule ());
        EXPECT_TRUE (plugin.loadState (good));
        plugin.setRenderMode (clap::RenderMode::offline);
        EXPECT_TRUE (plugin.activate (48000.0, 1, 256));
        std::vector<uint8_t> before;
        EXPECT_TRUE (plugin.saveState (before));
        clap_host::ClapRenderPlan plan;
        plan.blocks = host::BlockPattern::fixed (256);
        int32_t refused = 0;
        plan.events = [&] (int32_t block, int64_t, int32_t, clap_host::InputEventList&)
        {
            if (!damage || block != 40)
                return;
            const std::vector<std::vector<uint8_t>> damaged = {
                bytesOf ("<SETUP><SELECTEDPROGRAM>3</SELECTEDPROGRAM>"), // cut short
                bytesOf ("<SETUP><SELECTEDPROGRAM>3</SELECTEDPROGRAM></SETUP><SETUP/>"), // two
                bytesOf ("<SETUP><SELECTEDPROGRAM>banana</SELECTEDPROGRAM></SETUP>"),
                bytesOf ("<SETUP><PROGRAM><SEQUENCE>3</SEQUENCE><H1><ELEMENT><VECTOR><ELEMENT><FILENAME>../../etc/passwd"
                         "</FILENAME></ELEMENT></VECTOR></ELEMENT></H1></PROGRAM><SELECTEDPROGRAM>3</SELECTEDPROGRAM></SETUP>"),
                bytesOf ("   "),
                {},
                { 0xff, 0xfe, 0x00, 0x3c },
            };
            for (const std::vector<uint8_t>& bytes : damaged)
                refused += plugin.loadState (bytes, 5) ? 0 : 1;
            refused += loadEndless (plugin) ? 0 : 1;
            refused += loadFailing (plugin) ? 0 : 1;
        };
        Channels output = clap_host::renderClap (plugin, input, std::move (plan));
        EXPECT_TRUE (plugin.saveState (stateAfter));
        if (damage)
        {
            EXPECT_EQ (refused, 9);
            EXPECT_EQ (stateAfter, before);
        }
        return output;
    };
    std::vector<uint8_t> undisturbedState, disturbedState;
    const Channels undisturbed = renderWithLoads (false, undisturbedState);
    const Channels disturbed = renderWithLoads (true, disturbedState);
    EXPECT_EQ (largestDifference (disturbed, undisturbed), 0.0);
    EXPECT_EQ (disturbedState, undisturbedState);
}

} // namespace clap_state_test
