// Every factory program as a user meets it, rendered by zorvan-render through
// the built module beside the factory library: its loudness against the
// input's (headroom), its impulse response at six host rates against the
// vector files it names, and what each of the moving programs shows: a
// kernel swayed by an LFO, one picked by the input's level, two kernel
// slots blended by a host parameter. Expected values come from the vector
// files and from direct arithmetic (an FFT convolution in double, the LFO's
// sine, the follower's RMS), never from an earlier render.
#include "tests/plugin/PluginTestSupport.h"

#include "tests/support/Sanitizers.h"
#include "tests/support/SpectrumReferences.h"
#include "tools/host/ResponseComparison.h"
#include "tools/host/TestSignal.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <sys/wait.h>

namespace factory_programs_test
{

using Signal = std::vector<double>;

// Under a sanitizer (module and test code several times slower) the tables
// keep fewer cases: every program still plays, at fewer rates and levels.
constexpr bool sanitized = testing_support::underSanitizer;

// The cases of a table, or its first and last under a sanitizer.
template <typename T>
std::vector<T> casesOf (std::initializer_list<T> all)
{
    std::vector<T> cases (all);
    if (sanitized && cases.size() > 2)
        cases = { cases.front(), cases.back() };
    return cases;
}

std::string quoted (const std::string& path) { return "'" + path + "'"; }

std::string builtFolder() { return std::filesystem::path (plugin_testing::builtModulePath()).parent_path().string(); }

// A vector file of the built library, mono files on both sides.
host::WaveAudio factoryVector (const std::string& name)
{
    host::WaveAudio vector = host::readWaveFile (builtFolder() + "/Zorvan/Vectors/" + name);
    if (vector.channels.size() == 1)
        vector.channels.push_back (vector.channels[0]);
    return vector;
}

class FactoryPrograms : public testing::Test
{
protected:
    // zorvan-render on the built module; fails the test on a non-zero exit.
    host::WaveAudio render (const std::string& arguments)
    {
        ::setenv ("ZORVAN_FFT_WISDOM", "0", 1);
        const std::string output = folder.file ("out.wav");
        const std::string command = quoted (ZORVAN_RENDER_PATH) + " --plugin " + quoted (plugin_testing::builtModulePath())
                                    + " --quiet " + arguments + " " + quoted (output) + " > " + quoted (folder.file ("render.log"))
                                    + " 2>&1";
        const int status = std::system (command.c_str());
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << arguments << "\n" << folder.readFile ("render.log");
        return host::readWaveFile (output);
    }

    // A mono input file at rate; its path as an argument.
    std::string input (const Signal& samples, int32_t rateHz, const std::string& name = "in.wav")
    {
        host::writeWaveFile (folder.file (name), { samples }, rateHz, host::SampleFormat::float32);
        return "--in " + quoted (folder.file (name));
    }

    testing_support::TempFolder folder;
};

// ---- Signals and arithmetic ----

// splitmix64, uniform in [-1, 1).
class Noise
{
public:
    explicit Noise (uint64_t seed) : state (seed) {}
    double next()
    {
        state += 0x9E3779B97F4A7C15ULL;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return static_cast<double> ((z ^ (z >> 31)) >> 11) * 0x1.0p-52 - 1.0;
    }

private:
    uint64_t state;
};

double rms (const Signal& x, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min (to, x.size());
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += x[i] * x[i];
    return to > from ? std::sqrt (sum / static_cast<double> (to - from)) : 0.0;
}

Signal scaledTo (Signal x, double rmsWanted)
{
    const double factor = rmsWanted / rms (x);
    for (double& v : x)
        v *= factor;
    return x;
}

// Seeded white noise at an RMS level.
Signal whiteNoise (uint64_t seed, size_t frames, double rmsWanted)
{
    Noise noise (seed);
    Signal x (frames);
    for (double& v : x)
        v = noise.next();
    return scaledTo (std::move (x), rmsWanted);
}

// Seeded pink noise (Paul Kellet's economy filter: -3 dB per octave within
// 0.5 dB from 10 Hz to the Nyquist frequency at 44.1 kHz) at an RMS level.
Signal pinkNoise (uint64_t seed, size_t frames, double rmsWanted)
{
    Noise noise (seed);
    Signal x (frames);
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    for (double& v : x)
    {
        const double white = noise.next();
        b0 = 0.99765 * b0 + white * 0.0990460;
        b1 = 0.96300 * b1 + white * 0.2965164;
        b2 = 0.57000 * b2 + white * 1.0526913;
        v = b0 + b1 + b2 + white * 0.1848;
    }
    return scaledTo (std::move (x), rmsWanted);
}

double dbOf (double ratio) { return 20.0 * std::log10 (ratio); }

using testing_support::fft;

size_t powerOfTwoAtLeast (size_t n)
{
    size_t size = 1;
    while (size < n)
        size <<= 1;
    return size;
}

// x convolved with h, the first x.size() samples.
Signal convolved (const Signal& x, const Signal& h)
{
    const size_t size = powerOfTwoAtLeast (x.size() + h.size());
    std::vector<std::complex<double>> a (size), b (size);
    std::copy (x.begin(), x.end(), a.begin());
    std::copy (h.begin(), h.end(), b.begin());
    fft (a, false);
    fft (b, false);
    for (size_t i = 0; i < size; ++i)
        a[i] *= b[i];
    fft (a, true);
    Signal y (x.size());
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = a[i].real();
    return y;
}

// Where y lies between a and b in [from, to): the least-squares w of
// y = (1 - w) a + w b.
double shareOfB (const Signal& y, const Signal& a, const Signal& b, size_t from, size_t to)
{
    double across = 0.0, along = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double d = b[i] - a[i];
        across += (y[i] - a[i]) * d;
        along += d * d;
    }
    return across / along;
}

// ---- Loudness ----

// -18 dBFS RMS pink and white noise and the demo signal through every
// program as it loads (its own parameter values): the output stays below
// -1 dBFS peak in float; for pink noise its RMS stays within 3 dB of the
// input's, and white noise, whose bright half a plate lets through where a
// dark room does not, comes out at most 3 dB louder. The noises are seeded;
// the bounds are the library's promise, not the figures of a render.
TEST_F (FactoryPrograms, EveryProgramLeavesHeadroomAndKeepsTheLoudnessOfPinkAndWhiteNoise)
{
    constexpr int32_t rate = plugin_testing::testRate;
    constexpr int32_t seconds = 4;
    const double inputRms = std::pow (10.0, -18.0 / 20.0);
    const double ceiling = std::pow (10.0, -1.0 / 20.0);
    struct Case
    {
        const char* signal;
        Signal samples;
        std::string arguments; // empty: the samples as an input file
        double lowestDb;       // bounds on the output's RMS against the input's
        double highestDb;
    };
    Case cases[] = {
        { "pink", pinkNoise (7, seconds * rate, inputRms), "", -3.0, 3.0 },
        { "white", whiteNoise (11, seconds * rate, inputRms), "", -INFINITY, 3.0 },
        { "demo", host::makeSignal (host::parseSignal ("demo:1"), rate, seconds * rate),
          "--signal demo:1 --seconds " + std::to_string (seconds), -INFINITY, INFINITY },
    };
    for (Case& c : cases)
        if (c.arguments.empty())
            c.arguments = input (c.samples, rate, std::string (c.signal) + ".wav") + " --tail 0";
    for (int program = 0; program < 6; ++program)
    {
        SCOPED_TRACE (program);
        std::string line = "loudness program=" + std::to_string (program);
        for (const Case& c : cases)
        {
            SCOPED_TRACE (c.signal);
            const host::WaveAudio out = render (c.arguments + " --program " + std::to_string (program));
            ASSERT_EQ (out.channels.size(), 2u);
            // From half a second on, once the first reverberation has built up.
            double peak = 0.0, outRms = 0.0;
            for (const Signal& channel : out.channels)
            {
                peak = std::max (peak, plugin_testing::peak (channel));
                outRms += 0.5 * rms (channel, rate / 2);
            }
            const double changeDb = dbOf (outRms / rms (c.samples, rate / 2));
            char figures[96];
            std::snprintf (figures, sizeof figures, " %s_rms_change_db=%+.2f %s_peak_dbfs=%+.2f", c.signal, changeDb, c.signal,
                           dbOf (peak));
            line += figures;
            EXPECT_LT (peak, ceiling);
            EXPECT_GE (changeDb, c.lowestDb);
            EXPECT_LE (changeDb, c.highestDb);
        }
        std::printf ("%s\n", line.c_str());
    }
}

// ---- Rates ----

// |H|^2 of an impulse response on a grid of at most 1 Hz.
struct PowerSpectrum
{
    std::vector<double> power; // bins 0 .. size / 2
    double binHz = 0.0;

    PowerSpectrum (const Signal& h, int32_t rateHz)
    {
        const size_t size = powerOfTwoAtLeast (std::max<size_t> (h.size(), static_cast<size_t> (rateHz)));
        std::vector<std::complex<double>> a (size);
        std::copy (h.begin(), h.end(), a.begin());
        fft (a, false);
        for (size_t k = 0; k <= size / 2; ++k)
            power.push_back (std::norm (a[k]));
        binHz = static_cast<double> (rateHz) / static_cast<double> (size);
    }

    // The mean over [lowHz, highHz].
    double band (double lowHz, double highHz) const
    {
        double sum = 0.0;
        int count = 0;
        for (size_t k = 0; k < power.size(); ++k)
        {
            const double hz = static_cast<double> (k) * binHz;
            if (hz >= lowHz && hz <= highHz)
            {
                sum += power[k];
                ++count;
            }
        }
        return count > 0 ? sum / count : 0.0;
    }
};

// The seconds to the last sample above -80 dB of the largest.
double audibleSeconds (const Signal& h, int32_t rateHz)
{
    double largest = 0.0;
    for (double v : h)
        largest = std::max (largest, std::abs (v));
    size_t last = 0;
    for (size_t i = 0; i < h.size(); ++i)
        if (std::abs (h[i]) > 1e-4 * largest)
            last = i;
    return static_cast<double> (last + 1) / rateHz;
}

// What a program plays at rest: its vector files, weighted, at their own rate.
struct ProgramAtRest
{
    const char* label;
    const char* arguments; // the location and what holds its modulation still
    std::vector<std::pair<const char*, double>> vectors;
};

host::WaveAudio restingResponse (const ProgramAtRest& program)
{
    host::WaveAudio sum;
    for (const auto& [file, weight] : program.vectors)
    {
        const host::WaveAudio vector = factoryVector (file);
        sum.sampleRate = vector.sampleRate;
        sum.channels.resize (2);
        for (size_t c = 0; c < 2; ++c)
        {
            sum.channels[c].resize (std::max (sum.channels[c].size(), vector.channels[c].size()));
            for (size_t i = 0; i < vector.channels[c].size(); ++i)
                sum.channels[c][i] += weight * vector.channels[c][i];
        }
    }
    return sum;
}

// Each program's impulse response at six host rates, the boot's program
// among them: as long as its vectors (within 1 %), and the same magnitude
// response in octave bands (within 0.5 dB) from 50 Hz to 0.4 of the
// lower of the two rates. The impulse is small, so that the level-driven
// program stays at its quiet end.
TEST_F (FactoryPrograms, EveryProgramPlaysItsVectorsAtEveryHostRate)
{
    const ProgramAtRest programs[] = {
        { "boot", "", { { "SmallRoom.wav", 1.0 } } },
        { "Small Room", "--program 0", { { "SmallRoom.wav", 1.0 } } },
        { "Bright Plate", "--program 1", { { "BrightPlate.wav", 1.0 } } },
        { "Swaying Room held", "--program 2 --param 1=0", { { "SwayDark.wav", 1.0 } } },
        { "Chamber 44k", "--program 5", { { "Chamber44k.wav", 1.0 } } },
    };
    constexpr double impulse = 1.0 / 1024;
    for (const int32_t rate : casesOf ({ 22050, 44100, 48000, 88200, 96000, 192000 }))
    {
        Signal click (static_cast<size_t> (rate) * 5 / 4);
        click[0] = impulse;
        const std::string in = input (click, rate);
        for (const ProgramAtRest& program : programs)
        {
            SCOPED_TRACE (std::string (program.label) + " at " + std::to_string (rate));
            const host::WaveAudio expected = restingResponse (program);
            const host::WaveAudio rendered = render (in + " --raw --tail 0 " + program.arguments);
            ASSERT_EQ (rendered.sampleRate, rate);
            ASSERT_EQ (rendered.channels.size(), 2u);
            const double expectedSeconds = audibleSeconds (expected.channels[0], expected.sampleRate);
            const double renderedSeconds = audibleSeconds (rendered.channels[0], rate);
            EXPECT_NEAR (renderedSeconds, expectedSeconds, 0.01 * expectedSeconds);
            const double top = 0.4 * std::min (rate, expected.sampleRate);
            double worstDb = 0.0;
            double worstHz = 0.0;
            for (size_t c = 0; c < 2; ++c)
            {
                const PowerSpectrum heard (rendered.channels[c], rate);
                const PowerSpectrum wanted (expected.channels[c], expected.sampleRate);
                for (double low = 50.0; low < top; low *= 2.0)
                {
                    const double high = std::min (2.0 * low, top);
                    const double db = 10.0 * std::log10 (heard.band (low, high) / (impulse * impulse) / wanted.band (low, high));
                    if (std::abs (db) > std::abs (worstDb))
                    {
                        worstDb = db;
                        worstHz = low;
                    }
                }
            }
            std::printf ("rate program=\"%s\" rate=%d length_s=%.4f expected_s=%.4f worst_band_db=%+.3f at_hz=%.0f\n",
                         program.label, rate, renderedSeconds, expectedSeconds, worstDb, worstHz);
            EXPECT_LT (std::abs (worstDb), 0.5);
        }
    }
}

// Small Room starts at its first peak (FIRSTPEAKMODE), its direct sound
// its loudest sample. Converted to another host rate, that sample rings
// over the samples about where it lands, and the program starts at the
// first peak of that ring, found on one channel (both start there): on
// that channel its first sample is the ring's largest, as the same file
// played whole (imported at its own level, where nothing is cut) has it
// there, at rates below the file's and above it.
TEST_F (FactoryPrograms, AConvertedProgramStartingAtItsFirstPeakKeepsThatPeakWhole)
{
    const std::string file = builtFolder() + "/Zorvan/Vectors/SmallRoom.wav";
    const int32_t fileRate = factoryVector ("SmallRoom.wav").sampleRate;
    for (const int32_t rate : casesOf ({ 22050, 44100, 96000 }))
    {
        SCOPED_TRACE (rate);
        const std::string at = " --signal impulse --seconds 0.5 --raw --tail 0 --rate " + std::to_string (rate);
        const host::WaveAudio program = render ("--program 0" + at);
        const host::WaveAudio whole = render ("--ir " + quoted (file) + " --no-normalise" + at);
        ASSERT_EQ (program.channels.size(), 2u);
        ASSERT_EQ (whole.channels.size(), 2u);
        // Where the file's first sample lands in the whole, a sample either side.
        const double lands = host::pluginConversionDelay (fileRate, rate);
        const auto from = static_cast<size_t> (std::max (std::floor (lands) - 1.0, 0.0));
        const auto to = static_cast<size_t> (std::ceil (lands) + 1.0);
        double kept = 0.0; // the first sample against the ring's largest, on the channel keeping most
        for (size_t c = 0; c < 2; ++c)
        {
            double ring = 0.0;
            for (size_t i = from; i <= to && i < whole.channels[c].size(); ++i)
                ring = std::max (ring, std::abs (whole.channels[c][i]));
            kept = std::max (kept, std::abs (program.channels[c][0]) / ring);
            std::printf ("first_peak rate=%d channel=%zu first=%.6f ring_largest=%.6f\n", rate, c, program.channels[c][0], ring);
        }
        EXPECT_NEAR (kept, 1.0, 1e-6);
    }
}

// ---- What the moving programs show ----

// The frequency in [0.1, 2] Hz (steps of 0.01 Hz) at which a trajectory
// sampled at sampleHz has its largest component.
double strongestHz (const Signal& trajectory, double sampleHz)
{
    double mean = 0.0;
    for (double v : trajectory)
        mean += v / static_cast<double> (trajectory.size());
    double best = 0.0, bestPower = -1.0;
    for (double hz = 0.1; hz <= 2.0; hz += 0.01)
    {
        std::complex<double> sum (0.0);
        for (size_t k = 0; k < trajectory.size(); ++k)
            sum += (trajectory[k] - mean) * std::polar (1.0, -2.0 * std::numbers::pi * hz * static_cast<double> (k) / sampleHz);
        if (std::norm (sum) > bestPower)
        {
            bestPower = std::norm (sum);
            best = hz;
        }
    }
    return best;
}

// Swaying Room: white noise in; the output is the cross-fade of the noise
// through the dark and the bright vector, its share of the bright one
// following the LFO, (1 + sin(pi (2 f t - 1/2))) / 2 at f = the rate that
// host parameter 1 sets (0 to 1 Hz): from the dark end to the bright end and
// back once per period. Kernels are made off the audio thread and heard
// when ready, and an offline render runs faster than real time, so the
// share reaches each new place some blocks late (more on a busy machine);
// the test takes the share's strongest frequency and its range, not its
// value at given times.
TEST_F (FactoryPrograms, SwayingRoomMovesItsKernelAtTheLfosRate)
{
    constexpr int32_t rate = plugin_testing::testRate;
    const Signal x = whiteNoise (3, 8 * rate, 0.1);
    const std::string in = input (x, rate);
    const Signal dark = convolved (x, factoryVector ("SwayDark.wav").channels[0]);
    const Signal bright = convolved (x, factoryVector ("SwayBright.wav").channels[0]);
    for (const double hz : casesOf ({ 0.0, 0.5, 1.0 }))
    {
        SCOPED_TRACE (hz);
        const host::WaveAudio y = render (in + " --tail 0 --program 2 --param 1=" + std::to_string (hz));
        ASSERT_EQ (y.channels.size(), 2u);
        const size_t window = rate / 50;
        Signal shares;
        for (size_t from = window; from + window <= x.size(); from += window)
            shares.push_back (shareOfB (y.channels[0], dark, bright, from, from + window));
        const double lowest = *std::min_element (shares.begin(), shares.end());
        const double highest = *std::max_element (shares.begin(), shares.end());
        if (hz == 0.0)
        {
            EXPECT_LT (highest, 0.02); // held at the dark end
            continue;
        }
        EXPECT_LT (lowest, 0.15);
        EXPECT_GT (highest, 0.85);
        EXPECT_NEAR (strongestHz (shares, 50.0), hz, 0.15);
    }
}

// Level Room: steady white noise at four levels; once the follower has
// settled, the kernel lies between the plate (quiet) and the small room
// (loud) at the input's RMS times 10^(18/20) (ADJUST -18 dB), clamped to 1.
TEST_F (FactoryPrograms, LevelRoomPicksItsKernelByTheInputsLevel)
{
    constexpr int32_t rate = plugin_testing::testRate;
    const Signal plate = factoryVector ("BrightPlate.wav").channels[0];
    const Signal room = factoryVector ("SmallRoom.wav").channels[0];
    for (const double levelDb : casesOf ({ -46.0, -30.0, -24.0, -12.0 }))
    {
        SCOPED_TRACE (levelDb);
        const double level = std::pow (10.0, levelDb / 20.0);
        const Signal x = whiteNoise (5, 3 * rate, level);
        const host::WaveAudio y = render (input (x, rate) + " --tail 0 --program 3");
        ASSERT_EQ (y.channels.size(), 2u);
        const double share = shareOfB (y.channels[0], convolved (x, plate), convolved (x, room), 2 * rate, 3 * rate);
        EXPECT_NEAR (share, std::min (std::pow (10.0, 18.0 / 20.0) * level, 1.0), 0.05);
    }
}

// Room Blend: host parameter 1 at v places the kernel at 2v - 1 on an axis
// where the small room sits at -1, the dark room at 0 and the plate at 1;
// between two of them the kernel is their cross-fade.
TEST_F (FactoryPrograms, RoomBlendCrossFadesItsThreeVectorsByParameterOne)
{
    constexpr int32_t rate = plugin_testing::testRate;
    const Signal x = whiteNoise (9, 2 * rate, 0.1);
    const std::string in = input (x, rate);
    const host::WaveAudio vectors[] = { factoryVector ("SmallRoom.wav"), factoryVector ("SwayDark.wav"),
                                        factoryVector ("BrightPlate.wav") };
    for (const double v : casesOf ({ 0.0, 0.25, 0.5, 0.875, 1.0 }))
    {
        SCOPED_TRACE (v);
        const double place = 2.0 * v - 1.0;
        const double shares[] = { std::max (-place, 0.0), 1.0 - std::abs (place), std::max (place, 0.0) };
        const host::WaveAudio y = render (in + " --tail 0 --program 4 --param 1=" + std::to_string (v));
        ASSERT_EQ (y.channels.size(), 2u);
        for (size_t c = 0; c < 2; ++c)
        {
            Signal expected (x.size(), 0.0);
            for (size_t k = 0; k < 3; ++k)
                if (shares[k] > 0.0)
                {
                    const Signal part = convolved (x, vectors[k].channels[c]);
                    for (size_t i = 0; i < x.size(); ++i)
                        expected[i] += shares[k] * part[i];
                }
            double largest = 0.0, error = 0.0;
            for (size_t i = 0; i < x.size(); ++i)
            {
                largest = std::max (largest, std::abs (expected[i]));
                error = std::max (error, std::abs (y.channels[c][i] - expected[i]));
            }
            EXPECT_LT (error, 1e-5 * largest) << c;
        }
    }
}

} // namespace factory_programs_test
