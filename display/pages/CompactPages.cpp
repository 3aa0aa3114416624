/*
 * Draws reduced list, program and master pages, largely by calling the steps of ListPage,
 * ProgramPage and MasterPage in its own order. In each page enter prepares the selector or the
 * form, and draw repaints, reads this update's click from PageCycle and acts on it. Settings are
 * read from and written to the rack as properties, while the list state lives in the server. A
 * typed program number is loaded through postProgramLoad, and a mode change reopens the master
 * page through pageRequest.
 */
#include "display/pages/CompactPages.h"

#include "display/DisplayPropertyIds.h"
#include "display/DisplayServer.h"
#include "display/pages/BuildTag.h"
#include "display/pages/ListPage.h"
#include "display/pages/MasterPage.h"
#include "display/pages/PageHelpers.h"
#include "display/pages/ProgramPage.h"
#include "foundation/TextUtils.h"

namespace
{

using display_property_ids::vectorCountId; // get long
using display_property_ids::fontColourId; // get/set short
constexpr PropertyId compactModeId = 41; // get/set bool: full pages
using display_property_ids::hostRateId; // get int
using display_property_ids::versionId; // get text
using display_property_ids::meterTypeId; // get short
using display_property_ids::currentProgramId; // get int
using display_property_ids::smoothSlotId; // get short: -1 none
using display_property_ids::activeSlotsId; // get short
using display_property_ids::loadFigureId; // get int, index 0
using display_property_ids::categoryFilterId; // set text, level
constexpr PropertyId topCategoryCountId = 173; // get int: builds the top level's list
using display_property_ids::standbyId; // get/set bool

// Wide enough to lie under the readouts printed over it, the last of which runs from column 48 to
// 56.
constexpr int32_t compactTitleWidth = 58;
// Ends at column 35, before the << button at 38.
constexpr int32_t listTitleWidth = 36;

} // namespace

// ---- Compact list page ----

void CompactListPage::enter (DisplayServer& server, PageCycle&)
{
    server.selector().build (0, ControlBank::first, Selection::inactive, -1);
    // This page has one level only, so a depth left in the shared list state must not carry over.
    server.listPage.depth = 0;
}

void CompactListPage::draw (DisplayServer& server, PageCycle& cycle)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    ListPageState& state = server.listPage;
    const int32_t currentProgram = rack.getInt (currentProgramId, nullptr);

    screen.printAt (fittedText (Text ("  ListMode"), listTitleWidth), 0, 0, GlyphMap::smallInverse, 0, Wrap::no);
    // Printed after the title, which covers columns 0 to 35 and would wipe it.
    screen.printAt (programRateText (rack), 16, 0, GlyphMap::smallInverse, 0, Wrap::no);
    screen.printAt (Text ("       "), 50, 0, GlyphMap::smallInverse, 0, Wrap::no); // no mode button here
    server.evaluatePrms();

    const bool forward = server.drawButton (44, 0, Text (" >> "), cycle.clickColumn, cycle.clickRow);
    const bool back = server.drawButton (38, 0, Text (" << "), cycle.clickColumn, cycle.clickRow);
    // Back wins if both buttons report a click.
    const int32_t direction = back ? -1 : forward ? 1 : 0;

    // Has to come before anything is drawn into the list area.
    ListPage::clearListArea (server, currentProgram);
    const Text chosen = drawCategories (server, cycle);
    state.chosenCategory[0] = chosen;
    PropertyArgs topLevel {0, 0};
    // Sent at level 0 before the program calls below, so that they follow the category chosen in
    // this update. It is written on each draw, changed or not.
    rack.setText (categoryFilterId, chosen, &topLevel);

    // The click is handled before a << or >> step is applied, and the columns are drawn last to
    // show the result.
    ListPage::loadClickedProgram (server, cycle, state, programColumns);
    ListPage::page (server, direction, pageStep);
    ListPage::drawProgramColumns (server, state, currentProgram, true);
}

Text CompactListPage::drawCategories (DisplayServer& server, PageCycle& cycle)
{
    ListPageState& state = server.listPage;
    ListPage::drawCategoryScrollColumn (server);
    server.readStringList (state.categoryNames, state.categoryCount, topCategoryCountId);
    const int32_t visible = ListPage::visibleCategories (server, state);
    ListPage::scrollCategories (server, cycle, state);
    // Every click on a category selects it; there are no levels to enter.
    if (const int32_t clicked = ListPage::clickedCategory (cycle, state, visible); clicked >= 0)
    {
        state.selectedCategory = clicked;
        // The old start counted in the previous category's list, so the new list begins at its
        // top.
        server.listPageListStart = 0;
    }
    // Drawn after the click is applied, so the new selection shows in this update, and its name is
    // what draw sends as the filter.
    ListPage::drawCategoryRows (server, state);
    return ListPage::selectedCategoryName (state);
}

// ---- Compact program page ----

void CompactProgramPage::enter (DisplayServer& server, PageCycle&)
{
    ProgramPage::enterProgramPage (server);
}

void CompactProgramPage::draw (DisplayServer& server, PageCycle& cycle)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    const int32_t row = ProgramPage::baseRow (server);
    const int32_t currentProgram = rack.getInt (currentProgramId, nullptr);

    if (! server.isCompact())
    {
        screen.printAt (fittedText (Text ("  ProgMode"), compactTitleWidth), 0, 0, GlyphMap::smallInverse, 0, Wrap::no);
        screen.printAt (Text ("SMP: ") + firstCharacters (Text (rack.getLong (vectorCountId, nullptr)), 5), 16, 0,
                        GlyphMap::smallInverse, 0, Wrap::no);
        // smoothSlotId is -1 for none and 0 is a real slot: 3 active slots show as 4 with 0 and as
        // 3 with -1.
        const int32_t kernels = rack.getShort (activeSlotsId, nullptr) + (rack.getShort (smoothSlotId, nullptr) >= 0 ? 1 : 0);
        screen.printAt (Text ("KRN: ") + firstCharacters (Text (kernels), 2), 31, 0, GlyphMap::smallInverse, 0, Wrap::no);
        PropertyArgs first {0, 0};
        screen.printAt (Text ("PRF:") + padLeft (Text (rack.getInt (loadFigureId, &first)), 3, ' ') + " %", 48, 0,
                        GlyphMap::smallInverse, 0, Wrap::no);
    }

    ProgramPage::drawNameAndNumber (server, cycle, row);
    ProgramPage::drawDescriptionAndRate (server, row + 3);

    // Unlike the full page, the current number typed again loads nothing.
    if (const CountedRef<LcdEditField> field = server.fieldForm().fieldAt (0))
        if (field->takeChange() && field->intValue() != currentProgram)
        {
            // takeChange comes first in the test above, so a number equal to the current one uses
            // up its change as well.
            server.setProgramNumber (field->intValue(), false, true);
            postProgramLoad (server, cycle, field->intValue(), "PROG");
        }

    // On a compact display neither the title row above nor the controls below are drawn.
    if (server.isCompact())
        return;

    // The button is drawn with the state read here; a click writes the opposite, which shows on
    // the next draw.
    const bool standby = rack.getBool (standbyId, nullptr);
    if (server.drawToggleButton (50, 1, Text ("BYPASS"), Text ("PROCSS"), standby, cycle.clickColumn, cycle.clickRow))
        rack.setBool (standbyId, ! standby, nullptr);
    ProgramPage::drawUserControls (server, cycle);
    ProgramPage::drawGains (server);
}

// ---- Compact master page ----

void CompactMasterPage::enter (DisplayServer& server, PageCycle&)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    screen.printAt (Text ("VERSION:"), 0, 1, GlyphMap::smallNormal, 0, Wrap::no);
    screen.printAt (rack.getText (versionId, nullptr) + " " + displayBuildTag(), 13, 1, GlyphMap::smallNormal, 0, Wrap::no);
    server.drawCaption (Text (""), Text ("MODE:"), 0, 3);
    server.drawCaption (Text (""), Text ("METERS:"), 0, 4);
    server.drawCaption (Text (""), Text ("COLOUR:"), 0, 5);

    LcdSelectorList& list = server.selector();
    list.build (itemCount, ControlBank::second, Selection::active, GlyphMap::smallInverse);
    // Item n sits at column 13 of row 3 + n, which has to match the captions at rows 3 to 5.
    for (int32_t item = 0; item < itemCount; ++item)
        if (const CountedRef<LcdValueField> field = list.itemAt (item))
            field->init (13, static_cast<int16_t> (3 + item), 16, Text (""), false, -1);
    if (const CountedRef<LcdValueField> field = list.itemAt (modeItem))
        field->setChoices (MasterPage::modeTexts(), rack.getBool (compactModeId, nullptr) ? 1 : 0);
    if (const CountedRef<LcdValueField> field = list.itemAt (metersItem))
        field->setChoices (MasterPage::meterTypeTexts(), rack.getShort (meterTypeId, nullptr));
    if (const CountedRef<LcdValueField> field = list.itemAt (colourItem))
        field->setChoices (MasterPage::colourNames (server), rack.getShort (fontColourId, nullptr));
    // Viewing the page writes nothing: the items act on the user's changes only.
    acknowledgeFields (list, 0);
}

void CompactMasterPage::draw (DisplayServer& server, PageCycle& cycle)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    screen.printAt (fittedText (Text ("  MasterMode"), compactTitleWidth), 0, 0, GlyphMap::smallInverse, 0, Wrap::no);
    screen.printAt (padLeft (Text (rack.getInt (hostRateId, nullptr)), 5, ' ') + " Hz", 48, 0, GlyphMap::smallInverse, 0, Wrap::no);

    LcdSelectorList& list = server.selector();
    list.click (cycle.clickColumn, cycle.clickRow, server.pointerHeld);
    list.refresh();

    // Only choice 1, the full pages, acts; choice 0 writes nothing. The property is set before the
    // page request, so the new mode is in place when the master page is asked for.
    if (const CountedRef<LcdValueField> field = list.itemAt (modeItem))
        if (takeFieldChange (*field) && field->choiceIndex() == 1)
        {
            rack.setBool (compactModeId, true, nullptr);
            cycle.pageRequest = "MAST";
        }
    // With an empty choice list the change is taken but nothing is written, as no index would name
    // a choice.
    if (const CountedRef<LcdValueField> field = list.itemAt (metersItem))
        if (takeFieldChange (*field) && field->choiceCount() > 0)
            rack.setMeterType (static_cast<int16_t> (field->choiceIndex()));
    if (const CountedRef<LcdValueField> field = list.itemAt (colourItem))
        if (takeFieldChange (*field) && field->choiceCount() > 0)
        {
            // The server's copy and the rack's property are set together so that they agree.
            server.fontColour = static_cast<int16_t> (field->choiceIndex());
            rack.setShort (fontColourId, server.fontColour, nullptr);
        }

    // Comes after the fields, so changes taken in this update have been passed on before the setup
    // is saved.
    if (server.drawButton (50, 1, Text ("  SAVE  "), cycle.clickColumn, cycle.clickRow))
        server.saveSetup();
}
