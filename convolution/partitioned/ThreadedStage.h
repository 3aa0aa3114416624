// ThreadedStage: the uniform stage (UniformStage) for the
// largest partitions of a channel, whose partition products run as jobs on
// its own worker thread between the audio thread's process calls. The
// audio thread multiplies only partition 0 of a completed block (when the
// stage starts at partition 0) and posts the rest as a job. At each block
// start it does only the products the coming output needs (partition k of
// a block is output k blocks after the block started) and finishes a job
// only when its input ring entry must take a new block; so the worker has
// up to two groups of blocks to do a job instead of one chunk. Without a
// worker (thread mode 1) the audio thread spreads the jobs over its calls
// as UniformStage does. Jobs run oldest first and every accumulator takes
// its products in block order, so the output is the same as
// UniformStage's, bit for bit.
// Threads: the worker does not take the module lock. The stage's own step
// lock (an atomic flag) guards its jobs, blocks and accumulators. The
// worker holds it only to claim a step (one partition index of the oldest
// job, an input block's forward transform or the output ahead) and to
// hand its result in: the step's products or transform it forms outside
// the lock, in a buffer of its own, from buffers nobody changes while the
// claim stands; the result then takes the place of the accumulator or
// input buffer (an exchange of buffers, no copy). So the audio thread,
// which holds the lock for reset and for the process calls that start or
// complete a block or form the next output ahead, never waits for a step's
// work, only for a claim or hand-in of a few dozen instructions. When it
// takes the lock while a step is claimed, it takes the step over: the
// accumulator the step adds to or transforms (or the input it transforms)
// gives its place to a copy in a spare buffer, the step's kernel sets are
// held against the composer, and the step's work falls to the audio
// thread when due; the worker's result is then dropped. The inputs a
// taken-over step's products read stay in place until the audio thread
// must write them (a new block in their entry, a reset): then the spare
// takes their place, or, when the spare is in use, the audio thread waits
// until the worker is done with them: only for a worker put aside in a
// product step until the step's input entry takes a new block (the job's
// end), counted (waitsForWorkerToLetGo); a second spare for that would
// take a module past four times its kernel spectra with short kernels.
// Optional work (a late job spread over calls, an output formed ahead
// before its deadline) leaves a claimed step to the worker. When the audio
// thread has to do products the worker had not done by their deadline, it
// counts the block start as late (lateBlockStarts).
// Output ahead: once the block being collected has completed and its due
// products are in, the worker also transforms the accumulator the next
// block start outputs back to samples (the same transform, so the same
// bits), so that the start, the call that sets the largest stage's share
// of the audio thread's time, only adds it to the output. A stage from
// partition 2 on has its next output complete a block ahead, so its worker
// transforms it as soon as its due products are in, and the audio thread's
// own step ahead (UniformStage::invertAhead) finds it done. A stage that
// exchanges spectra (or a late worker) leaves that to the start.
// Memory: a threaded stage holds two buffers of 2n doubles besides
// UniformStage's, the worker's result and a spare for a take-over (a
// stage from partition 1 on has one accumulator fewer, which pays for one).
#pragma once

#include "convolution/partitioned/UniformStage.h"
#include "foundation/WorkerThread.h"
#include "convolution/partitioned/ThreadPriority.h"
#include "foundation/EventLock.h"
#include "platform/dsp/DspFft.h"

#include <atomic>
#include <cstdint>

class ThreadedStage : public UniformStage, public WorkerThread
{
public:
    // Longest wait for the job event. Stops and jobs set the event, so the
    // wait only bounds a lost wake; every timed-out wait costs a thread
    // switch (on a virtual machine about 50 us of CPU).
    static constexpr uint32_t jobWaitMillis = 1000;
    static constexpr uint32_t giveWayPauseMicros = 50; // while the audio thread holds or wants the step lock
    static constexpr int32_t partitionsPerStep = 2; // whole jobs: a pair of partitions per hold (pairs keep the bits)

    // As UniformStage; the worker runs only when threaded and moduleLock is
    // given (the stage belongs to a module; the worker never takes that
    // lock. Thread mode 1: never resumed, the audio thread does every job as
    // it falls due).
    ThreadedStage (const CountedRef<MemoryPool>& pool, StageKind kind, int32_t n, int32_t firstPartition, int32_t endPartition,
        StageDirectory* partner, int32_t setsPerRow, int32_t rows, bool threaded,
        EventLock* moduleLock, uint32_t longestJobWaitMillis = jobWaitMillis); // [set-up]
    ~ThreadedStage () override; // stops and joins the worker first
    void requestStop () override; // [any] also wakes the worker from its wait

    using PartitionStage::name; // the stage name ("00004096T"); WorkerThread's is the thread's

    bool isThreaded () const { return threaded; }
    // A reset leaves pending jobs open (their remaining partitions multiply
    // the cleared input).
    bool hasPendingJob () const { return hasOpenJobs (); } // [any]
    // Block starts at which the audio thread did products the worker was
    // late for (0 without a worker). [any]
    int64_t lateBlockStarts () const { return lateStarts.load (std::memory_order_relaxed); }
    // Calls in which the audio thread waited for the worker's step in
    // flight to take the step lock, and the longest wait (microseconds). [any]
    int64_t audioStepWaits () const { return stepWaits.load (std::memory_order_relaxed); }
    int64_t longestAudioStepWaitMicros () const { return longestStepWait.load (std::memory_order_relaxed); }
    // The audio thread's time in those waits and in waits for a taken-over
    // worker to let go (waitsForWorkerToLetGo), microseconds, summed. [any]
    int64_t audioWaitMicros () const { return waitedMicros.load (std::memory_order_relaxed); }
    ThreadPriority& priority () { return workerPriority; }
    // [tests, benchmark] a held worker takes no job: every product falls to
    // the audio thread at its deadline, as with a worker that never runs.
    void holdWorker (bool held) { workerHeld.store (held, std::memory_order_relaxed); }
    // [tests] a worker that has claimed a step stays inside its work (the
    // step lock not held) until let go, as one the system has put aside.
    void holdWorkerInsideStep (bool held) { heldInsideStep.store (held, std::memory_order_release); }
    bool workerWaitsInsideStep () const { return waitsInsideStep.load (std::memory_order_acquire); } // [any]
    // The worker has claimed a step and not handed it in or let go of it. [any]
    bool workerHoldsAStep () const { return stepState.load (std::memory_order_acquire) != StepState::idle; }
    // Worker steps the audio thread took over (it took the step lock while
    // the worker was inside one). [any]
    int64_t stepsTakenOver () const { return takenOver.load (std::memory_order_relaxed); }
    // Times the audio thread had to let a taken-over worker finish reading
    // an input block before writing it (a worker put aside in a product
    // step until the step's job ended). [any]
    int64_t waitsForWorkerToLetGo () const { return waitsForLetGo.load (std::memory_order_relaxed); }

    void process (int32_t row, const double* input, double* output, int32_t count, ProcessMode mode) override; // [audio]
    void reset (bool clearRows) override; // [audio]
    void addPoolBytes (ConvolverMemory& memory) const override;
    int64_t workerJobSteps () const { return workerSteps.load (std::memory_order_relaxed); } // [any]
    // Outputs the worker transformed ahead of their block start. [any]
    int64_t outputsTransformedAhead () const { return outputsAhead.load (std::memory_order_relaxed); }
    bool workerRunsWithoutDenormals () const { return workerDenormalsOff.load (); } // [any] after its first wake

protected:
    void beforeBlockStart (int32_t inputIndex) override;
    void onBlockComplete (int32_t inputIndex) override;
    void afterCall (int32_t samples) override;
    bool spreadsOwnJobs () const override { return !threaded; }
    void run () override; // [worker]

private:
    // A worker step: what it forms and from which buffers (kept as they
    // were at the claim, so that a take-over can replace them in the stage).
    enum class StepKind
    {
        none,
        outputAhead, // the next output back to samples
        inputTransform, // an input block's forward transform
        products // one partition index of the oldest job (JobStepPlan)
    };
    enum class StepState : int32_t
    {
        idle,
        claimed, // the worker forms the step's result
        takenOver // the audio thread took the step over; the worker has not let go yet
    };
    struct WorkerStep
    {
        StepKind kind = StepKind::none;
        int32_t accumulatorIndex = 0; // outputAhead, products: the accumulator ring entry
        InputBlock* input = nullptr; // inputTransform
        const SpectrumBuffer* source = nullptr; // the buffer transformed, or the accumulator added to (null: written)
        dsp::Accumulation accumulation = dsp::Accumulation::firstWrite;
        const double* inputs[stageBlocksPerGroup] = {}; // products: the sources' spectra at the claim
        KernelSet* sets[stageBlocksPerGroup] = {}; // products: the sets those kernels belong to
        JobStepPlan plan;
    };

    bool tryStepLock () { return !stepLocked.exchange (true, std::memory_order_acquire); }
    void unlockStep () { stepLocked.store (false, std::memory_order_release); }
    void lockStepForAudio (); // [audio] waits at most for a claim or hand-in; takes a claimed step over
    // [audio] the step lock for optional work: false also while the worker
    // is inside a step (it is left to finish it).
    bool tryStepLockBesideWorker ();
    void lockStepForWorker (); // [worker] gives way while the audio thread wants the lock
    // [worker, step lock] Claims the next step; false when none is left. A
    // partition index without products is done at once.
    bool claimStep ();
    bool claimProducts ();
    void formStep (); // [worker] no lock: the claimed step's result into workerResult
    void handInStep (); // [worker, step lock] the result takes its place; dropped after a take-over
    void takeOverStep (); // [audio, step lock] see the head comment
    // [audio, step lock] Puts the spare, holding a copy of the slot's buffer
    // when copied, in the slot's place; the buffer waits in retired until
    // the worker lets go.
    void replaceWithSpare (CountedRef<SpectrumBuffer>& slot, bool copied);
    void replaceAccumulator (int32_t index);
    // [audio, step lock] Before the audio thread writes an input block's
    // buffer (a new block in its entry, a reset): one the worker may still
    // read (a step taken over) gives its place to the spare, or without one
    // the worker is let go of it first.
    void freeInputFromWorker (InputBlock& block);
    bool workerReadsInput (const InputBlock& block) const;
    void waitUntilWorkerLetsGo (); // [audio, step lock]
    void letGoOfStep (); // [step lock]
    // [step lock] the next output is complete and still a spectrum, and may
    // be transformed ahead.
    bool outputAwaitsTransform () const;
    // [audio, step lock] at a block start: whether the worker may transform
    // outputs ahead from now on (not while the stage exchanges spectra),
    // and the output it did transform given back as a spectrum when it
    // may not (within rounding: once, when a stage joins a group).
    void settleOutputAhead ();

    std::atomic<bool> stepLocked { false }; // the step lock
    std::atomic<bool> audioWants { false }; // the audio thread waits for or holds the step lock
    std::atomic<int64_t> lateStarts { 0 };
    std::atomic<int64_t> stepWaits { 0 }; // see audioStepWaits
    std::atomic<int64_t> longestStepWait { 0 }; // microseconds
    std::atomic<int64_t> waitedMicros { 0 }; // see audioWaitMicros
    bool holdsStepLock = false; // [audio] during a process call that took it
    bool workerShareDone = false; // the audio thread paced products of the worker's share since the last block start [step lock]
    std::atomic<bool> workerHeld { false };
    ThreadPriority workerPriority;
    CountedRef<EventHandle> jobEvent; // manual reset; set by the audio thread when a job is open
    const uint32_t jobWait; // longest wait for the job event, jobWaitMillis unless a test shows that stops wake the worker
    bool threaded; // the worker runs
    std::atomic<int64_t> workerSteps { 0 }; // job steps the worker ran
    std::atomic<bool> workerDenormalsOff { false }; // FTZ and DAZ seen on the worker
    bool outputAheadAllowed = true; // [step lock] set by the audio thread
    bool betweenBlocksNow = false; // the last call ended a block, the next starts one [step lock]
    std::atomic<int64_t> outputsAhead { 0 };
    WorkerStep step; // [step lock] the claim; its buffers are read by the worker outside the lock
    std::atomic<StepState> stepState { StepState::idle }; // written under the step lock
    CountedRef<SpectrumBuffer> workerResult; // [worker] empty without a worker
    CountedRef<SpectrumBuffer> spare; // [step lock] empty while lent
    CountedRef<SpectrumBuffer> retired; // [step lock] replaced in a take-over, read by the worker until it lets go
    std::atomic<int64_t> waitsForLetGo { 0 };
    std::atomic<bool> stepFormed { false }; // the worker is done with the claimed step's buffers
    std::atomic<int64_t> takenOver { 0 };
    std::atomic<bool> heldInsideStep { false };
    std::atomic<bool> waitsInsideStep { false };
    int64_t workerBufferBytes = 0; // workerResult and the spare, wherever they are now
};
