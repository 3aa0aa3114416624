// Imported responses rendered through the plug-in by zorvan-render --ir, as
// a user renders them, against another tool's reference: the response file
// as sox converts it to the host rate, shaped as the options say,
// convolved in long double with the input (an impulse on the left input,
// then one on the right), within the conformance matrix's limits. Also the
// level rule with pink noise, and what a render leaves of the module's
// library (nothing) and says of a bad response.
#include "tests/plugin/ImportTestSupport.h"
#include "tests/plugin/PluginTestSupport.h"

#include <thread>

namespace import_render_test
{

using namespace import_testing;

// The host rates of the table; one under a sanitizer, where the table is
// there for what the code does with memory: the layouts and formats (the
// 44.1 kHz file still plays converted), not the shaping options (whose
// loading the program suites check under the sanitizers too).
std::vector<int32_t> hostRates ()
{
    return underSanitizer ? std::vector<int32_t> { 48000 } : std::vector<int32_t> { 44100, 48000, 96000 };
}
constexpr double responseSeconds = 0.1;
constexpr double impulseSpacingSeconds = 0.15; // past the longest shaped response at any rate

// One row of the table: the response file(s), the options, and what they
// do to the reference.
struct RenderCase
{
    const char* name;
    int32_t fileRateHz;
    int32_t channels; // of each file
    bool pair; // two stereo files, the left input's and the right input's
    const char* format; // sox's output options for the file
    const char* extension;
    int32_t pcmBits; // 0 for float
    std::vector<std::string> options;
    Shaping shaping;
    double dryGain = 0.0;

    bool shapes () const { return !options.empty (); }
};

const std::vector<RenderCase>& renderCases ()
{
    static const std::vector<RenderCase> cases = {
        { "mono 16-bit", 48000, 1, false, "-b 16 -e signed-integer -t wavpcm", ".wav", 16, {}, {} },
        { "stereo 24-bit extensible", 48000, 2, false, "-b 24 -e signed-integer -t wav", ".wav", 24, {}, {} },
        { "4-channel true stereo float", 48000, 4, false, "-b 32 -e floating-point -t wav", ".wav", 0, {}, {} },
        // sox's W64 of doubles holds samples scaled by 2^31: floats here.
        { "two-file true stereo W64 float", 48000, 2, true, "-b 32 -e floating-point -t w64", ".w64", 0, {}, {} },
        { "a 44.1 kHz file of doubles", 44100, 2, false, "-b 64 -e floating-point -t wav", ".wav", 0, {}, {} },
        { "--dry 0", 48000, 2, false, "-b 32 -e floating-point -t wav", ".wav", 0, { "--dry", "0" }, {}, 1.0 },
        { "--predelay 20", 48000, 2, false, "-b 32 -e floating-point -t wav", ".wav", 0, { "--predelay", "20" },
            { 20.0, 0.0, std::nullopt, 0.0 } },
        { "--start 5, 32-bit PCM", 48000, 2, false, "-b 32 -e signed-integer -t wav", ".wav", 32, { "--start", "5" },
            { 0.0, 5.0, std::nullopt, 0.0 } },
        { "--length 0.06 --fade-out 0.02", 48000, 2, false, "-b 32 -e floating-point -t wav", ".wav", 0,
            { "--length", "0.06", "--fade-out", "0.02" }, { 0.0, 0.0, 0.06, 0.02 } },
    };
    return cases;
}

// The response files of a case, made from seeded rooms (a different one
// per channel) in sox's format of the case; each file's path. Beside a W64
// file, a WAV of the same samples: the reference is converted from that
// (sox reads its own W64 of floats 1.25 times too loud).
struct ResponseFiles
{
    std::vector<std::string> imported;
    std::vector<std::string> referenced;
};

ResponseFiles makeResponses (const RenderCase& c, const std::string& folder)
{
    ResponseFiles files;
    for (int32_t f = 0; f < (c.pair ? 2 : 1); ++f)
    {
        host::Channels channels;
        for (int32_t k = 0; k < c.channels; ++k)
            channels.push_back (roomResponse (static_cast<uint32_t> (100 + 10 * f + k), c.fileRateHz, responseSeconds,
                12 + 7 * (2 * f + k), k % 2 == 0 ? 0.8 : -0.7));
        const std::string base = folder + "/base" + std::to_string (f) + ".wav";
        host::writeWaveFile (base, channels, c.fileRateHz, host::SampleFormat::float64);
        files.imported.push_back (folder + "/response" + std::to_string (f) + c.extension);
        sox ("-D " + base + " " + c.format + " " + files.imported.back (), folder);
        files.referenced.push_back (files.imported.back ());
        if (std::string (c.extension) == ".w64")
        {
            std::string twinFormat = c.format;
            twinFormat.replace (twinFormat.find ("-t w64"), 6, "-t wav");
            files.referenced.back () = folder + "/twin" + std::to_string (f) + ".wav";
            sox ("-D " + base + " " + twinFormat + " " + files.referenced.back (), folder);
        }
    }
    return files;
}

struct RenderVerdict
{
    std::string name;
    host::Comparison comparison;
    std::string fault; // what kept the comparison from being made
    int64_t firstLeftSample = -1;
    double predelayMs = 0.0;
};

int64_t firstAudible (const std::vector<double>& channel, double peak)
{
    for (size_t i = 0; i < channel.size (); ++i)
        if (std::abs (channel[i]) > 1e-6 * peak)
            return static_cast<int64_t> (i);
    return -1;
}

RenderVerdict renderCase (const RenderCase& c, int32_t rate, const std::string& folder)
{
    RenderVerdict verdict;
    verdict.name = std::string (c.name) + " at " + std::to_string (rate) + " Hz";
    verdict.predelayMs = c.shaping.predelayMs;
    std::filesystem::create_directories (folder);
    const ResponseFiles files = makeResponses (c, folder);

    // An impulse on the left input, then one on the right.
    const auto spacing = static_cast<size_t> (impulseSpacingSeconds * rate);
    host::Channels input (2, std::vector<double> (2 * spacing, 0.0));
    input[0][0] = 1.0;
    input[1][spacing] = 1.0;
    host::writeWaveFile (folder + "/input.wav", input, rate, host::SampleFormat::float32);
    std::vector<std::string> arguments { "--plugin", plugin_testing::builtModulePath (), "--in", folder + "/input.wav", "--tail",
        "0", "--no-normalise", "--quiet" };
    for (const std::string& file : files.imported)
        arguments.insert (arguments.end (), { "--ir", file });
    arguments.insert (arguments.end (), c.options.begin (), c.options.end ());
    arguments.push_back (folder + "/out.wav");
    const RunResult run = runProgram (ZORVAN_RENDER_PATH, arguments, folder, "render");
    if (run.exitCode != 0)
    {
        verdict.fault = "zorvan-render exited with " + std::to_string (run.exitCode) + ": " + run.err;
        return verdict;
    }
    const host::WaveAudio rendered = host::readWaveFile (folder + "/out.wav");

    // The reference: each file's channels converted and shaped, on the paths they play.
    std::vector<host::Channels> kernels;
    for (size_t f = 0; f < files.referenced.size (); ++f)
    {
        host::Channels converted
            = convertedBySox (files.referenced[f], c.fileRateHz, c.pcmBits, rate, folder, "file" + std::to_string (f));
        for (std::vector<double>& channel : converted)
            channel = shaped (channel, c.shaping, rate, host::pluginConversionLeadIn (c.fileRateHz, rate));
        kernels.push_back (std::move (converted));
    }
    if (kernels.front ().size () != static_cast<size_t> (c.channels))
    {
        verdict.fault = "sox's conversion has the wrong channels";
        return verdict;
    }
    const host::Channels& k = kernels.front ();
    const std::vector<double>* paths[2][2] = {};
    if (c.pair)
    {
        paths[0][0] = &kernels[0][0], paths[0][1] = &kernels[0][1], paths[1][0] = &kernels[1][0], paths[1][1] = &kernels[1][1];
    }
    else if (c.channels == 4)
    {
        paths[0][0] = &k[0], paths[0][1] = &k[1], paths[1][0] = &k[2], paths[1][1] = &k[3];
    }
    else
    {
        paths[0][0] = &k[0];
        paths[1][1] = &k[c.channels == 2 ? 1 : 0];
    }
    host::Channels reference = directConvolution (input, paths, input[0].size ());
    for (size_t o = 0; o < 2; ++o)
        for (size_t n = 0; n < input[o].size (); ++n)
            reference[o][n] += c.dryGain * input[o][n];
    if (rendered.channels.size () != 2 || rendered.frames () != static_cast<int64_t> (input[0].size ()))
    {
        verdict.fault = "the render has " + std::to_string (rendered.channels.size ()) + " channels of "
            + std::to_string (rendered.frames ()) + " frames";
        return verdict;
    }
    verdict.comparison = host::compare (
        rendered.channels, reference, static_cast<int64_t> (input[0].size ()), host::comparedCutoff (rate, c.fileRateHz));
    double peak = 0.0;
    for (const double sample : rendered.channels[0])
        peak = std::max (peak, std::abs (sample));
    verdict.firstLeftSample = firstAudible (rendered.channels[0], peak);
    return verdict;
}

// Every case at every host rate (one thread per rate: each render is a
// process of its own).
TEST (ImportRender, EveryLayoutFormatAndOptionPlaysAsSoxsConversionOfTheFileConvolves)
{
    const testing_support::TempFolder work;
    const std::vector<int32_t> rates = hostRates ();
    std::vector<std::vector<RenderVerdict>> verdicts (rates.size ());
    std::vector<std::thread> threads;
    for (size_t r = 0; r < rates.size (); ++r)
        threads.emplace_back (
            [&, r]
            {
                const int32_t rate = rates[r];
                for (size_t i = 0; i < renderCases ().size (); ++i)
                    if (!(underSanitizer && renderCases ()[i].shapes ()))
                        verdicts[r].push_back (
                            renderCase (renderCases ()[i], rate, work.file (std::to_string (rate) + "-" + std::to_string (i))));
            });
    for (std::thread& thread : threads)
        thread.join ();

    for (size_t r = 0; r < rates.size (); ++r)
        for (size_t i = 0; i < verdicts[r].size (); ++i)
        {
            const RenderVerdict& verdict = verdicts[r][i];
            SCOPED_TRACE (verdict.name);
            EXPECT_EQ (verdict.fault, "");
            EXPECT_TRUE (verdict.comparison.passes ())
                << "error " << verdict.comparison.error << ", limit " << verdict.comparison.limit;
            std::printf (
                "case=%s error=%.3g limit=%.3g\n", verdict.name.c_str (), verdict.comparison.error, verdict.comparison.limit);
            // The pre-delay: 20 ms are 960 samples at 48 kHz, before the file's own 12 silent ones.
            if (verdict.predelayMs == 20.0 && rates[r] == 48000)
            {
                EXPECT_EQ (verdict.firstLeftSample, 960 + 12);
            }
        }
}

// By default the gain makes -18 dBFS RMS pink noise come out within 1 dB
// of the input's loudness, its peak below -1 dBFS, for a response peaking
// at 0 dBFS as for one at -30 dBFS; the gain is printed.
TEST (ImportRender, PinkNoiseKeepsItsLoudnessWithinOneDecibelWhateverTheFilesLevel)
{
    if (underSanitizer)
        GTEST_SKIP () << "the level rule is checked in the release build";
    const testing_support::TempFolder work;
    constexpr int32_t rate = 48000;
    const host::Channels noise = pinkNoise (work.path (), rate, 2.0);
    host::writeWaveFile (work.file ("noise.wav"), noise, rate, host::SampleFormat::float32);
    const double inputDb = rmsDb (noise, 0);
    // A hall of 0.4 s, its peak at 0 dBFS exactly, darker on the right.
    host::Channels hall { roomResponse (21, rate, 0.4, 30, 1.0, 0.12), roomResponse (22, rate, 0.4, 41, -1.0, 0.09) };
    for (double& sample : hall[1])
        sample *= 0.7;
    hall[1][41] = -1.0;
    std::vector<double> gains;
    for (const double fileDb : { 0.0, -30.0 })
    {
        SCOPED_TRACE (fileDb);
        host::Channels scaled = hall;
        for (std::vector<double>& channel : scaled)
            for (double& sample : channel)
                sample *= std::pow (10.0, fileDb / 20.0);
        const std::string response = work.file ("hall" + std::to_string (static_cast<int> (-fileDb)) + ".wav");
        host::writeWaveFile (response, scaled, rate, host::SampleFormat::float32);
        const RunResult run = runProgram (ZORVAN_RENDER_PATH,
            { "--plugin", plugin_testing::builtModulePath (), "--ir", response, "--in", work.file ("noise.wav"), "--quiet",
                work.file ("out.wav") },
            work.path (), "render");
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const size_t gainAt = run.out.find ("level: gain ");
        ASSERT_NE (gainAt, std::string::npos) << run.out;
        gains.push_back (std::stod (run.out.substr (gainAt + 12)));
        const host::Channels output = host::readWaveFile (work.file ("out.wav")).channels;
        // Past the response's length: the steady state.
        const double outputDb = rmsDb (output, static_cast<size_t> (0.4 * rate));
        std::printf ("file peaking at %g dBFS: gain %+.1f dB, pink noise at %.2f dBFS RMS out at %.2f dBFS RMS, peak %.2f dBFS\n",
            fileDb, gains.back (), inputDb, outputDb, peakDb (output));
        EXPECT_NEAR (outputDb, inputDb, 1.0);
        EXPECT_LT (peakDb (output), -1.0);
    }
    EXPECT_NEAR (gains[1] - gains[0], 30.0, 0.1); // printed to a tenth of a dB
}

// A render with --ir writes nothing into the module's library; a bad
// response is refused with the import's own message.
TEST (ImportRender, TheModulesLibraryIsNotWrittenAndABadResponseIsRefusedAsTheImportRefusesIt)
{
    const testing_support::TempFolder work;
    const std::string moduleFolder = std::filesystem::path (plugin_testing::builtModulePath ()).parent_path ().string ();
    const auto libraryFiles = [&]
    {
        std::map<std::string, std::string> files = folderFiles (moduleFolder + "/Zorvan");
        files["ZORVAN2.XML"] = readText (moduleFolder + "/ZORVAN2.XML");
        return files;
    };
    const std::map<std::string, std::string> before = libraryFiles ();
    host::writeWaveFile (work.file ("ir.wav"), { roomResponse (31, 48000, 0.05, 0, 0.9) }, 48000, host::SampleFormat::float32);
    const RunResult good = runProgram (ZORVAN_RENDER_PATH,
        { "--plugin", plugin_testing::builtModulePath (), "--ir", work.file ("ir.wav"), "--signal", "impulse", "--seconds", "0.1",
            "--quiet", work.file ("out.wav") },
        work.path (), "good", { "TMPDIR=" + work.path () });
    EXPECT_EQ (good.exitCode, 0) << good.err;
    work.writeFile ("bad.wav", "not a sound file at all");
    const RunResult bad = runProgram (ZORVAN_RENDER_PATH,
        { "--plugin", plugin_testing::builtModulePath (), "--ir", work.file ("bad.wav"), "--signal", "impulse", "--quiet",
            work.file ("out.wav") },
        work.path (), "bad", { "TMPDIR=" + work.path () });
    EXPECT_EQ (bad.exitCode, 3);
    EXPECT_NE (bad.err.find ("bad.wav: not a sound file"), std::string::npos) << bad.err;
    EXPECT_TRUE (libraryFiles () == before);
    // Nothing of the temporary libraries is left either.
    for (const auto& entry : std::filesystem::directory_iterator (work.path ()))
        EXPECT_FALSE (entry.path ().filename ().string ().starts_with ("zorvan-ir-")) << entry.path ();
}

} // namespace import_render_test
