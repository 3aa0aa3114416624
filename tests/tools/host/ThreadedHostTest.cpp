/*
 * Runs the probe module under more than one thread, then judges the host by two kinds of evidence:
 * the samples that came out and the probe's own record of who called it. The first test moves the
 * gain from an editor thread and an automation lane during one render; the second runs the whole
 * "project" order. Both take a mark before driving the plug-in and pass it to probeCalls, because
 * the record is shared by the whole process.
 */
#include "tests/tools/host/HostTestSupport.h"

#include "platform/os/OsThread.h"
#include "tools/host/AutomationThread.h"
#include "tools/host/HostOrders.h"
#include "tools/host/Renderer.h"
#include "tools/host/TestSignal.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace threaded_host_test
{

using host::PluginHost;
using host_test_support::probeCalls;
using host_test_support::probeMark;
using host_test_support::probePath;

// A host's automation lane and the plug-in's own user (an editor thread that
// automates back to the host) move the gain while the calling thread renders;
// every output sample is the delayed input at one of the gains they set.
TEST (ThreadedAutomation, ParametersMovedFromTwoThreadsDuringARenderGiveOnlyTheGainsSet)
{
    const auto plugin = PluginHost::loadModule (probePath());
    const int32_t mark = probeMark (*plugin);
    plugin->open();
    plugin->setSampleRate (48000.0);
    plugin->setBlockSize (64);
    plugin->resume();

    host::SignalSpec noise;
    noise.kind = host::SignalSpec::Kind::noise;
    const std::vector<std::vector<double>> input { host::makeSignal (noise, 48000.0, 24000) };
    host::RenderPlan plan;
    // No block is longer than the 64 frames announced by setBlockSize.
    plan.blocks = host::BlockPattern::cycled ({ 64, 17, 3, 40 });
    plan.keepLatency = true;

    std::atomic<bool> rendering { true };
    std::atomic<uint32_t> editorThread { 0 };
    std::thread editor ([&] {
        editorThread = os::currentThreadId();
        const float values[] { 0.75f, 0.25f };
        // The i < 2 term gives at least two moves even if the render ends before this thread
        // starts; the check on automation.size() below relies on it.
        for (int i = 0; rendering.load() || i < 2; ++i)
        {
            plugin->vendorSpecific (probe::automateVendorIndex, 0, nullptr, values[i % 2]);
            std::this_thread::yield();
        }
    });
    host::AutomationThread lane (*plugin, { { 0, 0.5f }, { 0, 0.25f }, { 0, 0.75f } });
    host::RenderFigures figures;
    const std::vector<std::vector<double>> output = host::render (*plugin, input, 48000.0, plan, figures);
    // The flag must drop before the join, or the editor would keep looping and the join would not
    // return.
    rendering = false;
    editor.join();
    EXPECT_TRUE (lane.stopAfter (3));
    const uint32_t laneThread = lane.threadId();
    plugin->suspend();

    ASSERT_EQ (output.size(), 2u);
    // Starting at 5, the probe's delay, keeps i - 5 in range. Both output channels are compared
    // with the one noise channel.
    for (const std::vector<double>& channel : output)
        for (size_t i = 5; i < channel.size(); ++i)
        {
            const auto in = static_cast<float> (input[0][i - 5]);
            const auto out = static_cast<float> (channel[i]);
            // Parameters 0.25, 0.5 and 0.75 become factors 0.5, 1.0 and 1.5, all exact in float,
            // and the probe reads its gain once per block, so exact equality holds even when a
            // move lands mid-block.
            ASSERT_TRUE (out == 0.5f * in || out == 1.0f * in || out == 1.5f * in) << i << ": " << out << " from " << in;
        }

    int64_t laneMoves = 0, renderCalls = 0;
    for (const probe::ProbeCall& call : probeCalls (*plugin, mark))
    {
        // The editor's moves go through vendorSpecific and are recorded as dispatcher calls, so
        // setParameter entries belong to the lane.
        if (call.kind == probe::CallKind::setParameter)
        {
            EXPECT_EQ (call.thread, laneThread);
            ++laneMoves;
        }
        if (call.kind == probe::CallKind::processReplacing)
        {
            EXPECT_EQ (call.thread, os::currentThreadId());
            ++renderCalls;
        }
    }
    EXPECT_EQ (laneMoves, lane.movesMade());
    EXPECT_GT (renderCalls, 0);
    const std::vector<host::HostCall> automation = plugin->automation();
    ASSERT_GE (automation.size(), 2u);
    for (const host::HostCall& call : automation)
        EXPECT_EQ (call.thread, editorThread.load());
}

// The project order hands processing, suspend and resume to a second thread
// and takes the chunks back on the caller's.
TEST (ThreadedHostOrders, TheProjectOrderProcessesOnItsSecondThread)
{
    const auto plugin = PluginHost::loadModule (probePath());
    const int32_t mark = probeMark (*plugin);
    const host::OrderResult result = host::runHostOrder (*plugin, *host::findHostOrder ("project"), host::OrderSettings());
    int32_t onSecond = 0;
    // Counts calls of whatever kind, so a stray call on the second thread breaks the total too.
    for (const probe::ProbeCall& call : probeCalls (*plugin, mark))
        onSecond += call.thread == result.secondThread ? 1 : 0;
    EXPECT_EQ (onSecond, 4 + 2); // four blocks, suspend and resume
    EXPECT_EQ (std::string (result.bankChunk.begin(), result.bankChunk.end()), "gain=0.75");
    ASSERT_EQ (result.output.size(), 2u);
    // Gain 0.75 doubles to 1.5, and the delay of 5 puts input frame 0 at output frame 5.
    EXPECT_EQ (result.output[1][5], 1.5f * result.input[1][0]);
}

} // namespace threaded_host_test
