#include "plugin/InstanceCore.h"

#include "core/properties/PropertyIds.h"
#include "foundation/DebugLog.h"
#include "foundation/FileUtils.h"
#include "foundation/PatchList.h"
#include "foundation/TextUtils.h"
#include "library/userdata/UserLibraryFolder.h"
#include "platform/dsp/FftPlanner.h"
#include "platform/os/OsFileNames.h"
#include "platform/os/OsFiles.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace
{

// Blinking elements are on for one second and off for the next.
constexpr double blinkRadiansPerDay = std::numbers::pi * 86400.0;

PropertyArgs indices (int32_t first, int32_t second = 0)
{
    PropertyArgs args;
    args.first = first;
    args.second = second;
    return args;
}

// The engine number in the setup file name of engine k: "LIB.xml" -> "LIB2.XML".
Text numberedSetupName (const Text& firstName, int32_t engineNumber)
{
    return pathFileName (firstName, true) + Text (engineNumber) + pathExtension (firstName);
}

// A module has its own setup file when one carries its name ("zorvan.xml"
// beside "zorvan.so"); otherwise the engines read the common "ZORVAN2.XML".
Text setupNameFor (const Text& folder, const Text& moduleName)
{
    return fileExists (folder, moduleName + ".xml") ? moduleName : Text ("0");
}

} // namespace

InstanceResources& InstanceResources::process()
{
    static InstanceResources resources;
    return resources;
}

CountedRef<SharedBufferRegistry> InstanceResources::enter()
{
    EventLock::Scoped hold (instanceLock);
    if (count == 0)
    {
        sharedPool = makeCounted<MemoryPool>();
        sharedRegistry = makeCounted<SharedBufferRegistry> (sharedPool);
    }
    count += 1;
    return sharedRegistry;
}

void InstanceResources::leave()
{
    bool wasLast = false;
    {
        EventLock::Scoped hold (instanceLock);
        count -= 1;
        if (count == 0)
        {
            sharedRegistry = CountedRef<SharedBufferRegistry>();
            sharedPool = CountedRef<MemoryPool>();
            wasLast = true;
        }
    }
    // No thread of the module may outlive its last instance: a host may
    // unload the module next. The planner's measuring thread ends here,
    // after the measurement under way (its wisdom is saved); the next
    // instance's engines start it again. Outside the lock, so that an
    // instance made meanwhile does not wait for the measurement.
    if (wasLast)
        dsp::FftPlanner::stopProcessMeasuring();
}

int32_t InstanceResources::instanceCount()
{
    EventLock::Scoped hold (instanceLock);
    return count;
}

InstanceCore::InstanceCore (int32_t sampleRate, const InstanceOptions& options, const ExportDescriptor* descriptor,
                            DisplayPort* port)
{
    // A process without room for large buffers runs the instance disabled
    // rather than failing later inside a load.
    void* probe = options.probeAllocate != nullptr ? options.probeAllocate (InstanceOptions::probeBytes)
                                                   : std::malloc (InstanceOptions::probeBytes);
    if (probe == nullptr)
    {
        failed = true;
        return;
    }
    if (options.probeAllocate == nullptr)
        std::free (probe);

    try
    {
        pool = makeCounted<MemoryPool>();
        registry = InstanceResources::process().enter();
        entered = true;
        findModuleNames (options, descriptor);
        if (descriptor != nullptr && descriptor->folder != "0" && descriptor->sampleRate > 0)
            sampleRate = descriptor->sampleRate;

        blinkClock = makeCounted<BlinkClock>();
        blinkClock->rate = blinkRadiansPerDay;
        blinkClock->start = clockDays();
        inputQueue = makeCounted<InputEventQueue>();
        store = makeCounted<FileStore> (pool);

        EngineArguments arguments;
        arguments.pool = pool;
        arguments.setupFolder = folder;
        arguments.sampleRate = sampleRate;
        arguments.blinkClock = blinkClock;
        arguments.setupName = setupNameFor (folder, name);
        arguments.instanceStore = store;
        arguments.setupText = "0";
        arguments.registry = registry;
        arguments.setupFolderWritable = folderWritable;
        if (descriptor != nullptr)
            rack = descriptor->link->rack();
        sharedRack = static_cast<bool> (rack);
        if (! sharedRack)
            rack = makeCounted<EngineRack> (arguments);

        CountedRef<ProcessingCore> first = rack->core (0);
        if (! first || first->isDead() || ! rack->getBool (PropertyIds::constructed, nullptr))
            store = CountedRef<FileStore>();
        else if (store->folder().isEmpty())
            store->setFolder (rack->getText (PropertyIds::dataPath, nullptr)); // the engines' libraries read through it
        arguments.instanceStore = store;
        // A shared rack plays for the instance that built it: its engines,
        // slot map and combinations are not built again while it runs.
        if (! sharedRack)
            addFurtherEngines (arguments);
        loadSkin (descriptor);
        buildDisplay (descriptor, port);
        if (! sharedRack)
        {
            rack->setSlotMap (skin->settings().slotMap);
            copyProgramCombinations();
        }
    }
    catch (...)
    {
        releaseMembers();
        throw;
    }
}

InstanceCore::~InstanceCore()
{
    releaseMembers();
}

void InstanceCore::linkDescriptor (const ExportDescriptor& descriptor)
{
    if (failed || ! rack)
        return;
    if (descriptor.link->linkIfEmpty (rack))
        ownedLink = descriptor.link;
}

void InstanceCore::findModuleNames (const InstanceOptions& options, const ExportDescriptor* descriptor)
{
    if (descriptor != nullptr && descriptor->folder != "0")
    {
        folder = descriptor->folder;
        name = descriptor->fileName;
        return;
    }
    if (options.moduleFolder != nullptr && options.moduleName != nullptr)
    {
        folder = options.moduleFolder;
        name = options.moduleName;
        folderWritable = ! options.folderReadOnly;
        return;
    }
    // The module holding this code: its folder holds the setup file.
    name = modulePath (reinterpret_cast<const void*> (&InstanceResources::process), folder);
    useUserLibraryWhenInstalledForAll();
}

// A module installed for every user plays from the user's own copy of its
// library, made on first use ($XDG_DATA_HOME/zorvan/, the folder the LV2
// bundle and the import use too): a module whose folder holds a library
// this user may not write (as a distribution installs one beside it), or a
// module installed by a package, whose folder holds only code and whose
// factory library is the shared data of its prefix (<prefix>/share/zorvan/;
// never written, even by a user who could). Where no copy can be had, the
// installed library plays, and nothing writes it.
void InstanceCore::useUserLibraryWhenInstalledForAll()
{
    const std::string moduleFolder = os::resolvePath (folder.view());
    std::vector<std::string> entries = {user_library::masterSetupName, user_library::factorySkinName,
                                        user_library::libraryFolderName};
    const Text ownSetup = name + ".xml";
    const bool hasOwnSetup = fileExists (folder, ownSetup);
    if (hasOwnSetup)
        entries.push_back (std::filesystem::path (os::resolvePath ((folder + ownSetup).view())).filename().string());
    std::string installed = moduleFolder;
    if (! hasOwnSetup && ! fileExists (folder, Text (user_library::masterSetupName)))
    {
        const Text modulePath = folder + name + ".so";
        installed = user_library::sharedDataFolder (os::resolvePath (modulePath.view()), user_library::pluginLevelsBelowPrefix);
        if (installed.empty())
            return; // no library anywhere: the boot says so
    }
    else if (moduleFolder.empty() || user_library::isWritableLibrary (moduleFolder, entries))
        return;
    const user_library::UserLibraryChoice user = user_library::prepareUserLibrary (
        installed, entries, {user_library::factorySkinName}, user_library::xdgDataHome());
    if (user.folder.empty())
    {
        folderWritable = false;
        folder = Text (std::string_view (os::systemPathOf (installed)));
        writeLogLine (Text (std::string_view (user.problem + ": the installed library plays, read-only")));
        return;
    }
    folder = Text (std::string_view (os::systemPathOf (user.folder)));
}

void InstanceCore::addFurtherEngines (const EngineArguments& arguments)
{
    CountedRef<ProcessingCore> first = rack->core (0);
    if (! first || first->isDead())
        return;
    const int32_t engines = first->settings().setups;
    const Text firstSetupName = rack->getText (PropertyIds::setupRomName, nullptr);
    for (int32_t k = 2; k <= engines; ++k)
    {
        CountedRef<ProcessingCore> added = rack->addEngine (arguments);
        if (added && ! added->isDead())
            added->setText (PropertyIds::setupRomName, numberedSetupName (firstSetupName, k), nullptr);
    }
}

void InstanceCore::loadSkin (const ExportDescriptor* descriptor)
{
    Text skinPath = rack->getText (PropertyIds::skinFile, nullptr);
    if (descriptor != nullptr && descriptor->skinFile != "0")
        skinPath = pathFolder (skinPath) + descriptor->skinFile;
    CountedRef<PatchList> patches = PatchList::createFromText (rack->getText (PropertyIds::patchList, nullptr));
    skin = SkinModel::load (pool, skinPath, store, patches, rack->getText (PropertyIds::alternateSkinName, nullptr));
}

// Each instance has its own display, also on a shared rack. Its host
// callback is the descriptor's, when one was given.
void InstanceCore::buildDisplay (const ExportDescriptor* descriptor, DisplayPort* port)
{
    rackAccess = std::make_unique<EngineRackAccess> (*rack);
    HostCallbackCell* callback = descriptor != nullptr ? descriptor->hostCallback : nullptr;
    void* context = descriptor != nullptr ? descriptor->hostContext : nullptr;
    display = makeCounted<DisplayServer> (*rackAccess, inputQueue, blinkClock, skin, port, callback, context);
}

// Grouped program buttons compose program numbers; the rack builds the
// combinations from the skin's rows.
void InstanceCore::copyProgramCombinations()
{
    const ProgramButtonBlock& buttons = skin->settings().programButtons;
    if (! buttons.sequenceGroupsUsed)
        return;
    for (int32_t row = 0; row < ProgramButtonBlock::entryCount; ++row)
    {
        const ProgramButtonEntry& entry = buttons.entries[static_cast<size_t> (row)];
        if (entry.sequenceMapGroup < 0)
            continue;
        PropertyArgs args = indices (entry.sequenceMapOffset, entry.sequenceMapGroup);
        rack->setInt (PropertyIds::combinationItem, row, &args);
    }
    rack->doCommand (PropertyIds::buildCombinations, nullptr);
}

void InstanceCore::releaseMembers()
{
    // A descriptor linked here names no rack from now on.
    if (ownedLink)
        ownedLink->clear();
    ownedLink = CountedRef<RackLink>();
    // The display's job thread reads the rack: it stops before anything goes.
    display = CountedRef<DisplayServer>();
    rackAccess.reset();
    skin = CountedRef<SkinModel>();
    CountedRef<MemoryPool> firstEnginePool;
    if (rack)
        firstEnginePool = rack->firstEnginePool();
    rack = CountedRef<EngineRack>(); // the engines go with the last reference
    store = CountedRef<FileStore>();
    inputQueue = CountedRef<InputEventQueue>();
    blinkClock = CountedRef<BlinkClock>();
    if (pool)
        pool->logStats();
    registry = CountedRef<SharedBufferRegistry>();
    if (entered)
    {
        InstanceResources::process().leave();
        entered = false;
    }
    pool = CountedRef<MemoryPool>();
}
