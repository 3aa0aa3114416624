/*
 * Runs the routing operations on small four-channel buses and compares each output sample with an
 * expectation computed from the samples before the call. The main test walks a table of operation
 * and channel count, once for double and once for float, with separate input and output buses. Two
 * more tests pass one bus as both input and output, where an operation must not overwrite a sample
 * it still needs. The last test covers the lookup by key.
 */
#include "program/routing/RoutingOps.h"

#include <array>
#include <functional>
#include <gtest/gtest.h>

namespace routing_ops_test
{

// The count must not be a multiple of four, or the samples left over after the last full group
// would go untested.
constexpr int32_t samples = 7; // one group of four and a remainder of three

// Four channels of n samples with distinct values: channel k, sample i holds
// 100 k + i + 1 on the input and 1000 (k + 1) + i on the output bus.
template <typename Sample>
struct BusData
{
    // Base 0 fills an input bus, another value an output bus. The values are whole numbers of a
    // few thousand at most, so their sums and halves are exact in float as well and can be
    // compared with ==.
    explicit BusData (int base)
    {
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < samples; ++i)
                values[k][i] = static_cast<Sample> (base == 0 ? 100 * k + i + 1 : 1000 * (k + 1) + i);
    }
    // Hands out pointers into this object, which therefore has to outlive the call. Copying a
    // BusData copies the samples, so a copy is an independent snapshot.
    BusChannels<Sample> bus() { return {{values[0].data(), values[1].data(), values[2].data(), values[3].data()}}; }
    std::array<std::array<Sample, samples>, 4> values;
};

// Declared without a body: only the double and float versions below exist, and another sample type
// would fail to link.
template <typename Sample>
RoutingCall makeCall (const BusChannels<Sample>& in, const BusChannels<Sample>& out, int32_t channels);
template <>
RoutingCall makeCall<double> (const BusChannels<double>& in, const BusChannels<double>& out, int32_t channels)
{
    return RoutingCall::forDouble (in, out, samples, channels);
}
template <>
RoutingCall makeCall<float> (const BusChannels<float>& in, const BusChannels<float>& out, int32_t channels)
{
    return RoutingCall::forFloat (in, out, samples, channels);
}

// The expected output sample of channel k at i, from the input and the
// output bus before the call.
using Expectation = std::function<double (int k, int i, const double in[4], const double out[4])>;

struct RoutingCase
{
    const char* key;
    int32_t channels;
    Expectation expected;
};

// Channels 0 and 1 are the main pair, 2 and 3 the side pair; returning out[k] means that the
// channel must stay untouched. The channel count decides what is read: "from side" takes 2 and 3
// with four channels, channel 2 twice with three, and falls back to the main pair with two. Left,
// right, M, S and "MS to stereo" work on the output bus and ignore the input: for "from side M"
// sample 0 becomes 3000 + 4000 = 7000 in channel 0 and 0 in channel 1.
const RoutingCase routingCases[] = {
    {"swap", 2, [] (int k, int, const double* in, const double* out) { return k == 0 ? in[1] : k == 1 ? in[0] : out[k]; }},
    {"swap", 1, [] (int k, int, const double* in, const double* out) { return k == 0 ? in[0] : out[k]; }},
    {"from side", 4, [] (int k, int, const double* in, const double* out) { return k == 0 ? in[2] : k == 1 ? in[3] : out[k]; }},
    {"from side", 3, [] (int k, int, const double* in, const double* out) { return k < 2 ? in[2] : out[k]; }},
    {"from side", 2, [] (int k, int, const double* in, const double* out) { return k < 2 ? in[k] : out[k]; }},
    {"from side", 1, [] (int k, int, const double* in, const double* out) { return k == 0 ? in[0] : out[k]; }},
    {"to side", 2, [] (int k, int, const double* in, const double* out) { return k >= 2 ? in[k - 2] : out[k]; }},
    {"to side", 1, [] (int k, int, const double* in, const double* out) { return k >= 2 ? in[0] : out[k]; }},
    {"from side left", 1, [] (int k, int, const double*, const double* out) { return k == 0 ? out[2] : k == 1 ? 0.0 : out[k]; }},
    {"from side right", 4, [] (int k, int, const double*, const double* out) { return k == 0 ? 0.0 : k == 1 ? out[3] : out[k]; }},
    {"from side M", 2, [] (int k, int, const double*, const double* out) { return k == 0 ? out[2] + out[3] : k == 1 ? 0.0 : out[k]; }},
    {"from side M", 1, [] (int k, int, const double*, const double* out) { return out[k]; }},
    {"from side S", 4, [] (int k, int, const double*, const double* out) { return k == 0 ? 0.0 : k == 1 ? out[2] - out[3] : out[k]; }},
    {"from side S", 1, [] (int k, int, const double*, const double* out) { return out[k]; }},
    {"MS to stereo", 2, [] (int k, int, const double*, const double* out) { return k == 0 ? (out[0] + out[1]) / 2 : k == 1 ? (out[0] - out[1]) / 2 : out[k]; }},
    {"MS to stereo", 1, [] (int k, int, const double*, const double* out) { return out[k]; }},
    {"from side stereo", 1, [] (int k, int, const double* in, const double* out) { return k == 0 ? in[2] : k == 1 ? in[3] : out[k]; }},
};

template <typename Sample>
class RoutingOpsTest : public ::testing::Test
{
};
using SampleTypes = ::testing::Types<double, float>;
// The type list has to be attached to the suite before the first TYPED_TEST that uses it.
TYPED_TEST_SUITE (RoutingOpsTest, SampleTypes);

TYPED_TEST (RoutingOpsTest, EachOperationMovesTheChannelsItNames)
{
    using Sample = TypeParam;
    const RoutingOpTable table = buildRoutingOps();
    for (const RoutingCase& c : routingCases)
    {
        BusData<Sample> input (0), output (1);
        // The snapshot must be taken before the call, because several operations read the output
        // bus and then overwrite it.
        const BusData<Sample> before = output;
        const BusChannels<Sample> in = input.bus(), out = output.bus();
        const CountedRef<RoutingOpEntry> op = findRoutingOp (table, Text (c.key));
        // An unknown key yields entry 0 instead of an error, so the test stops here rather than
        // run a different operation.
        ASSERT_EQ (op->key(), c.key);
        op->function() (makeCall<Sample> (in, out, c.channels));
        for (int i = 0; i < samples; ++i)
        {
            const double inSamples[4] = {double (input.values[0][i]), double (input.values[1][i]),
                                         double (input.values[2][i]), double (input.values[3][i])};
            const double outSamples[4] = {double (before.values[0][i]), double (before.values[1][i]),
                                          double (before.values[2][i]), double (before.values[3][i])};
            // Checks all four channels, so a write to one that should be left alone is caught too.
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ (double (output.values[k][i]), c.expected (k, i, inSamples, outSamples))
                    << c.key << " with " << c.channels << " channels, channel " << k << " sample " << i;
        }
    }
}

TYPED_TEST (RoutingOpsTest, SwapOnOneBusExchangesTheMainPair)
{
    using Sample = TypeParam;
    BusData<Sample> data (0);
    const BusData<Sample> before = data;
    const BusChannels<Sample> bus = data.bus();
    // With one bus on both sides, copying channel 1 over channel 0 first would lose channel 0, so
    // both samples must be read before either is written. The temporary table lives to the end of
    // this statement and thus through the call.
    findRoutingOp (buildRoutingOps(), Text ("swap"))->function() (makeCall<Sample> (bus, bus, 2));
    EXPECT_EQ (data.values[0], before.values[1]);
    EXPECT_EQ (data.values[1], before.values[0]);
    EXPECT_EQ (data.values[2], before.values[2]);
}

TYPED_TEST (RoutingOpsTest, MidSideToStereoHalvesSumAndDifference)
{
    using Sample = TypeParam;
    BusData<Sample> data (0);
    for (int i = 0; i < samples; ++i)
    {
        // M + S is 1 at every sample while M - S is 0.5 + 2i. At i = 3, M = 3.75 and S = -2.75
        // give 0.5 and 3.25; using the new left sample for the right one would give 1.625.
        data.values[0][i] = Sample (0.75) + Sample (i); // M
        data.values[1][i] = Sample (0.25) - Sample (i); // S
    }
    const BusChannels<Sample> bus = data.bus();
    findRoutingOp (buildRoutingOps(), Text ("MS to stereo"))->function() (makeCall<Sample> (bus, bus, 4));
    for (int i = 0; i < samples; ++i)
    {
        EXPECT_EQ (data.values[0][i], Sample (0.5)) << i;           // (M + S) / 2
        EXPECT_EQ (data.values[1][i], Sample (0.25) + Sample (i)) << i; // (M - S) / 2
    }
}

TEST (RoutingOps, FindComparesKeysOnly)
{
    const RoutingOpTable table = buildRoutingOps();
    ASSERT_EQ (table.size(), 9u);
    const struct
    {
        const char* text;
        uint32_t index;
    } cases[] = {{"from side left", 3}, {"from sideleft", 0}, {"Swap", 0}, {"", 0}, {"from side stereo", 8}, {"MS to stereo", 7}};
    // Compares addresses, so the very entry of the table must come back. Texts without a matching
    // key, the empty one among them, get entry 0.
    for (const auto& c : cases)
        EXPECT_EQ (findRoutingOp (table, Text (c.text)).get(), table[c.index].get()) << c.text;
    // Shows that "from sideleft" does occur in entry 3, as its long name, and that the lookup
    // above rightly passed over it.
    EXPECT_EQ (table[3]->longName(), "from sideleft");
}

} // namespace routing_ops_test
