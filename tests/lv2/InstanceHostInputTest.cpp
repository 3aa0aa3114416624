// The control port's events as hosts hand them over: the sequence's unit
// field holds 0, atom:frameTime, atom:beatTime or whatever the host's
// buffer held before (Ardour 7 leaves it uninitialised): every event is read
// all the same, its time stamp taken as a frame of the block.
#include "lv2/HostInput.h"
#include "lv2/PortLayout.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace lv2_host_input_test
{

using zorvan_lv2::ControlEvent;
using zorvan_lv2::ControlEvents;

// Hands out URIDs as a host's map does: the first new URI gets 1, the next 2, and a URI asked for
// again keeps its number. 0 is never given, so it can stand for no URI. There is no lock, so one
// table serves one thread.
struct UriTable
{
    std::map<std::string, LV2_URID> ids;
    // The handle is this table's own address, so a copied or moved table would still map into the
    // old one; pass it by reference.
    LV2_URID_Map map { this,
        [] (LV2_URID_Map_Handle handle, const char* uri)
        {
            auto* self = static_cast<UriTable*> (handle);
            // emplace leaves an entry that is already there alone, and first->second is then the
            // earlier id, not the new number offered.
            return self->ids.emplace (uri, static_cast<LV2_URID> (self->ids.size () + 1)).first->second;
        } };
    LV2_URID id (const char* uri) { return map.map (map.handle, uri); }
};

// A block's sequence as a host forges it: a MIDI program change at frame
// 3, a time position at 96 beats per minute at 5, a patch:Get at 7 and a
// patch:Set of the file property at 9; then the unit field overwritten.
std::vector<uint64_t> hostSequence (UriTable& uris, uint32_t unit, const std::string& path)
{
    // 64-bit elements give the buffer the 8-byte alignment that atoms need.
    std::vector<uint64_t> buffer (512);
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &uris.map);
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (buffer.data ()), buffer.size () * sizeof (uint64_t));
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);
    const uint8_t change[2] = { 0xC0, 17 };
    lv2_atom_forge_frame_time (&forge, 3);
    // This writes only the atom's header with its size of 2; the write below adds the two bytes
    // and pads them to 8, so that the next event starts aligned.
    lv2_atom_forge_atom (&forge, 2, uris.id (LV2_MIDI__MidiEvent));
    lv2_atom_forge_write (&forge, change, 2);
    // One frame serves all three objects in turn, since each is popped before the next is opened.
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_frame_time (&forge, 5);
    lv2_atom_forge_object (&forge, &object, 0, uris.id (LV2_TIME__Position));
    lv2_atom_forge_key (&forge, uris.id (LV2_TIME__beatsPerMinute));
    lv2_atom_forge_float (&forge, 96.0f);
    lv2_atom_forge_pop (&forge, &object);
    lv2_atom_forge_frame_time (&forge, 7);
    // The Get names no property, which the test expects to be read as property 0.
    lv2_atom_forge_object (&forge, &object, 0, uris.id (LV2_PATCH__Get));
    lv2_atom_forge_pop (&forge, &object);
    lv2_atom_forge_frame_time (&forge, 9);
    lv2_atom_forge_object (&forge, &object, 0, uris.id (LV2_PATCH__Set));
    lv2_atom_forge_key (&forge, uris.id (LV2_PATCH__property));
    lv2_atom_forge_urid (&forge, uris.id (zorvan_lv2::impulseResponseKey));
    lv2_atom_forge_key (&forge, uris.id (LV2_PATCH__value));
    // The length leaves out the terminating zero, but the forge writes it and counts it in the
    // atom's size: 23 characters make a 24-byte body.
    lv2_atom_forge_path (&forge, path.c_str (), static_cast<uint32_t> (path.size ()));
    lv2_atom_forge_pop (&forge, &object);
    lv2_atom_forge_pop (&forge, &sequence);
    auto* head = reinterpret_cast<LV2_Atom_Sequence*> (buffer.data ());
    // Set only after forging, since the sequence head wrote 0 here; the events and the sizes stay
    // as they were.
    head->body.unit = unit;
    return buffer;
}

TEST (Lv2HostInput, everyEventOfTheControlPortIsReadWhateverTheSequencesUnitHolds)
{
    UriTable uris;
    // Mapped through the same table that forges the sequences, so the reader's ids match those in
    // the buffer.
    const zorvan_lv2::MappedUris mapped = zorvan_lv2::MappedUris::map (uris.map);
    const struct
    {
        const char* name;
        uint32_t unit;
    } units[] = {
        { "0", 0 },
        { "atom:frameTime", uris.id (LV2_ATOM__frameTime) },
        { "atom:beatTime", uris.id (LV2_ATOM__beatTime) },
        { "233, as Ardour's GUI left it", 233 },
        { "0xA5A5A5A5, a junk-filled buffer", 0xA5A5A5A5u },
    };
    const std::string path = "/home/user/irs/Hall.wav";
    for (const auto& unit : units)
    {
        SCOPED_TRACE (unit.name);
        const std::vector<uint64_t> buffer = hostSequence (uris, unit.unit, path);
        // Points into buffer, which has to outlive it.
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (buffer.data ());
        ControlEvents events;
        // The reader gets the body, not the whole atom: atom.size counts the unit and pad fields
        // and the events, but not the atom's own header.
        zorvan_lv2::readControlEvents (
            reinterpret_cast<const uint8_t*> (&sequence->body), sequence->atom.size, 64, mapped, events);
        // Stops the test here on a wrong count, as the checks below index four events in the order
        // they were forged.
        ASSERT_EQ (events.count, 4);
        EXPECT_EQ (events.dropped, 0);
        const ControlEvent& change = events.events[0];
        EXPECT_EQ (change.kind, ControlEvent::Kind::midi);
        EXPECT_EQ (change.frame, 3);
        EXPECT_EQ (change.midi[0], 0xC0);
        EXPECT_EQ (change.midi[1], 17);
        const ControlEvent& tempo = events.events[1];
        EXPECT_EQ (tempo.kind, ControlEvent::Kind::tempo);
        EXPECT_EQ (tempo.frame, 5);
        EXPECT_EQ (tempo.beatsPerMinute, 96.0);
        const ControlEvent& get = events.events[2];
        EXPECT_EQ (get.kind, ControlEvent::Kind::patchGet);
        EXPECT_EQ (get.frame, 7);
        EXPECT_EQ (get.property, 0u);
        const ControlEvent& set = events.events[3];
        EXPECT_EQ (set.kind, ControlEvent::Kind::patchSet);
        EXPECT_EQ (set.frame, 9);
        EXPECT_EQ (set.property, mapped.impulseResponse);
        // The expected length is 23, without the zero that the atom's size includes; it must hold
        // before that many bytes are read as text below.
        ASSERT_EQ (zorvan_lv2::readPathValue (set.valueType, set.value, set.valueBytes, mapped, 2047),
            static_cast<int64_t> (path.size ()));
        EXPECT_EQ (std::string (reinterpret_cast<const char*> (set.value), path.size ()), path);
    }
}

} // namespace lv2_host_input_test
