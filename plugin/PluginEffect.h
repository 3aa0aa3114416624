// PluginEffect: what the host holds for one plug-in instance. It builds the
// instance core and the control thread, declares parameters, inputs,
// outputs, latency, unique id and flags, and turns the host's calls into
// calls of the engine rack's routers and of the cores' operations. When the
// set-up fails the instance runs disabled: every host call gets its neutral
// answer and the outputs play silence.
// Owner: the host, through the effect record (EffectBase deletes the object
// at the close opcode). Threads: the host's main thread (construction,
// open, close, rate, block size, suspend, resume, names, chunks), the audio
// thread (process calls, events, parameter calls under automation) and the
// control thread (automation to the host, host refresh). The audio thread
// never takes controlLock and never waits for a load.
// It is also the instance's message port: it keeps the message stores and
// serves the catalogue (size, read, write; MessagePortHandlers.cpp). A host
// shell's descriptor, given through vendorSpecific index 0, sets the
// instance up again on the descriptor's folder or another instance's rack.
// The instance's display server (built by the instance core) is served
// through the port: message 100104 reads its screen as a glyph grid, 100100
// queues the panel's input events for its updates, 100108 hands a browsed
// name to its program load after the port lock is released; a state chunk
// returns it to the program page. With a skin (its ROM.XML read) the set-up
// builds the editor panel, the host's editor object, on the same thread as
// the control thread; the effect is its message port and the core's display
// server its LCD. Without a skin, or when the panel has no background to
// size a window by, the effect declares no editor.
#pragma once

#include "core/processing/ProcessingCore.h"
#include "core/rack/EngineRack.h"
#include "display/DisplayServer.h"
#include "display/lcd/GlyphGrid.h"
#include "editor/EditorPanel.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "foundation/Text.h"
#include "library/skin/HostParameterTable.h"
#include "platform/vst/EffectBase.h"
#include "plugin/HostShell.h"
#include "plugin/InstanceCore.h"
#include "plugin/MessagePort.h"
#include "plugin/PanelMessages.h"
#include "plugin/ResponseLoader.h"
#include "plugin/ShellUseGate.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class ControlThread;

class PluginEffect : public vst::EffectBase, public MessagePort
{
public:
    static constexpr int32_t hostParameterCount = 26;       // the parameters the calls serve
    static constexpr int32_t largestHostBlock = 65536;      // announced block sizes are held to this
    static constexpr int32_t largestChunkBytes = 64 << 20;  // larger state chunks are refused
    static constexpr int32_t vendorVersion = 1200;
    static constexpr const char* programName = "Zorvan3";
    static constexpr const char* vendorName = "Tivra";
    static constexpr const char* fallbackMagic = "o010";
    static constexpr const char* disabledMagic = "XXXX";
    static constexpr int32_t declaredOutputs = 2;           // in every set-up
    static constexpr int32_t largestBrowseRecordCount = 65536; // published records past this are dropped

    // The module's entry: asks the host's version (0: no effect), then
    // builds the effect; null when that fails.
    static vst::Effect* create (vst::HostCallback host, const InstanceOptions& options);

    PluginEffect (vst::HostCallback host, const InstanceOptions& options);
    ~PluginEffect() override;

    bool isDisabled() const { return disabled; }
    CountedRef<EngineRack> rackRef() const { return rack; } // [host] empty when disabled before the rack or closed

    // --- Host calls (EffectBase) ---
    void open() override;
    void close() override;
    void process (float** inputs, float** outputs, int32_t frames) override;
    void processReplacing (float** inputs, float** outputs, int32_t frames) override;
    void processDoubleReplacing (double** inputs, double** outputs, int32_t frames) override;
    void setParameter (int32_t index, float value) override;
    float getParameter (int32_t index) override;
    void getParameterName (int32_t index, vst::TextOut& text) override;
    void getParameterDisplay (int32_t index, vst::TextOut& text) override;
    void getParameterLabel (int32_t index, vst::TextOut& text) override;
    bool getParameterProperties (int32_t index, vst::ParameterProperties& properties) override;
    void getProgramName (vst::TextOut& text) override;
    bool getProgramNameIndexed (int32_t category, int32_t index, vst::TextOut& text) override;
    int32_t getChunk (void** data, bool isProgram) override;
    int32_t setChunk (void* data, int32_t sizeBytes, bool isProgram) override;
    void suspend() override;
    void resume() override;
    void setSampleRate (float rate) override;
    void setBlockSize (int32_t frames) override;
    int32_t getTailSize() override;
    int32_t canDo (const char* capability) override;
    int32_t processEvents (vst::EventList* events) override;
    bool setSpeakerArrangement (vst::SpeakerArrangement* input, vst::SpeakerArrangement* output) override;
    bool getEffectName (vst::TextOut& text) override;
    bool getProductString (vst::TextOut& text) override;
    bool getVendorString (vst::TextOut& text) override;
    int32_t getVendorVersion() override { return vendorVersion; }
    int32_t getPlugCategory() override { return vst::PlugCategory::effect; }
    int32_t getNumMidiInputChannels() override { return 1; }

    // --- The control thread's routines ---
    bool syncParametersToHost (); // [control] changed values to the host; false when nothing was written since the last pass
    void refreshHostBuffers (int32_t frames); // [control] [host] each started engine's host block
    int32_t enginesHostBlock();              // [control] [host] the host's block, or the rack's measure (AUTOHOSTBUFFER)
    void giveEnginesTheHostRate();           // [host] the host's rate to every live engine
    void declareLatency();                   // [control] [host] the matrix's latency sum, told to the host when it changed
    void readyForFirstSample();              // [control] [host] [audio, offline] after a boot or a load, before audio
    // [control] [host] At the end of the first boot. The boot's program
    // replaced what a parameter set before it held: those values are set
    // again, unless a state chunk finished the boot (the chunk holds the
    // whole state). Later values go straight to the engines.
    void endEarlyParameters (bool restore);
    bool hasProcessedAudio() const { return processedAudio.load (std::memory_order_acquire); } // [any]
    bool hasFourInputs() const { return fourInputs; }
    ControlThread* controlThread() { return control.get(); } // [host] null when disabled or closed
    DisplayServer* displayServer() { return display; }      // [host] null when disabled or closed
    EditorPanel* editorPanel() { return panel.get(); }       // [host] null without an editor
    ResponseLoader* responseLoader() { return loader.get(); } // [host] null when disabled or closed
    // [worker] A program file of the library's program folder (its name as
    // the disk holds it) put into memory location `location` of every
    // engine's library, as the boot places a setup list's entry: a program
    // imported while the effect runs can then be loaded as any location is.
    // False when an engine's library cannot read it (nothing else changes).
    bool placeProgram (int32_t location, const std::string& programFileName);
    // [worker] A response tried from the panel: its program (text in the
    // library's code page) put into an audition slot of every engine's
    // library (the one that does not play), fileName its name there. The
    // slot, or -1 when an engine cannot read it.
    int32_t placeAudition (const std::string& programText, const std::string& fileName);

    // --- The message port ---
    // Under the port lock, then (message 100108) the browsed name handed to
    // the display's program load after releasing it: the port lock is a leaf.
    int32_t setPropertyLocked (int32_t id, int32_t index, int32_t reserved, const void* data, int32_t sizeBytes) override;
    using MessagePort::setPropertyLocked;
    // The handlers (under the port lock).
    int32_t getProperty (int32_t id, int32_t index, int32_t reserved, void* buffer, int32_t capacityBytes) override;
    int32_t setProperty (int32_t id, int32_t index, int32_t reserved, const void* data, int32_t sizeBytes) override;
    int32_t getPropertySize (int32_t id, int32_t index, int32_t reserved, int32_t& sizeBytes) override;
    void parameterChanged (int32_t index, float value) override; // sets the parameter, then tells the host
    double hostSampleRate() override { return getSampleRate(); }
    void publishBrowseRecords (const BrowseRecord* records, int32_t count) override; // [display]
    // [loader] The picture of the response playing, served as message 100111
    // with a new serial.
    void publishResponsePicture (const ResponsePictureRecord& picture);
    // [control] The program playing changed while the panel is open: the
    // loader makes its picture again (nothing once the loader is stopped).
    void requestResponsePicture();

    // --- The host shell ---
    // Index 0 with a live descriptor of this module: attachDescriptor; any
    // other pointer is refused. Always 0.
    intptr_t vendorSpecific (int32_t index, intptr_t value, void* ptr, float opt) override;
    // [host] Tears the instance down and sets it up again with the
    // descriptor, while process calls play silence.
    void attachDescriptor (const ExportDescriptor& descriptor);

private:
    void openCore (const ExportDescriptor* descriptor = nullptr);
    void closeCore();
    void buildEditor();
    EditorSettings editorSettings();
    void setUpDisabled();
    void declareIdentity();
    template <typename Sample>
    void processAudio (Sample** inputs, Sample** outputs, int32_t frames, bool replacing);
    bool isServing() const { return ! disabled && hostMatrix != nullptr; } // set up and not closed
    bool isHostParameter (int32_t index) const { return index >= 0 && index < hostParameterCount; }
    // What the host sees: names, units, displays and automation stop at
    // the declared count; the host-shell interface reaches all 26.
    bool isDeclaredParameter (int32_t index) const { return index >= 0 && index < parameterCount.load(); }
    Text parameterText (PropertyId id, int32_t index);
    Text fullParameterName (int32_t index);
    void routeMidi (const vst::MidiEvent& event);
    bool readsParameterRecord (int32_t parameter, void* buffer, int32_t capacityBytes);
    void applyParameterRecord (int32_t parameter, const ParamInfoRecord& record);
    void clearMessageStores();
    std::string recentResponsesFile() const; // the options', or the user's
    void noteChosenResponse (std::string& chunk);                        // [host] getChunk's
    std::string chunkWithResponseMadeSure (std::string_view given);      // [host] setChunk's

    InstanceOptions options;
    Text name;                                // the module's file name without extension
    int32_t latency = 0;                      // declared initial delay, never below 0
    std::atomic<int32_t> bank {0};            // [audio] MIDI bank from controller 32, 0..99
    // [audio] offline: a program change inside the block being processed
    // (deltaFrames above 0), handed on when that block is done; -1 none.
    std::atomic<int32_t> programAtNextBlock {-1};
    bool disabled = false;                    // set-up failed: neutral answers
    bool opened = false;                      // from construction and open until close
    bool nameOverride = false;                // the skin's host parameter names are active
    bool fourInputs = false;                  // four inputs declared
    std::atomic<bool> quadInput {false};      // the last accepted input arrangement had four channels
    std::atomic<int32_t> parameterCount {hostParameterCount}; // declared; read by the control thread and host calls
    uint64_t syncedControlWrites = UINT64_MAX; // [control] the controls' write count at the last sync pass
    CountedRef<EngineRack> rack;
    RoutingMatrix* hostMatrix = nullptr; // the rack's, while it serves: a block reaches it without the rack's holder
    CountedRef<InstanceCore> core;
    DisplayServer* display = nullptr;         // the core's; null when disabled or closed
    std::unique_ptr<ControlThread> control;
    std::unique_ptr<EditorPanel> panel;        // attached as the editor; built and destroyed with the control thread
    std::mutex loaderMutex;                    // guards loader's pointer against requestResponsePicture during the close
    std::unique_ptr<ResponseLoader> loader;    // response files chosen on the panel; made before the panel, stopped after it
    CountedRef<HostParameterTable> parameterNames;
    EventLock shellLock {"shellLock"};                      // [host] open, close and the destructor
    std::atomic<bool> processedAudio {false}; // [audio] set by the first process call
    std::atomic<std::thread::id> audioThread {}; // [audio] the thread of the latest process call
    std::atomic<bool> rateChangedWhileSuspended {false};
    std::atomic<bool> resumed {false};
    std::mutex earlyParameterMutex;           // [host] [control] the two below
    std::atomic<bool> earlyParametersOpen {true}; // until the first boot ends
    std::array<float, hostParameterCount> earlyParameters {}; // NaN: not set before the boot
    std::mutex chunkMutex;                    // [host] [save] serialises getChunk and its copy
    std::string chunkCopy;                    // guarded by chunkMutex; the host reads it until the next getChunk
    // A state whose response could not play here, as it came: getChunk
    // gives it back while the program that stands in for it plays, so a
    // session saved again still names the file. Guarded by chunkMutex.
    struct HeldState
    {
        std::string chunk;
        int32_t standInLocation = -1;
    };
    std::optional<HeldState> heldState;
    ShellUseGate useGate;                     // closed while an attach sets the instance up again

    // Message stores, under the port lock.
    CountedRef<InputEventQueue> inputQueue;   // the core's; empty when disabled
    PointerRecord pointer;
    GuiStateBlock panelState;
    uint8_t textEntry = 0;
    BrowseHeader browseHeader;
    std::vector<BrowseRecord> browseRecords;
    SlotPair slotPair;
    ResponsePictureRecord responsePicture;   // message 100111, written by publishResponsePicture
    GlyphGrid lcdGrid;                        // message 100104: built for the display's screen
    std::optional<Text> browsedName;          // a 100108 name waiting to be handed over
};
