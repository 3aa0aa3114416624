// The delay of a MIDI program change in real time, through our host: a
// copy of a built module beside the factory library (the module of this
// build, or the one named on the command line) plays blocks of 64 frames
// at 48 kHz paced as a host's audio thread, and a program change is sent
// with a block; the delay is the time until the state chunk names the new
// program (the load done). Prints the median and the largest of the
// changes, alternating between the two factory programs. A second case
// renders offline (process level 4), where the block after a change waits
// for its load: the figure is that block's wall time.
#include "tools/host/PluginHost.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr int32_t blockFrames = 64;
constexpr double rateHz = 48000.0;
constexpr int changeCount = 20;

std::string moduleCopy (const std::filesystem::path& built)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zorvan-program-change-bench";
    std::filesystem::remove_all (folder);
    std::filesystem::create_directories (folder);
    std::filesystem::copy (built.parent_path() / "Zorvan", folder / "Zorvan", std::filesystem::copy_options::recursive);
    std::filesystem::copy_file (built.parent_path() / "ZORVAN2.XML", folder / "ZORVAN2.XML");
    std::filesystem::copy_file (built, folder / "zorvan.so");
    return (folder / "zorvan.so").string();
}

bool chunkNames (host::PluginHost& plugin, int program)
{
    const std::vector<uint8_t> chunk = plugin.getChunk (false);
    const std::string text (chunk.begin(), chunk.end());
    return text.find ("<SELECTEDPROGRAM> " + std::to_string (program) + " <") != std::string::npos;
}

vst::MidiEvent programChangeEvent (int program)
{
    vst::MidiEvent change {};
    change.type = vst::EventType::midi;
    change.byteSize = static_cast<int32_t> (sizeof change);
    change.midiData[0] = 0xC0;
    change.midiData[1] = static_cast<uint8_t> (program);
    return change;
}

void sendProgramChange (host::PluginHost& plugin, int program)
{
    vst::MidiEvent change = programChangeEvent (program);
    vst::EventList events {};
    events.count = 1;
    events.events[0] = reinterpret_cast<vst::Event*> (&change);
    plugin.processEvents (events);
}

void printFigures (const char* name, std::vector<double> millis)
{
    std::sort (millis.begin(), millis.end());
    std::printf ("case=%s changes=%zu median_ms=%.1f max_ms=%.1f\n", name, millis.size(), millis[millis.size() / 2],
                 millis.back());
}

std::unique_ptr<host::PluginHost> started (const std::string& module, int32_t level)
{
    host::HostSettings settings;
    settings.sampleRate = rateHz;
    settings.blockSize = blockFrames;
    settings.callLogCapacity = 0;
    settings.processLevel = level;
    auto plugin = host::PluginHost::loadModule (module, settings);
    plugin->open();
    plugin->setSampleRate (static_cast<float> (rateHz));
    plugin->setBlockSize (blockFrames);
    plugin->resume();
    return plugin;
}

// Offline: a change sent with a block is heard from that block, whose call
// waits for the load; blocks between changes run as fast as they can.
std::vector<double> offlineChangeMillis (const std::string& module)
{
    auto plugin = started (module, vst::ProcessLevel::offline);
    std::vector<float> in (blockFrames, 0.0f), left (blockFrames), right (blockFrames);
    float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {left.data(), right.data()};
    std::vector<double> millis;
    for (int i = 0; i < changeCount; ++i)
    {
        for (int block = 0; block < 100; ++block)
            plugin->processReplacing (inputs, outputs, blockFrames);
        sendProgramChange (*plugin, (i + 1) % 2);
        const auto start = std::chrono::steady_clock::now();
        plugin->processReplacing (inputs, outputs, blockFrames);
        millis.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }
    plugin->suspend();
    plugin->close();
    return millis;
}

} // namespace

int main (int argc, char** argv)
{
    ::setenv ("ZORVAN_FFT_WISDOM", "0", 0);
    const std::filesystem::path built = argc > 1 ? std::filesystem::path (argv[1]) : std::filesystem::path (ZORVAN_MODULE_PATH);
    const std::string module = moduleCopy (built);
    auto plugin = started (module, vst::ProcessLevel::realtime);

    std::atomic<int> programToSend {-1};
    std::atomic<int64_t> sentAtMicros {0};
    std::atomic<bool> stop {false};
    std::thread audio ([&] {
        std::vector<float> in (blockFrames, 0.0f), left (blockFrames), right (blockFrames);
        float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {left.data(), right.data()};
        const auto period = std::chrono::microseconds (static_cast<int64_t> (blockFrames * 1e6 / rateHz));
        auto next = std::chrono::steady_clock::now();
        while (! stop.load())
        {
            if (const int program = programToSend.exchange (-1); program >= 0)
            {
                sentAtMicros.store (std::chrono::duration_cast<std::chrono::microseconds> (
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
                sendProgramChange (*plugin, program);
            }
            plugin->processReplacing (inputs, outputs, blockFrames);
            next += period;
            std::this_thread::sleep_until (next);
        }
    });

    std::this_thread::sleep_for (std::chrono::seconds (1)); // past the start
    std::vector<double> delaysMillis;
    for (int i = 0; i < changeCount; ++i)
    {
        const int program = (i + 1) % 2;
        sentAtMicros.store (0);
        programToSend.store (program);
        while (sentAtMicros.load() == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        while (! chunkNames (*plugin, program))
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        const int64_t now
            = std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
        delaysMillis.push_back (static_cast<double> (now - sentAtMicros.load()) / 1000.0);
        std::this_thread::sleep_for (std::chrono::milliseconds (300)); // the fade after the load
    }
    stop.store (true);
    audio.join();
    plugin->suspend();
    plugin->close();
    plugin.reset();
    printFigures ("midi_program_change_realtime", delaysMillis);
    printFigures ("midi_program_change_offline_block", offlineChangeMillis (module));
    return 0;
}
