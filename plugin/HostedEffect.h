// HostedEffect: the plug-in's effect object, made in-process and driven
// through its binary interface (dispatcher, process calls, chunk, editor)
// exactly as a VST host drives the module; a format's shell (LV2, CLAP) is
// that host. It answers the effect's callback: version, sample rate, block
// size, the process level (offline while the shell's host renders), the
// time record, and it keeps what the effect tells: its declared latency
// (ioChanged) and the parameter values it automates, with a count per
// parameter (for the shell to pass on to its host), told as they come to
// an AutomationListener when one is set.
// The effect runs on the setup and library of a data folder given here,
// through the instance options the module's own entry leaves empty, so the
// effect object is the one the VST module makes.
// Owner: the shell's instance. Threads: made and closed on the host's
// instantiation thread; dispatch() from the host's threads as the VST rules
// allow; the callback answers from any thread without a lock.
#pragma once

#include "platform/vst/VstAbi.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

class EngineRack;
class PluginEffect;

// What a shell tells the effect of itself.
struct ShellIdentity
{
    const char* moduleName; // the effect's module name, which names its setup ("zorvan")
    const char* productString; // the host's product string the callback answers ("Zorvan LV2")
};

class HostedEffect
{
public:
    static constexpr int32_t automatedParameterCount = 26;

    // Told of each value the effect reports for a parameter (its own moves:
    // a program load, the panel, MIDI), after the value and its count are
    // stored. [control] [editor] [host]: never the audio thread.
    class AutomationListener
    {
    public:
        virtual ~AutomationListener () = default;
        virtual void effectAutomated (int32_t index, float value) = 0;
    };

    // Whether the effect may write into its data folder: not into a library
    // installed for every user (the bundle's own).
    enum class FolderAccess
    {
        readWrite,
        readOnly
    };

    // [host] Makes the effect on dataFolder (with its final '/'), opens it
    // and gives it the rate and the largest block. isReady() is false when
    // the effect could not be made.
    HostedEffect (const ShellIdentity& identity, double sampleRate, int32_t blockFrames, const std::string& dataFolder,
        FolderAccess access = FolderAccess::readWrite);
    ~HostedEffect (); // [host] closes the effect
    HostedEffect (const HostedEffect&) = delete;
    HostedEffect& operator= (const HostedEffect&) = delete;

    bool isReady () const { return record != nullptr; }
    vst::Effect& effect () { return *record; } // only when ready
    intptr_t dispatch (vst::EffectOpcode opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);

    // [host] While the effect is suspended: a new rate and largest block,
    // told to the effect and answered by the callback from now on (the
    // effect moves its engines to the rate at its next resume).
    void setRateAndBlock (double sampleRate, int32_t blockFrames);

    // [audio] What the callback answers from now on.
    void setProcessLevel (int32_t level) { processLevel.store (level, std::memory_order_relaxed); }
    void setTempo (double beatsPerMinute) { tempo.store (beatsPerMinute, std::memory_order_relaxed); }
    void advancePosition (int64_t frames) { position.fetch_add (frames, std::memory_order_relaxed); }
    double sampleRate () const { return rate.load (std::memory_order_relaxed); }
    int32_t blockFrames () const { return block.load (std::memory_order_relaxed); }

    // [host] The memory location the effect plays (-1 when it cannot tell):
    // read from the effect object itself, which the binary interface does
    // not report.
    int32_t currentLocation ();
    // [audio] The same without a lock: the location the first engine
    // plays (its program loaded), -1 when there is none.
    int32_t playingLocation () const;

    // [host] [worker] The name of the program at a memory location of the
    // effect's library; none when the location holds no program (or the
    // effect has not booted: it reads its library at its first resume).
    std::optional<std::string> programName (int32_t location);

    // [host] [worker] The effect object itself (null when not ready).
    PluginEffect* plugin ();

    // [any] The latency the effect declared last, in samples (never below 0).
    int32_t latencySamples () const { return latency.load (std::memory_order_relaxed); }
    // [any] The value the effect last reported for parameter index (its own
    // moves: a program load, the panel), and how many reports so far.
    float automatedValue (int32_t index) const;
    uint64_t automationCount () const { return automations.load (std::memory_order_acquire); }
    // [any] How many reports parameter index had so far (0 for an index
    // past the effect's).
    uint32_t automationSerial (int32_t index) const;
    // [host] The listener told of each report from now on (null: none); set
    // it before the effect runs and clear it before the listener goes.
    void setAutomationListener (AutomationListener* listener) { automationListener.store (listener); }

    // [ui] The X window of the effect's open editor (0 when closed): read
    // from the effect object itself, which the binary interface does not
    // report.
    uint64_t editorWindow ();
    // [ui] The open editor's X connection's file descriptor (-1 when
    // closed), readable when events wait for its idle.
    int editorConnectionFd ();

private:
    static intptr_t callbackEntry (vst::Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    intptr_t answer (int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    vst::TimeInfo* timeInfo ();
    void readLatency ();

    std::string folder; // the data folder; the effect keeps a pointer to it
    const std::string productString; // answered to the effect
    EngineRack* rack = nullptr; // the effect's, built at its set-up and alive until it is closed (only a host shell's attach,
                                // which no format's shell makes, builds another)
    std::atomic<double> rate; // Hz, as last told to the effect
    std::atomic<int32_t> block; // the largest block declared to the effect
    vst::Effect* record = nullptr; // the effect's, until the destructor closes it
    std::atomic<int32_t> processLevel { vst::ProcessLevel::realtime };
    std::atomic<double> tempo { 120.0 }; // beats per minute in the time record
    std::atomic<int64_t> position { 0 }; // [audio] frames processed so far
    std::atomic<int32_t> latency { 0 }; // from the record at each ioChanged
    std::array<std::atomic<float>, automatedParameterCount> automated {};
    std::array<std::atomic<uint32_t>, automatedParameterCount> serials {}; // reports per parameter
    std::atomic<uint64_t> automations { 0 };
    std::atomic<AutomationListener*> automationListener { nullptr };
};
