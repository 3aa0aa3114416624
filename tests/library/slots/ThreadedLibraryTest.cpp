/*
 * Moves, copies, clears and refills twelve slots on one thread while another reads them, and
 * counts reads whose parts do not belong together. Each description is derived from its name, so
 * the reader can judge a slot without knowing what the writer did last.
 */
#include "library/slots/FileSystemManager.h"
#include "tests/library/slots/LibraryTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace threaded_library_test
{

using library_testing::fillSlot;
using library_testing::makeLibrary;
using CopyMode = FileSystemManager::CopyMode;

// Every program placed here has the description "<name> d", so a reader
// that sees a slot half-way through a copy or move finds them apart.
void place (FileSystemManager& library, uint32_t slot, int number)
{
    // Held until the record is complete: between the name and the description a reader would
    // otherwise see a new name beside an old text.
    LibraryLock::Scoped hold (library.lock());
    char name[16];
    std::snprintf (name, sizeof (name), "P%d", number);
    ProgramSlot& record = fillSlot (library, slot, name);
    record.description = Text (name) + " d";
    record.categories[0] = "REV";
    record.document = library_testing::programDocument ("<PROGRAM><NAME> p </NAME></PROGRAM>");
}

TEST (ThreadedProgramLibrary, ADisplayThreadReadsSlotsWhileAnotherMovesCopiesAndClears)
{
    testing_support::TempFolder data;
    auto library = makeLibrary (data);
    constexpr uint32_t slotCount = 12;
    // Only even slots are filled, so copies and moves meet both used and empty ones.
    for (uint32_t slot = 0; slot < slotCount; slot += 2)
        place (*library, slot, static_cast<int> (slot));

    std::atomic<bool> done {false};
    std::atomic<int> tornReads {0};
    std::atomic<int> displayPasses {0};
    std::thread display ([&] {
        for (; ! done.load(); displayPasses.fetch_add (1))
            for (uint32_t slot = 0; slot < slotCount + 4; ++slot) // reads past the end grow the table too
            {
                const Text name = library->slotName (slot);
                // Name and description are compared within this one snapshot. The name read just
                // before comes from a separate call, and the slot may have changed in between.
                const ProgramSlotInfo info = library->slotInfo (slot);
                if (info.used && info.description != info.name + " d")
                    tornReads.fetch_add (1);
                // A name is either 0 or one written by place, which begins with P.
                if (name != "0" && name.text()[0] != 'P')
                    tornReads.fetch_add (1);
                library->slotCategory (slot, 0);
            }
    });

    // Both sides run for a while together, however the threads are scheduled.
    for (int round = 0; round < 400 || displayPasses.load() < 100; ++round)
    {
        // Neither 7 nor 5 shares a factor with 12, so both numbers pass through all twelve slots.
        // They are never equal: round 0 gives 0 and 3, round 1 gives 7 and 8.
        const uint32_t from = static_cast<uint32_t> (round * 7) % slotCount;
        const uint32_t to = static_cast<uint32_t> (round * 5 + 3) % slotCount;
        library->copySlot (from, to, round % 2 == 0 ? CopyMode::move : CopyMode::copy);
        if (round % 5 == 0)
            library->clearSlot (static_cast<uint32_t> (round) % slotCount);
        // Puts new programs in, since moves and clears keep emptying slots.
        if (round % 3 == 0)
            place (*library, static_cast<uint32_t> (round * 11) % slotCount, round);
        library->nextUsedSlot (static_cast<int32_t> (from), 1, nullptr, 1);
        library->nextFreeSlot (to);
    }
    done.store (true);
    display.join();
    EXPECT_EQ (tornReads.load(), 0);
}

} // namespace threaded_library_test
