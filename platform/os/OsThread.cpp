/*
 * Runs a function on a pthread that is created at once but held at a gate until its owner lets it
 * go. The new thread publishes its kernel id under gateMutex and then waits there; resume opens
 * the gate, and join and the destructor go through resume, so a held thread can always finish. The
 * id and the gate share one condition variable, so both waits loop on their own flag. The free
 * functions that follow adjust scheduling, affinity and name of the calling thread.
 */
#include "platform/os/OsThread.h"

#include <cstring>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace os
{

namespace
{
thread_local uint32_t cachedThreadId = 0; // 0: not asked yet on this thread

// The forking thread goes on in the child under another id.
void forgetThreadIdInForkedChild() { cachedThreadId = 0; }
} // namespace

uint32_t currentThreadId()
{
    // gettid is a system call, and a host asks on every call it logs; a
    // thread keeps its id except in the child of a fork.
    static const bool forkWatched = pthread_atfork (nullptr, nullptr, &forgetThreadIdInForkedChild) == 0;
    (void) forkWatched;
    // Only the first call on a thread, or the first after a fork, reaches the kernel.
    if (cachedThreadId == 0)
        cachedThreadId = static_cast<uint32_t> (syscall (SYS_gettid));
    return cachedThreadId;
}

uint32_t currentProcessId()
{
    return static_cast<uint32_t> (getpid());
}

OsThread::OsThread (std::function<void()> threadBody) : body (std::move (threadBody))
{
    pthread_mutex_init (&gateMutex, nullptr);
    pthread_cond_init (&gateCondition, nullptr);
    // Must come after the mutex and condition are initialised, because the new thread uses both
    // immediately. It also keeps this pointer, so the object must stay at its address.
    started = pthread_create (&handle, nullptr, &OsThread::entry, this) == 0;
}

OsThread::~OsThread()
{
    // The thread may still be using the mutex and condition, so it has to end before they are
    // destroyed. A body never resumed therefore runs here.
    join();
    pthread_cond_destroy (&gateCondition);
    pthread_mutex_destroy (&gateMutex);
}

void* OsThread::entry (void* selfPointer)
{
    auto* self = static_cast<OsThread*> (selfPointer);
    pthread_mutex_lock (&self->gateMutex);
    self->nativeId = currentThreadId();
    self->idKnown = true;
    pthread_cond_broadcast (&self->gateCondition);
    // If resume came first, gateOpen is already true and there is no wait. The loop also absorbs
    // spurious wake-ups.
    while (! self->gateOpen)
        pthread_cond_wait (&self->gateCondition, &self->gateMutex);
    // Released before the body runs, or threadId and resume would block for as long as the body
    // lasts.
    pthread_mutex_unlock (&self->gateMutex);
    if (self->body)
        self->body();
    return nullptr;
}

void OsThread::resume()
{
    if (resumed || joined)
        return;
    resumed = true;
    pthread_mutex_lock (&gateMutex);
    gateOpen = true;
    pthread_cond_broadcast (&gateCondition);
    pthread_mutex_unlock (&gateMutex);
}

void OsThread::join()
{
    if (joined)
        return;
    // Has to precede setting joined: resume returns early on a joined object, the gate would stay
    // shut and pthread_join would wait forever.
    resume();
    joined = true;
    if (started)
        pthread_join (handle, nullptr);
}

uint32_t OsThread::threadId() const
{
    // Without a thread nobody would ever set idKnown, and the wait below would not end.
    if (! started)
        return 0;
    auto* self = const_cast<OsThread*> (this);
    pthread_mutex_lock (&self->gateMutex);
    while (! self->idKnown)
        pthread_cond_wait (&self->gateCondition, &self->gateMutex);
    const uint32_t id = nativeId;
    pthread_mutex_unlock (&self->gateMutex);
    return id;
}

void OsThread::setPriority (int level)
{
    if (! started)
        return;
    // Clamping keeps the nice value, -5 times the level, within -10 to 10: level 7 becomes 2 and
    // asks for -10, level -2 asks for 10.
    if (level < -2)
        level = -2;
    if (level > 2)
        level = 2;
    // Linux threads take a per-thread nice value; raising it above the
    // default needs rights, and a refusal is deliberately ignored.
    const uint32_t id = threadId();
    (void) setpriority (PRIO_PROCESS, static_cast<id_t> (id), -5 * level);
}

} // namespace os

namespace os
{

int currentRealtimePriority()
{
    int policy = SCHED_OTHER;
    sched_param parameters {};
    if (pthread_getschedparam (pthread_self(), &policy, &parameters) != 0)
        return 0;
    return policy == SCHED_FIFO || policy == SCHED_RR ? parameters.sched_priority : 0;
}

bool setCurrentRealtimePriority (int priority)
{
    sched_param parameters {};
    // Normal scheduling on Linux accepts no priority but 0, so a negative request is turned into 0
    // along with the policy.
    parameters.sched_priority = priority > 0 ? priority : 0;
    return pthread_setschedparam (pthread_self(), priority > 0 ? SCHED_FIFO : SCHED_OTHER, &parameters) == 0;
}

bool setCurrentBatchScheduling (bool on)
{
    // Left at priority 0, which both policies used here require. Either choice also ends a
    // real-time policy the thread had.
    sched_param parameters {};
    return pthread_setschedparam (pthread_self(), on ? SCHED_BATCH : SCHED_OTHER, &parameters) == 0;
}

uint64_t currentThreadAffinity()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    if (pthread_getaffinity_np (pthread_self(), sizeof (set), &set) != 0)
        return 0;
    uint64_t mask = 0;
    // Processors from 64 up do not fit the mask and are left out; processors 0 and 2 alone give 5.
    for (int processor = 0; processor < 64; ++processor)
        if (CPU_ISSET (processor, &set))
            mask |= uint64_t {1} << processor;
    return mask;
}

bool setCurrentThreadAffinity (uint64_t mask)
{
    if (mask == 0)
        return false;
    cpu_set_t set;
    CPU_ZERO (&set);
    for (int processor = 0; processor < 64; ++processor)
        if ((mask >> processor) & 1u)
            CPU_SET (processor, &set);
    return pthread_setaffinity_np (pthread_self(), sizeof (set), &set) == 0;
}

void yieldProcessor()
{
    sched_yield();
}

void nameCurrentThread (const char* name)
{
    // Linux refuses names longer than 15 characters plus terminator. At most 15 are copied, so the
    // zeroed last byte always ends the name.
    char shortName[16] {};
    std::strncpy (shortName, name != nullptr ? name : "", sizeof shortName - 1);
    pthread_setname_np (pthread_self (), shortName);
}

} // namespace os

