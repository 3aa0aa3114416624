// ShellUseGate: keeps the calls that may arrive on the host's audio thread
// (process, events, parameters) and the message port's handlers out of the
// effect's members while an attach tears the instance down and sets it up
// again. A call enters (raising the count of calls in flight) unless the
// gate is closed; closing waits until no call is in flight. Calls that find
// the gate closed give their neutral answer (process calls write zeros).
// Threads: enter and leave [any], never waiting; close and open [host],
// one closer at a time (the effect's shellLock).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

class ShellUseGate
{
public:
    // True when the call may use the instance; then leave() must follow.
    bool enter()
    {
        inFlight.fetch_add (1, std::memory_order_seq_cst);
        if (! closed.load (std::memory_order_seq_cst))
            return true;
        inFlight.fetch_sub (1, std::memory_order_release);
        return false;
    }
    void leave() { inFlight.fetch_sub (1, std::memory_order_release); }

    void close()
    {
        closed.store (true, std::memory_order_seq_cst);
        while (inFlight.load (std::memory_order_acquire) != 0)
            std::this_thread::yield();
    }
    void open() { closed.store (false, std::memory_order_release); }

    // One call's use, for the length of a scope.
    class Use
    {
    public:
        explicit Use (ShellUseGate& gate) : gate (gate), entered (gate.enter()) {}
        ~Use()
        {
            if (entered)
                gate.leave();
        }
        Use (const Use&) = delete;
        Use& operator= (const Use&) = delete;
        explicit operator bool() const { return entered; }

    private:
        ShellUseGate& gate;
        const bool entered;
    };

private:
    std::atomic<bool> closed {false};
    std::atomic<int32_t> inFlight {0};
};
