/*
 * Tests the processing core mostly by direct calls: how it is built from a setup, bounds settings,
 * rounds program periods, picks a row for each slot and shares work buffers between slots. A
 * typical test writes the setup first, builds a core on it, fills slots with fakeProgram and runs
 * adjustOptimization inside Access::withEngines. Inputs go into the next layout; results are read
 * from the live one, the slots or the log. TestRows, the log and the FFT planner hold state that
 * outlasts a single core, so their order of setup and clean-up matters.
 */
#include "core/processing/ProcessingCore.h"

#include "platform/dsp/FftPlanner.h"
#include "program/modulation/ProgramParameterModule.h"
#include "tests/core/processing/CoreTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace processing_core_test
{

using core_testing::CoreFolder;
using core_testing::CoreParts;
using core_testing::key;
using core_testing::makeCore;
using core_testing::TestRows;
using Access = ProcessingCoreTestAccess;

// A program as the reader leaves it: slots 0 .. n - 1 loaded with the given
// lengths in samples (time-domain train, whole kernel).
void fakeProgram (ProcessingCore& core, const std::vector<std::pair<int32_t, int32_t>>& lengths)
{
    // 1 << 17 is 131072 samples, far more than the lengths the tests pass, at most 8192, so the
    // loaded vector is not what limits a slot's dimensions.
    ProgramEngine& engine = *core.programEngine();
    engine.load.loadedSlotCount = static_cast<int16_t> (lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i)
    {
        engine.slot (static_cast<int32_t> (i)).loaded = true;
        engine.slot (static_cast<int32_t> (i)).dims.alignedLength = 1 << 17; // the vectors as loaded
        engine.setSlotDims (static_cast<int32_t> (i), lengths[i].first, lengths[i].second);
    }
}

// ---- Construction ----

// Leaves the switch off and the planner without a folder, however the test ends.
struct FftWisdomRestorer
{
    // A destructor runs on every way out of the test, a failed check included. The variable, the
    // switch and the planner belong to the process, so without this a later test would inherit
    // them.
    ~FftWisdomRestorer()
    {
        ::unsetenv ("ZORVAN_FFT_WISDOM");
        ProcessingCore::setFftWisdomUse (false);
        dsp::FftPlanner::process().stopMeasuring();
    }
};

TEST (ProcessingCore, GivesTheFftPlannerItsSetupFolderOnlyWhileWisdomIsOn)
{
    const FftWisdomRestorer restorer;
    dsp::FftPlanner& planner = dsp::FftPlanner::process();
    planner.stopMeasuring();
    CoreFolder folder;
    folder.writeSetup ("");
    CoreParts parts;
    // Each call builds a fresh core, which is gone at the end of the statement that uses it. The
    // planner is not, so its folder can still be read afterwards.
    const auto build = [&] {
        return makeCounted<ProcessingCore> (parts.pool, Text (folder.path().c_str()), 44100, parts.blinkClock, "0", parts.store, "0",
                                            parts.registry, int16_t (1), parts.slotTable);
    };

    ProcessingCore::setFftWisdomUse (false);
    EXPECT_FALSE (build()->isDead());
    EXPECT_EQ (planner.wisdomFolder(), "") << "off: no wisdom imported, nothing measured";

    ProcessingCore::setFftWisdomUse (true);
    ::setenv ("ZORVAN_FFT_WISDOM", "0", 1);
    EXPECT_FALSE (build()->isDead());
    EXPECT_EQ (planner.wisdomFolder(), "") << "on, but the environment of a module's process turns it off";

    ::unsetenv ("ZORVAN_FFT_WISDOM");
    EXPECT_FALSE (build()->isDead());
    EXPECT_EQ (planner.wisdomFolder(), folder.temp.path()) << "on: the setup folder, without its trailing separator";
}

TEST (ProcessingCore, BuildsOnePlayerPerKernelSlotAndOneForTheHybridSlot)
{
    CoreFolder folder;
    folder.writeSetup (key ("HDIMMAX", "10"));
    const auto core = makeCore (folder);
    ASSERT_FALSE (core->isDead());
    // HDIMMAX 10 gives ten kernel slots plus the hybrid one. The loop indexes up to 10, so a wrong
    // count has to stop the test here; the names run from H1 to H11.
    ASSERT_EQ (core->playerSlotCount(), 11);
    for (int16_t i = 0; i < 11; ++i)
        EXPECT_EQ (core->playerSlot (i).player->name(), Text ("H") + Text (static_cast<int32_t> (i + 1)));
}

TEST (ProcessingCore, BoundsTheSettingsThatSizeBuffersAndLogsEachCorrection)
{
    struct Case
    {
        std::string keys;
        std::string logged;
        std::function<void (const ProcessingCore&)> check;
    };
    // Too low a HDIMMAX becomes 1 and too high a one 64, and the hybrid slot adds one to each: 2
    // and 65 players. The log names the value as given, not the corrected one.
    const Case cases[] = {
        {key ("HDIMMAX", "-3"), "HDIMMAX -3", [] (const ProcessingCore& c) { EXPECT_EQ (c.playerSlotCount(), 2); }},
        {key ("HDIMMAX", "10000"), "HDIMMAX 10000", [] (const ProcessingCore& c) { EXPECT_EQ (c.playerSlotCount(), 65); }},
        {key ("EXPORTAUDIOQUALITY", " 0 "), "EXPORTAUDIOQUALITY 0",
         [] (const ProcessingCore& c) { EXPECT_EQ (c.settings().exportAudioQuality, 1); }},
        {key ("WORKBUFFER", " 0 ") + key ("THREADS", "2"), "WORKBUFFER 0",
         [] (const ProcessingCore& c)
         {
             // Twice the delay (base latency: two DSP buffers of 8192) plus a DSP buffer each way.
             EXPECT_EQ (c.settings().workBufferSamples, 65536);
             // Twice 16384 plus two buffers of 8192 is 49152, and the expected 65536 is the next
             // power of two above that.
             EXPECT_EQ (c.latencySamples(), 16384);
         }},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.keys);
        CoreFolder folder;
        folder.writeSetup (key ("DL", "1") + row.keys);
        const auto core = makeCore (folder);
        ASSERT_FALSE (core->isDead());
        row.check (*core);
        EXPECT_TRUE (folder.logHolds (row.logged)) << folder.log();
    }
}

TEST (ProcessingCore, MakesTheBypassFadeTablesOnlyForAFade)
{
    {
        CoreFolder folder;
        folder.writeSetup (key ("FADEOUTBYPASS", " 0 "));
        const auto core = makeCore (folder);
        EXPECT_FALSE (Access::hasFadeTables (*core));
    }
    CoreFolder folder;
    // 100 ms and 50 ms at 44100 Hz, in whole 512-sample steps: 4096 and 2048.
    folder.writeSetup (key ("FADEOUTBYPASS", "100000") + key ("FADEINBYPASS", "50000"));
    // 100 ms are 4410 samples or 8.6 steps, cut to 8 x 512 = 4096; 50 ms are 2205 samples or 4.3
    // steps, cut to 4 x 512 = 2048.
    const auto core = makeCore (folder);
    const PoolBuffer& out = Access::fadeOutTable (*core);
    const PoolBuffer& in = Access::fadeInTable (*core);
    ASSERT_EQ (out.count(), 4096);
    ASSERT_EQ (in.count(), 2048);
    EXPECT_DOUBLE_EQ (out.doubles()[0], 1.0);
    EXPECT_NEAR (out.doubles()[4095], 0.0, 1e-9);
    // The divisor is the count less one, so the first and last entries reach 1 and 0. Entry 2048
    // lies just under the middle, at about 0.49988.
    EXPECT_NEAR (out.doubles()[2048], 1.0 - 2048.0 / 4095.0, 1e-9);
    EXPECT_NEAR (in.doubles()[0], 0.0, 1e-12);
    EXPECT_NEAR (in.doubles()[2047], 1.0, 1e-9);
    EXPECT_NEAR (in.doubles()[1000], 1000.0 / 2047.0, 1e-9);
}

TEST (ProcessingCore, ACoreThatCannotBeBuiltIsDeadAndShutsDownWithoutLocksOrLog)
{
    CoreFolder folder;
    setLogFolder (Text (folder.path().c_str()));
    initLog (7);
    const CoreParts parts = core_testing::deadCoreParts(); // the pool outlives the core (its own end is logged)
    auto core = makeCore (folder, parts);
    ASSERT_TRUE (core->isDead());
    // A lock held here would make an orderly shutdown wait and force it (logged).
    Access::processLock (*core).acquire();
    // Both locks stay held by the test while the core is destroyed, so a dead core must not ask
    // for either.
    Access::jobLock (*core).acquire();
    const std::string before = folder.log();
    core.reset();
    EXPECT_EQ (folder.log(), before);
    initLog (0);
    setLogFolder (Text (""));
}

TEST (ProcessingCore, StartsWithTheLatencyBetweenInputWriteAndOutputRead)
{
    CoreFolder folder;
    // 1 ms offset, 2 ms lookahead at 44100 Hz: 44 and 88 samples on top of the 8192-sample DSP buffer.
    folder.writeSetup (key ("FORCEOFFSET", "1000") + key ("AHEADLENGTH", "2000"));
    const auto core = makeCore (folder);
    ASSERT_EQ (core->latencySamples(), 88 + 44 + 8192);
    const RingPositions& rings = Access::rings (*core);
    const int32_t ring = Access::workBuffer (*core);
    // Adding the negative of one position to another and wrapping gives the distance between them,
    // even where the write position has wrapped past the end. Input leads output by 88 + 44 + 8192
    // = 8324 samples.
    EXPECT_EQ (wrapRingPosition (rings.inputWrite, -rings.outputRead, ring), 88 + 44 + 8192);
    // The tick trails the input by the lookahead alone; the offset and the DSP buffer lie between
    // the tick and the output.
    EXPECT_EQ (wrapRingPosition (rings.inputWrite, -rings.tickPosition, ring), 88);
    EXPECT_EQ (rings.tickWritten, rings.tickPosition);
    EXPECT_EQ (rings.bypassWrite, rings.inputWrite);
    EXPECT_EQ (rings.bypassRead, rings.outputRead);
}

TEST (ProcessingCore, WithoutThreadsNoJobReachesTheWorkerYetItEndsAndSaysSo)
{
    // Declared before the core so that it is destroyed after it, while engines may still use the
    // test rows.
    TestRows rows;
    CoreFolder folder;
    folder.writeSetup (key ("DL", "7"));
    auto core = makeCore (folder);
    ASSERT_FALSE (core->isThreaded());
    fakeProgram (*core, {{64, 1024}});
    EXPECT_TRUE (Access::withEngines (*core, [&] { return core->adjustOptimization (20); }));
    EXPECT_EQ (Access::slot (*core, 0).variantRow, 20);
    EXPECT_EQ (Access::jobsRun (*core), 0);
    core.reset();
    const std::string log = folder.log();
    // The second search starts where the first line was found, so it proves the order as well: the
    // worker's end is logged before the core's.
    const auto threadDied = log.find ("CorePrcs thread died");
    ASSERT_NE (threadDied, std::string::npos);
    EXPECT_NE (log.find ("CorePrcs main died", threadDied), std::string::npos);
    initLog (0);
}

// ---- Program rates ----

TEST (ProcessingCoreRates, PeriodsFromTheRequestedRate)
{
    struct Case
    {
        int32_t quality;
        int32_t micros;
        int32_t engineBlock;
        int32_t slow;
        int32_t fast;
        int32_t effective;
    };
    // A positive request is turned into samples and, with a block above 1, rounded up to a
    // multiple of quality x block: 5000 microseconds are 220 samples, and 3 x 100 makes 300. The
    // effective time is that period turned back into microseconds and cut: 300 samples give 6802.
    // With a block of 1 the request itself is reported, even -5.
    const Case cases[] = {
        {4, 10000, 128, 512, 128, 11609}, // 441 samples up to four blocks of 128; 512 / 4
        {4, 10000, 1, 441, 110, 10000},   // no rounding: the request stands
        {1, 0, 1, 1, 1, 0},
        {1, -5, 1, 1, 1, -5},
        {1, -5, 64, 1, 64, 22},           // at least one sample (the fast period rounds up to a block)
        {3, 5000, 100, 300, 100, 6802},   // 220 up to 300; 100 stays
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (testing::Message() << row.quality << " " << row.micros << " " << row.engineBlock);
        CoreFolder folder;
        folder.writeSetup (key ("EXPORTAUDIOQUALITY", std::to_string (row.quality)));
        const auto core = makeCore (folder);
        // The period is rounded to the block of the next layout, so the block has to be in place
        // before the rate is set.
        Access::withEngines (*core, [&] {
            Access::next (*core).engineBlock = row.engineBlock;
            return true;
        });
        // setProgramRate is called with both locks held, unlike setProgramRateLocked, which the
        // next test calls without taking them.
        core->lockBoth();
        core->setProgramRate (row.micros);
        core->unlockBoth();
        const ProgramRates& rates = Access::rates (*core);
        EXPECT_EQ (rates.slowPeriod, row.slow);
        EXPECT_EQ (rates.fastPeriod, row.fast);
        EXPECT_EQ (rates.periodInUse, row.slow);
        EXPECT_EQ (rates.effectiveMicros, row.effective);
        EXPECT_EQ (rates.requestedMicros, row.micros);
    }
}

TEST (ProcessingCoreRates, RampTablesForBothPeriodsOnlyWithARampShape)
{
    CoreFolder folder;
    folder.writeSetup (key ("EXPORTAUDIOQUALITY", "4"));
    const auto core = makeCore (folder);
    Access::withEngines (*core, [&] {
        Access::next (*core).engineBlock = 1;
        Access::next (*core).rampShape = -1;
        return true;
    });
    core->setProgramRateLocked (10000);
    EXPECT_FALSE (Access::slowRamp (*core).isReady());
    EXPECT_FALSE (Access::fastRamp (*core).isReady());
    EXPECT_EQ (Access::rampFirst (*core), nullptr);

    // The shape is taken up when the rate is set, so the same rate is set once more.
    Access::withEngines (*core, [&] {
        Access::next (*core).rampShape = 1;
        return true;
    });
    core->setProgramRateLocked (10000);
    const RampTables& slow = Access::slowRamp (*core);
    const RampTables& fast = Access::fastRamp (*core);
    ASSERT_EQ (slow.period, 441);
    // One entry more than the period, so that k = 0 and k = n are both in the table and the ramp
    // runs from 1 all the way to 0. The fast period is 441 / 4, cut to 110.
    ASSERT_EQ (slow.a.count(), 442);
    ASSERT_EQ (fast.period, 110);
    ASSERT_EQ (fast.a.count(), 111);
    for (const RampTables* tables : {&slow, &fast})
    {
        const int32_t n = tables->period;
        for (int32_t k = 0; k <= n; ++k)
        {
            const double a = tables->a.doubles()[k];
            EXPECT_NEAR (a, 1.0 - static_cast<double> (k) / n, 1e-9) << k;
            EXPECT_DOUBLE_EQ (tables->b.doubles()[k], 1.0 - a) << k;
        }
    }
    EXPECT_EQ (Access::rampFirst (*core), slow.a.doubles());
    EXPECT_EQ (Access::rampSecond (*core), slow.b.doubles());
    // Selection goes by period length: 110 is the fast one, and 300 matches neither table and is
    // refused.
    EXPECT_TRUE (core->selectRampTables (110));
    EXPECT_EQ (Access::rampFirst (*core), fast.a.doubles());
    EXPECT_FALSE (core->selectRampTables (300));
}

// ---- Slot engines ----

TEST (ProcessingCoreEngines, TheAdjustmentLogsTheLargestBlockAndSetsEverySlotUp)
{
    TestRows rows;
    CoreFolder folder;
    folder.writeSetup (key ("DL", "3") + key ("HDIMMAX", "3") + key ("HDIM", "3"));
    const auto core = makeCore (folder);
    fakeProgram (*core, {{64, 2048}, {64, 8192}});
    const ProgramEngine& engine = *core->programEngine();
    const int32_t largest = std::max (engine.slot (0).dims.block, engine.slot (1).dims.block);
    // The larger block has to be in the second slot, or simply taking the first slot's block would
    // pass the test too.
    ASSERT_GT (largest, engine.slot (0).dims.block);
    EXPECT_TRUE (Access::withEngines (*core, [&] { return core->adjustOptimization (20); }));
    EXPECT_TRUE (folder.logHolds ("CONVOLUTION:" + std::to_string (largest))) << folder.log();
    EXPECT_EQ (Access::live (*core).engineBlock, largest);
    EXPECT_EQ (Access::live (*core).processingBlock, largest);
    EXPECT_EQ (Access::slot (*core, 0).variantRow, 20);
    EXPECT_EQ (Access::slot (*core, 1).variantRow, 20);
    EXPECT_EQ (Access::slot (*core, 2).variantRow, -1);
    EXPECT_EQ (core->settings().oTimed, 20);
    // The second argument picks the question: 1 asks for a block-based row, 0 for a time-domain
    // one, and 2 is neither. Slot 0 is on row 20, which is block-based.
    EXPECT_TRUE (core->slotEngineState (0, 1));
    EXPECT_FALSE (core->slotEngineState (0, 0));
    EXPECT_FALSE (core->slotEngineState (0, 2));
    initLog (0);
}

TEST (ProcessingCoreEngines, ForcedSecondTrainAndOneTapSlotsChooseTheirRows)
{
    TestRows rows;
    struct Case
    {
        const char* name;
        bool forceOt2;
        bool oneTap;
        int16_t row;
        int16_t expected;
    };
    // FORCEOT2 needs a block-based row, so a requested 3 gives way to the default 20 while 19
    // stays. A one-tap slot goes to 17 even though 3 was asked for.
    const Case cases[] = {
        {"FORCEOT2 on a time-domain row takes the default row", true, false, 3, 20},
        {"FORCEOT2 keeps a block-based row", true, false, 19, 19},
        {"a one-tap slot plays row 17", false, true, 3, 17},
        {"a plain slot takes the row", false, false, 3, 3},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.name);
        CoreFolder folder;
        folder.writeSetup (key ("HDIMMAX", "2"));
        const auto core = makeCore (folder);
        fakeProgram (*core, {{64, 1024}});
        core->programEngine()->flags.forceOt2 = row.forceOt2;
        Access::slot (*core, 0).oneTap = row.oneTap;
        EXPECT_TRUE (Access::withEngines (*core, [&] { return core->adjustOptimization (row.row); }));
        EXPECT_EQ (Access::slot (*core, 0).variantRow, row.expected);
        EXPECT_EQ (core->playerSlot (0).player->row(), row.expected);
    }
}

TEST (ProcessingCoreEngines, AFailedSlotFailsTheAdjustmentAndTheOthersAreStillSetUp)
{
    TestRows rows;
    CoreFolder folder;
    folder.writeSetup (key ("HDIMMAX", "3"));
    const auto core = makeCore (folder);
    fakeProgram (*core, {{64, 1024}, {64, 1024}});
    // Slot 0 on a row whose init fails, slot 1 on a time-domain row.
    Access::slot (*core, 1).oneTap = true;
    TestRows::state().failInit = true;
    EXPECT_FALSE (Access::withEngines (*core, [&] { return core->adjustOptimization (20); }));
    EXPECT_EQ (Access::slot (*core, 0).variantRow, -1);
    EXPECT_EQ (Access::slot (*core, 1).variantRow, 17);
    // The failed slot does not count towards the block, and the time-domain row of slot 1 asks for
    // none, which leaves 1.
    EXPECT_EQ (Access::live (*core).engineBlock, 1);
}

TEST (ProcessingCoreEngines, RingPositionsWrapAroundTheRing)
{
    struct Case
    {
        int64_t position;
        int64_t delta;
        int32_t length;
        int32_t expected;
    };
    // The result lies in 0 .. length - 1 for negative sums too. Plain % would give -1 for 0 - 1,
    // where 7 is wanted; 3 - 19 = -16 is a whole number of turns and gives 0.
    const Case cases[] = {{5, 10, 8, 7}, {0, -1, 8, 7}, {7, 1, 8, 0}, {3, -19, 8, 0}, {0, 0, 8, 0}};
    for (const Case& row : cases)
        EXPECT_EQ (wrapRingPosition (row.position, row.delta, row.length), row.expected)
            << row.position << " " << row.delta;
}

TEST (ProcessingCoreEngines, ARebaseMovesTheInputSideByTheLatencyChange)
{
    CoreFolder folder;
    folder.writeSetup ("");
    const auto core = makeCore (folder);
    const RingPositions before = Access::rings (*core);
    const int32_t ring = Access::workBuffer (*core);
    Access::setBaseLatency (*core, core->settings().baseLatencySamples + 10);
    core->lockBoth();
    core->rebaseDelayRing();
    core->unlockBoth();
    const RingPositions& after = Access::rings (*core);
    EXPECT_EQ (after.inputWrite, wrapRingPosition (before.inputWrite, 10, ring));
    EXPECT_EQ (after.tickPosition, wrapRingPosition (before.tickPosition, 10, ring));
    EXPECT_EQ (after.workerPosition, wrapRingPosition (before.workerPosition, 10, ring));
    // The read position stays put, so the output goes on from where it was and the added delay
    // opens up on the input side.
    EXPECT_EQ (after.outputRead, before.outputRead);
    // latencySamples() still gives the latency from before the change, which is why the 10 is
    // added here.
    EXPECT_EQ (wrapRingPosition (after.inputWrite, -after.outputRead, ring), core->latencySamples() + 10);
}

// ---- Shared work buffers ----

// Slots 0 .. keys.size() - 1 set up on a sharing row with those keys (0: no
// sharing), the given active count and engine block; returns the result of
// the sharing.
bool shareSlots (ProcessingCore& core, const std::vector<int32_t>& keys, int16_t activeSlots, int32_t engineBlock)
{
    return Access::withEngines (core, [&] {
        EngineLayout& next = Access::next (core);
        next.activeSlots = activeSlots;
        next.engineBlock = engineBlock;
        next.rampShape = -1;
        next.hybrid = false;
        // The rows take their sharing keys from one common state, so the keys are set for a slot
        // just before that slot is configured. The inner block gives the mutex back first, so that
        // row code can take it.
        for (size_t s = 0; s < keys.size(); ++s)
        {
            {
                std::lock_guard<std::mutex> hold (TestRows::state().mutex);
                TestRows::state().keys.clear();
                if (keys[s] > 0)
                    TestRows::state().keys.push_back (keys[s]);
            }
            const auto slot = static_cast<int16_t> (s);
            if (core.configureEngine (slot, 18, engineBlock, engineBlock, 0, engineBlock, engineBlock, -1, -1) <= 0)
                return false;
            Access::slot (core, slot).variantRow = 18;
        }
        // Drops starts recorded during configuration, so the list holds those of assignSlotBuffers
        // alone.
        TestRows::state().starts.clear();
        return core.assignSlotBuffers();
    });
}

TEST (ProcessingCoreSharing, SlotsOfOneKeyShareTheOwnersBuffer)
{
    TestRows rows;
    CoreFolder folder;
    folder.writeSetup (key ("HDIMMAX", "3"));
    const auto core = makeCore (folder);
    TestRows::state().block = 64;
    EXPECT_TRUE (shareSlots (*core, {4, 4}, 3, 256));
    // Mode 0 is the owner, 1 a member, 2 the last member and 3 a slot on its own.
    EXPECT_EQ (core->playerSlot (0).sharingMode, 0);
    EXPECT_EQ (core->playerSlot (1).sharingMode, 2);
    EXPECT_EQ (core->playerSlot (0).sharedBufferIndex, 0);
    EXPECT_EQ (core->playerSlot (1).sharedBufferIndex, 0);
    const SharedWorkBuffer& group = Access::shared (*core, 0);
    EXPECT_TRUE (group.inUse);
    EXPECT_EQ (group.lengthSamples, 16); // key 4 x engine block 256 / block 64
    const auto& starts = TestRows::state().starts;
    ASSERT_EQ (starts.size(), 2U);
    // The owner starts without a buffer and brings its own. The last member is handed the owner's,
    // adds to it and gives the output, so the starts have to come in slot order.
    EXPECT_EQ (starts[0].buffer, nullptr);
    EXPECT_EQ (starts[0].mode, ProcessMode::publishSpectrum);
    EXPECT_EQ (starts[0].size, 16);
    EXPECT_EQ (starts[1].buffer, starts[0].inUse);
    EXPECT_EQ (starts[1].mode, ProcessMode::addExchangeAndOutput);
    EXPECT_EQ (group.buffer, starts[1].inUse);
}

TEST (ProcessingCoreSharing, GroupsAloneAndInactiveSlots)
{
    TestRows rows;
    struct Case
    {
        const char* name;
        std::vector<int32_t> keys;
        int16_t active;
        std::vector<int16_t> modes;
        std::vector<int16_t> groups;
    };
    // Key 4 occurs once in the first row, so slot 0 gets -1 and the pair of 8s is group 0. In the
    // last row slot 1 sits between two members, which shows that a group need not be contiguous.
    const Case cases[] = {
        {"a lone keyed slot does not use up a group number", {4, 8, 8}, 3, {3, 0, 2}, {-1, 0, 0}},
        {"three of one key: owner, member, last member", {4, 4, 4}, 3, {0, 1, 2}, {0, 0, 0}},
        {"slots past the active count stay alone", {4, 4, 4}, 1, {3, 3, 3}, {-1, -1, -1}},
        {"a slot whose variant does not share stays alone", {4, 0, 4}, 3, {0, 3, 2}, {0, -1, 0}},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.name);
        CoreFolder folder;
        folder.writeSetup (key ("HDIMMAX", "3"));
        const auto core = makeCore (folder);
        EXPECT_TRUE (shareSlots (*core, row.keys, row.active, 256));
        for (int16_t s = 0; s < static_cast<int16_t> (row.keys.size()); ++s)
        {
            EXPECT_EQ (core->playerSlot (s).sharingMode, row.modes[static_cast<size_t> (s)]) << s;
            EXPECT_EQ (core->playerSlot (s).sharedBufferIndex, row.groups[static_cast<size_t> (s)]) << s;
        }
    }
}

TEST (ProcessingCoreSharing, AFailedSetUpIsReportedAndTheRestAreStillSetUp)
{
    TestRows rows;
    CoreFolder folder;
    folder.writeSetup (key ("HDIMMAX", "3"));
    const auto core = makeCore (folder);
    TestRows::state().failStartAt = 0;
    EXPECT_FALSE (shareSlots (*core, {4, 0, 4}, 3, 256));
    // The first start fails and the result is false, yet slots 1 and 2 are started as well.
    EXPECT_EQ (TestRows::state().starts.size(), 3U);
}

// ---- Slot queries ----

TEST (ProcessingCoreSlots, TimesOfActiveLoadedSlotsOnly)
{
    TestRows rows;
    CoreFolder folder;
    folder.writeSetup (key ("HDIMMAX", "3") + key ("HDIM", "3"));
    const auto core = makeCore (folder);
    fakeProgram (*core, {{256, 4096}, {128, 2048}});
    Access::withEngines (*core, [&] {
        Access::next (*core).slotCount = 2;
        Access::next (*core).slotLimit = 2;
        // applyHarmonicLimit works out the active count from the slot count and the limit, so both
        // are set before it and the adjustment comes last.
        core->applyHarmonicLimit();
        return core->adjustOptimization (20);
    });
    const ProgramEngine& engine = *core->programEngine();
    EXPECT_DOUBLE_EQ (core->slotTime (1, 0), engine.slot (1).dims.train1 * 1000000.0 / 44100);
    EXPECT_DOUBLE_EQ (core->slotTime (1, 1), engine.slot (1).dims.train2 * 1000000.0 / 44100);
    EXPECT_EQ (core->slotTime (1, 2), 0.0);
    EXPECT_EQ (core->slotTime (2, 0), 0.0);  // not active
    EXPECT_EQ (core->slotTime (-1, 0), 0.0);
}

// ---- Mix controls and side chain ----

TEST (ProcessingCoreBindings, MixOneTakesTheLowerOfTwoShownParametersLabelledOne)
{
    CoreFolder folder;
    folder.writeSetup ("");
    const auto core = makeCore (folder);
    ProgramEngine& engine = *core->programEngine();
    PrmSettings shown;
    shown.label = "A";
    shown.preLabel = "1";
    engine.prmRef (5)->setUp (shown);
    // Parameter 5 is set up before 3, so the expected 3 proves that the lower index wins and not
    // the first one set up.
    engine.prmRef (3)->setUp (shown);
    shown.preLabel = "01";
    // 01 is compared as text and is not 1, or parameter 1 would win with its still lower index.
    engine.prmRef (1)->setUp (shown);
    shown.preLabel = "2";
    engine.prmRef (0)->setUp (shown);
    core->rebindMixControls();
    EXPECT_EQ (engine.controlRef (0)->prmIndex(), 3);
    EXPECT_EQ (engine.controlRef (1)->prmIndex(), 0);
    // Just the labels 1 and 2 are in use, so the remaining controls stay at -1, bound to nothing.
    for (int32_t c = 2; c < ProgramEngine::controlCount; ++c)
        EXPECT_EQ (engine.controlRef (c)->prmIndex(), -1) << c;
}

TEST (ProcessingCoreBindings, NoSideChainFollowerAllocatesNothing)
{
    CoreFolder folder;
    folder.writeSetup ("");
    CoreParts parts;
    const auto core = makeCore (folder, parts);
    core->setSideChainRequest (true);
    // Read after the request, so the comparison covers syncEvfBuffers alone.
    const int64_t before = parts.pool->allocatedBytes();
    Access::withEngines (*core, [&] {
        core->syncEvfBuffers();
        return true;
    });
    EXPECT_FALSE (core->isSideChainActive());
    EXPECT_EQ (parts.pool->allocatedBytes(), before);
}

} // namespace processing_core_test
