// The display update: the page renderer and input handler that the control
// thread runs every third tick. Entry of a new page, the common part of the
// ordinary pages (standby toggle, program buttons, wheel, pointer, soft
// keys, extra area), the page's own drawing, the boot, error and job pages,
// and the tail that turns the page request into the next mode.
#include "display/DisplayServer.h"

#include "display/DisplayPropertyIds.h"
#include "foundation/DebugLog.h"
#include "foundation/TextUtils.h"

#include <cmath>

namespace
{

constexpr PropertyId updateFastBootId = 22; // get bool: every boot step in one update
using display_property_ids::modeFlagId; // get bool MODE: full pages, else the simple mode's
constexpr PropertyId notStartedId = 46;       // get bool: the cores have not finished their boot
using display_property_ids::currentProgramId; // get int
constexpr PropertyId bootStepId = 144;        // set bool false: one boot step on every engine
constexpr PropertyId bootStepNumberId = 145;  // get int: the step number; get text: its status line
constexpr PropertyId bootFirstStepId = 146;   // get bool
constexpr PropertyId bootFinishedId = 147;    // get bool: past step 10
constexpr PropertyId bootWellId = 148;        // get bool: the step succeeded
constexpr PropertyId hostControlPrmId = 194;  // get short, index i: the PRM behind host control i; negative none
using display_property_ids::prmLabelId;
using display_property_ids::prmDisplayValueId;
using display_property_ids::prmUnitId;
constexpr PropertyId consoleLineId = 221;     // get text, index 0: the core's first console line
constexpr PropertyId clearConsoleId = 222;    // command
using display_property_ids::clearJobId; // command
using display_property_ids::standbyId; // get/set bool

constexpr int32_t screenClearColumns = 58;    // entering a page clears this width, whatever the screen's
constexpr int32_t blankPageColumns = 57;
constexpr int32_t lastSoftKeyColumn = 58;
constexpr int16_t closedBrowseItems = 16;
// A core reports its boot finished after ten steps; a core that never does
// still leaves the update in bounded time and goes on at the next one.
constexpr int32_t maxBootStepsPerUpdate = 1000;

Text leadingCharacters (const Text& text, int32_t count)
{
    return text.characterCount() > count ? text.mid (1, count) : text;
}

// The extra area's field i value: two decimals, cut to five characters, or
// four when the fifth is the decimal point.
Text extraValueText (double value)
{
    Text text = Text ("").fixed (std::isfinite (value) ? value : 0.0, 2);
    text = leadingCharacters (text, 5);
    if (text.characterCount() == 5 && text.at (4) == '.')
        text = text.mid (1, 4);
    return text;
}

} // namespace

void DisplayServer::update (bool editorOpen)
{
    EventLock::Scoped hold (displayLock);
    PageCycle cycle;
    cycle.editorOpen = editorOpen;
    takePendingLoad(); // as if loadProgram had run just before this update
    takeNoticePage();
    cycle.modeChanged = next != current;
    current = next;
    noteJobPages();
    cycle.mode = current;
    if (cycle.modeChanged || reenter)
        enterPage (cycle);

    if (current == DisplayMode::boot)
        runBootPage (cycle);
    else if (current == DisplayMode::bootError)
    {
        // Draws nothing and takes no input: the boot lines stay on the screen.
    }
    else if (DisplayMode::isJobPage (current))
    {
        if (quietJob)
            drawQuietLoad();
        else
            drawBatchPage();
    }
    else
    {
        runCommonPart (cycle);
        if (DisplayMode::isPage (current))
            pageTable.page (current).draw (*this, cycle);
        else
            screenModel->clearBox (GlyphMap::blank, 0, 0, blankPageColumns, rowCount - 1);
    }
    finishUpdate (cycle);
}

void DisplayServer::enterPage (PageCycle& cycle)
{
    reenter = false;
    selectPageList (current);
    // A response's load keeps the program page on the screen.
    const bool keepsScreen = quietJob && DisplayMode::isJobPage (current);
    if (! DisplayMode::isJobPage (current))
        quietJob = false;
    if (current != DisplayMode::bootError && ! keepsScreen)
        screenModel->clearBox (GlyphMap::smallNormal, 0, 0, screenClearColumns, rowCount - 1);
    // A page left while one of its fields was being edited must not keep
    // the editor's keyboard captured.
    form->endEntry();

    if (DisplayMode::isPage (current))
        pageTable.page (current).enter (*this, cycle);
    else if (current == DisplayMode::blank)
        selectorList->build (0, ControlBank::first, Selection::inactive, -1);
    else if (DisplayMode::isJobPage (current))
    {
        if (! keepsScreen)
            screenModel->printAt (Text (""), 0, 1, GlyphMap::smallNormal, 0, Wrap::no);
        selectorList->build (0, ControlBank::first, Selection::inactive, -1);
        jobLog->clear();
        engines.doCommand (clearConsoleId, nullptr);
        wakeEvent.set();
    }
}

void DisplayServer::runCommonPart (PageCycle& cycle)
{
    const int32_t program = engines.getInt (currentProgramId, nullptr);
    bankNumber = program / 100;
    bankSlot = program % 100;

    if (pollToggle())
        engines.setBool (standbyId, ! engines.getBool (standbyId, nullptr), nullptr);
    handleProgramButtons (cycle);
    applyWheel();
    cycle.newPress = pollPointer (cycle.clickColumn, cycle.clickRow, clickX, clickY, pointerHeld);
    if (cycle.newPress)
    {
        handleSoftKeyClick (cycle);
        // A click that arrives as a page is entered was aimed at the page
        // before, the one the user saw: on the new page it would hit
        // whatever shares its cell (the second click of a double click on
        // the program page's EDIT lies on the memory page's DELETE). The
        // soft keys keep their places from page to page and still take it.
        if (cycle.modeChanged)
            cycle.clickColumn = cycle.clickRow = 0;
    }

    // A click is a new press: what the press before was dragging stops,
    // even when the editor never reported that one released.
    if (! pointerHeld || cycle.newPress)
        selectorList->release();
    drawSoftKeys (cycle.modeChanged, ! compact);
    drawExtraArea();
}

void DisplayServer::handleProgramButtons (PageCycle& cycle)
{
    bool memoryFlag = false;
    bool gainFlag = false;
    int32_t selectionRow = 0;
    const int32_t value = pollButtons (memoryFlag, gainFlag, selectionRow);
    if (value > ProgramButtonBlock::entryCount)
    {
        logLine (Text ("Display: program button ") + Text (value) + " names no row; ignored", 0, 2);
        return;
    }
    if (value > 0)
    {
        const int32_t row = value - 1;
        const ProgramButtonEntry& entry = buttons.entries[static_cast<size_t> (row)];
        PropertyArgs rowIndex {row, 0};
        int32_t program = value;
        if (entry.shift >= 0)
        {
            const int32_t currentProgram = engines.getInt (currentProgramId, &rowIndex);
            program = applyBitButton (static_cast<int16_t> (currentProgram), entry.sequence + entry.preOffset, entry.shift,
                                      entry.postOffset, entry.logic);
        }
        const char* step = ! memoryFlag ? "READPROGRAMNOMEMORY" : ! gainFlag ? "READPROGRAM" : "READPROGRAMGAINNOMEMORY";
        postButtonLoad (Text (program), rowIndex, step);
        cycle.pageRequest = "BTCH";
    }
    else if (value == -1)
    {
        if (selectionRow < 0 || selectionRow >= ProgramButtonBlock::entryCount)
        {
            logLine (Text ("Display: load request for selection row ") + Text (selectionRow) + " ignored", 0, 2);
            return;
        }
        PropertyArgs rowIndex {selectionRow, 0};
        postButtonLoad (Text ("-1"), rowIndex, memoryFlag ? "READPROGRAMSKIPINIT" : "READPROGRAMSKIPINITNOMEMORY");
        cycle.pageRequest = "BTCH";
    }
}

void DisplayServer::postButtonLoad (const Text& program, PropertyArgs& rowIndex, const char* nextStep)
{
    engines.doCommand (clearJobId, nullptr);
    postJobEntry (Text ("LOADED"), Text ("LOADED:"), nullptr);
    postJobEntry (Text ("LOADING"), Text ("LOADING:"), nullptr);
    // Only the engines the selection map names for the row receive it, each
    // with the row's program offset added.
    postJobEntry (Text ("NEWPROGRAM"), program, &rowIndex);
    postJobEntry (Text ("ACTION"), Text ("LIST"), nullptr);
    postJobEntry (Text ("NEXTSTEP"), Text (nextStep), nullptr);
}

void DisplayServer::handleSoftKeyClick (PageCycle& cycle)
{
    if (cycle.clickRow != rowCount - 1 || cycle.clickColumn < 0 || cycle.clickColumn > lastSoftKeyColumn)
        return;
    // Ten columns per slot; the last one has nine (50 to 58).
    const int32_t slot = std::min<int32_t> (cycle.clickColumn / softKeySlotColumns, LcdPageList::slotCount - 1);
    const SoftKeySlot key = softKeys().slotText (slot);
    // The list pages keep the soft keys of the page they were entered from,
    // its key still marked: that key leads back rather than being taken for
    // the page already shown.
    if (key.notCurrent == 0 && key.mode == current)
        return; // the page already shown
    cycle.pageRequest = key.text;
    if (key.text == LcdPageList::moreForwardText)
        softKeys().scroll (true);
    else if (key.text == LcdPageList::moreBackText)
        softKeys().scroll (false);
}

void DisplayServer::drawExtraArea()
{
    screenModel->clearBox (GlyphMap::smallNormal, 0, rowCount, extraColumnCount, 3);
    for (int32_t field = 0; field < extraFieldCount; ++field)
    {
        // Eight fields over the width, the last four one cell further right.
        int32_t column = 0;
        if (field > 0)
            column = static_cast<int32_t> (std::ceil (field * extraColumnCount * 0.125)) + (field > 3 ? 1 : 0);
        drawExtraField (field, column);
    }
}

void DisplayServer::drawExtraField (int32_t field, int32_t column)
{
    PropertyArgs control {field, 0};
    const int16_t prm = engines.getShort (hostControlPrmId, &control);
    if (selectorList->isActive() || prm < 0)
    {
        screenModel->printAt (centreIn5 (Text ("-")), column, rowCount, GlyphMap::smallNormal, 0, Wrap::no);
        return;
    }
    PropertyArgs index {prm, 0};
    const Text label = leadingCharacters (centreIn5 (abbreviate5 (engines.getText (prmLabelId, &index))).upper(), 5);
    const double shown = engines.getDouble (prmDisplayValueId, &index);
    const Text unitText = engines.getText (prmUnitId, &index);
    // A gain in dB at a fader's bottom is silence: it reads "off".
    const bool silent = isSilentGain (shown, unitText);
    const Text value = centreIn5 (silent ? Text ("off") : extraValueText (shown));
    const Text unit = silent ? centreIn5 (Text ("")) : leadingCharacters (centreIn5 (unitText), 5);
    screenModel->printAt (label, column, rowCount, GlyphMap::smallNormal, 0, Wrap::no);
    screenModel->printAt (value, column, rowCount + 1, GlyphMap::smallNormal, 0, Wrap::no);
    screenModel->printAt (unit, column, rowCount + 2, GlyphMap::smallNormal, 0, Wrap::no);
}

void DisplayServer::runBootPage (PageCycle& cycle)
{
    const auto finishedRequest = [this] { return engines.getBool (modeFlagId, nullptr) ? Text ("BOOT") : Text ("BOO2"); };
    if (! cycle.editorOpen)
    {
        // No boot step runs from the display while the editor is closed.
        if (! engines.getBool (notStartedId, nullptr))
            cycle.pageRequest = finishedRequest();
        return;
    }
    const int32_t longestStatus = int32_t (columnCount) * rowCount;
    for (int32_t stepCount = 0; stepCount < maxBootStepsPerUpdate; ++stepCount)
    {
        engines.setBool (bootStepId, false, nullptr);
        const int32_t step = engines.getInt (bootStepNumberId, nullptr);
        const Text status = engines.getText (bootStepNumberId, nullptr);
        const bool firstStep = engines.getBool (bootFirstStepId, nullptr);
        const bool finished = engines.getBool (bootFinishedId, nullptr);
        const bool well = engines.getBool (bootWellId, nullptr);
        bool ends = false;
        if (! well)
        {
            cycle.pageRequest = "ERRR";
            ends = true;
        }
        else if (finished)
        {
            cycle.pageRequest = finishedRequest();
            callHost (HostCallbackCode::bootFinished);
            return;
        }
        if (! finished)
        {
            if (! firstStep)
            {
                screenModel->print (Text (" ") + Text (step) + " ", GlyphMap::smallInverse, 0, Wrap::yes);
                screenModel->print (Text (" "), GlyphMap::smallNormal, 0, Wrap::yes);
            }
            screenModel->printLine (leadingCharacters (status, longestStatus));
        }
        if (ends || ! engines.getBool (updateFastBootId, nullptr))
            return;
    }
}

void DisplayServer::drawBatchPage()
{
    const GlyphMap& cells = screenModel->glyphMap (GlyphMap::smallNormal);
    const int32_t width = columnCount / cells.cellWidth;
    const int32_t height = rowCount / cells.cellHeight;
    screenModel->clearBox (GlyphMap::smallNormal, 0, 0, width, height);
    screenModel->printAt (padRight (modeTitle (current), width, ' '), 0, 0, GlyphMap::smallInverse, 0, Wrap::no);
    jobLog->copyAll (logCopy.data());
    for (int32_t k = 0; k < logLineCount; ++k)
        screenModel->printAt (logCopy[static_cast<size_t> (k)], 0, k + 2, GlyphMap::smallNormal, 0, Wrap::no);
    PropertyArgs firstLine {0, 0};
    batchStatus = engines.getText (consoleLineId, &firstLine);
    screenModel->printAt (padRight (batchStatus, width, ' '), 0, height - 1, GlyphMap::smallInverse, 0, Wrap::no);
}

void DisplayServer::drawQuietLoad()
{
    Text label;
    {
        std::lock_guard<std::mutex> hold (noticeMutex);
        label = quietLabel;
    }
    // The notice's first row on the program page (under the name).
    const int32_t row = (compact ? 0 : 2) + 2;
    screenModel->printAt (padRight (Text ("LOADING ") + label, columnCount, ' '), 0, row, GlyphMap::smallNormal, 0, Wrap::no);
}

void DisplayServer::finishUpdate (PageCycle& cycle)
{
    const int16_t following = nextModeFor (current, cycle.pageRequest);
    if (following != current)
    {
        browse->post (false, -1, 0, closedBrowseItems);
        browseActive = false;
    }
    next = following;
    noteJobPages();
}
