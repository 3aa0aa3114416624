// OsThread: a native thread created "suspended", as worker threads expect.
// The thread exists (with its id) from construction; its body starts only at
// resume(). Priorities -2..2 map onto nice-like scheduling hints; a refusal
// (no rights) is ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <pthread.h>

namespace os
{

class OsThread
{
public:
    explicit OsThread (std::function<void()> body);
    ~OsThread(); // resumes (if never resumed) and joins
    OsThread (const OsThread&) = delete;
    OsThread& operator= (const OsThread&) = delete;

    void resume();                // starts the body once; later calls do nothing
    void join();                  // waits for the body to end (resumes first if needed)
    bool isResumed() const { return resumed; }
    bool isJoined() const { return joined; }
    uint32_t threadId() const;    // kernel thread id, valid from construction
    void setPriority (int level); // -2 (lowest) .. 2 (highest)

private:
    static void* entry (void* self);

    std::function<void()> body;
    pthread_t handle {};
    pthread_mutex_t gateMutex;    // guards the start gate and the id
    pthread_cond_t gateCondition;
    bool gateOpen = false;        // set by resume(); the thread waits for it
    bool idKnown = false;         // the thread has published its id
    uint32_t nativeId = 0;
    bool resumed = false;         // [owner] only
    bool joined = false;          // [owner] only
    bool started = false;         // pthread_create succeeded
};

uint32_t currentThreadId();
// Names the calling thread for the system's tools (top, /proc, debuggers):
// its first 15 characters.
void nameCurrentThread (const char* name);
uint32_t currentProcessId();

} // namespace os

namespace os
{

// The calling thread's real-time priority (SCHED_FIFO or SCHED_RR), 0 when
// it runs under normal scheduling.
int currentRealtimePriority();
// Asks SCHED_FIFO at priority (1..99) for the calling thread, or normal
// scheduling for 0. False when the system refuses (no rights): the thread
// then keeps its scheduling.
bool setCurrentRealtimePriority (int priority);
// Normal scheduling for the calling thread, as a batch thread (on: woken, it
// does not preempt the thread running on its processor) or not. False when
// the system refuses.
bool setCurrentBatchScheduling (bool on);

// The processors the calling thread may run on, as a mask of processors 0
// to 63 (bit n: processor n); 0 when it cannot be read.
uint64_t currentThreadAffinity();
// Restricts the calling thread to the processors of mask. False when the
// system refuses (no such processor, an empty mask): the thread keeps its
// processors.
bool setCurrentThreadAffinity (uint64_t mask);
// Gives the rest of the time slice to another thread (Sleep (0)).
void yieldProcessor();

} // namespace os
