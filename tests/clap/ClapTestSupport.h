// Helpers of the CLAP plug-in's suites: the built plug-in loaded by our
// CLAP host (tools/clap-host) on a data home of the test's own, the VST
// module loaded by our VST host beside it, and a script of parameter and
// MIDI events at frames rendered through either as a host sends them: the
// CLAP plug-in gets them in its event list at their frames; the VST module
// gets each parameter between two calls (its block cut at the frame) and
// the MIDI with the call its frame falls in, as the CLAP shell hands them
// on. Renders compare within a share of the reference's peak.
#pragma once

#include "tests/support/ChannelDifference.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TempFolder.h"
#include "tools/clap-host/ClapHost.h"
#include "tools/clap-host/ClapRenderer.h"
#include "tools/host/BlockPattern.h"
#include "tools/host/PluginHost.h"
#include "tools/host/TestSignal.h"
#include "tools/host/WaveFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace clap_testing
{

using Channels = std::vector<std::vector<double>>;

constexpr double peakShare = 1e-6; // renders equal within this share of the reference's peak

inline bool longForms () { return std::getenv ("ZORVAN_LONG_FORMS") != nullptr; }

// A data home of the test's own: the plug-in's user folder is made there
// from its factory library. The modules keep FFTW's first plans, as in the
// VST module's suites: no wisdom file, no measuring thread.
class DataHome
{
public:
    DataHome ()
    {
        ::setenv ("XDG_DATA_HOME", folder.path ().c_str (), 1);
        if (std::getenv ("ZORVAN_FFT_WISDOM") == nullptr)
            ::setenv ("ZORVAN_FFT_WISDOM", "0", 0);
    }
    ~DataHome () { ::unsetenv ("XDG_DATA_HOME"); }
    const testing_support::TempFolder& temp () const { return folder; }
    std::string userFolder () const { return folder.path () + "/zorvan/"; }

private:
    testing_support::TempFolder folder;
};

// The built plug-in, loaded once per process (as a host keeps a module).
inline clap_host::ClapModule& clapModule ()
{
    static std::unique_ptr<clap_host::ClapModule> module = clap_host::ClapModule::load (ZORVAN_CLAP_PATH);
    return *module;
}

// The demo signal (clicks every half second from 0, a tone burst at 2 s)
// on both channels.
inline Channels demoSignal (double rate, double seconds)
{
    const auto frames = static_cast<int64_t> (std::llround (seconds * rate));
    const std::vector<double> signal = host::makeSignal (host::parseSignal ("demo"), rate, frames);
    return { signal, signal };
}

inline std::vector<uint8_t> bytesOf (const std::string& text, bool withZero = true)
{
    std::vector<uint8_t> bytes (text.begin (), text.end ());
    if (withZero)
        bytes.push_back (0);
    return bytes;
}

// The state that selects memory location `location`, as hosts' states name it.
inline std::vector<uint8_t> selectionState (int32_t location)
{
    return bytesOf ("<SETUP><SELECTEDPROGRAM>" + std::to_string (location) + "</SELECTEDPROGRAM></SETUP>");
}

// One event of a script: a parameter's value or MIDI bytes, at a frame of
// the whole render.
struct ScriptEvent
{
    int64_t frame = 0;
    bool isParameter = true;
    uint32_t parameter = 0;
    double value = 0.0;
    std::array<uint8_t, 3> midi {};
};

inline ScriptEvent parameterAt (int64_t frame, uint32_t parameter, double value) { return { frame, true, parameter, value, {} }; }

inline ScriptEvent midiAt (int64_t frame, uint8_t status, uint8_t data1, uint8_t data2 = 0)
{
    return { frame, false, 0, 0.0, { status, data1, data2 } };
}

struct RenderCase
{
    double rate = 48000.0;
    host::BlockPattern blocks = host::BlockPattern::fixed (512);
    bool doublePrecision = false;
    bool offline = true;
    std::vector<uint8_t> state; // given before the activation (empty: none)
    std::vector<ScriptEvent> script; // in frame order
};

// Through the CLAP plug-in, a fresh instance.
inline Channels renderClap (const Channels& input, RenderCase plan, clap_host::HostOffer offer = {})
{
    clap_host::ClapPluginHost plugin (clapModule (), {}, offer);
    if (!plan.state.empty ())
    {
        EXPECT_TRUE (plugin.loadState (plan.state));
    }
    plugin.setRenderMode (plan.offline ? clap::RenderMode::offline : clap::RenderMode::realtime);
    EXPECT_TRUE (plugin.activate (plan.rate, 1, static_cast<uint32_t> (plan.blocks.largest ())));
    clap_host::ClapRenderPlan render;
    render.blocks = plan.blocks;
    render.doublePrecision = plan.doublePrecision;
    render.events = [&plan] (int32_t, int64_t offset, int32_t frames, clap_host::InputEventList& events)
    {
        for (const ScriptEvent& event : plan.script)
        {
            if (event.frame < offset || event.frame >= offset + frames)
                continue;
            const auto at = static_cast<uint32_t> (event.frame - offset);
            if (event.isParameter)
                events.addParameter (at, event.parameter, event.value);
            else
                events.addMidi (at, event.midi[0], event.midi[1], event.midi[2]);
        }
    };
    Channels output = clap_host::renderClap (plugin, input, std::move (render));
    plugin.deactivate ();
    return output;
}

// Through the VST module with our VST host, a fresh instance: the state as
// its chunk, then the rate, the block and the first resume.
inline Channels renderVst (const Channels& input, RenderCase plan)
{
    host::HostSettings settings;
    settings.sampleRate = plan.rate;
    settings.blockSize = plan.blocks.largest ();
    settings.processLevel = plan.offline ? vst::ProcessLevel::offline : vst::ProcessLevel::realtime;
    settings.callLogCapacity = 0;
    std::unique_ptr<host::PluginHost> plugin = host::PluginHost::loadModule (ZORVAN_MODULE_PATH, settings);
    plugin->open ();
    plugin->setSampleRate (plan.rate);
    plugin->setBlockSize (plan.blocks.largest ());
    if (!plan.state.empty ())
        plugin->setChunk (false, plan.state);
    plugin->setProcessPrecision (plan.doublePrecision);
    plugin->resume ();
    const auto frames = static_cast<int64_t> (input.front ().size ());
    Channels output (2, std::vector<double> (static_cast<size_t> (frames)));
    std::vector<float> in32[2], out32[2];
    std::vector<double> in64[2], out64[2];
    size_t next = 0; // the script's next event
    std::vector<vst::MidiEvent> midi;
    for (int64_t offset = 0; offset < frames;)
    {
        const int64_t blockEnd = std::min<int64_t> (offset + plan.blocks.next (), frames);
        // The block cut at each parameter's frame.
        for (int64_t start = offset; start < blockEnd;)
        {
            while (next < plan.script.size () && plan.script[next].frame <= start && plan.script[next].isParameter)
            {
                plugin->setParameter (
                    static_cast<int32_t> (plan.script[next].parameter), static_cast<float> (plan.script[next].value));
                ++next;
            }
            int64_t end = blockEnd;
            midi.clear ();
            for (size_t k = next; k < plan.script.size () && plan.script[k].frame < blockEnd; ++k)
            {
                if (plan.script[k].isParameter)
                {
                    end = std::max (plan.script[k].frame, start + 1);
                    break;
                }
                vst::MidiEvent event {};
                event.type = vst::EventType::midi;
                event.byteSize = sizeof (vst::MidiEvent);
                event.deltaFrames = static_cast<int32_t> (std::max<int64_t> (plan.script[k].frame - start, 0));
                std::copy_n (plan.script[k].midi.begin (), 3, event.midiData);
                midi.push_back (event);
                next = k + 1;
            }
            if (!midi.empty ())
            {
                std::vector<uint8_t> listBytes (sizeof (vst::EventList) + midi.size () * sizeof (vst::Event*), 0);
                auto* list = reinterpret_cast<vst::EventList*> (listBytes.data ());
                list->count = static_cast<int32_t> (midi.size ());
                for (size_t k = 0; k < midi.size (); ++k)
                    list->events[k] = reinterpret_cast<vst::Event*> (&midi[k]);
                plugin->processEvents (*list);
            }
            const auto size = static_cast<size_t> (end - start);
            float* ins32[2];
            float* outs32[2];
            double* ins64[2];
            double* outs64[2];
            for (size_t c = 0; c < 2; ++c)
            {
                in32[c].assign (input[c].begin () + start, input[c].begin () + end);
                in64[c].assign (input[c].begin () + start, input[c].begin () + end);
                out32[c].assign (size, 0.0f);
                out64[c].assign (size, 0.0);
                ins32[c] = in32[c].data ();
                outs32[c] = out32[c].data ();
                ins64[c] = in64[c].data ();
                outs64[c] = out64[c].data ();
            }
            if (plan.doublePrecision)
                plugin->processDoubleReplacing (ins64, outs64, static_cast<int32_t> (size));
            else
                plugin->processReplacing (ins32, outs32, static_cast<int32_t> (size));
            for (size_t c = 0; c < 2; ++c)
                for (size_t i = 0; i < size; ++i)
                    output[c][static_cast<size_t> (start) + i] = plan.doublePrecision ? out64[c][i] : out32[c][i];
            start = end;
        }
        offset = blockEnd;
    }
    plugin->suspend ();
    plugin->close ();
    return output;
}

inline double peakOf (const Channels& channels)
{
    double peak = 0.0;
    for (const std::vector<double>& channel : channels)
        for (const double sample : channel)
            peak = std::max (peak, std::fabs (sample));
    return peak;
}

using testing_support::largestDifference;

// The input through the plug-in in blocks of blockFrames, with the events
// (when given) the host adds before each block.
inline Channels renderInBlocks (
    clap_host::ClapPluginHost& plugin, const Channels& input, int32_t blockFrames, clap_host::BlockEvents events = {})
{
    clap_host::ClapRenderPlan plan;
    plan.blocks = host::BlockPattern::fixed (blockFrames);
    plan.events = std::move (events);
    return clap_host::renderClap (plugin, input, std::move (plan));
}

} // namespace clap_testing
