// DisplayHarness: the display server run headless, as text. The server has
// no job thread and runs on a FakeRack and a FakePort with a fixed blink
// phase (on) and a 58 x 14 screen (58 x 10 with the compact option). A test
// scripts the rack, queues the panel's input, runs updates and job passes
// and reads the screen as text and glyph maps, the rack's write log, the
// port's messages and the host callback's codes.
// Golden screens: runGolden reads a text file of rack answers, steps and
// the expected screen (format below) and returns both screens to compare.
// Threads: one test thread.
#pragma once

#include "display/DisplayServer.h"
#include "tests/display/support/FakePort.h"
#include "tests/display/support/FakeRack.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A skin model read from the text of a ROM.XML (written to a temporary
// folder and read back); an empty text gives the default skin.
CountedRef<SkinModel> makeSkinFromText (const std::string& romXml);

// The flag bytes of a program-button event.
struct ProgramButtonFlags
{
    bool memory = false;        // byte 12
    bool everySecond = false;   // byte 13: press and release both arrive
    bool gainNoMemory = false;  // byte 14
    bool latestOnly = false;    // byte 15: a stepped slider
};

class DisplayHarness
{
public:
    struct Options
    {
        bool compact = false;       // 58 x 10 instead of 58 x 14
        std::string romXml;         // a skin text; empty: the default skin (or the compact GLOBAL)
        int32_t engines = 1;
        bool withPort = true;
        bool withHostContext = true; // a null context: no callback is ever made
        DisplayPort* port = nullptr; // another port in place of the harness's FakePort (with withPort)
        LcdScreen::DaysClock days = nullptr; // the server's clock; null: a fixed time in the blink's on phase
    };

    DisplayHarness();
    explicit DisplayHarness (Options options);
    ~DisplayHarness();
    DisplayHarness (const DisplayHarness&) = delete;
    DisplayHarness& operator= (const DisplayHarness&) = delete;

    // Script the rack before the first use of the server: construction reads it.
    FakeRack& rack() { return *fakeRack; }
    FakePort& port() { return *fakePort; }
    InputEventQueue& queue() { return *inputQueue; }
    DisplayServer& server(); // built on first use

    // ---- Input ----
    // press: the number the editor gives a press, in its click and its pointer.
    void click (int32_t column, int32_t row, int32_t x = 0, int32_t y = 0, uint8_t press = 0);
    void pointer (int32_t x, int32_t y, bool held, uint8_t press = 0); // what the port answers for 100101
    void keys (const std::string& typed);             // one key event per byte
    void knob (int32_t parameter, double value);      // a host knob, bipolar, as controls 0-2 see it
    void toggle (bool fromKickButton);
    void programButton (int32_t value, int32_t selectionRow = 0, ProgramButtonFlags flags = {});
    void extraButton (int32_t which);
    void wheel (int32_t distance);

    // ---- Steps ----
    void update (bool editorOpen = true);
    void runJobPass();
    // Leaves the boot page (editor closed, boot finished, full pages) and
    // enters the program page, so a test starts on an ordinary page.
    void leaveBoot();

    // ---- Output ----
    std::string dump();      // dumpText of the screen
    std::string maps();      // dumpMaps
    std::string row (int32_t index);       // one line of dump() without its '\n'
    std::string mapRow (int32_t index);
    const std::vector<int32_t>& callbacks() const { return callbackCodes; }

    // ---- Golden screens ----
    // A golden file: '#' lines are comments; rack answers, one per line,
    //   bool|int|long|short|double <id> [@<first>[,<second>]] : <values separated by blanks>
    //   text <id> [@<first>[,<second>]] : <one text, to the line's end>   (lines for one key append)
    // library locations (all the lines so far replace the fake's locations
    // at the next step),
    //   location <number> : <name> [| <category 0> [| <category 1> [| <category 2>]]]
    // the MIDI map's slots (the map has eight slots once one is given), the
    // rack's information text and the first engine's folder list count,
    //   midi <slot> : <learning 0|1> <status> <controller> <channel + 1> <last value>
    //   info : <text>
    //   folders : <count>
    // "compact" on a line of its own: the 58 x 10 screen, which the harness
    // must be built with (goldenIsCompact tells),
    // then steps, in order:
    //   update open | update closed | job | load <n> | mode <n> | leave boot
    //   | click <column> <row> (taken by the next update) | knob <parameter> <bipolar value>
    // and the expected screen: "screen" followed by one "|...|" line per
    // row, and optionally "maps" followed by the maps the same way.
    struct Golden
    {
        std::string expectedText;
        std::string actualText;
        std::string expectedMaps; // empty when the file gives none
        std::string actualMaps;
        std::string error;        // a malformed file
    };
    static Golden runGolden (const std::string& path);
    static bool goldenIsCompact (const std::string& path);
    // The same on a harness the caller made (and keeps, to look further).
    static Golden runGolden (const std::string& path, DisplayHarness& harness);

private:
    static void recordCallback (void* context, int32_t code);

    Options options;
    std::unique_ptr<FakeRack> fakeRack;
    std::unique_ptr<FakePort> fakePort;
    CountedRef<InputEventQueue> inputQueue;
    HostCallbackCell callbackCell {&DisplayHarness::recordCallback};
    std::vector<int32_t> callbackCodes;
    std::unique_ptr<DisplayServer> displayServer;
};
