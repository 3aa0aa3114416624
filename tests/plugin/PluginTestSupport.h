// Helpers of the plug-in tests: a copy of the built module in a temporary
// folder beside a setup written by the test (master setup keys, a setup
// list, one-slot programs whose impulse responses the test makes), loaded
// through our host; impulse responses and references computed here.
#pragma once

#include "foundation/Text.h"
#include "tests/support/ProcessCounts.h"
#include "tests/support/TempFolder.h"
#include "tools/host/PluginHost.h"
#include "tools/host/Renderer.h"
#include "tools/host/WaveFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <dirent.h>
#include <iostream>
#include <fstream>
#include <dlfcn.h>
#include <cstdint>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace plugin_testing
{

using testing_support::threadCount;

// The names of the threads this process runs now, one per line.
inline std::string threadNames()
{
    std::string names;
    if (DIR* folder = opendir ("/proc/self/task"))
    {
        while (dirent* entry = readdir (folder))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline (comm, name);
            names += std::string (entry->d_name) + " " + name + "\n";
        }
        closedir (folder);
    }
    return names;
}

// The thread count once it is back at `expected`, or after about two
// seconds: a thread that ends a moment after a close (the host's or a
// library's) does not fail a check, one that stays does. A late one is
// named on the test's output so that it can be traced.
inline int32_t threadCountSettlingAt (int32_t expected)
{
    if (threadCount() == expected)
        return expected;
    const std::string seen = threadNames();
    for (int attempt = 0; attempt < 200 && threadCount() != expected; ++attempt)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    const int32_t settled = threadCount();
    std::cout << "threads a moment after the close (" << expected << " expected, " << settled << " after waiting):\n" << seen;
    return settled;
}

constexpr int32_t testRate = 48000;

inline std::string builtModulePath()
{
    return ZORVAN_MODULE_PATH;
}

inline std::string key (const std::string& name, const std::string& value)
{
    return "<" + name + "> " + value + " </" + name + ">";
}

// The keys of a setup whose renders do not depend on the machine: no boot
// rewrite (FASTBOOT, OTIMED, DSPBUFFER given), no diagnostic, no worker
// thread, zero latency.
inline std::string steadyKeys()
{
    return key ("DL", "0") + key ("FASTBOOT", "1") + key ("SCANBOOT", "0") + key ("OTIMED", "3") + key ("OFREQD", "20")
           + key ("DSPBUFFER", "1024") + key ("ZEROLATENCY", "1") + key ("PROGRAMSUBPATH", "Lib/Programs/")
           + key ("VECTORSUBPATH", "Lib/Vectors/") + key ("SETUPSUBPATH", "Lib/Setups/") + key ("SETUPROMNAME", "List.xml");
}

// A stereo impulse response: a direct tap, then seeded noise decaying
// 60 dB over its length.
struct ImpulseResponse
{
    std::vector<double> left;
    std::vector<double> right;
};

inline ImpulseResponse makeImpulseResponse (uint32_t seed, int32_t frames, double directTap)
{
    ImpulseResponse ir;
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> noise (-0.25, 0.25);
    for (int32_t i = 0; i < frames; ++i)
    {
        const double decay = std::pow (10.0, -3.0 * i / frames);
        // Values a 32-bit float holds exactly: the vector file keeps them.
        ir.left.push_back (static_cast<float> (i == 0 ? directTap : noise (random) * decay));
        ir.right.push_back (static_cast<float> (i == 0 ? directTap * 0.5 : noise (random) * decay));
    }
    return ir;
}

struct TestProgram
{
    std::string name;
    std::string fileName;   // in the program folder
    std::string vectorFile; // in the vector folder
    ImpulseResponse ir;
};

// One kernel slot holding the vector at 0 dB: the whole vector in the FFT
// stages, the shortest fades, no smoothing; the level follows MIX1, whose
// program value 1 is full level.
inline std::string programText (const TestProgram& program)
{
    const int64_t lengthMicros = static_cast<int64_t> (program.ir.left.size()) * 1000000 / testRate + 1;
    const std::string stages = "<OT1>" + key ("FADEOUT", "0") + key ("LENGTH", "0") + "</OT1>" + "<OT2>" + key ("FADEOUT", "0")
                               + key ("LENGTH", std::to_string (lengthMicros)) + "</OT2>";
    const std::string vector = "<VECTOR><COMMON>" + key ("LIQUIDSOURCE", "OFF") + stages + "</COMMON><ELEMENT>"
                               + key ("FILENAME", program.vectorFile) + "</ELEMENT></VECTOR>";
    return "<PROGRAM>" + key ("NAME", program.name) + key ("CATEGORY", "REV") + key ("MIX1", "1") + key ("GAININ", "0")
           + key ("GAINOUT", "0") + "<H1><ELEMENT>" + vector + "<CONTROL>" + key ("GAINSOURCE", "MIX1")
           + "</CONTROL></ELEMENT></H1></PROGRAM>";
}

// The two programs of the standard folder: location 0 (marked LOAD) and 1.
inline std::vector<TestProgram> standardPrograms()
{
    return { { "Room A", "RoomA.xml", "RoomA.wav", makeImpulseResponse (11, 2400, 0.5) },
             { "Room B", "RoomB.xml", "RoomB.wav", makeImpulseResponse (29, 4000, 0.25) } };
}

// A copy of the module in a fresh folder, with its setup and programs.
class ModuleFolder
{
public:
    explicit ModuleFolder (const std::string& masterKeys = steadyKeys(),
                           const std::vector<TestProgram>& testPrograms = standardPrograms(),
                           const std::string& moduleName = "zorvan.so")
        : programs (testPrograms)
    {
        // The modules keep FFTW's first plans: no wisdom file, no measuring
        // thread, and nothing of the planner left behind when one unloads.
        if (std::getenv ("ZORVAN_FFT_WISDOM") == nullptr)
            ::setenv ("ZORVAN_FFT_WISDOM", "0", 0);
        folderPath = temp.withSlash();
        modulePath = temp.file (moduleName);
        std::filesystem::copy_file (builtModulePath(), modulePath);
        writeSetup (masterKeys);
        std::string list = "<SETUP>";
        for (size_t i = 0; i < programs.size(); ++i)
        {
            const TestProgram& program = programs[i];
            list += "<PROGRAM>" + key ("SEQUENCE", std::to_string (i)) + key ("FILENAME", program.fileName)
                    + (i == 0 ? key ("LOAD", "1") : std::string()) + "</PROGRAM>";
            write ("Lib/Programs/" + program.fileName, programText (program));
            std::filesystem::create_directories (temp.file ("Lib/Vectors"));
            host::writeWaveFile (temp.file ("Lib/Vectors/" + program.vectorFile), { program.ir.left, program.ir.right },
                                 testRate, host::SampleFormat::float32);
        }
        write ("Lib/Setups/List.xml", list + "</SETUP>");
    }

    void writeSetup (const std::string& masterKeys) const { write ("ZORVAN2.XML", "<MASTER>\n" + masterKeys + "</MASTER>\n"); }
    void write (const std::string& relativePath, const std::string& contents) const
    {
        std::filesystem::create_directories (std::filesystem::path (temp.file (relativePath)).parent_path());
        temp.writeFile (relativePath, contents);
    }
    std::string read (const std::string& relativePath) const { return temp.readFile (relativePath); }

    std::unique_ptr<host::PluginHost> load (double rate = testRate, int32_t block = 512) const
    {
        host::HostSettings settings;
        settings.sampleRate = rate;
        settings.blockSize = block;
        settings.processLevel = vst::ProcessLevel::offline;
        auto plugin = host::PluginHost::loadModule (modulePath, settings);
        pinInProcess();
        return plugin;
    }

    // Keeps this copy of the module in the process until it ends, as a host
    // that never unloads it: the FFT planner the engines make is process-wide
    // and is not freed when the module unloads (a leak the sanitizer would
    // report for a test that only wants to check its own calls).
    void pinInProcess() const
    {
        ASSERT_NE (dlopen (modulePath.c_str(), RTLD_NOW | RTLD_NODELETE), nullptr) << dlerror();
    }

    // Loaded, told rate and block size, resumed: ready to render.
    std::unique_ptr<host::PluginHost> start (double rate = testRate, int32_t block = 512) const
    {
        auto plugin = load (rate, block);
        plugin->open();
        plugin->setSampleRate (rate);
        plugin->setBlockSize (block);
        plugin->resume();
        return plugin;
    }

    testing_support::TempFolder temp;
    std::string folderPath; // with its slash, as a module's folder is given to an instance
    std::string modulePath;
    std::vector<TestProgram> programs;
};

// The factory library beside a copy of the built module, in a folder of
// the test's: the module plays the factory programs as an installed one does.
class FactoryModuleCopy
{
public:
    FactoryModuleCopy()
    {
        if (std::getenv ("ZORVAN_FFT_WISDOM") == nullptr)
            ::setenv ("ZORVAN_FFT_WISDOM", "0", 0);
        const std::filesystem::path built = std::filesystem::path (builtModulePath()).parent_path();
        std::filesystem::copy_file (builtModulePath(), folder.file ("zorvan.so"));
        std::filesystem::copy_file (built / "ZORVAN2.XML", folder.file ("ZORVAN2.XML"));
        std::filesystem::copy (built / "Zorvan", folder.file ("Zorvan"), std::filesystem::copy_options::recursive);
    }

    // Loaded (kept in the process, as ModuleFolder::pinInProcess says),
    // opened, told rate and block size, resumed.
    std::unique_ptr<host::PluginHost> start (double rate, int32_t blockSize, int32_t level) const
    {
        host::HostSettings settings;
        settings.sampleRate = rate;
        settings.blockSize = blockSize;
        settings.processLevel = level;
        auto plugin = host::PluginHost::loadModule (folder.file ("zorvan.so"), settings);
        EXPECT_NE (dlopen (folder.file ("zorvan.so").c_str(), RTLD_NOW | RTLD_NODELETE), nullptr) << dlerror();
        plugin->open();
        plugin->setSampleRate (rate);
        plugin->setBlockSize (blockSize);
        plugin->resume();
        return plugin;
    }

    std::string vectorPath (const std::string& name) const { return folder.file ("Zorvan/Vectors/" + name); }

    testing_support::TempFolder folder;
};

// Waits until done() holds; false after a minute (a hang, on a busy machine
// under a sanitizer).
template <typename Condition>
bool eventually (Condition done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

// Selects location n through the state chunk, as zorvan-render does.
inline void selectProgram (host::PluginHost& plugin, int32_t location)
{
    const std::string chunk = "<SETUP><SELECTEDPROGRAM>" + std::to_string (location) + "</SELECTEDPROGRAM></SETUP>";
    plugin.setChunk (false, std::vector<uint8_t> (chunk.begin(), chunk.end()));
}

inline std::vector<std::vector<double>> renderThrough (host::PluginHost& plugin, const std::vector<double>& input,
                                                       host::BlockPattern blocks, bool doublePrecision = false,
                                                       int64_t tailFrames = 0)
{
    host::RenderPlan plan;
    plan.blocks = blocks;
    plan.doublePrecision = doublePrecision;
    plan.keepLatency = true;
    plan.tailFrames = tailFrames;
    host::RenderFigures figures;
    return host::render (plugin, { input }, testRate, plan, figures);
}

inline std::vector<double> impulse (int64_t frames)
{
    std::vector<double> signal (static_cast<size_t> (frames), 0.0);
    signal[0] = 1.0;
    return signal;
}

inline std::vector<double> noise (uint32_t seed, int64_t frames)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> value (-0.5, 0.5);
    std::vector<double> signal (static_cast<size_t> (frames));
    for (double& sample : signal)
        sample = static_cast<float> (value (random));
    return signal;
}

// The direct convolution in long double, as the reference of a render.
inline std::vector<double> directConvolution (const std::vector<double>& input, const std::vector<double>& ir, size_t frames)
{
    // Raw pointers: the sanitizer builds compile test code unoptimised, where
    // each vector subscript is a call.
    std::vector<double> output (frames, 0.0);
    const double* const in = input.data();
    const double* const h = ir.data();
    for (size_t n = 0; n < frames; ++n)
    {
        long double sum = 0.0L;
        const size_t first = n + 1 > ir.size() ? n + 1 - ir.size() : 0;
        const size_t last = std::min (n + 1, input.size());
        for (size_t k = first; k < last; ++k)
            sum += static_cast<long double> (in[k]) * static_cast<long double> (h[n - k]);
        output[n] = static_cast<double> (sum);
    }
    return output;
}

inline double largestDifference (const std::vector<double>& a, const std::vector<double>& b, size_t frames)
{
    double largest = 0.0;
    for (size_t i = 0; i < frames && i < a.size() && i < b.size(); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));
    return largest;
}

inline double peak (const std::vector<double>& signal)
{
    double largest = 0.0;
    for (double sample : signal)
        largest = std::max (largest, std::abs (sample));
    return largest;
}

// The largest magnitude in any of a render's channels.
inline double peakOf (const std::vector<std::vector<double>>& channels)
{
    double largest = 0.0;
    for (const std::vector<double>& channel : channels)
        largest = std::max (largest, peak (channel));
    return largest;
}

// A module copy with the two test-made programs, rendering an impulse
// through it: the fixture of the render suites.
class TwoProgramModuleTest : public testing::Test
{
protected:
    ModuleFolder folder;
    const ImpulseResponse& roomA() const { return folder.programs[0].ir; }
    const ImpulseResponse& roomB() const { return folder.programs[1].ir; }

    std::vector<std::vector<double>> renderImpulse (host::PluginHost& plugin, int64_t frames = 6000)
    {
        return renderThrough (plugin, impulse (frames), host::BlockPattern::fixed (512));
    }
};

// A host's audio thread: blocks of 256 frames of a constant input, with
// parameter 0 moved before each when it automates, until stopped (at least
// 20 blocks); it notes whether every output sample stayed finite and how
// many blocks were not silent.
class AutomatedAudioThread
{
public:
    explicit AutomatedAudioThread (host::PluginHost& plugin, bool automates = true)
        : automation (automates), thread ([this, &plugin] { run (plugin); })
    {
    }
    ~AutomatedAudioThread() { stop(); }

    void stop()
    {
        stopRequested.store (true);
        if (thread.joinable())
            thread.join();
    }
    int64_t blocks() const { return blockCount.load(); }
    int64_t soundingBlocks() const { return soundingCount.load(); }
    bool allFinite() const { return finite.load(); }

private:
    void run (host::PluginHost& plugin)
    {
        std::vector<float> in (256, 0.1f);
        std::vector<float> left (256);
        std::vector<float> right (256);
        float* inputs[2] { in.data(), in.data() };
        float* outputs[2] { left.data(), right.data() };
        for (int32_t i = 0; ! stopRequested.load() || i < 20; ++i)
        {
            if (automation)
                plugin.setParameter (0, static_cast<float> (i % 100) / 100.0f);
            plugin.processReplacing (inputs, outputs, 256);
            bool sounding = false;
            for (size_t s = 0; s < left.size(); ++s)
            {
                if (! std::isfinite (left[s]) || ! std::isfinite (right[s]))
                    finite.store (false);
                sounding = sounding || left[s] != 0.0f || right[s] != 0.0f;
            }
            soundingCount.fetch_add (sounding ? 1 : 0);
            blockCount.fetch_add (1);
        }
    }

    const bool automation;
    std::atomic<bool> stopRequested {false};
    std::atomic<int64_t> blockCount {0};
    std::atomic<int64_t> soundingCount {0};
    std::atomic<bool> finite {true};
    std::thread thread; // last: it starts once the members above exist
};

} // namespace plugin_testing
