// The render cases through one-slot programs: a render that starts after
// the resume, a chunk load or a suspend and resume hears the program from
// its first sample, with zero latency.
#include "tests/plugin/PluginTestSupport.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace plugin_program_test
{

using plugin_testing::ModuleFolder;
using plugin_testing::renderThrough;

constexpr double tolerance = 1e-6;

class PluginProgram : public plugin_testing::TwoProgramModuleTest
{
};

// The first render after the start: both channels of the stereo vector,
// each from sample 0 (the factory setup's zero latency), from the first
// block on.
TEST_F (PluginProgram, AnImpulseGivesTheProgramsImpulseResponse)
{
    auto plugin = folder.start();
    ASSERT_EQ (plugin->effect().initialDelay, 0);
    const auto output = renderImpulse (*plugin);
    ASSERT_EQ (output.size(), 2u);
    std::vector<double> expectedLeft (output[0].size(), 0.0);
    std::vector<double> expectedRight (output[1].size(), 0.0);
    std::copy (roomA().left.begin(), roomA().left.end(), expectedLeft.begin());
    std::copy (roomA().right.begin(), roomA().right.end(), expectedRight.begin());
    EXPECT_LT (plugin_testing::largestDifference (output[0], expectedLeft, expectedLeft.size()), tolerance);
    EXPECT_LT (plugin_testing::largestDifference (output[1], expectedRight, expectedRight.size()), tolerance);
}


// With a forced offset the host is told the delay compensation (the
// matrix sum of the engines' latencies), and an impulse's peak comes
// exactly that late: the vector from there on. The slot's length (the
// vector's) counts from the kernel's start, where the delay leaves room for
// one sample before the peak: the vector's last sample falls outside.
TEST (PluginProgramLatency, AForcedOffsetIsDeclaredAndTheImpulseComesThatLate)
{
    const std::string zeroLatency = plugin_testing::key ("ZEROLATENCY", "1");
    std::string withLatency = plugin_testing::steadyKeys();
    withLatency.replace (withLatency.find (zeroLatency), zeroLatency.size(), plugin_testing::key ("ZEROLATENCY", "0"));
    const std::string forced = plugin_testing::key ("FORCEOFFSET", "2000") + plugin_testing::key ("AHEADLENGTH", "0");
    struct Case
    {
        const char* name;
        std::string keys;
        int32_t latency; // DSPBUFFER + 96 samples (2 ms at 48 kHz), or the offset alone
    };
    const Case cases[] { { "DSP buffer and forced offset", withLatency + forced, 1024 + 96 },
                         { "zero latency keeping the offset", plugin_testing::steadyKeys() + forced
                                                                   + plugin_testing::key ("PRESERVEOFFSET", "1"), 96 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ModuleFolder folder (c.keys);
        auto plugin = folder.start();
        const int32_t latency = plugin->effect().initialDelay;
        EXPECT_EQ (latency, c.latency);
        const auto output = renderThrough (*plugin, plugin_testing::impulse (latency + 3000), host::BlockPattern::fixed (512));
        const plugin_testing::ImpulseResponse& ir = folder.programs[0].ir;
        for (size_t channel = 0; channel < 2; ++channel)
        {
            const std::vector<double>& vector = channel == 0 ? ir.left : ir.right;
            std::vector<double> expected (output[channel].size(), 0.0);
            std::copy (vector.begin(), vector.end() - 1, expected.begin() + latency);
            EXPECT_LT (plugin_testing::largestDifference (output[channel], expected, expected.size()), tolerance) << channel;
        }
    }
}

// Seconds of audio: also on a loaded machine, where the render lasts past
// the control thread's host refresh (which once rebuilt the engines then).
TEST_F (PluginProgram, NoiseEqualsADirectConvolution)
{
    auto plugin = folder.start();
    const std::vector<double> input = plugin_testing::noise (5, 2 * plugin_testing::testRate);
    const auto output = renderThrough (*plugin, input, host::BlockPattern::fixed (512));
    const std::vector<double> expected = plugin_testing::directConvolution (input, roomA().left, input.size());
    EXPECT_LT (plugin_testing::largestDifference (output[0], expected, expected.size()), tolerance * plugin_testing::peak (expected));
}


TEST_F (PluginProgram, ASecondProgramSelectedByTheChunkSoundsDifferent)
{
    auto plugin = folder.load();
    plugin->open();
    plugin->setSampleRate (plugin_testing::testRate);
    plugin->setBlockSize (512);
    plugin_testing::selectProgram (*plugin, 1);
    plugin->resume();
    const auto output = renderImpulse (*plugin);
    std::vector<double> expected (output[0].size(), 0.0);
    std::copy (roomB().left.begin(), roomB().left.end(), expected.begin());
    EXPECT_LT (plugin_testing::largestDifference (output[0], expected, expected.size()), tolerance);
}


TEST_F (PluginProgram, TheStateChunkCarriesProgramAndParametersIntoANewInstance)
{
    auto plugin = folder.start();
    plugin_testing::selectProgram (*plugin, 1);
    plugin->setParameter (0, 0.75f);
    // A host resumes before it plays: the level is heard from the first sample.
    plugin->suspend();
    plugin->resume();
    const auto before = renderImpulse (*plugin);
    const std::vector<uint8_t> chunk = plugin->getChunk (false);
    ASSERT_FALSE (chunk.empty());
    EXPECT_NE (std::string (chunk.begin(), chunk.end()).find ("SETUP"), std::string::npos);

    auto copy = folder.start();
    EXPECT_EQ (copy->setChunk (false, chunk), 1);
    EXPECT_EQ (copy->getChunk (false), chunk);
    EXPECT_NEAR (copy->getParameter (0), 0.75f, tolerance);
    const auto after = renderImpulse (*copy);
    EXPECT_LT (plugin_testing::largestDifference (after[0], before[0], before[0].size()), tolerance);
}


// Blocks of 1 make a render of seconds of wall time: it outlasts the
// control thread's host refresh, which must find the engines dimensioned
// for the declared block already.
TEST_F (PluginProgram, EveryBlockPatternAndFormRendersTheSame)
{
    const std::vector<double> input = plugin_testing::noise (9, plugin_testing::testRate / 2);
    std::vector<std::vector<double>> reference;
    {
        auto plugin = folder.start();
        reference = renderThrough (*plugin, input, host::BlockPattern::fixed (512));
    }
    struct Case
    {
        const char* name;
        host::BlockPattern blocks;
        int32_t declared;
        bool doublePrecision;
    };
    const Case cases[] { { "1", host::BlockPattern::fixed (1), 1, false },
                         { "7", host::BlockPattern::fixed (7), 7, false },
                         { "64", host::BlockPattern::fixed (64), 64, false },
                         { "4096", host::BlockPattern::fixed (4096), 4096, false },
                         { "random", host::BlockPattern::random (3, 4096), 4096, false },
                         { "4096 after a declared 512", host::BlockPattern::fixed (4096), 512, false },
                         { "double", host::BlockPattern::fixed (512), 512, true } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto plugin = folder.start (plugin_testing::testRate, c.declared);
        const auto output = renderThrough (*plugin, input, c.blocks, c.doublePrecision);
        for (size_t channel = 0; channel < 2; ++channel)
            EXPECT_LT (plugin_testing::largestDifference (output[channel], reference[channel], input.size()), tolerance);
    }
}


TEST_F (PluginProgram, InputBuffersUsedAsOutputsGiveTheSameResult)
{
    const std::vector<double> input = plugin_testing::noise (13, 8192);
    std::vector<std::vector<double>> reference;
    {
        auto plugin = folder.start();
        reference = renderThrough (*plugin, input, host::BlockPattern::fixed (512));
    }
    auto plugin = folder.start();
    std::vector<float> left (512);
    std::vector<float> right (512);
    for (size_t start = 0; start < input.size(); start += 512)
    {
        for (size_t i = 0; i < 512; ++i)
            left[i] = right[i] = static_cast<float> (input[start + i]);
        float* channels[2] { left.data(), right.data() };
        plugin->processReplacing (channels, channels, 512);
        for (size_t i = 0; i < 512; ++i)
        {
            ASSERT_NEAR (left[i], reference[0][start + i], tolerance) << start + i;
            ASSERT_NEAR (right[i], reference[1][start + i], tolerance) << start + i;
        }
    }
}


TEST_F (PluginProgram, ARateSetWhileSuspendedReloadsTheProgramAtThatRate)
{
    auto plugin = folder.start();
    plugin_testing::selectProgram (*plugin, 1);
    plugin->suspend();
    plugin->setSampleRate (44100.0);
    plugin->resume();
    const auto moved = renderImpulse (*plugin);
    const std::vector<uint8_t> chunk = plugin->getChunk (false);

    auto fresh = folder.load (44100.0);
    fresh->open();
    fresh->setSampleRate (44100.0);
    fresh->setBlockSize (512);
    fresh->setChunk (false, chunk);
    fresh->resume();
    const auto expected = renderImpulse (*fresh);
    for (size_t channel = 0; channel < 2; ++channel)
        EXPECT_LT (plugin_testing::largestDifference (moved[channel], expected[channel], expected[channel].size()), tolerance);
}

// Each bad chunk on an instance playing program 1: it renders what a fresh
// instance with program 1 renders.

TEST_F (PluginProgram, BadChunksKeepTheProgramThatPlays)
{
    const auto selected = [&] {
        auto plugin = folder.start();
        plugin_testing::selectProgram (*plugin, 1);
        return plugin;
    };
    const auto reference = renderImpulse (*selected());

    std::string randomText (10 << 20, 'a');
    std::mt19937 random (17);
    for (char& c : randomText)
        c = static_cast<char> (' ' + random() % 90);
    const std::vector<std::string> badChunks { "garbage <SETUP", "", randomText, std::string ("NOCHUNK\0", 8) };
    for (const std::string& bad : badChunks)
    {
        SCOPED_TRACE (bad.substr (0, 20));
        auto plugin = selected();
        const intptr_t answer = plugin->setChunk (false, std::vector<uint8_t> (bad.begin(), bad.end()));
        EXPECT_TRUE (bad.empty() || answer == 1);
        const auto after = renderImpulse (*plugin);
        EXPECT_LT (plugin_testing::largestDifference (after[0], reference[0], reference[0].size()), tolerance);
    }
    // Sizes refused before a byte is read.
    auto plugin = selected();
    char sixteen[16] = "<SETUP></SETUP>";
    EXPECT_EQ (plugin->dispatch (vst::EffectOpcode::setChunk, 0, intptr_t (1) << 31, sixteen), 0);
    EXPECT_EQ (plugin->dispatch (vst::EffectOpcode::setChunk, 0, -1, sixteen), 0);
    EXPECT_EQ (plugin->dispatch (vst::EffectOpcode::setChunk, 0, 65 << 20, sixteen), 0);
    EXPECT_EQ (plugin->dispatch (vst::EffectOpcode::setChunk, 0, 16, nullptr), 0);
    const auto after = renderImpulse (*plugin);
    EXPECT_LT (plugin_testing::largestDifference (after[0], reference[0], reference[0].size()), tolerance);
}


std::vector<std::vector<double>> renderNoise (const ModuleFolder& folder)
{
    auto plugin = folder.start();
    return plugin_testing::renderThrough (*plugin, plugin_testing::noise (3, 12000), host::BlockPattern::fixed (256));
}

TEST (PluginProgramThreads, TwoInstancesOnTwoThreadsRenderWhatEachRendersAlone)
{
    const ModuleFolder folder;
    // Loaded here first: the threads find it initialised (ThreadSanitizer
    // does not see the loader's own lock between two first loads).
    auto keeper = folder.load();
    const auto alone = renderNoise (folder);
    std::vector<std::vector<double>> first;
    std::vector<std::vector<double>> second;
    std::thread one ([&] { first = renderNoise (folder); });
    std::thread two ([&] { second = renderNoise (folder); });
    one.join();
    two.join();
    for (size_t channel = 0; channel < 2; ++channel)
    {
        EXPECT_EQ (first[channel], alone[channel]);
        EXPECT_EQ (second[channel], alone[channel]);
    }
}


// The host's thread restores chunks and asks for them while the audio
// thread processes and automates: every call returns and the output stays
// finite.
TEST (PluginProgramThreads, ProgramChunksOnTheHostThreadWhileAudioAndAutomationRun)
{
    const ModuleFolder folder;
    folder.pinInProcess();
    auto plugin = folder.start (plugin_testing::testRate, 256);
    plugin_testing::AutomatedAudioThread audio (*plugin);
    for (int i = 0; i < 4; ++i)
    {
        plugin_testing::selectProgram (*plugin, i % 2);
        plugin->getChunk (false);
        plugin->getParameter (0);
    }
    audio.stop();
    EXPECT_TRUE (audio.allFinite());
    EXPECT_GE (audio.blocks(), 20);
}

// While the host's thread loads a program of a 3-s vector, the audio
// thread's blocks of 256 with their parameter moves, 10,000 parameter calls
// and a MIDI program change all return (what they cost is the shell
// benchmark's figure): none of them waits for the load.
TEST (PluginProgramThreads, CallsWhileAThreeSecondProgramLoadsAllReturn)
{
    std::vector<plugin_testing::TestProgram> programs = plugin_testing::standardPrograms();
    programs.push_back ({ "Hall", "Hall.xml", "Hall.wav", plugin_testing::makeImpulseResponse (37, 3 * plugin_testing::testRate, 0.5) });
    const ModuleFolder folder (plugin_testing::steadyKeys(), programs);
    folder.pinInProcess();
    auto plugin = folder.start (plugin_testing::testRate, 256);
    plugin_testing::AutomatedAudioThread audio (*plugin);
    std::atomic<bool> loaded {false};
    std::thread loader ([&] {
        plugin_testing::selectProgram (*plugin, 2);
        loaded.store (true);
    });
    int64_t parameterCalls = 0;
    for (; parameterCalls < 10000; ++parameterCalls)
        plugin->setParameter (1, static_cast<float> (parameterCalls % 100) / 100.0f);
    vst::MidiEvent change {};
    change.type = vst::EventType::midi;
    change.byteSize = sizeof change;
    change.midiData[0] = 0xC0;
    change.midiData[1] = 1;
    std::vector<uint8_t> list (16 + 8 * 2, 0);
    auto* events = reinterpret_cast<vst::EventList*> (list.data());
    events->count = 1;
    events->events[0] = reinterpret_cast<vst::Event*> (&change);
    EXPECT_EQ (plugin->processEvents (*events), 1);
    loader.join();
    audio.stop();
    EXPECT_TRUE (loaded.load());
    EXPECT_EQ (parameterCalls, 10000);
    EXPECT_TRUE (audio.allFinite());
    EXPECT_GE (audio.blocks(), 20);
}

} // namespace plugin_program_test
