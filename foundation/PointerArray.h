// PointerArray, PointerVector and CountedArray: the plain containers under
// the locked lists and name trees. None of them locks; owners guard them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

// A growable array of untyped pointers, growing in steps of 4 slots. It does
// not own what the slots point to. The reserve remembers the largest
// capacity so that a cleared array grows back in one step. Under
// AddressSanitizer the spare slots (from the count to the capacity) are
// poisoned: a slot is reached only below the count.
class PointerArray
{
public:
    PointerArray() = default;
    ~PointerArray();
    PointerArray (const PointerArray&) = delete;
    PointerArray& operator= (const PointerArray&) = delete;

    int32_t push (void* pointer);                 // appends; returns 1
    int32_t insert (void* pointer, int32_t index); // index < 0 or == count appends; returns 1
    void removeAt (int32_t index);                // out-of-range index: nothing
    void clear();                                 // frees the slots; reserve stays
    void ensureCapacity (int32_t needed);         // the growth rule for needed slots

    int32_t size() const { return count; }
    int32_t capacity() const { return capacitySlots; }
    int32_t reserve() const { return reserveSlots; }
    void* operator[] (int32_t index) const { return items[index]; } // index < size()
    void*& slot (int32_t index) { return items[index]; }               // index < size()

private:
    void markSpareSlots(); // the spare slots poisoned, the used ones not

    int32_t capacitySlots = 0;
    int32_t reserveSlots = 0;
    int32_t count = 0;
    void** items = nullptr;
};

// An array of owned, value-initialised elements grown on demand; never shrinks.
template <typename T>
class PointerVector
{
public:
    PointerVector() = default;
    ~PointerVector() { clear(); }
    PointerVector (const PointerVector&) = delete;
    PointerVector& operator= (const PointerVector&) = delete;

    void ensureSize (int32_t n)
    {
        if (n <= static_cast<int32_t> (count))
            return;
        slots.ensureCapacity (n); // the pushes below cannot fail
        for (int32_t i = static_cast<int32_t> (count); i < n; ++i)
        {
            slots.push (new T());
            count = static_cast<uint32_t> (i + 1);
        }
    }
    void clear()
    {
        for (int32_t i = 0; i < slots.size(); ++i)
            delete static_cast<T*> (slots[i]);
        slots.clear();
        count = 0;
    }
    uint32_t size() const { return count; }
    int32_t capacity() const { return slots.capacity(); } // pointer slots, grown in steps of 4
    T& operator[] (int32_t index) { return *static_cast<T*> (slots[index]); }
    const T& operator[] (int32_t index) const { return *static_cast<T*> (slots[index]); }

private:
    uint32_t count = 0;
    PointerArray slots;
};

// A fixed-size array of default-constructed elements, re-sized as a whole.
// Elements are reached by index below size() without a bound check.
template <typename T>
class CountedArray
{
public:
    CountedArray() = default;
    explicit CountedArray (uint32_t n) { create (n); }
    ~CountedArray() { destroy(); }
    CountedArray (const CountedArray&) = delete;
    CountedArray& operator= (const CountedArray&) = delete;
    CountedArray (CountedArray&& other) noexcept
        : count (std::exchange (other.count, 0u)), elements (std::move (other.elements)) {}
    CountedArray& operator= (CountedArray&& other) noexcept
    {
        count = std::exchange (other.count, 0u);
        elements = std::move (other.elements);
        return *this;
    }

    void create (uint32_t n)
    {
        elements.reset (n > 0 ? new T[n]() : nullptr);
        count = n;
    }
    void resize (uint32_t n)
    {
        destroy();
        if (n > 0)
            create (n);
    }
    void destroy()
    {
        elements.reset();
        count = 0;
    }

    uint32_t size() const { return count; }
    T& operator[] (uint32_t index) { return elements[index]; }
    const T& operator[] (uint32_t index) const { return elements[index]; }
    T* data() { return elements.get(); }
    const T* data() const { return elements.get(); }
    T* begin() { return elements.get(); }
    T* end() { return elements.get() + count; }
    const T* begin() const { return elements.get(); }
    const T* end() const { return elements.get() + count; }

private:
    uint32_t count = 0;
    std::unique_ptr<T[]> elements;
};
