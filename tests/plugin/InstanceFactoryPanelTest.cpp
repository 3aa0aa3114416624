// The factory panel's program buttons against the factory library, as a
// user meets them: an instance on a copy of the build's factory folder (its
// setup, library and skin package), its editor open without a window, each
// program button clicked on the panel's frame. The click travels as the
// panel sends it (the port, the display's job, the engine's load); the
// location that then plays must be the one the button asked for and a
// program of the library, with its name; the control thread's panel state
// and the drawn panel must light that button's lamp (its on face) and no
// other. Every program of the library must have a button. What the library
// holds is read from its files here (setup list and program names), not
// from the module.
#include "core/properties/PropertyIds.h"
#include "display/DisplayServer.h"
#include "editor/EditorPanel.h"
#include "plugin/PluginEffect.h"
#include "tests/plugin/InstanceTestSupport.h"
#include "tools/panel-art/BuiltinPanelArt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace instance_factory_panel_test
{

using plugin_testing::effectOf;
using plugin_testing::eventually;

std::string readWhole (const std::filesystem::path& path)
{
    std::ifstream file (path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string trimmed (const std::string& text)
{
    const size_t first = text.find_first_not_of (" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr (first, text.find_last_not_of (" \t\r\n") - first + 1);
}

// The value of the first element tag in text, trimmed; empty without one.
std::string valueOf (const std::string& text, const std::string& tag)
{
    std::smatch found;
    if (! std::regex_search (text, found, std::regex ("<" + tag + ">([^<]*)</" + tag + ">")))
        return std::string();
    return trimmed (found[1].str());
}

struct LibraryProgram
{
    int32_t location = -1;
    std::string name;
};

// The programs the factory setup's list puts into bank 0: its PROGRAM
// entries in ascending SEQUENCE fill the locations from 0, each named by
// its program file's NAME.
std::vector<LibraryProgram> factoryLibrary (const std::filesystem::path& folder)
{
    const std::string setup = readWhole (folder / "ZORVAN2.XML");
    const std::string list = readWhole (folder / (valueOf (setup, "SETUPSUBPATH") + valueOf (setup, "SETUPROMNAME")));
    struct Entry
    {
        int32_t sequence;
        std::string fileName;
    };
    std::vector<Entry> entries;
    const std::regex program ("<PROGRAM>([\\s\\S]*?)</PROGRAM>");
    for (auto it = std::sregex_iterator (list.begin(), list.end(), program); it != std::sregex_iterator(); ++it)
    {
        const std::string entry = (*it)[1].str();
        entries.push_back ({std::stoi (valueOf (entry, "SEQUENCE")), valueOf (entry, "FILENAME")});
    }
    std::stable_sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) { return a.sequence < b.sequence; });
    std::vector<LibraryProgram> programs;
    for (const Entry& entry : entries)
    {
        const std::string text = readWhole (folder / (valueOf (setup, "PROGRAMSUBPATH") + entry.fileName));
        programs.push_back ({static_cast<int32_t> (programs.size()), valueOf (text, "NAME")});
    }
    return programs;
}

// Whether image shows rows [fromRow, fromRow + height) of picture with their
// top-left corner at `at`, pixel for pixel.
bool showsPart (const gui::Image& image, gui::Point at, const gui::Image& picture, int32_t fromRow, int32_t height)
{
    const auto left = static_cast<int32_t> (at.x);
    const auto top = static_cast<int32_t> (at.y);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < picture.width(); ++x)
            if (image.pixel (left + x, top + y) != picture.pixel (x, fromRow + y))
                return false;
    return true;
}

// A program row as drawn: lit is the lamp's first frame (of three) and the
// button's on face (the released look, the upper half), unlit the lamp's
// last frame and the off face.
bool drawnLit (const gui::Image& panel, const EditorPanel::Button& row, bool lit)
{
    const gui::Image& lamp = row.lamps[0].bitmap->image();
    const int32_t frame = lamp.height() / 3;
    const gui::Image& face = (lit ? row.buttonBitmap : row.offBitmap)->image();
    return showsPart (panel, row.lamps[0].position, lamp, lit ? 0 : 2 * frame, frame)
           && showsPart (panel, lit ? row.buttonPosition : row.offPosition, face, 0, face.height() / 2);
}

// The job's log line that starts with prefix, without it; empty when none.
std::string jobLine (DisplayServer& display, const std::string& prefix)
{
    ConsoleLines& log = display.batchLog();
    for (int16_t i = 0; i < log.lineCount(); ++i)
    {
        const std::string line = log.line (i).toStdString();
        if (line.rfind (prefix, 0) == 0)
            return trimmed (line.substr (prefix.size()));
    }
    return std::string();
}

TEST (InstanceFactoryPanel, EachProgramButtonLoadsAFactoryProgramAndLightsOnlyItsLamp)
{
    panel_art::registerBuiltinPictures();
    const plugin_testing::FactoryFolder folder;
    const std::vector<LibraryProgram> library = factoryLibrary (folder.path());
    ASSERT_FALSE (library.empty());

    InstanceOptions options = folder.options();
    options.editorInHostWindow = false;
    auto plugin = plugin_testing::startInstance (options);
    PluginEffect& effect = effectOf (*plugin);
    CountedRef<EngineRack> rack = effect.rackRef();
    DisplayServer& display = *effect.displayServer();
    EditorPanel* const editor = effect.editorPanel();
    ASSERT_NE (editor, nullptr);
    ASSERT_TRUE (plugin->editorOpen (nullptr));
    const int32_t rows = editor->programRowCount();
    ASSERT_GT (rows, 0);

    std::map<int32_t, int32_t> rowOfLocation;
    for (int32_t g = 0; g < rows; ++g)
    {
        SCOPED_TRACE ("program button row " + std::to_string (g));
        const EditorPanel::Button& button = editor->programButton (g);
        ASSERT_TRUE (button.buttonKind && button.lamps[0].present && button.hasOffFace);

        // A click in the middle of the button's released look, as a user's.
        display.batchLog().clear();
        const gui::Point middle {button.buttonPosition.x + button.buttonBitmap->width() / 2,
                                 button.buttonPosition.y + button.buttonBitmap->height() / 4};
        editor->frame()->mouseDown (middle, gui::buttons::left);
        editor->frame()->mouseUp (middle, 0);
        ASSERT_TRUE (eventually ([&] { return ! jobLine (display, "LOADED:").empty() && ! display.isLoadUnderWay(); }));

        // The location asked for plays (an empty one would have fallen back
        // to another), and it holds a program of the library.
        const std::string asked = jobLine (display, "LOADING:");
        const int32_t playing = rack->getInt (PropertyIds::currentLocation, nullptr);
        const auto program
            = std::find_if (library.begin(), library.end(), [&] (const LibraryProgram& p) { return p.location == playing; });
        ASSERT_NE (program, library.end()) << "location " << playing << " holds no factory program";
        if (asked != std::to_string (playing))
        {
            ADD_FAILURE() << "the button asked for location " << asked << ", which is empty; " << program->name << " plays";
            continue;
        }
        EXPECT_EQ (trimmed (rack->getText (PropertyIds::programName, nullptr).toStdString()), program->name);
        EXPECT_EQ (rowOfLocation.count (playing), 0u) << "two buttons load location " << playing;
        rowOfLocation[playing] = g;

        // The control thread lights this row's lamp alone, and the panel
        // draws it so.
        GuiStateBlock state;
        gui::Image panel;
        std::string wrong;
        const bool shown = eventually ([&] {
            int32_t size = 0;
            if (effect.getPropertyLocked (guiStateMessage, 0, 0, &state, sizeof state, size) != 0)
                return false;
            editor->frame()->render (panel);
            wrong.clear();
            for (int32_t r = 0; r < rows; ++r)
            {
                if ((state.lamps[r] != 0) != (r == g))
                    wrong += " state of row " + std::to_string (r) + " " + std::to_string (state.lamps[r]) + ";";
                if (! drawnLit (panel, editor->programButton (r), r == g))
                    wrong += " drawing of row " + std::to_string (r) + ";";
            }
            return wrong.empty();
        });
        EXPECT_TRUE (shown) << program->name << " at " << playing << ":" << wrong;
    }

    for (const LibraryProgram& program : library)
        EXPECT_EQ (rowOfLocation.count (program.location), 1u)
            << program.name << " (location " << program.location << ") has no button";
    plugin->editorClose();
}

} // namespace instance_factory_panel_test
