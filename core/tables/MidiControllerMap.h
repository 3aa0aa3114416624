// MidiControllerMap: the eight learnable MIDI controller slots of one
// processing core. A message that matches a slot (its status and its
// controller, on any channel) gives that slot a result of data2 / 127, which
// the core applies to its mix controls MIX1 to MIX8. Messages with a positive
// sample offset wait in a ring until the program-rate tick has reached them.
//
// Also MidiLearnSlot, MidiEvent, MidiResult and MidiResults.
//
// Owner: the processing core. receive() runs on the audio thread, advance()
// inside the tick (audio or worker thread), setSlot() and slot() on the
// core's command, display or set-up threads. Every member is guarded by
// `lock`, held only while the queue and the slots change; nothing here
// allocates, frees, logs or throws after construction.
#pragma once

#include "foundation/EventLock.h"

#include <array>
#include <cstdint>
#include <memory>

struct MidiLearnSlot
{
    bool learning = false;    // the next message applied becomes this slot's status and controller
    int32_t status = 176;     // status byte without the channel bits (176: control change)
    int32_t controller = 127; // data1 that the slot answers, 0 to 127
    int32_t channel = 16;     // MIDI channel + 1 of the last message that matched
    int32_t value = 0;        // data2 of the last message that matched
};

struct MidiEvent
{
    int32_t offsetSamples = 0; // samples still to go before the event is due
    int32_t channel = 0;
    int32_t status = 0;
    int32_t data1 = 0;
    int32_t data2 = 0;
};

struct MidiResult
{
    bool changed = false; // a message of this call matched the slot
    float value = 0.0f;   // data2 / 127 of the last such message
};

class MidiControllerMap
{
public:
    static constexpr int32_t slotCount = 8;
    static constexpr int32_t queueCapacity = 1024; // events waiting at once
    static constexpr int32_t allDue = -1;          // advance(): apply every queued event
    using Results = std::array<MidiResult, slotCount>;

    MidiControllerMap(); // every slot as MidiLearnSlot starts; the ring is made here
    MidiControllerMap (const MidiControllerMap&) = delete;
    MidiControllerMap& operator= (const MidiControllerMap&) = delete;

    // Applies the message at once when offsetSamples is 0 or below, else
    // queues it. When the ring is full, its oldest event is applied at once
    // to make room, so that events still take effect in their order.
    // Returns what this call applied.
    Results receive (int32_t offsetSamples, int32_t channel, int32_t status, int32_t data1, int32_t data2); // [audio]

    // Counts every queued offset down by samples and applies, in queue
    // order, the events whose offset is no longer above 0; a negative count
    // (allDue) applies every queued event. Returns what this call applied.
    Results advance (int32_t samples); // [audio] or [worker], inside the tick

    // A negative controller toggles the slot's learn flag; otherwise the
    // slot stops learning and takes the status and the controller (at most
    // 127). A slot outside 0 to 7 is ignored.
    void setSlot (int32_t slot, int32_t status, int32_t controller); // [any]

    // The setter's rule on one slot record (also how the setup file's keys
    // set a slot).
    static void setLearnSlot (MidiLearnSlot& learnSlot, int32_t status, int32_t controller);
    // Every slot at once, as the settings give them.
    void setSlots (const std::array<MidiLearnSlot, slotCount>& newSlots); // [any]

    MidiLearnSlot slot (int32_t slot) const; // [any] a copy; the starting slot outside 0 to 7
    Results lastResults() const;             // [any] the results of the last receive or advance
    int32_t queuedCount() const;             // [any]
    bool wasTouched() const;                 // [any] a message was applied since construction
    bool takeApplied();                      // [any] a message was applied since the last call

private:
    void apply (const MidiEvent& event, Results& results); // lock held
    const MidiEvent& queuedAt (int32_t position) const { return queue[static_cast<size_t> ((queueHead + position) % queueCapacity)]; }

    mutable EventLock lock {"midiControllerLock"}; // every member below; held for one queue or slot update, never for long
    std::array<MidiLearnSlot, slotCount> slots;
    Results results;                    // of the last receive or advance
    std::unique_ptr<MidiEvent[]> queue; // ring of queueCapacity events, made at construction
    int32_t queueHead = 0;              // position of the oldest queued event
    int32_t queueCount = 0;             // queued events, 0 to queueCapacity
    bool touched = false;               // a message was applied
    bool appliedSinceTaken = false;     // a message was applied since takeApplied
};
