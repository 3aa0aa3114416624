// The real-time bars of the CLAP plug-in, through our CLAP host (a plain
// program, not Google Benchmark): a 10-s stereo program (seeded decaying
// noise, made here, on the factory setup's engine: row 20, DSPBUFFER 8192,
// zero latency) played in real time at host blocks 16 to 1024, 48 kHz. The
// calls are paced, one per period on a thread of the bench's, as a host's
// audio thread calls; each call's wall time is set against the period:
// while white noise plays (after two seconds of it, untimed), and in the
// second after the plug-in wakes from a rest (noise after it rang out in
// silence and rested). The VST module plays the same program the same way
// in the same process right after, as the peer (a share of a busy machine
// shows in both). One line per block:
//   case=clap_10s_b<block> period_us=... ours_playing_max_us=... peer_playing_max_us=...
//   ours_playing_over_period=... peer_playing_over_period=... ours_wake_max_us=... peer_wake_max_us=...
//   ours_wake_over_period=... peer_wake_over_period=... calls=<playing> wake_calls=... load=<1-min average>
// Run it on a two-core share, as CI machines have:
//   taskset -c 0,1 build/release/bench/clap_realtime_bench
// Options: --seconds S (timed playing per block, default 10), --only TEXT
// (cases whose name holds it), --plugin PATH (default: this build's
// zorvan.clap), --module PATH (the peer; default: this build's zorvan.so),
// --fifo 1 (the calling thread at SCHED_FIFO 80, as a host's audio thread;
// names end in "_rt").
// The plug-in runs on a data home of the bench's own,
// /tmp/zorvan-clap-bench-<pid>/ (removed at the end), whose user folder holds
// the 10-s program, and the VST module on a copy of it with the module
// beside it; the FFT wisdom is kept in /tmp/zorvan-clap-bench-wisdom/
// between runs, and each case waits until the instance's threads have gone
// quiet (its plans measured, its program loaded) before it is timed.
#include "tools/clap-host/ClapHost.h"
#include "tools/host/PluginHost.h"
#include "tools/host/WaveFile.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace clap_realtime_bench
{

namespace fs = std::filesystem;

constexpr double rateHz = 48000.0;
constexpr int32_t kernelSeconds = 10;

struct Options
{
    double seconds = 10.0;
    std::string only;
    std::string plugin = ZORVAN_CLAP_PATH;
    std::string module = ZORVAN_MODULE_PATH;
    bool fifo = false;
};

std::string key (const std::string& name, const std::string& value) { return "<" + name + "> " + value + " </" + name + ">"; }

double processCpuSeconds ()
{
    timespec now {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) + 1e-9 * static_cast<double> (now.tv_nsec);
}

double loadAverage ()
{
    double load = 0.0;
    std::ifstream ("/proc/loadavg") >> load;
    return load;
}

// Waits until the process's threads spend under 2 % of a core (a minute at most).
void waitForQuiet ()
{
    for (int32_t i = 0; i < 240; ++i)
    {
        const double before = processCpuSeconds ();
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
        if (processCpuSeconds () - before < 0.005)
            return;
    }
    std::fprintf (stderr, "the instance's threads did not go quiet within a minute\n");
}

// The user's folder of the data home: the 10-s program alone, on the
// factory setup's engine.
void writeLibrary (const fs::path& user)
{
    fs::create_directories (user / "Lib" / "Programs");
    fs::create_directories (user / "Lib" / "Vectors");
    fs::create_directories (user / "Lib" / "Setups");
    const auto write = [] (const fs::path& file, const std::string& text) { std::ofstream (file) << text; };
    write (user / "ZORVAN2.XML",
        "<MASTER>" + key ("DL", "0") + key ("FASTBOOT", "1") + key ("SCANBOOT", "0") + key ("OTIMED", "3") + key ("OFREQD", "20")
            + key ("DSPBUFFER", "8192") + key ("ZEROLATENCY", "1") + key ("LFREQD", "10000000")
            + key ("PROGRAMSUBPATH", "Lib/Programs/") + key ("VECTORSUBPATH", "Lib/Vectors/")
            + key ("SETUPSUBPATH", "Lib/Setups/") + key ("SETUPROMNAME", "List.xml") + "</MASTER>");
    const auto frames = static_cast<int32_t> (kernelSeconds * rateHz);
    std::mt19937 random (11);
    std::uniform_real_distribution<double> noise (-0.25, 0.25);
    std::vector<std::vector<double>> response (2, std::vector<double> (static_cast<size_t> (frames)));
    for (auto& channel : response)
        for (int32_t k = 0; k < frames; ++k)
            channel[static_cast<size_t> (k)] = k == 0 ? 0.5 : noise (random) * std::pow (10.0, -3.0 * k / frames);
    host::writeWaveFile (
        (user / "Lib" / "Vectors" / "Ten.wav").string (), response, static_cast<int32_t> (rateHz), host::SampleFormat::float32);
    write (user / "Lib" / "Programs" / "Ten.xml",
        "<PROGRAM>" + key ("NAME", "Ten") + key ("MIX1", "1") + key ("ALIGNOFFSET", "20000000") + "<H1><ELEMENT><VECTOR><COMMON>"
            + key ("LIQUIDSOURCE", "OFF") + "<OT1>" + key ("LENGTH", "0") + "</OT1><OT2>"
            + key ("LENGTH", std::to_string (kernelSeconds * 1000000)) + "</OT2></COMMON><ELEMENT>" + key ("FILENAME", "Ten.wav")
            + "</ELEMENT></VECTOR><CONTROL>" + key ("GAINSOURCE", "MIX1") + "</CONTROL></ELEMENT></H1></PROGRAM>");
    write (user / "Lib" / "Setups" / "List.xml",
        "<SETUP><PROGRAM>" + key ("SEQUENCE", "0") + key ("FILENAME", "Ten.xml") + key ("LOAD", "1") + "</PROGRAM></SETUP>");
}

struct PacedCalls
{
    int64_t calls = 0;
    int64_t overPeriod = 0;
    double longestMicros = 0.0;
};

// The host's audio thread: input in, a call of the plug-in, paced or not.
class Player
{
public:
    using Call = std::function<void (float** inputs, float** outputs, int32_t frames)>;

    Player (Call call, int32_t block)
        : process (std::move (call))
        , block (block)
    {
        for (auto* buffer : { &inLeft, &inRight, &outLeft, &outRight })
            buffer->assign (static_cast<size_t> (block), 0.0f);
    }

    void fill (bool noise)
    {
        std::uniform_real_distribution<float> value (-0.25f, 0.25f);
        for (size_t i = 0; i < inLeft.size (); ++i)
        {
            inLeft[i] = noise ? value (random) : 0.0f;
            inRight[i] = noise ? value (random) : 0.0f;
        }
    }

    void call ()
    {
        float* inputs[2] = { inLeft.data (), inRight.data () };
        float* outputs[2] = { outLeft.data (), outRight.data () };
        process (inputs, outputs, block);
    }

    // Calls one a period for `seconds`, each timed against the period.
    PacedCalls paced (double seconds, bool noise)
    {
        PacedCalls result;
        const auto period = std::chrono::nanoseconds (static_cast<int64_t> (1e9 * block / rateHz));
        const auto calls = static_cast<int64_t> (seconds * rateHz / block);
        auto due = std::chrono::steady_clock::now ();
        for (int64_t i = 0; i < calls; ++i)
        {
            fill (noise);
            const auto start = std::chrono::steady_clock::now ();
            call ();
            const auto elapsed = std::chrono::steady_clock::now () - start;
            const double micros = std::chrono::duration<double, std::micro> (elapsed).count ();
            result.longestMicros = std::max (result.longestMicros, micros);
            result.overPeriod += elapsed > period ? 1 : 0;
            ++result.calls;
            due += period;
            std::this_thread::sleep_until (due);
        }
        return result;
    }

    // Unpaced calls for `seconds` of audio.
    void unpaced (double seconds, bool noise)
    {
        for (int64_t i = 0; i < static_cast<int64_t> (seconds * rateHz / block); ++i)
        {
            fill (noise);
            call ();
        }
    }

private:
    const Call process;
    const int32_t block;
    std::mt19937 random { 5 };
    std::vector<float> inLeft, inRight, outLeft, outRight;
};

struct Bars
{
    PacedCalls playing;
    PacedCalls waking;
};

// One instance's run on a thread of its own (the host's audio thread, at a
// real-time priority when asked): played, timed, rung out, rested, woken.
// mainLoop runs on the calling thread meanwhile, until the run ends.
Bars timeBars (
    const Options& options, int32_t block, const Player::Call& call, const std::function<void ()>& mainLoop, double& load)
{
    Bars bars;
    std::atomic<bool> finished { false };
    std::thread audio (
        [&]
        {
            sched_param realtime {};
            realtime.sched_priority = 80;
            if (options.fifo && pthread_setschedparam (pthread_self (), SCHED_FIFO, &realtime) != 0)
                std::fprintf (stderr, "no real-time priority: the calling thread runs as any other\n");
            Player player (call, block);
            player.unpaced (0.5, true);
            waitForQuiet ();
            load = loadAverage ();
            player.paced (2.0, true); // the kernels' threads settle into the pace
            bars.playing = player.paced (options.seconds, true);
            player.unpaced (kernelSeconds + 2.0, false); // rings out
            player.paced (0.5, false); // rests
            bars.waking = player.paced (1.0, true);
            finished.store (true);
        });
    while (!finished.load ())
        mainLoop ();
    audio.join ();
    return bars;
}

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--seconds")
            options.seconds = std::stod (value);
        else if (option == "--only")
            options.only = value;
        else if (option == "--plugin")
            options.plugin = value;
        else if (option == "--module")
            options.module = value;
        else if (option == "--fifo")
            options.fifo = value == "1";
        else
            return false;
    }
    return argc % 2 == 1;
}

int run (const Options& options)
{
    const fs::path home = fs::temp_directory_path () / ("zorvan-clap-bench-" + std::to_string (getpid ()));
    const fs::path wisdom = "/tmp/zorvan-clap-bench-wisdom/fftw.wisdom";
    const fs::path user = home / "zorvan";
    const fs::path vst = home / "vst";
    writeLibrary (user);
    fs::copy (user, vst, fs::copy_options::recursive);
    fs::copy_file (options.module, vst / "zorvan.so");
    std::error_code error;
    for (const fs::path& folder : { user, vst })
        if (fs::exists (wisdom, error))
            fs::copy_file (wisdom, folder / "fftw.wisdom", fs::copy_options::overwrite_existing, error);
    ::setenv ("XDG_DATA_HOME", home.c_str (), 1);
    std::unique_ptr<clap_host::ClapModule> module = clap_host::ClapModule::load (options.plugin);
    for (const int32_t block : { 16, 32, 64, 128, 256, 512, 1024 })
    {
        const std::string name = "clap_10s_b" + std::to_string (block) + (options.fifo ? "_rt" : "");
        if (!options.only.empty () && name.find (options.only) == std::string::npos)
            continue;
        double load = 0.0;
        Bars ours;
        {
            clap_host::ClapPluginHost plugin (*module);
            plugin.setRenderMode (clap::RenderMode::realtime);
            if (!plugin.activate (rateHz, 1, static_cast<uint32_t> (block)))
            {
                std::fprintf (stderr, "the plug-in did not activate at block %d\n", block);
                return 2;
            }
            clap_host::InputEventList events;
            clap_host::OutputEventList out;
            ours = timeBars (
                options, block,
                [&] (float** inputs, float** outputs, int32_t frames)
                {
                    out.clear ();
                    plugin.process (inputs, outputs, nullptr, nullptr, static_cast<uint32_t> (frames), events, out);
                },
                [&plugin] { plugin.pumpMainThread (20); }, load);
            plugin.deactivate ();
        }
        Bars peer;
        {
            host::HostSettings settings;
            settings.sampleRate = rateHz;
            settings.blockSize = block;
            settings.callLogCapacity = 0;
            std::unique_ptr<host::PluginHost> plugin = host::PluginHost::loadModule ((vst / "zorvan.so").string (), settings);
            plugin->open ();
            plugin->setSampleRate (rateHz);
            plugin->setBlockSize (block);
            plugin->resume ();
            plugin->startProcess ();
            double peerLoad = 0.0;
            peer = timeBars (
                options, block,
                [&plugin] (float** inputs, float** outputs, int32_t frames)
                { plugin->processReplacing (inputs, outputs, frames); },
                [] { std::this_thread::sleep_for (std::chrono::milliseconds (20)); }, peerLoad);
            plugin->stopProcess ();
            plugin->suspend ();
            plugin->close ();
        }
        std::printf ("case=%s period_us=%.1f ours_playing_max_us=%.1f peer_playing_max_us=%.1f ours_playing_over_period=%lld "
                     "peer_playing_over_period=%lld ours_wake_max_us=%.1f peer_wake_max_us=%.1f ours_wake_over_period=%lld "
                     "peer_wake_over_period=%lld calls=%lld wake_calls=%lld load=%.2f\n",
            name.c_str (), 1e6 * block / rateHz, ours.playing.longestMicros, peer.playing.longestMicros,
            static_cast<long long> (ours.playing.overPeriod), static_cast<long long> (peer.playing.overPeriod),
            ours.waking.longestMicros, peer.waking.longestMicros, static_cast<long long> (ours.waking.overPeriod),
            static_cast<long long> (peer.waking.overPeriod), static_cast<long long> (ours.playing.calls),
            static_cast<long long> (ours.waking.calls), load);
        std::fflush (stdout);
    }
    fs::create_directories (wisdom.parent_path (), error);
    if (fs::exists (user / "fftw.wisdom", error))
        fs::copy_file (user / "fftw.wisdom", wisdom, fs::copy_options::overwrite_existing, error);
    module.reset ();
    fs::remove_all (home, error);
    return 0;
}

} // namespace clap_realtime_bench

int main (int argc, char** argv)
{
    clap_realtime_bench::Options options;
    if (!clap_realtime_bench::parse (argc, argv, options))
    {
        std::fprintf (
            stderr, "usage: clap_realtime_bench [--seconds S] [--only TEXT] [--plugin PATH] [--module PATH] [--fifo 1]\n");
        return 1;
    }
    try
    {
        return clap_realtime_bench::run (options);
    }
    catch (const std::exception& failure)
    {
        std::fprintf (stderr, "clap_realtime_bench: %s\n", failure.what ());
        return 2;
    }
}
