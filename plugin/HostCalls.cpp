// The host calls of the effect object after its set-up: audio, parameters,
// names, chunks, suspend and resume, rate and block size, MIDI events,
// speaker arrangements; and the control thread's automation sync and host
// block refresh. A disabled or closed instance gives the neutral answers.
#include "plugin/PluginEffect.h"

#include "core/processing/StateTextCheck.h"
#include "core/properties/PropertyIds.h"
#include "editor/ResponseNames.h"
#include "foundation/DebugLog.h"
#include "platform/dsp/DspMemory.h"
#include "platform/os/LockWaits.h"
#include "platform/os/OsFileNames.h"
#include "plugin/ControlThread.h"
#include "plugin/ResponseInChunk.h"
#include "plugin/SessionChunks.h"
#include "library/slots/FileSystemManager.h"
#include "core/properties/PropertyIds.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace
{

constexpr int16_t hostLogLevel = 3;
constexpr float lowestSampleRate = 1000.0f;
constexpr float highestSampleRate = 768000.0f;
constexpr uint32_t kernelWaitMillis = 10000;

PropertyArgs parameterArgs (int32_t index)
{
    PropertyArgs args;
    args.first = index;
    args.second = 0;
    return args;
}

template <typename Sample>
bool allChannelsPresent (Sample** channels, int32_t count)
{
    if (channels == nullptr)
        return false;
    for (int32_t i = 0; i < count; ++i)
        if (channels[i] == nullptr)
            return false;
    return true;
}

template <typename Sample>
void zeroPresentChannels (Sample** channels, int32_t count, int32_t frames)
{
    if (channels == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
        if (channels[i] != nullptr)
            std::fill (channels[i], channels[i] + frames, Sample (0));
}

} // namespace

// ---- Audio ----

template <typename Sample>
void PluginEffect::processAudio (Sample** inputs, Sample** outputs, int32_t frames, bool replacing)
{
    if (frames <= 0)
        return;
    const os::AudioThreadScope audioThreadMark; // the locks it takes are noted (LockWaits.h)
    const ShellUseGate::Use use (useGate);
    if (! use)
    {
        // An attach is setting the instance up again: silence meanwhile.
        if (replacing)
            zeroPresentChannels (outputs, declaredOutputs, frames);
        return;
    }
    const int32_t inputCount = getAeffect()->numInputs;
    const int32_t outputCount = getAeffect()->numOutputs;
    if (! isServing() || ! allChannelsPresent (inputs, inputCount) || ! allChannelsPresent (outputs, outputCount))
    {
        // Nothing is read; replacing forms leave silence, not the host's stale buffers.
        if (replacing)
            zeroPresentChannels (outputs, outputCount, frames);
        return;
    }
    const int32_t level = getCurrentProcessLevel();
    // Offline the block is the new program's (after a move to another rate,
    // the new rate's): the call waits for the load, as offline blocks wait
    // for their ticks (and before the first block the program is heard from
    // its first sample, as after a chunk, on engines whose channels take
    // their blocks in step). In real time the control thread takes it up at
    // its next tick.
    if (level == vst::ProcessLevel::offline && control)
    {
        control->finishRateMove();
        const bool loaded = control->finishProgramChange();
        if (! hasProcessedAudio())
        {
            EventLock::Scoped hold (control->lock());
            bool madeAgain = false;
            for (int32_t i = 0; i < rack->count(); ++i)
                if (CountedRef<ProcessingCore> engine = rack->core (i); engine && ! engine->isDead())
                    madeAgain = engine->prepareOfflineRender() || madeAgain;
            if (loaded || madeAgain)
                readyForFirstSample();
        }
    }
    audioThread.store (std::this_thread::get_id(), std::memory_order_relaxed);
    processedAudio.store (true, std::memory_order_release);
    if (control)
        control->payOwedWake ();
    // In real time, while the engines move to the host's new rate, silence
    // (offline the block waited above): they still hold the old rate's
    // kernels, and the standby of their reload plays the dry input, far
    // louder than a reverberation's own output.
    if (control && control->isMovingRate())
    {
        if (replacing)
            zeroPresentChannels (outputs, outputCount, frames);
        return;
    }
    dsp::ScopedNoDenormals noDenormals; // the host's state comes back on return

    HostBlock block;
    block.frames = frames;
    block.replacing = replacing;
    block.level = level;
    const vst::TimeInfo* time = getTimeInfo (vst::TimeFlags::tempoValid);
    block.tempo = time != nullptr && (time->flags & vst::TimeFlags::tempoValid) != 0 ? time->tempo : 0.0;
    block.channels = control && control->fourChannels() && inputCount == 4 ? 4 : 2;
    hostMatrix->process (inputs, outputs, block);
    // A program change sent inside this block is heard from the next one.
    if (const int32_t program = programAtNextBlock.exchange (-1); program >= 0 && control)
        control->requestProgram (program);
}

void PluginEffect::process (float** inputs, float** outputs, int32_t frames)
{
    processAudio (inputs, outputs, frames, false);
}

void PluginEffect::processReplacing (float** inputs, float** outputs, int32_t frames)
{
    processAudio (inputs, outputs, frames, true);
}

void PluginEffect::processDoubleReplacing (double** inputs, double** outputs, int32_t frames)
{
    processAudio (inputs, outputs, frames, true);
}

// ---- Parameters ----

void PluginEffect::setParameter (int32_t index, float value)
{
    // NaN is ignored; values past 0..1 would move a control far past its range.
    const ShellUseGate::Use use (useGate);
    if (! use || ! isServing() || ! isHostParameter (index) || std::isnan (value))
        return;
    const float held = std::clamp (value, 0.0f, 1.0f);
    if (earlyParametersOpen.load())
    {
        // Hosts set parameters before the first resume (a project reload,
        // a render); the boot's program would drop them.
        std::lock_guard<std::mutex> hold (earlyParameterMutex);
        if (earlyParametersOpen.load())
            earlyParameters[static_cast<size_t> (index)] = held;
    }
    PropertyArgs args = parameterArgs (index);
    rack->setDouble (PropertyIds::controlNormalizedBankZero, held, &args);
    if (control)
        control->noteActivity ();
}

void PluginEffect::endEarlyParameters (bool restore)
{
    std::lock_guard<std::mutex> hold (earlyParameterMutex);
    earlyParametersOpen.store (false);
    for (int32_t i = 0; i < hostParameterCount; ++i)
    {
        const float value = std::exchange (earlyParameters[static_cast<size_t> (i)], std::nanf (""));
        if (! restore || std::isnan (value) || ! isServing())
            continue;
        PropertyArgs args = parameterArgs (i);
        rack->setDouble (PropertyIds::controlNormalizedBankZero, value, &args);
    }
}

float PluginEffect::getParameter (int32_t index)
{
    const ShellUseGate::Use use (useGate);
    if (! use || ! isServing() || ! isHostParameter (index))
        return 0.0f;
    PropertyArgs args = parameterArgs (index);
    return static_cast<float> (rack->getDouble (PropertyIds::controlNormalizedBankZero, &args));
}

Text PluginEffect::parameterText (PropertyId id, int32_t index)
{
    PropertyArgs args = parameterArgs (index);
    return rack->getText (id, &args);
}

Text PluginEffect::fullParameterName (int32_t index)
{
    if (nameOverride && parameterNames->parameter (index).named)
        return parameterNames->parameter (index).name;
    return parameterText (PropertyIds::hostParameterLabel, index);
}

namespace
{

// The classic call's buffer holds 8 bytes with the terminator: a longer
// name loses its spaces, each following word starting in capitals
// ("Gain out" -> "GainOut"), and is cut only when still too long.
std::string shortParameterName (std::string_view name, size_t limitCharacters)
{
    if (name.size() <= limitCharacters)
        return std::string (name);
    std::string packed;
    bool wordStart = false;
    for (const char c : name)
    {
        if (c == ' ')
        {
            wordStart = ! packed.empty();
            continue;
        }
        packed += wordStart ? static_cast<char> (std::toupper (static_cast<unsigned char> (c))) : c;
        wordStart = false;
    }
    return packed.substr (0, limitCharacters);
}

} // namespace

void PluginEffect::getParameterName (int32_t index, vst::TextOut& text)
{
    if (! isServing() || ! isDeclaredParameter (index))
        return;
    const Text name = fullParameterName (index);
    text.set (shortParameterName (name.view(), static_cast<size_t> (std::max (text.limitCharacters(), 0))));
}

void PluginEffect::getParameterDisplay (int32_t index, vst::TextOut& text)
{
    if (isServing() && isDeclaredParameter (index))
        text.set (parameterText (PropertyIds::hostParameterValueText, index).view());
}

void PluginEffect::getParameterLabel (int32_t index, vst::TextOut& text)
{
    if (isServing() && isDeclaredParameter (index))
        text.set (parameterText (PropertyIds::hostParameterUnit, index).view());
}

// The whole name (up to 63 characters), where the classic call keeps 7.
bool PluginEffect::getParameterProperties (int32_t index, vst::ParameterProperties& properties)
{
    if (! isServing() || ! isDeclaredParameter (index))
        return false;
    std::memset (&properties, 0, sizeof properties);
    const Text name = fullParameterName (index);
    vst::TextOut label (properties.label, static_cast<int32_t> (sizeof properties.label) - 1);
    label.set (name.view());
    vst::TextOut shortLabel (properties.shortLabel, static_cast<int32_t> (sizeof properties.shortLabel) - 1);
    shortLabel.set (shortParameterName (name.view(), sizeof properties.shortLabel - 1));
    return true;
}

// ---- Names ----

void PluginEffect::getProgramName (vst::TextOut& text)
{
    if (! disabled)
        text.set (programName);
}

bool PluginEffect::getProgramNameIndexed (int32_t, int32_t index, vst::TextOut& text)
{
    if (disabled || index > 0)
        return false;
    text.set (programName);
    return true;
}

bool PluginEffect::getEffectName (vst::TextOut& text)
{
    if (disabled)
        return false;
    std::string_view stem = name.view();
    const size_t dot = stem.rfind ('.');
    if (dot != std::string_view::npos)
        stem = stem.substr (0, dot);
    text.set (stem);
    return true;
}

bool PluginEffect::getProductString (vst::TextOut& text)
{
    return getEffectName (text);
}

bool PluginEffect::getVendorString (vst::TextOut& text)
{
    if (disabled)
        return false;
    text.set (vendorName);
    return true;
}

int32_t PluginEffect::canDo (const char* capability)
{
    const std::string_view text (capability);
    return text == "receiveVstEvents" || text == "receiveVstMidiEvent" ? 1 : -1;
}

// ---- State chunk ----

int32_t PluginEffect::getChunk (void** data, bool)
{
    if (! isServing())
        return 0;
    std::lock_guard<std::mutex> hold (chunkMutex);
    // The host reads the chunk until its next call; the rack's own text may
    // be replaced sooner (a reload at a new rate saves one too), so the
    // rack copies it before another save can.
    chunkCopy = rack->saveChunkBytes();
    if (heldState && rack->getInt (PropertyIds::currentLocation, nullptr) == heldState->standInLocation)
        chunkCopy = heldState->chunk;
    else
        heldState.reset(); // another program plays: the held state is no longer the session's
    if (chunkCopy.empty())
        return 0;
    if (! heldState)
        noteChosenResponse (chunkCopy);
    *data = chunkCopy.data();
    return static_cast<int32_t> (chunkCopy.size());
}

int32_t PluginEffect::setChunk (void* data, int32_t sizeBytes, bool)
{
    if (data == nullptr || sizeBytes < 0 || sizeBytes > largestChunkBytes)
        return 0; // refused: nothing read
    // An empty chunk carries nothing to restore: the program playing stays.
    if (! isServing() || sizeBytes == 0)
        return 1;
    {
        std::lock_guard<std::mutex> hold (chunkMutex);
        heldState.reset();
    }
    // A chunk that names the response file its program was made from: the
    // file made sure of first (imported again where this library lacks its
    // copy; the control thread goes on meanwhile), the chunk then taken
    // without the note.
    const std::string chunk = chunkWithResponseMadeSure (std::string_view (static_cast<const char*> (data), static_cast<size_t> (sizeBytes)));
    updateSampleRate();
    updateBlockSize();
    EventLock::Scoped hold (control->lock());
    // The chunk is loaded at the host's rate: a rate change waiting for the
    // next resume is served by this load.
    rateChangedWhileSuspended.store (false);
    giveEnginesTheHostRate();
    refreshHostBuffers (getBlockSize());
    rack->loadChunk (chunk.data(), static_cast<int32_t> (chunk.size()));
    endEarlyParameters (false);
    control->markBooted(); // a chunk load finishes the boot
    readyForFirstSample();
    if (loader)
        loader->refreshPicture();
    // The display shows the program the chunk selected (controlLock, then
    // the display lock: the order of the control thread's update).
    if (display != nullptr)
        display->showProgramPage();
    return 1;
}

namespace
{

// A path as the LCD's row after "MISSING: " holds it: its end, where the
// file's name is, when it is longer.
std::string shownPath (const std::string& path)
{
    constexpr size_t room = 49;
    return path.size() <= room ? path : "..." + path.substr (path.size() - (room - 3));
}

} // namespace

// The chunk names the file the selected program was made from, when this
// instance knows it (loaded from the panel, or named by the chunk it was
// given) and the program still plays that file's copy.
void PluginEffect::noteChosenResponse (std::string& chunk)
{
    if (! loader)
        return;
    const int32_t location = selectedLocationOf (chunk);
    const std::optional<ChosenFile> file = loader->fileAt (location);
    if (file && chunkNamesFile (chunk, os::systemPathOf (file->copyName)))
    {
        chunk = chunkWithResponse (chunk, *file);
        // A session names the audition's copy: it stays in the auditions folder.
        if (FileSystemManager::isAuditionSlot (location))
            loader->markCopyUsed (file->copyName);
    }
}

std::string PluginEffect::chunkWithResponseMadeSure (std::string_view given)
{
    ChunkResponse taken = takeResponseFromChunk (given);
    if (! taken.file || ! loader)
        return std::move (taken.chunk);
    const std::string text (taken.chunk.data(), strnlen (taken.chunk.data(), taken.chunk.size()));
    const int32_t location = selectedLocationOf (text);
    // A chunk the rack refuses changes nothing: no file is imported for it.
    if (location < 0 || ! whyStateTextIsRefused (Text (std::string_view (text))).isEmpty())
        return std::move (taken.chunk);
    // A new state: what the panel said of the one before is no longer news.
    if (display != nullptr)
        display->clearNotice();
    const ChosenFile& file = *taken.file;
    const SessionFile named {file.path, file.path, file.copyName};
    const SessionResponse session
        = responseOfSession (named, text, loader->libraryFolder(), loader->libraryReadOnlyReason(), *this);
    if (session.outcome != SessionResponse::Outcome::unusable)
    {
        loader->remember (selectedLocationOf (session.chunk), {file.path, session.chosen.copyName});
        if (session.message.empty())
            return session.chunk;
        // The file is gone, its copy plays: said, with the file as chosen.
        if (display != nullptr)
            display->showNotice (Text ("MISSING: ") + lcdTextOf (shownPath (file.path)), Text ("the library's copy of it plays"),
                                 NoticePage::program);
        logError (Text ("the state's impulse response ") + lcdTextOf (session.message), 2);
        return session.chunk;
    }
    // Neither the file nor its copy: the library's program at the state's
    // location, else the one playing, else location 0's stands in, with the
    // state's level and faders, and the LCD names what plays and where.
    std::error_code error;
    const bool gone = ! std::filesystem::exists (file.path, error);
    std::string why = session.message;
    if (why.rfind (file.path + ": ", 0) == 0)
        why.erase (0, file.path.size() + 2);
    const ChunkFallback fallback = fallbackChunk (text, FileSystemManager::isAuditionSlot (location)
                                                            ? rack->getInt (PropertyIds::currentLocation, nullptr)
                                                            : location,
                                                  loader->libraryFolder());
    if (! fallback.chunk.empty())
        why = (gone ? std::string() : why + "; ") + fallback.programName + " plays (location " + std::to_string (fallback.location)
              + ") with the session's faders";
    else if (gone)
        why = "its program cannot play here";
    if (display != nullptr)
        display->showNotice (Text (gone ? "MISSING: " : "NOT LOADED: ") + lcdTextOf (shownPath (file.path)), lcdTextOf (why),
                             NoticePage::program);
    logError (Text ("the state's impulse response ") + lcdTextOf (session.message) + ": " + lcdTextOf (why), 2);
    if (fallback.chunk.empty())
        return std::move (taken.chunk);
    std::lock_guard<std::mutex> hold (chunkMutex);
    heldState = HeldState {std::string (given), fallback.location};
    return fallback.chunk;
}

// ---- Suspend, resume, rate, block size ----

void PluginEffect::suspend()
{
    resumed.store (false);
    if (isServing())
        rack->doCommand (PropertyIds::clearDelayLines, nullptr);
}

void PluginEffect::resume()
{
    wantEvents();
    setInitialDelay (latency);
    if (! isServing())
        return;
    resumed.store (true);
    const bool newRate = rateChangedWhileSuspended.exchange (false);
    const bool firstResume = ! control->hasBooted();
    if (! newRate && ! firstResume)
    {
        // Before any audio, what was set since the boot or the load (the
        // host's parameters) is heard from the first sample too.
        if (! hasProcessedAudio())
        {
            control->finishProgramChange(); // a MIDI program change sent before is heard too
            EventLock::Scoped hold (control->lock());
            readyForFirstSample();
        }
        return;
    }
    // A host that resumes on its audio thread (an export starting) must not
    // wait for seconds there: the work runs while audio passes.
    const bool onAudioThread = hasProcessedAudio() && audioThread.load() == std::this_thread::get_id();
    control->requestHostWork (firstResume, newRate ? static_cast<int32_t> (getSampleRate()) : 0, ! onAudioThread);
}

void PluginEffect::setSampleRate (float rate)
{
    if (! (rate >= lowestSampleRate && rate <= highestSampleRate))
    {
        logError (Text ("sample rate ignored: ") + Text (static_cast<double> (rate)), hostLogLevel);
        return;
    }
    if (rate == getSampleRate())
        return;
    sampleRate = rate;
    // Kernels are made for one rate: the engines move at the next resume.
    rateChangedWhileSuspended.store (true);
}

void PluginEffect::setBlockSize (int32_t frames)
{
    if (frames < 0)
    {
        logError (Text ("block size ignored: ") + Text (frames), hostLogLevel);
        return;
    }
    // Longer calls are sliced by the rack.
    const int32_t held = std::min (frames, largestHostBlock);
    blockSize = held;
    if (! isServing() || held == 0)
        return; // 0 keeps each engine's HOSTBUFFER
    rack->matrix().setBlockCapacity (held);
    for (int32_t i = 0; i < rack->count(); ++i)
    {
        CountedRef<ProcessingCore> engine = rack->core (i);
        if (! engine || engine->isDead())
            continue;
        engine->isNotStarted(); // passes the flag's lock
        engine->setHostBlockSize (held);
    }
    refreshHostBuffers (held);
}

void PluginEffect::giveEnginesTheHostRate()
{
    const int32_t rate = static_cast<int32_t> (getSampleRate());
    for (int32_t i = 0; i < rack->count(); ++i)
    {
        CountedRef<ProcessingCore> engine = rack->core (i);
        if (! engine || engine->isDead())
            continue;
        engine->isNotStarted(); // passes the flag's lock
        engine->setSampleRate (rate);
    }
}

void PluginEffect::refreshHostBuffers (int32_t frames)
{
    if (! isServing() || frames <= 0)
        return;
    rack->setInt (PropertyIds::hostBuffer, std::min (frames, largestHostBlock), nullptr);
}

int32_t PluginEffect::enginesHostBlock()
{
    if (rack->getBool (PropertyIds::autoHostBuffer, nullptr))
        return rack->getInt (PropertyIds::autoHostBuffer, nullptr);
    return getBlockSize();
}

int32_t PluginEffect::getTailSize()
{
    if (! isServing())
        return 0;
    return std::max (rack->getLong (PropertyIds::largestThirdDimension, nullptr), 0);
}

// Before any audio has played, a render that starts now hears the program
// from its first sample: there is nothing to fade from (the engines leave
// the standby of their boot or load at once), the program's modulation has
// made its kernel mix, and the composers have published that kernel. Once
// audio runs, engines fade and kernels arrive as they do while playing.
// The engines are dimensioned for the host's block first: a block size
// given before the boot reaches no engine (the boot keeps HOSTBUFFER), and
// the control thread's next host refresh would rebuild the zero-latency
// engines while the render plays (seconds of bypass and fade under load).
void PluginEffect::readyForFirstSample()
{
    if (! isServing() || hasProcessedAudio())
        return;
    refreshHostBuffers (enginesHostBlock());
    for (int32_t i = 0; i < rack->count(); ++i)
    {
        CountedRef<ProcessingCore> engine = rack->core (i);
        if (! engine || engine->isDead() || engine->isNotStarted() || engine->isInStandby())
            continue;
        engine->setStandby (true, 0, false);
        engine->setStandby (false, 0, false);
        // The settle tick mixes into a buffer no composer reads, so it need
        // not wait for the kernels posted before.
        engine->modulationSettle();
        if (! engine->waitForPublishedKernels (kernelWaitMillis))
            logError ("kernels not published before the first block", hostLogLevel);
    }
}

void PluginEffect::declareLatency()
{
    if (! isServing())
        return;
    const int32_t now = std::max (rack->matrix().latencySum(), 0);
    if (now == latency)
        return;
    latency = now;
    setInitialDelay (latency);
    ioChanged();
}

// ---- MIDI ----

int32_t PluginEffect::processEvents (vst::EventList* events)
{
    const ShellUseGate::Use use (useGate);
    if (! use || ! isServing() || events == nullptr)
        return 1;
    if (control && events->count > 0)
        control->noteActivity (); // MIDI may move controls the host is told of
    // The list holds count pointers, past the two its record declares.
    vst::Event* const* const listed = events->events;
    for (int32_t i = 0; i < events->count; ++i)
    {
        const vst::Event* event = listed[i];
        if (event == nullptr || event->type != vst::EventType::midi)
            continue;
        routeMidi (*reinterpret_cast<const vst::MidiEvent*> (event));
    }
    return 1;
}

void PluginEffect::routeMidi (const vst::MidiEvent& event)
{
    const int32_t status = event.midiData[0];
    const int32_t channel = status & 0x0F;
    const int32_t kind = status & 0xF0;
    const int32_t data1 = event.midiData[1] & 0x7F;
    const int32_t data2 = event.midiData[2] & 0x7F;
    if (kind == 0xB0 && data1 == 32)
    {
        bank.store (data2 >= 100 ? 0 : data2, std::memory_order_relaxed);
        return;
    }
    if (kind == 0x90 || kind == 0xB0)
    {
        // A channel below the engine count addresses that engine; the
        // others reach every engine.
        PropertyArgs args;
        args.first = event.deltaFrames;
        args.second = channel < rack->count() ? channel : rack->count();
        const uint32_t message = static_cast<uint32_t> (channel) | (static_cast<uint32_t> (kind) << 8)
                                 | (static_cast<uint32_t> (data1) << 16) | (static_cast<uint32_t> (data2) << 24);
        rack->setInt (PropertyIds::midiMessage, static_cast<int32_t> (message), &args);
        return;
    }
    if (kind == 0xC0)
    {
        // The program playing asks for nothing, unless a load is under way:
        // then the newest change must win over the one in hand.
        const int32_t program = bank.load (std::memory_order_relaxed) * 100 + data1 % 100;
        const bool heldBack = programAtNextBlock.load (std::memory_order_relaxed) >= 0;
        if (program == rack->getInt (PropertyIds::currentLocation, nullptr) && ! control->isLoadUnderWay() && ! heldBack)
            return;
        // Offline a change inside the block is heard from the next block's
        // start (the first boundary at or after its frame), never from
        // whichever block the control thread happens to reach.
        if (event.deltaFrames > 0 && getCurrentProcessLevel() == vst::ProcessLevel::offline)
        {
            programAtNextBlock.store (program, std::memory_order_relaxed);
            return;
        }
        programAtNextBlock.store (-1, std::memory_order_relaxed);
        control->requestProgram (program);
    }
}

bool PluginEffect::setSpeakerArrangement (vst::SpeakerArrangement* input, vst::SpeakerArrangement* output)
{
    if (input == nullptr || output == nullptr)
        return false;
    const auto accepts = [] (int32_t type, bool isInput) {
        return type == vst::SpeakerArrangementType::mono || type == vst::SpeakerArrangementType::stereo
               || (isInput && type == vst::SpeakerArrangementType::quadMusic);
    };
    const bool inputAccepted = accepts (input->type, true);
    const bool outputAccepted = accepts (output->type, false);
    // Four channels only from an accepted input arrangement.
    const bool quad = inputAccepted && input->type == vst::SpeakerArrangementType::quadMusic;
    if (inputAccepted)
        quadInput.store (quad);
    return inputAccepted && outputAccepted;
}

// ---- The control thread's routines ----

bool PluginEffect::syncParametersToHost ()
{
    if (! isServing())
        return false;
    // Nothing the comparison reads was written since the last pass: it
    // would find what it found then (read before the values, so that a
    // write during the pass is looked at by the next one).
    const uint64_t writes = rack->controlWriteCount ();
    if (writes == syncedControlWrites)
        return false;
    syncedControlWrites = writes;
    CountedRef<ProcessingCore> first = rack->core (0);
    const bool firstAlive = first && ! first->isDead();
    // Only the declared parameters: a host indexes its table by the number.
    const int32_t declared = parameterCount.load();
    for (int32_t i = 0; i < declared; ++i)
    {
        PropertyArgs args = parameterArgs (i);
        if (firstAlive && first->getBool (PropertyIds::controlBankOne, &args))
            continue;
        const double value = rack->getDouble (PropertyIds::controlNormalized, &args);
        const double reported = rack->getDouble (PropertyIds::controlHostValue, &args);
        // NaN is never sent (it would be resent every tick). The engine
        // holds the value already: setting it back narrowed to float would
        // move the control by its rounding and recompose its kernels.
        if (std::isnan (value) || value == reported)
            continue;
        automateHost (i, static_cast<float> (value));
        rack->setDouble (PropertyIds::controlHostValue, value, &args);
    }
    return true;
}
