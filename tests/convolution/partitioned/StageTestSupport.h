// Test helpers for the partition stages: seeded signals, a long-double
// direct convolution as the reference, a name-keyed stage directory and a
// stage group laid out like a channel convolver's partition plan.
#pragma once

#include "convolution/partitioned/UniformStage.h"
#include "convolution/partitioned/ThreadedStage.h"
#include "convolution/partitioned/ZeroLatencyHead.h"
#include "foundation/MemoryPool.h"
#include "foundation/EventLock.h"
#include "tests/convolution/ConvolutionReference.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace stage_test
{

using convolution_testing::directConvolution;
using convolution_testing::relativeError;

inline std::vector<double> randomSignal (uint64_t seed, size_t length)
{
    return convolution_testing::whiteNoise (seed, static_cast<int64_t> (length));
}


class StageMap : public StageDirectory
{
public:
    CountedRef<PartitionStage> findStage (const Text& name) override
    {
        auto found = stages.find (name.toStdString ());
        return found != stages.end () ? found->second : CountedRef<PartitionStage> ();
    }
    void add (const CountedRef<PartitionStage>& stage) { stages[stage->name ().toStdString ()] = stage; }

private:
    std::map<std::string, CountedRef<PartitionStage>> stages;
};

// Stages in the order a channel keeps them (ascending size, the head after
// the first stage): split when 32 <= block < dspBuffer, as the channel's
// plan does; thread mode 0 makes the last stage a UniformStage, 1..3 a ThreadedStage.
class StageGroup
{
public:
    StageGroup (const CountedRef<MemoryPool>& pool, int32_t block, int32_t dspBuffer, bool zeroLatency, int32_t kernelLength,
        int32_t threadMode = 0, EventLock* moduleLock = nullptr, StageDirectory* partner = nullptr)
        : length (kernelLength)
        , chunk (dspBuffer)
    {
        const auto partitionsFor = [&] (int32_t n) { return (kernelLength + n - 1) / n; };
        const auto addHead = [&] (int32_t headSize)
        {
            if (zeroLatency)
                add (new ZeroLatencyHead (pool, headSize, partner, 2, 2), headSize, 1);
        };
        if (block >= 32 && block < dspBuffer)
        {
            add (new UniformStage (pool, StageKind::uniform, block, 0, std::min (dspBuffer / block, 4), partner, 2, 2), block,
                std::min (dspBuffer / block, 4));
            addHead (block);
            for (int32_t m = 4 * block; m < dspBuffer; m *= 4)
                add (new UniformStage (pool, StageKind::uniform, m, 1, std::min (dspBuffer / m, 4), partner, 2, 2), m, std::min (dspBuffer / m, 4));
            addLast (pool, dspBuffer, 1, partitionsFor (dspBuffer), threadMode, moduleLock, partner);
        }
        else
        {
            addLast (pool, dspBuffer, 0, partitionsFor (dspBuffer), threadMode, moduleLock, partner);
            addHead (dspBuffer);
        }
        for (auto& stage : stages)
        {
            stage->setInputLength (chunk);
            map.add (stage);
        }
    }

    void loadKernel (int32_t row, const double* kernel)
    {
        for (size_t i = 0; i < stages.size (); ++i)
            stages[i]->loadKernelRow (row, kernel, std::min (ranges[i], length));
    }

    // As the channel does: zero the output, cut the call into chunks of the
    // largest partition size, run every stage on each chunk.
    void process (int32_t row, const double* input, double* output, int32_t count, ProcessMode mode = ProcessMode::outputOwn)
    {
        std::fill (output, output + count, 0.0);
        for (int32_t start = 0; start < count; start += chunk)
            for (auto& stage : stages)
                stage->process (row, input + start, output + start, std::min (chunk, count - start),
                    chunk < count ? ProcessMode::outputOwn : mode);
    }

    std::vector<double> run (const std::vector<double>& input, const std::vector<int32_t>& callSizes, int32_t row = 0)
    {
        std::vector<double> output (input.size ());
        size_t done = 0;
        for (size_t call = 0; done < input.size (); ++call)
        {
            const auto size = std::min<size_t> (static_cast<size_t> (callSizes[call % callSizes.size ()]), input.size () - done);
            process (row, input.data () + done, output.data () + done, static_cast<int32_t> (size));
            done += size;
        }
        return output;
    }

    std::vector<CountedRef<PartitionStage>> stages;
    StageMap map;

private:
    void add (PartitionStage* stage, int32_t n, int32_t end)
    {
        stages.push_back (CountedRef<PartitionStage> (stage));
        ranges.push_back (n * end);
    }
    void addLast (const CountedRef<MemoryPool>& pool, int32_t n, int32_t first, int32_t end, int32_t threadMode,
        EventLock* moduleLock, StageDirectory* partner)
    {
        if (threadMode == 0)
            add (new UniformStage (pool, StageKind::uniform, n, first, end, partner, 2, 2), n, end);
        else
            add (new ThreadedStage (pool, StageKind::uniform, n, first, end, partner, 2, 2, threadMode != 1, moduleLock), n, end);
    }

    std::vector<int32_t> ranges; // kernel samples each stage reads (n * E)
    int32_t length;
    int32_t chunk;
};

} // namespace stage_test
