// The display update: boot page, soft keys, extra area, page entry, the
// tail, and the program loads that wait for the job page.
#include "display/DisplayServer.h"
#include "tests/display/support/DisplayHarness.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace display_update_test
{

// A page that counts its entries and draws nothing.
class CountingPage : public DisplayPage
{
public:
    // Counting entries apart from draws lets a test tell a page that was entered again from one
    // that merely stayed on screen. Drawing nothing means that whatever the screen shows comes
    // from the server itself.
    void enter (DisplayServer&, PageCycle&) override { ++entries; }
    void draw (DisplayServer&, PageCycle&) override { ++draws; }
    int32_t entries = 0;
    int32_t draws = 0;
};

// Each boot step writes property 144 once, so the length of that write log is the number of steps
// run so far: 0 when the boot page only waits for the cores, 4 after the fast boot below.
size_t bootSteps (DisplayHarness& harness)
{
    return harness.rack().writesOf ("setBool", 144).size();
}

TEST (DisplayBootPage, WithTheEditorClosedTheBootPageWaitsForTheCoresAndRunsNoStep)
{
    DisplayHarness harness;
    // Property 46 stays true for the first two updates, and the boot page keeps itself as the next
    // mode. The false answer on the third update lets it leave.
    harness.rack().answerBool (46, {true, true, false});
    // Property 41 chooses between the full and the simple pages. With true the boot ends on
    // program; left unanswered, as in the next test, it ends on compactProgram.
    harness.rack().answerBool (41, {true});
    DisplayServer& server = harness.server();
    harness.update (false);
    harness.update (false);
    EXPECT_EQ (server.nextMode(), DisplayMode::boot) << "not started yet";
    harness.update (false);
    EXPECT_EQ (server.nextMode(), DisplayMode::program);
    EXPECT_EQ (bootSteps (harness), 0u);
    EXPECT_TRUE (harness.callbacks().empty());
}

TEST (DisplayBootPage, FastBootRunsEveryStepInOneUpdateAndCallsBackWhenFinished)
{
    DisplayHarness harness;
    FakeRack& rack = harness.rack();
    // Property 22 turns the fast boot on: with it all steps run inside one update, without it one
    // step runs per update, as the test after this one shows.
    rack.answerBool (22, {true});
    rack.answerBool (146, {true, false});
    // One answer per step: three times not finished, then finished. The fourth step is therefore
    // the last, which gives the count of four below.
    rack.answerBool (147, {false, false, false, true});
    rack.answerBool (148, {true});
    // Number and text of the four steps. The last pair, 11 and "done", belongs to the finishing
    // step and must not reach the screen, which is why row 3 is expected blank.
    rack.answerInt (145, {1, 2, 3, 11});
    rack.answerText (145, {"one", "two", "three", "done"});
    harness.update (true);
    EXPECT_EQ (bootSteps (harness), 4u);
    EXPECT_EQ (harness.rack().writesOf ("setBool", 144)[0].number, 0.0) << "one step at a time";
    EXPECT_EQ (harness.callbacks(), std::vector<int32_t> {HostCallbackCode::bootFinished});
    // Row 0 carries the step's text alone, while rows 1 and 2 put the step's number in front of
    // it.
    EXPECT_EQ (harness.row (0).substr (0, 5), "one  ");
    EXPECT_EQ (harness.row (1).substr (0, 9), " 2  two  ");
    EXPECT_EQ (harness.row (2).substr (0, 11), " 3  three  ");
    EXPECT_EQ (harness.row (3), std::string (58, ' ')) << "the finishing step draws nothing";
    EXPECT_EQ (harness.server().nextMode(), DisplayMode::compactProgram) << "MODE unset: the simple mode's page";
}

TEST (DisplayBootPage, WithoutFastBootEachUpdateRunsOneStep)
{
    DisplayHarness harness;
    // Properties 22 and 147 are left unanswered, so the boot is neither fast nor finished: two
    // updates make two steps and the mode is still boot.
    harness.rack().answerBool (148, {true});
    harness.update();
    harness.update();
    EXPECT_EQ (bootSteps (harness), 2u);
    EXPECT_EQ (harness.server().currentMode(), DisplayMode::boot);
}

TEST (DisplaySoftKeys, TheLastRowsColumnsPickASlotAndMoreScrollsTheList)
{
    struct Case
    {
        // A key takes ten columns, eight of label and a gap of two, so column / 10 gives the slot:
        // 50 and 58 fall in slot 5, 49 in slot 4. Column 58 lies one past the 58 drawn columns and
        // still counts, while 59 and -1 hit no key.
        int32_t column;
        int32_t firstVisibleAfter;
    };
    // The edit list has eight entries: slot 5 shows "  More> " until the
    // list has scrolled by two.
    for (const Case& c : {Case {50, 1}, Case {58, 1}, Case {59, 0}, Case {-1, 0}, Case {49, 0}})
    {
        DisplayHarness harness;
        harness.leaveBoot();
        harness.server().enterMode (DisplayMode::memory);
        harness.update();
        // A click is only queued here; the update that follows takes it from the queue and acts on
        // it.
        harness.click (c.column, 13);
        harness.update();
        EXPECT_EQ (harness.server().softKeys().firstVisible(), c.firstVisibleAfter) << c.column;
        // A soft key sets the next mode and a later update enters it, so the effect of this single
        // update is visible in nextMode, not in currentMode.
        EXPECT_EQ (harness.server().nextMode(), c.column == 49 ? DisplayMode::funs : DisplayMode::memory) << c.column;
    }
    DisplayHarness harness;
    harness.leaveBoot();
    harness.server().enterMode (DisplayMode::memory);
    harness.update();
    // Eight entries in six slots can scroll by 8 - 6 = 2 at most, and each click moves the list by
    // one. At 2 the first slot turns into the way back and slot 5 holds the last entry instead of
    // a further More key.
    for (int32_t i = 0; i < 2; ++i)
    {
        harness.click (55, 13);
        harness.update();
    }
    EXPECT_EQ (harness.server().softKeys().firstVisible(), 2);
    EXPECT_EQ (harness.row (13).substr (0, 8), "  <More ");
    EXPECT_EQ (harness.row (13).substr (50, 8), "  DYNS  ");
    // Column 3 is slot 0, now the key that scrolls back, so the first visible entry goes from 2 to
    // 1.
    harness.click (3, 13);
    harness.update();
    EXPECT_EQ (harness.server().softKeys().firstVisible(), 1);
}

TEST (DisplaySoftKeys, TheShownPagesKeyAndABlankKeyDoNothingAndAnotherKeyEntersItsPage)
{
    DisplayHarness harness;
    auto* counting = new CountingPage(); // owned by the page table
    // The page has to be installed before leaveBoot, because leaving the boot enters the program
    // page and that is the one entry counted here. The raw pointer stays usable only while the
    // page table holds the page.
    harness.server().pages().install (DisplayMode::program, CountedRef<DisplayPage> (counting));
    harness.leaveBoot();
    ASSERT_EQ (counting->entries, 1);
    // Columns 0 and 9 are the two ends of slot 0, its gap included. Two updates follow each click,
    // since the first would only request a page and the second would enter it; a wrong re-entry
    // would show in the entry count.
    for (const int32_t column : {0, 9, 52}) // PROG (shown) and the blank sixth key
    {
        harness.click (column, 13);
        harness.update();
        harness.update();
        EXPECT_EQ (harness.server().currentMode(), DisplayMode::program) << column;
    }
    EXPECT_EQ (counting->entries, 1) << "never re-entered";
    harness.click (12, 13); // KERN
    harness.update();
    EXPECT_EQ (harness.server().nextMode(), DisplayMode::kernel);
    harness.click (5, 12); // a click elsewhere is the page's
    harness.update();
    EXPECT_EQ (harness.server().currentMode(), DisplayMode::kernel);
}

TEST (DisplaySoftKeys, TheShownPagesKeyIsHighlightedOnTheUpdateThatEntersIt)
{
    DisplayHarness harness;
    harness.leaveBoot();
    // The first column of the shown page's key holds its mark, the next seven its label. In the
    // entering update the label is on map 0; from the following update it is on map 1 like its
    // neighbours, and the mark column alone sets it apart.
    EXPECT_EQ (harness.mapRow (13).substr (0, 10), "a0000000aa") << "entered in this update: map 0";
    harness.update();
    EXPECT_EQ (harness.mapRow (13).substr (0, 10), "b1111111aa");
    EXPECT_EQ (harness.mapRow (13).substr (10, 10), "11111111aa");
    EXPECT_EQ (harness.mapRow (13).substr (50, 8), "11111111");
}

// The value the last posted job put under "ACTION": the page the job pass
// returns to.
std::string postedAction (DisplayHarness& harness)
{
    std::string action;
    bool actionKey = false;
    for (const auto& write : harness.rack().writes())
    {
        if (write.operation != "setText")
            continue;
        if (write.id == 224 && actionKey)
            action = write.text;
        // The flag lasts for one text write only, so a value counts just when it directly follows
        // its key: 223 "ACTION" then 224 "LIST" gives "LIST", while a value after another key is
        // passed over. Writes of other kinds in between do not reset it.
        actionKey = write.id == 223 && write.text == "ACTION";
    }
    return action;
}

// A program button leaves for the list page with the soft keys of the page
// it was pressed on, that page's key still marked; the key must lead back.
TEST (DisplaySoftKeys, AfterAProgramButtonLoadTheListPagesKeyOfThePageBeforeLeadsBackToIt)
{
    struct Case
    {
        const char* name;
        bool simplePages; // MODE unset: the boot ends on the compact program page
        int16_t startPage, listPage;
    };
    const Case cases[] {
        {"full pages", false, DisplayMode::program, DisplayMode::list},
        {"simple pages", true, DisplayMode::compactProgram, DisplayMode::compactList},
    };
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        // The boot is left by hand here, as the case must set property 41 before the boot page
        // picks its start page: the first update ends the boot, the second enters the page.
        harness.rack().answerBool (46, {false});
        harness.rack().answerBool (41, {! c.simplePages});
        harness.update (false);
        harness.update();
        ASSERT_EQ (harness.server().currentMode(), c.startPage) << c.name;
        // Taken before the button is pressed, as the reference for the list page. The leading dot
        // is the mark of the shown page's key.
        const std::string softKeys = harness.row (13);
        ASSERT_EQ (softKeys.substr (0, 8), ". PROG  ") << c.name;

        harness.programButton (3);
        harness.update(); // posts the load
        harness.update(); // enters the job page
        ASSERT_TRUE (DisplayMode::isJobPage (harness.server().currentMode())) << c.name;
        // True for 226 ends the job's steps, and 224 is answered with the page name the server
        // itself posted. The pass thus returns to where the load asked to go and not to a page
        // fixed by the test.
        harness.rack().answerBool (226, {true});
        harness.rack().answerText (224, {postedAction (harness)});
        harness.runJobPass();
        harness.update();
        ASSERT_EQ (harness.server().currentMode(), c.listPage) << c.name;
        harness.update();
        EXPECT_EQ (harness.row (13), softKeys) << c.name << ": the list page keeps the soft keys as they were";

        // The marked key normally does nothing, because its page is the shown one. Here the list
        // page is shown, so the same key must be a real page change.
        harness.click (4, 13); // PROG
        harness.update();
        harness.update();
        EXPECT_EQ (harness.server().currentMode(), c.startPage) << c.name;
    }
}

// A page with an active selector list of one field.
class SelectorPage : public DisplayPage
{
public:
    void enter (DisplayServer& server, PageCycle&) override { server.selector().build (1, ControlBank::second, Selection::active, 1); }
    void draw (DisplayServer&, PageCycle&) override {}
};

// Builds an expected row of 58 columns by laying each text over blanks at its column. There must
// be a text for each column, and a text must end inside the row, or the row would grow and no
// longer match the screen.
std::string fieldsAt (const std::vector<int32_t>& columns, const std::vector<std::string>& texts)
{
    std::string row (58, ' ');
    for (size_t i = 0; i < columns.size(); ++i)
        row.replace (static_cast<size_t> (columns[i]), texts[i].size(), texts[i]);
    return row;
}

// The fields are not evenly spaced: the steps are 7, 6, 6, 7, 6, 6 and 6 columns. That is why the
// columns are listed and not computed from an index.
const std::vector<int32_t> fieldColumns {0, 7, 13, 19, 26, 32, 38, 44};

TEST (DisplayExtraArea, EightDashesWhileTheSelectorListIsActive)
{
    DisplayHarness harness;
    // A control without a PRM shows a dash as well. Giving all eight a PRM makes sure that the
    // dashes below come from the active selector list.
    for (int32_t i = 0; i < 8; ++i)
        harness.rack().answerShort (194, {int16_t (i)}, i); // every host control drives a PRM
    harness.server().pages().install (DisplayMode::kernel, CountedRef<DisplayPage> (new SelectorPage()));
    harness.leaveBoot();
    harness.server().enterMode (DisplayMode::kernel);
    harness.update();
    EXPECT_EQ (harness.row (14), fieldsAt (fieldColumns, std::vector<std::string> (8, "  -")));
    EXPECT_EQ (harness.row (15), std::string (58, ' '));
    EXPECT_EQ (harness.row (16), std::string (58, ' '));
}

TEST (DisplayExtraArea, LabelValueAndUnitOfEachControlsPrmWithValuesCutToFiveOrFourCharacters)
{
    DisplayHarness harness;
    FakeRack& rack = harness.rack();
    // Values are written with two decimals and then cut to five characters, or to four where the
    // fifth would be the point: 123.25 gives "123.2", while 1234.5 gives "1234" and not "1234.".
    // NaN shows as "0.00", and -0.004 keeps its sign.
    const double values[] {123.25, 1234.5, 1.5, -12.25, std::nan (""), 99999.0, 0.0, -0.004};
    const std::vector<std::string> shown {"123.2", "1234", "1.50", "-12.2", "0.00", "99999", "0.00", "-0.00"};
    for (int32_t i = 0; i < 8; ++i)
    {
        // The PRM number is the control's index plus 3, so code that looked a value up by control
        // index instead of PRM number would find the wrong one or none.
        rack.answerShort (194, {int16_t (i + 3)}, i);
        rack.answerDouble (200, {values[i]}, i + 3);
    }
    // This must come after the loop, which has already given control 6 a PRM. Its value of 0.0 is
    // then never shown, and the field has a dash for a label with blanks below it.
    rack.answerShort (194, {-1}, 6); // no PRM behind control 6
    rack.answerText (198, {"RESONANCE"}, 3);
    rack.answerText (203, {"Hz"}, 3);
    rack.answerText (203, {"Very long unit"}, 4);
    harness.leaveBoot();
    std::vector<std::string> expectedValues = shown;
    expectedValues[6] = "";
    // The pad is half of the free width, rounded down: a four-character value gets (5 - 4) / 2 = 0
    // and stays at the left edge, and the empty one gets two blanks, which look the same as the
    // background.
    for (std::string& text : expectedValues)
        if (text.size() < 5)
            text = std::string ((5 - text.size()) / 2, ' ') + text; // centred in five
    std::vector<std::string> labels (8, "  ");
    // The long name is shortened to five characters by leaving letters out, not by a plain cut,
    // which would give "RESON".
    labels[0] = "RESNN";
    labels[6] = "  -";
    std::vector<std::string> units (8, "  ");
    // "Hz" is centred with (5 - 2) / 2 = 1 blank in front. The long unit is cut to its first five
    // characters, the blank after "Very" included.
    units[0] = " Hz";
    units[1] = "Very ";
    units[6] = "";
    EXPECT_EQ (harness.row (14), fieldsAt (fieldColumns, labels));
    EXPECT_EQ (harness.row (15), fieldsAt (fieldColumns, expectedValues));
    EXPECT_EQ (harness.row (16), fieldsAt (fieldColumns, units));
}

TEST (DisplayPageEntry, EnteringAPageClearsFiftyEightColumnsOfAllButTheLastRowAndTheErrorPageKeepsTheScreen)
{
    DisplayHarness::Options options;
    // A screen of 70 columns leaves twelve beyond the 58 that a page entry clears, so the test can
    // see where the clearing stops.
    options.romXml = "<SKIN><GLOBAL><DISPLAYMINICHARSX>70</DISPLAYMINICHARSX></GLOBAL></SKIN>";
    DisplayHarness harness (options);
    harness.server().pages().install (DisplayMode::kernel, CountedRef<DisplayPage> (new CountingPage()));
    harness.leaveBoot();
    const auto fill = [&harness] {
        for (int32_t row = 0; row < 14; ++row)
            harness.server().screen().printAt (Text (std::string (70, 'x')), 0, row, GlyphMap::smallNormal, 0, Wrap::no);
    };
    fill();
    harness.server().enterMode (DisplayMode::bootError);
    harness.update();
    // All 14 rows are checked here, the soft key row too: entering the error page neither clears
    // nor draws over anything.
    for (int32_t row = 0; row < 14; ++row)
        EXPECT_EQ (harness.row (row), std::string (70, 'x')) << row;

    harness.server().enterMode (DisplayMode::kernel);
    harness.update();
    // The kernel page draws nothing, so the 58 blanks come from the entry alone and the last
    // twelve columns keep their old text. Row 13 is left out of this loop because it receives the
    // soft keys.
    for (int32_t row = 0; row < 13; ++row)
        EXPECT_EQ (harness.row (row), std::string (58, ' ') + std::string (12, 'x')) << row;
    EXPECT_NE (harness.row (13).substr (0, 8), std::string (8, 'x')) << "the soft keys are drawn anew";
}

TEST (DisplayPageEntry, APageWithoutItsOwnDrawsItsTitle)
{
    DisplayHarness harness;
    harness.leaveBoot();
    harness.server().pages().install (DisplayMode::midi, CountedRef<DisplayPage> (new TitlePage())); // every mode has a page now
    harness.server().enterMode (DisplayMode::midi);
    harness.update();
    // Two blanks and the eight letters of the name fill ten columns, and 48 blanks make up the 58.
    EXPECT_EQ (harness.row (0), "  MidiMode" + std::string (48, ' '));
    EXPECT_EQ (harness.mapRow (0), std::string (58, '1'));
}

// A page of one edit field at (0, 2).
class FieldPage : public DisplayPage
{
public:
    void enter (DisplayServer& server, PageCycle&) override
    {
        server.fieldForm().createFields (1);
        server.fieldForm().fieldAt (0)->init (0, 2, 4, LcdEditField::OnEntry::clearText, LcdEditField::integerMode);
    }
    void draw (DisplayServer& server, PageCycle& cycle) override
    {
        // The click goes first, so a click that starts the editing takes effect before the keys
        // waiting in the queue are handed to the form.
        server.fieldForm().click (cycle.clickColumn, cycle.clickRow, server.pointerHeld);
        server.fieldForm().processKeys();
    }
};

TEST (DisplayPageEntry, APageEnteredWhileAFieldIsEditedEndsTheTextEntry)
{
    DisplayHarness harness;
    harness.server().pages().install (DisplayMode::program, CountedRef<DisplayPage> (new FieldPage()));
    harness.leaveBoot();
    harness.click (1, 2);
    harness.update();
    ASSERT_EQ (harness.port().textEntryFlags, std::vector<uint8_t> {1});
    // These keys are queued but no update runs before the load, so they are still unread when the
    // page changes. Left in the queue, they would reach the next page.
    harness.keys ("12");
    harness.server().loadProgram (5); // a load moves to the job page while the field edits
    harness.update();
    EXPECT_EQ (harness.server().currentMode(), DisplayMode::batch);
    EXPECT_EQ (harness.port().textEntryFlags, (std::vector<uint8_t> {1, 0}));
    EXPECT_EQ (harness.queue().size(), 0) << "keys typed for the field are dropped";
}

TEST (DisplayTail, LeavingAPageClosesTheBrowsePopup)
{
    DisplayHarness harness;
    harness.leaveBoot();
    harness.server().browseActive = true;
    // The count is taken after the boot, so only headers posted by the updates below are measured,
    // whatever was posted earlier.
    const size_t headers = harness.port().browseHeaders.size();
    harness.update();
    EXPECT_EQ (harness.port().browseHeaders.size(), headers) << "the page stays: nothing is posted";
    harness.click (12, 13);
    harness.update();
    ASSERT_EQ (harness.port().browseHeaders.size(), headers + 1);
    EXPECT_EQ (harness.port().browseHeaders.back().open, 0);
    EXPECT_FALSE (harness.server().browseActive);
}

// A page whose update posts a save job, as the program page's SAVE button.
class SavingPage : public DisplayPage
{
public:
    void enter (DisplayServer&, PageCycle&) override {}
    void draw (DisplayServer& server, PageCycle& cycle) override
    {
        if (! saveNow)
            return;
        // The flag is cleared before posting so that one request makes one job, even though draw
        // runs again on later updates.
        saveNow = false;
        // Command 225 empties the job record and so has to come before the entries; afterwards it
        // would wipe them. The page request at the end then leads to the job page, which runs the
        // record.
        server.rack().doCommand (225, nullptr);
        server.postJobEntry (Text ("SAVING"), Text ("SAVING..."), nullptr);
        server.postJobEntry (Text ("ACTION"), Text ("PROG"), nullptr);
        server.postJobEntry (Text ("NEXTSTEP"), Text ("SAVEPROGRAM"), nullptr);
        cycle.pageRequest = "BTCH";
    }
    bool saveNow = false;
};

// Flattens the log into one ordered list of record clearings and entry values, from both the plain
// and the engine text writes. A load that cut into a posted save would show as a "clear" between
// the save's values.
std::vector<std::string> jobValues (DisplayHarness& harness)
{
    std::vector<std::string> values;
    for (const auto& write : harness.rack().writes())
    {
        if (write.operation == "doCommand" && write.id == 225)
            values.push_back ("clear");
        else if (write.id == 224 && (write.operation == "setText" || write.operation == "setEngineText"))
            values.push_back (write.text);
    }
    return values;
}

TEST (DisplayLoadRequests, AMidiLoadDuringAPostedSaveWaitsUntilTheJobPageIsLeft)
{
    DisplayHarness harness;
    auto* saving = new SavingPage(); // owned by the page table
    harness.server().pages().install (DisplayMode::program, CountedRef<DisplayPage> (saving));
    harness.leaveBoot();
    // Drops what the boot wrote, so that the lists below start with the save.
    harness.rack().clearWrites();
    DisplayServer& server = harness.server();

    saving->saveNow = true;
    harness.update();                  // posts the save; the job page is next
    server.requestProgramLoad (12);    // a program change arrives before the job page is entered
    harness.update();                  // enters the job page; the load waits
    EXPECT_EQ (server.currentMode(), DisplayMode::batch);
    EXPECT_TRUE (server.hasPendingLoad());
    EXPECT_EQ (jobValues (harness), (std::vector<std::string> {"clear", "SAVING...", "PROG", "SAVEPROGRAM"}));

    harness.rack().answerBool (226, {true});
    harness.rack().answerText (224, {"PROG"});
    harness.runJobPass();              // the save ran; back to the program page
    harness.update();                  // leaves the job page
    // The update that leaves the job page does not post the waiting load yet. It takes one more
    // update, which starts on the program page, to post it and go back to the job page.
    EXPECT_EQ (server.currentMode(), DisplayMode::program);
    EXPECT_TRUE (server.hasPendingLoad());
    harness.update();                  // posts the load first, then enters the job page for it
    EXPECT_FALSE (server.hasPendingLoad());
    EXPECT_EQ (jobValues (harness), (std::vector<std::string> {"clear", "SAVING...", "PROG", "SAVEPROGRAM", "clear", "LOADED:",
                                                               "LOADING:", "12", "PROG", "READPROGRAM"}));
    EXPECT_EQ (server.currentMode(), DisplayMode::batch);
}

TEST (DisplayLoadRequests, TheNewestRequestWinsAndTheBootPageKeepsIt)
{
    DisplayHarness harness;
    DisplayServer& server = harness.server();
    server.requestProgramLoad (3);
    server.requestProgramLoad (8);
    // Property 46 held at true keeps the server on the boot page, where a waiting load is neither
    // posted nor dropped.
    harness.rack().answerBool (46, {true});
    harness.update (false); // the boot page: the cores boot first
    EXPECT_TRUE (server.hasPendingLoad());
    EXPECT_TRUE (harness.rack().writesOf ("doCommand", 225).empty());
    harness.leaveBoot(); // until the boot page is left
    EXPECT_TRUE (server.hasPendingLoad());
    harness.update();
    EXPECT_EQ (server.currentMode(), DisplayMode::batch);
    const auto values = harness.rack().writesOf ("setText", 224);
    ASSERT_GE (values.size(), 2u);
    // Only the newest number is kept: 8 has replaced 3. The log is filtered to plain text writes
    // on 224, and there the program number is the second value.
    EXPECT_EQ (values[1].text, "8");
    // A single clearing of the record means a single job: the request for 3 was not posted before
    // or after the one for 8.
    EXPECT_EQ (harness.rack().writesOf ("doCommand", 225).size(), 1u);
}

TEST (DisplayLoadRequests, TheAudioThreadsRequestAllocatesNothingAndTakesNoLock)
{
    DisplayHarness harness;
    DisplayServer& server = harness.server();
    EventLock::Scoped displayLockHeld (server.lock()); // a request that took it would never return
    auto request = std::async (std::launch::async, [&server] {
        // The scope is opened inside the task, so it covers the request alone and not what
        // std::async allocates to start the thread.
        testing_support::NoAllocScope noAlloc;
        server.requestProgramLoad (42);
        return noAlloc.allocated();
    });
    ASSERT_EQ (request.wait_for (std::chrono::seconds (10)), std::future_status::ready);
    EXPECT_FALSE (request.get());
    EXPECT_TRUE (server.hasPendingLoad());
}

} // namespace display_update_test
