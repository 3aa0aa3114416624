// The about page, the stress test's loads and countdown, and the simple
// mode's list, program and master pages.
#include "display/DisplayServer.h"
#include "display/pages/AboutPage.h"
#include "tests/display/pages/PageTestSupport.h"
#include "tests/display/support/DisplayHarness.h"

#include <gtest/gtest.h>

namespace about_and_compact_pages_test
{

using namespace page_test_support;

// Builds the job a page must post to load a program. ACTION names the page that asked, and the
// return after the load hangs on it: TEST here for the stress page, LIST for the compact list,
// PROG for the compact program page.
JobEntries loadOf (int32_t program, const char* action)
{
    return {{"LOADED", "LOADED:"}, {"LOADING", "LOADING:"}, {"NEWPROGRAM", std::to_string (program)}, {"ACTION", action}, {"NEXTSTEP", "READPROGRAM"}};
}

// ---- About ----

TEST (AboutPage, TheTitleNamesTheProductAndVersionAndExitReturnsToTheMasterPage)
{
    // The title text takes 32 columns, the padding 16 and two more blanks make 50, so the button
    // fills columns 50 to 57 of the 58-column row.
    DisplayHarness harness;
    harness.leaveBoot();
    harness.server().enterMode (DisplayMode::about);
    harness.update();
    EXPECT_EQ (harness.row (0).substr (0, 50), std::string ("  AboutPage      Zorvan3 1.4.006").append (16, ' ') + "  ");
    EXPECT_EQ (cells (harness, 0, 50, 8), "  EXIT  ");
    for (int32_t line = 0; line < 9; ++line)
        EXPECT_EQ (harness.row (line + 1).substr (0, AboutPage::creditLines()[static_cast<size_t> (line)].characterCount()),
                   AboutPage::creditLines()[static_cast<size_t> (line)].toStdString());
    // Column 52 lies within the button's eight cells. The click takes effect in the update that
    // follows it.
    harness.click (52, 0);
    harness.update();
    EXPECT_EQ (harness.server().nextMode(), DisplayMode::master);
}

// ---- Stress test ----

// The stress page on program current with the given settings; the
// locations in use are 3, 6 and 9.
void enterStressPage (DisplayHarness& harness, int32_t current, int32_t cycle, int32_t period, int32_t countdown)
{
    // Property 67 is where the pages read the current program's number, so answering it stands for
    // a program being loaded.
    harness.rack().answerInt (67, {current});
    harness.rack().setLocations ({{3, "A", {"", "", ""}}, {6, "B", {"", "", ""}}, {9, "C", {"", "", ""}}});
    harness.leaveBoot();
    // The three settings live on the server and not on the page, which is why they can be set
    // before the page is entered and outlast it.
    harness.server().stressCycle = cycle;
    harness.server().stressPeriod = period;
    harness.server().stressCountdown = countdown;
    harness.server().enterMode (DisplayMode::test);
    // Drops the writes made while booting and entering, so that a job found later was posted by an
    // update of the test.
    harness.rack().clearWrites();
}

// Updates until a load is posted (at most limit); how many it took, or 0.
int32_t updatesUntilLoad (DisplayHarness& harness, int32_t limit)
{
    // Counting starts at 1, so a load in the very first update gives 1 and 0 is left to mean none.
    // The rack's writes must be cleared before the call, or a job posted earlier would be found
    // after the first update.
    for (int32_t n = 1; n <= limit; ++n)
    {
        harness.update();
        if (! postedJob (harness.rack()).empty())
            return n;
    }
    return 0;
}

// In the case of current 8 and cycle 7, location 9 is in use but lies past the cycle, so the
// search starts over and finds 3. With current 400 and cycle 400, 401 is past the cycle in the
// same way.
TEST (StressTestPage, TheTenthUpdateLoadsTheNextUsedLocation)
{
    struct Case
    {
        int32_t current;
        int32_t cycle;
        int32_t expectedLoad;
    };
    // From 6 upward the next used location is 6; past the cycle the search starts again at 1.
    for (const Case& c : {Case {5, 400, 6}, Case {400, 400, 3}, Case {8, 7, 3}})
    {
        DisplayHarness harness;
        enterStressPage (harness, c.current, c.cycle, 10, 10);
        // The limit of 20 is twice the expected count, so a load that comes late shows up as its
        // own number instead of as 0.
        EXPECT_EQ (updatesUntilLoad (harness, 20), 10) << c.current;
        EXPECT_EQ (postedJob (harness.rack()), loadOf (c.expectedLoad, "TEST")) << c.current;
        EXPECT_EQ (harness.server().nextMode(), DisplayMode::batch);
        EXPECT_EQ (harness.callbacks().back(), HostCallbackCode::programLoadPosted);
        // Posting the load also refills the countdown from the period, so the next round starts
        // from 10 again.
        EXPECT_EQ (harness.server().stressCountdown, 10);
    }
}

// Each load takes the location after the current one, counting it: the
// test walks the library 1, 2, 3, 4 and wraps to 0, skipping none.
TEST (StressTestPage, SuccessiveLoadsWalkTheUsedLocationsInOrder)
{
    DisplayHarness harness;
    enterStressPage (harness, 0, 400, 1, 1);
    // Replaces the helper's locations 3, 6 and 9 with five adjacent ones, where a search that
    // skipped a location would show at once.
    harness.rack().setLocations ({{0, "A", {}}, {1, "B", {}}, {2, "C", {}}, {3, "D", {}}, {4, "E", {}}});
    std::vector<int32_t> loads;
    for (int32_t current = 0; current < 5; ++current)
    {
        // The fake rack carries out no load, so each round sets the current program that the
        // previous load would have left.
        harness.rack().answerInt (67, {current});
        // A posted load sends the display to the batch mode, so the stress page has to be entered
        // again for each round.
        harness.server().enterMode (DisplayMode::test);
        harness.rack().clearWrites();
        ASSERT_EQ (updatesUntilLoad (harness, 1), 1) << current;
        const JobEntries job = postedJob (harness.rack());
        for (const auto& [key, value] : job)
            if (key == "NEWPROGRAM")
                loads.push_back (std::stoi (value));
    }
    // Current 0 loads 1, and so on up to current 3, which loads 4. From current 4 nothing in use
    // follows, so the walk returns to 0.
    EXPECT_EQ (loads, (std::vector<int32_t> {1, 2, 3, 4, 0}));
}

// The first part leaves the page partway through a countdown of 10 and comes back. Five counts are
// used up by then, so the load must come after the 5 that remain and not after a fresh 10.
TEST (StressTestPage, TheCountdownSurvivesLeavingAndAPeriodOfOneLoadsEveryUpdate)
{
    DisplayHarness harness;
    enterStressPage (harness, 5, 400, 10, 10);
    for (int32_t i = 0; i < 4; ++i)
        harness.update();
    harness.click (52, 0); // "  EXIT  "
    harness.update();
    EXPECT_EQ (harness.server().nextMode(), DisplayMode::master);
    harness.update();
    EXPECT_EQ (harness.server().stressCountdown, 5);
    harness.server().enterMode (DisplayMode::test);
    EXPECT_EQ (updatesUntilLoad (harness, 20), 5) << "the countdown carries on where it stood";

    // With a period of 1 the refilled countdown is already due at the next update, so each of the
    // three rounds must load within a limit of one update.
    DisplayHarness everyUpdate;
    enterStressPage (everyUpdate, 5, 400, 1, 1);
    for (int32_t i = 0; i < 3; ++i)
    {
        everyUpdate.server().enterMode (DisplayMode::test);
        everyUpdate.rack().clearWrites();
        EXPECT_EQ (updatesUntilLoad (everyUpdate, 1), 1) << i;
    }
}

// The cycle of 2000 lies outside the bounds of its field. Showing the page must leave the setting
// as it is, so that merely looking at it changes nothing.
TEST (StressTestPage, TheFieldsShowTheSettingsAndTheStatusLineTheCurrentProgram)
{
    DisplayHarness harness;
    harness.rack().answerText (56, {"A program name far longer than the row allows"});
    enterStressPage (harness, 5, 2000, 10, 10);
    harness.update();
    EXPECT_EQ (harness.row (0).substr (0, 48), std::string ("  TestMode: Stress").append (30, ' '));
    // The label takes 8 cells, the right-aligned number 5 and the slash 1, which leaves 30 of the
    // 44 cells compared for the start of the name.
    EXPECT_EQ (cells (harness, 1, 0, 44), "Current:    5/A program name far longer than");
    EXPECT_EQ (harness.row (2).substr (0, 8), "Period :");
    EXPECT_EQ (harness.row (3).substr (0, 8), "Cycle  :");
    EXPECT_EQ (harness.server().stressCycle, 2000) << "the bounds do not clip the value until the field moves";
}

// ---- Compact list page ----

// Programs 0 to 59 in "ROOM", 100 to 104 in "HALL"; program 4 current.
void enterCompactList (DisplayHarness& harness)
{
    std::vector<FakeRack::Location> locations;
    for (int32_t i = 0; i < 60; ++i)
        locations.push_back ({i, std::string ("R").append (std::to_string (i)), {"ROOM", "", ""}});
    for (int32_t i = 100; i < 105; ++i)
        locations.push_back ({i, std::string ("H").append (std::to_string (i)), {"HALL", "", ""}});
    harness.rack().answerInt (67, {4});
    harness.rack().setLocations (locations);
    harness.leaveBoot();
    // Chosen before the page is entered, so the first update already lists the programs of this
    // category.
    harness.server().listPage.selectedCategory = 1; // "ROOM" (the list is sorted: HALL, ROOM)
    harness.server().enterMode (DisplayMode::compactList);
    harness.update();
    // Entering the page writes to the rack too. Clearing here leaves the tests only what their own
    // clicks cause.
    harness.rack().clearWrites();
}

// The programs fill rows 1 to 11 of the column at 0, then the same rows of the column at 20. Row
// 11 of the second column is therefore entry 11 + 10 = 21, the last of a page, and the next page
// starts with 22.
TEST (CompactListPage, TwoColumnsOfElevenProgramsPagedByTwentyTwo)
{
    DisplayHarness harness;
    enterCompactList (harness);
    EXPECT_EQ (harness.rack().categoryFilter (0), "ROOM");
    EXPECT_EQ (cells (harness, 1, 0, 16), std::string ("R0").append (14, ' '));
    EXPECT_EQ (cells (harness, 11, 20, 16), std::string ("R21").append (13, ' '));
    // The categories stand to the right of the programs, one per row from row 1, each with its
    // index in the sorted list: 1 for the second.
    EXPECT_EQ (cells (harness, 2, 48, 9), " 1   ROOM");
    EXPECT_EQ (cells (harness, 0, 50, 7), "       ") << "no mode button";
    harness.click (45, 0); // " >> "
    harness.update();
    EXPECT_EQ (cells (harness, 1, 0, 3), "R22");
    harness.click (39, 0); // " << "
    harness.update();
    EXPECT_EQ (cells (harness, 1, 0, 3), "R0 ");
}

// Column 41 is past both program columns, so that click must post no load. Row 2 of the second
// column is entry 11 + 1 = 12, and in this category the entry and the program number are the same.
TEST (CompactListPage, AClickLoadsFromTheTwoColumnsOnlyAndTheLoadComesBackHere)
{
    DisplayHarness harness;
    enterCompactList (harness);
    harness.click (41, 3); // the category area
    harness.update();
    EXPECT_TRUE (postedJob (harness.rack()).empty());
    harness.click (22, 2); // column 1, row 2: program 12
    harness.update();
    EXPECT_EQ (postedJob (harness.rack()), loadOf (12, "LIST"));
    EXPECT_EQ (harness.server().nextMode(), DisplayMode::compactBatch);
    // The list start moves to the loaded program, so the list will open at 12 on the return.
    EXPECT_EQ (harness.server().programListStart, 12);
    // The ACTION entry of the job, looked up from the compact batch mode, leads back to this page.
    EXPECT_EQ (harness.server().nextModeFor (DisplayMode::compactBatch, Text ("LIST")), DisplayMode::compactList);
}

TEST (CompactListPage, EveryClickOnACategorySelectsItAndAShrunkListShowsEveryProgram)
{
    DisplayHarness harness;
    enterCompactList (harness);
    // The second round clicks the category that is already selected, which must select it again
    // and not open a level below it.
    for (int32_t click = 0; click < 2; ++click)
    {
        harness.click (50, 1); // "HALL"
        harness.update();
        EXPECT_EQ (harness.server().listPage.depth, 0) << "no level is entered";
        EXPECT_EQ (harness.rack().categoryFilter (0), "HALL");
    }
    // A library job leaves one category: the selection (1) lies beyond it.
    harness.server().listPage.selectedCategory = 1;
    // One category remains, so index 1 no longer names one. The update must notice this itself, as
    // no click follows: it drops the category filter and puts the selection back to 0.
    harness.rack().setLocations ({{0, "Only", {"ROOM", "", ""}}});
    harness.rack().clearWrites();
    harness.update();
    EXPECT_EQ (harness.rack().categoryFilter (0), "0");
    EXPECT_EQ (harness.server().listPage.selectedCategory, 0);
}

// ---- Compact program page ----

TEST (CompactProgramPage, OnACompactScreenItStartsAtRowZeroAndIgnoresTheCurrentNumber)
{
    DisplayHarness::Options options;
    options.compact = true;
    DisplayHarness harness (options);
    harness.rack().answerText (56, {"Hall"});
    harness.rack().answerInt (67, {7});
    harness.rack().answerBool (46, {false}); // booted; MODE stays as the compact screen set it
    harness.update (false);
    harness.update();
    EXPECT_EQ (harness.server().currentMode(), DisplayMode::compactProgram) << "a compact screen boots into the simple mode";
    harness.update();
    // Name and number are drawn with a blank after each character, so "Hall" and 7 fill ten cells.
    // They start on row 0, where a full screen has its title.
    EXPECT_EQ (harness.row (0).substr (0, 10), "H a l l 7 ");
    EXPECT_EQ (harness.row (1), std::string (58, ' ')) << "no bypass button, no RELOAD";
    for (int32_t row = 5; row < 10; ++row)
        EXPECT_EQ (harness.row (row), std::string (58, ' ')) << "no user controls";
    harness.rack().clearWrites();
    // The click opens the number for typing and the carriage return confirms it. Typing 7 while 7
    // is current must post nothing, while 8 must load.
    harness.click (9, 1);
    harness.keys ("7\r");
    harness.update();
    EXPECT_TRUE (postedJob (harness.rack()).empty()) << "the current program typed again";
    harness.click (9, 1);
    harness.keys ("8\r");
    harness.update();
    EXPECT_EQ (postedJob (harness.rack()), loadOf (8, "PROG"));
    EXPECT_EQ (harness.server().nextMode(), DisplayMode::compactBatch);
}

TEST (CompactProgramPage, OnAFullScreenTheBypassButtonStandsOnRowOneAndTheControlsBelow)
{
    DisplayHarness harness;
    harness.rack().answerBool (41, {false});
    harness.rack().answerBool (258, {true});
    harness.leaveBoot();
    // Answered again after the boot, so that the page is entered with the simple mode set whatever
    // leaveBoot did to property 41.
    harness.rack().answerBool (41, {false});
    harness.server().enterMode (DisplayMode::compactProgram);
    harness.update();
    harness.update();
    EXPECT_EQ (cells (harness, 0, 0, 10), "  ProgMode");
    // The search starts at column 50, so the button's text would not be accepted further left on
    // the row.
    EXPECT_NE (harness.row (1).find ("PROCS", 50), std::string::npos) << harness.row (1);
    EXPECT_EQ (cells (harness, 1, 40, 8), "        ") << "no SAVE";
    harness.rack().clearWrites();
    harness.click (52, 1);
    harness.update();
    // Property 258 was answered true, so the click writes its negation, 0.
    EXPECT_EQ (describedWritesOf (harness.rack(), "setBool", 258), (std::vector<std::string> {"setBool 258 0"}));
}

// ---- Compact master page ----

void enterCompactMaster (DisplayHarness& harness)
{
    harness.rack().answerShort (48, {12}); // a meter type outside the nine
    harness.rack().answerShort (32, {0});
    harness.leaveBoot();
    // Cleared before the page is entered, unlike in enterCompactList, so that a write made by the
    // entry itself is caught. The meter type 12 is there to tempt the page into writing back a
    // value from its list.
    harness.rack().clearWrites();
    harness.server().enterMode (DisplayMode::compactMaster);
    harness.update();
}

// The number of items on the page: mode, meters and colour, in that order. The helpers need it to
// turn an item's index into a knob position.
constexpr int32_t compactItems = 3;

TEST (CompactMasterPage, EnteringTwiceWritesNothing)
{
    DisplayHarness harness;
    enterCompactMaster (harness);
    harness.update();
    // Passing through the blank page makes the second enterMode a real new entry, with its fields
    // read afresh.
    harness.server().enterMode (DisplayMode::blank);
    harness.update();
    harness.server().enterMode (DisplayMode::compactMaster);
    harness.update();
    harness.update();
    EXPECT_TRUE (settingWrites (harness.rack()).empty()) << ::testing::PrintToString (settingWrites (harness.rack()));
    EXPECT_EQ (harness.server().currentMode(), DisplayMode::compactMaster);
    EXPECT_EQ (cells (harness, 3, 0, 29), "MODE:        1 Guru          ");
}

TEST (CompactMasterPage, TheModeMetersAndColourItemsActOnTheUsersChoice)
{
    DisplayHarness harness;
    enterCompactMaster (harness);
    harness.rack().clearWrites();

    // "0 Simple" keeps the page; "1 Guru" leaves for the full master page at once.
    selectItem (harness, 0, compactItems);
    moveSelectedItem (harness, choicePosition (0, 2));
    EXPECT_TRUE (settingWrites (harness.rack()).empty());
    EXPECT_EQ (harness.server().nextMode(), DisplayMode::compactMaster);
    moveSelectedItem (harness, choicePosition (1, 2));
    // The writes are not cleared between the two moves, so a single entry here also shows that
    // choosing "0 Simple" did not write to property 41.
    EXPECT_EQ (describedWritesOf (harness.rack(), "setBool", 41), (std::vector<std::string> {"setBool 41 1"}));
    EXPECT_EQ (harness.server().nextMode(), DisplayMode::master);

    // The first display is already on its way to the master page, so the meters are tried on a
    // display of their own.
    DisplayHarness meters;
    enterCompactMaster (meters);
    meters.rack().clearWrites();
    selectItem (meters, 1, compactItems);
    moveSelectedItem (meters, choicePosition (7, 9));
    EXPECT_EQ (settingWrites (meters.rack()), (std::vector<std::string> {"setMeterType -1 7"}));
}

TEST (CompactMasterPage, AColourChangeSetsTheDisplaysColourAndItsPropertyInTheSameUpdate)
{
    DisplayHarness::Options options;
    // The skin's fonts become the choices in the order they are listed: Amber is 0, which property
    // 32 is answered with on entry, and Green is 1.
    options.romXml = "<SKIN><FONTS><ELEMENT><FONTNAME>Amber</FONTNAME></ELEMENT>"
                     "<ELEMENT><FONTNAME>Green</FONTNAME></ELEMENT></FONTS></SKIN>";
    DisplayHarness harness (options);
    enterCompactMaster (harness);
    EXPECT_EQ (cells (harness, 5, 13, 6), "Amber ");
    harness.rack().clearWrites();
    selectItem (harness, 2, compactItems);
    moveSelectedItem (harness, choicePosition (1, 2));
    // The server's own colour and property 32 must change together, or the screen and the stored
    // setting would disagree.
    EXPECT_EQ (harness.server().fontColour, 1);
    EXPECT_EQ (describedWritesOf (harness.rack(), "setShort", 32), (std::vector<std::string> {"setShort 32 1"}));
}

} // namespace about_and_compact_pages_test
