// CountedRef: the holder of every shared object. Holders share one heap
// cell {use count, object}; copies raise the count atomically and the holder
// whose release brings it to zero destroys the object (exactly once).
// An empty reference has a cell with no object and is counted like any other.
// Threads: copies and releases of holders of one object may run on any
// threads at once; reading or assigning one holder from two threads is not
// protected (that is the business of the owner's lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

inline int64_t atomicIncrement (std::atomic<int64_t>& counter) { return counter.fetch_add (1, std::memory_order_acq_rel) + 1; }
inline int64_t atomicDecrement (std::atomic<int64_t>& counter) { return counter.fetch_sub (1, std::memory_order_acq_rel) - 1; }

template <typename T>
class CountedRef
{
public:
    // A new empty reference: its own cell, count 1, no object.
    CountedRef() : cell (new Cell {1, nullptr}) {}
    // Takes ownership of object (may be null for an empty reference).
    explicit CountedRef (T* object) : cell (new Cell {1, object}) {}
    CountedRef (const CountedRef& other) : cell (other.cell)
    {
        if (cell != nullptr)
            atomicIncrement (cell->count);
    }
    // A moved-from holder has no cell; it must be reset or assigned before use.
    CountedRef (CountedRef&& other) noexcept : cell (std::exchange (other.cell, nullptr)) {}
    ~CountedRef() { release(); }

    CountedRef& operator= (const CountedRef& other) { return assign (other); }
    CountedRef& operator= (CountedRef&& other) noexcept
    {
        if (&other != this)
        {
            release();
            cell = std::exchange (other.cell, nullptr);
        }
        return *this;
    }

    // Takes the other holder's cell (releasing our own first); assigning a
    // holder to itself, or a holder of the same cell, changes nothing.
    CountedRef& assign (const CountedRef& other)
    {
        if (&other == this || other.cell == cell)
            return *this;
        Cell* const taken = other.cell;
        if (taken != nullptr)
            atomicIncrement (taken->count);
        release();
        cell = taken;
        return *this;
    }

    // Drops the object (destroying it when this was the last holder) and
    // leaves a usable empty reference.
    void reset()
    {
        release();
        cell = new Cell {1, nullptr};
    }

    // Releases this holder; returns the count left (0 when it destroyed).
    int64_t release()
    {
        Cell* const released = std::exchange (cell, nullptr);
        if (released == nullptr)
            return 0;
        const int64_t remaining = atomicDecrement (released->count);
        if (remaining == 0)
        {
            delete released->object;
            delete released;
        }
        return remaining;
    }

    T* get() const { return cell != nullptr ? cell->object : nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool isEmpty() const { return get() == nullptr; }
    bool sharesCellWith (const CountedRef& other) const { return cell == other.cell; }
    int64_t useCount() const { return cell != nullptr ? cell->count.load (std::memory_order_acquire) : 0; }

private:
    struct Cell
    {
        std::atomic<int64_t> count;
        T* object;
    };
    Cell* cell;
};

template <typename T>
CountedRef<T> makeEmptyCountedRef()
{
    return CountedRef<T>();
}

template <typename T>
CountedRef<T> makeCountedRef (T* object)
{
    return CountedRef<T> (object);
}

template <typename T, typename... Args>
CountedRef<T> makeCounted (Args&&... arguments)
{
    return CountedRef<T> (new T (std::forward<Args> (arguments)...));
}
