// EngineRack: the engines of one plug-in instance. It builds each engine's
// processing core and command thread, places the engines in the routing
// matrix, owns the slot table through which engines exchange values and the
// table of channel routing operations, keeps the panel's parameter-to-engine
// map (SlotMap), and routes every typed property call of the display, the
// control thread, the effect object and the exports to the engine or
// engines that serve it: the first, the last, every engine, the engine the
// slot map names, or a combination over engines (OR, sum, maximum). Long
// operations (a boot step, standby, a batch step, a state chunk) run on all
// engines at once through their command threads.
//
// Owner: the instance, through a CountedRef. Construction adds engine 1;
// addEngine, setSlotMap and setBlockCapacity come while the instance is
// built, before audio. Destruction closes the matrix, stops the command
// threads, then destroys the cores.
// Threads: the router [any but audio; per-parameter rows also audio], each
// call on a core relying on the core's own locks; exchanges serialise on
// the rack lock and block their caller until every engine is done.
#pragma once

#include "convolution/engine/SlotTable.h"
#include "core/rack/EngineCommandThread.h"
#include "core/rack/EngineProperties.h"
#include "core/rack/RoutingMatrix.h"
#include "foundation/BlinkClock.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "foundation/FileStore.h"
#include "foundation/LockedArray.h"
#include "foundation/MemoryPool.h"
#include "foundation/PropertyArgs.h"
#include "foundation/SharedBufferRegistry.h"
#include "foundation/Text.h"
#include "library/skin/SlotMap.h"
#include "program/routing/RoutingOps.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ProcessingCore;
class EngineRackTestAccess;

// What every engine of an instance is built with (the engine number and the
// slot table come from the rack).
struct EngineArguments
{
    CountedRef<MemoryPool> pool;
    Text setupFolder;
    int32_t sampleRate = 44100;
    CountedRef<BlinkClock> blinkClock;
    Text setupName = "0";                  // "0": the default setup file
    CountedRef<FileStore> instanceStore;   // may be empty
    Text setupText = "0";                  // "0": read the file
    CountedRef<SharedBufferRegistry> registry;
    bool setupFolderWritable = true;       // false: a library installed for every user (no FFT wisdom kept there)
};

// One channel function of an engine: an operation reading a source bus
// (a cell of the row above, or of row 0's input) into the engine's input bus.
struct ChannelConnection
{
    CountedRef<RoutingOpEntry> operation;
    int32_t argument = 0;          // the source cell's index in its row
    RoutingBus* source = nullptr;  // set by the matrix's link; null: dropped
};

struct EngineEntry
{
    CountedRef<ProcessingCore> core;
    std::unique_ptr<EngineCommandThread> commandThread;
    std::unique_ptr<EngineProperties> properties; // what the router calls: the core's operations
    Text chunkText;                            // the text the last loadChunk gave this engine
    std::vector<ChannelConnection> connections; // fixed once added
    bool linked = false;                       // MIXRATE above 0 when added
    int32_t row = 0;                           // the matrix row it was placed in
};

class EngineRack
{
    friend class EngineRackTestAccess;

public:
    // Builds engine 1 (a failed core stays in the rack as a dead engine).
    explicit EngineRack (const EngineArguments& arguments);
    ~EngineRack();
    EngineRack (const EngineRack&) = delete;
    EngineRack& operator= (const EngineRack&) = delete;

    // [instance, before audio] Engine count() + 1; returns its core.
    CountedRef<ProcessingCore> addEngine (const EngineArguments& arguments);
    // [instance, before audio] The skin's map, checked: engines outside the
    // rack become -1, a -1 in row 0 of the parameter and program tables
    // names the first engine, row counts are held to 1..10, slave
    // parameters outside 0..25 become -1.
    void setSlotMap (const SlotMap& map);
    SlotMap slotMap() const { return map; }

    // ---- Engines [any] ----
    int32_t count() const { return engineCount.load(); }
    CountedRef<ProcessingCore> core (int32_t index);     // empty outside 0 .. count() - 1
    // [any] ProcessingCore::controlWriteCount over every engine.
    uint64_t controlWriteCount ();
    EngineEntry* entry (int32_t index) { return entryAt (index); } // null outside
    RoutingMatrix& matrix() { return *routingMatrix; }
    const CountedRef<SlotTable>& slotTable() const { return slots; }

    // ---- The command exchange (also used by the router and the chunk) ----
    int32_t lockAll();            // rack lock, then every thread's idle and done locks; the count
    void unlockAll (int32_t n);   // waits for every posted command, then frees the rack lock

    // ---- The router [any]; args may be null; the rack restores what it changes ----
    double getDouble (PropertyId id, PropertyArgs* args);
    void setDouble (PropertyId id, double value, PropertyArgs* args);
    bool getBool (PropertyId id, PropertyArgs* args);
    void setBool (PropertyId id, bool value, PropertyArgs* args);
    int32_t getLong (PropertyId id, PropertyArgs* args);
    void setLong (PropertyId id, int32_t value, PropertyArgs* args);
    Text getText (PropertyId id, PropertyArgs* args);
    void setText (PropertyId id, const Text& value, PropertyArgs* args);
    int16_t getShort (PropertyId id, PropertyArgs* args);
    void setShort (PropertyId id, int16_t value, PropertyArgs* args);
    int32_t getInt (PropertyId id, PropertyArgs* args);
    void setInt (PropertyId id, int32_t value, PropertyArgs* args);
    void doCommand (PropertyId id, PropertyArgs* args);

    Text infoText();                       // always "0"
    void setMeterType (int16_t type);      // every engine, not forced
    CountedRef<MemoryPool> firstEnginePool();
    // Slot-map rules of host parameter k (0..25).
    int16_t slotBase (int32_t engine, int32_t parameter);
    bool slotUsesAlternate (int32_t row, int32_t parameter);
    void restartLinkedMixCycles();
    int64_t mixCycleRestarts() const { return restarts.load(); } // [any] how often the cycles were restarted

    // ---- The host's state chunk ----
    // [host] The chunk of every engine in one text; *text stays valid until
    // the next saveChunk. Returns its length (with the terminating zero for
    // several engines; a single engine's length as its core gives it).
    // Saves on several threads run one after the other, but only a caller
    // that makes every save may keep *text: use saveChunkBytes otherwise.
    int32_t saveChunk (const char** text);
    // [any but audio] The same bytes (length as above), copied before the
    // next save may replace them: the host's save and the control thread's
    // reload at a new rate may come at once.
    std::string saveChunkBytes();
    // [host] Any bytes: every engine restores its part in parallel; an
    // engine that loads a program settles its modulation before it leaves
    // the standby of that load.
    void loadChunk (const char* text, int32_t length);

private:
    // Engines up to this count are found without a lock: the router serves
    // the host's audio and parameter calls, which must not wait for a
    // thread that holds the list's lock and is preempted.
    static constexpr int32_t lockFreeEngines = 64;

    EngineEntry* entryAt (int32_t index);          // null outside
    ProcessingCore* coreAt (int32_t index);        // null outside
    ProcessingCore* liveCoreAt (int32_t index);    // null outside or dead
    EngineProperties* engineAt (int32_t index);    // the router's view; null outside
    EngineProperties* liveEngineAt (int32_t index); // null outside or dead
    bool controlEnabled (int32_t engine, int32_t parameter);
    double readParameter (PropertyId id, PropertyArgs* args);
    void writeParameter (PropertyId id, double value, PropertyArgs* args);
    void setProgramEntryText (PropertyId id, const Text& value, PropertyArgs* args);
    void addCombinationItem (int32_t value, PropertyArgs* args);
    bool readProgramEntry (PropertyId id, PropertyArgs* args);
    double readMeterLevel (PropertyArgs* args);
    double readAuxLevel (PropertyArgs* args);
    bool readSoftwareBypass();
    bool exchangeGetBool (PropertyId id, PropertyArgs* args);
    void exchangeSetBool (PropertyId id, bool value, PropertyArgs* args);
    void bootEnginesNotStarted();                            // before loadChunk's exchange
    std::vector<Text> furtherSections (const Text& chunk, int32_t n); // engine i's part at i ("" for none); throws Text
    Text whySelectionsHoldNoProgram (const Text& chunk, const std::vector<Text>& sections); // inside the exchange
    int32_t saveChunkLocked (const char** text);           // under saveLock
    Text multiEngineChunk (const std::vector<Text>& engineChunks); // the first's text with the others' sections

    LockedArray<EngineEntry> engines;
    std::array<std::atomic<EngineEntry*>, lockFreeEngines> publishedEngines {}; // engines' first entries, once added
    std::atomic<int32_t> engineCount {0};
    bool anyLinked = false;
    std::atomic<int64_t> restarts {0};
    SlotMap map {};
    std::unique_ptr<RoutingMatrix> routingMatrix;
    Text chunkText;         // the last multi-engine save; guarded by saveLock
    std::vector<Text> chunkTextSources; // the engines' texts chunkText was made of; empty: none; guarded by saveLock
    EventLock saveLock {"chunkSaveLock"}; // one save at a time: the engines' and the rack's texts are replaced by each
    EventLock rackLock;
    RoutingOpTable routingOps;
    CountedRef<SlotTable> slots;
};
