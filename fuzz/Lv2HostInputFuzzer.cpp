// Hands any bytes to the LV2 shell's readers of host input: byte 0 picks
// the reader, the rest is its input.
// - Even: the body of the control port's atom sequence (after its atom
//   header), for a block of (byte 1 + 1) frames: every event read must lie
//   in the block, in order, a MIDI event must be a channel message and a
//   patch:Set's value must lie inside the sequence.
// - Odd: a saved state's value, byte 1 picking its type (a string, a
//   chunk, a path, another type) and the rest its bytes, read as the
//   effect's chunk, as the impulse-response file's path and as the name of
//   its copy: a chunk or a text taken must be the value's text up to its
//   first zero, never empty, never longer; a path's length must end at a
//   zero inside the value.
// Nothing may read outside the bytes given (AddressSanitizer).
#include "lv2/HostInput.h"

#include <lv2/atom/atom.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

void check (bool condition)
{
    if (!condition)
        std::abort ();
}

// Fixed small ids, as a host's map gives them.
zorvan_lv2::MappedUris fuzzUris ()
{
    zorvan_lv2::MappedUris uris;
    LV2_URID next = 1;
    for (LV2_URID* id :
        { &uris.atomBlank, &uris.atomChunk, &uris.atomDouble, &uris.atomFloat, &uris.atomInt, &uris.atomLong,
            &uris.atomObject, &uris.atomPath, &uris.atomSequence, &uris.atomString, &uris.atomUrid, &uris.midiEvent,
            &uris.patchGet, &uris.patchProperty, &uris.patchSet, &uris.patchValue, &uris.timePosition, &uris.timeBeatsPerMinute,
            &uris.bufMaxBlockLength, &uris.bufNominalBlockLength, &uris.chunkKey, &uris.impulseResponse, &uris.responseCopy, &uris.responseAsChosen })
        *id = next++;
    return uris;
}

void readSequence (const uint8_t* data, size_t size, const zorvan_lv2::MappedUris& uris)
{
    if (size < 1)
        return;
    const int32_t frames = data[0] + 1;
    // A copy of exactly the bytes given, 8-byte aligned as a host's buffer is.
    std::vector<uint64_t> aligned ((size - 1 + 7) / 8 + 1);
    std::memcpy (aligned.data (), data + 1, size - 1);
    static zorvan_lv2::ControlEvents events;
    zorvan_lv2::readControlEvents (
        reinterpret_cast<const uint8_t*> (aligned.data ()), static_cast<uint32_t> (size - 1), frames, uris, events);
    check (events.count >= 0 && events.count <= zorvan_lv2::ControlEvents::capacity);
    int32_t last = 0;
    for (int32_t i = 0; i < events.count; ++i)
    {
        const zorvan_lv2::ControlEvent& event = events.events[i];
        check (event.frame >= last && event.frame < frames);
        last = event.frame;
        if (event.kind == zorvan_lv2::ControlEvent::Kind::midi)
            check (event.midi[0] >= 0x80 && event.midi[0] < 0xF0 && event.midi[1] < 0x80 && event.midi[2] < 0x80);
        if (event.kind == zorvan_lv2::ControlEvent::Kind::tempo)
            check (event.beatsPerMinute >= 1.0 && event.beatsPerMinute <= 999.0);
        if (event.kind == zorvan_lv2::ControlEvent::Kind::patchSet)
        {
            const auto* begin = reinterpret_cast<const uint8_t*> (aligned.data ());
            check (event.property != 0);
            check (event.value == nullptr
                || (event.value >= begin && event.valueBytes <= size - 1
                    && event.value + event.valueBytes <= begin + (size - 1)));
            // The shell reads the value as a path.
            const int64_t length = zorvan_lv2::readPathValue (event.valueType, event.value, event.valueBytes, uris, 2047);
            check (length < 0 || (static_cast<uint64_t> (length) < event.valueBytes && event.value[length] == 0));
        }
    }
}

void readState (const uint8_t* data, size_t size, const zorvan_lv2::MappedUris& uris)
{
    if (size < 1)
        return;
    const uint32_t types[] = { uris.atomString, uris.atomChunk, uris.atomInt, 0, uris.atomPath };
    const uint32_t type = types[data[0] % 5];
    // Exactly the bytes given, so that a read past them is seen.
    std::unique_ptr<uint8_t[]> value (new uint8_t[size - 1 + 1]);
    std::memcpy (value.get (), data + 1, size - 1);
    std::string chunk;
    std::string reason;
    const bool taken
        = zorvan_lv2::readStateChunk (size > 1 ? value.get () : nullptr, size - 1, type, uris, 1 << 16, chunk, reason);
    if (taken)
    {
        check (!chunk.empty () && chunk.size () <= size - 1);
        check (std::memcmp (chunk.data (), value.get (), chunk.size ()) == 0);
        check (chunk.find ('\0') == std::string::npos);
    }
    else
        check (!reason.empty ());

    const uint8_t* bytes = size > 1 ? value.get () : nullptr;
    const int64_t length = zorvan_lv2::readPathValue (type, bytes, size - 1, uris, 1 << 12);
    check (length < 0 || (static_cast<uint64_t> (length) < size - 1 && bytes[length] == 0 && length <= (1 << 12)));
    std::string text;
    reason.clear ();
    if (zorvan_lv2::readStateText (bytes, size - 1, type, uris, 255, text, reason))
        check (!text.empty () && text.size () <= 255 && std::memcmp (text.data (), bytes, text.size ()) == 0
            && text.find ('\0') == std::string::npos);
    else
        check (!reason.empty ());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const zorvan_lv2::MappedUris uris = fuzzUris ();
    if (size < 1)
        return 0;
    if (data[0] % 2 == 0)
        readSequence (data + 1, size - 1, uris);
    else
        readState (data + 1, size - 1, uris);
    return 0;
}
