#include "core/properties/PropertyIds.h"
#include "plugin/InstanceCore.h"
#include "plugin/PluginEffect.h"
#include "tests/plugin/PluginTestSupport.h"

#include <cstdlib>
#include <stdexcept>

namespace instance_effect_test
{

using plugin_testing::ModuleFolder;

// The folder the in-process effects take as their module's folder.
const ModuleFolder* currentFolder = nullptr;

void* failingProbe (size_t)
{
    return nullptr;
}

void throwingSetUp()
{
    throw std::runtime_error ("injected set-up fault");
}

InstanceOptions optionsFor (const ModuleFolder& folder)
{
    InstanceOptions options;
    static std::string folderPath;
    folderPath = folder.temp.withSlash();
    options.moduleFolder = folderPath.c_str();
    options.moduleName = "zorvan";
    return options;
}

vst::Effect* normalEntry (vst::HostCallback host)
{
    return PluginEffect::create (host, optionsFor (*currentFolder));
}

vst::Effect* probeFailureEntry (vst::HostCallback host)
{
    InstanceOptions options = optionsFor (*currentFolder);
    options.probeAllocate = &failingProbe;
    return PluginEffect::create (host, options);
}

vst::Effect* setUpFaultEntry (vst::HostCallback host)
{
    InstanceOptions options = optionsFor (*currentFolder);
    options.setUpFault = &throwingSetUp;
    return PluginEffect::create (host, options);
}

std::unique_ptr<host::PluginHost> makeInstance (vst::EntryFunction entry)
{
    host::HostSettings settings;
    settings.sampleRate = plugin_testing::testRate;
    return host::PluginHost::fromEntry (entry, settings);
}

class InstanceEffect : public testing::Test
{
protected:
    void SetUp() override { currentFolder = &folder; }
    void TearDown() override { currentFolder = nullptr; }
    ModuleFolder folder;
};

struct DisabledCase
{
    const char* name;
    vst::EntryFunction entry;
    int32_t inputs;
    int32_t flags;
    int32_t uniqueId;
};

TEST_F (InstanceEffect, ADisabledInstanceDeclaresItsFallbackAndPlaysSilence)
{
    const DisabledCase cases[] {
        // No room for large buffers: the base's declarations stay.
        { "probe failure", &probeFailureEntry, 1, vst::EffectFlags::canReplacing, vst::fourCharacterId ('N', 'o', 'E', 'f') },
        { "set-up fault", &setUpFaultEntry, 2, 0x1038, 0x58585858 },
    };
    for (const DisabledCase& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto plugin = makeInstance (c.entry);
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
    auto first = makeInstance (&normalEntry);
    EXPECT_EQ (resources.instanceCount(), 1);
    auto second = makeInstance (&normalEntry);
    EXPECT_EQ (resources.instanceCount(), 2);
    first->close();
    second->close();
    EXPECT_EQ (resources.instanceCount(), 0);
    // A failed probe is not counted.
    auto failed = makeInstance (&probeFailureEntry);
    EXPECT_EQ (resources.instanceCount(), 0);
    failed->close();
    // Rebuilt by the next first instance.
    auto third = makeInstance (&normalEntry);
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
    auto plugin = makeInstance (&normalEntry);
    plugin->open();
    plugin->setSampleRate (plugin_testing::testRate);
    plugin->setBlockSize (256);
    plugin->resume();
    const auto& effect = *static_cast<PluginEffect*> (vst::EffectBase::fromRecord (&plugin->effect()));
    const CountedRef<EngineRack> rack = effect.rackRef();
    ASSERT_TRUE (rack);
    EXPECT_EQ (rack->getInt (PropertyIds::hostBuffer, nullptr), 256);
    plugin->close();
}

} // namespace instance_effect_test
