// The master page: nothing written by viewing it (the simple mode's bounce
// aside), each item's write on a change, the markers, the skin list and
// the buttons.
#include "display/DisplayServer.h"
#include "display/pages/BuildTag.h"
#include "display/pages/MasterPage.h"
#include "tests/display/pages/PageTestSupport.h"
#include "tests/display/support/DisplayHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace master_page_test
{

using namespace page_test_support;

constexpr int32_t items = MasterPage::itemCount;

// Two updates run before the writes are cleared, so a test starts on a drawn page and counts what
// it causes itself. Answers meant for the entry have to be scripted before this call, and a
// sequence of answers must allow for the two updates.
void enterMasterPage (DisplayHarness& harness)
{
    harness.leaveBoot(); // full pages: MODE is true
    harness.server().enterMode (DisplayMode::master);
    harness.update();
    harness.update();
    harness.rack().clearWrites();
}

// Selects item and moves it to choice index of count choices.
void choose (DisplayHarness& harness, int32_t item, int32_t index, int32_t count)
{
    selectItem (harness, item, items);
    moveSelectedItem (harness, choicePosition (index, count));
}

MasterPage& masterPage (DisplayHarness& harness)
{
    // The cast to a reference throws std::bad_cast if the page under this mode has another type;
    // it does not give a null result.
    return dynamic_cast<MasterPage&> (harness.server().pages().page (DisplayMode::master));
}

// Settings that the page's first update used to write back: a skin that is
// not listed, a DSP buffer outside the list, LFREQD that does not survive
// x 0.000001 x 1000000 truncated, variants of 0, a kernel count above the
// list.
void scriptAwkwardSettings (FakeRack& rack)
{
    rack.answerText (62, {"/nonexistent-zorvan-skins/Gone.Z2S"});
    rack.answerLong (236, {100});
    rack.answerDouble (36, {2000000.0});
    rack.answerLong (158, {100000}, 1);
    rack.answerLong (158, {7000}, 0);
    rack.answerShort (50, {0});
    rack.answerShort (51, {0});
    rack.answerShort (54, {40});
    rack.answerShort (43, {6});
    rack.answerShort (48, {12});
    rack.answerLong (52, {1500});
    // This is 33.333 ms, finer than the one decimal the page shows, so writing back the shown
    // value would change the setting.
    rack.answerLong (65, {33333});
    rack.answerLong (70, {700});
    rack.answerDouble (19, {1234.5});
    rack.answerLong (30, {2500});
    rack.answerBool (20, {true});
    rack.answerBool (21, {true});
    rack.answerBool (35, {true});
    rack.answerShort (38, {9});
}

TEST (MasterPage, EnteringTwiceWritesNothing)
{
    DisplayHarness harness;
    scriptAwkwardSettings (harness.rack());
    enterMasterPage (harness);
    // The 100000 microseconds show as 0.100 s, and the buffer of 100 as 128, the first choice.
    // Showing a replacement value must not write it.
    EXPECT_EQ (cells (harness, 6, 43, 7), "0.100 s");
    EXPECT_EQ (cells (harness, 11, 43, 3), "128");
    // Leaving for another page and coming back runs the page's entry a second time, now with the
    // writes counted; the extra updates catch a write that comes late.
    harness.click (35, 13); // MIDI
    harness.update();
    harness.click (25, 13); // MAST
    harness.update();
    harness.update();
    harness.update();
    EXPECT_EQ (harness.server().currentMode(), DisplayMode::master);
    EXPECT_EQ (settingWrites (harness.rack()), std::vector<std::string>());
}

TEST (MasterPage, InTheSimpleModeThePageLeavesAtOnceForTheCompactMasterPage)
{
    // enterMasterPage would clear the write this test looks for, which comes in the first update.
    // Property 41 is scripted after leaveBoot, since that call leaves MODE at true.
    DisplayHarness harness;
    harness.leaveBoot();
    harness.rack().answerBool (41, {false});
    harness.rack().clearWrites();
    harness.server().enterMode (DisplayMode::master);
    harness.update();
    EXPECT_EQ (settingWrites (harness.rack()), std::vector<std::string> {"setBool 41 0"});
    EXPECT_EQ (harness.server().nextMode(), DisplayMode::compactMaster);
}

TEST (MasterPage, TheModeItemWritesOnlyForTheSimpleMode)
{
    DisplayHarness harness;
    enterMasterPage (harness);
    // Picking the choice already shown is no change, so the list below holds one write and not
    // two.
    choose (harness, MasterPage::modeItem, 1, 2); // "1 Guru": the mode shown
    choose (harness, MasterPage::modeItem, 0, 2);
    harness.update();
    EXPECT_EQ (settingWrites (harness.rack()), std::vector<std::string> {"setBool 41 0"});
    EXPECT_EQ (harness.server().currentMode(), DisplayMode::compactMaster);

    DisplayHarness guru;
    enterMasterPage (guru);
    choose (guru, MasterPage::modeItem, 1, 2);
    guru.update();
    EXPECT_TRUE (settingWrites (guru.rack()).empty());
    EXPECT_EQ (guru.server().currentMode(), DisplayMode::master);
}

TEST (MasterPage, EachChoiceItemWritesItsSetting)
{
    struct Case
    {
        int32_t item;
        int32_t count;
        int32_t index;
        std::string write;
    };
    // The written value is not the index in every row: quality and kernels store index + 1 (4
    // becomes 5), the loader priority and the meters store the index, and the DSP buffer stores
    // 128 doubled index times, so index 4 gives 128 x 16 = 2048.
    const Case cases[] {
        {MasterPage::qualityItem, 5, 4, "setShort 45 5"},
        {MasterPage::kernelsItem, 6, 5, "setShort 54 6"},
        {MasterPage::scanBootItem, 2, 1, "setBool 20 1"},
        {MasterPage::bootItem, 2, 1, "setBool 21 1"},
        {MasterPage::ghostModeItem, 2, 1, "setBool 35 1"},
        {MasterPage::metersItem, 9, 5, "setMeterType -1 5"},
        {MasterPage::loaderPriorityItem, 5, 4, "setShort 38 4"},
        {MasterPage::dspBufferItem, 7, 0, "setLong 236 128"},
        {MasterPage::dspBufferItem, 7, 4, "setLong 236 2048"},
        {MasterPage::dspBufferItem, 7, 6, "setLong 236 8192"},
    };
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        // These start values differ from the choices under test, as an unchanged choice would
        // write nothing. The limit of 6 in property 43 also gives the kernel item the six choices
        // its case counts on.
        harness.rack().answerShort (43, {6});
        harness.rack().answerShort (45, {1});
        harness.rack().answerLong (236, {512});
        harness.rack().answerShort (38, {2});
        enterMasterPage (harness);
        choose (harness, c.item, c.index, c.count);
        EXPECT_EQ (settingWrites (harness.rack()), std::vector<std::string> {c.write}) << c.item << " " << c.index;
        if (c.item == MasterPage::loaderPriorityItem)
        {
            EXPECT_EQ (harness.server().threadPriority(), 2) << "the job thread's priority, at once";
        }
        if (c.item == MasterPage::metersItem)
        {
            EXPECT_EQ (harness.rack().meterType(), 5);
        }
    }
}

TEST (MasterPage, TheDspBufferShowsItsChoiceAndAnySizeOutsideTheListAs128)
{
    struct Case
    {
        int32_t size;
        const char* shown;
    };
    // 300 lies between two choices and shows the lower one, 256. Sizes below 128 or above 8192
    // show 128. The expected texts are padded to four cells, so digits left over from a longer
    // number would fail the check.
    for (const Case& c : {Case {128, "128 "}, Case {8192, "8192"}, Case {1024, "1024"}, Case {100, "128 "}, Case {16384, "128 "},
                          Case {300, "256 "}, Case {0, "128 "}, Case {-4096, "128 "}})
    {
        DisplayHarness harness;
        harness.rack().answerLong (236, {c.size});
        enterMasterPage (harness);
        EXPECT_EQ (cells (harness, 11, 43, 4), c.shown) << c.size;
    }
}

TEST (MasterPage, TheTimeDomainVariantIsWrittenOnlyWhenItDiffersFromTheEnginesOne)
{
    DisplayHarness harness;
    harness.rack().answerShort (50, {3});
    enterMasterPage (harness);
    choose (harness, MasterPage::timedVariantItem, 5, 25);
    EXPECT_EQ (settingWrites (harness.rack()), std::vector<std::string> {"setShort 50 6"});
    harness.rack().clearWrites();
    // The comparison is with the engines' answer and not with the last value written: index 2 is
    // variant 3, equal to the scripted 3, so nothing is written although 6 was written before.
    moveSelectedItem (harness, choicePosition (2, 25)); // the engines still report 3
    EXPECT_TRUE (settingWrites (harness.rack()).empty());
}

TEST (MasterPage, TheFrequencyDomainVariantIsWrittenOnEveryChangeAndMarkedWhenNotUsable)
{
    DisplayHarness harness;
    harness.rack().answerShort (51, {9});
    // Property 157 tells for a variant whether it can be used. 9 and 6 are scripted as usable and
    // 5 is left out, so index 4, which is variant 5, brings up the marker.
    harness.rack().answerBool (157, {true}, 9);
    harness.rack().answerBool (157, {true}, 6);
    enterMasterPage (harness);
    EXPECT_EQ (cells (harness, 6, 11, 1), " ") << "variant 9 is usable";
    choose (harness, MasterPage::frequencyVariantItem, 4, 25);
    EXPECT_EQ (cells (harness, 6, 11, 1), "!");
    EXPECT_EQ (harness.mapRow (6)[11], 'a') << "blinking";
    moveSelectedItem (harness, choicePosition (5, 25));
    EXPECT_EQ (cells (harness, 6, 11, 1), " ");
    // Unlike the time domain item, this one writes 9 even though the engines report 9.
    moveSelectedItem (harness, choicePosition (8, 25)); // back to the engines' variant
    EXPECT_EQ (settingWrites (harness.rack()), (std::vector<std::string> {"setShort 51 5", "setShort 51 6", "setShort 51 9"}));
}

TEST (MasterPage, TheFallbackMarkerFollowsItsFlagEveryUpdate)
{
    DisplayHarness harness;
    // One answer is used up per update: the two updates of enterMasterPage take the first two, the
    // third sets the marker and the fourth removes it. A second read of the flag within an update
    // would shift the sequence.
    harness.rack().answerBool (42, {false, false, true, false});
    enterMasterPage (harness); // two updates
    EXPECT_EQ (cells (harness, 5, 11, 1), " ");
    harness.update();
    EXPECT_EQ (cells (harness, 5, 11, 1), "!");
    EXPECT_EQ (harness.mapRow (5)[11], 'a');
    harness.update();
    EXPECT_EQ (cells (harness, 5, 11, 1), " ");
}

TEST (MasterPage, NumberItemsShowMillisecondsOrSecondsAndWriteWholeMicroseconds)
{
    struct Case
    {
        int32_t item;
        double minimum;
        double maximum;
        double wanted; // in the field's unit
        std::string write;
        int32_t row;
        int32_t column;
        const char* shown;
    };
    // The frequency domain length is in seconds and the others in milliseconds: 0.5 s is written
    // as 500000 and 12.5 ms as 12500. The limits have to match the page's own, as the position is
    // worked out from them.
    const Case cases[] {
        {MasterPage::frequencyLengthItem, 0.006, 2.0, 0.5, "setLong 158 (1,0) 500000", 6, 43, "0.500 s"},
        {MasterPage::timedLengthItem, 6.0, 30.0, 12.5, "setLong 158 (0,0) 12500", 5, 43, "12.5 ms"},
        {MasterPage::programRateItem, 1.0, 40.0, 4.0, "setLong 52 4000", 7, 13, "4.0 ms"},
        {MasterPage::guiRateItem, 5.0, 150.0, 20.0, "setLong 65 20000", 7, 43, "20.0 ms"},
        {MasterPage::offsetItem, 0.5, 2.0, 1.5, "setLong 70 1500", 8, 13, "1.5 ms"},
        {MasterPage::aheadItem, 0.0, 6.0, 3.0, "setDouble 19 3000", 8, 43, "3.0 ms"},
        {MasterPage::rateConversionItem, 0.0, 9000.0, 4.5, "setLong 30 4500", 9, 43, "4.50 ms"},
    };
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        harness.rack().answerDouble (36, {2000000.0});
        enterMasterPage (harness);
        selectItem (harness, c.item, items);
        // The position is the wanted value's share of the range: 12.5 in 6 to 30 gives 6.5 / 24,
        // about 0.27.
        moveSelectedItem (harness, (c.wanted - c.minimum) / (c.maximum - c.minimum));
        EXPECT_EQ (settingWrites (harness.rack()), std::vector<std::string> {c.write}) << c.item;
        EXPECT_EQ (cells (harness, c.row, c.column, static_cast<int32_t> (std::string (c.shown).size())), c.shown);
    }
}

// A press on *L TIMED's field starts its drag; the pointer then reports
// 80 pixels up, far up the field's range: for that same press a drag, for
// a quick second press (on a cell of no field) a press of its own, which
// moves nothing the first one dragged.
TEST (MasterPage, AFieldFollowsThePointerOfItsOwnPressOnly)
{
    for (const bool secondPress : {false, true})
    {
        SCOPED_TRACE (secondPress ? "a second press" : "the same press");
        DisplayHarness harness;
        enterMasterPage (harness);
        // The pointer is already down with press number 1 when the click of the same number is
        // handled, so the field can tie its drag to that press.
        harness.pointer (300, 100, true, 1);
        harness.click (45, 5, 300, 100, 1);
        harness.update();
        harness.rack().clearWrites();
        harness.pointer (300, 20, true, secondPress ? 2 : 1);
        if (secondPress)
            harness.click (20, 2, 300, 20, 2);
        harness.update();
        harness.update();
        EXPECT_EQ (settingWrites (harness.rack()).empty(), secondPress);
    }
}

TEST (MasterPage, ANumberItemWithoutARangeNeverWrites)
{
    DisplayHarness harness;
    // The range would run from 0.006 down to 0, so the position 0.7 stands for no valid length.
    harness.rack().answerDouble (36, {0.0}); // LFREQD's bound below its lower one
    harness.rack().answerLong (158, {100000}, 1);
    enterMasterPage (harness);
    selectItem (harness, MasterPage::frequencyLengthItem, items);
    moveSelectedItem (harness, 0.7);
    EXPECT_TRUE (settingWrites (harness.rack()).empty());
}

TEST (MasterPage, TheColourItemSetsTheDisplaysColourAndItsProperty)
{
    DisplayHarness::Options options;
    // Two font elements give the colour item two choices, named by FONTNAME; choosing index 1 sets
    // both fontColour and property 32 to 1.
    options.romXml = "<SKIN><FONTS><ELEMENT><FONTNAME>Amber</FONTNAME></ELEMENT>"
                     "<ELEMENT><FONTNAME>Green</FONTNAME></ELEMENT></FONTS></SKIN>";
    DisplayHarness harness (options);
    enterMasterPage (harness);
    EXPECT_EQ (cells (harness, 4, 13, 6), "Amber ");
    choose (harness, MasterPage::colourItem, 1, 2);
    EXPECT_EQ (harness.server().fontColour, 1);
    EXPECT_EQ (settingWrites (harness.rack()), std::vector<std::string> {"setShort 32 1"});
}

TEST (MasterPage, TheKernelItemOffersAtMostTwentyHarmonicTexts)
{
    for (const int16_t limit : {int16_t (0), int16_t (7), int16_t (20), int16_t (30)})
    {
        DisplayHarness harness;
        harness.rack().answerShort (43, {limit});
        enterMasterPage (harness);
        EXPECT_EQ (harness.server().selector().itemAt (MasterPage::kernelsItem)->choiceCount(), std::min<int32_t> (limit, 20));
        // A limit of 0 gives an empty list, and the count is raised to 1 since a position among 0
        // choices has no meaning. Index 3 is the fourth kernel count, which exists from a limit of
        // 4 on: one write for 7, 20 and 30, none for 0.
        choose (harness, MasterPage::kernelsItem, 3, std::max<int32_t> (std::min<int32_t> (limit, 20), 1));
        EXPECT_EQ (harness.rack().writesOf ("setShort", 54).size(), limit >= 4 ? 1u : 0u) << limit;
    }
}

// A temporary skin folder that exists as long as the object: two packages whose extensions differ
// in case, a text file the page must leave out and a sub-folder it must list.
class SkinFolder
{
public:
    SkinFolder()
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/zorvan-skins-XXXXXX";
        folder = mkdtemp (pattern);
        for (const char* name : {"Blue.z2s", "RED.Z2S", "notes.txt"})
            std::ofstream (folder / name) << "x";
        std::filesystem::create_directory (folder / "Extra");
    }
    ~SkinFolder()
    {
        // The error_code form of remove_all does not throw on a failed removal; an exception
        // leaving a destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }
    std::string path (const char* name) const { return (folder / name).string(); }

private:
    std::filesystem::path folder;
};

TEST (MasterPage, TheSkinListHoldsTheFoldersPackagesThenItsSubFolders)
{
    // Declared before the harness, so it is destroyed after it and the folder outlasts the page
    // that reads it.
    SkinFolder skins;
    DisplayHarness harness;
    harness.rack().answerText (62, {skins.path ("red.z2s")});
    enterMasterPage (harness);
    std::vector<std::string> names;
    for (const Text& name : masterPage (harness).skinNames())
        names.push_back (name.toStdString());
    ASSERT_EQ (names.size(), 3u);
    EXPECT_EQ (names[2], "Extra");
    // A directory is read in no fixed order, so the packages are sorted before the comparison. The
    // last name stays out of the sort, as the sub-folder's place at the end is part of the check.
    std::sort (names.begin(), names.end() - 1);
    EXPECT_EQ (names, (std::vector<std::string> {"Blue.z2s", "RED.Z2S", "Extra"}));
    EXPECT_EQ (cells (harness, 12, 43, 8), "RED.Z2S ") << "the current skin, matched without regard to case";

    const auto& listed = masterPage (harness).skinNames();
    const int32_t blue = listed[0] == "Blue.z2s" ? 0 : 1;
    choose (harness, MasterPage::skinItem, blue, 3);
    EXPECT_EQ (settingWrites (harness.rack()), std::vector<std::string> {"setText 62 \"Blue.z2s\""});
}

TEST (MasterPage, ASkinNotInTheListShowsTheFirstEntryAndIsKeptUntilAnotherIsChosen)
{
    SkinFolder skins;
    DisplayHarness harness;
    harness.rack().answerText (62, {skins.path ("Gone.Z2S")});
    enterMasterPage (harness);
    const Text first = masterPage (harness).skinNames()[0];
    EXPECT_EQ (cells (harness, 12, 43, first.characterCount()), first.toStdString());
    selectItem (harness, MasterPage::skinItem, items);
    harness.update();
    EXPECT_TRUE (settingWrites (harness.rack()).empty());
    moveSelectedItem (harness, choicePosition (2, 3));
    EXPECT_EQ (settingWrites (harness.rack()), std::vector<std::string> {"setText 62 \"Extra\""});
}

TEST (MasterPage, TheButtonsSaveTheSetupAndOpenTheAboutAndTestPages)
{
    DisplayHarness harness;
    enterMasterPage (harness);
    harness.click (57, 1);
    harness.update();
    EXPECT_EQ (settingWrites (harness.rack()), std::vector<std::string> {"doCommand 79"});
    EXPECT_EQ (harness.rack().rackLockPasses(), 1);
    harness.click (40, 1);
    harness.update();
    EXPECT_EQ (harness.server().nextMode(), DisplayMode::about);

    DisplayHarness test;
    enterMasterPage (test);
    test.click (55, 2);
    test.update();
    EXPECT_EQ (test.server().nextMode(), DisplayMode::test);
}

TEST (MasterPage, TheVersionRowShowsTheEnginesVersionAndTheBuildTag)
{
    DisplayHarness harness;
    harness.rack().answerText (47, {"1.4.006"});
    enterMasterPage (harness);
    const Text tag = displayBuildTag();
    EXPECT_EQ (tag.at (0), '(');
    EXPECT_EQ (tag.at (tag.characterCount() - 1), ')');
    // The version text takes columns 0 to 20, so a tag of 19 cells ends at column 21 + 18 = 39,
    // and the ABOUT button is clicked at column 40.
    EXPECT_LE (tag.characterCount(), 19) << "the tag ends before the ABOUT button";
    EXPECT_EQ (cells (harness, 1, 0, 21 + tag.characterCount()), std::string ("VERSION:     1.4.006 ").append (tag.view()));
}

} // namespace master_page_test
