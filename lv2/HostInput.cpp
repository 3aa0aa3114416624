/*
 * Turns the raw bytes of atoms into ControlEvents and checked texts. On the event side
 * readControlEvents walks the sequence, viewAtom bounds each atom, and readMidi or readObject
 * fills an event that push stores in the caller's fixed array. On the state side readStateText and
 * readStateChunk copy a value out with a reason on refusal, while readPathValue just measures one.
 * All of them compare types with the ids in MappedUris, so that must be mapped through the same
 * host's map first. The code keeps no state between calls.
 */
#include "lv2/HostInput.h"

#include "lv2/PortLayout.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zorvan_lv2
{

// The ids are numbers the host hands out at run time, so they mean something only beside atoms
// from that same host and must not be stored in place of the URIs.
MappedUris MappedUris::map (const LV2_URID_Map& map)
{
    const auto id = [&map] (const char* uri) { return map.map (map.handle, uri); };
    MappedUris uris;
    uris.atomBlank = id (LV2_ATOM__Blank);
    uris.atomChunk = id (LV2_ATOM__Chunk);
    uris.atomDouble = id (LV2_ATOM__Double);
    uris.atomFloat = id (LV2_ATOM__Float);
    uris.atomInt = id (LV2_ATOM__Int);
    uris.atomLong = id (LV2_ATOM__Long);
    uris.atomObject = id (LV2_ATOM__Object);
    uris.atomPath = id (LV2_ATOM__Path);
    uris.atomSequence = id (LV2_ATOM__Sequence);
    uris.atomString = id (LV2_ATOM__String);
    uris.atomUrid = id (LV2_ATOM__URID);
    uris.midiEvent = id (LV2_MIDI__MidiEvent);
    uris.patchGet = id (LV2_PATCH__Get);
    uris.patchProperty = id (LV2_PATCH__property);
    uris.patchSet = id (LV2_PATCH__Set);
    uris.patchValue = id (LV2_PATCH__value);
    uris.timePosition = id (LV2_TIME__Position);
    uris.timeBeatsPerMinute = id (LV2_TIME__beatsPerMinute);
    uris.bufMaxBlockLength = id (LV2_BUF_SIZE__maxBlockLength);
    uris.bufNominalBlockLength = id (LV2_BUF_SIZE__nominalBlockLength);
    // The namespace is spelled out because plain chunkKey would name the struct's own member here.
    uris.chunkKey = id (zorvan_lv2::chunkKey);
    uris.impulseResponse = id (zorvan_lv2::impulseResponseKey);
    uris.responseCopy = id (zorvan_lv2::responseCopyKey);
    uris.responseAsChosen = id (zorvan_lv2::responseAsChosenKey);
    return uris;
}

namespace
{

constexpr double lowestTempo = 1.0;
constexpr double highestTempo = 999.0;

// An atom's header and body read from bytes that may be short: false when
// the header or the body it announces does not fit.
struct AtomView
{
    uint32_t type = 0;
    // Points into the host's bytes, not to a copy, and may be unaligned for the type it holds,
    // which is why values are read with memcpy.
    const uint8_t* body = nullptr;
    uint32_t size = 0;
};

bool viewAtom (const uint8_t* at, size_t available, AtomView& atom)
{
    LV2_Atom header;
    if (available < sizeof header)
        return false;
    std::memcpy (&header, at, sizeof header);
    // Compared by subtraction, after the check above, so that a huge announced size cannot wrap an
    // addition. With 20 bytes available and an 8-byte header, a body of up to 12 fits.
    if (header.size > available - sizeof header)
        return false;
    atom.type = header.type;
    atom.body = at + sizeof header;
    atom.size = header.size;
    return true;
}

// Takes the four numeric types a host may use for the same quantity. Another type, or a body too
// short for its type, returns false and leaves value untouched.
bool readNumber (const AtomView& atom, const MappedUris& uris, double& value)
{
    if (atom.type == uris.atomFloat && atom.size >= sizeof (float))
    {
        float number;
        std::memcpy (&number, atom.body, sizeof number);
        value = number;
        return true;
    }
    if (atom.type == uris.atomDouble && atom.size >= sizeof (double))
    {
        std::memcpy (&value, atom.body, sizeof value);
        return true;
    }
    if (atom.type == uris.atomInt && atom.size >= sizeof (int32_t))
    {
        int32_t number;
        std::memcpy (&number, atom.body, sizeof number);
        value = number;
        return true;
    }
    if (atom.type == uris.atomLong && atom.size >= sizeof (int64_t))
    {
        int64_t number;
        std::memcpy (&number, atom.body, sizeof number);
        // Whole numbers beyond 2^53 are rounded by this conversion.
        value = static_cast<double> (number);
        return true;
    }
    return false;
}

// Calls visit (key, value) for each property of an object body that fits.
template <typename Visit> void forEachProperty (const AtomView& object, Visit visit)
{
    const size_t headerBytes = sizeof (LV2_Atom_Object_Body);
    size_t offset = headerBytes;
    // Needs room for the key and context; viewAtom then checks the value's header and body. The
    // first property that does not fit ends the walk, and those already visited stand.
    while (offset + sizeof (uint32_t) * 2 <= object.size)
    {
        uint32_t key;
        std::memcpy (&key, object.body + offset, sizeof key);
        offset += sizeof (uint32_t) * 2; // key, context
        AtomView value;
        if (!viewAtom (object.body + offset, object.size - offset, value))
            return;
        visit (key, value);
        // Bodies are padded to 8 bytes: a Float property takes 8 for key and context, 8 for the
        // header and 4 padded to 8, so 24 in all. After the last property this may step past the
        // object's size, which the loop's condition catches.
        offset += sizeof (LV2_Atom) + lv2_atom_pad_size (value.size);
    }
}

// When the array is full the earliest events are kept and the later ones counted; queueAtomEvents
// adds that count to its own total.
bool push (ControlEvents& out, const ControlEvent& event)
{
    if (out.count >= ControlEvents::capacity)
    {
        ++out.dropped;
        return false;
    }
    out.events[out.count++] = event;
    return true;
}

void readMidi (const AtomView& atom, ControlEvent& event, ControlEvents& out)
{
    if (atom.size < 1)
        return;
    const uint8_t status = atom.body[0];
    if (status < 0x80 || status >= 0xF0) // running status, system messages
        return;
    const uint8_t kind = status & 0xF0;
    // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
    // messages two. Status 0xC5 gives kind 0xC0, so 2 bytes in all suffice.
    const uint32_t dataBytes = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
    if (atom.size < 1 + dataBytes)
        return;
    event.kind = ControlEvent::Kind::midi;
    event.midi[0] = status;
    // The mask holds data bytes to 0..127, so a stray high bit cannot pass for a status byte.
    event.midi[1] = atom.body[1] & 0x7F;
    event.midi[2] = dataBytes == 2 ? atom.body[2] & 0x7F : 0;
    push (out, event);
}

void readObject (const AtomView& atom, ControlEvent& event, const MappedUris& uris, ControlEvents& out)
{
    if (atom.size < sizeof (LV2_Atom_Object_Body))
        return;
    LV2_Atom_Object_Body head;
    std::memcpy (&head, atom.body, sizeof head);
    if (head.otype == uris.timePosition)
    {
        forEachProperty (atom,
            [&] (uint32_t key, const AtomView& value)
            {
                double tempo = 0.0;
                // NaN and infinities are dropped here, before the clamp, which would let a NaN
                // through; a finite 1200 becomes 999.
                if (key == uris.timeBeatsPerMinute && readNumber (value, uris, tempo) && std::isfinite (tempo))
                {
                    event.kind = ControlEvent::Kind::tempo;
                    event.beatsPerMinute = std::clamp (tempo, lowestTempo, highestTempo);
                    push (out, event);
                }
            });
        return;
    }
    if (head.otype == uris.patchGet)
    {
        event.kind = ControlEvent::Kind::patchGet;
        // Stays 0 when the request names no property, which stands for all of them.
        event.property = 0;
        forEachProperty (atom,
            [&] (uint32_t key, const AtomView& value)
            {
                if (key == uris.patchProperty && value.type == uris.atomUrid && value.size >= sizeof (uint32_t))
                    std::memcpy (&event.property, value.body, sizeof event.property);
            });
        push (out, event);
        return;
    }
    if (head.otype == uris.patchSet)
    {
        event.kind = ControlEvent::Kind::patchSet;
        event.property = 0;
        forEachProperty (atom,
            [&] (uint32_t key, const AtomView& value)
            {
                if (key == uris.patchProperty && value.type == uris.atomUrid && value.size >= sizeof (uint32_t))
                    std::memcpy (&event.property, value.body, sizeof event.property);
                else if (key == uris.patchValue)
                {
                    // Both properties are gathered before the push, so they may come in either
                    // order. The value's type is not judged here: scheduleChoice does that through
                    // readPathValue.
                    event.valueType = value.type;
                    event.value = value.body;
                    event.valueBytes = value.size;
                }
            });
        if (event.property != 0) // a Set of no property sets nothing
            push (out, event);
    }
}

} // namespace

void readControlEvents (const uint8_t* body, uint32_t bodyBytes, int32_t frames, const MappedUris& uris, ControlEvents& out)
{
    // Cleared before the early return, so a refused sequence leaves no events of the previous
    // block behind.
    out.count = 0;
    out.dropped = 0;
    // Without at least one frame the clamp below would have an upper bound of -1 under its lower
    // bound of 0, which std::clamp does not allow.
    if (body == nullptr || bodyBytes < sizeof (LV2_Atom_Sequence_Body) || frames <= 0)
        return;
    // The body's header (unit, pad) is passed over unread: a sequence handed
    // to run() is stamped in frames whatever its unit says, and hosts leave
    // the field uninitialised (Ardour 7 does).
    size_t offset = sizeof (LV2_Atom_Sequence_Body);
    int32_t lastFrame = 0;
    while (offset + sizeof (int64_t) <= bodyBytes)
    {
        int64_t time;
        std::memcpy (&time, body + offset, sizeof time);
        AtomView atom;
        if (!viewAtom (body + offset + sizeof time, bodyBytes - offset - sizeof time, atom))
            return;
        // Advanced before the atom is interpreted, so one of an unknown type is stepped over as
        // well. A 3-byte MIDI message takes 8 for the stamp, 8 for the header and 8 padded, so 24.
        offset += sizeof time + sizeof (LV2_Atom) + lv2_atom_pad_size (atom.size);
        ControlEvent event;
        // In order, inside the block: a host's stray stamp cannot reorder
        // what the effect receives or place it outside the call.
        event.frame = static_cast<int32_t> (std::clamp<int64_t> (time, lastFrame, frames - 1));
        // In a block of 64 frames the stamps 10, 5 and 900 become 10, 10 and 63.
        lastFrame = event.frame;
        if (atom.type == uris.midiEvent)
            readMidi (atom, event, out);
        else if (atom.type == uris.atomObject || atom.type == uris.atomBlank)
            readObject (atom, event, uris, out);
    }
}

int64_t readPathValue (uint32_t type, const uint8_t* bytes, size_t sizeBytes, const MappedUris& uris, size_t largestBytes)
{
    if (type != uris.atomPath || bytes == nullptr || sizeBytes == 0)
        return -1;
    // The search stays within sizeBytes, so a text without its zero is refused rather than read
    // past its end. The bytes "/a" and a zero give 2; a lone zero gives 0, a valid empty path and
    // not an error.
    const auto* zero = static_cast<const uint8_t*> (std::memchr (bytes, 0, sizeBytes));
    if (zero == nullptr)
        return -1;
    const auto length = static_cast<size_t> (zero - bytes);
    return length <= largestBytes ? static_cast<int64_t> (length) : -1;
}

bool readStateText (const void* value, size_t sizeBytes, uint32_t type, const MappedUris& uris, size_t largestBytes,
    std::string& text, std::string& reason)
{
    if (value == nullptr || type != uris.atomString || sizeBytes == 0 || sizeBytes > largestBytes + 1)
    {
        reason = value == nullptr ? "absent" : type != uris.atomString ? "not text" : "of a size no such text has";
        return false;
    }
    const auto* bytes = static_cast<const char*> (value);
    // Without a zero the whole value becomes the text. One of largestBytes + 1 bytes gets past the
    // first check for the sake of its zero, and if it has none it fails as too long below. By then
    // text has been overwritten, so callers discard it on false, as restoreFile does.
    text.assign (bytes, std::find (bytes, bytes + sizeBytes, '\0'));
    if (text.empty () || text.size () > largestBytes)
    {
        reason = text.empty () ? "empty" : "too long";
        return false;
    }
    return true;
}

bool readStateChunk (const void* value, size_t sizeBytes, uint32_t type, const MappedUris& uris, size_t largestBytes,
    std::string& chunk, std::string& reason)
{
    if (value == nullptr)
    {
        reason = "the state holds no chunk";
        return false;
    }
    if (type != uris.atomString && type != uris.atomChunk)
    {
        reason = "the state's chunk is not text";
        return false;
    }
    // The limit applies to the stored bytes, the zero included, while readStateText allows one
    // more for it.
    if (sizeBytes == 0 || sizeBytes > largestBytes)
    {
        reason = sizeBytes == 0 ? "the state's chunk is empty" : "the state's chunk is too large";
        return false;
    }
    const auto* bytes = static_cast<const char*> (value);
    const size_t length = std::find (bytes, bytes + sizeBytes, '\0') - bytes;
    if (length == 0)
    {
        reason = "the state's chunk is empty";
        return false;
    }
    // Assigned after the last check, so a refused value leaves the caller's chunk as it was.
    chunk.assign (bytes, length);
    return true;
}

} // namespace zorvan_lv2
