// OsEvent: a manual-reset event. set() wakes every waiter and stays set
// until reset(); waits time out on the monotonic clock. Its mutex inherits
// priority: a host's real-time audio thread that waits on an event (every
// contended lock does) is never kept out by an ordinary thread preempted
// while it sets or resets the event. An audio thread's takes of that mutex
// and its waits for it are noted under the event's name (LockWaits.h).
#pragma once

#include "platform/os/LockWaits.h"

#include <cstdint>
#include <pthread.h>

namespace os
{

class OsEvent
{
public:
    // staticName: a text that lives as long as the process (the owner's
    // lock name), or null.
    explicit OsEvent (bool initiallySet = false, const char* staticName = nullptr);
    ~OsEvent();
    OsEvent (const OsEvent&) = delete;
    OsEvent& operator= (const OsEvent&) = delete;

    void set();                             // [any]
    bool trySet();                          // [any] false, and nothing set, while another thread holds the mutex
    void reset();                           // [any]
    bool isSet();                           // [any]
    bool wait (uint32_t timeoutMillis);     // [any] true when set within the time-out
    void waitForever();                     // [any]

private:
    void lockMutex();

    const char* const name;
    LockWaitLink waitLink; // the mutex's entry of the lock figures
    pthread_mutex_t mutex;
    pthread_cond_t condition; // uses CLOCK_MONOTONIC
    bool signalled;
};

} // namespace os
