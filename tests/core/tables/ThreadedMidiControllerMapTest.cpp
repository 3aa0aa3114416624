#include "core/tables/MidiControllerMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace threaded_midi_controller_map_test
{

// The audio thread receives while the tick advances and the display sets a
// slot: every event ends up applied and the slots stay consistent.
TEST (ThreadedMidiControllerMap, ReceiveAdvanceAndTheSetterRunOnThreeThreads)
{
    constexpr int32_t eventCount = 5000;
    MidiControllerMap map;
    std::atomic<bool> receiving { true };

    std::thread tick (
        [&]
        {
            while (receiving.load ())
                map.advance (32);
            map.advance (MidiControllerMap::allDue);
        });
    std::thread display (
        [&]
        {
            for (int32_t i = 0; i < 200; ++i)
                map.setSlot (i % MidiControllerMap::slotCount, 176, i % 128);
        });
    for (int32_t i = 0; i < eventCount; ++i)
        map.receive (i % 3 == 0 ? 0 : i % 97, i % 16, 176, i % 128, 64);
    receiving.store (false);
    tick.join ();
    display.join ();

    EXPECT_EQ (map.queuedCount (), 0);
    EXPECT_TRUE (map.wasTouched ());
    for (int32_t k = 0; k < MidiControllerMap::slotCount; ++k)
    {
        const MidiLearnSlot slot = map.slot (k);
        EXPECT_FALSE (slot.learning);
        EXPECT_EQ (slot.status, 176);
        EXPECT_LE (slot.controller, 127);
    }
}

} // namespace threaded_midi_controller_map_test
