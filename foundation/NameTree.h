// NameTree<V>: the large string-keyed container, a sorted multimap from a
// Text name to items V (every V has a Text member `name`). Items
// live in sorted buckets (SortedNameList) of at most 16 items after every
// insertion; the buckets are chained in key order for in-order walks, and a
// balanced search tree (std::map, a red-black tree) routes a name to the
// bucket whose key is the greatest key not above it.
//
// The first bucket is keyed by the empty text, which sorts below every
// name, so names below "0" (a leading blank, '!', '$', ...) route and walk
// like any other. A bucket that reaches 17 items keeps 8 and passes 9 to a
// new bucket keyed by the ninth name; equal names are never split apart
// (the split moves to the nearest boundary between different names, and a
// bucket holding one name only grows instead). An emptied bucket leaves the
// tree, except the first one.
//
// Threads: [any]. One owner lock serialises every operation; the buckets'
// own locks are taken inside it for item accesses (order: owner lock, old
// bucket, new bucket). Item pointers stay valid until the item is removed.
#pragma once

#include "foundation/Text.h"
#include "foundation/EventLock.h"
#include "foundation/LockedArray.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

template <typename V>
class NameTree
{
public:
    static constexpr int32_t bucketLimit = 16;

    // A walk position: the key of a bucket and an index in it. Keys rather
    // than bucket pointers, so that a bucket dropped between two steps of a
    // walk is never touched.
    struct Cursor
    {
        Text bucketKey {""};
        int32_t index = 0;
    };

    NameTree() { init(); }
    ~NameTree() { deleteBuckets(); }
    NameTree (const NameTree&) = delete;
    NameTree& operator= (const NameTree&) = delete;

    // Empties the tree: one empty bucket keyed "". Not while others use it.
    void init()
    {
        deleteBuckets();
        Bucket* first = new Bucket();
        first->key = "";
        first->previous = &head;
        first->next = &tail;
        head.next = first;
        tail.previous = first;
        routes.emplace (first->key, first);
        itemCount.store (0);
    }

    // [any] A new item of that name, after the items of an equal name.
    V* add (const Text& name)
    {
        EventLock::Scoped hold (ownerLock);
        Bucket* bucket = bucketFor (name);
        V* item = bucket->items.insertSorted (name);
        if (bucket->items.count() > bucketLimit)
            splitBucket (bucket);
        itemCount.fetch_add (1);
        return item;
    }

    // [any] The item with that name (the last added of equal names), or null.
    V* find (const Text& name)
    {
        EventLock::Scoped hold (ownerLock);
        return bucketFor (name)->items.findByName (name);
    }

    // [any] Removes and destroys the last added item of that name.
    bool remove (const Text& name)
    {
        EventLock::Scoped hold (ownerLock);
        Bucket* bucket = bucketFor (name);
        if (! bucket->items.removeByName (name))
            return false;
        itemCount.fetch_sub (1);
        if (bucket->items.count() == 0 && bucket != head.next)
            dropBucket (bucket);
        return true;
    }

    // [any] The start of a walk over all items in name order.
    Cursor first() { return Cursor(); }

    // [any] The item at the cursor, or null when its bucket is gone or the
    // index is outside the bucket.
    V* itemAt (const Cursor& cursor)
    {
        EventLock::Scoped hold (ownerLock);
        auto found = routes.find (cursor.bucketKey);
        return found != routes.end() ? found->second->items.at (cursor.index) : nullptr;
    }

    // [any] The item at the cursor, skipping to later buckets as needed, and
    // moves the cursor past it; null at the end of the walk. The tree may
    // change between steps: the walk goes on from the bucket that now holds
    // the cursor's key.
    V* next (Cursor& cursor)
    {
        EventLock::Scoped hold (ownerLock);
        Bucket* bucket = bucketFor (cursor.bucketKey);
        if (bucket->key != cursor.bucketKey)
        {
            // The cursor's bucket was emptied and dropped; the bucket below it
            // was walked already, so go on with the next one.
            if (bucket->next == &tail)
                return nullptr;
            bucket = bucket->next;
            cursor.index = 0;
        }
        for (;;)
        {
            if (V* item = bucket->items.at (cursor.index))
            {
                cursor.bucketKey = bucket->key;
                ++cursor.index;
                return item;
            }
            if (bucket->next == &tail)
            {
                cursor.bucketKey = bucket->key;
                cursor.index = bucket->items.count();
                return nullptr;
            }
            bucket = bucket->next;
            cursor.index = 0;
        }
    }

    int32_t count() const { return itemCount.load(); }

    // [any] Bucket sizes in chain order (for checks of the layout).
    std::vector<int32_t> bucketSizes()
    {
        EventLock::Scoped hold (ownerLock);
        std::vector<int32_t> sizes;
        for (Bucket* bucket = head.next; bucket != &tail; bucket = bucket->next)
            sizes.push_back (bucket->items.count());
        return sizes;
    }

    // [any] Bucket keys in chain order.
    std::vector<Text> bucketKeys()
    {
        EventLock::Scoped hold (ownerLock);
        std::vector<Text> keys;
        for (Bucket* bucket = head.next; bucket != &tail; bucket = bucket->next)
            keys.push_back (bucket->key);
        return keys;
    }

private:
    struct Bucket
    {
        Text key;                 // every item's name is at least key and below the next bucket's key
        SortedNameList<V> items;      // with its own lock
        Bucket* next = nullptr;       // chain in key order; under the owner lock
        Bucket* previous = nullptr;
    };

    // The bucket of a name; under the owner lock. The "" bucket always exists.
    Bucket* bucketFor (const Text& name)
    {
        auto above = routes.upper_bound (name);
        return (--above)->second;
    }

    // The split index nearest to 8 at a boundary between different names;
    // -1 when the bucket holds a single name.
    static int32_t splitIndex (SortedNameList<V>& items)
    {
        EventLock::Scoped hold (items.arrayLock());
        const int32_t n = items.slotsUnlocked().size();
        const int32_t preferred = bucketLimit / 2;
        for (int32_t distance = 0; distance < n; ++distance)
        {
            for (const int32_t index : {preferred + distance, preferred - distance})
            {
                if (index >= 1 && index < n && ! (items.atUnlocked (index)->name == items.atUnlocked (index - 1)->name))
                    return index;
            }
        }
        return -1;
    }

    // Moves the items from the split index on into a new bucket keyed by the
    // first of them, linked right after this one; under the owner lock.
    void splitBucket (Bucket* bucket)
    {
        const int32_t index = splitIndex (bucket->items);
        if (index < 0)
            return;
        Bucket* fresh = new Bucket();
        {
            EventLock::Scoped holdOld (bucket->items.arrayLock());
            EventLock::Scoped holdNew (fresh->items.arrayLock());
            PointerArray& from = bucket->items.slotsUnlocked();
            PointerArray& to = fresh->items.slotsUnlocked();
            const int32_t n = from.size();
            fresh->key = static_cast<V*> (from[index])->name;
            to.ensureCapacity (n - index);
            for (int32_t i = index; i < n; ++i)
                to.push (from[i]);
            for (int32_t i = n - 1; i >= index; --i)
                from.removeAt (i);
        }
        fresh->previous = bucket;
        fresh->next = bucket->next;
        bucket->next->previous = fresh;
        bucket->next = fresh;
        routes.emplace (fresh->key, fresh);
    }

    // Unlinks and deletes an empty bucket other than the first; under the owner lock.
    void dropBucket (Bucket* bucket)
    {
        bucket->previous->next = bucket->next;
        bucket->next->previous = bucket->previous;
        routes.erase (bucket->key);
        delete bucket;
    }

    void deleteBuckets()
    {
        for (Bucket* bucket = head.next; bucket != nullptr && bucket != &tail;)
        {
            Bucket* following = bucket->next;
            delete bucket;
            bucket = following;
        }
        head.next = &tail;
        tail.previous = &head;
        routes.clear();
    }

    Bucket head;                        // sentinel; head.next is the first bucket
    Bucket tail;                        // sentinel; tail.previous is the last bucket
    std::map<Text, Bucket*> routes; // bucket key -> bucket; under the owner lock
    EventLock ownerLock;                // held by every operation, briefly
    std::atomic<int32_t> itemCount {0};
};
