// ClapAbi: the CLAP plug-in binary interface (version 1.2), both sides, as
// this project writes it: the entry a module exports, the plug-in factory,
// the plug-in and host records, the process record with its audio buffers
// and event lists, the events, the streams, and the extensions the plug-in
// and our host use (audio and note ports, parameters, state, latency, tail,
// render mode, thread check, log, GUI, timers, file descriptors). Layouts
// are those of x86-64 Linux with the C calling convention; every size and
// offset a host or plug-in relies on is checked below. Extension records
// hold function pointers only: a side that offers one hands out a pointer
// to a record of its own that lives as long as the instance (or the host).
#pragma once

#include <cstddef>
#include <cstdint>

namespace clap
{

struct Host;
struct Plugin;
struct Process;

struct Version
{
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};

// The version this side is written for; a version is compatible when its
// major is at least 1.
constexpr Version interfaceVersion { 1, 2, 10 };
constexpr bool isCompatible (const Version& version) { return version.major >= 1; }

constexpr const char* entrySymbol = "clap_entry";
constexpr uint32_t invalidId = UINT32_MAX;
constexpr uint32_t nameSize = 256; // characters with the zero, in names shown to a user
constexpr uint32_t pathSize = 1024; // characters with the zero, in a module path of a parameter

// The record a module exports under entrySymbol. init is called once
// (with the module's path) before anything else, deinit once at the end.
struct PluginEntry
{
    Version clapVersion;
    bool (*init) (const char* pluginPath);
    void (*deinit) ();
    const void* (*getFactory) (const char* factoryId);
};

// Zero-ended list of feature words (the plug-in's kind and channels).
struct PluginDescriptor
{
    Version clapVersion;
    const char* id; // unique, reverse-domain style; mandatory
    const char* name; // mandatory
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* version;
    const char* description;
    const char* const* features; // null-ended
};

// Statuses process() returns.
namespace ProcessStatus
{
constexpr int32_t error = 0;
constexpr int32_t continueProcessing = 1;
constexpr int32_t continueIfNotQuiet = 2;
constexpr int32_t tail = 3;
constexpr int32_t sleep = 4;
} // namespace ProcessStatus

// One instance. init: [main] after creation, false means destroy; activate
// [main, inactive]: the rate and the block range are fixed until
// deactivate; start/stop processing, reset, process: [audio, active];
// getExtension: [any]; onMainThread: [main] after the plug-in asked the
// host's requestCallback.
struct Plugin
{
    const PluginDescriptor* desc;
    void* pluginData; // the plug-in's own
    bool (*init) (const Plugin* plugin);
    void (*destroy) (const Plugin* plugin);
    bool (*activate) (const Plugin* plugin, double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void (*deactivate) (const Plugin* plugin);
    bool (*startProcessing) (const Plugin* plugin);
    void (*stopProcessing) (const Plugin* plugin);
    void (*reset) (const Plugin* plugin);
    int32_t (*process) (const Plugin* plugin, const Process* process);
    const void* (*getExtension) (const Plugin* plugin, const char* id);
    void (*onMainThread) (const Plugin* plugin);
};

constexpr const char* pluginFactoryId = "clap.plugin-factory";

struct PluginFactory
{
    uint32_t (*getPluginCount) (const PluginFactory* factory);
    const PluginDescriptor* (*getPluginDescriptor) (const PluginFactory* factory, uint32_t index);
    const Plugin* (*createPlugin) (const PluginFactory* factory, const Host* host, const char* pluginId);
};

// What the host hands a plug-in at creation; it outlives the instance.
// requestRestart, requestProcess, requestCallback: [any].
struct Host
{
    Version clapVersion;
    void* hostData; // the host's own
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void* (*getExtension) (const Host* host, const char* extensionId);
    void (*requestRestart) (const Host* host); // deactivate and activate again
    void (*requestProcess) (const Host* host);
    void (*requestCallback) (const Host* host); // onMainThread, soon
};

// ---- Events ----

constexpr uint16_t coreEventSpace = 0;

// Every event starts with this head; size counts the whole event.
struct EventHeader
{
    uint32_t size;
    uint32_t time; // frame within the block
    uint16_t spaceId;
    uint16_t type; // EventType in the core space
    uint32_t flags; // EventFlags
};

namespace EventFlags
{
constexpr uint32_t isLive = 1;
constexpr uint32_t dontRecord = 2;
} // namespace EventFlags

namespace EventType
{
constexpr uint16_t noteOn = 0;
constexpr uint16_t noteOff = 1;
constexpr uint16_t noteChoke = 2;
constexpr uint16_t noteEnd = 3;
constexpr uint16_t noteExpression = 4;
constexpr uint16_t paramValue = 5;
constexpr uint16_t paramMod = 6;
constexpr uint16_t paramGestureBegin = 7;
constexpr uint16_t paramGestureEnd = 8;
constexpr uint16_t transport = 9;
constexpr uint16_t midi = 10;
constexpr uint16_t midiSysex = 11;
constexpr uint16_t midi2 = 12;
} // namespace EventType

// Note on, off, choke and end; -1 in a field is a wildcard.
struct EventNote
{
    EventHeader header;
    int32_t noteId;
    int16_t portIndex;
    int16_t channel; // 0..15
    int16_t key; // 0..127
    double velocity; // 0..1
};

struct EventParamValue
{
    EventHeader header;
    uint32_t paramId;
    void* cookie; // the one the plug-in gave in ParamInfo, or null
    int32_t noteId;
    int16_t portIndex;
    int16_t channel;
    int16_t key;
    double value; // plain value, in the parameter's range
};

struct EventParamMod
{
    EventHeader header;
    uint32_t paramId;
    void* cookie;
    int32_t noteId;
    int16_t portIndex;
    int16_t channel;
    int16_t key;
    double amount;
};

struct EventParamGesture
{
    EventHeader header;
    uint32_t paramId;
};

namespace TransportFlags
{
constexpr uint32_t hasTempo = 1;
constexpr uint32_t hasBeatsTimeline = 2;
constexpr uint32_t hasSecondsTimeline = 4;
constexpr uint32_t hasTimeSignature = 8;
constexpr uint32_t isPlaying = 16;
constexpr uint32_t isRecording = 32;
constexpr uint32_t isLoopActive = 64;
constexpr uint32_t isWithinPreRoll = 128;
} // namespace TransportFlags

// Beat and second times are fixed point: value times 2^31.
constexpr int64_t fixedPointFactor = int64_t (1) << 31;

struct EventTransport
{
    EventHeader header;
    uint32_t flags; // TransportFlags
    int64_t songPositionBeats;
    int64_t songPositionSeconds;
    double tempo; // beats per minute
    double tempoIncrement; // per frame, until the next transport event
    int64_t loopStartBeats;
    int64_t loopEndBeats;
    int64_t loopStartSeconds;
    int64_t loopEndSeconds;
    int64_t barStart;
    int32_t barNumber;
    uint16_t timeSignatureNumerator;
    uint16_t timeSignatureDenominator;
};

struct EventMidi
{
    EventHeader header;
    uint16_t portIndex;
    uint8_t data[3];
};

// The bytes live only as long as the process call that brings them.
struct EventMidiSysex
{
    EventHeader header;
    uint16_t portIndex;
    const uint8_t* buffer;
    uint32_t size;
};

struct EventMidi2
{
    EventHeader header;
    uint16_t portIndex;
    uint32_t data[4];
};

// The host's events for one process call, in time order.
struct InputEvents
{
    void* context; // the list's own
    uint32_t (*size) (const InputEvents* list);
    const EventHeader* (*get) (const InputEvents* list, uint32_t index);
};

// The plug-in's events to its host, pushed in time order; the host copies
// each one.
struct OutputEvents
{
    void* context;
    bool (*tryPush) (const OutputEvents* list, const EventHeader* event);
};

// ---- Audio and process ----

// One port's channels; either data32 or data64 is set.
struct AudioBuffer
{
    float** data32;
    double** data64;
    uint32_t channelCount;
    uint32_t latency;
    uint64_t constantMask; // a hint: bit c set, channel c holds one value throughout
};

struct Process
{
    int64_t steadyTime; // -1 when unknown
    uint32_t framesCount;
    const EventTransport* transport; // null: a free-running host
    const AudioBuffer* audioInputs;
    AudioBuffer* audioOutputs;
    uint32_t audioInputsCount;
    uint32_t audioOutputsCount;
    const InputEvents* inEvents;
    const OutputEvents* outEvents;
};

// ---- Streams ----

// read: bytes read, 0 at the end, -1 on an error; a call may read fewer
// than asked.
struct InputStream
{
    void* context;
    int64_t (*read) (const InputStream* stream, void* buffer, uint64_t size);
};

// write: bytes written, -1 on an error; a call may write fewer than given.
struct OutputStream
{
    void* context;
    int64_t (*write) (const OutputStream* stream, const void* buffer, uint64_t size);
};

// ---- Extensions ----

namespace ExtensionId
{
constexpr const char* audioPorts = "clap.audio-ports";
constexpr const char* notePorts = "clap.note-ports";
constexpr const char* params = "clap.params";
constexpr const char* state = "clap.state";
constexpr const char* latency = "clap.latency";
constexpr const char* tail = "clap.tail";
constexpr const char* render = "clap.render";
constexpr const char* threadCheck = "clap.thread-check";
constexpr const char* log = "clap.log";
constexpr const char* gui = "clap.gui";
constexpr const char* timerSupport = "clap.timer-support";
constexpr const char* posixFdSupport = "clap.posix-fd-support";
} // namespace ExtensionId

constexpr const char* portTypeMono = "mono";
constexpr const char* portTypeStereo = "stereo";

namespace AudioPortFlags
{
constexpr uint32_t isMain = 1;
constexpr uint32_t supports64Bits = 2;
constexpr uint32_t prefers64Bits = 4;
constexpr uint32_t requiresCommonSampleSize = 8;
} // namespace AudioPortFlags

struct AudioPortInfo
{
    uint32_t id;
    char name[nameSize];
    uint32_t flags; // AudioPortFlags
    uint32_t channelCount;
    const char* portType; // portTypeStereo, ...; null: unspecified
    uint32_t inPlacePair; // the port id the host may share buffers with, or invalidId
};

// [main, inactive]
struct PluginAudioPorts
{
    uint32_t (*count) (const Plugin* plugin, bool isInput);
    bool (*get) (const Plugin* plugin, uint32_t index, bool isInput, AudioPortInfo* info);
};

struct HostAudioPorts
{
    bool (*isRescanFlagSupported) (const Host* host, uint32_t flag);
    void (*rescan) (const Host* host, uint32_t flags);
};

namespace NoteDialect
{
constexpr uint32_t clap = 1;
constexpr uint32_t midi = 2;
constexpr uint32_t midiMpe = 4;
constexpr uint32_t midi2 = 8;
} // namespace NoteDialect

struct NotePortInfo
{
    uint32_t id;
    uint32_t supportedDialects; // NoteDialect bits
    uint32_t preferredDialect; // one NoteDialect
    char name[nameSize];
};

// [main, inactive]
struct PluginNotePorts
{
    uint32_t (*count) (const Plugin* plugin, bool isInput);
    bool (*get) (const Plugin* plugin, uint32_t index, bool isInput, NotePortInfo* info);
};

struct HostNotePorts
{
    uint32_t (*supportedDialects) (const Host* host);
    void (*rescan) (const Host* host, uint32_t flags);
};

namespace ParamFlags
{
constexpr uint32_t isStepped = 1;
constexpr uint32_t isPeriodic = 2;
constexpr uint32_t isHidden = 4;
constexpr uint32_t isReadonly = 8;
constexpr uint32_t isBypass = 16;
constexpr uint32_t isAutomatable = 32;
constexpr uint32_t isModulatable = 1024;
constexpr uint32_t requiresProcess = 32768;
constexpr uint32_t isEnum = 65536;
} // namespace ParamFlags

struct ParamInfo
{
    uint32_t id; // stable for ever
    uint32_t flags; // ParamFlags
    void* cookie; // given back in the host's events (or null)
    char name[nameSize];
    char module[pathSize]; // a '/'-separated group path, or empty
    double minValue;
    double maxValue;
    double defaultValue;
};

// count, getInfo, getValue, valueToText, textToValue: [main]; flush:
// [audio] while active, else [main], never beside process.
struct PluginParams
{
    uint32_t (*count) (const Plugin* plugin);
    bool (*getInfo) (const Plugin* plugin, uint32_t paramIndex, ParamInfo* info);
    bool (*getValue) (const Plugin* plugin, uint32_t paramId, double* value);
    bool (*valueToText) (const Plugin* plugin, uint32_t paramId, double value, char* text, uint32_t capacity);
    bool (*textToValue) (const Plugin* plugin, uint32_t paramId, const char* text, double* value);
    void (*flush) (const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

namespace ParamRescan
{
constexpr uint32_t values = 1;
constexpr uint32_t text = 2;
constexpr uint32_t info = 4;
constexpr uint32_t all = 8; // only while inactive
} // namespace ParamRescan

// rescan, clear: [main]; requestFlush: [any but audio].
struct HostParams
{
    void (*rescan) (const Host* host, uint32_t flags);
    void (*clear) (const Host* host, uint32_t paramId, uint32_t flags);
    void (*requestFlush) (const Host* host);
};

// [main]
struct PluginState
{
    bool (*save) (const Plugin* plugin, const OutputStream* stream);
    bool (*load) (const Plugin* plugin, const InputStream* stream);
};

struct HostState
{
    void (*markDirty) (const Host* host);
};

// get: [main, activating or active]
struct PluginLatency
{
    uint32_t (*get) (const Plugin* plugin);
};

// changed: [main, activating]
struct HostLatency
{
    void (*changed) (const Host* host);
};

// get: [main] [audio]; at least INT32_MAX means an endless tail.
struct PluginTail
{
    uint32_t (*get) (const Plugin* plugin);
};

// changed: [audio]
struct HostTail
{
    void (*changed) (const Host* host);
};

namespace RenderMode
{
constexpr int32_t realtime = 0;
constexpr int32_t offline = 1;
} // namespace RenderMode

// [main]
struct PluginRender
{
    bool (*hasHardRealtimeRequirement) (const Plugin* plugin);
    bool (*set) (const Plugin* plugin, int32_t mode);
};

// [any]
struct HostThreadCheck
{
    bool (*isMainThread) (const Host* host);
    bool (*isAudioThread) (const Host* host);
};

namespace LogSeverity
{
constexpr int32_t debug = 0;
constexpr int32_t info = 1;
constexpr int32_t warning = 2;
constexpr int32_t error = 3;
constexpr int32_t fatal = 4;
constexpr int32_t hostMisbehaving = 5;
constexpr int32_t pluginMisbehaving = 6;
} // namespace LogSeverity

// [any]
struct HostLog
{
    void (*log) (const Host* host, int32_t severity, const char* message);
};

constexpr const char* windowApiX11 = "x11";

// A window of the host's: for the X11 api, an X window id.
struct Window
{
    const char* api;
    union
    {
        unsigned long x11;
        void* pointer; // the other apis' handles
    };
};

struct GuiResizeHints
{
    bool canResizeHorizontally;
    bool canResizeVertically;
    bool preserveAspectRatio;
    uint32_t aspectRatioWidth;
    uint32_t aspectRatioHeight;
};

// Every call [main]. Embedded: create, (getSize), setParent, show ...
// hide, destroy.
struct PluginGui
{
    bool (*isApiSupported) (const Plugin* plugin, const char* api, bool isFloating);
    bool (*getPreferredApi) (const Plugin* plugin, const char** api, bool* isFloating);
    bool (*create) (const Plugin* plugin, const char* api, bool isFloating);
    void (*destroy) (const Plugin* plugin);
    bool (*setScale) (const Plugin* plugin, double scale);
    bool (*getSize) (const Plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*canResize) (const Plugin* plugin);
    bool (*getResizeHints) (const Plugin* plugin, GuiResizeHints* hints);
    bool (*adjustSize) (const Plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*setSize) (const Plugin* plugin, uint32_t width, uint32_t height);
    bool (*setParent) (const Plugin* plugin, const Window* window);
    bool (*setTransient) (const Plugin* plugin, const Window* window);
    void (*suggestTitle) (const Plugin* plugin, const char* title);
    bool (*show) (const Plugin* plugin);
    bool (*hide) (const Plugin* plugin);
};

// [any]
struct HostGui
{
    void (*resizeHintsChanged) (const Host* host);
    bool (*requestResize) (const Host* host, uint32_t width, uint32_t height);
    bool (*requestShow) (const Host* host);
    bool (*requestHide) (const Host* host);
    void (*closed) (const Host* host, bool wasDestroyed);
};

// [main]
struct PluginTimerSupport
{
    void (*onTimer) (const Plugin* plugin, uint32_t timerId);
};

// [main]; the host may lengthen a short period (30 Hz must be allowed).
struct HostTimerSupport
{
    bool (*registerTimer) (const Host* host, uint32_t periodMillis, uint32_t* timerId);
    bool (*unregisterTimer) (const Host* host, uint32_t timerId);
};

namespace PosixFdFlags
{
constexpr uint32_t read = 1;
constexpr uint32_t write = 2;
constexpr uint32_t error = 4;
} // namespace PosixFdFlags

// [main]; level-triggered.
struct PluginPosixFdSupport
{
    void (*onFd) (const Plugin* plugin, int fd, uint32_t flags);
};

// [main]
struct HostPosixFdSupport
{
    bool (*registerFd) (const Host* host, int fd, uint32_t flags);
    bool (*modifyFd) (const Host* host, int fd, uint32_t flags);
    bool (*unregisterFd) (const Host* host, int fd);
};

static_assert (sizeof (void*) == 8, "the layouts below are those of a 64-bit target");
static_assert (sizeof (Version) == 12);
static_assert (sizeof (PluginEntry) == 40);
static_assert (offsetof (PluginEntry, init) == 16 && offsetof (PluginEntry, getFactory) == 32);
static_assert (sizeof (PluginDescriptor) == 88);
static_assert (offsetof (PluginDescriptor, id) == 16 && offsetof (PluginDescriptor, features) == 80);
static_assert (sizeof (Plugin) == 96);
static_assert (offsetof (Plugin, init) == 16 && offsetof (Plugin, process) == 72 && offsetof (Plugin, onMainThread) == 88);
static_assert (sizeof (PluginFactory) == 24);
static_assert (sizeof (Host) == 88);
static_assert (offsetof (Host, hostData) == 16 && offsetof (Host, getExtension) == 56 && offsetof (Host, requestCallback) == 80);

static_assert (sizeof (EventHeader) == 16);
static_assert (offsetof (EventHeader, time) == 4 && offsetof (EventHeader, spaceId) == 8 && offsetof (EventHeader, type) == 10);
static_assert (sizeof (EventNote) == 40);
static_assert (offsetof (EventNote, noteId) == 16 && offsetof (EventNote, key) == 24 && offsetof (EventNote, velocity) == 32);
static_assert (sizeof (EventParamValue) == 56);
static_assert (offsetof (EventParamValue, paramId) == 16 && offsetof (EventParamValue, cookie) == 24);
static_assert (offsetof (EventParamValue, noteId) == 32 && offsetof (EventParamValue, value) == 48);
static_assert (sizeof (EventParamMod) == 56 && offsetof (EventParamMod, amount) == 48);
static_assert (sizeof (EventParamGesture) == 20);
static_assert (sizeof (EventTransport) == 104);
static_assert (offsetof (EventTransport, songPositionBeats) == 24 && offsetof (EventTransport, tempo) == 40);
static_assert (offsetof (EventTransport, barNumber) == 96 && offsetof (EventTransport, timeSignatureDenominator) == 102);
static_assert (sizeof (EventMidi) == 24 && offsetof (EventMidi, data) == 18);
static_assert (sizeof (EventMidiSysex) == 40 && offsetof (EventMidiSysex, buffer) == 24 && offsetof (EventMidiSysex, size) == 32);
static_assert (sizeof (EventMidi2) == 36 && offsetof (EventMidi2, data) == 20);
static_assert (sizeof (InputEvents) == 24 && sizeof (OutputEvents) == 16);

static_assert (sizeof (AudioBuffer) == 32);
static_assert (offsetof (AudioBuffer, channelCount) == 16 && offsetof (AudioBuffer, constantMask) == 24);
static_assert (sizeof (Process) == 64);
static_assert (offsetof (Process, framesCount) == 8 && offsetof (Process, transport) == 16);
static_assert (offsetof (Process, audioInputsCount) == 40 && offsetof (Process, inEvents) == 48);
static_assert (sizeof (InputStream) == 16 && sizeof (OutputStream) == 16);

static_assert (sizeof (AudioPortInfo) == 288);
static_assert (offsetof (AudioPortInfo, flags) == 260 && offsetof (AudioPortInfo, portType) == 272);
static_assert (offsetof (AudioPortInfo, inPlacePair) == 280);
static_assert (sizeof (NotePortInfo) == 268 && offsetof (NotePortInfo, name) == 12);
static_assert (sizeof (ParamInfo) == 1320);
static_assert (offsetof (ParamInfo, cookie) == 8 && offsetof (ParamInfo, name) == 16 && offsetof (ParamInfo, module) == 272);
static_assert (offsetof (ParamInfo, minValue) == 1296 && offsetof (ParamInfo, defaultValue) == 1312);
static_assert (sizeof (PluginParams) == 48 && sizeof (HostParams) == 24);
static_assert (sizeof (Window) == 16 && offsetof (Window, x11) == 8);
static_assert (sizeof (GuiResizeHints) == 12 && offsetof (GuiResizeHints, aspectRatioWidth) == 4);
static_assert (sizeof (PluginGui) == 120 && offsetof (PluginGui, setParent) == 80 && offsetof (PluginGui, hide) == 112);
static_assert (sizeof (HostGui) == 40);
static_assert (sizeof (HostTimerSupport) == 16 && sizeof (HostPosixFdSupport) == 24);

} // namespace clap
