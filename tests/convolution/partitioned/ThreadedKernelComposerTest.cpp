// The kernel composer's thread filling a stage's kernel sets; this
// executable also runs under ThreadSanitizer.
#include "convolution/partitioned/KernelComposer.h"
#include "tests/convolution/partitioned/StageTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <functional>
#include <thread>
#include <vector>

using namespace stage_test;

namespace
{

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

// A stage whose two kernel sets are both held (a parked block keeps the old
// one, the current one is marked) cannot take a new kernel; the composer
// holds no copy of it and reads the caller's buffer again once a set is
// free. The stage then holds exactly the posted kernel, partition for
// partition and bit for bit, as a stage loaded with it directly; a kernel
// with a NaN (which equals nothing, itself included) gets there too.
TEST (KernelComposer, AStageWhoseSetsAreHeldGetsThePostedKernelOnceASetIsFree)
{
    constexpr int32_t n = 64, partitions = 12, length = n * partitions - 5; // 11 partitions past 0: blocks in pairs
    std::vector<double> withNan = randomSignal (15, length);
    withNan[700] = std::numeric_limits<double>::quiet_NaN ();
    for (const std::vector<double>& posted : { randomSignal (13, length), withNan })
    {
        CountedRef<MemoryPool> pool (new MemoryPool ());
        auto* stage = new UniformStage (pool, StageKind::uniform, n, 0, partitions, nullptr, 2, 2);
        const CountedRef<PartitionStage> stageReference (stage);
        stage->setInputLength (n);
        KernelComposer composer (pool, nullptr, length, -1, -1, 0);
        composer.registerStage (stageReference, n, partitions);
        composer.start ();
        std::vector<double> callerBuffer = randomSignal (11, length);
        ASSERT_TRUE (composer.deliver (callerBuffer.data ()));
        const auto input = randomSignal (14, 4 * n);
        std::vector<double> output (input.size (), 0.0);
        stage->process (0, input.data (), output.data (), n, ProcessMode::outputOwn); // block 0 parks with the first kernel
        callerBuffer = randomSignal (12, length);
        ASSERT_TRUE (composer.deliver (callerBuffer.data ()));
        stage->process (0, input.data () + n, output.data () + n, n / 2, ProcessMode::outputOwn); // block 1 takes the second
        KernelRow& row = *stage->kernelTable ()->row (0);
        ASSERT_EQ (row.freeCount (), 0);

        callerBuffer = posted;
        composer.submit (callerBuffer.data ());
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        EXPECT_FALSE (composer.isIdle ()); // waiting for a free set
        EXPECT_FALSE (row.hasPublished ());
        stage->process (0, input.data () + n + n / 2, output.data () + n + n / 2, n / 2, ProcessMode::outputOwn); // the pair is done
        ASSERT_TRUE (waitUntil ([&] {
            composer.markCallerSettled (); // the audio calls that follow
            return composer.isIdle ();
        }));
        ASSERT_TRUE (row.hasPublished ());

        UniformStage reference (pool, StageKind::uniform, n, 0, partitions, nullptr, 2, 2);
        ASSERT_TRUE (reference.loadKernelRow (0, posted.data (), length));
        const KernelSet& published = *row.newest ();
        const KernelSet& expected = *reference.kernelTable ()->row (0)->newest ();
        for (int32_t k = 0; k < partitions; ++k)
            ASSERT_EQ (std::memcmp (published.partition (k).data (), expected.partition (k).data (), 2 * n * sizeof (double)), 0)
                << "partition " << k;
        composer.requestStop ();
        composer.stopAndJoin ();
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
    constexpr int32_t n = 64, partitions = 12, length = n * partitions - 5;
    CountedRef<MemoryPool> pool (new MemoryPool ());
    auto* stage = new UniformStage (pool, StageKind::uniform, n, 0, partitions, nullptr, 2, 2);
    const CountedRef<PartitionStage> stageReference (stage);
    stage->setInputLength (n);
    KernelComposer composer (pool, nullptr, length, -1, -1, 0);
    composer.registerStage (stageReference, n, partitions);
    composer.start ();
    std::vector<double> callerBuffer = randomSignal (21, length);
    ASSERT_TRUE (composer.deliver (callerBuffer.data ()));
    const auto input = randomSignal (22, 4 * n);
    std::vector<double> output (input.size (), 0.0);
    stage->process (0, input.data (), output.data (), n, ProcessMode::outputOwn); // block 0 parks with the first kernel
    callerBuffer = randomSignal (23, length);
    ASSERT_TRUE (composer.deliver (callerBuffer.data ()));
    stage->process (0, input.data () + n, output.data () + n, n / 2, ProcessMode::outputOwn); // block 1 takes the second
    KernelRow& row = *stage->kernelTable ()->row (0);
    ASSERT_EQ (row.freeCount (), 0);

    callerBuffer = randomSignal (24, length);
    composer.submit (callerBuffer.data ()); // an audio call posts it; every set is held
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    ASSERT_FALSE (row.hasPublished ());
    const std::vector<double> next = randomSignal (25, length);
    const int32_t mixedSoFar = length / 2; // the caller's mixing of the next kernel pauses here
    std::memcpy (callerBuffer.data (), next.data (), mixedSoFar * sizeof (double));
    stage->process (0, input.data () + n + n / 2, output.data () + n + n / 2, n / 2, ProcessMode::outputOwn); // a set comes free
    EXPECT_FALSE (waitUntilWithin (200, [&] { return row.hasPublished (); })) << "a torn kernel was published";

    // The mixing ends and the next audio call posts the kernel (from
    // another buffer here, so that the composer's late read and this write
    // need no order between them under ThreadSanitizer: any post drops the
    // torn copy).
    const std::vector<double> finished = next;
    composer.submit (finished.data ());
    ASSERT_TRUE (waitUntil ([&] {
        composer.markCallerSettled (); // and every audio call starts after its post
        return composer.isIdle ();
    }));
    ASSERT_TRUE (row.hasPublished ());
    UniformStage reference (pool, StageKind::uniform, n, 0, partitions, nullptr, 2, 2);
    ASSERT_TRUE (reference.loadKernelRow (0, next.data (), length));
    const KernelSet& published = *row.newest ();
    const KernelSet& expected = *reference.kernelTable ()->row (0)->newest ();
    for (int32_t k = 0; k < partitions; ++k)
        ASSERT_EQ (std::memcmp (published.partition (k).data (), expected.partition (k).data (), 2 * n * sizeof (double)), 0)
            << "partition " << k;
    composer.requestStop ();
    composer.stopAndJoin ();
}

} // namespace
