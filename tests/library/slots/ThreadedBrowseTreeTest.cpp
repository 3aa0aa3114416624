#include "library/slots/FileSystemManager.h"
#include "tests/library/slots/LibraryTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace
{

using library_testing::makeLibrary;

// What a setup-list read does to the slot storage, under the lock: the old
// slots are freed and 500 programs placed one by one.
void readList (FileSystemManager& library, int round)
{
    LibraryLock::Scoped hold (library.lock());
    library.slotTable().clear();
    for (uint32_t slot = 0; slot < 500; ++slot)
    {
        ProgramSlot& record = *library.slotTable().at (slot);
        char name[32];
        std::snprintf (name, sizeof (name), "P%d-%u", round, slot);
        record.used = true;
        record.name = name;
        record.categories[0] = slot % 3 == 0 ? "REV" : "PAD";
        record.categories[1] = slot % 2 == 0 ? "HAL" : "";
    }
}

TEST (ThreadedBrowseTree, TheTreeTextIsReadWhileAListIsReadIntoTheSlots)
{
    testing_support::TempFolder data;
    auto library = makeLibrary (data);
    readList (*library, 0);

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
        }
    });
    for (int round = 1; round < 10 || texts.load() < 5; ++round)
        readList (*library, round);
    done.store (true);
    display.join();
    EXPECT_EQ (brokenTexts.load(), 0);
}

} // namespace
