// Hands any bytes to the CLAP shell's reader of a process call's events as
// a host's event list: a block length and a parameter count, then events,
// each its own buffer of the length the bytes give (at least a header, as
// every event of a host has), its header's size field as the bytes say but
// never past the buffer. Nothing may read past an event, every event taken
// must be one the effect can use: a frame inside the block and not before
// the one before, a parameter id below the count with a value in 0..1, a
// MIDI channel message, a positive finite tempo.
//
// Bytes: 0-1 the block's frames (0: a flush), 2 the parameter count, then
// events: 1 byte length n (16 + n bytes of event), the event's bytes.
#include "clap/HostEvents.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

struct FuzzEvents
{
    std::vector<std::vector<uint64_t>> events; // 8-aligned, as a host's allocator gives them
};

uint32_t listSize (const clap::InputEvents* list)
{
    return static_cast<uint32_t> (static_cast<const FuzzEvents*> (list->context)->events.size ());
}

const clap::EventHeader* listGet (const clap::InputEvents* list, uint32_t index)
{
    const auto& events = static_cast<const FuzzEvents*> (list->context)->events;
    return index < events.size () ? reinterpret_cast<const clap::EventHeader*> (events[index].data ()) : nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint32_t frames = static_cast<uint32_t> (data[0]) | (static_cast<uint32_t> (data[1]) << 8);
    const uint32_t parameters = data[2] % 32;
    FuzzEvents fuzz;
    for (size_t at = 3; at < size;)
    {
        const size_t bytes = sizeof (clap::EventHeader) + data[at++];
        std::vector<uint64_t> event ((bytes + 7) / 8, 0);
        const size_t given = std::min (bytes, size - at);
        std::memcpy (event.data (), data + at, given);
        at += given;
        auto* header = reinterpret_cast<clap::EventHeader*> (event.data ());
        header->size = std::min<uint32_t> (header->size, static_cast<uint32_t> (bytes)); // a host's event is as long as it says
        // The exact length: what the buffer holds past it is not the event's.
        event.resize ((header->size + 7) / 8 < 2 ? 2 : (header->size + 7) / 8);
        fuzz.events.push_back (std::move (event));
    }
    const clap::InputEvents list { &fuzz, listSize, listGet };
    constexpr uint32_t capacity = 64;
    zorvan_clap::HostEvent out[capacity];
    uint64_t dropped = 0;
    const uint32_t count = zorvan_clap::readHostEvents (&list, frames, parameters, out, capacity, dropped);
    if (count > capacity || count + dropped > fuzz.events.size ())
        std::abort ();
    uint32_t previous = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const zorvan_clap::HostEvent& event = out[i];
        if ((frames > 0 && event.frame >= frames) || (frames == 0 && event.frame != 0) || event.frame < previous)
            std::abort ();
        previous = event.frame;
        switch (event.kind)
        {
        case zorvan_clap::HostEvent::Kind::parameter:
            if (event.parameter >= parameters || !(event.value >= 0.0 && event.value <= 1.0))
                std::abort ();
            break;
        case zorvan_clap::HostEvent::Kind::midi:
            if (event.midi[0] < 0x80 || event.midi[0] >= 0xF0)
                std::abort ();
            break;
        case zorvan_clap::HostEvent::Kind::tempo:
            if (!(event.value > 0.0) || !std::isfinite (event.value))
                std::abort ();
            break;
        }
    }
    return 0;
}
