/*
 * Drives the built plug-in module from the host's side: its exported symbols, what it declares
 * about itself, the texts it writes, its answers to bad calls, and its opening, rendering, closing
 * and unloading. A test sets up a ModuleFolder first, because the setup keys passed to its
 * constructor decide what the loaded module declares. From there load() gives an instance that the
 * test takes through open, rate, block size and resume itself, while start() gives one that is
 * rendered through at once. Sound is checked against an impulse response or a second render, and
 * thread leaks against a count taken earlier in the same test.
 */
#include "tests/plugin/PluginTestSupport.h"
#include "tools/host/HostOrders.h"

#include <dirent.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

namespace plugin_module_test
{

using plugin_testing::key;
using plugin_testing::ModuleFolder;
using plugin_testing::steadyKeys;

// Runs nm on the module and keeps the last field of each output line, so "0000000000001230 T main"
// gives "main". If the pipe cannot be opened the set is empty, which the caller's comparison
// reports as every name missing.
std::set<std::string> definedDynamicSymbols (const std::string& path)
{
    std::set<std::string> symbols;
    FILE* pipe = popen (("nm -D --defined-only '" + path + "'").c_str(), "r");
    if (pipe == nullptr)
        return symbols;
    char line[512];
    while (std::fgets (line, sizeof line, pipe) != nullptr)
    {
        std::string text (line);
        // fgets keeps the line end, which would otherwise become part of the name and make every
        // comparison fail.
        while (! text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const size_t space = text.rfind (' ');
        // Without a space the whole line counts as the name, since npos + 1 would wrap to 0 only
        // by accident of the type.
        symbols.insert (space == std::string::npos ? text : text.substr (space + 1));
    }
    pclose (pipe);
    return symbols;
}

using plugin_testing::threadCount;
using plugin_testing::threadCountSettlingAt;

TEST (PluginModule, ExportsTheEntryPointsAndTheHostShellInterfaceOnly)
{
    // The entry points, the host-shell interface (Z4_setbh under its C++
    // name) and nothing else.
    const std::set<std::string> expected { "VSTPluginMain", "main", "Z4_newz4", "Z4_delte", "Z4_getbb", "Z4_setbb",
                                           "Z4_getbs", "Z4_setbs", "Z4_getbi", "Z4_setbi", "Z4_getbd", "Z4_setbd",
                                           "Z4_getbl", "Z4_setbl", "Z4_getbh", "Z4_setbv", "_Z8Z4_setbhPvsiii",
                                           "Z4_getbsn" };
    // Whole sets are compared, so an extra exported symbol fails the test just as a missing one
    // does.
    EXPECT_EQ (definedDynamicSymbols (plugin_testing::builtModulePath()), expected);
}

// One setup and what the module must then declare; keys is appended to the steady keys.
struct DeclarationCase
{
    const char* keys;
    // Four characters packed with the first in the highest byte: "AbCd" is 0x41, 0x62, 0x43, 0x64
    // and gives 0x41624364.
    int32_t uniqueId;
    int32_t inputs;
    int32_t parameters;
};

TEST (PluginModule, DeclaresWhatTheSetupAsks)
{
    // The parameter counts fit 10 plus EXPANSIONS, held between 0 and 26: 16 gives 26, 40 would
    // give 50 and stays at 26, and -20 would give -10 and becomes 0.
    const DeclarationCase cases[] {
        { "", 0x6F303130, 2, 10 },                                   // MAGIC absent: "o010"
        { "<MAGIC> AbCd </MAGIC>", 0x41624364, 2, 10 },
        { "<MAGIC> AB </MAGIC>", 0x41420000, 2, 10 },                // padded with zero bytes
        { "<LEGACYSTEREOCHANNEL> 0 </LEGACYSTEREOCHANNEL>", 0x6F303130, 4, 10 },
        { "<EXPANSIONS> 16 </EXPANSIONS>", 0x6F303130, 2, 26 },
        { "<EXPANSIONS> 40 </EXPANSIONS>", 0x6F303130, 2, 26 },     // only 26 are served
        { "<EXPANSIONS> -20 </EXPANSIONS>", 0x6F303130, 2, 0 },
    };
    for (const DeclarationCase& c : cases)
    {
        SCOPED_TRACE (c.keys);
        // A new folder for each case, so that no module is loaded with the setup of the case
        // before.
        const ModuleFolder folder (steadyKeys() + c.keys);
        auto plugin = folder.load();
        const vst::Effect& effect = plugin->effect();
        EXPECT_EQ (effect.uniqueId, c.uniqueId);
        EXPECT_EQ (effect.numInputs, c.inputs);
        EXPECT_EQ (effect.numOutputs, 2);
        EXPECT_EQ (effect.numParams, c.parameters);
        // Compared as a whole value: a flag too many fails like a flag too few.
        EXPECT_EQ (effect.flags, 0x1039); // with the editor (1), whatever the skin
        EXPECT_EQ (effect.initialDelay, 0); // ZEROLATENCY
    }
}

// A buffer with canary bytes after the room the interface gives a text.
struct TextCall
{
    vst::EffectOpcode opcode;
    int32_t index;
    // The longest text allowed, not counting its terminating zero.
    size_t limit;
};

TEST (PluginModule, TextsStayWithinTheirLimitsAndNameTheModule)
{
    // The module's file name is where its effect and product names come from, so a long one puts
    // their limits to the test.
    const ModuleFolder folder (steadyKeys(), plugin_testing::standardPrograms(), "A Module Name Longer Than The Limits.so");
    auto plugin = folder.load();
    const TextCall calls[] { { vst::EffectOpcode::getParameterName, 0, 7 },   { vst::EffectOpcode::getParameterLabel, 0, 8 },
                             { vst::EffectOpcode::getParameterDisplay, 0, 8 }, { vst::EffectOpcode::getProgramName, 0, 24 },
                             { vst::EffectOpcode::getEffectName, 0, 32 },      { vst::EffectOpcode::getProductString, 0, 64 },
                             { vst::EffectOpcode::getVendorString, 0, 64 } };
    for (const TextCall& call : calls)
    {
        SCOPED_TRACE (host::effectOpcodeName (vst::code (call.opcode)));
        char buffer[200];
        // The fill holds no zero byte, so a call that writes nothing, or leaves out the
        // terminator, gives a length of 200 and fails the limit check.
        std::memset (buffer, 0x5A, sizeof buffer);
        plugin->dispatch (call.opcode, call.index, 0, buffer);
        const size_t length = strnlen (buffer, sizeof buffer);
        EXPECT_LE (length, call.limit);
        // Starts one past the terminator: even a write that stays inside the limit but goes beyond
        // the text's own end is caught.
        for (size_t i = length + 1; i < sizeof buffer; ++i)
            ASSERT_EQ (static_cast<uint8_t> (buffer[i]), 0x5A) << "byte " << i;
    }
    // The file name without ".so" has 36 characters: the effect name is cut to 32, ending in "The
    // Li", while the product name has room for all of it.
    EXPECT_EQ (plugin->getEffectName(), std::string ("A Module Name Longer Than The Limits").substr (0, 32));
    EXPECT_EQ (plugin->getProductString(), "A Module Name Longer Than The Limits");
    EXPECT_EQ (plugin->getVendorString(), "Tivra");
    EXPECT_EQ (plugin->getProgramName(), "Zorvan3");
    std::string indexed;
    EXPECT_TRUE (plugin->getProgramNameIndexed (0, 0, indexed));
    EXPECT_EQ (indexed, "Zorvan3");
    EXPECT_FALSE (plugin->getProgramNameIndexed (0, 1, indexed));
    EXPECT_EQ (plugin->getVendorVersion(), 1200);
    EXPECT_EQ (plugin->getPlugCategory(), vst::PlugCategory::effect);
    EXPECT_EQ (plugin->getVstVersion(), 2400);
    EXPECT_EQ (plugin->getNumMidiInputChannels(), 1);
    EXPECT_EQ (plugin->canDo ("receiveVstEvents"), 1);
    EXPECT_EQ (plugin->canDo ("receiveVstMidiEvent"), 1);
    // In VST 2.4 an answer of -1 is a definite no, where 0 would only mean that the plug-in does
    // not know.
    for (const char* other : { "sendVstMidiEvent", "sendVstEvents", "bypass", "offline", "" })
        EXPECT_EQ (plugin->canDo (other), -1) << other;
}

TEST (PluginModule, BadHostCallsAreRefusedWithoutHarm)
{
    // Sixteen expansions make 26 parameters, so 25 is the last valid index and the 26 tried below
    // is the first one past the end.
    const ModuleFolder folder (steadyKeys() + key ("EXPANSIONS", "16"));
    auto plugin = folder.load();
    ASSERT_EQ (plugin->effect().numParams, 26);
    // Before open, on null pointers, with indexes out of range, unknown opcodes.
    for (int32_t index : { -1, 26, INT32_MAX })
    {
        // A refused index must leave the host's buffer as it was, not even emptied.
        char text[16] = "canary";
        plugin->dispatch (vst::EffectOpcode::getParameterName, index, 0, text);
        EXPECT_STREQ (text, "canary") << index;
        plugin->setParameter (index, 0.5f);
        EXPECT_EQ (plugin->getParameter (index), 0.0f) << index;
        vst::ParameterProperties properties {};
        EXPECT_FALSE (plugin->getParameterProperties (index, properties)) << index;
    }
    // These opcodes hand over their text, data or structure through the pointer; with none given
    // the answer must be 0.
    for (vst::EffectOpcode opcode : { vst::EffectOpcode::getParameterName, vst::EffectOpcode::getProgramName, vst::EffectOpcode::getEffectName,
                                      vst::EffectOpcode::getVendorString, vst::EffectOpcode::getProductString, vst::EffectOpcode::canDo,
                                      vst::EffectOpcode::getChunk, vst::EffectOpcode::processEvents,
                                      vst::EffectOpcode::getParameterProperties, vst::EffectOpcode::setProgramName })
        EXPECT_EQ (plugin->dispatch (opcode, 0, 0, nullptr), 0);
    // This opcode carries the input arrangement in the value and the output arrangement in the
    // pointer, so here both are absent.
    EXPECT_EQ (plugin->dispatch (vst::EffectOpcode::setSpeakerArrangement, 0, 0, nullptr), 0);
    EXPECT_EQ (plugin->dispatchCode (9999, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ (plugin->dispatchCode (-3, 0, 0, nullptr, 0.0f), 0);
    // Nothing is returned to check here: the calls must come back, and the instance must still
    // open and close afterwards.
    for (float rate : { std::nanf (""), 0.0f, -1.0f, 1e9f })
        plugin->dispatch (vst::EffectOpcode::setSampleRate, 0, 0, nullptr, rate);
    plugin->dispatch (vst::EffectOpcode::setBlockSize, 0, -5);
    plugin->open();
    plugin->open(); // twice
    plugin->suspend(); // without a resume
    EXPECT_EQ (plugin->hostSampleRate(), plugin_testing::testRate);
    plugin->close();
}

TEST (PluginModule, TheWholeParameterNameComesThroughItsProperties)
{
    const ModuleFolder folder (steadyKeys() + key ("EXPANSIONS", "16"));
    auto plugin = folder.load();
    vst::ParameterProperties properties;
    // Filled without zero bytes, so a label left unterminated runs to the full size and fails the
    // last check.
    std::memset (&properties, 0x5A, sizeof properties);
    ASSERT_TRUE (plugin->getParameterProperties (0, properties));
    const std::string name = plugin->getParameterName (0);
    // Only the start is compared, because the label may go on where the short parameter name has
    // been cut.
    EXPECT_EQ (std::string (properties.label).substr (0, name.size()), name);
    EXPECT_LT (strnlen (properties.label, sizeof properties.label), sizeof properties.label);
}

TEST (PluginModule, SpeakerArrangementsAcceptStereoAndAQuadInput)
{
    const ModuleFolder folder;
    auto plugin = folder.load();
    struct Case
    {
        int32_t input;
        int32_t output;
        bool accepted;
    };
    // Each accepted pair has output type 1, with 0, 1 or 11 as input. The pair 1 and 11 is refused
    // although 11 and 1 is accepted, so swapping the two sides would show.
    const Case cases[] { { 1, 1, true }, { 0, 1, true }, { 11, 1, true }, { 1, 11, false }, { 2, 1, false }, { -1, 1, false }, { 1, 42, false } };
    for (const Case& c : cases)
    {
        // Only the type is filled in and the other fields stay zero, so the answer has to follow
        // from the type.
        vst::SpeakerArrangement input {};
        vst::SpeakerArrangement output {};
        input.type = c.input;
        output.type = c.output;
        EXPECT_EQ (plugin->setSpeakerArrangement (input, output), c.accepted) << c.input << " " << c.output;
    }
}

TEST (PluginModule, EveryHostOrderClosesCleanly)
{
    const ModuleFolder folder;
    // Pinned before the count is taken, so that loading and unloading between orders does not
    // shift the baseline.
    folder.pinInProcess();
    const int32_t threadsBefore = threadCount();
    for (const host::HostOrder& order : host::hostOrders())
    {
        SCOPED_TRACE (std::string (order.name));
        {
            auto plugin = folder.load();
            host::OrderSettings settings;
            settings.processBlocks = 2;
            // A chunk that loads nothing: program loads while composers run
            // are covered in PluginProgramTest.cpp.
            const std::string chunk = "NOCHUNK";
            settings.bankChunk.assign (chunk.begin(), chunk.end());
            // A thrown Text is recorded as a failure of this order alone, and the remaining orders
            // still run. The check for a closed plug-in follows in either case.
            try
            {
                host::runHostOrder (*plugin, order, settings);
            }
            catch (const Text& error)
            {
                ADD_FAILURE() << error.text();
            }
            EXPECT_TRUE (plugin->isClosed());
        }
        // Counted outside the inner scope, once the instance has been destroyed, so a thread still
        // there has outlived it.
        EXPECT_EQ (threadCountSettlingAt (threadsBefore), threadsBefore);
    }
}

// Hosts set parameters before the first resume (a project reload, an
// offline render); the boot's program must not drop them. Parameter 0 is
// the test program's MIX1, its level: from the first sample the render is
// the program's own render at that level.
TEST (PluginModule, AParameterSetBeforeTheFirstResumeOutlivesTheBoot)
{
    const ModuleFolder folder;
    const float level = 0.25f;
    // load() rather than start(), because the parameter has to be set before the first resume.
    auto early = folder.load();
    early->open();
    early->setSampleRate (plugin_testing::testRate);
    early->setBlockSize (512);
    early->setParameter (0, level);
    early->resume();
    EXPECT_NEAR (early->getParameter (0), level, 1e-6);

    auto untouched = folder.start();
    const std::vector<double> input = plugin_testing::impulse (4000);
    const auto earlyOutput = plugin_testing::renderThrough (*early, input, host::BlockPattern::fixed (512));
    const auto untouchedOutput = plugin_testing::renderThrough (*untouched, input, host::BlockPattern::fixed (512));
    std::vector<double> expected = untouchedOutput[0];
    // The parameter acts as a plain gain, so an untouched sample of 0.8 is expected as 0.2 at
    // level 0.25.
    for (double& sample : expected)
        sample *= level;
    // Two silent renders would also agree; this makes sure there is a signal to compare.
    ASSERT_GT (plugin_testing::peak (expected), 0.1);
    EXPECT_LT (plugin_testing::largestDifference (earlyOutput[0], expected, input.size()), 1e-6);
}

// A host that sets a parameter after the first resume and before any audio
// (Ardour adding the plug-in to a project) hears it on every channel once the
// engines have had time to compose. The tick posts the kernel mix with every
// call, long after it changed; a composer once took each publication back
// for the next post before a block could take it, and a channel kept the
// program's level however long audio ran.
TEST (PluginModule, AParameterSetBeforeTheFirstBlockReachesEveryChannel)
{
    const ModuleFolder folder;
    const float level = 0.25f;
    auto plugin = folder.start (plugin_testing::testRate, 1024);
    plugin->setParameter (0, level);
    const std::vector<double> silence (1024, 0.0);
    // Thirty silent blocks with 10 ms pauses give the composing threads at least 300 ms, and give
    // the audio side repeated calls in which to take up what they publish.
    for (int block = 0; block < 30; ++block)
    {
        plugin_testing::renderThrough (*plugin, silence, host::BlockPattern::fixed (1024));
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    const std::vector<double> input = plugin_testing::impulse (4000);
    const auto output = plugin_testing::renderThrough (*plugin, input, host::BlockPattern::fixed (1024));
    // The reference is the program's own response scaled by the level, not another render, so an
    // error common to both renders cannot hide.
    const plugin_testing::ImpulseResponse& ir = folder.programs[0].ir;
    const std::vector<double>* channels[2] { &ir.left, &ir.right };
    for (size_t channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE (channel);
        std::vector<double> expected (input.size(), 0.0);
        // Holds while the response is no longer than the 4000 input frames, which is the size of
        // expected.
        for (size_t n = 0; n < channels[channel]->size(); ++n)
            expected[n] = level * (*channels[channel])[n];
        EXPECT_LT (plugin_testing::largestDifference (output[channel], expected, input.size()), 1e-6);
    }
}

TEST (PluginModule, AScannerNeverBootsTheEngines)
{
    // Without FASTBOOT a boot rewrites the setup file: a scan must leave it as it is.
    std::string keys = steadyKeys();
    // Removes exactly the text that key() builds, so the steady keys must contain it in that form;
    // if it were not found, erase would throw.
    keys.erase (keys.find ("<FASTBOOT>"), key ("FASTBOOT", "1").size());
    const ModuleFolder folder (keys);
    const std::string setupBefore = folder.read ("ZORVAN2.XML");
    {
        auto plugin = folder.load();
        // The order named "scan" must exist in the host's table, since the result of the lookup is
        // dereferenced directly.
        host::runHostOrder (*plugin, *host::findHostOrder ("scan"), host::OrderSettings());
    }
    // Read after the instance is gone, so a write made while closing would show as well.
    EXPECT_EQ (folder.read ("ZORVAN2.XML"), setupBefore);
}

TEST (PluginModule, OpensAndClosesManyTimesAndUnloadsCleanly)
{
    const ModuleFolder folder;
    // Taken before either copy of the module is loaded, so the final count covers the hundred
    // instances and the ten unload cycles together.
    const int32_t threadsBefore = threadCount();
    {
        auto plugin = folder.load(); // keeps the module loaded between the instances below
        for (int i = 0; i < 100; ++i)
        {
            auto instance = folder.load();
            instance->open();
            instance->close();
        }
    }
    // A second copy, never pinned: each cycle unloads it.
    const ModuleFolder unpinned;
    for (int i = 0; i < 10; ++i)
    {
        // This handle is the test's own reference to the module, beside the one loadModule takes
        // for the instance.
        void* module = dlopen (unpinned.modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();
        auto plugin = host::PluginHost::loadModule (unpinned.modulePath);
        plugin->open();
        plugin->close();
        // The instance has to go before dlclose, while the handle still keeps the code mapped that
        // its destruction may run.
        plugin.reset();
        EXPECT_EQ (dlclose (module), 0);
    }
    EXPECT_EQ (threadCount(), threadsBefore);
}

} // namespace plugin_module_test
