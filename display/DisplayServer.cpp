/*
 * Sets up the display's screen, page tables and widgets, moves it between pages, and runs program
 * loads as jobs on a worker thread. A load request waits in a one-place atomic mailbox until
 * takePendingLoad writes it to the engines' job record and points next at a job page; the worker
 * then steps the job to its end and sets next from the record's ACTION. displayLock guards the
 * page state and noticeMutex the notice, while atomics answer status queries without a lock. Any
 * change of next is followed by noteJobPages, which keeps jobPageInHand in step.
 */
#include "display/DisplayServer.h"

#include "display/DisplayPropertyIds.h"
#include "foundation/DebugLog.h"
#include "foundation/TextUtils.h"
#include "program/modulation/ModFunctionTables.h"
#include "program/modulation/ModSource.h"

#include <algorithm>

static_assert (std::atomic<int64_t>::is_always_lock_free, "the audio thread's load request must not take a lock");

namespace
{

// Property ids the server itself reads and writes.
using display_property_ids::modeFlagId; // bool MODE: full pages (true) or the simple mode's
constexpr PropertyId hdimMaxId = 43;         // short HDIMMAX
using display_property_ids::loaderPriorityId; // short LOADERPRIORITY
using display_property_ids::jobKeyId; // set text: job record key
using display_property_ids::jobValueId; // get/set text: value of the key
using display_property_ids::clearJobId; // command: clears the job record
constexpr PropertyId batchStepId = 226;      // get bool: one step, true when ended; get text: its message

// Jobs and stops set the event, and a wait that times out does nothing: the
// limit only bounds a lost wake, and every timed-out wait costs a thread
// switch.
constexpr uint32_t wakeWaitMillis = 60000;

} // namespace

// The order of the body matters: the geometry sizes the screen, the screen is handed to the
// widgets, and the thread is resumed last because run() uses these members. A null input queue is
// replaced by a private one, so events is not null afterwards.
DisplayServer::DisplayServer (RackAccess& rack, CountedRef<InputEventQueue> inputQueue, CountedRef<BlinkClock> clock,
                              CountedRef<SkinModel> skin, DisplayPort* port, HostCallbackCell* hostCallback, void* context,
                              JobThread thread, LcdScreen::DaysClock daysClock)
    : WorkerThread ("DisplayServer"),
      engines (rack),
      events (inputQueue ? std::move (inputQueue) : makeCounted<InputEventQueue>()),
      blinkClock (std::move (clock)),
      clockNow (daysClock),
      skinModel (std::move (skin)),
      messagePort (port),
      callbackCell (hostCallback),
      hostContext (context),
      jobThread (thread)
{
    if (skinModel)
        buttons = skinModel->settings().programButtons;
    copyNameLists();
    fontColour = engines.displaySettings (0).fontColour;
    readGeometry();
    screenModel = makeCounted<LcdScreen> (blinkClock, columnCount, rowCount, extraColumnCount, extraRowCount, daysClock);
    buildPageLists();
    buildPageRules();
    barStyles[0] = LcdBarStyle {6, 6, 20, 36};
    barStyles[1] = LcdBarStyle {4, 6, 20, 24};
    selectorList = makeCounted<LcdSelectorList> (screenModel, engines, messagePort);
    form = makeCounted<LcdFieldForm> (screenModel, events, messagePort);
    browse = makeCounted<LcdBrowseTree> (messagePort);
    browse->reset();
    installStandardPages (pageTable);
    hdimMax = engines.getShort (hdimMaxId, nullptr);

    screenModel->clearBox (GlyphMap::smallNormal, 0, 0, columnCount, rowCount);
    screenModel->clearBox (GlyphMap::smallNormal, 0, rowCount, extraColumnCount, 3);
    screenModel->printAt (Text (""), 0, 0, GlyphMap::smallNormal, 0, Wrap::no);

    // Converts LCD cells to characters: 80 columns with a cell width of 4 give lines of 20. The
    // max keeps a zero width from dividing by zero.
    const int32_t logWidth = columnCount / std::max<int32_t> (1, screenModel->glyphMap (GlyphMap::smallNormal).cellWidth);
    jobLog = makeCounted<ConsoleLines> (logLineCount, logWidth);
    logCopy.resize (logLineCount);
    priority.store (threadPriorityFromLevel (engines.getShort (loaderPriorityId, nullptr)));
    wakeEvent.reset();
    if (jobThread == JobThread::run)
        resume();
}

// The join stands in the body because members are destroyed right after it, and a pass still
// running would use them.
DisplayServer::~DisplayServer()
{
    stopAndJoin(); // a running job pass ends first: the stop flag is read between passes
}

// Each list is sized to its table's entry count before listNames fills it.
void DisplayServer::copyNameLists()
{
    ModSourceTable sources;
    modSourceLabels.assign (ModSourceTable::count, Text (""));
    modSourceKeys.assign (ModSourceTable::count, Text (""));
    sources.listNames (modSourceLabels, modSourceKeys);

    ModFunctionTables functions;
    const auto copyRow = [&functions] (ModFunctionRow row, std::vector<Text>& names, std::vector<Text>& keys) {
        const size_t count = functions.entries (row).size();
        names.assign (count, Text (""));
        keys.assign (count, Text (""));
        functions.listNames (row, names, keys);
    };
    copyRow (ModFunctionRow::lfoShapes, shapeNames, shapeKeys);
    copyRow (ModFunctionRow::formulas, formulaNames, formulaKeys);
}

void DisplayServer::readGeometry()
{
    const SkinSettings* settings = skinModel ? &skinModel->settings() : nullptr;
    const int32_t skinColumns = settings != nullptr ? settings->displayColumns : -1;
    const int32_t skinRows = settings != nullptr ? settings->displayRows : -1;
    const int32_t skinExtra = settings != nullptr ? settings->extraDisplayCharacters : -1;

    // A value below 1, such as the -1 that stands for no skin, silently becomes the fallback; one
    // above the limit is cut to it and logged. The fallback itself is not checked against the
    // limit.
    const auto limited = [] (int32_t value, int32_t fallback, int32_t limit, const char* what) {
        if (value < 1)
            return fallback;
        if (value > limit)
        {
            logLine (Text ("Display: ") + what + " " + Text (value) + " of the skin limited to " + Text (limit), 0, 2);
            return limit;
        }
        return value;
    };
    columnCount = static_cast<int16_t> (limited (skinColumns, defaultColumns, maxColumns, "columns"));
    rowCount = static_cast<int16_t> (limited (skinRows, defaultRows, maxRows, "rows"));
    // The editor reads the extra area as rows of the screen's width: a wider
    // extra area would make it read past the grid.
    extraColumnCount = static_cast<int16_t> (limited (skinExtra, defaultExtraColumns, columnCount, "extra columns"));
    // Needs the limited rowCount, and must be settled before extraRowCount, which is 0 on a
    // compact display and 3 otherwise.
    compact = rowCount < compactRowLimit;
    if (compact)
        engines.setBool (modeFlagId, false, nullptr); // the boot then ends on the compact program page
    extraRowCount = compact ? 0 : 3;
}

void DisplayServer::buildPageLists()
{
    for (int32_t i = 0; i < softKeyListCount; ++i)
    {
        auto list = makeCounted<LcdPageList>();
        for (const SoftKeyEntry& entry : softKeyList (i))
        {
            LcdPageEntry* added = list->append();
            added->mode = entry.mode;
            added->name = Text (entry.name);
        }
        pageLists[static_cast<size_t> (i)] = list;
    }
    softKeyListIndex = 0;
}

// Added in table order, which the lookup depends on: the rules for one starting mode must come
// before the general ones.
void DisplayServer::buildPageRules()
{
    for (const PageRule& rule : pageRules())
        rules.add (rule.from, Text (rule.name), rule.to);
}

int16_t DisplayServer::nextModeFor (int16_t mode, const Text& pageName)
{
    return static_cast<int16_t> (rules.lookup (mode, pageName));
}

// Loads the function once, so the pointer tested is the one called even if the cell changes
// meanwhile. The call runs on the caller's thread, and for a posted load that thread holds
// displayLock.
void DisplayServer::callHost (int32_t code)
{
    if (hostContext == nullptr || callbackCell == nullptr)
        return;
    if (const HostCallback function = callbackCell->load())
        function (hostContext, code);
}

// ---- The job thread ----

void DisplayServer::requestStop()
{
    // The flag goes up before the event is set; the other way round the thread could wake, see no
    // stop, and go back to waiting.
    WorkerThread::requestStop();
    wakeEvent.set();
}

void DisplayServer::run()
{
    while (! isStopping())
    {
        if (! wakeEvent.wait (wakeWaitMillis) || isStopping())
            continue;
        // Reset before the pass, so that an event set while the pass runs makes the next wait
        // return at once. If this reset swallows a stop's event, the loop condition still sees the
        // flag after the pass.
        wakeEvent.reset();
        setPriority (priority.load());
        runJobPass();
    }
    logLine (Text ("DisplayServer thread died"), 0, 7);
}

void DisplayServer::runJobPass()
{
    // Every step of the job runs in this pass; the batch sequencer bounds them.
    Text lastMessage;
    // Reading the bool is what performs a step, so it must be read exactly once per round. The
    // read that returns true ends the loop before any message is fetched for it.
    while (! engines.getBool (batchStepId, nullptr))
    {
        const Text message = engines.getText (batchStepId, nullptr);
        jobLog->push (message);
        // Blank messages reach the log but do not replace the report: "Done" followed by " " still
        // reports "Done".
        if (! message.trim().isEmpty())
            lastMessage = message;
    }

    const int32_t engineCount = engines.engineCount();
    for (int32_t engine = 0; engine < engineCount; ++engine)
        engines.setEngineText (engine, jobKeyId, Text ("ACTION"), nullptr);
    // The key must be set first; the value read is then the page name posted as ACTION, such as
    // "PROG", which leads from mode 23 to 18.
    const Text action = engines.getText (jobValueId, nullptr);
    {
        // The report and the next page change under one hold, so no holder of the lock sees one
        // without the other. The host is called after the release.
        EventLock::Scoped hold (displayLock);
        // Another job's report is of no use any more, taken or not.
        jobReport = jobReportWanted.exchange (false) ? lastMessage : Text ("");
        next = nextModeFor (current, action);
        noteJobPages();
    }
    callHost (HostCallbackCode::jobPassEnded);
}

// The notice is stored before the page request is raised, so an update that takes the request
// finds the new notice already in place.
void DisplayServer::showNotice (const Text& first, const Text& second, NoticePage page)
{
    // A line the LCD cuts (it ends with a mark there) is whole in the log.
    if (first.characterCount() > columnCount || second.characterCount() > columnCount)
        logLine (Text ("LCD: ") + first + " | " + second, 0, 2);
    {
        std::lock_guard<std::mutex> hold (noticeMutex);
        shownNotice = {first, second};
    }
    if (page == NoticePage::program)
        noticePageWanted.store (true, std::memory_order_release);
}

void DisplayServer::clearNotice()
{
    std::lock_guard<std::mutex> hold (noticeMutex);
    shownNotice = {};
}

PanelNotice DisplayServer::notice() const
{
    std::lock_guard<std::mutex> hold (noticeMutex);
    return shownNotice;
}

// The wait test comes first because the exchange consumes the request: while a load must wait, the
// flag stays up for a later update.
void DisplayServer::takeNoticePage()
{
    // A job page in hand returns to its own page, the program page for a
    // load; the boot page is left only by the boot.
    if (loadMustWait() || ! noticePageWanted.exchange (false, std::memory_order_acq_rel))
        return;
    next = nextModeFor (current, homePage);
    noteJobPages();
}

// Hands the report out once and leaves it empty. It takes no lock itself, while runJobPass writes
// jobReport under displayLock, so the caller must hold that lock.
Text DisplayServer::takeJobReport()
{
    Text report = jobReport;
    jobReport = "";
    return report;
}

// ---- Program loads ----

void DisplayServer::requestProgramLoad (int32_t program)
{
    // The quiet flag is written before the program number, whose release store publishes both. The
    // mailbox has one place, so a newer request replaces an untaken one.
    quietLoadWanted.store (false, std::memory_order_release);
    pendingLoad.store (program, std::memory_order_release);
}

// The label and the flag are in place before the number appears in the mailbox, so whoever takes
// the load finds its label.
void DisplayServer::requestQuietProgramLoad (int32_t program, const Text& label)
{
    {
        std::lock_guard<std::mutex> hold (noticeMutex);
        quietLabel = label;
    }
    quietLoadWanted.store (true, std::memory_order_release);
    pendingLoad.store (program, std::memory_order_release);
}

void DisplayServer::setResponseActions (ResponseActions* responseActions)
{
    EventLock::Scoped hold (displayLock);
    actions = responseActions;
}

bool DisplayServer::hasPendingLoad() const
{
    return pendingLoad.load (std::memory_order_acquire) != noPendingLoad;
}

bool DisplayServer::isLoadUnderWay() const
{
    // The mailbox is read before the flag, the reverse of the order in takePendingLoad, which
    // raises the flag and then empties the mailbox. A load in transit therefore shows in at least
    // one of them.
    return hasPendingLoad() || jobPageInHand.load (std::memory_order_acquire);
}

// Tells whether an update is needed although nobody may be looking. The checks that need no
// displayLock come first; a screen read 400000 microseconds ago counts as a reader, one 1200000
// ago does not, and 0 means never read.
bool DisplayServer::mustUpdateUnseen ()
{
    constexpr uint64_t readerMicros = 1000000;
    const uint64_t lastRead = lastScreenReadMicros.load (std::memory_order_relaxed);
    if (isLoadUnderWay () || events->size () > 0 || (lastRead != 0 && os::microsecondClock () - lastRead < readerMicros))
        return true;
    EventLock::Scoped hold (displayLock);
    return next != current || reenter || current == DisplayMode::boot || current == DisplayMode::test
        || DisplayMode::isJobPage (current);
}

// Mirrors the two modes in an atomic for isLoadUnderWay, which takes no lock. Call it after
// changing next, with displayLock held.
void DisplayServer::noteJobPages()
{
    jobPageInHand.store (DisplayMode::isJobPage (current) || DisplayMode::isJobPage (next), std::memory_order_release);
}

bool DisplayServer::loadMustWait() const
{
    // A job posted and not yet done keeps its record; a load during the boot
    // page would leave the boot page with the cores' boot unfinished.
    return DisplayMode::isJobPage (current) || DisplayMode::isJobPage (next) || current == DisplayMode::boot;
}

void DisplayServer::takePendingLoad()
{
    if (loadMustWait())
        return;
    if (! hasPendingLoad())
        return;
    jobPageInHand.store (true, std::memory_order_release); // the load goes from the mailbox to the job page
    quietJob = quietLoadWanted.exchange (false, std::memory_order_acq_rel);
    const int64_t program = pendingLoad.exchange (noPendingLoad, std::memory_order_acq_rel);
    // The mailbox may have been emptied since the test above; then nothing is posted, and
    // noteJobPages below takes back the flag raised early.
    if (program != noPendingLoad)
        postProgramLoad (static_cast<int32_t> (program));
    noteJobPages();
}

void DisplayServer::loadProgram (int32_t program)
{
    EventLock::Scoped hold (displayLock);
    loadOrKeep (program);
}

// Expects displayLock to be held, as both callers do. A program that must wait goes into the
// mailbox, replacing an older one, and takePendingLoad posts it later.
void DisplayServer::loadOrKeep (int32_t program)
{
    if (loadMustWait())
    {
        pendingLoad.store (program, std::memory_order_release);
        return;
    }
    jobPageInHand.store (true, std::memory_order_release);
    pendingLoad.store (noPendingLoad, std::memory_order_release); // an older request is superseded
    postProgramLoad (program);
}

void DisplayServer::postProgramLoad (int32_t program)
{
    // Cleared first, so that no entry of the previous job is left in the record.
    engines.doCommand (clearJobId, nullptr);
    const int32_t engineCount = engines.engineCount();
    for (int32_t engine = 0; engine < engineCount; ++engine)
    {
        // The key selects the entry that the next line writes, so the two calls must stay in this
        // order for each engine.
        engines.setEngineText (engine, jobKeyId, Text ("LOADED"), nullptr);
        engines.setEngineText (engine, jobValueId, Text ("LOADED:"), nullptr);
    }
    postJobEntry (Text ("LOADING"), Text ("LOADING:"), nullptr);
    postJobEntry (Text ("NEWPROGRAM"), Text (program), nullptr);
    postJobEntry (Text ("ACTION"), homePage, nullptr);
    postJobEntry (Text ("NEXTSTEP"), Text ("READPROGRAM"), nullptr);
    callHost (HostCallbackCode::programLoadPosted);
    // Only sets the target: from mode 18 "BTCH" gives 23, from mode 0 the general rule gives 22.
    next = nextModeFor (current, Text ("BTCH"));
    noteJobPages();
}

// "12 - Piano" is cut to "12 -" and gives 12; "Piano" has no dash and gives program 0.
void DisplayServer::loadBrowsedProgram (const Text& name)
{
    // The text up to and including the first '-', trimmed; its leading
    // digits are the program number (none: 0).
    const std::string_view whole = name.view();
    const size_t dash = whole.find ('-');
    const Text head = dash == std::string_view::npos ? Text ("") : Text (whole.substr (0, dash + 1)).trim();
    int64_t program = 0;
    for (const char c : head.view())
    {
        if (c < '0' || c > '9')
            break;
        // The 64-bit product cannot overflow, since program is held to INT32_MAX after each digit;
        // longer numbers stay at that limit.
        program = std::min<int64_t> (program * 10 + (c - '0'), INT32_MAX);
    }

    EventLock::Scoped hold (displayLock);
    // Tested under the lock, so a choice arriving after browsing has ended loads nothing.
    if (browseActive)
        loadOrKeep (static_cast<int32_t> (program));
}

void DisplayServer::showProgramPage()
{
    EventLock::Scoped hold (displayLock);
    screenModel->clearBox (GlyphMap::smallNormal, 0, 0, columnCount, rowCount);
    screenModel->clearBox (GlyphMap::smallNormal, 0, rowCount, extraColumnCount, 3);
    next = nextModeFor (current, homePage);
    noteJobPages();
}

// Takes the mode directly, without the page rules. Modes from -1 (blank) to 23 are accepted and
// others are ignored.
void DisplayServer::enterMode (int16_t mode)
{
    if (mode < DisplayMode::blank || mode >= DisplayMode::count)
        return;
    EventLock::Scoped hold (displayLock);
    next = mode;
    noteJobPages();
}

// ---- Soft keys ----

void DisplayServer::selectPageList (int16_t mode)
{
    // Every list gets the call, with no early exit, so each can update its own mark. If none
    // reports the mode, the index stays and the last list remains shown.
    for (int32_t i = 0; i < softKeyListCount; ++i)
        if (pageLists[static_cast<size_t> (i)]->markCurrent (mode))
            softKeyListIndex = i;
}

void DisplayServer::drawSoftKeys (bool highlight, bool draw)
{
    const int32_t row = rowCount - 1;
    // The row is cleared even when draw is false, which is how the keys are hidden.
    screenModel->clearBox (GlyphMap::smallNormal, 0, row, columnCount, 1);
    if (! draw)
        return;
    LcdPageList& list = softKeys();
    for (int32_t slot = 0; slot < LcdPageList::slotCount; ++slot)
    {
        const SoftKeySlot key = list.slotText (slot);
        const bool isCurrent = key.notCurrent == 0;
        // Without highlight every key is drawn in the inverse map, and the dot below is the only
        // sign of the current page.
        const int32_t map = isCurrent && highlight ? GlyphMap::smallNormal : GlyphMap::smallInverse;
        const int32_t column = slot * softKeySlotColumns;
        screenModel->printAt (centreIn8 (key.text), column, row, map, 0, Wrap::no);
        // Printed after the label because both start at the same column; the label would otherwise
        // cover the dot.
        if (isCurrent)
            screenModel->printAt (Text ("."), column, row, map, 1, Wrap::no);
        // The two blank cells separate neighbouring keys, so the last slot has none.
        if (slot < LcdPageList::slotCount - 1)
            screenModel->printAt (Text ("  "), column + 8, row, GlyphMap::smallNormal, 1, Wrap::no);
    }
}
