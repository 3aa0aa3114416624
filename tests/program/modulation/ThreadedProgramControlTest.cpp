/*
 * Two threads move the same pair of mix controls while a third reads the modulation sources those
 * controls write to. Values must stay within -1..1 during the run, and once the threads are joined
 * the first control and its source must agree.
 */
#include "program/modulation/ProgramControl.h"

#include <gtest/gtest.h>
#include <thread>

namespace threaded_program_control_test
{

// Two writers (host automation and the display) move the mix controls
// while a third thread (the modulation tick) reads their sources.
TEST (ThreadedProgramControl, WritersAndASourceReaderRunTogetherCleanly)
{
    auto sources = makeCounted<ModSourceTable>();
    auto blink = makeCounted<BlinkClock>();
    CountedRef<ProgramControl> controls[2];
    for (int32_t i = 0; i < 2; ++i)
    {
        const Text name = Text ("MIX") + Text (i + 1);
        // The control gets the table's own source for its name, the same one the reader looks up
        // below.
        controls[i] = makeCounted<ProgramControl> (name, -1.0, 1.0, Text ("Mix"), Text (""), sources->find (name), 0.0,
                                                   DirectionDisplay::shown, blink);
    }
    constexpr int rounds = 2000;
    auto writer = [&] (int offset) {
        for (int i = 0; i < rounds; ++i)
        {
            // The offset makes the writers begin on different controls; they do not run in step,
            // so they can still meet on one.
            ProgramControl& control = *controls[(i + offset) % 2];
            if (i % 3 == 0)
                control.setValue (0.25, BankEnable::enabled, TargetBank::bankZero);
            else
                control.setNormalized ((i % 100) / 100.0, TargetBank::bankZero);
            // Steps by -2 to 2, so the control is moved both ways.
            control.step (i % 5 - 2);
            control.direction();
        }
    };
    const CountedRef<ModSource> mix1 = sources->find (Text ("MIX1"));
    const CountedRef<ModSource> mix2 = sources->find (Text ("MIX2"));
    // A plain bool is enough: the reader alone changes it, and the main thread looks at it after
    // join().
    bool inRange = true;
    std::thread reader ([&] {
        for (int i = 0; i < rounds * 2; ++i)
        {
            const double a = mix1->value();
            const double b = mix2->value();
            inRange = inRange && a >= -1.0 && a <= 1.0 && b >= -1.0 && b <= 1.0;
        }
    });
    std::thread host (writer, 0);
    std::thread display (writer, 1);
    host.join();
    display.join();
    reader.join();
    EXPECT_TRUE (inRange);
    for (const auto& control : controls)
    {
        const double value = control->value (TargetBank::bankZero);
        EXPECT_GE (value, -1.0);
        EXPECT_LE (value, 1.0);
    }
    EXPECT_EQ (mix1->value(), controls[0]->value (TargetBank::bankZero));
}

} // namespace threaded_program_control_test
