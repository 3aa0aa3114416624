#include "tests/plugin/PluginTestSupport.h"

#include <cstring>

namespace plugin_render_test
{

using plugin_testing::ModuleFolder;
using plugin_testing::renderThrough;

constexpr double tolerance = 1e-6;

class PluginRender : public testing::Test
{
protected:
    ModuleFolder folder;
    const plugin_testing::ImpulseResponse& roomA() const { return folder.programs[0].ir; }
    const plugin_testing::ImpulseResponse& roomB() const { return folder.programs[1].ir; }

    std::vector<std::vector<double>> renderImpulse (host::PluginHost& plugin, int64_t frames = 6000)
    {
        return renderThrough (plugin, plugin_testing::impulse (frames), host::BlockPattern::fixed (512));
    }
};

TEST_F (PluginRender, EveryBlockPatternAndFormRendersTheSame)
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

TEST_F (PluginRender, InputBuffersUsedAsOutputsGiveTheSameResult)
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

TEST_F (PluginRender, ARateSetWhileSuspendedReloadsTheProgramAtThatRate)
{
    auto plugin = folder.start();
    plugin_testing::selectProgram (*plugin, 1);
    plugin->setParameter (0, 0.75f);
    renderImpulse (*plugin, 2048);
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
    EXPECT_GT (plugin_testing::peak (moved[0]), 0.0);
}

TEST_F (PluginRender, BadChunksKeepTheProgramThatPlays)
{
    auto plugin = folder.start();
    plugin_testing::selectProgram (*plugin, 1);
    const auto before = renderImpulse (*plugin);

    std::string randomText (10 << 20, 'a');
    std::mt19937 random (17);
    for (char& c : randomText)
        c = static_cast<char> (' ' + random() % 90);
    const std::vector<std::string> accepted { "garbage <SETUP", "", randomText, std::string ("NOCHUNK\0", 8) };
    for (const std::string& bad : accepted)
    {
        SCOPED_TRACE (bad.substr (0, 20));
        const intptr_t answer = plugin->setChunk (false, std::vector<uint8_t> (bad.begin(), bad.end()));
        EXPECT_TRUE (bad.empty() || answer == 1);
        const auto after = renderImpulse (*plugin);
        EXPECT_LT (plugin_testing::largestDifference (after[0], before[0], before[0].size()), tolerance);
    }
    // Sizes the plug-in refuses before reading a byte.
    char sixteen[16] = "<SETUP></SETUP>";
    EXPECT_EQ (plugin->dispatch (vst::EffectOpcode::setChunk, 0, intptr_t (1) << 31, sixteen), 0);
    EXPECT_EQ (plugin->dispatch (vst::EffectOpcode::setChunk, 0, -1, sixteen), 0);
    EXPECT_EQ (plugin->dispatch (vst::EffectOpcode::setChunk, 0, 65 << 20, sixteen), 0);
    EXPECT_EQ (plugin->dispatch (vst::EffectOpcode::setChunk, 0, 16, nullptr), 0);
    const auto after = renderImpulse (*plugin);
    EXPECT_LT (plugin_testing::largestDifference (after[0], before[0], before[0].size()), tolerance);
}

TEST_F (PluginRender, ProcessCallsWithNothingToDoLeaveNoTrace)
{
    auto plugin = folder.start();
    std::vector<float> in (64, 0.5f);
    std::vector<float> out (64, 3.0f);
    float* inputs[2] { in.data(), in.data() };
    float* outputs[2] { out.data(), out.data() };
    plugin->processReplacing (inputs, outputs, 0);
    plugin->processReplacing (inputs, outputs, -5);
    EXPECT_EQ (out[0], 3.0f);
    // A missing input: nothing read, the outputs present are zeroed.
    float* missing[2] { in.data(), nullptr };
    plugin->processReplacing (missing, outputs, 64);
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[63], 0.0f);
    plugin->processReplacing (nullptr, outputs, 64);
    plugin->processReplacing (inputs, nullptr, 64);
    float* oneOutput[2] { out.data(), nullptr };
    plugin->processReplacing (inputs, oneOutput, 64);
}

} // namespace plugin_render_test
