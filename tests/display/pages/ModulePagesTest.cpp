// The modulation module pages: what a change writes, in which order, and
// what the pages show of the modules.
#include "display/pages/ModuleFieldSet.h"
#include "tests/display/pages/PageTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace module_pages_test
{

using page_test_support::chooseEntry;
using page_test_support::enterPage;
using page_test_support::moveField;
using page_test_support::pageWrites;
using page_test_support::setNumberOf;
using page_test_support::visitAgain;

// The knob helpers select field i by turning knob 0 to (i + 0.5) / count, so a count that differs
// from the page's real number of fields can land on a neighbouring field. The LFO, FUN and
// dynamics pages index their fields in strides of 7, 3 and 7 per module; the follower and envelope
// pages hold one chosen module's fields.
constexpr int32_t lfoFields = 28;
constexpr int32_t funFields = 24;
constexpr int32_t evfFields = 13;
constexpr int32_t envFields = 18;
constexpr int32_t dynFields = 14;

// The page's writes as "operation id (first,second)", without values.
std::vector<std::string> operations (const FakeRack& rack)
{
    std::vector<std::string> described;
    for (const FakeRack::Write& write : rack.writes())
    {
        // Turning the knobs also causes host parameter pushes and control bank switches, which
        // would otherwise mix into the order the tests compare.
        if ((write.operation == "setDouble" && write.id == hostParameterWriteId) || write.operation == "selectControlBank")
            continue;
        std::ostringstream line;
        line << write.operation << ' ' << write.id << " (" << write.first << ',' << write.second << ')';
        described.push_back (line.str());
    }
    return described;
}

// Puts a key in the quotes that a described setText write has around its text.
std::string quoted (const Text& text)
{
    std::ostringstream line;
    line << '"' << text.text() << '"';
    return line.str();
}

// ---- LFOs ----

TEST (LfoPage, ChangingOneShapeWritesOnlyThatShape)
{
    DisplayHarness harness;
    enterPage (harness, DisplayMode::lfos);
    harness.rack().clearWrites();
    const std::vector<Text>& shapes = harness.server().lfoShapeKeys();
    // An assertion that ends the test, because shapes[2] is read below.
    ASSERT_GT (shapes.size(), 2u);
    // Field 7 x 1 + 4 = 11, so knob 0 goes to 11.5 / 28. Entry 2 is likewise aimed at the middle
    // of its share of knob 1's way, where rounding cannot tip it into a neighbour.
    chooseEntry (harness, 7 * 1 + 4, lfoFields, 2, static_cast<int32_t> (shapes.size())); // LFO 2's shape
    // The first index counts LFOs from zero, so LFO 2 is 1. The exact list also proves that no
    // other setting of the LFO is written along.
    EXPECT_EQ (pageWrites (harness.rack()), (std::vector<std::string> {"setText 90 (1,0) " + quoted (shapes[2])}));
    EXPECT_EQ (harness.row (5).substr (35, 6), shapes[2].toStdString().substr (0, 6));
}

TEST (LfoPage, BothRateFieldsShowWhatTheEngineReportsAfterARateWrite)
{
    DisplayHarness harness;
    // 94 and 95 are the ends of the rate range, 96 and 97 the lower and upper rate. The lower rate
    // starts at 3 Hz so that an upper rate of 2.5 Hz passes below it.
    harness.rack().answerDouble (94, {0.01});
    harness.rack().answerDouble (95, {20.0});
    harness.rack().answerDouble (96, {3.0});
    harness.rack().answerDouble (97, {4.0});
    enterPage (harness, DisplayMode::lfos);
    harness.rack().clearWrites();

    // 1.5 / 28 is the middle of field 1's share, (1 + 0.5) / 28.
    harness.knob (0, unitToBipolar (1.5 / lfoFields)); // LFO 1's upper rate
    harness.update();
    // Lowering the upper rate below the lower one moves the lower one along.
    harness.rack().answerDouble (96, {2.5}, 0);
    // Both answers are scripted before the knob turns, so that a read following the write within
    // the same update already finds the moved rates.
    harness.rack().answerDouble (97, {2.5}, 0);
    // The field is linear over 0.01 to 20 Hz: (2.5 - 0.01) / 19.99 is the unit position of 2.5 Hz.
    harness.knob (1, unitToBipolar ((2.5 - 0.01) / 19.99));
    harness.update();
    const std::vector<FakeRack::Write> writes = harness.rack().writesOf ("setDouble", 99);
    ASSERT_EQ (writes.size(), 1u);
    // The rate has passed through the bipolar knob range and back, so it is compared with a
    // tolerance.
    EXPECT_NEAR (writes[0].number, 2.5, 1e-9);
    // The page writes the upper rate alone and leaves moving the lower one to the engine.
    EXPECT_EQ (operations (harness.rack()), (std::vector<std::string> {"setDouble 99 (0,0)"}));

    // The fields took the values the engine reported after the write (drawn
    // from the next update on), and they are no change of the user's.
    harness.rack().clearWrites();
    harness.update();
    EXPECT_EQ (harness.row (4).substr (4, 16), "2.50 Hz  2.50 Hz");
    harness.update();
    // Values taken over from the engine must not count as edits, or the page would write them back
    // here.
    EXPECT_TRUE (pageWrites (harness.rack()).empty());
}

// ---- FUNs ----

TEST (FunPage, ConstantInputsShowTheirLevelSourcesABlank)
{
    struct Case
    {
        double constant;
        std::string shown; // 8 cells
    };
    // The level is that of the constant mapped from -1..1 to 0..1, in dB: 0.0 becomes 0.5, about
    // -6.0; -0.5 becomes 0.25, about -12.0; 1.0 stays 1, which is 0.0. -1.0 becomes 0, which has
    // no finite level, and shows as -192.6.
    const Case cases[] = {{0.0, "(-6.0)  "}, {1.0, "( 0.0)  "}, {-1.0, "(-192.6)"}, {-0.5, "(-12.0) "}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.constant);
        DisplayHarness harness;
        // 108 and 109 tell whether inputs A and B are constants. A takes its number from 106, B
        // its source name from 111.
        harness.rack().answerBool (108, {true}, 0);
        harness.rack().answerDouble (106, {c.constant}, 0);
        harness.rack().answerBool (109, {false}, 0);
        harness.rack().answerText (111, {"LFO1"}, 0);
        enterPage (harness, DisplayMode::funs);
        EXPECT_EQ (harness.row (2).substr (13, 8), c.shown);
        // These are the cells of B's level, which stay blank because a source has no fixed level.
        EXPECT_EQ (harness.row (2).substr (31, 8), std::string (8, ' '));
        EXPECT_EQ (harness.row (2).substr (22, 7), "LFO1   ");
    }
}

TEST (FunPage, AChangeWritesBothInputsAndTheFormula)
{
    DisplayHarness harness;
    harness.rack().answerBool (108, {true}, 3);
    harness.rack().answerDouble (106, {0.5}, 3);
    harness.rack().answerText (110, {"0.5"}, 3);
    harness.rack().answerText (111, {"LFO1"}, 3);
    harness.rack().answerText (103, {"a+b"}, 3);
    enterPage (harness, DisplayMode::funs);
    harness.rack().clearWrites();
    const std::vector<Text>& formulas = harness.server().funFormulaKeys();
    const int32_t difference = findKey (formulas, Text ("a-b"));
    // A missing formula must stop the test here, since a negative entry would put the knob outside
    // its range.
    ASSERT_GE (difference, 0);

    chooseEntry (harness, 3 * 3 + 2, funFields, difference, static_cast<int32_t> (formulas.size())); // FUN 4's formula
    // Inputs are written as texts, a constant as its number, and before the formula, even though
    // the formula is what changed.
    EXPECT_EQ (pageWrites (harness.rack()),
               (std::vector<std::string> {"setText 104 (3,0) \"0.5\"", "setText 105 (3,0) \"LFO1\"", "setText 103 (3,0) \"a-b\""}));

    harness.rack().clearWrites();
    setNumberOf (harness, 3 * 3, funFields, 0.875); // input A: -1 + 2 x 0.875
    // The formula chosen in the first edit goes out again, so a second edit builds on the first.
    EXPECT_EQ (pageWrites (harness.rack()),
               (std::vector<std::string> {"setText 104 (3,0) \"0.75\"", "setText 105 (3,0) \"LFO1\"", "setText 103 (3,0) \"a-b\""}));
}

// ---- Envelope followers ----

TEST (EvfPage, AChangeWritesAllThirteenThenRestartsAndRaisesTheMaximum)
{
    DisplayHarness harness; // 48 kHz
    harness.rack().answerLong (114, {10000});  // microseconds: 10 ms
    harness.rack().answerLong (115, {200000}); // 200 ms
    enterPage (harness, DisplayMode::evfs);
    harness.rack().clearWrites();

    moveField (harness, 1, evfFields, 0.5); // attack minimum: 1 + 599 x 0.5 = 300.5 ms, shown as 301
    // The thirteen settings go out in this fixed order, and command 121 follows when they are
    // complete.
    EXPECT_EQ (operations (harness.rack()),
               (std::vector<std::string> {"setLong 114 (0,0)", "setLong 115 (0,0)", "setText 116 (0,0)", "setLong 117 (0,0)",
                                          "setLong 118 (0,0)", "setText 119 (0,0)", "setDouble 120 (0,0)", "setShort 112 (0,0)",
                                          "setText 252 (0,0)", "setText 253 (0,0)", "setDouble 259 (0,0)", "setInt 260 (0,0)",
                                          "setText 261 (0,0)", "doCommand 121 (0,0)"}));
    // The write carries the rounded 301 ms x 1000, not the 300500 microseconds of the knob's
    // position.
    EXPECT_EQ (harness.rack().writesOf ("setLong", 114).at (0).number, 301000.0); // what the page shows
    // In this first round the maximum is still the old 200 ms, below the new minimum.
    EXPECT_EQ (harness.rack().writesOf ("setLong", 115).at (0).number, 200000.0);

    // The raised maximum is a change of its own, written on the next update.
    harness.rack().clearWrites();
    harness.update();
    EXPECT_EQ (harness.row (3).substr (14, 8), "301 ms  "); // whole milliseconds, rounded up
    EXPECT_EQ (harness.row (4).substr (14, 8), "301 ms  ");
    EXPECT_EQ (harness.rack().writesOf ("setLong", 115).at (0).number, 301000.0);
    // The correction is a full change too and restarts the follower once more.
    EXPECT_EQ (harness.rack().writesOf ("doCommand", 121).size(), 1u);
    harness.rack().clearWrites();
    // With minimum and maximum equal there is nothing left to raise, so the page comes to rest.
    harness.update();
    EXPECT_TRUE (pageWrites (harness.rack()).empty());
}

// The follower's and the envelope's times travel as microseconds, as the
// program file holds them, at any rate: 150000 shows as 150 ms (at 96 kHz
// too), and an edit to 40 ms writes 40000. The old page took them for
// samples: 150000 showed as 3125 ms at 48 kHz.
TEST (ModuleTimes, ShowAsTheProgramFilesMicrosecondsAndAnEditWritesWhatItShows)
{
    // The rate must make no difference: read as samples, 150000 would be 1562.5 ms at 96 kHz.
    for (const int32_t rateHz : {48000, 96000})
    {
        SCOPED_TRACE (rateHz);
        {
            DisplayHarness harness;
            harness.rack().engine (0).sampleRate = rateHz;
            harness.rack().answerLong (114, {150000});
            harness.rack().answerLong (115, {150000});
            enterPage (harness, DisplayMode::evfs);
            // The whole row of 58 cells is compared: 14 up to the value, 6 for the value and 38
            // blanks.
            EXPECT_EQ (harness.row (3), "Att Min:      150 ms" + std::string (38, ' '));
            harness.rack().clearWrites();
            // The field runs from 1 ms over 599 ms, so this position gives 1 + 38.5 = 39.5 ms.
            moveField (harness, 1, evfFields, 38.5 / 599); // 39.5 ms, shown as 40
            EXPECT_EQ (harness.row (3).substr (14, 6), "40 ms ");
            EXPECT_EQ (harness.rack().writesOf ("setLong", 114).at (0).number, 40000.0);
            // 40 ms lies below the maximum, which is therefore written back unchanged.
            EXPECT_EQ (harness.rack().writesOf ("setLong", 115).at (0).number, 150000.0);
        }
        {
            DisplayHarness harness;
            harness.rack().engine (0).sampleRate = rateHz;
            harness.rack().answerLong (137, {250000}, 0, 1); // the decay
            enterPage (harness, DisplayMode::envs);
            EXPECT_EQ (harness.row (5).substr (30, 7), "250 ms ");
            harness.rack().clearWrites();
            moveField (harness, 8 + 1, envFields, 39.5 / 599); // 40.5 ms, shown as 41
            // An edit writes the time of each of the four stages in order, so the decay, stage 1,
            // is the second write of 137.
            EXPECT_EQ (harness.rack().writesOf ("setLong", 137).at (1).number, 41000.0);
        }
    }
}

TEST (EvfPage, ModuleButtonsStopAtTheEndsAndTheChoiceOutlivesThePage)
{
    DisplayHarness harness;
    harness.rack().answerLong (114, {100000}, 4); // follower 5: 100 ms
    enterPage (harness, DisplayMode::evfs);
    // The first update takes the click; the second enters the page again with the chosen module.
    const auto clickAndUpdate = [&harness] (int32_t column) {
        harness.click (column, 1);
        harness.update();
        harness.update(); // the re-entry
    };
    clickAndUpdate (50); // "<<" at the first follower
    EXPECT_EQ (harness.row (1).substr (53, 2), "1 ");
    // Four clicks reach the fifth follower and two more press against the end. Wrapping round
    // would leave the page at follower 2.
    for (int32_t i = 0; i < 6; ++i)
        clickAndUpdate (55); // ">>" stops at the fifth
    EXPECT_EQ (harness.row (1).substr (53, 2), "5 ");
    // The number alone could change without a reload; the time shows that follower 5's own
    // settings were read.
    EXPECT_EQ (harness.row (3).substr (14, 8), "100 ms  ");

    visitAgain (harness, DisplayMode::evfs);
    EXPECT_EQ (harness.row (1).substr (53, 2), "5 ");
    EXPECT_EQ (harness.row (3).substr (14, 8), "100 ms  ");
}

// ---- Envelopes ----

TEST (EnvelopePage, JoinIsTheStartLevelMinusOne)
{
    DisplayHarness harness;
    harness.rack().answerDouble (134, {0.5}, 0, 0);
    harness.rack().answerShort (138, {12}, 0, 1); // no such curve: the first entry
    enterPage (harness, DisplayMode::envs);
    EXPECT_EQ (harness.row (4).substr (10, 5), "0.500");
    EXPECT_EQ (harness.row (5).substr (40, 7), "LINEAR ");
    harness.rack().clearWrites();

    // The start level is a number or "JOIN": knob 1 chooses "JOIN".
    moveField (harness, 2, envFields, 0.8);
    EXPECT_EQ (harness.row (4).substr (10, 5), "JOIN ");
    std::vector<std::string> expected;
    // Three writes for each of the four stages come first, with the stage as second index. The
    // settings of the whole envelope follow, and command 143 ends the list.
    for (int32_t s = 0; s < 4; ++s)
        for (const char* write : {"setDouble 134", "setLong 137", "setShort 138"})
        {
            std::ostringstream line;
            line << write << " (0," << s << ')';
            expected.push_back (line.str());
        }
    for (const char* write : {"setText 139", "setText 140", "setDouble 135", "setText 141", "setDouble 136", "setText 142", "doCommand 143"})
    {
        std::ostringstream line;
        line << write << " (0,0)";
        expected.push_back (line.str());
    }
    EXPECT_EQ (operations (harness.rack()), expected);
    // The first write of 134 belongs to stage 0, whose level is the start level.
    EXPECT_EQ (harness.rack().writesOf ("setDouble", 134).at (0).number, -1.0);

    // A negative stored start level shows "JOIN".
    DisplayHarness joined;
    joined.rack().answerDouble (134, {-1.0}, 0, 0);
    enterPage (joined, DisplayMode::envs);
    EXPECT_EQ (joined.row (4).substr (10, 5), "JOIN ");
}

TEST (EnvelopePage, ModuleButtonsStopAtTheEndsAndTheChoiceOutlivesThePage)
{
    DisplayHarness harness;
    enterPage (harness, DisplayMode::envs);
    harness.click (50, 1); // "<<" at the first envelope
    harness.update();
    harness.update();
    // Wrapping round would show the second envelope here.
    EXPECT_EQ (harness.row (1).substr (53, 2), "1 ");
    for (int32_t i = 0; i < 3; ++i)
    {
        harness.click (56, 1); // ">>" stops at the second envelope
        harness.update();
        harness.update();
    }
    EXPECT_EQ (harness.row (1).substr (53, 2), "2 ");
    // Cleared here so that the last check sees just the writes of leaving and entering again.
    harness.rack().clearWrites();
    visitAgain (harness, DisplayMode::envs);
    EXPECT_EQ (harness.row (1).substr (53, 2), "2 ");
    EXPECT_TRUE (pageWrites (harness.rack()).empty());
}

// ---- Dynamics ----

TEST (DynamicsPage, AChangeWritesItsModuleAloneInOrder)
{
    DisplayHarness harness;
    // The second index of the pair, 0 or 1, is the module; the two stand side by side on the page,
    // so both types can be read from row 3.
    harness.rack().answerShort (129, {0}, 0); // module 1 expands
    harness.rack().answerShort (129, {1}, 1); // module 2 compresses
    enterPage (harness, DisplayMode::dyns);
    EXPECT_EQ (harness.row (3).substr (14, 4), "EXPN");
    EXPECT_EQ (harness.row (3).substr (25, 4), "COMP");
    harness.rack().clearWrites();

    moveField (harness, 7 + 5, dynFields, 0.5); // module 2's range: 25 dB
    // Each write has first index 1: module 1 shares the page but is not written. Command 133 comes
    // after the settings.
    EXPECT_EQ (operations (harness.rack()),
               (std::vector<std::string> {"setShort 129 (1,0)", "setText 127 (1,0)", "setText 126 (1,0)", "setText 128 (1,0)",
                                          "setShort 130 (1,0)", "setDouble 131 (1,0)", "setDouble 132 (1,0)", "doCommand 133 (1,0)"}));
    // Reading and writing 129 use opposite numbers: an answer of 1 shows as COMP, while a
    // compressor is written as 0.
    EXPECT_EQ (harness.rack().writesOf ("setShort", 129).at (0).number, 0.0); // the compressor stays one
    EXPECT_EQ (harness.rack().writesOf ("setDouble", 131).at (0).number, 25.0);
}

} // namespace module_pages_test
