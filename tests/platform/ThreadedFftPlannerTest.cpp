// The process's FFT plans and wisdom: plans made at once, measured on the
// planner's own thread, swapped in while transforms run, and the wisdom
// file read and written (also under ThreadSanitizer).
#include "platform/dsp/DspFft.h"
#include "platform/dsp/DspMemory.h"
#include "platform/dsp/FftPlanner.h"
#include "tests/platform/RandomSignal.h"
#include "tests/support/TempFolder.h"

#include <atomic>
#include <cmath>
#include <fftw3.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace threaded_fft_planner_test
{

using dsp::FftPlanner;
using testing_support::randomVector;
using testing_support::TempFolder;

constexpr int measuringTimeoutMillis = 60000; // a hang guard

// The log lines the planner writes, kept for the test.
struct LogLines
{
    FftPlanner::LogLine sink ()
    {
        return [this] (const std::string& line)
        {
            std::lock_guard<std::mutex> hold (lock);
            lines.push_back (line);
        };
    }
    std::vector<std::string> taken ()
    {
        std::lock_guard<std::mutex> hold (lock);
        return lines;
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

// The largest distance of the FftSpec's forward transform of x from a naive
// DFT in long double, relative to the largest bin.
double distanceFromNaiveDft (const dsp::FftSpec& spec, const std::vector<double>& x)
{
    const int n = static_cast<int> (x.size ());
    auto* data = static_cast<double*> (dsp::dspMalloc (static_cast<size_t> (n) * sizeof (double)));
    std::copy (x.begin (), x.end (), data);
    spec.forward (data, nullptr);
    std::vector<double> packed (static_cast<size_t> (n));
    dsp::toPackedLayout (data, packed.data (), n);
    dsp::dspFree (data);
    const long double pi = 3.141592653589793238462643383279502884L;
    double worst = 0.0, peak = 0.0;
    for (int k = 0; k <= n / 2; ++k)
    {
        long double re = 0, im = 0;
        for (int t = 0; t < n; ++t)
        {
            re += x[static_cast<size_t> (t)] * std::cos (2 * pi * k * t / n);
            im -= x[static_cast<size_t> (t)] * std::sin (2 * pi * k * t / n);
        }
        const double gotRe
            = k == 0 ? packed[0] : (k == n / 2 ? packed[static_cast<size_t> (n - 1)] : packed[static_cast<size_t> (2 * k - 1)]);
        const double gotIm = (k == 0 || k == n / 2) ? 0.0 : packed[static_cast<size_t> (2 * k)];
        worst = std::max ({ worst, std::fabs (gotRe - static_cast<double> (re)), std::fabs (gotIm - static_cast<double> (im)) });
        peak = std::max (peak, static_cast<double> (std::hypot (re, im)));
    }
    return worst / peak;
}

// Ends measuring when a test ends, whatever it asserted.
struct MeasuringStops
{
    ~MeasuringStops () { FftPlanner::process ().stopMeasuring (); }
};

// An FftSpec made before any folder is given is estimated at once and measured
// nowhere; once a folder is given, the planner's thread measures its plans
// while another thread keeps transforming with them, swaps the faster ones
// in, and writes the wisdom file (renamed into place: nothing else is left
// in the folder). The transforms stay a DFT (within rounding, not to the
// bit: a measured plan rounds differently), and the calling threads never
// measured.
TEST (ThreadedFftPlanner, AWisdomFolderMeasuresInTheBackgroundWhileTransformsRun)
{
    MeasuringStops stops;
    TempFolder folder;
    LogLines log;
    FftPlanner& planner = FftPlanner::process ();
    const FftPlanner::Counts before = planner.counts ();
    auto small = dsp::FftSpec::create (7);
    auto larger = dsp::FftSpec::create (10);
    ASSERT_NE (small, nullptr);
    ASSERT_NE (larger, nullptr);
    EXPECT_GT (planner.counts ().estimated, before.estimated);

    std::atomic<bool> stop { false };
    std::atomic<int64_t> rounds { 0 };
    std::thread transforms (
        [&]
        {
            std::mt19937_64 random (5);
            std::vector<double> data = randomVector (random, 1024);
            while (!stop.load ())
            {
                larger->forward (data.data (), nullptr);
                larger->inverse (data.data (), nullptr);
                small->forwardSplit (data.data ());
                small->inverseSplit (data.data ());
                rounds.fetch_add (1);
            }
        });
    planner.useWisdomFolder (folder.path (), log.sink ());
    const bool measured = planner.waitUntilMeasured (measuringTimeoutMillis);
    stop.store (true);
    transforms.join ();
    ASSERT_TRUE (measured);

    const FftPlanner::Counts after = planner.counts ();
    EXPECT_GE (after.measured - before.measured, 4); // the out-of-place pair of each size
    EXPECT_EQ (FftPlanner::measurementsOnThisThread (), 0);
    EXPECT_GT (rounds.load (), 0);
    ASSERT_EQ (log.taken ().size (), 1u);
    EXPECT_NE (log.taken ()[0].find ("no file"), std::string::npos) << log.taken ()[0];
    const std::string wisdom = folder.readFile (FftPlanner::wisdomFileName);
    EXPECT_EQ (wisdom.rfind ("(fftw-3", 0), 0u) << wisdom.substr (0, 40);
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator (folder.path ()))
        entries += entry.path ().filename () == FftPlanner::wisdomFileName ? 1 : 100;
    EXPECT_EQ (entries, 1);

    std::mt19937_64 random (9);
    EXPECT_LT (distanceFromNaiveDft (*small, randomVector (random, 128)), 1e-14);
    EXPECT_LT (distanceFromNaiveDft (*larger, randomVector (random, 1024)), 1e-13);
}

// What a wisdom file holds is planned from it at once, in a later session:
// after this session's wisdom is forgotten and the file read again, plans
// of the sizes it holds come from wisdom and nothing waits to be measured.
TEST (ThreadedFftPlanner, PlansOfSizesTheWisdomFileHoldsComeFromItAtOnce)
{
    MeasuringStops stops;
    TempFolder folder;
    LogLines log;
    FftPlanner& planner = FftPlanner::process ();
    {
        auto spec = dsp::FftSpec::create (9);
        planner.useWisdomFolder (folder.path (), log.sink ());
        ASSERT_TRUE (planner.waitUntilMeasured (measuringTimeoutMillis));
    }
    planner.stopMeasuring ();
    fftw_forget_wisdom (); // a new session: no plan of this one remains (its FftSpec was destroyed above)

    const FftPlanner::Counts before = planner.counts ();
    planner.useWisdomFolder (folder.path (), log.sink ());
    auto spec = dsp::FftSpec::create (9);
    ASSERT_NE (spec, nullptr);
    const FftPlanner::Counts after = planner.counts ();
    EXPECT_EQ (after.fromWisdom - before.fromWisdom, 2); // the out-of-place pair
    EXPECT_EQ (after.estimated - before.estimated, 2); // the unaligned fallbacks are never measured
    ASSERT_TRUE (planner.waitUntilMeasured (measuringTimeoutMillis));
    EXPECT_EQ (planner.counts ().measured, after.measured);
    EXPECT_EQ (log.taken ().size (), 1u); // only the first session found no file
}

// Wisdom of this FFTW whose first entry's first flag word is wider than
// FFTW's 20-bit field: FFTW itself would stop the process on it.
std::string wisdomWithAFlagWordTooWide ()
{
    double* samples = fftw_alloc_real (32);
    fftw_complex* bins = fftw_alloc_complex (17);
    fftw_plan plan = fftw_plan_dft_r2c_1d (32, samples, bins, FFTW_MEASURE);
    char* exported = fftw_export_wisdom_to_string ();
    std::string wisdom (exported);
    fftw_free (exported);
    fftw_destroy_plan (plan);
    fftw_free (bins);
    fftw_free (samples);
    // "(<solver> <id> #x<l> ...": the l word of the first entry.
    const size_t entry = wisdom.find ("\n  (");
    const size_t flags = wisdom.find ("#x", entry);
    const size_t end = wisdom.find (' ', flags);
    if (entry == std::string::npos || flags == std::string::npos || end == std::string::npos)
        return "";
    return wisdom.replace (flags, end - flags, "#x100000");
}

// A wisdom file that is not wisdom, holds a zero byte, is too large, is
// wisdom FFTW would abort on, or is not a file at all is ignored with one
// log line; plans are made as without
// one, measured, and a readable file is replaced by good wisdom.
TEST (ThreadedFftPlanner, ABadWisdomFileIsIgnoredWithOneLogLine)
{
    MeasuringStops stops;
    struct BadFile
    {
        std::string name;
        std::string contents; // empty: a folder in its place
        std::string logged;
    };
    const std::string tooLarge (static_cast<size_t> (FftPlanner::largestWisdomBytes) + 1, ' ');
    const BadFile cases[] = {
        { "not wisdom", "(fftw-3.3.10 fftw_wisdom\n  (fftw_codelet_n1_64 0 #x1040 #xzz", "not wisdom of this FFTW" },
        { "a zero byte", std::string ("(fftw-3.3.10 fftw_wisdom\n\0)\n", 28), "not wisdom of this FFTW" },
        { "too large", tooLarge, "too large" },
        { "a folder", "", "cannot be read" },
        { "a flag word too wide", wisdomWithAFlagWordTooWide (), "not wisdom of this FFTW" },
    };
    ASSERT_NE (cases[4].contents, "");
    for (const BadFile& bad : cases)
    {
        SCOPED_TRACE (bad.name);
        TempFolder folder;
        LogLines log;
        if (bad.contents.empty ())
            std::filesystem::create_directory (folder.file (FftPlanner::wisdomFileName));
        else
            folder.writeFile (FftPlanner::wisdomFileName, bad.contents);
        FftPlanner& planner = FftPlanner::process ();
        planner.useWisdomFolder (folder.path (), log.sink ());
        auto spec = dsp::FftSpec::create (3 + static_cast<int> (&bad - cases)); // a size no other case measures
        ASSERT_NE (spec, nullptr);
        ASSERT_TRUE (planner.waitUntilMeasured (measuringTimeoutMillis));
        const std::vector<std::string> lines = log.taken ();
        ASSERT_GE (lines.size (), 1u);
        EXPECT_NE (lines[0].find (bad.logged), std::string::npos) << lines[0];
        if (bad.contents.empty ())
        {
            ASSERT_EQ (lines.size (), 2u); // and the save that cannot replace a folder
            EXPECT_NE (lines[1].find ("cannot be written"), std::string::npos) << lines[1];
        }
        else
        {
            EXPECT_EQ (lines.size (), 1u);
            EXPECT_EQ (folder.readFile (FftPlanner::wisdomFileName).rfind ("(fftw-3", 0), 0u);
        }
        std::mt19937_64 random (13);
        const int n = 1 << (3 + static_cast<int> (&bad - cases));
        EXPECT_LT (distanceFromNaiveDft (*spec, randomVector (random, n)), 1e-13);
        planner.stopMeasuring ();
    }
}

} // namespace threaded_fft_planner_test
