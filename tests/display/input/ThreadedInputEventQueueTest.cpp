#include "display/input/InputEventQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace threaded_input_event_queue_test
{

// One thread pushes numbered events of mixed kinds while another takes them
// kind by kind: every event arrives exactly once, and each kind's events
// arrive in the order they were pushed.
TEST (InputEventQueueThreads, EventsPushedWhileTakenAreNeitherLostNorTakenTwice)
{
    constexpr int32_t eventCount = 100000;
    constexpr int16_t kinds = 6;
    InputEventQueue queue;
    std::atomic<bool> pushing {true};

    std::thread producer ([&] {
        for (int32_t i = 0; i < eventCount; ++i)
        {
            InputEvent event;
            event.kind = static_cast<int16_t> ((i * 7 + i / 5) % kinds);
            event.a = i;
            event.d = ~i;
            queue.push (event);
        }
        pushing.store (false);
    });

    std::vector<int32_t> timesSeen (eventCount, 0);
    std::vector<int32_t> lastOfKind (kinds, -1);
    int32_t outOfOrder = 0;
    int32_t corrupted = 0;
    int32_t taken = 0;
    auto takeRound = [&] {
        bool any = false;
        for (int16_t kind = 0; kind < kinds; ++kind)
        {
            InputEvent event;
            // A few at a time per kind, so the kinds interleave with the pushes.
            for (int32_t n = 0; n < 16 && queue.take (kind, event, Take::oldest); ++n)
            {
                any = true;
                ++taken;
                if (event.a < 0 || event.a >= eventCount || event.d != ~event.a || event.kind != kind)
                {
                    ++corrupted;
                    continue;
                }
                ++timesSeen[static_cast<size_t> (event.a)];
                if (event.a <= lastOfKind[kind])
                    ++outOfOrder;
                lastOfKind[kind] = event.a;
            }
        }
        return any;
    };
    while (pushing.load())
        if (! takeRound())
            std::this_thread::sleep_for (std::chrono::microseconds (100)); // let the producer fill the queue
    producer.join();
    while (takeRound())
    {
    }

    EXPECT_EQ (taken, eventCount);
    EXPECT_EQ (corrupted, 0);
    EXPECT_EQ (outOfOrder, 0);
    int32_t missingOrRepeated = 0;
    for (const int32_t seen : timesSeen)
        missingOrRepeated += seen != 1 ? 1 : 0;
    EXPECT_EQ (missingOrRepeated, 0);
    EXPECT_EQ (queue.size(), 0);
}

} // namespace threaded_input_event_queue_test
