/*
 * Checks the plug-in host from both sides of its interface: the answers a plug-in gets when it
 * calls the host, and the calls a plug-in receives from it. Two kinds of plug-in serve for this.
 * One is defined here and runs in-process through fromEntry, keeping the host's callback for the
 * test to use; the others are probe modules loaded by path, which record the calls that reach
 * them. What the host logged is read back from calls() and automation(), what the probe saw from
 * probeCalls. The block size sequences are tested at the end without a plug-in.
 */
#include "tests/tools/host/HostTestSupport.h"

#include "tests/support/TempFolder.h"

#include "foundation/Text.h"
#include "platform/os/OsThread.h"
#include "tools/host/BlockPattern.h"

#include <gtest/gtest.h>
#include <set>

namespace plugin_host_test
{

using host::PluginHost;
using host_test_support::probeCalls;
using host_test_support::probeMark;
using host_test_support::probePath;

// A plug-in of the test's own, run in-process, that keeps the host callback
// so the test can ask the host what a plug-in would.
struct CallbackCatcher
{
    // Static because entry is a plain function pointer and has no object to store into. The
    // callback is that of the latest load, so two hosts using this entry at once would share it.
    static inline vst::HostCallback callback = nullptr;
    // The host receives this record's address and goes on using it after entry returns, which
    // static storage allows.
    static inline vst::Effect record {};

    static intptr_t dispatcher (vst::Effect*, int32_t, int32_t, intptr_t, void*, float) { return 0; }
    static void process (vst::Effect*, float**, float**, int32_t) {}

    // Runs while the host is loading. The version query passes a null effect, since the host has
    // not been given the record yet, and any answer but 2400 makes the entry return no effect.
    static vst::Effect* entry (vst::HostCallback host)
    {
        callback = host;
        if (host (nullptr, 1, 0, 0, nullptr, 0.0f) != 2400) // the version query, by its number
            return nullptr;
        // Start from a fresh record, so that no field keeps a value from an earlier load.
        record = vst::Effect {};
        record.magic = 0x56737450;
        record.dispatcher = &dispatcher;
        record.processReplacing = &process;
        return &record;
    }

    // Calls the host as the plug-in would, with the record that entry returned. A host must have
    // been made from entry first: until then callback is null.
    static intptr_t ask (int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return callback (&record, opcode, index, value, ptr, opt);
    }
};

TEST (PluginHost, TheProbeLoadsThroughEitherEntryNameAskingOnlyTheVersionFromItsEntry)
{
    for (const char* variant : { "probe", "main-only" })
    {
        SCOPED_TRACE (variant);
        const auto loaded = PluginHost::loadModule (probePath (variant));
        EXPECT_EQ (loaded->effect().magic, 0x56737450);
        EXPECT_EQ (loaded->effect().uniqueId, 0x5A507262); // "ZPrb"
        EXPECT_EQ (loaded->entryCallbacks(), 1);
        // The log holds calls in both directions, so a single entry also shows that loading alone
        // sends the plug-in nothing, not even open.
        const std::vector<host::HostCall> calls = loaded->calls().calls();
        ASSERT_EQ (calls.size(), 1u);
        EXPECT_TRUE (calls[0].isToHost());
        EXPECT_EQ (calls[0].opcode, 1); // version
        EXPECT_EQ (calls[0].result, 2400);
        EXPECT_EQ (calls[0].thread, os::currentThreadId());
    }
}

TEST (PluginHost, ModulesThatAreNoPlugInsAreRefusedWithTheReason)
{
    testing_support::TempFolder folder;
    folder.writeFile ("text.so", "not a library\n");
    // The cases follow how far a load gets: no file, a file that is no library, a library without
    // an entry, an entry that returns nothing, an effect with the wrong number.
    const struct
    {
        std::string path;
        const char* reason;
    } cases[] {
        { folder.file ("missing.so"), "no such file" },
        { folder.file ("text.so"), "not a loadable module" },
        { probePath ("no-entry"), "no entry point" },
        { probePath ("null-effect"), "no effect" },
        { probePath ("bad-magic"), "bad magic number 0x00000000" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        try
        {
            // Reaching the line after this call is the failure. An exception of a type other than
            // Text is not caught here and fails the test as well.
            PluginHost::loadModule (c.path);
            ADD_FAILURE() << "loaded";
        }
        catch (const Text& error)
        {
            EXPECT_NE (error.toStdString().find (c.path), std::string::npos) << error.text();
            EXPECT_NE (error.toStdString().find (c.reason), std::string::npos) << error.text();
        }
    }
}

TEST (PluginHost, TheCallbackAnswersRateBlockSizeTimeAndLevelAsTheHostWasTold)
{
    host::HostSettings settings;
    settings.sampleRate = 44100.0;
    settings.blockSize = 256;
    settings.processLevel = 4;
    const auto plugin = PluginHost::fromEntry (&CallbackCatcher::entry, settings);
    EXPECT_EQ (CallbackCatcher::ask (16), 44100);  // getSampleRate
    EXPECT_EQ (CallbackCatcher::ask (17), 256);    // getBlockSize
    EXPECT_EQ (CallbackCatcher::ask (23), 4);      // getCurrentProcessLevel

    // From here the answers must follow the setters, not the settings given at load.
    plugin->setSampleRate (96000.0);
    plugin->setBlockSize (64);
    plugin->setProcessLevel (2);
    EXPECT_EQ (CallbackCatcher::ask (16), 96000);
    EXPECT_EQ (CallbackCatcher::ask (17), 64);
    EXPECT_EQ (CallbackCatcher::ask (23), 2);

    // Null channel pointers will do because this plug-in's process touches no buffer. The two
    // calls just advance the host's position: 100 + 28 = 128.
    float* none[2] {};
    plugin->processReplacing (none, none, 100);
    plugin->processReplacing (none, none, 28);
    const auto* time = reinterpret_cast<const vst::TimeInfo*> (CallbackCatcher::ask (7, 0, 1024)); // getTime, tempo asked
    ASSERT_NE (time, nullptr);
    EXPECT_EQ (time->tempo, 120.0);
    EXPECT_EQ (time->samplePosition, 128.0);
    EXPECT_EQ (time->sampleRate, 96000.0);
    // The bit that asked for the tempo comes back in the flags to say that the tempo is filled in.
    EXPECT_NE (time->flags & 1024, 0);
    plugin->setTempo (93.5);
    // The time is asked for again, so the test does not rely on the earlier pointer showing the
    // new tempo.
    EXPECT_EQ (reinterpret_cast<const vst::TimeInfo*> (CallbackCatcher::ask (7, 0, 1024))->tempo, 93.5);

    EXPECT_EQ (CallbackCatcher::ask (1), 2400);
    // An array and not a literal, because ask takes a pointer to non-const data.
    char capability[] = "sendVstMidiEvent";
    EXPECT_EQ (CallbackCatcher::ask (37, 0, 0, capability), 1);
    char unknown[] = "offline";
    EXPECT_EQ (CallbackCatcher::ask (37, 0, 0, unknown), 0);
    char vendor[65] {};
    CallbackCatcher::ask (32, 0, 0, vendor);
    EXPECT_STREQ (vendor, "Zorvan");

    CallbackCatcher::ask (0, 3, 0, nullptr, 0.625f); // automate
    const std::vector<host::HostCall> automation = plugin->automation();
    ASSERT_EQ (automation.size(), 1u);
    EXPECT_EQ (automation[0].index, 3);
    EXPECT_EQ (automation[0].opt, 0.625f);
    EXPECT_EQ (automation[0].thread, os::currentThreadId());
}

// Each typed call reaches the plug-in with the opcode and arguments of the
// binary interface (numbers as published, not taken from our header).
TEST (PluginHost, TypedCallsReachThePlugInWithTheirOpcodesAndArguments)
{
    const auto plugin = PluginHost::loadModule (probePath());
    // Taken before the first call, so that the comparison below starts at open.
    const int32_t mark = probeMark (*plugin);
    vst::ParameterProperties properties;
    vst::PinProperties pin;
    vst::SpeakerArrangement stereoIn {}, stereoOut {};
    stereoIn.type = stereoOut.type = 1;
    stereoIn.channels = stereoOut.channels = 2;

    // The calls from here to close stand in the same order as the rows of expected. A call added,
    // removed or moved needs the same change there, and in the fixed positions checked at the end.
    plugin->open();
    plugin->setSampleRate (44100.0);
    plugin->setBlockSize (300);
    plugin->setProcessPrecision (true);
    plugin->setProgram (0);
    EXPECT_EQ (plugin->getParameterName (0), "Gain");
    EXPECT_EQ (plugin->getParameterLabel (0), "x");
    // The display shows twice the gain, so 0.500 here and gain=0.25 in the chunk below describe
    // the same state.
    EXPECT_EQ (plugin->getParameterDisplay (0), "0.500");
    EXPECT_TRUE (plugin->getParameterProperties (0, properties));
    EXPECT_STREQ (properties.label, "Gain");
    EXPECT_TRUE (plugin->getOutputProperties (1, pin));
    EXPECT_TRUE (plugin->setSpeakerArrangement (stereoIn, stereoOut));
    EXPECT_EQ (plugin->canDo ("receiveVstMidiEvent"), 1);
    EXPECT_EQ (plugin->canDo ("sendVstMidiEvent"), -1);
    plugin->resume();
    EXPECT_EQ (plugin->getTailSize(), probe::tailSamples);
    EXPECT_EQ (plugin->getVstVersion(), 2400);
    EXPECT_EQ (plugin->getEffectName(), "Probe");
    EXPECT_EQ (plugin->getVendorString(), "Zorvan tests");
    EXPECT_EQ (plugin->getProductString(), "Zorvan probe");
    EXPECT_EQ (plugin->identify(), 0x4E764566); // 'NvEf'
    plugin->setBypass (true);
    plugin->startProcess();
    plugin->stopProcess();
    plugin->beginSetProgram();
    plugin->endSetProgram();
    const std::vector<uint8_t> chunk = plugin->getChunk (true);
    EXPECT_EQ (std::string (chunk.begin(), chunk.end()), "gain=0.25");
    const std::string newChunk = "gain=0.5";
    EXPECT_EQ (plugin->setChunk (false, std::vector<uint8_t> (newChunk.begin(), newChunk.end())), 1);
    // The chunk has replaced the gain of 0.25, which shows that it was applied and not merely
    // accepted.
    EXPECT_EQ (plugin->getParameter (0), 0.5f);
    plugin->suspend();
    plugin->close();
    EXPECT_TRUE (plugin->isClosed());

    // Resume and suspend share opcode 12 and differ in the value, 1 and 0. For the chunk calls the
    // index carries the flag, so getChunk (true) gives 1 and setChunk (false) gives 0, with the
    // length of gain=0.5, 8 bytes, as the value.
    const struct
    {
        int32_t opcode;
        int32_t index;
        int64_t value;
        float opt;
    } expected[] {
        { 0, 0, 0, 0.0f }, { 10, 0, 0, 44100.0f }, { 11, 0, 300, 0.0f }, { 77, 0, 1, 0.0f }, { 2, 0, 0, 0.0f },
        { 8, 0, 0, 0.0f }, { 6, 0, 0, 0.0f }, { 7, 0, 0, 0.0f }, { 56, 0, 0, 0.0f }, { 34, 1, 0, 0.0f },
        { 42, 0, -1, 0.0f }, { 51, 0, 0, 0.0f }, { 51, 0, 0, 0.0f }, { 12, 0, 1, 0.0f }, { 52, 0, 0, 0.0f },
        { 58, 0, 0, 0.0f }, { 45, 0, 0, 0.0f }, { 47, 0, 0, 0.0f }, { 48, 0, 0, 0.0f }, { 22, 0, 0, 0.0f },
        { 44, 0, 1, 0.0f }, { 71, 0, 0, 0.0f }, { 72, 0, 0, 0.0f }, { 67, 0, 0, 0.0f }, { 68, 0, 0, 0.0f },
        { 23, 1, 0, 0.0f }, { 24, 0, 8, 0.0f }, { -1, 0, 0, 0.0f }, { 12, 0, 0, 0.0f }, { 1, 0, 0, 0.0f },
    };
    const std::vector<probe::ProbeCall> calls = probeCalls (*plugin, mark);
    // Has to stop the test on a mismatch, since the loop indexes expected by the number of
    // recorded calls.
    ASSERT_EQ (calls.size(), std::size (expected));
    for (size_t i = 0; i < calls.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (calls[i].opcode, expected[i].opcode);
        EXPECT_EQ (calls[i].index, expected[i].index);
        if (expected[i].value >= 0) // -1: a pointer passed in the value
        {
            EXPECT_EQ (calls[i].value, expected[i].value);
        }
        EXPECT_EQ (calls[i].opt, expected[i].opt);
    }
    // getParameter has its own function in the effect record and does not pass through the
    // dispatcher. Its row therefore carries opcode -1, and the kind identifies the call.
    EXPECT_EQ (calls[27].kind, probe::CallKind::getParameter);
    EXPECT_STREQ (calls[11].text, "receiveVstMidiEvent");
    EXPECT_STREQ (calls[26].text, "gain=0.5");
}

// The three process forms against the probe's formula: the input delayed by
// five samples, times twice the gain; the accumulating form adds.
TEST (PluginHost, TheProcessFormsGiveTheProbesOutput)
{
    const auto plugin = PluginHost::loadModule (probePath());
    plugin->open();
    plugin->resume();
    constexpr int frames = 16;
    float inL[frames], inR[frames], outL[frames], outR[frames];
    double dInL[frames], dInR[frames], dOutL[frames], dOutR[frames];
    for (int i = 0; i < frames; ++i)
    {
        inL[i] = static_cast<float> (i + 1);
        // The right channel is the left one negated, so exchanged channels would show.
        inR[i] = -static_cast<float> (i + 1);
        dInL[i] = 100.0 + i;
        dInR[i] = -100.0 - i;
        // Outputs start at 1 so that adding can be told from replacing.
        outL[i] = outR[i] = 1.0f;
    }
    float* in[] { inL, inR };
    float* out[] { outL, outR };
    plugin->processAccumulating (in, out, frames); // output += 0.5 x input delayed by 5
    for (int i = 0; i < frames; ++i)
    {
        // The first input sample, 1, arrives at i = 5 and gives 1.5 on the left and 0.5 on the
        // right. Before that the outputs keep their 1.
        EXPECT_EQ (outL[i], 1.0f + (i >= 5 ? 0.5f * static_cast<float> (i - 4) : 0.0f)) << i;
        EXPECT_EQ (outR[i], 1.0f - (i >= 5 ? 0.5f * static_cast<float> (i - 4) : 0.0f)) << i;
    }
    double* dIn[] { dInL, dInR };
    double* dOut[] { dOutL, dOutR };
    plugin->processDoubleReplacing (dIn, dOut, frames); // the last five float samples come first
    // The delay line carries over from the float call, whose last inputs were 12 to 16. So the
    // output starts 6, 6.5 and so on up to 8, then jumps to 50 when the first double input
    // arrives.
    for (int i = 0; i < frames; ++i)
        EXPECT_EQ (dOutL[i], i < 5 ? 0.5 * (12 + i) : 0.5 * (100 + i - 5)) << i;
    EXPECT_EQ (plugin->samplePosition(), 2 * frames);
}

TEST (PluginHost, ThePlugInsAutomationIsRecordedAfterTheCallThatCausedIt)
{
    const auto plugin = PluginHost::loadModule (probePath());
    plugin->open();
    EXPECT_EQ (plugin->vendorSpecific (probe::automateVendorIndex, 0, nullptr, 0.875f), 1);
    EXPECT_EQ (plugin->getParameter (0), 0.875f);
    const std::vector<host::HostCall> calls = plugin->calls().calls();
    ASSERT_GE (calls.size(), 4u);
    // Counted from the end: the last entry is the getParameter call above, before it the
    // automation, and before that the request. The request precedes the automation it caused
    // because a call is logged ahead of those made inside it.
    const host::HostCall& request = calls[calls.size() - 3];
    const host::HostCall& automate = calls[calls.size() - 2];
    EXPECT_EQ (request.opcode, 50); // vendorSpecific, host -> plug-in
    // The direction must be checked too, as the two sides number their opcodes separately: 0 is
    // automate towards the host but open towards the plug-in.
    EXPECT_FALSE (request.isToHost());
    EXPECT_EQ (automate.opcode, 0); // automate, plug-in -> host
    EXPECT_TRUE (automate.isToHost());
    EXPECT_EQ (automate.opt, 0.875f);
    EXPECT_EQ (automate.thread, request.thread);
}

TEST (BlockPattern, PatternsGiveTheirSizesAndRandomOnesStayWithinOneToTheLargest)
{
    host::BlockPattern cycled = host::BlockPattern::cycled ({ 3, 1, 7 });
    std::vector<int32_t> sizes;
    // Five draws from three sizes pass the end once, so the sequence must start over at 3.
    for (int i = 0; i < 5; ++i)
        sizes.push_back (cycled.next());
    EXPECT_EQ (sizes, (std::vector<int32_t> { 3, 1, 7, 3, 1 }));
    EXPECT_EQ (cycled.largest(), 7);

    // Two patterns with the same seed must agree draw by draw, which is what makes a varied run
    // repeatable.
    host::BlockPattern first = host::BlockPattern::random (42, 8);
    host::BlockPattern again = host::BlockPattern::random (42, 8);
    std::set<int32_t> seen;
    for (int i = 0; i < 400; ++i)
    {
        const int32_t frames = first.next();
        EXPECT_EQ (frames, again.next());
        seen.insert (frames);
    }
    // Comparing the whole set checks both bounds and also that each size from 1 to 8 turns up. The
    // seed is fixed, so the outcome does not change from run to run.
    EXPECT_EQ (seen, (std::set<int32_t> { 1, 2, 3, 4, 5, 6, 7, 8 }));
}

} // namespace plugin_host_test
