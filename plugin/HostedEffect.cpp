#include "plugin/HostedEffect.h"

#include "core/properties/PropertyIds.h"
#include "platform/os/OsFileNames.h"
#include "platform/vst/HostWord.h"
#include "plugin/InstanceCore.h"
#include "plugin/PluginEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// The effect calls back while it is being made, before its record can
// carry our pointer: those calls come on the making thread.
thread_local HostedEffect* effectInMaking = nullptr;

} // namespace

// The effect takes the folder as a system text (Latin-1): a UTF-8 folder name
// such as a user's home with an accent is given as its Latin-1 text.
HostedEffect::HostedEffect (
    const ShellIdentity& identity, double sampleRate, int32_t blockFrames, const std::string& dataFolder, FolderAccess access)
    : folder (os::systemPathOf (dataFolder))
    , productString (identity.productString)
    , rate (sampleRate)
    , block (blockFrames)
{
    for (std::atomic<float>& value : automated)
        value.store (std::nanf (""), std::memory_order_relaxed);
    InstanceOptions options;
    options.moduleFolder = folder.c_str ();
    options.moduleName = identity.moduleName;
    options.folderReadOnly = access == FolderAccess::readOnly;
    {
        struct MakingScope
        {
            explicit MakingScope (HostedEffect* owner) { effectInMaking = owner; }
            ~MakingScope () { effectInMaking = nullptr; }
        } scope (this);
        record = PluginEffect::create (&HostedEffect::callbackEntry, options);
    }
    if (record == nullptr)
        return;
    vst::storeHostOwner (*record, this);
    auto* effect = static_cast<PluginEffect*> (vst::EffectBase::fromRecord (record));
    rack = effect != nullptr ? effect->rackRef ().get () : nullptr;
    dispatch (vst::EffectOpcode::open);
    dispatch (vst::EffectOpcode::setSampleRate, 0, 0, nullptr, static_cast<float> (sampleRate));
    dispatch (vst::EffectOpcode::setBlockSize, 0, blockFrames);
    dispatch (vst::EffectOpcode::setProcessPrecision, 0, vst::ProcessPrecision::single);
    readLatency ();
}

HostedEffect::~HostedEffect ()
{
    rack = nullptr;
    if (record != nullptr)
        dispatch (vst::EffectOpcode::close); // the effect deletes itself and its record
    record = nullptr;
}

void HostedEffect::setRateAndBlock (double sampleRate, int32_t blockFrames)
{
    rate.store (sampleRate, std::memory_order_relaxed);
    block.store (blockFrames, std::memory_order_relaxed);
    dispatch (vst::EffectOpcode::setSampleRate, 0, 0, nullptr, static_cast<float> (sampleRate));
    dispatch (vst::EffectOpcode::setBlockSize, 0, blockFrames);
}

intptr_t HostedEffect::dispatch (vst::EffectOpcode opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    if (record == nullptr)
        return 0;
    return record->dispatcher (record, vst::code (opcode), index, value, ptr, opt);
}

int32_t HostedEffect::currentLocation ()
{
    if (record == nullptr)
        return -1;
    auto* effect = static_cast<PluginEffect*> (vst::EffectBase::fromRecord (record));
    CountedRef<EngineRack> rack = effect != nullptr ? effect->rackRef () : CountedRef<EngineRack> ();
    return rack ? rack->getInt (PropertyIds::currentLocation, nullptr) : -1;
}

int32_t HostedEffect::playingLocation () const
{
    // The first engine's entry is published lock-free; the reference taken
    // is never the last (the rack holds its engines while the effect lives).
    const CountedRef<ProcessingCore> first = rack != nullptr ? rack->core (0) : CountedRef<ProcessingCore> ();
    return first && !first->isDead () ? first->currentLocation () : -1;
}

std::optional<std::string> HostedEffect::programName (int32_t location)
{
    const CountedRef<ProcessingCore> first = rack != nullptr ? rack->core (0) : CountedRef<ProcessingCore> ();
    if (!first || !first->library () || location < 0 || static_cast<uint32_t> (location) >= FileSystemManager::maxSlotCount)
        return std::nullopt;
    const ProgramSlotInfo slot = first->library ()->slotInfo (static_cast<uint32_t> (location)); // takes the library's lock
    if (!slot.used)
        return std::nullopt;
    return os::latin1ToUtf8 (slot.name.trim ().view ());
}

uint64_t HostedEffect::editorWindow ()
{
    if (record == nullptr)
        return 0;
    auto* effect = static_cast<PluginEffect*> (vst::EffectBase::fromRecord (record));
    EditorPanel* panel = effect != nullptr ? effect->editorPanel () : nullptr;
    return panel != nullptr ? panel->windowId () : 0;
}

int HostedEffect::editorConnectionFd ()
{
    PluginEffect* effect = plugin ();
    EditorPanel* panel = effect != nullptr ? effect->editorPanel () : nullptr;
    return panel != nullptr ? panel->windowConnectionFd () : -1;
}

uint32_t HostedEffect::automationSerial (int32_t index) const
{
    if (index < 0 || index >= automatedParameterCount)
        return 0;
    return serials[static_cast<size_t> (index)].load (std::memory_order_acquire);
}

PluginEffect* HostedEffect::plugin ()
{
    return record != nullptr ? static_cast<PluginEffect*> (vst::EffectBase::fromRecord (record)) : nullptr;
}

float HostedEffect::automatedValue (int32_t index) const
{
    if (index < 0 || index >= automatedParameterCount)
        return std::nanf ("");
    return automated[static_cast<size_t> (index)].load (std::memory_order_relaxed);
}

intptr_t HostedEffect::callbackEntry (vst::Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    HostedEffect* owner = vst::callbackHost (effect, effectInMaking);
    if (owner == nullptr)
        return vst::unplacedCallbackAnswer (opcode);
    return owner->answer (opcode, index, value, ptr, opt);
}

intptr_t HostedEffect::answer (int32_t opcode, int32_t index, intptr_t, void* ptr, float opt)
{
    using Op = vst::HostOpcode;
    switch (static_cast<Op> (opcode))
    {
    case Op::version:
        return vst::interfaceVersion;
    case Op::automate:
        if (index >= 0 && index < automatedParameterCount)
        {
            // The value before its count: a reader that sees the count
            // reads this value or a newer one.
            automated[static_cast<size_t> (index)].store (opt, std::memory_order_relaxed);
            serials[static_cast<size_t> (index)].fetch_add (1, std::memory_order_release);
            automations.fetch_add (1, std::memory_order_release);
            if (AutomationListener* listener = automationListener.load ())
                listener->effectAutomated (index, opt);
        }
        return 1;
    case Op::wantMidi:
        return 1;
    case Op::getTime:
        return reinterpret_cast<intptr_t> (timeInfo ());
    case Op::ioChanged:
        readLatency ();
        return 1;
    case Op::getSampleRate:
        return static_cast<intptr_t> (std::lround (rate.load (std::memory_order_relaxed)));
    case Op::getBlockSize:
        return block.load (std::memory_order_relaxed);
    case Op::getCurrentProcessLevel:
        return processLevel.load (std::memory_order_relaxed);
    case Op::getAutomationState:
        return 1; // off: the LV2 host keeps its own automation
    case Op::getVendorString:
        vst::writeHostText (ptr, "Zorvan", vst::TextLimits::vendorString);
        return 1;
    case Op::getProductString:
        vst::writeHostText (ptr, productString.c_str (), vst::TextLimits::productString);
        return 1;
    case Op::getVendorVersion:
        return 1;
    case Op::getLanguage:
        return 1; // English
    case Op::updateDisplay:
        return 1;
    case Op::beginEdit:
        return 1;
    case Op::endEdit:
        return 1;
    default:
        return 0;
    }
}

// One record per thread: each caller reads its own until its next call.
vst::TimeInfo* HostedEffect::timeInfo ()
{
    thread_local vst::TimeInfo info;
    info = vst::playingTime (static_cast<double> (position.load (std::memory_order_relaxed)),
        rate.load (std::memory_order_relaxed), tempo.load (std::memory_order_relaxed));
    return &info;
}

// The effect writes its record's delay before it tells of the change, on
// the thread that calls back here.
void HostedEffect::readLatency ()
{
    if (record != nullptr)
        latency.store (std::max (record->initialDelay, 0), std::memory_order_relaxed);
}
