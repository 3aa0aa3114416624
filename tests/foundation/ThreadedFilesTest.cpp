/*
 * Calls the folder and file functions on the main thread while a second thread keeps comparing the
 * process's current directory with the one recorded at the start. The two share only atomics: the
 * poller reports through sawChange and polls, and runs until stop is set after the last round. The
 * calls work on a small temporary tree.
 */
#include "foundation/FileUtils.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace threaded_files_test
{

std::string currentDirectory()
{
    // A failed getcwd gives an empty string, which the test rejects for its starting directory and
    // the poller counts as a change.
    char buffer[PATH_MAX] {};
    return ::getcwd (buffer, sizeof (buffer)) != nullptr ? std::string (buffer) : std::string();
}

// A plug-in shares its process with the host: no file function may move the
// process's current directory, even for a moment.
TEST (ThreadedFiles, AThreadPollingTheCurrentDirectoryNeverSeesItChange)
{
    testing_support::TempFolder temp;
    std::filesystem::create_directories (temp.file ("Lib/Sub"));
    for (const char* name : {"Lib/a.xml", "Lib/b.xml", "Lib/Sub/c.xml"})
        temp.writeFile (name, "x");
    const std::string start = currentDirectory();
    ASSERT_FALSE (start.empty());

    std::atomic<bool> stop {false};
    std::atomic<int64_t> polls {0};
    std::atomic<bool> sawChange {false};
    std::thread poller ([&] {
        while (! stop.load())
        {
            if (currentDirectory() != start)
                sawChange.store (true);
            polls.fetch_add (1);
        }
    });

    // The folder on disk is Lib, so this path finds it only if drive prefix, backslashes and
    // letter case are all resolved.
    const Text lib (("C:" + temp.path() + "\\LIB\\").c_str());
    for (int round = 0; round < 300; ++round)
    {
        CountedArray<Text> names;
        int32_t count = 0;
        // Three .xml files exist, two in Lib and one in Lib/Sub.
        listFolder (lib, Text ("*.XML"), names, count, Text ("*"));
        ASSERT_EQ (count, 3);
        ASSERT_TRUE (directoryExists (lib));
        ASSERT_FALSE (directoryExists (Text (temp.file ("missing").c_str())));
        listFolder (Text (temp.file ("missing").c_str()), Text ("*"), names, count, Text ("*"));
        ASSERT_EQ (count, 0);
        createFolderChain (Text ((temp.path() + "/made/deeper/").c_str()));
        emptyFolder (Text ((temp.path() + "/made/").c_str()));
        ASSERT_GT (fileDateDays (Text ((temp.path() + "/lib/A.XML").c_str())), 36526.0);
    }
    // Let the poller look at least a few times before it stops.
    while (polls.load() < 10)
        std::this_thread::yield();
    stop.store (true);
    poller.join();
    EXPECT_FALSE (sawChange.load());
    EXPECT_EQ (currentDirectory(), start);
}

} // namespace threaded_files_test
