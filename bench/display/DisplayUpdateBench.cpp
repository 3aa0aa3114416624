// Time per display update (the control thread runs one every third tick) on
// the boot page, one boot step and its status line per update, on the job
// page with a full job log, and on the program, list, master and kernel
// pages; and the program page's entry when it walks a library of 2,000
// programs for the browse tree. On the display's fake rack and port, whose
// scripted answers cost a map lookup each: the figures include them.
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

// 2,000 programs in 20 categories of 100, as locations and as the browse tree.
void scriptLibrary (FakeRack& rack)
{
    std::vector<FakeRack::Location> locations;
    FakeRack::LibraryNode root;
    for (int32_t category = 0; category < 20; ++category)
    {
        const std::string name = std::string ("CAT").append (std::to_string (category));
        FakeRack::LibraryNode node {name, std::string ("Category ").append (std::to_string (category)), {}};
        for (int32_t i = 0; i < 100; ++i)
        {
            const int32_t number = category * 100 + i;
            const std::string program = std::to_string (number).append (" - Program ").append (std::to_string (number));
            node.children.push_back ({program, "", {}});
            locations.push_back ({number, std::string ("Program ").append (std::to_string (number)), {name, "", ""}});
        }
        root.children.push_back (std::move (node));
    }
    rack.setLibrary (std::move (root));
    rack.setLocations (std::move (locations));
}

// The program page entered after a library job: the tree of 2,000 programs
// walked through the engines' browse path, flattened and posted.
void programPageEntryWithLibraryWalk (benchmark::State& state)
{
    DisplayHarness harness;
    scriptLibrary (harness.rack());
    harness.leaveBoot();
    for (auto _ : state)
    {
        harness.server().jobPosted = true;
        harness.server().reenter = true;
        harness.update();
        harness.rack().clearWrites(); // the fake logs every step of the walk
    }
    state.counters["records"] = static_cast<double> (harness.port().browseRecords.size());
}
BENCHMARK (programPageEntryWithLibraryWalk)->Unit (benchmark::kMillisecond);

// Every update of a page, after its entry.
void pageUpdate (benchmark::State& state, int16_t mode, bool listLayout)
{
    DisplayHarness harness;
    scriptLibrary (harness.rack());
    harness.rack().answerText (56, {"Warm Pad"});
    harness.rack().answerInt (67, {1205});
    harness.rack().answerShort (75, {5});
    harness.rack().answerDouble (160, {20000.0});
    harness.leaveBoot();
    if (listLayout)
    {
        harness.click (55, 0);
        harness.update();
    }
    harness.server().enterMode (mode);
    harness.update();
    int32_t updates = 0;
    for (auto _ : state)
    {
        harness.update();
        if (++updates % 256 == 0)
            harness.rack().clearWrites();
    }
}
BENCHMARK_CAPTURE (pageUpdate, programView, DisplayMode::program, false);
BENCHMARK_CAPTURE (pageUpdate, programList, DisplayMode::program, true);
BENCHMARK_CAPTURE (pageUpdate, listAllPrograms, DisplayMode::list, false);
BENCHMARK_CAPTURE (pageUpdate, master, DisplayMode::master, false);
BENCHMARK_CAPTURE (pageUpdate, kernel, DisplayMode::kernel, false);

} // namespace

BENCHMARK_MAIN();
