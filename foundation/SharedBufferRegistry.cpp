/*
 * Files buffer pairs in lists by name and finds them again by id through a second tree that maps
 * each id to its list's name. beginName() opens a batch by taking the lock and choosing the
 * current list; acquire() then shares or adds entries there, and endName() closes it. release()
 * counts users down and, at the last one, frees the pair and removes it from both trees.
 */
#include "foundation/SharedBufferRegistry.h"

#include <utility>

SharedBufferRegistry::SharedBufferRegistry (CountedRef<MemoryPool> registryPool)
    : lock (new EventLock ("bufferRegistryLock")), pool (std::move (registryPool))
{
}

SharedBufferRegistry::~SharedBufferRegistry()
{
    // Every pair still registered is freed once, whatever its count; the
    // lists stay (kept names) so that the walk over them remains valid.
    auto cursor = entriesByName.first();
    while (SharedBufferList* list = entriesByName.next (cursor))
    {
        // Backwards, because release() removes the entry from this same list and would shift those
        // behind it.
        for (int32_t i = list->entries.count() - 1; i >= 0; --i)
            if (const SharedBufferEntry* entry = list->entries.at (i))
                release (entry->id, Force::yes, KeepName::yes);
    }
}

SharedBufferList* SharedBufferRegistry::listNamed (const Text& name)
{
    SharedBufferList* list = entriesByName.find (name);
    return list != nullptr ? list : entriesByName.add (name);
}

void SharedBufferRegistry::beginName (const Text& name, Share shareMode)
{
    lock->acquire();
    // Written while the lock is held, but holdsBatch() reads it without the lock, hence the
    // atomic. A thread can find its own id here only if it opened the batch itself.
    batchHolder.store (std::this_thread::get_id ());
    share = shareMode == Share::yes;
    currentList = listNamed (name);
}

void SharedBufferRegistry::endName()
{
    if (! holdsBatch())
        return; // no batch of ours is open
    currentList = nullptr; // a release may remove the list once the lock is free
    // Cleared before the lock is released; afterwards the store could wipe out the id of the next
    // thread to open a batch.
    batchHolder.store (std::thread::id());
    lock->release();
}

void SharedBufferRegistry::freePair (SharedBufferFree freeBuffer, void* context, double* left, double* right)
{
    if (freeBuffer == nullptr)
        return;
    // When both channels use one buffer, it is skipped here and freed once as the right one.
    if (left != nullptr && left != right)
        freeBuffer (context, pool.get(), left);
    if (right != nullptr)
        freeBuffer (context, pool.get(), right);
}

int32_t SharedBufferRegistry::acquire (SharedBufferFree freeBuffer, void* context, double*& left, double*& right,
                                       const Text& name, int32_t key1, int32_t key2, int32_t key3, int32_t key4,
                                       const void* owner, int16_t shortKey)
{
    // The thread with the open batch already holds the lock, so it neither takes it here nor
    // releases it at the end.
    const bool inBatch = holdsBatch();
    if (! inBatch)
        lock->acquire();

    int32_t id = -1;
    if (inBatch && share)
    {
        for (int32_t i = 0; i < currentList->entries.count(); ++i)
        {
            SharedBufferEntry* entry = currentList->entries.at (i);
            // The list's name and the entry's source name can differ, so the source name is
            // compared too. An entry registered by the same owner is passed over, which gives that
            // owner a separate entry for a repeated pair.
            if (entry == nullptr || ! (entry->sourceName == name) || entry->key1 != key1 || entry->key2 != key2
                || entry->key3 != key3 || entry->key4 != key4 || entry->shortKey != shortKey || entry->owner == owner)
                continue;
            // Our own pair goes; the registered one is handed out. A buffer
            // that is the registered one already is not freed.
            freePair (freeBuffer, context, left != entry->left && left != entry->right ? left : nullptr,
                      right != entry->left && right != entry->right ? right : nullptr);
            // Both are references, so the caller's own pointers now lead to the registered pair
            // and no longer to the freed one.
            left = entry->left;
            right = entry->right;
            ++entry->count;
            id = entry->id;
            break;
        }
    }
    // Ids count up from 0, so -1 can stand for no match found.
    if (id < 0)
    {
        SharedBufferList* list = inBatch ? currentList : listNamed (name);
        // The id as text is the key in both the list and namesById; as text, 10 sorts before 2.
        const Text idText (nextId);
        SharedBufferEntry* entry = list->entries.insertSorted (idText);
        entry->id = nextId;
        entry->count = 1;
        entry->sourceName = name;
        entry->key1 = key1;
        entry->key2 = key2;
        entry->key3 = key3;
        entry->key4 = key4;
        entry->owner = owner;
        entry->shortKey = shortKey;
        entry->left = left;
        entry->right = right;
        entry->freeBuffer = freeBuffer;
        entry->context = context;
        // Records the list's name, not the name passed in: within a batch the entry lies in the
        // batch's list, and entryWithId() must find it there.
        namesById.add (idText)->text = list->name;
        id = nextId++;
    }

    if (! inBatch)
        lock->release();
    return id;
}

SharedBufferEntry* SharedBufferRegistry::entryWithId (const Text& idText, SharedBufferList*& list)
{
    const NamedText* where = namesById.find (idText);
    // Two steps: the id leads to a list name, and that name to the list which holds the entry.
    list = where != nullptr ? entriesByName.find (where->text) : nullptr;
    return list != nullptr ? list->entries.findByName (idText) : nullptr;
}

void SharedBufferRegistry::release (int32_t id, Force force, KeepName keepName)
{
    EventLock::Scoped hold (*lock);
    const Text idText (id);
    SharedBufferList* list = nullptr;
    SharedBufferEntry* entry = entryWithId (idText, list);
    if (entry == nullptr)
        return;
    // With two users the first release sees 2, leaves 1 and returns; the second sees 1 and frees
    // the pair. Force goes on to free it at any count.
    const int32_t usersBefore = entry->count--;
    if (usersBefore > 1 && force == Force::no)
        return;
    // The callback needs the entry's fields, so it runs before removeByName() takes the entry
    // away.
    freePair (entry->freeBuffer, entry->context, entry->left, entry->right);
    namesById.remove (idText);
    list->entries.removeByName (idText);
    if (list->entries.count() == 0 && keepName == KeepName::no)
        entriesByName.remove (Text (list->name)); // a copy: the name goes with the list
}

int32_t SharedBufferRegistry::usersOf (int32_t id)
{
    EventLock::Scoped hold (*lock);
    SharedBufferList* list = nullptr;
    const SharedBufferEntry* entry = entryWithId (Text (id), list);
    return entry != nullptr ? entry->count : 0;
}

int32_t SharedBufferRegistry::entryCount()
{
    EventLock::Scoped hold (*lock);
    // acquire() adds one id here per new entry and release() removes it, so this counts pairs, not
    // users.
    return namesById.count();
}
