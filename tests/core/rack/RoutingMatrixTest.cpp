#include "core/properties/PropertyIds.h"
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


std::string rowOf (int engine, int row, const std::string& more = "")
{
    return section (engine, key ("ROW", " " + std::to_string (row) + " ") + more); // a bare "0" reads as absent
}

const RoutingBus::Binding internal = RoutingBus::Binding::internal;
const RoutingBus::Binding hostInput = RoutingBus::Binding::hostInput;
const RoutingBus::Binding hostOutput = RoutingBus::Binding::hostOutput;

// The Part's chains, each with x0.5 engines of delay D: what reaches the
// host output, whether the host input was used in place, which buses are
// the host's.
TEST (RoutingMatrix, ChainsByCase)
{
    struct Case
    {
        const char* name;
        int engines;
        std::string sections;
        int channels;
        double gain;            // of the output against the input, after rows x D
        int rows;
        bool inputKept;         // the host input still holds what the host gave
        int internalBuffers;
        int inChannelOffset;    // the output follows input channels 2 and 3
    };
    const Case cases[] = {
        {"rows 0 and 1 reuse the host input", 2, "", 2, 0.25, 2, false, 0, 0},
        {"two in row 0, one in row 1: the input stays intact", 3, rowOf (1, 0) + rowOf (2, 0) + rowOf (3, 1), 2, 0.5, 2,
         true, 1, 0},
        {"FORCEINTERNAL", 2, rowOf (1, 0, key ("FORCEINTERNAL", "1")) + rowOf (2, 1), 2, 0.25, 2, true, 1, 0},
        {"last-row cells on two buses sum", 2, rowOf (1, 0) + rowOf (2, 0, key ("OUTPUT", "1")), 2, 1.0, 1, true, 0, 0},
        {"last-row cells on one bus sum", 2, rowOf (1, 0) + rowOf (2, 0), 2, 1.0, 1, true, 0, 0},
        {"from side", 1, section (1, chanFun (1, "from side", " 0 ")), 4, 0.5, 1, false, 0, 2},
        {"a ROW past an empty row closes the gap", 2, rowOf (1, 0) + rowOf (2, 5), 2, 0.25, 2, false, 0, 0},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.name);
        PadRack pad (row.engines, row.sections);
        EngineRack& rack = *pad.rack;
        const int32_t delay = pad.core (0).latencySamples();
        ASSERT_EQ (rack.matrix().rowCount(), row.rows);
        EXPECT_EQ (rack.getLong (PropertyIds::latency, nullptr), row.rows * delay);
        EXPECT_EQ (rack.matrix().internalBufferCount(), row.internalBuffers);

        const HostAudio given = HostAudio::noise (2048, 21, 4);
        HostAudio in = given;
        HostAudio out (2048, 4);
        for (size_t at = 0; at < 2048; at += 128)
        {
            std::vector<double*> inPointers = in.pointers (at), outPointers = out.pointers (at);
            HostBlock block;
            block.frames = 128;
            block.channels = row.channels;
            rack.matrix().process (inPointers.data(), outPointers.data(), block);
        }
        EXPECT_EQ (firstMismatch (given, out, static_cast<size_t> (row.rows * delay), row.gain, 0, 1e-12,
                                  row.inChannelOffset),
                   -1);
        EXPECT_EQ (in.channels[0] == given.channels[0], row.inputKept);
    }
}

TEST (RoutingMatrix, BusBindingsOfAChainAndOfASharedRow)
{
    PadRack chain (2);
    EXPECT_EQ (chain.rack->matrix().bus (0, 0)->binding, hostInput);
    EXPECT_EQ (chain.rack->matrix().bus (1, 0)->binding, hostInput);
    EXPECT_EQ (chain.rack->matrix().bus (2, 0)->binding, hostOutput);
    EXPECT_TRUE (chain.rack->matrix().cell (1, 0)->hostReplacing);

    PadRack shared (3, rowOf (1, 0) + rowOf (2, 0) + rowOf (3, 1));
    const RoutingMatrix& m = shared.rack->matrix();
    EXPECT_EQ (m.bus (1, 0)->binding, internal);
    EXPECT_TRUE (m.cell (0, 0)->replace);
    EXPECT_FALSE (m.cell (0, 1)->replace);
    EXPECT_EQ (m.cellCount (0), 2);
    EXPECT_EQ (shared.rack->entry (2)->row, 1);
}

// A third engine without ROW lands in row 2; channel functions "NULL" make
// no connection; one naming no cell is dropped.
TEST (RoutingMatrix, PlacementAndConnectionsFromTheSetup)
{
    PadRack pad (3, section (2, chanFun (1, "NULL", "0") + chanFun (2, "swap", " 0 ") + chanFun (3, "swap", "4")));
    EXPECT_EQ (pad.rack->entry (2)->row, 2);
    EXPECT_TRUE (pad.rack->entry (0)->connections.empty());
    const auto& connections = pad.rack->entry (1)->connections;
    ASSERT_EQ (connections.size(), 2u);
    EXPECT_EQ (connections[0].operation->key(), "swap");
    EXPECT_NE (connections[0].source, nullptr);
    EXPECT_EQ (connections[1].argument, 4);
    EXPECT_EQ (connections[1].source, nullptr);
}

// A GHOST engine makes no sound (as the replacing writer of the host
// output it writes silence), yet its modulation runs on.
TEST (RoutingMatrix, AGhostIsSilentAndItsModulationAdvances)
{
    PadRack pad (2, rowOf (2, 1, key ("GHOST", "1")));
    ProcessingCore& ghost = pad.core (1);
    const int64_t ticksBefore = AudioPathTestAccess::modulationTicks (ghost);
    const HostAudio in = HostAudio::noise (8192, 4, 2);
    HostAudio stale = HostAudio::noise (8192, 5, 4);
    const HostAudio out = runThrough (*pad.rack, in, 256, 2, true, &stale);
    EXPECT_EQ (out.channels[0], std::vector<double> (8192, 0.0));
    EXPECT_GT (AudioPathTestAccess::modulationTicks (ghost), ticksBefore);
}

// A two-channel host has no side pair: "from side stereo" reads zeros.
TEST (RoutingMatrix, ATwoChannelHostsSidePairReadsAsSilence)
{
    PadRack pad (1, section (1, chanFun (1, "from side stereo", " 0 ")));
    std::vector<std::vector<double>> in (2, std::vector<double> (512, 0.5)), out (2, std::vector<double> (512, 3.0));
    double* inPointers[2] = {in[0].data(), in[1].data()};
    double* outPointers[2] = {out[0].data(), out[1].data()};
    HostBlock block;
    block.frames = 512;
    pad.rack->matrix().process (inPointers, outPointers, block);
    EXPECT_EQ (out[0], std::vector<double> (512, 0.0));
}

// Blocks longer than the buses run in slices: no allocation, and the same
// output as the host giving blocks of the capacity.
TEST (RoutingMatrix, ALongBlockRunsInSlicesWithoutAllocating)
{
    const std::string sections = rowOf (1, 0) + rowOf (2, 0) + rowOf (3, 1);
    const std::string keys = padKeys() + key ("HOSTBUFFER", "512");
    PadRack sliced (3, sections, 0.5, keys);
    PadRack stepped (3, sections, 0.5, keys);
    sliced.rack->matrix().setBlockCapacity (512); // as a host announcing its block
    ASSERT_EQ (sliced.rack->matrix().blockCapacity(), 512);
    const HostAudio in = HostAudio::noise (8192 * 2, 8, 2);
    const HostAudio expected = runThrough (*stepped.rack, in, 512);

    HostAudio given = in;
    HostAudio out (in.frames(), 4);
    std::vector<double*> inPointers = given.pointers(), outPointers = out.pointers();
    HostBlock block;
    block.frames = 8192;
    sliced.rack->matrix().process (inPointers.data(), outPointers.data(), block); // warm-up
    inPointers = given.pointers (8192);
    outPointers = out.pointers (8192);
    {
        testing_support::NoAllocScope noAllocation;
        sliced.rack->matrix().process (inPointers.data(), outPointers.data(), block);
        EXPECT_FALSE (noAllocation.allocated());
    }
    EXPECT_EQ (out.channels[0], expected.channels[0]);
    EXPECT_EQ (out.channels[1], expected.channels[1]);
}

} // namespace routing_matrix_test
