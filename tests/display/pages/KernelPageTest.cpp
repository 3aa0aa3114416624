// The kernel page: the group rows for any kernel count, the buttons that
// move a group between the domains, the group values written to every
// kernel of the group, the reload and save jobs, and nothing written by
// viewing the page.
#include "display/DisplayServer.h"
#include "display/pages/KernelPage.h"
#include "tests/display/pages/PageTestSupport.h"
#include "tests/display/support/DisplayHarness.h"

#include <gtest/gtest.h>

#include <array>

namespace kernel_page_test
{

using namespace page_test_support;

constexpr int32_t items = KernelPage::itemCount;

void enterKernelPage (DisplayHarness& harness)
{
    harness.leaveBoot();
    harness.server().enterMode (DisplayMode::kernel);
    harness.update();
    harness.update();
    harness.rack().clearWrites();
}

// A row's count texts and button: columns 8 to 10, 23, 26 to 28.
std::string groupCells (DisplayHarness& harness, int32_t row)
{
    return cells (harness, row, 8, 3) + "|" + cells (harness, row, 23, 1) + "|" + cells (harness, row, 26, 3);
}

TEST (KernelPage, TheGroupRowsCountTheirKernels)
{
    struct Case
    {
        int16_t kernels;
        bool evenTimeDomain;
        const char* even;
        const char* odd;
    };
    const Case cases[] {
        {5, true, "(2)|>|   ", "   |<|(2)"},
        {4, false, "   |<|(2)", "   |<|(1)"},
        {2, true, "(1)|>|   ", "   | |   "},
        {1, true, "   | |   ", "   | |   "},
        {0, true, "   | |   ", "   | |   "},
        {-3, true, "   | |   ", "   | |   "},
    };
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        harness.rack().answerShort (75, {c.kernels});
        harness.rack().answerBool (162, {c.evenTimeDomain}, 1, 0);
        enterKernelPage (harness);
        EXPECT_EQ (groupCells (harness, 6), c.even) << c.kernels;
        EXPECT_EQ (groupCells (harness, 7), c.odd) << c.kernels;
    }
}

TEST (KernelPage, TheCleanRowCountsTheSmoothSlotAndCannotMoveAHybridProgram)
{
    struct Case
    {
        bool hybrid;
        int16_t smoothSlot;
        bool timeDomain;
        const char* clean;
    };
    for (const Case& c : {Case {false, -1, true, "(1)|>|   "}, Case {false, 3, false, "   |<|(2)"}, Case {true, 3, true, "(1)| |(1)"}})
    {
        DisplayHarness harness;
        harness.rack().answerBool (27, {c.hybrid});
        harness.rack().answerShort (74, {c.smoothSlot});
        harness.rack().answerBool (162, {c.timeDomain}, 0, 0);
        enterKernelPage (harness);
        EXPECT_EQ (groupCells (harness, 5), c.clean);
        harness.click (23, 5);
        harness.update();
        EXPECT_EQ (harness.rack().writesOf ("setBool", 165).size(), c.hybrid ? 0u : 1u);
    }
}

TEST (KernelPage, TheGroupButtonsMoveEveryKernelOfTheirGroupThenRestartTheOptimisation)
{
    struct Case
    {
        int16_t kernels;
        int32_t row;
        bool timeDomain;
        std::vector<std::string> writes;
    };
    const Case cases[] {
        {6, 6, true, {"setBool 165 (1,0) 1", "setBool 165 (3,0) 1", "setBool 165 (5,0) 1", "setShort 50 -1"}},
        {6, 7, false, {"setBool 165 (2,0) 0", "setBool 165 (4,0) 0", "setShort 50 -1"}},
        {5, 7, true, {"setBool 165 (2,0) 1", "setBool 165 (4,0) 1", "setShort 50 -1"}},
        {5, 5, true, {"setBool 165 (0,0) 1", "setShort 50 -1"}},
    };
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        harness.rack().answerShort (75, {c.kernels});
        harness.rack().answerBool (162, {c.timeDomain}, c.row - 5, 0);
        enterKernelPage (harness);
        harness.click (23, c.row);
        harness.update();
        EXPECT_EQ (settingWrites (harness.rack()), c.writes) << c.kernels << " row " << c.row;
    }
}

TEST (KernelPage, AGroupValueIsWrittenToEveryKernelOfTheGroup)
{
    struct Case
    {
        int32_t item;
        double limitMicros;
        double wantedMs;
        std::vector<std::string> writes;
    };
    const Case cases[] {
        {2, 20000, 5.0, {"setDouble 161 (1,0) 5000", "setDouble 161 (3,0) 5000", "setDouble 161 (5,0) 5000"}},
        {6, 400000, 100.0, {"setDouble 161 (2,1) 100000", "setDouble 161 (4,1) 100000"}},
        {7, 50000, 12.5, {"setDouble 150 (0,0) 12500"}},
        {1, 20000, 2.0, {"setDouble 161 (0,0) 2000"}},
    };
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        harness.rack().answerShort (75, {6});
        harness.rack().answerDouble (160, {c.limitMicros});
        harness.rack().answerDouble (151, {c.limitMicros});
        // A time-domain length is there to edit while its group runs in the time domain.
        const bool timeDomainItem = c.item >= 1 && c.item <= 3;
        harness.rack().answerBool (162, {timeDomainItem}, (c.item - 1) % 3, 0);
        enterKernelPage (harness);
        selectItem (harness, c.item, items);
        moveSelectedItem (harness, c.wantedMs * 1000.0 / c.limitMicros);
        EXPECT_EQ (settingWrites (harness.rack()), c.writes) << c.item;
    }
}

TEST (KernelPage, TheFieldsShowTheFirstKernelOfEachGroup)
{
    DisplayHarness harness;
    harness.rack().answerShort (75, {6});
    harness.rack().answerBool (162, {true}, 1, 0);
    harness.rack().answerBool (162, {true}, 2, 0);
    harness.rack().answerDouble (160, {20000.0});
    harness.rack().answerDouble (161, {7000.0}, 1, 0);
    harness.rack().answerDouble (161, {9000.0}, 3, 0); // kernel 3 differs: not shown
    harness.rack().answerDouble (161, {3500.0}, 2, 0);
    enterKernelPage (harness);
    EXPECT_EQ (cells (harness, 6, 13, 8), "7.0 ms  ");
    EXPECT_EQ (cells (harness, 7, 13, 8), "3.5 ms  ");
}

// The values a row shows, trimmed: time-domain length, frequency-domain
// length and fade (columns 13, 31 and 42, each its width and " ms").
std::string rowValues (DisplayHarness& harness, int32_t row)
{
    const auto trimmed = [] (std::string text) {
        text.erase (text.find_last_not_of (' ') + 1);
        return text;
    };
    return trimmed (cells (harness, row, 13, 8)) + "|" + trimmed (cells (harness, row, 31, 9)) + "|"
           + trimmed (cells (harness, row, 42, 9));
}

// Each group's values: time-domain length (g + 1) ms, frequency-domain
// length (g + 1) x 100 ms, fade (g + 1) x 10 ms.
void answerGroupValues (FakeRack& rack)
{
    rack.answerDouble (160, {2000000.0});
    rack.answerDouble (151, {500000.0});
    for (int32_t g = 0; g < 3; ++g)
    {
        rack.answerDouble (161, {(g + 1) * 1000.0}, g, 0);
        rack.answerDouble (161, {(g + 1) * 100000.0}, g, 1);
        rack.answerDouble (150, {(g + 1) * 10000.0}, g, 0);
    }
}

// A group in the time domain plays its time-domain length and no more; one
// in the frequency domain plays its frequency-domain length with its fade;
// the clean kernel of a hybrid program plays its head in the time domain
// and the rest, with the fade, in the frequency domain. What does not act
// is not shown, nor anything of a group without kernels.
TEST (KernelPage, ARowShowsOnlyTheValuesThatActOnWhatPlays)
{
    struct Case
    {
        bool hybrid;
        int16_t kernels;
        std::array<bool, 3> timeDomain; // CLEAN, EVEN, ODD
        std::array<const char*, 3> rows;
    };
    const Case cases[] {
        {false, 5, {false, true, false}, {"|100.0 ms|10.0 ms", "2.0 ms||", "|300.0 ms|30.0 ms"}},
        {false, 2, {true, false, true}, {"1.0 ms||", "|200.0 ms|20.0 ms", "||"}},
        {true, 1, {true, false, false}, {"1.0 ms|100.0 ms|10.0 ms", "||", "||"}},
        {true, 3, {false, true, true}, {"1.0 ms|100.0 ms|10.0 ms", "2.0 ms||", "3.0 ms||"}},
    };
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        harness.rack().answerBool (27, {c.hybrid});
        harness.rack().answerShort (75, {c.kernels});
        for (int32_t g = 0; g < 3; ++g)
            harness.rack().answerBool (162, {c.timeDomain[static_cast<size_t> (g)]}, g, 0);
        answerGroupValues (harness.rack());
        enterKernelPage (harness);
        for (int32_t g = 0; g < 3; ++g)
            EXPECT_EQ (rowValues (harness, 5 + g), c.rows[static_cast<size_t> (g)]) << "kernels " << c.kernels << " row " << g;
    }
}

// "<" moves CLEAN to the time domain: from the next update the row shows
// the time-domain length the engines now play (read anew, not the one of
// the page's entry) and no longer the frequency-domain length. A field that
// is not shown takes no click, and a value moved into it through the host's
// knobs writes nothing.
TEST (KernelPage, AGroupMovedShowsTheLengthThatNowPlays)
{
    DisplayHarness harness;
    harness.rack().answerShort (75, {1});
    harness.rack().answerBool (162, {false}, 0, 0);
    answerGroupValues (harness.rack());
    enterKernelPage (harness);
    EXPECT_EQ (rowValues (harness, 5), "|100.0 ms|10.0 ms");

    harness.click (14, 5); // on the hidden time-domain length
    harness.update();
    EXPECT_EQ (harness.server().selector().selectedIndex(), 0);

    harness.click (23, 5);
    harness.update();
    EXPECT_EQ (settingWrites (harness.rack()), (std::vector<std::string> {"setBool 165 (0,0) 0", "setShort 50 -1"}));
    harness.rack().answerBool (162, {true}, 0, 0);
    harness.rack().answerDouble (161, {4000.0}, 0, 0);
    harness.update();
    EXPECT_EQ (rowValues (harness, 5), "4.0 ms||");

    harness.rack().clearWrites();
    selectItem (harness, 4, items); // CLEAN's frequency-domain length, now hidden
    moveSelectedItem (harness, 0.3);
    EXPECT_TRUE (settingWrites (harness.rack()).empty());
    selectItem (harness, 1, items); // CLEAN's time-domain length
    moveSelectedItem (harness, 0.003);
    EXPECT_EQ (settingWrites (harness.rack()), (std::vector<std::string> {"setDouble 161 (0,0) 6000"}));
}

TEST (KernelPage, TheKernelCountOffersAtMostTheTableAndWritesTheProgramsCount)
{
    for (const int16_t inUse : {int16_t (-2), int16_t (0), int16_t (8), int16_t (20), int16_t (35)})
    {
        DisplayHarness harness;
        harness.rack().answerShort (54, {inUse});
        enterKernelPage (harness);
        const int32_t offered = harness.server().selector().itemAt (0)->choiceCount();
        EXPECT_EQ (offered, std::clamp<int32_t> (inUse, 0, 20) + 1) << inUse;
        moveSelectedItem (harness, choicePosition (offered - 1, offered)); // item 0 is selected on entry
        const auto writes = harness.rack().writesOf ("setShort", 55);
        ASSERT_EQ (writes.size(), offered > 1 ? 1u : 0u) << inUse;
        if (offered > 1)
        {
            EXPECT_EQ (writes[0].number, offered - 1);
        }
    }
    DisplayHarness harness;
    harness.rack().answerShort (54, {25});
    enterKernelPage (harness);
    EXPECT_EQ (harness.server().selector().itemAt (0)->choiceText (20).toStdString(), "20(19th)");
}

TEST (KernelPage, TheProcessingSwitchesPostTheirReloadJobs)
{
    struct Case
    {
        int32_t column;
        int32_t row;
        PropertyId flag;
        bool flagWas;
        JobEntries job;
    };
    const Case cases[] {
        {52, 2, 27, false,
         {{"HYBRID", "HYBRID LOADING..."}, {"LOADED", "LOADED:"}, {"LOADING", "LOADING:"}, {"NEWPROGRAM", "12"},
          {"BVFORCEHYBRID", "1"}, {"ACTION", "KERN"}, {"NEXTSTEP", "CHANGEHYBRID"}}},
        {52, 2, 27, true,
         {{"HYBRID", "HYBRID LOADING..."}, {"LOADED", "LOADED:"}, {"LOADING", "LOADING:"}, {"NEWPROGRAM", "12"},
          {"BVFORCEHYBRID", "0"}, {"ACTION", "KERN"}, {"NEXTSTEP", "CHANGEHYBRID"}}},
        {41, 1, 33, false,
         {{"MONO", "MONO LOADING..."}, {"LOADED", "LOADED:"}, {"LOADING", "LOADING:"}, {"NEWPROGRAM", "12"}, {"BVFORCEMONO", "1"},
          {"ACTION", "KERN"}, {"NEXTSTEP", "CHANGEMONO"}}},
        {41, 1, 33, true,
         {{"MONO", "MONO LOADING..."}, {"LOADED", "LOADED:"}, {"LOADING", "LOADING:"}, {"NEWPROGRAM", "12"}, {"BVFORCEMONO", "0"},
          {"ACTION", "KERN"}, {"NEXTSTEP", "CHANGEMONO"}}},
        {44, 2, 0, false, {{"SAVING", "SAVING..."}, {"ACTION", "KERN"}, {"NEXTSTEP", "SAVEPROGRAM"}}},
    };
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        harness.rack().answerInt (67, {12});
        if (c.flag != 0)
            harness.rack().answerBool (c.flag, {c.flagWas});
        enterKernelPage (harness);
        harness.click (c.column, c.row);
        harness.update();
        EXPECT_EQ (postedJob (harness.rack()), c.job) << c.column << "," << c.row << " " << c.flagWas;
        EXPECT_EQ (harness.server().nextMode(), DisplayMode::batch);
    }
}

TEST (KernelPage, EconomyWritesTheNegationAndRestartsTheOptimisation)
{
    DisplayHarness harness;
    harness.rack().answerBool (23, {false});
    enterKernelPage (harness);
    EXPECT_EQ (cells (harness, 1, 50, 8), " ECONO  ");
    harness.click (50, 1);
    harness.update();
    EXPECT_EQ (settingWrites (harness.rack()), (std::vector<std::string> {"setBool 23 1", "setShort 50 -1"}));
}

TEST (KernelPage, EnteringTwiceWritesNothing)
{
    DisplayHarness harness;
    // A count beyond its list and values beyond their bounds: the page used
    // to write the count back clamped to its list.
    harness.rack().answerShort (54, {4});
    harness.rack().answerShort (55, {9});
    harness.rack().answerShort (75, {5});
    harness.rack().answerDouble (160, {10000.0});
    harness.rack().answerDouble (161, {25000.0});
    harness.rack().answerDouble (151, {0.0});
    harness.rack().answerDouble (150, {3000.0});
    enterKernelPage (harness);
    harness.click (35, 13); // MIDI
    harness.update();
    harness.click (15, 13); // KERN
    harness.update();
    harness.update();
    EXPECT_EQ (harness.server().currentMode(), DisplayMode::kernel);
    EXPECT_EQ (settingWrites (harness.rack()), std::vector<std::string>());
}

TEST (KernelPage, AFieldWithoutARangeNeverWrites)
{
    DisplayHarness harness;
    harness.rack().answerShort (75, {5});
    harness.rack().answerBool (162, {true}, 1, 0);
    harness.rack().answerDouble (160, {0.0}); // the bound is 0: a range from 0 to 0
    harness.rack().answerDouble (161, {4000.0});
    enterKernelPage (harness);
    EXPECT_EQ (cells (harness, 6, 13, 8), "4.0 ms  ");
    selectItem (harness, 2, items);
    moveSelectedItem (harness, 0.6);
    EXPECT_TRUE (settingWrites (harness.rack()).empty());
}

} // namespace kernel_page_test
