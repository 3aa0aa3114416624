// What the tests of imported responses share: the tools run as a user runs
// them (zorvan-import, zorvan-render, sox), responses made by code, a
// folder's files for before-and-after comparisons, and the reference a
// response is compared with: the file as sox converts it to the host rate,
// shaped as the import's options say, convolved in long double.
#pragma once

#include "tests/support/ProgramRun.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/SpectrumReferences.h"
#include "tests/support/TempFolder.h"
#include "tools/host/ResponseComparison.h"
#include "tools/host/WaveFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace import_testing
{

// A sanitizer build runs the module and the tools several times slower:
// there the render table takes one host rate, and what checks sound and
// places rather than memory (the level rule, the installed module, the
// setup's folders) runs in the release build only.
inline constexpr bool underSanitizer = testing_support::underSanitizer;

using ::readText;
using ::RunResult;

// Runs a program (its path, or a name on PATH) with arguments; its output
// goes to files in folder named after tag. Safe from several threads.
inline RunResult runProgram (const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
    const std::string& tag, const std::vector<std::string>& extraEnvironment = {})
{
    const std::string outPath = folder + "/" + tag + ".out";
    const std::string errPath = folder + "/" + tag + ".err";
    // FFTW's first plans (no wisdom measured in the background), so that
    // the bits do not depend on the machine's load.
    std::vector<std::string> environment (extraEnvironment);
    environment.emplace_back ("ZORVAN_FFT_WISDOM=0");
    RunResult result;
    const auto started = std::chrono::steady_clock::now ();
    const pid_t child = startProgram (program, arguments, outPath, errPath, environment);
    if (child < 0)
    {
        result.err = program + ": cannot be started";
        return result;
    }
    int status = 0;
    struct rusage usage = {};
    while (wait4 (child, &status, 0, &usage) < 0 && errno == EINTR)
        ;
    result.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now () - started).count ();
    result.peakResidentKilobytes = usage.ru_maxrss;
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    result.out = readText (outPath);
    result.err = readText (errPath);
    return result;
}

// sox with arguments (split at blanks; no quoting): fails the test when it fails.
inline bool sox (const std::string& arguments, const std::string& folder)
{
    std::vector<std::string> words;
    std::istringstream split (arguments);
    for (std::string word; split >> word;)
        words.push_back (word);
    const RunResult run = runProgram ("sox", words, folder, "sox");
    if (run.exitCode != 0)
        ADD_FAILURE () << "sox " << arguments << " failed (tools/run-tests.sh installs Debian sox): " << run.err;
    return run.exitCode == 0;
}

// A room-like response: leadingZeros silent frames, a direct tap, then
// seeded noise decaying over decaySeconds, at the rate.
inline std::vector<double> roomResponse (
    uint32_t seed, int32_t rateHz, double seconds, int32_t leadingZeros, double direct, double decaySeconds = 0.03)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> value (-1.0, 1.0);
    const auto frames = static_cast<size_t> (seconds * rateHz);
    std::vector<double> samples (frames, 0.0);
    for (size_t i = static_cast<size_t> (leadingZeros); i < frames; ++i)
    {
        const double t = static_cast<double> (i - static_cast<size_t> (leadingZeros)) / rateHz;
        samples[i] = (i == static_cast<size_t> (leadingZeros) ? direct : 0.4 * value (random)) * std::exp (-t / decaySeconds);
    }
    return samples;
}

// Every file below a folder with its bytes (folders as "name/").
inline std::map<std::string, std::string> folderFiles (const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator (folder))
    {
        const std::string name = std::filesystem::relative (entry.path (), folder).string ();
        files[entry.is_directory () ? name + "/" : name] = entry.is_directory () ? "" : readText (entry.path ().string ());
    }
    return files;
}

// How the import's options shape a response, for the reference (times as
// the options give them).
struct Shaping
{
    double predelayMs = 0.0;
    double startMs = 0.0;
    std::optional<double> lengthSeconds;
    double fadeOutSeconds = 0.0;
};

// A time as the engine takes it: whole microseconds, then the integer
// part of rate x microseconds / 1,000,000.
inline int64_t samplesOf (double value, double unitMicros, int32_t rateHz)
{
    const auto micros = static_cast<int64_t> (std::llround (value * unitMicros));
    return micros > 0 ? static_cast<int64_t> (static_cast<long double> (rateHz) * micros / 1000000.0L) : 0;
}

// The response a program plays of one converted channel: its start cut
// (with the converter's lead-in, leadIn samples), the pre-delay before it,
// cut at the length (pre-delay included) with the last fade-out samples on
// a line from 1 to 0.
inline std::vector<double> shaped (
    const std::vector<double>& converted, const Shaping& shaping, int32_t rateHz, int32_t leadIn = 0)
{
    const int64_t startSamples = samplesOf (shaping.startMs, 1000.0, rateHz);
    const int64_t start
        = std::min<int64_t> (startSamples > 0 ? startSamples + leadIn : 0, static_cast<int64_t> (converted.size ()));
    std::vector<double> kernel (static_cast<size_t> (samplesOf (shaping.predelayMs, 1000.0, rateHz)), 0.0);
    kernel.insert (kernel.end (), converted.begin () + start, converted.end ());
    if (shaping.lengthSeconds)
    {
        const auto micros = std::llround (shaping.predelayMs * 1000.0) + std::llround (*shaping.lengthSeconds * 1e6);
        const auto length = static_cast<size_t> (static_cast<long double> (rateHz) * micros / 1000000.0L);
        kernel.resize (std::min (kernel.size (), length));
        const auto fade = static_cast<int64_t> (
            std::min<size_t> (static_cast<size_t> (samplesOf (shaping.fadeOutSeconds, 1e6, rateHz)), kernel.size ()));
        const auto n = static_cast<int64_t> (kernel.size ());
        for (int64_t k = 0; k < fade && fade > 1; ++k)
            kernel[static_cast<size_t> (n - fade + k)] *= 1.0 - static_cast<double> (k) / static_cast<double> (fade - 1);
    }
    return kernel;
}

// A response file's channels as sox converts them to the rate (after 10
// ms of silence, which the conversion rings into and which goes again),
// timed and scaled as the plug-in's converter, and with the system's PCM
// scale (full scale 2^(bits - 1) - 1, where sox takes 2^(bits - 1)).
inline host::Channels convertedBySox (const std::string& file, int32_t fileRateHz, int32_t pcmBits, int32_t rateHz,
    const std::string& folder, const std::string& tag)
{
    const std::string out = folder + "/" + tag + "-reference.wav";
    std::string arguments = file + " -b 64 -e floating-point " + out + " pad 0.010";
    if (rateHz != fileRateHz)
        arguments += " rate -v -L " + std::to_string (rateHz);
    if (!sox (arguments, folder))
        return {};
    const host::WaveAudio converted = host::readWaveFile (out);
    const double pcmScale = pcmBits == 16 ? 32768.0 / 32767.0
        : pcmBits == 24                   ? 8388608.0 / 8388607.0
        : pcmBits == 32                   ? 2147483648.0 / 2147483647.0
                                          : 1.0;
    const auto lead = static_cast<size_t> (rateHz / 100);
    host::Channels channels;
    for (const std::vector<double>& channel : converted.channels)
    {
        std::vector<double> timed = host::timedAsThePluginConverts (channel, fileRateHz, rateHz);
        timed.erase (timed.begin (), timed.begin () + static_cast<std::ptrdiff_t> (std::min (lead, timed.size ())));
        for (double& sample : timed)
            sample *= pcmScale;
        channels.push_back (std::move (timed));
    }
    return channels;
}

// out[o][n] = sum over inputs i and their samples m of in[i][m] x
// kernels[i][o][n - m], in long double (null kernel: no path). The inputs
// here are sparse (impulses): only their non-zero samples are summed.
inline host::Channels directConvolution (
    const host::Channels& input, const std::vector<double>* const (&kernels)[2][2], size_t frames)
{
    host::Channels output (2, std::vector<double> (frames, 0.0));
    std::vector<std::pair<size_t, double>> nonZero[2];
    for (size_t i = 0; i < 2; ++i)
        for (size_t m = 0; m < input[i].size (); ++m)
            if (input[i][m] != 0.0)
                nonZero[i].emplace_back (m, input[i][m]);
    for (size_t o = 0; o < 2; ++o)
        for (size_t n = 0; n < frames; ++n)
        {
            long double sum = 0.0L;
            for (size_t i = 0; i < 2; ++i)
                if (const std::vector<double>* kernel = kernels[i][o])
                    for (const auto& [m, value] : nonZero[i])
                        if (m <= n && n - m < kernel->size ())
                            sum += static_cast<long double> (value) * (*kernel)[n - m];
            output[o][n] = static_cast<double> (sum);
        }
    return output;
}

// ---- Levels and likeness ----

inline double rmsDb (const host::Channels& channels, size_t from = 0)
{
    double power = 0.0;
    size_t count = 0;
    for (const std::vector<double>& channel : channels)
        for (size_t i = from; i < channel.size (); ++i, ++count)
            power += channel[i] * channel[i];
    return 10.0 * std::log10 (power / static_cast<double> (std::max<size_t> (count, 1)));
}

inline double peakDb (const host::Channels& channels)
{
    double peak = 0.0;
    for (const std::vector<double>& channel : channels)
        for (const double sample : channel)
            peak = std::max (peak, std::abs (sample));
    return 20.0 * std::log10 (peak);
}

// sox's pink noise (repeatable), the left and right channels from two
// stretches of it, at -18 dBFS RMS.
inline host::Channels pinkNoise (const std::string& folder, int32_t rate, double seconds)
{
    const std::string file = folder + "/pink-" + std::to_string (rate) + ".wav";
    sox ("-R -n -r " + std::to_string (rate) + " -b 32 -e floating-point -c 1 " + file + " synth " + std::to_string (2 * seconds)
            + " pinknoise",
        folder);
    const std::vector<double> noise = host::readWaveFile (file).channels.front ();
    const auto half = static_cast<std::ptrdiff_t> (noise.size () / 2);
    host::Channels stereo { std::vector<double> (noise.begin (), noise.begin () + half),
        std::vector<double> (noise.begin () + half, noise.begin () + 2 * half) };
    const double scale = std::pow (10.0, (-18.0 - rmsDb (stereo)) / 20.0);
    for (std::vector<double>& channel : stereo)
        for (double& sample : channel)
            sample *= scale;
    return stereo;
}

// How a conversion by sox starts.
enum class SoxLead
{
    dropped, // the 10 ms of silence before the file go again, and what the filter rang in them
    kept, // they stay: the output has what rings before the file's first sample
};

// Channels at fileRate as sox converts them to rate (linear phase, very
// high quality, after 10 ms of silence it rings into); as they are at
// their own rate.
inline host::Channels soxConverted (const host::Channels& channels, int32_t fileRate, int32_t rate, const std::string& folder,
    const std::string& tag, SoxLead lead = SoxLead::dropped)
{
    if (fileRate == rate)
        return channels;
    const std::string in = folder + "/" + tag + "-own.wav";
    const std::string out = folder + "/" + tag + "-converted.wav";
    host::writeWaveFile (in, channels, fileRate, host::SampleFormat::float64);
    if (!sox ("-D " + in + " -b 64 -e floating-point " + out + " pad 0.01 rate -v -L " + std::to_string (rate), folder))
        return {};
    host::Channels converted = host::readWaveFile (out).channels;
    if (lead == SoxLead::dropped)
        for (std::vector<double>& channel : converted)
            channel.erase (channel.begin (), channel.begin () + std::min<std::ptrdiff_t> (rate / 100, channel.size ()));
    return converted;
}

// The correlation of two band-limited signals at the delay (within
// maxLag samples either way, to a sixteenth of a sample) where it is
// largest: 1 for the same shape at any level and any delay. Both are first
// low-passed to cutoffOfRate (the band two converters both keep).
inline double alignedCorrelation (
    const std::vector<double>& givenA, const std::vector<double>& givenB, int64_t maxLag, double cutoffOfRate = 0.0)
{
    constexpr size_t fineSteps = 16;
    const size_t frames = std::max (givenA.size (), givenB.size ());
    const std::vector<double> a
        = cutoffOfRate > 0.0 ? host::lowPassed (givenA, static_cast<int64_t> (frames), cutoffOfRate) : givenA;
    const std::vector<double> b
        = cutoffOfRate > 0.0 ? host::lowPassed (givenB, static_cast<int64_t> (frames), cutoffOfRate) : givenB;
    double energyA = 0.0, energyB = 0.0;
    for (const double x : a)
        energyA += x * x;
    for (const double x : b)
        energyB += x * x;
    if (!(energyA > 0.0) || !(energyB > 0.0))
        return 0.0;
    size_t n = 1;
    while (n < 2 * frames)
        n <<= 1;
    std::vector<std::complex<double>> x (n), y (n);
    for (size_t i = 0; i < a.size (); ++i)
        x[i] = a[i];
    for (size_t i = 0; i < b.size (); ++i)
        y[i] = b[i];
    testing_support::fft (x, false);
    testing_support::fft (y, false);
    // The cross spectrum; its inverse, the correlation at every whole lag.
    std::vector<std::complex<double>> cross (n);
    for (size_t k = 0; k < n; ++k)
        cross[k] = x[k] * std::conj (y[k]);
    std::vector<std::complex<double>> atWholeLags = cross;
    testing_support::fft (atWholeLags, true); // scaled by 1/n
    const auto at
        = [n] (int64_t lag) { return static_cast<size_t> ((lag + static_cast<int64_t> (n)) % static_cast<int64_t> (n)); };
    int64_t bestLag = 0;
    for (int64_t lag = -maxLag; lag <= maxLag; ++lag)
        if (atWholeLags[at (lag)].real () > atWholeLags[at (bestLag)].real ())
            bestLag = lag;
    // Within a sample of the best whole lag, every sixteenth of a sample:
    // the band-limited correlation sum_k X_k conj(Y_k) e^(2 pi i f_k t / n),
    // f_k the signed frequency of bin k (the Nyquist bin's cosine).
    double best = atWholeLags[at (bestLag)].real ();
    const auto fine = static_cast<int64_t> (fineSteps);
    for (int64_t step = -fine; step <= fine; ++step)
    {
        const double lag = static_cast<double> (bestLag) + static_cast<double> (step) / static_cast<double> (fineSteps);
        if (std::abs (lag) > static_cast<double> (maxLag))
            continue;
        const double angle = 2.0 * 3.141592653589793 * lag / static_cast<double> (n);
        double sum = cross[0].real ();
        for (size_t k = 1; k < n / 2; ++k)
        {
            const std::complex<double> turn (
                std::cos (angle * static_cast<double> (k)), std::sin (angle * static_cast<double> (k)));
            // Bin k and its mirror n - k together: twice the real part.
            sum += 2.0 * (cross[k] * turn).real ();
        }
        sum += cross[n / 2].real () * std::cos (angle * static_cast<double> (n / 2));
        best = std::max (best, sum / static_cast<double> (n));
    }
    return best / std::sqrt (energyA * energyB);
}

using testing_support::bandLevelsDb;

// A header-valid WAV of 4 channels of 64-bit floats at 192 kHz, 170 s
// long, at path: just under 1 GiB, sparse on disk (its samples are never
// written).
inline std::string hugeResponse (const std::string& path)
{
    constexpr uint64_t dataBytes = uint64_t (170) * 192000 * 4 * 8;
    const auto le = [] (uint64_t value, int bytes)
    {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char> ((value >> (8 * i)) & 0xFF);
        return out;
    };
    const std::string header = "RIFF" + le (36 + dataBytes, 4) + "WAVEfmt " + le (16, 4) + le (3, 2) + le (4, 2) + le (192000, 4)
        + le (192000 * 32, 4) + le (32, 2) + le (64, 2) + "data" + le (dataBytes, 4);
    std::ofstream (path, std::ios::binary) << header;
    std::filesystem::resize_file (path, header.size () + dataBytes);
    return path;
}

// What is no response file or one too large to take, made in folder, with
// the words the import refuses it with: a pipe without a writer, a device,
// a folder and a header-valid file of just under 1 GiB.
struct RefusedPath
{
    const char* what;
    std::string path;
    std::string message;
};

inline std::vector<RefusedPath> pathsRefusedUnread (const std::string& folder)
{
    const std::string pipe = folder + "/pipe.wav";
    if (::mkfifo (pipe.c_str (), 0600) != 0)
        ADD_FAILURE () << "mkfifo " << pipe << ": " << std::strerror (errno);
    std::filesystem::create_directories (folder + "/folder.wav");
    const std::string huge = hugeResponse (folder + "/huge.wav");
    return {
        { "a pipe without a writer", pipe, pipe + ": not a file (a pipe)" },
        { "a device", "/dev/zero", "/dev/zero: not a file (a device)" },
        { "a folder", folder + "/folder.wav", folder + "/folder.wav: not a file (a folder)" },
        { "a header-valid file of just under 1 GiB", huge,
            huge + ": 170.000 s to play, longer than the engine's longest kernel of 10.000 s" },
    };
}

} // namespace import_testing
