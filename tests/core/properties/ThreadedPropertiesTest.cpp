// The property interface while the worker runs ticks: the display edits
// modules and reads texts, the control thread moves controls and reads
// their texts, a command thread changes the program rate. Run under
// ThreadSanitizer; the sets must never free what a tick reads.
#include "tests/core/properties/PropertyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace threaded_properties_test
{

using namespace property_testing;
using Access = ProcessingCoreTestAccess;

// Every module family ticks, as after a load of a program that uses them all.
void tickEveryModule (ProgramEngine& program)
{
    program.last.lfo = ProgramEngine::lfoCount - 1;
    program.last.fun = ProgramEngine::funCount - 1;
    program.last.evf = ProgramEngine::evfCount - 1;
    program.last.dnm = ProgramEngine::dnmCount - 1;
    program.last.env = ProgramEngine::envCount - 1;
}

TEST (ThreadedProperties, ModuleEditsAndTextReadsWhileTheWorkerTicks)
{
    PropertyCore core (core_testing::key ("THREADS", "1"));
    ASSERT_TRUE (core->isThreaded());
    core.finishBoot();
    tickEveryModule (core.program());
    constexpr int32_t rounds = 300;
    std::atomic<bool> stop {false};
    std::atomic<int64_t> ticks {0};

    std::thread worker ([&] {
        while (! stop.load())
        {
            Access::jobLock (*core).acquire();
            Access::postJob (*core, ProcessingCore::Job::tick, 0);
            Access::jobLock (*core).release();
            ticks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (50)); // a tick per short period
        }
    });
    std::thread display ([&] {
        for (int32_t i = 0; i < rounds; ++i)
        {
            PropertyArgs module {i % 4, 0};
            core->setText (Id::lfoSetRateSource, Text (i % 2 == 0 ? "LFO2" : "0.5"), &module);
            core->setDouble (Id::lfoMaxRate, 1.0 + i % 5, &module);
            core->setText (Id::funInputA, Text (i % 3 == 0 ? "ENV1" : "-0.25"), &module);
            core->setDouble (Id::evfBalance, 0.1 * (i % 10), &module);
            core->doCommand (Id::evfRestart, &module);
            core->setText (Id::dnmInputSource, Text ("EVF1"), &module);
            core->doCommand (Id::dnmRestart, &module);
            core->doCommand (Id::envRestart, &module);
            core->setText (Id::prmTextA, Text ("LFO1"), &module);
            core->doCommand (Id::prmSwap, &module);
            EXPECT_NE (core->getText (Id::lfoRateSource, &module).length(), -1);
            core->getText (Id::funTextA, &module);
            core->getText (Id::dnmInputSource, &module);
            core->getDouble (Id::prmDisplayValue, &module);
        }
    });
    std::thread control ([&] {
        for (int32_t i = 0; i < rounds; ++i)
        {
            PropertyArgs mix {i % 26, 0};
            core->setDouble (Id::controlNormalized, (i % 7) / 7.0, &mix);
            core->getText (Id::hostParameterValueText, &mix);
            core->getDouble (Id::controlNormalizedBankZero, &mix);
            core->setDouble (Id::controlHostValue, 0.5, &mix);
        }
    });
    std::thread command ([&] {
        for (int32_t i = 0; i < 20; ++i)
            core->setLong (Id::setupProgramRate, 2000 + 500 * (i % 3), nullptr);
    });
    display.join();
    control.join();
    command.join();
    stop.store (true);
    worker.join();
    EXPECT_GT (ticks.load(), 0);
}

} // namespace threaded_properties_test
