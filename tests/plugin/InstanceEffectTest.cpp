#include "core/properties/PropertyIds.h"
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

} // namespace instance_effect_test
