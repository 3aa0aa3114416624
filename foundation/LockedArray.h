// LockedArray, SortedNameList and NamedRefList: the lists that several
// threads touch. Each operation takes the list's lock for its own access
// only; a sequence of operations is not atomic (owners that need that
// serialise under a lock of their own). Elements are owned by the list.
#pragma once

#include "foundation/Text.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "foundation/PointerArray.h"

#include <cstdint>

// Element records of the system's lists and trees.
struct NamedPointer
{
    Text name;
    void* pointer = nullptr; // not owned
};

struct NamedText
{
    Text name;
    Text text;
};

struct StringPair
{
    Text first;
    Text second;
    int64_t value = 0;
};

struct NamedItem
{
    Text name;
    int64_t number = 0;
    Text text;
};

template <typename T>
struct NamedRef
{
    Text name;
    CountedRef<T> reference;
};

template <typename T>
class LockedArray
{
public:
    LockedArray() = default;
    ~LockedArray() { clear(); }
    LockedArray (const LockedArray&) = delete;
    LockedArray& operator= (const LockedArray&) = delete;

    // The element at index, or null when the index is outside [0, count).
    T* at (int32_t index)
    {
        EventLock::Scoped hold (lock);
        return (index >= 0 && index < slots.size()) ? static_cast<T*> (slots[index]) : nullptr;
    }

    // A new default element inserted at index (appended when the index is
    // negative or not below the count).
    T* insertNew (int32_t index)
    {
        T* element = new T();
        EventLock::Scoped hold (lock);
        try
        {
            if (index >= 0 && index < slots.size())
                slots.insert (element, index);
            else
                slots.push (element);
        }
        catch (...)
        {
            delete element;
            throw;
        }
        return element;
    }

    T* addNew() { return insertNew (-1); }

    // Takes ownership of an element made by the caller and appends it.
    T* append (T* element)
    {
        EventLock::Scoped hold (lock);
        slots.push (element);
        return element;
    }

    bool removeAt (int32_t index)
    {
        T* removed = nullptr;
        {
            EventLock::Scoped hold (lock);
            if (index < 0 || index >= slots.size())
                return false;
            removed = static_cast<T*> (slots[index]);
            slots.removeAt (index);
        }
        delete removed;
        return true;
    }

    void clear()
    {
        EventLock::Scoped hold (lock);
        for (int32_t i = 0; i < slots.size(); ++i)
            delete static_cast<T*> (slots[i]);
        slots.clear();
    }

    int32_t count() const { return slots.size(); } // a snapshot; may change at once
    EventLock& arrayLock() { return lock; }
    // Direct slot access for holders of arrayLock().
    PointerArray& slotsUnlocked() { return slots; }
    T* atUnlocked (int32_t index) { return static_cast<T*> (slots[index]); }

private:
    PointerArray slots;
    EventLock lock;
};

// A locked array kept in ascending name order (the byte order of Text);
// equal names keep their insertion order. T has a Text member `name`.
template <typename T>
class SortedNameList : public LockedArray<T>
{
public:
    // Index of the first element whose name is greater than key (the count
    // when none); -1 for an empty list. comparison receives the sign of the
    // last comparison of the key with a probed name (0: the element just
    // below the result has the key as its name).
    int32_t findWithOrder (const Text& key, int* comparison)
    {
        int lastComparison = 1;
        int32_t high = this->count();
        int32_t low = 0;
        if (high < 1)
        {
            if (comparison != nullptr)
                *comparison = lastComparison;
            return -1;
        }
        for (;;)
        {
            const int32_t middle = (low + high) / 2;
            {
                // Compared in place under the lock: a copy of each probed
                // name cost more than the comparison (store lookups run
                // for every read of a file).
                EventLock::Scoped hold (this->arrayLock());
                if (middle >= this->slotsUnlocked().size())
                {
                    if (comparison != nullptr)
                        *comparison = 1;
                    return -1; // the list shrank under us
                }
                lastComparison = Text::compare (key.text(), this->atUnlocked (middle)->name.text());
            }
            const bool keyIsLess = lastComparison < 0;
            if (keyIsLess)
                high = middle;
            else
                low = middle;
            if (high == low || (high == low + 1 && ! keyIsLess))
            {
                if (comparison != nullptr)
                    *comparison = lastComparison;
                return high == low ? middle : middle + 1;
            }
        }
    }

    int32_t upperBound (const Text& key) { return findWithOrder (key, nullptr); }

    // A new element named key, after every element of an equal name.
    T* insertSorted (const Text& key)
    {
        T* element = this->insertNew (upperBound (key));
        element->name = key;
        return element;
    }

    // The last element named key, or null.
    T* findByName (const Text& key)
    {
        const int32_t index = upperBound (key) - 1;
        EventLock::Scoped hold (this->arrayLock());
        if (index < 0 || index >= this->slotsUnlocked().size())
            return nullptr;
        T* element = this->atUnlocked (index);
        return element->name == key ? element : nullptr;
    }

    // Removes (and destroys) the last element named key.
    bool removeByName (const Text& key)
    {
        const int32_t index = upperBound (key) - 1;
        {
            EventLock::Scoped hold (this->arrayLock());
            if (index < 0 || index >= this->slotsUnlocked().size() || ! (this->atUnlocked (index)->name == key))
                return false;
        }
        return this->removeAt (index);
    }
};

// A sorted name list of {name, counted reference}.
template <typename T>
using NamedRefList = SortedNameList<NamedRef<T>>;
