// Every response file a musician's collection holds, played through
// zorvan-render --ir as a user plays it: the formats and encodings the
// field uses (written by sox, by libsndfile and by hand), at every rate
// from 8 to 384 kHz, mono, stereo and true stereo, at hosts of 44.1, 48
// and 96 kHz. Each path of the render (an impulse on the left input, then
// on the right) has the shape of the file's samples as sox decodes them
// and converts them to the host's rate (correlation after alignment 0.99;
// Opus, which sox does not read, against what was encoded in the 20 kHz
// it keeps: 0.97), and -18 dBFS RMS pink noise comes out within 1 dB of its
// loudness, its peak below -1 dBFS. Also the onset of short responses
// above the host's rate, band by band.
//
// In CI each format plays once and each rate once (the host rates taken
// in turn); ZORVAN_FORMAT_TABLE=full runs every format at every rate,
// channel count and host rate.
#include "tests/plugin/ImportTestSupport.h"
#include "tests/plugin/PluginTestSupport.h"
#include "tests/program/vectors/WaveFixtures.h"

#include <sndfile.h>

#include <cstdlib>
#include <functional>
#include <thread>

namespace import_formats_test
{

using namespace import_testing;

constexpr double responseSeconds = 0.05;
constexpr double spacingSeconds = 0.15; // past the response at any rate, its conversions' lead-ins too
constexpr double asDecoded = 0.99;
constexpr double asEncoded = 0.97;
constexpr int32_t hostRates[] = { 44100, 48000, 96000 };

bool fullTable ()
{
    const char* table = std::getenv ("ZORVAN_FORMAT_TABLE");
    return table != nullptr && std::string (table) == "full";
}

// Writes channels at a rate into path; false when it could not.
using Writer = std::function<bool (const host::Channels&, int32_t rate, const std::string& path, const std::string& folder)>;

// sox from a 64-bit float WAV of the channels, with its output options.
Writer bySox (std::string options)
{
    return [options] (const host::Channels& channels, int32_t rate, const std::string& path, const std::string& folder)
    {
        const std::string base = folder + "/base.wav";
        host::writeWaveFile (base, channels, rate, host::SampleFormat::float64);
        return sox ("-D " + base + " " + options + " " + path, folder);
    };
}

// sox writing to a pipe, which cannot seek back to set the sizes.
Writer bySoxToAPipe ()
{
    return [] (const host::Channels& channels, int32_t rate, const std::string& path, const std::string& folder)
    {
        const std::string base = folder + "/base.wav";
        host::writeWaveFile (base, channels, rate, host::SampleFormat::float64);
        return runProgram ("bash", { "-c", "sox -D \"$0\" -b 16 -e signed-integer -t wavpcm - | cat > \"$1\"", base, path },
                   folder, "pipe")
                   .exitCode
            == 0;
    };
}

// libsndfile's own writer, for the formats sox does not write (Opus, RF64).
Writer byLibsndfile (int format)
{
    return [format] (const host::Channels& channels, int32_t rate, const std::string& path, const std::string&)
    {
        SF_INFO info {};
        info.samplerate = rate;
        info.channels = static_cast<int> (channels.size ());
        info.format = format;
        SNDFILE* file = sf_open (path.c_str (), SFM_WRITE, &info);
        if (file == nullptr)
            return false;
        double quality = 0.0; // the best the codec does
        sf_command (file, SFC_SET_COMPRESSION_LEVEL, &quality, sizeof quality);
        std::vector<double> frames;
        for (size_t i = 0; i < channels.front ().size (); ++i)
            for (const std::vector<double>& channel : channels)
                frames.push_back (channel[i]);
        const sf_count_t written = sf_writef_double (file, frames.data (), static_cast<sf_count_t> (channels.front ().size ()));
        sf_close (file);
        return written == static_cast<sf_count_t> (channels.front ().size ());
    };
}

// Our own writer, with a wave's header sizes set to 0xFFFFFFFF afterwards
// (a stream's, written before its length was known).
Writer byHandWithStreamSizes ()
{
    return [] (const host::Channels& channels, int32_t rate, const std::string& path, const std::string&)
    {
        host::writeWaveFile (path, channels, rate, host::SampleFormat::pcm24);
        std::string bytes = readText (path);
        const size_t data = bytes.find ("data");
        if (data == std::string::npos)
            return false;
        bytes.replace (4, 4, "\xFF\xFF\xFF\xFF");
        bytes.replace (data + 4, 4, "\xFF\xFF\xFF\xFF");
        std::ofstream (path, std::ios::binary) << bytes;
        return true;
    };
}

// An extensible WAV whose sub-format is an ambisonic B-format GUID (PCM or
// float), as Debian's own responses have it.
Writer byHandAmbisonic (bool floating)
{
    return [floating] (const host::Channels& channels, int32_t rate, const std::string& path, const std::string&)
    {
        using namespace wave_fixtures;
        const std::string guid = guidBytes ({ static_cast<unsigned char> (floating ? 0x03 : 0x01), 0x00, 0x00, 0x00, 0x21, 0x07,
            0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00 });
        const int count = static_cast<int> (channels.size ());
        std::string samples;
        if (floating)
        {
            std::vector<float> interleaved;
            for (size_t i = 0; i < channels.front ().size (); ++i)
                for (const std::vector<double>& channel : channels)
                    interleaved.push_back (static_cast<float> (channel[i]));
            samples = rawSamples (interleaved);
        }
        else
        {
            std::vector<int64_t> interleaved;
            for (size_t i = 0; i < channels.front ().size (); ++i)
                for (const std::vector<double>& channel : channels)
                    interleaved.push_back (std::llround (channel[i] * 8388607.0));
            samples = rawIntegers (interleaved, 3);
        }
        const std::string format = extensibleFormatPayloadWith (count, rate, floating ? 32 : 24, count == 2 ? 0x3 : 0x0, guid);
        std::ofstream (path, std::ios::binary) << riffFile (riffChunk ("fmt ", format) + riffChunk ("data", samples));
        return true;
    };
}

Writer byHand (host::SampleFormat format)
{
    return [format] (const host::Channels& channels, int32_t rate, const std::string& path, const std::string&)
    {
        host::writeWaveFile (path, channels, rate, format);
        return true;
    };
}

// What a render is compared with.
enum class Reference
{
    written, // the samples written (an exact writer of 24 bits or more)
    soxDecoded, // the file as sox reads it
    encodedInBand, // the samples encoded, in the band the codec keeps
};

struct Format
{
    const char* name;
    const char* extension;
    Writer write;
    Reference reference;
    std::vector<int32_t> rates; // the only rates the format holds; empty: any
    int32_t largestChannels = 4; // the most it holds as paths without positions
};

constexpr double opusBandHz = 19500.0; // below the 20 kHz Opus keeps

const std::vector<Format>& formats ()
{
    static const std::vector<Format> list = {
        { "WAV 16-bit", ".wav", bySox ("-b 16 -e signed-integer -t wavpcm"), Reference::soxDecoded, {} },
        // sox marks four extensible channels as quad speakers (refused): up to two here.
        { "WAV 24-bit extensible", ".wav", bySox ("-b 24 -e signed-integer -t wav"), Reference::soxDecoded, {}, 2 },
        { "WAV 32-bit float", ".wav", byHand (host::SampleFormat::float32), Reference::written, {} },
        { "WAV 64-bit float", ".wav", byHand (host::SampleFormat::float64), Reference::written, {} },
        { "WAV 8-bit", ".wav", bySox ("-b 8 -e unsigned-integer -t wavpcm"), Reference::soxDecoded, {} },
        { "WAV A-law", ".wav", bySox ("-e a-law -t wav"), Reference::soxDecoded, {} },
        { "WAV mu-law", ".wav", bySox ("-e mu-law -t wav"), Reference::soxDecoded, {} },
        { "WAV IMA ADPCM", ".wav", bySox ("-e ima-adpcm -t wav"), Reference::soxDecoded, {}, 2 },
        { "WAV MS ADPCM", ".wav", bySox ("-e ms-adpcm -t wav"), Reference::soxDecoded, {}, 2 },
        { "WAV written to a pipe", ".wav", bySoxToAPipe (), Reference::soxDecoded, {} },
        { "WAV with stream sizes 0xFFFFFFFF", ".wav", byHandWithStreamSizes (), Reference::written, {} },
        // Debian's own responses: stereo marked as B-format (four such channels are a sound field, refused).
        { "WAV extensible, ambisonic B-format PCM", ".wav", byHandAmbisonic (false), Reference::written, {}, 2 },
        { "WAV extensible, ambisonic B-format float", ".wav", byHandAmbisonic (true), Reference::written, {}, 2 },
        { "Wave64 float", ".w64", bySox ("-b 32 -e floating-point -t w64"), Reference::soxDecoded, {} },
        // libsndfile marks four channels as quad speakers (refused): up to two here.
        { "RF64 24-bit", ".wav", byLibsndfile (SF_FORMAT_RF64 | SF_FORMAT_PCM_24), Reference::written, {}, 2 },
        { "AIFF 16-bit", ".aiff", bySox ("-b 16 -e signed-integer -t aiff"), Reference::soxDecoded, {} },
        { "AIFF 24-bit", ".aif", bySox ("-b 24 -e signed-integer -t aiff"), Reference::soxDecoded, {} },
        { "AIFC float", ".aifc", bySox ("-b 32 -e floating-point -t aifc"), Reference::soxDecoded, {} },
        { "FLAC 16-bit", ".flac", bySox ("-b 16 -t flac"), Reference::soxDecoded, {} },
        { "FLAC 24-bit", ".flac", bySox ("-b 24 -t flac"), Reference::soxDecoded, {} },
        { "Ogg Vorbis", ".ogg", bySox ("-t vorbis -C 10"), Reference::soxDecoded,
            { 8000, 11025, 22050, 44100, 48000, 88200, 96000, 176400, 192000 } },
        { "Ogg Opus", ".opus", byLibsndfile (SF_FORMAT_OGG | SF_FORMAT_OPUS), Reference::encodedInBand, { 8000, 48000 }, 2 },
        { "CAF 24-bit", ".caf", bySox ("-b 24 -e signed-integer -t caf"), Reference::soxDecoded, {} },
        { "AU 16-bit", ".au", bySox ("-b 16 -e signed-integer -t au"), Reference::soxDecoded, {} },
    };
    return list;
}

constexpr int32_t fileRates[] = { 8000, 11025, 22050, 44100, 48000, 88200, 96000, 176400, 192000, 384000 };

// One render: a format, its file's rate and channels, the host's rate.
struct Case
{
    const Format* format;
    int32_t fileRate;
    int32_t channels;
    int32_t hostRate;
    bool level; // pink noise through it too
    std::string name () const
    {
        return std::string (format->name) + ", " + std::to_string (channels) + " ch at " + std::to_string (fileRate)
            + " Hz, host " + std::to_string (hostRate) + " Hz";
    }
};

bool holds (const Format& format, int32_t rate)
{
    return format.rates.empty () || std::find (format.rates.begin (), format.rates.end (), rate) != format.rates.end ();
}

// CI: every format once (48 kHz, or the first rate it holds; the channel
// counts and host rates taken in turn) and every rate once as a stereo
// float WAV (at a host rate of its own, taken in turn), pink noise through
// the rates'. Full: everything.
std::vector<Case> cases ()
{
    std::vector<Case> all;
    if (fullTable ())
    {
        for (const Format& format : formats ())
            for (const int32_t rate : fileRates)
                for (const int32_t channels : { 1, 2, 4 })
                    for (const int32_t host : hostRates)
                        if (holds (format, rate) && channels <= format.largestChannels)
                            all.push_back ({ &format, rate, channels, host, true });
        return all;
    }
    const int32_t channelTurns[] = { 2, 1, 4 };
    for (size_t i = 0; i < formats ().size (); ++i)
    {
        const Format& format = formats ()[i];
        const int32_t rate = holds (format, 48000) ? 48000 : format.rates.front ();
        all.push_back ({ &format, rate, std::min (channelTurns[i % 3], format.largestChannels), hostRates[i % 3], false });
    }
    for (size_t i = 0; i < std::size (fileRates); ++i)
        all.push_back ({ &formats ()[2], fileRates[i], 2, hostRates[(i + 1) % 3], true });
    return all;
}

struct Verdict
{
    std::string name;
    std::string fault;
    double correlation = 0.0; // the lowest of the paths
    double wanted = 0.0;
    double pinkRmsDb = NAN; // the output's, for -18 dBFS RMS in
    double pinkPeakDb = NAN;
};

// The response's channels: rooms of their own seeds, each starting at its
// loudest sample after a few silent ones.
host::Channels responseChannels (int32_t rate, int32_t channels)
{
    host::Channels rooms;
    for (int32_t k = 0; k < channels; ++k)
        rooms.push_back (
            roomResponse (static_cast<uint32_t> (300 + k), rate, responseSeconds, 3 + 4 * k, k % 2 == 0 ? 0.7 : -0.6, 0.012));
    return rooms;
}

// A file's samples as sox reads them, at the file's rate; none when it cannot.
host::Channels soxDecoded (const std::string& file, const std::string& folder)
{
    const std::string decoded = folder + "/decoded.wav";
    if (!sox (file + " -b 64 -e floating-point -t wav " + decoded, folder))
        return {};
    return host::readWaveFile (decoded).channels;
}

Verdict play (const Case& c, const std::string& folder)
{
    Verdict verdict;
    verdict.name = c.name ();
    verdict.wanted = c.format->reference == Reference::encodedInBand ? asEncoded : asDecoded;
    std::filesystem::create_directories (folder);
    const host::Channels source = responseChannels (c.fileRate, c.channels);
    const std::string file = folder + "/response" + c.format->extension;
    if (!c.format->write (source, c.fileRate, file, folder))
    {
        verdict.fault = "the file could not be written";
        return verdict;
    }

    const auto spacing = static_cast<size_t> (spacingSeconds * c.hostRate);
    host::Channels input (2, std::vector<double> (2 * spacing, 0.0));
    input[0][0] = 1.0;
    input[1][spacing] = 1.0;
    host::writeWaveFile (folder + "/input.wav", input, c.hostRate, host::SampleFormat::float32);
    const RunResult run = runProgram (ZORVAN_RENDER_PATH,
        { "--plugin", plugin_testing::builtModulePath (), "--ir", file, "--in", folder + "/input.wav", "--tail", "0", "--quiet",
            folder + "/out.wav" },
        folder, "render");
    if (run.exitCode != 0)
    {
        verdict.fault = "zorvan-render exited with " + std::to_string (run.exitCode) + ": " + run.err;
        return verdict;
    }
    const host::Channels out = host::readWaveFile (folder + "/out.wav").channels;
    const host::Channels reference
        = soxConverted (c.format->reference == Reference::soxDecoded ? soxDecoded (file, folder) : source, c.fileRate, c.hostRate,
            folder, "reference");
    if (out.size () != 2 || reference.size () != source.size ())
    {
        verdict.fault = "the render or the reference has the wrong channels";
        return verdict;
    }
    // Each path: the output after the impulse on its input.
    const auto heard = [&] (size_t input, size_t output)
    {
        const auto from = static_cast<std::ptrdiff_t> (input * spacing);
        return std::vector<double> (
            out[output].begin () + from, out[output].begin () + from + static_cast<std::ptrdiff_t> (spacing));
    };
    std::vector<std::pair<std::pair<size_t, size_t>, size_t>> paths; // (input, output) and the file's channel
    if (c.channels == 4)
        paths = { { { 0, 0 }, 0 }, { { 0, 1 }, 1 }, { { 1, 0 }, 2 }, { { 1, 1 }, 3 } };
    else
        paths = { { { 0, 0 }, 0 }, { { 1, 1 }, c.channels == 2 ? 1u : 0u } };
    verdict.correlation = 1.0;
    // In the band two converters both keep (90 % of the lower rate's Nyquist
    // frequency), and the codec keeps.
    double cutoff = c.fileRate == c.hostRate ? 0.0 : 0.45 * std::min (c.fileRate, c.hostRate) / c.hostRate;
    if (c.format->reference == Reference::encodedInBand && 2.0 * opusBandHz < c.fileRate)
        cutoff = cutoff == 0.0 ? opusBandHz / c.hostRate : std::min (cutoff, opusBandHz / c.hostRate);
    const auto maxLag = static_cast<int64_t> (0.004 * c.hostRate);
    for (const auto& [path, channel] : paths)
        verdict.correlation = std::min (
            verdict.correlation, alignedCorrelation (heard (path.first, path.second), reference[channel], maxLag, cutoff));

    if (c.level)
    {
        const host::Channels noise = pinkNoise (folder, c.hostRate, 2.0);
        host::writeWaveFile (folder + "/pink.wav", noise, c.hostRate, host::SampleFormat::float32);
        const RunResult pink = runProgram (ZORVAN_RENDER_PATH,
            { "--plugin", plugin_testing::builtModulePath (), "--ir", file, "--in", folder + "/pink.wav", "--tail", "0",
                "--quiet", folder + "/pink-out.wav" },
            folder, "pink");
        if (pink.exitCode != 0)
        {
            verdict.fault = "the pink render failed: " + pink.err;
            return verdict;
        }
        const host::Channels pinkOut = host::readWaveFile (folder + "/pink-out.wav").channels;
        verdict.pinkRmsDb = rmsDb (pinkOut, static_cast<size_t> (0.2 * c.hostRate)); // past the response: the steady state
        verdict.pinkPeakDb = peakDb (pinkOut);
    }
    return verdict;
}

// Each case played (play (case, its index)), three at a time: each render
// is a process of its own.
template <typename Verdict, typename Case, typename Play>
std::vector<Verdict> playedThreeAtATime (const std::vector<Case>& all, const Play& play)
{
    std::vector<Verdict> verdicts (all.size ());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 3; ++t)
        threads.emplace_back (
            [&, t]
            {
                for (size_t i = t; i < all.size (); i += 3)
                    verdicts[i] = play (all[i], i);
            });
    for (std::thread& thread : threads)
        thread.join ();
    return verdicts;
}

TEST (ImportFormats, EveryFormatRateAndLayoutPlaysItsResponseAtEveryHostRate)
{
    if (testing_support::underSanitizer)
        GTEST_SKIP () << "what plays is checked in the release build; the reader's memory by its fuzz target";
    const testing_support::TempFolder work;
    const std::vector<Verdict> verdicts = playedThreeAtATime<Verdict> (
        cases (), [&] (const Case& c, size_t i) { return play (c, work.file ("case-" + std::to_string (i))); });
    for (const Verdict& verdict : verdicts)
    {
        SCOPED_TRACE (verdict.name);
        EXPECT_EQ (verdict.fault, "");
        EXPECT_GE (verdict.correlation, verdict.wanted);
        if (!std::isnan (verdict.pinkRmsDb))
        {
            EXPECT_NEAR (verdict.pinkRmsDb, -18.0, 1.0);
            EXPECT_LT (verdict.pinkPeakDb, -1.0);
        }
        std::printf ("case=%s correlation=%.6f pink_rms=%.2f pink_peak=%.2f\n", verdict.name.c_str (), verdict.correlation,
            verdict.pinkRmsDb, verdict.pinkPeakDb);
    }
}

// ---- The onset of a short response ----

// A cabinet-like response at its peak level of 0.9, seeded.
std::vector<double> cabinetResponse (int32_t rate, double milliseconds)
{
    std::vector<double> h = testing_support::cabinetLikeResponse (rate, milliseconds, 17);
    double peak = 0.0;
    for (const double sample : h)
        peak = std::max (peak, std::abs (sample));
    for (double& sample : h)
        sample *= 0.9 / peak;
    return h;
}

struct OnsetCase
{
    int32_t fileRate;
    int32_t hostRate;
    double milliseconds;
};

struct OnsetVerdict
{
    std::string name;
    std::string fault;
    std::vector<double> againstPadded; // dB per band: the file against the same after 64 zeros
    std::vector<double> againstSox; // the file against sox's conversion of it
};

const std::vector<double> onsetBandEdges { 20, 1000, 2000, 4000, 6000, 10000, 14000, 16000, 18000 };

// The response a render of an impulse gives through --ir file, at its own level.
std::vector<double> renderedResponse (
    const std::string& file, int32_t rate, double seconds, const std::string& folder, const std::string& tag)
{
    const RunResult run = runProgram (ZORVAN_RENDER_PATH,
        { "--plugin", plugin_testing::builtModulePath (), "--ir", file, "--no-normalise", "--signal", "impulse", "--rate",
            std::to_string (rate), "--seconds", std::to_string (seconds), "--quiet", folder + "/" + tag + ".wav" },
        folder, tag);
    if (run.exitCode != 0)
        return {};
    return host::readWaveFile (folder + "/" + tag + ".wav").channels.front ();
}

OnsetVerdict playOnset (const OnsetCase& c, const std::string& folder)
{
    OnsetVerdict verdict;
    verdict.name = std::to_string (c.fileRate) + " Hz, " + std::to_string (static_cast<int> (c.milliseconds)) + " ms, host "
        + std::to_string (c.hostRate) + " Hz";
    std::filesystem::create_directories (folder);
    const std::vector<double> cabinet = cabinetResponse (c.fileRate, c.milliseconds);
    std::vector<double> padded (64, 0.0);
    padded.insert (padded.end (), cabinet.begin (), cabinet.end ());
    host::writeWaveFile (folder + "/cabinet.wav", { cabinet }, c.fileRate, host::SampleFormat::float32);
    host::writeWaveFile (folder + "/padded.wav", { padded }, c.fileRate, host::SampleFormat::float32);
    const double seconds = c.milliseconds / 1000.0 + 0.02;
    const std::vector<double> played = renderedResponse (folder + "/cabinet.wav", c.hostRate, seconds, folder, "cabinet");
    const std::vector<double> afterZeros = renderedResponse (folder + "/padded.wav", c.hostRate, seconds, folder, "padded");
    // sox's conversion with what its filter rings before the first sample.
    host::Channels reference = soxConverted ({ cabinet }, c.fileRate, c.hostRate, folder, "sox", SoxLead::kept);
    if (played.empty () || afterZeros.empty () || reference.size () != 1)
    {
        verdict.fault = "a render or sox failed";
        return verdict;
    }
    // A response keeps its frequency response at another rate: sox's
    // samples (a sine's level kept) scale by the rates' ratio, as the
    // plug-in plays them.
    for (double& sample : reference.front ())
        sample *= static_cast<double> (c.fileRate) / c.hostRate;
    const std::vector<double> own = bandLevelsDb (played, c.hostRate, onsetBandEdges);
    const std::vector<double> padding = bandLevelsDb (afterZeros, c.hostRate, onsetBandEdges);
    const std::vector<double> converted = bandLevelsDb (reference.front (), c.hostRate, onsetBandEdges);
    for (size_t band = 0; band < own.size (); ++band)
    {
        verdict.againstPadded.push_back (own[band] - padding[band]);
        verdict.againstSox.push_back (own[band] - converted[band]);
    }
    return verdict;
}

// A cabinet-like response recorded above the host's rate keeps its onset
// and its tone: band by band up to 18 kHz it plays within 0.5 dB of the
// same file after 64 silent samples and of sox's conversion of it (the
// converter cut its filters' lead-in at the response's first sample and
// played up to 4 dB brighter at 16-18 kHz). CI takes one length per pair
// of rates, 5 and 50 ms in turn; ZORVAN_FORMAT_TABLE=full both.
TEST (ImportFormats, AShortResponseAboveTheHostsRateKeepsItsOnsetBandByBand)
{
    if (testing_support::underSanitizer)
        GTEST_SKIP () << "what plays is checked in the release build";
    std::vector<OnsetCase> all;
    size_t pair = 0;
    for (const int32_t fileRate : { 88200, 96000, 176400, 192000 })
        for (const int32_t hostRate : { 44100, 48000 })
        {
            for (const double milliseconds : { 5.0, 50.0 })
                if (fullTable () || (pair % 2 == 0) == (milliseconds == 5.0))
                    all.push_back ({ fileRate, hostRate, milliseconds });
            ++pair;
        }
    const testing_support::TempFolder work;
    const std::vector<OnsetVerdict> verdicts = playedThreeAtATime<OnsetVerdict> (
        all, [&] (const OnsetCase& c, size_t i) { return playOnset (c, work.file ("onset-" + std::to_string (i))); });
    for (const OnsetVerdict& verdict : verdicts)
    {
        SCOPED_TRACE (verdict.name);
        EXPECT_EQ (verdict.fault, "");
        std::string padded, sox;
        for (size_t band = 0; band < verdict.againstPadded.size (); ++band)
        {
            EXPECT_NEAR (verdict.againstPadded[band], 0.0, 0.5) << "band " << band;
            EXPECT_NEAR (verdict.againstSox[band], 0.0, 0.5) << "band " << band;
            char text[32];
            std::snprintf (text, sizeof text, " %+.2f", verdict.againstPadded[band]);
            padded += text;
            std::snprintf (text, sizeof text, " %+.2f", verdict.againstSox[band]);
            sox += text;
        }
        std::printf ("onset=%s against_64_zeros_dB=%s against_sox_dB=%s\n", verdict.name.c_str (), padded.c_str (), sox.c_str ());
    }
}

// A response of every container cut to 10 %, 50 % and 99 % of its bytes
// (a download or a copy that stopped), imported as a user would: each is
// refused in the same words, "cut short", or (a cut that only reaches
// what follows the sound) taken whole, never as the part that is there;
// a refusal leaves the library byte for byte. Also an AIFF whose header
// claims 2^31 - 1 frames with 100 present, and one written whole to a pipe
// (taken: its sizes say the sound runs to the end).
TEST (ImportFormats, AFileOfAnyContainerCutShortIsRefusedAsCutShortOrTakenWhole)
{
    const testing_support::TempFolder work;
    const std::string library = work.file ("plugin");
    const std::filesystem::path built = std::filesystem::path (plugin_testing::builtModulePath ()).parent_path ();
    std::filesystem::create_directories (library);
    std::filesystem::copy (built / "ZORVAN2.XML", library + "/ZORVAN2.XML");
    std::filesystem::copy (built / "Zorvan", library + "/Zorvan", std::filesystem::copy_options::recursive);
    constexpr int32_t rate = 48000;
    const host::Channels hall { roomResponse (81, rate, 1.0, 7, 0.9, 0.3), roomResponse (82, rate, 1.0, 11, -0.8, 0.3) };
    const std::string cutShort = ": cut short (its data runs past the end of the file)\n";
    struct Cut
    {
        std::string path;
        std::string what;
    };
    std::vector<Cut> cuts;
    for (const char* name : { "WAV 16-bit", "Wave64 float", "RF64 24-bit", "AIFF 24-bit", "AIFC float", "FLAC 24-bit",
             "Ogg Vorbis", "Ogg Opus", "CAF 24-bit", "AU 16-bit" })
    {
        // Under a sanitizer (there for the reader's memory, which its fuzz
        // target covers too) the containers of chunks, of a packet table and
        // of pages, one cut of each, the three in turn.
        const std::string_view underSanitizerToo[] = { "AIFF 24-bit", "CAF 24-bit", "FLAC 24-bit", "Ogg Vorbis" };
        if (testing_support::underSanitizer
            && std::find (std::begin (underSanitizerToo), std::end (underSanitizerToo), name) == std::end (underSanitizerToo))
            continue;
        const Format& format = *std::find_if (
            formats ().begin (), formats ().end (), [&] (const Format& f) { return std::string (f.name) == name; });
        const std::string whole = work.file (std::string ("whole") + format.extension);
        ASSERT_TRUE (format.write (hall, rate, whole, work.path ())) << name;
        const std::string bytes = readText (whole);
        for (const int percent : { 10, 50, 99 })
        {
            if (testing_support::underSanitizer && (cuts.size () / 3 + static_cast<size_t> (percent)) % 3 != 1)
            {
                cuts.push_back ({});
                continue;
            }
            const std::string path = work.file ("cut" + std::to_string (cuts.size ()) + format.extension);
            std::ofstream (path, std::ios::binary) << bytes.substr (0, bytes.size () * static_cast<size_t> (percent) / 100);
            cuts.push_back ({ path, std::string (name) + " at " + std::to_string (percent) + " %" });
        }
    }
    // 100 frames of 16-bit mono where COMM claims 2^31 - 1.
    const auto bigEndian = [] (uint64_t value, int bytes)
    {
        std::string out;
        for (int i = bytes - 1; i >= 0; --i)
            out += static_cast<char> ((value >> (8 * i)) & 0xFF);
        return out;
    };
    std::string samples;
    for (int i = 0; i < 100; ++i)
        samples += bigEndian (static_cast<uint64_t> ((i * 37) % 2000), 2);
    // 48 kHz as the 80-bit float AIFF keeps its rate in.
    const std::string common
        = bigEndian (1, 2) + bigEndian (0x7FFFFFFF, 4) + bigEndian (16, 2) + bigEndian (0x400EBB80, 4) + std::string (6, '\0');
    const std::string sound = bigEndian (0, 4) + bigEndian (0, 4) + samples;
    const std::string form = "AIFFCOMM" + bigEndian (common.size (), 4) + common + "SSND" + bigEndian (sound.size (), 4) + sound;
    work.writeFile ("claim.aiff", "FORM" + bigEndian (form.size (), 4) + form);
    cuts.push_back ({ work.file ("claim.aiff"), "AIFF claiming 2^31 - 1 frames, 100 there" });
    // Whole, written to a pipe: its sizes are sox's guesses (the sound runs to the end).
    host::writeWaveFile (work.file ("hall.wav"), hall, rate, host::SampleFormat::float32);
    ASSERT_EQ (runProgram ("bash",
                   { "-c", "sox \"$0\" -b 16 -t aiff - | cat > \"$1\"", work.file ("hall.wav"), work.file ("piped.aiff") },
                   work.path (), "pipe")
                   .exitCode,
        0);
    cuts.push_back ({ work.file ("piped.aiff"), "AIFF written to a pipe, whole" });

    int refused = 0;
    int takenWhole = 0;
    for (size_t k = 0; k < cuts.size (); ++k)
    {
        if (cuts[k].path.empty ())
            continue;
        SCOPED_TRACE (cuts[k].what);
        const std::map<std::string, std::string> before = folderFiles (library);
        const RunResult run = runProgram (
            ZORVAN_IMPORT_PATH, { "--library", library, "--new", cuts[k].path }, work.path (), "cut" + std::to_string (k));
        const char* outcome = "taken in part";
        if (run.exitCode == 2 && run.err == "zorvan-import: " + cuts[k].path + cutShort)
        {
            outcome = "cut short";
            ++refused;
            EXPECT_TRUE (folderFiles (library) == before);
        }
        else if (run.exitCode == 0 && run.out.find (" 1.000 s)\n") != std::string::npos)
        {
            outcome = "taken whole";
            ++takenWhole;
        }
        else
            ADD_FAILURE () << "exit " << run.exitCode << ": " << run.out << run.err;
        if (cuts[k].what.ends_with (", whole"))
        {
            EXPECT_STREQ (outcome, "taken whole");
        }
        std::printf ("cut=%s outcome=%s\n", cuts[k].what.c_str (), outcome);
    }
    std::printf ("cuts=%d refused_cut_short=%d taken_whole=%d\n", refused + takenWhole, refused, takenWhole);
}

} // namespace import_formats_test
