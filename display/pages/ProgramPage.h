// ProgramPage: the home page of the display (mode 0, PROG). It shows the
// current program's name in the big map beside a field in which a program
// number is typed, the engine's status values, the user controls dragged
// with the pointer and the gains, and buttons to reload, save, bypass and
// edit the program. Two layouts: the view layout with the engine's status
// buttons, and the list layout, a scrolling list of the library's programs
// in the right half (" L " and " V " switch). Entering the page posts the
// library's browse tree to the editor's pop-up, rebuilt only after a
// library job.
// The static parts are shared with the compact program page.
// Owner: the display server's page table. Threads: the control thread,
// inside the display update, under the display lock.
#pragma once

#include "display/pages/DisplayPage.h"
#include "display/PanelNotice.h"
#include "foundation/Text.h"

#include <cstdint>
#include <vector>

class RackAccess;

class ProgramPage : public DisplayPage
{
public:
    static constexpr int32_t removeAnswerUpdates = 40; // about five seconds of updates

    ProgramPage() = default;

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;

    bool showsViewLayout() const { return viewLayout; }
    // The program number of list row k (from 0); -1 for a row never filled.
    int32_t listNumber (int32_t row) const;

    // ---- Parts shared with the compact program page ----
    // The entry actions: the selector list given back to the program, the
    // number field, the browse pop-up's region beside the name, the browse
    // tree rebuilt when a library job ran (the job-posted flag), its header
    // posted; the user-control selection cleared.
    static void enterProgramPage (DisplayServer& server);
    // The row of the name: 2, or 0 on a compact screen.
    static int32_t baseRow (const DisplayServer& server);
    // The program name as shown: at most 16 characters, trimmed.
    static Text shownName (RackAccess& rack);
    // The name in the big map on rows row and row + 1, the number field
    // beside it (its click box two rows high), the blanks around it and the
    // "k" (package) and "c" (converted) flags under it; the field takes this
    // update's click and keys. True when an edit of the field ended in this
    // update with typed keys (even if the number stayed the same).
    static bool drawNameAndNumber (DisplayServer& server, PageCycle& cycle, int32_t row);
    // "DSC: " and the description on row; "FRT: " and the rate line on
    // row + 1, with the blinking "<-" while the vectors do not run at the
    // host's rate.
    static void drawDescriptionAndRate (DisplayServer& server, int32_t row);
    // The selection by a click on the control rows (plus 4 from column 29),
    // the held drag of the selected user control, and the eight PRM rows.
    static void drawUserControls (DisplayServer& server, PageCycle& cycle);
    // "GAIN IN" and "GAIN OUT" in dB on row rows - 6.
    static void drawGains (DisplayServer& server);
    // The vectors' rate, and " -> " with their converted rate when they
    // were converted; at most 30 characters.
    static Text rateText (RackAccess& rack);
    // The vectors play at another rate than the host's (the "<-" marker).
    static bool playsOffHostRate (RackAccess& rack);

private:
    void drawView (DisplayServer& server, PageCycle& cycle);
    void drawList (DisplayServer& server, PageCycle& cycle);
    void scrollList (DisplayServer& server, PageCycle& cycle);
    void drawProgramList (DisplayServer& server, int32_t currentProgram);
    void loadFromView (DisplayServer& server, PageCycle& cycle, bool editEnded);
    static void loadNumber (DisplayServer& server, PageCycle& cycle, int32_t program);

    void drawReports (DisplayServer& server, int32_t columns);
    // KEEP while an audition plays; REMOVE for a listed program (but
    // location 0), asking once more ("SURE?") before the plug-in takes it
    // out of the library's list. Nothing without the plug-in's actions.
    void drawResponseButton (DisplayServer& server, PageCycle& cycle);

    bool viewLayout = true;            // the layout flag; survives page changes
    Text jobReport;                    // what the save that led here did; shown until the page is left (or a notice comes)
    PanelNotice shownNotice;           // the notice last seen: a newer one replaces the save's report
    bool showsNoticeRows = false;      // the rows hold a notice's lines
    std::vector<int32_t> listNumbers;  // the program on each list row; -1 a row not filled since the entry
    int32_t removeAskedFor = -1;       // the location REMOVE asked about; -1 none
    int32_t updatesSinceAsked = 0;     // the question lapses after removeAnswerUpdates
};
