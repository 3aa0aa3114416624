#include "display/input/InputEventQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace input_event_queue_test
{

InputEvent eventOf (int16_t kind, int32_t a)
{
    InputEvent event;
    event.kind = kind;
    event.a = a;
    return event;
}

// Every queued event as {kind, a}, taken kind by kind (0 to 5), each kind oldest first.
std::vector<std::pair<int16_t, int32_t>> drain (InputEventQueue& queue)
{
    std::vector<std::pair<int16_t, int32_t>> queued;
    InputEvent event;
    for (int16_t kind = 0; kind <= 5; ++kind)
        while (queue.take (kind, event, Take::oldest))
            queued.emplace_back (kind, event.a);
    return queued;
}

TEST (InputEvent, RecordIsTwentyLittleEndianBytes)
{
    InputEvent event;
    event.kind = 4;
    event.a = 0x01020304;
    event.b = -1;
    event.setFlagByte (0, 1);
    event.setFlagByte (1, 0);
    event.setFlagByte (2, 0xAB);
    event.setFlagByte (3, 1);
    event.d = 7;
    const uint8_t expected[20] = {4, 0, 0, 0, 4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0xAB, 1, 7, 0, 0, 0};
    uint8_t bytes[20];
    std::memcpy (bytes, &event, sizeof (bytes));
    EXPECT_EQ (std::memcmp (bytes, expected, sizeof (bytes)), 0);
    EXPECT_EQ (event.flagByte (2), 0xAB);
    EXPECT_EQ (event.flagByte (3), 1);

    // An LCD click's press number is byte 2.
    InputEvent click = eventOf (InputEvent::lcdClick, 0);
    click.press = 0xC3;
    std::memcpy (bytes, &click, sizeof (bytes));
    EXPECT_EQ (bytes[2], 0xC3);

    // The key byte is the low byte of a, whatever the rest holds.
    EXPECT_EQ (eventOf (InputEvent::key, 0x7F41).lowByteOfA(), 0x41);
}

TEST (InputEventQueue, TakeRemovesTheOldestOfAKindAndKeepsTheOthersInOrder)
{
    InputEventQueue queue;
    for (const auto& [kind, a] : std::vector<std::pair<int16_t, int32_t>> {{1, 10}, {0, 11}, {1, 12}, {3, 13}, {1, 14}, {0, 15}})
        ASSERT_TRUE (queue.push (eventOf (kind, a)));

    InputEvent taken;
    ASSERT_TRUE (queue.take (1, taken, Take::oldest));
    EXPECT_EQ (taken.a, 10);
    EXPECT_EQ (queue.size(), 5);

    // With all, every event of the kind goes and the out record holds the newest.
    ASSERT_TRUE (queue.take (1, taken, Take::allKeepNewest));
    EXPECT_EQ (taken.a, 14);
    EXPECT_FALSE (queue.take (1, taken, Take::oldest));
    EXPECT_EQ (taken.a, 14); // a take that finds nothing leaves the record alone

    // The oldest, dropping the others of its kind in the same pass.
    ASSERT_TRUE (queue.take (0, taken, Take::oldestDroppingOthers));
    EXPECT_EQ (taken.a, 11);
    const std::vector<std::pair<int16_t, int32_t>> rest = {{3, 13}};
    EXPECT_EQ (drain (queue), rest);
}

TEST (InputEventQueue, RemoveAllDropsOneKindOnly)
{
    InputEventQueue queue;
    for (int32_t i = 0; i < 12; ++i)
        queue.push (eventOf (static_cast<int16_t> (i % 3), i));
    queue.removeAll (1);
    queue.removeAll (5); // none queued
    const std::vector<std::pair<int16_t, int32_t>> rest = {{0, 0}, {0, 3}, {0, 6}, {0, 9}, {2, 2}, {2, 5}, {2, 8}, {2, 11}};
    EXPECT_EQ (drain (queue), rest);
    EXPECT_EQ (queue.size(), 0);
}

TEST (InputEventQueue, PushRefusesKindsNothingWouldTake)
{
    InputEventQueue queue;
    for (const int16_t kind : {int16_t (-1), int16_t (6), int16_t (100), int16_t (INT16_MIN), int16_t (INT16_MAX)})
        EXPECT_FALSE (queue.push (eventOf (kind, 1)));
    EXPECT_EQ (queue.size(), 0);
    for (int16_t kind = 0; kind <= 5; ++kind)
        EXPECT_TRUE (queue.push (eventOf (kind, INT32_MIN)));
    EXPECT_EQ (queue.size(), 6);
    // Destroying a queue that still holds events frees them (the leak checker sees it).
}

} // namespace input_event_queue_test
