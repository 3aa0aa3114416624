/*
 * Runs a VST-style effect behind the calls of a CLAP plug-in. Init makes the effect at a
 * provisional rate, activate gives it the host's rate and block size and resumes it, and process
 * cuts each block at its parameter events, passing every part on in slices the effect was told to
 * expect. What the audio side notices, such as a new program or latency, is left in atomic flags,
 * and onMainThread acts on them after a requested callback. Parameter moves are tracked by a
 * serial and the host's last value for each parameter, so that pushAutomation reports the effect's
 * moves and not the host's own.
 */
#include "clap/ClapInstance.h"

#include "core/processing/StateTextCheck.h"
#include "foundation/Text.h"
#include "library/userdata/UserDataFolder.h"
#include "library/userdata/UserLibraryFolder.h"
#include "plugin/ControlThread.h"
#include "plugin/PluginEffect.h"
#include "plugin/ResponseInChunk.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <thread>
#include <type_traits>

namespace zorvan_clap
{

namespace
{

constexpr const char* moduleName = "zorvan"; // the effect's module name, which names its setup
constexpr const char* productString = "Zorvan CLAP";
constexpr int32_t initialBlockFrames = 1024; // told to the effect until the host activates it
constexpr double initialRate = 48000.0;
constexpr double lowestRate = 1000.0; // the effect's own bounds
constexpr double highestRate = 768000.0;
// The scratch buffers are laid out with these two counts: four input regions first, then two
// output regions. A change here moves the offsets used in processSlice.
constexpr int32_t effectInputsAtMost = 4;
constexpr int32_t effectOutputs = 2;
// NaN compares unequal to every number, itself included, so a slot holding it cannot pass for an
// echo in pushAutomation.
constexpr float notSetByHost = std::numeric_limits<float>::quiet_NaN ();

template <typename Extension> const Extension* hostExtension (const clap::Host& host, const char* id)
{
    // The answer is null when the host lacks the extension. The callers keep the pointer as it
    // comes, so each use has to test it, and the function pointer inside it, before calling.
    return host.getExtension != nullptr ? static_cast<const Extension*> (host.getExtension (&host, id)) : nullptr;
}

// A channel of an audio port in one precision (null when the port gives
// it in the other one, or not at all).
template <typename Sample> Sample* channelOf (const clap::AudioBuffer* port, uint32_t channel);

template <> float* channelOf<float> (const clap::AudioBuffer* port, uint32_t channel)
{
    // A channel beyond the port's count gives null and not a pointer past the host's array, so
    // callers can ask for the second channel of a mono port.
    return port != nullptr && port->data32 != nullptr && channel < port->channelCount ? port->data32[channel] : nullptr;
}

template <> double* channelOf<double> (const clap::AudioBuffer* port, uint32_t channel)
{
    return port != nullptr && port->data64 != nullptr && channel < port->channelCount ? port->data64[channel] : nullptr;
}

// The channel in the other precision, converted into out (zeros when the
// port has no such channel).
template <typename Sample>
void readConverted (const clap::AudioBuffer* port, uint32_t channel, uint32_t start, int32_t frames, Sample* out)
{
    // Both precisions are looked up and the one present is used, single first. copy_n converts
    // sample by sample on assignment, from the given start within the host's block.
    const float* single = channelOf<float> (port, channel);
    const double* twice = channelOf<double> (port, channel);
    if (single != nullptr)
        std::copy_n (single + start, frames, out);
    else if (twice != nullptr)
        std::copy_n (twice + start, frames, out);
    else
        std::fill_n (out, frames, Sample (0));
}

template <typename Sample>
void writeConverted (const Sample* in, int32_t frames, clap::AudioBuffer* port, uint32_t channel, uint32_t start)
{
    // When the port has the channel in neither precision, the samples are dropped: the effect
    // still needs somewhere to write its two outputs.
    if (float* single = channelOf<float> (port, channel); single != nullptr)
        std::copy_n (in, frames, single + start);
    else if (double* twice = channelOf<double> (port, channel); twice != nullptr)
        std::copy_n (in, frames, twice + start);
}

} // namespace

ClapInstance::ClapInstance (
    const clap::Host& givenHost, const clap::PluginDescriptor& descriptor, const clap::Plugin& calls, std::string factoryFolder)
    : record (calls)
    , host (givenHost)
    , factory (std::move (factoryFolder))
    , effectRate (initialRate)
    , eventBlock (std::make_unique<EventBlock> ())
{
    // The copied record gets its own descriptor and a pointer back to this object, which is how
    // ClapInstance::of finds the instance from a host's call. The host is not called yet: CLAP
    // allows asking for its extensions from init on.
    record.desc = &descriptor;
    record.pluginData = this;
    hostValues.fill (notSetByHost);
    // The event storage gets its full size here, so that reading a block's events on the audio
    // thread needs no allocation.
    events.resize (eventCapacity);
}

ClapInstance::~ClapInstance ()
{
    gui.reset (); // the editor closes while the effect lives
    if (hosted != nullptr)
    {
        // The listener is taken away before the effect is suspended and closed, so that a late
        // parameter move does not call into an object being destroyed.
        hosted->setAutomationListener (nullptr);
        if (active)
            hosted->dispatch (vst::EffectOpcode::mainsChanged, 0, 0);
    }
    hosted.reset (); // closes the effect: its threads stop before our buffers go
}

ClapInstance* ClapInstance::of (const clap::Plugin* plugin)
{
    return plugin != nullptr ? static_cast<ClapInstance*> (plugin->pluginData) : nullptr;
}

bool ClapInstance::onMainThreadAsTheHostSays (const char* call)
{
    // Without the thread-check extension there is nothing to ask, and the call is let through. A
    // host that has it and answers no gets a line in its log, and the caller refuses.
    if (threadCheck == nullptr || threadCheck->isMainThread == nullptr || threadCheck->isMainThread (&host))
        return true;
    log (clap::LogSeverity::hostMisbehaving, std::string (call) + " called off the host's main thread: refused");
    return false;
}

void ClapInstance::log (int32_t severity, const std::string& text) const
{
    if (hostLog != nullptr && hostLog->log != nullptr)
        hostLog->log (&host, severity, ("zorvan: " + text).c_str ());
}

bool ClapInstance::init ()
{
    // The thread check and the log are fetched before the others are used, because the very next
    // test depends on both. All of these pointers may be null.
    threadCheck = hostExtension<clap::HostThreadCheck> (host, clap::ExtensionId::threadCheck);
    hostLog = hostExtension<clap::HostLog> (host, clap::ExtensionId::log);
    hostParams = hostExtension<clap::HostParams> (host, clap::ExtensionId::params);
    hostState = hostExtension<clap::HostState> (host, clap::ExtensionId::state);
    hostLatency = hostExtension<clap::HostLatency> (host, clap::ExtensionId::latency);
    hostTail = hostExtension<clap::HostTail> (host, clap::ExtensionId::tail);
    hostTimers = hostExtension<clap::HostTimerSupport> (host, clap::ExtensionId::timerSupport);
    hostFds = hostExtension<clap::HostPosixFdSupport> (host, clap::ExtensionId::posixFdSupport);
    // An effect already made refuses a second init, which would otherwise replace it under its
    // parameters and panel.
    if (!onMainThreadAsTheHostSays ("init") || hosted != nullptr)
        return false;

    // The folder chosen here holds the library the effect works from. If it can be read but not
    // written, the effect is still made, with read-only access, and the host's log gets the
    // reason.
    const user_library::DataFolderChoice data = user_library::prepareDataFolder (factory, user_library::xdgDataHome ());
    folder = data.folder;
    if (data.readOnly)
        log (clap::LogSeverity::warning,
            data.problem + ": the factory library plays, read-only (a chosen file is refused, settings are not kept)");
    hosted = std::make_unique<HostedEffect> (ShellIdentity { moduleName, productString }, initialRate, initialBlockFrames, folder,
        data.readOnly ? HostedEffect::FolderAccess::readOnly : HostedEffect::FolderAccess::readWrite);
    // A failed effect is dropped at once, since the other calls take a null effect to mean that
    // init did not succeed.
    if (!hosted->isReady ())
    {
        log (clap::LogSeverity::error, "the effect could not be made");
        hosted.reset ();
        return false;
    }
    parameters = std::make_unique<ClapParameters> (*hosted);
    parameters->refresh (false);
    // The serials start from the effect's present counts, so that moves it made while being built
    // are not reported to the host as new automation. The listener is set after that.
    for (uint32_t i = 0; i < sentSerials.size (); ++i)
        sentSerials[i] = hosted->automationSerial (static_cast<int32_t> (i));
    hosted->setAutomationListener (this);
    return true;
}

bool ClapInstance::activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    // A second activate without a deactivate between is refused: the scratch is resized below,
    // which must not happen while blocks may be playing from it.
    if (!onMainThreadAsTheHostSays ("activate") || hosted == nullptr || active)
        return false;
    // The rate test is written as a negated range so that NaN, for which both comparisons are
    // false, is refused too.
    if (!(sampleRate >= lowestRate && sampleRate <= highestRate) || maxFrames == 0 || minFrames > maxFrames)
    {
        log (clap::LogSeverity::error,
            "cannot run at " + std::to_string (sampleRate) + " Hz with blocks of " + std::to_string (minFrames) + " to "
                + std::to_string (maxFrames) + " frames");
        return false;
    }
    // The effect is told at most largestBlockFrames. A host that declares larger blocks is still
    // served, because processSegment cuts them into slices of this size.
    declaredBlock = static_cast<int32_t> (std::min<uint32_t> (maxFrames, largestBlockFrames));
    // There are six regions of one block each, four for inputs and two for outputs. With blocks of
    // 512 frames that makes 3072 samples, and the second output starts at 5 * 512 = 2560. Both
    // precisions are allocated here, as either may come in process.
    const size_t scratchSamples = static_cast<size_t> (effectInputsAtMost + effectOutputs) * static_cast<size_t> (declaredBlock);
    floatScratch.assign (scratchSamples, 0.0f);
    doubleScratch.assign (scratchSamples, 0.0);
    // The comparison needs the old rate, so it stands before effectRate is updated. At the first
    // activation the old rate is the 48000 Hz the effect was made with.
    const bool newRate = sampleRate != effectRate;
    hosted->setRateAndBlock (sampleRate, declaredBlock);
    effectRate = sampleRate;
    // A state loaded while inactive reached the effect at the old rate. If the rate is new, it is
    // handed over again after the rate is set and before the resume.
    if (newRate && !pendingState.empty ())
        hosted->dispatch (vst::EffectOpcode::setChunk, 0, static_cast<intptr_t> (pendingState.size ()), pendingState.data ());
    // From here on the effect holds the state, so saveState asks it and does not give back the
    // loaded bytes.
    pendingState.clear ();
    // The first resume boots the effect, one at a new rate reloads it. The
    // effect waits for that unless the resume comes on the thread of its
    // last process call (a VST host resuming on its audio thread); here it
    // comes from a thread of its own, as the host's main thread may be the
    // one that processed (an offline host), so the first block plays the
    // program.
    std::thread resume ([this] { hosted->dispatch (vst::EffectOpcode::mainsChanged, 0, 1); });
    // Joining keeps activate synchronous: the latency, location, parameters and tail read below
    // are those of the resumed effect.
    resume.join ();
    const int32_t declaredBefore = activeLatency.load ();
    activeLatency.store (hosted->latencySamples ());
    seenLatency = activeLatency.load ();
    latencyChanged.store (false);
    // CLAP allows a latency change to be announced during activation, so this is the place for it.
    // A first activation has no earlier figure the host could be holding, and an equal one needs
    // no word: 256 before and 512 now is announced, 256 and 256 is not.
    if (everActivated && declaredBefore != activeLatency.load () && hostLatency != nullptr && hostLatency->changed != nullptr)
        hostLatency->changed (&host);
    active = true;
    everActivated = true;
    // The program playing after the resume is the starting point, so noticeChanges does not take
    // it for a change and mark the project as modified.
    seenLocation = hosted->playingLocation ();
    refreshParameters ();
    refreshTail ();
    // refreshTail may just have raised this flag. It is lowered so that the first block does not
    // announce a change that belongs to the activation.
    tailToTell.store (false);
    return true;
}

void ClapInstance::deactivate ()
{
    if (!onMainThreadAsTheHostSays ("deactivate") || !active)
        return;
    // This is the suspend that answers the resume in activate. The block size and scratch stay as
    // they are until the next activation replaces them.
    hosted->dispatch (vst::EffectOpcode::mainsChanged, 0, 0);
    active = false;
}

bool ClapInstance::startProcessing () { return hosted != nullptr; }

// There is nothing to stop: the effect is resumed and suspended by activate and deactivate, not by
// these two calls.
void ClapInstance::stopProcessing () { }

void ClapInstance::reset ()
{
    // CLAP calls reset on the audio thread, so the work is left to onMainThread. The flag is
    // raised before the callback is requested, so that the callback finds it.
    resetWanted.store (true);
    if (host.requestCallback != nullptr)
        host.requestCallback (&host);
}

void ClapInstance::onMainThread ()
{
    if (hosted == nullptr || !onMainThreadAsTheHostSays ("on_main_thread"))
        return;
    // The exchange takes the request and clears it in one step, so a reset arriving during the
    // work below raises the flag anew and is not lost. A request met while inactive is dropped.
    if (resetWanted.exchange (false) && active)
    {
        // The effect's suspend clears its delay lines while blocks play on
        // (silent meanwhile); the resume that follows changes nothing else.
        hosted->dispatch (vst::EffectOpcode::mainsChanged, 0, 0);
        hosted->dispatch (vst::EffectOpcode::mainsChanged, 0, 1);
    }
    // CLAP does not let the latency change while active. The host is asked to restart the plug-in,
    // and the activate that follows compares the old and new figures and announces the change.
    if (latencyChanged.exchange (false) && active && host.requestRestart != nullptr)
        host.requestRestart (&host);
    // The audio thread can only note that another program plays. Rereading the parameters and the
    // tail and telling the host that its project is modified are done here, on the main thread.
    if (programChanged.exchange (false))
    {
        refreshParameters ();
        refreshTail ();
        if (hostState != nullptr && hostState->markDirty != nullptr)
            hostState->markDirty (&host);
    }
}

void ClapInstance::refreshParameters ()
{
    PluginEffect* effect = hosted->plugin ();
    // The control thread may not exist yet or may still be booting; the parameters are then
    // refreshed as for an effect without a loaded program.
    const bool booted = effect != nullptr && effect->controlThread () != nullptr && effect->controlThread ()->hasBooted ();
    const bool infoChanged = parameters->refresh (booted);
    if (hostParams == nullptr || hostParams->rescan == nullptr)
        return;
    // Values and their texts are reread at every refresh, while the infos are reread just when the
    // refresh found them changed.
    hostParams->rescan (&host, clap::ParamRescan::values | clap::ParamRescan::text | (infoChanged ? clap::ParamRescan::info : 0));
}

void ClapInstance::refreshTail ()
{
    // A negative answer counts as no tail, as the host's figure is unsigned.
    const auto frames = static_cast<uint32_t> (std::max<intptr_t> (hosted->dispatch (vst::EffectOpcode::getTailSize), 0));
    // The exchange returns the figure before, so an unchanged tail raises no flag. The host is
    // told from process, because CLAP wants that call on the audio thread.
    if (tailFrames.exchange (frames) != frames)
        tailToTell.store (true);
}

// ---- Audio ----

int32_t ClapInstance::process (const clap::Process& process)
{
    // A block size of zero means that no activation has succeeded yet, so there is no scratch to
    // play through.
    if (hosted == nullptr || declaredBlock == 0)
        return clap::ProcessStatus::error;
    // The level is set for each block, as the host may switch the render mode between blocks from
    // another thread.
    hosted->setProcessLevel (renderMode.load (std::memory_order_relaxed) == clap::RenderMode::offline
            ? vst::ProcessLevel::offline
            : vst::ProcessLevel::realtime);
    if (process.transport != nullptr && (process.transport->flags & clap::TransportFlags::hasTempo) != 0
        && process.transport->tempo > 0.0 && std::isfinite (process.transport->tempo))
        hosted->setTempo (process.transport->tempo);
    if (tailToTell.exchange (false) && hostTail != nullptr && hostTail->changed != nullptr)
        hostTail->changed (&host);

    const uint32_t frames = process.framesCount;
    const uint32_t count = readEvents (process.inEvents, frames);
    eventBlock->count = 0;
    // Each parameter event cuts the block: the part before it plays with the
    // value before, the rest with its value. The MIDI of a part goes with it.
    uint32_t position = 0;
    // Take 512 frames with a note at 100 and a parameter event at 200. The first part runs from 0
    // to 200 with the old value and the note at offset 100; then the value is applied and the
    // second part runs from 200 to 512.
    uint32_t next = 0;
    for (;;)
    {
        while (next < count && events[next].frame <= position)
            applyEvent (events[next++], position);
        // MIDI and tempo events do not cut the block. They are gathered up to the next parameter
        // event; a tempo among them holds from the start of the part, not from its own frame.
        while (next < count && events[next].kind != HostEvent::Kind::parameter)
            applyEvent (events[next++], position);
        const uint32_t end = next < count ? events[next].frame : frames;
        // The MIDI must reach the effect before the audio call that plays it, as its offsets count
        // from the start of the coming part.
        sendQueuedMidi ();
        if (end > position)
            processSegment (process, position, end - position);
        position = end;
        // Both conditions are needed: the audio may be finished while events remain, and the
        // events may be used up while audio remains.
        if (next >= count && position >= frames)
            break;
    }
    // Ports and channels beyond the effect's hear nothing from it.
    for (uint32_t port = 0; port < process.audioOutputsCount; ++port)
    {
        clap::AudioBuffer& buffer = process.audioOutputs[port];
        buffer.constantMask = 0;
        // On the first port the count starts after the two channels the effect has written; on the
        // other ports it starts at 0. A cleared constant mask makes no promise to the host that a
        // channel holds one value throughout.
        for (uint32_t c = port == 0 ? effectOutputs : 0; c < buffer.channelCount; ++c)
        {
            if (float* single = channelOf<float> (&buffer, c))
                std::fill_n (single, frames, 0.0f);
            if (double* twice = channelOf<double> (&buffer, c))
                std::fill_n (twice, frames, 0.0);
        }
    }
    // This runs after the audio so that moves the effect made during this block are reported with
    // it.
    pushAutomation (process.outEvents);
    noticeChanges ();
    return clap::ProcessStatus::continueProcessing;
}

uint32_t ClapInstance::readEvents (const clap::InputEvents* in, uint32_t frames)
{
    // The count is limited to the size of the tracking arrays, as applyEvent uses the parameter's
    // number as an index into them.
    const auto parameterTotal = static_cast<uint32_t> (std::min<size_t> (sentSerials.size (), parameters->count ()));
    uint64_t past = 0;
    const uint32_t count = readHostEvents (in, frames, parameterTotal, events.data (), eventCapacity, past);
    if (past > 0)
        dropped.fetch_add (past, std::memory_order_relaxed);
    return count;
}

void ClapInstance::applyEvent (const HostEvent& event, uint32_t segmentStart)
{
    switch (event.kind)
    {
    case HostEvent::Kind::parameter:
    {
        vst::Effect& effect = hosted->effect ();
        // The value is narrowed once and the narrowed one is remembered. pushAutomation compares
        // floats for equality, and a double such as 0.1 would not equal its own float.
        const auto value = static_cast<float> (event.value);
        effect.setParameter (&effect, static_cast<int32_t> (event.parameter), value);
        // The host's value stands: reports the effect made before it are
        // passed over, and the report of this value is its echo.
        hostValues[event.parameter] = value;
        sentSerials[event.parameter] = hosted->automationSerial (static_cast<int32_t> (event.parameter));
        break;
    }
    case HostEvent::Kind::tempo:
        hosted->setTempo (event.value);
        break;
    case HostEvent::Kind::midi:
    {
        // The offset counts from the start of the part: a note at frame 300 in a part starting at
        // 200 gets 100. When the event block is full, the event is left out and counted.
        if (!eventBlock->add (event.midi, static_cast<int32_t> (event.frame - segmentStart)))
            dropped.fetch_add (1, std::memory_order_relaxed);
        break;
    }
    }
}

void ClapInstance::sendQueuedMidi ()
{
    if (eventBlock->count == 0)
        return;
    hosted->dispatch (vst::EffectOpcode::processEvents, 0, 0, eventBlock->list ());
    eventBlock->count = 0;
}

void ClapInstance::processSegment (const clap::Process& process, uint32_t start, uint32_t frames)
{
    // The first output port decides the precision for the whole block; an input in the other one
    // is converted in processSlice.
    const bool twice = process.audioOutputsCount > 0 && process.audioOutputs[0].data64 != nullptr;
    for (uint32_t done = 0; done < frames;)
    {
        // No slice is longer than the block the effect was told: with 1024 declared, a part of
        // 2500 frames is played as 1024, 1024 and 452.
        const auto slice = static_cast<int32_t> (std::min<uint32_t> (frames - done, static_cast<uint32_t> (declaredBlock)));
        if (twice)
            processSlice<double> (process, start + done, slice);
        else
            processSlice<float> (process, start + done, slice);
        // The song position moves on with every slice, so that the next slice starts from its own
        // time and not from that of the whole block.
        hosted->advancePosition (slice);
        done += static_cast<uint32_t> (slice);
    }
}

// The effect reads its inputs while it writes its outputs: an input that
// shares a buffer with an output, or comes in the other precision, goes
// through our scratch first; outputs the host gives in the other precision
// are written there and converted; inputs beyond the host's (a four-input
// setup) hear silence.
template <typename Sample> void ClapInstance::processSlice (const clap::Process& process, uint32_t start, int32_t frames)
{
    std::vector<Sample>& scratch = [this] () -> std::vector<Sample>&
    {
        if constexpr (std::is_same_v<Sample, float>)
            return floatScratch;
        else
            return doubleScratch;
    }();
    const auto block = static_cast<size_t> (declaredBlock);
    vst::Effect& effect = hosted->effect ();
    // The arrays and the scratch have room for four inputs, so the effect's own count is held
    // within that.
    const int32_t effectInputs = std::clamp (effect.numInputs, 0, effectInputsAtMost);
    const clap::AudioBuffer* in = process.audioInputsCount > 0 ? &process.audioInputs[0] : nullptr;
    clap::AudioBuffer* out = process.audioOutputsCount > 0 ? &process.audioOutputs[0] : nullptr;
    Sample* outputs[effectOutputs] {};
    Sample* hostOutputs[effectOutputs] {};
    for (int32_t c = 0; c < effectOutputs; ++c)
    {
        hostOutputs[c] = channelOf<Sample> (out, static_cast<uint32_t> (c));
        // Host buffers are offset to the start of the slice, while scratch regions are used from
        // their beginning. The fifth and sixth regions serve the outputs, behind the four for
        // inputs.
        outputs[c] = hostOutputs[c] != nullptr ? hostOutputs[c] + start
                                               : scratch.data () + static_cast<size_t> (effectInputsAtMost + c) * block;
    }
    Sample* inputs[effectInputsAtMost] {};
    for (int32_t c = 0; c < effectInputs; ++c)
    {
        Sample* own = scratch.data () + static_cast<size_t> (c) * block;
        Sample* given = c < effectOutputs ? channelOf<Sample> (in, static_cast<uint32_t> (c)) : nullptr;
        // Both outputs are compared, not just the one of the same number: if the left output were
        // the right input's buffer, writing the left could spoil the right before it is read. The
        // channel pointers are compared before the start is added.
        const bool shared = given != nullptr && (given == hostOutputs[0] || given == hostOutputs[1]);
        if (given != nullptr && !shared)
            inputs[c] = given + start;
        else if (given != nullptr)
        {
            // The copy is taken before the effect is called, while the host's buffer still holds
            // the input.
            std::copy_n (given + start, frames, own);
            inputs[c] = own;
        }
        else
        {
            if (c < effectOutputs)
                readConverted (in, static_cast<uint32_t> (c), start, frames, own);
            else
                std::fill_n (own, frames, Sample (0));
            inputs[c] = own;
        }
    }
    if constexpr (std::is_same_v<Sample, float>)
        effect.processReplacing (&effect, inputs, outputs, frames);
    else
        effect.processDoubleReplacing (&effect, inputs, outputs, frames);
    // This covers just the outputs that went to scratch; the others were written straight into the
    // host's buffers.
    for (int32_t c = 0; c < effectOutputs; ++c)
        if (hostOutputs[c] == nullptr)
            writeConverted (outputs[c], frames, out, static_cast<uint32_t> (c), start);
}

// The effect's own moves since the last call, each as the host's parameter
// event (the host's own values coming back are not its moves).
void ClapInstance::pushAutomation (const clap::OutputEvents* out)
{
    if (out == nullptr || out->tryPush == nullptr)
        return;
    const size_t total = std::min<size_t> (sentSerials.size (), parameters->count ());
    for (size_t i = 0; i < total; ++i)
    {
        const auto index = static_cast<int32_t> (i);
        const uint32_t serial = hosted->automationSerial (index);
        // An unchanged serial means no move since the last report. Several moves between two calls
        // give one event with the latest value.
        if (serial == sentSerials[i])
            continue;
        sentSerials[i] = serial;
        const float value = hosted->automatedValue (index);
        // Say the host sets 0.5 and applyEvent notes serial 7. If serial 8 then brings 0.5, that
        // is the host's own value coming back and is passed over; serial 9 with 0.7 is sent.
        const bool echo = value == hostValues[i];
        // The remembered value serves for one report. Were it kept, a later return of the effect
        // to the same value would be taken for an echo and the host would miss it.
        hostValues[i] = notSetByHost;
        if (std::isnan (value) || echo)
            continue;
        clap::EventParamValue event {};
        event.header.size = sizeof event;
        event.header.time = 0;
        event.header.spaceId = clap::coreEventSpace;
        event.header.type = clap::EventType::paramValue;
        event.header.flags = 0;
        event.paramId = static_cast<uint32_t> (i);
        // The value -1 is CLAP's wildcard in these four fields: the move belongs to the whole
        // plug-in, not to one note or channel.
        event.noteId = -1;
        event.portIndex = -1;
        event.channel = -1;
        event.key = -1;
        event.value = value;
        out->tryPush (out, &event.header);
    }
}

void ClapInstance::noticeChanges ()
{
    bool callBack = false;
    // This runs with the audio, so it just compares, raises flags and asks for a callback; the
    // heavier work waits for onMainThread. Updating the seen value makes each change count once.
    if (const int32_t location = hosted->playingLocation (); location != seenLocation)
    {
        seenLocation = location;
        programChanged.store (true);
        callBack = true;
    }
    if (const int32_t declared = hosted->latencySamples (); declared != seenLatency)
    {
        seenLatency = declared;
        // The host works with the latency of the last activation. If that was 256, a change to 512
        // asks for a restart, but a later return to 256 raises no new request, as the host's
        // figure is right again.
        if (declared != activeLatency.load (std::memory_order_relaxed))
        {
            latencyChanged.store (true);
            callBack = true;
        }
    }
    if (callBack && host.requestCallback != nullptr)
        host.requestCallback (&host);
}

void ClapInstance::effectAutomated (int32_t, float)
{
    // The arguments are not needed: the request leads the host to call flush or process, and
    // pushAutomation there finds the move by its serial.
    if (hostParams != nullptr && hostParams->requestFlush != nullptr)
        hostParams->requestFlush (&host);
}

// ---- Parameters ----

uint32_t ClapInstance::parameterCount () const { return parameters != nullptr ? parameters->count () : 0; }

bool ClapInstance::parameterInfo (uint32_t index, clap::ParamInfo& info)
{
    return parameters != nullptr && parameters->info (index, info);
}

bool ClapInstance::parameterValue (uint32_t id, double& value)
{
    // Ids are the parameters' indexes, counted from 0, so the count is the bound. The value is
    // read from the effect itself and is therefore the present one even before the host has
    // received the event for it.
    if (parameters == nullptr || id >= parameters->count ())
        return false;
    vst::Effect& effect = hosted->effect ();
    value = effect.getParameter (&effect, static_cast<int32_t> (id));
    return true;
}

bool ClapInstance::valueToText (uint32_t id, double value, char* text, uint32_t capacity)
{
    const ParameterView* view = parameters != nullptr ? parameters->view (id) : nullptr;
    if (view == nullptr || text == nullptr || capacity == 0 || !std::isfinite (value))
        return false;
    const std::string shown = textOfValue (*view, value);
    // One byte is kept for the closing zero: a capacity of 4 turns "12.5" into "12.". A capacity
    // of 0 has been refused above, so the subtraction cannot wrap.
    const size_t length = std::min<size_t> (shown.size (), capacity - 1);
    std::memcpy (text, shown.data (), length);
    text[length] = 0;
    return true;
}

bool ClapInstance::textToValue (uint32_t id, const char* text, double& value)
{
    const ParameterView* view = parameters != nullptr ? parameters->view (id) : nullptr;
    if (view == nullptr || text == nullptr)
        return false;
    const std::optional<double> parsed = valueOfText (*view, text);
    // On unreadable text the caller's value is left untouched.
    if (!parsed)
        return false;
    value = *parsed;
    return true;
}

// This shares the event storage with process; CLAP does not let the host run the two at the same
// time, so no lock is taken.
void ClapInstance::flush (const clap::InputEvents* in, const clap::OutputEvents* out)
{
    if (hosted == nullptr)
        return;
    // Without audio the values are the effect's from now on: no block to cut.
    const uint32_t count = readEvents (in, 0);
    eventBlock->count = 0;
    if (count > 0 && !active)
        pendingState.clear (); // the host moved a value: the effect's state is the one to save
    // MIDI is passed over, as there is no block for it to sound in. Parameter and tempo events are
    // applied in their order.
    for (uint32_t i = 0; i < count; ++i)
        if (events[i].kind != HostEvent::Kind::midi)
            applyEvent (events[i], 0);
    pushAutomation (out);
}

// ---- State ----

bool ClapInstance::saveState (const clap::OutputStream& stream)
{
    if (!onMainThreadAsTheHostSays ("state save") || hosted == nullptr || stream.write == nullptr)
        return false;
    std::lock_guard<std::mutex> hold (saveMutex);
    // A state loaded while inactive and not overtaken since is given back byte for byte. Otherwise
    // the effect is asked, and it puts the address of its chunk into data.
    void* data = pendingState.data ();
    intptr_t size = static_cast<intptr_t> (pendingState.size ());
    if (pendingState.empty ())
        size = hosted->dispatch (vst::EffectOpcode::getChunk, 0, 0, &data);
    if (size <= 0 || data == nullptr)
    {
        log (clap::LogSeverity::error, "the effect gave no state to save");
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*> (data);
    for (uint64_t written = 0; written < static_cast<uint64_t> (size);)
    {
        const uint64_t left = static_cast<uint64_t> (size) - written;
        const int64_t step = stream.write (&stream, bytes + written, left);
        // A stream may take less than offered, and the loop goes on with the rest: of 100000 bytes
        // with 65536 taken, 34464 are offered next. Zero or an error ends the save, and so does a
        // count larger than the offer, which would carry the position past the end.
        if (step <= 0 || static_cast<uint64_t> (step) > left)
        {
            log (clap::LogSeverity::error, "the host's stream took the state only in part");
            return false;
        }
        written += static_cast<uint64_t> (step);
    }
    return true;
}

bool ClapInstance::loadState (const clap::InputStream& stream)
{
    if (!onMainThreadAsTheHostSays ("state load") || hosted == nullptr || stream.read == nullptr)
        return false;
    std::string bytes;
    char buffer[65536];
    for (;;)
    {
        const int64_t step = stream.read (&stream, buffer, sizeof buffer);
        // Zero marks the end of the stream. A short read does not, so the loop asks again until it
        // gets zero or an error.
        if (step == 0)
            break;
        if (step < 0 || static_cast<uint64_t> (step) > sizeof buffer)
        {
            log (clap::LogSeverity::warning, "the host's stream failed: the state is refused, the program playing stays");
            return false;
        }
        // The sum is tested before the bytes are appended, so a stream without end cannot make the
        // text grow past the limit.
        if (bytes.size () + static_cast<size_t> (step) > largestStateBytes)
        {
            log (clap::LogSeverity::warning, "a state above 64 MiB is refused, the program playing stays");
            return false;
        }
        bytes.append (buffer, static_cast<size_t> (step));
    }
    // The effect reads its chunk as far as its first zero; checked whole
    // first (without the note of a response file, which the effect takes
    // out itself), a damaged one changes nothing.
    const std::string_view text (bytes.data (), strnlen (bytes.data (), bytes.size ()));
    const Text damage = whyStateTextIsRefused (Text (std::string_view (takeResponseFromChunk (text).chunk)));
    if (!damage.isEmpty ())
    {
        log (clap::LogSeverity::warning, damage.toStdString () + ": the state is refused, the program playing stays");
        return false;
    }
    // The effect gets all the bytes, with the part that was cut off or taken out for the check
    // still in them.
    hosted->dispatch (vst::EffectOpcode::setChunk, 0, static_cast<intptr_t> (bytes.size ()), bytes.data ());
    // While active the effect alone holds the state. While inactive the bytes are kept too, for a
    // save before the next activation and for handing over again at a new rate. They are moved
    // after the effect has read them.
    if (active)
        pendingState.clear ();
    else
        pendingState = std::move (bytes);
    refreshParameters ();
    refreshTail ();
    return true;
}

uint32_t ClapInstance::latency () { return hosted != nullptr ? static_cast<uint32_t> (hosted->latencySamples ()) : 0; }

bool ClapInstance::setRenderMode (int32_t mode)
{
    if (mode != clap::RenderMode::realtime && mode != clap::RenderMode::offline)
        return false;
    // The mode is just stored here; process reads it at the start of its next block.
    renderMode.store (mode);
    return true;
}

// ---- GUI ----

bool ClapInstance::createPanel (const char* api, bool isFloating)
{
    // There is one panel at a time: a second create is refused until destroyPanel has run.
    if (!onMainThreadAsTheHostSays ("gui create") || hosted == nullptr || gui != nullptr
        || !ClapPanel::isApiSupported (api, isFloating))
        return false;
    std::string problem;
    // The panel works on the effect by reference, which is why the destructor drops it before the
    // effect. On failure the reason goes to the log and the host gets false.
    gui = ClapPanel::create (*hosted, { &host, hostTimers, hostFds }, problem);
    if (gui == nullptr)
        log (clap::LogSeverity::warning, "no panel: " + problem);
    return gui != nullptr;
}

void ClapInstance::destroyPanel () { gui.reset (); }

void ClapInstance::onTimer (uint32_t timerId)
{
    // A timer may still fire after the panel is gone; it then has nothing to do.
    if (gui != nullptr)
        gui->onTimer (timerId);
}

void ClapInstance::onFd (int fd, uint32_t flags)
{
    // The same holds for a descriptor event that arrives without a panel.
    if (gui != nullptr)
        gui->onFd (fd, flags);
}

} // namespace zorvan_clap
