// A channel's stages with their staggered block phases, the tail stage in
// every thread mode: the output is the direct convolution from the first
// sample (zero latency) for host blocks of any size, the threaded tail
// gives the unthreaded one's bits (within the rounding of its transforms
// below blocks of 32, where the unthreaded tail spreads them over calls),
// and processing allocates nothing.
#include "convolution/partitioned/ChannelConvolver.h"
#include "tests/convolution/ConvolutionReference.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace threaded_channel_convolver_test
{

using convolution_testing::decayingNoise;
using convolution_testing::whiteNoise;

constexpr int32_t tailPartition = 8192;

std::vector<double> runChannel (int32_t hostBlock, StageThreadMode threadMode, const std::vector<double>& kernel,
    const std::vector<double>& input, bool& allocated)
{
    CountedRef<MemoryPool> pool (new MemoryPool ());
    EventLock moduleLock;
    ChannelConvolver channel (pool, nullptr, &moduleLock);
    channel.setUp (static_cast<int32_t> (kernel.size ()), nullptr, -1, -1, ComposerKind::inCaller, threadMode);
    EXPECT_TRUE (channel.configure (hostBlock, tailPartition, true));
    EXPECT_TRUE (channel.composer ().deliver (kernel.data ()));
    std::vector<double> output (input.size (), 1.0);
    const auto total = static_cast<int32_t> (input.size ());
    allocated = false;
    for (int32_t done = 0; done < total;)
    {
        const int32_t count = std::min (hostBlock, total - done);
        testing_support::NoAllocScope scope;
        channel.process (input.data () + done, output.data () + done, count, 0);
        allocated = allocated || scope.allocated ();
        done += count;
    }
    return output;
}

TEST (ThreadedChannelConvolver, StaggeredStagesGiveTheDirectConvolutionFromSampleZeroInEveryThreadMode)
{
    // Ten tail partitions (the tail groups its blocks) and six tail blocks
    // of input: every stage runs through its input ring several times.
    const std::vector<double> kernel = decayingNoise (21, 10 * tailPartition - 77);
    const std::vector<double> input = whiteNoise (22, 6 * tailPartition + 500);
    const auto total = static_cast<int64_t> (input.size ());
    std::vector<int64_t> positions = convolution_testing::checkPositions (total, { 32, 128, 256, 1024, 4096, 8192 }, 150, 23);
    for (int64_t p = 0; p < 300; ++p) // the first samples, where the first partial blocks end
        positions.push_back (p);
    // The reference once, relative to its RMS at the positions.
    std::vector<long double> expected;
    long double squares = 0;
    for (int64_t p : positions)
    {
        expected.push_back (convolution_testing::directConvolutionAt (input, kernel, p));
        squares += expected.back () * expected.back ();
    }
    const double rms = static_cast<double> (std::sqrt (squares / static_cast<long double> (positions.size ())));
    auto worstError = [&] (const std::vector<double>& output, int64_t& at)
    {
        double worst = 0;
        for (size_t i = 0; i < positions.size (); ++i)
        {
            const double error = static_cast<double> (std::fabs (output[static_cast<size_t> (positions[i])] - expected[i])) / rms;
            if (error > worst)
            {
                worst = error;
                at = positions[i];
            }
        }
        return worst;
    };
    const StageThreadMode modes[]
        = { StageThreadMode::none, StageThreadMode::neverRuns, StageThreadMode::wholeJobs, StageThreadMode::stepwise };
    for (int32_t hostBlock : { 1, 16, 31, 64, 100, 256, 333, 1024 })
    {
        std::vector<double> unthreaded;
        for (StageThreadMode mode : modes)
        {
            bool allocated = true;
            const std::vector<double> output = runChannel (hostBlock, mode, kernel, input, allocated);
            EXPECT_FALSE (allocated) << "block " << hostBlock << " mode " << static_cast<int> (mode);
            if (mode == StageThreadMode::none)
            {
                int64_t at = -1;
                EXPECT_LT (worstError (output, at), 1e-9) << "block " << hostBlock << " at " << at;
                unthreaded = output;
            }
            else if (hostBlock >= ChannelConvolver::minimumSplitBlock)
                EXPECT_TRUE (output == unthreaded) << "block " << hostBlock << " mode " << static_cast<int> (mode);
            else
            {
                // Below blocks of 32 the unthreaded tail spreads each of its
                // transforms over several calls (SteppedTransform): the same
                // transform in another order of operations, equal within
                // its rounding.
                double worstDifference = 0;
                for (size_t i = 0; i < output.size (); ++i)
                    worstDifference = std::max (worstDifference, std::fabs (output[i] - unthreaded[i]));
                EXPECT_LT (worstDifference / rms, 1e-13) << "block " << hostBlock << " mode " << static_cast<int> (mode);
            }
        }
    }
}

} // namespace threaded_channel_convolver_test
