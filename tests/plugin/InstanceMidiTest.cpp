#include "core/properties/PropertyIds.h"
#include "plugin/PluginEffect.h"
#include "tests/plugin/PluginTestSupport.h"

#include <chrono>
#include <thread>

namespace instance_midi_test
{

using plugin_testing::ModuleFolder;

const ModuleFolder* currentFolder = nullptr;

vst::Effect* midiEntry (vst::HostCallback host)
{
    static std::string folderPath;
    folderPath = currentFolder->temp.withSlash();
    InstanceOptions options;
    options.moduleFolder = folderPath.c_str();
    options.moduleName = "zorvan";
    return PluginEffect::create (host, options);
}

vst::MidiEvent midiEvent (uint8_t status, uint8_t data1, uint8_t data2)
{
    vst::MidiEvent event {};
    event.type = vst::EventType::midi;
    event.byteSize = sizeof event;
    event.midiData[0] = status;
    event.midiData[1] = data1;
    event.midiData[2] = data2;
    return event;
}

// Waits (a hang fails after seconds) until the engine was asked for location.
bool requestedWithin (ProcessingCore& core, int32_t location)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (std::chrono::steady_clock::now() < limit)
    {
        if (core.requestedLocation() == location)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return false;
}

TEST (InstanceMidi, BankSelectAndProgramChangeSelectTheLocationOnTheNextTick)
{
    const ModuleFolder folder (plugin_testing::steadyKeys() + plugin_testing::key ("GUIRATE", "1000"));
    currentFolder = &folder;
    host::HostSettings settings;
    settings.sampleRate = plugin_testing::testRate;
    auto plugin = host::PluginHost::fromEntry (&midiEntry, settings);
    auto* effect = static_cast<PluginEffect*> (vst::EffectBase::fromRecord (&plugin->effect()));
    CountedRef<ProcessingCore> core = effect->rackRef()->core (0);
    int32_t step = 0;
    Text status;
    bool first = false;
    bool late = false;
    ASSERT_TRUE (core->bootStep (true, step, status, first, late));

    struct Case
    {
        int bank;       // controller 32's value, -1: none sent
        int program;    // program change's data 1
        int32_t location;
    };
    const Case cases[] { { 3, 5, 305 }, { 120, 5, 5 }, { 2, 105, 205 }, { -1, 7, 207 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.location);
        std::vector<vst::MidiEvent> events;
        if (c.bank >= 0)
            events.push_back (midiEvent (0xB0, 32, static_cast<uint8_t> (c.bank)));
        events.push_back (midiEvent (0xC0, static_cast<uint8_t> (c.program & 0x7F), 0));
        std::vector<uint8_t> list (16 + 8 * std::max<size_t> (events.size(), 2), 0);
        auto* eventList = reinterpret_cast<vst::EventList*> (list.data());
        eventList->count = static_cast<int32_t> (events.size());
        for (size_t i = 0; i < events.size(); ++i)
            eventList->events[i] = reinterpret_cast<vst::Event*> (&events[i]);
        EXPECT_EQ (plugin->processEvents (*eventList), 1);
        EXPECT_TRUE (requestedWithin (*core, c.location));
    }
    plugin->close();
    currentFolder = nullptr;
}

// A controller message through the host's event call moves the MIX control
// whose learn slot names its status and controller, on any channel.
TEST (InstanceMidi, AControllerMessageMovesTheMixControlOfItsSlot)
{
    const ModuleFolder folder (plugin_testing::steadyKeys());
    currentFolder = &folder;
    host::HostSettings settings;
    settings.sampleRate = plugin_testing::testRate;
    auto plugin = host::PluginHost::fromEntry (&midiEntry, settings);
    auto* effect = static_cast<PluginEffect*> (vst::EffectBase::fromRecord (&plugin->effect()));
    CountedRef<ProcessingCore> core = effect->rackRef()->core (0);
    int32_t step = 0;
    Text status;
    bool first = false;
    bool late = false;
    ASSERT_TRUE (core->bootStep (true, step, status, first, late));
    // The first MIX control the booted program switches on.
    int32_t mix = 0;
    while (mix < 7 && ! core->programEngine()->controlRef (mix)->isEnabled())
        ++mix;
    ASSERT_TRUE (core->programEngine()->controlRef (mix)->isEnabled());
    PropertyArgs controller {0xB0, 20};
    effect->rackRef()->setShort (PropertyIds::midiSlotSet, static_cast<int16_t> (mix), &controller);

    for (const uint8_t value : {uint8_t (127), uint8_t (0)})
    {
        SCOPED_TRACE (static_cast<int> (value));
        vst::MidiEvent event = midiEvent (0xB5, 20, value); // channel 6
        std::vector<uint8_t> list (16 + 8 * 2, 0);
        auto* eventList = reinterpret_cast<vst::EventList*> (list.data());
        eventList->count = 1;
        eventList->events[0] = reinterpret_cast<vst::Event*> (&event);
        EXPECT_EQ (plugin->processEvents (*eventList), 1);
        EXPECT_EQ (core->programEngine()->controlRef (mix)->normalized (TargetBank::bankZero), value / 127.0);
    }
    core->setShort (PropertyIds::midiSlotSelect, static_cast<int16_t> (mix), nullptr);
    EXPECT_EQ (core->getInt (PropertyIds::midiChannel, nullptr), 6);
    EXPECT_EQ (core->getInt (PropertyIds::midiValue, nullptr), 0);
    plugin->close();
    currentFolder = nullptr;
}

} // namespace instance_midi_test
