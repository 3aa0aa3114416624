// The display's input polls as an ordinary page's update runs them: the
// standby toggle, program and extra buttons, the wheel and the pointer.
#include "display/DisplayServer.h"
#include "tests/display/support/DisplayHarness.h"

#include <gtest/gtest.h>

#include <utility>

namespace display_input_test
{

// Takes the harness's whole record, so a test that updates several times gets running totals: one
// write made in the second of three updates reads as 0, 1, 1.
size_t standbyWrites (DisplayHarness& harness)
{
    return harness.rack().writesOf ("setBool", 258).size();
}

// The value texts written with property 224 after "NEWPROGRAM", in order.
std::vector<std::string> postedPrograms (DisplayHarness& harness)
{
    std::vector<std::string> programs;
    const auto& writes = harness.rack().writes();
    // The value is the write directly after its key, so the loop stops one short of the end.
    // Writing the bound as i + 1 < size also keeps an empty record from underflowing the unsigned
    // size.
    for (size_t i = 0; i + 1 < writes.size(); ++i)
        if (writes[i].operation == "setText" && writes[i].id == 223 && writes[i].text == "NEWPROGRAM")
            programs.push_back (writes[i + 1].text);
    return programs;
}

// Each case queues its events up front and then runs three updates, so the table shows in which
// update the write happens. Two kick events give nothing in update 0 and one write in update 1,
// while a single rectangle event already writes in update 0.
TEST (DisplayInputToggle, KickButtonEventsCountEverySecondOneAndRectangleEventsEachOne)
{
    struct Case
    {
        const char* name;
        std::vector<bool> queuedKicks; // true: from the kick button (flagged)
        size_t writesAfterUpdate[3];
    };
    const Case cases[] {
        {"press and release of the kick button", {true, true}, {0, 1, 1}},
        {"one toggle-rectangle event", {false}, {1, 1, 1}},
        {"three kick events: the second counts, the third is dropped", {true, true, true}, {0, 1, 1}},
    };
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        harness.leaveBoot();
        // The toggle writes the opposite of the state it reads, so answering true here is what
        // makes the write checked below a 0.0.
        harness.rack().answerBool (258, {true});
        for (const bool kick : c.queuedKicks)
            harness.toggle (kick);
        for (int32_t u = 0; u < 3; ++u)
        {
            harness.update();
            EXPECT_EQ (standbyWrites (harness), c.writesAfterUpdate[u]) << c.name << ", update " << u;
        }
        // The dropped third kick event has to leave the queue as well; left behind, it would be
        // handled by a later update.
        EXPECT_EQ (harness.queue().size(), 0) << c.name;
        if (standbyWrites (harness) > 0)
        {
            EXPECT_EQ (harness.rack().writesOf ("setBool", 258)[0].number, 0.0) << "standby is inverted";
        }
    }
}

// The flags decide how several queued events are reduced. With everySecond, the values 2, 5, 9
// post nothing in the first update and 5 in the second. With latestOnly, 3, 5, 7 post 7 at once
// and skip the values passed on the way. With neither flag, an event posts in the first update.
TEST (DisplayInputButtons, TapsCountEverySecondTimeAndSliderStepsOnlyTheNewest)
{
    struct Case
    {
        const char* name;
        std::vector<int32_t> values;
        ProgramButtonFlags flags;
        // One list per update, holding the programs posted up to then; an empty inner list means
        // that nothing may have been posted yet.
        std::vector<std::vector<std::string>> programsAfterUpdate;
    };
    ProgramButtonFlags tap;
    tap.everySecond = true;
    ProgramButtonFlags step;
    step.latestOnly = true;
    const Case cases[] {
        {"one tap per update", {2}, tap, {{}, {}}},
        {"three taps queued: the second is acted on, the third removed", {2, 5, 9}, tap, {{}, {"5"}, {"5"}}},
        {"three slider steps: only the newest", {3, 5, 7}, step, {{"7"}, {"7"}}},
        {"a plain button each time", {4}, ProgramButtonFlags {}, {{"4"}}},
    };
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        harness.leaveBoot();
        // Removes what was written while leaving boot, so that the search for posted programs sees
        // only the writes caused by the buttons.
        harness.rack().clearWrites();
        for (const int32_t value : c.values)
            harness.programButton (value, 0, c.flags);
        for (size_t u = 0; u < c.programsAfterUpdate.size(); ++u)
        {
            harness.update();
            EXPECT_EQ (postedPrograms (harness), c.programsAfterUpdate[u]) << c.name << ", update " << u;
            if (! postedPrograms (harness).empty())
                break; // the job page is next
        }
    }
}

// Compares the load as one ordered list of eleven writes. After the command, each write of 223
// names an entry and the write of 224 behind it gives that entry's value, so swapping or
// separating a pair would change the meaning and fails the test.
TEST (DisplayInputButtons, AButtonPostsTheLoadJobWithItsRowAndTheMemoryFlagsChooseTheStep)
{
    struct Case
    {
        bool memory, gain;
        const char* nextStep;
    };
    // The gain flag matters only together with the memory flag; alone it gives the same step as no
    // flag at all.
    const Case cases[] {
        {false, false, "READPROGRAMNOMEMORY"},
        {true, false, "READPROGRAM"},
        {true, true, "READPROGRAMGAINNOMEMORY"},
        {false, true, "READPROGRAMNOMEMORY"},
    };
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        harness.leaveBoot();
        harness.rack().clearWrites();
        ProgramButtonFlags flags;
        flags.memory = c.memory;
        flags.gainNoMemory = c.gain;
        harness.programButton (12, 0, flags);
        harness.update();
        const auto& w = harness.rack().writes();
        // Program 12 goes to row 11, as rows count from 0, while the text keeps the number 12. The
        // other entries are written without a row.
        const std::vector<std::string> expected {
            "doCommand 225",
            "setText 223 \"LOADED\"", "setText 224 \"LOADED:\"",
            "setText 223 \"LOADING\"", "setText 224 \"LOADING:\"",
            "setText 223 (11,0) \"NEWPROGRAM\"", "setText 224 (11,0) \"12\"",
            "setText 223 \"ACTION\"", "setText 224 \"LIST\"",
            "setText 223 \"NEXTSTEP\"", std::string ("setText 224 \"") + c.nextStep + "\"",
        };
        std::vector<std::string> jobWrites;
        // Other writes of the update are left out, so the test is strict about the load's own
        // order without depending on what else the page writes.
        for (const auto& write : w)
            if (write.operation == "doCommand" || write.id == 223 || write.id == 224)
                jobWrites.push_back (write.describe());
        EXPECT_EQ (jobWrites, expected) << c.memory << c.gain;
        // The button only selects the job page; a later update enters it.
        EXPECT_EQ (harness.server().nextMode(), DisplayMode::batch);
    }
}

// A value of -1 takes its row from the second argument instead of from the value. Its step is
// READPROGRAMSKIPINIT although the memory flag is set, which for a numbered program gives
// READPROGRAM.
TEST (DisplayInputButtons, ALoadRequestGoesToItsSelectionRowAndRowsOutsideTheTableAreIgnored)
{
    DisplayHarness harness;
    harness.leaveBoot();
    harness.rack().clearWrites();
    ProgramButtonFlags memory;
    memory.memory = true;
    harness.programButton (-1, 3, memory);
    harness.update();
    ASSERT_EQ (postedPrograms (harness), std::vector<std::string> {"-1"});
    const auto values = harness.rack().writesOf ("setText", 224);
    // The first two values belong to LOADED and LOADING, so index 2 is the one written for
    // NEWPROGRAM.
    EXPECT_EQ (values[2].first, 3) << "the selection-map row indexes the program entry";
    EXPECT_EQ (values.back().text, "READPROGRAMSKIPINIT");

    // A value above the 64 rows (a stepped slider can send one) and a
    // selection row outside 0 to 63 name no row: nothing is posted.
    for (const auto& [value, row] : std::vector<std::pair<int32_t, int32_t>> {{65, 0}, {1000, 0}, {-1, 64}, {-1, -1}})
    {
        // Each pair gets a fresh harness, so a load posted by one cannot be mistaken for
        // another's. Value 65 would name row 64, one past the last row 63; with -1 the row
        // argument itself is out of range.
        DisplayHarness other;
        other.leaveBoot();
        other.rack().clearWrites();
        other.programButton (value, row);
        other.update();
        EXPECT_TRUE (other.rack().writesOf ("doCommand", 225).empty()) << value << " " << row;
        EXPECT_EQ (other.server().nextMode(), DisplayMode::program);
    }
}

// The skin defines PROGRAM3, so the button's value 3 names a row here and not the program to load.
// The program number is worked out from the one the row has now, with a single bit changed.
TEST (DisplayInputButtons, ABitButtonRowLoadsWhatApplyBitButtonMakesOfTheRowsCurrentProgram)
{
    DisplayHarness::Options options;
    // Row 3: value 1 + 0, bit 2, base 100, toggle.
    options.romXml = "<SKIN><SETUP><PROGRAM3><SEQUENCE>1</SEQUENCE><PREOFFSET>0</PREOFFSET><POSTOFFSET>100</POSTOFFSET>"
                     "<SHIFT>2</SHIFT><LOGIC>0</LOGIC></PROGRAM3></SETUP></SKIN>";
    DisplayHarness harness (options);
    harness.leaveBoot();
    // Row 3 is index 2 when counted from 0, both for this read and for the write checked at the
    // end.
    harness.rack().answerInt (67, {101}, 2, 0); // the current program of row 3's engines
    harness.rack().clearWrites();
    harness.programButton (3);
    harness.update();
    // 101 - 100 = 0b001; toggling bit 2 gives 0b101: program 105.
    EXPECT_EQ (postedPrograms (harness), std::vector<std::string> {"105"});
    const auto keys = harness.rack().writesOf ("setText", 223);
    // A complete load has five keys: LOADED, LOADING, NEWPROGRAM, ACTION and NEXTSTEP. The count
    // is asserted first because the next line indexes the list.
    ASSERT_EQ (keys.size(), 5u);
    EXPECT_TRUE (keys[2].hasArgs && keys[2].first == 2) << "written for row 3's engines";
}

TEST (DisplayInputButtons, ExtraButtonsCallBackEverySecondEventAndAnUnknownButtonCallsNothing)
{
    struct Case
    {
        int32_t which;
        std::vector<int32_t> codes;
    };
    const Case cases[] {{0, {3}}, {1, {4}}, {2, {}}};
    for (const Case& c : cases)
    {
        DisplayHarness harness;
        harness.leaveBoot();
        // Calls made while leaving boot are not of interest, so the comparison below starts at
        // this count.
        const size_t before = harness.callbacks().size();
        harness.extraButton (c.which);
        harness.extraButton (c.which);
        harness.update();
        EXPECT_EQ (harness.callbacks().size(), before) << "the press alone calls nothing";
        harness.update();
        EXPECT_EQ (std::vector<int32_t> (harness.callbacks().begin() + static_cast<std::ptrdiff_t> (before), harness.callbacks().end()),
                   c.codes)
            << c.which;
        // Holds for the unknown button too: its events are consumed even though they call nothing.
        EXPECT_EQ (harness.queue().size(), 0);
    }
}

// The wheel events of one update are added up first and the sum is then limited to -127 to 127, so
// a full queue still gives one step per engine. Engine 1 is dead, which leaves engines 0 and 2 to
// be stepped.
TEST (DisplayInputWheel, TheSumOfAnUpdatesWheelEventsStepsEachLiveEnginesSelectedControlOnce)
{
    struct Case
    {
        std::vector<int32_t> distances;
        int32_t expectedSteps; // 0: no step
    };
    // Three distances of 2000000000 make 6000000000, beyond the 32-bit maximum of 2147483647, and
    // twice INT32_MIN lies as clearly outside on the negative side. The sum therefore needs a
    // wider type. The lower limit is -127, not -128.
    const Case cases[] {
        {{2, -1}, 1},
        {{3, -3}, 0},
        {{-4}, -4},
        {{2000000000, 2000000000, 2000000000}, 127}, // summed without overflow, then limited
        {{INT32_MIN, INT32_MIN}, -127},
    };
    for (const Case& c : cases)
    {
        DisplayHarness::Options options;
        options.engines = 3;
        DisplayHarness harness (options);
        harness.rack().engine (1).dead = true;
        harness.rack().engine (2).selectedControl = 5;
        harness.leaveBoot();
        // Entering the page has already passed engine 0's start lock, so the check below compares
        // with this count and not with 0.
        const int32_t passesAtEntry = harness.rack().engine (0).startLockPasses; // the program page's library walk
        for (const int32_t d : c.distances)
            harness.wheel (d);
        harness.update();
        std::vector<std::string> steps;
        for (const auto& write : harness.rack().writes())
            if (write.operation == "stepControl")
                steps.push_back (write.describe());
        std::vector<std::string> expected;
        if (c.expectedSteps != 0)
            for (const auto& [engine, control] : std::vector<std::pair<int32_t, int32_t>> {{0, 0}, {2, 5}})
            {
                // The expected step is built as a write and formatted by the same describe(), so
                // the comparison does not depend on the wording. Engine 0 was given no selected
                // control and is expected to use 0.
                FakeRack::Write w;
                w.operation = "stepControl";
                w.engine = engine;
                w.id = control;
                w.number = c.expectedSteps;
                expected.push_back (w.describe());
            }
        EXPECT_EQ (steps, expected) << c.distances.size();
        // The lock is passed in this update exactly when there is a step, so a sum of 0 must leave
        // the engine alone.
        EXPECT_EQ (harness.rack().engine (0).startLockPasses > passesAtEntry, c.expectedSteps != 0);
        EXPECT_EQ (harness.rack().engine (1).startLockPasses, 0) << "a dead engine is skipped";
    }
}

// The click and the port are separate inputs. The click starts the hold and sets the click
// position; the port's state decides how long the hold lasts and moves only the pointer position.
TEST (DisplayInputPointer, AClickStaysHeldUntilThePortReportsTheButtonReleased)
{
    DisplayHarness harness;
    harness.leaveBoot();
    DisplayServer& server = harness.server();
    harness.pointer (120, 40, true);
    // The first two numbers are the character cell, the last two the pixels; clickX and clickY
    // keep the pixels.
    harness.click (3, 4, 120, 40);
    harness.click (9, 9, 1, 1); // a second click in the same update is dropped
    harness.update();
    EXPECT_TRUE (server.pointerHeld);
    EXPECT_EQ (server.clickX, 120);
    EXPECT_EQ (server.clickY, 40);
    EXPECT_EQ (harness.queue().size(), 0);
    harness.pointer (130, 45, true);
    harness.update();
    EXPECT_TRUE (server.pointerHeld) << "still pressed";
    EXPECT_EQ (server.pointerX, 130);
    EXPECT_EQ (server.pointerY, 45);
    harness.pointer (130, 45, false);
    harness.update();
    EXPECT_FALSE (server.pointerHeld);
    EXPECT_EQ (server.clickX, 120) << "the click's pixels stay";
}

// The editor pushes a click while the update that holds the last press
// reads the pointer: the click is the next update's, not dropped unseen.
TEST (DisplayInputPointer, AClickPushedWhileAnUpdateReadsThePointerIsTakenByTheNext)
{
    DisplayHarness harness;
    harness.leaveBoot();
    DisplayServer& server = harness.server();
    harness.pointer (120, 40, true);
    harness.click (20, 5, 120, 40);
    harness.update();
    ASSERT_TRUE (server.pointerHeld);
    bool pushed = false;
    // The hook runs inside the update, at the moment it reads the pointer. std::exchange lets it
    // push once, since later updates may read the pointer again.
    harness.port().beforePointerRead = [&] {
        if (! std::exchange (pushed, true))
            harness.click (23, 13, 332, 215); // the MAST soft key
    };
    harness.update();
    // Proves that the held press made the update read the port; without that, no click would have
    // been pushed and the rest would test nothing.
    ASSERT_TRUE (pushed);
    // The first of these two updates takes the pushed click and selects the master page, the
    // second enters it.
    harness.update();
    harness.update();
    EXPECT_EQ (server.currentMode(), DisplayMode::master);
}

// With no port, nothing can report that the button is still down, so the hold lasts only from the
// update that takes the click to the one after it.
TEST (DisplayInputPointer, WithoutAPortAHeldClickIsReleasedAtTheNextUpdate)
{
    DisplayHarness::Options options;
    options.withPort = false;
    DisplayHarness harness (options);
    harness.leaveBoot();
    harness.click (3, 4);
    harness.update();
    EXPECT_TRUE (harness.server().pointerHeld);
    harness.update();
    EXPECT_FALSE (harness.server().pointerHeld);
}

} // namespace display_input_test
