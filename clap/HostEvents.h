// HostEvents: a process call's events from the CLAP host, read without
// trusting more than the interface promises: an event is taken only when
// its size holds the record of its type, in the core space; a parameter's
// id must be one of the plug-in's and its value a number (held to 0..1);
// MIDI must be a channel message; a note (for a host that sends notes where
// MIDI is asked for) becomes the MIDI note message; a transport with a
// tempo gives the tempo; everything else (gestures, modulation,
// expressions, SysEx) is passed over, as the effect takes none of it. Each
// event's frame is held inside the block and never before the one before,
// so a host's out-of-order list cannot make a part of the block run
// backwards. At most `capacity` events are read; the rest are counted.
// Pure function of the host's list: [audio] (no allocation).
#pragma once

#include "clap/abi/ClapAbi.h"

#include <cstdint>

namespace zorvan_clap
{

struct HostEvent
{
    enum class Kind : uint8_t
    {
        parameter,
        midi,
        tempo
    };
    Kind kind = Kind::midi;
    uint32_t frame = 0;
    uint32_t parameter = 0; // parameter
    double value = 0.0; // parameter: its value; tempo: beats per minute
    uint8_t midi[3] {}; // midi
};

// The events of `in` for a block of `frames` (0: a flush, every event at
// frame 0) into out; returns how many; `dropped` counts those past capacity.
uint32_t readHostEvents (
    const clap::InputEvents* in, uint32_t frames, uint32_t parameterCount, HostEvent* out, uint32_t capacity, uint64_t& dropped);

} // namespace zorvan_clap
