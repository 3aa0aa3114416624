#include "program/engine/KernelMixWorker.h"

#include "program/elements/KernelWriteBatch.h"

namespace
{
// Posts and stops set the event: the wait only bounds a lost wake, and
// every timed-out wait costs a thread switch.
constexpr uint32_t idleWaitMillis = 60000;
constexpr int workerPriority = 1; // above ordinary threads, like the kernel composer
} // namespace

KernelMixWorker::KernelMixWorker() : WorkerThread ("KernelMixWorker")
{
    resume();
    setPriority (workerPriority);
}

KernelMixWorker::~KernelMixWorker()
{
    stopAndJoin();
}

bool KernelMixWorker::post (KernelWriteBatch& batch)
{
    KernelWriteBatch* none = nullptr;
    if (! inFlight.compare_exchange_strong (none, &batch, std::memory_order_acq_rel))
        return false;
    wake.set();
    return true;
}

void KernelMixWorker::awaitIdle()
{
    for (;;)
    {
        done.reset();
        if (isIdle())
            return;
        done.wait (1);
    }
}

void KernelMixWorker::requestStop()
{
    WorkerThread::requestStop();
    wake.set();
}

// A batch posted before the stop still runs: a waiter never waits for ever.
void KernelMixWorker::run()
{
    for (;;)
    {
        wake.reset();
        if (KernelWriteBatch* batch = inFlight.load (std::memory_order_acquire))
        {
            if (batchHook)
                batchHook();
            batch->run();
            runCount.fetch_add (1, std::memory_order_relaxed);
            inFlight.store (nullptr, std::memory_order_release);
            done.set();
            continue;
        }
        if (isStopping())
            return;
        wake.wait (idleWaitMillis);
    }
}
