// KernelMixWorker: the thread that runs the kernel writes a real-time
// program tick recorded (KernelWriteBatch), so that a moving kernel costs
// the audio thread only its weights. One batch is in flight at a time: the
// tick posts it, the worker runs it, and the tick that finds it done hands
// its kernels to the players.
//
// Owner: the processing core, which gives its program engine a pointer and
// takes it back (ProgramEngine::setKernelMixWorker) before the worker goes.
// Threads: post, isIdle and postsHeld on the tick's thread [audio] (no lock,
// no wait; the wake-up takes the event's mutex for a moment); awaitIdle and
// the post holds on any other thread, or offline; run on the worker.
#pragma once

#include "foundation/EventLock.h"
#include "foundation/WorkerThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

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

    // [not the audio thread] While a hold lasts, ticks record no new batch
    // (their kernels move only in weights, as while a batch is in flight),
    // so a thread that waits for the worker to be idle is not outrun: only
    // a tick that was already recording when the hold began posts one more.
    // Holds of several threads add up.
    void holdPosts() { postHolds.fetch_add (1); }
    void releasePosts() { postHolds.fetch_sub (1); }
    // [audio] Read by the tick before it records.
    bool postsHeld() const { return postHolds.load() > 0; }

    // Holds the posts for a scope; a null worker holds nothing.
    class PostHold
    {
    public:
        explicit PostHold (KernelMixWorker* worker) : held (worker)
        {
            if (held != nullptr)
                held->holdPosts();
        }
        ~PostHold()
        {
            if (held != nullptr)
                held->releasePosts();
        }
        PostHold (const PostHold&) = delete;
        PostHold& operator= (const PostHold&) = delete;

    private:
        KernelMixWorker* held;
    };

    void requestStop() override;

    // [tests] Runs on the worker before each batch: a test holds a batch
    // there. Set while no batch is posted; empty otherwise.
    void setBatchHook (std::function<void()> hook) { batchHook = std::move (hook); }

private:
    void run() override;

    std::atomic<KernelWriteBatch*> inFlight {nullptr};
    std::atomic<uint64_t> runCount {0};
    std::atomic<int32_t> postHolds {0};
    EventHandle wake {"kernelMixWake"};
    EventHandle done {"kernelMixDone"};
    std::function<void()> batchHook;
};
