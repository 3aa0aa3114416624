#include "core/properties/PropertyIds.h"
#include "plugin/ControlThread.h"
#include "plugin/HostShellExports.h"
#include "plugin/PluginEffect.h"
#include "tests/plugin/InstanceTestSupport.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <random>

namespace instance_host_shell_test
{

using plugin_testing::effectOf;
using plugin_testing::key;
using plugin_testing::ModuleFolder;
using plugin_testing::startInstance;

void attach (host::PluginHost& plugin, void* descriptor)
{
    EXPECT_EQ (plugin.vendorSpecific (0, 0, descriptor, 0.0f), 0);
    plugin.setSampleRate (plugin_testing::testRate);
    plugin.setBlockSize (256);
    plugin.resume(); // boots the new set-up
}

std::string chunkText (host::PluginHost& plugin)
{
    const std::vector<uint8_t> chunk = plugin.getChunk (false);
    return std::string (chunk.begin(), chunk.end());
}

// Programs of another library, told apart by their names.
std::vector<plugin_testing::TestProgram> otherPrograms()
{
    return { { "Hall C", "HallC.xml", "HallC.wav", plugin_testing::makeImpulseResponse (5, 1200, 0.75) } };
}

TEST (InstanceHostShell, ADescriptorReplacesFolderAndNameOrKeepsTheModulesOwn)
{
    const ModuleFolder own (plugin_testing::steadyKeys() + key ("LEGACYSTEREOCHANNEL", "0"));
    const ModuleFolder other (plugin_testing::steadyKeys() + key ("LEGACYSTEREOCHANNEL", "1"), otherPrograms());
    const std::string& otherFolder = other.folderPath;
    struct Case
    {
        const char* name;
        const char* folder;
        const char* fileName;
        std::string effectName;
        std::string program;
        int32_t inputs;
        int32_t ioChanges; // the host told of new declarations
    };
    const Case cases[] {
        { "folder 0", "0", "ignored", "zorvan", "Room A", 4, 0 },
        { "folder and name", otherFolder.c_str(), "shellname", "shellname", "Hall C", 2, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto plugin = startInstance (own);
        void* descriptor = nullptr;
        ASSERT_EQ (Z4_newz4 (&descriptor, c.folder, c.fileName, 0), descriptor);
        ASSERT_NE (descriptor, nullptr);
        const int32_t ioChangesBefore = plugin->ioChangedCount();
        attach (*plugin, descriptor);
        EXPECT_EQ (plugin->getEffectName(), c.effectName);
        EXPECT_EQ (plugin->effect().numInputs, c.inputs);
        EXPECT_EQ (plugin->ioChangedCount() - ioChangesBefore, c.ioChanges);
        EXPECT_NE (chunkText (*plugin).find (c.program), std::string::npos);
        // Rate 0 keeps the host's.
        int32_t rate = 0;
        Z4_getbi (descriptor, &rate, PropertyIds::hostRate, 0, 0);
        EXPECT_EQ (rate, plugin_testing::testRate);
        plugin->close();
        Z4_delte (descriptor);
    }
}

TEST (InstanceHostShell, ADescriptorsRateAboveZeroBuildsTheEngines)
{
    const ModuleFolder folder (plugin_testing::steadyKeys());
    const std::string& path = folder.folderPath;
    for (const int32_t rate : { 0, 44100 })
    {
        SCOPED_TRACE (rate);
        void* descriptor = nullptr;
        Z4_newz4 (&descriptor, path.c_str(), "zorvan", rate);
        InstanceOptions options;
        const InstanceCore core (plugin_testing::testRate, options,
                                 LiveDescriptors::process().find (descriptor).get());
        EXPECT_EQ (core.moduleFolder(), Text (path.c_str()));
        EXPECT_EQ (core.rackRef()->core (0)->sampleRate(), rate > 0 ? rate : plugin_testing::testRate);
        Z4_delte (descriptor);
    }
}

// One descriptor, two instances: the second plays on the first one's rack,
// with a control thread of its own; when the first closes, the descriptor
// reaches nothing.
TEST (InstanceHostShell, InstancesAttachedToOneDescriptorShareTheFirstOnesRack)
{
    const ModuleFolder folder (plugin_testing::steadyKeys());
    auto first = startInstance (folder);
    auto second = startInstance (folder);
    auto alone = startInstance (folder);
    void* descriptor = nullptr;
    Z4_newz4 (&descriptor, "0", "zorvan", 0);
    attach (*first, descriptor);
    attach (*second, descriptor);
    PluginEffect& a = effectOf (*first);
    PluginEffect& b = effectOf (*second);
    EXPECT_EQ (a.rackRef().get(), b.rackRef().get());
    EXPECT_NE (a.rackRef().get(), effectOf (*alone).rackRef().get());
    ASSERT_NE (a.controlThread(), nullptr);
    ASSERT_NE (b.controlThread(), nullptr);
    EXPECT_NE (a.controlThread(), b.controlThread());

    const auto valueOf = [] (host::PluginHost& plugin) {
        PropertyArgs parameter0;
        return effectOf (plugin).rackRef()->getDouble (PropertyIds::controlNormalized, &parameter0);
    };
    Z4_setbd (descriptor, 0.3, PropertyIds::controlNormalized, 0, 0);
    EXPECT_DOUBLE_EQ (valueOf (*first), 0.3);
    EXPECT_DOUBLE_EQ (valueOf (*second), 0.3);
    EXPECT_NE (valueOf (*alone), 0.3);
    double read = 0.0;
    Z4_getbd (descriptor, &read, PropertyIds::controlNormalized, 0, 0);
    EXPECT_DOUBLE_EQ (read, 0.3);

    first->close();
    read = -7.0;
    Z4_getbd (descriptor, &read, PropertyIds::controlNormalized, 0, 0);
    EXPECT_EQ (read, -7.0);
    Z4_setbd (descriptor, 0.9, PropertyIds::controlNormalized, 0, 0);
    EXPECT_DOUBLE_EQ (valueOf (*second), 0.3); // the rack still plays for the second
    char text[8] = "keep";
    EXPECT_EQ (Z4_getbsn (descriptor, text, sizeof text, PropertyIds::magic, 0, 0), 0);
    EXPECT_STREQ (text, "keep");
    Z4_delte (descriptor);
}

TEST (InstanceHostShell, EngineWideCallsReachEveryEngineAndTheShortReadTheFirst)
{
    ModuleFolder folder (plugin_testing::steadyKeys() + key ("SETUPS", "3"));
    folder.write ("Lib/Setups/List2.xml", folder.read ("Lib/Setups/List.xml"));
    folder.write ("Lib/Setups/List3.xml", folder.read ("Lib/Setups/List.xml"));
    auto plugin = startInstance (folder);
    void* descriptor = nullptr;
    Z4_newz4 (&descriptor, "0", "zorvan", 0);
    attach (*plugin, descriptor);
    CountedRef<EngineRack> rack = effectOf (*plugin).rackRef();
    ASSERT_EQ (rack->count(), 3);

    Z4_setbl (descriptor, 25000, PropertyIds::guiRate, 0, 0);
    Z4_setbh (descriptor, 7, PropertyIds::fontColour, 0, 0);
    for (int32_t e = 0; e < 3; ++e)
    {
        EXPECT_EQ (rack->core (e)->getLong (PropertyIds::guiRate, nullptr), 25000) << e;
        EXPECT_EQ (rack->core (e)->getShort (PropertyIds::fontColour, nullptr), 7) << e;
    }
    rack->core (1)->setShort (PropertyIds::fontColour, 11, nullptr);
    rack->core (2)->setShort (PropertyIds::fontColour, 12, nullptr);
    int16_t colour = 0;
    Z4_getbh (descriptor, &colour, PropertyIds::fontColour, 0, 0);
    EXPECT_EQ (colour, 7);

    // Texts: the whole one, and a bounded copy that always ends.
    const Text magic = rack->getText (PropertyIds::magic, nullptr);
    char whole[256] = {};
    Z4_getbs (descriptor, whole, PropertyIds::magic, 0, 0);
    EXPECT_EQ (Text (whole), magic);
    char cut[3] = { 'x', 'x', 'x' };
    EXPECT_EQ (Z4_getbsn (descriptor, cut, sizeof cut, PropertyIds::magic, 0, 0), magic.characterCount());
    EXPECT_EQ (std::string (cut), magic.toStdString().substr (0, 2));
    Z4_delte (descriptor);
}

// Pointers that are not live descriptors of this module are refused before
// anything is read through them: the instance plays on as it was.
TEST (InstanceHostShell, ForeignDeletedAndNullDescriptorsChangeNothing)
{
    const ModuleFolder folder (plugin_testing::steadyKeys());
    auto plugin = startInstance (folder);
    PluginEffect& effect = effectOf (*plugin);
    EngineRack* rackBefore = effect.rackRef().get();
    ControlThread* controlBefore = effect.controlThread();
    const std::string chunkBefore = chunkText (*plugin);

    std::mt19937 random (3);
    std::vector<uint8_t> junk (64);
    for (uint8_t& byte : junk)
        byte = static_cast<uint8_t> (random());
    // The live one first: a deleted descriptor's memory is not given to it.
    void* live = nullptr;
    Z4_newz4 (&live, "0", "zorvan", 0);
    void* deleted = nullptr;
    Z4_newz4 (&deleted, "0", "zorvan", 0);
    Z4_delte (deleted);
    int32_t untouched = 0;
    for (void* pointer : { static_cast<void*> (junk.data()), deleted, static_cast<void*> (nullptr) })
    {
        EXPECT_EQ (plugin->vendorSpecific (0, 0, pointer, 0.0f), 0);
        Z4_delte (pointer);
        untouched = 1234;
        Z4_getbi (pointer, &untouched, PropertyIds::hostRate, 0, 0);
        EXPECT_EQ (untouched, 1234);
        Z4_setbd (pointer, 0.5, PropertyIds::controlNormalizedBankZero, 0, 0);
        Z4_setbv (pointer, PropertyIds::clearDelayLines, 0, 0);
    }
    EXPECT_EQ (plugin->vendorSpecific (1, 0, live, 0.0f), 0); // another index
    // An unattached descriptor names no rack; null out pointers and texts do nothing.
    Z4_getbi (live, &untouched, PropertyIds::hostRate, 0, 0);
    EXPECT_EQ (untouched, 1234);
    Z4_getbi (live, nullptr, PropertyIds::hostRate, 0, 0);
    Z4_setbs (live, nullptr, PropertyIds::magic, 0, 0);
    EXPECT_EQ (Z4_newz4 (nullptr, "0", "zorvan", 0), nullptr);
    void* none = nullptr;
    EXPECT_EQ (Z4_newz4 (&none, nullptr, "zorvan", 0), nullptr);
    Z4_delte (nullptr);
    Z4_delte (live);

    EXPECT_EQ (effect.rackRef().get(), rackBefore);
    EXPECT_EQ (effect.controlThread(), controlBefore);
    EXPECT_FALSE (effect.isDisabled());
    EXPECT_EQ (chunkText (*plugin), chunkBefore);
    EXPECT_EQ (LiveDescriptors::process().count(), 0);
}

std::string logText (const ModuleFolder& folder)
{
    std::ifstream in (folder.temp.file ("Zorvan3.log"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every setter of the property interface, through the host-shell exports
// as a shell calls them, with 0, -1, the type's extremes (NaN and the
// infinities for doubles) and odd indices, on an instance before its boot
// and on a booted one while its audio thread plays: nothing crashes
// (the sanitizer build reports any undefined operation), and the values a
// consumer divides or sizes by are refused or clamped with a log line.
TEST (InstanceHostShell, EverySetterTakesAnyValueAndTheUnusableOnesAreLogged)
{
    using Limits32 = std::numeric_limits<int32_t>;
    const double doubles[] {0.0, -1.0, std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max(),
                            std::nan (""), INFINITY, -INFINITY};
    const int32_t ints[] {0, -1, Limits32::min(), Limits32::max()};
    const int16_t shorts[] {0, -1, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()};
    const std::string texts[] {"", "0", "-1", std::string (4000, 'A')};
    const int32_t indexPairs[][2] {{0, 0}, {-1, Limits32::max()}};
    // Every id of every set operation: the rows of each, and the ids it
    // does not serve (those do nothing).
    std::vector<PropertyId> ids;
    for (PropertyId id = PropertyIds::first; id <= PropertyIds::last; ++id)
        ids.push_back (id);

    for (const bool booted : {false, true})
    {
        SCOPED_TRACE (booted ? "booted" : "before the boot");
        const ModuleFolder folder (plugin_testing::steadyKeys() + key ("DL", "1"));
        auto plugin = startInstance (folder, false);
        void* descriptor = nullptr;
        Z4_newz4 (&descriptor, "0", "zorvan", 0);
        ASSERT_EQ (plugin->vendorSpecific (0, 0, descriptor, 0.0f), 0);
        if (booted)
            plugin->resume();
        // The host's audio thread plays throughout, as it does while a shell
        // calls (and standby switches fade within blocks, not a timeout).
        std::optional<plugin_testing::AutomatedAudioThread> audio;
        if (booted)
            audio.emplace (*plugin, false);
        for (const auto& pair : indexPairs)
        {
            const int32_t i1 = pair[0];
            const int32_t i2 = pair[1];
            for (PropertyId id : ids)
                for (double value : doubles)
                    Z4_setbd (descriptor, value, id, i1, i2);
            for (PropertyId id : ids)
                for (int32_t value : ints)
                    Z4_setbl (descriptor, value, id, i1, i2);
            for (PropertyId id : ids)
                for (int32_t value : ints)
                    Z4_setbi (descriptor, value, id, i1, i2);
            for (PropertyId id : ids)
                for (int16_t value : shorts)
                    Z4_setbh (descriptor, value, id, i1, i2);
            for (PropertyId id : ids)
                for (const std::string& value : texts)
                    Z4_setbs (descriptor, value.c_str(), id, i1, i2);
            for (PropertyId id : ids)
                for (uint8_t value : {uint8_t {0}, uint8_t {1}})
                    // Set bool 144 runs the boot: not before it.
                    if (booted || id != PropertyIds::bootStep)
                        Z4_setbb (descriptor, value, id, i1, i2);
        }
        if (audio)
        {
            audio->stop();
            EXPECT_GT (audio->blocks(), 0);
        }
        Z4_delte (descriptor);
        plugin->close();
        const std::string log = logText (folder);
        for (const char* line : {"EXPORTAUDIOQUALITY 0 cannot be used: 1", "EXPORTAUDIOQUALITY -32768 cannot be used: 1",
                                 "STEPDIVISOR 0 cannot be used: refused", "STEPDIVISOR -2147483648 cannot be used: refused",
                                 "SAMPLERATE -1 cannot be used: refused", "SAMPLERATE 2147483647 cannot be used: refused",
                                 "HOSTBLOCK 0 cannot be used: refused", "HOSTBLOCK 2147483647 cannot be used: refused",
                                 "ADVANCETICKS -1 cannot be used: refused", "ADVANCETICKS 2147483647 cannot be used: refused"})
            EXPECT_NE (log.find (line), std::string::npos) << line;
        if (booted) // a row served after the boot only
        {
            EXPECT_NE (log.find ("HOSTBUFFER 2147483647 cannot be used: 65536"), std::string::npos);
        }
    }
}

} // namespace instance_host_shell_test
