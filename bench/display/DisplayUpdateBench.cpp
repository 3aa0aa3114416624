// Time per display update (the control thread runs one every third tick) on
// the boot page, one boot step and its status line per update, and on the
// job page with a full job log, on the display's fake rack and port (whose
// scripted answers cost a map lookup each: the figures include them).
#include "display/DisplayServer.h"
#include "tests/display/support/DisplayHarness.h"

#include <benchmark/benchmark.h>

namespace
{

void bootPageUpdate (benchmark::State& state)
{
    DisplayHarness harness;
    FakeRack& rack = harness.rack();
    rack.answerBool (146, {false});
    rack.answerBool (148, {true});
    rack.answerInt (145, {7});
    rack.answerText (145, {"Allocating the engine's partition buffers"});
    harness.update();
    int32_t updates = 0;
    for (auto _ : state)
    {
        harness.update();
        if (++updates % 1024 == 0)
            rack.clearWrites(); // the fake logs every boot step
    }
}
BENCHMARK (bootPageUpdate);

void jobPageUpdate (benchmark::State& state)
{
    DisplayHarness harness;
    harness.leaveBoot();
    harness.server().loadProgram (12);
    harness.update();
    for (int32_t line = 0; line < DisplayServer::logLineCount; ++line)
        harness.server().batchLog().push (Text ("LOADING VECTOR FILE 12 OF 24: VIOLIN SUSTAIN A4"));
    harness.rack().answerText (221, {"LOADED: 12 Piano"});
    for (auto _ : state)
        harness.update();
}
BENCHMARK (jobPageUpdate);

} // namespace

BENCHMARK_MAIN();
