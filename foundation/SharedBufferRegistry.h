// SharedBufferRegistry: lets engines that load the same impulse-response
// file under the same keys hold one copy of its buffer pair. A loader
// registers each pair inside a batch (beginName .. endName); in a sharing
// batch a pair that another owner registered under the same name and keys
// is handed out again (the caller's own pair is freed at once) and its use
// count rises. A pair is freed, through the callback it was registered
// with, when its last user releases it, or when the registry is destroyed.
// Ids are never reused.
//
// One process-wide registry lives on the process-wide pool; an engine
// without it makes a private one whose batches never share.
//
// Threads: [any] loader and engine-destroying threads. The registry lock
// serialises every operation; a batch holds it from beginName to endName,
// so releases from other threads wait until the batch closes (the thread
// holding a batch must not release). The trees and lists take their own
// locks inside the registry lock, never the other way round.
#pragma once

#include "foundation/Text.h"
#include "foundation/MemoryPool.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "foundation/LockedArray.h"
#include "foundation/NameTree.h"

#include <atomic>
#include <cstdint>
#include <thread>

// Returns a buffer to a pool the way it was allocated (an engine variant's
// free operation). Called with null never.
using SharedBufferFree = void (*) (void* context, MemoryPool* pool, double* buffer);

struct SharedBufferEntry
{
    Text name;                      // the id in decimal: the entry's key in its list
    int32_t id = 0;
    int32_t count = 0;                  // users; the entry exists while it is 1 or more
    Text sourceName;                // the name given to acquire
    int32_t key1 = 0;
    int32_t key3 = 0;
    int32_t key4 = 0;
    int32_t key2 = 0;
    const void* owner = nullptr;        // the registering object, compared for identity only
    int16_t shortKey = 0;
    double* left = nullptr;
    double* right = nullptr;            // may be the same buffer as left
    SharedBufferFree freeBuffer = nullptr;
    void* context = nullptr;            // for freeBuffer
};

// The entries begun under one name, sorted by id text.
struct SharedBufferList
{
    Text name;
    SortedNameList<SharedBufferEntry> entries;
};

class SharedBufferRegistry
{
public:
    enum class Share { no, yes };
    enum class Force { no, yes };
    enum class KeepName { no, yes };

    explicit SharedBufferRegistry (CountedRef<MemoryPool> pool);
    ~SharedBufferRegistry(); // frees every pair still registered, once; no batch may be open
    SharedBufferRegistry (const SharedBufferRegistry&) = delete;
    SharedBufferRegistry& operator= (const SharedBufferRegistry&) = delete;

    // [loader] Takes the registry lock and keeps it until endName; the
    // name's list becomes the current list.
    void beginName (const Text& name, Share share);
    void endName(); // [loader] the thread that called beginName

    // [loader] Registers the pair, or (in a sharing batch) replaces left and
    // right by an equal pair of another owner after freeing the caller's
    // pair with freeBuffer. Returns the entry's id. Outside a batch the
    // entry is filed under its own name and never shared.
    int32_t acquire (SharedBufferFree freeBuffer, void* context, double*& left, double*& right, const Text& name,
                     int32_t key1, int32_t key2, int32_t key3, int32_t key4, const void* owner, int16_t shortKey);

    // [any] Drops one use of the entry (all uses with force) and frees its
    // pair when none is left. Unknown ids do nothing. Waits while another
    // thread holds a batch open.
    void release (int32_t id, Force force, KeepName keepName);

    CountedRef<MemoryPool> poolRef() const { return pool; }

    int32_t usersOf (int32_t id); // [any] 0 when the id is not registered
    int32_t entryCount();         // [any] entries registered

private:
    SharedBufferList* listNamed (const Text& name); // created when missing; under the lock
    // The entry registered under the id text and the list holding it
    // (null when not registered); under the lock.
    SharedBufferEntry* entryWithId (const Text& idText, SharedBufferList*& list);
    void freePair (SharedBufferFree freeBuffer, void* context, double* left, double* right);
    bool holdsBatch() const { return batchHolder.load() == std::this_thread::get_id(); }

    int32_t nextId = 0;                          // the next new entry's id; under the lock
    std::atomic<std::thread::id> batchHolder {}; // the thread with a batch open, if any
    bool share = false;                          // the open batch may share; under the lock
    NameTree<SharedBufferList> entriesByName;    // a list per name begun
    NameTree<NamedText> namesById;               // id text -> name of the list holding it
    CountedRef<EventLock> lock;                  // the registry lock; held through a whole batch
    SharedBufferList* currentList = nullptr;     // the current name's list; only while a batch is open
    CountedRef<MemoryPool> pool;                   // given to every free callback
};
