// Helpers of the LV2 bundle's suites: the demo signal, renders through the
// bundle with our lilv host (block patterns, control changes and MIDI at
// chosen blocks), the same through the VST module with zorvan-render or our
// VST host, and their comparison. Each test runs on a data home of its own
// (XDG_DATA_HOME), which the bundle seeds from its factory library.
#pragma once

#include "tests/lv2/LilvTestHost.h"
#include "tests/support/ChannelDifference.h"
#include "tests/support/TempFolder.h"
#include "tools/host/BlockPattern.h"
#include "tools/host/PluginHost.h"
#include "tools/host/TestSignal.h"
#include "tools/host/WaveFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lv2_testing
{

using Channels = std::vector<std::vector<float>>;

inline std::string bundleFolder () { return std::string (ZORVAN_LV2_BUNDLE) + "/"; }

// A data home of the test's own for the bundle's instances.
class DataHome
{
public:
    DataHome () { ::setenv ("XDG_DATA_HOME", folder.path ().c_str (), 1); }
    ~DataHome () { ::unsetenv ("XDG_DATA_HOME"); }
    const testing_support::TempFolder& temp () const { return folder; }
    std::string userFolder () const { return folder.path () + "/zorvan/"; }

private:
    testing_support::TempFolder folder;
};

// The demo signal (clicks, then a tone burst) on both channels; 2.6 s
// keeps the four clicks and the burst.
inline Channels demoSignal (double rate, double seconds = 2.6)
{
    const auto frames = static_cast<int64_t> (std::llround (seconds * rate));
    const std::vector<double> signal = host::makeSignal (host::parseSignal ("demo"), rate, frames);
    std::vector<float> mono (signal.begin (), signal.end ());
    return { mono, mono };
}

inline void writeInput (const std::string& path, const Channels& input, int32_t rate)
{
    std::vector<std::vector<double>> channels;
    for (const std::vector<float>& channel : input)
        channels.emplace_back (channel.begin (), channel.end ());
    host::writeWaveFile (path, channels, rate, host::SampleFormat::float32);
}

inline Channels readOutput (const std::string& path)
{
    const host::WaveAudio audio = host::readWaveFile (path);
    Channels channels;
    for (const std::vector<double>& channel : audio.channels)
        channels.emplace_back (channel.begin (), channel.end ());
    return channels;
}

// zorvan-render's render of inputFile through the VST module, the output
// as it is written (no tail), with the options given.
inline Channels zorvanRender (const std::string& inputFile, const std::string& outputFile, const std::string& options)
{
    const std::string command = std::string (ZORVAN_RENDER_PATH) + " --in " + inputFile + " --tail 0 --quiet " + options + " "
        + outputFile + " > " + outputFile + ".log 2>&1";
    const int status = std::system (command.c_str ());
    EXPECT_EQ (status, 0) << command;
    return readOutput (outputFile);
}

// What happens at the start of block number n of a render.
using BlockAction = std::function<void (int32_t block, LilvTestInstance& instance, std::vector<MidiAt>& midi)>;

// A render through the bundle: input in blocks of pattern, free-wheeling
// (the offline level) unless told otherwise.
inline Channels renderLv2 (LilvTestInstance& instance, const Channels& input, host::BlockPattern pattern,
    const BlockAction& action = {}, bool freeWheeling = true)
{
    instance.setControl ("freewheel", freeWheeling ? 1.0f : 0.0f);
    Channels output (2);
    const auto frames = static_cast<int64_t> (input.front ().size ());
    int32_t block = 0;
    for (int64_t offset = 0; offset < frames; ++block)
    {
        const auto size = static_cast<int32_t> (std::min<int64_t> (pattern.next (), frames - offset));
        std::vector<MidiAt> midi;
        if (action)
            action (block, instance, midi);
        instance.run (input, offset, size, output, midi);
        offset += size;
    }
    return output;
}

// The same through the VST module with our VST host, offline: at each
// block the events the action lists go to processEvents first.
using VstBlockAction = std::function<void (int32_t block, std::vector<MidiAt>& midi)>;

inline Channels renderVst (double rate, const Channels& input, host::BlockPattern pattern, const VstBlockAction& action = {})
{
    host::HostSettings settings;
    settings.sampleRate = rate;
    settings.blockSize = pattern.largest ();
    settings.processLevel = vst::ProcessLevel::offline;
    settings.callLogCapacity = 0;
    std::unique_ptr<host::PluginHost> plugin = host::PluginHost::loadModule (ZORVAN_MODULE_PATH, settings);
    plugin->open ();
    plugin->setSampleRate (rate);
    plugin->setBlockSize (pattern.largest ());
    plugin->setProcessPrecision (false);
    plugin->resume ();
    Channels output (2);
    const auto frames = static_cast<int64_t> (input.front ().size ());
    std::vector<float> in[2];
    std::vector<float> out[2];
    int32_t block = 0;
    for (int64_t offset = 0; offset < frames; ++block)
    {
        const auto size = static_cast<int32_t> (std::min<int64_t> (pattern.next (), frames - offset));
        std::vector<MidiAt> midi;
        if (action)
            action (block, midi);
        if (!midi.empty ())
        {
            std::vector<vst::MidiEvent> events (midi.size ());
            std::vector<uint8_t> listBytes (sizeof (vst::EventList) + midi.size () * sizeof (vst::Event*), 0);
            auto* list = reinterpret_cast<vst::EventList*> (listBytes.data ());
            list->count = static_cast<int32_t> (midi.size ());
            for (size_t i = 0; i < midi.size (); ++i)
            {
                events[i].type = vst::EventType::midi;
                events[i].byteSize = sizeof (vst::MidiEvent);
                events[i].deltaFrames = midi[i].frame;
                for (size_t b = 0; b < midi[i].bytes.size () && b < 3; ++b)
                    events[i].midiData[b] = midi[i].bytes[b];
                list->events[i] = reinterpret_cast<vst::Event*> (&events[i]);
            }
            plugin->processEvents (*list);
        }
        float* ins[2];
        float* outs[2];
        for (size_t c = 0; c < 2; ++c)
        {
            in[c].assign (input[c].begin () + offset, input[c].begin () + offset + size);
            out[c].assign (static_cast<size_t> (size), 0.0f);
            ins[c] = in[c].data ();
            outs[c] = out[c].data ();
        }
        plugin->processReplacing (ins, outs, size);
        for (size_t c = 0; c < 2; ++c)
            output[c].insert (output[c].end (), out[c].begin (), out[c].end ());
        offset += size;
    }
    plugin->suspend ();
    plugin->close ();
    return output;
}

using testing_support::largestDifference;

inline std::vector<uint8_t> bytesOf (std::initializer_list<int> values)
{
    std::vector<uint8_t> bytes;
    for (const int v : values)
        bytes.push_back (static_cast<uint8_t> (v));
    return bytes;
}

// The bank select and program change that select location.
inline void selectLocation (std::vector<MidiAt>& midi, int32_t frame, int32_t location)
{
    midi.push_back ({ frame, bytesOf ({ 0xB0, 32, location / 100 }) });
    midi.push_back ({ frame, bytesOf ({ 0xC0, location % 100 }) });
}

} // namespace lv2_testing
