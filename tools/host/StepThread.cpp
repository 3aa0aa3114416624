/*
 * Hands one step at a time to a single worker thread and blocks the caller until it has finished.
 * One condition variable serves both directions: run sets pending and wakes loop, and loop clears
 * it and wakes run. There is one pending slot, so calls to run must not overlap.
 */
#include "tools/host/StepThread.h"

#include "platform/os/OsThread.h"

namespace host
{

StepThread::StepThread()
{
    thread = std::thread ([this] { loop(); });
    std::unique_lock lock (mutex);
    // Once the id is set it never changes, so threadId() can read it without the lock.
    changed.wait (lock, [this] { return id != 0; });
}

StepThread::~StepThread()
{
    {
        std::lock_guard lock (mutex);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

void StepThread::run (const std::function<void()>& step)
{
    std::unique_lock lock (mutex);
    pending = &step;
    failure = nullptr;
    changed.notify_all();
    changed.wait (lock, [this] { return pending == nullptr; });
    if (failure)
        std::rethrow_exception (failure);
}

void StepThread::loop()
{
    std::unique_lock lock (mutex);
    id = os::currentThreadId();
    changed.notify_all();
    while (true)
    {
        changed.wait (lock, [this] { return pending != nullptr || stopping; });
        // Only reached with nothing pending if stopping is set; a step already handed over is run
        // first.
        if (pending == nullptr)
            return;
        const std::function<void()>* step = pending;
        // The step runs unlocked. Its pointer stays valid because run does not return before
        // pending is cleared.
        lock.unlock();
        std::exception_ptr thrown;
        try
        {
            (*step)();
        }
        catch (...)
        {
            thrown = std::current_exception();
        }
        lock.lock();
        failure = thrown;
        pending = nullptr;
        changed.notify_all();
    }
}

} // namespace host
