/*
 * Both pages set up the selector in enter, then repaint and handle clicks in draw, where EXIT asks
 * for the master page through pageRequest. The stress test's enter fills two fields from the
 * period and cycle kept in the server; its draw copies the fields back, counts down and, when the
 * count runs out, has postNextLoad choose and post a program load.
 */
#include "display/pages/AboutPage.h"

#include "display/DisplayPropertyIds.h"
#include "display/DisplayServer.h"
#include "display/pages/PageHelpers.h"

#include <vector>

namespace
{

using display_property_ids::nameId; // get text
using display_property_ids::currentProgramId; // get int
using display_property_ids::nextLocationId; // get int (from, step)

// The title's 48 columns end before the EXIT button at column 50.
constexpr int32_t aboutTitleWidth = 48;
// From column 12, 32 characters reach column 43.
constexpr int32_t statusWidth = 32;
// List positions of the two fields; enter and draw must look them up by the same numbers, below
// the item count given to build.
constexpr int32_t periodField = 0;
constexpr int32_t cycleField = 1;

// A field's whole number (truncated), within the int32 range.
int32_t wholeValue (double value)
{
    // Written as a negated test so that NaN is caught too and gives INT32_MIN; casting NaN or an
    // out-of-range double to int32 is undefined. 2.9 gives 2, -2.9 gives -2.
    if (! (value > -2147483648.0))
        return INT32_MIN;
    return value < 2147483647.0 ? static_cast<int32_t> (value) : INT32_MAX;
}

} // namespace

// ---- About ----

std::span<const Text> AboutPage::creditLines()
{
    // Built on the first call and kept until the program ends, so the returned span stays valid.
    static const std::vector<Text> lines = [] {
        std::vector<Text> list;
        for (const char* line : {"Zorvan convolution effect - made by its team:",
                                 "  convolution engines ..... the engine group",
                                 "  modulation and programs . the program group",
                                 "  library and packages .... the library group",
                                 "  display and editor ...... the panel group",
                                 "  plug-in shell and host .. the host group",
                                 "  factory library ......... the sound group",
                                 "  testing ................. every engineer",
                                 "Thanks to everyone who tried the early builds."})
            list.emplace_back (line);
        return list;
    }();
    return lines;
}

void AboutPage::enter (DisplayServer& server, PageCycle&)
{
    server.selector().build (0, ControlBank::first, Selection::inactive, -1);
}

void AboutPage::draw (DisplayServer& server, PageCycle& cycle)
{
    LcdScreen& screen = server.screen();
    screen.printAt (fittedText (Text ("  AboutPage      ") + productText + " " + versionText, aboutTitleWidth), 0, 0, GlyphMap::smallInverse,
                    0, Wrap::no);
    if (server.drawButton (50, 0, Text ("  EXIT  "), cycle.clickColumn, cycle.clickRow))
        cycle.pageRequest = "MAST";
    // The nine lines take rows 1 to 9, below the title.
    int32_t row = 1;
    for (const Text& line : creditLines())
        screen.printAt (line, 0, row++, GlyphMap::smallNormal, 0, Wrap::no);
}

// ---- Stress test ----

void StressTestPage::enter (DisplayServer& server, PageCycle&)
{
    LcdScreen& screen = server.screen();
    // These captions are printed here alone, so draw must leave columns 0 to 7 of rows 1 to 3 as
    // they are.
    screen.printAt (Text ("Current:"), 0, 1, GlyphMap::smallNormal, 0, Wrap::no);
    screen.printAt (Text ("Period :"), 0, 2, GlyphMap::smallNormal, 0, Wrap::no);
    screen.printAt (Text ("Cycle  :"), 0, 3, GlyphMap::smallNormal, 0, Wrap::no);

    LcdSelectorList& list = server.selector();
    list.build (2, ControlBank::second, Selection::active, GlyphMap::smallInverse);
    // The bounds do not clip the values set here: a cycle of 2000 stands
    // until the field is moved.
    if (const CountedRef<LcdValueField> field = list.itemAt (periodField))
    {
        field->init (12, 2, 7, Text (""), true, -1);
        field->setRange (1.0, maxPeriod, server.stressPeriod);
    }
    if (const CountedRef<LcdValueField> field = list.itemAt (cycleField))
    {
        field->init (12, 3, 7, Text (""), true, -1);
        field->setRange (1.0, maxCycle, server.stressCycle);
    }
}

void StressTestPage::draw (DisplayServer& server, PageCycle& cycle)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    screen.printAt (fittedText (Text ("  TestMode: Stress"), aboutTitleWidth), 0, 0, GlyphMap::smallInverse, 0, Wrap::no);
    LcdSelectorList& list = server.selector();
    list.click (cycle.clickColumn, cycle.clickRow, server.pointerHeld);
    list.refresh();

    const int32_t current = rack.getInt (currentProgramId, nullptr);
    screen.printAt (firstCharacters (Text (current) + "/" + rack.getText (nameId, nullptr), statusWidth), 12, 1, GlyphMap::smallNormal, 0,
                    Wrap::no);

    // The fields lead: while they exist, each draw overwrites the server's period and cycle. A new
    // period counts only from the next reload of the countdown.
    if (const CountedRef<LcdValueField> field = list.itemAt (periodField))
        server.stressPeriod = wholeValue (field->value());
    if (const CountedRef<LcdValueField> field = list.itemAt (cycleField))
        server.stressCycle = wholeValue (field->value());

    // With period 3 the count is set to 3 and the third update after that loads; a period of 1
    // loads on each update.
    --server.stressCountdown;
    if (server.stressCountdown <= 0)
    {
        server.stressCountdown = server.stressPeriod;
        postNextLoad (server, cycle, current);
    }

    if (server.drawButton (50, 0, Text ("  EXIT  "), cycle.clickColumn, cycle.clickRow))
        cycle.pageRequest = "MAST";
}

void StressTestPage::postNextLoad (DisplayServer& server, PageCycle& cycle, int32_t currentProgram)
{
    int32_t from = steppedNumber (currentProgram, 1);
    // Past the cycle the search restarts at 1: with a cycle of 400, 401 becomes 1. This holds the
    // starting point to the cycle, not the location the rack answers.
    if (from > server.stressCycle)
        from = 1;
    PropertyArgs next {from, 1};
    // Whatever the engines answer is loaded, as a user's load would be.
    const int32_t program = server.rack().getInt (nextLocationId, &next);
    postProgramLoad (server, cycle, program, "TEST");
}
