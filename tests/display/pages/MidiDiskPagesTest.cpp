// The MIDI page (learning, committed controller numbers, the "IN" flag,
// the assigned parameters read on entry) and the disk page (information
// lines, the library and bank items kept consistent, the bank jobs).
#include "display/DisplayServer.h"
#include "display/pages/DiskPage.h"
#include "tests/display/pages/PageTestSupport.h"
#include "tests/display/support/DisplayHarness.h"

#include <gtest/gtest.h>

namespace midi_disk_pages_test
{

using namespace page_test_support;

// ---- MIDI ----

// Eight slots with controllers 20 to 27, channel 1 and value 64; slot 3 learns.
void enterMidiPage (DisplayHarness& harness)
{
    // The slots go in before the mode is entered, so the page's first draw already shows them.
    // Each holds the learning flag, 176, the controller number, the channel and the value; slot
    // index 4, for example, gets controller 24 and does not learn.
    std::vector<FakeRack::MidiSlot> slots (8);
    for (int32_t i = 0; i < 8; ++i)
        slots[static_cast<size_t> (i)] = {i == 3, 176, 20 + i, 1, 64};
    harness.rack().setMidiSlots (slots);
    harness.leaveBoot();
    harness.server().enterMode (DisplayMode::midi);
    harness.update();
    // Drops whatever boot and entry wrote, so a test that reads the writes afterwards sees only
    // what its own clicks and keys caused.
    harness.rack().clearWrites();
}

// Slots are counted from 0 in the code and from 1 in the label, and slot n stands on row n + 2.
// Slot 3 is thus drawn on row 5 as "4:", with the arrow and a blank button.
TEST (MidiPage, ALearningSlotShowsTheArrowAndABlankButtonAndTheButtonTogglesLearning)
{
    DisplayHarness harness;
    enterMidiPage (harness);
    for (int32_t slot = 0; slot < 8; ++slot)
    {
        const int32_t row = slot + 2;
        const bool learning = slot == 3;
        EXPECT_EQ (cells (harness, row, 0, 11), std::to_string (slot + 1) + (learning ? ":  ->  " : ":      ") + std::to_string (20 + slot) + " ")
            << slot;
        EXPECT_EQ (cells (harness, row, 16, 11), "1       64 ") << slot;
        EXPECT_EQ (cells (harness, row, 32, 1), learning ? " " : "<") << slot;
        EXPECT_EQ (harness.mapRow (row)[32], '1') << "the button stands in map 1";
    }
    harness.click (32, 7); // slot 5's "<"
    harness.update();
    // A toggle sends -1,-1 in place of a status and controller number, with the slot index as the
    // value: row 7 - 2 = 5.
    EXPECT_EQ (describedWritesOf (harness.rack(), "setShort", 179), (std::vector<std::string> {"setShort 179 (-1,-1) 5"}));
    // The update above made the write. A further one redraws the row from the changed map, so the
    // arrow and blank button can be checked.
    harness.update();
    EXPECT_EQ (cells (harness, 7, 4, 2), "->");
    EXPECT_EQ (cells (harness, 7, 32, 1), " ");
}

TEST (MidiPage, ACommittedControllerNumberIsWrittenAtOnceAndTheFieldShowsWhatTheMapTook)
{
    struct Case
    {
        const char* typed;
        const char* written;
        const char* shown;
    };
    // The page writes the typed number as it stands, even 300; the limit shows only in what is
    // read back. So 300 goes out as (176,300) but the field then shows 127, while 12 comes back
    // unchanged.
    for (const Case& c : {Case {"12\r", "setShort 179 (176,12) 1", "12 "}, Case {"300\r", "setShort 179 (176,300) 1", "127"}})
    {
        DisplayHarness harness;
        enterMidiPage (harness);
        harness.click (8, 3); // slot 1's field
        harness.keys (c.typed);
        // One update handles both the click that opens the field and the typed keys; the carriage
        // return in the typed text commits it.
        harness.update();
        EXPECT_EQ (describedWritesOf (harness.rack(), "setShort", 179), (std::vector<std::string> {c.written})) << c.typed;
        EXPECT_FALSE (harness.rack().midiMap()[1].learning) << "a typed number never toggles learning";
        // The field is checked only after another update, because it shows the number the map
        // holds and not the text that was typed.
        harness.update();
        EXPECT_EQ (cells (harness, 3, 8, 3), c.shown) << c.typed;
    }
}

// The flag is tested in both directions: one update after the answer turns true the cells read
// "IN" in map 1, and one update after it turns false they are blank in map 0.
TEST (MidiPage, TheInFlagFollowsTheMapsChangeFlagEveryUpdate)
{
    DisplayHarness harness;
    enterMidiPage (harness);
    harness.rack().answerBool (59, {true});
    harness.update();
    EXPECT_EQ (cells (harness, 1, 0, 2), "IN");
    EXPECT_EQ (harness.mapRow (1).substr (0, 2), "11");
    harness.rack().answerBool (59, {false});
    harness.update();
    EXPECT_EQ (cells (harness, 1, 0, 2), "  ");
    EXPECT_EQ (harness.mapRow (1).substr (0, 2), "00");
}

TEST (MidiPage, TheAssignedParameterIsTheFirstVisiblePrmLabelledWithTheSlotsNumber)
{
    DisplayHarness harness;
    // PRM 1 names slot 3 but is hidden; PRM 4 names slot 3 and is visible;
    // PRM 6 names slot 3 too but comes later.
    for (int32_t prm : {1, 4, 6})
    {
        // The stored text is the slot's label counted from 1, not its index. "3" therefore belongs
        // to slot index 2, which is drawn on row 4.
        harness.rack().answerText (197, {"3"}, prm);
        // Only PRM 1 is hidden, so the search must pass over a match that is not visible and then
        // stop at PRM 4 before it reaches PRM 6.
        harness.rack().answerBool (196, {prm != 1}, prm);
    }
    harness.rack().answerText (198, {"Hidden"}, 1);
    harness.rack().answerText (198, {"Cutoff Frequency"}, 4);
    harness.rack().answerText (198, {"Later"}, 6);
    enterMidiPage (harness);
    // The name is cut to ten characters and followed by a blank: "Cutoff Frequency" becomes
    // "Cutoff Fre ".
    EXPECT_EQ (cells (harness, 4, 38, 11), "Cutoff Fre ");
    // Row 2 is the slot labelled 1, which no PRM names, so it shows the placeholder.
    EXPECT_EQ (cells (harness, 2, 38, 4), "(-) ");
    // Read once per entry: a new assignment shows after the next entry only.
    harness.rack().answerText (198, {"Resonance"}, 4);
    harness.update();
    EXPECT_EQ (cells (harness, 4, 38, 10), "Cutoff Fre");
}

TEST (MidiPage, SaveWritesTheMasterSetup)
{
    DisplayHarness harness;
    enterMidiPage (harness);
    harness.click (52, 1);
    harness.update();
    EXPECT_EQ (harness.rack().writesOf ("doCommand", 79).size(), 1u);
}

// ---- Disk ----

// Libraries "ALPHA.XML", "Beta.xml", "GAMMA.XML"; the current one is Beta.
void enterDiskPage (DisplayHarness& harness, bool libraryFunctions = true)
{
    // The answer has the opposite sense to the parameter: true switches the library functions off.
    harness.rack().answerBool (298, {! libraryFunctions});
    harness.rack().engine (0).folderListCount = 3;
    harness.rack().answerText (239, {"ALPHA.XML"}, 0);
    harness.rack().answerText (239, {"Beta.xml"}, 1);
    harness.rack().answerText (239, {"GAMMA.XML"}, 2);
    // The capitals differ from the listed "Beta.xml" on purpose, so the tests that rely on Beta
    // being current also prove that the match ignores case.
    harness.rack().answerText (18, {"BETA.XML"});
    harness.leaveBoot();
    harness.server().enterMode (DisplayMode::disk);
    harness.update();
    harness.rack().clearWrites();
}

constexpr int32_t diskItems = 2;

// The choice index counts the listed libraries from 0: ALPHA is 0, Beta is 1 and GAMMA is 2.
int32_t libraryChoice (DisplayHarness& harness)
{
    return harness.server().selector().itemAt (0)->choiceIndex();
}

// Bank index i stands for the hundred i + 1, so 0 is "100..199" and 3 is "400..499". The last
// index, 9, is the exception and stands for "000..099".
int32_t bankChoice (DisplayHarness& harness)
{
    return harness.server().selector().itemAt (1)->choiceIndex();
}

// A list whose name on disk Latin-1 cannot hold is not offered: the page
// says so instead of leaving it out without a word.
TEST (DiskPage, ListsLeftOutOfTheChoiceAreCounted)
{
    for (const int32_t leftOut : {0, 1, 2})
    {
        SCOPED_TRACE (leftOut);
        DisplayHarness harness;
        harness.rack().engine (0).folderListLeftOut = leftOut;
        enterDiskPage (harness);
        // Indexed by the number left out: a blank row for none, then the singular and the plural
        // wording.
        const std::string expected[] = {std::string (58, ' '), "1 LIST NOT SHOWN, ITS NAME IS NOT LATIN-1",
                                        "2 LISTS NOT SHOWN, THEIR NAMES ARE NOT LATIN-1"};
        EXPECT_EQ (harness.row (5).substr (0, expected[leftOut].size()), expected[leftOut]);
        EXPECT_EQ (harness.row (3).substr (0, 15), "SELECT LIBRARY:");
    }
}

TEST (DiskPage, WithoutLibraryFunctionsOnlyTheInformationLinesShow)
{
    DisplayHarness harness;
    harness.rack().answerLong (49, {512});
    harness.rack().answerText (85, {"1.5 MB"});
    harness.rack().answerText (257, {"0 B"});
    harness.rack().answerText (40, {"N/A"});
    harness.rack().answerInt (294, {256});
    harness.rack().answerInt (295, {128});
    harness.rack().answerBool (296, {true});
    enterDiskPage (harness, false);
    harness.update();
    // The whole row must be blank, since the library choice is not offered without the library
    // functions.
    EXPECT_EQ (harness.row (3), std::string (58, ' '));
    EXPECT_EQ (harness.row (6).substr (0, 21), "LATENCY:         512 ");
    EXPECT_EQ (harness.row (7).substr (0, 24), "LOCAL MEM:       1.5 MB ");
    EXPECT_EQ (harness.row (10).substr (0, 32), "VERSION:         Zorvan3 1.4.006");
    EXPECT_EQ (harness.row (11).substr (0, 21), "BRIDGE:          N/A ");
    EXPECT_EQ (harness.row (12).substr (0, 21), "SERVER:          N/A ");
    EXPECT_EQ (harness.row (9).substr (0, 17), "BUFFERS:         ") << "the buffers line is drawn only with the library functions";
    EXPECT_TRUE (settingWrites (harness.rack()).empty());
}

TEST (DiskPage, TheBuffersLineAndTheLoadFigureWithTheLibraryFunctions)
{
    DisplayHarness harness;
    harness.rack().answerText (40, {"GPU 0"});
    harness.rack().answerInt (166, {37}, 1);
    harness.rack().answerInt (294, {256});
    harness.rack().answerInt (295, {128});
    harness.rack().answerBool (296, {true});
    harness.rack().info = "node 7";
    enterDiskPage (harness);
    // The text takes 11 cells and the padding 30, which makes the 41 compared, so leftovers behind
    // the figures would fail the check.
    EXPECT_EQ (cells (harness, 9, 17, 41), std::string ("256/128 (0)").append (30, ' '));
    EXPECT_EQ (cells (harness, 11, 52, 5), " 37 %");
    EXPECT_EQ (cells (harness, 12, 17, 6), "node 7");
    // Entry starts on the first library in the list, not on the current one, which is Beta here.
    EXPECT_EQ (cells (harness, 3, 0, 33), "SELECT LIBRARY:  ALPHA.XML       ");
    EXPECT_EQ (cells (harness, 4, 0, 25), "SELECT BANK:     100..199");
    DisplayHarness other; // no GPU bridge: no load figure
    other.rack().answerText (40, {"N/A"});
    enterDiskPage (other);
    EXPECT_EQ (cells (other, 11, 52, 5), "     ");
}

// The rule under test: "000..099" goes with the current library and the other banks go with a
// library that is not current. Changing either item moves the other one when the pair would break
// this.
TEST (DiskPage, TheLibraryAndTheBankFollowEachOther)
{
    DisplayHarness harness;
    enterDiskPage (harness);
    EXPECT_TRUE (settingWrites (harness.rack()).empty()) << "entering changes nothing";
    EXPECT_EQ (libraryChoice (harness), 0);
    EXPECT_EQ (bankChoice (harness), 0);

    // "000..099" moves the library to the current one (Beta, any case).
    selectItem (harness, 1, diskItems);
    moveSelectedItem (harness, choicePosition (9, 10));
    harness.update();
    EXPECT_EQ (libraryChoice (harness), 1);
    EXPECT_EQ (bankChoice (harness), 9);

    // Another bank while the current library is chosen: the next library.
    moveSelectedItem (harness, choicePosition (4, 10));
    // Bank index 4 does not go with Beta, the current library at index 1, so the library steps on
    // to index 2 while the bank stays as chosen.
    harness.update();
    EXPECT_EQ (libraryChoice (harness), 2);
    EXPECT_EQ (bankChoice (harness), 4);

    // Choosing the current library moves the bank to "000..099"; another
    // library then moves it back to "100..199".
    selectItem (harness, 0, diskItems);
    moveSelectedItem (harness, choicePosition (1, 3));
    harness.update();
    EXPECT_EQ (bankChoice (harness), 9);
    moveSelectedItem (harness, choicePosition (0, 3));
    harness.update();
    EXPECT_EQ (bankChoice (harness), 0);

    // Wrapping: bank 4 chosen while GAMMA (last) is current goes to ALPHA.
    DisplayHarness wrapping;
    enterDiskPage (wrapping);
    // The current library changes after entry, and the page has to notice. If it still took Beta
    // as current, GAMMA with bank index 4 would be a valid pair and the library would stay at 2
    // instead of wrapping to 0.
    wrapping.rack().answerText (18, {"GAMMA.XML"});
    selectItem (wrapping, 0, diskItems);
    moveSelectedItem (wrapping, choicePosition (2, 3));
    wrapping.update();
    selectItem (wrapping, 1, diskItems);
    moveSelectedItem (wrapping, choicePosition (4, 10));
    wrapping.update();
    EXPECT_EQ (libraryChoice (wrapping), 0);
}

TEST (DiskPage, TheBankJobsPostTheirEntriesAndMarkTheLibraryChanged)
{
    struct Case
    {
        int32_t bank;
        int32_t buttonRow;
        JobEntries expected; // empty: nothing is posted
    };
    // Bank index 3 is posted as "4", while index 9 is posted as "+0". For "000..099" the buttons
    // on rows 1 and 2 post nothing; only the save on row 3 does.
    const std::vector<Case> cases {
        {3, 1, {{"LIBRARY", "ALPHA.XML"}, {"BANK", "4"}, {"BANKCLEARED", "BANK CLEARED"}, {"LOADED", "LOADED:"}, {"ACTION", "DISK"}, {"NEXTSTEP", "READSETUP"}}},
        {3, 2, {{"BANK", "4"}, {"BANKCLEARED", "BANK CLEARED"}, {"LOADED", "LOADED:"}, {"ACTION", "DISK"}, {"NEXTSTEP", "CLEARBANK"}}},
        {3, 3, {{"LIBRARY", "ALPHA.XML"}, {"BANK", "4"}, {"BANKSAVED", "BANK SAVED:"}, {"BANKSTRING", "400..499"}, {"ACTION", "DISK"}, {"NEXTSTEP", "SAVEBANK"}}},
        {9, 1, {}},
        {9, 2, {}},
        {9, 3, {{"LIBRARY", "Beta.xml"}, {"BANK", "+0"}, {"BANKSAVED", "BANK SAVED:"}, {"BANKSTRING", "000..099"}, {"ACTION", "DISK"}, {"NEXTSTEP", "SAVEBANK"}}},
    };
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        enterDiskPage (harness);
        selectItem (harness, 1, diskItems);
        moveSelectedItem (harness, choicePosition (c.bank, 10));
        // This update must come before the click. With bank index 9 it moves the library from
        // ALPHA to Beta, the name the save is expected to post.
        harness.update(); // the library follows the bank
        // Cleared together with the writes, so that the flag and the entries checked below can
        // come only from the button click.
        harness.server().jobPosted = false;
        harness.rack().clearWrites();
        harness.click (52, c.buttonRow);
        harness.update();
        const std::string label = std::string ("bank ").append (std::to_string (c.bank)).append (" row ").append (std::to_string (c.buttonRow));
        EXPECT_EQ (postedJob (harness.rack()), c.expected) << label;
        EXPECT_EQ (harness.server().jobPosted, ! c.expected.empty()) << label;
        // A posted job leads on to the batch page; a click that posts nothing leaves the disk page
        // as the next mode.
        EXPECT_EQ (harness.server().nextMode(), c.expected.empty() ? DisplayMode::disk : DisplayMode::batch) << label;
    }
}

} // namespace midi_disk_pages_test
