// MidiEventBlock: a block's MIDI for the hosted effect in the layout of the
// binary interface's event list (the count, then the pointers), with room
// for Capacity events: what a format's shell hands the effect's
// processEvents before the block's audio.
// Owner: one shell instance, which makes it off the audio thread (it is
// large: keep it on the heap). Threads: [audio] once made; it never
// allocates.
#pragma once

#include "platform/vst/VstAbi.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

template <int32_t Capacity> struct MidiEventBlock
{
    static constexpr int32_t capacity = Capacity;

    MidiEventBlock ()
    {
        static_assert (offsetof (MidiEventBlock, events) == offsetof (vst::EventList, events));
        for (int32_t i = 0; i < capacity; ++i)
            events[i] = reinterpret_cast<vst::Event*> (&midi[i]);
    }
    MidiEventBlock (const MidiEventBlock&) = delete; // the pointers point into itself
    MidiEventBlock& operator= (const MidiEventBlock&) = delete;

    // [audio] One channel message at deltaFrames into the block; false
    // (nothing added) when the block is full.
    bool add (const uint8_t bytes[3], int32_t deltaFrames)
    {
        if (count >= capacity)
            return false;
        vst::MidiEvent& event = midi[count++];
        event = vst::MidiEvent {};
        event.type = vst::EventType::midi;
        event.byteSize = static_cast<int32_t> (sizeof (vst::MidiEvent));
        event.deltaFrames = deltaFrames;
        std::copy_n (bytes, 3, event.midiData);
        return true;
    }

    vst::EventList* list () { return reinterpret_cast<vst::EventList*> (this); }

    int32_t count = 0; // events in use, from the first
    uint8_t reserved4[4] {};
    intptr_t reserved8 = 0;
    vst::Event* events[capacity] {}; // each at its own midi entry
    vst::MidiEvent midi[capacity] {};
};
