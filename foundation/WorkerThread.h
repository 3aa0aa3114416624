// WorkerThread: the base of every worker thread. The thread is created
// suspended with the object; the derived constructor resumes it when it is
// to run. run() polls isStopping(). Derived destructors call stopAndJoin()
// first, so that the thread ends before their members go; the base
// destructor then only closes (and lets a never-resumed thread run once
// with the stop flag set). Also the TimingAccumulator and the processor
// primitives used to qualify and benchmark kernels.
#pragma once

#include "foundation/Text.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "platform/os/OsThread.h"

#include <atomic>
#include <cstdint>

class WorkerThread
{
public:
    explicit WorkerThread (const char* threadName = "WorkerThread");
    virtual ~WorkerThread();
    WorkerThread (const WorkerThread&) = delete;
    WorkerThread& operator= (const WorkerThread&) = delete;

    virtual void requestStop() { stopFlag.store (true, std::memory_order_release); } // [any]
    void resume();                    // [owner] starts run() once
    void stopAndJoin();               // [owner] stop, resume if needed, wait; idempotent
    void setPriority (int level);     // [owner] -2..2; refusal ignored

    bool isStopping() const { return stopFlag.load (std::memory_order_acquire); }
    bool isSuspended() const { return ! thread.isResumed(); }
    bool isJoined() const { return thread.isJoined(); }
    uint32_t threadId() const { return thread.threadId(); }
    const Text& name() const { return threadName; }

protected:
    virtual void run() {} // [worker] the body; loops until isStopping()

private:
    void threadBody();    // [worker] run() inside the error and denormal guards

    std::atomic<bool> stopFlag {false};
    Text threadName;  // for the "died" log line
    os::OsThread thread;  // created suspended; last member so it starts with the rest built
};

// Milliseconds spent per unit of work, averaged between two readings.
class TimingAccumulator
{
public:
    TimingAccumulator();
    void start();                   // [any]
    void stop();                    // [any]
    void addWork (int32_t units);   // [any]
    double readAverage();           // [any] sum / count (0 when no work), then resets
    // Moves the clock from this accumulator to other (and back with the
    // reverse call): time inside a kernel call goes to other only.
    void switchTo (TimingAccumulator& other);

private:
    double startMillis = 0;
    double sumMillis = 0;
    int32_t count = 0;
    CountedRef<EventLock> lock;
};

uint64_t readTimeStamp();
bool hasSse2();
