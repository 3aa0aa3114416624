// Groups of convolver modules that exchange their stage spectra (one
// publishes, the middle ones add, the last adds and outputs), with stage
// threads running; this executable also runs under ThreadSanitizer. The
// group's output is the sum of its modules' outputs (each module's heads
// always add their own part).
#include "convolution/partitioned/ConvolverModule.h"
#include "platform/dsp/DspMemory.h"
#include "tests/convolution/ConvolutionReference.h"
#include "tests/convolution/partitioned/ConvolverModuleTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace threaded_module_group_test
{

using namespace convolution_testing;

struct GroupMember
{
    std::unique_ptr<ConvolverModule> module;
    std::vector<double> kernelLeft, kernelRight;
    uint8_t kernelsChanged = 0;
};

class ModuleGroup
{
public:
    // members modules of the row, each with its own kernels (seeded from
    // seed), started in group order: mode 0, then 1, the last mode 2.
    ModuleGroup (const CountedRef<MemoryPool>& pool, int row, int memberCount, const ConvolverModuleSetup& setup, uint64_t seed)
    {
        for (int m = 0; m < memberCount; ++m)
        {
            GroupMember member;
            member.module = std::make_unique<ConvolverModule> (pool, nullptr);
            member.kernelLeft = decayingNoise (seed + 2 * static_cast<uint64_t> (m), setup.kernelLength);
            member.kernelRight = decayingNoise (seed + 2 * static_cast<uint64_t> (m) + 1, setup.kernelLength);
            created = member.module->create (setup, ConvolverModule::rowConstants (row)) && created;
            created = member.module->deliverKernels (member.kernelLeft.data (), member.kernelRight.data ()) && created;
            members.push_back (std::move (member));
        }
        for (int m = 0; m < memberCount; ++m)
            members[static_cast<size_t> (m)].module->start (m == 0 ? nullptr : members[0].module.get (), modeOf (m));
    }

    ProcessMode modeOf (int member) const
    {
        if (member == 0)
            return ProcessMode::publishSpectrum;
        return member + 1 < static_cast<int> (members.size ()) ? ProcessMode::addToExchange : ProcessMode::addExchangeAndOutput;
    }

    // One host call of every member in group order; their outputs summed.
    void process (const StereoSignal& input, StereoSignal& output, int64_t at, int size)
    {
        std::vector<double> left (static_cast<size_t> (size)), right (static_cast<size_t> (size));
        for (GroupMember& member : members)
        {
            member.module->process (input.left.data () + at, input.right.data () + at, left.data (), right.data (), size,
                member.kernelLeft.data (), member.kernelRight.data (), &member.kernelsChanged, false, false);
            for (size_t i = 0; i < left.size (); ++i)
            {
                output.left[static_cast<size_t> (at) + i] += left[i];
                output.right[static_cast<size_t> (at) + i] += right[i];
            }
        }
    }

    // before (call index) runs before each call, between host blocks.
    StereoSignal run (const StereoSignal& input, const std::vector<int>& sizes, const std::function<void (int)>& before = nullptr)
    {
        StereoSignal output { std::vector<double> (input.left.size (), 0.0), std::vector<double> (input.right.size (), 0.0) };
        int64_t at = 0;
        int call = 0;
        for (int size : sizes)
        {
            if (before)
                before (call++);
            process (input, output, at, size);
            at += size;
        }
        return output;
    }

    // Worst error of both channels against the sum of the members' direct
    // convolutions in long double, relative to that sum's RMS.
    double worstError (const StereoSignal& input, const StereoSignal& output, const std::vector<int64_t>& positions) const
    {
        std::vector<long double> expectedLeft, expectedRight;
        long double squares = 0;
        for (int64_t p : positions)
        {
            long double left = 0, right = 0;
            for (const GroupMember& member : members)
            {
                left += directConvolutionAt (input.left, member.kernelLeft, p);
                right += directConvolutionAt (input.right, member.kernelRight, p);
            }
            expectedLeft.push_back (left);
            expectedRight.push_back (right);
            squares += left * left + right * right;
        }
        const double rms = static_cast<double> (std::sqrt (squares / (2.0L * static_cast<long double> (positions.size ()))));
        double worst = 0;
        for (size_t i = 0; i < positions.size (); ++i)
        {
            const auto p = static_cast<size_t> (positions[i]);
            worst = std::max (worst, static_cast<double> (std::fabs (output.left[p] - expectedLeft[i])) / rms);
            worst = std::max (worst, static_cast<double> (std::fabs (output.right[p] - expectedRight[i])) / rms);
        }
        return worst;
    }

    std::vector<GroupMember> members;
    bool created = true;
};

// Host calls summing to total: short ones (1..shortest) with now and then
// a long one (above the processing size, up to longest), so that the group
// switches between exchanging spectra and every module outputting alone.
std::vector<int> switchingSizes (uint64_t seed, int64_t total, int shortest, int processingSize, int longest)
{
    std::mt19937_64 random (seed);
    std::uniform_int_distribution<int> shortSize (1, shortest), longSize (processingSize + 1, longest), pick (0, 5);
    std::vector<int> sizes;
    int64_t sum = 0;
    while (sum < total)
    {
        const int next = static_cast<int> (std::min<int64_t> (pick (random) == 0 ? longSize (random) : shortSize (random), total - sum));
        sizes.push_back (next);
        sum += next;
    }
    return sizes;
}

// The cycle of sizes repeated up to total (the last call cut to fit).
std::vector<int> repeatedSizes (const std::vector<int>& cycle, int64_t total)
{
    std::vector<int> sizes;
    int64_t sum = 0;
    for (size_t i = 0; sum < total; ++i)
    {
        const int next = static_cast<int> (std::min<int64_t> (cycle[i % cycle.size ()], total - sum));
        sizes.push_back (next);
        sum += next;
    }
    return sizes;
}

// Host calls that go above the processing size and back: every module
// then outputs alone, and what its overlap still holds when the group
// exchanges again must still be heard. Rows with and without a stage
// thread, both channels (the partner channel's stages have other block
// phases), a group of three; calls of 1, odd sizes, the processing size
// and above.
TEST (ThreadedModuleGroup, CallsAboveTheProcessingSizeAndBackKeepTheGroupsSumExact)
{
    dsp::ScopedNoDenormals noDenormals;
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int32_t processingSize = 4096, length = 20000;
    const int64_t total = 60000;
    const StereoSignal input { whiteNoise (301, total), whiteNoise (302, total) };
    const std::vector<std::pair<std::string, std::vector<int>>> patterns = {
        { "random up to the processing size", randomBlockSizes (305, total, 1, processingSize) },
        { "random short and long", switchingSizes (303, total, 1500, processingSize, 10000) },
        { "256 with long ones",
            repeatedSizes ({ 256, 256, 256, 5000, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 4097, 256, 256, 9000, 1, 1, 1, 255, 256,
                256, 4096, 4096, 12289, 7, 333, 4096, 8191, 100, 3, 4000, 256, 256, 256, 256, 256, 256, 256, 256 }, total) },
    };
    const auto positions = checkPositions (total, { 64, 256, 1024, 4096 }, 300, 304);
    for (int row : { 20, 23 })
        for (const auto& [name, sizes] : patterns)
        {
            SCOPED_TRACE ("row " + std::to_string (row) + ", " + name);
            ModuleGroup group (pool, row, 3, moduleSetup (length, 64, processingSize), 310);
            ASSERT_TRUE (group.created);
            const StereoSignal output = group.run (input, sizes);
            EXPECT_LT (group.worstError (input, output, positions), 1e-9);
        }
}

// The publishing module stops (it then outputs its own convolution) and
// starts again, while a module that adds into its exchange ring and the
// one that outputs the group go on, and later the adding module does the
// same: the sum stays exact throughout. The
// module that adds keeps adding into the ring it holds, with nobody
// copying over its entries while the publisher is stopped: the outputting
// module must leave each entry empty once it has taken it.
TEST (ThreadedModuleGroup, MembersStoppingAndStartingAgainKeepTheGroupsSumExact)
{
    dsp::ScopedNoDenormals noDenormals;
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int32_t processingSize = 1024, length = 6000;
    const int64_t total = 40000;
    const StereoSignal input { whiteNoise (321, total), whiteNoise (322, total) };
    const std::vector<int> sizes = randomBlockSizes (323, total, 1, processingSize);
    const auto positions = checkPositions (total, { 64, 256, 1024 }, 300, 324);
    for (int row : { 20, 23 })
    {
        SCOPED_TRACE ("row " + std::to_string (row));
        ModuleGroup group (pool, row, 3, moduleSetup (length, 64, processingSize), 330);
        ASSERT_TRUE (group.created);
        ConvolverModule& publisher = *group.members[0].module;
        ConvolverModule& adder = *group.members[1].module;
        const int calls = static_cast<int> (sizes.size ());
        const StereoSignal output = group.run (input, sizes, [&] (int call) {
            if (call == calls / 5)
                publisher.stop ();
            if (call == 2 * calls / 5)
                publisher.start (nullptr, ProcessMode::publishSpectrum);
            if (call == 3 * calls / 5)
                adder.stop ();
            if (call == 4 * calls / 5)
                adder.start (&publisher, ProcessMode::addToExchange);
        });
        EXPECT_LT (group.worstError (input, output, positions), 1e-9);
    }
}

// A reset of every module inside the first, part-way blocks of the staged
// phases (and once more later), calls of one sample and of odd sizes: from
// each reset on the group plays the convolution of the input from there.
TEST (ThreadedModuleGroup, ResetsInsidePartWayBlocksAndCallsOfOneSampleKeepTheGroupExact)
{
    dsp::ScopedNoDenormals noDenormals;
    CountedRef<MemoryPool> pool (new MemoryPool ());
    const int32_t processingSize = 1024, length = 5000;
    const int64_t total = 24000;
    const StereoSignal input { whiteNoise (341, total), whiteNoise (342, total) };
    std::vector<int> sizes (300, 1); // calls of one sample through the part-way first blocks
    for (int size : randomBlockSizes (343, total - 300, 1, 300))
        sizes.push_back (size);
    const int firstReset = 100, secondReset = static_cast<int> (sizes.size ()) * 2 / 3;
    int64_t lastResetAt = 0;
    for (int64_t i = 0; i < secondReset; ++i)
        lastResetAt += sizes[static_cast<size_t> (i)];
    for (int row : { 20, 23 })
    {
        SCOPED_TRACE ("row " + std::to_string (row));
        ModuleGroup group (pool, row, 3, moduleSetup (length, 64, processingSize), 350);
        ASSERT_TRUE (group.created);
        const StereoSignal output = group.run (input, sizes, [&] (int call) {
            if (call == firstReset || call == secondReset)
                for (GroupMember& member : group.members)
                    member.module->reset (false);
        });
        const StereoSignal fromFirst { windowed (input.left, firstReset, total), windowed (input.right, firstReset, total) };
        const StereoSignal fromLast { windowed (input.left, lastResetAt, total), windowed (input.right, lastResetAt, total) };
        std::vector<int64_t> between, after;
        for (int64_t p : checkPositions (total, { 64, 256, 1024 }, 300, 344))
            if (p >= firstReset && p < lastResetAt)
                between.push_back (p);
            else if (p >= lastResetAt)
                after.push_back (p);
        EXPECT_LT (group.worstError (fromFirst, output, between), 1e-9);
        EXPECT_LT (group.worstError (fromLast, output, after), 1e-9);
    }
}

} // namespace threaded_module_group_test
