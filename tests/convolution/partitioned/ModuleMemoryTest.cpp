// What a convolver module takes from the pool: every byte belongs to a part
// the module can name (ConvolverMemory), so memory figures can be trusted.
#include "convolution/engine/SlotTable.h"
#include "convolution/partitioned/ConvolverModule.h"
#include "tests/convolution/partitioned/ConvolverModuleTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace convolution_testing;

namespace module_memory_test
{

constexpr int32_t sampleRate = 48000;

TEST (ConvolverModuleMemory, EveryPoolByteBelongsToANamedPart)
{
    struct Case
    {
        int row;
        int32_t block; // zero-latency block (0: none)
        bool composes; // slots 0..1 of a slot table
        bool publishes; // the module publishes its spectra to a group
    };
    const Case cases[] = {
        { 18, 0, false, false }, // no zero latency: the piece head
        { 20, 64, false, true },
        { 21, 64, true, false },
        { 23, 64, false, false },
        { 25, 256, true, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE ("row " + std::to_string (c.row));
        CountedRef<MemoryPool> pool (new MemoryPool ());
        {
            SlotTable slots (pool);
            const int64_t slotBytes = pool->allocatedBytes ();
            ConvolverModule module (pool, c.composes ? &slots : nullptr);
            ASSERT_TRUE (module.create (moduleSetup (sampleRate / 2 + 7, c.block, 8192, c.composes ? 0 : -1, c.composes ? 1 : -1),
                ConvolverModule::rowConstants (c.row)));
            if (c.publishes)
                module.start (nullptr, ProcessMode::publishSpectrum);
            const ConvolverMemory use = module.memoryUse ();
            EXPECT_EQ (use.total (), pool->allocatedBytes () - slotBytes);
            EXPECT_GT (use.kernelSets, 0);
            EXPECT_GT (use.accumulators, 0);
            EXPECT_EQ (use.exchangeRings > 0, c.publishes);
            EXPECT_EQ (use.composers > 0, c.composes); // without slots a composer holds no copy of the kernel
        }
    }
}

// The kernel's spectra are 2L doubles per channel (each partition padded to
// twice its length); a stereo module, which must hold two versions of
// them, takes at most four times that: two kernel sets per row, one
// accumulator per partition, and what the small stages add.
TEST (ConvolverModuleMemory, AStereoModuleTakesAtMostFourTimesItsKernelSpectra)
{
    for (int32_t seconds : { 2, 10 })
        for (int row : { 18, 20, 23 }) // the piece head, the zero-latency head, a stage thread
        {
            SCOPED_TRACE (std::to_string (seconds) + " s, row " + std::to_string (row));
            CountedRef<MemoryPool> pool (new MemoryPool ());
            ConvolverModule module (pool, nullptr);
            const int32_t length = seconds * sampleRate;
            ASSERT_TRUE (module.create (moduleSetup (length, 64, 8192), ConvolverModule::rowConstants (row)));
            const int64_t spectraBytes = 2 * (2 * int64_t (length) * int64_t (sizeof (double)));
            EXPECT_LE (pool->allocatedBytes (), 4 * spectraBytes);
            // Two sets per row are the bulk (with the last partition's
            // padding and the head's sets), and no third.
            EXPECT_LT (module.memoryUse ().kernelSets, 3 * spectraBytes);
        }
}

// A long kernel's module holds its spectra twice (the version playing and
// the spare one a new kernel is composed into), one accumulator spectrum
// per partition and small buffers, each part within a few tail partitions
// of what the plan needs, at any host block: a third version, a time copy
// of the whole kernel or a ring sized per block would each add about a
// sixth or more of the spectra.
TEST (ConvolverModuleMemory, ALongKernelTakesTwoVersionsOfItsSpectraAndOneAccumulatorEach)
{
    constexpr int32_t length = 10 * sampleRate;
    constexpr int64_t tailPartitionBytes = 2 * 8192 * sizeof (double); // one spectrum of the 8192-sample tail
    const int64_t spectraBytes = 2 * (2 * int64_t (length) * int64_t (sizeof (double))); // both channels
    for (int row : { 18, 20, 23 }) // the piece head, the zero-latency head, a stage thread
        for (int32_t block : { 64, 256, 1024 })
        {
            SCOPED_TRACE ("row " + std::to_string (row) + ", block " + std::to_string (block));
            CountedRef<MemoryPool> pool (new MemoryPool ());
            ConvolverModule module (pool, nullptr);
            ASSERT_TRUE (module.create (moduleSetup (length, block, 8192), ConvolverModule::rowConstants (row)));
            const ConvolverMemory use = module.memoryUse ();
            // Four versions (two rows of two sets), each over its channel's
            // spectra by at most the last partition's padding and a head
            // partition with its time copy.
            EXPECT_GE (use.kernelSets, 2 * spectraBytes);
            EXPECT_LE (use.kernelSets, 2 * spectraBytes + 4 * (5 * tailPartitionBytes / 2));
            // The tail skips its first partition (the smaller stages cover
            // it); the ring holds one block more per call and a stage
            // thread's entries in flight.
            EXPECT_GE (use.accumulators, spectraBytes - 2 * tailPartitionBytes);
            EXPECT_LE (use.accumulators, spectraBytes + 2 * 4 * tailPartitionBytes);
            const int64_t rest = use.total () - use.kernelSets - use.accumulators;
            EXPECT_LE (rest, 2 * 12 * tailPartitionBytes); // input blocks, overlaps, head buffers
            EXPECT_EQ (use.total (), pool->allocatedBytes ());
        }
}

} // namespace module_memory_test
