// RoutingOps: the nine named channel operations that the engine rack's
// routing matrix applies to the four-channel buses between engines (swap,
// side pair to main pair, main pair to side, one side channel, mid, side,
// mid/side decoding), each in a double and a float form, found by the key
// a setup gives.
// Threads: the table is built once per rack and read-only after; an
// operation runs on the audio thread, touches only the call's buses and
// neither allocates nor locks.
#pragma once

#include "program/modulation/NamedFunction.h"

#include <cstdint>

// A bus: the pointers to its four channel buffers of at least n samples.
template <typename Sample>
struct BusChannels
{
    Sample* channels[4];
};

// The one argument of every operation.
struct RoutingCall
{
    const void* inputBus = nullptr;  // BusChannels<double> or BusChannels<float>, as isDoublePrecision says
    const void* outputBus = nullptr; // may be the input bus
    int32_t sampleCount = 0;         // samples per channel
    bool isDoublePrecision = true;
    int32_t channelCount = 2;        // the host's channel count; steers the operations

    static RoutingCall forDouble (const BusChannels<double>& input, const BusChannels<double>& output, int32_t samples,
                                  int32_t channels)
    {
        return {&input, &output, samples, true, channels};
    }
    static RoutingCall forFloat (const BusChannels<float>& input, const BusChannels<float>& output, int32_t samples,
                                 int32_t channels)
    {
        return {&input, &output, samples, false, channels};
    }
};

using RoutingOperation = void (*) (const RoutingCall& call);
using RoutingOpEntry = NamedFunction<RoutingOperation>;
using RoutingOpTable = NamedFunctionRow<RoutingOperation>;

// [any] The nine operations: "swap", "from side", "to side", "from side
// left", "from side right", "from side M", "from side S", "MS to stereo",
// "from side stereo".
RoutingOpTable buildRoutingOps();

// [any] The last operation whose key equals the name byte for byte, else
// entry 0 "swap". Never fails.
CountedRef<RoutingOpEntry> findRoutingOp (const RoutingOpTable& table, const Text& name);
