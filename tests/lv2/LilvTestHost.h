// LilvTestHost: our small LV2 host for the tests, on lilv: it loads a
// bundle, maps URIs, offers the block length options and a log, connects
// every port of the plug-in and runs it block by block with control values
// and atom events (MIDI, patch:Get) placed in the block as a host places
// them. Its state calls go through the plug-in's state interface with a
// store of our own, so a test can hand over any value (a damaged one too),
// or through lilv's own state (what hosts save into sessions).
// Threads: one instance is driven from one thread at a time, except
// saveState(), which may run while another thread runs blocks.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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
};
using StateValues = std::map<LV2_URID, StateValue>;

struct MidiAt
{
    int32_t frame = 0;
    std::vector<uint8_t> bytes;
};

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
    // What the plug-in wrote into its atom output in the last block.
    const std::vector<uint8_t>& notifications () const { return notifyBytes; }

    // The plug-in's state interface with our store.
    LV2_State_Status saveState (StateValues& values);
    LV2_State_Status restoreState (const StateValues& values);
    // lilv's state, as a host saves it in a session, to text and back.
    std::string saveLilvState ();
    bool restoreLilvState (const std::string& text);

    LilvInstance* lilvInstance () { return instance; }
    bool isValid () const { return instance != nullptr; }

private:
    friend class LilvTestHost;
    LilvTestInstance (LilvTestHost& host, double rate, int32_t largestBlock, bool withUridMap);
    void connectAll ();
    void buildControlSequence (const std::vector<MidiAt>& midi, int32_t patchGets);
    static const void* retrieveValue (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags);
    static LV2_State_Status storeValue (
        LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t flags);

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
    std::unique_ptr<LilvTestInstance> instantiate (double rate, int32_t largestBlock, bool withUridMap = true);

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
