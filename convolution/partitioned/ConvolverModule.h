// ConvolverModule: the stereo partitioned convolver behind engine variant
// rows 18 to 25. Two channel convolvers (the second with the first as
// partner, so that both share their kernel tables) and one module lock that
// serialises audio processing, resets and
// the stage threads' jobs.
//
// Threads: create/release on the processing core's control or worker
// thread; process() on the thread that runs the program tick [audio], which
// holds the module lock for the whole call; reset() takes the lock; start
// and stop take none. The engine player reaches the module through the row
// callbacks at the end of this header.
#pragma once

#include "convolution/engine/EngineVariant.h"
#include "convolution/partitioned/ChannelConvolver.h"
#include "convolution/partitioned/KernelComposer.h"
#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "foundation/MemoryPool.h"

#include <atomic>
#include <cstdint>

class SlotTable;

// The three constants by which rows 18 to 25 differ.
struct ConvolverRowConstants
{
    ComposerKind kind;
    bool zeroLatency;
    StageThreadMode threadMode;
};

// The module's configuration, from the player's records.
struct ConvolverModuleSetup
{
    int32_t kernelLength = 0; // L
    int16_t firstSlot = -1; // composition slots r0..r1; r0 < 0: no composition
    int16_t lastSlot = -1;
    int32_t zeroLatencyBlock = 0; // the head's block when zero latency is on
    int32_t samplesPerCall = 0; // the processing size a (the DSP buffer of the plan)
    bool zeroLatencyAllowed = true; // the player's context allows zero latency
    // The second channel's stages complete their blocks where the first
    // channel's do (offline renders: a moving kernel then reaches both
    // channels at the same points); otherwise half a block later where the
    // plan leaves room, so that in real time the two channels' transforms
    // fall in different calls (see ChannelConvolver::staggerBlockPhases).
    bool channelsInStep = false;
    // The longest idle wait of the module's composer and stage threads. Work
    // and stops wake them at once, so it only bounds a lost wake; each
    // timed-out wait costs a thread switch.
    uint32_t threadIdleWaitMillis = KernelComposer::idleWaitMillis;
    // The first kernels, composed and published during create (on the
    // calling thread's watch) so that the first audio call plays them;
    // null: the module plays silence until the first submitted kernel is
    // published. A null right kernel takes the left one.
    const double* firstKernelLeft = nullptr;
    const double* firstKernelRight = nullptr;
};

class ConvolverModule final : private HeldSetsReleaser
{
public:
    static constexpr int firstRow = 18;
    static constexpr int rowCount = 8;
    static ConvolverRowConstants rowConstants (int row); // rows 18..25

    ConvolverModule (const CountedRef<MemoryPool>& pool, SlotTable* slotTable);
    ~ConvolverModule (); // stops every composer and stage thread first
    ConvolverModule (const ConvolverModule&) = delete;
    ConvolverModule& operator= (const ConvolverModule&) = delete;

    // [control] builds both channels. False when the plan is refused (a
    // processing size below 1); pool exhaustion throws Text.
    bool create (const ConvolverModuleSetup& setup, const ConvolverRowConstants& constants);

    // [audio] convolves count samples of both channels. Posts the kernels to
    // the composers first when kernelsChanged is set or kernels are still
    // due (always on the first call); a posted kernel is heard from the
    // first block of each stage that starts after its publication.
    // kernelsChanged may be null; composeNow is not read (every kernel is
    // composed on the composer thread).
    void process (const double* inputLeft, const double* inputRight, double* outputLeft, double* outputRight, int32_t count,
        const double* kernelLeft, const double* kernelRight, uint8_t* kernelsChanged, bool singleKernel, bool composeNow);

    // [audio] the same with each channel's kernel posted as a mix of fixed
    // sources (KernelMix): once each source's spectra exist, a new mix
    // costs a weighted sum of spectra, no transform of a whole kernel. The
    // right mix is not read when singleKernel is set.
    void processMixed (const double* inputLeft, const double* inputRight, double* outputLeft, double* outputRight, int32_t count,
        const KernelMix& mixLeft, const KernelMix& mixRight, uint8_t* kernelsChanged, bool singleKernel);

    // [audio] process () for a player: a channel whose mix (null: none)
    // describes at least its kernel length is posted as that mix, else as
    // its buffer. Null inputs (and outputs) make a call of silence to a
    // module that rests (restsFully): nothing is read or written.
    void processKernelsOrMixes (const double* inputLeft, const double* inputRight, double* outputLeft, double* outputRight,
        int32_t count, const double* kernelLeft, const double* kernelRight, const KernelMix* mixLeft, const KernelMix* mixRight,
        uint8_t* kernelsChanged, bool singleKernel);

    // [control, before any audio call] Whether silent input is skipped (on
    // by default). On, blocks of silence cost no transform and no product
    // (ChannelConvolver::setSilenceSkip), and in real time, while both
    // channels rest (ChannelConvolver::holdsNoSignal), a kernel on the move
    // waits: one changed within four processing sizes of the change before
    // (a modulation's steady stream of kernels) is neither composed nor
    // published until it has stood still that long. A change after a
    // still stretch (a parameter, a program) is composed at once, as
    // without the skip, so that it is in place when sound comes. The first
    // call with sound posts the newest kernel; each stage's block under
    // way, and each block starting before its publication, then takes it
    // once it is published, if it has done no product yet: the sound
    // meets the newest kernel within a composition's time (the products a
    // call must output at once, the zero-latency head's, take the kernel
    // in place), and no call waits. Offline every kernel is composed as it
    // comes: a block under way at the sound's return must play the kernel
    // of its own start, as the render without the skip does, and an
    // offline kernel is a whole buffer the program overwrites (kept only
    // as composed).
    void setSilenceSkip (bool skip);
    bool skipsSilence () const { return silenceSkipped; }

    // [audio] offline rendering (true): the kernels a call posts are
    // published to every stage before the call's samples are processed
    // (the call waits for the composers, at most awaitLimitMillis), so that
    // each stage takes them at its next block start however long the
    // composers take, as if composing took no time: a render is the same
    // on every run. In real time (false, the default) no call waits.
    void setKernelsAwaited (bool awaited) { kernelsAwaited = awaited; }
    static constexpr uint32_t awaitLimitMillis = 10000;
    // [any] awaited calls whose composers did not publish within the
    // limit (their kernels then play once published, as in real time).
    int64_t lateAwaitedDeliveries () const { return lateDeliveries.load (std::memory_order_relaxed); }

    // [the thread of process()] whether a composer may still read the
    // kernel buffer: the newest kernel posted or the one in its hands. The
    // caller mixes its next kernel into a buffer for which this is false.
    bool mayReadKernel (const double* kernel) const;

    // [audio, the thread of process()] Both channels hold no signal
    // (ChannelConvolver::holdsNoSignal): calls of silence output silence.
    bool restsFully () const;

    // [control] whether a stage of the second channel completes its blocks
    // at other points of the stream than the first channel's stage of the
    // same name (see ConvolverModuleSetup::channelsInStep).
    bool channelsStaggered () const;

    // [control] under the module lock: silences both channels; with
    // clearRows also their kernels.
    void reset (bool clearRows);
    // [control] joins a group of modules convolving the same input (mode 0
    // publishes, 1 adds, 2 adds and outputs the group, 3 alone).
    void start (ConvolverModule* partner, ProcessMode mode);
    void stop ();

    // The engine variant callbacks of rows 18 to 25: the player's records
    // carry the module (context.module) between them. createRow (row, ...)
    // is what each row's create callback runs; it reports false when the
    // processing size is refused.
    static bool createRow (int row, VariantSettings& settings, CallContext& context, int32_t samplesPerCall, int32_t* block);
    static ConvolverModuleRows variantRows ();
    // [control] hands the callbacks to the engine variant table; players
    // built afterwards run rows 18 to 25 on this module.
    static void registerVariantRows ();

    // [control] composes and publishes both kernels now and waits for it
    // (at most 10 s); false when a composer did not publish in time. Only
    // while no audio call runs: the kernels play from the next call's first
    // sample, also in the blocks that priming began.
    bool deliverKernels (const double* kernelLeft, const double* kernelRight);
    // The same with the kernels as mixes of fixed sources (see
    // processMixed): the spectra of their sources are made now, so that the
    // audio calls' mixes of them need no transform.
    bool deliverKernelMixes (const KernelMix& mixLeft, const KernelMix& mixRight);
    // [any] block starts at which the audio thread did products a stage
    // worker was late for, over both channels.
    int64_t workerLateCount ();
    // [any] calls in which the audio thread waited for a stage worker's step
    // in flight, and the longest such wait in microseconds, over both
    // channels (benchmarks).
    struct StepWaits
    {
        int64_t count = 0;
        int64_t longestMicros = 0;
    };
    StepWaits workerStepWaits ();
    // [control, tests, benchmark] waits until no posted kernel is still to
    // publish; the caller's kernel buffers must stay unchanged meanwhile
    // (its calling thread makes no audio calls while it waits, so the wait
    // vouches for them, see KernelComposer::markCallerSettled). Only while
    // no audio call runs: kernels published meanwhile become current at
    // once (adoptPublishedKernels), as no block start takes them.
    bool waitForKernels (uint32_t timeoutMillis = 10000);
    // [control] the posts made so far, per channel, and whether both
    // composers are past them (KernelComposer::isPastPost): what those
    // posts name (a mix's window tables) may then go. Takes no lock, so
    // audio calls go on while a caller polls. A kernel held back while the
    // module rests is not a post: it is posted, with the tables of the
    // call that posts it, when sound comes back.
    struct PostMarks
    {
        uint64_t serials[2] = { 0, 0 };
    };
    PostMarks postMarks () const;
    bool composersArePast (const PostMarks& marks) const;
    // [control, benchmark] the pool bytes of both channels by what they
    // hold; its total is what create took from the pool.
    ConvolverMemory memoryUse ();

    ChannelConvolver& channel (int32_t index) { return *channels[static_cast<uint32_t> (index)]; }
    EventLock& lock () { return moduleLock; }
    bool kernelsDue () const { return leftDue || rightDue; }

private:
    void stopAndJoinThreads ();
    // [audio] the module's threads follow the caller's priority; the
    // threads are told only when it changed since the last call.
    void requestThreadPriorities ();
    void releaseChannels (); // threads first, then the second channel, then the first
    // The kernels one call brings: two buffers, or two mixes.
    struct KernelPost
    {
        const double* left = nullptr;
        const double* right = nullptr;
        const KernelMix* mixLeft = nullptr; // taken in place of the buffer where set
        const KernelMix* mixRight = nullptr;
    };
    void processCall (const double* inputLeft, const double* inputRight, double* outputLeft, double* outputRight, int32_t count,
        const KernelPost& kernels, uint8_t* kernelsChanged, bool singleKernel);
    void submitDueKernels (const KernelPost& kernels, bool singleKernel);
    // [audio] The call posts the kernels held back while the module
    // rested: until the composers publish them, the blocks that start
    // take that publication before their first product, as the blocks
    // started while resting do (StageCallNote::kernelHeldBack).
    void noteWakingPosts (bool singleKernel);
    bool awaitsWakingPost (uint32_t ch);

    // [audio] kernels awaited: before a post, every stage makes room for
    // the rows posted; after it, the call waits until both composers rest.
    void makeRoomForPost (bool singleKernel);
    void awaitComposers ();
    bool composersAreIdle (bool settleReads);
    void wakeComposers ();
    bool deliver (const KernelPost& kernels);
    // [composer] after a clear pause of the audio calls, finishes the
    // stages' open products under the module lock, so that the kernel sets
    // they hold come free for the composers.
    void finishHeldJobsIfAudioIdle () override;
    // [control, no audio call running] the kernels published so far are current.
    void adoptPublishedKernels ();
    // The shortest pause taken for idle audio: longer than any host's call
    // interval, and at least four of this module's own.
    static constexpr uint64_t minimumAudioPauseMicros = 100000;

    CountedRef<MemoryPool> pool;
    SlotTable* slotTable; // the rack's; may be null
    EventLock moduleLock { "convolverModuleLock" }; // audio call and stage jobs (composers take none)
    CountedArray<CountedRef<ChannelConvolver>> channels; // 0 left, 1 right
    bool leftDue = true; // [audio] the left kernel still has to be taken
    bool rightDue = true; // [audio] the right kernel still has to be taken
    bool kernelsAwaited = false; // [audio] see setKernelsAwaited
    bool silenceSkipped = true; // see setSilenceSkip
    bool kernelsHeldBack = false; // [audio] the last call held a due kernel back (see setSilenceSkip)
    // [audio] Kernel changes (the changed byte of a call): the samples of
    // the calls since the last one, and between the last two (both capped).
    // A change that follows the one before within the moving window
    // (movingWindowCalls processing sizes) is a kernel on the move.
    static constexpr int64_t kernelChangeCap = int64_t (1) << 40;
    static constexpr int64_t movingWindowCalls = 4;
    static constexpr int32_t minimumMovingWindowCall = 1024;
    int64_t movingWindowSamples = 0;
    int64_t samplesSinceKernelChange = kernelChangeCap;
    int64_t kernelChangeGap = kernelChangeCap;
    // [audio] per channel: the composer's publication count when the call
    // that woke the module posted the kernel it had held back; -1 when
    // none is awaited (awaitsWakingPost).
    int64_t wakingPostPublications[2] = { -1, -1 };
    std::atomic<int64_t> lateDeliveries { 0 }; // [audio] written, [any] read
    int requestedAudioPriority = -1; // [audio] the caller's priority the threads were last told (-1: none yet)
    std::atomic<uint64_t> lastAudioCallMicros { 0 }; // [audio] written at each call's start
    std::atomic<uint64_t> audioCallIntervalMicros { 0 }; // [audio] between the last two calls
};
