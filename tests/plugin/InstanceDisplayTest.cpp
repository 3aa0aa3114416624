// The display server inside a plug-in instance: the control thread's
// updates move it from the boot page to the program page, the panel's LCD
// reads it through message 100104, panel events (100100) and browse choices
// (100108) reach it through the port, a MIDI program change is loaded by
// its job page, and a state chunk brings back the program page.
#include "core/properties/PropertyIds.h"
#include "display/DisplayModes.h"
#include "display/lcd/ScreenDump.h"
#include "plugin/ControlThread.h"
#include "plugin/PluginEffect.h"
#include "tests/plugin/InstanceTestSupport.h"

#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

namespace instance_display_test
{

using plugin_testing::key;
using plugin_testing::effectOf;
using plugin_testing::eventually;
using plugin_testing::ModuleFolder;
using plugin_testing::programChange;
using plugin_testing::startInstance;

// Ticks every millisecond: a display update every third.
std::string fastTicks()
{
    return plugin_testing::steadyKeys() + key ("GUIRATE", "1000");
}

// The screen as the editor's LCD view gets it: message 100104 decoded on a
// screen of the default skin's size (58 x 14 and three extra rows). Empty
// when the port refuses or answers another size.
std::string lcdText (PluginEffect& port)
{
    static const CountedRef<LcdScreen> layout = makeCounted<LcdScreen> (makeCounted<BlinkClock>(), 58, 14, 49, 3);
    GlyphGrid grid;
    buildGlyphGrid (*layout, grid);
    const int32_t expected = grid.total * static_cast<int32_t> (sizeof (double));
    int32_t size = -1;
    if (port.getPropertyLocked (lcdCellsMessage, 0, 0, nullptr, 0, size) != 0 || size != expected)
        return std::string();
    if (port.getPropertyLocked (lcdCellsMessage, 0, 0, grid.values.data(), expected, size) != 0)
        return std::string();
    return decodeGlyphGrid (*layout, grid);
}

bool shows (const std::string& screen, const std::string& text)
{
    return screen.find (text) != std::string::npos;
}

// A name in the big glyphs of the program page: one glyph every two cells.
std::string big (const std::string& name)
{
    std::string cells;
    for (const char c : name)
        cells += cells.empty() ? std::string (1, c) : std::string (" ") + c;
    return cells;
}

// Waits (a hang fails after seconds) until the LCD shows every text; the
// screen is read while no tick runs, so never half drawn.
bool lcdShowsWithin (PluginEffect& port, std::initializer_list<std::string> texts, std::string& last)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (std::chrono::steady_clock::now() < limit)
    {
        {
            EventLock::Scoped noTicks (port.controlThread()->lock());
            last = lcdText (port);
        }
        bool all = true;
        for (const std::string& text : texts)
            all = all && shows (last, text);
        if (all)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}

int32_t writeBytes (PluginEffect& port, int32_t id, const void* data, int32_t size)
{
    return port.setPropertyLocked (id, 0, 0, data, size);
}

void openEditor (PluginEffect& port)
{
    const uint8_t open = 1;
    ASSERT_EQ (writeBytes (port, editorOpenMessage, &open, 1), 0);
}

int32_t currentLocation (PluginEffect& port)
{
    return port.rackRef()->getInt (PropertyIds::currentLocation, nullptr);
}

bool loadedAt (PluginEffect& port, int32_t location)
{
    CountedRef<ProcessingCore> first = port.rackRef()->core (0);
    return currentLocation (port) == location && first->lastLoadSucceeded();
}

void sendMidi (host::PluginHost& plugin, vst::MidiEvent event)
{
    std::vector<uint8_t> bytes (16 + 8 * 2, 0);
    auto* list = reinterpret_cast<vst::EventList*> (bytes.data());
    list->count = 1;
    list->events[0] = reinterpret_cast<vst::Event*> (&event);
    EXPECT_EQ (plugin.processEvents (*list), 1);
}

// The program's direct tap (Room A 0.5, Room B 0.25): the left output
// where an impulse enters, after a stretch of silence that outlasts the
// fade out of the bypass a load ends with.
double directTap (host::PluginHost& plugin)
{
    constexpr size_t lead = 16384;
    std::vector<double> input (lead + 512, 0.0);
    input[lead] = 1.0;
    const std::vector<std::vector<double>> out
        = plugin_testing::renderThrough (plugin, input, host::BlockPattern::fixed (256));
    return out.at (0).at (lead);
}

// With the editor closed the boot page draws nothing and waits for the
// cores; the first resume boots them and the next update shows the program
// page with the program's name.
TEST (InstanceDisplay, TheFirstResumeTakesTheLcdFromTheBootPageToTheProgramPage)
{
    const ModuleFolder folder (fastTicks());
    auto plugin = startInstance (folder, false);
    PluginEffect& port = effectOf (*plugin);
    ControlThread& control = *port.controlThread();
    ASSERT_TRUE (eventually ([&] { return control.displayUpdateCount() >= 3; }));
    {
        EventLock::Scoped noTicks (control.lock());
        EXPECT_EQ (port.displayServer()->currentMode(), DisplayMode::boot);
        const std::string boot = lcdText (port);
        ASSERT_FALSE (boot.empty());
        EXPECT_EQ (boot.find_first_not_of (" \n"), std::string::npos) << boot;
    }

    plugin->resume();
    std::string screen;
    EXPECT_TRUE (lcdShowsWithin (port, { "  ProgMode", big ("Room A") }, screen)) << screen;
}

// With the editor open, the boot page runs one boot step per update and
// prints each step's line; then it hands over to the program page.
TEST (InstanceDisplay, WithTheEditorOpenTheBootPageShowsTheBootStepsBeforeTheProgramPage)
{
    const ModuleFolder folder (fastTicks() + key ("FASTBOOT", "0"));
    auto plugin = startInstance (folder, false);
    PluginEffect& port = effectOf (*plugin);
    openEditor (port);
    std::string screen;
    EXPECT_TRUE (lcdShowsWithin (port, { "LOADER" }, screen)) << screen;
    EXPECT_TRUE (lcdShowsWithin (port, { "  ProgMode", big ("Room A") }, screen)) << screen;
    plugin->resume();
    EXPECT_TRUE (loadedAt (port, 0));
}

// A program change is stored on the audio thread and posted by the next
// update; the one after enters the job page, whose job loads the program on
// the display's thread; then the program page shows it and it plays. The
// test runs the two updates itself while the control lock keeps the ticks
// out, as the control thread would.
TEST (InstanceDisplay, AMidiProgramChangeIsLoadedByTheJobPageAndPlays)
{
    const ModuleFolder folder (fastTicks());
    auto plugin = startInstance (folder);
    PluginEffect& port = effectOf (*plugin);
    std::string screen;
    ASSERT_TRUE (lcdShowsWithin (port, { big ("Room A") }, screen)) << screen;
    // The first render after the first resume hears the program at once.
    EXPECT_NEAR (directTap (*plugin), 0.5, 1e-9);

    {
        EventLock::Scoped noTicks (port.controlThread()->lock());
        DisplayServer& display = *port.displayServer();
        sendMidi (*plugin, programChange (1));
        EXPECT_TRUE (display.hasPendingLoad());
        display.update (false); // posts the load
        display.update (false); // enters the job page
        EXPECT_EQ (display.currentMode(), DisplayMode::batch);
        EXPECT_TRUE (shows (lcdText (port), "  BatchMode")) << lcdText (port);
    }
    ASSERT_TRUE (lcdShowsWithin (port, { "  ProgMode", big ("Room B") }, screen)) << screen;
    EXPECT_TRUE (loadedAt (port, 1));
    // The new kernels reach the audio path while it plays: the first
    // renders after the load may still morph from the old ones.
    EXPECT_TRUE (eventually ([&] { return std::abs (directTap (*plugin) - 0.25) < 1e-9; }));
}

// A change back to the program playing, sent while a change to another
// waits, wins: the program playing is not the one that would play.
TEST (InstanceDisplay, AChangeBackToThePlayingProgramWinsOverAWaitingOne)
{
    const ModuleFolder folder (fastTicks());
    auto plugin = startInstance (folder);
    PluginEffect& port = effectOf (*plugin);
    std::string screen;
    ASSERT_TRUE (lcdShowsWithin (port, { big ("Room A") }, screen)) << screen;
    {
        EventLock::Scoped noTicks (port.controlThread()->lock());
        sendMidi (*plugin, programChange (1));
        sendMidi (*plugin, programChange (0));
    }
    EXPECT_TRUE (eventually ([&] { return port.displayServer()->batchLog().line (0).trim() == Text ("LOADING: 0"); }));
    EXPECT_TRUE (lcdShowsWithin (port, { "  ProgMode", big ("Room A") }, screen)) << screen;
    EXPECT_TRUE (loadedAt (port, 0));
    // Once the display is idle, a change to the program playing does nothing.
    EXPECT_FALSE (port.displayServer()->isLoadUnderWay());
    sendMidi (*plugin, programChange (0));
    EXPECT_FALSE (port.displayServer()->hasPendingLoad());
}

// A click event on the MAST soft key (the third slot of the last main row)
// takes the display to the master page.
TEST (InstanceDisplay, AClickEventThroughThePortReachesTheDisplay)
{
    const ModuleFolder folder (fastTicks());
    auto plugin = startInstance (folder);
    PluginEffect& port = effectOf (*plugin);
    std::string screen;
    ASSERT_TRUE (lcdShowsWithin (port, { "  ProgMode", " MAST " }, screen)) << screen;

    InputEvent click;
    click.kind = InputEvent::lcdClick;
    click.a = 22; // column
    click.b = 13; // row
    ASSERT_EQ (writeBytes (port, inputEventMessage, &click, sizeof click), 0);
    EXPECT_TRUE (lcdShowsWithin (port, { "  MasterMode" }, screen)) << screen;
}

// The program page publishes the library's browse tree; a chosen entry's
// name loads the program its number names.
TEST (InstanceDisplay, ABrowsedNameLoadsItsProgram)
{
    const ModuleFolder folder (fastTicks());
    auto plugin = startInstance (folder);
    PluginEffect& port = effectOf (*plugin);
    std::string screen;
    ASSERT_TRUE (lcdShowsWithin (port, { big ("Room A") }, screen)) << screen;
    int32_t size = 0;
    ASSERT_TRUE (eventually ([&] {
        return port.getPropertyLocked (browseRecordsMessage, 0, 0, nullptr, 0, size) == 0 && size > 0;
    }));

    BrowseRecord choice;
    std::strcpy (choice.name, "1 - Room B");
    ASSERT_EQ (writeBytes (port, browseChoiceMessage, &choice, sizeof choice), 0);
    EXPECT_TRUE (lcdShowsWithin (port, { "  ProgMode", big ("Room B") }, screen)) << screen;
    EXPECT_TRUE (loadedAt (port, 1));
}

// A state chunk that selects another program returns the display to the
// program page, which shows it.
TEST (InstanceDisplay, AStateChunkBringsBackTheProgramPage)
{
    const ModuleFolder folder (fastTicks());
    auto plugin = startInstance (folder);
    PluginEffect& port = effectOf (*plugin);
    std::string screen;
    ASSERT_TRUE (lcdShowsWithin (port, { big ("Room A") }, screen)) << screen;
    port.displayServer()->enterMode (DisplayMode::master);
    ASSERT_TRUE (lcdShowsWithin (port, { "  MasterMode" }, screen)) << screen;

    plugin_testing::selectProgram (*plugin, 1);
    EXPECT_TRUE (lcdShowsWithin (port, { "  ProgMode", big ("Room B") }, screen)) << screen;
}

// The load figure (get int 166, the program tick's share of real time) is 0
// at rest, before any audio and after a suspend, and answers the load
// while audio runs; the program page's "PRF:" shows it. A long impulse
// response makes the work measurable on any machine.
TEST (InstanceDisplay, TheLoadFigureAnswersWhileAudioRunsAndIsZeroAtRest)
{
    std::vector<plugin_testing::TestProgram> programs = plugin_testing::standardPrograms();
    programs[0].ir = plugin_testing::makeImpulseResponse (7, 4 * plugin_testing::testRate, 0.5);
    const ModuleFolder folder (fastTicks(), programs);
    auto plugin = startInstance (folder);
    PluginEffect& port = effectOf (*plugin);
    CountedRef<EngineRack> rack = port.rackRef();
    const auto figure = [&] {
        PropertyArgs first {0, 0};
        return rack->getInt (PropertyIds::loadFigure, &first);
    };
    std::string screen;
    ASSERT_TRUE (lcdShowsWithin (port, {"  ProgMode", "PRF:  0 %"}, screen)) << screen;
    EXPECT_EQ (figure(), 0);

    std::vector<float> in (256), left (256), right (256);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.25f * static_cast<float> ((i * 7919) % 17) / 17.0f;
    float* inputs[2] {in.data(), in.data()};
    float* outputs[2] {left.data(), right.data()};
    // The meters refresh every other blink of the clock while blocks come.
    EXPECT_TRUE (eventually ([&] {
        for (int32_t i = 0; i < 16; ++i)
            plugin->processReplacing (inputs, outputs, 256);
        return figure() > 0;
    }));
    const int32_t load = figure();
    EXPECT_GT (load, 0);
    EXPECT_LE (load, 100);
    const std::regex shown ("PRF: *[1-9][0-9]* %");
    EXPECT_TRUE (eventually ([&] {
        plugin->processReplacing (inputs, outputs, 256);
        EventLock::Scoped noTicks (port.controlThread()->lock());
        screen = lcdText (port);
        return std::regex_search (screen, shown);
    })) << screen;

    plugin->suspend();
    EXPECT_EQ (figure(), 0);
    EXPECT_TRUE (lcdShowsWithin (port, {"PRF:  0 %"}, screen)) << screen;
    plugin->close();
}

} // namespace instance_display_test
