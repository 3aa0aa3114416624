// Offline renders hear the kernels the program has, on every channel, on an
// in-process instance over a copy of the factory folder, at 44.1, 48 and
// 96 kHz in host blocks of 1, 64, 333 and 1024 (each rate with two of them).
// The kernel page is driven as a user drives it (LCD clicks through the
// message port, its jobs run by the display's batch path); each job loads
// the program again, so its engines and kernels are new.
// - Soon after a job (bypass fades of 20 ms, an impulse 25 or 50 ms after
//   the job ended) both channels play the whole response: Small Room's file is
//   replaced by a stereo response the test makes at the host rate, which
//   the program plays as it is, sample for sample.
// - Swaying Room, whose LFO cross-fades two mono files, plays the same on
//   both channels in the first renders after its load, in stereo and under
//   MONO-L, and a new session renders the same bits.
#include "core/properties/PropertyIds.h"
#include "display/DisplayModes.h"
#include "tests/plugin/InstancePageSupport.h"
#include "tests/plugin/PluginTestSupport.h"
#include "tests/support/Sanitizers.h"
#include "tools/host/WaveFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace instance_offline_kernels_test
{

using plugin_testing::effectOf;
using plugin_testing::eventually;
using plugin_testing::lcdShows;
using plugin_testing::lcdText;
using Render = std::vector<std::vector<double>>; // per output channel, from the impulse on

struct Case
{
    int32_t rateHz;
    int32_t block;
};

std::string caseName (const testing::TestParamInfo<Case>& info)
{
    return std::to_string (info.param.rateHz) + "_b" + std::to_string (info.param.block);
}

// Under a sanitizer (module and test code several times slower) one case
// runs: 48 kHz in blocks of 64.
constexpr bool sanitized = testing_support::underSanitizer;

std::vector<Case> cases ()
{
    if (sanitized)
        return { { 48000, 64 } };
    return { { 44100, 64 }, { 44100, 333 }, { 48000, 1 }, { 48000, 1024 }, { 96000, 64 }, { 96000, 333 } };
}

// Opened at the rate, told the block, resumed; offline.
std::unique_ptr<host::PluginHost> startOffline (const plugin_testing::KeyedFactoryFolder& folder, const Case& c)
{
    host::HostSettings settings;
    settings.sampleRate = c.rateHz;
    settings.blockSize = c.block;
    settings.processLevel = vst::ProcessLevel::offline;
    auto plugin = plugin_testing::InProcessEntry::create (folder.options (), settings);
    plugin->open ();
    plugin->setSampleRate (c.rateHz);
    plugin->setBlockSize (c.block);
    plugin->resume ();
    return plugin;
}

void selectLocation (host::PluginHost& plugin, int32_t location)
{
    PluginEffect& port = effectOf (plugin);
    plugin_testing::selectProgram (plugin, location);
    ASSERT_TRUE (eventually ([&] { return lcdShows (port, "  ProgMode"); })) << lcdText (port);
    ASSERT_EQ (port.rackRef ()->getInt (PropertyIds::currentLocation, nullptr), location);
}

// An impulse after leadSeconds of silence, then seconds more; from the impulse on.
Render renderImpulse (host::PluginHost& plugin, const Case& c, double leadSeconds, double seconds)
{
    const auto lead = static_cast<size_t> (c.rateHz * leadSeconds);
    std::vector<double> input (lead + static_cast<size_t> (c.rateHz * seconds), 0.0);
    input[lead] = 1.0;
    host::RenderPlan plan;
    plan.blocks = host::BlockPattern::fixed (c.block);
    plan.keepLatency = true;
    host::RenderFigures figures;
    Render out = host::render (plugin, { input }, c.rateHz, plan, figures);
    for (std::vector<double>& channel : out)
        channel.erase (channel.begin (), channel.begin () + static_cast<std::ptrdiff_t> (lead));
    return out;
}

// Empty when each channel of heard equals wanted's within tolerance of
// wanted's peak (wanted shorter: silence after it), else where they first differ.
std::string difference (const Render& heard, const Render& wanted, double tolerance)
{
    if (!(plugin_testing::peakOf (wanted) > 0.0))
        return "silent reference";
    const double allowed = tolerance * plugin_testing::peakOf (wanted);
    if (heard.size () != wanted.size ())
        return "channel counts differ";
    for (size_t c = 0; c < heard.size (); ++c)
        for (size_t i = 0; i < heard[c].size (); ++i)
        {
            const double expected = i < wanted[c].size () ? wanted[c][i] : 0.0;
            if (!(std::abs (heard[c][i] - expected) <= allowed))
                return "channel " + std::to_string (c) + " sample " + std::to_string (i) + ": " + std::to_string (heard[c][i])
                    + " where " + std::to_string (expected) + " is due";
        }
    return std::string ();
}

// ---- Soon after a kernel-page job ----

// Fades of 20 ms, so that an impulse 25 or 50 ms after the job is
// processed whole: before the larger stages' first blocks after the job
// end (the right channel's at 50 ms, both channels' at 25 ms).
const std::string shortFades = plugin_testing::key ("FADEINBYPASS", "20000") + plugin_testing::key ("FADEOUTBYPASS", "20000");
constexpr double responseSeconds = 0.4; // Small Room's length

// A stereo room response at the rate: its largest sample first (where the
// program aligns it), then seeded noise decaying by 60 dB over 0.35 s, the
// two sides apart. Its last 0.2 s lie beyond the largest partitions (8192).
Render roomResponse (int32_t rateHz)
{
    const auto length = static_cast<size_t> (rateHz * responseSeconds);
    Render response (2, std::vector<double> (length, 0.0));
    for (size_t c = 0; c < 2; ++c)
    {
        std::mt19937 random (static_cast<uint32_t> (71 + c));
        std::uniform_real_distribution<double> noise (-0.5, 0.5);
        response[c][0] = 0.9;
        for (size_t i = 1; i < length; ++i)
            response[c][i] = static_cast<float> (noise (random) * std::exp (-6.9 * static_cast<double> (i) / (0.35 * rateHz)));
    }
    return response;
}

struct Job
{
    const char* name;
    int32_t column; // the kernel page's button
    int32_t row;
    const char* buttonAfter; // the button's face once the job has run
    bool leftOnBothSides; // mono: the left kernel on both channels
    double leadSeconds; // from the job's end to the impulse
};

const Job kernelPageJobs[] {
    { "hybrid split", 51, 2, "CLASSC", false, 0.05 },
    { "classic", 51, 2, "SPLITH", false, 0.025 },
    { "mono", 41, 1, "STEREO", true, 0.05 },
    { "stereo", 41, 1, "MONO-L", false, 0.025 },
};

class AfterAKernelPageJob : public testing::TestWithParam<Case>
{
};

// The impulse's whole response, the right channel's part beyond the
// largest partition included, on both channels, after each job; the
// engines the job made had their kernels in place before the impulse.
TEST_P (AfterAKernelPageJob, AnImpulseSoonAfterItHearsTheWholeResponseOnBothChannels)
{
    const Case c = GetParam ();
    const plugin_testing::KeyedFactoryFolder folder (shortFades);
    const Render response = roomResponse (c.rateHz);
    host::writeWaveFile (folder.path () + "/Zorvan/Vectors/SmallRoom.wav", response, c.rateHz, host::SampleFormat::float32);
    auto plugin = startOffline (folder, c);
    PluginEffect& port = effectOf (*plugin);
    selectLocation (*plugin, 0);
    port.displayServer ()->enterMode (DisplayMode::kernel);
    ASSERT_TRUE (eventually ([&] { return lcdShows (port, "  KernelMode"); })) << lcdText (port);
    for (const Job& job : kernelPageJobs)
    {
        SCOPED_TRACE (job.name);
        plugin_testing::runPageJob (port, job.column, job.row, "LOADED:", "  KernelMode");
        ASSERT_TRUE (eventually ([&] { return lcdShows (port, job.buttonAfter); })) << lcdText (port);
        const Render heard = renderImpulse (*plugin, c, job.leadSeconds, responseSeconds + 0.05);
        const Render wanted = job.leftOnBothSides ? Render { response[0], response[0] } : response;
        EXPECT_EQ (difference (heard, wanted, 1e-6), "");
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, AfterAKernelPageJob, testing::ValuesIn (cases ()), caseName);

// ---- A moving kernel on both channels ----

constexpr int32_t swayingRoom = 2;
constexpr double leadSeconds = 0.6; // the program's ticks move the kernel meanwhile
constexpr double swaySeconds = 0.5;

Render swayingRoomResponse (const plugin_testing::KeyedFactoryFolder& folder, const Case& c)
{
    auto plugin = startOffline (folder, c);
    selectLocation (*plugin, swayingRoom);
    return renderImpulse (*plugin, c, leadSeconds, swaySeconds);
}

// Empty when both channels are the same (the program's files are mono and
// both inputs carry the impulse), else where they first differ.
std::string channelsDiffer (const Render& heard)
{
    if (!(plugin_testing::peakOf (heard) > 0.0))
        return "silent render";
    const std::string differs = difference (Render { heard[1] }, Render { heard[0] }, 1e-9);
    return differs.empty () ? differs : "the right channel against the left, " + differs;
}

class SwayingRoomOffline : public testing::TestWithParam<Case>
{
};

// Its kernel moves from one program period to the next; wherever the
// impulse falls, both channels take each kernel at the same points of the
// stream, and an offline render does not depend on the machine.
TEST_P (SwayingRoomOffline, BothChannelsHearTheMovingKernelAlikeAndEverySessionTheSame)
{
    const Case c = GetParam ();
    const plugin_testing::KeyedFactoryFolder folder;
    auto plugin = startOffline (folder, c);
    PluginEffect& port = effectOf (*plugin);
    selectLocation (*plugin, swayingRoom);
    const Render loaded = renderImpulse (*plugin, c, leadSeconds, swaySeconds);
    EXPECT_EQ (channelsDiffer (loaded), "") << "as loaded";
    EXPECT_EQ (channelsDiffer (renderImpulse (*plugin, c, leadSeconds, swaySeconds)), "") << "rendered again";

    port.displayServer ()->enterMode (DisplayMode::kernel);
    ASSERT_TRUE (eventually ([&] { return lcdShows (port, "  KernelMode"); })) << lcdText (port);
    plugin_testing::runPageJob (port, 41, 1, "LOADED:", "  KernelMode"); // MONO-L
    ASSERT_TRUE (eventually ([&] { return lcdShows (port, "STEREO"); })) << lcdText (port);
    EXPECT_EQ (channelsDiffer (renderImpulse (*plugin, c, leadSeconds, swaySeconds)), "") << "under MONO-L";
    plugin.reset ();

    EXPECT_EQ (difference (swayingRoomResponse (folder, c), loaded, 0.0), "") << "a new session";
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, SwayingRoomOffline, testing::ValuesIn (cases ()), caseName);

} // namespace instance_offline_kernels_test
