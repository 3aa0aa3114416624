#include "library/slots/SetupListUpdate.h"

#include "tests/support/TempFolder.h"
#include "tests/support/TextPrinting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace threaded_setup_list_update_test
{

// Two writers in one process (as two instances of the module would be)
// add twenty entries each to one list at once, while a reader reads the
// list over and over: every entry is there at the end, each at a location
// of its own, and every read found a whole list.
TEST (ThreadedSetupListUpdate, TwoThreadsAddingTwentyEntriesEachAtOnceLoseNoneAndNoReadFindsAHalfWrittenList)
{
    testing_support::TempFolder folder;
    const std::string listFile = folder.file ("Bank.xml");
    const Text listPath (listFile.c_str ());
    constexpr int perWriter = 20;

    std::atomic<int> writersLeft { 2 };
    std::atomic<int> unreadable { 0 };
    std::atomic<int> reads { 0 };
    std::thread reader (
        [&]
        {
            // Until the writers end, and at least once after.
            for (bool last = false; !last;)
            {
                last = writersLeft.load () == 0;
                std::ifstream in (listFile, std::ios::binary);
                if (!in)
                    continue; // not made yet
                std::ostringstream bytes;
                bytes << in.rdbuf ();
                if (!locationsInListText (bytes.str (), 0, "Bank.xml").readable)
                    ++unreadable;
                ++reads;
                std::this_thread::yield ();
            }
        });

    std::vector<ListUpdateResult> results[2];
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 2; ++writer)
        writers.emplace_back (
            [&, writer]
            {
                for (int i = 0; i < perWriter; ++i)
                {
                    const std::string name = "W" + std::to_string (writer) + "_" + std::to_string (i) + ".xml";
                    results[writer].push_back (addProgramToList (
                        listPath, 0, { Text (name.c_str ()), "0" }, firstFreeListLocation, ExistingEntry::refuse));
                }
                --writersLeft;
            });
    for (std::thread& writer : writers)
        writer.join ();
    reader.join ();

    std::set<int32_t> locations;
    for (const auto& writerResults : results)
        for (const ListUpdateResult& result : writerResults)
        {
            EXPECT_TRUE (result.done) << result.message.view ();
            locations.insert (result.location);
        }
    EXPECT_EQ (locations.size (), 2u * perWriter) << "two entries were given one location";
    EXPECT_EQ (*locations.begin (), 0);
    EXPECT_EQ (*locations.rbegin (), 2 * perWriter - 1);
    EXPECT_EQ (locationsInList (listPath, 0).locations.size (), 2u * perWriter);
    EXPECT_GT (reads.load (), 0);
    EXPECT_EQ (unreadable.load (), 0) << "a read found a list half written";
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator (folder.path ()))
        ++files;
    EXPECT_EQ (files, 1) << "a temporary file was left";
}

} // namespace threaded_setup_list_update_test
