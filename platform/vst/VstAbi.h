// VstAbi: the VST 2.4 plug-in binary interface, both sides, as this project
// writes it: the effect record a module hands to its host, the host callback,
// the opcodes each side sends with the use of their arguments, and the records
// passed through them (events, time, speakers, pins, parameters, editor
// rectangle). Layouts are those of x86-64 Linux with the C calling convention;
// every size and offset a host relies on is checked below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vst
{

struct Effect;

// Host -> plug-in: every opcode goes through the dispatcher.
using DispatcherFunction = intptr_t (*) (Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
// Plug-in -> host: the callback has the dispatcher's shape; effect is null
// while the module's entry runs (the version query).
using HostCallback = intptr_t (*) (Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
// Accumulating (deprecated) and replacing processing: inputs and outputs are
// arrays of numInputs and numOutputs channel pointers.
using ProcessFunction = void (*) (Effect* effect, float** inputs, float** outputs, int32_t frames);
using ProcessDoubleFunction = void (*) (Effect* effect, double** inputs, double** outputs, int32_t frames);
using SetParameterFunction = void (*) (Effect* effect, int32_t index, float value);
using GetParameterFunction = float (*) (Effect* effect, int32_t index);
// The module's entry point, exported as "VSTPluginMain" and also as "main".
using EntryFunction = Effect* (*) (HostCallback host);

constexpr const char* entryName = "VSTPluginMain";
constexpr const char* legacyEntryName = "main";

// 'VstP', first character in the most significant byte.
constexpr int32_t effectMagic = 0x56737450;
// Four characters as an id, the first in the most significant byte.
constexpr int32_t fourCharacterId (char a, char b, char c, char d)
{
    return static_cast<int32_t> ((static_cast<uint32_t> (static_cast<uint8_t> (a)) << 24)
                                 | (static_cast<uint32_t> (static_cast<uint8_t> (b)) << 16)
                                 | (static_cast<uint32_t> (static_cast<uint8_t> (c)) << 8)
                                 | static_cast<uint32_t> (static_cast<uint8_t> (d)));
}
// The answer to EffectOpcode::identify ('NvEf').
constexpr int32_t identifyAnswer = fourCharacterId ('N', 'v', 'E', 'f');
// The interface version both sides report (2.4).
constexpr intptr_t interfaceVersion = 2400;

// The record a module's entry returns; the host holds it until the close
// opcode, after which the plug-in deletes it.
struct Effect
{
    int32_t magic;                                  // effectMagic
    DispatcherFunction dispatcher;
    ProcessFunction processAccumulating;            // deprecated; adds into the outputs
    SetParameterFunction setParameter;
    GetParameterFunction getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;                                  // EffectFlags bits
    intptr_t hostWord1;                             // host-owned; a plug-in never writes it
    intptr_t hostWord2;                             // host-owned; a plug-in never writes it
    int32_t initialDelay;                           // latency in samples
    uint8_t unused84[12];                           // deprecated quality and ratio fields
    void* object;                                   // the plug-in's own object
    void* user;                                     // free for the plug-in's user
    int32_t uniqueId;                               // four characters, fourCharacterId
    int32_t version;                                // the plug-in's version
    ProcessFunction processReplacing;
    ProcessDoubleFunction processDoubleReplacing;
    uint8_t reserved136[56];                        // zero
};

// Bits of Effect::flags.
namespace EffectFlags
{
constexpr int32_t hasEditor = 1;
constexpr int32_t canMono = 8;
constexpr int32_t canReplacing = 16;
constexpr int32_t programChunks = 32;
constexpr int32_t isSynth = 256;
constexpr int32_t noSoundInStop = 512;
constexpr int32_t canDoubleReplacing = 4096;
} // namespace EffectFlags

// Host -> plug-in opcodes and the use of their arguments (index, value, ptr,
// opt) and result; unnamed arguments are 0. Texts are written into the
// host's buffer, zero-terminated, within the TextLimits.
enum class EffectOpcode : int32_t
{
    open = 0,                       // after the entry returned
    close = 1,                      // the plug-in deletes itself and the record
    setProgram = 2,                 // value: program number
    getProgram = 3,                 // result: current program number
    setProgramName = 4,             // ptr: text (programName)
    getProgramName = 5,             // ptr: text buffer (programName)
    getParameterLabel = 6,          // index: parameter; ptr: text buffer (parameterText), the unit
    getParameterDisplay = 7,        // index: parameter; ptr: text buffer (parameterText), the value
    getParameterName = 8,           // index: parameter; ptr: text buffer (parameterName)
    getVu = 9,                      // deprecated
    setSampleRate = 10,             // opt: sample rate in Hz
    setBlockSize = 11,              // value: largest frames per process call
    mainsChanged = 12,              // value: 0 suspend, 1 resume
    editorGetRect = 13,             // ptr: EditorRect** the plug-in points at its rectangle; result 1 when set
    editorOpen = 14,                // ptr: the parent window (an X11 window id on Linux)
    editorClose = 15,
    editorDraw = 16,                // deprecated
    editorMouse = 17,               // deprecated
    editorKey = 18,                 // deprecated
    editorIdle = 19,
    editorTop = 20,                 // deprecated
    editorSleep = 21,               // deprecated
    identify = 22,                  // deprecated; result identifyAnswer
    getChunk = 23,                  // index: 0 bank, 1 program; ptr: void** set to the plug-in's data; result: size in bytes
    setChunk = 24,                  // index: 0 bank, 1 program; value: size in bytes; ptr: the data
    processEvents = 25,             // ptr: EventList*; result 1
    canBeAutomated = 26,            // index: parameter; result 1 when it can
    stringToParameter = 27,         // index: parameter; ptr: text; result 1 when converted
    getNumProgramCategories = 28,   // deprecated
    getProgramNameIndexed = 29,     // index: program; value: category (-1 for all); ptr: text buffer (programName); result 1
    copyProgram = 30,               // deprecated
    connectInput = 31,              // deprecated
    connectOutput = 32,             // deprecated
    getInputProperties = 33,        // index: input; ptr: PinProperties*; result 1 when filled
    getOutputProperties = 34,       // index: output; ptr: PinProperties*; result 1 when filled
    getPlugCategory = 35,           // result: PlugCategory
    getCurrentPosition = 36,        // deprecated
    getDestinationBuffer = 37,      // deprecated
    offlineNotify = 38,             // index: start flag; value: file count; ptr: the host's audio file records
    offlinePrepare = 39,            // value: task count; ptr: the host's offline task records
    offlineRun = 40,                // value: task count; ptr: the host's offline task records
    processVariableIo = 41,         // ptr: the host's variable i/o record
    setSpeakerArrangement = 42,     // value: SpeakerArrangement* input (as an integer); ptr: SpeakerArrangement* output; result 1 when accepted
    setBlockSizeAndSampleRate = 43, // deprecated
    setBypass = 44,                 // value: 1 bypass on, 0 off; result 1 when the plug-in bypasses itself
    getEffectName = 45,             // ptr: text buffer (effectName); result 1
    getErrorText = 46,              // deprecated
    getVendorString = 47,           // ptr: text buffer (vendorString); result 1
    getProductString = 48,          // ptr: text buffer (productString); result 1
    getVendorVersion = 49,          // result: the vendor's version number
    vendorSpecific = 50,            // all arguments the vendor's own
    canDo = 51,                     // ptr: a capability text; result 1 yes, -1 no, 0 unknown
    getTailSize = 52,               // result: tail in samples (0: unknown or default, 1: none)
    idle = 53,                      // deprecated
    getIcon = 54,                   // deprecated
    setViewPosition = 55,           // deprecated
    getParameterProperties = 56,    // index: parameter; ptr: ParameterProperties*; result 1 when filled
    keysRequired = 57,              // deprecated
    getVstVersion = 58,             // result: interfaceVersion
    editorKeyDown = 59,             // index: character; value: virtual key; opt: modifier bits; result 1 when used
    editorKeyUp = 60,               // as editorKeyDown
    setEditKnobMode = 61,           // value: knob mode (0 circular, 1 relative circular, 2 linear)
    getMidiProgramName = 62,        // index: MIDI channel; ptr: MidiProgramName*; result: programs, 0 when none
    getCurrentMidiProgram = 63,     // index: MIDI channel; ptr: MidiProgramName*; result: current program, -1 when none
    getMidiProgramCategory = 64,    // index: MIDI channel; ptr: MidiProgramCategory*; result: categories
    hasMidiProgramsChanged = 65,    // index: MIDI channel; result 1 when the host must ask again
    getMidiKeyName = 66,            // index: MIDI channel; ptr: MidiKeyName*; result 1 when named
    beginSetProgram = 67,           // before a program change or a program chunk
    endSetProgram = 68,             // after it
    getSpeakerArrangement = 69,     // value: SpeakerArrangement** input (as an integer); ptr: SpeakerArrangement** output
    shellGetNextPlugin = 70,        // ptr: text buffer (effectName); result: the next unique id, 0 at the end
    startProcess = 71,              // before the first process call of a run
    stopProcess = 72,               // after the last one
    setTotalSampleToProcess = 73,   // value: frames of an offline pass
    setPanLaw = 74,                 // value: pan law type; opt: gain
    beginLoadBank = 75,             // ptr: PatchChunkInfo*; result -1 refuses the bank
    beginLoadProgram = 76,          // ptr: PatchChunkInfo*; result -1 refuses the program
    setProcessPrecision = 77,       // value: ProcessPrecision
    getNumMidiInputChannels = 78,   // result: channels, 0 when none
    getNumMidiOutputChannels = 79,  // result: channels, 0 when none
};

// Plug-in -> host opcodes through the host callback.
enum class HostOpcode : int32_t
{
    automate = 0,                   // index: parameter; opt: new value 0..1
    version = 1,                    // result: interfaceVersion (0 from a host too old)
    currentId = 2,                  // result: the unique id a shell plug-in is to make
    idle = 3,
    pinConnected = 4,               // deprecated
    wantMidi = 6,                   // deprecated; value 1: the plug-in wants MIDI events
    getTime = 7,                    // value: TimeFlags the plug-in needs; result: TimeInfo* or 0
    processEvents = 8,              // ptr: EventList* the plug-in sends
    setTime = 9,                    // deprecated
    tempoAt = 10,                   // deprecated
    getNumAutomatableParameters = 11, // deprecated
    getParameterQuantization = 12,  // deprecated
    ioChanged = 13,                 // inputs, outputs or initial delay changed; result 1 when taken
    needIdle = 14,                  // deprecated
    sizeWindow = 15,                // index: width; value: height
    getSampleRate = 16,             // result: sample rate in Hz
    getBlockSize = 17,              // result: block size
    getInputLatency = 18,
    getOutputLatency = 19,
    getPreviousPlug = 20,           // deprecated
    getNextPlug = 21,               // deprecated
    willReplaceOrAccumulate = 22,   // deprecated
    getCurrentProcessLevel = 23,    // result: ProcessLevel
    getAutomationState = 24,        // result: 0 unsupported, 1 off, 2 read, 3 write, 4 read and write
    offlineStart = 25,
    offlineRead = 26,
    offlineWrite = 27,
    offlineGetCurrentPass = 28,
    offlineGetCurrentMetaPass = 29,
    setOutputSampleRate = 30,       // deprecated
    getOutputSpeakerArrangement = 31, // deprecated
    getVendorString = 32,           // ptr: text buffer (vendorString)
    getProductString = 33,          // ptr: text buffer (productString)
    getVendorVersion = 34,
    vendorSpecific = 35,
    setIcon = 36,                   // deprecated
    canDo = 37,                     // ptr: a capability text; result 1 yes, -1 no, 0 unknown
    getLanguage = 38,               // result: 1 English
    openWindow = 39,                // deprecated
    closeWindow = 40,               // deprecated
    getDirectory = 41,              // result: the host's folder text or 0
    updateDisplay = 42,             // the plug-in's names or values changed
    beginEdit = 43,                 // index: parameter the user starts to change
    endEdit = 44,                   // index: parameter the user stopped changing
    openFileSelector = 45,          // ptr: the host's file selector record
    closeFileSelector = 46,         // ptr: the host's file selector record
    editFile = 47,                  // deprecated
    getChunkFile = 48,              // deprecated
    getInputSpeakerArrangement = 49, // deprecated
};

constexpr int32_t code (EffectOpcode opcode) { return static_cast<int32_t> (opcode); }
constexpr int32_t code (HostOpcode opcode) { return static_cast<int32_t> (opcode); }

// Text limits in characters, each plus the terminating zero.
namespace TextLimits
{
constexpr int parameterText = 8;    // parameter display and label
constexpr int parameterName = 7;    // the 8 bytes every host provides
constexpr int programName = 24;
constexpr int effectName = 32;
constexpr int vendorString = 64;
constexpr int productString = 64;
constexpr int label = 64;           // pin and parameter property labels
constexpr int shortLabel = 8;
constexpr int categoryLabel = 24;
} // namespace TextLimits

// Event types; a receiver dispatches on type, never on byteSize.
namespace EventType
{
constexpr int32_t midi = 1;
constexpr int32_t sysEx = 6;
} // namespace EventType

// The common head of every event (32 bytes).
struct Event
{
    int32_t type;           // EventType
    int32_t byteSize;       // size of the event record after these first two fields
    int32_t deltaFrames;    // offset into the current block
    int32_t flags;
    uint8_t data[16];       // by type
};

constexpr int32_t midiEventIsRealtime = 1; // MidiEvent::flags

struct MidiEvent
{
    int32_t type;           // EventType::midi
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;          // midiEventIsRealtime
    int32_t noteLength;     // in frames, 0 when unknown
    int32_t noteOffset;     // in frames from the note's start
    uint8_t midiData[4];    // status, data 1, data 2, 0
    int8_t detune;          // cents -64..63
    uint8_t noteOffVelocity;
    uint8_t reserved30[2];
};

struct SysExEvent
{
    int32_t type;           // EventType::sysEx
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t dumpBytes;      // size of the dump
    uint8_t reserved20[4];  // alignment
    intptr_t reserved24;
    uint8_t* dump;          // the SysEx bytes
    intptr_t reserved40;
};

// A block's events: count, then that many event pointers from offset 16
// (the record is allocated with room for all of them).
struct EventList
{
    int32_t count;
    uint8_t reserved4[4];   // alignment
    intptr_t reserved8;
    Event* events[2];       // at least two; count entries in use
};

// Bits of TimeInfo::flags and of the value of HostOpcode::getTime.
namespace TimeFlags
{
constexpr int32_t transportChanged = 1;
constexpr int32_t transportPlaying = 2;
constexpr int32_t transportCycleActive = 4;
constexpr int32_t transportRecording = 8;
constexpr int32_t automationWriting = 64;
constexpr int32_t automationReading = 128;
constexpr int32_t nanosecondsValid = 256;
constexpr int32_t ppqPositionValid = 512;
constexpr int32_t tempoValid = 1024;
constexpr int32_t barsValid = 2048;
constexpr int32_t cyclePositionValid = 4096;
constexpr int32_t timeSignatureValid = 8192;
constexpr int32_t smpteValid = 16384;
constexpr int32_t clockValid = 32768;
} // namespace TimeFlags

// The host's time record answered to HostOpcode::getTime; valid until the
// plug-in's next call.
struct TimeInfo
{
    double samplePosition;      // frames since the song start
    double sampleRate;
    double nanoseconds;         // system time, TimeFlags::nanosecondsValid
    double ppqPosition;         // quarter notes, TimeFlags::ppqPositionValid
    double tempo;               // beats per minute, TimeFlags::tempoValid
    double barStartPosition;    // quarter notes, TimeFlags::barsValid
    double cycleStartPosition;  // TimeFlags::cyclePositionValid
    double cycleEndPosition;
    int32_t timeSignatureNumerator;   // TimeFlags::timeSignatureValid
    int32_t timeSignatureDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;              // TimeFlags
};

// HostOpcode::getCurrentProcessLevel answers.
namespace ProcessLevel
{
constexpr int32_t unknown = 0;
constexpr int32_t user = 1;         // a user thread (editor, idle)
constexpr int32_t realtime = 2;     // the audio thread
constexpr int32_t prefetch = 3;     // a host's read-ahead thread
constexpr int32_t offline = 4;      // offline processing
} // namespace ProcessLevel

// EffectOpcode::getPlugCategory answers.
namespace PlugCategory
{
constexpr int32_t unknown = 0;
constexpr int32_t effect = 1;
constexpr int32_t synth = 2;
constexpr int32_t analysis = 3;
constexpr int32_t mastering = 4;
constexpr int32_t spacializer = 5;
constexpr int32_t roomEffect = 6;
constexpr int32_t surroundEffect = 7;
constexpr int32_t restoration = 8;
constexpr int32_t offlineProcess = 9;
constexpr int32_t shell = 10;
constexpr int32_t generator = 11;
} // namespace PlugCategory

// EffectOpcode::setProcessPrecision values.
namespace ProcessPrecision
{
constexpr intptr_t single = 0;
constexpr intptr_t doublePrecision = 1;
} // namespace ProcessPrecision

// Speaker arrangement types (SpeakerArrangement::type, PinProperties::arrangementType).
namespace SpeakerArrangementType
{
constexpr int32_t userDefined = -2;
constexpr int32_t empty = -1;
constexpr int32_t mono = 0;
constexpr int32_t stereo = 1;           // L R
constexpr int32_t stereoSurround = 2;   // Ls Rs
constexpr int32_t quadMusic = 11;       // L R Ls Rs
} // namespace SpeakerArrangementType

// SpeakerProperties::type for the channels of the types above.
namespace SpeakerType
{
constexpr int32_t mono = 0;
constexpr int32_t left = 1;
constexpr int32_t right = 2;
constexpr int32_t centre = 3;
constexpr int32_t lfe = 4;
constexpr int32_t leftSurround = 5;
constexpr int32_t rightSurround = 6;
constexpr int32_t undefined = 0x7fffffff;
} // namespace SpeakerType

struct SpeakerProperties // 112 bytes
{
    float azimuth;          // radians, -pi..pi
    float elevation;        // radians, -pi/2..pi/2
    float radius;           // metres
    float reserved12;
    char name[64];
    int32_t type;           // SpeakerType
    uint8_t reserved84[28];
};

// The record of EffectOpcode::setSpeakerArrangement and getSpeakerArrangement;
// room for eight speakers (hosts allocate more for larger arrangements).
struct SpeakerArrangement
{
    int32_t type;           // SpeakerArrangementType
    int32_t channels;
    SpeakerProperties speakers[8];
};

// Bits of PinProperties::flags.
namespace PinFlags
{
constexpr int32_t isActive = 1;
constexpr int32_t isStereo = 2;     // the first of a stereo pair
constexpr int32_t useSpeaker = 4;   // arrangementType is valid
} // namespace PinFlags

struct PinProperties // 128 bytes
{
    char label[64];
    int32_t flags;              // PinFlags
    int32_t arrangementType;    // SpeakerArrangementType
    char shortLabel[8];
    uint8_t reserved80[48];
};

// Bits of ParameterProperties::flags.
namespace ParameterFlags
{
constexpr int32_t isSwitch = 1;
constexpr int32_t usesIntegerMinMax = 2;
constexpr int32_t usesFloatStep = 4;
constexpr int32_t usesIntegerStep = 8;
constexpr int32_t supportsDisplayIndex = 16;
constexpr int32_t supportsDisplayCategory = 32;
constexpr int32_t canRamp = 64;
} // namespace ParameterFlags

struct ParameterProperties // 152 bytes
{
    float step;
    float smallStep;
    float largeStep;
    char label[64];
    int32_t flags;              // ParameterFlags
    int32_t minInteger;
    int32_t maxInteger;
    int32_t integerStep;
    int32_t largeIntegerStep;
    char shortLabel[8];
    int16_t displayIndex;
    int16_t category;           // 1-based, 0 for none
    int16_t parametersInCategory;
    int16_t reserved110;
    char categoryLabel[24];
    uint8_t reserved136[16];
};

// The record of EffectOpcode::beginLoadBank and beginLoadProgram.
struct PatchChunkInfo // 64 bytes
{
    int32_t version;
    int32_t uniqueId;
    int32_t pluginVersion;
    int32_t elements;           // programs of a bank, parameters of a program
    uint8_t reserved16[48];
};

// The records of the MIDI program opcodes (getMidiProgramName,
// getCurrentMidiProgram, getMidiProgramCategory, getMidiKeyName); the host
// sets the index it asks for, the plug-in fills the rest.
constexpr int32_t midiProgramIsOmni = 1; // MidiProgramName::flags

struct MidiProgramName // 80 bytes
{
    int32_t programIndex;
    char name[64];
    int8_t midiProgram;         // -1 when none
    int8_t midiBankMsb;         // -1 when none
    int8_t midiBankLsb;         // -1 when none
    uint8_t reserved71;
    int32_t parentCategoryIndex; // -1 when none
    int32_t flags;
};

struct MidiProgramCategory // 76 bytes
{
    int32_t categoryIndex;
    char name[64];
    int32_t parentCategoryIndex;
    int32_t flags;
};

struct MidiKeyName // 80 bytes
{
    int32_t programIndex;
    int32_t keyNumber;          // 0..127
    char keyName[64];
    int32_t reserved72;
    int32_t flags;
};

// The editor's rectangle in pixels (EffectOpcode::editorGetRect).
struct EditorRect
{
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

static_assert (sizeof (void*) == 8, "the layouts below are those of a 64-bit target");
static_assert (sizeof (Effect) == 192);
static_assert (offsetof (Effect, magic) == 0);
static_assert (offsetof (Effect, dispatcher) == 8);
static_assert (offsetof (Effect, processAccumulating) == 16);
static_assert (offsetof (Effect, setParameter) == 24);
static_assert (offsetof (Effect, getParameter) == 32);
static_assert (offsetof (Effect, numPrograms) == 40);
static_assert (offsetof (Effect, numParams) == 44);
static_assert (offsetof (Effect, numInputs) == 48);
static_assert (offsetof (Effect, numOutputs) == 52);
static_assert (offsetof (Effect, flags) == 56);
static_assert (offsetof (Effect, hostWord1) == 64);
static_assert (offsetof (Effect, hostWord2) == 72);
static_assert (offsetof (Effect, initialDelay) == 80);
static_assert (offsetof (Effect, unused84) == 84);
static_assert (offsetof (Effect, object) == 96);
static_assert (offsetof (Effect, user) == 104);
static_assert (offsetof (Effect, uniqueId) == 112);
static_assert (offsetof (Effect, version) == 116);
static_assert (offsetof (Effect, processReplacing) == 120);
static_assert (offsetof (Effect, processDoubleReplacing) == 128);
static_assert (offsetof (Effect, reserved136) == 136);

static_assert (sizeof (Event) == 32);
static_assert (offsetof (Event, type) == 0 && offsetof (Event, byteSize) == 4);
static_assert (offsetof (Event, deltaFrames) == 8 && offsetof (Event, flags) == 12);
static_assert (sizeof (MidiEvent) == 32);
static_assert (offsetof (MidiEvent, midiData) == 24);
static_assert (sizeof (SysExEvent) == 48);
static_assert (offsetof (SysExEvent, dumpBytes) == 16 && offsetof (SysExEvent, dump) == 32);
static_assert (offsetof (EventList, count) == 0 && offsetof (EventList, events) == 16);

static_assert (sizeof (TimeInfo) == 88);
static_assert (offsetof (TimeInfo, tempo) == 32 && offsetof (TimeInfo, flags) == 84);

static_assert (sizeof (SpeakerProperties) == 112);
static_assert (offsetof (SpeakerProperties, name) == 16 && offsetof (SpeakerProperties, type) == 80);
static_assert (offsetof (SpeakerArrangement, type) == 0 && offsetof (SpeakerArrangement, channels) == 4);
static_assert (offsetof (SpeakerArrangement, speakers) == 8);
static_assert (sizeof (SpeakerArrangement) == 8 + 8 * 112);

static_assert (sizeof (PinProperties) == 128);
static_assert (offsetof (PinProperties, flags) == 64 && offsetof (PinProperties, shortLabel) == 72);
static_assert (sizeof (ParameterProperties) == 152);
static_assert (offsetof (ParameterProperties, label) == 12 && offsetof (ParameterProperties, flags) == 76);
static_assert (offsetof (ParameterProperties, shortLabel) == 96 && offsetof (ParameterProperties, categoryLabel) == 112);
static_assert (sizeof (PatchChunkInfo) == 64);
static_assert (sizeof (MidiProgramName) == 80 && offsetof (MidiProgramName, parentCategoryIndex) == 72);
static_assert (sizeof (MidiProgramCategory) == 76);
static_assert (sizeof (MidiKeyName) == 80 && offsetof (MidiKeyName, keyName) == 8);
static_assert (sizeof (EditorRect) == 8);
static_assert (offsetof (EditorRect, left) == 2 && offsetof (EditorRect, right) == 6);

static_assert (effectMagic == fourCharacterId ('V', 's', 't', 'P'));

} // namespace vst
