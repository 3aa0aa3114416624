// The convolver module with its composer and stage threads running; this
// executable also runs under ThreadSanitizer.
#include "convolution/engine/SlotTable.h"
#include "convolution/partitioned/ConvolverModule.h"
#include "convolution/partitioned/ThreadedStage.h"
#include "platform/dsp/DspMemory.h"
#include "platform/os/OsThread.h"
#include "tests/convolution/ConvolutionReference.h"
#include "tests/convolution/partitioned/ConvolverModuleTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace threaded_convolver_module_test
{

using namespace convolution_testing;

std::vector<double> impulseAt (int at, int size)
{
    std::vector<double> v (static_cast<size_t> (size), 0.0);
    v[static_cast<size_t> (at)] = 1.0;
    return v;
}

bool composersHaveJobs (ConvolverModule& module)
{
    bool busy = false;
    for (int ch = 0; ch < 2; ++ch)
        busy = busy || !module.channel (ch).composer ().isIdle ();
    return busy;
}

// Runs silent calls, pausing like an audio callback, until every kernel
// change has been taken and no composer has a job left; then one more
// period of the largest partition, so that no block that began with an
// older kernel set is still under way.
bool settleKernels (ConvolverModule& module, ModuleDriver& driver, int block)
{
    // Resting in real time, a module holds kernels back until sound comes:
    // the settling calls are awaited ones (as offline), which post every
    // due kernel and wait for it.
    module.setKernelsAwaited (true);
    struct RealTimeAgain
    {
        ConvolverModule& module;
        ~RealTimeAgain () { module.setKernelsAwaited (false); }
    } realTimeAgain { module };
    int extraCalls = module.channel (0).chunkSize () / block + 1;
    std::vector<double> silence (static_cast<size_t> (block), 0.0), out (static_cast<size_t> (block));
    for (int i = 0; i < 2000; ++i)
    {
        module.process (silence.data (), silence.data (), out.data (), out.data (), block, driver.kernelLeft, driver.kernelRight,
            &driver.kernelsChanged, false, false);
        const bool busy = module.kernelsDue () || composersHaveJobs (module);
        if (!busy && --extraCalls < 0)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}

// Composition in the audio thread (kind 0), on the composer thread (1) and
// with the partition transforms there too (2) load the same kernels: the
// first one composed at creation, a second one changed while the input is
// silent, and a third that arrives while the second may still be composing
// (it is refused then, and submitted again until taken: never lost).
TEST (ThreadedConvolverModule, ComposerKindsGiveTheSameOutput)
{
    dsp::ScopedNoDenormals noDenormals;
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int64_t length = 6000, block = 128, total = 64 * block;
    const std::vector<double> first = decayingNoise (101, length), second = decayingNoise (102, length),
                              third = decayingNoise (103, length);
    const StereoSignal input { whiteNoise (104, total), whiteNoise (105, total) };
    const std::vector<double> response = impulseAt (7, 40);
    std::vector<StereoSignal> outputs;
    for (int row : { 20, 21, 25 })
    {
        SCOPED_TRACE ("row " + std::to_string (row));
        SlotTable slots (pool);
        slots.setSyncOffset (false);
        slots.writeBlock (2, SlotTable::bothChannels, response.data (), response.data (), 40, 0);
        ConvolverModule module (pool, &slots);
        ASSERT_TRUE (module.create (moduleSetup (length, 128, 2048, 2, 2), ConvolverModule::rowConstants (row)));
        ModuleDriver driver;
        driver.kernelLeft = first.data ();
        driver.kernelRight = second.data ();
        ASSERT_TRUE (settleKernels (module, driver, block));
        driver.kernelLeft = second.data ();
        driver.kernelRight = first.data ();
        driver.kernelsChanged = 1;
        std::vector<double> silence (block, 0.0), out (block);
        module.process (silence.data (), silence.data (), out.data (), out.data (), block, driver.kernelLeft, driver.kernelRight,
            &driver.kernelsChanged, false, false);
        driver.kernelLeft = third.data ();
        driver.kernelsChanged = 1;
        ASSERT_TRUE (settleKernels (module, driver, block));
        outputs.push_back (driver.run (module, input, constantSizes (total, block)));
    }
    const auto positions = checkPositions (total, { 128, 512, 2048 }, 120, 106);
    EXPECT_LT (compareWithReference (outputs[0].left, input.left, shifted (third, 7), positions).worstRelativeError, 1e-10);
    EXPECT_LT (compareWithReference (outputs[0].right, input.right, shifted (first, 7), positions).worstRelativeError, 1e-10);
    for (size_t k = 1; k < outputs.size (); ++k)
        for (size_t i = 0; i < static_cast<size_t> (total); ++i)
        {
            ASSERT_NEAR (outputs[k].left[i], outputs[0].left[i], 1e-9) << k << " " << i;
            ASSERT_NEAR (outputs[k].right[i], outputs[0].right[i], 1e-9) << k << " " << i;
        }
}

// With stage threads and composer threads at work, and the same kernel
// submitted again and again while the audio runs (reloads land between
// process calls at whatever time the composer gets the module lock), the
// output stays the exact convolution.
TEST (ThreadedConvolverModule, ThreadedRowsStayExactWhileKernelsReload)
{
    dsp::ScopedNoDenormals noDenormals;
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int64_t length = 8000, total = 25000;
    const std::vector<double> kernelL = decayingNoise (111, length), kernelR = decayingNoise (112, length);
    const StereoSignal input { whiteNoise (113, total), whiteNoise (114, total) };
    const std::vector<double> identity = impulseAt (0, 8);
    const auto positions = checkPositions (total, { 64, 256, 1024, 4096 }, 150, 115);
    for (int row = 21; row <= 25; ++row)
    {
        SCOPED_TRACE ("row " + std::to_string (row));
        SlotTable slots (pool);
        slots.writeBlock (0, SlotTable::bothChannels, identity.data (), identity.data (), 8, 0);
        ConvolverModule module (pool, &slots);
        ASSERT_TRUE (module.create (moduleSetup (length, 64, 4096, 0, 0), ConvolverModule::rowConstants (row)));
        ModuleDriver driver;
        driver.kernelLeft = kernelL.data ();
        driver.kernelRight = kernelR.data ();
        const StereoSignal output = driver.run (module, input, randomBlockSizes (116, total, 1, 300),
            [&] (int call, int64_t)
            {
                if (call % 7 == 3)
                    driver.kernelsChanged = 1;
                if (call % 16 == 0)
                    std::this_thread::yield ();
            });
        EXPECT_LT (compareWithReference (output.left, input.left, kernelL, positions).worstRelativeError, 1e-9);
        EXPECT_LT (compareWithReference (output.right, input.right, kernelR, positions).worstRelativeError, 1e-9);
    }
}

bool waitForIdleComposers (ConvolverModule& module)
{
    for (int i = 0; i < 4000; ++i)
    {
        if (!composersHaveJobs (module))
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}

// A reset with cleared rows that arrives while a composer thread composes
// does not wait for it: it leaves a request, and the composer drops that
// composition instead of loading it into the cleared rows. A kernel change
// after the reset still loads.
TEST (ThreadedConvolverModule, AResetDuringACompositionDropsItAndLaterKernelsLoad)
{
    dsp::ScopedNoDenormals noDenormals;
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int64_t length = 48000, block = 1024;
    const std::vector<double> kernel = decayingNoise (131, length);
    const std::vector<double> response = impulseAt (3, 4000);
    const std::vector<double> impulse = impulseAt (0, block), silence (static_cast<size_t> (block), 0.0);
    for (int row : { 21, 25 })
    {
        SCOPED_TRACE ("row " + std::to_string (row));
        SlotTable slots (pool);
        slots.setSyncOffset (false);
        slots.writeBlock (0, SlotTable::bothChannels, response.data (), response.data (), 4000, 0);
        ConvolverModule module (pool, &slots);
        ASSERT_TRUE (module.create (moduleSetup (length, 64, block, 0, 0), ConvolverModule::rowConstants (row)));
        ModuleDriver driver;
        driver.kernelLeft = kernel.data ();
        driver.kernelRight = kernel.data ();
        std::vector<double> left (static_cast<size_t> (block)), right (static_cast<size_t> (block));
        auto call = [&] (const std::vector<double>& in)
        {
            module.process (in.data (), in.data (), left.data (), right.data (), block, driver.kernelLeft, driver.kernelRight,
                &driver.kernelsChanged, false, false);
        };
        for (int round = 0; round < 8; ++round)
        {
            driver.kernelsChanged = 1;
            ASSERT_TRUE (settleKernels (module, driver, static_cast<int> (block)));
            driver.kernelsChanged = 1;
            call (impulse); // a composition job for the composer threads (with sound: resting, the module would hold it back)
            ASSERT_FALSE (module.kernelsDue ());
            module.reset (true);
            ASSERT_TRUE (waitForIdleComposers (module));
            call (impulse);
            for (int c = 0; c < 4; ++c)
            {
                EXPECT_EQ (left, silence) << "round " << round << ", call " << c;
                EXPECT_EQ (right, silence);
                call (silence);
            }
        }
        driver.kernelsChanged = 1;
        ASSERT_TRUE (settleKernels (module, driver, static_cast<int> (block)));
        call (impulse); // the kernel delayed by the slot's impulse at 3
        double worst = 0;
        for (int64_t i = 3; i < block; ++i)
            worst = std::max (worst, std::fabs (left[static_cast<size_t> (i)] - kernel[static_cast<size_t> (i - 3)]));
        EXPECT_LT (worst, 1e-9);
    }
}

// Waits (a hang guard only) until both composers have done all they can
// with what the last call posted.
bool composersRest (ConvolverModule& module)
{
    // On a busy machine (other suites at once, under the sanitizers) a
    // composer may wait seconds for its turn: the bound, two minutes of
    // polls, only keeps one that never rests from hanging the suite.
    for (int poll = 0; poll < 1200000; ++poll)
    {
        if (module.channel (0).composer ().restsSinceLastCall () && module.channel (1).composer ().restsSinceLastCall ())
            return true;
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
    return false;
}

// The program tick marks its kernel pair ready at every tick, so a kernel
// mix is posted with every audio call, also long after it last changed. A
// composer publishes a copy once the next call has started, and that call
// has posted again: a publication taken back at once for the newer post
// was never taken by a block start, and a channel kept its old kernel for
// good (a host's parameter set before its first block was never heard on
// the left channel). The fake audio thread lets the composers rest after
// every call, their most lagging pace; counting, never timing.
TEST (ThreadedConvolverModule, AKernelPostedWithEveryCallIsHeardOnBothChannels)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int64_t length = 2048;
    const int block = 256;
    const std::vector<double> programLeft = decayingNoise (141, length), programRight = decayingNoise (142, length);
    const double level = 0.25;
    for (int row : { 18, 20, 23 })
    {
        SCOPED_TRACE ("row " + std::to_string (row));
        std::vector<double> mixLeft = programLeft, mixRight = programRight; // the tick's kernel pair
        ConvolverModule module (pool, nullptr);
        ConvolverModuleSetup setup = moduleSetup (length, 64, block);
        setup.firstKernelLeft = mixLeft.data ();
        setup.firstKernelRight = mixRight.data ();
        ASSERT_TRUE (module.create (setup, ConvolverModule::rowConstants (row)));
        // A parameter lowers the level before the first call: the tick
        // mixes the new kernels into its pair (no copy is under way).
        for (int64_t i = 0; i < length; ++i)
        {
            mixLeft[static_cast<size_t> (i)] *= level;
            mixRight[static_cast<size_t> (i)] *= level;
        }
        const int64_t silentCalls = 40, total = silentCalls * block + length + block;
        const StereoSignal input { impulseAt (static_cast<int> (silentCalls * block), static_cast<int> (total)),
            impulseAt (static_cast<int> (silentCalls * block), static_cast<int> (total)) };
        StereoSignal output { std::vector<double> (static_cast<size_t> (total)),
            std::vector<double> (static_cast<size_t> (total)) };
        for (int64_t at = 0; at + block <= total; at += block)
        {
            uint8_t changed = 1;
            module.process (input.left.data () + at, input.right.data () + at, output.left.data () + at,
                output.right.data () + at, block, mixLeft.data (), mixRight.data (), &changed, false, false);
            ASSERT_TRUE (composersRest (module)) << "at " << at;
        }
        double worst[2] = { 0.0, 0.0 };
        for (int64_t i = 0; i < length; ++i)
        {
            const size_t at = static_cast<size_t> (silentCalls * block + i);
            worst[0] = std::max (worst[0], std::fabs (output.left[at] - mixLeft[static_cast<size_t> (i)]));
            worst[1] = std::max (worst[1], std::fabs (output.right[at] - mixRight[static_cast<size_t> (i)]));
        }
        EXPECT_LT (worst[0], 1e-12) << "left";
        EXPECT_LT (worst[1], 1e-12) << "right";
    }
}

// Offline rendering: a kernel posted with every call of varying sizes
// (three kernels in turn, so that the larger stages see several posts per
// block: untaken publications, sets held by blocks under way) must be in
// every stage before the call's samples, however slowly the composers work.
// A composer slowed at every post then renders the same bits as a fast one,
// and after each call every stage's newest kernel is the last one posted
// (counted by post serial, never timed). With composition slots the
// composer also judges its read of the caller's buffer before composing.
struct AwaitedCase
{
    int row;
    int16_t lastSlot; // composition slots 0..lastSlot; -1: none
};

struct AwaitedRun
{
    StereoSignal output;
    bool everyStageHadTheLastPost = true;
    int64_t lateDeliveries = 0;
};

bool everyStageHasTheLastPost (ConvolverModule& module)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        ChannelConvolver& channel = module.channel (ch);
        std::vector<CountedRef<PartitionStage>> stages;
        for (int32_t i = 0; i < channel.stageCount (); ++i)
            stages.push_back (channel.stageAt (i));
        stages.push_back (channel.pieceHeadStage ());
        for (const CountedRef<PartitionStage>& stage : stages)
            for (int row = 0; row < 2; ++row)
            {
                const KernelTable* table = stage ? stage->kernelVersions () : nullptr;
                const KernelRow* kernelRow = table != nullptr ? table->row (row) : nullptr;
                if (kernelRow == nullptr)
                    continue;
                const KernelSet* newest = kernelRow->newest ();
                if (newest == nullptr || newest->kernelSerial () != module.channel (row).composer ().postedCount ())
                    return false;
            }
    }
    return true;
}

AwaitedRun renderAwaited (const AwaitedCase& c, const StereoSignal& input, const std::vector<std::vector<double>>& kernels,
    const std::vector<int>& callSizes, bool slowComposers)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    SlotTable slots (pool);
    const std::vector<double> slotResponse = decayingNoise (161, 40);
    slots.writeBlock (0, SlotTable::bothChannels, slotResponse.data (), slotResponse.data (), 40, 0);
    slots.writeBlock (1, SlotTable::bothChannels, slotResponse.data (), slotResponse.data (), 24, 3);
    const std::function<void ()> slowTake = [] { std::this_thread::sleep_for (std::chrono::milliseconds (2)); };
    AwaitedRun run;
    {
        ConvolverModule module (pool, &slots);
        const int32_t length = static_cast<int32_t> (kernels[0].size ());
        ConvolverModuleSetup setup = moduleSetup (length, 64, 1024, c.lastSlot >= 0 ? 0 : -1, c.lastSlot);
        setup.firstKernelLeft = kernels[0].data ();
        setup.firstKernelRight = kernels[1].data ();
        EXPECT_TRUE (module.create (setup, ConvolverModule::rowConstants (c.row)));
        for (int ch = 0; ch < 2 && slowComposers; ++ch)
            module.channel (ch).composer ().setTakeHook (&slowTake);
        module.setKernelsAwaited (true);
        run.output = { std::vector<double> (input.left.size (), 0.0), std::vector<double> (input.right.size (), 0.0) };
        int64_t at = 0;
        int call = 0;
        for (const int size : callSizes)
        {
            uint8_t changed = 1;
            const double* left = kernels[static_cast<size_t> (call % 3)].data ();
            const double* right = kernels[static_cast<size_t> ((call + 1) % 3)].data ();
            module.process (input.left.data () + at, input.right.data () + at, run.output.left.data () + at,
                run.output.right.data () + at, size, left, right, &changed, false, false);
            run.everyStageHadTheLastPost = run.everyStageHadTheLastPost && everyStageHasTheLastPost (module);
            at += size;
            ++call;
        }
        run.lateDeliveries = module.lateAwaitedDeliveries ();
        for (int ch = 0; ch < 2; ++ch)
            module.channel (ch).composer ().setTakeHook (nullptr);
    }
    return run;
}

TEST (ThreadedConvolverModule, AwaitedKernelsRenderTheSameBitsWhateverTheComposersPace)
{
    const int64_t length = 5000;
    const std::vector<std::vector<double>> kernels { decayingNoise (151, length), decayingNoise (152, length),
        decayingNoise (153, length) };
    const std::vector<int> callSizes = randomBlockSizes (154, 12000, 1, 700);
    int64_t total = 0;
    for (const int size : callSizes)
        total += size;
    const StereoSignal input { whiteNoise (155, total), whiteNoise (156, total) };
    for (const AwaitedCase& c : { AwaitedCase { 18, -1 }, AwaitedCase { 20, -1 }, AwaitedCase { 23, -1 }, AwaitedCase { 21, 1 } })
    {
        SCOPED_TRACE ("row " + std::to_string (c.row) + ", slots to " + std::to_string (c.lastSlot));
        const AwaitedRun fast = renderAwaited (c, input, kernels, callSizes, false);
        const AwaitedRun slow = renderAwaited (c, input, kernels, callSizes, true);
        EXPECT_TRUE (fast.everyStageHadTheLastPost);
        EXPECT_TRUE (slow.everyStageHadTheLastPost);
        EXPECT_EQ (slow.lateDeliveries, 0);
        EXPECT_TRUE (slow.output.left == fast.output.left);
        EXPECT_TRUE (slow.output.right == fast.output.right);
    }
}

// A module set up with its channels in step (offline renders) gives its
// second channel's stages the first channel's block phases: with the same
// input and the same moving kernel on both sides (changed every 1500
// samples, awaited), both channels give the same bits, and with a kernel at
// rest (blocks of 64) each is the direct convolution. The plan for real time
// staggers them.
TEST (ThreadedConvolverModule, ChannelsInStepTakeAMovingKernelAtTheSamePoints)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int64_t length = 2 * 8192 + 1000, total = 4 * 8192, periodSamples = 1500;
    const std::vector<std::vector<double>> kernels { decayingNoise (171, length), decayingNoise (172, length),
        decayingNoise (173, length) };
    const std::vector<double> noise = whiteNoise (174, total);
    const StereoSignal input { noise, noise };
    const std::vector<int64_t> positions = checkPositions (total, { 4096, 8192 }, 100, 175);
    struct Case
    {
        int row;
        int32_t block;
        bool singleKernel;
    };
    for (const Case c : { Case { 20, 64, false }, Case { 20, 333, true }, Case { 23, 64, true }, Case { 23, 1024, false } })
    {
        SCOPED_TRACE (
            "row " + std::to_string (c.row) + ", block " + std::to_string (c.block) + (c.singleKernel ? ", single kernel" : ""));
        ConvolverModuleSetup setup = moduleSetup (length, c.block, 8192);
        {
            ConvolverModule realTime (pool, nullptr);
            ASSERT_TRUE (realTime.create (setup, ConvolverModule::rowConstants (c.row)));
            EXPECT_TRUE (realTime.channelsStaggered ());
        }
        setup.channelsInStep = true;
        for (const bool moving : { true, false })
        {
            if (!moving && c.block != 64)
                continue;
            ConvolverModule module (pool, nullptr);
            ASSERT_TRUE (module.create (setup, ConvolverModule::rowConstants (c.row)));
            EXPECT_FALSE (module.channelsStaggered ());
            module.setKernelsAwaited (true);
            ModuleDriver driver;
            driver.singleKernel = c.singleKernel;
            driver.kernelLeft = driver.kernelRight = kernels[0].data ();
            const StereoSignal output = driver.run (module, input, constantSizes (total, c.block),
                [&] (int, int64_t at)
                {
                    const auto& kernel = kernels[static_cast<size_t> (moving ? at / periodSamples % 3 : 0)];
                    if (driver.kernelLeft != kernel.data ())
                    {
                        driver.kernelLeft = driver.kernelRight = kernel.data ();
                        driver.kernelsChanged = 1;
                    }
                });
            EXPECT_EQ (module.lateAwaitedDeliveries (), 0);
            EXPECT_TRUE (output.right == output.left) << (moving ? "moving" : "at rest");
            if (!moving)
            {
                const int64_t checked = static_cast<int64_t> (constantSizes (total, c.block).size ()) * c.block;
                std::vector<double> left (output.left.begin (), output.left.begin () + checked);
                std::vector<int64_t> within;
                for (const int64_t p : positions)
                    if (p < checked)
                        within.push_back (p);
                EXPECT_LT (compareWithReference (left, noise, kernels[0], within).worstRelativeError, 1e-9);
            }
        }
    }
}

// Destroying a module whose composers are composing and whose stage thread
// has work must end every thread at once, not after their wait time-outs:
// with waits of a minute, a destruction within a few seconds (the bound
// only catches a hang; sanitizers slow a composition under way by tens of
// times) shows that every thread was woken.
constexpr uint32_t longThreadWaitMillis = 60000;
constexpr long promptMillis = 10000;

TEST (ThreadedConvolverModule, DestroyingARunningModuleReturnsPromptly)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int64_t length = 48000;
    const std::vector<double> kernel = decayingNoise (121, length);
    const std::vector<double> response = impulseAt (3, 4000);
    for (int row : { 21, 23, 24, 25 })
    {
        SlotTable slots (pool);
        slots.writeBlock (0, SlotTable::bothChannels, response.data (), response.data (), 4000, 0);
        auto* module = new ConvolverModule (pool, &slots);
        ConvolverModuleSetup setup = moduleSetup (length, 64, 8192, 0, 0);
        setup.threadIdleWaitMillis = longThreadWaitMillis;
        ASSERT_TRUE (module->create (setup, ConvolverModule::rowConstants (row)));
        std::vector<double> in (4096, 0.5), out (4096);
        uint8_t changed = 1;
        for (int call = 0; call < 6; ++call)
        {
            changed = 1; // keeps a composition job pending
            module->process (
                in.data (), in.data (), out.data (), out.data (), 4096, kernel.data (), kernel.data (), &changed, false, false);
        }
        const auto start = std::chrono::steady_clock::now ();
        delete module;
        const auto elapsed = std::chrono::steady_clock::now () - start;
        EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (elapsed).count (), promptMillis) << "row " << row;
    }
}

// The module tells its composers and stage workers the audio thread's
// priority (just below it) when it changes between calls, also after it
// went back to normal; checked on a helper thread, skipped where the system
// refuses real-time priority.
TEST (ThreadedConvolverModule, ItsThreadsFollowTheCallersPriorityAcrossChanges)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int64_t length = 20000;
    const std::vector<double> kernel = decayingNoise (131, length);
    ConvolverModule module (pool, nullptr);
    ASSERT_TRUE (module.create (moduleSetup (length, 256, 8192), ConvolverModule::rowConstants (23)));
    std::vector<ThreadPriority*> priorities;
    for (int ch = 0; ch < 2; ++ch)
    {
        priorities.push_back (&module.channel (ch).composer ().priority ());
        for (int32_t i = 0; i < module.channel (ch).stageCount (); ++i)
            if (auto* threaded = dynamic_cast<ThreadedStage*> (module.channel (ch).stageAt (i).get ()))
                priorities.push_back (&threaded->priority ());
    }
    ASSERT_GE (priorities.size (), 3u); // the composer(s) and both tails
    auto wishes = [&priorities]
    {
        std::vector<int> wanted;
        for (ThreadPriority* priority : priorities)
            wanted.push_back (priority->wantedPriority ());
        return wanted;
    };
    std::vector<double> in (256, 0.25), out (256);
    uint8_t changed = 1;
    auto call = [&]
    {
        module.process (
            in.data (), in.data (), out.data (), out.data (), 256, kernel.data (), kernel.data (), &changed, false, false);
    };
    std::vector<int> atFirst, raised, onBehalf, lowered;
    bool allowed = false;
    std::thread audio (
        [&]
        {
            call ();
            atFirst = wishes ();
            allowed = os::setCurrentRealtimePriority (20);
            if (!allowed)
                return;
            call ();
            raised = wishes ();
            os::setCurrentRealtimePriority (0);
            {
                // A loader's call for the resting audio path (priming) leaves the wish.
                const ThreadPriority::OnBehalfOfAudio forTheAudioPath;
                call ();
            }
            onBehalf = wishes ();
            call ();
            lowered = wishes ();
        });
    audio.join ();
    EXPECT_EQ (atFirst, std::vector<int> (priorities.size (), 0));
    if (!allowed)
        GTEST_SKIP () << "no real-time priority here";
    EXPECT_EQ (raised, std::vector<int> (priorities.size (), 19));
    EXPECT_EQ (onBehalf, raised);
    EXPECT_EQ (lowered, std::vector<int> (priorities.size (), 0));
}

// A kernel posted as a weighted mix of fixed sources: once each source's
// spectra exist (composed with the slots), every new mix is a weighted sum
// of them and transforms no whole kernel; the output is the direct
// convolution with the mixed kernel (composed with the slots) to 1e-12 of
// its peak. A rewritten slot makes the sources' spectra anew.
TEST (ThreadedConvolverModule, MixesOfKeptSourcesTransformNoKernelAndEqualTheDirectFormula)
{
    const int64_t length = 1500, total = 6000;
    struct Case
    {
        const char* name;
        int row;
        int16_t lastSlot; // composition slots 0..lastSlot; -1: none
        int firstResponseLength; // short responses are composed directly, long ones by transform
    };
    for (const Case& c : { Case { "zero-latency row, no slots", 20, -1, 24 }, Case { "stage thread, two short slots", 23, 1, 24 },
             Case { "zero-latency row, a long slot", 20, 0, 1200 } })
    {
        SCOPED_TRACE (c.name);
        CountedRef<MemoryPool> pool (new MemoryPool ());
        SlotTable slots (pool);
        slots.setSyncOffset (false);
        std::vector<std::vector<double>> responses { decayingNoise (71, c.firstResponseLength), decayingNoise (72, 17) };
        for (int16_t s = 0; s <= c.lastSlot; ++s)
            slots.writeBlock (s, SlotTable::bothChannels, responses[static_cast<size_t> (s)].data (),
                responses[static_cast<size_t> (s)].data (), static_cast<int32_t> (responses[static_cast<size_t> (s)].size ()), 0);
        const std::vector<std::vector<double>> sources { decayingNoise (73, length), decayingNoise (74, length),
            decayingNoise (75, length) };
        const int64_t slotBytes = pool->allocatedBytes ();
        ConvolverModule module (pool, &slots);
        ASSERT_TRUE (module.create (moduleSetup (static_cast<int32_t> (length), 64, 512, c.lastSlot >= 0 ? 0 : -1, c.lastSlot),
            ConvolverModule::rowConstants (c.row)));
        auto mixOf = [&] (double a, double b, double d)
        {
            KernelMix mix;
            mix.count = 3;
            const double weights[3] = { a, b, d };
            for (int j = 0; j < 3; ++j)
            {
                mix.sources[j] = sources[static_cast<size_t> (j)].data ();
                mix.weights[j] = weights[j];
            }
            return mix;
        };
        // The expected kernel: the mix, then each slot's response, cut to L.
        auto expectedKernel = [&] (const KernelMix& mix)
        {
            std::vector<double> kernel (static_cast<size_t> (length), 0.0);
            for (size_t i = 0; i < kernel.size (); ++i)
            {
                long double sum = 0.0L;
                for (int j = 0; j < mix.count; ++j)
                    sum += static_cast<long double> (mix.weights[j]) * mix.sources[j][i];
                kernel[i] = static_cast<double> (sum);
            }
            for (int16_t s = 0; s <= c.lastSlot; ++s)
                kernel = directConvolution (kernel, responses[static_cast<size_t> (s)]);
            return kernel;
        };
        auto transformed = [&] ()
        { return module.channel (0).composer ().transformedDoubles () + module.channel (1).composer ().transformedDoubles (); };
        const StereoSignal input { whiteNoise (76, total), whiteNoise (77, total) };
        // Plays the input from silence with the kernel last published. A
        // block keeps the kernel it took at its start: silence first, until
        // every stage has started a block since the publication.
        auto playFromSilence = [&] (const KernelMix& mix)
        {
            uint8_t unchanged = 0;
            std::vector<double> silence (1024, 0.0), ignored (1024, 0.0);
            module.processMixed (
                silence.data (), silence.data (), ignored.data (), ignored.data (), 1024, mix, mix, &unchanged, false);
            module.reset (false);
            StereoSignal output { std::vector<double> (total, 0.0), std::vector<double> (total, 0.0) };
            for (int64_t at = 0; at < total; at += 100)
            {
                const int32_t count = static_cast<int32_t> (std::min<int64_t> (100, total - at));
                module.processMixed (input.left.data () + at, input.right.data () + at, output.left.data () + at,
                    output.right.data () + at, count, mix, mix, &unchanged, false);
            }
            const std::vector<double> kernel = expectedKernel (mix);
            EXPECT_LT (relativeError (output.left, directConvolution (input.left, kernel)), 1e-12);
            EXPECT_LT (relativeError (output.right, directConvolution (input.right, kernel)), 1e-12);
        };

        ASSERT_TRUE (module.deliverKernelMixes (mixOf (1.0, 0.5, -0.25), mixOf (1.0, 0.5, -0.25))); // the sources' spectra
        const int64_t transformedBefore = transformed ();
        const int64_t mixedBefore = module.channel (0).composer ().mixedFromSpectra ();
        KernelMix last;
        std::vector<double> silentIn (64, 0.0), out (64, 0.0), outRight (64, 0.0);
        for (int change = 1; change <= 12; ++change)
        {
            last = mixOf (std::cos (0.3 * change), std::sin (0.3 * change), 0.1 * change - 0.6);
            uint8_t changed = 1;
            module.processMixed (
                silentIn.data (), silentIn.data (), out.data (), outRight.data (), 64, last, last, &changed, false);
            ASSERT_TRUE (module.waitForKernels ());
        }
        EXPECT_EQ (transformed (), transformedBefore); // twelve kernels, no transform
        EXPECT_EQ (module.channel (0).composer ().mixedFromSpectra (), mixedBefore + 12);
        EXPECT_EQ (module.memoryUse ().total (), pool->allocatedBytes () - slotBytes); // the kept spectra counted
        playFromSilence (last);

        if (c.lastSlot < 0)
            continue;
        const int16_t rewritten = c.lastSlot;
        responses[static_cast<size_t> (rewritten)] = decayingNoise (78, 9);
        slots.writeBlock (rewritten, SlotTable::bothChannels, responses[static_cast<size_t> (rewritten)].data (),
            responses[static_cast<size_t> (rewritten)].data (), 9, 0);
        uint8_t changed = 1;
        module.processMixed (silentIn.data (), silentIn.data (), out.data (), outRight.data (), 64, last, last, &changed, false);
        ASSERT_TRUE (module.waitForKernels ());
        EXPECT_GT (transformed (), transformedBefore); // composed anew with the new slot
        playFromSilence (last);
    }
}

} // namespace threaded_convolver_module_test
