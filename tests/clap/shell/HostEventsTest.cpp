// The CLAP shell's reader of a process call's events takes what the effect
// can use, as the interface promises it and nothing more: records too short
// for their type, other event spaces, unknown parameters, values that are
// no number, system messages and the kinds the effect has no use for are
// passed over; frames are held inside the block and in order; notes become
// MIDI notes; events past the capacity are counted.
#include "clap/HostEvents.h"
#include "tools/clap-host/ClapHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace host_events_test
{

using zorvan_clap::HostEvent;

std::vector<HostEvent> read (
    const clap_host::InputEventList& list, uint32_t frames, uint32_t capacity = 16, uint64_t* dropped = nullptr)
{
    std::vector<HostEvent> out (capacity);
    uint64_t past = 0;
    const uint32_t count = zorvan_clap::readHostEvents (list.list (), frames, 10, out.data (), capacity, past);
    out.resize (count);
    if (dropped != nullptr)
        *dropped = past;
    return out;
}

TEST (HostEvents, takesWhatTheEffectUsesAndPassesOverTheRest)
{
    clap_host::InputEventList list;
    list.addParameter (3, 9, 0.25);
    list.addParameter (4, 10, 0.5); // no such parameter
    list.addParameter (5, 2, std::nan (""));
    list.addParameter (6, 1, 7.0); // held to the range
    list.addMidi (7, 0xC1, 3, 0);
    list.addMidi (8, 0xF8, 0, 0); // a system message
    list.addMidi (9, 0x40, 0, 0); // no status
    list.addGesture (10, 9, true);
    list.addTempo (11, 90.0);
    list.addTempo (12, -5.0);
    clap::EventNote note {};
    note.header = { sizeof note, 13, clap::coreEventSpace, clap::EventType::noteOn, 0 };
    note.noteId = -1;
    note.channel = 2;
    note.key = 60;
    note.velocity = 0.0; // a note on stays a note on
    list.addRaw (note.header);
    clap::EventMidi otherSpace {};
    otherSpace.header = { sizeof otherSpace, 14, 7, clap::EventType::midi, 0 };
    otherSpace.data[0] = 0x90;
    list.addRaw (otherSpace.header);
    clap::EventParamValue cut {};
    cut.header = { sizeof (clap::EventHeader) + 8, 15, clap::coreEventSpace, clap::EventType::paramValue, 0 };
    list.addRaw (cut.header); // shorter than its record

    const std::vector<HostEvent> events = read (list, 64);
    ASSERT_EQ (events.size (), 5u);
    EXPECT_EQ (events[0].kind, HostEvent::Kind::parameter);
    EXPECT_EQ (events[0].frame, 3u);
    EXPECT_EQ (events[0].parameter, 9u);
    EXPECT_EQ (events[0].value, 0.25);
    EXPECT_EQ (events[1].parameter, 1u);
    EXPECT_EQ (events[1].value, 1.0);
    EXPECT_EQ (events[2].kind, HostEvent::Kind::midi);
    EXPECT_EQ (events[2].midi[0], 0xC1);
    EXPECT_EQ (events[2].midi[1], 3);
    EXPECT_EQ (events[3].kind, HostEvent::Kind::tempo);
    EXPECT_EQ (events[3].value, 90.0);
    EXPECT_EQ (events[4].kind, HostEvent::Kind::midi);
    EXPECT_EQ (events[4].frame, 13u);
    EXPECT_EQ (events[4].midi[0], 0x92);
    EXPECT_EQ (events[4].midi[1], 60);
    EXPECT_EQ (events[4].midi[2], 1);
}

TEST (HostEvents, framesStayInsideTheBlockAndInOrderAndTheRestIsCounted)
{
    clap_host::InputEventList list;
    list.addMidi (500, 0x90, 1, 1); // past the block
    clap::EventMidi early {};
    early.header = { sizeof early, 2, clap::coreEventSpace, clap::EventType::midi, 0 };
    early.data[0] = 0x90;
    list.addRaw (early.header);
    std::vector<HostEvent> events = read (list, 64);
    ASSERT_EQ (events.size (), 2u);
    EXPECT_EQ (events[0].frame, 2u);
    EXPECT_EQ (events[1].frame, 63u);

    // A host's list out of order: the later event is not before the earlier.
    struct Backwards
    {
        clap::EventMidi events[2] {};
    } backwards;
    backwards.events[0].header = { sizeof (clap::EventMidi), 40, clap::coreEventSpace, clap::EventType::midi, 0 };
    backwards.events[1].header = { sizeof (clap::EventMidi), 10, clap::coreEventSpace, clap::EventType::midi, 0 };
    backwards.events[0].data[0] = backwards.events[1].data[0] = 0xB0;
    const clap::InputEvents unordered { &backwards, [] (const clap::InputEvents*) { return 2u; },
        [] (const clap::InputEvents* list, uint32_t index) -> const clap::EventHeader*
        { return &static_cast<Backwards*> (list->context)->events[index].header; } };
    HostEvent out[2];
    uint64_t dropped = 0;
    ASSERT_EQ (zorvan_clap::readHostEvents (&unordered, 64, 10, out, 2, dropped), 2u);
    EXPECT_EQ (out[0].frame, 40u);
    EXPECT_EQ (out[1].frame, 40u);

    // A flush: every event at frame 0; a full list: the rest counted.
    clap_host::InputEventList many;
    for (uint32_t i = 0; i < 20; ++i)
        many.addParameter (i, 0, 0.5);
    events = read (many, 0, 16, &dropped);
    ASSERT_EQ (events.size (), 16u);
    EXPECT_EQ (dropped, 4u);
    for (const HostEvent& event : events)
        EXPECT_EQ (event.frame, 0u);
    EXPECT_TRUE (read (clap_host::InputEventList (), 64).empty ());
    EXPECT_EQ (zorvan_clap::readHostEvents (nullptr, 64, 10, out, 2, dropped), 0u);
}

} // namespace host_events_test
