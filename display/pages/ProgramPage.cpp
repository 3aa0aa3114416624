/*
 * Draws the program page on a character-cell screen in two layouts chosen by viewLayout: a view of
 * the current program with its switches and controls, and a scrolling list of the library. Entry
 * builds the number field and browse tree and resets the report and list state. A draw then reads
 * the rack's properties, prints them and acts on the cycle's click in the same pass, so what is
 * drawn and what is clickable stay together. The number field must be processed before its change
 * is taken. New numbers go through loadNumber, while reload and save are posted as jobs. Switching
 * layout requests a new entry.
 */
#include "display/pages/ProgramPage.h"

#include "display/DisplayPropertyIds.h"
#include "display/DisplayServer.h"
#include "display/pages/PageHelpers.h"
#include "foundation/LevelCurves.h"
#include "foundation/TextUtils.h"
#include "library/slots/ProgramSlot.h"

#include <algorithm>

namespace
{

constexpr PropertyId packageProgramId = 2;    // get bool: the location's program came from a package
constexpr PropertyId gainInId = 3;            // get double: control 8 x 2
constexpr PropertyId gainOutId = 4;           // get double: control 9 x 2
using display_property_ids::vectorMemoryId; // get text
using display_property_ids::vectorCountId; // get long
using display_property_ids::programRateId; // get long: microseconds
using display_property_ids::forceOt2Id; // get/set bool
constexpr PropertyId invisibleThreadId = 24;  // get/set bool
using display_property_ids::threadedBlocksId; // get bool
constexpr PropertyId vectorRateId = 28;       // get long
constexpr PropertyId convertedRateId = 29;    // get long; -1 not converted
constexpr PropertyId convertedId = 31;        // get bool
using display_property_ids::noDropId; // get bool
using display_property_ids::hostRateId; // get int
using display_property_ids::optimizationId; // set short: -1 runs the adjustment anew
using display_property_ids::nameId; // get text
using display_property_ids::descriptionId; // get text
using display_property_ids::currentProgramId; // get int
using display_property_ids::smoothSlotId; // get short: -1 none
using display_property_ids::activeSlotsId; // get short
using display_property_ids::loadFigureId; // get int, index 0
using display_property_ids::locationNameId; // get text, location
using display_property_ids::nextLocationId; // get int (from, step)
constexpr PropertyId controlValueId = 193;    // get/set double: control in bank 0, 0 to 1
constexpr PropertyId rebuildBrowseTreeId = 244; // command
constexpr PropertyId browseRootLabelId = 250; // get text
constexpr PropertyId itemsPerColumnId = 251;  // get short: FORCOLUMN
constexpr PropertyId sideChainId = 255;       // get bool
using display_property_ids::standbyId; // get/set bool
constexpr PropertyId libraryTreeFromXmlId = 266; // get bool: VEXAH

// A response tried from the panel plays from an audition slot.
bool isAudition (int32_t location) { return SlotArray::isAuditionSlot (location); }
// Printed in big glyphs of two columns each, 16 characters take 32 columns; with the 4 of the
// number field the pair ends at column 35, just before the list layout's scroll column.
constexpr int32_t nameLength = 16;
constexpr int32_t numberFieldWidth = 4;
constexpr int32_t programDescriptionLength = 32;
constexpr int32_t rateTextLength = 30;
constexpr int32_t programTitleWidth = 54;
constexpr int32_t controlColumnSplit = 29;    // controls 4 to 7 from this column
constexpr int32_t listColumn = 37;            // the list layout's program list
constexpr int32_t listClickColumn = 38;
constexpr int32_t programScrollColumn = 36;
constexpr int32_t scrollSteps = 5;            // occupied locations per scroll click
constexpr int32_t listControlColumns = 32;    // the list layout's control rows end before this column
constexpr int32_t firstReportRow = 7;         // below the rate line (rows 5 and 6 hold it and the description)

// A notice's line in the row's columns: one too long ends with '>' where it
// is cut (the whole line is in the log, DisplayServer::showNotice).
Text markedLine (const Text& line, int32_t columns)
{
    // The fitted text is padded to the full width, which also wipes a longer line printed there
    // before. A line of 10 characters in 8 columns becomes its first 7 and '>'. The test for fewer
    // than 1 column keeps the cut below from getting a negative count.
    if (line.characterCount() <= columns || columns < 1)
        return fittedText (line, columns);
    return firstCharacters (line, columns - 1) + ">";
}

Text gainText (double amplitude)
{
    // Digits beyond the sixth character are cut off, and the trim removes any padding so that the
    // unit follows the figure after one blank.
    return fittedText (Text ("").fixed (ampToDb (amplitude), 5), 6).trim() + " dB";
}

} // namespace

// ---- Shared parts ----

int32_t ProgramPage::baseRow (const DisplayServer& server)
{
    // This has to stay even: drawNameAndNumber prints the double-height name at row / 2, and an
    // odd row would put the name and the small text beside it on different lines.
    return server.isCompact() ? 0 : 2;
}

Text ProgramPage::shownName (RackAccess& rack)
{
    // The trim comes after the cut, so trailing blanks do not count towards the width. The
    // pop-up's region and the number field's column are both derived from this length and must use
    // the same text.
    return firstCharacters (rack.getText (nameId, nullptr), nameLength).trim();
}

// The converted rate answers -1 when the vectors were not converted: then
// only their own rate is shown, and it is the one they play at.
Text ProgramPage::rateText (RackAccess& rack)
{
    const int32_t converted = rack.getLong (convertedRateId, nullptr);
    Text text = Text (rack.getLong (vectorRateId, nullptr)) + " Hz";
    // Vectors of 48000 converted to 44100 read "48000 Hz -> 44100 Hz"; with -1 the text stays
    // "48000 Hz".
    if (converted > 0)
        text += Text (" -> ") + Text (converted) + " Hz";
    // With the 5 characters of "FRT: " in front, the text ends within the 36 columns that
    // drawDescriptionAndRate clears.
    return firstCharacters (text, rateTextLength);
}

bool ProgramPage::playsOffHostRate (RackAccess& rack)
{
    const int32_t converted = rack.getLong (convertedRateId, nullptr);
    // The rate compared is the one after conversion, if there was one. Vectors of 48000 converted
    // to 44100 match a host at 44100; unconverted they do not, and the callers then print the "<-"
    // mark.
    const int32_t playing = converted > 0 ? converted : rack.getLong (vectorRateId, nullptr);
    return playing != rack.getInt (hostRateId, nullptr);
}

void ProgramPage::enterProgramPage (DisplayServer& server)
{
    RackAccess& rack = server.rack();
    const int32_t row = baseRow (server);
    server.selector().build (0, ControlBank::first, Selection::inactive, -1);

    LcdFieldForm& form = server.fieldForm();
    form.createFields (1);
    if (const CountedRef<LcdEditField> field = form.fieldAt (0))
    {
        field->init (0, static_cast<int16_t> (row), numberFieldWidth, LcdEditField::OnEntry::clearText, LcdEditField::integerMode);
        // A placeholder: each draw writes the current program's number here, unless an audition is
        // playing.
        field->setInt (0);
    }

    // The pop-up opens over the name; the tree is rebuilt only after a job
    // that changed the library, since a walk may visit every location.
    const CountedRef<BrowseTree> tree = server.browseTrees().treeRef();
    if (tree)
    {
        // Two cells for each big character, and one less is passed to the region: a name of 5
        // characters gives 10 cells and passes 9. The lower bound of 0 covers an empty name.
        const int32_t nameCells = 2 * shownName (rack).characterCount();
        tree->region = BrowseRegion {0, static_cast<int16_t> (row), static_cast<int16_t> (std::max (nameCells - 1, 0)), 2};
    }
    const bool fromXml = rack.getBool (libraryTreeFromXmlId, nullptr);
    // Sent on each entry when the tree does not come from XML. The page's own tree is refilled
    // separately below, and just when a job was posted.
    if (! fromXml)
        rack.doCommand (rebuildBrowseTreeId, nullptr);
    // The flag is cleared inside this block, so without a tree it stays set and a later entry that
    // has one still does the refill.
    if (server.jobPosted && tree)
    {
        tree->clear();
        if (fromXml)
        {
            CountedRef<XmlDocument> document;
            server.buildTreeFromXml (*tree, document, nullptr, nullptr);
        }
        else
            server.buildTreeFromLibrary (*tree, 0, nullptr);
        server.jobPosted = false;
    }
    server.browseTrees().showFirstTree (rack.getText (browseRootLabelId, nullptr), rack.getShort (itemsPerColumnId, nullptr));
    server.browseActive = true;
    // The selection lives in the server and other pages use it too. Left as it was, it could let a
    // held pointer drag a control nobody picked on this page.
    server.selectedControl = -1;
}

// Returns true when an edit of the number ended during this call and the field was modified. The
// view layout uses that to reload a program whose own number was typed again; the list layout
// ignores it.
bool ProgramPage::drawNameAndNumber (DisplayServer& server, PageCycle& cycle, int32_t row)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    const Text name = shownName (rack);
    const int32_t w = 2 * name.characterCount();

    screen.clearBox (GlyphMap::blank, 0, row, 35, 2);
    screen.printAt (fittedText (name, nameLength), 0, row / 2, GlyphMap::big, 0, Wrap::no);

    bool editEnded = false;
    if (const CountedRef<LcdEditField> field = server.fieldForm().fieldAt (0))
    {
        field->setColumn (static_cast<int16_t> (w));
        // The field sits right after the name and moves with its length, so column and hit box are
        // set before click() tests this cycle's click against them.
        field->setHitBox (static_cast<int16_t> (w), static_cast<int16_t> (row), numberFieldWidth, 2);
        // A response tried from the panel is no location of the library: no number.
        const int32_t current = rack.getInt (currentProgramId, nullptr);
        const bool auditioned = isAudition (current);
        // During an audition the field is still shown while it is being edited, so that the digits
        // typed can be seen.
        field->setHidden (auditioned && ! field->isEditing());
        if (! auditioned)
            field->setInt (current);
        // Editing is sampled before and after the click. The first catches an edit that the click
        // itself ends, the second one that the click opens and the keys end within the same cycle.
        const bool editingBefore = field->isEditing();
        server.fieldForm().click (cycle.clickColumn, cycle.clickRow, server.pointerHeld);
        const bool editingAfterClick = field->isEditing();
        server.fieldForm().processKeys();
        editEnded = (editingBefore || editingAfterClick) && ! field->isEditing() && field->isModified();
    }
    else
        server.fieldForm().processKeys();

    // Without a number (an audition), the blanks cover the field's cells too.
    const bool numberHidden = server.fieldForm().fieldAt (0) && server.fieldForm().fieldAt (0)->isHidden();
    const int32_t blanksFrom = numberHidden ? w : w + numberFieldWidth;
    // Both cases blank up to column 36. With a name 10 columns wide, a visible number gives 23
    // blanks from column 14, a hidden one 27 from column 10.
    screen.printAt (fittedText (Text (""), 33 - w + (numberHidden ? numberFieldWidth : 0)), blanksFrom, row, GlyphMap::smallNormal, 0,
                    Wrap::no);
    // Blanked before the flags are printed, so that a "k" or "c" of the previous program does not
    // remain. A program with both properties shows "kc".
    screen.printAt (fittedText (Text (""), 35 - w), w, row + 1, GlyphMap::smallNormal, 0, Wrap::no);
    Text flags ("");
    if (rack.getBool (packageProgramId, nullptr))
        flags += "k";
    if (rack.getBool (convertedId, nullptr))
        flags += "c";
    screen.printAt (flags, w, row + 1, GlyphMap::smallNormal, 0, Wrap::no);
    return editEnded;
}

void ProgramPage::drawDescriptionAndRate (DisplayServer& server, int32_t row)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    screen.printAt (Text ("DSC: ") + firstCharacters (rack.getText (descriptionId, nullptr), programDescriptionLength), 0, row,
                    GlyphMap::smallNormal, 0, Wrap::no);
    // The rate line changes length with the conversion and the "<-" mark, so the whole row is
    // cleared before it is printed.
    screen.clearBox (GlyphMap::smallNormal, 0, row + 1, 36, 1);
    const Text line = Text ("FRT: ") + rateText (rack);
    screen.printAt (line, 0, row + 1, GlyphMap::smallNormal, 0, Wrap::no);
    if (playsOffHostRate (rack))
        screen.printAt (Text ("<-"), line.characterCount() + 1, row + 1, GlyphMap::smallNormal, 1, Wrap::no);
}

void ProgramPage::drawUserControls (DisplayServer& server, PageCycle& cycle)
{
    const int32_t firstRow = server.rows() - 5;
    // Four rows in two columns select controls 0 to 7. With 16 rows the first is row 11, so a
    // click at row 13, column 30 gives 13 - 11 + 4 = 6.
    if (cycle.clickRow >= firstRow && cycle.clickRow <= firstRow + 3)
        server.selectedControl = static_cast<int16_t> (cycle.clickRow - firstRow + (cycle.clickColumn >= controlColumnSplit ? 4 : 0));
    // A selection that maps to no control is dropped here, before a held pointer could write to a
    // negative index.
    const int16_t control = server.prmControlIndex (server.selectedControl);
    if (control < 0)
        server.selectedControl = -1;
    else if (server.pointerHeld)
    {
        PropertyArgs index {control, 0};
        const double value = server.rack().getDouble (controlValueId, &index);
        server.rack().setDouble (controlValueId, server.dragWithPointer (value, server.clickX, server.clickY), &index);
    }
    // The order matters: the drag writes the control, then the PRMs are evaluated, then the rows
    // are drawn, so a drag shows in the same cycle.
    server.evaluatePrms();
    for (int16_t n = 0; n < 8; ++n)
    {
        const bool highlight = n == server.selectedControl && server.pointerHeld;
        server.drawPrmRow (n < 4 ? 0 : controlColumnSplit, firstRow + n % 4, n, 1, highlight, false);
    }
}

void ProgramPage::drawGains (DisplayServer& server)
{
    RackAccess& rack = server.rack();
    // The row directly above the controls, which start at rows() - 5; drawReports uses the one
    // above this.
    const int32_t row = server.rows() - 6;
    server.screen().printAt (fittedText (Text ("GAIN IN:"), 12) + gainText (rack.getDouble (gainInId, nullptr)), 0, row,
                             GlyphMap::smallNormal, 0, Wrap::no);
    server.screen().printAt (fittedText (Text ("GAIN OUT:"), 12) + gainText (rack.getDouble (gainOutId, nullptr)), controlColumnSplit,
                             row, GlyphMap::smallNormal, 0, Wrap::no);
}

// ---- The page ----

// What the save that led to the page did, on a row of its own: where the
// program went, or why it was not saved. A notice from outside the menu (a
// response file loading, loaded or refused) takes that row for its second
// line and the row under the name for its first; the newer of the two wins.
void ProgramPage::drawReports (DisplayServer& server, int32_t columns)
{
    // The row above the gains, where the screen has one free (14 rows and more).
    const int32_t row = server.rows() - 7;
    if (row < firstReportRow)
        return;
    const PanelNotice notice = server.notice();
    if (! notice.first.isEmpty() || ! notice.second.isEmpty())
    {
        // Just a notice that differs from the last one seen displaces the job report. One already
        // standing at entry was recorded there, so it leaves the report in place.
        if (notice.first != shownNotice.first || notice.second != shownNotice.second)
            jobReport = "";
        // Empty notices are not recorded, so a notice that goes away and returns with the same
        // text does not count as newer than the report.
        shownNotice = notice;
    }
    LcdScreen& screen = server.screen();
    const bool noticeShown = jobReport.isEmpty() && (! notice.first.isEmpty() || ! notice.second.isEmpty());
    // The second condition gives one more pass after a notice has gone, which prints blanks over
    // both its rows. After that the rows are left alone.
    if (noticeShown || showsNoticeRows)
    {
        // Blanks where a notice stood and went.
        screen.printAt (markedLine (noticeShown ? notice.first : Text (""), columns), 0, baseRow (server) + 2, GlyphMap::smallNormal, 0,
                        Wrap::no);
        screen.printAt (markedLine (noticeShown ? notice.second : Text (""), columns), 0, row, GlyphMap::smallNormal, 0, Wrap::no);
    }
    showsNoticeRows = noticeShown;
    if (! jobReport.isEmpty())
        screen.printAt (fittedText (jobReport, columns), 0, row, GlyphMap::smallNormal, 0, Wrap::no);
}

int32_t ProgramPage::listNumber (int32_t row) const
{
    // Rows count from 0 here, so callers subtract the title row. Anything outside the list answers
    // -1, the same as a row not yet filled.
    return row >= 0 && row < static_cast<int32_t> (listNumbers.size()) ? listNumbers[static_cast<size_t> (row)] : -1;
}

void ProgramPage::enter (DisplayServer& server, PageCycle&)
{
    enterProgramPage (server);
    jobReport = server.takeJobReport();
    if (! jobReport.isEmpty())
        server.clearNotice(); // a save after a load: its report is the news
    // Read after the possible clearNotice above, so that the first draw compares against what is
    // really standing.
    shownNotice = server.notice();
    showsNoticeRows = false;
    // The entry cleared the screen: no row of the list shows a program yet.
    listNumbers.assign (static_cast<size_t> (std::max (server.rows() - 2, 0)), -1);
}

void ProgramPage::draw (DisplayServer& server, PageCycle& cycle)
{
    if (viewLayout)
        drawView (server, cycle);
    else
        drawList (server, cycle);
}

void ProgramPage::loadNumber (DisplayServer& server, PageCycle& cycle, int32_t program)
{
    // The number is set before the load of the same program is posted. Typed numbers and clicked
    // list rows both come through here.
    server.setProgramNumber (program, false, true);
    postProgramLoad (server, cycle, program, "PROG");
}

void ProgramPage::loadFromView (DisplayServer& server, PageCycle& cycle, bool editEnded)
{
    // Relies on drawNameAndNumber having run earlier in the same draw, since that processes the
    // field's clicks and keys and supplies editEnded.
    const CountedRef<LcdEditField> field = server.fieldForm().fieldAt (0);
    if (! field)
        return;
    // A typed number loads even when it is the current program: the reload.
    const bool changed = field->takeChange();
    if (changed || editEnded)
        loadNumber (server, cycle, field->intValue());
}

void ProgramPage::drawView (DisplayServer& server, PageCycle& cycle)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    const int32_t row = baseRow (server);
    const int16_t column = cycle.clickColumn;
    const int16_t clickRow = cycle.clickRow;

    if (! server.isCompact())
    {
        screen.printAt (fittedText (Text ("  ProgMode"), programTitleWidth), 0, 0, GlyphMap::smallInverse, 0, Wrap::no);
        screen.printAt (Text ("SMP: ") + firstCharacters (Text (rack.getLong (vectorCountId, nullptr)), 5), 16, 0,
                        GlyphMap::smallInverse, 0, Wrap::no);
        // The smooth slot is counted on top of the active ones. Its index may be 0, so the test is
        // for 0 or more: 3 active slots and smooth slot 0 make 4.
        const int32_t kernels = rack.getShort (activeSlotsId, nullptr) + (rack.getShort (smoothSlotId, nullptr) >= 0 ? 1 : 0);
        screen.printAt (Text ("KRN: ") + firstCharacters (Text (kernels), 2), 31, 0, GlyphMap::smallInverse, 0, Wrap::no);
        PropertyArgs first {0, 0};
        screen.printAt (Text ("PRF:") + padLeft (Text (rack.getInt (loadFigureId, &first)), 3, ' ') + " %", 44, 0,
                        GlyphMap::smallInverse, 0, Wrap::no);
        // Printed over the title line, which is redrawn each time, so the letter disappears by
        // itself once the property turns false.
        if (rack.getBool (sideChainId, nullptr))
            screen.printAt (Text ("Q"), 12, 0, GlyphMap::smallInverse, 1, Wrap::no);
    }

    const bool editEnded = drawNameAndNumber (server, cycle, row);
    drawDescriptionAndRate (server, row + 3);
    if (! server.isCompact())
        drawReports (server, server.columns());

    // Placed before the compact return so that small screens have it too. It posts the current
    // program again without touching the number field.
    if (server.drawButton (50, 1, Text (" RELOAD "), column, clickRow))
        postJob (server, cycle,
                 {{"LOADED", Text ("LOADED:")},
                  {"LOADING", Text ("LOADING:")},
                  {"NEWPROGRAM", Text (rack.getInt (currentProgramId, nullptr))},
                  {"ACTION", Text ("PROG")},
                  {"NEXTSTEP", Text ("READPROGRAM_2")}});

    if (server.isCompact())
    {
        // The rest of the page has no room; the number field still loads.
        loadFromView (server, cycle, editEnded);
        // Drawing a button is also what tests its click, so nothing below can be triggered on a
        // compact screen.
        return;
    }

    const bool standby = rack.getBool (standbyId, nullptr);
    if (server.drawToggleButton (50, 2, Text ("BYPASS"), Text ("PROCSS"), standby, column, clickRow))
        rack.setBool (standbyId, ! standby, nullptr);

    drawUserControls (server, cycle);
    drawGains (server);

    if (server.drawButton (50, 3, Text (" EDIT   "), column, clickRow))
        cycle.pageRequest = "EDIT";
    drawResponseButton (server, cycle);
    if (server.drawButton (40, 1, Text (" SAVE   "), column, clickRow))
    {
        // A response tried from the panel has no file of the library to
        // save over: saving it keeps it.
        if (isAudition (rack.getInt (currentProgramId, nullptr)) && server.responseActions() != nullptr)
            server.responseActions()->keepAudition();
        else
        {
            server.reportJobOutcome();
            postJob (server, cycle, {{"SAVING", Text ("SAVING...")}, {"ACTION", Text ("PROG")}, {"NEXTSTEP", Text ("SAVEPROGRAM")}});
        }
    }

    const bool normal = rack.getBool (forceOt2Id, nullptr);
    if (server.drawToggleButton (40, 2, Text ("ECONO "), Text ("NORMAL"), normal, column, clickRow))
    {
        rack.setBool (forceOt2Id, ! normal, nullptr);
        // Written after the flag, so that the adjustment it starts anew runs with the setting just
        // chosen.
        rack.setShort (optimizationId, -1, nullptr);
    }

    if (rack.getBool (threadedBlocksId, nullptr) && ! rack.getBool (noDropId, nullptr))
    {
        const bool invisible = rack.getBool (invisibleThreadId, nullptr);
        if (server.drawToggleButton (40, 3, Text ("NODROP"), Text ("NORMAL"), invisible, column, clickRow))
            rack.setBool (invisibleThreadId, ! invisible, nullptr);
    }
    else
        screen.clearBox (GlyphMap::smallNormal, 40, 3, 8, 1); // no stale switch once the mode has gone

    loadFromView (server, cycle, editEnded);

    if (server.drawButton (55, 0, Text (" L "), column, clickRow))
    {
        viewLayout = false;
        // The new layout uses the cells differently; the re-entry clears the screen and resets the
        // list rows and the number field.
        server.reenter = true;
    }
}

void ProgramPage::drawResponseButton (DisplayServer& server, PageCycle& cycle)
{
    constexpr int32_t buttonColumn = 30;
    constexpr int32_t buttonRow = 1;
    ResponseActions* actions = server.responseActions();
    if (actions == nullptr)
        return;
    RackAccess& rack = server.rack();
    const int32_t current = rack.getInt (currentProgramId, nullptr);
    if (isAudition (current))
    {
        // An audition cancels a pending removal question, so returning to the program later starts
        // with " REMOVE " again.
        removeAskedFor = -1;
        if (server.drawButton (buttonColumn, buttonRow, Text (" KEEP   "), cycle.clickColumn, cycle.clickRow))
            actions->keepAudition();
        return;
    }
    // No library program to remove at 0 or below; the box is cleared because an earlier draw may
    // have left a button there.
    if (current <= 0)
    {
        server.screen().clearBox (GlyphMap::smallNormal, buttonColumn, buttonRow, 8, 1);
        return;
    }
    // The question lapses when the program changes or after removeAnswerUpdates further draws. The
    // counter advances just while the question stands for this program. With a limit of 3, the
    // third draw after the question still accepts the answer and the fourth does not.
    if (removeAskedFor != current || ++updatesSinceAsked > removeAnswerUpdates)
        removeAskedFor = -1;
    // current is above 0 here, so the -1 that means no question can never match it.
    const bool asked = removeAskedFor == current;
    if (! server.drawButton (buttonColumn, buttonRow, Text (asked ? " SURE?  " : " REMOVE "), cycle.clickColumn, cycle.clickRow))
        return;
    if (asked)
    {
        removeAskedFor = -1;
        actions->removeFromLibrary (current);
        return;
    }
    // The first click merely records the program and restarts the count; the removal happens on a
    // second click, while the button reads " SURE?  ".
    removeAskedFor = current;
    updatesSinceAsked = 0;
    const Text name = shownName (rack);
    server.showNotice (Text ("REMOVE ") + Text (current) + ": \"" + name + "\" FROM THE LIBRARY?",
                       Text ("SURE? takes it out of the list (its files stay); anything else keeps it"), NoticePage::stay);
}

void ProgramPage::scrollList (DisplayServer& server, PageCycle& cycle)
{
    const int32_t lastRow = server.rows() - 2;
    if (cycle.clickColumn != programScrollColumn || (cycle.clickRow != 1 && cycle.clickRow != lastRow))
        return;
    const int32_t step = cycle.clickRow == lastRow ? 1 : -1;
    for (int32_t i = 0; i < scrollSteps; ++i)
    {
        // The search starts one past the present start, in the scroll direction, or it would find
        // the same location again. Empty ones are skipped: from 10, with 11 to 13 empty, one step
        // down lands on 14.
        PropertyArgs from {steppedNumber (server.programListStart, step), step};
        server.programListStart = server.rack().getInt (nextLocationId, &from);
    }
}

void ProgramPage::drawProgramList (DisplayServer& server, int32_t currentProgram)
{
    RackAccess& rack = server.rack();
    PropertyArgs startAt {server.programListStart, 1};
    // The stored start may no longer hold a program, so it is moved on to an occupied location
    // first. The wrap test below also needs a start that the walk can meet again.
    server.programListStart = rack.getInt (nextLocationId, &startAt);
    int32_t program = server.programListStart;
    // The second bound keeps the writes inside listNumbers, which was sized at entry.
    const int32_t rowCount = std::min<int32_t> (server.rows() - 2, static_cast<int32_t> (listNumbers.size()));
    for (int32_t k = 0; k < rowCount; ++k)
    {
        // Remembers what this row shows, so that a click in a later cycle can be turned back into
        // a program by listNumber.
        listNumbers[static_cast<size_t> (k)] = program;
        PropertyArgs location {program, 0};
        const Text number (program);
        const Text name = rack.getText (locationNameId, &location);
        // Both forms are 21 cells wide, and names line up for numbers of up to 4 digits: 42 takes
        // a blank, 3 cells and a blank, 1234 takes 4 cells and a blank, so either name starts in
        // the sixth cell.
        const Text line = number.characterCount() <= 3 ? Text (" ") + fittedText (fittedText (number, 3) + " " + name, 20)
                                                       : fittedText (number + " " + name, 21);
        server.screen().printAt (line, listColumn, k + 1, program == currentProgram ? GlyphMap::smallInverse : GlyphMap::smallNormal,
                                 0, Wrap::no);
        PropertyArgs next {steppedNumber (program, 1), 1};
        program = rack.getInt (nextLocationId, &next);
        // Stopping here also leaves the lower entries of listNumbers as they were, so they still
        // match the rows on the screen.
        if (program == server.programListStart)
            break; // the library wrapped: the rows below keep what they showed
    }
}

void ProgramPage::drawList (DisplayServer& server, PageCycle& cycle)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    const int16_t column = cycle.clickColumn;
    const int16_t clickRow = cycle.clickRow;
    // Read once for the whole draw. After a load is posted below, the list still highlights this
    // number, and the next draw reads it afresh.
    const int32_t currentProgram = rack.getInt (currentProgramId, nullptr);

    screen.printAt (fittedText (Text ("  ProgMode"), programTitleWidth), 0, 0, GlyphMap::smallInverse, 0, Wrap::no);
    // Microseconds times 0.001 gives milliseconds: 2667 becomes 2.667.
    screen.printAt (Text ("RTE: ") + shortNumberText (rack.getLong (programRateId, nullptr) * 0.001, 5) + " ms", 12, 0,
                    GlyphMap::smallInverse, 0, Wrap::no);
    screen.printAt (Text ("MEM: ") + firstCharacters (rack.getText (vectorMemoryId, nullptr), 8), 28, 0, GlyphMap::smallInverse, 0,
                    Wrap::no);
    screen.printAt (padLeft (Text (rack.getInt (hostRateId, nullptr)), 5, ' ') + " Hz", 44, 0, GlyphMap::smallInverse, 0, Wrap::no);

    drawNameAndNumber (server, cycle, 2);

    // The control rows end where the list's scroll column begins.
    const int32_t firstControlRow = server.rows() - 5;
    // This layout has room for controls 0 to 3. The column limit keeps a click on a program in the
    // same rows from changing the selected control.
    if (cycle.clickRow >= firstControlRow && cycle.clickRow <= firstControlRow + 3 && cycle.clickColumn < listControlColumns)
        server.selectedControl = static_cast<int16_t> (cycle.clickRow - firstControlRow);
    const int16_t control = server.prmControlIndex (server.selectedControl);
    if (control < 0)
        server.selectedControl = -1;
    else if (server.pointerHeld)
    {
        PropertyArgs index {control, 0};
        const double value = rack.getDouble (controlValueId, &index);
        rack.setDouble (controlValueId, server.dragWithPointer (value, server.clickX, server.clickY), &index);
    }
    server.evaluatePrms();
    for (int16_t n = 0; n < 4; ++n)
    {
        const bool highlight = n == server.selectedControl && server.pointerHeld && cycle.clickColumn < listControlColumns;
        server.drawPrmRow (0, firstControlRow + n, n, 0, highlight, false);
    }

    const int32_t lastListRow = server.rows() - 2;
    drawScrollColumn (server, programScrollColumn, 1, lastListRow);
    // Scrolling moves the list's start but not listNumbers, so the row lookup below still goes by
    // what was on the screen when the click came.
    scrollList (server, cycle);

    if (clickRow >= 1 && clickRow <= lastListRow && column >= listClickColumn)
    {
        // A row never filled holds -1, which loads nothing.
        const int32_t program = listNumber (clickRow - 1);
        // Clicking the program already playing does nothing here; a reload is offered by the view
        // layout.
        if (program >= 0 && program != currentProgram)
            loadNumber (server, cycle, program);
    }
    if (const CountedRef<LcdEditField> field = server.fieldForm().fieldAt (0))
        if (field->takeChange() && field->intValue() != currentProgram)
            loadNumber (server, cycle, field->intValue());

    // Drawn after the scroll and the clicks have been handled, so that a new start shows in this
    // same cycle.
    drawProgramList (server, currentProgram);

    screen.clearBox (GlyphMap::smallNormal, 0, 5, 36, 1);
    screen.printAt (firstCharacters (rack.getText (descriptionId, nullptr), programDescriptionLength), 0, 5, GlyphMap::smallNormal, 0, Wrap::no);
    screen.clearBox (GlyphMap::smallNormal, 0, 6, 36, 1);
    const Text rate = rateText (rack);
    screen.printAt (rate, 0, 6, GlyphMap::smallNormal, 0, Wrap::no);
    if (playsOffHostRate (rack))
        screen.printAt (Text ("<-"), rate.characterCount() + 1, 6, GlyphMap::smallNormal, 1, Wrap::no);

    // The width stops at the scroll column, so a long notice is cut there and does not run into
    // the program list.
    drawReports (server, programScrollColumn);

    const int32_t gainRow = server.rows() - 6;
    screen.printAt (fittedText (Text ("GAINS:"), 12) + gainText (rack.getDouble (gainInId, nullptr)), 0, gainRow, GlyphMap::smallNormal,
                    0, Wrap::no);
    screen.printAt (gainText (rack.getDouble (gainOutId, nullptr)), 25, gainRow, GlyphMap::smallNormal, 0, Wrap::no);

    if (server.drawButton (55, 0, Text (" V "), column, clickRow))
    {
        viewLayout = true;
        // The re-entry clears the list's cells, which the view layout would not all overwrite.
        server.reenter = true;
    }
}
