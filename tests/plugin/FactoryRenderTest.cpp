// The factory library as shipped, rendered by zorvan-render through the
// built module beside it (build/<preset>/plugin/): each program gives its
// vector back, convolves as a direct convolution does, follows host
// parameter 0 and a saved chunk, and plays at another host rate; a broken
// copy of the library passes audio untouched and says that no program was
// loaded.
#include "tests/plugin/PluginTestSupport.h"

#include "tools/host/TestSignal.h"

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

namespace factory_render_test
{

using plugin_testing::peak;

struct RenderRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// zorvan-render with arguments; FFTW's first plans (no wisdom measured in the
// background), so that the bits do not depend on the machine's load.
RenderRun runRender (const testing_support::TempFolder& folder, const std::string& arguments)
{
    ::setenv ("ZORVAN_FFT_WISDOM", "0", 1);
    const std::string command = std::string ("'") + ZORVAN_RENDER_PATH + "' " + arguments + " > '" + folder.file ("render.out")
                                + "' 2> '" + folder.file ("render.err") + "'";
    const int status = std::system (command.c_str());
    return { WIFEXITED (status) ? WEXITSTATUS (status) : -1, folder.readFile ("render.out"), folder.readFile ("render.err") };
}

std::string quoted (const std::string& path) { return "'" + path + "'"; }

std::string builtFolder() { return std::filesystem::path (plugin_testing::builtModulePath()).parent_path().string(); }

std::string builtModule() { return quoted (plugin_testing::builtModulePath()); }

host::WaveAudio factoryVector (const std::string& name)
{
    return host::readWaveFile (builtFolder() + "/Zorvan/Vectors/" + name);
}

// The largest difference between a rendered channel and the expected one
// (zeros past the end of the shorter).
double largestDeviation (const std::vector<double>& rendered, const std::vector<double>& expected)
{
    double largest = 0.0;
    for (size_t i = 0; i < std::max (rendered.size(), expected.size()); ++i)
        largest = std::max (largest, std::abs ((i < rendered.size() ? rendered[i] : 0.0) - (i < expected.size() ? expected[i] : 0.0)));
    return largest;
}

size_t peakFrame (const std::vector<double>& signal)
{
    size_t frame = 0;
    for (size_t i = 0; i < signal.size(); ++i)
        if (std::abs (signal[i]) > std::abs (signal[frame]))
            frame = i;
    return frame;
}

class FactoryRender : public testing::Test
{
protected:
    // Renders into out.wav and reads it back; fails the test on a non-zero exit.
    host::WaveAudio render (const std::string& arguments, const std::string& output = "out.wav")
    {
        last = runRender (folder, "--plugin " + builtModule() + " --quiet " + arguments + " " + quoted (folder.file (output)));
        EXPECT_EQ (last.exitCode, 0) << arguments << "\n" << last.err;
        return host::readWaveFile (folder.file (output));
    }

    testing_support::TempFolder folder;
    RenderRun last;
};

// Latency 0 declared, and an impulse renders each program's vector back
// from sample 0.
TEST_F (FactoryRender, AnImpulseGivesEachProgramsVectorBackWithItsPeakAtSampleZero)
{
    const struct
    {
        int program;
        const char* vector;
    } cases[] = { { 0, "SmallRoom.wav" }, { 1, "BrightPlate.wav" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.vector);
        const host::WaveAudio vector = factoryVector (c.vector);
        const double seconds = static_cast<double> (vector.frames()) / plugin_testing::testRate + 0.1;
        const host::WaveAudio output =
            render ("--signal impulse --raw --seconds " + std::to_string (seconds) + " --program " + std::to_string (c.program));
        EXPECT_NE (last.out.find ("latency: 0 samples"), std::string::npos) << last.out;
        ASSERT_EQ (output.channels.size(), 2u);
        for (size_t channel = 0; channel < 2; ++channel)
        {
            EXPECT_EQ (peakFrame (output.channels[channel]), 0u) << channel;
            EXPECT_LT (largestDeviation (output.channels[channel], vector.channels[channel]), 1e-6) << channel;
        }
    }
}

// Swaying Room's LFO moves its kernel all through the render; its files are
// mono and the input is fed to both channels, so the two channels render
// the same bits, in fixed and in varying host blocks.
TEST_F (FactoryRender, AMovingKernelRendersTheSameOnBothChannels)
{
    for (const std::string blocks : { "--block 333", "--block 1024 --vary-blocks 5" })
    {
        SCOPED_TRACE (blocks);
        const host::WaveAudio output = render ("--signal noise:2 --seconds 1.5 --program 2 " + blocks);
        ASSERT_EQ (output.channels.size(), 2u);
        EXPECT_GT (peak (output.channels[0]), 0.01);
        EXPECT_TRUE (output.channels[0] == output.channels[1]) << largestDeviation (output.channels[0], output.channels[1]);
    }
}

TEST_F (FactoryRender, NoiseEqualsALongDoubleDirectConvolutionWithTheVector)
{
    const host::WaveAudio output = render ("--signal noise:1 --seconds 3");
    const std::vector<double> input = host::makeSignal (host::parseSignal ("noise:1"), plugin_testing::testRate, 3 * 48000);
    const host::WaveAudio vector = factoryVector ("SmallRoom.wav");
    ASSERT_EQ (output.channels.size(), 2u);
    ASSERT_EQ (output.channels[0].size(), input.size());
    for (size_t channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE (channel);
        const std::vector<double>& ir = vector.channels[channel];
        const std::vector<double>& rendered = output.channels[channel];
        const double tolerance = 1e-6 * peak (rendered);
        // Every frame of the first 20 ms, then every 97th: the whole kernel
        // is summed for each (direct convolution in long double).
        double largest = 0.0;
        for (size_t n = 0; n < input.size(); n += n < 960 ? 1 : 97)
        {
            long double sum = 0.0L;
            for (size_t k = 0; k < ir.size() && k <= n; ++k)
                sum += static_cast<long double> (input[n - k]) * static_cast<long double> (ir[k]);
            largest = std::max (largest, std::abs (rendered[n] - static_cast<double> (sum)));
        }
        EXPECT_LT (largest, tolerance);
    }
}

// A signal at half its level.
std::vector<double> halved (const std::vector<double>& x)
{
    std::vector<double> half;
    for (double sample : x)
        half.push_back (0.5 * sample);
    return half;
}

// Host parameter 0 is the level of the convolved signal: set before the
// render, it is heard from the first sample; the saved chunk holds it, and a
// render restoring that chunk plays at that level too.
TEST_F (FactoryRender, ParameterZeroSetsTheLevelAndTheSavedChunkKeepsIt)
{
    const std::string noise = "--signal noise:1 --seconds 2 ";
    const host::WaveAudio plain = render (noise, "plain.wav");
    const host::WaveAudio changed = render (noise + "--param 0=0.5 --save-chunk " + quoted (folder.file ("state.chunk")), "changed.wav");
    const host::WaveAudio restored = render (noise + "--chunk " + quoted (folder.file ("state.chunk")), "restored.wav");
    ASSERT_EQ (plain.channels.size(), 2u);
    ASSERT_EQ (changed.channels.size(), 2u);
    ASSERT_EQ (restored.channels.size(), 2u);
    for (size_t channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE (channel);
        const double level = peak (plain.channels[channel]);
        ASSERT_GT (level, 0.5);
        const std::vector<double> expected = halved (plain.channels[channel]);
        EXPECT_LT (largestDeviation (changed.channels[channel], expected), 1e-6 * level);
        EXPECT_LT (largestDeviation (restored.channels[channel], expected), 1e-6 * level);
    }
}

// At 44.1 kHz the vectors are converted: the impulse response still lasts
// 0.4 s, its last sample above -80 dB of its peak within 1 % of that.
TEST_F (FactoryRender, AtAnotherHostRateTheImpulseResponseKeepsItsLength)
{
    const host::WaveAudio output = render ("--signal impulse --raw --seconds 0.6 --rate 44100");
    EXPECT_EQ (output.sampleRate, 44100);
    ASSERT_EQ (output.channels.size(), 2u);
    const double largest = std::max (peak (output.channels[0]), peak (output.channels[1]));
    ASSERT_GT (largest, 0.03);
    size_t lastAudible = 0;
    for (size_t i = 0; i < output.channels[0].size(); ++i)
        if (std::max (std::abs (output.channels[0][i]), std::abs (output.channels[1][i])) > 1e-4 * largest)
            lastAudible = i;
    EXPECT_NEAR (static_cast<double> (lastAudible), 0.4 * 44100, 0.01 * 0.4 * 44100);
}

// A state selecting a location that holds no program (--program 7 of a
// library of six) leaves the boot's program playing and selected: the same
// bits as without it, exit code 0, and a saved state that names a program.
TEST_F (FactoryRender, SelectingAnEmptyLocationKeepsTheProgramThatPlays)
{
    const std::string noise = "--signal noise:1 --seconds 0.5 ";
    const host::WaveAudio plain = render (noise, "plain.wav");
    const host::WaveAudio empty = render (noise + "--program 7 --save-chunk " + quoted (folder.file ("state.chunk")), "empty.wav");
    ASSERT_EQ (plain.channels.size(), 2u);
    ASSERT_EQ (empty.channels, plain.channels);
    EXPECT_EQ (folder.readFile ("state.chunk").rfind ("NOCHUNK", 0), std::string::npos);
}

// A copy of the built module and its factory library in a fresh folder.
struct BrokenCopy
{
    BrokenCopy()
    {
        std::filesystem::copy (builtFolder() + "/Zorvan", temp.file ("Zorvan"), std::filesystem::copy_options::recursive);
        std::filesystem::copy_file (builtFolder() + "/ZORVAN2.XML", temp.file ("ZORVAN2.XML"));
        std::filesystem::copy_file (plugin_testing::builtModulePath(), temp.file ("zorvan.so"));
    }
    testing_support::TempFolder temp;
};

// Renders noise through the copy: exit code 5 with its warning, and the
// input on both outputs, untouched.
void expectBypassAndNoProgram (const BrokenCopy& copy)
{
    const RenderRun run = runRender (copy.temp, "--plugin " + quoted (copy.temp.file ("zorvan.so"))
                                                    + " --signal noise:2 --seconds 0.25 --quiet " + quoted (copy.temp.file ("out.wav")));
    EXPECT_EQ (run.exitCode, 5) << run.err;
    EXPECT_NE (run.err.find ("no program was loaded"), std::string::npos) << run.err;
    const std::vector<double> input = host::makeSignal (host::parseSignal ("noise:2"), plugin_testing::testRate, 12000);
    const host::WaveAudio output = host::readWaveFile (copy.temp.file ("out.wav"));
    ASSERT_EQ (output.channels.size(), 2u);
    EXPECT_LT (largestDeviation (output.channels[0], input), 1e-7);
    EXPECT_LT (largestDeviation (output.channels[1], input), 1e-7);
}

TEST (FactoryBadInput, ABrokenLibraryPassesAudioUntouchedAndNoProgramIsReported)
{
    const struct
    {
        const char* what;
        void (*breakIt) (const testing_support::TempFolder&);
    } cases[] = {
        { "no ZORVAN2.XML", [] (const testing_support::TempFolder& t) { std::filesystem::remove (t.file ("ZORVAN2.XML")); } },
        { "ZORVAN2.XML empty", [] (const testing_support::TempFolder& t) { t.writeFile ("ZORVAN2.XML", ""); } },
        { "ZORVAN2.XML binary", [] (const testing_support::TempFolder& t) { t.writeFile ("ZORVAN2.XML", std::string ("\0\xff<MAS\x01", 7)); } },
        { "ZORVAN2.XML cut short", [] (const testing_support::TempFolder& t) { t.writeFile ("ZORVAN2.XML", t.readFile ("ZORVAN2.XML").substr (0, 120)); } },
        { "ZORVAN2.XML nested deeper than the reader goes",
          [] (const testing_support::TempFolder& t) {
              std::string nested;
              for (int i = 0; i < 100000; ++i)
                  nested += "<A>";
              t.writeFile ("ZORVAN2.XML", "<MASTER>" + nested);
          } },
        { "the program cut inside its kernel section",
          [] (const testing_support::TempFolder& t) {
              const std::string program = t.readFile ("Zorvan/Programs/SmallRoom.xml");
              t.writeFile ("Zorvan/Programs/SmallRoom.xml", program.substr (0, program.find ("<OT1>") + 5));
          } },
        { "ZORVAN2.XML a folder",
          [] (const testing_support::TempFolder& t) {
              std::filesystem::remove (t.file ("ZORVAN2.XML"));
              std::filesystem::create_directory (t.file ("ZORVAN2.XML"));
          } },
        { "no setup list", [] (const testing_support::TempFolder& t) { std::filesystem::remove (t.file ("Zorvan/Setups/Factory.xml")); } },
        { "both programs missing",
          [] (const testing_support::TempFolder& t) { std::filesystem::remove_all (t.file ("Zorvan/Programs")); } },
        { "the program's vector missing",
          [] (const testing_support::TempFolder& t) { std::filesystem::remove (t.file ("Zorvan/Vectors/SmallRoom.wav")); } },
        { "the program's vector not a WAVE file",
          [] (const testing_support::TempFolder& t) { t.writeFile ("Zorvan/Vectors/SmallRoom.wav", "RIFF\x10\0\0\0WAVEjunk"); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const BrokenCopy copy;
        c.breakIt (copy.temp);
        expectBypassAndNoProgram (copy);
    }
}

// The LOAD-marked program missing: the list's next program (Bright Plate)
// moves up into location 0, but the boot plays nothing rather than it under
// a "NOCHUNK" state a host would store nothing of.
TEST (FactoryBadInput, ASetupListNamingAMissingProgramPlaysNothing)
{
    const BrokenCopy copy;
    std::filesystem::remove (copy.temp.file ("Zorvan/Programs/SmallRoom.xml"));
    expectBypassAndNoProgram (copy);
}

} // namespace factory_render_test
