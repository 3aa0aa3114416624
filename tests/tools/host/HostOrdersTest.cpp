/*
 * Runs named host orders against the probe module and compares the calls it recorded with a table
 * kept here, in sequence and by thread. The probe's record grows for the whole process, so a mark
 * taken before each run separates its calls from earlier ones. The table's order matters: the bank
 * chunk that "project" returns is handed to the cases after it, so "project reload" must follow
 * it. A second test checks the audio that two of the orders produce.
 */
#include "tests/tools/host/HostTestSupport.h"

#include "tools/host/HostOrders.h"

#include <gtest/gtest.h>

namespace host_orders_test
{

using host::PluginHost;
using host_test_support::probeCalls;
using host_test_support::probeMark;
using host_test_support::probePath;
using probe::CallKind;

// One call the probe must see: its kind, dispatcher opcode (by its number
// in the binary interface), the index or value that matters, and the thread.
enum class On { caller, second };
struct Expected
{
    CallKind kind;
    // Compared for every call, so calls outside the dispatcher must be recorded with -1 here.
    int32_t opcode = -1;
    int64_t value = -1;  // checked when 0 or more (value, or the index of a chunk call)
    On thread = On::caller;
    const char* text = nullptr;
};

Expected op (int32_t opcode, int64_t value = -1, On thread = On::caller) { return { CallKind::dispatcher, opcode, value, thread }; }
// All these questions share opcode 51, so the text is what tells them apart.
Expected canDo (const char* text) { return { CallKind::dispatcher, 51, -1, On::caller, text }; }
Expected setParameter() { return { CallKind::setParameter }; }
Expected process (On thread = On::caller) { return { CallKind::processReplacing, -1, -1, thread }; }

constexpr int32_t open = 0, close = 1, setProgram = 2, setSampleRate = 10, setBlockSize = 11, mainsChanged = 12,
                  identify = 22, getChunk = 23, setChunk = 24, getParameterName = 8, getPlugCategory = 35,
                  setBypass = 44, getEffectName = 45, getVendorString = 47, getProductString = 48,
                  getVendorVersion = 49, getParameterProperties = 56, getVstVersion = 58, beginSetProgram = 67,
                  endSetProgram = 68, startProcess = 71, stopProcess = 72;

struct OrderCase
{
    const char* name;
    std::vector<Expected> calls;
};

// Four process blocks per process step (OrderSettings::processBlocks).
std::vector<OrderCase> orderCases()
{
    // In "project" the second thread does the processing and also switches the mains off and on
    // once, while the caller's thread does the first switch on and the last switch off.
    const On second = On::second;
    return {
        { "scan",
          { op (open), op (getVstVersion), op (getEffectName), op (getVendorString), op (getProductString),
            op (getVendorVersion), op (getPlugCategory), canDo ("receiveVstEvents"), canDo ("receiveVstMidiEvent"),
            canDo ("sendVstEvents"), canDo ("sendVstMidiEvent"), op (mainsChanged, 0), op (close) } },
        { "project",
          { op (open), op (setSampleRate), op (setBlockSize, 512), op (getParameterName), op (getParameterProperties),
            canDo ("bypass"), op (setBypass, 0), op (mainsChanged, 1), setParameter(), process (second),
            process (second), process (second), process (second), op (mainsChanged, 0, second),
            op (mainsChanged, 1, second), op (getChunk, 1), op (getChunk, 0), op (mainsChanged, 0), op (close) } },
        { "project reload",
          { op (open), op (setSampleRate), op (setBlockSize, 512), setParameter(), op (mainsChanged, 1),
            op (setProgram, 0), op (setChunk, 0), op (mainsChanged, 1), process(), process(), process(), process(),
            op (mainsChanged, 0), op (close) } },
        { "offline editor",
          { op (setSampleRate), op (setBlockSize, 8192), op (identify), op (open), op (mainsChanged, 1),
            op (startProcess), process(), process(), process(), process(), op (stopProcess), op (setSampleRate),
            op (setBlockSize, 8192), op (getChunk, 1), op (beginSetProgram), op (setChunk, 1), op (endSetProgram),
            setParameter(), op (mainsChanged, 0), op (close) } },
        { "careless", { op (open), process(), process(), process(), process(), op (close) } },
    };
}

// Picks the field that an Expected value is compared with: op (setBlockSize, 512) is checked
// against value, but op (getChunk, 1) against index, where 0 means the whole bank and 1 a single
// program.
int64_t checkedValue (const probe::ProbeCall& call)
{
    return call.opcode == getChunk || call.opcode == setChunk ? call.index : call.value; // a chunk's index says which
}

TEST (HostOrders, EachOrderReachesTheProbeInItsOrderOnTheThreadItSays)
{
    // Lives outside the loop to carry state between cases: empty for "scan" and "project", then
    // the chunk that "project" returned.
    std::vector<uint8_t> projectChunk;
    for (const OrderCase& expected : orderCases())
    {
        SCOPED_TRACE (expected.name);
        const host::HostOrder* order = host::findHostOrder (expected.name);
        ASSERT_NE (order, nullptr);
        const auto plugin = PluginHost::loadModule (probePath());
        // Must be taken before the order runs, since the calls from here on are read back as that
        // order's own.
        const int32_t mark = probeMark (*plugin);
        host::OrderSettings settings;
        settings.bankChunk = projectChunk;
        // "project" gets a value unlike the other cases, so the "gain=0.75" expected at the end
        // shows that the saved chunk holds the parameter set in that run.
        settings.parameterValue = std::string_view (expected.name) == "project" ? 0.75f : 0.125f;
        const host::OrderResult result = host::runHostOrder (*plugin, *order, settings);
        // Checked even for orders that stay on one thread; if the two ids were equal, the thread
        // comparison below could not tell them apart.
        EXPECT_NE (result.secondThread, result.callerThread);
        if (std::string_view (expected.name) == "project")
            projectChunk = result.bankChunk;

        const std::vector<probe::ProbeCall> calls = probeCalls (*plugin, mark);
        // Stops on a difference in length, because the loop indexes both lists with the same i.
        ASSERT_EQ (calls.size(), expected.calls.size());
        for (size_t i = 0; i < calls.size(); ++i)
        {
            SCOPED_TRACE (i);
            const Expected& want = expected.calls[i];
            EXPECT_EQ (calls[i].kind, want.kind);
            EXPECT_EQ (calls[i].opcode, want.opcode);
            // Zero is a real expectation, as in op (mainsChanged, 0) for switching off, so only
            // negative values mean unchecked.
            if (want.value >= 0)
            {
                EXPECT_EQ (checkedValue (calls[i]), want.value);
            }
            if (want.text != nullptr)
            {
                EXPECT_STREQ (calls[i].text, want.text);
            }
            EXPECT_EQ (calls[i].thread, want.thread == On::second ? result.secondThread : result.callerThread);
            if (calls[i].kind == CallKind::processReplacing)
            {
                // "offline editor" processes in the 8192 frames it announces. "careless" announces
                // no block size at all and still sends 512.
                EXPECT_EQ (calls[i].frames, std::string_view (expected.name) == "offline editor" ? 8192 : 512);
            }
        }
    }
    EXPECT_EQ (std::string (projectChunk.begin(), projectChunk.end()), "gain=0.75");
}

// What the orders did is heard: the reload restores the project's chunk over
// the parameters it set first, and a careless host still gets the formula.
TEST (HostOrders, TheReloadedChunkWinsAndACarelessHostStillGetsTheDelayedInput)
{
    // Both orders get the same settings, but "careless" sends neither the parameter nor the chunk,
    // so its 0.5 is what the probe applies untouched. "project reload" sets 0.125 and then loads
    // gain=0.75; the factor 1.5 must come from the chunk.
    const struct
    {
        const char* order;
        float factor;
    } cases[] { { "project reload", 1.5f }, { "careless", 0.5f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.order);
        const auto plugin = PluginHost::loadModule (probePath());
        host::OrderSettings settings;
        settings.parameterValue = 0.125f;
        const std::string chunk = "gain=0.75";
        settings.bankChunk.assign (chunk.begin(), chunk.end());
        const host::OrderResult result = host::runHostOrder (*plugin, *host::findHostOrder (c.order), settings);
        ASSERT_EQ (result.output.size(), 2u);
        // Four process blocks of 512 frames are joined into 2048 samples per channel.
        ASSERT_EQ (result.output[0].size(), 4u * 512u);
        // The expected output is the input five samples late, times the factor: sample 5 is factor
        // * input[0], and samples 0 to 4 are silent. The i < 5 branch also keeps the unsigned i -
        // 5 from wrapping around.
        for (size_t channel = 0; channel < 2; ++channel)
            for (size_t i = 0; i < result.output[channel].size(); ++i)
                ASSERT_EQ (result.output[channel][i], i < 5 ? 0.0f : c.factor * result.input[channel][i - 5]) << i;
    }
}

} // namespace host_orders_test
