// ClapInstance: one instance of the CLAP plug-in, a thin shell around the
// effect object (HostedEffect) on the user's data folder. It turns the
// host's calls into the effect's calls as a VST host would make them:
// - activate tells the effect the rate and the largest block and resumes
//   it (the first resume boots it, a new rate reloads it, as in the VST
//   module), from a thread of its own, so that the effect is ready for the
//   first block whichever thread the host processes on; a state the host
//   gave while inactive is handed to the effect again after a new rate and
//   before the resume, as a VST host gives its chunk after the rate (the
//   program is then made at the host's rate, not remade from the one it
//   was loaded at); deactivate suspends it; a reset the host asks on its
//   audio thread is a suspend and resume on the main thread (clearing the
//   delay lines waits on the effect's loads, which the audio thread may
//   not);
// - process hands the host's audio to the effect's single or double
//   precision call, as the host's buffers come (data32 or data64), through
//   our scratch where the host shares a buffer between input and output or
//   gives other channels than the effect's; each parameter event sets the
//   effect's parameter at its frame, the block cut there; MIDI events (and
//   notes, as MIDI) go to the effect in the part of the block they fall
//   in, at their frames; the transport's tempo goes into the effect's time
//   record; the offline render mode is the offline process level;
// - the values the effect automates (its own moves: program loads, the
//   panel, MIDI) go to the host as parameter events from the next process
//   or flush (the host asked to flush when none runs), but for the value
//   the host just set itself;
// - the state is the effect's chunk, the same bytes as the VST module's
//   (a state given while inactive is saved again as it came until the
//   activation or a parameter moves); a state the effect's check refuses
//   changes nothing and is refused;
// - latency is the effect's declared one (a change while active asks the
//   host to restart the plug-in); the tail is the longest response of the
//   playing program, told again when the program changes.
// The main thread learns what the audio thread saw (a new program, a new
// latency, a reset) through the host's callback request.
// Threads: init, destroy, activate, deactivate, the parameters' and the
// state's calls, the GUI, onMainThread: the host's main thread (checked
// through the host's thread-check where it gives one: a call it says comes
// from elsewhere is refused); process, reset, startProcessing,
// stopProcessing and, while active, flush: the audio thread (no allocation,
// no file, no log, no lock another thread holds for long).
#pragma once

#include "clap/ClapPanel.h"
#include "clap/ClapParameters.h"
#include "clap/HostEvents.h"
#include "clap/abi/ClapAbi.h"
#include "platform/vst/VstAbi.h"
#include "plugin/HostedEffect.h"
#include "plugin/MidiEventBlock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zorvan_clap
{

class ClapInstance : private HostedEffect::AutomationListener
{
public:
    static constexpr int32_t largestBlockFrames = 65536; // the effect's own bound
    static constexpr uint32_t eventCapacity = 1024; // host events read per process call
    static constexpr size_t largestStateBytes = 64u << 20;

    // [main] calls: the plug-in record's functions (its descriptor and data
    // are set here); factoryFolder: the factory library the user's data
    // folder is made from (with its final '/').
    ClapInstance (
        const clap::Host& host, const clap::PluginDescriptor& descriptor, const clap::Plugin& calls, std::string factoryFolder);
    ~ClapInstance () override; // [main] destroy
    ClapInstance (const ClapInstance&) = delete;
    ClapInstance& operator= (const ClapInstance&) = delete;

    const clap::Plugin* plugin () const { return &record; }
    static ClapInstance* of (const clap::Plugin* plugin);

    // The plug-in's calls.
    bool init (); // [main]
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames); // [main]
    void deactivate (); // [main]
    bool startProcessing (); // [audio]
    void stopProcessing (); // [audio]
    void reset (); // [audio]
    int32_t process (const clap::Process& process); // [audio]
    void onMainThread (); // [main]

    // The parameters (clap.params).
    uint32_t parameterCount () const; // [main]
    bool parameterInfo (uint32_t index, clap::ParamInfo& info); // [main]
    bool parameterValue (uint32_t id, double& value); // [main]
    bool valueToText (uint32_t id, double value, char* text, uint32_t capacity); // [main]
    bool textToValue (uint32_t id, const char* text, double& value); // [main]
    void flush (const clap::InputEvents* in, const clap::OutputEvents* out); // [audio] active, else [main]

    // The state (clap.state).
    bool saveState (const clap::OutputStream& stream); // [main]
    bool loadState (const clap::InputStream& stream); // [main]

    uint32_t latency (); // [main] clap.latency
    uint32_t tail () const { return tailFrames.load (std::memory_order_relaxed); } // [main] [audio] clap.tail
    bool setRenderMode (int32_t mode); // [main] clap.render

    // The GUI (clap.gui), with its timers and descriptors.
    bool createPanel (const char* api, bool isFloating); // [main]
    void destroyPanel (); // [main]
    ClapPanel* panel () { return gui.get (); } // [main] null before create
    void onTimer (uint32_t timerId); // [main]
    void onFd (int fd, uint32_t flags); // [main]

    // [any] The host's events passed over because a call brought more than
    // eventCapacity.
    uint64_t droppedEvents () const { return dropped.load (std::memory_order_relaxed); }

private:
    using EventBlock = MidiEventBlock<static_cast<int32_t> (eventCapacity)>; // a call's every event

    bool onMainThreadAsTheHostSays (const char* call);
    void log (int32_t severity, const std::string& text) const;
    void effectAutomated (int32_t index, float value) override; // [control] [editor]
    uint32_t readEvents (const clap::InputEvents* in, uint32_t frames); // [audio] into events
    void applyEvent (const HostEvent& event, uint32_t segmentStart); // [audio]
    void sendQueuedMidi (); // [audio]
    void processSegment (const clap::Process& process, uint32_t start, uint32_t frames); // [audio]
    template <typename Sample> void processSlice (const clap::Process& process, uint32_t start, int32_t frames); // [audio]
    void pushAutomation (const clap::OutputEvents* out); // [audio]
    void noticeChanges (); // [audio]
    void refreshTail (); // [main]
    void refreshParameters (); // [main]

    clap::Plugin record {};
    const clap::Host& host;
    const std::string factory;
    std::string folder; // the data folder the effect runs on

    // The host's extensions (null: not offered).
    const clap::HostThreadCheck* threadCheck = nullptr;
    const clap::HostLog* hostLog = nullptr;
    const clap::HostParams* hostParams = nullptr;
    const clap::HostState* hostState = nullptr;
    const clap::HostLatency* hostLatency = nullptr;
    const clap::HostTail* hostTail = nullptr;
    const clap::HostTimerSupport* hostTimers = nullptr;
    const clap::HostPosixFdSupport* hostFds = nullptr;

    std::unique_ptr<HostedEffect> hosted;
    std::unique_ptr<ClapParameters> parameters; // [main]
    std::unique_ptr<ClapPanel> gui; // [main]
    std::mutex saveMutex; // [main] the effect's chunk is read until the next save

    // [main] Activation.
    bool active = false;
    bool everActivated = false;
    double effectRate; // Hz: the rate the effect was last told
    std::string pendingState; // a state given while inactive, as it came; empty: none
    int32_t declaredBlock = 0; // frames: the largest block the effect was told
    std::atomic<int32_t> renderMode { clap::RenderMode::realtime };

    // [audio] What process reads and writes.
    std::vector<HostEvent> events; // eventCapacity, this call's
    std::unique_ptr<EventBlock> eventBlock; // the MIDI for the effect's next processEvents
    std::vector<float> floatScratch; // 6 x declaredBlock: four inputs, two outputs
    std::vector<double> doubleScratch;
    std::array<uint32_t, HostedEffect::automatedParameterCount> sentSerials {}; // reports passed on so far
    std::array<float, HostedEffect::automatedParameterCount> hostValues {}; // NaN, or the value the host set last
    int32_t seenLocation = -2;
    int32_t seenLatency = 0;
    std::atomic<uint64_t> dropped { 0 }; // host events past a call's capacity

    // Audio -> main, through the host's callback request.
    std::atomic<bool> programChanged { false };
    std::atomic<bool> latencyChanged { false };
    std::atomic<bool> resetWanted { false };
    std::atomic<bool> tailToTell { false }; // main -> audio: the host's tail changed goes out from process
    std::atomic<uint32_t> tailFrames { 0 };
    std::atomic<int32_t> activeLatency { 0 }; // as declared at activate
};

} // namespace zorvan_clap
