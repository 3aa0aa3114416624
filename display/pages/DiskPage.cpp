/*
 * Shows engine and memory figures and lets the user pick a library and a bank to load, clear or
 * save. Entry prints the captions and most of the values once, then fills a two-item selector with
 * the library files found and the bank ranges. Later updates pass the click to that selector,
 * bring the two choices into line with each other and then draw the buttons, so a job carries the
 * library as adjusted. The bank index is read once per update and handed to both helpers, which
 * therefore work on the same bank.
 */
#include "display/pages/DiskPage.h"

#include "display/DisplayPropertyIds.h"
#include "display/DisplayServer.h"
#include "display/pages/PageHelpers.h"
#include "foundation/TextUtils.h"

#include <algorithm>

namespace
{

using display_property_ids::vectorMemoryId; // get text
constexpr PropertyId libraryFolderId = 15;     // get text
constexpr PropertyId currentLibraryId = 18;    // get text: the current library's setup file
constexpr PropertyId bridgeId = 40;            // get text: the GPU device, "N/A" without one
constexpr PropertyId latencyId = 49;           // get long: samples
using display_property_ids::loadFigureId; // get int, index 1
constexpr PropertyId instancePoolId = 85;      // get text
constexpr PropertyId sharedPoolId = 257;       // get text
constexpr PropertyId hostBufferId = 294;       // get int
constexpr PropertyId hostBlockId = 295;        // get int
constexpr PropertyId zeroLatencyId = 296;      // get bool
constexpr PropertyId noLibraryFunctionsId = 298; // get bool

constexpr int32_t diskTitleWidth = 58;
constexpr int32_t diskValueColumn = 17;
constexpr int32_t libraryItem = 0;
constexpr int32_t bankItem = 1;
constexpr int32_t buffersWidth = 40;
constexpr const char* productText = "Zorvan3";
constexpr const char* versionText = "1.4.006";

// The bank of choice b: number b + 1 and its decimal text, or 0 and "+0"
// for the library's own bank.
struct Bank
{
    int32_t number;
    Text text;
};

// Choice 0 ("100..199") gives 1 and "1"; choice 8 ("900..999") gives 9 and "9". Choice 9 would
// come out as 10 by the same sum, so it is caught first. Its number 0 is what LOAD and CLEAR test
// to withhold their job.
Bank bankOf (int32_t choice)
{
    if (choice == DiskPage::currentBankChoice)
        return {0, Text ("+0")};
    return {choice + 1, Text (choice + 1)};
}

// The list entry naming the library, ignoring case and surrounding blanks; -1 none.
int32_t libraryIndex (const std::vector<Text>& libraries, const Text& library)
{
    // Names are copied before they are trimmed and upper-cased, so the list offered to the user
    // keeps its spelling. If two entries differ only in case or outer blanks, the first one wins.
    for (size_t i = 0; i < libraries.size(); ++i)
        if (Text (libraries[i]).trim().upper() == Text (library).trim().upper())
            return static_cast<int32_t> (i);
    return -1;
}

} // namespace

std::span<const Text> DiskPage::bankTexts()
{
    // Built on the first call and kept until the program ends, so the returned span stays valid.
    // Position carries meaning: entry b stands for bank b + 1, and "000..099" must stay at index
    // currentBankChoice.
    static const std::vector<Text> texts = [] {
        std::vector<Text> list;
        for (const char* text :
             {"100..199", "200..299", "300..399", "400..499", "500..599", "600..699", "700..799", "800..899", "900..999", "000..099"})
            list.emplace_back (text);
        return list;
    }();
    return texts;
}

void DiskPage::enter (DisplayServer& server, PageCycle&)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    // The captions take rows 6 to 12 in list order, while the values below name their rows as
    // plain numbers. Inserting or moving a caption means moving its value too. Row 9, BUFFERS,
    // gets its value in draw.
    int32_t row = 6;
    for (const char* caption : {"LATENCY:", "LOCAL MEM:", "SHARED MEM:", "BUFFERS:", "VERSION:", "BRIDGE:", "SERVER:"})
        screen.printAt (Text (caption), 0, row++, GlyphMap::smallNormal, 0, Wrap::no);
    const Text info = rack.infoText();
    screen.printAt (Text (rack.getLong (latencyId, nullptr)), diskValueColumn, 6, GlyphMap::smallNormal, 0, Wrap::no);
    screen.printAt (rack.getText (instancePoolId, nullptr), diskValueColumn, 7, GlyphMap::smallNormal, 0, Wrap::no);
    screen.printAt (rack.getText (sharedPoolId, nullptr), diskValueColumn, 8, GlyphMap::smallNormal, 0, Wrap::no);
    screen.printAt (Text (productText) + " " + versionText, diskValueColumn, 10, GlyphMap::smallNormal, 0, Wrap::no);
    screen.printAt (rack.getText (bridgeId, nullptr), diskValueColumn, 11, GlyphMap::smallNormal, 0, Wrap::no);
    screen.printAt (info == Text ("0") ? Text ("N/A") : info, diskValueColumn, 12, GlyphMap::smallNormal, 0, Wrap::no);

    LcdSelectorList& list = server.selector();
    list.build (2, ControlBank::second, Selection::active, GlyphMap::smallInverse);
    const CountedRef<LcdValueField> library = list.itemAt (libraryItem);
    if (library)
        library->init (diskValueColumn, 3, 16, Text (""), false, -1);
    // Without library functions the two fields keep no choices; draw makes the same test and
    // returns before it reads them.
    if (rack.getBool (noLibraryFunctionsId, nullptr))
        return;

    screen.printAt (Text ("SELECT LIBRARY:"), 0, 3, GlyphMap::smallNormal, 0, Wrap::no);
    screen.printAt (Text ("SELECT BANK:"), 0, 4, GlyphMap::smallNormal, 0, Wrap::no);
    int32_t leftOut = 0;
    // The names go into a member, not a local, because the consistency rule searches the same list
    // on later updates.
    server.listFolder (Text ("*.XML"), rack.getText (libraryFolderId, nullptr), libraries, libraryCount, &leftOut);
    if (leftOut > 0)
        screen.printAt (Text (leftOut) + (leftOut == 1 ? " LIST NOT SHOWN, ITS NAME IS" : " LISTS NOT SHOWN, THEIR NAMES ARE")
                            + " NOT LATIN-1",
                        0, 5, GlyphMap::smallNormal, 0, Wrap::no);
    // Both fields start at entry 0, the first library listed and "100..199", whichever library is
    // current.
    if (library)
        library->setChoices (libraries, 0);
    if (const CountedRef<LcdValueField> bank = list.itemAt (bankItem))
    {
        bank->init (diskValueColumn, 4, 9, Text (""), false, -1);
        bank->setChoices (bankTexts(), 0);
    }
    // The page acts only on what the user changes from here on.
    acknowledgeFields (list, 0);
}

void DiskPage::draw (DisplayServer& server, PageCycle& cycle)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    screen.printAt (fittedText (Text ("  DiskMode"), diskTitleWidth), 0, 0, GlyphMap::smallInverse, 0, Wrap::no);
    // Printed after the title because column 44 lies inside the title's 58 columns.
    screen.printAt (Text ("MEM: ") + firstCharacters (rack.getText (vectorMemoryId, nullptr), 8), 44, 0, GlyphMap::smallInverse, 0,
                    Wrap::no);
    if (rack.getBool (noLibraryFunctionsId, nullptr))
        return;

    LcdSelectorList& list = server.selector();
    // The click goes in before the refresh and before the choices are read, so the code below sees
    // its effect in this same update.
    list.click (cycle.clickColumn, cycle.clickRow, server.pointerHeld);
    list.refresh();
    const CountedRef<LcdValueField> library = list.itemAt (libraryItem);
    const CountedRef<LcdValueField> bank = list.itemAt (bankItem);
    if (library && bank)
    {
        // The bank of this update is the one chosen when it began; a
        // selection made below shows from the next update on.
        const int32_t bankIndex = bank->choiceIndex();
        keepLibraryAndBankConsistent (server, *library, *bank, bankIndex);
        drawBankButtons (server, cycle, *library, *bank, bankIndex);
    }

    // The load figure is read only when a GPU device is present. Padding to three places keeps the
    // number's right edge still: 7 shows as "  7 %".
    if (rack.getText (bridgeId, nullptr) != Text ("N/A"))
    {
        PropertyArgs second {1, 0};
        screen.printAt (padLeft (Text (rack.getInt (loadFigureId, &second)), 3, ' ') + " %", 52, 11, GlyphMap::smallNormal, 0,
                        Wrap::no);
    }
    Text buffers = Text (rack.getInt (hostBufferId, nullptr)) + "/" + Text (rack.getInt (hostBlockId, nullptr));
    if (rack.getBool (zeroLatencyId, nullptr))
        buffers += " (0)";
    screen.printAt (fittedText (buffers, buffersWidth), diskValueColumn, 9, GlyphMap::smallNormal, 0, Wrap::no);
}

// Acts only on an update in which a field changed. A bank change is handled first and a library
// change only if there was none, so one adjustment cannot undo the other within an update.
void DiskPage::keepLibraryAndBankConsistent (DisplayServer& server, LcdValueField& library, LcdValueField& bank, int32_t bankIndex)
{
    const Text current = server.rack().getText (currentLibraryId, nullptr).upper();
    const int32_t chosenLibrary = library.choiceIndex();
    // The count is tested first, so an empty list is never asked for a choice's text.
    const bool currentChosen = library.choiceCount() > 0 && library.choiceText (chosenLibrary).upper() == current;
    if (takeFieldChange (bank))
    {
        // Choosing "000..099" moves the library field to the current library, or to entry 0 if
        // that is not listed. Choosing another bank while the current library is shown steps to
        // the next entry with wrap-around: index 2 of 3 gives (2 + 1) % 3 = 0. With a single
        // library the step lands on itself.
        if (bankIndex == currentBankChoice)
            library.setChoice (std::max (libraryIndex (libraries, current), 0));
        else if (currentChosen && library.choiceCount() > 0)
            library.setChoice ((chosenLibrary + 1) % library.choiceCount());
    }
    else if (takeFieldChange (library))
    {
        // Picking the current library selects its own bank. Picking another one while "000..099"
        // is shown moves the bank to "100..199"; a bank that already fits is left alone.
        if (currentChosen)
            bank.setChoice (currentBankChoice);
        else if (bankIndex == currentBankChoice)
            bank.setChoice (0);
    }
}

void DiskPage::drawBankButtons (DisplayServer& server, PageCycle& cycle, LcdValueField& library, LcdValueField& bank, int32_t bankIndex)
{
    const Bank chosen = bankOf (bankIndex);
    const Text libraryName = library.choiceText (library.choiceIndex());
    // The button call stands before the bank test, so LOAD is drawn on every pass even when bank 0
    // keeps it from posting. CLEAR below follows the same order.
    if (server.drawButton (50, 1, Text ("  LOAD  "), cycle.clickColumn, cycle.clickRow) && chosen.number != 0)
    {
        postJob (server, cycle,
                 {{"LIBRARY", libraryName},
                  {"BANK", chosen.text},
                  {"BANKCLEARED", Text ("BANK CLEARED")},
                  {"LOADED", Text ("LOADED:")},
                  {"ACTION", Text ("DISK")},
                  {"NEXTSTEP", Text ("READSETUP")}});
        server.jobPosted = true;
    }
    if (server.drawButton (50, 2, Text ("  CLEAR "), cycle.clickColumn, cycle.clickRow) && chosen.number != 0)
    {
        // The job names a bank but no library, unlike LOAD and SAVE.
        postJob (server, cycle,
                 {{"BANK", chosen.text},
                  {"BANKCLEARED", Text ("BANK CLEARED")},
                  {"LOADED", Text ("LOADED:")},
                  {"ACTION", Text ("DISK")},
                  {"NEXTSTEP", Text ("CLEARBANK")}});
        server.jobPosted = true;
    }
    // There is no bank test here: with "000..099" chosen, SAVE posts "+0" as the bank together
    // with the range text.
    if (server.drawButton (50, 3, Text ("  SAVE  "), cycle.clickColumn, cycle.clickRow))
    {
        postJob (server, cycle,
                 {{"LIBRARY", libraryName},
                  {"BANK", chosen.text},
                  {"BANKSAVED", Text ("BANK SAVED:")},
                  {"BANKSTRING", bank.choiceText (bankIndex)},
                  {"ACTION", Text ("DISK")},
                  {"NEXTSTEP", Text ("SAVEBANK")}});
        server.jobPosted = true;
    }
}
