// Saves from the panel, as a user makes them: an instance on a copy of the
// build's factory folder, its editor open without a window, the LCD driven
// by the clicks and keys the editor sends through the port (message
// 100100) and read back as the editor's LCD view reads it (100104). Each
// save goes through the memory page's SAVEAS and the display's batch path;
// what the user sees afterwards, what it did to the program folder and the
// setup list, and what a new instance on the folder holds are checked.
#include "core/properties/PropertyIds.h"
#include "display/DisplayServer.h"
#include "display/lcd/ScreenDump.h"
#include "editor/EditorPort.h"
#include "plugin/ControlThread.h"
#include "plugin/PluginEffect.h"
#include "tests/plugin/InstanceTestSupport.h"
#include "tests/plugin/InstanceWriterProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace instance_save_test
{

using plugin_testing::effectOf;
using plugin_testing::eventually;

// The factory's LEVEL (MIX1 of Bright Plate) set 3.49 dB below full.
const double levelDb = -3.49;
const float levelValue = static_cast<float> (std::pow (10.0, levelDb / 20.0));

std::map<std::string, std::string> filesUnder (const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
    {
        std::ifstream in (entry.path (), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf ();
        files[entry.path ().filename ().string ()] = bytes.str ();
    }
    return files;
}

// The program files and setup lists of the library.
struct LibraryFiles
{
    std::map<std::string, std::string> programs;
    std::map<std::string, std::string> lists;
    bool operator== (const LibraryFiles&) const = default;
};

LibraryFiles libraryFiles (const std::filesystem::path& folder)
{
    return { filesUnder (folder / "Zorvan/Programs"), filesUnder (folder / "Zorvan/Setups") };
}

// The old text is the new one with one range taken out.
bool onlyInserted (const std::string& before, const std::string& after)
{
    if (after.size () < before.size ())
        return false;
    size_t prefix = 0;
    while (prefix < before.size () && before[prefix] == after[prefix])
        ++prefix;
    return before.compare (prefix, std::string::npos, after, prefix + after.size () - before.size (), std::string::npos) == 0;
}

// The panel of one instance, as the editor drives it through the port.
class Panel
{
public:
    explicit Panel (const plugin_testing::FactoryFolder& folder)
    {
        InstanceOptions options = folder.options ();
        options.editorInHostWindow = false;
        plugin = plugin_testing::startInstance (options);
        EXPECT_TRUE (plugin->editorOpen (nullptr));
    }
    ~Panel () { plugin->editorClose (); }

    PluginEffect& effect () { return effectOf (*plugin); }
    host::PluginHost& host () { return *plugin; }
    int32_t location () { return effect ().rackRef ()->getInt (PropertyIds::currentLocation, nullptr); }

    // The LCD as the editor's view reads it, one line per row.
    std::vector<std::string> lcd ()
    {
        static const CountedRef<LcdScreen> layout = makeCounted<LcdScreen> (makeCounted<BlinkClock> (), 58, 14, 49, 3);
        GlyphGrid grid;
        buildGlyphGrid (*layout, grid);
        const int32_t bytes = grid.total * static_cast<int32_t> (sizeof (double));
        int32_t size = 0;
        {
            EventLock::Scoped noTicks (effect ().controlThread ()->lock ());
            if (effect ().getPropertyLocked (lcdCellsMessage, 0, 0, grid.values.data (), bytes, size) != 0 || size != bytes)
                return {};
        }
        std::vector<std::string> rows;
        std::istringstream text (decodeGlyphGrid (*layout, grid));
        for (std::string row; std::getline (text, row);)
            rows.push_back (row);
        return rows;
    }
    bool showsRow (int32_t row, const std::regex& pattern)
    {
        return eventually (
            [&]
            {
                const std::vector<std::string> rows = lcd ();
                return static_cast<int32_t> (rows.size ()) > row && std::regex_match (rows[static_cast<size_t> (row)], pattern);
            });
    }
    // Waits for whole display updates: what was sent before has been taken.
    void settle ()
    {
        const int64_t from = effect ().controlThread ()->displayUpdateCount ();
        ASSERT_TRUE (eventually ([&] { return effect ().controlThread ()->displayUpdateCount () >= from + 3; }));
    }
    void click (int32_t column, int32_t row)
    {
        InputEvent event;
        event.kind = InputEvent::lcdClick;
        event.a = column;
        event.b = row;
        send (event);
        settle ();
    }
    void keys (const std::string& typed)
    {
        for (const char byte : typed)
            sendKey (static_cast<uint8_t> (byte));
        settle ();
    }
    // Clicks a field of width cells at its start, empties it with the
    // Delete key and types text and Enter.
    void enter (int32_t column, int32_t row, int32_t width, const std::string& text)
    {
        constexpr int32_t deleteKeyCode = 0x2E;
        click (column, row);
        for (int32_t k = 0; k < width; ++k)
            sendKey (InputEvent::navigationKeyFlag | deleteKeyCode);
        keys (text + "\r");
    }

private:
    void sendKey (int32_t value)
    {
        InputEvent event;
        event.kind = InputEvent::key;
        event.a = value;
        send (event);
    }
    void send (const InputEvent& event)
    {
        ASSERT_EQ (effect ().setPropertyLocked (inputEventMessage, 0, 0, &event, sizeof event), 0);
    }

    std::unique_ptr<host::PluginHost> plugin;
};

struct SaveCase
{
    const char* label;
    std::string typed; // into the NEW: field, as the window delivers the keys
    std::string message; // on the program page after the save (a pattern)
    std::string file; // saved: the program file's name; empty for a refusal
};

// The memory page's SAVEAS of the current program under typed, and what the
// program page shows after it on its report row.
std::string saveAs (Panel& panel, const std::string& typed, const std::string& programName)
{
    panel.click (50, 3); // EDIT: the memory page
    EXPECT_TRUE (panel.showsRow (0, std::regex ("  EditMode: Memory.*")));
    panel.enter (8, 5, 16, programName); // a rename marks the program modified: NEW: and SAVEAS show
    EXPECT_TRUE (panel.showsRow (9, std::regex ("NEW: .* SAVEAS ")));
    panel.enter (8, 9, 32, typed);
    panel.click (52, 9);
    EXPECT_TRUE (panel.showsRow (0, std::regex ("  ProgMode.*")));
    std::string report;
    EXPECT_TRUE (eventually (
        [&]
        {
            const std::vector<std::string> rows = panel.lcd ();
            report = rows.size () > 7 ? rows[7] : std::string ();
            return report.find_first_not_of (' ') != std::string::npos;
        }));
    return report.substr (0, report.find_last_not_of (' ') + 1);
}

// Names as the table of the issue gives them: a new one; ones that exist in
// the same case and in another (a factory program's, the new one's); none;
// a Latin-1 letter; a letter Latin-1 lacks (the window sends 0x1A for "€");
// forty characters, of which the field takes thirty-two. They run in this
// order on one folder: each saved version takes the setup list's next
// location, 6 on.
const std::string forty = "Abcdefghij"
                          "Klmnopqrst"
                          "Uvwxyzabcd"
                          "Efghijklmn";

// Latin-1 to UTF-8: one byte below 0x80, two from there.
std::string utf8OfLatin1 (const std::string& latin1)
{
    std::string utf8;
    for (const char k : latin1)
    {
        const auto code = static_cast<unsigned char> (k);
        if (code < 0x80)
            utf8 += k;
        else
        {
            utf8 += static_cast<char> (0xC0 | (code >> 6));
            utf8 += static_cast<char> (0x80 | (code & 0x3F));
        }
    }
    return utf8;
}

std::vector<SaveCase> saveCases ()
{
    return {
        { "a factory program's name", "SmallRoom", "NOT SAVED: SmallRoom\\.xml EXISTS", "" },
        { "a factory program's name in another case", "brightplate", "NOT SAVED: BrightPlate\\.xml EXISTS", "" },
        { "no name", "", "NOT SAVED: NO NAME GIVEN", "" },
        { "a letter Latin-1 lacks",
            "\x1A"
            "uro",
            "NOT SAVED: A LETTER OF THE NAME IS NOT IN LATIN-1", "" },
        { "a new name", "PlateLow", "SAVED AT 6: PlateLow\\.xml", "PlateLow.xml" },
        { "the new name again", "PlateLow", "NOT SAVED: PlateLow\\.xml EXISTS", "" },
        { "the new name in another case", "platelow", "NOT SAVED: PlateLow\\.xml EXISTS", "" },
        // The LCD's glyph for the letter is not asserted here, only the rest.
        { "a Latin-1 letter", "Plat\xE9", "SAVED AT 7: Plat.\\.xml", "Plat\xE9.xml" },
        { "forty characters, cut by the field", forty, "SAVED AT 8: " + forty.substr (0, 32) + "\\.xml",
            forty.substr (0, 32) + ".xml" },
    };
}

// The factory folder with a control tick every millisecond (a display
// update every third): the panel answers at once.
void tickFast (const std::filesystem::path& root)
{
    std::ifstream in (root / "ZORVAN2.XML", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf ();
    std::string setup = bytes.str ();
    setup.insert (setup.find ("</MASTER>"), "  <GUIRATE> 1000 </GUIRATE>\r\n");
    std::ofstream (root / "ZORVAN2.XML", std::ios::binary) << setup;
}

TEST (InstanceSave, EachSaveSaysWhatItDidAndASavedProgramIsInTheLibraryOfANewInstance)
{
    const plugin_testing::FactoryFolder folder;
    const std::filesystem::path root (folder.path ());
    tickFast (root);
    std::map<int32_t, std::string> saved; // location: file
    {
        Panel panel (folder);
        ASSERT_TRUE (panel.showsRow (0, std::regex ("  ProgMode.*")));
        panel.effect ().displayServer ()->loadProgram (1); // Bright Plate
        ASSERT_TRUE (eventually ([&] { return panel.location () == 1; }));
        ASSERT_TRUE (panel.showsRow (0, std::regex ("  ProgMode.*")));
        panel.host ().setParameter (0, levelValue);

        for (const SaveCase& c : saveCases ())
        {
            SCOPED_TRACE (c.label);
            const LibraryFiles before = libraryFiles (root);
            const int32_t from = panel.location ();
            const std::string report = saveAs (panel, c.typed, "Plate Low");
            EXPECT_TRUE (std::regex_match (report, std::regex (c.message))) << "the program page says \"" << report << "\"";
            const LibraryFiles after = libraryFiles (root);
            if (c.file.empty ())
            {
                EXPECT_TRUE (after == before) << "a refused save changed the library's files";
                EXPECT_EQ (panel.location (), from);
                continue;
            }
            // The version's file is new, the list has one entry more, and
            // nothing else changed. On disk the name is spelt in UTF-8, as
            // the desktop's other programs spell it; the list keeps the
            // system's Latin-1.
            std::vector<std::string> added;
            for (const auto& [name, bytes] : after.programs)
                if (before.programs.count (name) == 0)
                    added.push_back (name);
            ASSERT_EQ (added.size (), 1u);
            EXPECT_EQ (added[0], utf8OfLatin1 (c.file));
            LibraryFiles expected = before;
            expected.programs[added[0]] = after.programs.at (added[0]);
            expected.lists["Factory.xml"] = after.lists.at ("Factory.xml");
            EXPECT_TRUE (after == expected);
            EXPECT_TRUE (onlyInserted (before.lists.at ("Factory.xml"), after.lists.at ("Factory.xml")));
            EXPECT_NE (after.lists.at ("Factory.xml").find ("<FILENAME> " + c.file + " </FILENAME>"), std::string::npos);
            saved[panel.location ()] = c.file;
        }
    }
    ASSERT_EQ (saved.size (), 3u);

    // A new instance on the folder has every version at the location its
    // save named, at the LEVEL it was saved with, and nothing after them.
    Panel next (folder);
    ASSERT_TRUE (next.showsRow (0, std::regex ("  ProgMode.*")));
    CountedRef<EngineRack> rack = next.effect ().rackRef ();
    for (const auto& [where, file] : saved)
    {
        const int32_t location = where; // a lambda below takes it
        SCOPED_TRACE (file);
        PropertyArgs at { location, 0 };
        EXPECT_EQ (rack->getText (PropertyIds::locationName, &at), "Plate Low");
        PropertyArgs bare { location, 0 };
        EXPECT_EQ (rack->getText (PropertyIds::locationFileName, &bare).toStdString (), file);
        next.effect ().displayServer ()->loadProgram (location);
        ASSERT_TRUE (
            eventually ([&] { return next.location () == location && !next.effect ().displayServer ()->isLoadUnderWay (); }));
        EXPECT_NEAR (next.host ().getParameter (0), levelValue, 1e-6);
    }
    PropertyArgs after { 9, 0 };
    EXPECT_EQ (rack->getText (PropertyIds::locationName, &after), "0");

    // And it sounds as saved: an impulse through the first version, in an
    // instance of its own as a render makes one, peaks the saved LEVEL
    // below one through Bright Plate.
    const auto peakThrough = [&] (int32_t location)
    {
        auto plugin = plugin_testing::startInstance (folder.options ());
        plugin_testing::selectProgram (*plugin, location);
        const std::vector<std::vector<double>> out = plugin_testing::renderThrough (
            *plugin, plugin_testing::impulse (plugin_testing::testRate / 8), host::BlockPattern::fixed (256));
        return plugin_testing::peak (out.at (0));
    };
    const double original = peakThrough (1);
    const double version = peakThrough (saved.begin ()->first);
    ASSERT_GT (original, 0.0);
    EXPECT_NEAR (20.0 * std::log10 (version / original), levelDb, 0.01);
}

// ---- Two processes at once ------------------------------------------------------------------

constexpr int versionsPerWriter = 20;
using plugin_testing::WriterProcess;

// One writer of the tests that save from several processes at once, in a
// process of its own (the test binary run again for this test alone): an
// instance on the folder, which says "ready", waits for a line on its
// standard input and then saves its versions, printing each save's
// message. Skipped when run on its own.
TEST (InstanceSave, WriterProcessOfTheTwoProcessTest)
{
    const std::optional<plugin_testing::WriterJob> job = plugin_testing::WriterJob::given ();
    if (!job)
        GTEST_SKIP () << "runs as a child of TwoProcessesSavingTwentyVersionsEachAtOnceLoseNone";
    InstanceOptions options;
    options.moduleFolder = job->folder.c_str ();
    options.moduleName = "zorvan";
    auto plugin = plugin_testing::startInstance (options);
    plugin_testing::selectProgram (*plugin, 1);
    EngineRack& rack = *effectOf (*plugin).rackRef ();
    std::printf ("ready\n");
    std::fflush (stdout);
    std::string go;
    std::getline (std::cin, go);
    for (int k = 0; k < job->versions; ++k)
        std::printf ("message: %s\n",
            plugin_testing::saveVersionThroughJob (rack, "P" + job->writer + "_" + std::to_string (k)).c_str ());
}

TEST (InstanceSave, TwoProcessesSavingTwentyVersionsEachAtOnceLoseNone)
{
    const plugin_testing::FactoryFolder folder;
    const std::filesystem::path root (folder.path ());
    WriterProcess writers[] { WriterProcess (folder.path () + "/", 0, versionsPerWriter), WriterProcess (folder.path () + "/", 1, versionsPerWriter) };
    for (WriterProcess& writer : writers)
        ASSERT_TRUE (writer.next ("ready").has_value ()) << "a writer did not start";
    for (WriterProcess& writer : writers)
        writer.go ();

    std::set<int32_t> locations;
    std::map<int32_t, std::string> files;
    for (WriterProcess& writer : writers)
        for (int k = 0; k < versionsPerWriter; ++k)
        {
            const std::string message = writer.next ("message: ").value_or ("(no message)");
            std::smatch saved;
            ASSERT_TRUE (std::regex_match (message, saved, std::regex ("SAVED AT ([0-9]+): (.*)"))) << message;
            locations.insert (std::stoi (saved[1].str ()));
            files[std::stoi (saved[1].str ())] = saved[2].str ();
        }
    for (WriterProcess& writer : writers)
        EXPECT_EQ (writer.finish (), 0);
    ASSERT_EQ (locations.size (), 2u * versionsPerWriter) << "two versions were given one location";
    EXPECT_EQ (*locations.begin (), 6);
    EXPECT_EQ (*locations.rbegin (), 6 + 2 * versionsPerWriter - 1);
    for (const char* sub : { "Zorvan/Programs", "Zorvan/Setups" })
        for (const auto& entry : std::filesystem::directory_iterator (root / sub))
            EXPECT_EQ (entry.path ().extension (), ".xml") << entry.path ().filename () << " was left beside the library's files";

    // A new instance has each version where its save said.
    auto next = plugin_testing::startInstance (folder.options ());
    CountedRef<EngineRack> rack = effectOf (*next).rackRef ();
    for (const auto& [location, file] : files)
    {
        PropertyArgs at { location, 0 };
        EXPECT_EQ (rack->getText (PropertyIds::locationFileName, &at).toStdString (), file);
    }
}

} // namespace instance_save_test
