/*
 * Exercises a map of eight slots, each bound to one MIDI status and controller. setSlot binds a
 * slot or toggles its learning, receive takes a message and advance moves time forward. A message
 * with offset 0 is applied within receive; a later one waits in a queue until the advances add up
 * to its offset. Both calls return one result per slot, with the 0 to 127 data scaled to 0 to 1,
 * and changedCount counts the slots a call changed.
 */
#include "core/tables/MidiControllerMap.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>

namespace midi_controller_map_test
{

constexpr int32_t controlChange = 176;
constexpr int32_t programChange = 192;

int32_t changedCount (const MidiControllerMap::Results& results)
{
    int32_t count = 0;
    for (const MidiResult& result : results)
        count += result.changed ? 1 : 0;
    return count;
}

TEST (MidiControllerMap, AFreshMapAnswersControlChange127OnEverySlotAndAnyChannel)
{
    MidiControllerMap map;
    const MidiControllerMap::Results results = map.receive (0, 5, controlChange, 127, 127);
    for (int32_t k = 0; k < MidiControllerMap::slotCount; ++k)
    {
        EXPECT_TRUE (results[static_cast<size_t> (k)].changed) << k;
        EXPECT_EQ (results[static_cast<size_t> (k)].value, 1.0f) << k;
        // receive counts channels from 0 and a slot reports them from 1, so 5 becomes 6.
        EXPECT_EQ (map.slot (k).channel, 6) << k;
        EXPECT_EQ (map.slot (k).value, 127) << k;
    }
    // Another controller, or another status on controller 127, matches nothing.
    EXPECT_EQ (changedCount (map.receive (0, 5, controlChange, 126, 64)), 0);
    EXPECT_EQ (changedCount (map.receive (0, 5, 144, 127, 64)), 0);
    EXPECT_TRUE (map.wasTouched ());
}

TEST (MidiControllerMap, ALearningSlotAdoptsTheNextMessageEvenAProgramChange)
{
    MidiControllerMap map;
    // A negative controller toggles learning and is not stored as a number.
    map.setSlot (2, 0, -1);
    ASSERT_TRUE (map.slot (2).learning);

    MidiControllerMap::Results results = map.receive (0, 0, programChange, 7, 64);
    EXPECT_FALSE (map.slot (2).learning);
    EXPECT_EQ (map.slot (2).status, programChange);
    EXPECT_EQ (map.slot (2).controller, 7);
    // The learned message is also applied in the same call. The other seven slots still wait for
    // control change 127, so just this one changes.
    EXPECT_EQ (changedCount (results), 1);
    EXPECT_FLOAT_EQ (results[2].value, 64.0f / 127.0f);

    // Matching ignores the channel: the slot learned from channel 0 answers channel 3 too and then
    // reports that one.
    results = map.receive (0, 3, programChange, 7, 0);
    EXPECT_EQ (changedCount (results), 1);
    EXPECT_EQ (results[2].value, 0.0f);
    EXPECT_EQ (map.slot (2).channel, 4);
}

TEST (MidiControllerMap, TheSetterTogglesLearningAndLimitsTheController)
{
    MidiControllerMap map;
    map.setSlot (4, 0, -1);
    map.setSlot (4, 0, -5);
    EXPECT_FALSE (map.slot (4).learning); // toggled twice

    map.setSlot (4, 0, -1);
    map.setSlot (4, 144, 300);
    EXPECT_FALSE (map.slot (4).learning);
    EXPECT_EQ (map.slot (4).status, 144);
    EXPECT_EQ (map.slot (4).controller, 127);

    map.setSlot (8, 144, 1); // no such slot
    map.setSlot (-1, 144, 1);
    EXPECT_EQ (map.slot (0).status, controlChange);
    EXPECT_EQ (map.slot (7).controller, 127);
}

TEST (MidiControllerMap, AQueuedEventWaitsForItsOffset)
{
    struct Case
    {
        const char* name;
        std::array<int32_t, 3> advances;
        int32_t appliedByAdvance; // 1-based; 0 never
    };
    // An event is due once the advances reach its offset of 64, without having to pass it: 32 + 32
    // and 63 + 1 both apply it in the second call. Later calls must apply nothing.
    const Case cases[] = {
        { "offset 64 in periods of 32", { 32, 32, 32 }, 2 },
        { "a late period", { 63, 1, 0 }, 2 },
        { "all due at once", { MidiControllerMap::allDue, 0, 0 }, 1 },
        { "periods of 0", { 0, 0, 0 }, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        MidiControllerMap map;
        EXPECT_EQ (changedCount (map.receive (64, 0, controlChange, 127, 127)), 0);
        EXPECT_EQ (map.queuedCount (), 1);
        for (size_t i = 0; i < c.advances.size (); ++i)
        {
            const int32_t applied = changedCount (map.advance (c.advances[i]));
            // Every slot of a fresh map listens to controller 127, so the one due event changes 8
            // results.
            EXPECT_EQ (applied, static_cast<int32_t> (i + 1) == c.appliedByAdvance ? 8 : 0) << "advance " << i + 1;
        }
        EXPECT_EQ (map.queuedCount (), c.appliedByAdvance == 0 ? 1 : 0);
    }
}

TEST (MidiControllerMap, ResultsReportOnlyTheCallsOwnEvents)
{
    MidiControllerMap map;
    map.setSlot (1, controlChange, 10);
    EXPECT_EQ (changedCount (map.receive (0, 0, controlChange, 10, 100)), 1);
    const MidiControllerMap::Results next = map.receive (0, 0, controlChange, 11, 100);
    EXPECT_EQ (changedCount (next), 0);
    EXPECT_FLOAT_EQ (next[1].value, 100.0f / 127.0f); // the value stays, unchanged
    EXPECT_EQ (changedCount (map.advance (32)), 0);

    map.receive (10, 0, controlChange, 10, 1);
    map.receive (20, 0, controlChange, 10, 2);
    map.receive (40, 0, controlChange, 127, 3);
    const MidiControllerMap::Results advanced = map.advance (32);
    // Offsets 10 and 20 fall within the 32 samples and share slot 1, so two events make one
    // changed result.
    EXPECT_EQ (changedCount (advanced), 1);
    EXPECT_FLOAT_EQ (advanced[1].value, 2.0f / 127.0f); // the later of the two due events
    EXPECT_EQ (map.queuedCount (), 1);
}

// More events than the ring holds: the oldest waiting event gives way, so
// every event is still applied, in its order, and nothing is allocated.
TEST (MidiControllerMap, ABlockOf2000EventsAppliesEveryEventInOrderWithoutAllocating)
{
    constexpr int32_t eventCount = 2000;
    MidiControllerMap map;
    map.setSlot (0, controlChange, 1);
    std::array<int32_t, eventCount> appliedValues {};
    int32_t appliedCount = 0;
    // Adding 0.5 before the cast rounds to the nearest number, as value * 127 may land just below
    // it in float.
    auto record = [&] (const MidiControllerMap::Results& results)
    {
        if (results[0].changed && appliedCount < eventCount)
            appliedValues[static_cast<size_t> (appliedCount++)] = static_cast<int32_t> (results[0].value * 127.0f + 0.5f);
    };
    {
        testing_support::NoAllocScope scope;
        // Offsets 1 to 2000 all differ, so an advance by one sample makes at most one event due
        // and no result hides another. An event pushed out of the full ring comes back from
        // receive, so both loops record.
        for (int32_t i = 0; i < eventCount; ++i)
            record (map.receive (i + 1, 0, controlChange, 1, i % 128));
        for (int32_t sample = 0; sample < eventCount; ++sample)
            record (map.advance (1));
        EXPECT_FALSE (scope.allocated ());
    }
    EXPECT_EQ (map.queuedCount (), 0);
    ASSERT_EQ (appliedCount, eventCount);
    for (int32_t i = 0; i < eventCount; ++i)
        ASSERT_EQ (appliedValues[static_cast<size_t> (i)], i % 128) << "event " << i;
}

} // namespace midi_controller_map_test
