// SharedObject: the use-counted base of bitmaps and views; Ref<T>: its holder.
// The count lives in the object, so every holder sees one count (the bitmap
// cache clean-up reads it). A new object starts at 0 uses; the first Ref
// takes it and the last Ref to let go destroys it. Objects never handed to a
// Ref (members, stack objects) are simply never counted.
// Threads: copies and releases of Refs to one object may run on any threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace gui
{

class SharedObject
{
public:
    SharedObject() = default;
    SharedObject (const SharedObject&) = delete;
    SharedObject& operator= (const SharedObject&) = delete;
    virtual ~SharedObject() = default;

    void retain() const { uses.fetch_add (1, std::memory_order_relaxed); }
    void release() const
    {
        if (uses.fetch_sub (1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    int32_t useCount() const { return uses.load (std::memory_order_acquire); }

private:
    mutable std::atomic<int32_t> uses {0};
};

template <typename T>
class Ref
{
public:
    Ref() = default;
    Ref (T* object) : pointer (object) // NOLINT: a raw pointer converts, as with the kit's own retain
    {
        if (pointer != nullptr)
            pointer->retain();
    }
    Ref (const Ref& other) : Ref (other.pointer) {}
    Ref (Ref&& other) noexcept : pointer (std::exchange (other.pointer, nullptr)) {}
    template <typename U>
    Ref (const Ref<U>& other) : Ref (other.get())
    {}
    ~Ref() { reset(); }

    Ref& operator= (const Ref& other)
    {
        Ref copy (other);
        std::swap (pointer, copy.pointer);
        return *this;
    }
    Ref& operator= (Ref&& other) noexcept
    {
        if (&other != this)
        {
            reset();
            pointer = std::exchange (other.pointer, nullptr);
        }
        return *this;
    }

    void reset()
    {
        if (T* const old = std::exchange (pointer, nullptr))
            old->release();
    }

    T* get() const { return pointer; }
    T* operator->() const { return pointer; }
    T& operator*() const { return *pointer; }
    explicit operator bool() const { return pointer != nullptr; }
    bool operator== (const Ref& other) const { return pointer == other.pointer; }

private:
    T* pointer = nullptr;
};

template <typename T, typename... Args>
Ref<T> makeRef (Args&&... arguments)
{
    return Ref<T> (new T (std::forward<Args> (arguments)...));
}

} // namespace gui
