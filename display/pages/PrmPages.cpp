/*
 * Lets the user arrange the program's PRMs in a visible and an invisible list and edit the
 * selected one. The list page turns clicks and drags into a selection, moves and visibility
 * changes; its EDIT button leads to the parameter page, which loads the PRM's properties into
 * fields on entry and writes changed ones back during updates. The two pages meet in
 * server.selectedControl, which names the PRM to work on, and in the shared PrmPageState, which
 * carries the drag and the number for the title. Both work on indexes from 0 and show numbers from
 * 1.
 */
#include "display/pages/PrmPages.h"

#include "display/DisplayServer.h"
#include "foundation/TextUtils.h"
#include "platform/os/OsText.h"

#include <array>

namespace
{

constexpr PropertyId visibleId = 196;       // get/set bool (PRM)
constexpr PropertyId assignmentId = 197;    // get/set text (PRM): the mix control's number, "" for none
constexpr PropertyId labelId = 198;         // get/set text (PRM)
constexpr PropertyId preLabelId = 201;
constexpr PropertyId postLabelId = 202;
constexpr PropertyId unitId = 203;
constexpr PropertyId prmFormulaId = 204; // get/set text (PRM): the formula's key
constexpr PropertyId prmIsConstantAId = 206; // get bool (PRM)
constexpr PropertyId prmIsConstantBId = 207;
constexpr PropertyId prmConstantAId = 208; // get double (PRM)
constexpr PropertyId prmConstantBId = 209;
constexpr PropertyId inputAId = 210;        // get/set text (PRM)
constexpr PropertyId inputBId = 211;
// The parameter page reaches the four bounds as this number plus 0 to 3, in the order given by
// boundCount's comment.
constexpr PropertyId minimumId = 214;       // get/set double (PRM); 215 to 217 follow
constexpr int32_t boundCount = 4;           // minimum, maximum, bar minimum, bar maximum

constexpr int32_t prmButtonColumn = 50;
constexpr int32_t firstListRow = 2;
// Compared with the pointer's distance from the drag origin, not with rows or columns.
constexpr int32_t moveDistance = 6;         // a drag beyond it moves the PRM up or down
constexpr int32_t visibilityDistance = 15;  // a drag beyond it moves the PRM to the other list

// Value fields of the parameter page.
constexpr int32_t assignField = 0;
constexpr int32_t formulaField = 1;
constexpr int32_t inputAField = 2;
constexpr int32_t inputBField = 3;

// Edit fields of the parameter page.
constexpr int32_t labelField = 0;
constexpr int32_t unitField = 1;
constexpr int32_t preLabelField = 2;
constexpr int32_t postLabelField = 3;
constexpr int32_t firstBoundField = 4;
constexpr int32_t prmEditFieldCount = 8;

const std::array<Text, 9> assignments {Text ("No "),  Text ("MIX1"), Text ("MIX2"), Text ("MIX3"), Text ("MIX4"),
                                       Text ("MIX5"), Text ("MIX6"), Text ("MIX7"), Text ("MIX8")};

// The selected control can lie outside the PRMs, so the pages test it before they use it as a
// property index.
bool isPrm (int32_t prm) { return prm >= 0 && prm < DisplayServer::prmCount; }

// The assignment's entry: the number the text starts with, 0 ("No ") for
// none and for a number outside the entries.
int32_t assignmentEntry (const Text& text)
{
    // The text "3" gives entry 3, "MIX3"; "12" lies beyond the nine entries and gives 0.
    const int64_t number = os::parseInteger (text.trim().text());
    return number >= 0 && number < static_cast<int64_t> (assignments.size()) ? static_cast<int32_t> (number) : 0;
}

// An empty pre or post label is shown as "No".
Text labelOrNo (const Text& text)
{
    return text.isEmpty() ? Text ("No") : text;
}

} // namespace

// ---- The PRM list page ----

PrmListPage::PrmListPage (CountedRef<PrmPageState> shared) : state (std::move (shared))
{
}

void PrmListPage::enter (DisplayServer& server, PageCycle&)
{
    LcdScreen& screen = server.screen();
    screen.printAt (Text ("Visible:"), 4, 1, GlyphMap::smallNormal, 0, Wrap::no);
    screen.printAt (Text ("Invisib:"), 39, 1, GlyphMap::smallNormal, 0, Wrap::no);
    server.selector().build (0, ControlBank::first, Selection::inactive, -1);
    // The drag state outlives a page change, so a drag left active earlier would otherwise go on
    // with its old origin.
    state->dragActive = false;
}

void PrmListPage::draw (DisplayServer& server, PageCycle& cycle)
{
    drawEditTitle (server, modeTitle (cycle.mode));
    server.screen().clearBox (GlyphMap::smallNormal, 0, firstListRow, 49, 8);
    server.evaluatePrms(); // the rows show current values
    // Has to stand before the rows: they start a new drag only when none is active, and a drag
    // kept from the last press would keep its origin too.
    if (! server.pointerHeld || cycle.newPress)
        state->dragActive = false; // a press on a row below starts the drag afresh
    for (int32_t i = 0; i < listRows; ++i)
        drawVisibleRow (server, cycle, i);
    for (int32_t i = 0; i < listRows; ++i)
        drawInvisibleRow (server, cycle, i);
    drawButtons (server, cycle);
}

// Selects on each call but stores the origin only when a drag begins. Later calls during the same
// drag thus leave the distances measured from the press, or from the last step taken in
// drawButtons.
void PrmListPage::selectAndStartDrag (DisplayServer& server, int16_t prm)
{
    server.selectedControl = prm;
    if (state->dragActive)
        return;
    state->dragActive = true;
    state->dragOriginX = server.pointerX;
    state->dragOriginY = server.pointerY;
}

void PrmListPage::drawVisibleRow (DisplayServer& server, const PageCycle& cycle, int32_t i)
{
    LcdScreen& screen = server.screen();
    const int32_t row = firstListRow + i;
    // Row i shows the i-th visible PRM, whose own index may be higher because hidden ones are
    // skipped. A negative result means that the list has ended, and the row is cleared.
    const int16_t prm = server.findPrm (static_cast<int16_t> (i), true);
    if (prm < 0)
    {
        screen.clearBox (GlyphMap::smallNormal, 0, row, 34, 1);
        return;
    }
    // The selection comes before the row is drawn, so a clicked row is already shown as selected
    // in this update.
    if (cycle.clickRow == row && cycle.clickColumn >= 4 && cycle.clickColumn <= 30)
        selectAndStartDrag (server, prm);
    screen.printAt (Text (prm + 1) + ":", 0, row, GlyphMap::smallNormal, 0, Wrap::no);
    const bool selected = prm == server.selectedControl;
    // Remembered for the title of the parameter page, which adds 1 to it.
    if (selected)
        state->shownPrm = prm;
    server.drawPrmRow (4, row, static_cast<int16_t> (i), 1, selected, true);
}

void PrmListPage::drawInvisibleRow (DisplayServer& server, const PageCycle& cycle, int32_t i)
{
    LcdScreen& screen = server.screen();
    const int32_t row = firstListRow + i;
    // The same scheme as in drawVisibleRow, counting the PRMs that are hidden; the click range is
    // that of the right-hand list.
    const int16_t prm = server.findPrm (static_cast<int16_t> (i), false);
    if (prm < 0)
    {
        screen.clearBox (GlyphMap::smallNormal, 34, row, 13, 1);
        return;
    }
    if (cycle.clickRow == row && cycle.clickColumn >= 39 && cycle.clickColumn <= 47)
        selectAndStartDrag (server, prm);
    screen.printAt (Text (prm + 1) + ":", 34, row, GlyphMap::smallNormal, 0, Wrap::no);
    const bool selected = prm == server.selectedControl;
    if (selected)
        state->shownPrm = prm;
    screen.printAt (padLeft (server.prmTitle (prm), 8, ' '), 39, row, selected ? GlyphMap::smallInverse : GlyphMap::smallNormal,
                    0, Wrap::no);
}

// Each action has a button and a drag that does the same. The button call stands first in each
// condition because it also draws the button: behind the drag test, it would be skipped while a
// drag fires and the button would not be drawn in that update.
void PrmListPage::drawButtons (DisplayServer& server, PageCycle& cycle)
{
    PrmPageState& drag = *state;
    const int32_t x = server.pointerX;
    const int32_t y = server.pointerY;
    const auto button = [&server, &cycle] (int32_t row, const char* text) {
        return server.drawButton (prmButtonColumn, row, Text (text), cycle.clickColumn, cycle.clickRow);
    };

    if (button (0, "  EXIT  "))
        cycle.pageRequest = "PROG";
    // With an origin at 40, a pointer at 33 moves the PRM up. The origin then becomes 33, so the
    // next step needs 26 or less: a long drag moves the PRM step by step and not on each update.
    if (button (1, " MVE UP ") || (drag.dragActive && y < drag.dragOriginY - moveDistance))
    {
        // The returned index becomes the selection, so the buttons below and the next step work
        // with the result of the move.
        server.selectedControl = server.movePrm (server.selectedControl, true);
        drag.dragOriginY = y;
    }
    if (button (2, " MVE DW ") || (drag.dragActive && y > drag.dragOriginY + moveDistance))
    {
        server.selectedControl = server.movePrm (server.selectedControl, false);
        drag.dragOriginY = y;
    }
    // Read only now, as the moves above may have changed the selection.
    const int16_t prm = server.selectedControl;
    if (! isPrm (prm))
        return; // nothing selected: no visibility or edit button
    PropertyArgs index {prm, 0};
    if (server.rack().getBool (visibleId, &index))
    {
        // A drag to the right hides the PRM, towards the list of hidden ones, and a drag to the
        // left shows it. With an origin at 100, a pointer at 116 hides it; the origin moves to
        // 116, and showing it again takes a pointer at 100 or less. Small movements therefore do
        // not make it flip back and forth.
        if (button (3, " INVIS  ") || (drag.dragActive && x > drag.dragOriginX + visibilityDistance))
        {
            server.rack().setBool (visibleId, false, &index);
            drag.dragOriginX = x;
        }
    }
    else if (button (3, " VISIB  ") || (drag.dragActive && x < drag.dragOriginX - visibilityDistance))
    {
        server.rack().setBool (visibleId, true, &index);
        drag.dragOriginX = x;
    }
    // Reached only with a PRM selected, because of the return above.
    if (button (4, "  EDIT  "))
        cycle.pageRequest = "PARM";
}

// ---- The parameter page ----

ParameterPage::ParameterPage (CountedRef<PrmPageState> shared) : state (std::move (shared))
{
}

bool ParameterPage::hasPrm (const DisplayServer& server) const
{
    return isPrm (server.selectedControl);
}

// The labels are printed here once, while draw handles the title, the fields and the button. The
// value fields and the edit fields are two separate sets with their own index ranges, both
// starting at 0.
void ParameterPage::enter (DisplayServer& server, PageCycle&)
{
    LcdScreen& screen = server.screen();
    const auto label = [&screen] (const char* text, int32_t column, int32_t row) {
        screen.printAt (Text (text), column, row, GlyphMap::smallNormal, 0, Wrap::no);
    };
    label ("Label:", 0, 2);
    label ("Unit:", 30, 2);
    label ("Assign:", 0, 4);
    label ("FUN:", 30, 4);
    label ("A:", 0, 5);
    label ("B:", 30, 5);
    label ("Pre lb:", 0, 7);
    label ("Post lb:", 30, 7);
    label ("Min:", 0, 8);
    label ("Max:", 30, 8);
    label ("Bar min:", 0, 9);
    label ("Bar max:", 30, 9);

    LcdFieldForm& form = server.fieldForm();
    if (! hasPrm (server))
    {
        // Reached without a PRM selected: nothing to show or to write.
        fields.build (server, 0);
        form.createFields (0);
        return;
    }
    RackAccess& rack = server.rack();
    PropertyArgs prm {server.selectedControl, 0};
    // Four fields for the indexes assignField to inputBField; a new value field needs a higher
    // count here.
    fields.build (server, 4);
    fields.setChoice (assignField, 10, 4, 7, assignments, assignmentEntry (rack.getText (assignmentId, &prm)));
    fields.setTextChoice (formulaField, 40, 4, 15, server.funFormulaNames(), server.funFormulaKeys(),
                          rack.getText (prmFormulaId, &prm));
    // The property flag decides whether the input opens as a number or as a source. Both values
    // are passed, so the field has something to show in either form.
    fields.setSourceOrNumber (server, inputAField, 10, 5, 7, rack.getBool (prmIsConstantAId, &prm),
                              rack.getDouble (prmConstantAId, &prm), rack.getText (inputAId, &prm));
    fields.setSourceOrNumber (server, inputBField, 40, 5, 7, rack.getBool (prmIsConstantBId, &prm),
                              rack.getDouble (prmConstantBId, &prm), rack.getText (inputBId, &prm));
    fields.acknowledgeAll();

    form.createFields (prmEditFieldCount);
    const auto place = [&form] (int32_t index, int16_t column, int16_t row, int16_t width, LcdEditField::OnEntry onEntry,
                                int16_t mode, const Text& text) {
        // Used without a test for an empty reference, so the index has to stay below the count
        // passed to createFields just before.
        const CountedRef<LcdEditField> field = form.fieldAt (index);
        field->init (column, row, width, onEntry, mode);
        field->setText (text);
    };
    using OnEntry = LcdEditField::OnEntry;
    constexpr int16_t text = LcdEditField::textMode;
    place (labelField, 10, 2, 8, OnEntry::keepText, text, rack.getText (labelId, &prm));
    place (unitField, 40, 2, 3, OnEntry::keepText, text, rack.getText (unitId, &prm));
    place (preLabelField, 10, 7, 3, OnEntry::clearText, text, labelOrNo (rack.getText (preLabelId, &prm)));
    place (postLabelField, 40, 7, 3, OnEntry::clearText, text, labelOrNo (rack.getText (postLabelId, &prm)));
    for (int32_t b = 0; b < boundCount; ++b)
    {
        // The bounds fill two rows of two, matching the labels above: b = 1 gives column 40 on row
        // 8, the maximum, and b = 2 gives column 10 on row 9, the bar minimum.
        const int16_t column = b % 2 == 0 ? 10 : 40;
        const int16_t row = static_cast<int16_t> (8 + b / 2);
        const double bound = shownNumber (rack.getDouble (minimumId + b, &prm));
        place (firstBoundField + b, column, row, 15, OnEntry::keepText, LcdEditField::realMode, Text (bound));
    }
}

void ParameterPage::draw (DisplayServer& server, PageCycle& cycle)
{
    drawEditTitle (server, modeTitle (cycle.mode) + Text (state->shownPrm + 1));
    if (hasPrm (server))
    {
        const int16_t prm = server.selectedControl;
        // The fields take the click before writeValueFields looks for changes, so a change is
        // written in the update that made it. The edit fields below follow the same order with
        // click, keys and writing.
        fields.refresh (server, cycle);
        writeValueFields (server, prm);
        LcdFieldForm& form = server.fieldForm();
        form.click (cycle.clickColumn, cycle.clickRow, server.pointerHeld);
        form.processKeys();
        writeEditFields (server, prm);
    }
    // Stands outside the test for a PRM, so the way back to the list is there even when nothing is
    // selected.
    if (server.drawButton (prmButtonColumn, 0, Text ("  PRMs  "), cycle.clickColumn, cycle.clickRow))
        cycle.pageRequest = "PRMS";
}

void ParameterPage::writeValueFields (DisplayServer& server, int16_t p)
{
    RackAccess& rack = server.rack();
    PropertyArgs prm {p, 0};
    if (fields.takeChange (assignField))
    {
        const int32_t entry = fields.choiceIndex (assignField);
        // Entry 0, "No ", is stored as an empty text and entry 3 as "3", the form that
        // assignmentEntry reads back.
        rack.setText (assignmentId, entry == 0 ? Text ("") : Text (entry), &prm);
    }
    // One of the formula and its inputs per update, the first changed one.
    if (fields.takeChange (formulaField) || fields.takeChange (inputAField) || fields.takeChange (inputBField))
    {
        // All three texts are written whichever field changed. An untouched field with an unknown
        // source or formula gives its kept text here, so it comes through unchanged. If two fields
        // changed together, the second is taken in the next update and the same texts are written
        // again.
        rack.setText (inputAId, fields.sourceOrNumberText (inputAField), &prm);
        rack.setText (inputBId, fields.sourceOrNumberText (inputBField), &prm);
        rack.setText (prmFormulaId, fields.keyText (formulaField), &prm);
    }
}

void ParameterPage::writeEditFields (DisplayServer& server, int16_t p)
{
    RackAccess& rack = server.rack();
    LcdFieldForm& form = server.fieldForm();
    PropertyArgs prm {p, 0};
    const auto field = [&form] (int32_t index) { return form.fieldAt (index); };

    if (field (labelField)->takeChange())
        rack.setText (labelId, field (labelField)->text().trim(), &prm);
    if (field (unitField)->takeChange())
        rack.setText (unitId, field (unitField)->text().trim(), &prm);
    for (const auto& [index, id] : {std::pair {preLabelField, preLabelId}, std::pair {postLabelField, postLabelId}})
    {
        const CountedRef<LcdEditField> edited = field (index);
        if (! edited->takeChange())
            continue;
        const Text trimmed = edited->text().trim();
        // The property receives the empty text itself; "No" is put only into the field, as on
        // entry.
        rack.setText (id, trimmed, &prm);
        if (trimmed.isEmpty())
            edited->setText (Text ("No"));
    }
    bool boundEdited = false;
    // The loop stops at the first edited bound, so a second one stays pending and causes another
    // write in the next update.
    for (int32_t b = 0; b < boundCount && ! boundEdited; ++b)
        boundEdited = field (firstBoundField + b)->takeChange(); // the first edited one is taken
    if (! boundEdited)
        return;
    // Writes the four bounds together from their fields, to the properties 214 to 217, even if
    // just one was edited.
    for (int32_t b = 0; b < boundCount; ++b)
        rack.setDouble (minimumId + b, field (firstBoundField + b)->realValue(), &prm);
}
