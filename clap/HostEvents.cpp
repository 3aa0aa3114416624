/*
 * Copies the events the effect can take from the host's list into the caller's array in a single
 * pass. The head is checked first, then the size against the record of the type, and only then are
 * the fields past the head read. A refused event uses no slot and does not move the frame that
 * later events are held to.
 */
#include "clap/HostEvents.h"

#include <algorithm>
#include <cmath>

namespace zorvan_clap
{

uint32_t readHostEvents (
    const clap::InputEvents* in, uint32_t frames, uint32_t parameterTotal, HostEvent* out, uint32_t capacity, uint64_t& dropped)
{
    // A list without its functions counts as empty.
    if (in == nullptr || in->size == nullptr || in->get == nullptr)
        return 0;
    const uint32_t total = in->size (in);
    uint32_t count = 0;
    uint32_t previousFrame = 0;
    for (uint32_t k = 0; k < total; ++k)
    {
        if (count == capacity)
        {
            // Added to the caller's running count, and the unread events count whatever their
            // type: ten events with the array full at k = 6 add 4.
            dropped += total - k;
            break;
        }
        const clap::EventHeader* header = in->get (in, k);
        if (header == nullptr || header->size < sizeof (clap::EventHeader) || header->spaceId != clap::coreEventSpace)
            continue;
        HostEvent event;
        // In a block of 64 frames, times 10, 70 and 5 become 10, 63 and 63. The test for zero
        // keeps frames - 1 from wrapping round.
        event.frame = std::max (frames > 0 ? std::min (header->time, frames - 1) : 0u, previousFrame);
        switch (header->type)
        {
        case clap::EventType::paramValue:
        {
            if (header->size < sizeof (clap::EventParamValue))
                continue;
            const auto* value = reinterpret_cast<const clap::EventParamValue*> (header);
            // NaN would pass through the clamp below unchanged, so it is refused here.
            if (value->paramId >= parameterTotal || !std::isfinite (value->value))
                continue;
            event.kind = HostEvent::Kind::parameter;
            event.parameter = value->paramId;
            event.value = std::clamp (value->value, 0.0, 1.0);
            break;
        }
        case clap::EventType::midi:
        {
            if (header->size < sizeof (clap::EventMidi))
                continue;
            const auto* midi = reinterpret_cast<const clap::EventMidi*> (header);
            if (midi->data[0] < 0x80 || midi->data[0] >= 0xF0) // channel messages only, as the effect takes
                continue;
            event.kind = HostEvent::Kind::midi;
            std::copy_n (midi->data, 3, event.midi);
            break;
        }
        case clap::EventType::noteOn:
        case clap::EventType::noteOff:
        {
            // A host that sends notes where MIDI is asked for: the same as
            // MIDI note messages.
            if (header->size < sizeof (clap::EventNote))
                continue;
            const auto* note = reinterpret_cast<const clap::EventNote*> (header);
            // This also refuses the wildcard -1, which no MIDI note message can express.
            if (note->channel < 0 || note->channel > 15 || note->key < 0 || note->key > 127 || !std::isfinite (note->velocity))
                continue;
            const bool on = header->type == clap::EventType::noteOn;
            const long velocity = std::lround (std::clamp (note->velocity, 0.0, 1.0) * 127.0);
            event.kind = HostEvent::Kind::midi;
            event.midi[0] = static_cast<uint8_t> ((on ? 0x90 : 0x80) | note->channel);
            event.midi[1] = static_cast<uint8_t> (note->key);
            // In MIDI a note-on with velocity 0 means note-off, so a very soft note is raised to
            // 1: 0.003 rounds to 0 and is sent as 1.
            event.midi[2] = static_cast<uint8_t> (on ? std::max (velocity, 1L) : velocity);
            break;
        }
        case clap::EventType::transport:
        {
            if (header->size < sizeof (clap::EventTransport))
                continue;
            const auto* transport = reinterpret_cast<const clap::EventTransport*> (header);
            // The negated comparison refuses NaN along with zero and negative tempos; infinity
            // needs the finite test.
            if ((transport->flags & clap::TransportFlags::hasTempo) == 0 || !(transport->tempo > 0.0)
                || !std::isfinite (transport->tempo))
                continue;
            event.kind = HostEvent::Kind::tempo;
            event.value = transport->tempo;
            break;
        }
        default:
            continue; // gestures, modulation, expressions, SysEx: nothing the effect takes
        }
        // Reached only by accepted events, since each `continue` above goes on with the loop.
        previousFrame = event.frame;
        out[count++] = event;
    }
    return count;
}

} // namespace zorvan_clap
