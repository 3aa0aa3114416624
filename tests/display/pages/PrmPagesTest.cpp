// The PRM list page (selection, moves, visibility by click or drag) and
// the parameter page (assignment, texts, bounds).
#include "tests/display/pages/PageTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace prm_pages_test
{

using page_test_support::chooseEntry;
using page_test_support::enterPage;
using page_test_support::keptOf;
using page_test_support::pageWrites;
using page_test_support::typedTexts;

// Makes exactly the given PRMs visible.
void showOnly (FakeRack& rack, const std::vector<int32_t>& visible)
{
    for (int32_t prm = 0; prm < DisplayServer::prmCount; ++prm)
        rack.answerBool (196, {false}, prm);
    for (const int32_t prm : visible)
        rack.answerBool (196, {true}, prm);
}

TEST (PrmListPage, VisiblePrmsAreNumberedFromOneAndTheRestOfTheLeftHalfIsBlank)
{
    DisplayHarness harness;
    std::vector<int32_t> all;
    for (int32_t prm = 0; prm < DisplayServer::prmCount; ++prm)
        all.push_back (prm);
    showOnly (harness.rack(), all);
    enterPage (harness, DisplayMode::prms);
    EXPECT_EQ (harness.row (12).substr (0, 3), "11:");

    showOnly (harness.rack(), {2, 5, 9}); // the rows drawn before must go
    harness.update();
    EXPECT_EQ (harness.row (2).substr (0, 4), "3:  ");
    EXPECT_EQ (harness.row (3).substr (0, 4), "6:  ");
    EXPECT_EQ (harness.row (4).substr (0, 4), "10: ");
    for (int32_t row = 5; row <= 12; ++row)
        EXPECT_EQ (harness.row (row).substr (0, 34), std::string (34, ' ')) << row;
    EXPECT_EQ (harness.row (2).substr (34, 2), "1:");
    EXPECT_GE (harness.rack().engine (0).prmEvaluations, 2 * DisplayServer::prmCount); // every update, all sixteen
}

TEST (PrmListPage, MoveUpOnTheFirstVisiblePrmSwapsItWithTheLast)
{
    DisplayHarness harness;
    showOnly (harness.rack(), {2, 5, 9});
    enterPage (harness, DisplayMode::prms);
    harness.click (10, 2); // PRM 2's row
    harness.update();
    EXPECT_EQ (harness.server().selectedControl, 2);
    harness.rack().clearWrites();
    harness.click (52, 1);
    harness.update();
    EXPECT_EQ (pageWrites (harness.rack()), (std::vector<std::string> {"doCommand 205 (9,2)"}));
    EXPECT_EQ (harness.server().selectedControl, 9);
}

TEST (PrmListPage, DraggingAVisibleRowRightMakesItInvisible)
{
    DisplayHarness harness;
    showOnly (harness.rack(), {2, 5, 9});
    enterPage (harness, DisplayMode::prms);
    harness.pointer (100, 40, true);
    harness.click (10, 3); // PRM 5's row: the drag starts at the pointer
    harness.update();
    harness.rack().clearWrites();
    harness.pointer (115, 40, true); // 15 units: not yet
    harness.update();
    EXPECT_TRUE (pageWrites (harness.rack()).empty());
    harness.pointer (116, 40, true);
    harness.update();
    EXPECT_EQ (pageWrites (harness.rack()), (std::vector<std::string> {"setBool 196 (5,0) 0"}));

    showOnly (harness.rack(), {2, 9}); // as the engine now answers
    harness.pointer (116, 40, false);
    harness.update();
    EXPECT_EQ (harness.row (6).substr (34, 2), "6:"); // the fifth invisible PRM
    EXPECT_EQ (harness.mapRow (6).substr (39, 8), "11111111"); // and still the selected one
    EXPECT_EQ (harness.row (3).substr (50, 8), " VISIB  ");
}

// A quick second press, on EDIT (252 pixels right of the row's press and
// 12 down: as a drag of the row, far enough to hide its PRM and move it
// down), as the editor sends it: its pointer, then its click. Whether the
// display read the first press's release or not, and whether its update
// came between the second press's pointer and its click, the second press
// is one of its own, which moves nothing the first one started dragging.
TEST (PrmListPage, AQuickPressAfterARowsPressIsItsOwnAndMovesNothing)
{
    struct Case
    {
        const char* name;
        bool releasedBeforeTaken; // the first press's release posted before the update took its click
        bool updateAfterPointer;  // an update between the second press's pointer and its click
    };
    const Case cases[] {
        {"release posted, the second press's pointer and click in one go", true, false},
        {"release never posted, the second press's pointer and click in one go", false, false},
        {"release never posted, an update between the second press's pointer and click", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        DisplayHarness harness;
        showOnly (harness.rack(), {2, 5, 9});
        enterPage (harness, DisplayMode::prms);
        harness.pointer (100, 40, true, 1);
        harness.click (10, 3, 100, 40, 1); // PRM 5's row
        if (c.releasedBeforeTaken)
            harness.pointer (100, 40, false, 1);
        harness.update();
        ASSERT_EQ (harness.server().selectedControl, 5);
        harness.rack().clearWrites();

        harness.pointer (352, 52, true, 2);
        if (c.updateAfterPointer)
        {
            harness.update();
            EXPECT_FALSE (harness.server().pointerHeld) << "a later press ends the first";
        }
        harness.click (52, 4, 352, 52, 2); // EDIT
        harness.update();
        EXPECT_TRUE (pageWrites (harness.rack()).empty()) << "nothing moved or hidden";
        harness.update();
        EXPECT_EQ (harness.server().currentMode(), DisplayMode::parameter);
        EXPECT_EQ (harness.server().selectedControl, 5);
    }
}

TEST (PrmListPage, ALongDragUpRepeatsTheMoveEverySevenUnits)
{
    DisplayHarness harness;
    showOnly (harness.rack(), {2, 5, 9});
    enterPage (harness, DisplayMode::prms);
    harness.pointer (50, 100, true);
    harness.click (10, 4);
    harness.update();
    harness.rack().clearWrites();
    std::vector<int32_t> movedAt;
    for (int32_t y = 99; y >= 79; --y)
    {
        harness.pointer (50, y, true);
        const size_t before = harness.rack().writesOf ("doCommand", 205).size();
        harness.update();
        if (harness.rack().writesOf ("doCommand", 205).size() > before)
            movedAt.push_back (y);
    }
    EXPECT_EQ (movedAt, (std::vector<int32_t> {93, 86, 79}));

    // A jump far beyond the distance is one move, and letting go ends the drag.
    harness.pointer (50, 0, true);
    harness.update();
    harness.pointer (50, -500, false);
    harness.update();
    EXPECT_EQ (harness.rack().writesOf ("doCommand", 205).size(), 4u);
}

TEST (PrmListPage, WithoutASelectionNeitherVisibilityNorEditButtonIsDrawn)
{
    DisplayHarness harness;
    showOnly (harness.rack(), {2});
    enterPage (harness, DisplayMode::prms);
    EXPECT_EQ (harness.server().selectedControl, -1);
    EXPECT_EQ (harness.row (3).substr (50, 8), std::string (8, ' '));
    EXPECT_EQ (harness.row (4).substr (50, 8), std::string (8, ' '));
    harness.rack().clearWrites();
    for (const int32_t row : {1, 2, 3, 4})
    {
        harness.click (52, row);
        harness.update();
    }
    harness.click (10, 6); // a row without a PRM selects nothing
    harness.update();
    EXPECT_TRUE (pageWrites (harness.rack()).empty());
    EXPECT_EQ (harness.server().selectedControl, -1);
    EXPECT_EQ (harness.server().nextMode(), DisplayMode::prms);

    harness.click (10, 2);
    harness.update();
    EXPECT_EQ (harness.row (3).substr (50, 8), " INVIS  ");
    EXPECT_EQ (harness.row (4).substr (50, 8), "  EDIT  ");
    harness.click (52, 4);
    harness.update();
    EXPECT_EQ (harness.server().nextMode(), DisplayMode::parameter);
}

// The parameter page for PRM 5.
struct ParameterPageRun
{
    explicit ParameterPageRun (const std::string& assignment = "")
    {
        harness.rack().answerText (197, {assignment}, 5);
        harness.rack().answerText (201, {"dB"}, 5);
        harness.rack().answerDouble (215, {10.0}, 5);
        harness.rack().answerDouble (216, {0.5}, 5);
        harness.rack().answerDouble (217, {2.5}, 5);
        harness.leaveBoot();
        harness.server().selectedControl = 5;
        harness.server().enterMode (DisplayMode::parameter);
        harness.update();
        harness.rack().clearWrites();
    }
    void typeInto (int32_t column, int32_t row, const std::string& keys)
    {
        harness.click (column, row);
        harness.keys (keys);
        harness.update();
    }
    DisplayHarness harness;
};

TEST (ParameterPage, TheAssignmentIsWrittenAsTheMixNumberOrEmpty)
{
    struct Case
    {
        std::string stored;
        std::string shown;
        int32_t chosen;
        std::string written;
    };
    const Case cases[] = {
        {"3", "MIX3", 0, "setText 197 (5,0) \"\""},
        {"", "No ", 3, "setText 197 (5,0) \"3\""},
        {"12", "No ", 8, "setText 197 (5,0) \"8\""}, // no such control: shown as none until chosen
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.stored);
        ParameterPageRun page (c.stored);
        EXPECT_EQ (page.harness.row (4).substr (10, c.shown.size()), c.shown);
        page.harness.update();
        EXPECT_TRUE (pageWrites (page.harness.rack()).empty());
        chooseEntry (page.harness, 0, 4, c.chosen, 9);
        EXPECT_EQ (pageWrites (page.harness.rack()), (std::vector<std::string> {c.written}));
    }
}

TEST (ParameterPage, TextsAreStoredTrimmedAndAnEmptyPreLabelShowsNo)
{
    ParameterPageRun page;
    EXPECT_EQ (page.harness.row (7).substr (10, 3), "dB ");
    page.typeInto (10, 7, "\b\r"); // the field empties on the click; a backspace edits it
    EXPECT_EQ (pageWrites (page.harness.rack()), (std::vector<std::string> {"setText 201 (5,0) \"\""}));
    page.harness.update();
    EXPECT_EQ (page.harness.row (7).substr (10, 3), "No ");

    page.harness.rack().clearWrites();
    page.typeInto (10, 2, "Gain\r");
    page.typeInto (40, 2, "dB\r");
    EXPECT_EQ (pageWrites (page.harness.rack()),
               (std::vector<std::string> {"setText 198 (5,0) \"Gain\"", "setText 203 (5,0) \"dB\""}));
}

TEST (ParameterPage, EveryTextFieldKeepsWhatIsTypedPunctuationIncluded)
{
    struct Field
    {
        const char* name;
        int32_t column;
        int32_t row;
        size_t width;
        const char* written; // the write, without its text
    };
    const Field fields[] = {
        {"label", 10, 2, 8, "setText 198 (5,0)"},
        {"unit", 40, 2, 3, "setText 203 (5,0)"},
        {"pre label", 10, 7, 3, "setText 201 (5,0)"},
        {"post label", 40, 7, 3, "setText 202 (5,0)"},
    };
    for (const Field& field : fields)
        for (const std::string& typed : typedTexts)
        {
            SCOPED_TRACE (std::string (field.name) + ": " + typed);
            ParameterPageRun page;
            page.typeInto (field.column, field.row, typed + "\r");
            EXPECT_EQ (pageWrites (page.harness.rack()),
                       (std::vector<std::string> {std::string (field.written) + " \"" + keptOf (typed, field.width) + "\""}));
        }
}

TEST (ParameterPage, ABoundTakesATypedMinusAndDecimalPoint)
{
    ParameterPageRun page;
    page.typeInto (10, 8, "-2.5\r"); // the minimum
    EXPECT_EQ (page.harness.rack().writesOf ("setDouble", 214).at (0).number, -2.5);
    page.harness.update();
    EXPECT_EQ (page.harness.row (8).substr (10, 5), "-2.5 ");
}

TEST (ParameterPage, EditingOneBoundWritesAllFour)
{
    ParameterPageRun page;
    EXPECT_EQ (page.harness.row (8).substr (40, 3), "10 ");
    page.typeInto (40, 8, "25\r"); // the maximum
    EXPECT_EQ (pageWrites (page.harness.rack()),
               (std::vector<std::string> {"setDouble 214 (5,0) 0", "setDouble 215 (5,0) 25", "setDouble 216 (5,0) 0.5",
                                          "setDouble 217 (5,0) 2.5"}));
    // A number that does not parse is 0, shown "0 ".
    page.harness.rack().clearWrites();
    page.typeInto (10, 9, "+..\r");
    EXPECT_EQ (page.harness.rack().writesOf ("setDouble", 216).at (0).number, 0.0);
    page.harness.update();
    EXPECT_EQ (page.harness.row (9).substr (10, 3), "0  ");
}

TEST (ParameterPage, WithoutASelectedPrmNothingIsReadOrWritten)
{
    DisplayHarness harness;
    harness.leaveBoot();
    harness.server().selectedControl = 16;
    harness.server().enterMode (DisplayMode::parameter);
    harness.update();
    harness.rack().clearWrites();
    harness.click (12, 4);
    harness.update();
    harness.click (12, 8);
    harness.keys ("5\r");
    harness.update();
    EXPECT_TRUE (pageWrites (harness.rack()).empty());
    EXPECT_EQ (harness.row (4), std::string ("Assign:") + std::string (23, ' ') + "FUN:" + std::string (24, ' '));
}

} // namespace prm_pages_test
