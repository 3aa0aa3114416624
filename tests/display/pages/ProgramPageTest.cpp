// The program page: both layouts' buttons and switches, loads from the
// number field and the list, the user controls, the scroll column and the
// browse tree posted on entry.
#include "display/DisplayServer.h"
#include "display/pages/ProgramPage.h"
#include "tests/display/pages/PageTestSupport.h"
#include "tests/display/support/DisplayHarness.h"

#include <gtest/gtest.h>

#include <climits>

namespace program_page_test
{

using namespace page_test_support;

// The five key and value pairs a load of program 12 posts, in posting order. NEWPROGRAM sits at
// index 2, so tests for another program copy this list and replace expected[2].second; moving an
// entry here would break them.
const JobEntries loadOf12 {{"LOADED", "LOADED:"}, {"LOADING", "LOADING:"}, {"NEWPROGRAM", "12"}, {"ACTION", "PROG"}, {"NEXTSTEP", "READPROGRAM"}};

// The program page entered after the boot, on program 12 named "Warm Pad"
// (the number field at column 16, rows 2 and 3).
void enterOnProgram12 (DisplayHarness& harness)
{
    // The answers must be in place before the boot is left, because that step already enters and
    // draws the page. The writes are cleared afterwards so that a test counts just what its own
    // clicks and keys cause.
    harness.rack().answerInt (67, {12});
    harness.rack().answerText (56, {"Warm Pad"});
    harness.leaveBoot();
    harness.rack().clearWrites();
}

void switchToListLayout (DisplayHarness& harness)
{
    // Column 55 is the first cell of the three-cell layout button at columns 55 to 57. On return
    // the harness shows the list layout and the recorded writes are empty.
    harness.click (55, 0);
    harness.update(); // " L " asks for the entry again
    harness.update(); // the entry and the list layout
    harness.rack().clearWrites();
}

ProgramPage& programPage (DisplayHarness& harness)
{
    // The reference cast throws if another kind of page is installed for this mode, so a wrong
    // setup fails here and not in a later check. The page belongs to the server, so the reference
    // is good no longer than the harness.
    return dynamic_cast<ProgramPage&> (harness.server().pages().page (DisplayMode::program));
}

TEST (ProgramPage, OnACompactScreenTheViewShowsOnlyTheNameFieldFlagsDescriptionRateAndReloadFromRowZero)
{
    DisplayHarness::Options options;
    options.compact = true;
    DisplayHarness harness (options);
    harness.rack().answerText (56, {"Hall"});
    harness.rack().answerInt (67, {7});
    harness.rack().answerBool (2, {true});
    harness.rack().answerText (64, {"Big"});
    // Property 28 is the vectors' own rate, 29 the converted rate and 44 the host's. With 48000 in
    // all three the line shows a conversion but no off-rate marker after it.
    harness.rack().answerLong (28, {48000});
    harness.rack().answerLong (29, {48000});
    harness.rack().answerInt (44, {48000});
    harness.rack().answerBool (25, {true}); // would show NODROP on a full screen
    harness.leaveBoot();
    harness.update();
    // The name and field from row 0; RELOAD keeps its place on row 1.
    EXPECT_EQ (harness.row (0), std::string ("H a l l 7").append (49, ' '));
    // Each letter of the name takes two cells, so the four letters of "Hall" put the number field
    // at column 8. The field is two rows high, and this row shows its lower half there.
    EXPECT_EQ (harness.row (1), std::string ("        k").append (41, ' ').append (" RELOAD "));
    EXPECT_EQ (harness.row (2), std::string (58, ' '));
    // On a full screen the description is on row 5 and the rate on row 6. Here both stand two rows
    // higher, as the name and the number field do.
    EXPECT_EQ (harness.row (3), std::string ("DSC: Big").append (50, ' '));
    EXPECT_EQ (harness.row (4), std::string ("FRT: 48000 Hz -> 48000 Hz").append (33, ' '));
    for (int32_t row = 5; row < 10; ++row)
        EXPECT_EQ (harness.row (row), std::string (58, ' ')) << row;

    // The number field still loads, though the page ends before its other controls.
    harness.click (9, 1);
    // Column 9 on row 1 lies in the lower half of the field. The job then carries 9 and not 79,
    // which shows that the typed digit replaces the old 7 instead of following it.
    harness.keys ("9\r");
    harness.update();
    EXPECT_EQ (postedJob (harness.rack()),
               (JobEntries {{"LOADED", "LOADED:"}, {"LOADING", "LOADING:"}, {"NEWPROGRAM", "9"}, {"ACTION", "PROG"}, {"NEXTSTEP", "READPROGRAM"}}));
}

// Crosses both layouts with the current number, 12, and a different one, 57. The single
// combination that must stay quiet is typing 12 in the list layout; in the view layout the same
// keys load program 12 again.
TEST (ProgramPage, TypingTheCurrentNumberReloadsInTheViewLayoutAndDoesNothingInTheListLayout)
{
    struct Case
    {
        bool listLayout;
        const char* typed;
        bool loads;
    };
    for (const Case& c : {Case {false, "12\r", true}, Case {false, "57\r", true}, Case {true, "12\r", false}, Case {true, "57\r", true}})
    {
        DisplayHarness harness;
        enterOnProgram12 (harness);
        if (c.listLayout)
            switchToListLayout (harness);
        harness.click (16, 3); // the field's box is two rows high
        harness.keys (c.typed);
        harness.update();
        const std::string label = std::string (c.listLayout ? "list " : "view ") + c.typed;
        if (! c.loads)
        {
            EXPECT_TRUE (postedJob (harness.rack()).empty()) << label;
            // With nothing to load, no job page may be requested either, so the next mode has to
            // remain the program page.
            EXPECT_EQ (harness.server().nextMode(), DisplayMode::program) << label;
            continue;
        }
        JobEntries expected = loadOf12;
        // Takes the two digits and drops the carriage return. This relies on each typed number in
        // the table having exactly two digits.
        expected[2].second = std::string (c.typed, 2);
        EXPECT_EQ (postedJob (harness.rack()), expected) << label;
        EXPECT_EQ (harness.server().nextMode(), DisplayMode::batch) << label;
        EXPECT_EQ (harness.callbacks().back(), HostCallbackCode::programLoadPosted) << label;
        // std::stoi stops at the carriage return, so "57\r" gives 57, the number the list page
        // must start from.
        EXPECT_EQ (harness.server().listPageListStart, std::stoi (c.typed)) << "the list page opens at the loaded program";
    }
}

// Reload differs from a typed load just in its last entry, READPROGRAM_2 in place of READPROGRAM.
// Save posts three entries and names no program. Both lead to the job page.
TEST (ProgramPage, ReloadAndSavePostTheirJobs)
{
    struct Case
    {
        int32_t column;
        int32_t row;
        JobEntries job;
    };
    const Case cases[] {
        {50, 1, {{"LOADED", "LOADED:"}, {"LOADING", "LOADING:"}, {"NEWPROGRAM", "12"}, {"ACTION", "PROG"}, {"NEXTSTEP", "READPROGRAM_2"}}},
        {40, 1, {{"SAVING", "SAVING..."}, {"ACTION", "PROG"}, {"NEXTSTEP", "SAVEPROGRAM"}}},
    };
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        enterOnProgram12 (harness);
        harness.click (c.column, c.row);
        harness.update();
        EXPECT_EQ (postedJob (harness.rack()), c.job) << c.column;
        EXPECT_EQ (harness.server().nextMode(), DisplayMode::batch);
        // The typed load in the test above does report programLoadPosted to the host. These two
        // buttons must not, so the callback list has to stay empty.
        EXPECT_TRUE (harness.callbacks().empty()) << "a reload or save is no program load from the page";
    }
}

TEST (ProgramPage, TheSwitchesWriteTheNegationAndEconomyRestartsTheOptimisation)
{
    DisplayHarness harness;
    harness.rack().answerBool (23, {true});
    harness.rack().answerBool (258, {false});
    enterOnProgram12 (harness);
    // A two-state button starts with a marker cell, a dot while its setting is on and a blank
    // while it is off. Property 23 is on here and shows the dot; 258 is off and shows none.
    EXPECT_EQ (cells (harness, 2, 40, 8), ".NORMAL ");
    EXPECT_EQ (cells (harness, 2, 50, 8), " BYPASS ");
    // Each click gets its own update, so the page handles the two one after the other and the
    // order of the writes below is certain. Column 56 is the last letter of BYPASS, since the text
    // starts one cell after the marker at column 50.
    harness.click (41, 2);
    harness.update();
    harness.click (56, 2);
    harness.update();
    // 23 was on and is written as 0; 258 was off and is written as 1. The write of -1 to property
    // 50 belongs to the first switch and comes straight after it, before anything from the second
    // click.
    EXPECT_EQ (settingWrites (harness.rack()), (std::vector<std::string> {"setBool 23 0", "setShort 50 -1", "setBool 258 1"}));
}

// Runs the four combinations of properties 25 and 35, of which just 25 on with 35 off shows the
// button. Property 24 is the switch itself, so it stays off in the table and is tried on at the
// end.
TEST (ProgramPage, NoDropShowsOnlyInThreadedBlockModeWithoutGhostMode)
{
    struct Case
    {
        bool threadedBlocks;
        bool ghostMode;
        bool shown;
    };
    for (const Case& c : {Case {true, false, true}, Case {true, true, false}, Case {false, false, false}, Case {false, true, false}})
    {
        DisplayHarness harness;
        harness.rack().answerBool (25, {c.threadedBlocks});
        harness.rack().answerBool (35, {c.ghostMode});
        harness.rack().answerBool (24, {false});
        enterOnProgram12 (harness);
        EXPECT_EQ (cells (harness, 3, 40, 8), c.shown ? " NODROP " : "        ") << c.threadedBlocks << c.ghostMode;
        harness.click (42, 3);
        harness.update();
        // The click lands on the button's cells whether it is drawn or not. A hidden button must
        // therefore also be dead: one write of property 24 when shown, none when hidden.
        EXPECT_EQ (harness.rack().writesOf ("setBool", 24).size(), c.shown ? 1u : 0u);
    }
    DisplayHarness harness;
    harness.rack().answerBool (25, {true});
    harness.rack().answerBool (24, {true});
    enterOnProgram12 (harness);
    EXPECT_EQ (cells (harness, 3, 40, 8), ".NORMAL ");
}

TEST (ProgramPage, TheLayoutButtonsSwitchAndRunTheEntryAgain)
{
    DisplayHarness harness;
    enterOnProgram12 (harness);
    // The reference is taken before the switch and used after both entries, so it follows one page
    // object whose layout flag has to outlive being entered again.
    ProgramPage& page = programPage (harness);
    ASSERT_TRUE (page.showsViewLayout());
    // Leaving the boot has already posted at least one header, so the checks compare with this
    // count instead of a fixed number. Each layout switch must add exactly one.
    const size_t headers = harness.port().browseHeaders.size();
    switchToListLayout (harness);
    EXPECT_FALSE (page.showsViewLayout());
    EXPECT_EQ (harness.port().browseHeaders.size(), headers + 1) << "the entry posted the browse tree again";
    EXPECT_EQ (cells (harness, 0, 55, 3), " V ");
    EXPECT_EQ (cells (harness, 3, 40, 8), "        ") << "the entry cleared the view's buttons";
    harness.click (56, 0);
    harness.update();
    harness.update();
    EXPECT_TRUE (page.showsViewLayout());
    EXPECT_EQ (harness.port().browseHeaders.size(), headers + 2);
    EXPECT_EQ (cells (harness, 0, 55, 3), " L ");
    EXPECT_EQ (harness.server().nextMode(), DisplayMode::program) << "the layout survives, the page stays";
}

// Eight visible PRMs driving controls 1 to 8, except PRM 6 whose PRELABEL
// names none.
void scriptUserControls (FakeRack& rack)
{
    // PRM n gets PRELABEL n + 1, which drives control n: PRM 0 has "1" and control 0. PRM 6 gets
    // "x", which is no number, so control 6 has no PRM. The value 0.5 is where each drag starts.
    for (int32_t prm = 0; prm < 8; ++prm)
    {
        rack.answerBool (196, {true}, prm);
        rack.answerText (197, {prm == 6 ? "x" : std::to_string (prm + 1)}, prm);
        rack.answerText (198, {std::string ("P").append (std::to_string (prm))}, prm);
        rack.answerDouble (193, {0.5}, prm);
    }
}

// The control follows from row and column: the row less 9, plus 4 from column 29 on. Column 40 on
// row 10 gives 1 + 4 = 5. On row 11 it gives 6, the control without a PRM, so that click must
// select and drag nothing. Columns 28 and 29 test both sides of the border.
TEST (ProgramPage, AClickOnAControlRowSelectsItsControlAndAHeldPointerDragsIt)
{
    struct Case
    {
        int32_t column;
        int32_t row;
        int32_t control; // -1: no control, no drag
    };
    // Rows 9 to 12 hold controls 0 to 3, from column 29 controls 4 to 7.
    for (const Case& c : {Case {3, 9, 0}, Case {28, 12, 3}, Case {29, 9, 4}, Case {40, 10, 5}, Case {40, 11, -1}})
    {
        DisplayHarness harness;
        scriptUserControls (harness.rack());
        enterOnProgram12 (harness);
        // The pointer's present place is set before the click, which carries its own start point,
        // y 200. The update then sees 200 - 190 = 10 pixels of upward movement in a single pass.
        harness.pointer (100, 190, true); // the pointer moved 10 pixels up from the click
        harness.click (c.column, c.row, 100, 200);
        harness.update();
        const auto drags = harness.rack().writesOf ("setDouble", 193);
        if (c.control < 0)
        {
            EXPECT_EQ (harness.server().selectedControl, -1) << c.column << "," << c.row;
            EXPECT_TRUE (drags.empty());
            continue;
        }
        EXPECT_EQ (harness.server().selectedControl, c.control) << c.column << "," << c.row;
        ASSERT_EQ (drags.size(), 1u);
        // The written index equals the control number just because the script pairs PRM n with
        // control n.
        EXPECT_EQ (drags[0].first, c.control);
        // Each pixel upwards adds 0.012, so ten pixels take the value from 0.5 to 0.62. The small
        // tolerance covers the rounding of the floating-point sum.
        EXPECT_NEAR (drags[0].number, 0.5 + 10 * 0.012, 1e-12);
        // The cell looked at is the third of the row's half: column 2 on the left, 29 + 2 = 31 on
        // the right. In the map '1' is inverse and '0' plain.
        EXPECT_EQ (harness.mapRow (c.row)[c.control < 4 ? 2 : 31], '1') << "the held row is highlighted";

        harness.pointer (100, 190, false); // let go: no more drag, no highlight
        harness.update();
        EXPECT_EQ (harness.rack().writesOf ("setDouble", 193).size(), 1u);
        EXPECT_EQ (harness.mapRow (c.row)[c.control < 4 ? 2 : 31], '0');
    }
}

// Converted vectors show both rates; vectors that were not converted
// (property 29 answers -1) show their own rate only, never "-1 Hz". The
// marker blinks while the rate they play at is not the host's.
TEST (ProgramPage, TheRateLineShowsAConversionOnlyWhenOneHappenedAndTheMarkerAnOffRate)
{
    struct Case
    {
        int32_t converted;
        int32_t host;
        const char* line;
        bool marker;
    };
    // The rate that counts for the marker is the converted one if there is one, otherwise the
    // vectors' own 44100. So 48000 against a host at 96000 is marked, and so is an unconverted
    // 44100 against 48000, while equal rates are not.
    for (const Case& c : {Case {48000, 48000, "FRT: 44100 Hz -> 48000 Hz", false}, Case {48000, 96000, "FRT: 44100 Hz -> 48000 Hz", true},
                          Case {-1, 44100, "FRT: 44100 Hz", false}, Case {-1, 48000, "FRT: 44100 Hz", true}})
    {
        SCOPED_TRACE (c.line);
        DisplayHarness harness;
        harness.rack().answerLong (28, {44100});
        harness.rack().answerLong (29, {c.converted});
        harness.rack().answerInt (44, {c.host});
        enterOnProgram12 (harness);
        const std::string line (c.line);
        // Reads three cells past the line, so an unwanted marker is found as surely as a missing
        // one.
        EXPECT_EQ (cells (harness, 6, 0, static_cast<int32_t> (line.size()) + 3), line + (c.marker ? " <-" : "   ")) << c.host;
        // One cell after the line is blank and the next holds the '<', hence size + 1: column 14
        // for "FRT: 44100 Hz". In the map 'a' is a blinking plain cell.
        EXPECT_EQ (harness.mapRow (6)[line.size() + 1], c.marker ? 'a' : '0') << "blinking";
    }
}

// Builds locations 0, 10, 20 and so on, each named after its number. The gaps make it visible that
// the list steps over occupied locations and not over plain numbers.
std::vector<FakeRack::Location> locationsEveryTen (int32_t count)
{
    std::vector<FakeRack::Location> locations;
    for (int32_t i = 0; i < count; ++i)
        locations.push_back ({i * 10, std::string ("P").append (std::to_string (i * 10)), {}});
    return locations;
}

// With 30 locations the numbers run from 0 to 290. Five occupied locations down from 0 is 50, not
// 5, and the twelfth row then shows 50 + 11 * 10 = 160.
TEST (ProgramPage, TheScrollColumnMovesTheListByFiveOccupiedLocationsPerClick)
{
    DisplayHarness harness;
    harness.rack().setLocations (locationsEveryTen (30));
    enterOnProgram12 (harness);
    switchToListLayout (harness);
    ProgramPage& page = programPage (harness);
    EXPECT_EQ (page.listNumber (0), 0);
    harness.click (36, 12); // the down arrow
    harness.update();
    EXPECT_EQ (harness.server().programListStart, 50);
    EXPECT_EQ (page.listNumber (0), 50);
    EXPECT_EQ (page.listNumber (11), 160);
    // List row 0 is drawn on screen row 1, one lower than its index. The number and name take 8
    // cells and the rest of the 21 must be blank.
    EXPECT_EQ (cells (harness, 1, 37, 21), std::string (" 50  P50").append (13, ' '));
    harness.click (36, 1); // the up arrow, twice: wraps below location 0
    harness.update();
    harness.click (36, 1);
    harness.update();
    // The first click up goes from 50 back to 0. The second passes 290, 280, 270 and 260 and stops
    // at 250, the fifth location back from the start.
    EXPECT_EQ (harness.server().programListStart, 250);
    EXPECT_EQ (page.listNumber (4), 290);
    EXPECT_EQ (page.listNumber (5), 0) << "the list runs on over the library's end";
}

TEST (ProgramPage, AShortListFillsFewerRowsAndItsUnfilledRowsLoadNothing)
{
    DisplayHarness harness;
    harness.rack().setLocations ({{3, "Small Room", {}}, {57, "Plate", {}}});
    enterOnProgram12 (harness);
    switchToListLayout (harness);
    ProgramPage& page = programPage (harness);
    EXPECT_EQ (page.listNumber (0), 3);
    EXPECT_EQ (page.listNumber (1), 57);
    // The list runs on from its end to its start, but stops as soon as its first number would come
    // round again. With just two locations the third row therefore has no number, which reads as
    // -1.
    EXPECT_EQ (page.listNumber (2), -1);
    EXPECT_EQ (cells (harness, 3, 37, 21), std::string (21, ' '));
    // Screen row 3 is list row 2, whose number is -1. The click must be dropped and not turned
    // into a load of program -1.
    harness.click (45, 3); // a row never filled
    harness.update();
    EXPECT_TRUE (postedJob (harness.rack()).empty());
    harness.click (45, 1); // Small Room
    harness.update();
    JobEntries expected = loadOf12;
    expected[2].second = "3";
    EXPECT_EQ (postedJob (harness.rack()), expected);
}

TEST (ProgramPage, ListNumbersAtTheInt32LimitsNeitherOverflowNorStopTheList)
{
    DisplayHarness harness;
    // The search for an occupied location is answered with the largest int32_t value, so going on
    // to the next number must not add one to it.
    harness.rack().answerInt (168, {INT32_MAX});
    harness.rack().answerText (167, {"Edge"});
    enterOnProgram12 (harness);
    switchToListLayout (harness);
    EXPECT_EQ (programPage (harness).listNumber (0), INT32_MAX);
    EXPECT_EQ (programPage (harness).listNumber (1), -1) << "the same number again: the list has wrapped";
    // The ten digits are wider than the usual number column. They are shown whole and push the
    // name to the right, where "Edge" still fits the 21 cells.
    EXPECT_EQ (cells (harness, 1, 37, 21), "2147483647 Edge      ");
    harness.click (36, 12);
    harness.update();
    EXPECT_EQ (harness.server().programListStart, INT32_MAX);
}

TEST (ProgramPage, LongNamesAndDescriptionsAreCutToTheirCells)
{
    DisplayHarness harness;
    harness.rack().answerText (56, {"A name far longer than sixteen"});
    // The description has 40 letters and then two bytes that are not printable text. The cut after
    // 32 characters comes well before them, so neither reaches the screen.
    harness.rack().answerText (64, {std::string (40, 'd') + "\x01\xff"});
    harness.rack().answerInt (67, {5});
    harness.leaveBoot();
    // Sixteen characters at two cells each fill columns 0 to 31, and the four-cell number field
    // follows at column 32. That is as far right as a name can push it.
    EXPECT_EQ (cells (harness, 2, 0, 36), "A   n a m e   f a r   l o n g e 5   ");
    EXPECT_EQ (cells (harness, 5, 0, 40), std::string ("DSC: ").append (32, 'd').append ("   "));
    // The last character has no gap after it to cover, so 16 characters need 2 * 16 - 1 = 31
    // cells.
    EXPECT_EQ (harness.port().browseHeaders.back().width, 31) << "the pop-up covers the 16 shown characters";
}

TEST (ProgramPage, TheEntryRebuildsTheBrowseTreeOnlyAfterALibraryJobAndPostsItsHeader)
{
    DisplayHarness harness;
    FakeRack::LibraryNode root;
    root.children = {{"12 - Warm Pad", "", {}}, {"PAD", "Pads", {{"13 - Glass Pad", "", {}}}}};
    harness.rack().setLibrary (root);
    harness.rack().answerText (250, {"Library"});
    harness.rack().answerShort (251, {12});
    enterOnProgram12 (harness);
    FakePort& port = harness.port();
    // The root label counts as a record: Library, 12 - Warm Pad, Pads and 13 - Glass Pad make
    // four. The assertion must stop the test here, since the lines below index the records.
    ASSERT_EQ (port.browseRecords.size(), 4u);
    EXPECT_STREQ (port.browseRecords[0].name, "Library");
    EXPECT_STREQ (port.browseRecords[2].name, "Pads (PAD)");
    EXPECT_EQ (port.browseRecords[3].parent, 2);
    const BrowseHeader header = port.browseHeaders.back();
    EXPECT_EQ (header.open, 1);
    EXPECT_EQ (header.recordCount, 4);
    EXPECT_EQ (header.itemsPerColumn, 12);
    // The pop-up lies over the name, at column 0 and row 2, two rows high. "Warm Pad" has 8
    // characters, so the width is 2 * 8 - 1 = 15.
    EXPECT_EQ ((std::vector<int32_t> {header.x, header.y, header.width, header.height}), (std::vector<int32_t> {0, 2, 15, 2}));
    // The flag is down once the tree has been built. That is what lets the next entry keep the
    // tree.
    EXPECT_FALSE (harness.server().jobPosted);
    EXPECT_TRUE (harness.server().browseActive);

    // Entered again without a library job: command 244 is sent, the tree kept.
    harness.rack().setLibrary ({});
    // The library was emptied just before, so a second walk would shrink the records to one. That
    // four remain below proves that the old tree was reused.
    harness.click (25, 13); // MAST
    harness.update();
    EXPECT_EQ (port.browseHeaders.back().open, 0) << "leaving closes the pop-up";
    EXPECT_FALSE (harness.server().browseActive);
    harness.click (5, 13); // PROG
    harness.update();
    harness.update();
    EXPECT_EQ (harness.rack().writesOf ("doCommand", 244).size(), 1u);
    EXPECT_EQ (port.browseRecords.size(), 4u) << "the tree was not walked again";

    // After a library job the tree is walked anew.
    harness.server().jobPosted = true;
    // Leaves and enters once more, with the job flag raised by hand. The library is still empty,
    // so this time the walk leaves the root record alone and takes the flag down again.
    harness.click (25, 13);
    harness.update();
    harness.click (5, 13);
    harness.update();
    harness.update();
    EXPECT_EQ (port.browseRecords.size(), 1u) << "the empty library: the root label alone";
    EXPECT_FALSE (harness.server().jobPosted);
}

TEST (ProgramPage, WithVexahTheTreeComesFromTheLibrarysXmlAndNoRebuildIsAsked)
{
    DisplayHarness harness;
    harness.rack().answerBool (266, {true});
    harness.rack().answerText (262, {"<SETUP><NODE><CATEGORY>Rooms</CATEGORY><NODE><NAME>3 - Small</NAME></NODE></NODE></SETUP>"});
    harness.rack().answerText (250, {"LST"});
    enterOnProgram12 (harness);
    const auto& records = harness.port().browseRecords;
    ASSERT_EQ (records.size(), 3u);
    EXPECT_STREQ (records[1].name, "Rooms");
    EXPECT_STREQ (records[2].name, "3 - Small");
    EXPECT_TRUE (harness.rack().writesOf ("doCommand", 244).empty());
    // A browsed name loads the number it starts with, so "3 - Small" must post the same job as
    // typing 3. Record 0 is the root label and record 1 the category, which makes this the first
    // loadable entry.
    harness.server().loadBrowsedProgram (Text (records[2].name));
    JobEntries expected = loadOf12;
    expected[2].second = "3";
    EXPECT_EQ (postedJob (harness.rack()), expected);
}

} // namespace program_page_test

namespace program_page_notice_test
{

using namespace page_test_support;

// Fills the text with blanks to a full screen row. The text must not be longer than the width,
// because the difference is unsigned and would wrap to a huge count.
std::string padded (const std::string& text, size_t width) { return text + std::string (width - text.size(), ' '); }

// A notice from outside the menu (a response file loading, then its
// result) shows on the row under the name and on the report row, in both
// layouts, until it is cleared; bringing the program page when asked.
TEST (ProgramPage, ANoticeShowsUnderTheNameAndOnTheReportRowUntilCleared)
{
    DisplayHarness harness;
    harness.rack().answerText (56, { "Warm Pad" });
    harness.leaveBoot();
    harness.server().enterMode (DisplayMode::master);
    harness.update();
    // The notice has to bring the program page from elsewhere, so the test must first be sure that
    // it stands on another page.
    ASSERT_EQ (harness.server().currentMode(), DisplayMode::master);

    harness.server().showNotice (Text ("LOADING Hall.wav"), Text (""), NoticePage::program);
    harness.update(); // the page changes
    harness.update();
    ASSERT_EQ (harness.server().currentMode(), DisplayMode::program);
    EXPECT_EQ (harness.row (4), padded ("LOADING Hall.wav", 58));
    // The second text of this notice is empty, so the report row stays blank.
    EXPECT_EQ (harness.row (7), std::string (58, ' '));

    const std::string first = "LOADED AT 6: \"Hall\" (stereo, 0.400 s)";
    const std::string second = "24-bit PCM, 2 channels, 44100 Hz; gain -31.9 dB";
    // The new notice replaces the one on show without a clear in between. NoticePage::stay asks
    // for no page change, so one update is enough to draw it.
    harness.server().showNotice (Text (first), Text (second), NoticePage::stay);
    harness.update();
    EXPECT_EQ (harness.row (4), padded (first, 58));
    EXPECT_EQ (harness.row (7), padded (second, 58));

    // The list layout: the same rows, left of the list; a line longer than
    // they are ends with a mark where it is cut.
    harness.click (55, 0);
    harness.update();
    harness.update();
    // The rows have 36 cells here, as the scroll column starts at column 36. The texts are 37 and
    // 47 characters long, so each keeps its first 35 and ends in ">", though both fit the 58 cells
    // of the view layout.
    EXPECT_EQ (harness.row (4).substr (0, 36), first.substr (0, 35) + ">");
    EXPECT_EQ (harness.row (7).substr (0, 36), second.substr (0, 35) + ">");

    harness.server().clearNotice();
    harness.update();
    EXPECT_EQ (harness.row (4).substr (0, 36), std::string (36, ' '));
    EXPECT_EQ (harness.row (7).substr (0, 36), std::string (36, ' '));
}

// While a job page is in hand the notice waits for it to end: a load's
// job returns to the program page, where the notice then shows.
TEST (ProgramPage, ANoticeDuringAJobLeavesTheJobPageAlone)
{
    DisplayHarness harness;
    harness.leaveBoot();
    harness.server().enterMode (DisplayMode::batch);
    harness.update();
    harness.server().showNotice (Text ("LOADING Hall.wav"), Text (""), NoticePage::program);
    harness.update();
    // The notice asked for the program page, but the job page must not be left while its job is
    // unfinished. The request is kept, not dropped, as the end of the test shows.
    EXPECT_EQ (harness.server().currentMode(), DisplayMode::batch);
    // With these answers one pass ends the job, and its return page is the list, not the program
    // page. The last step to the program page can therefore come just from the waiting notice.
    harness.rack().answerBool (226, { true });
    harness.rack().answerText (224, { "LIST" });
    harness.runJobPass();
    harness.update(); // the list page the job returns to
    harness.update(); // then the program page the notice asked for
    EXPECT_EQ (harness.server().currentMode(), DisplayMode::program);
    EXPECT_EQ (harness.row (4), padded ("LOADING Hall.wav", 58));
}

} // namespace program_page_notice_test
