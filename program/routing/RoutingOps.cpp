/*
 * Builds the table of named channel operations and looks entries up in it. A call arrives as a
 * RoutingCall with untyped bus pointers; dispatch reads its precision flag, busesOf casts both
 * buses to that sample type, and the chosen loop runs over the channel pointers. Channels 0 and 1
 * form the main pair, 2 and 3 the side pair. Some operations choose their channels by the call's
 * channel count, others ignore it, and several work on the output bus alone. Nothing is kept
 * between calls.
 */
#include "program/routing/RoutingOps.h"

#include <array>

namespace
{

template <typename Sample>
struct Buses
{
    Sample* const* in;
    Sample* const* out;
    int32_t n;
    int32_t channels;
};

// The casts hold only if Sample agrees with isDoublePrecision, which dispatch sees to. The result
// borrows the channel arrays of both buses, so it must not outlive them.
template <typename Sample>
Buses<Sample> busesOf (const RoutingCall& call)
{
    return {static_cast<const BusChannels<Sample>*> (call.inputBus)->channels,
            static_cast<const BusChannels<Sample>*> (call.outputBus)->channels, call.sampleCount, call.channelCount};
}

// firstTo := firstFrom and secondTo := secondFrom, reading the second source
// before writing the first destination, so that an exchange on one bus works.
template <typename Sample>
void copyPair (const Sample* firstFrom, const Sample* secondFrom, Sample* firstTo, Sample* secondTo, int32_t n)
{
    // Swapping 1 and 2 on one bus: saved takes 1, channel 0 becomes 2, channel 1 gets the saved 1.
    // Without saved it would read back the 2 just written.
    for (int32_t i = 0; i < n; ++i)
    {
        const Sample saved = secondFrom[i];
        firstTo[i] = firstFrom[i];
        secondTo[i] = saved;
    }
}

template <typename Sample>
void swapMain (const Buses<Sample>& b)
{
    // A mono call merely copies channel 0 to the output; with a count of 0 nothing is written.
    if (b.channels >= 2)
        copyPair (b.in[1], b.in[0], b.out[0], b.out[1], b.n);
    else if (b.channels == 1)
        copyPair (b.in[0], b.in[0], b.out[0], b.out[0], b.n);
}

template <typename Sample>
void fromSide (const Buses<Sample>& b)
{
    // Three channels send the single side channel 2 to both main outputs. Below three the count
    // includes no side channel, so the main input passes through.
    if (b.channels >= 4)
        copyPair (b.in[2], b.in[3], b.out[0], b.out[1], b.n);
    else if (b.channels == 3)
        copyPair (b.in[2], b.in[2], b.out[0], b.out[1], b.n);
    else if (b.channels == 2)
        copyPair (b.in[0], b.in[1], b.out[0], b.out[1], b.n);
    else if (b.channels == 1)
        copyPair (b.in[0], b.in[0], b.out[0], b.out[0], b.n);
}

template <typename Sample>
void toSide (const Buses<Sample>& b)
{
    // Output channels 2 and 3 are written even at a count of 1 or 2, so their pointers must be
    // valid whatever the count says.
    if (b.channels >= 2)
        copyPair (b.in[0], b.in[1], b.out[2], b.out[3], b.n);
    else if (b.channels == 1)
        copyPair (b.in[0], b.in[0], b.out[2], b.out[3], b.n);
}

template <typename Sample>
void fromSideStereo (const Buses<Sample>& b)
{
    copyPair (b.in[2], b.in[3], b.out[0], b.out[1], b.n);
}

// The side pair becomes the main pair with one channel silenced.
template <typename Sample>
void fromSideSilencing (const Buses<Sample>& b, int silenced)
{
    // Source and destination are both the output bus, so the side pair must already stand there;
    // the input bus is not read.
    Sample* const* out = b.out;
    for (int32_t i = 0; i < b.n; ++i)
    {
        out[0][i] = out[2][i];
        out[1][i] = out[3][i];
        out[silenced][i] = Sample (0);
    }
}

template <typename Sample>
void fromSideLeft (const Buses<Sample>& b)
{
    fromSideSilencing (b, 1);
}

template <typename Sample>
void fromSideRight (const Buses<Sample>& b)
{
    fromSideSilencing (b, 0);
}

template <typename Sample>
void fromSideMid (const Buses<Sample>& b)
{
    if (b.channels < 2)
        return;
    Sample* const* out = b.out;
    for (int32_t i = 0; i < b.n; ++i)
    {
        // The sum is not halved here: 0.75 and 0.5 give 1.25. midSideToStereo holds the matching
        // factor of 0.5.
        out[0][i] = out[2][i] + out[3][i];
        out[1][i] = Sample (0);
    }
}

template <typename Sample>
void fromSideSide (const Buses<Sample>& b)
{
    if (b.channels < 2)
        return;
    Sample* const* out = b.out;
    for (int32_t i = 0; i < b.n; ++i)
    {
        out[0][i] = Sample (0);
        out[1][i] = out[2][i] - out[3][i];
    }
}

template <typename Sample>
void midSideToStereo (const Buses<Sample>& b)
{
    if (b.channels < 2)
        return;
    Sample* const* out = b.out;
    for (int32_t i = 0; i < b.n; ++i)
    {
        // Both values are read before either is overwritten, since decoding is in place. Mid 1.25
        // and side 0.25 give 0.75 and 0.5.
        const Sample mid = out[0][i];
        const Sample side = out[1][i];
        out[0][i] = (mid + side) * Sample (0.5);
        out[1][i] = (mid - side) * Sample (0.5);
    }
}

// One entry function per operation, picking the form the call asks for.
template <void (*doubleForm) (const Buses<double>&), void (*floatForm) (const Buses<float>&)>
void dispatch (const RoutingCall& call)
{
    if (call.isDoublePrecision)
        doubleForm (busesOf<double> (call));
    else
        floatForm (busesOf<float> (call));
}

// Keep "swap" first, because a failed lookup falls back to entry 0. The array length must follow
// the list: too small does not compile, too large leaves value-initialised records at the end.
constexpr std::array<NamedFunctionRecord<RoutingOperation>, 9> routingRecords = {{
    {"swap", "swap", dispatch<swapMain<double>, swapMain<float>>},
    {"from side", "from side", dispatch<fromSide<double>, fromSide<float>>},
    {"to side", "to side", dispatch<toSide<double>, toSide<float>>},
    {"from side left", "from sideleft", dispatch<fromSideLeft<double>, fromSideLeft<float>>},
    {"from side right", "from side right", dispatch<fromSideRight<double>, fromSideRight<float>>},
    {"from side M", "from side M", dispatch<fromSideMid<double>, fromSideMid<float>>},
    {"from side S", "from side S", dispatch<fromSideSide<double>, fromSideSide<float>>},
    {"MS to stereo", "MS to stereo", dispatch<midSideToStereo<double>, midSideToStereo<float>>},
    {"from side stereo", "from side stereo", dispatch<fromSideStereo<double>, fromSideStereo<float>>},
}};

} // namespace

RoutingOpTable buildRoutingOps()
{
    return buildNamedFunctionRow<RoutingOperation> (routingRecords);
}

CountedRef<RoutingOpEntry> findRoutingOp (const RoutingOpTable& table, const Text& name)
{
    return findNamedFunction (table, name);
}
