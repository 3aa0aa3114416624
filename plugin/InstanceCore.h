// InstanceCore: the context of one plug-in instance: the module's name and
// folder, the blink clock, the instance's memory pool and file store, the
// engine rack with its processing cores and the skin model. The first
// instance of the process also makes the process-wide pool and shared
// buffer registry (InstanceResources), the last one releases them. Before
// building anything the core checks that a large block of memory can still
// be had; when it cannot, the core is failed and the instance runs disabled.
// Owner: the effect object (a counted reference; the control thread holds
// another). Built and destroyed on the host's thread; instances are built
// and destroyed on several threads at once. The members are written during
// construction only and read afterwards.
// An instance attached to a host shell's descriptor takes the descriptor's
// folder, name, rate and skin file, and shares the rack its link names;
// a shared rack is used as the instance that built it left it. The core
// that first links a descriptor clears the link in its tear-down.
// The display server is built after the rack and the skin, over an
// EngineRackAccess of the rack, with the effect object as its message port;
// the tear-down releases it (stopping its job thread) before everything
// else, so nothing it reads goes first.
#pragma once

#include "core/processing/ProcessingCore.h"
#include "core/rack/EngineRack.h"
#include "display/DisplayPort.h"
#include "display/DisplayServer.h"
#include "display/input/InputEventQueue.h"
#include "foundation/BlinkClock.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "foundation/SharedBufferRegistry.h"
#include "foundation/Text.h"
#include "library/skin/SkinModel.h"
#include "plugin/EngineRackAccess.h"
#include "plugin/HostShell.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// What a test may change in an instance's start-up; the module's entry
// passes the defaults.
struct InstanceOptions
{
    static constexpr size_t probeBytes = 20971544; // 20 MiB + 24

    void* (*probeAllocate) (size_t bytes) = nullptr;  // null: the C heap
    void (*setUpFault)() = nullptr;                  // called inside the effect's set-up; may throw
    const char* moduleFolder = nullptr;              // null: the loaded module's own folder and name
    const char* moduleName = nullptr;
    bool folderReadOnly = false;                     // the folder given is a library installed for every user: never written
    bool editorInHostWindow = true;                  // false: the editor draws only into its frame (tests without X)
    const char* recentResponsesFile = nullptr;       // null: the user's (RecentResponses::userFile); "": not kept
};

// The process-wide pool and registry shared by every instance, with the
// count of the instance cores that passed the probe and still live.
class InstanceResources
{
public:
    static InstanceResources& process();

    // [host] raises the count; the first instance makes pool and registry.
    CountedRef<SharedBufferRegistry> enter();
    // [host] lowers the count; the last instance releases them and stops
    // the FFT planner's measuring thread (waiting for a measurement under way).
    void leave();
    int32_t instanceCount();                  // [any]

private:
    InstanceResources() = default;

    EventLock instanceLock;                   // [host] held around the count and the two references
    int32_t count = 0;                        // guarded by instanceLock
    CountedRef<MemoryPool> sharedPool;        // guarded by instanceLock; empty while count is 0
    CountedRef<SharedBufferRegistry> sharedRegistry;
};

class InstanceCore
{
public:
    // sampleRate: the host's; descriptor: null, or the host shell's; port:
    // the effect object, the display's message port (null: none). Throws
    // what building the rack, the skin or the display throws, after
    // releasing what was built.
    InstanceCore (int32_t sampleRate, const InstanceOptions& options, const ExportDescriptor* descriptor = nullptr,
                  DisplayPort* port = nullptr);
    ~InstanceCore();                          // the tear-down
    InstanceCore (const InstanceCore&) = delete;
    InstanceCore& operator= (const InstanceCore&) = delete;

    bool hasFailed() const { return failed; }
    const Text& moduleName() const { return name; }
    const Text& moduleFolder() const { return folder; }
    bool isFolderWritable() const { return folderWritable; }
    CountedRef<EngineRack> rackRef() const { return rack; }
    CountedRef<SkinModel> skinRef() const { return skin; }
    CountedRef<DisplayServer> displayRef() const { return display; } // empty when failed
    CountedRef<InputEventQueue> inputQueueRef() const { return inputQueue; }
    CountedRef<MemoryPool> poolRef() const { return pool; }
    bool sharesRack() const { return sharedRack; }
    // [host] Links the descriptor to this core's rack when it names none;
    // this core then clears the link in its tear-down.
    void linkDescriptor (const ExportDescriptor& descriptor);

private:
    void findModuleNames (const InstanceOptions& options, const ExportDescriptor* descriptor);
    void useUserLibraryWhenInstalledForAll();
    void addFurtherEngines (const EngineArguments& arguments);
    void loadSkin (const ExportDescriptor* descriptor);
    void buildDisplay (const ExportDescriptor* descriptor, DisplayPort* port);
    void copyProgramCombinations();
    void releaseMembers();

    Text name;                                // the module's file name without extension
    Text folder;                              // the module's folder with its final separator (or the user's copy of its library)
    bool folderWritable = true;               // false: a library installed for every user, which nothing writes
    CountedRef<BlinkClock> blinkClock;
    CountedRef<EngineRack> rack;
    CountedRef<InputEventQueue> inputQueue;   // the panel's events for the display
    CountedRef<SkinModel> skin;
    std::unique_ptr<EngineRackAccess> rackAccess; // the display's view of the rack; outlives the display
    CountedRef<DisplayServer> display;        // released first in the tear-down
    CountedRef<MemoryPool> pool;              // the instance's own
    CountedRef<FileStore> store;              // empty when the first engine is dead
    CountedRef<SharedBufferRegistry> registry; // the process-wide one while this core lives
    bool failed = false;                      // the probe failed; nothing else was built
    bool entered = false;                     // counted in InstanceResources
    bool sharedRack = false;                  // the rack came through a descriptor's link
    CountedRef<RackLink> ownedLink;           // the link this core made; cleared at the tear-down
};
