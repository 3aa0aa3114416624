/*
 * Checks how an engine player picks a convolver row, sets up its rings, cuts a host block into
 * calls and starts or stops its variant. Most tests run on a fixture that registers recording
 * callbacks as the module rows; these double the input and note what each call was given, so
 * expected outputs can be worked out by hand. The record is one global object that the fixture
 * resets before each test. In the tests that process audio or inspect the rings, a row is selected
 * first, then init() is run. The last test uses no fixture and so reaches the convolver module
 * itself.
 */
#include "convolution/kernels/BlockKernels.h"
#include "convolution/engine/EnginePlayer.h"

#include "foundation/DebugLog.h"
#include "tests/convolution/ConvolutionTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace convolution_test;

namespace engine_player_test
{

// A stand-in convolver module for rows 18 to 25 that records its calls.
struct ModuleRecorder
{
    // The three lists grow by one entry per process call, so entries at the same position describe
    // the same call.
    std::vector<int32_t> sampleCounts;
    std::vector<int32_t> ringIndices;
    std::vector<int16_t> callCounters;
    int starts = 0;
    int stops = 0;
    // Stays -1 until a start callback runs, which tells "never started" apart from a recorded
    // mode.
    int16_t lastMode = -1;
    // What the start callback answers; a test sets it to false to play a variant that refuses to
    // start.
    bool startResult = true;
};
// Global because the rows are registered as plain functions, which have no other way to reach a
// test's own data.
ModuleRecorder recorder;

// Stands in for every create row. It accepts any request and reports a block of 64, ignoring the
// settings it is given.
bool recordingCreate (int32_t, VariantSettings&, CallContext&, int32_t, int32_t* block)
{
    *block = 64;
    return true;
}

// Output = 2 x input over the call's sample count.
int recordingProcess (double* inL, double* inR, double* outL, double* outR, const double*, const double*, double*,
                      double*, int32_t, int32_t ringIndex, CallContext& context)
{
    // The count is read from the context, not from a fixed call size, since the last call of a
    // block can be shorter: 2 samples after two calls of 4.
    recorder.sampleCounts.push_back (context.sampleCount);
    recorder.ringIndices.push_back (ringIndex);
    recorder.callCounters.push_back (context.callCounter);
    for (int32_t i = 0; i < context.sampleCount; ++i)
    {
        // The output is overwritten, not added to, and depends on the current input alone. Any
        // summing over slots seen in a test is therefore the player's work. The kernels are not
        // read, which is why the tests can pass null for them.
        outL[i] = 2 * inL[i];
        outR[i] = 2 * inR[i];
    }
    return 0;
}

// Counts the start even when it is about to report failure, so a test can tell a refused start
// from one that was not tried.
bool recordingStart (VariantSettings&, CallContext&, void*, ProcessMode mode, int32_t)
{
    ++recorder.starts;
    recorder.lastMode = static_cast<int16_t> (mode);
    return recorder.startResult;
}

void recordingStop (VariantSettings&, CallContext&)
{
    ++recorder.stops;
}

// Holds the pool and timing accumulators for a test and keeps the recording rows registered while
// it runs. Players made in a test body are destroyed before TearDown, so they do not outlive the
// registration.
class EnginePlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        recorder = ModuleRecorder {};
        ConvolverModuleRows rows;
        // Each create row gets the same callback, so whichever module row a test selects ends up
        // in the recorder.
        for (VariantInit& create : rows.createRows)
            create = &recordingCreate;
        rows.process = &recordingProcess;
        rows.start = &recordingStart;
        rows.stop = &recordingStop;
        registerConvolverModuleRows (rows);
    }
    // The registration outlives the fixture object unless it is removed here;
    // EnginePlayerWithoutRegistration relies on finding none.
    void TearDown() override { unregisterConvolverModuleRows(); }

    // A player on a recording module row with 4 samples per call.
    std::unique_ptr<EnginePlayer> recordingPlayer()
    {
        auto player = std::make_unique<EnginePlayer> ("H1", pool, nullptr, nullptr);
        // The result is the samples per call that the selection settled on, not the row number.
        EXPECT_EQ (player->selectVariant (21, 4, 64, 64, 4, 64, -1, -1, 0, false), 4);
        EXPECT_TRUE (player->init());
        return player;
    }

    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
    TimingAccumulator outside, inside;
};

// There are two ways to fall back. Requests for rows 2 and 5 that cannot be met go to row 3,
// although the default is 20; the other refused requests take the default row. Row 2 is refused
// without SSE2 and also when zero latency is asked for, while row 17 passes with zero latency.
// Numbers such as -1 and 300 end at the default too.
TEST_F (EnginePlayerTest, SelectionFallsBackByTheRequestedRowsKind)
{
    struct Case
    {
        int16_t requested;
        bool sse2;
        bool zeroLatency;
        int16_t defaultRow;
        int16_t expectedRow;
        bool expectedFallBack;
    };
    const Case cases[] = {
        {2, true, false, 20, 2, false},   {2, false, false, 20, 3, true},  {5, false, false, 20, 3, true},
        {6, true, false, 20, 20, true},   {7, true, false, 20, 20, true},  {8, true, false, 20, 20, true},
        {16, true, false, 20, 20, true},  {12, true, false, 20, 20, true}, // no GPU
        {18, true, false, 20, 18, false}, {18, true, true, 20, 20, true},  {18, true, true, 19, 19, true},
        {0, true, true, 20, 0, false},    {2, true, true, 20, 3, true},    {17, true, true, 20, 17, false},
        {26, true, false, 20, 20, true},  {-1, true, false, 10, 10, true}, {300, true, false, 9, 9, true}};
    for (const Case& c : cases)
    {
        EnginePlayer player ("H1", pool, nullptr, nullptr);
        VariantCapabilities capabilities;
        capabilities.sse2 = c.sse2;
        // Capabilities and default row are set before the selection, because selectVariant decides
        // with them.
        player.setCapabilities (capabilities);
        player.setDefaultRow (c.defaultRow);
        player.selectVariant (c.requested, 64, 64, 64, 64, 64, -1, -1, 0, c.zeroLatency);
        EXPECT_EQ (player.row(), c.expectedRow) << "requested " << c.requested;
        EXPECT_EQ (player.fellBack(), c.expectedFallBack) << "requested " << c.requested;
    }
}

TEST_F (EnginePlayerTest, AProcessingBlockBelowOneChangesNothing)
{
    EnginePlayer player ("H1", pool, nullptr, nullptr);
    ASSERT_EQ (player.selectVariant (2, 64, 8, 8, 64, 8, -1, -1, 0, false), 2);
    // A processing block of 0 is answered with -1, and row 10 is not taken over: row and samples
    // per call keep the values of the selection before.
    EXPECT_EQ (player.selectVariant (10, 0, 8, 8, 64, 8, -1, -1, 0, false), -1);
    EXPECT_EQ (player.row(), 2);
    EXPECT_EQ (player.samplesPerCall(), 2);
    ASSERT_TRUE (player.init());
    // A unit impulse as kernel makes the output equal the input exactly, with no delay, so the
    // vectors can be compared without a tolerance.
    const PoolKernel unit (pool, {1, 0, 0, 0, 0, 0, 0, 0});
    const auto input = randomSignal (16, 1);
    const StereoOutput out = runPlayer (player, input, input, unit.data(), unit.data());
    EXPECT_EQ (out.left, input); // still the row-2 callbacks
}

TEST_F (EnginePlayerTest, ABlockWithSubTenRunsCallsOfFourFourAndTwo)
{
    auto player = recordingPlayer();
    const int32_t start = player->ringIndex();
    std::vector<double> in = randomSignal (64, 2), pre (64, 0.0), temp (64, 0.0), out (64, 0.0);
    // The final 10 limits the work to the first ten of the 64 samples, cut into calls of 4, 4 and
    // 2.
    player->processBlock (true, in.data(), in.data(), out.data(), out.data(), nullptr, nullptr, pre.data(), pre.data(),
                          temp.data(), temp.data(), 64, outside, inside, 3, 4, 10);
    EXPECT_EQ (recorder.sampleCounts, (std::vector<int32_t> {4, 4, 2}));
    EXPECT_EQ (recorder.ringIndices, (std::vector<int32_t> {64, 68, 72}));
    EXPECT_EQ (recorder.callCounters, (std::vector<int16_t> {0, 1, 2}));
    // The ring moves on by a full call of 4 even for the short last one: 3 x 4 = 12, not 10.
    EXPECT_EQ (player->ringIndex(), start + 12);
    // The block was given 3 and 4 as slot numbers, yet the context is back at -1 afterwards.
    EXPECT_EQ (player->context().firstSlot, -1);
    for (int i = 0; i < 10; ++i)
        ASSERT_DOUBLE_EQ (out[i], 2 * in[i]);
    // The first sample past the ten is untouched.
    EXPECT_EQ (out[10], 0.0);
}

// Traced for the input 2: the first slot leaves pre at 2 and out at 4; the second multiplies pre
// to 4 and adds 8, so out ends at 12.
TEST_F (EnginePlayerTest, LaterSlotsCarryTheNextPowerOfTheInputAndAddTheirOutput)
{
    auto player = recordingPlayer();
    std::vector<double> in {2, 3, 4, 5}, inR (4, 1.0), pre {1, 1, 1, 1}, preR (4), temp (4), tempR (4), out (4, 0.0),
        outR (4);
    for (const bool first : {true, false})
        player->processBlock (first, in.data(), inR.data(), out.data(), outR.data(), nullptr, nullptr, pre.data(),
                              preR.data(), temp.data(), tempR.data(), 4, outside, inside, -1, -1, 0);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_DOUBLE_EQ (pre[i], in[i] * in[i]);
        EXPECT_DOUBLE_EQ (out[i], 2 * in[i] + 2 * in[i] * in[i]);
    }
    // The split form restarts the powers when asked.
    player->processBlockSplit (true, false, in.data(), inR.data(), out.data(), outR.data(), nullptr, nullptr,
                               pre.data(), preR.data(), temp.data(), tempR.data(), 4, outside, inside, 0);
    // Without the restart this would be the third power, 27, instead of 3.
    EXPECT_DOUBLE_EQ (pre[1], in[1]);
}

// The window is read backwards, from position w down to w - 3 over a call of four samples. The
// index passed in is raised to at least 3 so that the read cannot run below the window's start.
TEST_F (EnginePlayerTest, TheWindowedFormsKeepOrLowerTheWindowIndex)
{
    auto player = recordingPlayer();
    const std::vector<double> window {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    std::vector<double> in {1, 1, 1, 1}, inR (4), temp (4), tempR (4), out (4, 0.0), outR (4);
    int32_t index = 1;
    player->processWindowed (true, in.data(), inR.data(), out.data(), outR.data(), nullptr, nullptr, temp.data(),
                             tempR.data(), window.data(), &index, outside, inside, 0);
    // The first flag is true here, so the index is left as it was; only the calls with false lower
    // it.
    EXPECT_EQ (index, 1);
    EXPECT_DOUBLE_EQ (out[0], 2 * 0.4); // w = max (1, 3) = 3
    EXPECT_DOUBLE_EQ (out[3], 2 * 0.1);
    player->processWindowed (false, in.data(), inR.data(), out.data(), outR.data(), nullptr, nullptr, temp.data(),
                             tempR.data(), window.data(), &index, outside, inside, 0);
    // Lowered from the raised position, not from the index passed in: 3 - 4 = -1.
    EXPECT_EQ (index, -1);
    // The second call adds to the first one's output with the same weight, as both start at
    // position 3.
    EXPECT_DOUBLE_EQ (out[0], 2 * 0.4 + 2 * 0.4);
    player->processWindowed (false, in.data(), inR.data(), out.data(), outR.data(), nullptr, nullptr, temp.data(),
                             tempR.data(), window.data(), &index, outside, inside, 0);
    EXPECT_EQ (index, -1); // raised to 3 again, then lowered by four

    // The block form wraps its window position to c below zero.
    std::vector<double> in8 (8, 1.0), in8R (8), pre8 (8), pre8R (8), temp8 (8), temp8R (8), out8 (8, 0.0), out8R (8);
    index = 0;
    player->processBlockWindowed (true, in8.data(), in8R.data(), out8.data(), out8R.data(), nullptr, nullptr,
                                  pre8.data(), pre8R.data(), temp8.data(), temp8R.data(), window.data(), &index, 8,
                                  outside, inside, 0);
    EXPECT_EQ (index, 0);
    // Eight samples make two calls: the first ends on window[0], and the second starts again at
    // window[3].
    EXPECT_DOUBLE_EQ (out8[3], 2 * 0.1);
    EXPECT_DOUBLE_EQ (out8[4], 2 * 0.4);
    // The stored power is the plain input; with the window in it, sample 7 would hold 0.2 or less.
    // As pre8 began at zero, the first slot must copy the input, not multiply by it.
    EXPECT_DOUBLE_EQ (pre8[7], 1.0);
}

// A start that fails still marks the player as started, so the next restart() stops the variant
// before starting it again. The first restart() finds nothing started and makes no stop call,
// hence one stop for two starts.
TEST_F (EnginePlayerTest, RestartStopsAStartedVariantAndCountsAsStartedWhateverTheResult)
{
    auto player = recordingPlayer();
    recorder.startResult = false;
    player->setSharedStart (nullptr, ProcessMode::addToExchange, 128);
    EXPECT_FALSE (player->restart());
    EXPECT_TRUE (player->isStarted());
    EXPECT_EQ (recorder.lastMode, 1);
    recorder.startResult = true;
    EXPECT_TRUE (player->restart());
    EXPECT_EQ (recorder.stops, 1);
    EXPECT_EQ (recorder.starts, 2);
    player->stop();
    EXPECT_FALSE (player->isStarted());
    EXPECT_EQ (recorder.stops, 2);
}

TEST_F (EnginePlayerTest, InitLogsThePlayerLineAndSizesTheRings)
{
    testing_support::TempFolder folder;
    setLogFolder (folder.withSlash().c_str());
    initLog (3);
    EnginePlayer player ("H1", pool, nullptr, nullptr);
    player.selectVariant (10, 256, 1000, 2048, 256, 1000, -1, -1, 0, false);
    ASSERT_TRUE (player.init());
    // Log level and folder are global settings, so they are set back before the file is read and
    // before other tests run.
    initLog (0);
    setLogFolder ("");
    EXPECT_NE (folder.readFile ("Zorvan3.log").find (">-player H1: 1000:2048:512<"), std::string::npos);
    EXPECT_EQ (player.block(), 512);
    // Three blocks of 512, with the index starting one block in.
    EXPECT_EQ (player.allocatedRingSize(), 1536);
    EXPECT_EQ (player.ringIndex(), 512);
    const BlockKernelState& state = *player.context().blockState;
    EXPECT_EQ (state.partitionCount, 4);
    const int32_t* lengths = state.partitionLengths.as<int32_t>();
    // The kernel of 1000 is split into partitions of 256, and the last takes the rest: 3 x 256 +
    // 232 = 1000.
    EXPECT_EQ (std::vector<int32_t> (lengths, lengths + 4), (std::vector<int32_t> {256, 256, 256, 232}));
    player.release();
}

TEST_F (EnginePlayerTest, AFailedInitLeavesTheRingsAsTheyWere)
{
    EnginePlayer player ("H1", pool, nullptr, nullptr);
    player.selectVariant (0, 64, 16, 16, 64, 16, -1, -1, 0, false);
    ASSERT_TRUE (player.init());
    const double* ring = player.ringA();
    player.selectVariant (10, 64, 16, 16, 64, 16, -1, -1, 0, false);
    player.settings().d = 0; // no partition size: row 10 cannot be set up
    EXPECT_FALSE (player.init());
    // Same pointer, size and index as after the row 0 setup (3 x 16 = 48, index 16), though the
    // selection has already moved on to row 10.
    EXPECT_EQ (player.ringA(), ring);
    EXPECT_EQ (player.ringSize(), 48);
    EXPECT_EQ (player.ringIndex(), 16);
}

TEST_F (EnginePlayerTest, ProcessingDoesNotAllocate)
{
    EnginePlayer player ("H1", pool, nullptr, nullptr);
    player.selectVariant (10, 64, 300, 512, 64, 300, -1, -1, 0, false);
    ASSERT_TRUE (player.init());
    const PoolKernel kernel (pool, randomSignal (300, 3));
    uint8_t changed = 1;
    // The flag marks the kernels as changed, so that the processing inside the scope starts with
    // new kernels. The context keeps only the pointer, so the variable has to live as long as the
    // player uses it.
    player.context().kernelsChanged = &changed;
    std::vector<double> in = randomSignal (64, 4), pre (64), temp (64), out (64);
    // Opened only after the buffers, kernel and player are set up, since their allocations are
    // allowed. The eight blocks feed 512 samples, more than the kernel's 300.
    testing_support::NoAllocScope scope;
    for (int block = 0; block < 8; ++block)
        player.processBlock (true, in.data(), in.data(), out.data(), out.data(), kernel.data(), kernel.data(),
                             pre.data(), pre.data(), temp.data(), temp.data(), 64, outside, inside, -1, -1, 0);
    EXPECT_FALSE (scope.allocated());
    player.release();
}

// A plain TEST, so no fixture registers the recording rows. init() then creates a module in the
// context, and release() must clear that pointer again.
TEST (EnginePlayerWithoutRegistration, ModuleRowsRunTheConvolverModule)
{
    auto pool = makeCounted<MemoryPool>();
    EnginePlayer player ("H1", pool, nullptr, nullptr);
    EXPECT_TRUE (player.variantUsable (20, false));
    player.selectVariant (18, 64, 64, 64, 64, 64, -1, -1, 0, false);
    EXPECT_FALSE (player.fellBack());
    EXPECT_EQ (player.row(), 18);
    ASSERT_TRUE (player.init());
    EXPECT_NE (player.context().module, nullptr);
    EXPECT_EQ (player.ringA(), nullptr); // the module keeps no player rings
    player.release();
    EXPECT_EQ (player.context().module, nullptr);
}

} // namespace engine_player_test
