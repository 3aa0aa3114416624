// ThreadPriority: how a convolver's own threads (stage workers, kernel
// composers) follow the audio thread's scheduling: when the audio thread
// runs with a real-time priority, they ask for the priority just below it;
// otherwise, or when the system refuses, they run at normal priority, as
// plain or batch threads (BesideNormalAudio).
// request() [audio] records the wish; follow() [own thread] applies it when
// it changed. Never an error. A thread that makes process calls for the
// audio path while it rests (the loader priming the players before the
// audio path resumes) marks them with OnBehalfOfAudio: they leave the wish
// as the audio thread made it, instead of handing the threads the loader's
// normal priority until the next audio call (the jobs the priming posts
// then ran at normal priority).
#pragma once

#include "platform/os/OsClock.h"
#include "platform/os/OsThread.h"

#include <atomic>
#include <cstdint>
#include <thread>

// How an own thread runs beside an audio thread without real-time
// priority.
enum class BesideNormalAudio : int32_t
{
    normal, // plain normal scheduling
    // Normal scheduling as a batch thread: woken, it does not take the
    // processor from the thread running there. For a thread that wakes
    // often while the audio thread works (a composer polling for posts):
    // at equal standing its wake-ups preempted audio calls, which then
    // waited for its slice.
    batch
};

class ThreadPriority
{
public:
    explicit ThreadPriority (BesideNormalAudio policy = BesideNormalAudio::normal) : besideNormal (policy) {}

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
        if (target > 0 && os::setCurrentRealtimePriority (target))
            return;
        applyBesideNormal ();
    }
    int wantedPriority () const { return wanted.load (std::memory_order_relaxed); } // [any]
    // [own thread] normal scheduling for work that is not the audio path's;
    // the next follow() applies the wish again.
    void leaveRealtime ()
    {
        if (applied == 0)
            return;
        applied = 0;
        applyBesideNormal ();
    }

    // [audio] One turn of a wait for one of these threads: a few yields,
    // then short sleeps (spins counts the turns). A yield hands the
    // processor only to threads of the caller's own priority, so a
    // real-time audio thread that only yielded would keep a lower-priority
    // thread on its processor from finishing what it waits for (until the
    // system's real-time throttling steps in, for tens of milliseconds).
    static void giveWay (int& spins)
    {
        constexpr int yieldsFirst = 16;
        constexpr uint32_t pauseMicros = 20;
        if (spins++ < yieldsFirst)
            std::this_thread::yield ();
        else
            os::sleepMicros (pauseMicros);
    }

    // Marks the calling thread's process calls for the scope (nesting keeps
    // the outer mark).
    class OnBehalfOfAudio
    {
    public:
        OnBehalfOfAudio () : previous (marked) { marked = true; }
        ~OnBehalfOfAudio () { marked = previous; }
        OnBehalfOfAudio (const OnBehalfOfAudio&) = delete;
        OnBehalfOfAudio& operator= (const OnBehalfOfAudio&) = delete;

        static bool isActive () { return marked; }

    private:
        bool previous;
        static inline thread_local bool marked = false;
    };

private:
    void applyBesideNormal ()
    {
        if (besideNormal == BesideNormalAudio::batch)
            os::setCurrentBatchScheduling (true);
        else
            os::setCurrentRealtimePriority (0);
    }

    const BesideNormalAudio besideNormal;
    std::atomic<int> wanted { 0 };
    int applied = -1; // [own thread] -1: nothing applied yet
};
