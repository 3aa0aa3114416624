// Saves keep what plays: every factory program saved from the program page,
// and each kernel-page job (hybrid split, back to classic, mono, back to
// stereo) followed by the kernel page's SAVE, on an in-process instance over
// a copy of the factory folder. Pages and jobs are driven as a user drives
// them: LCD clicks through the message port, the jobs posted by the page
// and run by the display's batch path. An impulse rendered just before the
// save must come out of a new instance that loads the saved location again,
// within 1e-6 of its peak. The jobs that only choose where a kernel is
// convolved keep the sound of the program as loaded: the split plays the
// head in the time domain and the rest in the frequency domain, classic
// plays the whole response again; mono plays the left channel's kernel on
// both sides.
#include "core/properties/PropertyIds.h"
#include "display/DisplayModes.h"
#include "display/DisplayServer.h"
#include "display/lcd/ScreenDump.h"
#include "plugin/ControlThread.h"
#include "plugin/PluginEffect.h"
#include "tests/plugin/InstancePageSupport.h"
#include "tests/plugin/InstanceTestSupport.h"
#include "tests/plugin/PluginTestSupport.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace instance_save_round_trip_test
{

using plugin_testing::effectOf;
using plugin_testing::eventually;
using plugin_testing::jobLogHolds;
using plugin_testing::lcdShows;
using plugin_testing::lcdText;
using Render = std::vector<std::vector<double>>; // per output channel, from the impulse on

constexpr double tolerance = 1e-6; // of the render's peak

struct FactoryProgram
{
    int32_t location;
    const char* name;
    double responseSeconds; // its frequency-domain length
};

const FactoryProgram factoryPrograms[] { { 0, "Small Room", 0.4 }, { 1, "Bright Plate", 1.2 }, { 2, "Swaying Room", 0.45 },
    { 3, "Level Room", 1.2 }, { 4, "Room Blend", 1.2 }, { 5, "Chamber 44k", 0.5 } };

// ---- The folder and the instances ----

std::string readWhole (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf ();
    return text.str ();
}

// The factory folder, its control thread ticking every millisecond (a
// display update every third tick), so that the jobs' pages follow fast.
class TestFolder
{
public:
    TestFolder ()
    {
        const std::string setup = folder.path () + "/ZORVAN2.XML";
        std::string text = readWhole (setup);
        const size_t end = text.rfind ("</MASTER>");
        text.insert (end, plugin_testing::key ("GUIRATE", "1000") + "\n");
        std::ofstream (setup, std::ios::binary | std::ios::trunc) << text;
    }

    InstanceOptions options () const { return folder.options (); }
    std::string path () const { return folder.path (); }

private:
    plugin_testing::FactoryFolder folder;
};

// Opened at the rate, told the largest block, resumed; offline, so that a
// block waits for the kernels it plays.
std::unique_ptr<host::PluginHost> startInstance (const TestFolder& folder, int32_t rateHz)
{
    host::HostSettings settings;
    settings.sampleRate = rateHz;
    settings.blockSize = 1024;
    settings.processLevel = vst::ProcessLevel::offline;
    auto plugin = plugin_testing::InProcessEntry::create (folder.options (), settings);
    plugin->open ();
    plugin->setSampleRate (rateHz);
    plugin->setBlockSize (1024);
    plugin->resume ();
    return plugin;
}

// ---- The panel's LCD ----

// The LCD's line that starts with prefix; empty when none.
std::string lcdLine (PluginEffect& port, const std::string& prefix)
{
    std::istringstream lines (lcdText (port));
    for (std::string line; std::getline (lines, line);)
        if (line.rfind (prefix, 0) == 0)
            return line;
    return std::string ();
}

void click (PluginEffect& port, int32_t column, int32_t row)
{
    InputEvent event;
    event.kind = InputEvent::lcdClick;
    event.a = column;
    event.b = row;
    ASSERT_EQ (port.setPropertyLocked (inputEventMessage, 0, 0, &event, sizeof event), 0);
}

// A click on a page's button that posts a job; returns once the job has
// ended (its last message, lastMessage, is in the job log) and the page
// that posted it is back (the display no longer on its job page).
void runJob (PluginEffect& port, int32_t column, int32_t row, const std::string& lastMessage, const std::string& pageTitle)
{
    DisplayServer& display = *port.displayServer ();
    display.batchLog ().clear ();
    click (port, column, row);
    ASSERT_TRUE (eventually ([&] { return jobLogHolds (display, lastMessage) && !display.isLoadUnderWay (); }))
        << "the job did not end: " << lastMessage;
    ASSERT_TRUE (eventually ([&] { return lcdShows (port, pageTitle); })) << lcdText (port);
}

// Selects the location as a host's state chunk does, and waits for the
// program page that shows it.
void selectLocation (host::PluginHost& plugin, const FactoryProgram& program)
{
    PluginEffect& port = effectOf (plugin);
    plugin_testing::selectProgram (plugin, program.location);
    ASSERT_TRUE (eventually ([&] { return lcdShows (port, "  ProgMode"); })) << lcdText (port);
    EXPECT_EQ (port.rackRef ()->getInt (PropertyIds::currentLocation, nullptr), program.location);
    EXPECT_EQ (port.rackRef ()->getText (PropertyIds::programName, nullptr).trim ().toStdString (), program.name);
}

// ---- Renders ----

// An impulse after more than the half second a job's end fades in from the
// bypass (the program's ticks have run meanwhile), then the program's
// response and some; from the impulse on.
Render renderImpulse (host::PluginHost& plugin, int32_t rateHz, const FactoryProgram& program, host::BlockPattern blocks)
{
    const auto lead = static_cast<size_t> (rateHz * 6 / 10);
    const auto length = static_cast<size_t> (rateHz * (program.responseSeconds + 0.05));
    std::vector<double> input (lead + length, 0.0);
    input[lead] = 1.0;
    Render out = plugin_testing::renderThrough (plugin, input, blocks);
    for (std::vector<double>& channel : out)
        channel.erase (channel.begin (), channel.begin () + static_cast<std::ptrdiff_t> (lead));
    return out;
}

// Empty when b equals a within the tolerance of a's peak, else where they first differ.
std::string difference (const Render& a, const Render& b)
{
    const double allowed = tolerance * plugin_testing::peakOf (a);
    if (!(plugin_testing::peakOf (a) > 0.0))
        return "silent render";
    if (a.size () != b.size ())
        return "channel counts differ";
    for (size_t c = 0; c < a.size (); ++c)
        for (size_t i = 0; i < a[c].size () && i < b[c].size (); ++i)
            if (!(std::abs (a[c][i] - b[c][i]) <= allowed))
            {
                char values[64];
                std::snprintf (values, sizeof values, "%.6g against %.6g", a[c][i], b[c][i]);
                return "channel " + std::to_string (c) + " sample " + std::to_string (i) + ": " + values;
            }
    return std::string ();
}

// ---- The table ----

struct Job
{
    const char* name;
    int32_t column; // the kernel page's button
    int32_t row;
    const char* buttonAfter; // the button's face once the job has run
    bool keepsTheSound; // the render equals the program's as loaded
};

const Job kernelPageJobs[] {
    { "hybrid split", 51, 2, "CLASSC", true },
    { "classic", 51, 2, "SPLITH", true },
    { "mono", 41, 1, "STEREO", false },
    { "stereo", 41, 1, "MONO-L", true },
};

struct Case
{
    FactoryProgram program;
    int32_t rateHz;
};

std::string caseName (const testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (const char c : std::string (info.param.program.name))
        if (std::isalnum (static_cast<unsigned char> (c)))
            name += c;
    return name + "_" + std::to_string (info.param.rateHz);
}

class SaveRoundTrip : public testing::TestWithParam<Case>
{
protected:
    // A new session: the earlier instance closed, a new one on the folder
    // with the location loaded.
    void startSession ()
    {
        plugin.reset ();
        plugin = startInstance (folder, rateHz ());
        selectLocation (*plugin, program ());
    }

    PluginEffect& port () { return effectOf (*plugin); }
    const FactoryProgram& program () const { return GetParam ().program; }
    int32_t rateHz () const { return GetParam ().rateHz; }

    TestFolder folder;
    std::unique_ptr<host::PluginHost> plugin;
};

// Session after session: the program as loaded is saved from the program
// page; each next session loads what the last one saved, must play as it
// played before that save, and runs the next kernel-page job, then SAVE.
TEST_P (SaveRoundTrip, EachSaveLoadsAgainAsItPlayedBeforeTheSave)
{
    const auto withinLength = [&] (Render render)
    {
        const auto length = static_cast<size_t> (rateHz () * program ().responseSeconds);
        for (std::vector<double>& channel : render)
            channel.resize (std::min (channel.size (), length));
        return render;
    };
    const auto steady = host::BlockPattern::fixed (256);
    // A loaded session renders in other blocks: what plays does not depend on them.
    const auto varying = host::BlockPattern::cycled ({ 1, 16, 64, 333, 1024, 77 });

    startSession ();
    const Render loaded = renderImpulse (*plugin, rateHz (), program (), steady);
    ASSERT_GT (plugin_testing::peakOf (loaded), 0.0);
    runJob (port (), 40, 1, "SAVING...", "  ProgMode"); // the program page's SAVE
    Render saved = loaded;
    std::string savedAfter = "the program as loaded";

    for (const Job& job : kernelPageJobs)
    {
        SCOPED_TRACE (job.name);
        startSession ();
        EXPECT_EQ (difference (saved, renderImpulse (*plugin, rateHz (), program (), varying)), "")
            << savedAfter << ", saved and loaded again";

        port ().displayServer ()->enterMode (DisplayMode::kernel);
        ASSERT_TRUE (eventually ([&] { return lcdShows (port (), "  KernelMode"); })) << lcdText (port ());
        runJob (port (), job.column, job.row, "LOADED:", "  KernelMode");
        ASSERT_TRUE (eventually ([&] { return lcdShows (port (), job.buttonAfter); })) << lcdText (port ());
        saved = renderImpulse (*plugin, rateHz (), program (), steady);
        savedAfter = job.name;
        // Within the program's length: the split and its way back take the
        // kernel's length from the vector's own (the frequency cap), and a
        // vector converted to the host's rate may last a sample longer than
        // the program's LENGTH.
        if (job.keepsTheSound)
            EXPECT_EQ (difference (withinLength (loaded), withinLength (saved)), "")
                << "the job changed the sound; " << lcdLine (port (), "CLEAN:");
        else
        {
            // Mono: the left channel's kernel on both sides, the same input
            // on both (offline a moving kernel reaches both channels at the
            // same points of the stream).
            EXPECT_EQ (difference (withinLength (Render { loaded[0] }), withinLength (Render { saved[0] })), "");
            EXPECT_EQ (difference (Render { saved[0] }, Render { saved[1] }), "");
        }
        runJob (port (), 41, 2, "SAVING...", "  KernelMode"); // the kernel page's SAVE
    }
    startSession ();
    EXPECT_EQ (difference (saved, renderImpulse (*plugin, rateHz (), program (), varying)), "")
        << savedAfter << ", saved and loaded again";
}

// Under a sanitizer (module and test code several times slower) one case
// runs: the program whose response is resampled, the shortest.
constexpr bool sanitized = testing_support::underSanitizer;

std::vector<Case> cases ()
{
    if (sanitized)
        return { { factoryPrograms[5], plugin_testing::testRate } };
    std::vector<Case> all;
    for (const FactoryProgram& program : factoryPrograms)
        all.push_back ({ program, plugin_testing::testRate });
    // The response that is resampled to every rate, at the other two.
    for (const int32_t rateHz : { 44100, 96000 })
        all.push_back ({ factoryPrograms[5], rateHz });
    return all;
}

INSTANTIATE_TEST_SUITE_P (FactoryPrograms, SaveRoundTrip, testing::ValuesIn (cases ()), caseName);

// The table holds as many programs as the factory list (each case checks
// the name at its location).
TEST (SaveRoundTripTable, CoversTheFactoryList)
{
    const TestFolder folder;
    const std::string list = readWhole (folder.path () + "/Zorvan/Setups/Factory.xml");
    size_t entries = 0;
    for (size_t at = list.find ("<PROGRAM>"); at != std::string::npos; at = list.find ("<PROGRAM>", at + 1))
        ++entries;
    EXPECT_EQ (entries, std::size (factoryPrograms));
}

} // namespace instance_save_round_trip_test
