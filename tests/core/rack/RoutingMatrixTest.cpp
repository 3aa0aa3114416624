#include "tests/core/rack/RackTestSupport.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace routing_matrix_test
{

using namespace rack_testing; // NOLINT: the file's own helpers

// One engine: it reads the host input and writes the host output, halved
// after its delay; the accumulating call adds to what the output held.
TEST (RoutingMatrix, OneEngineReadsTheHostInputAndWritesTheHostOutput)
{
    PadRack pad (1);
    EngineRack& rack = *pad.rack;
    ASSERT_FALSE (pad.core (0).isDead());
    const int32_t delay = pad.core (0).latencySamples();
    EXPECT_GT (delay, 0);
    EXPECT_EQ (rack.matrix().latencySum(), delay);
    EXPECT_EQ (rack.getLong (PropertyIds::latency, nullptr), delay);
    EXPECT_EQ (rack.matrix().internalBufferCount(), 0);

    const HostAudio in = HostAudio::noise (4096, 3);
    const HostAudio out = runThrough (rack, in, 256);
    EXPECT_EQ (firstMismatch (in, out, static_cast<size_t> (delay), 0.5), -1);

    HostAudio ones (4096, 4);
    for (auto& channel : ones.channels)
        std::fill (channel.begin(), channel.end(), 1.0);
    const HostAudio added = runThrough (rack, in, 256, 2, false, &ones);
    // The engine's rings carry on from the first run: compare after the delay.
    for (size_t t = static_cast<size_t> (delay); t < 4096; t += 97)
        EXPECT_NEAR (added.channels[0][t], 1.0 + 0.5 * in.channels[0][t - static_cast<size_t> (delay)], 1e-12);
}

TEST (RoutingMatrix, BlocksOfNoFramesOrWithoutArraysLeaveTheHostBuffersAlone)
{
    PadRack pad (1);
    HostAudio in = HostAudio::noise (64, 5);
    HostAudio out = HostAudio::noise (64, 6);
    const HostAudio before = out;
    std::vector<double*> inPointers = in.pointers();
    std::vector<double*> outPointers = out.pointers();
    HostBlock block;
    block.frames = 0;
    pad.rack->matrix().process (inPointers.data(), outPointers.data(), block);
    block.frames = 64;
    pad.rack->matrix().process (nullptr, outPointers.data(), block);
    pad.rack->matrix().process (inPointers.data(), nullptr, block);
    outPointers[1] = nullptr;
    pad.rack->matrix().process (inPointers.data(), outPointers.data(), block);
    EXPECT_EQ (out.channels, before.channels);
}

// Float hosts get the same chain as double hosts.
TEST (RoutingMatrix, FloatBuffersRunTheSameChain)
{
    PadRack pad (1);
    const int32_t delay = pad.core (0).latencySamples();
    std::vector<std::vector<float>> in (2, std::vector<float> (1024)), out (2, std::vector<float> (1024, 9.0f));
    for (size_t t = 0; t < 1024; ++t)
    {
        in[0][t] = static_cast<float> (std::sin (0.01 * static_cast<double> (t)));
        in[1][t] = static_cast<float> (std::cos (0.02 * static_cast<double> (t)));
    }
    const auto original = in;
    for (size_t at = 0; at < 1024; at += 128)
    {
        float* inPointers[2] = {in[0].data() + at, in[1].data() + at};
        float* outPointers[2] = {out[0].data() + at, out[1].data() + at};
        HostBlock block;
        block.frames = 128;
        pad.rack->matrix().process (inPointers, outPointers, block);
    }
    for (size_t t = 0; t < 1024; ++t)
    {
        const float want = t >= static_cast<size_t> (delay) ? 0.5f * original[0][t - static_cast<size_t> (delay)] : 0.0f;
        ASSERT_NEAR (out[0][t], want, 1e-6) << t;
    }
}

} // namespace routing_matrix_test
