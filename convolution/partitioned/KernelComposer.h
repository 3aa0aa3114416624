// KernelComposer: the input of the partitioned convolver. Every kernel that
// reaches a channel convolver passes through one; composer i fills kernel
// row i of every stage of its channel. When slots of the rack's SlotTable are
// named for it (first slot r0 >= 0), it first convolves the new kernel with
// the impulse responses published in slots r0..r1 (one FFT convolution of
// all of them).
// The audio thread only posts a kernel's address (submit). The composer
// thread claims a free kernel set of every stage, copies the stage's range
// of the kernel into it (composing first when slots are named), transforms
// it with no lock held and publishes it with one atomic store per stage;
// each stage takes it at its next block start, and until then the previous
// kernel plays. A stage whose sets are all still held by blocks gets the
// kernel as soon as one is free. Kernels posted while one is being filled
// are skipped, never queued: once the kernel in hand is published, the
// thread takes the newest. Without composition the composer holds no copy
// of the kernel: the claimed sets take it straight from the caller's
// buffer, all of them before any transform (one snapshot, as quick as one
// copy).
// A caller that writes only buffers mayRead denies (the program's vector
// elements mix into spare buffers) is never read while it writes. For a
// caller that mixes each kernel into one buffer on its audio thread between
// calls and posts it in the next call, a read of the buffer may meet the
// mixing of the next kernel. No check of the copy itself can tell a mixing
// that pauses across the read from a finished kernel; the call boundary
// can: a mixing the read met is over by the next audio call's start
// (markCallerSettled) and posted in it. So a copy is published only once an
// audio call has started after the read, and a copy with a post between the
// take and that call start is suspect: it is dropped and the newest kernel
// read again. That second read is published once a call has started after
// it, whatever was posted meanwhile: a caller that posts at every call
// makes every read suspect, and the composer must still progress. A torn
// copy can thus only be heard when two reads in a row each meet a mixing;
// the second one follows soon after the call start that judged the first,
// when the caller has just posted. When composing, the caller's
// buffer is read (and judged) before the composition, which is then never
// thrown away for a newer kernel.
//
// Owner: the channel convolver. submit() and forgetComposition() [audio];
// deliver() and registerStage() [control]; the rest runs on the composer
// thread, which takes no lock but the slots' (for the copy of a slot's
// samples) and the registration list's (held only by set-up otherwise).
#pragma once

#include "convolution/engine/KernelMix.h"
#include "convolution/engine/SlotTable.h"
#include "convolution/partitioned/PartitionStage.h"
#include "convolution/partitioned/FftPlan.h"
#include "convolution/partitioned/ThreadPriority.h"
#include "foundation/MemoryPool.h"
#include "foundation/WorkerThread.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "foundation/LockedArray.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>


// Where the composition runs, as the rows name it. Every kind now composes
// and transforms on the composer thread; the kinds only tell the rows apart.
enum class ComposerKind : int32_t
{
    inCaller = 0,
    onThread = 1,
    preparedOnThread = 2
};

// What a composer waiting for a free kernel set asks of its module: blocks
// under way hold the sets until their products are done, which audio calls
// do; when none come (a paused host), the module finishes those products
// itself.
class HeldSetsReleaser
{
public:
    virtual void finishHeldJobsIfAudioIdle () = 0; // [composer]

protected:
    ~HeldSetsReleaser () = default;
};

// One stage of the channel as the composer sees it.
struct StageRegistration
{
    int32_t length = 0; // kernel samples the stage takes: min(n * E, L)
    CountedRef<PartitionStage> stage;
    bool due = false; // [composer] the newest kernel is still to be published here
    bool claimed = false; // [composer] a set is claimed and filled, to transform and publish
    bool transformed = false; // [composer] the claimed set is transformed
};

class KernelComposer : public WorkerThread
{
public:
    // Longest wait for a new kernel: submits and stops set the event, and
    // every timed-out wait costs a thread switch.
    static constexpr uint32_t idleWaitMillis = 60000;
    static constexpr uint32_t retryWaitMillis = 1; // when every kernel set of a stage is held, and while kernels move
    static constexpr int32_t listenPolls = 100; // polls of retryWaitMillis after the last post before the idle wait
    static constexpr uint32_t shortPollMicros = 250; // while a copy awaits the call that judges it...
    static constexpr int32_t shortPolls = 40; // ...for this many polls, then retryWaitMillis

    // kernelLength L; index i selects the kernel row and slot channel. The
    // thread starts with start(), once the stages are registered. Throws
    // Text for a composition larger than the largest transform (before
    // allocating anything) and the pool's Text when memory runs out.
    KernelComposer (const CountedRef<MemoryPool>& pool, SlotTable* slotTable, int32_t kernelLength, int16_t firstSlot,
        int16_t lastSlot, int32_t index, uint32_t longestIdleWaitMillis = idleWaitMillis);
    ~KernelComposer () override;

    // [any] asks the thread to end and wakes it, so that it ends at once.
    void requestStop () override;

    // [control] the channel registers each stage it adds (before audio runs).
    void registerStage (const CountedRef<PartitionStage>& stage, int32_t partitionSize, int32_t endPartition);
    // [control] starts the thread.
    void start ();
    // [control] the module that frees held kernel sets while its audio is
    // idle (null: none); it must outlive the thread.
    void setHeldSetsReleaser (HeldSetsReleaser* releaser) { heldSetsReleaser.store (releaser, std::memory_order_release); }

    // [audio] posts a new kernel of at least L samples (null for silence);
    // never waits, copies nothing. The buffer is read on the composer thread
    // (when it takes the kernel, and again for a stage whose sets were all
    // held, when one is free); the caller writes it only between its audio
    // calls and posts whatever it wrote in its next call.
    void submit (const double* kernel);
    // [audio] posts a kernel as a mix of sources (see KernelMix); never
    // waits, allocates nothing. The composer keeps the spectra of each
    // source (composed with the slots when composing) once made, so that a
    // new mix of the same sources costs a weighted sum of spectra and no
    // transform; they are made again when a composition slot changes. One
    // thread posts (the audio thread, or the control thread before audio
    // runs).
    void submitMix (const KernelMix& mix);
    // [any] wakes the thread from its wait at once (submit leaves a
    // polling thread to find the post within its poll): for a caller that
    // waits for the publication.
    void wake () { wakeEvent->set (); }
    // [audio] at the start of every audio call, after its submit: every
    // write of the caller to its kernel buffer so far is posted. Copies
    // made before it can be published (see above).
    void markCallerSettled () { settledMarks.fetch_add (1, std::memory_order_acq_rel); }
    // [any] whether the thread may still read the caller's buffer: it is
    // the newest kernel posted (which the thread may take at any time) or
    // the one it took last. A caller that writes only buffers for which
    // this is false never writes a buffer the thread reads, whatever the
    // timing; the two buffers it names leave a third always free.
    bool mayRead (const double* kernel) const
    {
        return kernel != nullptr
            && (requestedKernel.load (std::memory_order_seq_cst) == kernel
                || heldKernel.load (std::memory_order_seq_cst) == kernel);
    }
    // [control] submits and waits until the kernel is published (false
    // after timeoutMillis): the first kernel of a module, before its audio.
    // The caller's buffer must stay unchanged until it returns (the wait
    // marks it settled).
    bool deliver (const double* kernel, uint32_t timeoutMillis = 10000);
    // [control] deliver to several composers at once, each composing on its
    // own thread (a module's two channels): submits to all, then waits for
    // all. delivered[i]: composer i published its kernel within the time.
    // True when all did.
    // With mixes, composer i takes mixes[i] where that is not null (its
    // sources' spectra are made then: a program's responses before audio).
    // whileWaiting runs between the checks (the module makes the kernels
    // published meanwhile current, so that their sets come free).
    static bool deliverAll (KernelComposer* const* composers, const double* const* kernels, bool* delivered, int32_t count,
        uint32_t timeoutMillis = 10000, const KernelMix* const* mixes = nullptr, const std::function<void ()>& whileWaiting = {});

    // [tests] runs on the composer thread whenever it takes a post, before
    // it reads it (null: none); the caller keeps it alive while the thread
    // may run it.
    void setTakeHook (const std::function<void ()>* hook) { takeHook.store (hook, std::memory_order_release); }

    // [audio] a channel reset with clear rows: a kernel posted or being
    // filled is dropped.
    void forgetComposition ();

    // [tests] the thread has come to rest since the caller's last audio
    // call started (markCallerSettled): it has done all it can with what
    // that call posted and waits for the next call (to judge a copy or to
    // free a set) or for a post. A fake audio thread that waits for this
    // after each call gives the thread its most lagging pace, by counting.
    bool restsSinceLastCall () const
    {
        return marksAtRest.load (std::memory_order_acquire) >= settledMarks.load (std::memory_order_acquire);
    }
    // [any] no kernel posted, being filled or waiting for a free set.
    bool isIdle () const { return !requestPending.load (std::memory_order_acquire) && !working.load (std::memory_order_acquire); }
    // [any] the thread reads nothing of the posts up to serial
    // (postedCount) any more: it has taken that post or a newer one (a
    // mix's sources and window are read when it is taken), or rests. The
    // buffers and tables such posts name may then go.
    bool isPastPost (uint64_t serial) const { return takenPosts.load (std::memory_order_acquire) >= serial || isIdle (); }
    int64_t publishedCount () const { return published.load (std::memory_order_acquire); } // [any]
    // [any] kernels posted so far: the serial of the newest post. Kernel
    // sets carry the serial of the post they were filled from
    // (KernelSet::kernelSerial).
    uint64_t postedCount () const { return postCount.load (std::memory_order_acquire); }
    // [any] the time from taking a kernel to its publication (the verdict
    // on the read, composition, copies and transforms; a wait for a free
    // set left out), over every kernel taken so far.
    struct JobTimes
    {
        int64_t jobs = 0;
        int64_t totalMicros = 0;
        int64_t longestMicros = 0;
    };
    JobTimes jobTimes () const;
    // [any] kernel doubles brought to spectra so far (compositions, and the
    // stages' ranges of every kernel or source transformed): how work grows
    // with kernel changes, counted, not timed.
    int64_t transformedDoubles () const { return transformedCount.load (std::memory_order_acquire); }
    // [any] kernels published as weighted sums of kept source spectra.
    int64_t mixedFromSpectra () const { return mixedCount.load (std::memory_order_acquire); }
    ThreadPriority& priority () { return threadPriority; }
    bool composes () const { return composeFlag; }
    int32_t transformSize () const { return transformSamples; }
    int32_t index () const { return composerIndex; }
    // Pool bytes of the composition buffers and plan (none without slots)
    // and of the kept spectra of mix sources.
    int64_t poolBytes () const; // [any]

    // The transform size that holds the linear convolution of the kernel
    // with slotCount slot responses of up to L samples each.
    static int64_t transformSizeFor (int32_t kernelLength, int32_t slotCount);
    // Whether the composition of a kernel of that length with the slots
    // first..last of the table fits the largest transform a plan takes.
    static bool fitsTransform (const SlotTable* slotTable, int32_t kernelLength, int16_t firstSlot, int16_t lastSlot);

protected:
    void run () override; // [composer]

private:
    void storeKernel (const double* kernel); // into the direct buffer
    // The stored kernel composed with the slots; returns where it lies (L
    // samples): directly when the slots' taps fit the direct budget, else
    // by one transform of all of them (its buffers made the first time;
    // may throw the pool's Text).
    const double* compose ();
    static int32_t directTapBudgetFor (int32_t kernelLength, int32_t slotCount, int64_t transformSize);
    void makeTransformBuffers ();
    bool gatherSlotTaps (int64_t& shift, bool& silenced);
    const double* composeDirect (int64_t shift, bool silenced);
    void applyShift (double* b, int64_t n, int64_t shift) const;
    bool copySlotResponse (SlotTable::Slot& slot, double* a, int32_t& value) const; // takes the slot's lock
    // Where the kernel in hand stands after a publishing pass.
    enum class JobState
    {
        done, // published in every stage
        awaitingCall, // copies made, to publish once an audio call has started after the read
        waitingForSets, // published where a set was free; due in stages whose sets are all held
        retake // the copies were suspect and dropped: the newest kernel is read again
    };
    // [composer] without copies in hand, claims a set in every stage the
    // kernel is due in and copies the stage's range into it; then
    // transforms the copies and publishes them once the caller's buffer is
    // settled since it was read.
    JobState publishWhereFree (const double* kernel, uint32_t jobGeneration);
    bool hasCopiesInHand (); // [registrations locked]
    // [registrations locked] true when it read the caller's buffer.
    bool claimAndCopyDueStages (const double* kernel, uint32_t jobGeneration);
    enum class CopyState
    {
        settled, // publishable
        awaitingCall, // no audio call has started since the caller's buffer was read
        superseded // a newer kernel was posted before that call: the copy may be torn
    };
    CopyState copyState ();
    // [composer] after each read of the caller's buffer.
    void noteCallerRead ();
    // [composer] polls until a call has started after the read (or the
    // thread stops, or a reset drops the job: then awaitingCall).
    CopyState awaitCallAfterRead (uint32_t jobGeneration);
    void pauseForCallStart (int32_t polls);
    // [composer] takes the newest posted kernel: kernel becomes what the
    // stages are filled from (when composing, the composition in buffer B;
    // else the caller's buffer; null for silence). When composing, the
    // caller's buffer is read and judged first; false when the job was
    // dropped (a reset, a stop, or a suspect read, retried at once).
    bool takeNewestKernel (const double*& kernel, uint32_t& jobGeneration);
    void noteJobTime ();
    const double* holdRequestedKernel (); // [composer] takes the newest post into heldKernel
    // [composer] a pass begun after `marks` call starts ends at rest.
    void noteRest (uint64_t marks) { marksAtRest.store (marks, std::memory_order_release); }
    uint64_t readMarksAfterCopy (); // settledMarks, read after the copy's reads
    void dropClaimedCopies (); // [registrations locked]
    void markAllDue ();
    static int32_t usableSlotCount (const SlotTable* slotTable, int16_t firstSlot, int16_t lastSlot);

    // The spectra of one source kernel in every stage (composed with the
    // slots when composing), kept for mixing.
    struct SourceSpectra
    {
        const double* source = nullptr;
        uint64_t slotStamp = 0; // the slots' change count it was composed with
        uint64_t mixStamp = 0; // the stamp of the mix that named it (KernelMix::stamp)
        uint64_t lastUse = 0;
        bool filled = false;
        std::vector<CountedRef<KernelSet>> sets; // one per registration (empty for a stage without sets)
    };
    // [composer] the newest mix posted becomes jobMix; its sources' spectra
    // are made where missing or stale. False when nothing can be mixed
    // (silence: the kernel path takes it) or the pool ran out.
    bool takeNewestMix ();
    SourceSpectra* sourceSpectraFor (const double* source, uint64_t slotStamp, const KernelMix& mix, const SourceSpectra* const* inUse,
        int32_t inUseCount);
    void fillSourceSpectra (SourceSpectra& entry, const double* source, uint64_t slotStamp, const KernelMix& mix);
    // The source's L samples with the mix's window applied, in windowBuffer
    // (made the first time; may throw the pool's Text).
    const double* windowedSource (const double* source, const KernelWindow& window);
    void mixSourceSpectra (PartitionStage& stage, int32_t registrationIndex); // into the stage's claimed set
    // [composer, registrations locked] claims, mixes and publishes the
    // due stages one by one (see the definition).
    void mixAndPublishDueStages (uint32_t jobGeneration);
    uint64_t slotStamp () const; // the change counts of the slots r0..r1, summed
    void noteTransformed (int64_t doubles) { transformedCount.fetch_add (doubles, std::memory_order_acq_rel); }

    CountedRef<MemoryPool> pool;
    CountedRef<FftPlan> plan; // size N; composing composers only
    SlotTable* slotTable; // null when none; owned by the rack
    CountedRef<EventHandle> wakeEvent; // manual reset; set by submit, reset by the thread
    const uint32_t idleWait; // longest idle wait, idleWaitMillis unless a test shows that stops wake the thread
    LockedArray<StageRegistration> registrations;
    std::vector<int32_t> shortestFirst; // registration indices by the stage's kernel length; made by registerStage
    SampleBuffer bufferA; // [composer] composing by transform: one slot response at a time, then its spectrum
    SampleBuffer bufferB; // [composer] composing by transform: the kernel's copy, its spectrum, then the composition
    // Composing directly: the kernel's copy and its composition, L + the
    // tap budget samples (made at construction).
    static constexpr int32_t maxDirectTaps = 1024;
    SampleBuffer directBuffer;
    SampleBuffer windowBuffer; // [composer] a windowed mix source, L samples; made by the first windowed mix
    int32_t directTapBudget = 0; // the most slot taps (offsets included) composed directly
    struct TapRange
    {
        int32_t first = 0;
        int32_t count = 0; // 0: the slot adds nothing
    };
    std::vector<double> slotTaps; // [composer] the slots' responses, one after the other
    std::vector<TapRange> slotTapRanges; // [composer] one per usable slot
    int32_t kernelLength; // L
    int32_t transformSamples = 0; // N (composing), else L
    int32_t composerIndex; // 0 or 1
    int16_t firstSlot; // r0
    int16_t lastSlot; // r1
    bool composeFlag; // a slot table and r0 >= 0
    std::atomic<const double*> requestedKernel { nullptr }; // [audio] written before requestPending
    std::atomic<const double*> heldKernel { nullptr }; // [composer] the caller's buffer last taken (see mayRead)
    std::atomic<bool> requestPending { false }; // a kernel was posted and not taken by the thread yet
    std::atomic<uint64_t> postCount { 0 }; // kernels posted so far, raised before requestPending
    std::atomic<uint64_t> takenPosts { 0 }; // [composer] postCount when the post in hand was taken, stored once it was read
    std::atomic<uint64_t> settledMarks { 0 }; // see markCallerSettled
    std::atomic<uint64_t> marksAtRest { 0 }; // see restsSinceLastCall
    uint64_t jobPostCount = 0; // [composer] postCount when the kernel being published was taken
    uint64_t readMarks = 0; // [composer] settledMarks after the last read of the caller's buffer
    bool readSettled = true; // [composer] a call started since that read (or nothing was read)
    bool retryRead = false; // [composer] that read follows a suspect one: no post makes it suspect
    bool nextReadIsRetry = false; // [composer] a suspect copy was dropped; the next read is its retry
    bool retakeNewest = false; // [composer] take the newest kernel even if no post shows yet
    uint64_t jobStartMicros = 0; // [composer] when the kernel in hand was taken (0: timed already)
    std::atomic<int64_t> jobCount { 0 }; // written by the composer, read by benchmarks
    std::atomic<int64_t> jobTotalMicros { 0 };
    std::atomic<int64_t> jobLongestMicros { 0 };
    std::atomic<bool> working { false }; // the thread fills a kernel or waits for a free set
    std::atomic<bool> listening { false }; // the thread polls for posts: submit need not set the event
    std::atomic<HeldSetsReleaser*> heldSetsReleaser { nullptr };
    std::atomic<const std::function<void ()>*> takeHook { nullptr }; // see setTakeHook
    std::atomic<uint32_t> generation { 0 }; // raised by forgetComposition
    std::atomic<int64_t> published { 0 }; // kernels published so far
    ThreadPriority threadPriority { BesideNormalAudio::batch }; // follows the audio thread's
    // Mixes go from the posting thread to the composer through three
    // records: the poster writes its own, then swaps it with the middle one
    // (marked fresh); the composer swaps its own with a fresh middle one.
    KernelMix mixRecords[3];
    int32_t mixWriteIndex = 0; // [poster]
    std::atomic<int32_t> mixMiddle { 1 }; // index, plus mixFreshFlag when posted and not taken
    int32_t mixReadIndex = 2; // [composer]
    static constexpr int32_t mixFreshFlag = 4;
    static const double mixPostMarker; // requestedKernel's value for a mix post
    bool jobIsMix = false; // [composer] the kernel in hand is a mix of kept spectra
    int32_t jobSourceCount = 0; // [composer]
    SourceSpectra* jobSources[KernelMix::maxSources] = {}; // [composer]
    double jobWeights[KernelMix::maxSources] = {}; // [composer]
    SourceSpectra sourceSpectra[KernelMix::maxSources]; // [composer] made on the first mix that needs them
    uint64_t sourceUseClock = 0; // [composer]
    std::atomic<int64_t> transformedCount { 0 };
    std::atomic<int64_t> mixedCount { 0 };
    // Pool bytes the thread took after construction: the transform's
    // buffers and plan, the sources' spectra (never given back before the
    // composer goes).
    std::atomic<int64_t> threadMadeBytes { 0 };
};
