// A program saved under a name with a Latin-1 letter, through the batch job
// the memory page's SAVEAS posts: its file on disk has the UTF-8 name a
// file manager shows, and after a restart the library lists it under its
// name, it loads and plays, and the LCD shows the name.
#include "core/properties/PropertyIds.h"
#include "display/lcd/ScreenDump.h"
#include "plugin/ControlThread.h"
#include "plugin/PluginEffect.h"
#include "tests/plugin/InstanceTestSupport.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace instance_file_names_test
{

using plugin_testing::effectOf;
using plugin_testing::key;
using plugin_testing::ModuleFolder;
using plugin_testing::startInstance;
using Id = PropertyIds;

const std::string plateLatin1 = "Plat\xE9";
const std::string plateUtf8 = "Plat\xC3\xA9";

// Display updates every third millisecond; the boot scan on, so that the
// saved program is found after the restart even where no list names it.
std::string keys()
{
    std::string keys = plugin_testing::steadyKeys() + key ("GUIRATE", "1000");
    const std::string off = key ("SCANBOOT", "0");
    return keys.replace (keys.find (off), off.size(), key ("SCANBOOT", "1"));
}

// The memory page's SAVEAS: the job record cleared, the texts, NEXTSTEP
// last; then the batch steps polled as the batch page polls them.
bool saveAs (PluginEffect& port, const std::string& name)
{
    EventLock::Scoped noTicks (port.controlThread()->lock());
    EngineRack& rack = *port.rackRef();
    rack.doCommand (Id::clearJob, nullptr);
    for (const auto& [entry, value] : {std::pair<std::string, std::string> {"SAVING", "SAVING..."},
                                       {"VERSIONINGNAME", name},
                                       {"ACTION", "PROG"},
                                       {"NEXTSTEP", "VERSIONING"}})
    {
        rack.setText (Id::jobKey, Text (entry.c_str()), nullptr);
        rack.setText (Id::jobValue, Text (value.c_str()), nullptr);
    }
    for (int poll = 0; poll < 20; ++poll)
        if (rack.getBool (Id::batchStep, nullptr))
            return true;
    return false;
}

// The screen as the editor's LCD view gets it (message 100104), decoded.
std::string lcdText (PluginEffect& port)
{
    static const CountedRef<LcdScreen> layout = makeCounted<LcdScreen> (makeCounted<BlinkClock>(), 58, 14, 49, 3);
    GlyphGrid grid;
    buildGlyphGrid (*layout, grid);
    const int32_t expected = grid.total * static_cast<int32_t> (sizeof (double));
    int32_t size = -1;
    if (port.getPropertyLocked (lcdCellsMessage, 0, 0, grid.values.data(), expected, size) != 0 || size != expected)
        return std::string();
    return decodeGlyphGrid (*layout, grid);
}

// Waits (a hang fails after seconds) until the LCD shows the text.
bool lcdShows (PluginEffect& port, const std::string& text, std::string& last)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (std::chrono::steady_clock::now() < limit)
    {
        {
            EventLock::Scoped noTicks (port.controlThread()->lock());
            last = lcdText (port);
        }
        if (last.find (text) != std::string::npos)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}

TEST (InstanceFileNames, AProgramSavedAsPlateIsAUtf8FileAndComesBackUnderItsName)
{
    const ModuleFolder folder (keys());
    {
        auto plugin = startInstance (folder);
        PluginEffect& port = effectOf (*plugin);
        port.rackRef()->setText (Id::programName, Text (plateLatin1.c_str()), nullptr);
        ASSERT_TRUE (saveAs (port, plateLatin1));
    }
    EXPECT_TRUE (std::filesystem::exists (folder.temp.file ("Lib/Programs/" + plateUtf8 + ".xml")));
    EXPECT_FALSE (std::filesystem::exists (folder.temp.file ("Lib/Programs/" + plateLatin1 + ".xml")));
    EXPECT_NE (folder.read ("Lib/Programs/" + plateUtf8 + ".xml").find ("<NAME> " + plateLatin1 + " </NAME>"), std::string::npos);

    // The next session: listed under its name, loaded, heard, shown.
    auto plugin = startInstance (folder);
    PluginEffect& port = effectOf (*plugin);
    const int32_t location = port.rackRef()->core (0)->library()->findSlotByName (Text (plateLatin1.c_str()));
    ASSERT_GT (location, 1);
    PropertyArgs at {location, 0};
    EXPECT_EQ (Text (port.rackRef()->getText (Id::locationFileName, &at)).upper(), Text ("PLAT\xE9.XML"));
    plugin_testing::selectProgram (*plugin, location);
    EXPECT_EQ (port.rackRef()->getInt (Id::currentLocation, nullptr), location);
    EXPECT_EQ (port.rackRef()->getText (Id::programName, nullptr), Text (plateLatin1.c_str()));
    std::string screen;
    EXPECT_TRUE (lcdShows (port, "P l a t e", screen)) << screen; // the big glyphs; the e acute drawn as e

    plugin->suspend();
    plugin->resume();
    const auto output = plugin_testing::renderThrough (*plugin, plugin_testing::impulse (4000), host::BlockPattern::fixed (256));
    std::vector<double> roomA (output[0].size(), 0.0);
    std::copy (folder.programs[0].ir.left.begin(), folder.programs[0].ir.left.end(), roomA.begin());
    EXPECT_LT (plugin_testing::largestDifference (output[0], roomA, roomA.size()), 1e-6);
}

} // namespace instance_file_names_test
