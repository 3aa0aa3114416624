// An instance skips the work of silence (setup key SKIPSILENCE, on by
// default) without changing a sample: each factory program renders what
// the same instance with the key off renders, through silences long
// enough for the engine to rest, at host blocks of every size, at 44.1, 48
// and 96 kHz, with programs and parameters changed in the silence, the
// panel open or closed; and the sound that ends a silence of 12 s comes
// back bit for bit.
#include "plugin/PluginEffect.h"
#include "tests/core/processing/AudioPathTestSupport.h"
#include "tests/plugin/InstanceTestSupport.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace instance_silence_skip_test
{

constexpr double relativeTolerance = 1e-9; // of the peak of the render without the skip

// The factory folder with the skip turned off in its setup.
void turnSkipOff (const plugin_testing::FactoryFolder& folder)
{
    const std::string path = folder.path () + "/ZORVAN2.XML";
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf ();
    std::string setup = text.str ();
    const size_t end = setup.rfind ("</MASTER>");
    ASSERT_NE (end, std::string::npos);
    setup.insert (end, "  <SKIPSILENCE> 0 </SKIPSILENCE>\n");
    std::ofstream (path) << setup;
}

struct HostCase
{
    const char* name;
    double rate;
    host::BlockPattern (*blocks) ();
    int32_t level;
    bool doublePrecision;
    bool panelOpen;
};

enum class Scenario
{
    impulses, // an impulse, a silence to rest in, an impulse
    noiseBursts, // noise, a silence, noise
    justBelow, // noise, then input the instance takes for silence, then an impulse
    justAbove, // noise, then the quietest input it hears, then an impulse
    programChange, // an impulse, a silence, another program selected, an impulse
    parameterChange, // an impulse, a silence, the level parameter moved, an impulse
};

const char* scenarioName (Scenario scenario)
{
    switch (scenario)
    {
    case Scenario::impulses:
        return "impulse, silence, impulse";
    case Scenario::noiseBursts:
        return "noise, silence, noise";
    case Scenario::justBelow:
        return "noise, input just below what is heard, impulse";
    case Scenario::justAbove:
        return "noise, input just above what is heard, impulse";
    case Scenario::programChange:
        return "impulse, silence, program change, impulse";
    case Scenario::parameterChange:
        return "impulse, silence, parameter change, impulse";
    }
    return "";
}

struct Render
{
    std::vector<std::vector<double>> channels { 2 };
    int64_t restedSamples = 0; // host samples the engine passed resting
    int64_t restedBeforeLast = 0; // the same before the scenario's last stretch (its sound and tail)
};

// An instance on the folder, as a host runs it for one render.
class Instance
{
public:
    Instance (const plugin_testing::FactoryFolder& folder, const HostCase& c)
        : hostCase (c)
    {
        InstanceOptions options = folder.options ();
        options.editorInHostWindow = false;
        host::HostSettings settings;
        settings.sampleRate = c.rate;
        settings.blockSize = c.blocks ().largest ();
        settings.processLevel = c.level;
        plugin = plugin_testing::InProcessEntry::create (options, settings);
        plugin->open ();
        plugin->setSampleRate (c.rate);
        plugin->setBlockSize (c.blocks ().largest ());
        plugin->resume ();
        if (c.panelOpen)
            panelOpen = plugin->editorOpen (nullptr);
    }
    ~Instance ()
    {
        if (panelOpen)
            plugin->editorClose ();
    }

    void play (const std::vector<double>& input, Render& into)
    {
        host::RenderPlan plan;
        plan.blocks = hostCase.blocks ();
        plan.doublePrecision = hostCase.doublePrecision;
        plan.keepLatency = true;
        host::RenderFigures figures;
        const auto output = host::render (*plugin, { input }, hostCase.rate, plan, figures);
        for (size_t c = 0; c < 2 && c < output.size (); ++c)
            into.channels[c].insert (into.channels[c].end (), output[c].begin (), output[c].end ());
    }

    // In real time, as a host plays it: a piece of 10 ms per 10 ms, so that
    // the instance's threads (the kernel mixer, the composers) do what they
    // would do meanwhile. Offline at once, as an export.
    void playAsAHost (const std::vector<double>& input, Render& into)
    {
        if (hostCase.level != vst::ProcessLevel::realtime)
        {
            play (input, into);
            return;
        }
        const size_t piece = static_cast<size_t> (hostCase.rate / 100);
        for (size_t at = 0; at < input.size (); at += piece)
        {
            play (std::vector<double> (input.begin () + static_cast<long> (at),
                      input.begin () + static_cast<long> (std::min (at + piece, input.size ()))),
                into);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    int64_t restedSamples ()
    {
        const CountedRef<ProcessingCore> core = plugin_testing::effectOf (*plugin).rackRef ()->core (0);
        return core ? core->restedSampleCount () : 0;
    }

    const HostCase& hostCase;
    std::unique_ptr<host::PluginHost> plugin;
    bool panelOpen = false;
};

std::vector<double> frames (double seconds, double rate, double value = 0.0)
{
    return std::vector<double> (static_cast<size_t> (seconds * rate), value);
}

std::vector<double> withImpulse (std::vector<double> signal)
{
    signal.at (0) = 1.0;
    return signal;
}

std::vector<double> withNoise (std::vector<double> signal, uint32_t seed, double seconds, double rate)
{
    const std::vector<double> noise = plugin_testing::noise (seed, static_cast<int64_t> (seconds * rate));
    std::copy (noise.begin (), noise.begin () + static_cast<long> (std::min (noise.size (), signal.size ())), signal.begin ());
    return signal;
}

// Input the instance takes for silence (it reads magnitudes up to 1e-300
// as 0; a float below the smallest normal may also be read as 0), and the
// quietest it hears.
double justBelow (const HostCase& c) { return c.doublePrecision ? 1e-300 : std::numeric_limits<float>::denorm_min (); }
double justAbove (const HostCase& c) { return c.doublePrecision ? 2e-300 : std::numeric_limits<float>::min (); }

// The scenario through a new instance of the folder playing the program;
// restSeconds: the silence the engine rests in.
Render play (
    const plugin_testing::FactoryFolder& folder, const HostCase& c, int32_t program, Scenario scenario, double restSeconds)
{
    Instance instance (folder, c);
    plugin_testing::selectProgram (*instance.plugin, program);
    Render render;
    const double rate = c.rate;
    switch (scenario)
    {
    case Scenario::impulses:
        instance.play (withImpulse (frames (restSeconds, rate)), render);
        instance.play (withImpulse (frames (1.0, rate)), render);
        break;
    case Scenario::noiseBursts:
        instance.play (withNoise (frames (restSeconds, rate), 5, 0.25, rate), render);
        instance.play (withNoise (frames (1.0, rate), 6, 0.25, rate), render);
        break;
    case Scenario::justBelow:
    case Scenario::justAbove:
    {
        // Alternating signs, so that no constant survives a filter.
        std::vector<double> quiet = frames (restSeconds, rate);
        const double level = scenario == Scenario::justBelow ? justBelow (c) : justAbove (c);
        for (size_t i = 0; i < quiet.size (); ++i)
            quiet[i] = i % 2 == 0 ? level : -level;
        instance.play (withNoise (quiet, 7, 0.25, rate), render);
        render.restedBeforeLast = instance.restedSamples ();
        instance.play (withImpulse (frames (1.0, rate)), render);
        break;
    }
    case Scenario::programChange:
    case Scenario::parameterChange:
        instance.play (withImpulse (frames (restSeconds, rate)), render);
        if (scenario == Scenario::programChange)
            plugin_testing::selectProgram (*instance.plugin, (program + 1) % 6);
        else
            instance.plugin->setParameter (0, 0.5f);
        instance.playAsAHost (frames (0.5, rate), render);
        instance.play (withImpulse (frames (1.0, rate)), render);
        break;
    }
    render.restedSamples = instance.restedSamples ();
    return render;
}

double peakOf (const Render& render)
{
    return std::max (plugin_testing::peak (render.channels[0]), plugin_testing::peak (render.channels[1]));
}

double largestDeviation (const Render& a, const Render& b)
{
    double largest = 0.0;
    for (size_t c = 0; c < 2; ++c)
    {
        if (a.channels[c].size () != b.channels[c].size ())
            return std::numeric_limits<double>::infinity ();
        for (size_t i = 0; i < a.channels[c].size (); ++i)
            largest = std::max (largest, std::abs (a.channels[c][i] - b.channels[c][i]));
    }
    return largest;
}

// The programs whose kernels move while they play (an LFO, the input's
// level, a blend): in real time their kernels are composed as the threads
// get to it, so two renders differ whatever the skip.
bool movesKernels (int32_t program) { return program == 2 || program == 3; }

class SilenceSkip : public testing::Test
{
protected:
    SilenceSkip () { turnSkipOff (plainFolder); }

    // The scenario with the skip and without: the same output, and the
    // engine rested in the first (where the scenario has a silence).
    void expectSameOutput (const HostCase& c, int32_t program, Scenario scenario, double restSeconds = 2.5)
    {
        SCOPED_TRACE (std::string (c.name) + ", program " + std::to_string (program) + ", " + scenarioName (scenario));
        const Render skipped = play (skippingFolder, c, program, scenario, restSeconds);
        const Render plain = play (plainFolder, c, program, scenario, restSeconds);
        const double level = peakOf (plain);
        ASSERT_GT (level, 1e-3);
        EXPECT_LE (largestDeviation (skipped, plain), relativeTolerance * level);
        EXPECT_EQ (plain.restedSamples, 0);
        if (scenario == Scenario::justAbove)
        {
            EXPECT_EQ (skipped.restedBeforeLast, 0); // (the impulse's tail may rest)
        }
        else if (scenario != Scenario::justBelow)
        {
            EXPECT_GT (skipped.restedSamples, 0);
        }
    }

    const plugin_testing::FactoryFolder skippingFolder;
    const plugin_testing::FactoryFolder plainFolder;
};

host::BlockPattern fixed1 () { return host::BlockPattern::fixed (1); }
host::BlockPattern fixed16 () { return host::BlockPattern::fixed (16); }
host::BlockPattern fixed64 () { return host::BlockPattern::fixed (64); }
host::BlockPattern fixed333 () { return host::BlockPattern::fixed (333); }
host::BlockPattern fixed1024 () { return host::BlockPattern::fixed (1024); }
host::BlockPattern varying () { return host::BlockPattern::random (41, 1024); }

constexpr int32_t offline = vst::ProcessLevel::offline;
constexpr int32_t realtime = vst::ProcessLevel::realtime;

// Every program, block size, rate and scenario at least once (the whole
// table: the disabled test below).
TEST_F (SilenceSkip, EachProgramRendersTheSameAsWithoutTheSkip)
{
    const HostCase cases[] = {
        { "48 kHz, blocks 64, offline, panel closed", 48000.0, fixed64, offline, false, false },
        { "44.1 kHz, blocks 333, real time, panel open", 44100.0, fixed333, realtime, false, true },
        { "96 kHz, blocks 1024, offline, double, panel open", 96000.0, fixed1024, offline, true, true },
        { "48 kHz, blocks 1..1024, real time, double, panel closed", 48000.0, varying, realtime, true, false },
        { "44.1 kHz, blocks 16, offline, panel closed", 44100.0, fixed16, offline, false, false },
    };
    const struct
    {
        size_t host;
        int32_t program;
        Scenario scenario;
    } runs[] = {
        { 0, 0, Scenario::impulses },
        { 0, 3, Scenario::programChange },
        { 1, 1, Scenario::parameterChange },
        { 1, 4, Scenario::justAbove },
        { 2, 2, Scenario::justBelow },
        { 3, 5, Scenario::noiseBursts },
        { 4, 1, Scenario::justBelow },
        { 3, 4, Scenario::parameterChange }, // the panel closed: the engine rests when it comes
    };
    // Under a sanitizer (each call several times slower) the first three.
    const size_t count = testing_support::underSanitizer ? 3 : std::size (runs);
    for (size_t i = 0; i < count; ++i)
        expectSameOutput (cases[runs[i].host], runs[i].program, runs[i].scenario);
}

// Blocks of one frame: each call moves the engine one sample, resting or not.
TEST_F (SilenceSkip, BlocksOfOneFrameRenderTheSame)
{
    if (testing_support::underSanitizer)
        GTEST_SKIP () << "three seconds in calls of one frame: the release build's";
    const HostCase c { "48 kHz, blocks 1, offline, panel closed", 48000.0, fixed1, offline, false, false };
    expectSameOutput (c, 2, Scenario::impulses, 2.0);
}

// An impulse after 12 s of silence comes back bit for bit, in real time
// and offline, on a program with a fixed kernel and on the moving one.
TEST_F (SilenceSkip, AnImpulseAfterTwelveSecondsOfSilenceIsTheSameToTheBit)
{
    const HostCase cases[] = {
        { "48 kHz, blocks 256, real time, panel closed", 48000.0, [] { return host::BlockPattern::fixed (256); }, realtime, false,
            false },
        { "48 kHz, blocks 1..1024, offline, panel open", 48000.0, varying, offline, false, true },
    };
    const struct
    {
        size_t hostIndex;
        int32_t program;
    } runs[] = { { 0, 1 }, { 1, 2 } };
    for (const auto& run : runs)
    {
        if (testing_support::underSanitizer && &run != &runs[0])
            break; // one 13-s render pair there
        const HostCase& c = cases[run.hostIndex];
        SCOPED_TRACE (std::string (c.name) + ", program " + std::to_string (run.program));
        const Render skipped = play (skippingFolder, c, run.program, Scenario::impulses, 12.0);
        const Render plain = play (plainFolder, c, run.program, Scenario::impulses, 12.0);
        ASSERT_GT (peakOf (plain), 1e-3);
        EXPECT_TRUE (skipped.channels == plain.channels) << largestDeviation (skipped, plain);
        EXPECT_GT (skipped.restedSamples, static_cast<int64_t> (8.0 * c.rate));
        if (movesKernels (run.program))
            continue;
        // A fixed kernel: the second impulse's response is the first one's,
        // from the same sample on (the two meet different block phases, so
        // within rounding).
        const size_t second = static_cast<size_t> (12.0 * c.rate);
        for (size_t channel = 0; channel < 2; ++channel)
        {
            const std::vector<double>& output = skipped.channels[channel];
            double largest = 0.0;
            for (size_t i = 0; i + second < output.size (); ++i)
                largest = std::max (largest, std::abs (output[second + i] - output[i]));
            EXPECT_LE (largest, relativeTolerance * plugin_testing::peak (output)) << channel;
        }
    }
}

// Once the instance rests, a block of silence in real time runs no tick:
// only the blocks in which a modulation or process period falls due do
// (each period is longer than 4096 samples), where before every block did.
// Counted at small and odd host blocks, for a program with an envelope
// follower (Small Room) and one without; what comes out is the equality
// tables' business.
TEST_F (SilenceSkip, ARestingInstanceRunsNoTickForMostBlocks)
{
    const HostCase cases[] = {
        { "48 kHz, blocks 64, real time", 48000.0, fixed64, realtime, false, false },
        { "44.1 kHz, blocks 333, real time, double", 44100.0, fixed333, realtime, true, false },
        { "96 kHz, blocks 1..1024, real time", 96000.0, varying, realtime, false, false },
    };
    for (const HostCase& c : cases)
        for (const int32_t program : { 0, 4 })
        {
            SCOPED_TRACE (std::string (c.name) + ", program " + std::to_string (program));
            Instance instance (skippingFolder, c);
            plugin_testing::selectProgram (*instance.plugin, program);
            const CountedRef<ProcessingCore> core = plugin_testing::effectOf (*instance.plugin).rackRef ()->core (0);
            ASSERT_TRUE (core);
            Render render;
            instance.play (withImpulse (frames (8.0, c.rate)), render); // it rings out and rests
            const int64_t passes = core->tickPassTotal ();
            const int64_t rested = instance.restedSamples ();
            const double seconds = 4.0;
            instance.play (frames (seconds, c.rate), render);
            const int64_t blocks = static_cast<int64_t> (seconds * c.rate) / c.blocks ().largest ();
            EXPECT_GE (instance.restedSamples () - rested, static_cast<int64_t> (seconds * c.rate) - 1);
            const int64_t periodsDue = 2 * (static_cast<int64_t> (seconds * c.rate) / 4096 + 1);
            EXPECT_LE (core->tickPassTotal () - passes, periodsDue) << blocks << " blocks";
        }
}

// Swaying Room at rest in real time: its LFO goes on, but the kernel it
// moves is not mixed while nobody hears it; sound brings the mixes back.
// The kernel-mix worker is held at times, as a busy machine slows it: the
// ticks in which its batch waits still count the kernel as moving.
TEST_F (SilenceSkip, AMovingKernelIsNotMixedWhileTheInstanceRests)
{
    const HostCase c { "48 kHz, blocks 256, real time", 48000.0, [] { return host::BlockPattern::fixed (256); }, realtime, false,
        false };
    Instance instance (skippingFolder, c);
    plugin_testing::selectProgram (*instance.plugin, 2);
    const CountedRef<ProcessingCore> core = plugin_testing::effectOf (*instance.plugin).rackRef ()->core (0);
    ASSERT_TRUE (core);
    std::atomic<bool> workerHeld { false };
    ProcessingCoreTestAccess::finishKernelWrites (*core);
    AudioPathTestAccess::kernelMixWorker (*core).setBatchHook ([&] {
        while (workerHeld.load ())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });
    const auto releaseWorker = [&] {
        workerHeld = false;
        ProcessingCoreTestAccess::finishKernelWrites (*core);
    };
    Render render;
    instance.playAsAHost (withNoise (frames (0.5, c.rate), 8, 0.5, c.rate), render);
    EXPECT_GT (core->kernelMixBatchCount (), 0);
    // The tail, over three modulation periods with the worker held, then
    // one batch posted after them and held in turn while it rings out.
    workerHeld = true;
    instance.play (frames (0.6, c.rate), render);
    ASSERT_EQ (instance.restedSamples (), 0) << "the tail should still sound";
    releaseWorker ();
    workerHeld = true;
    instance.play (frames (2.0, c.rate), render); // it rings out and rests
    releaseWorker ();
    const int64_t rested = instance.restedSamples ();
    ASSERT_GT (rested, 0);
    const int64_t mixes = core->kernelMixBatchCount ();
    instance.playAsAHost (frames (1.0, c.rate), render); // six modulation periods
    EXPECT_GT (instance.restedSamples (), rested);
    EXPECT_EQ (core->kernelMixBatchCount (), mixes);
    instance.playAsAHost (withNoise (frames (0.5, c.rate), 9, 0.5, c.rate), render);
    EXPECT_GT (core->kernelMixBatchCount (), mixes);
    ProcessingCoreTestAccess::finishKernelWrites (*core);
    AudioPathTestAccess::kernelMixWorker (*core).setBatchHook ({});
}

// The whole table, run by hand (ZORVAN_LONG_FORMS=1; one test per rate, so
// that ctest runs them side by side): every program, block pattern,
// scenario and panel state, offline, and in real time for the programs
// whose kernels stay put.
class SilenceSkipWholeTable : public SilenceSkip, public testing::WithParamInterface<double>
{
};

TEST_P (SilenceSkipWholeTable, EachCaseRendersTheSameAsWithoutTheSkip)
{
    if (std::getenv ("ZORVAN_LONG_FORMS") == nullptr)
        GTEST_SKIP () << "the long form: ZORVAN_LONG_FORMS=1";
    const double rate = GetParam ();
    const std::pair<const char*, host::BlockPattern (*) ()> blocks[] = {
        { "blocks 1", fixed1 },
        { "blocks 16", fixed16 },
        { "blocks 64", fixed64 },
        { "blocks 333", fixed333 },
        { "blocks 1024", fixed1024 },
        { "blocks 1..1024", varying },
    };
    const Scenario scenarios[] = { Scenario::impulses, Scenario::noiseBursts, Scenario::justBelow, Scenario::justAbove,
        Scenario::programChange, Scenario::parameterChange };
    int64_t pairs = 0;
    for (const auto& [blockName, pattern] : blocks)
        for (const int32_t level : { offline, realtime })
            for (const bool panel : { false, true })
            {
                const std::string name = std::to_string (static_cast<int> (rate)) + " Hz, " + blockName
                    + (level == offline ? ", offline" : ", real time") + (panel ? ", panel open" : ", panel closed");
                const HostCase c { name.c_str (), rate, pattern, level, level == realtime, panel };
                for (int32_t program = 0; program < 6; ++program)
                {
                    if (level == realtime && movesKernels (program))
                        continue;
                    for (const Scenario scenario : scenarios)
                    {
                        if (level == realtime && scenario == Scenario::programChange && movesKernels ((program + 1) % 6))
                            continue;
                        expectSameOutput (c, program, scenario);
                        ++pairs;
                    }
                }
            }
    std::printf ("%lld render pairs compared at %g Hz\n", static_cast<long long> (pairs), rate);
}

INSTANTIATE_TEST_SUITE_P (Rates, SilenceSkipWholeTable, testing::Values (44100.0, 48000.0, 96000.0));

} // namespace instance_silence_skip_test
