// Looking at an edit page changes nothing: entering, drawing and leaving
// write no property, whatever the program holds (values beyond the fields'
// bounds, texts the lists do not know, times that do not round-trip through
// milliseconds, a smoothing curve the engines refuse). And hostile property
// answers neither crash a page nor make it write.
#include "display/pages/ModuleFieldSet.h"
#include "tests/display/pages/PageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace page_viewing_test
{

using page_test_support::chooseEntry;
using page_test_support::enterPage;
using page_test_support::pageWrites;
using page_test_support::setNumberOf;
using page_test_support::visitAgain;

// A program whose values the pages cannot all show as they are.
void scriptAwkwardProgram (FakeRack& rack)
{
    rack.engine (0).sampleRate = 44100;
    // Memory page.
    rack.answerInt (67, {1207});
    rack.answerText (56, {"Grand Piano"});
    rack.answerBool (58, {true});
    rack.answerText (76, {"Grand Piano_01"});
    rack.answerText (167, {"0"});
    // Global page.
    rack.answerDouble (0, {0.0});         // a silent pad: below the field's -40 dB
    rack.answerDouble (1, {0.1234});
    rack.answerLong (10, {500000});       // 500 ms: shown as 200
    rack.answerBool (11, {true});
    rack.answerDouble (14, {40.0});       // no such curve
    rack.answerDouble (8, {2.5});         // above 100 %
    rack.answerText (9, {"UNKNOWN"});
    rack.answerLong (7, {50000});
    rack.answerDouble (19, {10000.0});    // the lookahead lies beyond its limit
    rack.answerDouble (12, {0.0});        // below -192.5 dB
    rack.answerText (39, {" lfo1 "});
    rack.answerDouble (193, {0.1234});
    // LFOs.
    rack.answerDouble (94, {0.01});
    rack.answerDouble (95, {20.0});
    rack.answerDouble (96, {0.05});       // a position whose way through the bipolar range rounds
    rack.answerDouble (97, {30.0});
    rack.answerDouble (92, {5.0});
    rack.answerDouble (93, {400.0});
    rack.answerText (89, {"MYSOURCE"});
    rack.answerText (90, {"Wobble"});
    // Formula modules and PRMs.
    rack.answerBool (108, {true});
    rack.answerDouble (106, {0.3});
    rack.answerText (111, {"NOSUCH"});
    rack.answerText (103, {"a^b^c"});
    rack.answerText (204, {"a^b^c"});
    rack.answerText (210, {"NOSUCH"});
    rack.answerBool (207, {true});
    rack.answerDouble (209, {0.25});
    rack.answerText (197, {"12"});
    rack.answerBool (196, {true}, 3);
    rack.answerDouble (215, {1e300});
    // Envelope followers: 997 microseconds (what 44 samples at 44.1 kHz
    // answer), shown as 1 ms; 10 microseconds, below the field's 1 ms.
    rack.answerShort (112, {40});
    rack.answerLong (114, {997});
    rack.answerLong (115, {10});
    rack.answerLong (118, {300000});
    rack.answerText (116, {"0.5000000000"});
    rack.answerDouble (113, {1.5});
    rack.answerDouble (259, {9000.0});
    rack.answerInt (260, {3});
    // Envelopes.
    rack.answerDouble (134, {0.7});
    rack.answerDouble (134, {-1.0}, 0, 0);
    rack.answerLong (137, {44});
    rack.answerShort (138, {12});
    rack.answerDouble (135, {2.0});
    rack.answerText (139, {"ZZ"});
    // Dynamics.
    rack.answerShort (129, {1});
    rack.answerShort (130, {11});
    rack.answerDouble (131, {80.0});
    rack.answerDouble (132, {-5.0});
    rack.answerText (126, {"FOO"});
}

class ViewingAPage : public testing::TestWithParam<int16_t>
{
};

TEST_P (ViewingAPage, WritesNothing)
{
    const int16_t mode = GetParam();
    DisplayHarness harness;
    scriptAwkwardProgram (harness.rack());
    harness.leaveBoot(); // the program page's entry clears the selection
    harness.server().selectedControl = 3; // for the parameter page
    harness.server().enterMode (mode);
    harness.update();
    harness.rack().clearWrites();
    for (int32_t visit = 0; visit < 3; ++visit)
    {
        harness.update();
        harness.update();
        visitAgain (harness, mode);
    }
    EXPECT_TRUE (pageWrites (harness.rack()).empty()) << pageWrites (harness.rack()).front();
    EXPECT_EQ (harness.server().nextMode(), mode);
}

INSTANTIATE_TEST_SUITE_P (EditPages, ViewingAPage,
                          testing::Values (DisplayMode::memory, DisplayMode::lfos, DisplayMode::global, DisplayMode::funs,
                                           DisplayMode::evfs, DisplayMode::envs, DisplayMode::dyns, DisplayMode::prms,
                                           DisplayMode::parameter));

// A page entered by a soft key with the pointer still held: the list's
// first field drags from the pointer, which has not moved.
TEST (ViewingAPage, EnteredByASoftKeyWithThePointerHeldWritesNothing)
{
    const std::pair<int32_t, int16_t> keys[] = {{1, DisplayMode::prms}, {2, DisplayMode::global}, {3, DisplayMode::lfos},
                                                {4, DisplayMode::funs}};
    for (const auto& [slot, mode] : keys)
    {
        SCOPED_TRACE (mode);
        DisplayHarness harness;
        scriptAwkwardProgram (harness.rack());
        enterPage (harness, DisplayMode::memory);
        harness.rack().clearWrites();
        harness.pointer (300, 400, true);
        harness.click (slot * 10 + 3, 13);
        harness.update();
        for (int32_t i = 0; i < 3; ++i)
            harness.update();
        EXPECT_EQ (harness.server().currentMode(), mode);
        EXPECT_TRUE (harness.server().pointerHeld);
        EXPECT_TRUE (pageWrites (harness.rack()).empty());
    }
}

TEST (ViewingAPage, AnUnknownSourceAndAShortAttackSurviveTenVisits)
{
    DisplayHarness harness;
    scriptAwkwardProgram (harness.rack());
    enterPage (harness, DisplayMode::evfs);
    harness.rack().clearWrites();
    for (int32_t visit = 0; visit < 10; ++visit)
        visitAgain (harness, DisplayMode::evfs);
    EXPECT_TRUE (pageWrites (harness.rack()).empty());

    // An edit writes every setting: a source text the list lacks goes back
    // as it was; a time goes back as the whole milliseconds it shows.
    chooseEntry (harness, 0, 13, 1, 34); // the detector: "RMS"
    EXPECT_EQ (harness.rack().writesOf ("setText", 116).at (0).text, "0.5000000000");
    EXPECT_EQ (harness.rack().writesOf ("setLong", 114).at (0).number, 1000.0);
    EXPECT_EQ (harness.rack().writesOf ("setShort", 112).at (0).number, 1.0);
}

TEST (ViewingAPage, TextsTheListsDoNotKnowAreKeptUntilTheUserChangesThem)
{
    {
        DisplayHarness harness; // FUN 1: A the constant 0.3, B "NOSUCH", formula "a^b^c"
        scriptAwkwardProgram (harness.rack());
        enterPage (harness, DisplayMode::funs);
        EXPECT_EQ (harness.row (2).substr (22, 7), "OFF    ");
        harness.rack().clearWrites();
        setNumberOf (harness, 0, 24, 0.75);
        EXPECT_EQ (pageWrites (harness.rack()),
                   (std::vector<std::string> {"setText 104 (0,0) \"0.5\"", "setText 105 (0,0) \"NOSUCH\"", "setText 103 (0,0) \"a^b^c\""}));
        harness.rack().clearWrites();
        chooseEntry (harness, 2, 24, 3, static_cast<int32_t> (harness.server().funFormulaKeys().size()));
        EXPECT_EQ (harness.rack().writesOf ("setText", 103).at (0).text, harness.server().funFormulaKeys()[3].toStdString());
    }
    {
        DisplayHarness harness; // PRM 4: A "NOSUCH", B the constant 0.25, formula "a^b^c"
        scriptAwkwardProgram (harness.rack());
        harness.leaveBoot(); // the program page's entry clears the selection
        harness.server().selectedControl = 3;
        harness.server().enterMode (DisplayMode::parameter);
        harness.update();
        harness.rack().clearWrites();
        setNumberOf (harness, 3, 4, 0.25); // input B: -0.5
        EXPECT_EQ (pageWrites (harness.rack()),
                   (std::vector<std::string> {"setText 210 (3,0) \"NOSUCH\"", "setText 211 (3,0) \"-0.5\"", "setText 204 (3,0) \"a^b^c\""}));
    }
}

TEST (ViewingAPage, ARefusingEngineCausesNoReloadUntilTheUserChangesTheCurve)
{
    DisplayHarness::Options options;
    options.engines = 2;
    DisplayHarness harness (options);
    harness.rack().engine (1).boolAnswers[14] = false; // this engine cannot take the curve
    harness.rack().answerDouble (14, {2.0});
    enterPage (harness, DisplayMode::global);
    for (int32_t visit = 0; visit < 5; ++visit)
        visitAgain (harness, DisplayMode::global);
    EXPECT_TRUE (harness.rack().writesOf ("getEngineBool", 14).empty());
    EXPECT_TRUE (harness.rack().writesOf ("doCommand", 225).empty());
    EXPECT_EQ (harness.server().nextMode(), DisplayMode::global);

    chooseEntry (harness, 4, 27, 5, 32);
    EXPECT_EQ (harness.rack().writesOf ("getEngineBool", 14).size(), 2u);
    EXPECT_EQ (harness.rack().writesOf ("doCommand", 225).size(), 1u);
    EXPECT_EQ (harness.server().nextMode(), DisplayMode::batch);
}

// Every id answers the worst of its type: NaN and infinite numbers, the
// ends of the integer ranges, long texts of every byte, flags that flip.
void scriptHostileAnswers (FakeRack& rack)
{
    std::string wild;
    for (int32_t i = 0; i < 5000; ++i)
        wild += static_cast<char> (1 + i % 255);
    std::vector<bool> flipping;
    for (int32_t i = 0; i < 400; ++i)
        flipping.push_back (i % 2 == 0);
    for (PropertyId id = 0; id <= 298; ++id)
    {
        if (id == 41 || id == 46)
            continue; // the harness's boot answers
        rack.answerDouble (id, {std::nan (""), std::numeric_limits<double>::infinity(), -1e308});
        rack.answerLong (id, {INT32_MIN, INT32_MAX});
        rack.answerInt (id, {INT32_MAX, INT32_MIN});
        rack.answerShort (id, {INT16_MIN, INT16_MAX});
        rack.answerText (id, {wild, "", "<"});
        rack.answerBool (id, flipping);
    }
}

TEST (ViewingAPage, HostileAnswersNeitherCrashNorWrite)
{
    for (const int16_t mode : {DisplayMode::memory, DisplayMode::lfos, DisplayMode::global, DisplayMode::funs, DisplayMode::evfs,
                               DisplayMode::envs, DisplayMode::dyns, DisplayMode::prms, DisplayMode::parameter})
    {
        SCOPED_TRACE (mode);
        DisplayHarness harness;
        harness.leaveBoot();
        scriptHostileAnswers (harness.rack());
        harness.server().selectedControl = -7; // no PRM: the parameter page shows nothing
        harness.server().enterMode (mode);
        harness.rack().clearWrites();
        for (int32_t i = 0; i < 4; ++i)
            harness.update();
        EXPECT_TRUE (pageWrites (harness.rack()).empty());
        EXPECT_EQ (harness.server().currentMode(), mode);
        for (int32_t row = 0; row < 17; ++row)
            EXPECT_EQ (harness.row (row).size(), 58u);
    }
}

} // namespace page_viewing_test
