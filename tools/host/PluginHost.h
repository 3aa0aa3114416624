// PluginHost: our host for one plug-in instance. It loads a module (dlopen,
// entry "VSTPluginMain", else "main") or takes an entry function in-process,
// answers the plug-in's callback (version, rate, block size, time record,
// process level; automation and the rest are recorded) and offers a typed
// call for each opcode of the interface, a raw call for any arguments, and a
// record of every call both ways with its thread.
// Threads: the typed calls may come from any thread, as a host's do (the
// caller keeps the interface's own rules, such as no process call during
// a suspend). The callback answers from any thread without taking a lock.
#pragma once

#include "platform/vst/VstAbi.h"
#include "tools/host/CallLog.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace host
{

struct HostSettings
{
    double sampleRate = 48000.0;        // what the callback answers, until a setSampleRate call
    int32_t blockSize = 512;            // likewise, until a setBlockSize call
    int32_t processLevel = vst::ProcessLevel::realtime;
    double tempo = 120.0;               // beats per minute in the time record
    int32_t callLogCapacity = 1 << 16;  // calls kept in the record (0: none)
    // Told of each automation call as it arrives, on the plug-in's thread
    // that made it (may be empty).
    std::function<void (int32_t index, float value)> automationListener;
};

class PluginHost
{
public:
    // Load failures throw Text naming the module and the reason: no such
    // file, not a loadable module, no entry point, no effect, bad magic.
    static std::unique_ptr<PluginHost> loadModule (const std::string& path, const HostSettings& settings = {});
    static std::unique_ptr<PluginHost> fromEntry (vst::EntryFunction entry, const HostSettings& settings = {});
    ~PluginHost(); // closes the effect if still open, then unloads the module
    PluginHost (const PluginHost&) = delete;
    PluginHost& operator= (const PluginHost&) = delete;

    // The effect record; valid until close().
    vst::Effect& effect() { return *record; }
    bool isClosed() const { return closed; }
    // Callbacks the entry made before it returned (a well-behaved entry asks
    // only the version).
    int32_t entryCallbacks() const { return entryCallbackCount; }
    // A symbol of the loaded module (null for an in-process entry).
    void* moduleSymbol (const char* name) const;
    const std::string& modulePath() const { return path; }

    // What the callback answers. [any]
    void setProcessLevel (int32_t level) { processLevel.store (level); }
    void setTempo (double beatsPerMinute) { tempo.store (beatsPerMinute); }
    double hostSampleRate() const { return sampleRate.load(); }
    int32_t hostBlockSize() const { return blockSize.load(); }
    int64_t samplePosition() const { return position.load(); } // frames processed so far
    int32_t ioChangedCount() const { return ioChanges.load(); }

    // Raw call with any arguments. [any]
    intptr_t dispatch (vst::EffectOpcode opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    intptr_t dispatchCode (int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    // Typed calls, one per opcode of the 2.4 interface; the deprecated ones,
    // and the offline and variable-rate calls whose records we do not define,
    // go through dispatch. [any]
    void open();
    void close();                                   // the plug-in deletes the record
    void setProgram (int32_t program);
    int32_t getProgram();
    void setProgramName (const std::string& name);
    std::string getProgramName();
    std::string getParameterLabel (int32_t index);
    std::string getParameterDisplay (int32_t index);
    std::string getParameterName (int32_t index);
    void setSampleRate (double rate);               // also what the callback answers from now on
    void setBlockSize (int32_t frames);             // likewise
    void suspend();                                 // mainsChanged 0
    void resume();                                  // mainsChanged 1
    bool editorGetRect (vst::EditorRect& rect);
    // parentWindow: an X window id on Linux; display: the host's Display*,
    // passed in the value as Linux hosts do.
    bool editorOpen (void* parentWindow, void* display = nullptr);
    void editorClose();
    void editorIdle();
    intptr_t identify();
    std::vector<uint8_t> getChunk (bool programOnly); // index 1 for the program, 0 for the bank
    intptr_t setChunk (bool programOnly, const std::vector<uint8_t>& data);
    intptr_t processEvents (vst::EventList& events);
    bool canBeAutomated (int32_t index);
    bool stringToParameter (int32_t index, const std::string& text);
    bool getProgramNameIndexed (int32_t category, int32_t index, std::string& name);
    bool getInputProperties (int32_t index, vst::PinProperties& properties);
    bool getOutputProperties (int32_t index, vst::PinProperties& properties);
    int32_t getPlugCategory();
    bool setSpeakerArrangement (vst::SpeakerArrangement& input, vst::SpeakerArrangement& output);
    bool getSpeakerArrangement (vst::SpeakerArrangement*& input, vst::SpeakerArrangement*& output);
    bool setBypass (bool bypassed);
    std::string getEffectName();
    std::string getVendorString();
    std::string getProductString();
    int32_t getVendorVersion();
    intptr_t vendorSpecific (int32_t index, intptr_t value, void* ptr, float opt);
    intptr_t canDo (const std::string& capability);
    int32_t getTailSize();
    bool getParameterProperties (int32_t index, vst::ParameterProperties& properties);
    int32_t getVstVersion();
    bool editorKeyDown (int32_t character, int32_t virtualKey, int32_t modifiers);
    bool editorKeyUp (int32_t character, int32_t virtualKey, int32_t modifiers);
    void setEditKnobMode (int32_t mode);
    int32_t getMidiProgramName (int32_t channel, vst::MidiProgramName& program);
    int32_t getCurrentMidiProgram (int32_t channel, vst::MidiProgramName& program);
    int32_t getMidiProgramCategory (int32_t channel, vst::MidiProgramCategory& category);
    bool hasMidiProgramsChanged (int32_t channel);
    bool getMidiKeyName (int32_t channel, vst::MidiKeyName& key);
    void beginSetProgram();
    void endSetProgram();
    std::string shellGetNextPlugin (int32_t& uniqueId);
    void startProcess();
    void stopProcess();
    void setTotalSampleToProcess (int32_t frames);
    void setPanLaw (int32_t type, float gain);
    intptr_t beginLoadBank (vst::PatchChunkInfo& info);
    intptr_t beginLoadProgram (vst::PatchChunkInfo& info);
    bool setProcessPrecision (bool doublePrecision);
    int32_t getNumMidiInputChannels();
    int32_t getNumMidiOutputChannels();

    // Audio and parameter entry points; each process call moves the sample
    // position of the time record on by its frames. [audio] / [any]
    void processReplacing (float** inputs, float** outputs, int32_t frames);
    void processDoubleReplacing (double** inputs, double** outputs, int32_t frames);
    void processAccumulating (float** inputs, float** outputs, int32_t frames);
    void setParameter (int32_t index, float value);
    float getParameter (int32_t index);

    // The record of every call both ways. [any]
    const CallLog& calls() const { return log; }
    // The plug-in's automation calls (index, value, thread) from the record.
    std::vector<HostCall> automation() const;

private:
    PluginHost (const std::string& modulePath, void* moduleHandle, const HostSettings& settings);
    void start (vst::EntryFunction entry); // runs the entry, checks the record; throws Text

    static intptr_t callbackEntry (vst::Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    intptr_t answer (int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    vst::TimeInfo* timeInfo (int32_t requestedFlags);
    std::string textCall (vst::EffectOpcode opcode, int32_t index);

    std::string path;                       // empty for an in-process entry
    void* module = nullptr;                 // dlopen handle, closed by the destructor
    vst::Effect* record = nullptr;          // the plug-in's, until close()
    bool closed = false;                    // [owner]
    int32_t entryCallbackCount = 0;         // written while the entry runs, on its thread
    CallLog log;
    std::atomic<double> sampleRate;         // answers of the callback, read from any thread
    std::atomic<int32_t> blockSize;
    std::atomic<int32_t> processLevel;
    std::atomic<double> tempo;
    std::atomic<int64_t> position { 0 };    // [audio] written, read by the time record
    std::atomic<int32_t> ioChanges { 0 };
    const std::function<void (int32_t, float)> automationListener;
    std::vector<uint8_t> chunkBuffer;       // a chunk handed to setChunk, kept while the plug-in may read it
};

// A name for an opcode in messages and test output ("setSampleRate"), or its number.
std::string effectOpcodeName (int32_t opcode);
std::string hostOpcodeName (int32_t opcode);

} // namespace host
