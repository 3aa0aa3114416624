// DisplayServer: the menu machine behind the panel's character display, one
// per plug-in instance. It owns the screen model, the page state (current
// and next mode), the six soft-key page lists, the page rules, the widgets
// the pages draw with, the eight-line job log and the display lock.
//
// Two threads drive it. The control thread calls update() every third tick:
// it enters a new page when the mode changed, polls the panel's input,
// draws the soft keys, the extra area and the current page, and turns the
// page request into the next mode. The server's own thread wakes when the
// job page is entered (at the latest every 100 ms), runs the job the page
// posted in every engine, step by step into the job log, and then picks the
// page to return to. The pages live in a PageTable (display/pages), so a new
// page never touches the cycle.
//
// Lock order, outermost first: the control thread's controlLock, the
// display lock, then an engine's locks, the input queue's lock or the
// message port's lock. The port's lock is a leaf: the port never calls into
// the server while it holds it (a browsed name is copied under the port's
// lock and loadBrowsedProgram is called after releasing it), because
// update() reaches the port (messages 100101, 100105, 100106) while it
// holds the display lock. The display thread holds the display lock only to
// set the next mode, never while a job step runs; nothing that holds the
// display lock waits for the display thread.
//
// Program loads never block their caller: requestProgramLoad stores the
// number in a lock-free mailbox (the newest request wins) that the next
// update takes, so the audio thread's MIDI program change and the control
// thread (which holds controlLock) can both ask for a load. A load that
// arrives while a job page is current or already requested, or while the
// cores boot on the boot page, waits in the mailbox until that page is left:
// a load posted then would clear the job record of the job in hand.
//
// Owner: the instance core, which builds it after the engine rack and the
// skin and releases it before them. Threads: tagged per operation; the page
// state members below are the control thread's, under the display lock.
#pragma once

#include "display/DisplayModes.h"
#include "display/DisplayPort.h"
#include "display/PanelNotice.h"
#include "display/RackAccess.h"
#include "display/ResponseActions.h"
#include "display/input/InputEventQueue.h"
#include "display/lcd/LcdBarStyle.h"
#include "display/lcd/LcdScreen.h"
#include "display/pages/ListPageState.h"
#include "display/pages/PageTable.h"
#include "display/widgets/LcdBrowseTree.h"
#include "display/widgets/LcdFieldForm.h"
#include "display/widgets/LcdPageList.h"
#include "display/widgets/LcdSelectorList.h"
#include "foundation/BlinkClock.h"
#include "foundation/ConsoleLines.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "foundation/Text.h"
#include "foundation/WorkerThread.h"
#include "foundation/XmlDocument.h"
#include "library/skin/SkinModel.h"
#include "platform/os/OsClock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// The host shell's callback: (context, code). The server keeps the address
// of the cell that holds the function, so the function current at call time
// is called; no call is made while the context is null.
using HostCallback = void (*) (void* context, int32_t code);
using HostCallbackCell = std::atomic<HostCallback>;

struct HostCallbackCode
{
    static constexpr int32_t programLoadPosted = 0;
    static constexpr int32_t jobPassEnded = 1;      // the next page is chosen
    static constexpr int32_t bootFinished = 2;
    static constexpr int32_t firstExtraButton = 3;
    static constexpr int32_t secondExtraButton = 4;
};

// Whether the server runs its own job thread (a plug-in instance) or none
// (the headless harness, which runs job passes itself).
enum class JobThread
{
    run,
    none
};

class DisplayServer : public WorkerThread
{
public:
    static constexpr int32_t logLineCount = 8;        // lines of the job log
    static constexpr int32_t prmCount = 16;           // program parameters 0 to 15
    static constexpr int32_t extraFieldCount = 8;     // fields of the extra area
    static constexpr int32_t maxListCount = 10000;    // longest list read from an engine
    static constexpr int16_t defaultColumns = 58;
    static constexpr int16_t defaultRows = 14;
    static constexpr int16_t defaultExtraColumns = 49;
    static constexpr int16_t maxColumns = 255;
    static constexpr int16_t maxRows = 64;
    static constexpr int16_t compactRowLimit = 11;    // fewer rows make the display compact
    static constexpr int32_t softKeySlotColumns = 10; // slot i starts at column 10 i

    // Reads the geometry and program buttons from the skin, the settings it
    // needs through the rack, builds the screen, lists, rules and widgets,
    // and starts the job thread (unless JobThread::none). The rack must
    // outlive the server; port, callback cell and context may be null.
    DisplayServer (RackAccess& rack, CountedRef<InputEventQueue> inputQueue, CountedRef<BlinkClock> blinkClock,
                   CountedRef<SkinModel> skin, DisplayPort* port, HostCallbackCell* hostCallback, void* hostContext,
                   JobThread jobThread = JobThread::run, LcdScreen::DaysClock daysClock = clockDays);
    // Stops the job thread, waiting for a running job pass to end.
    ~DisplayServer() override;
    DisplayServer (const DisplayServer&) = delete;
    DisplayServer& operator= (const DisplayServer&) = delete;

    // ---- The update cycle ----
    // One display update; editorOpen while the editor window is open. Holds
    // the display lock for the whole call; the caller must not hold it.
    void update (bool editorOpen); // [control]

    // ---- Program loads and the program page from outside ----
    // Asks for program n to be loaded by the next update: one atomic store,
    // no lock, no allocation; the newest request wins.
    void requestProgramLoad (int32_t program); // [any] audio thread included
    // The same for a response loaded from the panel: the program page stays
    // while it loads, "LOADING " and label on its notice row, in place of
    // the job page's log. Not on the audio thread (a copy of the label).
    void requestQuietProgramLoad (int32_t program, const Text& label); // [any]
    // What the program page's KEEP and REMOVE ask of the plug-in; null
    // (the default) draws neither.
    void setResponseActions (ResponseActions* actions); // [host]
    ResponseActions* responseActions() const { return actions; } // [control] under the display lock
    // Posts the load of program n at once (clear the job record, the five
    // entries, callback 0, the job page next), or leaves n in the mailbox
    // while a job page or the boot page is in the way. Not while holding the
    // display lock.
    void loadProgram (int32_t program); // [any]
    // Loads the program a browse pop-up entry names ("12 - Piano" loads 12;
    // a name without leading digits and "-" loads 0), only while the browse
    // pop-up belongs to the current page.
    void loadBrowsedProgram (const Text& name); // [editor]
    // Clears both areas and asks for the home page (after a state chunk).
    void showProgramPage(); // [host]
    // ---- Notices from outside the menu ----
    // Shows two lines on the program page until another notice, a clear or
    // a save's report replaces them; with NoticePage::program the next
    // update brings the program page (after a job page or the boot that is
    // in hand). Never takes the display lock: the notice's own leaf lock is
    // held for a copy.
    void showNotice (const Text& first, const Text& second, NoticePage page); // [any]
    void clearNotice();                                                       // [any]
    PanelNotice notice() const;                                               // [any]

    // Makes mode (-1 to 23) the next mode. The menu itself moves only
    // through its page rules; tools and tests reach any page with this.
    void enterMode (int16_t mode); // [any]

    // ---- The job thread ----
    // One job pass: runs the job's steps in every engine into the job log,
    // reads the page to return to, sets the next mode and calls back with
    // code 1. Runs on the job thread; the harness calls it itself.
    void runJobPass(); // [display]
    void requestStop() override; // [any] also wakes the thread

    // ---- Soft keys ----
    // Makes the page list that holds the mode the soft-key list (the last
    // such list wins; a mode in no list keeps the current one).
    void selectPageList (int16_t mode); // [control]
    // Clears the last main row and, with draw, draws the six soft keys.
    void drawSoftKeys (bool highlight, bool draw); // [control]

    // ---- Input polls (once per update of an ordinary page) ----
    // The oldest click into the cell and pixel outputs and held := true
    // (the clicks queued with it are dropped; one pushed meanwhile waits
    // for the next update); without one, held stays while the port reports
    // the held press pressed, and a record of a later press ends it.
    // pointerX and pointerY follow the port's record, or a taken click's
    // pixels while the record is of a later press. Whether a click came.
    bool pollPointer (int16_t& column, int16_t& row, int32_t& x, int32_t& y, bool& held); // [control]
    // Steps the control each live engine selected last by the summed wheel
    // distance (clamped to -127..127).
    void applyWheel(); // [control]
    // Whether a standby toggle is due (a kick button counts every second event).
    bool pollToggle(); // [control]
    // An extra button calls back with code 3 or 4 (every second event) and
    // gives -2; a program button gives its value (1-based row, or -1 with
    // the selection-map row in program), -2 when nothing is to be done.
    int32_t pollButtons (bool& memoryFlag, bool& gainFlag, int32_t& program); // [control]

    // ---- Helpers of the pages [control, under the display lock] ----
    // A value in dB at or below a fader's bottom (-192 dB, a gain of 0):
    // the program page and the MIX strip show "off" for it.
    static bool isSilentGain (double value, const Text& unit)
    {
        return unit.trim().upper() == "DB" && value <= -192.0;
    }
    double samplesToMicros (int32_t samples);
    int32_t microsToSamples (double micros);
    // count := the int of property countId (0 to maxListCount); list := the
    // category texts 0 to count - 1.
    void readStringList (std::vector<Text>& list, int32_t& count, PropertyId countId);
    // One entry of the job record: key (property 223), then value (224);
    // index null: every engine.
    void postJobEntry (const Text& key, const Text& value, PropertyArgs* index);
    void evaluatePrms();
    void drawCaption (const Text& marker, const Text& value, int32_t column, int32_t row);
    void drawPrmRow (int32_t column, int32_t row, int16_t n, int16_t style, bool highlight, bool alternate);
    int16_t prmControlIndex (int16_t n);
    int16_t findPrm (int16_t n, bool visible);
    Text prmTitle (int16_t prm);
    int16_t movePrm (int16_t prm, bool up);
    bool drawButton (int32_t column, int32_t row, const Text& label, int32_t clickColumn, int32_t clickRow);
    bool drawToggleButton (int32_t column, int32_t row, const Text& off, const Text& on, bool state, int32_t clickColumn,
                           int32_t clickRow);
    bool drawChoice (int32_t row, const Text& off, const Text& on, bool state, int32_t clickColumn, int32_t clickRow);
    void setProgramNumber (int32_t program, bool setProgramListStart, bool setListPageListStart);
    void saveSetup();
    // value moved by the pointer's travel from (x, y), which becomes the new
    // (x, y); unmoved when the port reports a later press than the held one.
    double dragWithPointer (double value, int32_t& x, int32_t& y);
    // The names of the folder list for a file pattern in a folder; leftOut,
    // when given, the files left out as their names are not all Latin-1.
    void listFolder (const Text& pattern, const Text& folder, std::vector<Text>& list, int32_t& count,
                     int32_t* leftOut = nullptr);
    // The library's category tree under parent (null: the top) from depth
    // (levels 0 to 4; a node with children at level 4 becomes a leaf).
    void buildTreeFromLibrary (BrowseTree& tree, int32_t depth, XmlNode* parent);
    // The library tree text of property 262 (or the file it names) under
    // parent: when document is empty it is read and node becomes its
    // "SETUP" element. Entries go at most five levels deep.
    void buildTreeFromXml (BrowseTree& tree, CountedRef<XmlDocument>& document, const XmlNode* node, XmlNode* parent);
    // The callback with code, when the context is not null.
    void callHost (int32_t code); // [any]
    // A page that posts a job whose outcome the user must read (a save)
    // asks for it here, with the job: the job thread keeps the job's last
    // message, and the page the job returns to shows it (takeJobReport
    // gives it once; empty when there is none).
    void reportJobOutcome() { jobReportWanted.store (true); }
    Text takeJobReport();

    // ---- What the pages use ----
    LcdScreen& screen() { return *screenModel; }
    CountedRef<LcdScreen> screenRef() const { return screenModel; }
    // The time now, in days, on the clock the screen blinks by (a test's
    // fixed or stepped time).
    double nowDays() const { return clockNow(); }
    RackAccess& rack() { return engines; }
    DisplayPort* port() const { return messagePort; }
    InputEventQueue& inputQueue() { return *events; }
    LcdSelectorList& selector() { return *selectorList; }
    LcdFieldForm& fieldForm() { return *form; }
    LcdBrowseTree& browseTrees() { return *browse; }
    ConsoleLines& batchLog() { return *jobLog; }
    const SkinModel& skin() const { return *skinModel; }
    const ProgramButtonBlock& programButtons() const { return buttons; }
    const LcdBarStyle& barStyle (int32_t index) const { return barStyles[index == 1 ? 1 : 0]; }
    PageTable& pages() { return pageTable; }
    LcdPageList& pageList (int32_t index) { return *pageLists[static_cast<size_t> (index)]; } // 0 to 5
    LcdPageList& softKeys() { return *pageLists[static_cast<size_t> (softKeyListIndex)]; }
    int32_t softKeyListShown() const { return softKeyListIndex; }
    int16_t nextModeFor (int16_t mode, const Text& pageName); // [any] the page rules
    EventLock& lock() { return displayLock; }

    const std::vector<Text>& sourceLabels() const { return modSourceLabels; }
    const std::vector<Text>& sourceKeys() const { return modSourceKeys; }
    const std::vector<Text>& lfoShapeNames() const { return shapeNames; }
    const std::vector<Text>& lfoShapeKeys() const { return shapeKeys; }
    const std::vector<Text>& funFormulaNames() const { return formulaNames; }
    const std::vector<Text>& funFormulaKeys() const { return formulaKeys; }

    int16_t columns() const { return columnCount; }
    int16_t rows() const { return rowCount; }
    int16_t extraColumns() const { return extraColumnCount; }
    int16_t extraRows() const { return extraRowCount; }
    bool isCompact() const { return compact; }
    int16_t currentMode() const { return current; } // [control] under the display lock
    int16_t nextMode() const { return next; }       // [control] under the display lock
    bool hasPendingLoad() const;                     // [any]
    // Whether a load waits in the mailbox or a job page is current or asked
    // for: the program playing may not be the one that will play. Lock-free
    // (the audio thread's program change asks it).
    bool isLoadUnderWay() const;                     // [any]
    // [control] Whether an update while the editor is closed would do more
    // than redraw a screen nobody sees: a page to enter, the boot or a job
    // under way, a program load asked for, input waiting, the test page
    // (its updates load programs), or a reader of the screen's cells (the
    // port's LCD message) within the last second.
    bool mustUpdateUnseen ();
    // [any] The screen's cells were read (the port's LCD message).
    void noteScreenRead () { lastScreenReadMicros.store (os::microsecondClock (), std::memory_order_relaxed); }
    int32_t threadPriority() const { return priority.load(); }
    void setThreadPriority (int32_t value) { priority.store (value); } // [control] -2 to 2, from the next pass on

    // ---- Page state [control, under the display lock] ----
    Text homePage {"PROG"};          // the page program loads return to
    Text editText;                   // the memory page's proposed name
    int32_t bankNumber = 0;          // the current program number / 100
    int32_t bankSlot = 0;            // its remainder
    int32_t clickX = 0;              // pixels of the last click
    int32_t clickY = 0;
    int32_t pointerX = 0;            // the editor's pointer, read every update
    int32_t pointerY = 0;
    bool pointerHeld = false;        // a click is held until the editor reports it released
    bool reenter = false;            // the next update runs the current page's entry again
    bool browseActive = false;       // the browse pop-up belongs to the current page
    int16_t fontColour = 0;          // FONTCOLOUR of the first engine
    int16_t hdimMax = 0;             // HDIMMAX, read once
    int32_t programListStart = 0;    // first program of the program page's list
    int32_t listPageListStart = 0;   // first program of the list pages
    bool jobPosted = true;           // a library job ran: the program page rebuilds its browse tree
    int16_t selectedControl = -1;    // the user control or PRM a page selected; -1 none
    ListPageState listPage;          // the list pages' place in the library
    Text batchStatus;                // the job page's status line
    int32_t stressPeriod = 10;       // the stress test: updates between two loads,
    int32_t stressCycle = 2000;      // the highest location it steps to,
    int32_t stressCountdown = 10;    // and the updates left before its next load

protected:
    void run() override; // [display]

private:
    static constexpr int64_t noPendingLoad = INT64_MIN;

    void readGeometry();
    void buildPageLists();
    void buildPageRules();
    void copyNameLists();

    bool loadMustWait() const;            // under the display lock
    void loadOrKeep (int32_t program);    // under the display lock
    void postProgramLoad (int32_t program); // under the display lock
    void takePendingLoad();               // under the display lock
    void takeNoticePage();                // under the display lock
    void noteJobPages();                  // under the display lock, after current or next changed

    // The parts of one update (DisplayUpdate.cpp).
    void enterPage (PageCycle& cycle);
    void runCommonPart (PageCycle& cycle);
    void handleProgramButtons (PageCycle& cycle);
    void postButtonLoad (const Text& program, PropertyArgs& index, const char* nextStep);
    void handleSoftKeyClick (PageCycle& cycle);
    void drawExtraArea();
    void drawExtraField (int32_t field, int32_t column);
    void runBootPage (PageCycle& cycle);
    void drawBatchPage();
    void drawQuietLoad(); // the program page as it was, the label on its notice row
    void finishUpdate (PageCycle& cycle);

    int32_t prmVisibleOnFirstEngine (int32_t prm); // 1 visible, 0 not

    RackAccess& engines;                      // the rack adapter; outlives the server
    CountedRef<InputEventQueue> events;       // the instance's queue
    CountedRef<BlinkClock> blinkClock;
    LcdScreen::DaysClock clockNow;            // the screen's time source
    CountedRef<SkinModel> skinModel;
    DisplayPort* messagePort;                 // may be null
    HostCallbackCell* callbackCell;           // may be null
    void* hostContext;                        // no callback while null

    std::vector<Text> modSourceLabels;        // display texts of the modulation sources
    std::vector<Text> modSourceKeys;
    std::vector<Text> shapeNames;             // LFO shapes: long names and keys
    std::vector<Text> shapeKeys;
    std::vector<Text> formulaNames;           // two-input formulas: long names and keys
    std::vector<Text> formulaKeys;
    ProgramButtonBlock buttons;               // the skin's program buttons, copied once

    int16_t columnCount = defaultColumns;
    int16_t rowCount = defaultRows;
    int16_t extraColumnCount = defaultExtraColumns;
    int16_t extraRowCount = 3;                // 0 when compact
    bool compact = false;                     // fewer than 11 rows: no soft keys, no extra area

    CountedRef<LcdScreen> screenModel;
    std::array<CountedRef<LcdPageList>, softKeyListCount> pageLists;
    int32_t softKeyListIndex = 0;             // the list the soft keys show
    LockedMapTable rules;                     // page rules, in lookup order
    int16_t current = DisplayMode::boot;      // under displayLock
    int16_t next = DisplayMode::boot;         // under displayLock
    bool togglePhase = true;                  // every second kick-button toggle counts
    uint8_t heldPress = 0;                    // the number of the press pointerHeld follows
    bool buttonPhase = true;                  // every second tap counts; shared by kinds 4 and 5
    std::array<LcdBarStyle, 2> barStyles;
    CountedRef<LcdSelectorList> selectorList;
    CountedRef<LcdFieldForm> form;
    CountedRef<LcdBrowseTree> browse;
    PageTable pageTable;
    CountedRef<ConsoleLines> jobLog;          // the running job's messages; has its own lock
    std::vector<Text> logCopy;                // the job log as the job page last drew it
    EventLock displayLock {"displayLock"};                    // held by update() throughout, by the entry points, and by the job thread to set the next mode
    EventHandle wakeEvent;                    // manual reset; set on entering the job page
    std::atomic<int32_t> priority {-1};       // the job thread's priority, -2 to 2
    std::atomic<int64_t> pendingLoad {noPendingLoad}; // the newest program number asked for
    std::atomic<uint64_t> lastScreenReadMicros { 0 }; // see noteScreenRead
    std::atomic<bool> jobPageInHand {false};  // a job page is current or next (written under displayLock)
    std::atomic<bool> jobReportWanted {false}; // the posted job's last message is to be kept
    Text jobReport;                           // that message, until a page takes it; under displayLock
    mutable std::mutex noticeMutex;           // a leaf: held for a copy of shownNotice
    PanelNotice shownNotice;                  // guarded by noticeMutex
    std::atomic<bool> noticePageWanted {false}; // the next update brings the program page
    std::atomic<bool> quietLoadWanted {false}; // the pending load is a response's: the program page stays
    Text quietLabel;                          // its label; guarded by noticeMutex
    bool quietJob = false;                    // the job page in hand is such a load; under displayLock
    ResponseActions* actions = nullptr;       // under displayLock
    const JobThread jobThread;
};
