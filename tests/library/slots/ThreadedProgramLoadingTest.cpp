/*
 * Loads a list, reloads slots and stores program texts on one thread while a second thread queries
 * the same six slots, and counts snapshots whose description does not match the name. Both loops
 * run until the reader has made enough passes; then the done flag is set, the reader joined and
 * the count checked.
 */
#include "library/slots/FileSystemManager.h"
#include "tests/library/slots/ProgramLoadingSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace threaded_program_loading_test
{

using namespace loading_testing;
using ClearBank = FileSystemManager::ClearBank;
using RateTemplates = FileSystemManager::RateTemplates;
using CacheRefresh = FileSystemManager::CacheRefresh;
using NameForm = FileSystemManager::NameForm;

// The loader side reads lists, reloads and stores program text while the
// display side reads names, file names and program text: every slot change
// runs under the library's lock, so a reader never sees a program whose
// name and description come from two different files.
TEST (ThreadedProgramLoading, ADisplayThreadReadsSlotsWhileListsAreReadAndSlotsReloaded)
{
    LibraryFolders folders;
    std::string list = "<SETUP>";
    for (int i = 0; i < 6; ++i)
    {
        std::string stem = "P";
        stem += std::to_string (i);
        // Ties the description to the name: P3 goes only with "P3 d", so values from two files
        // cannot pass as a pair.
        folders.writeProgram (stem + ".xml", element ("NAME", stem) + element ("DESCRIPTION", stem + " d"));
        list += "<PROGRAM>" + element ("FILENAME", stem) + element ("SEQUENCE", std::to_string (i)) + "</PROGRAM>";
    }
    folders.writeList ("L.xml", list + "</SETUP>");
    // With caching on, repeated loads of the list can fill slots from the cache instead of from
    // the program files.
    auto library = makeLoadingLibrary (folders, {.caching = true});
    constexpr uint32_t slotCount = 6;

    std::atomic<bool> done {false};
    std::atomic<int> tornReads {0};
    std::atomic<int> displayPasses {0};
    std::thread display ([&] {
        for (; ! done.load(); displayPasses.fetch_add (1))
            for (uint32_t slot = 0; slot < slotCount; ++slot)
            {
                // Both values come from one call; reading them with two calls could straddle a
                // change and report a tear that never happened.
                const ProgramSlotInfo info = library->slotInfo (slot);
                if (info.used && info.description != info.name + " d")
                    tornReads.fetch_add (1);
                library->slotFileName (slot, NameForm::inItsFolder);
                library->slotVectorFile (slot, NameForm::bare);
                // This is more than a read: for a slot filled from the cache it can load the
                // program and update the slot, so both threads may change slots.
                library->programText (slot, CacheRefresh::no);
            }
    });

    for (int round = 0; round < 10 || displayPasses.load() < 10; ++round)
    {
        library->loadSetup ("L.xml", 0, ClearBank::yes, 0, RateTemplates::keep);
        // Over six rounds the reload goes up through the slots while the store goes down. Round 1
        // reloads slot 1, stores into slot 5 and refreshes the text of slot 1.
        library->reloadSlot (static_cast<uint32_t> (round) % slotCount, FileSystemManager::VectorSubPath::slots);
        library->storeProgramText (static_cast<uint32_t> (round * 5) % slotCount, "<PROGRAM><GAIN> 1 </GAIN></PROGRAM>");
        library->programText (static_cast<uint32_t> (round * 7) % slotCount, CacheRefresh::yes);
    }
    // Must come before the join, because the reader leaves its loop only when it sees the flag.
    done.store (true);
    display.join();
    EXPECT_EQ (tornReads.load(), 0);
}

} // namespace threaded_program_loading_test
