// ThreadPriority: how a convolver's own threads (stage workers, kernel
// composers) follow the audio thread's scheduling: when the audio thread
// runs with a real-time priority, they ask for the priority just below it;
// otherwise, or when the system refuses, they run at normal priority.
// request() [audio] records the wish; follow() [own thread] applies it when
// it changed. Never an error.
#pragma once

#include "platform/os/OsThread.h"

#include <atomic>

class ThreadPriority
{
public:
    // [audio] the calling thread's priority decides the wish.
    void requestBelowCaller () { requestBelow (os::currentRealtimePriority ()); }
    // [audio] the same for an audio thread priority read already.
    void requestBelow (int audioPriority) { wanted.store (audioPriority > 1 ? audioPriority - 1 : 0, std::memory_order_relaxed); }
    // [own thread] applies a changed wish; a refusal leaves normal scheduling.
    void follow ()
    {
        const int target = wanted.load (std::memory_order_relaxed);
        if (target == applied)
            return;
        applied = target;
        if (!os::setCurrentRealtimePriority (target))
            os::setCurrentRealtimePriority (0);
    }
    int wantedPriority () const { return wanted.load (std::memory_order_relaxed); } // [any]

private:
    std::atomic<int> wanted { 0 };
    int applied = 0; // [own thread]
};
