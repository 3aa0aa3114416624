/*
 * Runs a reader thread against a writer that keeps replacing the slots, and counts tree texts that
 * do not look whole. One test rewrites the slot table directly under the library's lock; the other
 * clears banks and loads a long list through the library's own calls. The main thread goes on
 * writing until the reader has counted enough texts, then sets the done flag, joins the reader and
 * checks the count.
 */
#include "library/slots/FileSystemManager.h"
#include "tests/library/slots/LibraryTestSupport.h"
#include "tests/library/slots/ProgramLoadingSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace threaded_browse_tree_test
{

using library_testing::makeLibrary;

// What a setup-list read does to the slot storage, under the lock: the old
// slots are freed and 500 programs placed one by one.
void readList (FileSystemManager& library, int round)
{
    // The table is changed directly here, so the lock must be held from clear() to the last slot.
    // Otherwise a reader could walk through records while they are being freed.
    LibraryLock::Scoped hold (library.lock());
    library.slotTable().clear();
    for (uint32_t slot = 0; slot < 500; ++slot)
    {
        ProgramSlot& record = *library.slotTable().at (slot);
        char name[32];
        std::snprintf (name, sizeof (name), "P%d-%u", round, slot);
        record.used = true;
        record.name = name;
        // The two remainders give four combinations, for example REV with HAL in slot 0 and PAD
        // with an empty second category in slot 1, so the tree has several branches.
        record.categories[0] = slot % 3 == 0 ? "REV" : "PAD";
        record.categories[1] = slot % 2 == 0 ? "HAL" : "";
    }
}

TEST (ThreadedBrowseTree, TheTreeTextIsReadWhileAListIsReadIntoTheSlots)
{
    testing_support::TempFolder data;
    auto library = makeLibrary (data);
    // Fills the slots before the reader starts, so its first text already has programs to cover.
    readList (*library, 0);

    std::atomic<bool> done {false};
    std::atomic<int> texts {0};
    std::atomic<int> brokenTexts {0};
    std::thread display ([&] {
        for (; ! done.load(); texts.fetch_add (1))
        {
            const std::string text = library->browseTreeXml().toStdString();
            // A whole text opens with the SETUP tag, and its first closing tag starts eight
            // characters before the end, which is the length of that tag.
            if (text.rfind ("<SETUP>", 0) != 0 || text.find ("</SETUP>") != text.size() - 8)
                brokenTexts.fetch_add (1);
            // The results are not used; the calls are there to overlap with the writer.
            library->categoryCount();
            library->buildBrowseTree();
        }
    });
    // Runs at least nine rounds, and more until five texts have been read, so a reader that starts
    // late still meets the writer.
    for (int round = 1; round < 10 || texts.load() < 5; ++round)
        readList (*library, round);
    done.store (true);
    display.join();
    EXPECT_EQ (brokenTexts.load(), 0);
}

// A setup list of 500 programs read on the loader's side, while the display
// asks for the tree text, the category list, the browse tree and a slot's
// state text.
TEST (ThreadedBrowseTree, TheTreeTextIsReadWhileA500EntryListIsRead)
{
    using namespace loading_testing;
    LibraryFolders folders;
    // Ten program files, each listed fifty times: the list is long, the
    // program folder small.
    for (int i = 0; i < 10; ++i)
    {
        std::string stem = "P";
        stem += std::to_string (i);
        folders.writeProgram (stem + ".xml", element ("NAME", stem) + element ("CATEGORY", i % 3 == 0 ? "REV" : "PAD") +
                                                 element ("SUBCATEGORY1", i % 2 == 0 ? "HAL" : "0"));
    }
    std::string list = "<SETUP>";
    for (int i = 0; i < 500; ++i)
    {
        std::string stem = "P";
        stem += std::to_string (i % 10);
        // Entry i names program i % 10 and has its own sequence number i, so the ten files fill
        // 500 different slots.
        list += "<PROGRAM>" + element ("FILENAME", stem) + element ("SEQUENCE", std::to_string (i)) + "</PROGRAM>";
    }
    folders.writeList ("L.xml", list + "</SETUP>");
    auto library = makeLoadingLibrary (folders);

    std::atomic<bool> done {false};
    std::atomic<int> texts {0};
    std::atomic<int> brokenTexts {0};
    std::thread display ([&] {
        for (; ! done.load(); texts.fetch_add (1))
        {
            const std::string text = library->browseTreeXml().toStdString();
            if (text.rfind ("<SETUP>", 0) != 0 || text.find ("</SETUP>") != text.size() - 8)
                brokenTexts.fetch_add (1);
            library->categoryCount();
            library->buildBrowseTree();
            library->sortBrowseTree();
            library->setupText (3);
        }
    });
    for (int round = 0; round < 1 || texts.load() < 2; ++round)
    {
        // Five banks of 100 slots hold the 500 programs; emptying them first makes the reader meet
        // both bare and filling slots.
        for (uint32_t bank = 0; bank < 5; ++bank)
            library->clearBank (bank);
        // An ASSERT would leave the function with the thread still running, and destroying a
        // std::thread that has not been joined ends the process.
        EXPECT_TRUE (library->loadSetup ("L.xml", 0, FileSystemManager::ClearBank::yes, 0,
                                         FileSystemManager::RateTemplates::keep));
    }
    done.store (true);
    display.join();
    EXPECT_EQ (brokenTexts.load(), 0);
    // The last entry is 499, and 499 % 10 is 9.
    EXPECT_EQ (library->slotName (499), "P9");
}

} // namespace threaded_browse_tree_test
