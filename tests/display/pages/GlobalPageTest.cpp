// The global page: pads in dB written as factors, the rate pair, the
// smoothing request with its reload, and the mix controls' two paths.
#include "tests/display/pages/PageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace global_page_test
{

using page_test_support::chooseEntry;
using page_test_support::enterPage;
using page_test_support::moveField;
using page_test_support::pageWrites;

// Counts every selectable field of the page. The indexes below are positions in that order, so a
// field added or removed on the page shifts them and the knob positions worked out from them.
constexpr int32_t fieldCount = 27;
constexpr int32_t padInField = 0;
constexpr int32_t rateField = 2;
constexpr int32_t rateSwitchField = 3;
constexpr int32_t smoothingField = 4;
// The switch and the value of the same mix lie 8 indexes apart: MIX3 has its switch at 10 + 2 = 12
// and its value at 18 + 2 = 20.
constexpr int32_t firstMixSwitch = 10;
constexpr int32_t firstMixValue = 18;
constexpr int32_t smoothingCurves = 32;

TEST (GlobalPage, APadInDecibelsIsWrittenAsAFactor)
{
    DisplayHarness harness;
    harness.rack().answerDouble (0, {1.0});
    enterPage (harness, DisplayMode::global);
    harness.rack().clearWrites();
    moveField (harness, padInField, fieldCount, 34.0 / 80.0); // -40 + 80 x 0.425 = -6 dB
    const std::vector<FakeRack::Write> writes = harness.rack().writesOf ("setDouble", 0);
    // The total is checked as well as the writes to property 0, so a stray write to another
    // property fails the test.
    ASSERT_EQ (pageWrites (harness.rack()).size(), 1u);
    ASSERT_EQ (writes.size(), 1u);
    EXPECT_NEAR (writes[0].number, 0.50118723362727224, 1e-12); // 10^(-6/20)
}

// The switch decides whether the rate belongs to the program. Turning it on must write the flag
// first and then the rate on show, while turning it off writes the flag alone.
TEST (GlobalPage, TheRateSwitchWritesTheFlagAndTheRateItShows)
{
    struct Case
    {
        bool wasOn;
        std::vector<std::string> writes;
        std::string shown; // after the write, the rate property as the engine reports it
    };
    const Case cases[] = {
        {true, {"setBool 11 0"}, "10.00 ms"},                    // the program's rate is dropped: the setup's shows
        {false, {"setBool 11 1", "setLong 10 2000"}, "10.00 ms"}, // the program takes the shown 2 ms
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.wasOn);
        DisplayHarness harness;
        harness.rack().answerBool (11, {c.wasOn});
        // The property holds microseconds and the field shows milliseconds, so 2000 reads as 2.000
        // ms.
        harness.rack().answerLong (10, {2000});
        enterPage (harness, DisplayMode::global);
        EXPECT_EQ (harness.row (3).substr (10, 8), "2.000 ms");
        harness.rack().clearWrites();
        // The first knob selects a field by the middle of its share of the range, here 3.5 / 27.
        // The two knobs are turned by hand, without moveField, because the engine's answer has to
        // change between selecting and moving.
        harness.knob (0, unitToBipolar ((rateSwitchField + 0.5) / fieldCount));
        harness.update();
        harness.rack().answerLong (10, {10000}); // what the engine reports after the write
        // The second knob sets the value: 0.25 falls in the lower half, which is off, and 0.75 in
        // the upper half, which is on.
        harness.knob (1, unitToBipolar (c.wasOn ? 0.25 : 0.75));
        harness.update();
        EXPECT_EQ (pageWrites (harness.rack()), c.writes);
        EXPECT_EQ (harness.server().selector().itemAt (rateField)->value(), 10.0); // read back in the same update
        harness.rack().clearWrites();
        harness.update();
        EXPECT_EQ (harness.row (3).substr (10, 8), c.shown);
        EXPECT_TRUE (pageWrites (harness.rack()).empty()); // the reload is no change of the user's
    }
}

// Property 57 moves only the lower bound, to 0.046 ms when set and 0.25 ms when not. The upper
// bound stays at 200 ms in both cases.
TEST (GlobalPage, TheRateFieldsBoundsFollowTheSetupFlagUp)
{
    for (const auto& [up, lowest] : {std::pair {true, 0.046}, std::pair {false, 0.25}})
    {
        DisplayHarness harness;
        harness.rack().answerBool (57, {up});
        harness.rack().answerLong (10, {500000}); // 500 ms: shown as the highest, 200
        enterPage (harness, DisplayMode::global);
        const CountedRef<LcdValueField> rate = harness.server().selector().itemAt (rateField);
        EXPECT_EQ (rate->minimum(), lowest);
        EXPECT_EQ (rate->maximum(), 200.0);
        EXPECT_EQ (rate->value(), 200.0);
    }
}

TEST (GlobalPage, TheProgramIsReloadedOnlyWhenAnEngineRefusesTheSmoothing)
{
    struct Case
    {
        // Both lists need one entry per engine, as the length of this one sets how many engines
        // the rack has.
        std::vector<bool> takes; // per engine
        std::vector<bool> dead;
        bool reloads;
    };
    const Case cases[] = {
        {{true, true}, {false, false}, false},
        {{true, false}, {false, false}, true},
        {{true, false, true}, {false, true, false}, false}, // a dead engine is not asked
    };
    for (const Case& c : cases)
    {
        DisplayHarness::Options options;
        options.engines = static_cast<int32_t> (c.takes.size());
        DisplayHarness harness (options);
        for (size_t e = 0; e < c.takes.size(); ++e)
        {
            // Each engine gets its own answer to the request, so that one can refuse while the
            // others accept.
            harness.rack().engine (static_cast<int32_t> (e)).boolAnswers[14] = c.takes[e];
            harness.rack().engine (static_cast<int32_t> (e)).dead = c.dead[e];
        }
        harness.rack().answerDouble (14, {3.0}); // "CUBIC"
        harness.rack().answerInt (67, {1207});
        enterPage (harness, DisplayMode::global);
        EXPECT_EQ (harness.row (5).substr (10, 8), "CUBIC   ");
        harness.rack().clearWrites();
        chooseEntry (harness, smoothingField, fieldCount, 0, smoothingCurves); // "OFF": smoothing -1

        // The choice reaches the engines as a question to each living one in turn, and no other
        // write is expected when all of them accept.
        std::vector<std::string> expected;
        for (size_t e = 0; e < c.takes.size(); ++e)
            if (! c.dead[e])
                expected.push_back ("getEngineBool e" + std::to_string (e) + " 14 (-1,0) 0");
        // One refusal is enough to post the load of the current program, 1207. The command comes
        // first, then each entry as its key followed by its value.
        if (c.reloads)
        {
            expected.push_back ("doCommand 225");
            for (const auto& [key, value] : {std::pair {"LOADED", "LOADED:"}, std::pair {"LOADING", "LOADING:"}, std::pair {"NEWPROGRAM", "1207"},
                                             std::pair {"ACTION", "GLOB"}, std::pair {"NEXTSTEP", "READPROGRAM"}})
            {
                expected.push_back (std::string ("setText 223 \"") + key + '"');
                expected.push_back (std::string ("setText 224 \"") + value + '"');
            }
        }
        EXPECT_EQ (pageWrites (harness.rack()), expected);
        EXPECT_EQ (harness.server().nextMode(), c.reloads ? DisplayMode::batch : DisplayMode::global);
    }
}

// Property 192 holds a mix's switch. It selects where the value is written: 191 when on, 189 when
// off, with the mix's index, 2 for MIX3, in both cases.
TEST (GlobalPage, AMixValueGoesToThePathItsSwitchChooses)
{
    for (const auto& [switchedOn, id] : {std::pair {true, 191}, std::pair {false, 189}})
    {
        DisplayHarness harness;
        harness.rack().answerBool (192, {switchedOn}, 2);
        enterPage (harness, DisplayMode::global);
        EXPECT_EQ (harness.row (8).substr (18, 3), switchedOn ? "ON " : "OFF");
        harness.rack().clearWrites();
        // The field runs from -1 to 1, so the position 0.75 is -1 + 2 x 0.75 = 0.5.
        moveField (harness, firstMixValue + 2, fieldCount, 0.75); // MIX3's value: 0.5
        EXPECT_EQ (pageWrites (harness.rack()), (std::vector<std::string> {"setDouble " + std::to_string (id) + " (2,0) 0.5"}));
    }
    // Switching writes the value along, to the path just chosen.
    DisplayHarness harness;
    harness.rack().answerDouble (193, {0.75}, 4); // MIX5 at 0.5
    enterPage (harness, DisplayMode::global);
    harness.rack().clearWrites();
    // Entry 1 of 2 is "ON". The only write expected is the value of MIX5 to property 191, under
    // index 4.
    chooseEntry (harness, firstMixSwitch + 4, fieldCount, 1, 2);
    EXPECT_EQ (pageWrites (harness.rack()), (std::vector<std::string> {"setDouble 191 (4,0) 0.5"}));
}

} // namespace global_page_test
