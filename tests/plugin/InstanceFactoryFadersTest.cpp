// Every factory program as a user meets it in the panel: an instance on a
// copy of the built factory library and skin, each program loaded by a MIDI
// program change. The MIX strip under the LCD names the faders the program
// uses (label, value, unit under each fader) and shows "-" under the
// others; the values follow the host's moves and are what the program does
// (the level's dB is the gain the output gets, the rate the LFO's rate); a
// fader the program does not use falls back to 0; the program page shows
// the description whole. Expected texts come from the strip's format (five
// cells per field: the label upper-cased, the value with two decimals cut
// to five characters, the unit, each centred) and the program's numbers.
#include "core/properties/PropertyIds.h"
#include "display/DisplayMessages.h"
#include "display/DisplayModes.h"
#include "display/input/InputEventQueue.h"
#include "display/lcd/ScreenDump.h"
#include "plugin/ControlThread.h"
#include "plugin/PluginEffect.h"
#include "tests/plugin/InstanceTestSupport.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace instance_factory_faders_test
{

using plugin_testing::effectOf;
using plugin_testing::eventually;
using plugin_testing::FactoryFolder;

// ---- The strip's format ----

std::string centredIn5 (const std::string& text)
{
    const int blanks = (5 - static_cast<int> (text.size())) / 2;
    return blanks > 0 ? std::string (static_cast<size_t> (blanks), ' ') + text : text;
}

// Two decimals, cut to five characters, or to four when the fifth is the point.
std::string valueText (double value)
{
    char text[32];
    std::snprintf (text, sizeof text, "%.2f", value);
    std::string shown (text);
    if (shown.size() > 5)
        shown.resize (shown[4] == '.' ? 4 : 5);
    return centredIn5 (shown);
}

std::string rightTrimmed (std::string text)
{
    text.erase (text.find_last_not_of (' ') + 1);
    return text;
}

// The three rows of a field: label, value, unit.
struct Field
{
    std::string label, value, unit;
    bool operator== (const Field&) const = default;
};

std::ostream& operator<< (std::ostream& out, const Field& field)
{
    return out << "[" << field.label << "|" << field.value << "|" << field.unit << "]";
}

Field unnamedField() { return { centredIn5 ("-"), "", "" }; }

// ---- The LCD as the editor reads it (message 100104) ----

std::vector<std::string> lcdLines (PluginEffect& port)
{
    const LcdScreen& layout = port.displayServer()->screen();
    GlyphGrid grid;
    buildGlyphGrid (layout, grid);
    const int32_t expected = grid.total * static_cast<int32_t> (sizeof (double));
    int32_t size = -1;
    if (port.getPropertyLocked (lcdCellsMessage, 0, 0, grid.values.data(), expected, size) != 0 || size != expected)
        return {};
    std::vector<std::string> lines;
    std::istringstream text (decodeGlyphGrid (layout, grid));
    for (std::string line; std::getline (text, line);)
        lines.push_back (line);
    return lines;
}

// The eight fields of the strip: field i at column ceil(i x width / 8),
// one cell further from the fifth on.
std::vector<Field> strip (PluginEffect& port, const std::vector<std::string>& lines)
{
    const DisplayServer& display = *port.displayServer();
    const size_t first = static_cast<size_t> (display.rows());
    std::vector<Field> fields;
    if (lines.size() < first + 3)
        return fields;
    for (int32_t i = 0; i < 8; ++i)
    {
        const auto column = static_cast<size_t> (std::ceil (i * display.extraColumns() * 0.125) + (i > 3 ? 1 : 0));
        const auto cells = [&] (size_t row) { return rightTrimmed (lines[first + row].substr (column, 5)); };
        fields.push_back ({ cells (0), cells (1), cells (2) });
    }
    return fields;
}

std::string screenText (const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

bool shows (const std::vector<std::string>& lines, const std::string& text)
{
    return screenText (lines).find (text) != std::string::npos;
}

// A name in the big glyphs of the program page: one glyph every two cells.
std::string big (const std::string& name)
{
    std::string cells;
    for (const char c : name)
        cells += cells.empty() ? std::string (1, c) : std::string (" ") + c;
    return cells;
}

// ---- The programs ----

enum class Meaning
{
    none,
    level, // the convolved signal's gain, the host value, in dB
    rate,  // the LFO's rate in Hz
    blend  // the place between the small room (0) and the plate (1)
};

struct Program
{
    int32_t location;
    const char* name;
    const char* description;
    Meaning secondFader; // the first is every program's level
    bool kernelAtRest;   // the output's level can be read from one impulse
};

const Program programs[] = {
    { 0, "Small Room", "Small room: dark decay of 0.35 s", Meaning::none, true },
    { 1, "Bright Plate", "Bright plate: dense decay of 1 s", Meaning::none, true },
    { 2, "Swaying Room", "LFO sways a room dark to bright", Meaning::rate, false },
    { 3, "Level Room", "Plate when quiet, room when loud", Meaning::none, false },
    { 4, "Room Blend", "Blend: small room, dark, plate", Meaning::blend, true },
    { 5, "Chamber 44k", "Chamber at 44.1 kHz, resampled", Meaning::none, true },
};

class FactoryFaders : public testing::Test
{
protected:
    // Offline, as an export runs: every kernel a move makes is in place
    // before the audio that should hear it.
    void SetUp() override
    {
        host::HostSettings settings;
        settings.sampleRate = plugin_testing::testRate;
        settings.processLevel = vst::ProcessLevel::offline;
        plugin = plugin_testing::InProcessEntry::create (folder.options(), settings);
        plugin->open();
        plugin->setSampleRate (plugin_testing::testRate);
        plugin->setBlockSize (256);
        plugin->resume();
        port = &effectOf (*plugin);
    }

    void TearDown() override
    {
        if (plugin)
            plugin->close();
    }

    void load (int32_t location)
    {
        vst::MidiEvent event = plugin_testing::programChange (static_cast<uint8_t> (location));
        std::vector<uint8_t> bytes (16 + 8 * 2, 0);
        auto* list = reinterpret_cast<vst::EventList*> (bytes.data());
        list->count = 1;
        list->events[0] = reinterpret_cast<vst::Event*> (&event);
        EXPECT_EQ (plugin->processEvents (*list), 1);
    }

    // The eight fields for the faders' meanings at these host values.
    std::vector<Field> fieldsAt (const Meaning (&meanings)[8], const double (&hostValues)[8])
    {
        std::vector<Field> fields;
        for (size_t i = 0; i < 8; ++i)
            fields.push_back (fieldAt (meanings[i], hostValues[i]));
        return fields;
    }

    // Waits (a hang fails after a minute) for the program page of the
    // program with the strip showing the faders at these host values; the
    // screen is read while no control tick draws it, the expected fields
    // once the program has loaded.
    bool showsWithin (const Program& program, const Meaning (&meanings)[8], const double (&hostValues)[8],
                      std::vector<std::string>& last)
    {
        return eventually ([&] {
            {
                EventLock::Scoped noTicks (port->controlThread()->lock());
                last = lcdLines (*port);
            }
            return shows (last, "  ProgMode") && shows (last, big (program.name))
                   && strip (*port, last) == fieldsAt (meanings, hostValues);
        });
    }

    // What the strip shows and what it should, for a failure's message.
    std::string mismatch (const std::vector<std::string>& screen, const Meaning (&meanings)[8], const double (&hostValues)[8])
    {
        return "shows " + testing::PrintToString (strip (*port, screen)) + "\nwants "
               + testing::PrintToString (fieldsAt (meanings, hostValues)) + "\n" + screenText (screen);
    }

    // The shown value of a program's fader at the host value.
    Field fieldAt (Meaning meaning, double hostValue)
    {
        switch (meaning)
        {
            case Meaning::level:
                return { "LEVEL", valueText (20.0 * std::log10 (hostValue)), centredIn5 ("dB") };
            case Meaning::rate:
            {
                // The rate range the program's LFO 1 runs over.
                PropertyArgs lfo {0, 0};
                const double lo = port->rackRef()->getDouble (PropertyIds::lfoRateLo, &lfo);
                const double hi = port->rackRef()->getDouble (PropertyIds::lfoRateHi, &lfo);
                return { "RATE", valueText (lo + (hi - lo) * hostValue), centredIn5 ("Hz") };
            }
            case Meaning::blend:
                return { "BLEND", valueText (hostValue), "" };
            case Meaning::none:
                break;
        }
        return unnamedField();
    }

    // The left output where an impulse enters, after silence that outlasts
    // the longest response.
    double directTap()
    {
        constexpr size_t lead = 65536;
        std::vector<double> input (lead + 512, 0.0);
        input[lead] = 1.0;
        return plugin_testing::renderThrough (*plugin, input, host::BlockPattern::fixed (256)).at (0).at (lead);
    }

    FactoryFolder folder;
    std::unique_ptr<host::PluginHost> plugin;
    PluginEffect* port = nullptr;
};

TEST_F (FactoryFaders, EachProgramNamesTheFadersItUsesAndTheirValuesAreWhatItDoes)
{
    for (const Program& program : programs)
    {
        SCOPED_TRACE (program.name);
        const Meaning meanings[8] = { Meaning::level, program.secondFader };
        load (program.location);

        // As loaded: full level, the second fader in the middle.
        double hostValues[8] = { 1.0, 0.5 };
        std::vector<std::string> screen;
        ASSERT_TRUE (showsWithin (program, meanings, hostValues, screen)) << mismatch (screen, meanings, hostValues);
        EXPECT_TRUE (shows (screen, std::string ("DSC: ") + program.description)) << screenText (screen);
        EXPECT_LE (std::string (program.description).size(), 32u);
        if (program.secondFader == Meaning::rate)
        {
            PropertyArgs lfo {0, 0}; // its rate follows fader 2
            EXPECT_EQ (port->rackRef()->getText (PropertyIds::lfoRateSource, &lfo), Text ("MIX2"));
        }

        // Every fader moved by the host, the level last: the named ones stay
        // and show their new values; the others fall back to 0 and show "-"
        // still.
        const double moved[8] = { 0.5, 0.25, 0.75, 0.75, 0.75, 0.75, 0.75, 0.75 };
        for (int32_t i = 7; i > 0; --i)
        {
            plugin->setParameter (i, static_cast<float> (moved[i]));
            hostValues[i] = meanings[i] == Meaning::none ? 0.0 : moved[i];
            EXPECT_FLOAT_EQ (plugin->getParameter (i), static_cast<float> (hostValues[i])) << i;
        }
        ASSERT_TRUE (showsWithin (program, meanings, hostValues, screen)) << mismatch (screen, meanings, hostValues);
        const double fullTap = program.kernelAtRest ? directTap() : 0.0;
        plugin->setParameter (0, static_cast<float> (moved[0]));
        hostValues[0] = moved[0];
        ASSERT_TRUE (showsWithin (program, meanings, hostValues, screen)) << mismatch (screen, meanings, hostValues);
        // The host sees the same value and unit.
        EXPECT_EQ (plugin->getParameterDisplay (0), "-6.021");
        EXPECT_EQ (plugin->getParameterLabel (0), "dB");

        // The level shown is the gain the output gets.
        if (program.kernelAtRest)
        {
            const double ratio = directTap() / fullTap;
            EXPECT_NEAR (20.0 * std::log10 (ratio), std::stod (fieldAt (Meaning::level, hostValues[0]).value), 0.006)
                << "gain " << ratio;
        }
        // Back where the next program starts.
        for (int32_t i = 0; i < 2; ++i)
            plugin->setParameter (i, static_cast<float> (i == 0 ? 1.0 : 0.5));
    }
}

// Level Room's follower page, as the user meets it: the attack time its
// file gives (150000 microseconds) shows as 150 ms, and a 40 ms edit, a
// click on the field and a drag of the pointer as the panel sends them, is
// what the engine then holds (40000, property 114) and what the host's
// state chunk saves.
TEST_F (FactoryFaders, LevelRoomsFollowerPageShowsTheFilesTimesAndStoresAnEditAsShown)
{
    load (3);
    std::vector<std::string> screen;
    const auto showsWithinTime = [&] (const std::vector<std::string>& texts) {
        return eventually ([&] {
            {
                EventLock::Scoped noTicks (port->controlThread()->lock());
                screen = lcdLines (*port);
            }
            for (const std::string& text : texts)
                if (! shows (screen, text))
                    return false;
            return true;
        });
    };
    ASSERT_TRUE (showsWithinTime ({ "  ProgMode", big ("Level Room") })) << screenText (screen);
    port->displayServer()->enterMode (DisplayMode::evfs);
    ASSERT_TRUE (showsWithinTime ({ "Att Min:      150 ms", "Att Max:      150 ms", "Rel Min:      150 ms" })) << screenText (screen);

    // The press on the field starts a drag; 15 pixels down and 4 left move
    // its place by 15 x 0.012 + 4 x 0.0012 from 149 / 599 (150 ms of 1 to
    // 600), to 39.3 ms, shown as 40.
    const auto pointAt = [&] (int32_t x, int32_t y, bool pressed) {
        PointerRecord pointer {x, y, uint8_t (pressed ? 1 : 0)};
        ASSERT_EQ (port->setPropertyLocked (pointerMessage, 0, 0, &pointer, sizeof pointer), 0);
    };
    pointAt (300, 100, true);
    InputEvent press;
    press.kind = InputEvent::lcdClick;
    press.a = 15; // the attack minimum's cells, row 3 from column 14
    press.b = 3;
    press.c = 300;
    press.d = 100;
    ASSERT_EQ (port->setPropertyLocked (inputEventMessage, 0, 0, &press, sizeof press), 0);
    ASSERT_TRUE (eventually ([&] { return port->displayServer()->inputQueue().size() == 0; }));
    {
        EventLock::Scoped updateDone (port->controlThread()->lock()); // the update that took the press has ended
    }
    pointAt (296, 115, true);
    PropertyArgs follower {0, 0};
    ASSERT_TRUE (eventually ([&] { return port->rackRef()->getLong (PropertyIds::evfMinAttack, &follower) == 40000; }))
        << port->rackRef()->getLong (PropertyIds::evfMinAttack, &follower);
    pointAt (296, 115, false);
    EXPECT_TRUE (showsWithinTime ({ "Att Min:      40 ms", "Att Max:      150 ms" })) << screenText (screen);
    const std::vector<uint8_t> chunk = plugin->getChunk (false);
    const std::string text (chunk.begin(), chunk.end());
    EXPECT_NE (text.find ("<MINATTACK> 40000 </MINATTACK>"), std::string::npos) << text;
}

} // namespace instance_factory_faders_test
