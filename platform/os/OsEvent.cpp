/*
 * Builds a manual-reset event from a flag, a mutex and a condition variable. The flag is read and
 * written only under the mutex, and waiters test it in a loop, so a spurious wake-up does no harm.
 * Blocking takes go through one helper that notes what marked audio threads do.
 */
#include "platform/os/OsEvent.h"

#include "platform/os/LockWaits.h"

#include <ctime>

namespace os
{

OsEvent::OsEvent (bool initiallySet, const char* staticName) : name (staticName), signalled (initiallySet)
{
    pthread_mutexattr_t mutexAttributes;
    pthread_mutexattr_init (&mutexAttributes);
    // Where priority inheritance is not supported the mutex stays a plain one.
    if (pthread_mutexattr_setprotocol (&mutexAttributes, PTHREAD_PRIO_INHERIT) != 0
        || pthread_mutex_init (&mutex, &mutexAttributes) != 0)
        pthread_mutex_init (&mutex, nullptr);
    pthread_mutexattr_destroy (&mutexAttributes);
    pthread_condattr_t attributes;
    pthread_condattr_init (&attributes);
    // The deadlines in wait are taken from this clock; with the default one, a change of the
    // system time would stretch or shorten a time-out.
    pthread_condattr_setclock (&attributes, CLOCK_MONOTONIC);
    pthread_cond_init (&condition, &attributes);
    pthread_condattr_destroy (&attributes);
}

void OsEvent::lockMutex()
{
    if (! AudioThreadScope::isActive())
    {
        pthread_mutex_lock (&mutex);
        return;
    }
    // The try tells a free mutex from a held one, so the clock is read only when there is a wait
    // to time.
    if (pthread_mutex_trylock (&mutex) == 0)
    {
        noteLockTake (waitLink, this, name, LockKind::eventMutex);
        return;
    }
    const LockWaitTimer timer;
    pthread_mutex_lock (&mutex);
    timer.taken (this, name, LockKind::eventMutex);
}

OsEvent::~OsEvent()
{
    pthread_cond_destroy (&condition);
    pthread_mutex_destroy (&mutex);
}

void OsEvent::set()
{
    lockMutex();
    signalled = true;
    pthread_cond_broadcast (&condition);
    pthread_mutex_unlock (&mutex);
}

bool OsEvent::trySet()
{
    // Never blocks on the mutex: a false answer leaves the flag as it was, and trying again is up
    // to the caller.
    if (pthread_mutex_trylock (&mutex) != 0)
    {
        noteLockFailedTry (waitLink, this, name, LockKind::eventMutex);
        return false;
    }
    noteLockTake (waitLink, this, name, LockKind::eventMutex);
    signalled = true;
    pthread_cond_broadcast (&condition);
    pthread_mutex_unlock (&mutex);
    return true;
}

void OsEvent::reset()
{
    lockMutex();
    signalled = false;
    pthread_mutex_unlock (&mutex);
}

bool OsEvent::isSet()
{
    lockMutex();
    const bool result = signalled;
    pthread_mutex_unlock (&mutex);
    return result;
}

bool OsEvent::wait (uint32_t timeoutMillis)
{
    timespec deadline {};
    clock_gettime (CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t> (timeoutMillis / 1000);
    deadline.tv_nsec += static_cast<long> (timeoutMillis % 1000) * 1000000L;
    // Carries into the seconds, as tv_nsec must stay below one second. With 1500 ms from 10 s
    // 700000000 ns, the sums are 11 s and 1200000000 ns, which become 12 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    lockMutex();
    int status = 0;
    while (! signalled && status == 0)
        status = pthread_cond_timedwait (&condition, &mutex, &deadline);
    // The flag decides, not the status: a set that arrives just as the time runs out still answers
    // true. A time-out of 0 simply reports the present state.
    const bool result = signalled;
    pthread_mutex_unlock (&mutex);
    return result;
}

void OsEvent::waitForever()
{
    lockMutex();
    while (! signalled)
        pthread_cond_wait (&condition, &mutex);
    pthread_mutex_unlock (&mutex);
}

} // namespace os
