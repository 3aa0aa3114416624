// Helpers of the instance suites: effects built in-process by
// PluginEffect::create on a module folder, as the module's own entry builds
// them there (the folder's path with its slash, the module name "zorvan"),
// with whatever faults a test sets in the options.
#pragma once

#include "core/properties/PropertyIds.h"
#include "plugin/PluginEffect.h"
#include "tests/plugin/PluginTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plugin_testing
{

// The options of an effect on the folder. The effect keeps the folder's text
// for its whole life (an attach sets it up again): the folder object owns it,
// so the folder must outlive the instance.
inline InstanceOptions instanceOptions (const ModuleFolder& folder)
{
    InstanceOptions options;
    options.moduleFolder = folder.folderPath.c_str();
    options.moduleName = "zorvan";
    return options;
}

// A copy of what the build puts beside the module: the factory setup, its
// library and the factory skin's package, for an in-process instance on
// them. The folder (and the text its options point to) must outlive the
// instance.
class FactoryFolder
{
public:
    FactoryFolder()
    {
        if (std::getenv ("ZORVAN_FFT_WISDOM") == nullptr)
            ::setenv ("ZORVAN_FFT_WISDOM", "0", 0);
        const std::filesystem::path built = std::filesystem::path (builtModulePath()).parent_path();
        for (const char* name : {"ZORVAN2.XML", "ZORVAN.Z2S", "Zorvan"})
            std::filesystem::copy (built / name, temp.file (name), std::filesystem::copy_options::recursive);
        folderPath = temp.withSlash();
    }

    const std::string& path() const { return temp.path(); } // without a trailing separator

    InstanceOptions options() const
    {
        InstanceOptions options;
        options.moduleFolder = folderPath.c_str();
        options.moduleName = "zorvan";
        return options;
    }

private:
    testing_support::TempFolder temp;
    std::string folderPath; // with its slash
};

// Our host enters an in-process effect through a plain function that gets
// only the host's callback: the options reach it through a pointer set just
// while the host calls it.
class InProcessEntry
{
public:
    static std::unique_ptr<host::PluginHost> create (const InstanceOptions& options, const host::HostSettings& settings)
    {
        struct Pending
        {
            explicit Pending (const InstanceOptions& given) { pending = &given; }
            ~Pending() { pending = nullptr; }
        } scope (options);
        return host::PluginHost::fromEntry (&entry, settings);
    }

private:
    static vst::Effect* entry (vst::HostCallback host) { return PluginEffect::create (host, *pending); }

    static inline thread_local const InstanceOptions* pending = nullptr;
};

// An in-process instance at the test rate, not yet opened.
inline std::unique_ptr<host::PluginHost> createInstance (const InstanceOptions& options)
{
    host::HostSettings settings;
    settings.sampleRate = testRate;
    return InProcessEntry::create (options, settings);
}

inline std::unique_ptr<host::PluginHost> createInstance (const ModuleFolder& folder)
{
    return createInstance (instanceOptions (folder));
}

// An in-process instance opened and told rate and block size (256); resumed
// (every engine booted before it returns) unless asked not to.
inline std::unique_ptr<host::PluginHost> startInstance (const InstanceOptions& options, bool resume = true)
{
    auto plugin = createInstance (options);
    plugin->open();
    plugin->setSampleRate (testRate);
    plugin->setBlockSize (256);
    if (resume)
        plugin->resume();
    return plugin;
}

inline std::unique_ptr<host::PluginHost> startInstance (const ModuleFolder& folder, bool resume = true)
{
    return startInstance (instanceOptions (folder), resume);
}

// A MIDI message as a host's event list carries it.
inline vst::MidiEvent midiEvent (uint8_t status, uint8_t data1, uint8_t data2)
{
    vst::MidiEvent event {};
    event.type = vst::EventType::midi;
    event.byteSize = sizeof event;
    event.midiData[0] = status;
    event.midiData[1] = data1;
    event.midiData[2] = data2;
    return event;
}

// A program change on MIDI channel 1.
inline vst::MidiEvent programChange (uint8_t program)
{
    return midiEvent (0xC0, program, 0);
}

// An event list of the given events (kept alive by the caller).
struct EventList
{
    explicit EventList (std::vector<vst::MidiEvent> given)
        : events (std::move (given))
        , bytes (16 + 8 * std::max<size_t> (events.size (), 2), 0)
    {
        auto* list = reinterpret_cast<vst::EventList*> (bytes.data ());
        list->count = static_cast<int32_t> (events.size ());
        for (size_t i = 0; i < events.size (); ++i)
            list->events[i] = reinterpret_cast<vst::Event*> (&events[i]);
    }
    vst::EventList& list () { return *reinterpret_cast<vst::EventList*> (bytes.data ()); }

    std::vector<vst::MidiEvent> events;
    std::vector<uint8_t> bytes;
};

inline PluginEffect& effectOf (host::PluginHost& plugin)
{
    return *static_cast<PluginEffect*> (vst::EffectBase::fromRecord (&plugin.effect()));
}

// SAVEAS as the memory page posts it (the job record cleared, its texts,
// NEXTSTEP last), polled to its end as the display's job thread polls it;
// the last message of the job, which the program page then shows.
inline std::string saveVersionThroughJob (EngineRack& rack, const std::string& name)
{
    rack.doCommand (PropertyIds::clearJob, nullptr);
    const std::pair<const char*, std::string> entries[] {
        {"SAVING", "SAVING..."}, {"VERSIONINGNAME", name}, {"ACTION", "PROG"}, {"NEXTSTEP", "VERSIONING"}};
    for (const auto& [key, value] : entries)
    {
        rack.setText (PropertyIds::jobKey, Text (key), nullptr);
        rack.setText (PropertyIds::jobValue, Text (value.c_str()), nullptr);
    }
    std::string last;
    for (int step = 0; step < 10 && ! rack.getBool (PropertyIds::batchStep, nullptr); ++step)
        last = rack.getText (PropertyIds::batchStep, nullptr).toStdString();
    return last;
}

} // namespace plugin_testing
