// The effect object's life: the entry's version check, construction with
// the set-up of the instance core and the control thread, the disabled
// set-up, the host's open and close, and the tear-down. The host calls that
// run after the set-up are in HostCalls.cpp.
#include "plugin/PluginEffect.h"

#include "core/properties/PropertyIds.h"
#include "foundation/DebugLog.h"
#include "platform/os/LockWaits.h"
#include "platform/os/OsFileNames.h"
#include "platform/os/OsFiles.h"
#include "editor/RecentResponses.h"
#include "plugin/ControlThread.h"

#include <algorithm>
#include <new>

namespace
{

constexpr int16_t shellLogLevel = 7;

// The first four characters of a text, the first in the most significant
// byte; a shorter text is padded with zero bytes.
int32_t idFromText (const Text& text)
{
    char characters[4] {};
    for (int32_t i = 0; i < 4 && i < text.characterCount(); ++i)
        characters[i] = text.at (i);
    return vst::fourCharacterId (characters[0], characters[1], characters[2], characters[3]);
}

} // namespace

vst::Effect* PluginEffect::create (vst::HostCallback host, const InstanceOptions& options)
{
    if (host == nullptr || host (nullptr, vst::code (vst::HostOpcode::version), 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    try
    {
        auto* effect = new PluginEffect (host, options);
        return effect->getAeffect();
    }
    catch (...)
    {
        return nullptr; // the effect could not even be allocated
    }
}

PluginEffect::PluginEffect (vst::HostCallback host, const InstanceOptions& instanceOptions)
    : EffectBase (host, 1, hostParameterCount), options (instanceOptions)
{
    // Floating-point exceptions are masked on this platform's threads: the
    // host's control word is kept as it is.
    earlyParameters.fill (std::nanf (""));
    opened = true;
    openCore();
}

PluginEffect::~PluginEffect()
{
    shellLock.acquire();
    if (opened)
        closeCore();
    shellLock.release();
}

void PluginEffect::open()
{
    EventLock::Scoped hold (shellLock);
    opened = true; // the set-up already ran in the constructor
}

void PluginEffect::close()
{
    EventLock::Scoped hold (shellLock);
    if (! opened)
        return;
    opened = false;
    closeCore();
}

void PluginEffect::openCore (const ExportDescriptor* descriptor)
{
    logLine ("CoreZrlg open starts", 0, shellLogLevel);
    bank.store (0);
    clearMessageStores();
    try
    {
        updateSampleRate();
        updateBlockSize();
        core = makeCounted<InstanceCore> (static_cast<int32_t> (getSampleRate()), options, descriptor, this);
        disabled = core->hasFailed();
        if (disabled)
        {
            // No room for large buffers: the base's declarations stay.
            logLine ("CoreZrlg open ends", 0, shellLogLevel);
            return;
        }
        name = core->moduleName();
        display = core->displayRef().get();
        withPortLock ([this] { buildGlyphGrid (display->screen(), lcdGrid); });
        rack = core->rackRef();
        hostMatrix = &rack->matrix();
        inputQueue = core->inputQueueRef();
        parameterNames = core->skinRef()->hostParameterTableRef();
        nameOverride = parameterNames && parameterNames->isActive();
        if (options.setUpFault != nullptr)
            options.setUpFault();
        // Only 26 parameters are served, whatever EXPANSIONS asks; counted
        // before the control thread starts, which automates them.
        const int32_t expansions = rack->getShort (PropertyIds::expansions, nullptr);
        parameterCount.store (std::clamp (expansions + 10, 0, hostParameterCount));
        setParameterCount (parameterCount.load());
        control = std::make_unique<ControlThread> (*this, core);
        // A library installed for every user, with no copy of the user's,
        // takes no file.
        const std::string readOnly = core->isFolderWritable() ? std::string() : std::string ("the library is read-only for this user");
        loader = std::make_unique<ResponseLoader> (*this, os::resolvePath (core->moduleFolder().view()), readOnly, display,
                                                   recentResponsesFile());
        if (display != nullptr)
            display->setResponseActions (loader.get());
        buildEditor();

        latency = std::max (rack->matrix().latencySum(), 0);
        setInitialDelay (latency);
        CountedRef<ProcessingCore> first = rack->core (0);
        const bool stereoInput = first && ! first->isDead() && rack->getBool (PropertyIds::legacyStereoChannel, nullptr);
        fourInputs = ! stereoInput;
        setNumInputs (fourInputs ? 4 : 2);
        setNumOutputs (2);
        declareIdentity();
        setCurrentProgram (0);
        wantEvents();
        setInitialDelay (latency);

        updateSampleRate();
        updateBlockSize();
        giveEnginesTheHostRate();
        const int32_t block = std::min (getBlockSize(), largestHostBlock);
        rack->setInt (PropertyIds::hostBuffer, block, nullptr);
        rack->matrix().setBlockCapacity (block);
        // The first instance a descriptor meets lends it its rack.
        if (descriptor != nullptr)
            core->linkDescriptor (*descriptor);
    }
    catch (...)
    {
        setUpDisabled();
    }
    logLine ("CoreZrlg open ends", 0, shellLogLevel);
}

void PluginEffect::declareIdentity()
{
    Text magic = rack->getText (PropertyIds::magic, nullptr);
    if (magic == "0" || magic.isEmpty())
        magic = fallbackMagic;
    setUniqueID (idFromText (magic));
    canMono (true);
    canDoubleReplacing (true);
    noTail (false);
    canProcessReplacing (true);
    programsAreChunks (true);
}

// A set-up that threw: two inputs, two outputs, no latency, id "XXXX";
// what was built stays until the tear-down.
void PluginEffect::setUpDisabled()
{
    disabled = true;
    logError ("Fatal error", 1);
    setInitialDelay (0);
    setNumInputs (2);
    setNumOutputs (2);
    setUniqueID (idFromText (disabledMagic));
    canMono (true);
    canDoubleReplacing (true);
    noTail (false);
    canProcessReplacing (true);
    programsAreChunks (true);
}

void PluginEffect::closeCore()
{
    logLine ("CoreZrlg close starts", 0, shellLogLevel);
    // The editor goes first: its close tells the control thread (100103).
    setEditor (nullptr);
    panel.reset();
    if (display != nullptr)
        display->setResponseActions (nullptr);
    std::unique_ptr<ResponseLoader> stopping;
    {
        const std::lock_guard<std::mutex> hold (loaderMutex);
        stopping = std::move (loader);
    }
    stopping.reset (); // a response file under way is loaded first (and asks the control thread for its program)
    control.reset (); // no tick runs during the rest of the tear-down
    display = nullptr; // the core's tear-down stops it first
    withPortLock ([this] { lcdGrid.destroy(); });
    browseRecords.clear();
    browseRecords.shrink_to_fit();
    inputQueue = CountedRef<InputEventQueue>();
    hostMatrix = nullptr;
    rack = CountedRef<EngineRack>();
    parameterNames = CountedRef<HostParameterTable>();
    core = CountedRef<InstanceCore>(); // the last reference tears the instance down
    logLine ("CoreZrlg close ends", 0, shellLogLevel);
}

// The editor panel: the built-in panel overlaid by the instance's skin
// wherever the skin has sections, so every instance has one. Only a panel
// that nothing sizes (no background, neither the skin's nor the module's
// own picture) is not declared: a host cannot open an empty window.
void PluginEffect::buildEditor()
{
    CountedRef<SkinModel> skin = core->skinRef();
    if (! skin)
        return;
    EditorContext context;
    context.port = this;
    context.displayServer = display;
    context.skin = skin;
    context.settings = editorSettings();
    context.hostWindow = options.editorInHostWindow;
    context.responses = loader.get();
    context.recentResponsesFile = recentResponsesFile();
    auto built = std::make_unique<EditorPanel> (std::move (context));
    if (built->editorRect().width() <= 0 || built->editorRect().height() <= 0)
    {
        logError ("The skin's panel has no background picture: no editor", 2);
        return;
    }
    panel = std::move (built);
    setEditor (panel.get());
}

std::string PluginEffect::recentResponsesFile() const
{
    return options.recentResponsesFile != nullptr ? std::string (options.recentResponsesFile) : RecentResponses::userFile();
}

bool PluginEffect::placeProgram (int32_t location, const std::string& programFileName)
{
    CountedRef<EngineRack> engines = rack;
    if (! engines || location < 0 || static_cast<uint32_t> (location) >= FileSystemManager::maxSlotCount)
        return false;
    const Text fileName (std::string_view (os::systemPathOf (programFileName)));
    bool placed = engines->count() > 0;
    for (int32_t e = 0; e < engines->count(); ++e)
    {
        CountedRef<ProcessingCore> engine = engines->core (e);
        if (! engine || ! engine->library())
        {
            placed = false;
            continue;
        }
        FileSystemManager& library = *engine->library();
        LibraryLock::Scoped hold (library.lock());
        placed = library.loadProgram (static_cast<uint32_t> (location), fileName, Text ("0"), FileSystemManager::SaveIndex::no) && placed;
    }
    return placed;
}

int32_t PluginEffect::placeAudition (const std::string& programText, const std::string& fileName)
{
    CountedRef<EngineRack> engines = rack;
    if (! engines)
        return -1;
    // The one playing is stored into its slot as the load leaves it: the
    // new one goes into the other.
    const bool firstPlays = engines->getInt (PropertyIds::currentLocation, nullptr) == static_cast<int32_t> (FileSystemManager::auditionSlot);
    const uint32_t slot = FileSystemManager::auditionSlot + (firstPlays ? 1 : 0);
    const Text text {std::string_view (programText)};
    const Text name {std::string_view (os::systemPathOf (fileName))};
    bool placed = engines->count() > 0;
    for (int32_t e = 0; e < engines->count(); ++e)
    {
        CountedRef<ProcessingCore> engine = engines->core (e);
        placed = engine && engine->library() && engine->library()->placeAudition (slot, text, name) && placed;
    }
    return placed ? static_cast<int32_t> (slot) : -1;
}

// What the editor reads of the first engine: its knob mode, font colour,
// read-only flag and lamp speed, and the alternative skin package.
EditorSettings PluginEffect::editorSettings()
{
    EditorSettings settings;
    CountedRef<ProcessingCore> first = rack->core (0);
    settings.firstEngineDead = ! first || first->isDead();
    if (! settings.firstEngineDead)
    {
        settings.knobControl = first->getInt (PropertyIds::knobControl, nullptr);
        settings.readOnly = first->getBool (PropertyIds::constructed, nullptr);
        settings.fontColour = first->getShort (PropertyIds::fontColour, nullptr);
    }
    settings.ledSpeed = rack->getDouble (PropertyIds::ledSpeed, nullptr);
    const Text package = rack->getText (PropertyIds::alternativeSkinPath, nullptr);
    if (package != "0")
        settings.alternativePackage = package;
    return settings;
}

// The stores start empty on every set-up. Port calls find the instance
// being built (construction) or the gate closed (an attach) meanwhile.
void PluginEffect::clearMessageStores()
{
    pointer = PointerRecord();
    panelState = GuiStateBlock();
    textEntry = 0;
    browseHeader = BrowseHeader();
    browseRecords.clear();
    slotPair = SlotPair();
    browsedName.reset();
}

// ---- The host shell ----

intptr_t PluginEffect::vendorSpecific (int32_t index, intptr_t value, void* ptr, float)
{
    // A test host's question: the locks the audio thread took and waited for
    // since the last question (the report's size guards against a stray call).
    if (index == os::lockWaitReportIndex && value == static_cast<intptr_t> (sizeof (os::LockWaitReport)) && ptr != nullptr)
    {
        os::fillLockWaitReport (*static_cast<os::LockWaitReport*> (ptr), true);
        return 1;
    }
    if (index != 0)
        return 0;
    // Only a descriptor this module made and has not deleted: the pointer is
    // looked up before anything is read through it.
    const std::shared_ptr<ExportDescriptor> descriptor = LiveDescriptors::process().find (ptr);
    if (! descriptor)
    {
        logError ("vendorSpecific: not a descriptor of this module", 3);
        return 0;
    }
    attachDescriptor (*descriptor);
    return 0;
}

void PluginEffect::attachDescriptor (const ExportDescriptor& descriptor)
{
    EventLock::Scoped hold (shellLock);
    if (! opened)
        return; // closed: nothing is set up again
    // The host may be processing: its calls play silence until the new
    // set-up is complete, and none is inside the old one when it goes.
    useGate.close();
    const vst::Effect before = *getAeffect();
    closeCore();
    openCore (&descriptor);
    useGate.open();
    // The new set-up may declare other channels, parameters or latency.
    const vst::Effect& after = *getAeffect();
    if (after.numInputs != before.numInputs || after.numOutputs != before.numOutputs || after.numParams != before.numParams
        || after.initialDelay != before.initialDelay || after.uniqueId != before.uniqueId)
        ioChanged();
}
