// Lv2Instance: one instance of the LV2 plug-in, a thin shell around the
// effect object (HostedEffect) on the user's data folder. Each run() turns
// the LV2 ports into the effect's calls, as a VST host would make them:
// - the ten control inputs are the effect's host parameters, set when the
//   host's value changes (the effect's own moves, a program load or the
//   panel, are never undone by an unchanged port, nor by the host handing
//   back a value the UI wrote for such a move: PortEchoes);
// - the program control loads a memory location when its value changes,
//   sent as the MIDI bank select and program change a host would send at
//   the block's start; the panel's or MIDI's loads leave it alone;
// - the atom input's MIDI events go to the effect in the block at their
//   frames; its time:Position gives the tempo; patch:Get is answered on the
//   atom output;
// - freewheeling is the offline process level (a render hears every kernel
//   in place, the calls wait for loads as an offline VST render does);
// - the latency output is the latency the effect declared.
// The state is the effect's chunk (save: getChunk; restore: setChunk, which
// refuses a damaged one and changes nothing). After a restore the control
// ports' values at the next run are taken as they stand: the state, not a
// port the host restored or left, decides what plays.
// The bundle's UI reaches the instance through PanelAccess (the module's
// extension data, lv2/PanelAccess.h): the effect, to open its editor in the
// host's window, the values the effect automates, and noteUiWrite() for
// each of them it writes to a control port.
// Threads: create, activate, deactivate, restore, the destructor: the host's
// instantiation thread; run: the audio thread (no allocation, no file, no
// log; offline it waits for loads as the VST does); save: any thread but an
// instantiation one, also while run plays.
#pragma once

#include "lv2/HostInput.h"
#include "lv2/HostedEffect.h"
#include "lv2/PortEchoes.h"
#include "lv2/PortLayout.h"
#include "platform/vst/VstAbi.h"

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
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

    // [host] Null when the effect cannot be made.
    static std::unique_ptr<Lv2Instance> create (double sampleRate, const char* bundlePath, const LV2_Feature* const* features);
    ~Lv2Instance ();
    Lv2Instance (const Lv2Instance&) = delete;
    Lv2Instance& operator= (const Lv2Instance&) = delete;

    void connectPort (uint32_t port, void* data); // [any but audio during run]
    void activate (); // [host] resume (the first one boots)
    void deactivate (); // [host] suspend
    void run (uint32_t frames); // [audio]

    // The state interface.
    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    // [ui] The UI is about to write value to the control port of host
    // parameter `parameter` for the effect's own move.
    void noteUiWrite (uint32_t parameter, float value) { uiWrites.note (parameter, value); }

    // For the UI and for tests.
    vst::Effect& effect () { return hosted->effect (); }
    HostedEffect& hostedEffect () { return *hosted; }
    const std::string& dataFolder () const { return folder; }
    int32_t blockFrames () const { return declaredBlock; }
    bool mapsUris () const { return hasUridMap; }

private:
    struct EventBlock;

    Lv2Instance (double sampleRate, int32_t blockFrames, std::string dataFolder, LV2_URID_Map* map, LV2_Log_Log* log);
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
    static float portValue (const float* port);

    std::string folder; // the data folder the effect runs on
    int32_t declaredBlock; // frames: the largest block the effect was told
    std::unique_ptr<HostedEffect> hosted;

    // Host features.
    LV2_URID_Map* uridMap = nullptr;
    bool hasUridMap = false;
    MappedUris uris;
    LV2_Log_Log* log = nullptr;
    LV2_URID logError = 0;
    LV2_URID logWarning = 0;

    // Ports, as connected (null: not connected).
    std::array<const float*, audioChannels> audioIn {};
    std::array<float*, audioChannels> audioOut {};
    std::array<const float*, ports::parameterCount> parameterPorts {};
    const float* programPort = nullptr;
    float* latencyPort = nullptr;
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
};

} // namespace zorvan_lv2
