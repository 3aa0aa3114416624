/*
 * Loads a plug-in bundle through lilv and drives instances of it block by block, acting as a small
 * LV2 host for tests. The host object owns the lilv world, the URI-to-number map and the captured
 * log, and its instances keep using all three, so it must outlive them. An instance builds the
 * feature list, connects every port to memory it owns, and on each run copies audio in, forges the
 * control events, runs the plug-in, delivers worker responses and keeps a copy of the notify
 * output. Worker requests, responses and their counters are shared between threads under one
 * mutex. State can be saved and restored either directly through the plug-in's state interface or
 * through lilv as Turtle text or a folder.
 */
#include "tests/lv2/LilvTestHost.h"

#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>

#include <lv2/atom/util.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace lv2_testing
{

namespace
{

// The size of each atom buffer in bytes. The vectors behind them hold uint64_t, 65536 / 8 = 8192
// elements, which gives the 8-byte alignment that atoms need.
constexpr size_t atomBufferBytes = 64 * 1024;
constexpr const char* pluginUri = "urn:zorvan:convolver";
constexpr const char* impulseResponseUri = "urn:zorvan:convolver#impulseResponse";
constexpr auto workerWaitLimit = std::chrono::seconds (120);

// Returns a malloc'd copy including the terminating zero. The allocation has to match the
// std::free in the freePath feature, so new[] would not do here.
char* copyOf (const std::string& text)
{
    char* copy = static_cast<char*> (std::malloc (text.size () + 1));
    std::memcpy (copy, text.c_str (), text.size () + 1);
    return copy;
}

} // namespace

PropertySet fileSet (const std::string& path)
{
    // The value is the raw body of a Path atom, whose size counts the terminating zero: "/a.wav"
    // has 6 characters and gives 7 bytes. filesTold relies on the same terminator when it reads a
    // path back.
    PropertySet set { impulseResponseUri, LV2_ATOM__Path, std::vector<uint8_t> (path.begin (), path.end ()) };
    set.value.push_back (0);
    return set;
}

// ---- UriMap ----

LV2_URID UriMap::map (const char* uri)
{
    // Held over both lookup and insertion, so two threads mapping the same new URI cannot give it
    // two numbers.
    std::lock_guard<std::mutex> hold (lock);
    const auto found = ids.find (uri);
    if (found != ids.end ())
        return found->second;
    uris.emplace_back (uri);
    // Taken after the append, so the first URI gets 1 and the number is always the position plus
    // one. 0 is never handed out, as LV2 reserves it for "no URID".
    const auto id = static_cast<LV2_URID> (uris.size ());
    ids.emplace (uri, id);
    return id;
}

const char* UriMap::unmap (LV2_URID id)
{
    std::lock_guard<std::mutex> hold (lock);
    // Undoes the plus one of map: id 1 reads uris[0]. 0 and numbers not yet handed out give
    // nullptr.
    return id >= 1 && id <= uris.size () ? uris[id - 1].c_str () : nullptr;
}

// The C callbacks carry the map object in their handle, since LV2 function pointers cannot be
// bound to an object.
LV2_URID UriMap::mapEntry (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UriMap*> (handle)->map (uri); }

const char* UriMap::unmapEntry (LV2_URID_Unmap_Handle handle, LV2_URID id) { return static_cast<UriMap*> (handle)->unmap (id); }

// ---- LilvTestHost ----

LilvTestHost::LilvTestHost (const std::string& bundleFolder)
{
    lilvWorld = lilv_world_new ();
    LilvNode* bundle = lilv_new_file_uri (lilvWorld, nullptr, bundleFolder.c_str ());
    lilv_world_load_bundle (lilvWorld, bundle);
    lilv_node_free (bundle);
    LilvNode* uri = lilv_new_uri (lilvWorld, pluginUri);
    // The plug-in belongs to the world's collection, so it is never freed on its own and is valid
    // only while the world lives. The lookup URI is only a key and can be freed at once.
    pluginNode = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (lilvWorld), uri);
    lilv_node_free (uri);
    if (pluginNode == nullptr)
        throw std::runtime_error ("no plug-in " + std::string (pluginUri) + " in " + bundleFolder);
}

LilvTestHost::~LilvTestHost () { lilv_world_free (lilvWorld); }

std::unique_ptr<LilvTestInstance> LilvTestHost::instantiate (
    double rate, int32_t largestBlock, bool withUridMap, WorkerMode workerMode)
{
    // The constructor reports a refused instantiation by leaving the instance null rather than
    // throwing. That is turned into a null result here, so a test can check for refusal.
    std::unique_ptr<LilvTestInstance> made (new LilvTestInstance (*this, rate, largestBlock, withUridMap, workerMode));
    if (!made->isValid ())
        return nullptr;
    return made;
}

uint32_t LilvTestHost::portIndex (const std::string& symbol) const
{
    LilvNode* node = lilv_new_string (lilvWorld, symbol.c_str ());
    const LilvPort* port = lilv_plugin_get_port_by_symbol (pluginNode, node);
    lilv_node_free (node);
    // An unknown symbol throws instead of returning an index, so setControl and control inherit
    // this. portValueForState depends on it to recognise such ports.
    if (port == nullptr)
        throw std::runtime_error ("no port " + symbol);
    return lilv_port_get_index (pluginNode, port);
}

uint32_t LilvTestHost::portCount () const { return lilv_plugin_get_num_ports (pluginNode); }

std::vector<std::string> LilvTestHost::logLines ()
{
    // Returns a copy made under the lock, because the plug-in may log from the worker thread while
    // a test reads the lines.
    std::lock_guard<std::mutex> hold (logLock);
    return logged;
}

int LilvTestHost::logPrintf (LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
{
    va_list args;
    va_start (args, format);
    const int written = logVPrintf (handle, type, format, args);
    va_end (args);
    return written;
}

int LilvTestHost::logVPrintf (LV2_Log_Handle handle, LV2_URID, const char* format, va_list args)
{
    char line[1024];
    // Text beyond 1023 characters is cut off in the stored line, while the return value is still
    // the full formatted length. Formatting uses only local memory, so the lock is needed just for
    // the append.
    const int written = std::vsnprintf (line, sizeof line, format, args);
    auto* host = static_cast<LilvTestHost*> (handle);
    std::lock_guard<std::mutex> hold (host->logLock);
    host->logged.emplace_back (line);
    return written;
}

// ---- LilvTestInstance ----

LilvTestInstance::LilvTestInstance (LilvTestHost& owner, double rate, int32_t block, bool withUridMap, WorkerMode mode)
    : host (owner)
    , largestBlock (std::max (block, 1))
    , controls (owner.portCount (), 0.0f)
    , inBuffers (2, std::vector<float> (static_cast<size_t> (largestBlock)))
    , outBuffers (2, std::vector<float> (static_cast<size_t> (largestBlock)))
    , controlSequence (atomBufferBytes / sizeof (uint64_t))
    , notifySequence (atomBufferBytes / sizeof (uint64_t))
    , workerMode (withUridMap ? mode : WorkerMode::none)
{
    // Ports without a default are reported as NaN. They start at 0 so that no NaN reaches the
    // plug-in through a control port.
    std::vector<float> defaults (controls.size (), 0.0f);
    lilv_plugin_get_port_ranges_float (host.plugin (), nullptr, nullptr, defaults.data ());
    for (size_t i = 0; i < controls.size (); ++i)
        controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];

    UriMap& uris = host.uris ();
    // Without the URID map the list holds nothing but its null terminator. The worker mode was
    // forced to none above for the same case, so no thread is started either.
    if (withUridMap)
    {
        // The list stores pointers to these members, not copies, so they have to live as long as
        // the instance does.
        mapFeature = { LV2_URID__map, uris.mapFeature () };
        unmapFeature = { LV2_URID__unmap, uris.unmapFeature () };
        logFeature = { LV2_LOG__log, &host.logData };
        features = { &mapFeature, &unmapFeature, &logFeature };
        // Tests the block as passed in, not largestBlock. With 0 or less the plug-in gets no block
        // length options, though the buffers still hold one frame.
        if (block > 0)
        {
            // A member rather than a local, because both options below point at it.
            blockOption = block;
            const LV2_URID intType = uris.map (LV2_ATOM__Int);
            options[0]
                = { LV2_OPTIONS_INSTANCE, 0, uris.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &blockOption };
            options[1] = { LV2_OPTIONS_INSTANCE, 0, uris.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType,
                &blockOption };
            // The zeroed entry ends the options array, which carries no count.
            options[2] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
            optionsFeature = { LV2_OPTIONS__options, options };
            features.push_back (&optionsFeature);
        }
        if (workerMode != WorkerMode::none)
        {
            scheduleFeature = { LV2_WORKER__schedule, &scheduleData };
            features.push_back (&scheduleFeature);
        }
    }
    // LV2 feature arrays end with a null pointer. stateFeatures counts on this being the last
    // entry and strips it before adding its own.
    features.push_back (nullptr);
    instance = lilv_plugin_instantiate (host.plugin (), rate, features.data ());
    if (instance == nullptr)
        return;
    // Ports are connected before anything can run. The audio, control and atom buffers already
    // have their final size, so the addresses given out stay valid.
    connectAll ();
    workerInterface
        = static_cast<const LV2_Worker_Interface*> (lilv_instance_get_extension_data (instance, LV2_WORKER__interface));
    // Started last, because runWorker uses both the instance and the worker interface without
    // checking them.
    if (workerMode == WorkerMode::thread && workerInterface != nullptr)
        workerThread = std::thread ([this] { runWorker (); });
}

LilvTestInstance::~LilvTestInstance ()
{
    if (workerThread.joinable ())
    {
        {
            // Set under the lock, so the worker cannot test the flag, miss the notification and
            // then sleep for good.
            std::lock_guard<std::mutex> hold (workLock);
            stopping = true;
        }
        workChanged.notify_all ();
        // The thread may still be inside the plug-in's work call, so it has to finish before the
        // instance is freed below.
        workerThread.join ();
    }
    if (instance != nullptr)
        lilv_instance_free (instance);
}

// ---- The worker ----

LV2_Worker_Status LilvTestInstance::scheduleWork (LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
{
    auto* self = static_cast<LilvTestInstance*> (handle);
    if (self->workerInterface == nullptr)
        return LV2_WORKER_ERR_UNKNOWN;
    // Runs the work inside the plug-in's own call. The lock is not held here, since respond takes
    // it. The responses are still queued and reach the plug-in only after the run.
    if (self->workerMode == WorkerMode::synchronous)
        return self->workerInterface->work (
            lilv_instance_get_handle (self->instance), &LilvTestInstance::respond, self, size, data);
    // The request is copied, as the caller's data need not outlast this call while the worker
    // reads it later.
    const auto* bytes = static_cast<const uint8_t*> (data);
    {
        std::lock_guard<std::mutex> hold (self->workLock);
        self->requests.emplace_back (bytes, bytes + size);
        // Counted in the same locked section as the append, so awaitWorker cannot see a queued
        // request that is missing from the count.
        ++self->requested;
    }
    self->workChanged.notify_all ();
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status LilvTestInstance::respond (LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
{
    auto* self = static_cast<LilvTestInstance*> (handle);
    const auto* bytes = static_cast<const uint8_t*> (data);
    // May be called from the worker thread or, in synchronous mode, from within the run. It only
    // queues a copy; deliverResponses passes it on.
    std::lock_guard<std::mutex> hold (self->workLock);
    self->responses.emplace_back (bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

void LilvTestInstance::runWorker ()
{
    std::unique_lock<std::mutex> hold (workLock);
    for (;;)
    {
        workChanged.wait (hold, [this] { return stopping || !requests.empty (); });
        // Checked before the queue, so requests still waiting at shutdown are dropped rather than
        // worked off.
        if (stopping)
            return;
        const std::vector<uint8_t> request = std::move (requests.front ());
        requests.pop_front ();
        // Released during the work, because respond locks the same mutex and would deadlock, and
        // because scheduleWork must not wait for a long job.
        hold.unlock ();
        workerInterface->work (lilv_instance_get_handle (instance), &LilvTestInstance::respond, this,
            static_cast<uint32_t> (request.size ()), request.data ());
        hold.lock ();
        // Counted only after work has returned, so when worked equals requested all responses of
        // those requests are already queued.
        ++worked;
        // The worker and awaitWorker wait on the same condition variable, so waking just one
        // waiter could wake the wrong one.
        workChanged.notify_all ();
    }
}

// After a run, as hosts deliver the worker's responses.
void LilvTestInstance::deliverResponses ()
{
    if (workerInterface == nullptr)
        return;
    // The queue is swapped out under the lock and delivered without it. work_response may schedule
    // more work, which would lock the mutex again; responses to that stay queued for the next
    // delivery.
    std::vector<std::vector<uint8_t>> delivered;
    {
        std::lock_guard<std::mutex> hold (workLock);
        delivered.swap (responses);
    }
    for (const std::vector<uint8_t>& response : delivered)
        workerInterface->work_response (
            lilv_instance_get_handle (instance), static_cast<uint32_t> (response.size ()), response.data ());
    // end_run is optional in the worker interface, so it may be null. When present it is called
    // after each run, even if no response was waiting.
    if (workerInterface->end_run != nullptr)
        workerInterface->end_run (lilv_instance_get_handle (instance));
}

bool LilvTestInstance::awaitWorker ()
{
    // Returns false if work is still open after the time limit. Success means the responses are
    // queued, not that the plug-in has them: that takes another run. Synchronous work touches
    // neither count.
    std::unique_lock<std::mutex> hold (workLock);
    return workChanged.wait_for (hold, workerWaitLimit, [this] { return worked == requested; });
}

std::vector<std::string> LilvTestInstance::filesTold ()
{
    UriMap& uris = host.uris ();
    std::vector<std::string> files;
    // Reads the copy taken by the last run, so repeated calls give the same answer until the next
    // run. If the plug-in left the port as the Chunk it was given, the type test yields an empty
    // list.
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (notifyBytes.data ());
    if (notifyBytes.size () < sizeof (LV2_Atom) || sequence->atom.type != uris.map (LV2_ATOM__Sequence))
        return files;
    LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
    {
        if (event->body.type != uris.map (LV2_ATOM__Object))
            continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        // These must start as null: lv2_atom_object_get leaves the pointer alone for a key the
        // object lacks, and the test below takes null as missing. The 0 at the end of that call
        // closes its argument list.
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, uris.map (LV2_PATCH__property), &property, uris.map (LV2_PATCH__value), &value, 0);
        // The null checks come first, since the later conditions read through both pointers. Only
        // a patch:Set of the impulse response property with a Path value counts; other messages
        // are skipped.
        if (object->body.otype == uris.map (LV2_PATCH__Set) && property != nullptr && value != nullptr
            && property->type == uris.map (LV2_ATOM__URID)
            && reinterpret_cast<const LV2_Atom_URID*> (property)->body == uris.map (impulseResponseUri)
            && value->type == uris.map (LV2_ATOM__Path))
            files.emplace_back (static_cast<const char*> (LV2_ATOM_BODY_CONST (value)));
    }
    return files;
}

void LilvTestInstance::connectAll ()
{
    const uint32_t count = host.portCount ();
    for (uint32_t i = 0; i < count; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (host.plugin (), i);
        const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (host.plugin (), port));
        // The fallback for any port whose symbol is not matched below. Slot i belongs to port i,
        // so setControl writes straight into the memory the plug-in reads, and control also sees
        // what it writes to output ports.
        void* data = &controls[i];
        if (symbol == "in_left" || symbol == "in_right")
            data = inBuffers[symbol == "in_left" ? 0 : 1].data ();
        else if (symbol == "out_left" || symbol == "out_right")
            data = outBuffers[symbol == "out_left" ? 0 : 1].data ();
        else if (symbol == "control")
            data = controlSequence.data ();
        else if (symbol == "notify")
            data = notifySequence.data ();
        lilv_instance_connect_port (instance, i, data);
    }
}

void LilvTestInstance::activate () { lilv_instance_activate (instance); }

void LilvTestInstance::deactivate () { lilv_instance_deactivate (instance); }

// No call into the plug-in is made: the port is already connected to this slot, so the value takes
// effect when the plug-in next reads it.
void LilvTestInstance::setControl (const std::string& symbol, float value) { controls[host.portIndex (symbol)] = value; }

float LilvTestInstance::control (const std::string& symbol) const { return controls[host.portIndex (symbol)]; }

void LilvTestInstance::buildControlSequence (const std::vector<MidiAt>& midi, int32_t patchGets)
{
    UriMap& uris = host.uris ();
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, uris.mapFeature ());
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (controlSequence.data ()), atomBufferBytes);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&forge, &sequence, uris.map (LV2_ATOM__frameTime));
    std::vector<MidiAt> sorted = midi;
    // Sorts a copy by frame. The stable sort keeps events on the same frame in the caller's order,
    // so a note-off listed before a note-on stays before it.
    std::stable_sort (sorted.begin (), sorted.end (), [] (const MidiAt& a, const MidiAt& b) { return a.frame < b.frame; });
    for (const MidiAt& event : sorted)
    {
        lv2_atom_forge_frame_time (&forge, event.frame);
        // The header holds the true length, and the write then pads to 8 bytes: a 3-byte message
        // keeps size 3 but takes up 8.
        lv2_atom_forge_atom (&forge, static_cast<uint32_t> (event.bytes.size ()), uris.map (LV2_MIDI__MidiEvent));
        lv2_atom_forge_write (&forge, event.bytes.data (), static_cast<uint32_t> (event.bytes.size ()));
    }
    for (const auto& [frame, beatsPerMinute] : tempos)
    {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&forge, frame);
        lv2_atom_forge_object (&forge, &object, 0, uris.map (LV2_TIME__Position));
        lv2_atom_forge_key (&forge, uris.map (LV2_TIME__beatsPerMinute));
        lv2_atom_forge_float (&forge, static_cast<float> (beatsPerMinute));
        // Each object is closed before the next event starts, as an open frame would count the
        // following events into its own size.
        lv2_atom_forge_pop (&forge, &object);
    }
    // Queued tempos go out once, with the next run only; the same holds for the property sets
    // below.
    tempos.clear ();
    for (int32_t i = 0; i < patchGets; ++i)
    {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, uris.map (LV2_PATCH__Get));
        lv2_atom_forge_pop (&forge, &object);
    }
    for (const PropertySet& set : propertySets)
    {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, uris.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, uris.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, uris.map (set.property.c_str ()));
        lv2_atom_forge_key (&forge, uris.map (LV2_PATCH__value));
        // The value goes out as raw bytes under whatever type the set names, so a test can send a
        // value of any type, not only a path.
        lv2_atom_forge_atom (&forge, static_cast<uint32_t> (set.value.size ()), uris.map (set.type.c_str ()));
        lv2_atom_forge_write (&forge, set.value.data (), static_cast<uint32_t> (set.value.size ()));
        lv2_atom_forge_pop (&forge, &object);
    }
    propertySets.clear ();
    lv2_atom_forge_pop (&forge, &sequence);
    // Overwrites the unit after the sequence is complete, which lets a test present another time
    // unit than the frame time set above. The override is not cleared here.
    if (sequenceUnit)
        reinterpret_cast<LV2_Atom_Sequence*> (controlSequence.data ())->body.unit = *sequenceUnit;
    // The output: its capacity, as a host hands it over.
    auto* notify = reinterpret_cast<LV2_Atom*> (notifySequence.data ());
    // Renewed before every run, because the plug-in replaces type and size with what it wrote. The
    // size excludes the atom header: 65536 - 8 = 65528 bytes.
    notify->type = uris.map (LV2_ATOM__Chunk);
    notify->size = static_cast<uint32_t> (atomBufferBytes - sizeof (LV2_Atom));
}

void LilvTestInstance::run (const std::vector<std::vector<float>>& inputs, int64_t offset, int32_t frames,
    std::vector<std::vector<float>>& outputs, const std::vector<MidiAt>& midi, int32_t patchGets)
{
    // The ports point at buffers of largestBlock frames, so a longer block would run past their
    // end.
    if (frames > largestBlock)
        throw std::runtime_error ("a block beyond the instance's bound");
    for (size_t c = 0; c < 2; ++c)
    {
        // The channel index is capped at the last input, so a single input feeds both sides. At
        // least one input is needed.
        const std::vector<float>& source = inputs[std::min (c, inputs.size () - 1)];
        for (int32_t i = 0; i < frames; ++i)
        {
            const int64_t at = offset + i;
            // Past the end of the source the block is filled with silence. With 100 samples,
            // offset 96 and 8 frames, four samples are copied and four zeros follow, which lets a
            // test run on into the tail.
            inBuffers[c][static_cast<size_t> (i)]
                = at < static_cast<int64_t> (source.size ()) ? source[static_cast<size_t> (at)] : 0.0f;
        }
    }
    buildControlSequence (midi, patchGets);
    lilv_instance_run (instance, static_cast<uint32_t> (frames));
    // Has to follow the run and precede the copy of the results, so each block is complete in the
    // LV2 order before the next one starts.
    deliverResponses ();
    outputs.resize (2);
    // Appended rather than replaced, so successive calls with the same vectors collect one
    // continuous signal.
    for (size_t c = 0; c < 2; ++c)
        outputs[c].insert (outputs[c].end (), outBuffers[c].begin (), outBuffers[c].begin () + frames);
    const auto* notify = reinterpret_cast<const LV2_Atom*> (notifySequence.data ());
    const auto* bytes = reinterpret_cast<const uint8_t*> (notifySequence.data ());
    // Copies the header plus the body size the plug-in reported, capped at the buffer. An empty
    // sequence with an 8-byte body gives 16 bytes; an untouched Chunk gives the whole buffer.
    notifyBytes.assign (bytes, bytes + sizeof (LV2_Atom) + std::min<size_t> (notify->size, atomBufferBytes - sizeof (LV2_Atom)));
}

LV2_State_Status LilvTestInstance::storeValue (
    LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t flags)
{
    auto& values = *static_cast<StateValues*> (handle);
    // Creates the entry or reuses it, so storing a key twice keeps the last value. The bytes are
    // copied, as the plug-in's value need only last for this call.
    StateValue& stored = values[key];
    const auto* bytes = static_cast<const uint8_t*> (value);
    stored.bytes.assign (bytes, bytes + size);
    stored.type = type;
    stored.flags = flags;
    return LV2_STATE_SUCCESS;
}

const void* LilvTestInstance::retrieveValue (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    const auto& values = *static_cast<const StateValues*> (handle);
    // For an absent key the result is null and the size, type and flags are left unwritten.
    const auto found = values.find (key);
    if (found == values.end ())
        return nullptr;
    *size = found->second.bytes.size ();
    *type = found->second.type;
    *flags = found->second.flags;
    // Points into the map itself, so the map must stay unchanged while the plug-in uses the value.
    return found->second.bytes.data ();
}

// The instance's features, with a session folder's state:mapPath and
// state:freePath: a path inside the folder is kept relative to it.
std::vector<const LV2_Feature*> LilvTestInstance::stateFeatures (const std::string& sessionFolder)
{
    // Copies the list without its null terminator, which goes back on after the path features have
    // been added.
    std::vector<const LV2_Feature*> given (features.begin (), features.end () - 1);
    if (!sessionFolder.empty ())
    {
        // The trailing slash makes the prefix test below match whole folder names: "/tmp/s/" does
        // not match "/tmp/s2/a.wav". The mapping callbacks read this member, so it and the
        // returned list hold only until the next call with a folder.
        mappedFolder = sessionFolder.back () == '/' ? sessionFolder : sessionFolder + "/";
        mapPathData.handle = this;
        mapPathData.abstract_path = [] (LV2_State_Map_Path_Handle handle, const char* path)
        {
            const std::string& folder = static_cast<LilvTestInstance*> (handle)->mappedFolder;
            const std::string absolute (path);
            // With the folder "/tmp/s/", "/tmp/s/a.wav" becomes "a.wav", while "/other/b.wav" is
            // kept whole.
            return copyOf (absolute.rfind (folder, 0) == 0 ? absolute.substr (folder.size ()) : absolute);
        };
        mapPathData.absolute_path = [] (LV2_State_Map_Path_Handle handle, const char* path)
        {
            const std::string abstract (path);
            // The reverse: a path starting with "/" is taken as it is, and "a.wav" becomes
            // "/tmp/s/a.wav". An empty path gives the folder itself.
            return copyOf (!abstract.empty () && abstract.front () == '/'
                    ? abstract
                    : static_cast<LilvTestInstance*> (handle)->mappedFolder + abstract);
        };
        freePathData = { nullptr, [] (LV2_State_Free_Path_Handle, char* path) { std::free (path); } };
        mapPathFeature = { LV2_STATE__mapPath, &mapPathData };
        freePathFeature = { LV2_STATE__freePath, &freePathData };
        given.push_back (&mapPathFeature);
        given.push_back (&freePathFeature);
    }
    given.push_back (nullptr);
    return given;
}

LV2_State_Status LilvTestInstance::saveState (StateValues& values, const std::string& sessionFolder)
{
    const auto* state
        = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    if (state == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    // Kept in a local so the array stays alive throughout the save call. Values are added to the
    // map passed in, which is not cleared first.
    const std::vector<const LV2_Feature*> given = stateFeatures (sessionFolder);
    return state->save (lilv_instance_get_handle (instance), &LilvTestInstance::storeValue, &values,
        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, given.data ());
}

LV2_State_Status LilvTestInstance::restoreState (const StateValues& values, const std::string& sessionFolder)
{
    const auto* state
        = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    if (state == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    const std::vector<const LV2_Feature*> given = stateFeatures (sessionFolder);
    return state->restore (lilv_instance_get_handle (instance), &LilvTestInstance::retrieveValue,
        const_cast<StateValues*> (&values), 0, given.data ());
}

namespace
{

const void* portValueForState (const char* symbol, void* userData, uint32_t* size, uint32_t* type)
{
    auto* instance = static_cast<LilvTestInstance*> (userData);
    // Static so the returned pointer outlives the call, and per thread so threads do not share it.
    // The next call on the same thread overwrites it.
    static thread_local float value;
    // lilv calls this from C code, which an exception must not pass through, so an unknown symbol
    // becomes a null result.
    try
    {
        value = instance->control (symbol);
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
    *size = sizeof (float);
    *type = 0; // filled by the caller below
    return &value;
}

} // namespace

std::string LilvTestInstance::saveLilvState ()
{
    UriMap& uris = host.uris ();
    const LV2_URID floatType = uris.map (LV2_ATOM__Float);
    // Carries the mapped float type along with the instance, because a lambda with captures could
    // not be passed as a C function pointer. It lives on the stack, which suffices as lilv uses it
    // only during the call.
    struct Context
    {
        LilvTestInstance* instance;
        LV2_URID floatType;
    } context { this, floatType };
    const auto getValue = [] (const char* symbol, void* data, uint32_t* size, uint32_t* type) -> const void*
    {
        auto* given = static_cast<Context*> (data);
        const void* value = portValueForState (symbol, given->instance, size, type);
        *type = given->floatType;
        return value;
    };
    // Only the control inputs: lilv asks for every port.
    LilvState* state = lilv_state_new_from_instance (host.plugin (), instance, uris.mapFeature (), nullptr, nullptr, nullptr,
        nullptr, getValue, &context, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data ());
    if (state == nullptr)
        return {};
    char* text
        = lilv_state_to_string (host.world (), uris.mapFeature (), uris.unmapFeature (), state, "urn:zorvan-test:state", nullptr);
    std::string saved = text != nullptr ? text : "";
    // The text was allocated by lilv and is released by it, after it has been copied into the
    // string.
    lilv_free (text);
    lilv_state_free (state);
    return saved;
}

bool LilvTestInstance::saveLilvStateTo (const std::string& folder)
{
    UriMap& uris = host.uris ();
    const auto getValue = [] (const char* symbol, void* data, uint32_t* size, uint32_t* type) -> const void*
    {
        auto* self = static_cast<LilvTestInstance*> (data);
        const void* value = portValueForState (symbol, self, size, type);
        *type = self->host.uris ().map (LV2_ATOM__Float);
        return value;
    };
    // The folder must not be empty, since its last character is read. The same directory then
    // serves as lilv's copy, link and save directory.
    const std::string dir = folder.back () == '/' ? folder : folder + "/";
    LilvState* state = lilv_state_new_from_instance (host.plugin (), instance, uris.mapFeature (), nullptr, dir.c_str (),
        dir.c_str (), dir.c_str (), getValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data ());
    if (state == nullptr)
        return false;
    const int failed
        = lilv_state_save (host.world (), uris.mapFeature (), uris.unmapFeature (), state, nullptr, dir.c_str (), "state.ttl");
    lilv_state_free (state);
    // lilv_state_save returns 0 on success.
    return failed == 0;
}

bool LilvTestInstance::restoreLilvStateFrom (const std::string& folder)
{
    UriMap& uris = host.uris ();
    const std::string file = (folder.back () == '/' ? folder : folder + "/") + "state.ttl";
    LilvState* state = lilv_state_new_from_file (host.world (), uris.mapFeature (), nullptr, file.c_str ());
    if (state == nullptr)
        return false;
    const auto setValue = [] (const char* symbol, void* data, const void* value, uint32_t size, uint32_t)
    {
        // Only values the size of a float are taken; others leave the control as it is. memcpy
        // avoids assuming that lilv's pointer is aligned for a float.
        if (size == sizeof (float))
        {
            float number;
            std::memcpy (&number, value, sizeof number);
            static_cast<LilvTestInstance*> (data)->setControl (symbol, number);
        }
    };
    // Restores the plug-in's own properties and passes port values to setValue, which puts them
    // into the connected slots. The true result below says only that the state could be read, as
    // this call reports nothing back.
    lilv_state_restore (state, instance, setValue, this, 0, features.data ());
    lilv_state_free (state);
    return true;
}

bool LilvTestInstance::restoreLilvState (const std::string& text)
{
    UriMap& uris = host.uris ();
    // Takes the text that saveLilvState produced. Text lilv cannot read gives null, and the
    // instance is then left untouched.
    LilvState* state = lilv_state_new_from_string (host.world (), uris.mapFeature (), text.c_str ());
    if (state == nullptr)
        return false;
    const auto setValue = [] (const char* symbol, void* data, const void* value, uint32_t size, uint32_t)
    {
        if (size == sizeof (float))
        {
            float number;
            std::memcpy (&number, value, sizeof number);
            static_cast<LilvTestInstance*> (data)->setControl (symbol, number);
        }
    };
    lilv_state_restore (state, instance, setValue, this, 0, features.data ());
    lilv_state_free (state);
    return true;
}

} // namespace lv2_testing
