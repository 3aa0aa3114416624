// ClapHost: our CLAP host, written on our own declarations of the interface
// (clap/abi/ClapAbi.h). ClapModule loads a plug-in by path (dlopen, its
// clap_entry, init with the path, the plug-in factory); ClapPluginHost
// makes one instance and is its host: it answers thread-check (the thread
// that made it is the main thread, a thread inside process() an audio
// thread), takes the plug-in's log, its parameter rescans and flush
// requests, its state's dirty marks, latency and tail changes, its restart,
// process and callback requests, its GUI's requests, its timers and file
// descriptors, and counts each call the plug-in makes from a thread the
// interface does not allow. Its calls are typed: activate, process with
// event lists, the parameters, the state through streams (in pieces, as a
// host may give them), the GUI; pumpMainThread() serves the plug-in's
// callback request, its timers and its descriptors, as a host's main loop.
// InputEventList and OutputEventList are a process call's events.
// Threads: made on the main thread; process() on an audio thread of the
// caller's; every other call on the main thread.
#pragma once

#include "clap/abi/ClapAbi.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clap_host
{

// A loaded module. Load failures throw std::runtime_error naming the path
// and the reason.
class ClapModule
{
public:
    static std::unique_ptr<ClapModule> load (const std::string& path);
    ~ClapModule (); // deinit, then unloads
    ClapModule (const ClapModule&) = delete;
    ClapModule& operator= (const ClapModule&) = delete;

    const std::string& path () const { return modulePath; }
    const clap::PluginEntry& entry () const { return *entryRecord; }
    const clap::PluginFactory& factory () const { return *pluginFactory; }
    uint32_t pluginCount () const;
    const clap::PluginDescriptor* descriptor (uint32_t index) const;

private:
    ClapModule (std::string path, void* handle);

    std::string modulePath;
    void* handle = nullptr; // dlopen's
    const clap::PluginEntry* entryRecord = nullptr;
    const clap::PluginFactory* pluginFactory = nullptr;
};

// A process call's events, kept in time order (stable for one time).
class InputEventList
{
public:
    InputEventList ();
    void addParameter (uint32_t frame, uint32_t id, double value);
    void addMidi (uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2);
    void addGesture (uint32_t frame, uint32_t id, bool begin);
    void addTempo (uint32_t frame, double beatsPerMinute);
    void addRaw (const clap::EventHeader& event); // bytes as given (header.size of them)
    void clear () { events.clear (); }
    size_t size () const { return events.size (); }
    const clap::InputEvents* list () const { return &record; }

private:
    void add (const void* event, size_t bytes);

    std::vector<std::vector<uint64_t>> events; // each event's bytes, 8-aligned
    clap::InputEvents record {};
};

// The plug-in's events of one call, copied.
class OutputEventList
{
public:
    OutputEventList ();
    struct ParameterValue
    {
        uint32_t frame;
        uint32_t id;
        double value;
    };
    std::vector<ParameterValue> parameterValues () const;
    size_t size () const { return events.size (); }
    void clear () { events.clear (); }
    const clap::OutputEvents* list () const { return &record; }

private:
    std::vector<std::vector<uint64_t>> events;
    clap::OutputEvents record {};
};

// Which host extensions the host offers (all by default).
struct HostOffer
{
    bool threadCheck = true;
    bool log = true;
    bool params = true;
    bool state = true;
    bool latency = true;
    bool tail = true;
    bool gui = true;
    bool timers = true;
    bool fileDescriptors = true;
};

// What the plug-in asked of the host so far. [any]
struct HostRecord
{
    std::atomic<int32_t> restartRequests { 0 };
    std::atomic<int32_t> processRequests { 0 };
    std::atomic<int32_t> callbackRequests { 0 };
    std::atomic<int32_t> parameterRescans { 0 };
    std::atomic<uint32_t> rescanFlags { 0 }; // every flag asked so far
    std::atomic<int32_t> flushRequests { 0 };
    std::atomic<int32_t> dirtyMarks { 0 };
    std::atomic<int32_t> latencyChanges { 0 };
    std::atomic<int32_t> tailChanges { 0 };
    std::atomic<int32_t> resizeRequests { 0 };
    std::atomic<int32_t> wrongThreadCalls { 0 }; // calls from a thread the interface does not allow
};

class ClapPluginHost
{
public:
    // [main] Creates and inits the plug-in of id (the module's first when
    // empty); throws std::runtime_error when the factory or init refuses.
    ClapPluginHost (ClapModule& module, const std::string& id = {}, HostOffer offer = {});
    ~ClapPluginHost (); // [main] deactivates, destroys
    ClapPluginHost (const ClapPluginHost&) = delete;
    ClapPluginHost& operator= (const ClapPluginHost&) = delete;

    const clap::Plugin& plugin () const { return *instance; }
    template <typename Extension> const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (instance->getExtension (instance, id));
    }

    // [main]
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate ();
    bool isActive () const { return active; }
    bool setRenderMode (int32_t mode);

    // [audio] One process call: channels per port (two, stereo), single or
    // double precision (the other pointer list null).
    int32_t process (float** inputs, float** outputs, double** inputs64, double** outputs64, uint32_t frames,
        const InputEventList& in, OutputEventList& out, int64_t steadyTime = -1);
    void startProcessing ();
    void stopProcessing ();

    // [main] The parameters.
    uint32_t parameterCount () const;
    bool parameterInfo (uint32_t index, clap::ParamInfo& info) const;
    double parameterValue (uint32_t id) const; // NaN when refused
    std::string valueToText (uint32_t id, double value) const; // empty when refused
    bool textToValue (uint32_t id, const std::string& text, double& value) const;
    void flush (const InputEventList& in, OutputEventList& out);

    // [main] The state through the host's streams, at most piece bytes a
    // call (0: any).
    bool saveState (std::vector<uint8_t>& bytes, size_t piece = 0);
    bool loadState (const std::vector<uint8_t>& bytes, size_t piece = 0);

    // [main] The GUI, embedded in an X window of the caller's.
    bool openGui (unsigned long parentWindow, uint32_t& width, uint32_t& height);
    bool showGui ();
    bool hideGui ();
    void closeGui ();

    // [main] Serves what the plug-in asked: its callback request
    // (onMainThread), its timers that fell due, its descriptors that are
    // readable; waits at most waitMillis for one of them.
    void pumpMainThread (int waitMillis);

    const HostRecord& record () const { return calls; }
    const std::vector<std::string>& logLines () const { return lines; } // [main]
    size_t timerCount () const { return timers.size (); }
    size_t fileDescriptorCount () const { return descriptors.size (); }
    bool isMainThread () const { return std::this_thread::get_id () == mainThread; }

private:
    struct Timer
    {
        uint32_t id;
        std::chrono::milliseconds period;
        std::chrono::steady_clock::time_point due;
    };
    struct Descriptor
    {
        int fd;
        uint32_t flags;
    };

    static ClapPluginHost& of (const clap::Host* host) { return *static_cast<ClapPluginHost*> (host->hostData); }
    static const void* hostExtension (const clap::Host* host, const char* id);
    void noteMainThreadCall (); // counts a call off the main thread

    ClapModule& module;
    const HostOffer offer;
    const std::thread::id mainThread;
    clap::Host host {};
    const clap::Plugin* instance = nullptr;
    bool active = false;
    bool processing = false;
    std::atomic<bool> callbackWanted { false };
    HostRecord calls;
    std::mutex logMutex;
    std::vector<std::string> lines;
    std::vector<Timer> timers; // [main]
    uint32_t nextTimerId = 1;
    std::vector<Descriptor> descriptors; // [main]
    bool guiCreated = false;
};

} // namespace clap_host
