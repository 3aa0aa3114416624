// Lv2Instance: one instance of the LV2 plug-in, a thin shell around the
// effect object (HostedEffect) on the user's data folder. Each run() turns
// the LV2 ports into the effect's calls, as a VST host would make them:
// - the ten control inputs are the effect's host parameters, set when the
//   host's value changes (the effect's own moves, a program load or the
//   panel, are never undone by an unchanged port, nor by the host handing
//   back a value the UI wrote for such a move: PortEchoes);
// - the program control loads a memory location when its value changes,
//   sent as the MIDI bank select and program change a host would send at
//   the block's start; the panel's or MIDI's loads leave it alone (the
//   host cannot be made to set an input port: the output "playing" says
//   which location plays, whoever chose it); a location this library lacks
//   is logged, by the worker, with the program that plays on;
// - the atom input's MIDI events go to the effect in the block at their
//   frames; its time:Position gives the tempo; patch:Get is answered on the
//   atom output;
// - freewheeling is the offline process level (a render hears every kernel
//   in place, the calls wait for loads as an offline VST render does);
// - the latency output is the latency the effect declared; the playing
//   output the memory location the effect plays.
// The state is the effect's chunk (save: getChunk; restore: setChunk, which
// refuses a damaged one and changes nothing). After a restore the control
// ports' values at the next run are taken as they stand: the state, not a
// port the host restored or left, decides what plays. A state with none of
// our values (a host's default state at its start) changes nothing.
// The impulse-response file property (urn:zorvan:convolver#impulseResponse):
// a patch:Set of a file on the atom input is handed to the host's worker
// (run() only schedules it); the worker makes the file a program of the
// user's library as zorvan-import does, or finds the program it made
// before, and places it in the effect's library (ResponseChoice); the run
// after that plays it by a program change at the block's start, as the
// program control does. Free-wheeling, a run first waits for the work
// scheduled before it, as the effect waits for kernels offline: an export
// hears the file from the block after the one that chose it. A refused
// file (each of the import's refusals; every file when the bundle's own
// library plays) is logged with the import's message and changes nothing;
// an empty path is no choice and is passed over quietly.
// A file loaded from the panel (its load key, its chooser, a drop) is the
// file property's value from then on, as if the host had set it: the
// effect's loader makes it a program and asks for its load itself, and
// tells the instance the file (PanelWatcher), which the next run takes as
// it takes a file the worker made a program of, without a program change
// of its own.
// The host always hears what plays: the file property's value is the file
// whose program plays, an empty path when another program plays; a
// patch:Set of it goes out after a file is taken, refused or restored,
// whenever the playing location changes (the program control, MIDI, the
// panel) and on patch:Get. The state saves the file's path
// (state:mapPath), the path as the user chose it and its copy's name
// beside the chunk; a restore makes sure of the file first (ResponseChoice:
// imported again when this library lacks it). A state whose program cannot
// play here (its file missing, or its memory location) is taken but for
// its program: the library's program at its location or the one playing
// plays, with its level and faders, the log says so in one line naming the
// file as the user chose it, and the state itself is saved again as it
// came until another program is chosen.
// The bundle's UI reaches the instance through PanelAccess (the module's
// extension data, lv2/PanelAccess.h): the effect, to open its editor in the
// host's window, the values the effect automates, and noteUiWrite() for
// each of them it writes to a control port.
// Threads: create, activate, deactivate, restore, the destructor: the host's
// instantiation thread; run and workResponse: the audio thread (no
// allocation, no file, no log; offline it waits for loads and for the
// worker as the VST waits for its loads); work: the host's worker thread
// (or, free-wheeling, the audio thread inside scheduleWork); save: any
// thread but an instantiation one, also while run plays; the panel's
// loads: the effect's loader thread.
#pragma once

#include "lv2/HostInput.h"
#include "lv2/PortEchoes.h"
#include "lv2/PortLayout.h"
#include "platform/vst/VstAbi.h"
#include "plugin/HostedEffect.h"
#include "plugin/MidiEventBlock.h"

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zorvan_lv2
{

class Lv2Instance
{
public:
    static constexpr int32_t defaultBlockFrames = 1024; // declared when the host names no bound
    static constexpr int32_t largestBlockFrames = 65536;
    static constexpr size_t largestChunkBytes = 64u << 20;
    static constexpr size_t largestPathBytes = 2047; // a chosen file's path, without its zero
    static constexpr size_t largestCopyNameBytes = 255; // a file name
    static constexpr int32_t freeWheelWorkWaitMillis = 60000; // then a run plays on without the work
    static constexpr double chosenFileWaitSeconds = 2.0; // of audio: a chosen file's program is told once it plays, or then

    // [host] Null when the effect cannot be made.
    static std::unique_ptr<Lv2Instance> create (double sampleRate, const char* bundlePath, const LV2_Feature* const* features);
    ~Lv2Instance ();
    Lv2Instance (const Lv2Instance&) = delete;
    Lv2Instance& operator= (const Lv2Instance&) = delete;

    void connectPort (uint32_t port, void* data); // [any but audio during run]
    void activate (); // [host] resume (the first one boots)
    void deactivate (); // [host] suspend
    void run (uint32_t frames); // [audio]

    // The state interface (features: the host's state:mapPath and state:freePath).
    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle, const LV2_Feature* const* features);
    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, const LV2_Feature* const* features);

    // The worker interface.
    LV2_Worker_Status work (uint32_t sizeBytes, const void* data); // [worker]
    LV2_Worker_Status workResponse (uint32_t sizeBytes, const void* data); // [audio]

    // [ui] The UI is about to write value to the control port of host
    // parameter `parameter` for the effect's own move.
    void noteUiWrite (uint32_t parameter, float value) { uiWrites.note (parameter, value); }

    // For the UI and for tests.
    vst::Effect& effect () { return hosted->effect (); }
    HostedEffect& hostedEffect () { return *hosted; }
    const std::string& dataFolder () const { return folder; }
    int32_t blockFrames () const { return declaredBlock; }
    bool mapsUris () const { return hasUridMap; }
    bool choosesFiles () const { return worker != nullptr; }

private:
    // A block's every event: its control events and a program control change.
    using EventBlock = MidiEventBlock<ControlEvents::capacity + 2>;
    struct WorkRequest;
    class PanelWatcher;

    // A chosen file, as patch:Get answers it and a save writes it.
    struct ChosenFile
    {
        std::array<char, largestPathBytes + 1> path {}; // absolute, zero-ended; empty: none
        uint32_t pathBytes = 0;
        std::array<char, largestPathBytes + 1> asChosen {}; // the path the user chose (a restored path may be a host's link)
        uint32_t asChosenBytes = 0;
        std::array<char, largestCopyNameBytes + 1> copy {}; // its copy in the library (file name); empty: not known
        uint32_t copyBytes = 0;
        int32_t location = -1; // its program's memory location; -1: it does not play

        void set (const std::string& file, const std::string& chosenAs, const std::string& copyName, int32_t programLocation);
        std::string pathText () const { return std::string (path.data (), pathBytes); }
        std::string asChosenText () const { return std::string (asChosen.data (), asChosenBytes); }
        std::string copyText () const { return std::string (copy.data (), copyBytes); }
    };

    Lv2Instance (double sampleRate, int32_t blockFrames, std::string dataFolder, std::string readOnlyReason, LV2_URID_Map* map,
        LV2_Log_Log* log);
    void takeControlsFromEffect (); // [host] after the first boot
    void logLine (const char* kind, const std::string& text); // [host]
    void takeControlsFromPorts (); // [audio] after a restore or the first boot
    void queueControlChanges (); // [audio]
    void queueAtomEvents (uint32_t frames); // [audio]
    void queueProgramChange (int32_t location, int32_t frame); // [audio]
    void queueMidi (const uint8_t bytes[3], int32_t frame); // [audio]
    void process (uint32_t frames); // [audio]
    void answerPatchRequests (); // [audio]
    void prepareNotify (); // [audio]
    void scheduleChoice (const ControlEvent& event); // [audio]
    void scheduleLocationCheck (int32_t location); // [audio]
    bool scheduleWork (const WorkRequest& request, uint32_t sizeBytes); // [audio]
    void awaitScheduledWork (); // [audio] free-wheeling only
    void takeChosenFile (bool offline); // [audio]
    void followPlayingProgram (uint32_t frames); // [audio]
    void finishWork (); // [worker]
    void chooseFile (const std::string& path, uint32_t generation); // [worker]
    void takePanelChoice (const std::string& path, const std::string& copyName, int32_t location); // [loader]
    void checkLocation (int32_t location); // [worker]
    LV2_State_Status restoreFile (const void* pathValue, size_t size, uint32_t type, LV2_State_Retrieve_Function retrieve,
        LV2_State_Handle handle, const LV2_Feature* const* features, std::string& chunk, ChosenFile& restored,
        std::string& unusable); // [host]
    static float portValue (const float* port);

    std::string folder; // the data folder the effect runs on
    std::string readOnlyReason; // empty, or why the folder (the bundle's library) may not be written
    int32_t declaredBlock; // frames: the largest block the effect was told
    std::unique_ptr<HostedEffect> hosted;

    // Host features.
    LV2_URID_Map* uridMap = nullptr;
    bool hasUridMap = false;
    MappedUris uris;
    LV2_Log_Log* log = nullptr;
    LV2_URID logError = 0;
    LV2_URID logWarning = 0;
    LV2_URID logNote = 0;
    LV2_Worker_Schedule* worker = nullptr; // null: the file property is off

    // Ports, as connected (null: not connected).
    std::array<const float*, audioChannels> audioIn {};
    std::array<float*, audioChannels> audioOut {};
    std::array<const float*, ports::parameterCount> parameterPorts {};
    const float* programPort = nullptr;
    float* latencyPort = nullptr;
    float* programPlayingPort = nullptr;
    const float* freeWheelPort = nullptr;
    const LV2_Atom_Sequence* controlPort = nullptr;
    LV2_Atom_Sequence* notifyPort = nullptr;

    // [audio] What the control ports said when last taken.
    std::array<float, ports::parameterCount> appliedParameters {};
    int32_t appliedProgram = 0;
    std::atomic<bool> adoptPortsAtNextRun { false }; // set by a restore
    PortEchoes<ports::parameterCount> uiWrites; // [ui] writes, [audio] reads
    bool booted = false; // [host] the first activate ran

    // [audio] This block's events for the effect and the patch requests seen.
    std::unique_ptr<EventBlock> eventBlock;
    ControlEvents controlEvents;
    int32_t patchRequests = 0;
    uint64_t droppedEvents = 0; // [audio] events past a block's capacity

    // [audio] In-place and extra-input scratch, sized to the declared block.
    std::vector<float> scratchIn; // audioChannels x declaredBlock: inputs the outputs alias
    std::vector<float> silence; // declaredBlock zeros for inputs beyond ours
    LV2_Atom_Forge forge {};

    std::mutex saveMutex; // [save] serialises the chunk's copy

    // The file property. choiceMutex guards the files below; every holder
    // copies a record and lets go (the audio thread only tries it, except
    // free-wheeling).
    std::mutex choiceMutex;
    ChosenFile currentFile; // what patch:Get answers and a save writes
    ChosenFile doneChoice; // [worker, loader] the last file chosen, for the next run
    bool choiceDone = false; // doneChoice waits for a run
    bool choiceLoadsItself = false; // doneChoice came from the panel, whose loader asked for its program's load
    std::atomic<uint32_t> choiceGeneration { 0 }; // a restore voids the choices scheduled before it
    bool fileToTell = false; // [audio] a patch:Set of the file goes out this block
    bool patchGetPending = false; // [audio] a patch:Get not answered yet
    std::atomic<bool> tellFileAgain { false }; // [worker, host] a refusal or a restore: tell the host what plays
    int32_t toldLocation = -2; // [audio] the playing location the host was last told of
    int32_t awaitedLocation = -1; // [audio] a chosen file's location, told once it plays
    int64_t awaitFramesLeft = 0; // [audio] how long it is waited for
    // A restored state whose program could not play here, saved again as it
    // came while the program put in its place plays (heldChunk under
    // choiceMutex; heldLocation -1 when none is held).
    std::string heldChunk;
    std::atomic<int32_t> heldLocation { -1 };
    std::atomic<uint32_t> heldGeneration { 0 }; // a restore's mark, so run() knows a new hold
    uint32_t watchedHoldGeneration = 0; // [audio]
    bool heldLocationPlayed = false; // [audio] the held state's program has played since its restore
    std::unique_ptr<WorkRequest> request; // [audio] the request being scheduled
    std::unique_ptr<PanelWatcher> panelWatcher; // told by the effect's loader; unset before the effect closes
    // Free-wheeling: the work scheduled and done, to wait for.
    uint64_t workScheduled = 0; // [audio]
    uint64_t workAwaited = 0; // [audio] scheduled work not to wait for again
    std::atomic<uint64_t> workFinished { 0 };
    std::mutex workMutex; // held only to signal and to wait
    std::condition_variable workDone;
};

} // namespace zorvan_lv2
