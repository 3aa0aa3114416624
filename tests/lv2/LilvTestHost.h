// LilvTestHost: our small LV2 host for the tests, on lilv: it loads a
// bundle, maps URIs, offers the block length options, a log and a worker
// (worker:schedule: on a thread of its own, as a real-time host runs it, or
// inside the call, as a host does while it free-wheels), connects every
// port of the plug-in and runs it block by block with control values and
// atom events (MIDI, patch:Get, patch:Set of a file) placed in the block
// as a host places them. Its state calls go through the plug-in's state
// interface with a store of our own, so a test can hand over any value (a
// damaged one too), with the state:mapPath of a session folder, or through
// lilv's own state (what hosts save into sessions, in memory or in a
// folder).
// Threads: one instance is driven from one thread at a time, except
// saveState(), which may run while another thread runs blocks; the worker
// thread runs the plug-in's work.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <lv2/worker/worker.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lv2_testing
{

// The URI map a host gives, shared by every instance of a world.
class UriMap
{
public:
    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID id);
    LV2_URID_Map* mapFeature () { return &mapData; }
    LV2_URID_Unmap* unmapFeature () { return &unmapData; }

private:
    static LV2_URID mapEntry (LV2_URID_Map_Handle handle, const char* uri);
    static const char* unmapEntry (LV2_URID_Unmap_Handle handle, LV2_URID id);

    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
    LV2_URID_Map mapData { this, &UriMap::mapEntry };
    LV2_URID_Unmap unmapData { this, &UriMap::unmapEntry };
};

// One property of a saved state, as the state interface stored it.
struct StateValue
{
    std::vector<uint8_t> bytes;
    uint32_t type = 0;
    uint32_t flags = 0;

    bool operator== (const StateValue&) const = default;
};
using StateValues = std::map<LV2_URID, StateValue>;

struct MidiAt
{
    int32_t frame = 0;
    std::vector<uint8_t> bytes;
};

// How the host runs the plug-in's work.
enum class WorkerMode
{
    none, // no worker:schedule feature
    thread, // a worker thread of the host's, as in real time
    synchronous // inside schedule_work, as a host free-wheeling does
};

// A patch:Set of a property for the next block: its value's type URI and
// bytes (a path with its terminating zero).
struct PropertySet
{
    std::string property;
    std::string type;
    std::vector<uint8_t> value;
};
PropertySet fileSet (const std::string& path); // the file property set to path (an atom:Path)

class LilvTestHost;

class LilvTestInstance
{
public:
    ~LilvTestInstance ();
    LilvTestInstance (const LilvTestInstance&) = delete;
    LilvTestInstance& operator= (const LilvTestInstance&) = delete;

    void activate ();
    void deactivate ();
    // Runs one block of frames: input channels from inputs at offset, the
    // output appended to outputs; MIDI events and patch:Get requests (one
    // per entry of patchGets) in the block.
    void run (const std::vector<std::vector<float>>& inputs, int64_t offset, int32_t frames,
        std::vector<std::vector<float>>& outputs, const std::vector<MidiAt>& midi = {}, int32_t patchGets = 0);
    void setControl (const std::string& symbol, float value);
    float control (const std::string& symbol) const;
    // A patch:Set placed at the start of the next block run.
    void setProperty (const PropertySet& set) { propertySets.push_back (set); }
    // A time:Position with the tempo at frame of the next block run.
    void setTempo (int32_t frame, double beatsPerMinute) { tempos.emplace_back (frame, beatsPerMinute); }
    // The unit field written into every control sequence from now on (as
    // forged: atom:frameTime); a host may leave any value there.
    void setSequenceUnit (uint32_t unit) { sequenceUnit = unit; }
    // What the plug-in wrote into its atom output in the last block.
    const std::vector<uint8_t>& notifications () const { return notifyBytes; }
    // The files the plug-in told in the last block's patch:Set replies of
    // the file property (an empty path for none).
    std::vector<std::string> filesTold ();
    // [the running thread] Waits until the worker thread has done every
    // request scheduled so far (a generous limit; false when it passed).
    bool awaitWorker ();

    // The plug-in's state interface with our store; with a session folder,
    // the host's state:mapPath makes paths inside it relative to it (and
    // back on restore), so that a session moves with its files.
    LV2_State_Status saveState (StateValues& values, const std::string& sessionFolder = {});
    LV2_State_Status restoreState (const StateValues& values, const std::string& sessionFolder = {});
    // lilv's state, as a host saves it in a session, to text and back.
    std::string saveLilvState ();
    bool restoreLilvState (const std::string& text);
    // lilv's state saved into a folder (state.ttl beside the files, as
    // hosts keep a session's plug-in state), and loaded from one.
    bool saveLilvStateTo (const std::string& folder);
    bool restoreLilvStateFrom (const std::string& folder);

    LilvInstance* lilvInstance () { return instance; }
    bool isValid () const { return instance != nullptr; }

private:
    friend class LilvTestHost;
    LilvTestInstance (LilvTestHost& host, double rate, int32_t largestBlock, bool withUridMap, WorkerMode workerMode);
    void connectAll ();
    void buildControlSequence (const std::vector<MidiAt>& midi, int32_t patchGets);
    static const void* retrieveValue (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags);
    static LV2_State_Status storeValue (
        LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t flags);
    static LV2_Worker_Status scheduleWork (LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data);
    static LV2_Worker_Status respond (LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);
    void runWorker ();
    void deliverResponses ();
    std::vector<const LV2_Feature*> stateFeatures (const std::string& sessionFolder);

    LilvTestHost& host;
    LilvInstance* instance = nullptr;
    int32_t largestBlock;
    int32_t blockOption = 0; // what the options name, kept for the instance's life
    LV2_Options_Option options[3] {};
    LV2_Feature mapFeature {};
    LV2_Feature unmapFeature {};
    LV2_Feature logFeature {};
    LV2_Feature optionsFeature {};
    std::vector<const LV2_Feature*> features;
    std::vector<float> controls; // one value per port (audio ports unused)
    std::vector<std::vector<float>> inBuffers; // two channels
    std::vector<std::vector<float>> outBuffers;
    std::vector<uint64_t> controlSequence; // 8-byte aligned atom buffer
    std::vector<uint64_t> notifySequence;
    std::vector<uint8_t> notifyBytes;
    std::vector<PropertySet> propertySets; // for the next block
    std::vector<std::pair<int32_t, double>> tempos; // for the next block: frame, beats per minute
    std::optional<uint32_t> sequenceUnit; // overrides the forged unit

    // The worker.
    WorkerMode workerMode;
    LV2_Worker_Schedule scheduleData { this, &LilvTestInstance::scheduleWork };
    LV2_Feature scheduleFeature {};
    const LV2_Worker_Interface* workerInterface = nullptr;
    std::mutex workLock;
    std::condition_variable workChanged;
    std::deque<std::vector<uint8_t>> requests; // under workLock
    uint64_t requested = 0; // under workLock
    uint64_t worked = 0; // under workLock
    bool stopping = false; // under workLock
    std::vector<std::vector<uint8_t>> responses; // under workLock, delivered after run
    std::thread workerThread;

    // state:mapPath and state:freePath for the state interface's calls.
    std::string mappedFolder; // the session folder, with its final '/'
    LV2_State_Map_Path mapPathData {};
    LV2_State_Free_Path freePathData {};
    LV2_Feature mapPathFeature {};
    LV2_Feature freePathFeature {};
};

class LilvTestHost
{
public:
    // bundleFolder: the bundle (zorvan.lv2) with its final '/'.
    explicit LilvTestHost (const std::string& bundleFolder);
    ~LilvTestHost ();
    LilvTestHost (const LilvTestHost&) = delete;
    LilvTestHost& operator= (const LilvTestHost&) = delete;

    // An instance at rate, told largestBlock as its block bound (0: no
    // options at all, as a host without them). Null when it fails.
    std::unique_ptr<LilvTestInstance> instantiate (
        double rate, int32_t largestBlock, bool withUridMap = true, WorkerMode workerMode = WorkerMode::thread);

    const LilvPlugin* plugin () const { return pluginNode; }
    LilvWorld* world () { return lilvWorld; }
    UriMap& uris () { return uriMap; }
    uint32_t portIndex (const std::string& symbol) const;
    uint32_t portCount () const;
    // Lines the plug-in logged through the host's log.
    std::vector<std::string> logLines ();

private:
    friend class LilvTestInstance;
    static int logPrintf (LV2_Log_Handle handle, LV2_URID type, const char* format, ...);
    static int logVPrintf (LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args);

    LilvWorld* lilvWorld = nullptr;
    const LilvPlugin* pluginNode = nullptr;
    UriMap uriMap;
    LV2_Log_Log logData { this, &LilvTestHost::logPrintf, &LilvTestHost::logVPrintf };
    std::mutex logLock;
    std::vector<std::string> logged;
};

} // namespace lv2_testing
