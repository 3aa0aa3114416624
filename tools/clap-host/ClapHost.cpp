/*
 * Loads a CLAP module and drives one plug-in instance in it, playing the host's side of the
 * interface. Control runs both ways: the host's methods call the instance's function tables, and
 * the plug-in calls back through captureless lambdas that find their host again through hostData.
 * Those callbacks mostly count, or store a request, timer or descriptor that pumpMainThread()
 * serves later. A module must outlive the hosts made from it, since they keep a reference and run
 * its code. An instance is activated before it processes, and is stopped, deactivated and
 * destroyed in that order.
 */
#include "tools/clap-host/ClapHost.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace clap_host
{

namespace
{

// Set by process() and read by the thread-check, tail and flush-request callbacks. Being per
// thread, it tells the caller's audio thread from a worker thread of the plug-in without any lock.
thread_local bool insideProcess = false; // this thread is in a process call of ours

// Fits the event structs that begin with a member named header. The size is taken from the struct
// type, and readers use it to know how many bytes they may touch.
template <typename Event> void setHeader (Event& event, uint32_t frame, uint16_t type)
{
    event.header.size = sizeof (Event);
    event.header.time = frame;
    event.header.spaceId = clap::coreEventSpace;
    event.header.type = type;
    event.header.flags = 0;
}

// The bytes are held in 64-bit words so that the cast lands on 8-byte alignment, which events with
// doubles need. The vector must hold at least a whole header.
const clap::EventHeader* headerOf (const std::vector<uint64_t>& bytes)
{
    return reinterpret_cast<const clap::EventHeader*> (bytes.data ());
}

} // namespace

// ---- The module ----

std::unique_ptr<ClapModule> ClapModule::load (const std::string& path)
{
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a later call;
    // RTLD_LOCAL keeps the module's symbols out of the lookup of modules loaded later.
    void* handle = ::dlopen (path.c_str (), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        const char* why = ::dlerror ();
        throw std::runtime_error (path + ": not a loadable module (" + (why != nullptr ? why : "no reason") + ")");
    }
    // Owned from here on, so a throw further down closes the handle through the destructor. The
    // constructor is private, which rules out make_unique.
    std::unique_ptr<ClapModule> module (new ClapModule (path, handle));
    module->entryRecord = static_cast<const clap::PluginEntry*> (::dlsym (handle, clap::entrySymbol));
    if (module->entryRecord == nullptr)
        throw std::runtime_error (path + ": no " + clap::entrySymbol);
    if (!clap::isCompatible (module->entryRecord->clapVersion) || module->entryRecord->init == nullptr
        || module->entryRecord->getFactory == nullptr)
        throw std::runtime_error (path + ": an entry of an incompatible version");
    // CLAP requires init before the entry is asked for a factory, so this comes ahead of
    // getFactory.
    if (!module->entryRecord->init (path.c_str ()))
    {
        module->entryRecord = nullptr; // no deinit after a refused init
        throw std::runtime_error (path + ": the entry's init refused");
    }
    module->pluginFactory = static_cast<const clap::PluginFactory*> (module->entryRecord->getFactory (clap::pluginFactoryId));
    if (module->pluginFactory == nullptr)
        throw std::runtime_error (path + ": no plug-in factory");
    return module;
}

// Takes over the handle; the destructor closes it.
ClapModule::ClapModule (std::string path, void* moduleHandle)
    : modulePath (std::move (path))
    , handle (moduleHandle)
{
}

// entryRecord is null when the symbol was absent or init refused, and deinit is then skipped. The
// handle is closed last because deinit is code inside the module.
ClapModule::~ClapModule ()
{
    if (entryRecord != nullptr && entryRecord->deinit != nullptr)
        entryRecord->deinit ();
    ::dlclose (handle);
}

uint32_t ClapModule::pluginCount () const { return pluginFactory->getPluginCount (pluginFactory); }

const clap::PluginDescriptor* ClapModule::descriptor (uint32_t index) const
{
    return pluginFactory->getPluginDescriptor (pluginFactory, index);
}

// ---- Event lists ----

InputEventList::InputEventList ()
{
    // The record carries this object's address, so the list has to stay where it was built for as
    // long as a plug-in may read it.
    record.context = this;
    record.size = [] (const clap::InputEvents* list)
    { return static_cast<uint32_t> (static_cast<const InputEventList*> (list->context)->events.size ()); };
    // An index past the end answers null. The pointer given out leads into the stored bytes and
    // holds only until the list is next changed.
    record.get = [] (const clap::InputEvents* list, uint32_t index) -> const clap::EventHeader*
    {
        const auto& events = static_cast<const InputEventList*> (list->context)->events;
        return index < events.size () ? headerOf (events[index]) : nullptr;
    };
}

// Copies the event, so the caller's struct may go out of scope at once. The bytes must start with
// a filled header, because the time that decides the position is read from the copy.
void InputEventList::add (const void* event, size_t bytes)
{
    // Rounds up to whole words and zeroes the padding: an event of 41 bytes takes (41 + 7) / 8 = 6
    // words, or 48 bytes.
    std::vector<uint64_t> copy ((bytes + 7) / 8, 0);
    std::memcpy (copy.data (), event, bytes);
    const uint32_t time = headerOf (copy)->time;
    // Finds the first event that is strictly later, so equal times keep the order they were added
    // in. With events at 0, 64, 64 and 128, a new one at 64 goes in at index 3. The binary search
    // relies on the list being sorted, which each insert here preserves.
    const auto after = std::upper_bound (events.begin (), events.end (), time,
        [] (uint32_t frame, const std::vector<uint64_t>& other) { return frame < headerOf (other)->time; });
    events.insert (after, std::move (copy));
}

void InputEventList::addParameter (uint32_t frame, uint32_t id, double value)
{
    clap::EventParamValue event {};
    setHeader (event, frame, clap::EventType::paramValue);
    event.paramId = id;
    // In CLAP, -1 is the wildcard for note, port, channel and key, so the value addresses the
    // parameter as a whole and not a single voice.
    event.noteId = -1;
    event.portIndex = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    add (&event, sizeof event);
}

void InputEventList::addMidi (uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2)
{
    clap::EventMidi event {};
    setHeader (event, frame, clap::EventType::midi);
    event.portIndex = 0;
    event.data[0] = status;
    event.data[1] = data1;
    event.data[2] = data2;
    add (&event, sizeof event);
}

void InputEventList::addGesture (uint32_t frame, uint32_t id, bool begin)
{
    clap::EventParamGesture event {};
    setHeader (event, frame, begin ? clap::EventType::paramGestureBegin : clap::EventType::paramGestureEnd);
    event.paramId = id;
    add (&event, sizeof event);
}

// Sends the tempo as an event in the list; process() itself passes no transport.
void InputEventList::addTempo (uint32_t frame, double beatsPerMinute)
{
    clap::EventTransport event {};
    setHeader (event, frame, clap::EventType::transport);
    // Only the tempo is flagged as valid. The 4/4 below is filled in but not announced to the
    // plug-in.
    event.flags = clap::TransportFlags::hasTempo;
    event.tempo = beatsPerMinute;
    event.timeSignatureNumerator = 4;
    event.timeSignatureDenominator = 4;
    add (&event, sizeof event);
}

// The header's size decides how many bytes are read from this address, so the reference must be to
// the start of a complete event of that size.
void InputEventList::addRaw (const clap::EventHeader& event) { add (&event, event.size); }

OutputEventList::OutputEventList ()
{
    record.context = this;
    record.tryPush = [] (const clap::OutputEvents* list, const clap::EventHeader* event)
    {
        // Refuses what could not be read back as a header and caps one event at 4096 bytes: 4096
        // is taken, 4097 is not. False tells the plug-in that the event was not stored.
        if (event == nullptr || event->size < sizeof (clap::EventHeader) || event->size > 4096)
            return false;
        std::vector<uint64_t> copy ((event->size + 7) / 8, 0);
        std::memcpy (copy.data (), event, event->size);
        // Kept in the order of the pushes; unlike the input list, nothing is sorted by time.
        static_cast<OutputEventList*> (list->context)->events.push_back (std::move (copy));
        return true;
    };
}

// Picks out the parameter values in push order and skips other events, such as gestures.
std::vector<OutputEventList::ParameterValue> OutputEventList::parameterValues () const
{
    std::vector<ParameterValue> values;
    for (const std::vector<uint64_t>& bytes : events)
    {
        const clap::EventHeader* header = headerOf (bytes);
        // Type numbers have a meaning only within their event space, so the space is checked too.
        // The size check keeps the cast below from reading past a short event.
        if (header->spaceId != clap::coreEventSpace || header->type != clap::EventType::paramValue
            || header->size < sizeof (clap::EventParamValue))
            continue;
        const auto* event = reinterpret_cast<const clap::EventParamValue*> (header);
        values.push_back ({ header->time, event->paramId, event->value });
    }
    return values;
}

// ---- The host ----

ClapPluginHost::ClapPluginHost (ClapModule& loaded, const std::string& id, HostOffer given)
    : module (loaded)
    , offer (given)
    , mainThread (std::this_thread::get_id ())
{
    // The host record is filled in completely before createPlugin, as the plug-in may call back
    // during its creation or init.
    host.clapVersion = clap::interfaceVersion;
    host.hostData = this;
    host.name = "zorvan-clap-host";
    host.vendor = "Zorvan";
    host.url = "";
    host.version = "1.0";
    host.getExtension = &ClapPluginHost::hostExtension;
    host.requestRestart = [] (const clap::Host* h) { of (h).calls.restartRequests.fetch_add (1); };
    host.requestProcess = [] (const clap::Host* h) { of (h).calls.processRequests.fetch_add (1); };
    // Only leaves a note, since this may come from any thread; pumpMainThread() makes the
    // onMainThread call that answers it.
    host.requestCallback = [] (const clap::Host* h)
    {
        of (h).calls.callbackRequests.fetch_add (1);
        of (h).callbackWanted.store (true);
    };
    std::string wanted = id;
    if (wanted.empty ())
    {
        const clap::PluginDescriptor* first = module.descriptor (0);
        if (first == nullptr || first->id == nullptr)
            throw std::runtime_error (module.path () + ": the factory lists no plug-in");
        wanted = first->id;
    }
    instance = module.factory ().createPlugin (&module.factory (), &host, wanted.c_str ());
    if (instance == nullptr)
        throw std::runtime_error (module.path () + ": the factory made no plug-in " + wanted);
    // A constructor that throws does not get its destructor run, so a refused instance has to be
    // destroyed here.
    if (!instance->init (instance))
    {
        instance->destroy (instance);
        instance = nullptr;
        throw std::runtime_error (module.path () + ": the plug-in's init refused");
    }
}

ClapPluginHost::~ClapPluginHost ()
{
    if (instance == nullptr)
        return;
    // The GUI goes first, and deactivate() also stops processing, so the instance is idle when it
    // is destroyed.
    closeGui ();
    deactivate ();
    instance->destroy (instance);
}

// Only counts: the callback that uses this still carries out the call, so a test can see both the
// misuse and its result.
void ClapPluginHost::noteMainThreadCall ()
{
    if (!isMainThread ())
        calls.wrongThreadCalls.fetch_add (1);
}

// The tables are static and shared by all hosts, so they hold no state; each callback gets its
// host from the pointer passed in. An extension switched off in the offer answers null, just like
// an unknown id.
const void* ClapPluginHost::hostExtension (const clap::Host* h, const char* id)
{
    ClapPluginHost& self = of (h);
    // A view cannot be built from a null pointer, hence the check. Using a view also makes the
    // comparisons below go by text and not by address.
    const std::string_view wanted = id != nullptr ? id : "";
    // The two answers are independent. On the main thread both are true while it runs process()
    // itself; on a worker thread of the plug-in both are false.
    static const clap::HostThreadCheck threadCheck = {
        [] (const clap::Host* h) { return of (h).isMainThread (); },
        [] (const clap::Host*) { return insideProcess; },
    };
    static const clap::HostLog log = { [] (const clap::Host* h, int32_t severity, const char* message)
        {
            ClapPluginHost& self = of (h);
            // Plug-ins may log from any thread, so the lines are appended under a lock. Severity 2
            // with the message "late" is stored as "2 late".
            std::lock_guard<std::mutex> hold (self.logMutex);
            self.lines.push_back (std::to_string (severity) + " " + (message != nullptr ? message : ""));
        } };
    static const clap::HostParams params = {
        [] (const clap::Host* h, uint32_t flags)
        {
            of (h).noteMainThreadCall ();
            of (h).calls.parameterRescans.fetch_add (1);
            // Flags add up over the calls: a rescan with 1 and a later one with 4 leave 5.
            of (h).calls.rescanFlags.fetch_or (flags);
        },
        [] (const clap::Host* h, uint32_t, uint32_t) { of (h).noteMainThreadCall (); },
        [] (const clap::Host* h)
        {
            // The rule is turned round here: a flush may be requested from any thread except the
            // audio thread. The request is only counted; the caller decides when to run flush().
            if (insideProcess)
                of (h).calls.wrongThreadCalls.fetch_add (1);
            of (h).calls.flushRequests.fetch_add (1);
        },
    };
    static const clap::HostState state = { [] (const clap::Host* h)
        {
            of (h).noteMainThreadCall ();
            of (h).calls.dirtyMarks.fetch_add (1);
        } };
    static const clap::HostLatency latency = { [] (const clap::Host* h)
        {
            of (h).noteMainThreadCall ();
            of (h).calls.latencyChanges.fetch_add (1);
        } };
    static const clap::HostTail tail = { [] (const clap::Host* h)
        {
            // A tail change belongs to the audio thread, so a call from outside process() is the
            // one that counts as wrong.
            if (!insideProcess)
                of (h).calls.wrongThreadCalls.fetch_add (1);
            of (h).calls.tailChanges.fetch_add (1);
        } };
    static const clap::HostGui gui = {
        [] (const clap::Host*) {},
        [] (const clap::Host* h, uint32_t, uint32_t)
        {
            of (h).calls.resizeRequests.fetch_add (1);
            // Refuses the resize after counting it, so the window keeps the size its owner gave
            // it.
            return false;
        },
        [] (const clap::Host*) { return false; },
        [] (const clap::Host*) { return false; },
        [] (const clap::Host*, bool) {},
    };
    static const clap::HostTimerSupport timers = {
        [] (const clap::Host* h, uint32_t periodMillis, uint32_t* timerId)
        {
            ClapPluginHost& self = of (h);
            self.noteMainThreadCall ();
            if (timerId == nullptr)
                return false;
            // Periods below 10 ms are raised to 10, so a request for 1 ms gets 10 while one for 30
            // stays 30. This keeps a plug-in from making the pump spin.
            const std::chrono::milliseconds period (std::max<uint32_t> (periodMillis, 10));
            *timerId = self.nextTimerId++;
            self.timers.push_back ({ *timerId, period, std::chrono::steady_clock::now () + period });
            return true;
        },
        [] (const clap::Host* h, uint32_t timerId)
        {
            ClapPluginHost& self = of (h);
            self.noteMainThreadCall ();
            // The sizes before and after tell whether the id was known, which is the answer to the
            // plug-in.
            const auto before = self.timers.size ();
            std::erase_if (self.timers, [timerId] (const Timer& timer) { return timer.id == timerId; });
            return self.timers.size () != before;
        },
    };
    static const clap::HostPosixFdSupport descriptors = {
        [] (const clap::Host* h, int fd, uint32_t flags)
        {
            ClapPluginHost& self = of (h);
            self.noteMainThreadCall ();
            if (fd < 0)
                return false;
            self.descriptors.push_back ({ fd, flags });
            return true;
        },
        [] (const clap::Host* h, int fd, uint32_t flags)
        {
            for (Descriptor& descriptor : of (h).descriptors)
                if (descriptor.fd == fd)
                {
                    descriptor.flags = flags;
                    return true;
                }
            return false;
        },
        [] (const clap::Host* h, int fd)
        {
            ClapPluginHost& self = of (h);
            self.noteMainThreadCall ();
            const auto before = self.descriptors.size ();
            // Drops each entry with this number, so a descriptor registered twice is gone after
            // one call.
            std::erase_if (self.descriptors, [fd] (const Descriptor& descriptor) { return descriptor.fd == fd; });
            return self.descriptors.size () != before;
        },
    };
    if (wanted == clap::ExtensionId::threadCheck && self.offer.threadCheck)
        return &threadCheck;
    if (wanted == clap::ExtensionId::log && self.offer.log)
        return &log;
    if (wanted == clap::ExtensionId::params && self.offer.params)
        return &params;
    if (wanted == clap::ExtensionId::state && self.offer.state)
        return &state;
    if (wanted == clap::ExtensionId::latency && self.offer.latency)
        return &latency;
    if (wanted == clap::ExtensionId::tail && self.offer.tail)
        return &tail;
    if (wanted == clap::ExtensionId::gui && self.offer.gui)
        return &gui;
    if (wanted == clap::ExtensionId::timerSupport && self.offer.timers)
        return &timers;
    if (wanted == clap::ExtensionId::posixFdSupport && self.offer.fileDescriptors)
        return &descriptors;
    return nullptr;
}

// Refuses while already active: new rates or frame limits need a deactivate() first. The flag
// follows the plug-in's own answer, so a refused activation can be tried again.
bool ClapPluginHost::activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    if (active)
        return false;
    active = instance->activate (instance, sampleRate, minFrames, maxFrames);
    return active;
}

// Does nothing when inactive, so the destructor can call it without checking. The audio thread
// must have left process() by then, because active and processing are plain flags.
void ClapPluginHost::deactivate ()
{
    if (!active)
        return;
    if (processing)
        stopProcessing ();
    instance->deactivate (instance);
    active = false;
}

// False both when the plug-in has no render extension and when it refuses the mode.
bool ClapPluginHost::setRenderMode (int32_t mode)
{
    const auto* render = extension<clap::PluginRender> (clap::ExtensionId::render);
    return render != nullptr && render->set (instance, mode);
}

// If the plug-in refuses, the flag stays false and the next process() asks again.
void ClapPluginHost::startProcessing ()
{
    if (!processing && instance->startProcessing (instance))
        processing = true;
}

void ClapPluginHost::stopProcessing ()
{
    if (processing)
        instance->stopProcessing (instance);
    processing = false;
}

int32_t ClapPluginHost::process (float** inputs, float** outputs, double** inputs64, double** outputs64, uint32_t frames,
    const InputEventList& in, OutputEventList& out, int64_t steadyTime)
{
    // Set ahead of startProcessing(), so that callbacks the plug-in makes while starting already
    // count as coming from the audio thread.
    insideProcess = true;
    if (!processing)
        startProcessing ();
    // One stereo port each way. The caller's pointer lists are handed on without a copy, so each
    // list given must hold two channels of at least `frames` samples.
    clap::AudioBuffer input { inputs, inputs64, 2, 0, 0 };
    clap::AudioBuffer output { outputs, outputs64, 2, 0, 0 };
    clap::Process call {};
    call.steadyTime = steadyTime;
    call.framesCount = frames;
    // A null transport means a free-running host in CLAP; tempo reaches the plug-in only as an
    // event in the list.
    call.transport = nullptr;
    call.audioInputs = &input;
    call.audioOutputs = &output;
    call.audioInputsCount = 1;
    call.audioOutputsCount = 1;
    call.inEvents = in.list ();
    call.outEvents = out.list ();
    const int32_t status = instance->process (instance, &call);
    // Cleared at once, so that a thread which also does other work is not taken for an audio
    // thread afterwards.
    insideProcess = false;
    return status;
}

uint32_t ClapPluginHost::parameterCount () const
{
    const auto* params = extension<clap::PluginParams> (clap::ExtensionId::params);
    return params != nullptr ? params->count (instance) : 0;
}

bool ClapPluginHost::parameterInfo (uint32_t index, clap::ParamInfo& info) const
{
    const auto* params = extension<clap::PluginParams> (clap::ExtensionId::params);
    return params != nullptr && params->getInfo (instance, index, &info);
}

double ClapPluginHost::parameterValue (uint32_t id) const
{
    const auto* params = extension<clap::PluginParams> (clap::ExtensionId::params);
    double value = std::nan ("");
    // On refusal a new NaN is returned, so nothing the plug-in may have left in value gets out.
    // Callers must test with isnan, as NaN does not compare equal to itself.
    if (params == nullptr || !params->getValue (instance, id, &value))
        return std::nan ("");
    return value;
}

std::string ClapPluginHost::valueToText (uint32_t id, double value) const
{
    const auto* params = extension<clap::PluginParams> (clap::ExtensionId::params);
    // Zero-filled, and its size is passed along so that the plug-in knows how much room it has.
    char text[256] {};
    if (params == nullptr || !params->valueToText (instance, id, value, text, sizeof text))
        return {};
    return text;
}

// Use value only after a true answer; without the params extension it is left untouched.
bool ClapPluginHost::textToValue (uint32_t id, const std::string& text, double& value) const
{
    const auto* params = extension<clap::PluginParams> (clap::ExtensionId::params);
    return params != nullptr && params->textToValue (instance, id, text.c_str (), &value);
}

// For passing parameter events when no process call does it. CLAP forbids running it at the same
// time as process(). Without the params extension, out stays as it was.
void ClapPluginHost::flush (const InputEventList& in, OutputEventList& out)
{
    const auto* params = extension<clap::PluginParams> (clap::ExtensionId::params);
    if (params != nullptr)
        params->flush (instance, in.list (), out.list ());
}

namespace
{

// What the stream callbacks share with saveState() and loadState(). It lives on the stack of those
// calls, so the stream is valid only until save or load returns.
struct StreamCursor
{
    // The target when saving, the source when loading; not owned.
    std::vector<uint8_t>* bytes;
    // The read offset of loadState(); saving appends and leaves it at 0.
    size_t position;
    // The most bytes one call moves, with 0 for no limit.
    size_t piece;
};

} // namespace

bool ClapPluginHost::saveState (std::vector<uint8_t>& bytes, size_t piece)
{
    const auto* state = extension<clap::PluginState> (clap::ExtensionId::state);
    if (state == nullptr)
        return false;
    // Earlier content is dropped before the save, so after a failure the vector holds only what
    // this attempt wrote.
    bytes.clear ();
    StreamCursor cursor { &bytes, 0, piece };
    clap::OutputStream stream { &cursor,
        [] (const clap::OutputStream* s, const void* data, uint64_t size) -> int64_t
        {
            auto& at = *static_cast<StreamCursor*> (s->context);
            // Taking less than offered is allowed by the stream's contract, and the plug-in must
            // come back with the rest. With a piece of 3, a state of 8 bytes written in one go
            // arrives as 3, 3 and 2.
            const size_t taken = at.piece > 0 ? std::min<size_t> (size, at.piece) : size;
            const auto* from = static_cast<const uint8_t*> (data);
            at.bytes->insert (at.bytes->end (), from, from + taken);
            return static_cast<int64_t> (taken);
        } };
    return state->save (instance, &stream);
}

bool ClapPluginHost::loadState (const std::vector<uint8_t>& bytes, size_t piece)
{
    const auto* state = extension<clap::PluginState> (clap::ExtensionId::state);
    if (state == nullptr)
        return false;
    // The const is cast away only because both directions share the cursor type; the read callback
    // does not write to the bytes.
    StreamCursor cursor { const_cast<std::vector<uint8_t>*> (&bytes), 0, piece };
    clap::InputStream stream { &cursor,
        [] (const clap::InputStream* s, void* data, uint64_t size) -> int64_t
        {
            auto& at = *static_cast<StreamCursor*> (s->context);
            // Limited by what is left, then by the piece: 10 bytes with a piece of 4 are read as
            // 4, 4 and 2, and the next call answers 0. Position never passes the size, so the
            // subtraction cannot wrap.
            size_t taken = std::min<size_t> (size, at.bytes->size () - at.position);
            if (at.piece > 0)
                taken = std::min (taken, at.piece);
            if (taken == 0)
                return 0; // the end
            std::memcpy (data, at.bytes->data () + at.position, taken);
            at.position += taken;
            return static_cast<int64_t> (taken);
        } };
    return state->load (instance, &stream);
}

// The false passed to isApiSupported and create asks for an embedded window, not a floating one.
// CLAP wants the GUI created before it is sized, parented and shown.
bool ClapPluginHost::openGui (unsigned long parentWindow, uint32_t& width, uint32_t& height)
{
    const auto* gui = extension<clap::PluginGui> (clap::ExtensionId::gui);
    if (gui == nullptr || !gui->isApiSupported (instance, clap::windowApiX11, false)
        || !gui->create (instance, clap::windowApiX11, false))
        return false;
    // Noted as soon as create succeeds, so if a later step fails, closeGui() or the destructor
    // still destroys the GUI.
    guiCreated = true;
    if (!gui->getSize (instance, &width, &height))
        return false;
    clap::Window window {};
    window.api = clap::windowApiX11;
    window.x11 = parentWindow;
    return gui->setParent (instance, &window) && gui->show (instance);
}

bool ClapPluginHost::showGui ()
{
    const auto* gui = extension<clap::PluginGui> (clap::ExtensionId::gui);
    // guiCreated is tested first: it is true only after openGui() found the extension, so the
    // pointer is not used without one.
    return guiCreated && gui->show (instance);
}

// The GUI stays created, so showGui() can bring it back without another openGui().
bool ClapPluginHost::hideGui ()
{
    const auto* gui = extension<clap::PluginGui> (clap::ExtensionId::gui);
    return guiCreated && gui->hide (instance);
}

// May be called repeatedly; after the first call the flag is down and nothing happens.
void ClapPluginHost::closeGui ()
{
    if (!guiCreated)
        return;
    const auto* gui = extension<clap::PluginGui> (clap::ExtensionId::gui);
    gui->destroy (instance);
    guiCreated = false;
}

// One round of a main loop: a pending callback, a wait on the descriptors, then the due timers,
// then a callback asked for meanwhile.
void ClapPluginHost::pumpMainThread (int waitMillis)
{
    // The flag is cleared before the call, so a request made from inside onMainThread stays set
    // and is served at the end of the round.
    if (callbackWanted.exchange (false))
        instance->onMainThread (instance);
    const auto now = std::chrono::steady_clock::now ();
    // The wait ends at the earliest of the limit and the timers' due times: with a limit of 100 ms
    // and a timer due in 30, the poll gets about 30. A negative limit counts as 0.
    auto nextDue = now + std::chrono::milliseconds (std::max (waitMillis, 0));
    for (const Timer& timer : timers)
        nextDue = std::min (nextDue, timer.due);
    // A list of its own, so onFd may register or unregister descriptors while the loop below runs.
    std::vector<pollfd> watched;
    for (const Descriptor& descriptor : descriptors)
        watched.push_back ({ descriptor.fd,
            static_cast<short> (((descriptor.flags & clap::PosixFdFlags::read) != 0 ? POLLIN : 0)
                | ((descriptor.flags & clap::PosixFdFlags::write) != 0 ? POLLOUT : 0)),
            0 });
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds> (nextDue - now).count ();
    // A timer already overdue makes the wait negative. It is raised to 0 because poll takes a
    // negative timeout as waiting without end.
    const int ready = ::poll (watched.data (), watched.size (), static_cast<int> (std::max<int64_t> (wait, 0)));
    if (ready > 0)
    {
        const auto* fds = extension<clap::PluginPosixFdSupport> (clap::ExtensionId::posixFdSupport);
        // poll reports errors and hang-ups even where they were not asked for, and both are passed
        // on as the error flag. Data together with a hang-up arrives as read and error in one
        // call.
        for (const pollfd& each : watched)
            if (each.revents != 0 && fds != nullptr)
                fds->onFd (instance, each.fd,
                    ((each.revents & POLLIN) != 0 ? clap::PosixFdFlags::read : 0)
                        | ((each.revents & POLLOUT) != 0 ? clap::PosixFdFlags::write : 0)
                        | ((each.revents & (POLLERR | POLLHUP)) != 0 ? clap::PosixFdFlags::error : 0));
    }
    const auto* timerSupport = extension<clap::PluginTimerSupport> (clap::ExtensionId::timerSupport);
    // Read once after the wait, so all timers of this round are judged by the same moment.
    const auto after = std::chrono::steady_clock::now ();
    // A copy: a timer's call may register or unregister timers.
    const std::vector<Timer> current = timers;
    for (const Timer& timer : current)
    {
        if (timer.due > after)
            continue;
        // Looked up by id, because earlier calls may have moved or removed the entry. The next due
        // time is set before the call and counts from now, so missed periods are not made up: a 10
        // ms timer that is 35 ms late fires once and is next due 10 ms on.
        for (Timer& kept : timers)
            if (kept.id == timer.id)
                kept.due = after + kept.period;
        if (timerSupport != nullptr)
            timerSupport->onTimer (instance, timer.id);
    }
    // Picks up requests made during the wait or by the calls above in this same round. Such a
    // request does not cut the poll short.
    if (callbackWanted.exchange (false))
        instance->onMainThread (instance);
}

} // namespace clap_host
