#include "lv2/Lv2Instance.h"

#include "core/processing/StateTextCheck.h"
#include "lv2/ResponseChoice.h"
#include "lv2/UserDataFolder.h"
#include "library/slots/FileSystemManager.h"
#include "plugin/ControlThread.h"
#include "plugin/PluginEffect.h"
#include "plugin/ResponseInChunk.h"
#include "plugin/ResponseLoader.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace zorvan_lv2
{

// What run() hands the worker: a file to choose, a patch:Set refused on
// the audio thread, whose message the worker logs, or a memory location the
// program control asked for, which the worker looks up. Sent as far as the
// path's bytes and their zero.
struct Lv2Instance::WorkRequest
{
    enum class Kind : uint32_t
    {
        choose = 1,
        refuse = 2,
        checkLocation = 3
    };
    enum class Refusal : uint32_t
    {
        none = 0,
        notAPath, // a value of another type, or without its zero
        tooLong,
        notAbsolute
    };
    Kind kind = Kind::choose;
    Refusal refusal = Refusal::none;
    uint32_t generation = 0;
    int32_t location = -1; // checkLocation
    uint32_t pathBytes = 0; // without the zero
    char path[largestPathBytes + 1] {};

    static constexpr uint32_t headerBytes = 5 * sizeof (uint32_t); // the fields before the path
    uint32_t sizeBytes () const { return headerBytes + pathBytes + 1; }
};

// The effect's loader tells each file the panel loaded.
class Lv2Instance::PanelWatcher : public ResponseLoadWatcher
{
public:
    explicit PanelWatcher (Lv2Instance& owner)
        : instance (owner)
    {
    }
    void responseLoadedFromPanel (const std::string& path, const ChosenResponse& chosen) override
    {
        instance.takePanelChoice (path, chosen.copyName, chosen.location);
    }

private:
    Lv2Instance& instance;
};

void Lv2Instance::ChosenFile::set (
    const std::string& file, const std::string& chosenAs, const std::string& copyName, int32_t programLocation)
{
    pathBytes = static_cast<uint32_t> (std::min (file.size (), largestPathBytes));
    std::memcpy (path.data (), file.data (), pathBytes);
    path[pathBytes] = 0;
    asChosenBytes = static_cast<uint32_t> (std::min (chosenAs.size (), largestPathBytes));
    std::memcpy (asChosen.data (), chosenAs.data (), asChosenBytes);
    asChosen[asChosenBytes] = 0;
    copyBytes = static_cast<uint32_t> (copyName.size () <= largestCopyNameBytes ? copyName.size () : 0);
    std::memcpy (copy.data (), copyName.data (), copyBytes);
    copy[copyBytes] = 0;
    location = programLocation;
}

namespace
{

constexpr float freeWheelingAbove = 0.5f;

const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    if (features == nullptr)
        return nullptr;
    for (const LV2_Feature* const* feature = features; *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, uri) == 0)
            return (*feature)->data;
    return nullptr;
}

// The block the host names: its largest, else its usual one, else ours.
int32_t blockFromOptions (const LV2_Options_Option* options, const MappedUris& uris)
{
    int32_t largest = 0;
    int32_t nominal = 0;
    for (const LV2_Options_Option* option = options; option != nullptr && (option->key != 0 || option->value != nullptr);
         ++option)
    {
        if (option->type != uris.atomInt || option->size < sizeof (int32_t) || option->value == nullptr)
            continue;
        int32_t value;
        std::memcpy (&value, option->value, sizeof value);
        if (option->key == uris.bufMaxBlockLength)
            largest = value;
        else if (option->key == uris.bufNominalBlockLength)
            nominal = value;
    }
    const int32_t block = largest > 0 ? largest : nominal > 0 ? nominal : Lv2Instance::defaultBlockFrames;
    return std::clamp (block, 1, Lv2Instance::largestBlockFrames);
}

} // namespace

std::unique_ptr<Lv2Instance> Lv2Instance::create (double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
{
    if (!(sampleRate >= 1000.0 && sampleRate <= 768000.0) || bundlePath == nullptr)
        return nullptr;
    // A host that maps no URIs (lv2apply gives no feature at all) still
    // plays: audio and controls work, the atom ports and the state do not.
    auto* map = static_cast<LV2_URID_Map*> (const_cast<void*> (findFeature (features, LV2_URID__map)));
    auto* log = static_cast<LV2_Log_Log*> (const_cast<void*> (findFeature (features, LV2_LOG__log)));
    auto* worker = static_cast<LV2_Worker_Schedule*> (const_cast<void*> (findFeature (features, LV2_WORKER__schedule)));
    int32_t block = defaultBlockFrames;
    if (map != nullptr)
        block = blockFromOptions (
            static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options)), MappedUris::map (*map));
    DataFolderChoice data = prepareDataFolder (bundlePath);
    const std::string readOnly = data.readOnly
        ? "no folder of the user's to keep it in (" + data.problem + "); the bundle's factory library plays, read-only"
        : std::string ();
    std::unique_ptr<Lv2Instance> instance (new Lv2Instance (sampleRate, block, data.folder, readOnly, map, log));
    if (data.readOnly)
        instance->logLine ("warning",
            data.problem + ": the bundle's factory library plays, read-only (a chosen file is refused, settings are not kept)");
    // The file property needs the atom ports (the URI map) and a worker to
    // import the file off the audio thread.
    if (map != nullptr && worker != nullptr)
        instance->worker = worker;
    else if (map != nullptr)
        instance->logLine ("warning", "the host offers no worker (worker:schedule): a chosen impulse-response file is ignored");
    if (!instance->hosted->isReady ())
    {
        instance->logLine ("error", "the effect could not be made");
        return nullptr;
    }
    if (PluginEffect* effect = instance->hosted->plugin (); effect != nullptr && effect->responseLoader () != nullptr)
        effect->responseLoader ()->setWatcher (instance->panelWatcher.get ());
    return instance;
}

Lv2Instance::Lv2Instance (
    double sampleRate, int32_t blockFrames, std::string dataFolder, std::string readOnly, LV2_URID_Map* map, LV2_Log_Log* hostLog)
    : folder (std::move (dataFolder))
    , readOnlyReason (std::move (readOnly))
    , declaredBlock (blockFrames)
    , uridMap (map)
    , hasUridMap (map != nullptr)
    , log (hostLog)
    , eventBlock (std::make_unique<EventBlock> ())
    , scratchIn (static_cast<size_t> (audioChannels) * static_cast<size_t> (blockFrames))
    , silence (static_cast<size_t> (blockFrames))
    , request (std::make_unique<WorkRequest> ())
    , panelWatcher (std::make_unique<PanelWatcher> (*this))
{
    if (hasUridMap)
    {
        uris = MappedUris::map (*uridMap);
        lv2_atom_forge_init (&forge, uridMap);
        if (log != nullptr)
        {
            logError = uridMap->map (uridMap->handle, LV2_LOG__Error);
            logWarning = uridMap->map (uridMap->handle, LV2_LOG__Warning);
            logNote = uridMap->map (uridMap->handle, LV2_LOG__Note);
        }
    }
    hosted = std::make_unique<HostedEffect> (ShellIdentity { moduleName, "Zorvan LV2" }, sampleRate, blockFrames, folder,
        readOnlyReason.empty () ? HostedEffect::FolderAccess::readWrite : HostedEffect::FolderAccess::readOnly);
}

Lv2Instance::~Lv2Instance ()
{
    if (PluginEffect* effect = hosted->plugin (); effect != nullptr && effect->responseLoader () != nullptr)
        effect->responseLoader ()->setWatcher (nullptr);
    hosted.reset (); // closes the effect: its threads stop before our buffers go
}

void Lv2Instance::logLine (const char* kind, const std::string& text)
{
    if (log == nullptr || !hasUridMap)
        return;
    const LV2_URID type = std::strcmp (kind, "error") == 0 ? logError : std::strcmp (kind, "note") == 0 ? logNote : logWarning;
    log->printf (log->handle, type, "zorvan: %s\n", text.c_str ());
}

void Lv2Instance::connectPort (uint32_t port, void* data)
{
    if (port == ports::audioInLeft || port == ports::audioInRight)
        audioIn[port - ports::audioInLeft] = static_cast<const float*> (data);
    else if (port == ports::audioOutLeft || port == ports::audioOutRight)
        audioOut[port - ports::audioOutLeft] = static_cast<float*> (data);
    else if (port >= ports::firstParameter && port < ports::program)
        parameterPorts[port - ports::firstParameter] = static_cast<const float*> (data);
    else if (port == ports::program)
        programPort = static_cast<const float*> (data);
    else if (port == ports::latency)
        latencyPort = static_cast<float*> (data);
    else if (port == ports::programPlaying)
        programPlayingPort = static_cast<float*> (data);
    else if (port == ports::freeWheeling)
        freeWheelPort = static_cast<const float*> (data);
    else if (port == ports::control)
        controlPort = static_cast<const LV2_Atom_Sequence*> (data);
    else if (port == ports::notify)
        notifyPort = static_cast<LV2_Atom_Sequence*> (data);
}

void Lv2Instance::activate ()
{
    // The first resume boots the effect on this thread: the program the
    // setup marks to load is ready for the first block.
    hosted->dispatch (vst::EffectOpcode::mainsChanged, 0, 1);
    if (!booted)
    {
        booted = true;
        takeControlsFromEffect ();
    }
}

void Lv2Instance::deactivate () { hosted->dispatch (vst::EffectOpcode::mainsChanged, 0, 0); }

// What the effect plays after its boot is what the ports' values stand
// for until the host changes one (for the factory library, the ports'
// defaults): an untouched port changes nothing.
void Lv2Instance::takeControlsFromEffect ()
{
    vst::Effect& record = hosted->effect ();
    for (uint32_t i = 0; i < ports::parameterCount; ++i)
        appliedParameters[i] = record.getParameter (&record, static_cast<int32_t> (i));
    appliedProgram = std::max (hosted->currentLocation (), 0);
}

float Lv2Instance::portValue (const float* port) { return port != nullptr ? *port : std::nanf (""); }

void Lv2Instance::takeControlsFromPorts ()
{
    for (uint32_t i = 0; i < ports::parameterCount; ++i)
    {
        const float value = portValue (parameterPorts[i]);
        if (!std::isnan (value))
            appliedParameters[i] = value;
    }
    const float program = portValue (programPort);
    if (!std::isnan (program))
        appliedProgram = static_cast<int32_t> (std::lround (std::clamp (program, 0.0f, static_cast<float> (highestLocation))));
}

void Lv2Instance::queueControlChanges ()
{
    vst::Effect& record = hosted->effect ();
    for (uint32_t i = 0; i < ports::parameterCount; ++i)
    {
        const float value = portValue (parameterPorts[i]);
        if (std::isnan (value))
            continue;
        if (value == appliedParameters[i])
        {
            uiWrites.dropLeading (i, value);
            continue;
        }
        appliedParameters[i] = value;
        // A value the UI wrote for the effect's own move is in place (or
        // left behind by the move going on); only the host's own moves set
        // the effect.
        if (uiWrites.takeEcho (i, value))
            continue;
        uiWrites.forget (i);
        record.setParameter (&record, static_cast<int32_t> (i), std::clamp (value, 0.0f, 1.0f));
    }
    const float program = portValue (programPort);
    if (std::isnan (program))
        return;
    const auto location = static_cast<int32_t> (std::lround (std::clamp (program, 0.0f, static_cast<float> (highestLocation))));
    if (location == appliedProgram)
        return;
    appliedProgram = location;
    queueProgramChange (location, 0);
    scheduleLocationCheck (location);
}

// As a host selects a location by MIDI: bank select (controller 32) with
// the hundreds, then the program change with the rest.
void Lv2Instance::queueProgramChange (int32_t location, int32_t frame)
{
    const uint8_t bank[3] = { 0xB0, 32, static_cast<uint8_t> (location / 100) };
    const uint8_t change[3] = { 0xC0, static_cast<uint8_t> (location % 100), 0 };
    queueMidi (bank, frame);
    queueMidi (change, frame);
}

void Lv2Instance::queueMidi (const uint8_t bytes[3], int32_t frame)
{
    if (!eventBlock->add (bytes, frame))
        ++droppedEvents;
}

void Lv2Instance::queueAtomEvents (uint32_t frames)
{
    controlEvents.count = 0;
    if (controlPort == nullptr || !hasUridMap || controlPort->atom.type != uris.atomSequence)
        return;
    readControlEvents (reinterpret_cast<const uint8_t*> (&controlPort->body), controlPort->atom.size,
        static_cast<int32_t> (frames), uris, controlEvents);
    droppedEvents += static_cast<uint64_t> (controlEvents.dropped);
    for (int32_t i = 0; i < controlEvents.count; ++i)
    {
        const ControlEvent& event = controlEvents.events[i];
        switch (event.kind)
        {
        case ControlEvent::Kind::midi:
            queueMidi (event.midi, event.frame);
            break;
        case ControlEvent::Kind::tempo:
            hosted->setTempo (event.beatsPerMinute);
            break;
        case ControlEvent::Kind::patchGet:
            ++patchRequests;
            break;
        case ControlEvent::Kind::patchSet:
            if (event.property == uris.impulseResponse)
                scheduleChoice (event);
            break;
        }
    }
}

// The file of a patch:Set goes to the worker as it is; what the audio
// thread can tell is wrong with it goes there too, to be logged.
void Lv2Instance::scheduleChoice (const ControlEvent& event)
{
    if (worker == nullptr)
        return;
    WorkRequest& work = *request;
    work.kind = WorkRequest::Kind::choose;
    work.refusal = WorkRequest::Refusal::none;
    work.generation = choiceGeneration.load (std::memory_order_acquire);
    work.location = -1;
    work.pathBytes = 0;
    const int64_t length = readPathValue (event.valueType, event.value, event.valueBytes, uris, largestPathBytes);
    if (length < 0)
    {
        // Too long, or no path at all: a prefix of its bytes names it in the log.
        const bool text = event.valueType == uris.atomPath && event.value != nullptr
            && std::memchr (event.value, 0, event.valueBytes) != nullptr;
        work.refusal = text ? WorkRequest::Refusal::tooLong : WorkRequest::Refusal::notAPath;
        if (text)
            work.pathBytes = static_cast<uint32_t> (std::min<size_t> (largestPathBytes, 64));
    }
    else if (length == 0)
    {
        // No file chosen (a host's chooser closed without one): nothing to
        // do but show the host what plays.
        fileToTell = true;
        return;
    }
    else
    {
        work.pathBytes = static_cast<uint32_t> (length);
        if (event.value[0] != '/')
            work.refusal = WorkRequest::Refusal::notAbsolute;
    }
    if (work.pathBytes > 0)
        std::memcpy (work.path, event.value, work.pathBytes);
    work.path[work.pathBytes] = 0;
    if (work.refusal != WorkRequest::Refusal::none)
        work.kind = WorkRequest::Kind::refuse;
    scheduleWork (work, work.sizeBytes ());
}

// The program control asked for a location: the worker logs it when this
// library holds no program there (the effect then plays on).
void Lv2Instance::scheduleLocationCheck (int32_t location)
{
    if (worker == nullptr)
        return;
    WorkRequest& work = *request;
    work.kind = WorkRequest::Kind::checkLocation;
    work.refusal = WorkRequest::Refusal::none;
    work.generation = 0;
    work.location = location;
    work.pathBytes = 0;
    work.path[0] = 0;
    scheduleWork (work, work.sizeBytes ());
}

bool Lv2Instance::scheduleWork (const WorkRequest& work, uint32_t sizeBytes)
{
    static_assert (offsetof (WorkRequest, path) == WorkRequest::headerBytes);
    // Counted first: a host may do the work inside the call (free-wheeling).
    ++workScheduled;
    if (worker->schedule_work (worker->handle, sizeBytes, &work) == LV2_WORKER_SUCCESS)
        return true;
    --workScheduled;
    ++droppedEvents;
    return false;
}

// Free-wheeling, the work scheduled before this run is done before it
// plays, whatever thread the host runs its worker on; a worker that never
// comes is waited for once, for freeWheelWorkWaitMillis.
void Lv2Instance::awaitScheduledWork ()
{
    if (workAwaited >= workScheduled || workFinished.load (std::memory_order_acquire) >= workScheduled)
        return;
    std::unique_lock<std::mutex> hold (workMutex);
    workDone.wait_for (hold, std::chrono::milliseconds (freeWheelWorkWaitMillis),
        [this] { return workFinished.load (std::memory_order_acquire) >= workScheduled; });
    workAwaited = workScheduled;
}

// A file the worker made a program of: loaded at this block's start as
// the program control loads a location, and told to the host. A state held
// for its own program is let go: the user chose another.
void Lv2Instance::takeChosenFile (bool offline)
{
    std::unique_lock<std::mutex> hold (choiceMutex, std::defer_lock);
    if (offline)
        hold.lock ();
    else if (!hold.try_lock ())
        return; // the next run takes it
    if (!choiceDone)
        return;
    choiceDone = false;
    currentFile = doneChoice;
    heldLocation.store (-1, std::memory_order_release);
    if (currentFile.location >= 0)
    {
        // A file tried plays from an audition slot, which no MIDI program
        // change reaches: its load goes to the display's mailbox (one
        // atomic store), as a MIDI program change's does.
        PluginEffect* plugin = hosted->plugin ();
        ControlThread* control = plugin != nullptr ? plugin->controlThread () : nullptr;
        if (!choiceLoadsItself && FileSystemManager::isAuditionSlot (currentFile.location) && control != nullptr)
            control->requestProgram (currentFile.location);
        else if (!choiceLoadsItself)
            queueProgramChange (currentFile.location, 0);
        awaitedLocation = currentFile.location;
        awaitFramesLeft = static_cast<int64_t> (chosenFileWaitSeconds * hosted->sampleRate ());
    }
    fileToTell = true;
}

// The playing location on the playing output; when it changes, or a file
// was taken, refused or restored, the host is told the file property as it
// now stands (a chosen file from the block that asks for its program, as
// long as it comes to play within chosenFileWaitSeconds of audio). A held
// state is let go once another program than the one put in its place plays.
void Lv2Instance::followPlayingProgram (uint32_t frames)
{
    const int32_t playing = hosted->playingLocation ();
    if (programPlayingPort != nullptr)
        *programPlayingPort = static_cast<float> (std::max (playing, 0));
    if (tellFileAgain.exchange (false, std::memory_order_acq_rel))
        fileToTell = true;
    if (playing != toldLocation)
    {
        toldLocation = playing;
        fileToTell = true;
    }
    if (awaitedLocation >= 0)
    {
        awaitFramesLeft -= frames;
        if (playing != awaitedLocation && awaitFramesLeft <= 0)
            fileToTell = true; // it never came to play
        if (playing == awaitedLocation || awaitFramesLeft <= 0)
            awaitedLocation = -1;
    }
    const uint32_t generation = heldGeneration.load (std::memory_order_acquire);
    if (generation != watchedHoldGeneration)
    {
        watchedHoldGeneration = generation;
        heldLocationPlayed = false;
    }
    const int32_t held = heldLocation.load (std::memory_order_acquire);
    if (held >= 0 && playing == held)
        heldLocationPlayed = true;
    else if (held >= 0 && heldLocationPlayed && playing >= 0)
        heldLocation.store (-1, std::memory_order_release);
}

void Lv2Instance::finishWork ()
{
    workFinished.fetch_add (1, std::memory_order_acq_rel);
    {
        std::lock_guard<std::mutex> hold (workMutex);
    }
    workDone.notify_all ();
}

LV2_Worker_Status Lv2Instance::work (uint32_t sizeBytes, const void* data)
{
    // The request is ours; its sizes are checked all the same. However it
    // ends, a free-wheeling run waiting for it goes on.
    struct Finish
    {
        Lv2Instance& instance;
        ~Finish () { instance.finishWork (); }
    } finish { *this };
    if (data == nullptr || sizeBytes < WorkRequest::headerBytes + 1 || sizeBytes > sizeof (WorkRequest))
        return LV2_WORKER_ERR_UNKNOWN;
    auto work = std::make_unique<WorkRequest> ();
    std::memcpy (work.get (), data, sizeBytes);
    if (work->pathBytes > largestPathBytes || WorkRequest::headerBytes + work->pathBytes + 1 > sizeBytes)
        return LV2_WORKER_ERR_UNKNOWN;
    const std::string path (work->path, work->pathBytes);
    if (work->kind == WorkRequest::Kind::choose)
    {
        chooseFile (path, work->generation);
        return LV2_WORKER_SUCCESS;
    }
    if (work->kind == WorkRequest::Kind::checkLocation)
    {
        checkLocation (work->location);
        return LV2_WORKER_SUCCESS;
    }
    const char* reason = "not a file path (an atom:Path)";
    switch (work->refusal)
    {
    case WorkRequest::Refusal::tooLong:
        reason = "a path longer than the plug-in takes (2047 bytes)";
        break;
    case WorkRequest::Refusal::notAbsolute:
        reason = "not an absolute path";
        break;
    default:
        break;
    }
    // A path cut short shows as its start.
    const bool cut = work->refusal == WorkRequest::Refusal::tooLong;
    const std::string named = path.empty () ? std::string () : path + (cut ? "...: " : ": ");
    logLine ("error", "impulse response refused, nothing changes: " + named + reason);
    tellFileAgain.store (true, std::memory_order_release);
    return LV2_WORKER_SUCCESS;
}

void Lv2Instance::chooseFile (const std::string& path, uint32_t generation)
{
    const ChosenResponse chosen = chooseResponse (path, folder, readOnlyReason, *hosted);
    if (!chosen.done)
    {
        logLine ("error", "impulse response refused, nothing changes: " + chosen.message);
        tellFileAgain.store (true, std::memory_order_release);
        return;
    }
    for (const std::string& line : chosen.report)
        logLine ("note", line);
    std::lock_guard<std::mutex> hold (choiceMutex);
    if (generation != choiceGeneration.load (std::memory_order_acquire))
        return; // a state restored meanwhile decides what plays
    doneChoice.set (path, path, chosen.copyName, chosen.location);
    choiceDone = true;
    choiceLoadsItself = false;
}

// A file the panel loaded is the file property's value as one the host
// chose is: the newest choice wins, a held state is let go at the next run,
// and a restore that comes later decides as it does for the host's choice.
void Lv2Instance::takePanelChoice (const std::string& path, const std::string& copyName, int32_t location)
{
    std::lock_guard<std::mutex> hold (choiceMutex);
    doneChoice.set (path, path, copyName, location);
    choiceDone = true;
    choiceLoadsItself = true;
}

void Lv2Instance::checkLocation (int32_t location)
{
    if (location < 0 || hosted->programName (location))
        return;
    const int32_t playing = hosted->currentLocation ();
    const std::string name = hosted->programName (playing).value_or ("no program");
    logLine ("warning",
        "the program control asks for location " + std::to_string (location) + ", which holds no program in " + folder + ": "
            + name + " plays on (location " + std::to_string (playing) + ")");
}

LV2_Worker_Status Lv2Instance::workResponse (uint32_t, const void*)
{
    return LV2_WORKER_SUCCESS; // the work's result is taken by the next run
}

void Lv2Instance::run (uint32_t frames)
{
    const bool offline = portValue (freeWheelPort) > freeWheelingAbove;
    hosted->setProcessLevel (offline ? vst::ProcessLevel::offline : vst::ProcessLevel::realtime);
    eventBlock->count = 0;
    patchRequests = 0;
    if (worker != nullptr)
    {
        if (offline)
            awaitScheduledWork ();
        takeChosenFile (offline);
    }
    if (adoptPortsAtNextRun.exchange (false))
        takeControlsFromPorts ();
    else
        queueControlChanges ();
    queueAtomEvents (frames);
    if (eventBlock->count > 0)
        hosted->dispatch (vst::EffectOpcode::processEvents, 0, 0, eventBlock->list ());
    process (frames);
    hosted->advancePosition (frames);
    if (latencyPort != nullptr)
        *latencyPort = static_cast<float> (hosted->latencySamples ());
    followPlayingProgram (frames);
    prepareNotify ();
}

void Lv2Instance::process (uint32_t frameCount)
{
    const auto frames = static_cast<int32_t> (std::min<uint32_t> (frameCount, INT32_MAX));
    if (frames == 0)
        return;
    for (int32_t c = 0; c < audioChannels; ++c)
        if (audioIn[static_cast<size_t> (c)] == nullptr || audioOut[static_cast<size_t> (c)] == nullptr)
        {
            for (float* out : audioOut)
                if (out != nullptr)
                    std::fill (out, out + frames, 0.0f);
            return;
        }
    vst::Effect& record = hosted->effect ();
    const int32_t effectInputs = std::clamp (record.numInputs, 0, 4);
    bool aliased = false;
    for (const float* in : audioIn)
        for (const float* out : audioOut)
            aliased = aliased || in == out;
    float* inputs[4] {};
    float* outputs[audioChannels] {};
    if (!aliased && effectInputs <= audioChannels)
    {
        for (int32_t c = 0; c < audioChannels; ++c)
        {
            inputs[c] = const_cast<float*> (audioIn[static_cast<size_t> (c)]);
            outputs[c] = audioOut[static_cast<size_t> (c)];
        }
        record.processReplacing (&record, inputs, outputs, frames);
        return;
    }
    // The effect reads its inputs while it writes its outputs: inputs the
    // outputs share go through our scratch, and an effect with more inputs
    // than the plug-in has (a four-channel setup) hears silence on the rest.
    for (int32_t offset = 0; offset < frames; offset += declaredBlock)
    {
        const int32_t slice = std::min (declaredBlock, frames - offset);
        for (int32_t c = 0; c < audioChannels; ++c)
        {
            float* scratch = scratchIn.data () + static_cast<size_t> (c) * static_cast<size_t> (declaredBlock);
            std::copy_n (audioIn[static_cast<size_t> (c)] + offset, slice, scratch);
            inputs[c] = scratch;
            outputs[c] = audioOut[static_cast<size_t> (c)] + offset;
        }
        for (int32_t c = audioChannels; c < effectInputs; ++c)
            inputs[c] = silence.data ();
        record.processReplacing (&record, inputs, outputs, slice);
    }
}

void Lv2Instance::prepareNotify ()
{
    if (notifyPort == nullptr)
        return;
    if (!hasUridMap)
    {
        notifyPort->atom.size = 0;
        return;
    }
    const uint32_t capacity = notifyPort->atom.size;
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (notifyPort), capacity);
    LV2_Atom_Forge_Frame sequence;
    if (lv2_atom_forge_sequence_head (&forge, &sequence, 0) == 0)
        return;
    answerPatchRequests ();
    lv2_atom_forge_pop (&forge, &sequence);
}

// patch:Get, for our file property or for all, and a change of what plays:
// a patch:Set of the impulse-response file whose program plays (or is
// being loaded for it), an empty path when another program plays. Told
// once per block; a reply the file's lock keeps back goes out with the next
// block.
void Lv2Instance::answerPatchRequests ()
{
    for (int32_t i = 0; i < controlEvents.count; ++i)
    {
        const ControlEvent& event = controlEvents.events[i];
        patchGetPending = patchGetPending
            || (event.kind == ControlEvent::Kind::patchGet && (event.property == 0 || event.property == uris.impulseResponse));
    }
    if (!patchGetPending && !fileToTell)
        return;
    std::unique_lock<std::mutex> hold (choiceMutex, std::try_to_lock);
    if (!hold.owns_lock ())
        return;
    LV2_Atom_Forge_Frame object;
    if (lv2_atom_forge_frame_time (&forge, 0) == 0 || lv2_atom_forge_object (&forge, &object, 0, uris.patchSet) == 0)
        return;
    lv2_atom_forge_key (&forge, uris.patchProperty);
    lv2_atom_forge_urid (&forge, uris.impulseResponse);
    lv2_atom_forge_key (&forge, uris.patchValue);
    const bool plays
        = currentFile.location >= 0 && (currentFile.location == toldLocation || currentFile.location == awaitedLocation);
    lv2_atom_forge_path (&forge, currentFile.path.data (), plays ? currentFile.pathBytes : 0);
    lv2_atom_forge_pop (&forge, &object);
    patchGetPending = false;
    fileToTell = false;
}

LV2_State_Status Lv2Instance::save (LV2_State_Store_Function store, LV2_State_Handle handle, const LV2_Feature* const* features)
{
    if (!hasUridMap || store == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    std::string chunk;
    std::string path;
    std::string asChosen;
    std::string copy;
    {
        std::lock_guard<std::mutex> hold (choiceMutex);
        if (heldLocation.load (std::memory_order_acquire) >= 0)
            chunk = heldChunk; // the state as it came, its program still missing here
        path = currentFile.pathText ();
        asChosen = currentFile.asChosenText ();
        copy = currentFile.copyText ();
    }
    if (chunk.empty ())
    {
        std::lock_guard<std::mutex> hold (saveMutex);
        void* data = nullptr;
        const intptr_t size = hosted->dispatch (vst::EffectOpcode::getChunk, 0, 0, &data);
        if (size <= 0 || data == nullptr)
            return LV2_STATE_ERR_UNKNOWN;
        const auto* bytes = static_cast<const char*> (data);
        // The effect's own note of a file loaded from the panel goes: the
        // state's keys below name the file, and a restore makes sure of it.
        const auto length = static_cast<size_t> (std::find (bytes, bytes + size, '\0') - bytes);
        chunk = takeResponseFromChunk (std::string_view (bytes, length)).chunk;
    }
    // An atom:String counts its terminating zero.
    const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    LV2_State_Status status = store (handle, uris.chunkKey, chunk.c_str (), chunk.size () + 1, uris.atomString, flags);
    if (status != LV2_STATE_SUCCESS || path.empty ())
        return status;
    // The file as the host maps it (a path inside the session's folder
    // becomes relative to it, so the session moves with its files).
    auto* mapPath = static_cast<const LV2_State_Map_Path*> (findFeature (features, LV2_STATE__mapPath));
    auto* freePath = static_cast<const LV2_State_Free_Path*> (findFeature (features, LV2_STATE__freePath));
    char* abstract = mapPath != nullptr ? mapPath->abstract_path (mapPath->handle, path.c_str ()) : nullptr;
    const std::string stored = abstract != nullptr ? std::string (abstract) : path;
    if (abstract != nullptr)
    {
        if (freePath != nullptr)
            freePath->free_path (freePath->handle, abstract);
        else
            std::free (abstract);
    }
    status = store (handle, uris.impulseResponse, stored.c_str (), stored.size () + 1, uris.atomPath, flags);
    if (status == LV2_STATE_SUCCESS && !copy.empty ())
        status = store (handle, uris.responseCopy, copy.c_str (), copy.size () + 1, uris.atomString, flags);
    // The path as the user chose it, as text (not mapped): it names the
    // file when the session's own link to it leads nowhere.
    if (status == LV2_STATE_SUCCESS && !asChosen.empty ())
        status = store (handle, uris.responseAsChosen, asChosen.c_str (), asChosen.size () + 1, uris.atomString, flags);
    return status;
}

namespace
{

// A path a state holds, as the host's state:mapPath gives it back.
bool absoluteStatePath (const std::string& stored, const LV2_Feature* const* features, std::string& path)
{
    auto* mapPath = static_cast<const LV2_State_Map_Path*> (findFeature (features, LV2_STATE__mapPath));
    auto* freePath = static_cast<const LV2_State_Free_Path*> (findFeature (features, LV2_STATE__freePath));
    char* absolute = mapPath != nullptr ? mapPath->absolute_path (mapPath->handle, stored.c_str ()) : nullptr;
    path = absolute != nullptr ? std::string (absolute) : stored;
    if (absolute != nullptr)
    {
        if (freePath != nullptr)
            freePath->free_path (freePath->handle, absolute);
        else
            std::free (absolute);
    }
    return !path.empty () && path.front () == '/';
}

} // namespace

// The state's impulse-response file made sure of before anything changes:
// the chunk then names this library's copy. A file that can be had in no
// way leaves unusable saying why (the rest of the state is taken); a value
// that is no path refuses the state.
LV2_State_Status Lv2Instance::restoreFile (const void* pathValue, size_t size, uint32_t type,
    LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, const LV2_Feature* const* features, std::string& chunk,
    ChosenFile& restored, std::string& unusable)
{
    const int64_t length = readPathValue (type, static_cast<const uint8_t*> (pathValue), size, uris, 65536);
    if (length < 0)
    {
        logLine ("warning", "the state's impulse-response file is not a path: the state is refused, the program playing stays");
        return LV2_STATE_ERR_BAD_TYPE;
    }
    SessionFile file;
    if (length > 0
        && !absoluteStatePath (
            std::string (static_cast<const char*> (pathValue), static_cast<size_t> (length)), features, file.path))
    {
        logLine ("warning",
            "the state's impulse-response file " + file.path
                + " is not an absolute path: the state is refused, the program playing stays");
        return LV2_STATE_ERR_BAD_TYPE;
    }
    if (file.path.size () > largestPathBytes)
    {
        logLine ("warning",
            "the state's impulse-response file has a path longer than 2047 bytes: the state is refused, the program playing "
            "stays");
        return LV2_STATE_ERR_BAD_TYPE;
    }
    if (file.path.empty ())
        return LV2_STATE_SUCCESS;
    uint32_t flags = 0;
    std::string ignored;
    const void* copyValue = retrieve (handle, uris.responseCopy, &size, &type, &flags);
    if (!readStateText (copyValue, size, type, uris, largestCopyNameBytes, file.savedCopy, ignored))
        file.savedCopy.clear ();
    const void* chosenValue = retrieve (handle, uris.responseAsChosen, &size, &type, &flags);
    if (!readStateText (chosenValue, size, type, uris, largestPathBytes, file.asChosen, ignored) || file.asChosen.front () != '/')
        file.asChosen.clear ();
    const SessionResponse session = responseOfSession (file, chunk, folder, readOnlyReason, *hosted);
    if (session.outcome == SessionResponse::Outcome::unusable)
    {
        unusable = "impulse response " + session.message;
        restored.set (file.path, fileAsUserKnowsIt (file), file.savedCopy, -1);
        return LV2_STATE_SUCCESS;
    }
    for (const std::string& line : session.chosen.report)
        logLine ("note", "the state's impulse response: " + line);
    if (!session.message.empty ())
        logLine ("note", "the state's impulse response " + session.message);
    chunk = session.chunk;
    // Found where the state says (the session moved with it, maybe): that
    // is how the user knows it from now on.
    const bool found = session.message.empty ();
    const std::string knownAs = fileAsUserKnowsIt (found ? SessionFile { file.path, {}, {} } : file);
    restored.set (file.path, knownAs, session.chosen.copyName, locationPlayingCopy (chunk, session.chosen.copyName));
    return LV2_STATE_SUCCESS;
}

LV2_State_Status Lv2Instance::restore (
    LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, const LV2_Feature* const* features)
{
    if (!hasUridMap || retrieve == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const void* value = retrieve (handle, uris.chunkKey, &size, &type, &flags);
    const void* pathValue = retrieve (handle, uris.impulseResponse, &size, &type, &flags);
    if (value == nullptr && pathValue == nullptr)
        return LV2_STATE_SUCCESS; // none of our values (a host's default state): nothing to restore
    value = retrieve (handle, uris.chunkKey, &size, &type, &flags);
    std::string chunk;
    std::string reason;
    if (!readStateChunk (value, size, type, uris, largestChunkBytes, chunk, reason))
    {
        logLine ("warning", reason + ": the state is refused, the program playing stays");
        return value == nullptr ? LV2_STATE_ERR_NO_PROPERTY : LV2_STATE_ERR_BAD_TYPE;
    }
    const Text damage = whyStateTextIsRefused (Text (std::string_view (chunk)));
    if (!damage.isEmpty ())
    {
        logLine ("warning", damage.toStdString () + ": the state is refused, the program playing stays");
        return LV2_STATE_ERR_BAD_TYPE;
    }

    ChosenFile restored;
    std::string fileProblem;
    pathValue = retrieve (handle, uris.impulseResponse, &size, &type, &flags);
    if (pathValue != nullptr)
    {
        const LV2_State_Status status
            = restoreFile (pathValue, size, type, retrieve, handle, features, chunk, restored, fileProblem);
        if (status != LV2_STATE_SUCCESS)
            return status;
    }
    // A program that cannot play here gives way to one that can; the rest
    // of the state is taken, and the state saved again as it came until
    // another program is chosen. The file, when it is what is missing, names
    // the reason as the user knows it; a file the state's own program does
    // not play is only noted.
    std::string cannotPlay = whyChunkCannotPlay (chunk, folder);
    if (!cannotPlay.empty () && !fileProblem.empty ())
        cannotPlay = fileProblem;
    else if (!fileProblem.empty ())
        logLine ("note", fileProblem + " (the session's program plays without it)");
    std::string held;
    int32_t heldAt = -1;
    if (!cannotPlay.empty ())
    {
        const ChunkFallback fallback = fallbackChunk (chunk, hosted->currentLocation (), folder);
        if (fallback.chunk.empty ())
        {
            logLine ("warning", cannotPlay + ", and no program of this library can play in its place: the state is refused");
            return LV2_STATE_ERR_UNKNOWN;
        }
        logLine ("warning",
            cannotPlay + ": " + fallback.programName + " plays (location " + std::to_string (fallback.location)
                + "), with the session's level and faders");
        held = std::move (chunk);
        heldAt = fallback.location;
        chunk = fallback.chunk;
        restored.location = -1;
    }

    // As a VST host hands the effect its chunk.
    hosted->dispatch (vst::EffectOpcode::setChunk, 0, static_cast<intptr_t> (chunk.size () + 1), chunk.data ());
    {
        std::lock_guard<std::mutex> hold (choiceMutex);
        choiceGeneration.fetch_add (1, std::memory_order_acq_rel);
        choiceDone = false;
        currentFile = restored;
        heldChunk = std::move (held);
        heldLocation.store (heldAt, std::memory_order_release);
        heldGeneration.fetch_add (1, std::memory_order_acq_rel);
    }
    tellFileAgain.store (true, std::memory_order_release);
    adoptPortsAtNextRun.store (true);
    return LV2_STATE_SUCCESS;
}

} // namespace zorvan_lv2
