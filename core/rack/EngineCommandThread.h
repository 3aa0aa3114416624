// EngineCommandThread: one engine's thread for the long operations that the
// rack runs on every engine at once (a boot step, standby, a batch step, a
// state chunk). It sleeps on its wake event, runs the one command posted to
// it on its core, and releases its done lock, then its idle lock. Stopping
// sets the same event, so the thread ends at once, not at a poll.
// The command exchange (EngineRack::lockAll / unlockAll) takes both locks of
// every engine's thread, posts one command to each and waits on the done
// locks: the caller waits for the slowest engine, not for the sum. The two
// locks have no owner (EventLock): the rack takes them, the thread releases.
// Owner: the rack's engine entry, which also holds the core and outlives the
// thread. Threads: post* only by the rack inside an exchange; results are
// read after unlockAll.
#pragma once

#include "foundation/EventLock.h"
#include "foundation/PropertyArgs.h"
#include "foundation/Text.h"
#include "foundation/WorkerThread.h"

#include <atomic>
#include <cstdint>

class ProcessingCore;

class EngineCommandThread final : public WorkerThread
{
public:
    enum class Command : int32_t
    {
        none = 0,
        call = 1,      // a function of the core (tests, diagnostics)
        getBool = 11,  // result: false for a dead core
        setBool = 12,
        setChunk = 24
    };
    using CoreFunction = void (*) (ProcessingCore& core, void* context);

    // Starts the thread. core: not owned, outlives the thread.
    EngineCommandThread (ProcessingCore* core, int32_t engineIndex);
    // Stops and joins (as soon as the command in flight, if any, is done).
    ~EngineCommandThread() override;
    void requestStop() override; // [any] also wakes the thread

    // ---- The exchange [rack, under its rack lock] ----
    void lockForExchange();   // idle lock, then done lock; pending := false
    void waitUntilDone();     // when pending: the done lock taken and released
    bool isPending() const { return pending; }
    // Post one command; each wakes the thread. args may be null; the
    // caller's record must live until waitUntilDone returns.
    void postGetBool (PropertyId id, PropertyArgs* args);
    void postSetBool (PropertyId id, bool value, PropertyArgs* args);
    void postSetChunk (const char* text, int32_t length); // text lives until waitUntilDone
    void postCall (CoreFunction function, void* context);
    bool result() const { return value; }                 // of the last getBool

    int32_t engine() const { return engineIndex; }
    int64_t commandsRun() const { return commandCount.load(); }
    // The idle wait's time-out: only a safety net, as commands and the stop
    // both set the wake event.
    static constexpr uint32_t idleWaitMillis = 60000;

private:
    void run() override;
    void post (Command command);
    void execute();
    void runSetChunk();

    const int32_t engineIndex;
    bool pending = false;
    EventLock idleLock;
    EventLock doneLock;
    ProcessingCore* const core;
    EventHandle wakeEvent {"commandWakeEvent"};
    Command command = Command::none;
    PropertyId id = 0;
    bool value = false;
    PropertyArgs* index = nullptr;
    const char* chunk = nullptr;
    int32_t chunkLength = 0;
    CoreFunction function = nullptr;
    void* context = nullptr;
    std::atomic<int64_t> commandCount {0};
};
