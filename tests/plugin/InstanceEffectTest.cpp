#include "core/properties/PropertyIds.h"
#include "plugin/ControlThread.h"
#include "plugin/InstanceCore.h"
#include "plugin/PluginEffect.h"
#include "tests/plugin/InstanceTestSupport.h"

#include <cstdlib>
#include <stdexcept>

namespace instance_effect_test
{

using plugin_testing::ModuleFolder;

void* failingProbe (size_t)
{
    return nullptr;
}

void throwingSetUp()
{
    throw std::runtime_error ("injected set-up fault");
}

// The faults an instance's options can inject.
struct Faults
{
    void* (*probeAllocate) (size_t) = nullptr;
    void (*setUpFault)() = nullptr;
};

constexpr Faults noFault {};
constexpr Faults probeFailure { &failingProbe, nullptr };
constexpr Faults setUpFault { nullptr, &throwingSetUp };

class InstanceEffect : public testing::Test
{
protected:
    std::unique_ptr<host::PluginHost> makeInstance (Faults faults) const
    {
        InstanceOptions options = plugin_testing::instanceOptions (folder);
        options.probeAllocate = faults.probeAllocate;
        options.setUpFault = faults.setUpFault;
        return plugin_testing::createInstance (options);
    }

    ModuleFolder folder;
};

struct DisabledCase
{
    const char* name;
    Faults faults;
    int32_t inputs;
    int32_t flags;
    int32_t uniqueId;
};

TEST_F (InstanceEffect, ADisabledInstanceDeclaresItsFallbackAndPlaysSilence)
{
    const DisabledCase cases[] {
        // No room for large buffers: the base's declarations stay.
        { "probe failure", probeFailure, 1, vst::EffectFlags::canReplacing, vst::fourCharacterId ('N', 'o', 'E', 'f') },
        { "set-up fault", setUpFault, 2, 0x1038, 0x58585858 },
    };
    for (const DisabledCase& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto plugin = makeInstance (c.faults);
        const vst::Effect& effect = plugin->effect();
        EXPECT_EQ (effect.numInputs, c.inputs);
        EXPECT_EQ (effect.numOutputs, 2);
        EXPECT_EQ (effect.numParams, 26);
        EXPECT_EQ (effect.flags, c.flags);
        EXPECT_EQ (effect.uniqueId, c.uniqueId);
        EXPECT_EQ (effect.initialDelay, 0);
        plugin->open();
        plugin->resume();

        std::vector<float> in (64, 0.25f);
        std::vector<float> left (64, 7.0f);
        std::vector<float> right (64, 7.0f);
        float* inputs[2] { in.data(), in.data() };
        float* outputs[2] { left.data(), right.data() };
        plugin->processReplacing (inputs, outputs, 64);
        for (int32_t i = 0; i < 64; ++i)
        {
            ASSERT_EQ (left[static_cast<size_t> (i)], 0.0f);
            ASSERT_EQ (right[static_cast<size_t> (i)], 0.0f);
        }
        EXPECT_TRUE (plugin->getChunk (false).empty());
        EXPECT_EQ (plugin->setChunk (false, { 'x' }), 1);
        EXPECT_EQ (plugin->getParameter (0), 0.0f);
        plugin->close();
    }
}

TEST_F (InstanceEffect, TheProcessWideResourcesLiveWhileAnyInstanceDoes)
{
    InstanceResources& resources = InstanceResources::process();
    ASSERT_EQ (resources.instanceCount(), 0);
    auto first = makeInstance (noFault);
    EXPECT_EQ (resources.instanceCount(), 1);
    auto second = makeInstance (noFault);
    EXPECT_EQ (resources.instanceCount(), 2);
    first->close();
    second->close();
    EXPECT_EQ (resources.instanceCount(), 0);
    // A failed probe is not counted.
    auto failed = makeInstance (probeFailure);
    EXPECT_EQ (resources.instanceCount(), 0);
    failed->close();
    // Rebuilt by the next first instance.
    auto third = makeInstance (noFault);
    EXPECT_EQ (resources.instanceCount(), 1);
    EXPECT_FALSE (third->isClosed());
    third->close();
    EXPECT_EQ (resources.instanceCount(), 0);
}

// A host gives its block size before the first resume, when no engine is
// built yet, and the boot dimensions the zero-latency engines for the
// setup's HOSTBUFFER (here DSPBUFFER's 1024). They take the host's block
// before the first sample: left to the control thread's next host refresh
// (seconds later), the change would rebuild them while a render plays, and
// the render would pass through bypass for as long as the rebuild takes.
TEST_F (InstanceEffect, TheBlockSizeGivenBeforeTheFirstResumeDimensionsTheEnginesBeforeAudio)
{
    auto plugin = makeInstance (noFault);
    plugin->open();
    plugin->setSampleRate (plugin_testing::testRate);
    plugin->setBlockSize (256);
    plugin->resume();
    const PluginEffect& effect = plugin_testing::effectOf (*plugin);
    const CountedRef<EngineRack> rack = effect.rackRef();
    ASSERT_TRUE (rack);
    EXPECT_EQ (rack->getInt (PropertyIds::hostBuffer, nullptr), 256);
    plugin->close();
}

// A render started right after the first resume hears the program from its
// first sample, and so does each render after the control thread's host
// refreshes (every twentieth tick, here every 20 ms): a refresh that finds
// the engines on another block than the host's rebuilds them, and the
// render in flight passes through bypass (the dry input) meanwhile.
TEST (InstanceFirstRender, HearsTheProgramFromItsFirstSampleThroughTheHostRefreshes)
{
    const ModuleFolder fastTicks (plugin_testing::steadyKeys() + plugin_testing::key ("GUIRATE", "1000"));
    auto plugin = plugin_testing::startInstance (fastTicks);
    ControlThread& control = *plugin_testing::effectOf (*plugin).controlThread();
    const plugin_testing::ImpulseResponse& ir = fastTicks.programs.at (0).ir;
    const size_t frames = ir.left.size();
    // Longer than the response: each render starts on silent state.
    const std::vector<double> input = plugin_testing::impulse (static_cast<int64_t> (frames) + 256);
    for (int32_t round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        const auto out = plugin_testing::renderThrough (*plugin, input, host::BlockPattern::fixed (256));
        EXPECT_LT (plugin_testing::largestDifference (out.at (0), ir.left, frames), 1e-6) << "first sample " << out[0][0];
        EXPECT_LT (plugin_testing::largestDifference (out.at (1), ir.right, frames), 1e-6) << "first sample " << out[1][0];
        // The next render comes after a whole host refresh: more than its
        // period of ticks started, and the tick in flight has ended.
        const int64_t ticks = control.tickCount();
        ASSERT_TRUE (plugin_testing::eventually ([&] { return control.tickCount() > ticks + ControlThread::hostRefreshTicks; }));
        EventLock::Scoped tickEnded (control.lock());
    }
}

} // namespace instance_effect_test
