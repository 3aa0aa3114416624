// EffectBase: the plug-in side of the VST 2.4 binary interface as a C++
// base class. It owns the effect record handed to the host (zero-filled at
// construction; the host's two words are never written), turns each opcode
// into a virtual call with typed arguments, and offers the calls an effect
// makes to its host (rate, block size, time record, process level,
// automation, declarations).
// Owner: the host, through the record; the close opcode runs close() and
// then deletes the object. Threads: the host decides; the base keeps no lock.
// The dispatcher guards what the host hands in: null pointers on pointer
// opcodes answer 0 without calling the effect, and texts written through
// TextOut are cut to the interface's limit plus the terminating zero.
// The editor opcodes (get rect, open, close, idle) go to the attached
// editor; without one they answer 0 and the flags declare no editor.
#pragma once

#include "platform/vst/EditorBase.h"
#include "platform/vst/VstAbi.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vst
{

// A host's text buffer with its limit in characters (the zero comes after).
// Nothing is written unless set() is called, so a refused call leaves the
// host's text as it was.
class TextOut
{
public:
    TextOut (char* buffer, int32_t limitCharacters) : buffer (buffer), limit (limitCharacters) {}
    void set (std::string_view text);
    int32_t limitCharacters() const { return limit; }

private:
    char* buffer;
    int32_t limit;
};

class EffectBase
{
public:
    // The record starts with one input, two outputs, replacing processing
    // only and the default unique id ('NoEf'); rate and block size are the
    // stand-ins until the host is asked.
    EffectBase (HostCallback host, int32_t programCount, int32_t parameterCount);
    virtual ~EffectBase();
    EffectBase (const EffectBase&) = delete;
    EffectBase& operator= (const EffectBase&) = delete;

    Effect* getAeffect() { return &record; }
    static EffectBase* fromRecord (Effect* effect);

    static constexpr int32_t defaultUniqueId = fourCharacterId ('N', 'o', 'E', 'f');
    static constexpr float defaultSampleRate = 44100.0f;
    static constexpr int32_t defaultBlockSize = 1024;

    // --- Host -> effect: one virtual per opcode; defaults answer 0 ---
    virtual void open() {}
    virtual void close() {}                         // then the base deletes the object
    virtual void setProgram (int32_t program) { currentProgram = program; }
    virtual int32_t getProgram() { return currentProgram; }
    virtual void setProgramName (const char* /*name*/) {}
    virtual void getProgramName (TextOut& /*text*/) {}
    virtual void getParameterLabel (int32_t /*index*/, TextOut& /*text*/) {}
    virtual void getParameterDisplay (int32_t /*index*/, TextOut& /*text*/) {}
    virtual void getParameterName (int32_t /*index*/, TextOut& /*text*/) {}
    virtual void setSampleRate (float rate) { sampleRate.store (rate, std::memory_order_relaxed); }
    virtual void setBlockSize (int32_t frames) { blockSize.store (frames, std::memory_order_relaxed); }
    virtual void suspend() {}
    virtual void resume() {}
    // isProgram: index 1 (program) or 0 (bank); both are served alike here.
    virtual int32_t getChunk (void** /*data*/, bool /*isProgram*/) { return 0; }
    virtual int32_t setChunk (void* /*data*/, int32_t /*sizeBytes*/, bool /*isProgram*/) { return 0; }
    virtual int32_t processEvents (EventList* /*events*/) { return 0; }
    virtual bool canParameterBeAutomated (int32_t index) { return index >= 0 && index < parameterCount(); }
    virtual bool getProgramNameIndexed (int32_t /*category*/, int32_t /*index*/, TextOut& /*text*/) { return false; }
    virtual int32_t getPlugCategory() { return PlugCategory::unknown; }
    virtual bool setSpeakerArrangement (SpeakerArrangement* /*input*/, SpeakerArrangement* /*output*/) { return false; }
    virtual bool getEffectName (TextOut& /*text*/) { return false; }
    virtual bool getVendorString (TextOut& /*text*/) { return false; }
    virtual bool getProductString (TextOut& /*text*/) { return false; }
    virtual int32_t getVendorVersion() { return 0; }
    virtual intptr_t vendorSpecific (int32_t /*index*/, intptr_t /*value*/, void* /*ptr*/, float /*opt*/) { return 0; }
    virtual int32_t canDo (const char* /*capability*/) { return 0; }
    virtual int32_t getTailSize() { return 0; }
    virtual bool getParameterProperties (int32_t /*index*/, ParameterProperties& /*properties*/) { return false; }
    virtual int32_t getNumMidiInputChannels() { return 0; }
    virtual bool setProcessPrecision (intptr_t /*precision*/) { return true; }

    // Audio and parameter entry points (outside the dispatcher).
    virtual void process (float** /*inputs*/, float** /*outputs*/, int32_t /*frames*/) {}
    virtual void processReplacing (float** /*inputs*/, float** /*outputs*/, int32_t /*frames*/) {}
    virtual void processDoubleReplacing (double** /*inputs*/, double** /*outputs*/, int32_t /*frames*/) {}
    virtual void setParameter (int32_t /*index*/, float /*value*/) {}
    virtual float getParameter (int32_t /*index*/) { return 0.0f; }

    // --- Effect -> record: declarations ---
    void setUniqueID (int32_t id) { record.uniqueId = id; }
    void setNumInputs (int32_t inputs) { record.numInputs = inputs; }
    void setNumOutputs (int32_t outputs) { record.numOutputs = outputs; }
    void setInitialDelay (int32_t frames) { record.initialDelay = frames; }
    void setParameterCount (int32_t parameters) { record.numParams = parameters; }
    void canMono (bool state) { setFlag (EffectFlags::canMono, state); }
    void canProcessReplacing (bool state) { setFlag (EffectFlags::canReplacing, state); }
    void canDoubleReplacing (bool state) { setFlag (EffectFlags::canDoubleReplacing, state); }
    void programsAreChunks (bool state) { setFlag (EffectFlags::programChunks, state); }
    void noTail (bool state) { setFlag (EffectFlags::noSoundInStop, state); }
    // Attaches the editor the editor opcodes reach (null: none) and sets the
    // flag that tells the host there is one. The effect keeps the editor
    // alive while attached and detaches it before deleting it.
    void setEditor (EditorBase* editor);
    EditorBase* editor() const { return attachedEditor.load (std::memory_order_acquire); }
    int32_t parameterCount() const { return record.numParams; }
    int32_t currentProgramNumber() const { return currentProgram; }
    void setCurrentProgram (int32_t program) { currentProgram = program; }

    // --- Effect -> host ---
    intptr_t hostVersion();                         // 0 from a host too old or without a callback
    // Asks the host; an answer of 0 or less keeps the value held. [any]
    float updateSampleRate();
    int32_t updateBlockSize();
    float getSampleRate() const { return sampleRate.load (std::memory_order_relaxed); }
    int32_t getBlockSize() const { return blockSize.load (std::memory_order_relaxed); }
    // setParameter(index, value), then the host is told (automate). [any]
    void setParameterAutomated (int32_t index, float value);
    // Only tells the host (automate): for a value the effect already holds.
    void automateHost (int32_t index, float value);
    const TimeInfo* getTimeInfo (int32_t timeFlags);  // null when the host gives none
    int32_t getCurrentProcessLevel();
    void wantEvents();                              // the host is asked for MIDI
    bool ioChanged();

protected:
    // Written by the host's calls, read also by the instance's control
    // thread: single values, so relaxed atomics suffice.
    std::atomic<float> sampleRate {defaultSampleRate};  // [host] as last set or asked
    std::atomic<int32_t> blockSize {defaultBlockSize};  // [host]

private:
    void setFlag (int32_t flag, bool state);
    intptr_t callHost (HostOpcode opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    intptr_t dispatch (int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    static intptr_t dispatchEntry (Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    static void processEntry (Effect* effect, float** inputs, float** outputs, int32_t frames);
    static void processReplacingEntry (Effect* effect, float** inputs, float** outputs, int32_t frames);
    static void processDoubleEntry (Effect* effect, double** inputs, double** outputs, int32_t frames);
    static void setParameterEntry (Effect* effect, int32_t index, float value);
    static float getParameterEntry (Effect* effect, int32_t index);

    Effect record;                                  // handed to the host; host words untouched
    HostCallback host;                              // may be null (tests)
    std::atomic<EditorBase*> attachedEditor {nullptr}; // not owned
    int32_t currentProgram = 0;
};

} // namespace vst
