// The list page: paging in both modes, the category levels, loads from the
// columns, and a category list that shrank under the page.
#include "display/DisplayServer.h"
#include "tests/display/pages/PageTestSupport.h"
#include "tests/display/support/DisplayHarness.h"

#include <gtest/gtest.h>

#include <climits>

namespace list_page_test
{

using namespace page_test_support;

// count locations from 0 on, every one in category; names "N<i>".
std::vector<FakeRack::Location> numberedLocations (int32_t count, const std::string& category)
{
    std::vector<FakeRack::Location> locations;
    for (int32_t i = 0; i < count; ++i)
        locations.push_back ({i, std::string ("N").append (std::to_string (i)), {category, "", ""}});
    return locations;
}

// Rooms and halls; the halls split into big and small ones, the big ones
// into X and Y.
std::vector<FakeRack::Location> nestedLocations()
{
    // Categories come out sorted by name, not by location number: ROOM holds location 0, yet the
    // tests find HALL at index 0 and ROOM at index 1. SMALL has an empty third name, so there is
    // nothing to enter below it.
    return {{0, "Small Room", {"ROOM", "", ""}},  {4, "Booth", {"ROOM", "", ""}},       {10, "Arena", {"HALL", "BIG", "X"}},
            {11, "Dome", {"HALL", "BIG", "Y"}},    {12, "Studio", {"HALL", "SMALL", ""}}, {20, "Barn", {"HALL", "BIG", "X"}}};
}

// The locations are in the rack before the mode is entered, so the first update already draws
// them. That update's writes are cleared at the end, and a test then sees what its own steps
// write.
void enterListPage (DisplayHarness& harness, std::vector<FakeRack::Location> locations)
{
    harness.rack().answerInt (67, {4});
    harness.rack().setLocations (std::move (locations));
    harness.leaveBoot();
    harness.server().enterMode (DisplayMode::list);
    harness.update();
    harness.rack().clearWrites();
}

// A click takes effect in the update after it. The page handles it after drawing the button row,
// so a changed button label shows one update later.
void clickAndUpdate (DisplayHarness& harness, int32_t column, int32_t row)
{
    harness.click (column, row);
    harness.update();
}

void showCategories (DisplayHarness& harness)
{
    // ASSERT_FALSE returns from this helper alone, so on a failure the calling test still runs on.
    clickAndUpdate (harness, 52, 0); // "CATEG"
    ASSERT_FALSE (harness.server().listPage.allPrograms);
}

TEST (ListPage, TheArrowsPageByOneFullPageOfTheMode)
{
    struct Case
    {
        bool categories;
        std::vector<int32_t> arrowColumns; // 44 " >> ", 38 " << "
        int32_t start;
    };
    // A page is 3 columns of 11 rows, 33 programs, or 2 columns, 22 programs, when the category
    // list takes the third. Going back from 0 wraps round the library: 100 - 33 = 67. Forward
    // twice and back once gives 66 - 33 = 33.
    const Case cases[] {
        {false, {44}, 33},     {false, {44, 44}, 66}, {false, {44, 44, 38}, 33}, {false, {38}, 67},
        {true, {44}, 22},      {true, {44, 44, 38}, 22},
    };
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        enterListPage (harness, numberedLocations (100, "A"));
        if (c.categories)
            showCategories (harness);
        for (const int32_t column : c.arrowColumns)
            clickAndUpdate (harness, column, 0);
        const ListPageState& state = harness.server().listPage;
        EXPECT_EQ (harness.server().listPageListStart, c.start) << c.categories << " " << c.arrowColumns.size();
        // columnPrograms is indexed by column, then row, with -1 for a cell without a program; in
        // category mode the third column stays at -1.
        EXPECT_EQ (state.columnPrograms[0][0], c.start);
        EXPECT_EQ (state.columnPrograms[1][0], c.start + 11) << "eleven rows a column";
        EXPECT_EQ (state.columnPrograms[2][0], c.categories ? -1 : c.start + 22);
    }
}

TEST (ListPage, PagingPastTheLibrarysEndStartsAgainFromItsBeginning)
{
    DisplayHarness harness;
    enterListPage (harness, numberedLocations (40, "A"));
    clickAndUpdate (harness, 45, 0);
    EXPECT_EQ (harness.server().listPageListStart, 33);
    // The second page begins at 33, so programs 33 to 39 fill rows 0 to 6 and row 7 is the first
    // empty one. On screen that is row 8, as row 0 holds the buttons.
    EXPECT_EQ (harness.server().listPage.columnPrograms[0][6], 39);
    EXPECT_EQ (harness.server().listPage.columnPrograms[0][7], -1) << "the search came back to 0: no more programs";
    EXPECT_EQ (cells (harness, 8, 0, 16), std::string (16, ' '));
    clickAndUpdate (harness, 45, 0); // 34 to 39, then 0 ends the paging
    EXPECT_EQ (harness.server().listPageListStart, 0);
    EXPECT_EQ (cells (harness, 1, 0, 16), "N0              ");
}

TEST (ListPage, AFirstClickSelectsACategoryTheSecondEntersItNeverBelowTheThirdLevel)
{
    DisplayHarness harness;
    enterListPage (harness, nestedLocations());
    showCategories (harness);
    FakeRack& rack = harness.rack();
    ListPageState& state = harness.server().listPage;
    EXPECT_EQ (cells (harness, 1, 48, 9), " 0   HALL");
    EXPECT_EQ (cells (harness, 2, 48, 9), " 1   ROOM");
    EXPECT_EQ (state.columnPrograms[0][0], 10) << "the first category's programs";

    // A start other than 0 makes the reset by the selection visible.
    harness.server().listPageListStart = 11;
    clickAndUpdate (harness, 50, 2); // ROOM: selected, its list from the start
    EXPECT_EQ (state.selectedCategory, 1);
    EXPECT_EQ (state.depth, 0);
    // Property 174 is read with 1 to go down a level and with -1 to go up, so these counts tell a
    // plain selection from an entry.
    EXPECT_EQ (rack.readsOf (174, 1), 0);
    EXPECT_EQ (harness.server().listPageListStart, 0);
    EXPECT_EQ (rack.categoryFilter (0), "ROOM");
    EXPECT_EQ ((std::vector<int32_t> {state.columnPrograms[0][0], state.columnPrograms[0][1], state.columnPrograms[0][2]}),
               (std::vector<int32_t> {0, 4, -1}));

    clickAndUpdate (harness, 50, 1); // HALL
    clickAndUpdate (harness, 50, 1); // HALL again: enters it
    EXPECT_EQ (rack.readsOf (174, 1), 1);
    EXPECT_EQ (state.depth, 1);
    EXPECT_EQ (state.savedSelection[0], 0);
    EXPECT_EQ (state.chosenCategory[1], "BIG") << "the new level's first category, never a name of the level above";
    EXPECT_EQ (rack.categoryFilterLevel(), 1);
    EXPECT_EQ (cells (harness, 2, 48, 9), " 1   SMAL");
    harness.update(); // the button row was drawn before the click entered the level
    EXPECT_EQ (cells (harness, 0, 50, 7), "  UP   ");

    clickAndUpdate (harness, 50, 2); // SMALL
    clickAndUpdate (harness, 50, 2); // SMALL again: no categories below it
    EXPECT_EQ (state.depth, 1) << "a level without categories is not entered";
    clickAndUpdate (harness, 50, 1); // BIG
    clickAndUpdate (harness, 50, 1); // BIG again: level 2
    EXPECT_EQ (state.depth, 2);
    EXPECT_EQ (state.savedSelection[1], 0);
    clickAndUpdate (harness, 50, 2); // Y
    clickAndUpdate (harness, 50, 2); // Y again: no level below 2
    EXPECT_EQ (state.depth, 2);
    EXPECT_EQ (state.chosenCategory[2], "Y");
    EXPECT_EQ (state.columnPrograms[0][0], 11);

    // The button in columns 50 to 56 depends on the depth: UP climbs one level while depth is
    // above 0, and at depth 0 ALL leads back to all programs.
    clickAndUpdate (harness, 52, 0); // "  UP   "
    EXPECT_EQ (rack.readsOf (174, -1), 1);
    EXPECT_EQ (state.depth, 1);
    // Y, index 1, was selected on level 2; the 0 here comes from savedSelection[1] and not from
    // the selection that was left.
    EXPECT_EQ (state.selectedCategory, 0) << "BIG, the selection that entered level 2";
    clickAndUpdate (harness, 52, 0);
    EXPECT_EQ (state.depth, 0);
    EXPECT_EQ (state.selectedCategory, 0) << "HALL";
    harness.update();
    EXPECT_EQ (cells (harness, 0, 50, 7), "  ALL  ");
}

TEST (ListPage, ClicksOnTheNamesLoadThemExceptOnEmptyRowsAndTheCategoryArea)
{
    struct Case
    {
        bool categories;
        int32_t column;
        int32_t row;
        int32_t program; // -1: nothing loads
    };
    // The program is 11 x list column + row - 1. Column 19 still belongs to the first list column
    // and column 20 to the second, so column 20, row 1 gives 11 + 0 = 11, and column 45, row 1
    // gives 22. Rows run from 1 to 11, so row 12 loads nothing.
    const Case cases[] {
        {false, 0, 1, 0},  {false, 19, 2, 1}, {false, 20, 1, 11}, {false, 45, 1, 22}, {false, 0, 11, 10},
        {true, 21, 1, 11}, {true, 40, 1, -1}, {true, 47, 3, -1},  {false, 0, 12, -1},
    };
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        enterListPage (harness, numberedLocations (30, "A"));
        if (c.categories)
            showCategories (harness);
        harness.rack().clearWrites();
        clickAndUpdate (harness, c.column, c.row);
        const std::string label = std::to_string (c.column) + "," + std::to_string (c.row);
        if (c.program < 0)
        {
            EXPECT_TRUE (postedJob (harness.rack()).empty()) << label;
            continue;
        }
        // The entries are compared in this order, and the last test of this file relies on it when
        // it takes the program number from the third entry.
        EXPECT_EQ (postedJob (harness.rack()),
                   (JobEntries {{"LOADED", "LOADED:"},
                                {"LOADING", "LOADING:"},
                                {"NEWPROGRAM", std::to_string (c.program)},
                                {"ACTION", "LIST"},
                                {"NEXTSTEP", "READPROGRAM"}}))
            << label;
        EXPECT_EQ (harness.callbacks().back(), HostCallbackCode::programLoadPosted);
        EXPECT_EQ (harness.server().programListStart, c.program) << "the program page's list opens at it";
        EXPECT_EQ (harness.server().nextMode(), DisplayMode::batch);
    }

    DisplayHarness harness; // the rows past the library's last program
    enterListPage (harness, numberedLocations (3, "A"));
    clickAndUpdate (harness, 2, 5);
    EXPECT_TRUE (postedJob (harness.rack()).empty());
}

TEST (ListPage, ASelectedCategoryBeyondAShrunkListShowsEveryProgramAndIsReset)
{
    DisplayHarness harness;
    std::vector<FakeRack::Location> locations;
    // The size before the push is the location number, so A to E get 0 to 4 and each category has
    // one program.
    for (const char* category : {"A", "B", "C", "D", "E"})
        locations.push_back ({static_cast<int32_t> (locations.size()), category, {category, "", ""}});
    enterListPage (harness, locations);
    showCategories (harness);
    clickAndUpdate (harness, 50, 5);
    ASSERT_EQ (harness.server().listPage.selectedCategory, 4);
    EXPECT_EQ (harness.rack().categoryFilter (0), "E");

    locations.resize (2); // a bank job removed three categories
    harness.rack().setLocations (locations);
    // No click here: the update itself finds that index 4 no longer fits a list of two. It falls
    // back to index 0 and writes "0" as the filter, so program 1 of category B shows beside
    // program 0 of category A. The filter for A follows one update later.
    harness.update();
    EXPECT_EQ (harness.server().listPage.selectedCategory, 0);
    EXPECT_EQ (harness.server().listPage.chosenCategory[0], "0");
    EXPECT_EQ (harness.rack().writesOf ("setText", 171).back().text, "0") << "all programs for this update";
    EXPECT_EQ (harness.server().listPage.columnPrograms[0][1], 1);
    harness.update();
    EXPECT_EQ (harness.rack().categoryFilter (0), "A");
}

TEST (ListPage, TheCategoryListScrollsWithinItsCount)
{
    DisplayHarness harness;
    std::vector<FakeRack::Location> locations;
    // Numbers from 10 keep the names two digits long, so their order by name is also the order of
    // i: C10 is index 0 and C23 index 13.
    for (int32_t i = 0; i < 14; ++i)
        locations.push_back ({i, "P", {std::string ("C").append (std::to_string (10 + i)), "", ""}});
    enterListPage (harness, locations);
    showCategories (harness);
    EXPECT_EQ (cells (harness, 11, 48, 9), " 10  C20 ") << "eleven rows of fourteen";
    clickAndUpdate (harness, 46, 1); // up at the top: nothing
    EXPECT_EQ (harness.server().listPage.scrollOffset, 0);
    // Five clicks, but the offset stops at 14 - 11 = 3, where row 1 shows index 3 and row 11 index
    // 13.
    for (int32_t i = 0; i < 5; ++i)
        clickAndUpdate (harness, 46, 11);
    EXPECT_EQ (harness.server().listPage.scrollOffset, 3) << "stops once the last category shows";
    EXPECT_EQ (cells (harness, 1, 48, 9), " 3   C13 ");
    EXPECT_EQ (cells (harness, 11, 48, 9), " 13  C23 ");
}

TEST (ListPage, OddAnswersOfTheEnginesShowAtMostOneRowAndLoadNoNegativeNumber)
{
    struct Case
    {
        int32_t next;   // what property 169 always answers
        int32_t loaded; // the first row's click; -1 nothing
    };
    // The -3 is still kept in the first row, but a click on it posts no job. INT32_MAX is the edge
    // where adding 1 to a program number would overflow.
    for (const Case& c : {Case {0, 0}, Case {7, 7}, Case {-3, -1}, Case {INT32_MAX, INT32_MAX}})
    {
        DisplayHarness harness;
        // Scripted answers take the place of a location list, so property 169 gives the same
        // number whatever program the search has reached.
        harness.rack().answerInt (169, {c.next});
        harness.rack().answerInt (172, {-5}); // a category count below 0
        harness.rack().answerText (167, {"Same"});
        harness.leaveBoot();
        harness.server().enterMode (DisplayMode::list);
        harness.update();
        clickAndUpdate (harness, 45, 0); // " >> "
        clickAndUpdate (harness, 52, 0); // one category: none reported
        const ListPageState& state = harness.server().listPage;
        EXPECT_EQ (state.categoryCount, 0) << c.next;
        EXPECT_EQ (state.chosenCategory[0], "0") << "no category chosen: all programs";
        EXPECT_EQ (state.columnPrograms[0][0], c.next);
        clickAndUpdate (harness, 52, 0); // back to every program
        EXPECT_EQ (state.columnPrograms[0][1], -1) << "the same program again ends the list";
        harness.rack().clearWrites();
        clickAndUpdate (harness, 3, 1);
        // An empty job has no third entry, so emptiness is checked before job[2] is read.
        const JobEntries job = postedJob (harness.rack());
        EXPECT_EQ (job.empty() ? -1 : std::stoi (job[2].second), c.loaded) << c.next;
    }
}

} // namespace list_page_test
