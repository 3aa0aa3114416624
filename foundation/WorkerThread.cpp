/*
 * Runs a derived class's run() on its own thread and averages the time that work takes. The thread
 * enters through threadBody(), which calls run() and turns the exceptions it catches into a log
 * line. Stopping sets a flag and then joins, so run() must poll that flag. Each accumulator guards
 * its sums with its own lock, and start() must come before stop().
 */
#include "foundation/WorkerThread.h"

#include "foundation/DebugLog.h"
#include "platform/dsp/DspMemory.h"
#include "platform/os/OsClock.h"
#include "platform/os/OsThread.h"

#include <exception>
#include <new>

WorkerThread::WorkerThread (const char* nameText) : threadName (nameText), thread ([this] { threadBody(); })
{
}

// The derived part is already gone here, so requestStop() resolves to the base version and cannot
// wake a derived wait.
WorkerThread::~WorkerThread()
{
    stopAndJoin();
}

void WorkerThread::resume()
{
    thread.resume();
}

void WorkerThread::stopAndJoin()
{
    requestStop(); // a derived thread's own also wakes it from its wait
    thread.join();
}

void WorkerThread::setPriority (int level)
{
    thread.setPriority (level);
}

void WorkerThread::threadBody()
{
    dsp::ScopedNoDenormals noDenormals;
    os::nameCurrentThread (threadName.text ());
    // bad_alloc is itself a std::exception, so its handler must stand before the general one.
    try
    {
        run();
        return;
    }
    catch (const Text& error)
    {
        logError (threadName + " thread died: " + error, 1);
    }
    catch (const std::bad_alloc&)
    {
        logError (threadName + " thread died: out of memory", 1);
    }
    catch (const std::exception& error)
    {
        logError (threadName + " thread died: " + error.what(), 1);
    }
}

TimingAccumulator::TimingAccumulator() : lock (new EventLock ("timingLock"))
{
}

namespace
{
double nowMillis()
{
    return static_cast<double> (os::microsecondClock()) / 1000.0;
}
} // namespace

void TimingAccumulator::start()
{
    EventLock::Scoped hold (*lock);
    startMillis = nowMillis();
}

void TimingAccumulator::stop()
{
    EventLock::Scoped hold (*lock);
    sumMillis += nowMillis() - startMillis;
}

void TimingAccumulator::addWork (int32_t units)
{
    EventLock::Scoped hold (*lock);
    count += units;
}

double TimingAccumulator::readAverage()
{
    EventLock::Scoped hold (*lock);
    // 6 ms over 3 units reads 2.0. startMillis is kept, so an interval still running counts
    // towards the next reading.
    const double average = count > 0 ? sumMillis / count : 0.0;
    sumMillis = 0;
    count = 0;
    return average;
}

void TimingAccumulator::switchTo (TimingAccumulator& other)
{
    stop();
    other.start();
}

uint64_t readTimeStamp()
{
    return os::readTimeStamp();
}

bool hasSse2()
{
    return os::cpuHasSse2();
}
