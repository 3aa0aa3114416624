// The display server's helpers for the pages and its program-load entry
// points, on the fakes.
#include "display/DisplayServer.h"
#include "tests/display/support/DisplayHarness.h"

#include <gtest/gtest.h>

#include <limits>

namespace display_helpers_test
{

TEST (DisplayHelpersUnits, MicrosecondsAndSamplesAtTheCurrentEnginesRate)
{
    DisplayHarness harness;
    DisplayServer& server = harness.server();
    // The harness's engine runs at 48000 Hz, so 1000 microseconds are 1000 * 48000 / 1000000 = 48
    // samples.
    EXPECT_EQ (server.microsToSamples (1000.0), 48);
    EXPECT_EQ (server.microsToSamples (1000.9), 48) << "the time is truncated first";
    // A negative time comes back as it is. Converted, -5 would be -0.24 of a sample and end up as
    // 0.
    EXPECT_EQ (server.microsToSamples (-5.0), -5);
    EXPECT_EQ (server.microsToSamples (0.0), 0);
    EXPECT_EQ (server.microsToSamples (std::numeric_limits<double>::quiet_NaN()), 0);
    // Huge times are limited to INT32_MAX microseconds before the conversion, which gives
    // 103079215 samples. The product needs 64 bits, as it is about 1e14 before the division.
    EXPECT_EQ (server.microsToSamples (1e300), 48000 * int64_t (INT32_MAX) / 1000000);
    EXPECT_DOUBLE_EQ (server.samplesToMicros (48), 1000.0);
    harness.rack().engine (0).dead = true; // a dead engine counts as rate 0
    // At rate 0 there is nothing to divide by, so the sample count is handed back unchanged. The
    // other direction multiplies by the rate and gives 0.
    EXPECT_DOUBLE_EQ (server.samplesToMicros (48), 48.0);
    EXPECT_EQ (server.microsToSamples (1000.0), 0);
}

TEST (DisplayHelpersButtons, HitColumnsAndTheMapOfAHitButton)
{
    DisplayHarness harness;
    DisplayServer& server = harness.server();
    struct Case
    {
        int32_t column, row;
        bool hit;
    };
    // The label is eight characters with its blanks, so a button at column 50 reaches from 50 to
    // 57. The cases test the last cell inside and the first outside on each side, and then a
    // neighbouring row.
    const Case save[] {{57, 1, true}, {50, 1, true}, {58, 1, false}, {49, 1, false}, {55, 2, false}};
    for (const Case& c : save)
    {
        EXPECT_EQ (server.drawButton (50, 1, Text ("  SAVE  "), c.column, c.row), c.hit) << c.column << "," << c.row;
        // A hit button is drawn plain and the others inverse, so the whole label changes together.
        // The button is drawn anew for each case, which means the map shows the latest click.
        EXPECT_EQ (harness.mapRow (1).substr (50, 8), std::string (8, c.hit ? '0' : '1'));
    }
    // Two-state button at column 10 showing "ON": the marker, the text and the blank after it.
    for (int32_t column = 8; column <= 15; ++column)
        EXPECT_EQ (server.drawToggleButton (10, 3, Text ("OFF"), Text ("ON"), true, column, 3), column >= 10 && column <= 13) << column;
    // The last click of the loop was at column 15, a miss, so this is the look of a button that is
    // on and not hit. The dot takes the marker cell.
    EXPECT_EQ (harness.row (3).substr (10, 4), ".ON ");
    EXPECT_EQ (harness.mapRow (3).substr (10, 4), "b111") << "a blinking marker while on; not hit by the last click";
    // "OFF" is a letter longer than "ON", so the button now reaches to column 14: one marker cell,
    // three letters and a blank. The hit area follows the text that is shown, not the longer of
    // the two.
    EXPECT_FALSE (server.drawToggleButton (10, 3, Text ("OFF"), Text ("ON"), false, 15, 3));
    EXPECT_TRUE (server.drawToggleButton (10, 3, Text ("OFF"), Text ("ON"), false, 14, 3));
    EXPECT_EQ (harness.row (3).substr (10, 5), " OFF ");
    // A choice sits at column 32.
    EXPECT_TRUE (server.drawChoice (5, Text ("<"), Text (" "), false, 32, 5));
    // The choice is one cell wide, so the very next column already misses.
    EXPECT_FALSE (server.drawChoice (5, Text ("<"), Text (" "), false, 33, 5));
}

// The cut keeps each title in the table within eight characters. A formula loses two of them to
// its brackets, so it is cut beyond six: "ABCDEFGHIJ" keeps four letters and gets "..". A label of
// "0" counts as no label, just as an empty one does.
TEST (DisplayHelpersPrms, TitlesCutLabelsAndFormulas)
{
    struct Case
    {
        const char* label;
        const char* formula;
        const char* title;
    };
    const Case cases[] {
        {"RESONANCEX", "", "RESONA.."},  // ten characters: the first six and ".."
        {"12345678", "", "12345678"},    // up to eight stand as they are
        {"123456789", "", "123456.."},
        {"0", "A*B+C", "<A*B+C>"},       // no label: the formula between < and >
        {"", "ABCDEF", "<ABCDEF>"},
        {"0", "ABCDEFGHIJ", "<ABCD..>"},
    };
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        harness.rack().answerText (198, {c.label}, 4);
        harness.rack().answerText (204, {c.formula}, 4);
        EXPECT_EQ (harness.server().prmTitle (4), c.title) << c.label << " " << c.formula;
    }
    DisplayHarness harness;
    // The valid numbers are 0 to 15. One past the end and one before the start both give the fixed
    // word instead of asking the rack.
    EXPECT_EQ (harness.server().prmTitle (16), "UNDEFINED");
    EXPECT_EQ (harness.server().prmTitle (-1), "UNDEFINED");
}

// "Up" goes to lower numbers. With 0, 6 and 15 visible, 0 goes down to 6 and wraps up to 15. PRM 1
// is hidden, so on its way up it skips the visible 0 and 15 and lands on 14. Number 16 is no PRM
// and comes back unchanged.
TEST (DisplayHelpersPrms, MoveStepsToTheNextPrmOfTheSameVisibilityAndWraps)
{
    DisplayHarness harness;
    for (const int32_t visible : {0, 6, 15})
        harness.rack().answerBool (196, {true}, visible);
    DisplayServer& server = harness.server();
    struct Case
    {
        int16_t from;
        bool up;
        int16_t to;
    };
    const Case cases[] {{0, true, 15}, {15, false, 0}, {0, false, 6}, {6, true, 0}, {3, true, 2}, {1, true, 14}, {16, true, 16}};
    for (const Case& c : cases)
    {
        harness.rack().clearWrites();
        EXPECT_EQ (server.movePrm (c.from, c.up), c.to) << c.from << (c.up ? " up" : " down");
        // Command 205 carries the new place first and the old one second. If the PRM doesn't move,
        // the command must not be sent at all.
        const auto swaps = harness.rack().writesOf ("doCommand", 205);
        if (c.to == c.from)
            EXPECT_TRUE (swaps.empty());
        else
        {
            ASSERT_EQ (swaps.size(), 1u);
            EXPECT_EQ (swaps[0].first, c.to);
            EXPECT_EQ (swaps[0].second, c.from);
        }
    }
    // With a dead first engine every PRM counts as hidden.
    harness.rack().engine (0).dead = true;
    // No PRM counts as visible now, so there is no first visible one and the answer is -1. Since
    // the others are all hidden, the hidden one at index 3 is PRM 3 itself.
    EXPECT_EQ (server.findPrm (0, true), -1);
    EXPECT_EQ (server.findPrm (3, false), 3);
}

TEST (DisplayHelpersPrms, ARowShowsPrelabelLabelBarAndValueAtTheirColumns)
{
    DisplayHarness harness;
    FakeRack& rack = harness.rack();
    // The other PRMs stay hidden, so index 0 in the calls below means PRM 2. Rows are asked for by
    // their place among the visible PRMs, not by PRM number.
    rack.answerBool (196, {true}, 2); // PRM 2 is the first visible one
    rack.answerText (197, {"3"}, 2);
    rack.answerText (198, {"Cutoff"}, 2);
    rack.answerDouble (199, {0.5}, 2);
    rack.answerDouble (200, {12.5}, 2);
    rack.answerText (203, {"Hz"}, 2);
    DisplayServer& server = harness.server();
    server.drawPrmRow (0, 4, 0, 0, false, false);
    // "3" at 0; the label from column 2 (prelabel length + 1), filled to 10;
    // at 12 the bar (18 of 36 segments: three full cells of six), a blank,
    // "12.500" (six characters), a blank and the unit.
    EXPECT_EQ (harness.row (4).substr (0, 32), "3 CUTOFF:   ===    12.500 Hz    ");
    EXPECT_EQ (harness.mapRow (4).substr (0, 32), std::string (1, '1') + std::string (31, '0')) << "the prelabel inverse while neither is set";
    server.drawPrmRow (0, 4, 0, 1, true, false); // highlighted, the short bar style
    // The short bar has two cells less, so the number starts at column 17 instead of 19. Half of
    // the range now fills two cells. The row ends after 29 cells, half of the 58-column screen.
    EXPECT_EQ (harness.row (4).substr (0, 29), "3 CUTOFF:   ==   12.500 Hz   ");
    // The highlight starts at the label. The prelabel and the blank after it stay plain, as do the
    // last two cells of the row.
    EXPECT_EQ (harness.mapRow (4).substr (0, 29), std::string (2, '0') + std::string (25, '1') + std::string (2, '0'));
    EXPECT_EQ (server.prmControlIndex (0), 2) << "prelabel 3 drives user control 2";
    EXPECT_EQ (server.prmControlIndex (1), -1) << "no second visible PRM";

    rack.answerText (202, {"k"}, 2); // a post-unit takes the number's last cell
    server.drawPrmRow (0, 4, 0, 0, false, false);
    EXPECT_EQ (harness.row (4).substr (12, 20), "===    12.50k Hz    ");
    server.drawPrmRow (0, 4, 5, 0, false, false); // no such PRM: the row is cleared
    EXPECT_EQ (harness.row (4).substr (0, 29), std::string (29, ' '));
}

TEST (DisplayHelpersLists, CountsAreLimitedAndEachTextIsRead)
{
    struct Case
    {
        int32_t answered;
        int32_t count;
    };
    // Negative counts become 0 and counts above 10000 become 10000, so a wild answer can neither
    // give a negative size nor an endless read. The list always has as many entries as the count
    // reports.
    for (const Case& c : {Case {3, 3}, Case {-5, 0}, Case {20000, 10000}})
    {
        DisplayHarness harness;
        harness.rack().answerInt (172, {c.answered});
        harness.rack().answerText (170, {"PAD"}, 1);
        std::vector<Text> list;
        // Starts at -1, a value that none of the cases expects, so a count left unwritten would
        // show.
        int32_t count = -1;
        harness.server().readStringList (list, count, 172);
        EXPECT_EQ (count, c.count);
        EXPECT_EQ (static_cast<int32_t> (list.size()), c.count);
        if (c.count > 1)
        {
            // Guarded because the second case leaves the list empty. Property 170 was scripted for
            // index 1 alone, so a match proves that the texts are read by their index.
            EXPECT_EQ (list[1], "PAD");
        }
    }
}

TEST (DisplayHelpersLists, AFolderListSetsFolderAndPatternOnEveryEngineThenBuildsAndReadsIt)
{
    DisplayHarness::Options options;
    options.engines = 2;
    DisplayHarness harness (options);
    harness.rack().engine (0).folderListCount = 2;
    harness.rack().answerText (239, {"A.XML"}, 0);
    harness.rack().answerText (239, {"B.XML"}, 1);
    std::vector<Text> list;
    int32_t count = 0;
    harness.server().listFolder (Text ("*.XML"), Text ("C:/Setups/"), list, count);
    std::vector<std::string> writes;
    // Bank selections are left out, because the test is about the order of the other writes and
    // not about which bank is current in between.
    for (const auto& w : harness.rack().writes())
        if (w.operation != "selectControlBank")
            writes.push_back (w.describe());
    // Both engines must know the folder and the pattern before the list is built. Command 239
    // therefore comes last, and it is sent once, not once for each engine.
    EXPECT_EQ (writes, (std::vector<std::string> {"setEngineText e0 237 \"C:/Setups/\"", "setEngineText e0 238 \"*.XML\"",
                                                  "setEngineText e1 237 \"C:/Setups/\"", "setEngineText e1 238 \"*.XML\"",
                                                  "doCommand 239"}));
    ASSERT_EQ (count, 2);
    EXPECT_EQ (list[0], "A.XML");
    EXPECT_EQ (list[1], "B.XML");
    // The list still holds the two names from before. A negative count must empty it, not leave
    // the old names standing.
    harness.rack().engine (0).folderListCount = -3;
    harness.server().listFolder (Text ("*"), Text (""), list, count);
    EXPECT_EQ (count, 0);
    EXPECT_TRUE (list.empty());
}

TEST (DisplayHelpersState, ProgramNumberSplitsIntoBankAndSlotAndSetsTheChosenListStarts)
{
    DisplayHarness harness;
    DisplayServer& server = harness.server();
    // The number splits by 100 into bank 12 and slot 34. The two flags choose which list start
    // moves along: the first the program page's, the second the list page's.
    server.setProgramNumber (1234, true, false);
    EXPECT_EQ (server.bankNumber, 12);
    EXPECT_EQ (server.bankSlot, 34);
    EXPECT_EQ (server.programListStart, 1234);
    EXPECT_EQ (server.listPageListStart, 0);
    // Division truncates towards zero, so both parts keep the sign: -12 and -34. The program
    // page's start was not chosen this time and stays at 1234.
    server.setProgramNumber (-1234, false, true);
    EXPECT_EQ (server.bankNumber, -12);
    EXPECT_EQ (server.bankSlot, -34);
    EXPECT_EQ (server.programListStart, 1234);
    EXPECT_EQ (server.listPageListStart, -1234);
}

TEST (DisplayHelpersState, DragAddsPointerMovesAndSavingPassesTheRackLock)
{
    DisplayHarness harness;
    DisplayServer& server = harness.server();
    int32_t x = 100;
    int32_t y = 100;
    harness.pointer (110, 90, true); // ten pixels up and ten right
    // Ten pixels up add 10 * 0.012 = 0.12 and ten to the right a tenth of that, 0.012, so 0.5
    // becomes 0.632. The start point then moves to the pointer, so the same movement isn't added
    // twice.
    EXPECT_NEAR (server.dragWithPointer (0.5, x, y), 0.5 + 0.12 + 0.012, 1e-12);
    EXPECT_EQ (x, 110);
    EXPECT_EQ (y, 90);
    harness.pointer (110, 0, true);
    // From y 90 to 0 the drag would add 90 * 0.012 = 1.08 and give 1.58, which is held at 1.
    EXPECT_EQ (server.dragWithPointer (0.5, x, y), 1.0) << "clamped";
    DisplayHarness::Options noPort;
    noPort.withPort = false;
    DisplayHarness without (noPort);
    // Without a port there is no pointer to read, so the value comes back unchanged.
    EXPECT_EQ (without.server().dragWithPointer (0.25, x, y), 0.25);

    server.saveSetup();
    EXPECT_EQ (harness.rack().writesOf ("doCommand", 79).size(), 1u);
    EXPECT_EQ (harness.rack().rackLockPasses(), 1);
}

// A page of one field, as the program page's number field.
class FieldPage : public DisplayPage
{
public:
    // Creates one number field and marks the browse pop-up as active. loadBrowsedProgram ignores a
    // name when the pop-up isn't active, so the last line is what lets the test's loads through.
    void enter (DisplayServer& server, PageCycle&) override
    {
        server.fieldForm().createFields (1);
        server.fieldForm().fieldAt (0)->init (0, 2, 4, LcdEditField::OnEntry::clearText, LcdEditField::integerMode);
        server.browseActive = true;
    }
    void draw (DisplayServer& server, PageCycle& cycle) override
    {
        server.fieldForm().click (cycle.clickColumn, cycle.clickRow, server.pointerHeld);
        server.fieldForm().processKeys();
    }
};

// The number is read after leading blanks and ends at the first character that is no digit, so
// "3x-Odd" gives 3. A name without a leading number gives 0, and a number too large for int32_t is
// held at 2147483647.
TEST (DisplayLoads, ABrowsedNameLoadsItsLeadingNumberOnlyWhileTheBrowsePopupIsTheCurrentPages)
{
    struct Case
    {
        const char* name;
        const char* program;
    };
    const Case cases[] {{"12-Piano", "12"}, {" 7 - Warm Pad", "7"}, {"Piano", "0"}, {"-Piano", "0"},
                        {"3x-Odd", "3"},   {"99999999999 - Huge", "2147483647"}};
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        // Must come before the boot is left, because that step enters the page installed for the
        // program mode.
        harness.server().pages().install (DisplayMode::program, CountedRef<DisplayPage> (new FieldPage()));
        harness.leaveBoot();
        harness.rack().clearWrites();
        harness.server().loadBrowsedProgram (Text (c.name));
        const auto values = harness.rack().writesOf ("setText", 224);
        // A load has five entries, but the first is written with setEngineText. That leaves four
        // values here, and the program number is the second of them, after "LOADING:".
        ASSERT_EQ (values.size(), 4u) << c.name;
        EXPECT_EQ (values[1].text, c.program) << c.name;
        EXPECT_EQ (harness.server().nextMode(), DisplayMode::batch);
    }
    DisplayHarness elsewhere; // leaving the program page closes its browse pop-up
    elsewhere.leaveBoot();
    elsewhere.click (15, 13); // the KERN soft key
    elsewhere.update();
    // Clears what the page change wrote, so that the empty list below speaks for the browsed name
    // alone.
    elsewhere.rack().clearWrites();
    elsewhere.server().loadBrowsedProgram (Text ("12-Piano"));
    EXPECT_TRUE (elsewhere.rack().writes().empty());
    EXPECT_EQ (elsewhere.server().nextMode(), DisplayMode::kernel);
}

// Receives what the load callback sees. The mode has to be recorded during the call, as it has
// moved on by the time loadProgram returns.
struct LoadObserver
{
    DisplayServer* server = nullptr;
    std::vector<std::pair<int32_t, int16_t>> calls; // code, next mode at the call
};

// Plain function for the host's callback cell; the context pointer leads back to the observer. The
// observer's server pointer must be set before the first call, since it is used here without a
// check.
void observeLoad (void* context, int32_t code)
{
    auto* observer = static_cast<LoadObserver*> (context);
    observer->calls.push_back ({code, observer->server->nextMode()});
}

TEST (DisplayLoads, ALoadClearsTheJobRecordWritesFiveEntriesInOrderAndCallsBackBeforeTheModeChanges)
{
    // Two engines, so that the writes sent to each engine can be told apart from those sent once.
    FakeRack rack (2);
    LoadObserver observer;
    HostCallbackCell cell {&observeLoad};
    DisplayServer server (rack, makeCounted<InputEventQueue>(), CountedRef<BlinkClock>(), makeSkinFromText (""), nullptr, &cell, &observer,
                          JobThread::none);
    // Can't be set earlier, because the server takes the observer's address when it is built. It
    // has to be set before the load, whose callback reads it.
    observer.server = &server;
    rack.answerBool (41, {true});
    server.update (false);
    // After this second update the program page must be current; otherwise the mode recorded by
    // the callback would prove nothing.
    server.update (true);
    ASSERT_EQ (server.currentMode(), DisplayMode::program);
    rack.clearWrites();
    server.loadProgram (12);

    std::vector<std::string> writes;
    for (const auto& w : rack.writes())
        writes.push_back (w.describe());
    // Command 225 empties the old record first. Property 223 takes a key and 224 its value, so
    // each pair must be written in that order. LOADED goes to every engine in turn, the other four
    // entries once.
    EXPECT_EQ (writes, (std::vector<std::string> {
                           "doCommand 225",
                           "setEngineText e0 223 \"LOADED\"", "setEngineText e0 224 \"LOADED:\"",
                           "setEngineText e1 223 \"LOADED\"", "setEngineText e1 224 \"LOADED:\"",
                           "setText 223 \"LOADING\"", "setText 224 \"LOADING:\"",
                           "setText 223 \"NEWPROGRAM\"", "setText 224 \"12\"",
                           "setText 223 \"ACTION\"", "setText 224 \"PROG\"",
                           "setText 223 \"NEXTSTEP\"", "setText 224 \"READPROGRAM\"",
                       }));
    ASSERT_EQ (observer.calls.size(), 1u);
    EXPECT_EQ (observer.calls[0].first, HostCallbackCode::programLoadPosted);
    EXPECT_EQ (observer.calls[0].second, DisplayMode::program) << "called back before the job page is requested";
    EXPECT_EQ (server.nextMode(), DisplayMode::batch);
}

TEST (DisplayLoads, ShowProgramPageClearsBothAreasAndAsksForTheHomePage)
{
    DisplayHarness harness;
    harness.leaveBoot();
    DisplayServer& server = harness.server();
    // Moves to another page first, so that asking for the program page is a real change.
    server.enterMode (DisplayMode::kernel);
    harness.update();
    server.screen().printAt (Text ("JUNK"), 10, 15, GlyphMap::smallNormal, 0, Wrap::no);
    server.showProgramPage();
    // Row 13 held the soft keys and row 15 the junk. Both must be blank as soon as the call
    // returns, without an update; the page itself is just requested.
    EXPECT_EQ (harness.row (13), std::string (58, ' '));
    EXPECT_EQ (harness.row (15), std::string (58, ' '));
    EXPECT_EQ (server.nextMode(), DisplayMode::program);
}

TEST (DisplayTrees, TheLibraryTreeStopsAtItsFifthLevelWhereANodeWithChildrenBecomesALeaf)
{
    // POP > L1 > L2 > L3 > L4 > L5: six levels below the top; "42 - Solo" at the top.
    FakeRack::LibraryNode deepest {"L5", "Five", {}};
    // Builds the chain from the inside out: each turn wraps the chain so far as the one child of a
    // new node, so "1" ends up outermost.
    FakeRack::LibraryNode chain = deepest;
    for (const char* level : {"4", "3", "2", "1"})
        chain = FakeRack::LibraryNode {std::string ("L").append (level), std::string ("Level").append (level), {chain}};
    FakeRack::LibraryNode root {"ROOT", "", {FakeRack::LibraryNode {"POP", "Pop", {chain}}, FakeRack::LibraryNode {"42 - Solo", "", {}}}};

    DisplayHarness::Options options;
    options.engines = 2;
    DisplayHarness harness (options);
    harness.rack().setLibrary (root);
    BrowseTree tree;
    harness.server().buildTreeFromLibrary (tree, 0, nullptr);
    std::vector<BrowseRecord> records;
    // Seven records are the label, POP, L1 to L4 and the solo entry. L5 would be at the sixth
    // level and is left out. The root's own name is not used: record 0 takes the label given to
    // flatten.
    ASSERT_EQ (tree.flatten (records, Text ("LST")), 7);
    const std::vector<std::pair<int32_t, std::string>> expected {
        {-1, "LST"}, {-1, "Pop (POP)"}, {1, "Level1 (L1)"}, {2, "Level2 (L2)"}, {3, "Level3 (L3)"}, {4, "L4"}, {-1, "42 - Solo"},
    };
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // The parent is a record index, and -1 marks the root record and the entries of the top
        // level. L4 is cut to a leaf and so shows its first text alone, where a branch like L3
        // shows "Level3 (L3)".
        EXPECT_EQ (records[i].parent, expected[i].first) << i;
        EXPECT_EQ (std::string (records[i].name), expected[i].second) << i;
    }
    // The tree is read from engine 0, so the second engine is the one that shows whether the
    // others are waited for too.
    EXPECT_GT (harness.rack().engine (1).startLockPasses, 0) << "every engine's boot lock is passed";
}

TEST (DisplayTrees, TheXmlTreeFollowsCategoriesAndNamesAndReadsBadTextsAsEmpty)
{
    struct Case
    {
        const char* name;
        std::string xml;
        std::vector<std::pair<int32_t, std::string>> records; // after the root record
    };
    // Eight categories are wrapped around one name, C1 outermost. The tree has five levels, so C1
    // to C4 keep theirs, C5 to C8 vanish and the name is listed at the fifth level, under C4.
    std::string deep = "<NODE><NAME>1 - Deep</NAME></NODE>";
    for (const char* level : {"8", "7", "6", "5", "4", "3", "2", "1"})
        deep = std::string ("<NODE><CATEGORY>C").append (level).append ("</CATEGORY>").append (deep).append ("</NODE>");
    // A NODE with neither CATEGORY nor NAME makes no record; its children move up to its own
    // level, which is why "9 - Lifted" has parent -1. The unreadable texts must still give a tree,
    // with the root record alone.
    const Case cases[] {
        {"categories and names",
         "<SETUP><NODE><CATEGORY>Pads (PAD)</CATEGORY><NODE><NAME>3 - Warm</NAME></NODE><NODE><NAME>4 - Cold</NAME></NODE></NODE>"
         "<NODE><NAME>7 - Lead</NAME></NODE><NODE><OTHER>x</OTHER><NODE><NAME>9 - Lifted</NAME></NODE></NODE></SETUP>",
         {{-1, "Pads (PAD)"}, {1, "3 - Warm"}, {1, "4 - Cold"}, {-1, "7 - Lead"}, {-1, "9 - Lifted"}}},
        {"deeper than five levels: listed at the fifth",
         "<SETUP>" + deep + "</SETUP>",
         {{-1, "C1"}, {1, "C2"}, {2, "C3"}, {3, "C4"}, {4, "1 - Deep"}}},
        {"no SETUP", "<OTHER><NODE><NAME>1 - A</NAME></NODE></OTHER>", {}},
        {"a stray closing tag", "<SETUP></NODE>", {}},
        {"empty", "", {}},
        {"a missing file", "/nonexistent/tree.xml", {}},
    };
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        // The text of property 262 may be the XML itself or the path of a file, and the table has
        // both kinds.
        harness.rack().answerText (262, {c.xml});
        BrowseTree tree;
        CountedRef<XmlDocument> document;
        harness.server().buildTreeFromXml (tree, document, nullptr, nullptr);
        std::vector<BrowseRecord> records;
        // Stops the test if the count is wrong, because the loop below reads one record past each
        // expected index to step over the root.
        ASSERT_EQ (tree.flatten (records, Text ("LST")), static_cast<int32_t> (c.records.size()) + 1) << c.name;
        for (size_t i = 0; i < c.records.size(); ++i)
        {
            EXPECT_EQ (records[i + 1].parent, c.records[i].first) << c.name << " " << i;
            EXPECT_EQ (std::string (records[i + 1].name), c.records[i].second) << c.name << " " << i;
        }
    }
}

} // namespace display_helpers_test
