// The kernel composer's thread filling a stage's kernel sets; this
// executable also runs under ThreadSanitizer.
#include "convolution/partitioned/KernelComposer.h"
#include "tests/convolution/partitioned/StageTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <sched.h>
#include <utility>

#include <chrono>
#include <cstring>
#include <limits>
#include <functional>
#include <thread>
#include <vector>

using namespace stage_test;

namespace threaded_kernel_composer_test
{

// The convolution tests' support has a randomSignal with the other argument
// order; a unity build may see both.
using stage_test::randomSignal;

bool waitUntilWithin (int millis, const std::function<bool ()>& condition)
{
    for (int i = 0; i < millis; ++i)
    {
        if (condition ())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}

bool waitUntil (const std::function<bool ()>& condition) { return waitUntilWithin (5000, condition); }

// A stage of 12 partitions of 64 with its running composer, both of whose
// kernel sets are held: block 0 parked with the first delivered kernel,
// block 1 started with the second; half of block 1 is in.
struct StageWithBothSetsHeld
{
    static constexpr int32_t n = 64, partitions = 12, length = n * partitions - 5; // 11 partitions past 0: blocks in pairs

    StageWithBothSetsHeld (uint32_t firstKernelSeed, uint32_t secondKernelSeed, uint32_t inputSeed)
        : input (randomSignal (inputSeed, 4 * n))
        , output (input.size (), 0.0)
    {
        stage->setInputLength (n);
        composer.registerStage (stageReference, n, partitions);
        composer.start ();
        callerBuffer = randomSignal (firstKernelSeed, length);
        delivered = composer.deliver (callerBuffer.data ());
        stage->process (0, input.data (), output.data (), n, ProcessMode::outputOwn);
        callerBuffer = randomSignal (secondKernelSeed, length);
        delivered = composer.deliver (callerBuffer.data ()) && delivered;
        stage->process (0, input.data () + n, output.data () + n, n / 2, ProcessMode::outputOwn);
    }
    ~StageWithBothSetsHeld ()
    {
        composer.requestStop ();
        composer.stopAndJoin ();
    }
    // The rest of block 1: the pair is done and a set comes free.
    void finishTheHeldBlocks ()
    {
        stage->process (0, input.data () + n + n / 2, output.data () + n + n / 2, n / 2, ProcessMode::outputOwn);
    }
    KernelRow& row () const { return *stage->kernelTable ()->row (0); }
    // The published set equals, bit for bit, a stage loaded with kernel directly.
    void expectPublished (const std::vector<double>& kernel) const
    {
        UniformStage reference (pool, StageKind::uniform, n, 0, partitions, nullptr, 2, 2);
        ASSERT_TRUE (reference.loadKernelRow (0, kernel.data (), length));
        const KernelSet& published = *row ().newest ();
        const KernelSet& expected = *reference.kernelTable ()->row (0)->newest ();
        for (int32_t k = 0; k < partitions; ++k)
            ASSERT_EQ (std::memcmp (published.partition (k).data (), expected.partition (k).data (), 2 * n * sizeof (double)), 0)
                << "partition " << k;
    }

    CountedRef<MemoryPool> pool { new MemoryPool () };
    UniformStage* stage { new UniformStage (pool, StageKind::uniform, n, 0, partitions, nullptr, 2, 2) };
    CountedRef<PartitionStage> stageReference { stage };
    KernelComposer composer { pool, nullptr, length, -1, -1, 0 };
    std::vector<double> callerBuffer;
    std::vector<double> input, output;
    bool delivered = false;
};

// A stage whose two kernel sets are both held (a parked block keeps the old
// one, the current one is marked) cannot take a new kernel; the composer
// holds no copy of it and reads the caller's buffer again once a set is
// free. The stage then holds exactly the posted kernel, partition for
// partition and bit for bit, as a stage loaded with it directly; a kernel
// with a NaN (which equals nothing, itself included) gets there too.
TEST (KernelComposer, AStageWhoseSetsAreHeldGetsThePostedKernelOnceASetIsFree)
{
    std::vector<double> withNan = randomSignal (15, StageWithBothSetsHeld::length);
    withNan[700] = std::numeric_limits<double>::quiet_NaN ();
    for (const std::vector<double>& posted : { randomSignal (13, StageWithBothSetsHeld::length), withNan })
    {
        StageWithBothSetsHeld held (11, 12, 14);
        ASSERT_TRUE (held.delivered);
        ASSERT_EQ (held.row ().freeCount (), 0);

        held.callerBuffer = posted;
        held.composer.submit (held.callerBuffer.data ());
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        EXPECT_FALSE (held.composer.isIdle ()); // waiting for a free set
        EXPECT_FALSE (held.row ().hasPublished ());
        held.finishTheHeldBlocks ();
        ASSERT_TRUE (waitUntil (
            [&]
            {
                held.composer.markCallerSettled (); // the audio calls that follow
                return held.composer.isIdle ();
            }));
        ASSERT_TRUE (held.row ().hasPublished ());
        held.expectPublished (posted);
    }
}

// The caller mixes its next kernel into the buffer it posted before, on
// its audio thread between calls, and posts it in the next call. A stage
// that waited for a free set reads that buffer again; when the mixing
// pauses across that read (and any read after it), the copy is torn: part
// of the posted kernel, part of the next. It must never be published: the
// copy waits for the next audio call's start, by which the mixing is over
// and posted, so the torn copy is dropped and the next kernel published.
TEST (KernelComposer, AKernelTornByTheCallersNextMixIsNeverPublished)
{
    StageWithBothSetsHeld held (21, 23, 22);
    ASSERT_TRUE (held.delivered);
    ASSERT_EQ (held.row ().freeCount (), 0);

    held.callerBuffer = randomSignal (24, StageWithBothSetsHeld::length);
    held.composer.submit (held.callerBuffer.data ()); // an audio call posts it; every set is held
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    ASSERT_FALSE (held.row ().hasPublished ());
    const std::vector<double> next = randomSignal (25, StageWithBothSetsHeld::length);
    const int32_t mixedSoFar = StageWithBothSetsHeld::length / 2; // the caller's mixing of the next kernel pauses here
    std::memcpy (held.callerBuffer.data (), next.data (), mixedSoFar * sizeof (double));
    held.finishTheHeldBlocks (); // a set comes free
    EXPECT_FALSE (waitUntilWithin (200, [&] { return held.row ().hasPublished (); })) << "a torn kernel was published";

    // The mixing ends and the next audio call posts the kernel (from
    // another buffer here, so that the composer's late read and this write
    // need no order between them under ThreadSanitizer: any post drops the
    // torn copy).
    const std::vector<double> finished = next;
    held.composer.submit (finished.data ());
    ASSERT_TRUE (waitUntil (
        [&]
        {
            held.composer.markCallerSettled (); // and every audio call starts after its post
            return held.composer.isIdle ();
        }));
    ASSERT_TRUE (held.row ().hasPublished ());
    held.expectPublished (next);
}

// Beside an audio thread at normal priority the composer thread runs as a
// batch thread (its wake-ups while kernels move must not take the audio
// thread's processor); beside a real-time one it takes the priority just
// below, and back beside a normal one it is a batch thread again. Read on
// the composer thread itself as it takes each post; the real-time step is
// skipped where the system refuses real-time priority.
TEST (KernelComposer, ItsThreadRunsAsABatchThreadBesideANormalAudioThread)
{
    constexpr int32_t n = 64, partitions = 4, length = n * partitions;
    CountedRef<MemoryPool> pool { new MemoryPool () };
    CountedRef<PartitionStage> stage { new UniformStage (pool, StageKind::uniform, n, 0, partitions, nullptr, 2, 2) };
    KernelComposer composer { pool, nullptr, length, -1, -1, 0 };
    composer.registerStage (stage, n, partitions);
    std::atomic<int> policy { -1 }, priority { -1 };
    const std::function<void ()> readScheduling = [&]
    {
        sched_param parameters {};
        int current = -1;
        pthread_getschedparam (pthread_self (), &current, &parameters);
        priority.store (parameters.sched_priority);
        policy.store (current);
    };
    composer.setTakeHook (&readScheduling);
    composer.start ();
    const std::vector<double> kernel = randomSignal (3, length);
    auto schedulingAfterAPost = [&] (int audioPriority)
    {
        composer.priority ().requestBelow (audioPriority);
        policy.store (-1);
        EXPECT_TRUE (composer.deliver (kernel.data ()));
        return std::make_pair (policy.load (), priority.load ());
    };

    EXPECT_EQ (schedulingAfterAPost (0), std::make_pair (int (SCHED_BATCH), 0));
    bool realtimeAllowed = false;
    std::thread probe ([&] { realtimeAllowed = os::setCurrentRealtimePriority (20); });
    probe.join ();
    if (realtimeAllowed)
    {
        EXPECT_EQ (schedulingAfterAPost (20), std::make_pair (int (SCHED_FIFO), 19));
        EXPECT_EQ (schedulingAfterAPost (0), std::make_pair (int (SCHED_BATCH), 0));
    }
    composer.setTakeHook (nullptr);
    composer.requestStop ();
    composer.stopAndJoin ();
}

} // namespace threaded_kernel_composer_test
