/*
 * Shows the library as columns of program names, optionally narrowed by a category, and turns
 * clicks into paging, category moves and program loads. Each update settles the category level and
 * selection first, writes the resulting filter to the engines, and then searches the programs
 * through that filter. The numbers stored while drawing are what the next update uses to translate
 * a click into a program. The list position and the category state live in the display server, and
 * the static parts work on them without any state of the page's own.
 */
#include "display/pages/ListPage.h"

#include "display/DisplayPropertyIds.h"
#include "display/DisplayServer.h"
#include "display/pages/PageHelpers.h"

#include <algorithm>

namespace
{

using display_property_ids::nameId; // get text
using display_property_ids::currentProgramId; // get int
using display_property_ids::locationNameId; // get text, location
constexpr PropertyId nextFilteredId = 169;    // get int (from, step): 0 none
using display_property_ids::categoryFilterId; // set text, level
constexpr PropertyId categoryCountId = 172;   // get int: builds the level's list
constexpr PropertyId moveLevelId = 174;       // get int, delta: the new level's count; 0 stays
using display_property_ids::programCategoryId; // get text, level

// The title's padding reaches up to column 35 and so ends before the buttons, which start at
// column 38.
constexpr int32_t listModeTitleWidth = 36;
constexpr int32_t nameWidth = 16;
constexpr int32_t columnWidth = 20;           // program columns at 0, 20 and 40
constexpr int32_t listScrollColumn = 46;
constexpr int32_t categoryColumn = 48;
constexpr int32_t categoryClickColumn = 47;
constexpr int32_t categoryRowWidth = 9;       // " ", the index in four and the name

} // namespace

void ListPage::enter (DisplayServer& server, PageCycle&)
{
    // The page takes its input from clicks, so the selector is built empty and inactive.
    server.selector().build (0, ControlBank::first, Selection::inactive, -1);
}

void ListPage::draw (DisplayServer& server, PageCycle& cycle)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    ListPageState& state = server.listPage;
    const int16_t column = cycle.clickColumn;
    const int16_t clickRow = cycle.clickRow;
    const int32_t currentProgram = rack.getInt (currentProgramId, nullptr);

    screen.printAt (fittedText (Text ("  ListMode"), listModeTitleWidth), 0, 0, GlyphMap::smallInverse, 0, Wrap::no);
    // Printed after the title, whose padding would otherwise cover column 16.
    screen.printAt (programRateText (rack), 16, 0, GlyphMap::smallInverse, 0, Wrap::no);
    server.evaluatePrms();

    const bool forward = server.drawButton (44, 0, Text (" >> "), column, clickRow);
    const bool back = server.drawButton (38, 0, Text (" << "), column, clickRow);
    const int32_t direction = back ? -1 : forward ? 1 : 0;

    // The toggle exists only at the top level, and this page goes deeper only in category mode, so
    // a deeper level implies that allPrograms is false. Both buttons use column 50, and the branch
    // keeps one click from doing both.
    if (state.depth == 0)
    {
        if (server.drawToggleButton (50, 0, Text (" ALL "), Text ("CATEG"), state.allPrograms, column, clickRow))
            state.allPrograms = ! state.allPrograms;
    }
    else if (server.drawButton (50, 0, Text ("  UP   "), column, clickRow))
    {
        // The depth drops first, because a level's selection is saved under that level's own
        // index: going up from 2 restores savedSelection[1]. The scroll offset is not saved, so
        // the list shows from its top again.
        --state.depth;
        state.scrollOffset = 0;
        state.selectedCategory = state.savedSelection[static_cast<size_t> (state.depth)];
        PropertyArgs up {-1, 0};
        rack.getInt (moveLevelId, &up); // the engines go up one level; the count is read anew below
    }

    clearListArea (server, currentProgram);

    // Must run before the filter is written, since a click handled in drawCategories can change
    // both the name and the depth. The two statements below then use the new level.
    const Text chosen = state.allPrograms ? Text ("0") : drawCategories (server, cycle, state);
    state.chosenCategory[static_cast<size_t> (state.depth)] = chosen;
    PropertyArgs level {state.depth, 0};
    rack.setText (categoryFilterId, chosen, &level);

    // Comes before the columns are redrawn, because the click refers to the programs stored by the
    // previous update, which are the ones the user saw.
    loadClickedProgram (server, cycle, state, state.allPrograms ? ListPageState::columnCount : ListPageState::columnCount - 1);
    // Paging and drawing both search through the filter, so they have to follow its write.
    page (server, direction, state.allPrograms ? allProgramsStep : categoryStep);
    drawProgramColumns (server, state, currentProgram, ! state.allPrograms);
}

void ListPage::clearListArea (DisplayServer& server, int32_t currentProgram)
{
    RackAccess& rack = server.rack();
    const int32_t rows = server.rows();
    server.screen().clearBox (GlyphMap::smallNormal, 0, 1, 58, rows - 2);
    PropertyArgs topLevel {0, 0};
    drawProgramInfoLine (server, rows - 2,
                         Text ("  ") + Text (currentProgram) + " " + rack.getText (programCategoryId, &topLevel).upper() + "/"
                             + rack.getText (nameId, nullptr).upper() + "  ");
}

int32_t ListPage::visibleCategories (const DisplayServer& server, const ListPageState& state)
{
    // Never more rows than names read (a level's count may be newer than its names).
    const int32_t names = static_cast<int32_t> (state.categoryNames.size());
    // With 14 rows, 30 categories, as many names and an offset of 25, the limits are 11, 5 and 5,
    // so 5 rows show. The lower bound of 0 covers an offset past the end of a list that became
    // shorter, and a display with fewer than 3 rows.
    return std::max (std::min ({server.rows() - 3, state.categoryCount - state.scrollOffset, names - state.scrollOffset}), 0);
}

void ListPage::scrollCategories (DisplayServer& server, PageCycle& cycle, ListPageState& state)
{
    if (cycle.clickColumn != listScrollColumn)
        return;
    // The top row moves up and the bottom row down. Moving down stops once the last category is
    // visible: 12 categories on 11 rows allow an offset of 1 and no more.
    if (cycle.clickRow == 1 && state.scrollOffset > 0)
        --state.scrollOffset;
    else if (cycle.clickRow == server.rows() - 3 && state.categoryCount - state.scrollOffset > visibleCategories (server, state))
        ++state.scrollOffset;
}

void ListPage::drawCategoryScrollColumn (DisplayServer& server)
{
    drawScrollColumn (server, listScrollColumn, 1, server.rows() - 3);
}

int32_t ListPage::clickedCategory (const PageCycle& cycle, const ListPageState& state, int32_t visible)
{
    // Row 1 is the category at the scroll offset, so offset 5 and row 3 give index 7. Column 47,
    // just left of the text, counts as the list, while column 46 belongs to scrolling.
    if (cycle.clickRow >= 1 && cycle.clickRow <= visible && cycle.clickColumn >= categoryClickColumn)
        return state.scrollOffset + cycle.clickRow - 1;
    return -1;
}

void ListPage::drawCategoryRows (DisplayServer& server, const ListPageState& state)
{
    const int32_t shown = visibleCategories (server, state);
    for (int32_t i = 0; i < shown; ++i)
    {
        const int32_t index = state.scrollOffset + i;
        // The blank and the index take five of the nine characters, which leaves four for the
        // name.
        const Text line = fittedText (Text (" ") + fittedText (Text (index), 4) + state.categoryNames[static_cast<size_t> (index)],
                                      categoryRowWidth);
        server.screen().printAt (line, categoryColumn, i + 1,
                                 index == state.selectedCategory ? GlyphMap::smallInverse : GlyphMap::smallNormal, 0, Wrap::no);
    }
}

Text ListPage::selectedCategoryName (ListPageState& state)
{
    // A library job may have shrunk the list below the selection: all programs.
    if (state.selectedCategory < 0 || state.selectedCategory >= static_cast<int32_t> (state.categoryNames.size()))
    {
        // The return value asks for all programs in this update only. The next one finds index 0
        // valid and filters by its name, unless the list is empty.
        state.selectedCategory = 0;
        return Text ("0");
    }
    return state.categoryNames[static_cast<size_t> (state.selectedCategory)];
}

Text ListPage::drawCategories (DisplayServer& server, PageCycle& cycle, ListPageState& state)
{
    drawCategoryScrollColumn (server);
    server.readStringList (state.categoryNames, state.categoryCount, categoryCountId);
    // Counted before scrolling, which is sound because one click cannot both scroll and choose:
    // scrolling needs column 46, choosing column 47 or beyond.
    const int32_t visible = visibleCategories (server, state);
    scrollCategories (server, cycle, state);
    if (const int32_t clicked = clickedCategory (cycle, state, visible); clicked >= 0)
    {
        // A click on an unselected category only selects it. Entry 0 is already selected after a
        // level is entered, so a single click on it goes one level deeper.
        if (clicked != state.selectedCategory)
        {
            state.selectedCategory = clicked;
            server.listPageListStart = 0; // the category's list starts from its beginning
        }
        else
        {
            // The second click on a category enters it.
            PropertyArgs down {1, 0};
            state.categoryCount = server.rack().getInt (moveLevelId, &down);
            if (state.categoryCount != 0 && state.depth < ListPageState::levelCount - 1)
            {
                // Saved before the depth rises, so that the UP button finds it under this level's
                // index.
                state.savedSelection[static_cast<size_t> (state.depth)] = state.selectedCategory;
                state.scrollOffset = 0;
                state.selectedCategory = 0;
                ++state.depth;
                // The names of the new level, so that its filter is never
                // written with a name of the level above.
                server.readStringList (state.categoryNames, state.categoryCount, categoryCountId);
            }
        }
    }
    drawCategoryRows (server, state);
    return selectedCategoryName (state);
}

void ListPage::loadClickedProgram (DisplayServer& server, PageCycle& cycle, const ListPageState& state, int32_t programColumns)
{
    if (cycle.clickRow < 1 || cycle.clickRow > server.rows() - 3 || cycle.clickColumn < 0)
        return;
    // The gap behind a name belongs to its column: 18 / 20 is 0 and 25 / 20 is 1. The upper limit
    // keeps clicks from column 60 on inside the array.
    const int32_t column = std::min (cycle.clickColumn / columnWidth, ListPageState::columnCount - 1);
    if (column >= programColumns)
        return; // the category list
    const std::vector<int32_t>& programs = state.columnPrograms[static_cast<size_t> (column)];
    const size_t row = static_cast<size_t> (cycle.clickRow - 1);
    // The stored list is empty before the first drawing and can be shorter than the display, so a
    // row beyond it counts as empty.
    const int32_t program = row < programs.size() ? programs[row] : -1;
    if (program < 0)
        return;
    server.setProgramNumber (program, true, false);
    postProgramLoad (server, cycle, program, "LIST");
}

void ListPage::page (DisplayServer& server, int32_t direction, int32_t step)
{
    RackAccess& rack = server.rack();
    if (direction == 0)
    {
        PropertyArgs from {server.listPageListStart, 1};
        // Without paging, the search starts at the current position itself. A start that passes
        // the filter stays, and one that a new filter excludes moves on to the next match.
        server.listPageListStart = rack.getInt (nextFilteredId, &from);
        return;
    }
    for (int32_t i = 0; i < step; ++i)
    {
        // Steps off the current program first, since a search from its own number would find it
        // again.
        PropertyArgs from {steppedNumber (server.listPageListStart, direction), direction};
        server.listPageListStart = rack.getInt (nextFilteredId, &from);
        if (server.listPageListStart == 0)
            break; // the end of the library: the columns start again from its beginning
    }
}

void ListPage::drawProgramColumns (DisplayServer& server, ListPageState& state, int32_t currentProgram, bool categoryMode)
{
    RackAccess& rack = server.rack();
    const int32_t rowCount = std::max (server.rows() - 3, 0);
    const int32_t columns = categoryMode ? ListPageState::columnCount - 1 : ListPageState::columnCount;
    int32_t program = server.listPageListStart;
    if (categoryMode)
    {
        PropertyArgs from {program, 1};
        // Paging past the end leaves the start at 0, and this search turns that into the
        // category's first program.
        program = rack.getInt (nextFilteredId, &from);
    }
    // The columns end where the engines report no further program (0), or
    // where the search wraps around the library to the first one shown.
    const int32_t firstShown = program;
    bool more = true;
    for (int32_t c = 0; c < columns; ++c)
    {
        std::vector<int32_t>& programs = state.columnPrograms[static_cast<size_t> (c)];
        // Every row begins as empty, so rows left without a program in this update cannot load one
        // from an earlier update.
        programs.assign (static_cast<size_t> (rowCount), -1);
        for (int32_t k = 0; k < rowCount; ++k)
        {
            if (! more)
            {
                // Blanks the rest of this column and all later ones, because the flag is not set
                // again once the search has ended.
                server.screen().printAt (fittedText (Text (""), nameWidth), c * columnWidth, k + 1, GlyphMap::smallNormal, 0, Wrap::no);
                continue;
            }
            PropertyArgs location {program, 0};
            server.screen().printAt (fittedText (rack.getText (locationNameId, &location), nameWidth), c * columnWidth, k + 1,
                                     program == currentProgram ? GlyphMap::smallInverse : GlyphMap::smallNormal, 0, Wrap::no);
            programs[static_cast<size_t> (k)] = program;
            PropertyArgs next {steppedNumber (program, 1), 1};
            program = rack.getInt (nextFilteredId, &next);
            // With a single matching program the search comes straight back to it, which equals
            // firstShown, so it is listed once instead of filling every row.
            more = program != 0 && program != firstShown;
        }
    }
    // Drops the numbers the third column held while all programs were shown, since the category
    // list now takes its place.
    if (categoryMode)
        state.columnPrograms[ListPageState::columnCount - 1].assign (static_cast<size_t> (rowCount), -1);
}
