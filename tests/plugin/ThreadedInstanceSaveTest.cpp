// Two instances of the module in one process (as a host with the plug-in on
// two tracks) on one copy of the factory folder, each saving twenty
// versions at once through the batch path: no version is lost from the
// setup list, none shares a location, and no file is left half written.
#include "core/properties/PropertyIds.h"
#include "foundation/XmlDocument.h"
#include "plugin/PluginEffect.h"
#include "tests/plugin/InstanceTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace threaded_instance_save_test
{

using plugin_testing::effectOf;

constexpr int versionsPerInstance = 20;
constexpr int factoryPrograms = 6;

TEST (ThreadedInstanceSave, TwoInstancesSavingTwentyVersionsEachAtOnceLoseNone)
{
    const plugin_testing::FactoryFolder folder;
    const std::filesystem::path root (folder.path ());
    std::unique_ptr<host::PluginHost> plugins[2];
    for (auto& plugin : plugins)
    {
        plugin = plugin_testing::startInstance (folder.options ());
        plugin_testing::selectProgram (*plugin, 1);
    }

    std::vector<std::string> messages[2];
    std::latch start (2);
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 2; ++writer)
        writers.emplace_back (
            [&, writer]
            {
                EngineRack& rack = *effectOf (*plugins[writer]).rackRef ();
                start.arrive_and_wait ();
                for (int k = 0; k < versionsPerInstance; ++k)
                    messages[writer].push_back (
                        plugin_testing::saveVersionThroughJob (rack, "W" + std::to_string (writer) + "_" + std::to_string (k)));
            });
    for (std::thread& writer : writers)
        writer.join ();
    for (auto& plugin : plugins)
        plugin.reset ();

    // Each save said where its version went, each at a location of its own.
    std::set<int32_t> locations;
    for (int writer = 0; writer < 2; ++writer)
        for (int k = 0; k < versionsPerInstance; ++k)
        {
            const std::string file = "W" + std::to_string (writer) + "_" + std::to_string (k) + ".xml";
            std::smatch saved;
            const std::string& message = messages[writer].at (static_cast<size_t> (k));
            ASSERT_TRUE (std::regex_match (message, saved, std::regex ("SAVED AT ([0-9]+): (.*)"))) << message;
            EXPECT_EQ (saved[2].str (), file);
            locations.insert (std::stoi (saved[1].str ()));
        }
    ASSERT_EQ (locations.size (), 2u * versionsPerInstance);
    EXPECT_EQ (*locations.begin (), factoryPrograms);
    EXPECT_EQ (*locations.rbegin (), factoryPrograms + 2 * versionsPerInstance - 1);

    // Every file is whole: the list and each program read as what they are,
    // and nothing is left beside them.
    for (const char* sub : { "Zorvan/Programs", "Zorvan/Setups" })
        for (const auto& entry : std::filesystem::directory_iterator (root / sub))
        {
            const std::string name = entry.path ().filename ().string ();
            EXPECT_EQ (entry.path ().extension (), ".xml") << name << " was left beside the library's files";
            XmlDocument document;
            const XmlNode* top = document.loadFile (Text (entry.path ().string ().c_str ()), XmlDocument::Utf16::no);
            EXPECT_TRUE (top != nullptr && document.openElementsAtEnd () == 0
                && (top->findChild ("PROGRAM") != nullptr || top->findChild ("SETUP") != nullptr))
                << name << " is not whole";
        }

    // A new instance has every version at the location its save named.
    auto next = plugin_testing::startInstance (folder.options ());
    CountedRef<EngineRack> rack = effectOf (*next).rackRef ();
    for (int writer = 0; writer < 2; ++writer)
        for (int k = 0; k < versionsPerInstance; ++k)
        {
            std::smatch saved;
            const std::string& message = messages[writer].at (static_cast<size_t> (k));
            std::regex_match (message, saved, std::regex ("SAVED AT ([0-9]+): (.*)"));
            PropertyArgs at { std::stoi (saved[1].str ()), 0 };
            EXPECT_EQ (rack->getText (PropertyIds::locationFileName, &at).toStdString (), saved[2].str ());
        }
    PropertyArgs beyond { factoryPrograms + 2 * versionsPerInstance, 0 };
    EXPECT_EQ (rack->getText (PropertyIds::locationName, &beyond), "0");
}

} // namespace threaded_instance_save_test
