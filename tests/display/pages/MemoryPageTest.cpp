// The memory page: the location picked by bank and memory, the program's
// texts written on commit, and the library jobs it posts.
#include "tests/display/pages/PageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace memory_page_test
{

using page_test_support::chooseEntry;
using page_test_support::enterPage;
using page_test_support::keptOf;
using page_test_support::pageWrites;
using page_test_support::typedTexts;

constexpr int32_t memoryField = 0; // of the page's two selectors
constexpr int32_t bankField = 1;
constexpr int32_t selectorCount = 2;
constexpr int32_t numbers = 100;

// The characters of a big-font text: every second column from column.
std::string bigText (const std::string& row, size_t column, size_t characters)
{
    std::string text;
    for (size_t i = 0; i < characters; ++i)
        text += row.at (column + 2 * i);
    return text;
}

// The job entries as "KEY=value", in the order posted.
std::vector<std::string> jobEntries (const FakeRack& rack)
{
    std::vector<std::string> entries;
    std::string key;
    for (const FakeRack::Write& write : rack.writes())
    {
        if (write.operation == "setText" && write.id == 223)
            key = write.text;
        else if (write.operation == "setText" && write.id == 224)
            entries.push_back (key + "=" + write.text);
    }
    return entries;
}

// The display's clock, stepped by the tests (days, as clockDays gives).
double clockNowDays = 0.0;
double steppedClock() { return clockNowDays; }
void advanceSeconds (double seconds) { clockNowDays += seconds / 86400.0; }

DisplayHarness::Options onSteppedClock()
{
    clockNowDays = 0.0;
    DisplayHarness::Options options;
    options.days = steppedClock;
    return options;
}

// The rack of a current program with a name, description and version name.
void scriptProgram (FakeRack& rack, int32_t current, bool modified)
{
    rack.answerInt (67, {current});
    rack.answerText (56, {"Grand Piano"});
    rack.answerText (64, {"Warm concert grand"});
    rack.answerText (76, {"Grand Piano_01"});
    rack.answerBool (58, {modified});
}

// The memory page on a harness (its clock stepped by the test), on the
// scripted program.
struct MemoryPageRun
{
    explicit MemoryPageRun (int32_t current = 1207, bool modified = false) : harness (onSteppedClock())
    {
        scriptProgram (rack(), current, modified);
        enterPage (harness, DisplayMode::memory);
        server().jobPosted = false;
        rack().clearWrites();
    }
    void pick (int32_t location)
    {
        chooseEntry (harness, bankField, selectorCount, location / 100, numbers);
        chooseEntry (harness, memoryField, selectorCount, location % 100, numbers);
        rack().clearWrites();
    }
    void clickAndUpdate (int32_t column, int32_t row)
    {
        harness.click (column, row);
        harness.update();
    }
    FakeRack& rack() { return harness.rack(); }
    DisplayServer& server() { return harness.server(); }

    DisplayHarness harness;
};

TEST (MemoryPage, ThePickedLocationsNameStandsInTheBigFont)
{
    struct Case
    {
        std::string stored;
        std::string shown; // 16 characters
    };
    const Case cases[] = {
        {"Grand Piano", "Grand Piano     "},
        {"0", "<empty>         "}, // nothing stored there
        {"A very long location name", "A very long loca"},
    };
    MemoryPageRun page;
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.stored);
        page.rack().answerText (167, {c.stored}, 1207);
        page.harness.update();
        EXPECT_EQ (bigText (page.harness.row (2), 14, 16), c.shown);
        EXPECT_EQ (page.harness.row (3).substr (14, 32), std::string (32, ' '));
        EXPECT_EQ (page.harness.mapRow (3).substr (14, 32), std::string (32, '.'));
    }
}

TEST (MemoryPage, BankAndMemoryPickTheLocationThePreviewRowShows)
{
    MemoryPageRun page (5);
    page.rack().answerText (167, {"Strings"}, 1207);
    page.pick (1207);
    page.harness.update();
    EXPECT_EQ (page.server().bankNumber, 12);
    EXPECT_EQ (page.server().bankSlot, 7);
    EXPECT_EQ (bigText (page.harness.row (2), 14, 7), "Strings");
    // The picked location with the current program's name and description:
    // the location as a move would leave it.
    EXPECT_EQ (page.harness.row (12), "  1207 GRAND PIANO    Warm concert grand                  ");
    EXPECT_EQ (page.harness.mapRow (12), std::string (58, '1'));
    EXPECT_TRUE (pageWrites (page.rack()).empty());
}

TEST (MemoryPage, EditedTextsGoToTheProgramAndItsLocation)
{
    MemoryPageRun page;
    // The name field keeps its text: typing overwrites from the clicked cell.
    page.harness.keys ("Organ\r");
    page.clickAndUpdate (8, 5);
    EXPECT_EQ (pageWrites (page.rack()),
               (std::vector<std::string> {"setText 56 \"Organ Piano\"", "setText 167 (1207,0) \"Organ Piano\""}));

    // A category field empties on the click; lower case is stored in capitals.
    page.rack().clearWrites();
    page.harness.keys ("pn\r");
    page.clickAndUpdate (14, 6);
    EXPECT_EQ (pageWrites (page.rack()), (std::vector<std::string> {"setText 176 (1,0) \"PN\"", "setText 170 (1207,1) \"PN\""}));
    page.harness.update();
    EXPECT_EQ (page.harness.row (6).substr (14, 3), "PN ");

    page.rack().clearWrites();
    page.harness.keys ("Cold\r");
    page.clickAndUpdate (8, 7);
    EXPECT_EQ (pageWrites (page.rack()),
               (std::vector<std::string> {"setText 64 \"Cold concert grand\"", "setText 177 (1207,0) \"Cold concert grand\""}));

    // '<' would make the saved program unreadable: the field refuses it.
    page.rack().clearWrites();
    page.harness.keys ("<<\r");
    page.clickAndUpdate (8, 5);
    EXPECT_TRUE (pageWrites (page.rack()).empty());
}

TEST (MemoryPage, EveryTextFieldKeepsWhatIsTypedPunctuationIncluded)
{
    struct Field
    {
        const char* name;
        int32_t column;
        int32_t row;
        size_t width;
        bool capitals;                    // a category is stored in capitals
        std::vector<std::string> written; // the writes, each followed by the text
    };
    const Field fields[] = {
        {"name", 8, 5, 16, false, {"setText 56", "setText 167 (1207,0)"}},
        {"category", 8, 6, 3, true, {"setText 176 (0,0)", "setText 170 (1207,0)"}},
        {"description", 8, 7, 32, false, {"setText 64", "setText 177 (1207,0)"}},
    };
    for (const Field& field : fields)
        for (const std::string& typed : typedTexts)
        {
            SCOPED_TRACE (std::string (field.name) + ": " + typed);
            DisplayHarness harness;
            scriptProgram (harness.rack(), 1207, false);
            harness.rack().answerText (56, {""}); // typed into empty texts
            harness.rack().answerText (64, {""});
            enterPage (harness, DisplayMode::memory);
            harness.rack().clearWrites();
            harness.keys (typed + "\r");
            harness.click (field.column, field.row);
            harness.update();
            std::string kept = keptOf (typed, field.width);
            if (field.capitals)
                std::transform (kept.begin(), kept.end(), kept.begin(),
                                [] (char c) { return static_cast<char> (std::toupper (static_cast<unsigned char> (c))); });
            std::vector<std::string> expected;
            for (const std::string& write : field.written)
                expected.push_back (write + " \"" + kept + "\"");
            EXPECT_EQ (pageWrites (harness.rack()), expected);
        }
}

TEST (MemoryPage, OverwriteMovesTheProgramOnlyToAnotherLocation)
{
    struct Case
    {
        int32_t current;
        int32_t picked;
        bool moves;
    };
    const Case cases[] = {{1207, 1300, true}, {1207, 0, false}, {0, 1300, false}, {1207, 1207, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.current) + " -> " + std::to_string (c.picked));
        MemoryPageRun page (c.current);
        page.pick (c.picked);
        page.clickAndUpdate (52, 2);
        if (! c.moves)
        {
            EXPECT_TRUE (pageWrites (page.rack()).empty());
            EXPECT_FALSE (page.server().jobPosted);
            EXPECT_EQ (page.server().nextMode(), DisplayMode::memory);
            continue;
        }
        const std::vector<std::string> writes = pageWrites (page.rack());
        ASSERT_GE (writes.size(), 2u);
        EXPECT_EQ (writes[0], "setInt 67 1300");
        EXPECT_EQ (writes[1], "doCommand 225");
        EXPECT_EQ (jobEntries (page.rack()), (std::vector<std::string> {"OLDPROGRAM=1207", "NEWPROGRAM=1300", "MOVED=MOVED:",
                                                                         "ACTION=MEMO", "NEXTSTEP=OVERWRITEMEMORYLOC"}));
        EXPECT_TRUE (page.server().jobPosted);
        EXPECT_EQ (page.server().nextMode(), DisplayMode::batch);
        EXPECT_EQ (page.server().programListStart, 1300);
        EXPECT_EQ (page.server().listPageListStart, 1300);
    }
}

// DELETE asks first: its cell says SURE? and a click there from half a
// second to three seconds later posts the job.
TEST (MemoryPage, DeleteEmptiesAnotherLocationOrReplacesTheProgramInUseOnceConfirmed)
{
    const auto askAndConfirm = [] (MemoryPageRun& page) {
        page.clickAndUpdate (52, 3);
        EXPECT_TRUE (pageWrites (page.rack()).empty());
        page.harness.update();
        EXPECT_EQ (page.harness.row (3).substr (50, 8), " SURE?  ");
        advanceSeconds (1.0);
        page.clickAndUpdate (52, 3);
    };
    {
        MemoryPageRun page;
        page.pick (1300);
        askAndConfirm (page);
        EXPECT_EQ (pageWrites (page.rack()).at (0), "doCommand 225");
        EXPECT_EQ (jobEntries (page.rack()),
                   (std::vector<std::string> {"PROG=1300", "DELETED=DELETED:", "ACTION=MEMO", "NEXTSTEP=DELETEMEMORYLOC"}));
        EXPECT_EQ (page.server().programListStart, 0); // the current program stays
        EXPECT_TRUE (page.server().jobPosted);
        EXPECT_EQ (page.server().nextMode(), DisplayMode::batch);
    }
    {
        // The program in use: the next location in use above it takes its place.
        MemoryPageRun page;
        page.rack().answerInt (168, {1402}, 1208, 1);
        askAndConfirm (page);
        EXPECT_EQ (pageWrites (page.rack()).at (0), "doCommand 225");
        EXPECT_EQ (jobEntries (page.rack()), (std::vector<std::string> {"OLDPROGRAM=1207", "DELETED=DELETED:", "LOADED=LOADED:",
                                                                         "LOADING=LOADING:", "NEWPROGRAM=1402", "ACTION=MEMO",
                                                                         "NEXTSTEP=REPLACEMEMORYLOC"}));
        EXPECT_EQ (page.server().bankNumber, 14);
        EXPECT_EQ (page.server().programListStart, 1402);
        EXPECT_EQ (page.server().listPageListStart, 1402);
        EXPECT_TRUE (page.server().jobPosted);
    }
    {
        // Location 0 holds the plain program: never deleted, nothing asked.
        MemoryPageRun page (0);
        page.clickAndUpdate (52, 3);
        page.harness.update();
        EXPECT_EQ (page.harness.row (3).substr (50, 8), " DELETE ");
        page.clickAndUpdate (52, 3);
        EXPECT_TRUE (pageWrites (page.rack()).empty());
        EXPECT_FALSE (page.server().jobPosted);
    }
}

// What does not delete: a click on SURE? sooner than half a second (the
// same burst of clicks), or later than three seconds (DELETE is back and
// asks again), or once another location has been picked.
TEST (MemoryPage, SureTakesOnlyADeliberateSecondClickForTheSameLocation)
{
    MemoryPageRun page;
    page.pick (1300);
    page.clickAndUpdate (52, 3);
    advanceSeconds (0.2);
    page.clickAndUpdate (52, 3);
    EXPECT_TRUE (pageWrites (page.rack()).empty()) << "a triple click";
    EXPECT_EQ (page.harness.row (3).substr (50, 8), " SURE?  ");

    advanceSeconds (3.0);
    page.harness.update();
    EXPECT_EQ (page.harness.row (3).substr (50, 8), " DELETE ");
    page.clickAndUpdate (52, 3); // asks again
    EXPECT_TRUE (pageWrites (page.rack()).empty());

    page.pick (1301);
    advanceSeconds (1.0);
    page.clickAndUpdate (52, 3);
    EXPECT_TRUE (pageWrites (page.rack()).empty()) << "the question was about 1300";
    EXPECT_FALSE (page.server().jobPosted);
}

// The program page's EDIT shares its cell with the memory page's DELETE: a
// double click on EDIT opens the memory page and deletes nothing, whether
// its second click arrives as the page is entered (dropped: it was aimed
// at the program page) or once the page shows (DELETE asks first).
TEST (MemoryPage, ADoubleClickOnTheProgramPagesEditDeletesNothing)
{
    for (const int32_t updatesBetween : {1, 2})
    {
        SCOPED_TRACE (updatesBetween);
        DisplayHarness harness (onSteppedClock());
        scriptProgram (harness.rack(), 1207, false);
        harness.leaveBoot();
        harness.update();
        ASSERT_EQ (harness.server().currentMode(), DisplayMode::program);
        ASSERT_EQ (harness.row (3).substr (50, 8), " EDIT   ");
        harness.rack().clearWrites();

        harness.click (52, 3);
        for (int32_t i = 0; i < updatesBetween; ++i)
            harness.update();
        advanceSeconds (0.15);
        harness.click (52, 3);
        harness.update();
        harness.update();
        EXPECT_EQ (harness.server().currentMode(), DisplayMode::memory);
        EXPECT_TRUE (pageWrites (harness.rack()).empty());
        EXPECT_FALSE (harness.server().jobPosted);
        EXPECT_EQ (harness.row (3).substr (50, 8), updatesBetween == 1 ? " DELETE " : " SURE?  ");
    }
}

TEST (MemoryPage, SaveAsAppearsOnlyOnceTheProgramIsModified)
{
    MemoryPageRun page;
    EXPECT_EQ (page.harness.row (9), std::string (58, ' '));
    page.clickAndUpdate (52, 9);
    page.harness.keys ("x\r");
    page.clickAndUpdate (10, 9);
    EXPECT_TRUE (pageWrites (page.rack()).empty());
    EXPECT_FALSE (page.server().fieldForm().isEditing());
    EXPECT_EQ (page.server().nextMode(), DisplayMode::memory);
    EXPECT_EQ (page.harness.row (9), std::string (58, ' '));

    // The first update that finds the program modified shows the whole row.
    page.rack().answerBool (58, {true});
    page.harness.update();
    EXPECT_EQ (page.harness.row (9), "NEW:    Grand Piano_01                             SAVEAS ");

    page.harness.keys ("Organ\r");
    page.clickAndUpdate (8, 9);
    EXPECT_EQ (page.server().editText.toStdString(), "Organ Piano_01");
    page.clickAndUpdate (52, 9);
    EXPECT_EQ (pageWrites (page.rack()).at (0), "doCommand 225");
    EXPECT_EQ (jobEntries (page.rack()),
               (std::vector<std::string> {"SAVING=SAVING...", "VERSIONINGNAME=Organ Piano_01", "ACTION=PROG", "NEXTSTEP=VERSIONING"}));
    EXPECT_TRUE (page.server().jobPosted);
    EXPECT_EQ (page.server().nextMode(), DisplayMode::batch);

    // Unmodified again (say after a save elsewhere): the row empties.
    page.rack().answerBool (58, {false});
    page.harness.update();
    EXPECT_EQ (page.harness.row (9), std::string (58, ' '));
}

// The page after a SAVEAS, the program page, says what the save did: where
// the version went, or why it was not saved. Its line stays while the page
// is shown and is gone when the page is entered again.
TEST (MemoryPage, TheProgramPageAfterASaveAsSaysWhereTheVersionWentOrWhyNot)
{
    for (const std::string message : {"SAVED AT 6: Organ Piano_01.xml", "NOT SAVED: Grand Piano_01.xml EXISTS"})
    {
        SCOPED_TRACE (message);
        MemoryPageRun page (1207, true);
        page.harness.update();
        page.clickAndUpdate (52, 9);
        ASSERT_EQ (page.server().nextMode(), DisplayMode::batch);
        page.harness.update(); // the job page
        page.rack().answerBool (226, {false, false, true});
        page.rack().answerText (226, {"SAVING...", message});
        page.rack().answerText (224, {"PROG"});
        page.harness.runJobPass();
        page.harness.update(); // the program page
        page.harness.update();
        ASSERT_EQ (page.server().currentMode(), DisplayMode::program);
        EXPECT_EQ (page.harness.row (7), message + std::string (58 - message.size(), ' '));
        page.harness.update();
        EXPECT_EQ (page.harness.row (7), message + std::string (58 - message.size(), ' '));

        page.server().reenter = true;
        page.harness.update();
        EXPECT_EQ (page.harness.row (7), std::string (58, ' '));
    }
}

// A proposed name longer than the field is cut to it on entry: the name
// posted is the name the field shows.
TEST (MemoryPage, AProposedVersionNameFillsAtMostTheField)
{
    const std::string longName = std::string (37, 'L') + "_01";
    DisplayHarness harness;
    harness.rack().answerInt (67, {3});
    harness.rack().answerText (76, {longName});
    harness.rack().answerBool (58, {true});
    enterPage (harness, DisplayMode::memory);
    harness.update();
    EXPECT_EQ (harness.row (9).substr (8, 32), longName.substr (0, 32));
    harness.rack().clearWrites();
    harness.click (52, 9);
    harness.update();
    EXPECT_EQ (jobEntries (harness.rack()).at (1), "VERSIONINGNAME=" + longName.substr (0, 32));
}

} // namespace memory_page_test
