// The property interface while the worker runs ticks: the display edits
// modules and reads texts, the control thread moves controls and reads
// their texts, a command thread changes the program rate or loads
// programs. Run under ThreadSanitizer; the sets must never free what a
// tick reads, and the audio thread never waits for the loader lock.
#include "tests/core/processing/AudioPathTestSupport.h"
#include "tests/core/properties/PropertyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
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
    // The edits begin once the worker ticks (on a busy machine it may start last).
    while (ticks.load() == 0)
        std::this_thread::yield();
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

// A started core out of standby with programs at locations 5 and 6 (and
// INIT at 0); location 5 loaded, gains at 0 dB.
struct LoadingCore
{
    core_testing::Loader loader;

    LoadingCore() : loader (core_testing::key ("DSPBUFFER", "256"))
    {
        using core_testing::kernelSlot;
        using core_testing::program;
        loader.writeProgram ("FIVE.xml", program ("Five", kernelSlot (1)));
        loader.writeProgram ("SIX.xml", program ("Six", kernelSlot (1)));
        loader.place (5, "FIVE");
        loader.place (6, "SIX");
        ProcessingCore& core = *loader.core;
        PropertyAccess::notStartedFlag (core).set (0);
        core.setInt (Id::selectLocation, 5, nullptr);
        core.setControlValue (8, 0.5, true);
        core.setControlValue (9, 0.5, true);
        core.setStandby (false, 0, true);
    }
    ProcessingCore& core() const { return *loader.core; }
};

// The properties a host may reach from its audio thread.
void callAudioThreadProperties (ProcessingCore& core, int32_t round)
{
    PropertyArgs control {round % 8, 0};
    core.setDouble (Id::controlNormalized, (round % 5) / 5.0, &control);
    core.getDouble (Id::controlNormalized, &control);
    core.setDouble (Id::controlNormalizedBankZero, 0.5, &control);
    core.getDouble (Id::controlNormalizedBankZero, &control);
    core.getDouble (Id::controlNormalizedPlain, &control);
    core.setDouble (Id::controlHostValue, 0.25, &control);
    core.getDouble (Id::controlHostValue, &control);
    core.setDouble (Id::copyControlValue, 0.5, &control);
    core.getBool (Id::controlBankZeroActive, &control);
    PropertyArgs message {0, 0};
    core.setInt (Id::midiMessage, 0x7f01b0, &message);
}

TEST (ThreadedProperties, ProgramLoadsFromACommandThreadWhileTheDisplayEditsModulesAndTheAudioTicks)
{
    LoadingCore f;
    ProcessingCore& core = f.core();
    ASSERT_EQ (f.loader.programName(), "Five");
    tickEveryModule (*core.programEngine());
    std::atomic<bool> loading {true};

    std::thread command ([&] {
        for (int32_t i = 0; i < 12; ++i)
        {
            core.setInt (Id::selectLocation, i % 2 == 0 ? 6 : 5, nullptr);
            core.getInt (Id::currentLocation, nullptr);
            core.getBool (Id::packagedProgram, nullptr);
        }
        loading.store (false);
    });
    std::thread display ([&] {
        for (int32_t i = 0; loading.load(); ++i)
        {
            PropertyArgs module {i % 4, 0};
            core.setDouble (Id::lfoMaxRate, 1.0 + i % 5, &module);
            core.setText (Id::funInputA, Text (i % 3 == 0 ? "ENV1" : "-0.25"), &module);
            core.doCommand (Id::evfRestart, &module);
            core.getText (Id::lfoRateSource, &module);
            core.getText (Id::programName, nullptr);
            core.getText (Id::programDescription, nullptr);
            core.getInt (Id::currentLocation, nullptr);
            std::this_thread::yield();
        }
    });

    const audio_path_testing::Signal in = audio_path_testing::Signal::noise (4096, 3);
    audio_path_testing::Signal out (in.size());
    bool finite = true;
    for (int32_t round = 0; loading.load(); ++round)
    {
        const size_t at = static_cast<size_t> (round % 31) * 128;
        audio_path_testing::runBlock (core, in, out, at, 128);
        callAudioThreadProperties (core, round);
        for (size_t i = at; i < at + 128; ++i)
            finite = finite && std::isfinite (out.left[i]) && std::isfinite (out.right[i]);
    }
    command.join();
    display.join();
    EXPECT_TRUE (finite);
    EXPECT_EQ (core.getInt (Id::currentLocation, nullptr), 5);
    EXPECT_EQ (f.loader.programName(), "Five");
}

// A load holds the loader lock for as long as it reads: the audio thread's
// blocks and the properties it may call go on meanwhile. Were one of them
// to wait for the lock, the holder would let go only after ten seconds.
TEST (ThreadedProperties, TheAudioThreadNeverWaitsForTheLoaderLock)
{
    LoadingCore f;
    ProcessingCore& core = f.core();
    std::atomic<bool> holding {false};
    std::atomic<bool> audioDone {false};
    std::atomic<bool> heldToTheLimit {false};
    std::thread holder ([&] {
        EventLock& loaderLock = PropertyAccess::loaderLock (core);
        loaderLock.acquire();
        holding.store (true);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (! audioDone.load() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        heldToTheLimit.store (! audioDone.load());
        loaderLock.release();
    });
    while (! holding.load())
        std::this_thread::yield();

    const audio_path_testing::Signal in = audio_path_testing::Signal::noise (8192, 9);
    audio_path_testing::Signal out (in.size());
    for (int32_t round = 0; round < 128; ++round)
    {
        audio_path_testing::runBlock (core, in, out, static_cast<size_t> (round) * 64, 64);
        callAudioThreadProperties (core, round);
    }
    audioDone.store (true);
    holder.join();
    EXPECT_FALSE (heldToTheLimit.load());
    EXPECT_GT (AudioPathTestAccess::modulationTicks (core), 0);
}

} // namespace threaded_properties_test
