/*
 * Points the debug log at a temporary folder, writes lines through the free logging functions and
 * reads Zorvan3.log back. The log folder and level outlive a single test, so the fixture sets the
 * folder first and resets both afterwards; the Latin-1 test has no fixture and does the same by
 * hand. Each test sets its level with initLog before it logs.
 */
#include "foundation/DebugLog.h"

#include "platform/os/OsThread.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace debug_log_test
{

class DebugLogTest : public ::testing::Test
{
protected:
    void SetUp() override { setLogFolder (folder.withSlash().c_str()); }
    void TearDown() override
    {
        initLog (0);
        setLogFolder ("");
    }
    std::string log() const { return folder.readFile ("Zorvan3.log"); }
    // Holds the id of the calling thread, so it matches only lines logged on that same thread.
    std::string prefix() const
    {
        return std::to_string (os::currentProcessId()) + "-" + std::to_string (os::currentThreadId()) + " ";
    }
    testing_support::TempFolder folder;
};

TEST_F (DebugLogTest, WritesTheExactLineForms)
{
    initLog (1);
    // The second argument is the depth, one hyphen each after the ">"; the third is the level.
    logLine ("load_ starts", 1, 1);
    logLine ("plain", 0, 1);
    logLine ("deep", 2, 1);
    logError ("x", 1);
    logFileError ("a.wav", 1);
    logTagError ("LENGTH");
    const std::string p = prefix();
    EXPECT_EQ (log(), p + ">-load_ starts<\r\n" + p + ">plain<\r\n" + p + ">--deep<\r\n" + p + "***ERROR***> x\r\n" + p
                          + "***ERROR***>Error in file a.wav\r\n" + p + "***ERROR***>Error in tag LENGTH\r\n");
}

TEST_F (DebugLogTest, FiltersByLevel)
{
    initLog (0);
    logLine ("never", 0, 1);
    logTagError ("never");
    EXPECT_EQ (log(), "");
    initLog (3);
    // With level 3 set, 5 and 7 are dropped: a line is written when its level does not exceed the
    // set one.
    for (int16_t level : {1, 2, 3, 5, 7})
        logLine (std::to_string (level).c_str(), 0, level);
    const std::string p = prefix();
    EXPECT_EQ (log(), p + ">1<\r\n" + p + ">2<\r\n" + p + ">3<\r\n");
}

TEST_F (DebugLogTest, AnEmptyFolderDisablesEvenErrors)
{
    initLog (7);
    setLogFolder ("");
    logError ("lost", 1);
    EXPECT_EQ (log(), "");
}

TEST_F (DebugLogTest, AFolderWithoutSeparatorJoinsItsLastComponentToTheName)
{
    initLog (1);
    // The file name is appended as is, so ".../sub" becomes ".../subZorvan3.log" in the parent
    // folder.
    setLogFolder ((folder.path() + "/sub").c_str());
    logLine ("joined", 0, 1);
    EXPECT_EQ (folder.readFile ("subZorvan3.log"), prefix() + ">joined<\r\n");
}

// The log folder is a system text: a folder named in Latin-1 is the folder
// whose UTF-8 name holds those letters.
TEST (DebugLogFolder, ALatinOneFolderNameReachesItsUtf8Folder)
{
    testing_support::TempFolder temp;
    std::filesystem::create_directories (temp.file ("R\xC3\xA4ume"));
    setLogFolder (Text ((temp.file ("R\xE4ume") + "/").c_str()));
    initLog (1);
    logError ("x", 1);
    initLog (0);
    setLogFolder ("");
    EXPECT_NE (temp.readFile ("R\xC3\xA4ume/Zorvan3.log").find ("***ERROR***> x"), std::string::npos);
    EXPECT_FALSE (std::filesystem::exists (temp.file ("R\xE4ume")));
}

} // namespace debug_log_test
