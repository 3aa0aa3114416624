// A program selected while no block plays, after audio has played: a host
// that hands over a state chunk, its program switch or (offline) a MIDI
// program change between two of its blocks, with the editor open. The
// engine bypassed nothing that was heard while it loaded, so the next block
// plays the new program at once: each impulse comes back as the program's
// response, as a new instance that selected the program before any audio
// gives it, not as the dry input faded into the program.
#include "plugin/PluginEffect.h"
#include "tests/plugin/InstanceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace instance_program_between_blocks_test
{

using plugin_testing::selectProgram;

constexpr double relativeTolerance = 1e-6; // of the reference's peak

enum class Switch
{
    bankChunk,
    hostProgram, // setProgram with the program chunk, between begin and end
    midi         // offline: the next block waits for the load
};

const char* switchName (Switch how)
{
    return how == Switch::bankChunk ? "bank chunk" : how == Switch::hostProgram ? "setProgram and program chunk" : "MIDI";
}

std::vector<uint8_t> selectionChunk (int32_t location)
{
    const std::string chunk = "<SETUP><SELECTEDPROGRAM>" + std::to_string (location) + "</SELECTEDPROGRAM></SETUP>";
    return std::vector<uint8_t> (chunk.begin(), chunk.end());
}

void switchProgram (host::PluginHost& plugin, Switch how, int32_t location)
{
    switch (how)
    {
        case Switch::bankChunk: selectProgram (plugin, location); break;
        case Switch::hostProgram:
            plugin.dispatch (vst::EffectOpcode::beginSetProgram);
            plugin.setProgram (0);
            plugin.setChunk (true, selectionChunk (location));
            plugin.dispatch (vst::EffectOpcode::endSetProgram);
            break;
        case Switch::midi:
        {
            vst::MidiEvent change = plugin_testing::programChange (static_cast<uint8_t> (location));
            vst::EventList events {};
            events.count = 1;
            events.events[0] = reinterpret_cast<vst::Event*> (&change); // the interface's own cast
            plugin.processEvents (events);
            break;
        }
    }
}

struct HostCase
{
    const char* name;
    double rate;
    host::BlockPattern (*blocks)();
    int32_t level;
    bool editorOpen;
};

class Instance
{
public:
    Instance (const plugin_testing::FactoryFolder& folder, const HostCase& c, bool withEditor) : blocks (c.blocks())
    {
        InstanceOptions options = folder.options();
        options.editorInHostWindow = false;
        host::HostSettings settings;
        settings.sampleRate = c.rate;
        settings.blockSize = blocks.largest();
        settings.processLevel = c.level;
        plugin = plugin_testing::InProcessEntry::create (options, settings);
        plugin->open();
        plugin->setSampleRate (c.rate);
        plugin->setBlockSize (blocks.largest());
        plugin->resume();
        if (withEditor)
            editorOpen = plugin->editorOpen (nullptr);
        rate = c.rate;
    }
    ~Instance()
    {
        if (editorOpen)
            plugin->editorClose();
    }

    // An impulse at the first frame and an eighth of a second after it
    // (the latency kept): the first channel.
    std::vector<double> impulseResponse()
    {
        host::RenderPlan plan;
        plan.blocks = blocks;
        plan.doublePrecision = true;
        plan.keepLatency = true;
        host::RenderFigures figures;
        return host::render (*plugin, {plugin_testing::impulse (static_cast<int64_t> (rate / 8))}, rate, plan, figures).at (0);
    }

    std::unique_ptr<host::PluginHost> plugin;
    host::BlockPattern blocks;
    double rate = 0.0;
    bool editorOpen = false;
};

double relativeDeviation (const std::vector<double>& output, const std::vector<double>& reference)
{
    double largest = 0.0;
    for (size_t i = 0; i < std::min (output.size(), reference.size()); ++i)
        largest = std::max (largest, std::abs (output[i] - reference[i]));
    return largest / plugin_testing::peak (reference);
}

TEST (InstanceProgramBetweenBlocks, AProgramSelectedBetweenBlocksAfterAudioPlayedIsHeardAtOnceWhole)
{
    const plugin_testing::FactoryFolder folder;
    const HostCase cases[] = {
        {"44.1 kHz, blocks 333, real time", 44100.0, [] { return host::BlockPattern::fixed (333); },
         vst::ProcessLevel::realtime, true},
        {"48 kHz, blocks 64, offline", 48000.0, [] { return host::BlockPattern::fixed (64); }, vst::ProcessLevel::offline,
         true},
        {"96 kHz, blocks 1024, offline", 96000.0, [] { return host::BlockPattern::fixed (1024); },
         vst::ProcessLevel::offline, true},
        {"48 kHz, seeded blocks 1..700, real time, no editor", 48000.0, [] { return host::BlockPattern::random (23, 700); },
         vst::ProcessLevel::realtime, false},
    };
    for (const HostCase& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Bright Plate (location 1) as an instance plays it that selects it
        // before its first block.
        std::vector<double> reference;
        {
            Instance fresh (folder, c, false);
            selectProgram (*fresh.plugin, 1);
            reference = fresh.impulseResponse();
        }
        ASSERT_GT (plugin_testing::peak (reference), 0.0);

        Instance instance (folder, c, c.editorOpen);
        ASSERT_EQ (instance.editorOpen, c.editorOpen);
        instance.impulseResponse(); // Small Room plays
        std::vector<Switch> switches {Switch::bankChunk, Switch::hostProgram};
        if (c.level == vst::ProcessLevel::offline)
            switches.push_back (Switch::midi); // in real time the load runs while blocks play on
        for (Switch how : switches)
        {
            SCOPED_TRACE (switchName (how));
            switchProgram (*instance.plugin, how, 1);
            EXPECT_LT (relativeDeviation (instance.impulseResponse(), reference), relativeTolerance);
            switchProgram (*instance.plugin, Switch::bankChunk, 0);
            instance.impulseResponse();
        }
    }
}

} // namespace instance_program_between_blocks_test
