// PropertyAccess: the property tables' view of a processing core's members.
// The tables are the core's own interface split by domain; this friend
// hands them the members they read and write, and nothing else reaches
// the core's private state this way.
#pragma once

#include "core/processing/ProcessingCore.h"
#include "core/properties/PropertyState.h"

// Each accessor is a static one-liner that returns a reference into the core passed in, so nothing
// is cached here and a write through the result changes the core itself. No accessor takes a lock:
// the caller must already hold the one that covers the member, which for a row handler is the lock
// class the dispatcher took.
class PropertyAccess
{
public:
    static MasterSetup& setup (ProcessingCore& core) { return core.setup; }
    static PropertyState& state (ProcessingCore& core) { return core.propertyState; }
    // Dereferences the core's pointer without a test, as the other accessors with a star do, so
    // the object must exist. The dispatcher turns dead cores away before a handler runs, except
    // for get bool rows of the settings lock, which therefore must not rely on these.
    static ProgramEngine& engine (ProcessingCore& core) { return *core.engine; }
    static FileSystemManager& library (ProcessingCore& core) { return *core.programLibrary; }
    static EventLock& loaderLock (ProcessingCore& core) { return core.loaderLock; }
    static EventLock& jobLock (ProcessingCore& core) { return core.jobLock; }
    static int32_t& rate (ProcessingCore& core) { return core.rate; }
    static EngineLayout& live (ProcessingCore& core) { return core.live; }
    static ProgramRates& rates (ProcessingCore& core) { return core.rates; }
    static LockedFlag& overflowFlag (ProcessingCore& core) { return core.overflowFlag; }
    // Atomics are handed out by reference because they cannot be copied; loads and stores act on
    // the core's own object.
    static std::atomic<bool>& chunkChanged (ProcessingCore& core) { return core.chunkChanged; }
    // Returned by value, so a row can read the number but not change it.
    static int32_t largestHostBlock (ProcessingCore& core) { return core.largestHostBlock; }
    static LockedFlag& notStartedFlag (ProcessingCore& core) { return core.notStarted; }
    static bool& softwareBypass (ProcessingCore& core) { return core.softwareBypass; }
    static CombinationTable& combinations (ProcessingCore& core) { return *core.combinations; }
    static ConsoleLines& console (ProcessingCore& core) { return *core.consoleLines; }
    // The const reference lets a row use the core's handle but not reseat it.
    static const CountedRef<XmlDictionary>& dictionary (ProcessingCore& core) { return core.dictionary; }
    static const CountedRef<PatchList>& patchList (ProcessingCore& core) { return core.patchList; }
    static const CountedRef<SharedBufferRegistry>& registry (ProcessingCore& core) { return core.registry; }
    static MemoryPool& pool (ProcessingCore& core) { return *core.pool; }
    static std::vector<PlayerSlot>& slots (ProcessingCore& core) { return core.slots; }
    static int32_t latencySamples (ProcessingCore& core) { return core.delaySamples; }
    static std::atomic<int32_t>& currentLocation (ProcessingCore& core) { return core.currentLocationNumber; }
    static std::atomic<int32_t>& mixRateCycles (ProcessingCore& core) { return core.mixRateCycles; }
    static const CountedRef<XmlDocument>& setupDocument (ProcessingCore& core) { return core.setupDocument; }
    static MidiControllerMap& midiMap (ProcessingCore& core) { return *core.midiMap; }
    static bool isBlockBased (ProcessingCore& core, int16_t slot) { return core.isBlockBased (slot); }
    static bool isActiveSlot (ProcessingCore& core, int16_t slot) { return core.isActiveSlot (slot); }
};
