#include "tools/host/PluginHost.h"

#include "foundation/Text.h"
#include "platform/os/OsThread.h"
#include "platform/vst/HostWord.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>

namespace host
{

namespace
{

// The host whose entry is running on this thread: a plug-in's first calls
// (the version query) come with no effect record to find us by.
thread_local PluginHost* hostInEntry = nullptr;

Text moduleError (const std::string& path, const std::string& reason)
{
    return Text (std::string_view (path + ": " + reason));
}

bool hostCanDo (const char* capability)
{
    static constexpr const char* supported[] { "sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "startStopProcess" };
    if (capability == nullptr)
        return false;
    return std::any_of (std::begin (supported), std::end (supported),
                        [capability] (const char* text) { return std::strcmp (text, capability) == 0; });
}

void copyCallText (HostCall& call, const void* text)
{
    if (text != nullptr)
        std::snprintf (call.text, sizeof call.text, "%s", static_cast<const char*> (text));
}

// The buffer handed to the plug-in's text calls: far larger than any limit,
// so that an overlong text is seen whole instead of overwriting memory.
constexpr size_t textBufferBytes = 512;

} // namespace

std::unique_ptr<PluginHost> PluginHost::loadModule (const std::string& path, const HostSettings& settings)
{
    struct stat status {};
    if (::stat (path.c_str(), &status) != 0)
        throw moduleError (path, "no such file");
    if (! S_ISREG (status.st_mode))
        throw moduleError (path, "not a file");
    void* handle = ::dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        const char* reason = ::dlerror();
        throw moduleError (path, std::string ("not a loadable module (") + (reason != nullptr ? reason : "unknown") + ")");
    }
    std::unique_ptr<PluginHost> result (new PluginHost (path, handle, settings));
    auto entry = reinterpret_cast<vst::EntryFunction> (::dlsym (handle, vst::entryName));
    if (entry == nullptr)
        entry = reinterpret_cast<vst::EntryFunction> (::dlsym (handle, vst::legacyEntryName));
    if (entry == nullptr)
        throw moduleError (path, "no entry point (VSTPluginMain or main)");
    result->start (entry);
    return result;
}

std::unique_ptr<PluginHost> PluginHost::fromEntry (vst::EntryFunction entry, const HostSettings& settings)
{
    std::unique_ptr<PluginHost> result (new PluginHost ("", nullptr, settings));
    if (entry == nullptr)
        throw moduleError ("in-process entry", "no entry point");
    result->start (entry);
    return result;
}

PluginHost::PluginHost (const std::string& modulePath, void* moduleHandle, const HostSettings& settings)
    : path (modulePath),
      module (moduleHandle),
      log (settings.callLogCapacity),
      sampleRate (settings.sampleRate),
      blockSize (settings.blockSize),
      processLevel (settings.processLevel),
      tempo (settings.tempo),
      automationListener (settings.automationListener)
{
}

void PluginHost::start (vst::EntryFunction entry)
{
    const std::string name = path.empty() ? std::string ("in-process entry") : path;
    struct EntryScope // the entry's calls find us until it returns, even by an exception
    {
        explicit EntryScope (PluginHost* owner) { hostInEntry = owner; }
        ~EntryScope() { hostInEntry = nullptr; }
    };
    vst::Effect* effect = nullptr;
    {
        EntryScope scope (this);
        effect = entry (&PluginHost::callbackEntry);
    }
    if (effect == nullptr)
        throw moduleError (name, "the entry returned no effect");
    if (effect->magic != vst::effectMagic)
    {
        char reason[64];
        std::snprintf (reason, sizeof reason, "bad magic number 0x%08X in the effect record",
                       static_cast<uint32_t> (effect->magic));
        throw moduleError (name, reason); // never dispatched to: it may not be an effect at all
    }
    if (effect->dispatcher == nullptr)
        throw moduleError (name, "the effect record has no dispatcher");
    record = effect;
    vst::storeHostOwner (*record, this);
}

PluginHost::~PluginHost()
{
    if (record != nullptr && ! closed)
        close();
    if (module != nullptr)
        ::dlclose (module);
}

void* PluginHost::moduleSymbol (const char* name) const
{
    return module != nullptr ? ::dlsym (module, name) : nullptr;
}

// --- the callback ---

intptr_t PluginHost::callbackEntry (vst::Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    PluginHost* owner = vst::callbackHost (effect, hostInEntry);
    if (owner == nullptr)
        return vst::unplacedCallbackAnswer (opcode);
    if (owner == hostInEntry)
        ++owner->entryCallbackCount;

    const int32_t slot = owner->log.begin();
    const intptr_t result = owner->answer (opcode, index, value, ptr, opt);
    HostCall call;
    call.kind = CallKind::hostCallback;
    call.opcode = opcode;
    call.index = index;
    call.value = value;
    call.opt = opt;
    call.result = result;
    call.thread = os::currentThreadId();
    if (opcode == vst::code (vst::HostOpcode::canDo))
        copyCallText (call, ptr);
    owner->log.finish (slot, call);
    return result;
}

intptr_t PluginHost::answer (int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    using Op = vst::HostOpcode;
    switch (static_cast<Op> (opcode))
    {
        case Op::version: return vst::interfaceVersion;
        case Op::automate:
            if (automationListener)
                automationListener (index, opt);
            return 1; // recorded by the caller
        case Op::wantMidi: return 1;
        case Op::getTime: return reinterpret_cast<intptr_t> (timeInfo (static_cast<int32_t> (value)));
        case Op::ioChanged: ioChanges.fetch_add (1); return 1;
        case Op::getSampleRate: return static_cast<intptr_t> (sampleRate.load());
        case Op::getBlockSize: return blockSize.load();
        case Op::getCurrentProcessLevel: return processLevel.load();
        case Op::getAutomationState: return 1; // off: we only replay what tests set
        case Op::getVendorString: vst::writeHostText (ptr, "Zorvan", vst::TextLimits::vendorString); return 1;
        case Op::getProductString: vst::writeHostText (ptr, "zorvan-render", vst::TextLimits::productString); return 1;
        case Op::getVendorVersion: return 1;
        case Op::canDo: return hostCanDo (static_cast<const char*> (ptr)) ? 1 : 0;
        case Op::getLanguage: return 1; // English
        case Op::updateDisplay: return 1;
        case Op::beginEdit: return 1;
        case Op::endEdit: return 1;
        default: return 0;
    }
}

// The record answered to getTime, one per thread: each caller reads its own,
// valid until its next call, so plug-in threads never share one in flight.
vst::TimeInfo* PluginHost::timeInfo (int32_t requestedFlags)
{
    (void) requestedFlags; // we fill what we know whatever was asked
    thread_local vst::TimeInfo info;
    info = vst::playingTime (static_cast<double> (position.load (std::memory_order_relaxed)),
                             sampleRate.load (std::memory_order_relaxed), tempo.load (std::memory_order_relaxed));
    return &info;
}

// --- calls to the plug-in ---

intptr_t PluginHost::dispatch (vst::EffectOpcode opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    return dispatchCode (vst::code (opcode), index, value, ptr, opt);
}

intptr_t PluginHost::dispatchCode (int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    if (record == nullptr || closed)
        return 0;
    const bool closing = opcode == vst::code (vst::EffectOpcode::close);
    const int32_t slot = log.begin();
    HostCall call;
    call.kind = CallKind::dispatcher;
    call.opcode = opcode;
    call.index = index;
    call.value = value;
    call.opt = opt;
    call.thread = os::currentThreadId();
    if (opcode == vst::code (vst::EffectOpcode::canDo))
        copyCallText (call, ptr);
    call.result = record->dispatcher (record, opcode, index, value, ptr, opt);
    log.finish (slot, call);
    if (closing)
    {
        closed = true;
        record = nullptr; // deleted by the plug-in
    }
    return call.result;
}

std::string PluginHost::textCall (vst::EffectOpcode opcode, int32_t index)
{
    char buffer[textBufferBytes] {};
    dispatch (opcode, index, 0, buffer);
    buffer[textBufferBytes - 1] = 0;
    return buffer;
}

void PluginHost::open() { dispatch (vst::EffectOpcode::open); }
void PluginHost::close() { dispatch (vst::EffectOpcode::close); }
void PluginHost::setProgram (int32_t program) { dispatch (vst::EffectOpcode::setProgram, 0, program); }
int32_t PluginHost::getProgram() { return static_cast<int32_t> (dispatch (vst::EffectOpcode::getProgram)); }

void PluginHost::setProgramName (const std::string& name)
{
    std::string text = name.substr (0, vst::TextLimits::programName);
    dispatch (vst::EffectOpcode::setProgramName, 0, 0, text.data());
}

std::string PluginHost::getProgramName() { return textCall (vst::EffectOpcode::getProgramName, 0); }
std::string PluginHost::getParameterLabel (int32_t index) { return textCall (vst::EffectOpcode::getParameterLabel, index); }
std::string PluginHost::getParameterDisplay (int32_t index) { return textCall (vst::EffectOpcode::getParameterDisplay, index); }
std::string PluginHost::getParameterName (int32_t index) { return textCall (vst::EffectOpcode::getParameterName, index); }

void PluginHost::setSampleRate (double rate)
{
    sampleRate.store (rate);
    dispatch (vst::EffectOpcode::setSampleRate, 0, 0, nullptr, static_cast<float> (rate));
}

void PluginHost::setBlockSize (int32_t frames)
{
    blockSize.store (frames);
    dispatch (vst::EffectOpcode::setBlockSize, 0, frames);
}

void PluginHost::suspend() { dispatch (vst::EffectOpcode::mainsChanged, 0, 0); }
void PluginHost::resume() { dispatch (vst::EffectOpcode::mainsChanged, 0, 1); }

bool PluginHost::editorGetRect (vst::EditorRect& rect)
{
    vst::EditorRect* answer = nullptr;
    if (dispatch (vst::EffectOpcode::editorGetRect, 0, 0, &answer) == 0 || answer == nullptr)
        return false;
    rect = *answer;
    return true;
}

bool PluginHost::editorOpen (void* parentWindow, void* display)
{
    return dispatch (vst::EffectOpcode::editorOpen, 0, reinterpret_cast<intptr_t> (display), parentWindow) != 0;
}
void PluginHost::editorClose() { dispatch (vst::EffectOpcode::editorClose); }
void PluginHost::editorIdle() { dispatch (vst::EffectOpcode::editorIdle); }
intptr_t PluginHost::identify() { return dispatch (vst::EffectOpcode::identify); }

std::vector<uint8_t> PluginHost::getChunk (bool programOnly)
{
    void* data = nullptr;
    const intptr_t size = dispatch (vst::EffectOpcode::getChunk, programOnly ? 1 : 0, 0, &data);
    if (size <= 0 || data == nullptr)
        return {};
    const auto* bytes = static_cast<const uint8_t*> (data);
    return std::vector<uint8_t> (bytes, bytes + size);
}

intptr_t PluginHost::setChunk (bool programOnly, const std::vector<uint8_t>& data)
{
    chunkBuffer = data;
    return dispatch (vst::EffectOpcode::setChunk, programOnly ? 1 : 0, static_cast<intptr_t> (chunkBuffer.size()),
                     chunkBuffer.data());
}

intptr_t PluginHost::processEvents (vst::EventList& events) { return dispatch (vst::EffectOpcode::processEvents, 0, 0, &events); }
bool PluginHost::canBeAutomated (int32_t index) { return dispatch (vst::EffectOpcode::canBeAutomated, index) == 1; }

bool PluginHost::stringToParameter (int32_t index, const std::string& text)
{
    std::string copy = text;
    return dispatch (vst::EffectOpcode::stringToParameter, index, 0, copy.data()) != 0;
}

bool PluginHost::getProgramNameIndexed (int32_t category, int32_t index, std::string& name)
{
    char buffer[textBufferBytes] {};
    const bool found = dispatch (vst::EffectOpcode::getProgramNameIndexed, index, category, buffer) != 0;
    buffer[textBufferBytes - 1] = 0;
    name = buffer;
    return found;
}

bool PluginHost::getInputProperties (int32_t index, vst::PinProperties& properties)
{
    properties = {};
    return dispatch (vst::EffectOpcode::getInputProperties, index, 0, &properties) != 0;
}

bool PluginHost::getOutputProperties (int32_t index, vst::PinProperties& properties)
{
    properties = {};
    return dispatch (vst::EffectOpcode::getOutputProperties, index, 0, &properties) != 0;
}

int32_t PluginHost::getPlugCategory() { return static_cast<int32_t> (dispatch (vst::EffectOpcode::getPlugCategory)); }

bool PluginHost::setSpeakerArrangement (vst::SpeakerArrangement& input, vst::SpeakerArrangement& output)
{
    return dispatch (vst::EffectOpcode::setSpeakerArrangement, 0, reinterpret_cast<intptr_t> (&input), &output) != 0;
}

bool PluginHost::getSpeakerArrangement (vst::SpeakerArrangement*& input, vst::SpeakerArrangement*& output)
{
    input = nullptr;
    output = nullptr;
    return dispatch (vst::EffectOpcode::getSpeakerArrangement, 0, reinterpret_cast<intptr_t> (&input), &output) != 0;
}

bool PluginHost::setBypass (bool bypassed) { return dispatch (vst::EffectOpcode::setBypass, 0, bypassed ? 1 : 0) != 0; }
std::string PluginHost::getEffectName() { return textCall (vst::EffectOpcode::getEffectName, 0); }
std::string PluginHost::getVendorString() { return textCall (vst::EffectOpcode::getVendorString, 0); }
std::string PluginHost::getProductString() { return textCall (vst::EffectOpcode::getProductString, 0); }
int32_t PluginHost::getVendorVersion() { return static_cast<int32_t> (dispatch (vst::EffectOpcode::getVendorVersion)); }

intptr_t PluginHost::vendorSpecific (int32_t index, intptr_t value, void* ptr, float opt)
{
    return dispatch (vst::EffectOpcode::vendorSpecific, index, value, ptr, opt);
}

intptr_t PluginHost::canDo (const std::string& capability)
{
    std::string copy = capability;
    return dispatch (vst::EffectOpcode::canDo, 0, 0, copy.data());
}

int32_t PluginHost::getTailSize() { return static_cast<int32_t> (dispatch (vst::EffectOpcode::getTailSize)); }

bool PluginHost::getParameterProperties (int32_t index, vst::ParameterProperties& properties)
{
    properties = {};
    return dispatch (vst::EffectOpcode::getParameterProperties, index, 0, &properties) != 0;
}

int32_t PluginHost::getVstVersion() { return static_cast<int32_t> (dispatch (vst::EffectOpcode::getVstVersion)); }

bool PluginHost::editorKeyDown (int32_t character, int32_t virtualKey, int32_t modifiers)
{
    return dispatch (vst::EffectOpcode::editorKeyDown, character, virtualKey, nullptr, static_cast<float> (modifiers)) != 0;
}

bool PluginHost::editorKeyUp (int32_t character, int32_t virtualKey, int32_t modifiers)
{
    return dispatch (vst::EffectOpcode::editorKeyUp, character, virtualKey, nullptr, static_cast<float> (modifiers)) != 0;
}

void PluginHost::setEditKnobMode (int32_t mode) { dispatch (vst::EffectOpcode::setEditKnobMode, 0, mode); }
int32_t PluginHost::getMidiProgramName (int32_t channel, vst::MidiProgramName& program)
{
    return static_cast<int32_t> (dispatch (vst::EffectOpcode::getMidiProgramName, channel, 0, &program));
}

int32_t PluginHost::getCurrentMidiProgram (int32_t channel, vst::MidiProgramName& program)
{
    return static_cast<int32_t> (dispatch (vst::EffectOpcode::getCurrentMidiProgram, channel, 0, &program));
}

int32_t PluginHost::getMidiProgramCategory (int32_t channel, vst::MidiProgramCategory& category)
{
    return static_cast<int32_t> (dispatch (vst::EffectOpcode::getMidiProgramCategory, channel, 0, &category));
}

bool PluginHost::hasMidiProgramsChanged (int32_t channel) { return dispatch (vst::EffectOpcode::hasMidiProgramsChanged, channel) != 0; }
bool PluginHost::getMidiKeyName (int32_t channel, vst::MidiKeyName& key) { return dispatch (vst::EffectOpcode::getMidiKeyName, channel, 0, &key) != 0; }

void PluginHost::beginSetProgram() { dispatch (vst::EffectOpcode::beginSetProgram); }
void PluginHost::endSetProgram() { dispatch (vst::EffectOpcode::endSetProgram); }

std::string PluginHost::shellGetNextPlugin (int32_t& uniqueId)
{
    char buffer[textBufferBytes] {};
    uniqueId = static_cast<int32_t> (dispatch (vst::EffectOpcode::shellGetNextPlugin, 0, 0, buffer));
    buffer[textBufferBytes - 1] = 0;
    return buffer;
}

void PluginHost::startProcess() { dispatch (vst::EffectOpcode::startProcess); }
void PluginHost::stopProcess() { dispatch (vst::EffectOpcode::stopProcess); }
void PluginHost::setTotalSampleToProcess (int32_t frames) { dispatch (vst::EffectOpcode::setTotalSampleToProcess, 0, frames); }
void PluginHost::setPanLaw (int32_t type, float gain) { dispatch (vst::EffectOpcode::setPanLaw, 0, type, nullptr, gain); }
intptr_t PluginHost::beginLoadBank (vst::PatchChunkInfo& info) { return dispatch (vst::EffectOpcode::beginLoadBank, 0, 0, &info); }
intptr_t PluginHost::beginLoadProgram (vst::PatchChunkInfo& info) { return dispatch (vst::EffectOpcode::beginLoadProgram, 0, 0, &info); }

bool PluginHost::setProcessPrecision (bool doublePrecision)
{
    const intptr_t precision = doublePrecision ? vst::ProcessPrecision::doublePrecision : vst::ProcessPrecision::single;
    return dispatch (vst::EffectOpcode::setProcessPrecision, 0, precision) != 0;
}

int32_t PluginHost::getNumMidiInputChannels() { return static_cast<int32_t> (dispatch (vst::EffectOpcode::getNumMidiInputChannels)); }
int32_t PluginHost::getNumMidiOutputChannels() { return static_cast<int32_t> (dispatch (vst::EffectOpcode::getNumMidiOutputChannels)); }

// --- audio and parameters ---

namespace
{

HostCall callOnThisThread (CallKind kind, int32_t frames)
{
    HostCall call;
    call.kind = kind;
    call.frames = frames;
    call.thread = os::currentThreadId();
    return call;
}

} // namespace

void PluginHost::processReplacing (float** inputs, float** outputs, int32_t frames)
{
    if (record == nullptr || closed || record->processReplacing == nullptr)
        return;
    const int32_t slot = log.begin();
    record->processReplacing (record, inputs, outputs, frames);
    log.finish (slot, callOnThisThread (CallKind::processReplacing, frames));
    position.fetch_add (frames, std::memory_order_relaxed);
}

void PluginHost::processDoubleReplacing (double** inputs, double** outputs, int32_t frames)
{
    if (record == nullptr || closed || record->processDoubleReplacing == nullptr)
        return;
    const int32_t slot = log.begin();
    record->processDoubleReplacing (record, inputs, outputs, frames);
    log.finish (slot, callOnThisThread (CallKind::processDoubleReplacing, frames));
    position.fetch_add (frames, std::memory_order_relaxed);
}

void PluginHost::processAccumulating (float** inputs, float** outputs, int32_t frames)
{
    if (record == nullptr || closed || record->processAccumulating == nullptr)
        return;
    const int32_t slot = log.begin();
    record->processAccumulating (record, inputs, outputs, frames);
    log.finish (slot, callOnThisThread (CallKind::processAccumulating, frames));
    position.fetch_add (frames, std::memory_order_relaxed);
}

void PluginHost::setParameter (int32_t index, float value)
{
    if (record == nullptr || closed || record->setParameter == nullptr)
        return;
    const int32_t slot = log.begin();
    record->setParameter (record, index, value);
    HostCall call = callOnThisThread (CallKind::setParameter, 0);
    call.index = index;
    call.opt = value;
    log.finish (slot, call);
}

float PluginHost::getParameter (int32_t index)
{
    if (record == nullptr || closed || record->getParameter == nullptr)
        return 0.0f;
    const int32_t slot = log.begin();
    const float value = record->getParameter (record, index);
    HostCall call = callOnThisThread (CallKind::getParameter, 0);
    call.index = index;
    call.opt = value;
    log.finish (slot, call);
    return value;
}

std::vector<HostCall> PluginHost::automation() const
{
    std::vector<HostCall> result;
    for (const HostCall& call : log.calls())
        if (call.kind == CallKind::hostCallback && call.opcode == vst::code (vst::HostOpcode::automate))
            result.push_back (call);
    return result;
}

// --- names ---

std::string effectOpcodeName (int32_t opcode)
{
    static constexpr const char* names[] {
        "open", "close", "setProgram", "getProgram", "setProgramName", "getProgramName", "getParameterLabel",
        "getParameterDisplay", "getParameterName", "getVu", "setSampleRate", "setBlockSize", "mainsChanged",
        "editorGetRect", "editorOpen", "editorClose", "editorDraw", "editorMouse", "editorKey", "editorIdle", "editorTop",
        "editorSleep", "identify", "getChunk", "setChunk", "processEvents", "canBeAutomated", "stringToParameter",
        "getNumProgramCategories", "getProgramNameIndexed", "copyProgram", "connectInput", "connectOutput",
        "getInputProperties", "getOutputProperties", "getPlugCategory", "getCurrentPosition", "getDestinationBuffer",
        "offlineNotify", "offlinePrepare", "offlineRun", "processVariableIo", "setSpeakerArrangement",
        "setBlockSizeAndSampleRate", "setBypass", "getEffectName", "getErrorText", "getVendorString", "getProductString",
        "getVendorVersion", "vendorSpecific", "canDo", "getTailSize", "idle", "getIcon", "setViewPosition",
        "getParameterProperties", "keysRequired", "getVstVersion", "editorKeyDown", "editorKeyUp", "setEditKnobMode",
        "getMidiProgramName", "getCurrentMidiProgram", "getMidiProgramCategory", "hasMidiProgramsChanged",
        "getMidiKeyName", "beginSetProgram", "endSetProgram", "getSpeakerArrangement", "shellGetNextPlugin",
        "startProcess", "stopProcess", "setTotalSampleToProcess", "setPanLaw", "beginLoadBank", "beginLoadProgram",
        "setProcessPrecision", "getNumMidiInputChannels", "getNumMidiOutputChannels" };
    static_assert (std::size (names) == 80);
    if (opcode >= 0 && opcode < static_cast<int32_t> (std::size (names)))
        return names[opcode];
    return "opcode " + std::to_string (opcode);
}

std::string hostOpcodeName (int32_t opcode)
{
    static constexpr const char* names[] {
        "automate", "version", "currentId", "idle", "pinConnected", "opcode 5", "wantMidi", "getTime", "processEvents",
        "setTime", "tempoAt", "getNumAutomatableParameters", "getParameterQuantization", "ioChanged", "needIdle",
        "sizeWindow", "getSampleRate", "getBlockSize", "getInputLatency", "getOutputLatency", "getPreviousPlug",
        "getNextPlug", "willReplaceOrAccumulate", "getCurrentProcessLevel", "getAutomationState", "offlineStart",
        "offlineRead", "offlineWrite", "offlineGetCurrentPass", "offlineGetCurrentMetaPass", "setOutputSampleRate",
        "getOutputSpeakerArrangement", "getVendorString", "getProductString", "getVendorVersion", "vendorSpecific",
        "setIcon", "canDo", "getLanguage", "openWindow", "closeWindow", "getDirectory", "updateDisplay", "beginEdit",
        "endEdit", "openFileSelector", "closeFileSelector", "editFile", "getChunkFile", "getInputSpeakerArrangement" };
    static_assert (std::size (names) == 50);
    if (opcode >= 0 && opcode < static_cast<int32_t> (std::size (names)))
        return names[opcode];
    return "opcode " + std::to_string (opcode);
}

} // namespace host
