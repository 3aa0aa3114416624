// KernelComposer: the input of the partitioned convolver. Every kernel that
// reaches a channel convolver passes through one. Composer i loads kernel
// row i of every stage of its channel. When slots of the rack's SlotTable are
// named for it (first slot r0 >= 0), it first convolves the new kernel with
// the impulse responses published in slots r0..r1 (one FFT convolution of
// all of them) and loads the result; it can compose on its own thread and,
// in the prepared kind, also transform the result into every stage's
// partitions there, so that loading only copies spectra.
//
// Owner: the channel convolver. submit() runs on the audio thread under the
// module lock; the composer thread composes under the composer's own lock
// and loads under the module lock; the two locks are never held together by
// the thread, and holders of the module lock (the audio thread, a reset)
// only try the composer's lock, so that none of them waits for a
// composition.
#pragma once

#include "convolution/partitioned/PartitionStage.h"
#include "convolution/partitioned/FftPlan.h"
#include "foundation/MemoryPool.h"
#include "foundation/WorkerThread.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "foundation/LockedArray.h"

#include <atomic>
#include <cstdint>

class SlotTable;

// Where the composition and the partition transforms run.
enum class ComposerKind : int32_t
{
    inCaller = 0, // composition on the submitting (audio) thread
    onThread = 1, // composition on the composer thread
    preparedOnThread = 2 // composition and partition transforms on the composer thread
};

// One stage of the channel as the composer sees it.
struct StageRegistration
{
    int32_t length = 0; // kernel samples the stage takes: min(n * E, L)
    CountedRef<PartitionStage> stage;
    bool hasPreparedSet = false;
    PreparedKernelSet preparedSet; // spectra made on the composer thread (prepared kind)
    CountedRef<FftPlan> preparedPlan; // the plan of the prepared set
};

class KernelComposer : public WorkerThread
{
public:
    // kernelLength L; moduleLock null for a composer outside a module
    // (never threaded then); index i selects the kernel row and slot channel.
    KernelComposer (const CountedRef<MemoryPool>& pool, SlotTable* slotTable, int32_t kernelLength, EventLock* moduleLock,
        ComposerKind kind, int16_t firstSlot, int16_t lastSlot, int32_t index);
    ~KernelComposer () override;

    // [any] asks the thread to end and wakes it, so that it ends at once.
    void requestStop () override;

    // [control] the channel registers each stage it adds (before audio runs).
    void registerStage (const CountedRef<PartitionStage>& stage, int32_t partitionSize, int32_t endPartition);

    // [audio, module lock] hands over a new kernel of at least L samples
    // (null for silence). Returns false when the kernel could not be taken
    // now (composer busy, a job still pending, or the stages have no free
    // kernel set): the caller keeps its change and submits again on its
    // next call, so a change is never lost; only kernels superseded by a
    // newer one are dropped.
    bool submit (const double* kernel, bool now);

    // [module lock] forgets earlier compositions: the next submit composes
    // in the caller's thread again (channel reset with clear rows). While a
    // composition runs it only leaves a request: the composer thread then
    // drops that composition instead of loading it.
    void forgetComposition ();

    bool composes () const { return composeFlag; }
    bool isThreaded () const { return threadedFlag; }
    bool isPrepared () const { return preparedFlag; }
    bool hasPendingJob () const { return jobPending.load (std::memory_order_acquire); }
    int32_t transformSize () const { return transformSamples; }
    int32_t index () const { return composerIndex; }
    // [tests] the composed kernel's first samples after the last composition.
    const double* composedKernel () const { return bufferB.data (); }

    // The transform size that holds the linear convolution of the kernel
    // with slotCount slot responses of up to L samples each.
    static int64_t transformSizeFor (int32_t kernelLength, int32_t slotCount);
    // Whether the composition of a kernel of that length with the slots
    // first..last of the table fits the largest transform a plan takes.
    static bool fitsTransform (const SlotTable* slotTable, int32_t kernelLength, int16_t firstSlot, int16_t lastSlot);

protected:
    void run () override; // [composer]

private:
    bool load (const double* kernel); // [module lock] false when the gate has no free set
    void storeKernel (const double* kernel); // [composer lock]
    void compose (); // [composer lock] result at the start of buffer B
    void composeAndTransform (); // [composer lock]
    void composeStep (); // [composer lock] compose (and transform when prepared)
    void forgetIfAsked (); // [composer lock]
    static int32_t usableSlotCount (const SlotTable* slotTable, int16_t firstSlot, int16_t lastSlot);

    CountedRef<MemoryPool> pool;
    CountedRef<FftPlan> plan; // size N; composing composers only
    SlotTable* slotTable; // null when none; owned by the rack
    CountedRef<EventHandle> wakeEvent; // manual reset; set by submit, reset by the thread
    LockedArray<StageRegistration> registrations;
    PartitionStage* gateStage = nullptr; // the registered stage with the largest partitions
    EventLock* moduleLock; // the module's; null outside a module
    EventLock composerLock; // guards buffers A and B during a composition
    SampleBuffer bufferA; // one slot response at a time, then its spectrum
    SampleBuffer bufferB; // the kernel, its spectrum, then the composition
    int32_t kernelLength; // L
    int32_t largestPartition = 0; // of the registered stages
    int32_t transformSamples = 0; // N
    int32_t composerIndex; // 0 or 1
    int16_t firstSlot; // r0
    int16_t lastSlot; // r1
    bool composeFlag; // a slot table and r0 >= 0
    bool composedOnce = false; // [composer lock] a composition ran since the last reset
    bool threadedFlag; // composes on the thread
    bool preparedFlag; // transforms on the thread too
    std::atomic<bool> jobPending { false }; // [composer lock] written; a stored kernel awaits the thread
    std::atomic<bool> composedReady { false }; // the pending job's composition is done, its load is due
    std::atomic<bool> forgetRequested { false }; // a reset came while the composer's lock was held
};
