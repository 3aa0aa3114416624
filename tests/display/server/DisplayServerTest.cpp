// The display server's construction, page rules, soft-key lists, host
// callback and job pass, on the fakes through the headless harness.
#include "display/DisplayServer.h"
#include "tests/display/support/DisplayHarness.h"

#include <gtest/gtest.h>

namespace display_server_test
{

// The numbers are written as plain decimals, zero and negative ones included, so it is left to the
// server to replace or limit them.
std::string global (int32_t columns, int32_t rows, int32_t extra)
{
    return "<SKIN><GLOBAL><DISPLAYMINICHARSX>" + std::to_string (columns) + "</DISPLAYMINICHARSX><DISPLAYMINICHARSY>" +
           std::to_string (rows) + "</DISPLAYMINICHARSY><DISPLAYADDCHARS>" + std::to_string (extra) +
           "</DISPLAYADDCHARS></GLOBAL></SKIN>";
}

// The 17 total rows are the 14 of the screen plus the 3 extra ones. No update has run yet, which
// is why the server is still on the boot page.
TEST (DisplayServerConstruction, ASkinWithoutGlobalGivesFiftyEightByFourteenAndAFortyNineByThreeExtraArea)
{
    DisplayHarness harness;
    DisplayServer& server = harness.server();
    EXPECT_EQ (server.columns(), 58);
    EXPECT_EQ (server.rows(), 14);
    EXPECT_EQ (server.extraColumns(), 49);
    EXPECT_EQ (server.extraRows(), 3);
    EXPECT_FALSE (server.isCompact());
    EXPECT_EQ (server.screen().totalRows(), 17);
    EXPECT_TRUE (harness.rack().writesOf ("setBool", 41).empty()) << "only a compact display switches the mode";
    EXPECT_EQ (server.currentMode(), DisplayMode::boot);
}

// Columns are limited to 255 and rows to 64, while a value below 1 takes the default and not the
// lower limit. The extra width is bounded by the columns as finally settled: 400 beside 300
// columns ends at 255, and 60 beside 40 columns at 40.
TEST (DisplayServerConstruction, GeometryFromTheSkinWithItsFallbacksAndLimits)
{
    struct Case
    {
        int32_t columns, rows, extra;
        int16_t expectedColumns, expectedRows, expectedExtra;
    };
    const Case cases[] {
        {0, 0, 0, 58, 14, 49},        // below 1: the defaults
        {-7, -1, -3, 58, 14, 49},
        {40, 12, 30, 40, 12, 30},
        {40, 12, 60, 40, 12, 40},     // the extra area is never wider than the screen
        {300, 100, 400, 255, 64, 255},
        {1, 1, 1, 1, 1, 1},
    };
    for (const Case& c : cases)
    {
        DisplayHarness::Options options;
        options.romXml = global (c.columns, c.rows, c.extra);
        DisplayHarness harness (options);
        DisplayServer& server = harness.server();
        EXPECT_EQ (server.columns(), c.expectedColumns) << c.columns;
        EXPECT_EQ (server.rows(), c.expectedRows) << c.rows;
        EXPECT_EQ (server.extraColumns(), c.expectedExtra) << c.extra;
        EXPECT_EQ (server.screen().columns(), c.expectedColumns);
        // Every update path draws within the screen, whatever its size.
        harness.leaveBoot();
        // The click lies to the right of the screen on its last row, for 58 by 14 at column 61 and
        // row 13. The update has to cope with such a cell, down to a screen of 1 by 1.
        harness.click (c.expectedColumns + 3, c.expectedRows - 1);
        harness.update();
    }
}

// A compact display announces itself by one write of property 41 during construction, without
// arguments, and has no extra rows. Its first page follows from what the cores then answer for
// that property.
TEST (DisplayServerConstruction, TenRowsMakeACompactDisplayThatBootsIntoTheCompactProgramPage)
{
    DisplayHarness::Options options;
    options.compact = true;
    DisplayHarness harness (options);
    DisplayServer& server = harness.server();
    EXPECT_TRUE (server.isCompact());
    EXPECT_EQ (server.rows(), 10);
    EXPECT_EQ (server.extraRows(), 0);
    const auto modeWrites = harness.rack().writesOf ("setBool", 41);
    ASSERT_EQ (modeWrites.size(), 1u);
    EXPECT_EQ (modeWrites[0].number, 0.0);
    EXPECT_FALSE (modeWrites[0].hasArgs);

    harness.rack().answerBool (41, {false}); // what the cores answer after that write
    // This update sees the booted cores and only selects the page; the next one enters it.
    harness.update (false);                  // booted: "BOO2"
    EXPECT_EQ (server.nextMode(), DisplayMode::compactProgram);
    harness.update();
    EXPECT_EQ (server.currentMode(), DisplayMode::compactProgram);
    // Row 9 is the last of the ten rows. The 58 blanks also show that a compact display keeps the
    // default width.
    EXPECT_EQ (harness.row (9), std::string (58, ' ')) << "no soft keys on a compact display";
}

// The compact pages do not depend on a compact display: the answer false for property 41 is
// enough. Unlike the ten-row display, this one keeps its 14 rows and draws soft-key list 5 in the
// last of them.
TEST (DisplayServerConstruction, AFullScreenWhoseSetupAsksForSimplePagesBootsIntoTheCompactProgramPage)
{
    DisplayHarness harness;
    DisplayServer& server = harness.server();
    EXPECT_FALSE (server.isCompact());
    EXPECT_TRUE (harness.rack().writesOf ("setBool", 41).empty()) << "a full screen leaves the setup's MODE alone";

    harness.rack().answerBool (46, {false}); // the cores have booted
    harness.rack().answerBool (41, {false}); // MODE: simple pages
    harness.update (false);
    EXPECT_EQ (server.nextMode(), DisplayMode::compactProgram);
    harness.update();
    EXPECT_EQ (server.currentMode(), DisplayMode::compactProgram);
    EXPECT_EQ (server.softKeyListShown(), 5);
    EXPECT_EQ (harness.row (13).substr (0, 20), ". PROG      MAST    ") << "the compact pages' soft keys";
}

// The result depends on the page as well as the name: MAST leads from 18 to 19 but from 0 to 2,
// and LIST from 23 to 17 but from 22 to 1. Where no rule fits, the page itself comes back, as for
// XYZ, for ERRR from 0, and for mast, since the case of the letters counts.
TEST (DisplayServerRules, ThePageRulesInLookupOrder)
{
    struct Case
    {
        int16_t from;
        const char* name;
        int16_t expected;
    };
    const Case cases[] {
        {18, "MAST", 19}, {0, "MAST", 2},   {2, "MAS2", 19}, {0, "XYZ", 0},    {5, "BOOT", 5},  {20, "BOOT", 0},
        {20, "BOO2", 18}, {20, "ERRR", 21}, {0, "ERRR", 0},  {3, "EDIT", 6},   {18, "EDIT", 6}, {9, "MEMO", 6},
        {17, "BTCH", 23}, {0, "BTCH", 22},  {23, "LIST", 17}, {22, "LIST", 1}, {19, "PROG", 18}, {1, "PROG", 0},
        {0, "mast", 0},   {0, "", 0},       {7, "ABOUT", 15}, {2, "TEST", 16}, {13, "PARM", 14}, {0, "  More> ", 0},
    };
    // One harness serves all the cases, because the starting page is passed as an argument and no
    // update runs in between.
    DisplayHarness harness;
    for (const Case& c : cases)
        EXPECT_EQ (harness.server().nextModeFor (c.from, Text (c.name)), c.expected) << c.from << " " << c.name;
}

// The list and the drawn row are checked after an update, since enterMode() alone does not draw.
// Twenty characters cover the first two keys, enough to tell the lists apart and to see which key
// carries the mark.
TEST (DisplayServerSoftKeys, EnteringMemoSelectsTheEditListAndEnteringListKeepsIt)
{
    DisplayHarness harness;
    harness.leaveBoot();
    DisplayServer& server = harness.server();
    EXPECT_EQ (server.softKeyListShown(), 0);
    EXPECT_EQ (harness.row (13).substr (0, 20), ". PROG      KERN    ") << "the current page's key carries a '.'";

    server.enterMode (DisplayMode::memory);
    harness.update();
    EXPECT_EQ (server.softKeyListShown(), 1);
    EXPECT_EQ (harness.row (13).substr (0, 20), ". MEMO      PRMS    ");

    server.enterMode (DisplayMode::list);
    harness.update();
    EXPECT_EQ (server.softKeyListShown(), 1) << "LIST is in no list: the soft keys stay";
    EXPECT_EQ (harness.row (13).substr (0, 20), ". MEMO      PRMS    ");
    // Unlike LIST, this page does belong to a soft-key list, so entering it replaces list 1 with
    // list 5.
    server.enterMode (DisplayMode::compactProgram);
    harness.update();
    EXPECT_EQ (server.softKeyListShown(), 5);
}

TEST (DisplayServerCallback, ANullContextGetsNoCallWhateverTheCellHolds)
{
    DisplayHarness::Options options;
    options.withHostContext = false;
    DisplayHarness harness (options);
    harness.leaveBoot();
    harness.extraButton (0);
    harness.extraButton (0);
    harness.update();
    harness.server().loadProgram (4);
    // Answering true ends the pass, the point at which a server with a host context reports
    // jobPassEnded.
    harness.rack().answerBool (226, {true});
    harness.runJobPass();
    EXPECT_TRUE (harness.callbacks().empty());
}

// Follows one load from the request to the page after it: loadProgram() selects the job page, an
// update enters it, the pass runs the job and selects the next page, and a further update enters
// that one.
TEST (DisplayServerJobPass, StepsUntilTheJobEndsLogsEachMessageAndReturnsByTheActionRule)
{
    DisplayHarness::Options options;
    options.engines = 2;
    DisplayHarness harness (options);
    harness.leaveBoot();
    DisplayServer& server = harness.server();
    server.loadProgram (7);
    harness.update(); // enters the job page
    ASSERT_EQ (server.currentMode(), DisplayMode::batch);

    // Property 226 is read both as a flag and as a text. The three false answers keep the pass
    // stepping and the true one ends it; the texts are the messages expected in the log, in the
    // same order.
    harness.rack().answerBool (226, {false, false, false, true});
    harness.rack().answerText (226, {"READING PROGRAM", "LOADING VECTORS", "LOADED: 7"});
    // This is the value the server reads for ACTION at the end of the job; as a page name looked
    // up from the job page it leads to the list page.
    harness.rack().answerText (224, {"LIST"});
    // Drops the writes of the load itself, so that the pass's own writes can be counted exactly
    // below.
    harness.rack().clearWrites();
    harness.runJobPass();

    EXPECT_EQ (server.batchLog().line (0), "READING PROGRAM");
    EXPECT_EQ (server.batchLog().line (1), "LOADING VECTORS");
    EXPECT_EQ (server.batchLog().line (2), "LOADED: 7");
    EXPECT_EQ (server.batchLog().usedLines(), 3);
    // "ACTION" is set on each engine alone, then its value read through the rack.
    const auto& writes = harness.rack().writes();
    // Exactly one write per engine, so the pass writes nothing else; the assertion also protects
    // the indexing in the loop.
    ASSERT_EQ (writes.size(), 2u);
    for (int32_t engine = 0; engine < 2; ++engine)
    {
        EXPECT_EQ (writes[static_cast<size_t> (engine)].operation, "setEngineText");
        EXPECT_EQ (writes[static_cast<size_t> (engine)].engine, engine);
        EXPECT_EQ (writes[static_cast<size_t> (engine)].id, 223);
        EXPECT_EQ (writes[static_cast<size_t> (engine)].text, "ACTION");
    }
    EXPECT_EQ (server.nextMode(), DisplayMode::list);
    ASSERT_FALSE (harness.callbacks().empty());
    EXPECT_EQ (harness.callbacks().back(), HostCallbackCode::jobPassEnded);

    harness.update();
    EXPECT_EQ (server.currentMode(), DisplayMode::list);
}

// The job answers LIST just as on the full-size pages, but the lookup starts from compactBatch and
// so ends at compactList. This keeps a compact display from landing on a full-size page after a
// load.
TEST (DisplayServerJobPass, TheCompactJobPageReturnsToTheCompactPages)
{
    DisplayHarness::Options options;
    options.compact = true;
    DisplayHarness harness (options);
    harness.update (false); // booted, MODE false: the compact program page
    harness.update();
    harness.server().loadProgram (3);
    harness.update();
    EXPECT_EQ (harness.server().currentMode(), DisplayMode::compactBatch);
    harness.rack().answerBool (226, {true});
    harness.rack().answerText (224, {"LIST"});
    harness.runJobPass();
    EXPECT_EQ (harness.server().nextMode(), DisplayMode::compactList);
}

} // namespace display_server_test
