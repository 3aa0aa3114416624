/*
 * Runs the render tool on the probe plug-in and judges it from outside, by its exit code, its
 * printed text and the files it leaves. The fixture supplies a temporary folder, puts the probe in
 * front of the arguments and keeps the last generated noise for comparison with the output. The
 * probe delays its input by five samples and multiplies it by twice its gain, which starts at
 * 0.25, so expected samples can be worked out exactly. Failures are told apart by exit code: 1 for
 * options, 2 for the module, 3 for the input file and 4 for the output. Where block sizes matter,
 * the probe's own record of its calls is read as well.
 */
#include "tests/tools/host/HostTestSupport.h"

#include "tests/support/TempFolder.h"

#include <cmath>
#include <gtest/gtest.h>
#include <cstdio>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace render_tool_test
{

using host_test_support::FloatWave;
using host_test_support::probePath;
using host_test_support::readFloatWave;
using host_test_support::RunResult;
using host_test_support::WaveLayout;

// A stat that fails for whatever reason counts as no file.
bool fileExists (const std::string& path)
{
    struct stat status {};
    return ::stat (path.c_str(), &status) == 0;
}

// The framework builds a new fixture for each test, so neither the folder nor the noise carries
// over from one test to the next.
class RenderTool : public testing::Test
{
protected:
    // The plug-in goes in front, which keeps the output file last where the callers put it. A test
    // that needs another module calls runRender itself.
    RunResult render (std::vector<std::string> arguments, const std::vector<std::string>& environment = {})
    {
        arguments.insert (arguments.begin(), { "--plugin", probePath() });
        return host_test_support::runRender (folder.path(), arguments, environment);
    }

    // Stereo float noise of the test's own generator (values exact in float).
    std::string writeNoise (const std::string& name, size_t frames, uint32_t seed)
    {
        std::vector<float> samples (frames * 2);
        uint32_t state = seed;
        for (float& sample : samples)
        {
            // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each platform
            // for a given seed.
            state = state * 1664525u + 1013904223u;
            // The shift leaves 24 bits, and subtracting 2^23 centres them on zero. Division by
            // 2^24 then gives -0.5 up to just under 0.5; a state of 0, for instance, becomes -0.5.
            // A float holds 24 significant bits, so nothing is rounded and tests may compare with
            // equality.
            sample = static_cast<float> (static_cast<int32_t> (state >> 8) - (1 << 23)) / 16777216.0f;
        }
        // Each call replaces the kept samples, so a test must compare against the file it wrote
        // last.
        input = samples;
        WaveLayout layout;
        // Tag 3 is the WAVE format's floating point, as opposed to 1 for integer samples.
        layout.formatTag = 3;
        layout.bits = 32;
        host_test_support::writeBytes (folder.file (name), host_test_support::waveBytes (layout, host_test_support::floatSamples (samples)));
        return folder.file (name);
    }

    testing_support::TempFolder folder;
    std::vector<float> input; // interleaved, of the last writeNoise
};

TEST_F (RenderTool, AnImpulseComesOutAtHalfGainAtTheLatencyWhenRawAndAtZeroWhenAligned)
{
    for (const bool raw : { true, false })
    {
        SCOPED_TRACE (raw ? "raw" : "aligned");
        std::vector<std::string> arguments { "--signal", "impulse", "--seconds", "0.1", folder.file ("out.wav") };
        // Added at the front so that the output file stays the last argument.
        if (raw)
            arguments.insert (arguments.begin(), "--raw");
        const RunResult run = render (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const FloatWave out = readFloatWave (folder.file ("out.wav"));
        ASSERT_EQ (out.channels, 2);
        // 0.1 s at 48000 frames a second. The length is the same in both modes, although the
        // aligned one drops the first five frames: the tool renders on to make up for them.
        ASSERT_EQ (out.frames(), 4800u);
        // Raw output keeps the plug-in's delay of five samples, aligned output has it removed.
        const size_t peak = raw ? 5 : 0;
        // The fatal form of the check ends the test at the first wrong sample, where the other
        // could print thousands of failures.
        for (size_t frame = 0; frame < out.frames(); ++frame)
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (out.at (frame, c), frame == peak ? 0.5f : 0.0f) << frame;
    }
}

TEST_F (RenderTool, NoiseComesOutAtExactlyHalfAndTheDoubleFormAgreesWithinFloatRounding)
{
    const std::string in = writeNoise ("noise.wav", 3000, 7);
    // Without a tail the output is as long as the input, which the size checks below depend on.
    ASSERT_EQ (render ({ "--tail", "0", "--in", in, folder.file ("float.wav") }).exitCode, 0);
    ASSERT_EQ (render ({ "--tail", "0", "--in", in, "--double", folder.file ("double.wav") }).exitCode, 0);
    const FloatWave single = readFloatWave (folder.file ("float.wav"));
    const FloatWave twice = readFloatWave (folder.file ("double.wav"));
    ASSERT_EQ (single.samples.size(), input.size());
    ASSERT_EQ (twice.samples.size(), input.size());
    for (size_t i = 0; i < input.size(); ++i)
    {
        // Halving a float just lowers its exponent, so equality is the right test here.
        ASSERT_EQ (single.samples[i], 0.5f * input[i]) << i;
        // The tolerance scales with the sample, so where the float output is zero the double form
        // must give exactly zero.
        ASSERT_NEAR (twice.samples[i], single.samples[i], 1e-7f * std::fabs (single.samples[i])) << i;
    }
}

// The probe writes its calls to a file; returns the frames of its process calls.
std::vector<int32_t> processFrames (const std::string& recordPath)
{
    std::vector<int32_t> frames;
    std::istringstream lines (host_test_support::readText (recordPath));
    std::string line;
    while (std::getline (lines, line))
    {
        // Fields are separated by blanks and read in a fixed order, with the frame count seventh.
        // Anything after it on the line is ignored.
        std::istringstream fields (line);
        int kind = 0, opcode = 0, index = 0, frameCount = 0;
        long long value = 0;
        double opt = 0;
        fields >> kind >> opcode >> index >> value >> opt >> frameCount;
        // Rows of other kinds, such as dispatcher calls, are skipped. An empty record gives an
        // empty list, which the caller notices because its total stays 0.
        if (kind == static_cast<int> (probe::CallKind::processReplacing))
            frames.push_back (frameCount);
    }
    return frames;
}

TEST_F (RenderTool, EveryBlockPatternGivesTheSameBitsWithinItsLargestBlock)
{
    const std::string in = writeNoise ("noise.wav", 20000, 11);
    // Rendered at the tool's default block size, this is the reference for the runs below.
    ASSERT_EQ (render ({ "--tail", "0", "--in", in, folder.file ("fixed.wav") }).exitCode, 0);
    const FloatWave fixed = readFloatWave (folder.file ("fixed.wav"));
    ASSERT_EQ (fixed.frames(), 20000u);

    // Besides the random sizes, the cases take both ends of the accepted range. With blocks of 1
    // the five-sample delay spans several calls; with blocks of 8192 the 20005 frames need at
    // least three.
    const struct
    {
        std::vector<std::string> options;
        int32_t largest;
    } cases[] {
        { { "--vary-blocks", "5", "--block", "300" }, 300 },
        { { "--block", "1" }, 1 },
        { { "--block", "8192" }, 8192 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.options[0] + " " + c.options[1]);
        // One record per case, so the frames of one run cannot be counted into another's.
        const std::string record = folder.file ("record-" + c.options[1] + ".txt");
        std::vector<std::string> arguments = c.options;
        arguments.insert (arguments.end (), { "--tail", "0", "--in", in, folder.file ("varied.wav") });
        // The record's path travels in the environment because the probe runs inside the tool and
        // sees none of its arguments.
        const RunResult run = render (arguments, { std::string (probe::recordFileVariable) + "=" + record });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        // The comparison is exact: block boundaries must leave no trace in the output.
        EXPECT_EQ (readFloatWave (folder.file ("varied.wav")).samples, fixed.samples);

        const std::vector<int32_t> frames = processFrames (record);
        int64_t total = 0;
        for (const int32_t count : frames)
        {
            // Empty blocks are ruled out too.
            ASSERT_GE (count, 1);
            ASSERT_LE (count, c.largest);
            total += count;
        }
        EXPECT_EQ (total, 20000 + probe::latencySamples); // the latency rendered on and dropped
        if (c.options[0] == "--vary-blocks")
        {
            // Blocks of a constant 300 would pass the checks above, so this one proves that the
            // sizes do vary. 20005 frames in blocks of at most 300 make no fewer than 67 blocks.
            EXPECT_GT (std::set<int32_t> (frames.begin(), frames.end()).size(), 10u);
        }
    }
}

TEST_F (RenderTool, ASavedChunkRestoredInANewProcessGivesTheSameBits)
{
    const std::string in = writeNoise ("noise.wav", 2000, 3);
    // Sets the gain away from its starting value, so that a chunk which is ignored on loading
    // cannot go unnoticed.
    ASSERT_EQ (render ({ "--tail", "0", "--in", in, "--param", "0=0.75", "--save-chunk", folder.file ("state.chunk"),
                           folder.file ("first.wav") })
                   .exitCode,
        0);
    // The file holds the plug-in's bytes as they are, with nothing added by the tool.
    EXPECT_EQ (folder.readFile ("state.chunk"), "gain=0.75");
    // No parameter is given this time, so the gain can come from the chunk alone.
    ASSERT_EQ (
        render ({ "--tail", "0", "--in", in, "--chunk", folder.file ("state.chunk"), folder.file ("second.wav") }).exitCode, 0);
    const FloatWave first = readFloatWave (folder.file ("first.wav"));
    ASSERT_EQ (first.samples.size(), input.size());
    // One sample confirms that the parameter took effect in the first run: twice 0.75 is 1.5,
    // against 0.5 at the starting gain. If both runs had ignored their options, the files would
    // still be equal.
    EXPECT_EQ (first.samples[100], 1.5f * input[100]);
    EXPECT_EQ (readFloatWave (folder.file ("second.wav")).samples, first.samples);
}

// Inputs of each sample format come out as half the value the file holds.
TEST_F (RenderTool, SixteenAndTwentyFourBitFloatAndMonoInputsAreReadAtTheirValue)
{
    // Integer samples are scaled by 2^15 or 2^23, so the most negative one is exactly -1 and the
    // most positive falls a step short of 1. The mono case expects its single channel on both
    // sides, and the float case holds 1.5 to show that values above full scale are passed on
    // unclipped.
    const struct
    {
        const char* name;
        WaveLayout layout;
        std::vector<uint8_t> data;
        std::vector<float> left, right; // the values the file holds, per frame
    } cases[] {
        { "s16", { 1, 2, 44100, 16 }, { 0x00, 0x40, 0x00, 0xC0, 0xFF, 0x7F, 0x00, 0x80 }, { 0.5f, 32767.0f / 32768.0f }, { -0.5f, -1.0f } },
        { "s24", { 1, 2, 44100, 24 }, { 0x00, 0x00, 0x40, 0x01, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00 },
          { 0.5f, -1.0f / 8388608.0f }, { -8388607.0f / 8388608.0f, 0.0f } },
        { "f32", { 3, 2, 96000, 32 }, host_test_support::floatSamples ({ 0.25f, -0.75f, 0.125f, 1.5f }), { 0.25f, 0.125f }, { -0.75f, 1.5f } },
        { "mono", { 1, 1, 22050, 16 }, { 0x00, 0x20, 0x00, 0xE0 }, { 0.25f, -0.25f }, { 0.25f, -0.25f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        host_test_support::writeBytes (folder.file ("in.wav"), host_test_support::waveBytes (c.layout, c.data));
        const RunResult run = render ({ "--tail", "0", "--in", folder.file ("in.wav"), folder.file ("out.wav") });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const FloatWave out = readFloatWave (folder.file ("out.wav"));
        // No rate is given to the tool, so it has to take the file's own and write it to the
        // output.
        EXPECT_EQ (out.sampleRate, static_cast<int> (c.layout.sampleRate));
        ASSERT_EQ (out.frames(), c.left.size());
        for (size_t frame = 0; frame < c.left.size(); ++frame)
        {
            EXPECT_EQ (out.at (frame, 0), 0.5f * c.left[frame]) << frame;
            EXPECT_EQ (out.at (frame, 1), 0.5f * c.right[frame]) << frame;
        }
    }
}

// A bad input file ends the run with exit code 3, the file and the cause,
// and leaves no output behind.
TEST_F (RenderTool, BadInputFilesAreRefusedNamingFileAndCause)
{
    // The plain layout is the base, and each of the others changes a single field, so a refusal
    // can be put down to that field.
    WaveLayout stereo16;
    WaveLayout fiveChannels;
    fiveChannels.channels = 5;
    WaveLayout threeChannels;
    threeChannels.channels = 3;
    WaveLayout zeroChannels;
    zeroChannels.channels = 0;
    WaveLayout unknownTag;
    unknownTag.formatTag = 2;
    WaveLayout pastTheEnd;
    // The header announces 4000 bytes of data where 40 follow.
    pastTheEnd.dataSizeOverride = 4000;
    const std::vector<uint8_t> frames (40, 0);
    std::vector<uint8_t> truncated = host_test_support::waveBytes (stereo16, frames);
    // Cut within the header, which takes 44 bytes in a plain WAVE file.
    truncated.resize (30);
    // The 50 and 30 bytes of data make five whole frames of five and of three 16-bit channels, so
    // these files are refused for their channels and not for a broken frame.
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* cause;
    } cases[] {
        { "truncated", truncated, "truncated" },
        { "zero-channels", host_test_support::waveBytes (zeroChannels, {}), "zero channels" },
        { "past-the-end", host_test_support::waveBytes (pastTheEnd, frames), "past the end" },
        { "unknown-tag", host_test_support::waveBytes (unknownTag, frames), "unknown format tag 0x0002" },
        { "five-channels", host_test_support::waveBytes (fiveChannels, std::vector<uint8_t> (50, 0)), "5 channels" },
        { "three-channels", host_test_support::waveBytes (threeChannels, std::vector<uint8_t> (30, 0)),
          "3 channels, more than the plug-in's 2 inputs" },
        { "not-a-wave", std::vector<uint8_t> (100, 'x'), "not a RIFF WAVE file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::string path = folder.file (std::string (c.name) + ".wav");
        host_test_support::writeBytes (path, c.bytes);
        const RunResult run = render ({ "--tail", "0", "--in", path, folder.file ("out.wav") });
        EXPECT_EQ (run.exitCode, 3);
        EXPECT_NE (run.err.find (path), std::string::npos) << run.err;
        EXPECT_NE (run.err.find (c.cause), std::string::npos) << run.err;
        // No earlier step of the test writes this file, so if it exists, a refused run has left
        // it.
        EXPECT_FALSE (fileExists (folder.file ("out.wav")));
    }
    const RunResult missing = render ({ "--tail", "0", "--in", folder.file ("missing.wav"), folder.file ("out.wav") });
    EXPECT_EQ (missing.exitCode, 3);
    EXPECT_NE (missing.err.find ("missing.wav: cannot open"), std::string::npos) << missing.err;
}

TEST_F (RenderTool, BadModulesEndWithExitCodeTwoAndTheReason)
{
    folder.writeFile ("text.so", "not a library\n");
    // The same faults as in the host's own tests, seen here through the tool: each must become
    // exit code 2 and a message that starts with the module's path.
    const struct
    {
        std::string module;
        const char* reason;
    } cases[] {
        { folder.file ("missing.so"), "no such file" },
        { folder.file ("text.so"), "not a loadable module" },
        { probePath ("no-entry"), "no entry point" },
        { probePath ("null-effect"), "the entry returned no effect" },
        { probePath ("bad-magic"), "bad magic number" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.module);
        // Calls runRender directly, since the fixture's render would name the probe as the
        // plug-in.
        const RunResult run = host_test_support::runRender (
            folder.path(), { "--plugin", c.module, "--signal", "impulse", "--seconds", "0.01", folder.file ("out.wav") });
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_NE (run.err.find (c.module + ": " + c.reason), std::string::npos) << run.err;
        EXPECT_FALSE (fileExists (folder.file ("out.wav")));
    }
}

TEST_F (RenderTool, OptionsOutOfRangeEndWithExitCodeOneNamingTheOption)
{
    // Each pair is one option with one bad value. Some are wrong only in context: the probe has a
    // single parameter, so there is no number 7, and a sine at 30000 Hz lies above half the rate
    // of 48000. 8193 is one more than the largest block accepted.
    const std::vector<std::vector<std::string>> cases {
        { "--block", "0" },        { "--block", "8193" },    { "--rate", "10" },          { "--param", "0=1.5" },
        { "--param", "7=0.5" },    { "--level", "5" },       { "--format", "s8" },        { "--tail", "soon" },
        { "--seconds", "0" },      { "--program", "-1" },    { "--signal", "sine:30000" }, { "--signal", "square" },
        { "--vary-blocks", "-1" }, { "--unknown", "1" },
    };
    for (const std::vector<std::string>& options : cases)
    {
        SCOPED_TRACE (options[0] + " " + options[1]);
        std::vector<std::string> arguments = options;
        // The rest of the command line must be valid, or the error could be about something else.
        // The valid signal is left out when the signal itself is on trial.
        if (options[0] != "--signal")
            arguments.insert (arguments.end(), { "--signal", "impulse" });
        arguments.insert (arguments.end(), { "--seconds", "0.01" });
        // Takes off the pair just added, so that the bad length is the only one given.
        if (options[0] == "--seconds")
            arguments.resize (arguments.size() - 2);
        arguments.push_back (folder.file ("out.wav"));
        const RunResult run = render (arguments);
        EXPECT_EQ (run.exitCode, 1);
        // The exit code is the same for all these cases, so the option's name in the message shows
        // that the right one was refused.
        EXPECT_NE (run.err.find (options[0]), std::string::npos) << run.err;
        EXPECT_FALSE (fileExists (folder.file ("out.wav")));
    }
    EXPECT_EQ (render ({ "--signal", "impulse" }).exitCode, 1); // no output file
}

TEST_F (RenderTool, AnOutputThatCannotBeWrittenEndsWithExitCodeFour)
{
    // The folder in the path does not exist, and the tool is expected to report that and not
    // create it.
    const RunResult run = render ({ "--signal", "impulse", "--seconds", "0.01", folder.file ("no-such-folder/out.wav") });
    EXPECT_EQ (run.exitCode, 4);
    EXPECT_NE (run.err.find ("no-such-folder/out.wav"), std::string::npos) << run.err;
}

// The lines of text that read as a progress report of a render of total seconds.
int progressLines (const std::string& text, double total)
{
    // A line such as "12.0 of 60.0 s, 85.3x real time" counts when the total is 60. All four
    // fields must be read, the total must match, the time done must not exceed it and the speed
    // must be positive.
    int count = 0;
    std::istringstream lines (text);
    std::string line;
    while (std::getline (lines, line))
    {
        double done = 0, of = 0, factor = 0;
        // Room for the 15 characters that the format allows and the terminator.
        char tail[16] {};
        if (std::sscanf (line.c_str(), "%lf of %lf s, %lfx real %15s", &done, &of, &factor, tail) == 4
            && of == total && done <= total && factor > 0 && std::string (tail) == "time")
            ++count;
    }
    return count;
}

TEST_F (RenderTool, ProgressShowsForLongRendersOnlyAndTheFiguresParse)
{
    const RunResult longRun = render ({ "--signal", "noise", "--seconds", "60", "--rate", "8000", folder.file ("long.wav") });
    ASSERT_EQ (longRun.exitCode, 0) << longRun.err;
    EXPECT_GE (progressLines (longRun.err, 60.0), 1) << longRun.err;
    // The last report must reach the full length, not stop at the one before.
    EXPECT_NE (longRun.err.find ("60.0 of 60.0 s"), std::string::npos) << longRun.err;

    const RunResult quiet = render ({ "--signal", "noise", "--seconds", "60", "--rate", "8000", "--quiet", folder.file ("quiet.wav") });
    ASSERT_EQ (quiet.exitCode, 0);
    EXPECT_EQ (quiet.err, "");
    // Short runs stay silent without being told to. Progress goes to the error stream, so the
    // figures checked below are still printed on the other.
    const RunResult shortRun = render ({ "--signal", "noise", "--seconds", "1", folder.file ("short.wav") });
    ASSERT_EQ (shortRun.exitCode, 0);
    EXPECT_EQ (shortRun.err, "");

    // Found by its key, so lines added before it do not matter.
    const size_t cpuLine = shortRun.out.find ("cpu_per_audio_second=");
    ASSERT_NE (cpuLine, std::string::npos) << shortRun.out;
    // Starts at -1, a value the checks below would refuse.
    double all = -1, audioThread = -1, factor = -1;
    ASSERT_EQ (std::sscanf (shortRun.out.c_str() + cpuLine, "cpu_per_audio_second=%lf audio_thread=%lf realtime_factor=%lf",
                            &all, &audioThread, &factor),
               3)
        << shortRun.out;
    EXPECT_GE (audioThread, 0.0);
    EXPECT_GE (all, audioThread); // all threads, then the audio thread alone
    EXPECT_GT (factor, 0.0);
    // The tail the plug-in declares, though a signal renders none after it.
    const std::string lines[] = { "name: Probe\n", "vendor: Zorvan tests\n", "unique id: ZPrb\n", "inputs: 2\n", "outputs: 2\n",
                                  "parameters: 1\n", "latency: 5 samples (0.104 ms)\n",
                                  "tail: " + std::to_string (probe::tailSamples) + " samples",
                                  "rendered after the input: 0 samples" };
    // The latency is 5 / 48000 s, or 0.10417 ms, printed with three decimals. Most of the lines
    // include their newline, so that a count of 2 cannot match the start of a longer number.
    for (const std::string& line : lines)
        EXPECT_NE (shortRun.out.find (line), std::string::npos) << line << "\n" << shortRun.out;
}

// By default an input file is followed by the plug-in's tail (so that a
// reverberation ends in the output) and a signal by nothing (its seconds
// are its whole length).
TEST_F (RenderTool, TheTailAddsSilenceOfTheGivenLengthOrThePlugInsOwn)
{
    const std::string in = writeNoise ("noise.wav", 4800, 3);
    // The input is 4800 frames in each case, whether 0.1 s of signal or the noise file, so what
    // exceeds that is tail: 0.02 s gives 960 frames and 5760 in total.
    const struct
    {
        std::vector<std::string> options;
        size_t frames;
    } cases[] {
        { { "--signal", "impulse", "--seconds", "0.1", "--tail", "0.02" }, 4800 + 960 },
        { { "--signal", "impulse", "--seconds", "0.1", "--tail", "auto" }, 4800 + probe::tailSamples },
        { { "--signal", "impulse", "--seconds", "0.1" }, 4800 },
        { { "--in", in }, 4800 + probe::tailSamples },
        { { "--in", in, "--tail", "0" }, 4800 },
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> arguments = c.options;
        arguments.push_back (folder.file ("out.wav"));
        // The output file is last, so this shows the value of the case's final option.
        SCOPED_TRACE (arguments[arguments.size () - 2]);
        const RunResult run = render (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (readFloatWave (folder.file ("out.wav")).frames (), c.frames);
        EXPECT_NE (run.out.find ("rendered after the input: " + std::to_string (c.frames - 4800) + " samples"), std::string::npos)
            << run.out;
    }
}

// Integer output formats count the samples they cannot hold: the probe
// halves a float input holding values beyond 2.
TEST_F (RenderTool, IntegerFormatsCountTheSamplesBeyondFullScaleOnTheLastLine)
{
    // Halved, the mono samples become 1.5, -1.25, 0.5, 1.0 and -2.0. Three lie beyond full scale
    // and appear on both output channels, hence 6. The exact 1.0 is not counted.
    host_test_support::writeBytes (folder.file ("loud.wav"),
                                   host_test_support::waveBytes ({ 3, 1, 48000, 32 },
                                                                 host_test_support::floatSamples ({ 3.0f, -2.5f, 1.0f, 2.0f, -4.0f })));
    const struct
    {
        const char* format;
        const char* lastLine; // "" for none
    } cases[] { { "s16", "clipped: 6 samples beyond full scale" }, { "s24", "clipped: 6 samples beyond full scale" },
                { "f32", "" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.format);
        const RunResult run
            = render ({ "--tail", "0", "--in", folder.file ("loud.wav"), "--format", c.format, folder.file ("out.wav") });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        // Dropping the final newline makes the search below find the break in front of the last
        // line and not the one after it.
        const std::string out = run.out.substr (0, run.out.size() - 1);
        // If the text is a single line, rfind gives npos, and adding 1 wraps to 0, so the whole
        // text is taken.
        const std::string last = out.substr (out.rfind ('\n') + 1);
        // The float format can hold these values, so there the word must be absent from the entire
        // output, not just from its last line.
        if (*c.lastLine != 0)
            EXPECT_EQ (last.rfind (c.lastLine, 0), 0u) << run.out;
        else
            EXPECT_EQ (run.out.find ("clipped"), std::string::npos) << run.out;
    }
}

} // namespace render_tool_test
