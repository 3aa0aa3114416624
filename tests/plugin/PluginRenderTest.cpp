/*
 * Passes processReplacing degenerate arguments (no frames, missing channels, missing arrays) and
 * checks which of them leave the output buffer alone and which silence it.
 */
#include "tests/plugin/PluginTestSupport.h"

#include <cstring>

namespace plugin_render_test
{

using plugin_testing::ModuleFolder;
using plugin_testing::renderThrough;

constexpr double tolerance = 1e-6;

class PluginRender : public plugin_testing::TwoProgramModuleTest
{
};

TEST_F (PluginRender, ProcessCallsWithNothingToDoLeaveNoTrace)
{
    auto plugin = folder.start();
    std::vector<float> in (64, 0.5f);
    // Both output pointers share this buffer, and 3.0 is neither silence nor the input's 0.5, so
    // an untouched buffer, a zeroed one and a copied input can be told apart.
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
    // From here on, returning without a crash is the check.
    plugin->processReplacing (nullptr, outputs, 64);
    plugin->processReplacing (inputs, nullptr, 64);
    float* oneOutput[2] { out.data(), nullptr };
    plugin->processReplacing (inputs, oneOutput, 64);
}

} // namespace plugin_render_test
