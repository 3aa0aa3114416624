// PortEchoes: per control port, the values a UI wrote to the host for the
// effect's own moves (a fader dragged in the panel), oldest first. The host
// hands each value back, to run() as the port's value and, in some hosts,
// to the UI as a port event, often after the panel has moved on: a value
// found here is that echo, taken without setting the effect back to a
// value the drag has left. A value not found here is the host's own move
// (its automation, its controls): what was noted before it is forgotten,
// since the host has replaced the value those writes put in place.
// Threads: one writer (note) and one reader (the rest), lock-free and
// without allocation, so the reader may be the audio thread; the two may be
// one thread. A full port drops the newest note (a host that never hands
// the values back); its value then counts as a move when it comes, which
// is the value the effect already holds.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zorvan_lv2
{

template <size_t PortCount, size_t Depth = 64> class PortEchoes
{
public:
    static_assert (Depth > 0 && (Depth & (Depth - 1)) == 0, "Depth is a power of two");

    // [writer] False when the port is out of range or its notes are full.
    bool note (uint32_t port, float value)
    {
        if (port >= PortCount)
            return false;
        Queue& queue = queues[port];
        const uint32_t head = queue.head.load (std::memory_order_relaxed);
        if (head - queue.tail.load (std::memory_order_acquire) >= Depth)
            return false;
        queue.values[head % Depth] = value;
        queue.head.store (head + 1, std::memory_order_release);
        return true;
    }

    // [reader] True when value was noted for the port: it and every older
    // note are taken (the host passed them on in order).
    bool takeEcho (uint32_t port, float value)
    {
        if (port >= PortCount)
            return false;
        Queue& queue = queues[port];
        const uint32_t head = queue.head.load (std::memory_order_acquire);
        for (uint32_t at = queue.tail.load (std::memory_order_relaxed); at != head; ++at)
            if (queue.values[at % Depth] == value)
            {
                queue.tail.store (at + 1, std::memory_order_release);
                return true;
            }
        return false;
    }

    // [reader] The port holds value already: notes of it at the front can
    // no longer come back as a change.
    void dropLeading (uint32_t port, float value)
    {
        if (port >= PortCount)
            return;
        Queue& queue = queues[port];
        const uint32_t head = queue.head.load (std::memory_order_acquire);
        uint32_t at = queue.tail.load (std::memory_order_relaxed);
        while (at != head && queue.values[at % Depth] == value)
            ++at;
        queue.tail.store (at, std::memory_order_release);
    }

    // [reader] The host moved the port itself: every note so far is stale.
    void forget (uint32_t port)
    {
        if (port >= PortCount)
            return;
        Queue& queue = queues[port];
        queue.tail.store (queue.head.load (std::memory_order_acquire), std::memory_order_release);
    }

    // [reader] Notes waiting for their echo.
    uint32_t pending (uint32_t port) const
    {
        if (port >= PortCount)
            return 0;
        const Queue& queue = queues[port];
        return queue.head.load (std::memory_order_acquire) - queue.tail.load (std::memory_order_relaxed);
    }

private:
    struct Queue
    {
        std::array<float, Depth> values {}; // [writer] at head, [reader] from tail to head
        std::atomic<uint32_t> head { 0 }; // notes written; [writer]
        std::atomic<uint32_t> tail { 0 }; // notes taken or dropped; [reader]
    };
    std::array<Queue, PortCount> queues;
};

} // namespace zorvan_lv2
