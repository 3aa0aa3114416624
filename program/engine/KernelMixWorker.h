// KernelMixWorker: the thread that runs the kernel writes a real-time
// program tick recorded (KernelWriteBatch), so that a moving kernel costs
// the audio thread only its weights. One batch is in flight at a time: the
// tick posts it, the worker runs it, and the tick that finds it done hands
// its kernels to the players.
//
// Owner: the processing core, which gives its program engine a pointer and
// takes it back (ProgramEngine::setKernelMixWorker) before the worker goes.
// Threads: post and isIdle on the tick's thread [audio] (no lock, no wait;
// the wake-up takes the event's mutex for a moment); awaitIdle on any other
// thread, or offline; run on the worker.
#pragma once

#include "foundation/EventLock.h"
#include "foundation/WorkerThread.h"

#include <atomic>
#include <cstdint>

class KernelWriteBatch;

class KernelMixWorker : public WorkerThread
{
public:
    KernelMixWorker(); // starts the thread
    ~KernelMixWorker() override;

    // [audio] Hands the batch over; false (nothing posted) while another is in flight.
    bool post (KernelWriteBatch& batch);
    // [audio] No batch in flight: the last one posted is done and its writes are visible.
    bool isIdle() const { return inFlight.load (std::memory_order_acquire) == nullptr; }
    // [not the audio thread in real time] Waits until no batch is in flight.
    void awaitIdle();
    // [any] Batches run so far.
    uint64_t batchesRun() const { return runCount.load (std::memory_order_relaxed); }

    void requestStop() override;

private:
    void run() override;

    std::atomic<KernelWriteBatch*> inFlight {nullptr};
    std::atomic<uint64_t> runCount {0};
    EventHandle wake {"kernelMixWake"};
    EventHandle done {"kernelMixDone"};
};
