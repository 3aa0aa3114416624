// The library chains end to end: setup lists into banks, banks cleared and
// saved, locations deleted, replaced and moved, and what each does with a
// key that is absent or not a number.
#include "tests/core/batch/BatchTestSupport.h"

#include <gtest/gtest.h>

namespace batch_library_jobs_test
{

using batch_testing::Id;
using batch_testing::kernelSlot;
using batch_testing::packageBytes;
using batch_testing::program;
using batch_testing::tag;
using batch_testing::waveBytes;

using batch_testing::BatchLibrary;
using batch_testing::Job;

// Builds the text of a setup list with one PROGRAM entry per stem, numbered from 0 in the order
// given. The stems carry no extension. When {"ROOM", "PLATE"} is read into bank 1, sequence 0
// lands at location 100 and sequence 1 at 101.
std::string listOf (const std::vector<std::string>& stems)
{
    std::string programs;
    for (size_t i = 0; i < stems.size(); ++i)
        programs += tag ("PROGRAM", tag ("FILENAME", stems[i]) + tag ("SEQUENCE", std::to_string (i)));
    return tag ("SETUP", programs);
}

TEST (BatchLibraryJobs, ReadSetupFillsABankFromAListAndSelects)
{
    BatchLibrary f;
    f.plain (3, "HALL", "Hall");
    f.writeProgram ("ROOM.xml", program ("Room", kernelSlot (1)));
    f.writeProgram ("PLATE.xml", program ("Plate", kernelSlot (1)));
    f.place (105, "HALL"); // the bank's old content goes
    f.folder.write ("setups/LIVE.xml", listOf ({"ROOM", "PLATE"}));
    // Location 3 lies outside bank 1, so it survives the clearing and the closing selection finds
    // it again.
    f.select (3);
    f.post ({{"BANK", "1"}, {"LIBRARY", "LIVE.xml"}, {"NEXTSTEP", "READSETUP"}});
    // Each entry is the message of one poll that returned false: the bank is cleared, the list is
    // read, then a program is selected.
    EXPECT_EQ (f.runJob(), (std::vector<std::string> {"CLEARED", "LOADED: LIVE.xml", "LOADED: Hall"}));
    EXPECT_EQ (f.nameAt (100), "Room");
    EXPECT_EQ (f.nameAt (101), "Plate");
    EXPECT_FALSE (f.used (105));
    EXPECT_TRUE (f.used (3));
    EXPECT_EQ (f.core->currentLocation(), 3); // the first used location from the current one
}

TEST (BatchLibraryJobs, AListThatCannotBeReadLeavesTheBank)
{
    // The first name has no file, the second file has no SETUP element, and the third is a proper
    // list reached through a path. The file behind the third name exists, so it is the name itself
    // that gets refused.
    for (const char* list : {"MISSING.xml", "BROKEN.xml", "../setups/LIVE.xml"})
    {
        SCOPED_TRACE (list);
        BatchLibrary f;
        f.plain (105, "HALL", "Hall");
        f.folder.write ("setups/BROKEN.xml", tag ("NOSETUP", ""));
        f.folder.write ("setups/LIVE.xml", listOf ({"HALL"}));
        f.select (0);
        f.post ({{"BANK", "1"}, {"LIBRARY", list}, {"NEXTSTEP", "READSETUP"}});
        // A single message means the job ends there. CLEARED must not appear: the list has to
        // prove readable before the bank is emptied, or the program at 105 would be lost.
        EXPECT_EQ (f.runJob(), (std::vector<std::string> {std::string ("NOT READ: ") + list}));
        EXPECT_EQ (f.nameAt (105), "Hall");
    }
}

// Bank 1 runs from 100 to 199. Both of its ends are filled, and so is 200 just past it, so a range
// that is off by one shows up.
TEST (BatchLibraryJobs, ClearBankEmptiesItsHundredLocationsAndSelects)
{
    BatchLibrary f;
    f.plain (3, "HALL", "Hall");
    f.plain (100, "ROOM", "Room");
    f.plain (199, "PLATE", "Plate");
    f.plain (200, "SPRING", "Spring");
    f.select (100);
    f.post ({{"BANK", "1"}, {"NEXTSTEP", "CLEARBANK"}});
    // The current location 100 is cleared too, so the selection searches upwards and meets 200
    // before it would wrap round to 3.
    EXPECT_EQ (f.runJob(), (std::vector<std::string> {"CLEARED", "LOADED: Spring"}));
    EXPECT_FALSE (f.used (100));
    EXPECT_FALSE (f.used (199));
    EXPECT_TRUE (f.used (200));
    EXPECT_TRUE (f.used (3));
    EXPECT_EQ (f.core->currentLocation(), 200);
}

TEST (BatchLibraryJobs, DeleteReplaceAndMoveChangeTheirLocations)
{
    BatchLibrary f;
    f.plain (3, "HALL", "Hall");
    f.plain (7, "ROOM", "Room");
    f.plain (9, "PLATE", "Plate");
    f.select (3);

    f.post ({{"PROG", "7"}, {"NEXTSTEP", "DELETEMEMORYLOC"}});
    EXPECT_EQ (f.runJob(), (std::vector<std::string> {"DELETED: 7"}));
    EXPECT_FALSE (f.used (7));

    // The new program is loaded before the old location is deleted, so the current location has
    // already left 3 when 3 is emptied.
    f.post ({{"NEWPROGRAM", "9"}, {"OLDPROGRAM", "3"}, {"NEXTSTEP", "REPLACEMEMORYLOC"}});
    EXPECT_EQ (f.runJob(), (std::vector<std::string> {"LOADING: 9", "LOADED: Plate", "DELETED: 3"}));
    EXPECT_EQ (f.core->currentLocation(), 9);
    EXPECT_FALSE (f.used (3));

    f.post ({{"OLDPROGRAM", "9"}, {"NEWPROGRAM", "12"}, {"NEXTSTEP", "OVERWRITEMEMORYLOC"}});
    EXPECT_EQ (f.runJob(), (std::vector<std::string> {"MOVED: 9"}));
    EXPECT_FALSE (f.used (9));
    EXPECT_EQ (f.nameAt (12), "Plate");

    // Source and target are the same here. A move that stored the program and then cleared its
    // source would lose it, so 12 must still hold it.
    f.post ({{"OLDPROGRAM", "12"}, {"NEWPROGRAM", "12"}, {"NEXTSTEP", "OVERWRITEMEMORYLOC"}});
    f.runJob();
    EXPECT_EQ (f.nameAt (12), "Plate");
}

TEST (BatchLibraryJobs, ADestructiveStepWithoutItsNumberDoesNothingAndSaysSo)
{
    struct Case
    {
        const char* step;
        Job keys;
        const char* missing;
    };
    // The value "first" is a key that is present but not a number. The REPLACEMEMORYLOC_3 row
    // enters the chain directly at its deleting step.
    const Case cases[] = {
        {"DELETEMEMORYLOC", {}, "PROG"},
        {"DELETEMEMORYLOC", {{"PROG", "first"}}, "PROG"},
        {"REPLACEMEMORYLOC_3", {}, "OLDPROGRAM"},
        {"OVERWRITEMEMORYLOC", {{"NEWPROGRAM", "3"}}, "OLDPROGRAM"},
        {"OVERWRITEMEMORYLOC", {{"OLDPROGRAM", "3"}}, "NEWPROGRAM"},
        {"CLEARBANK", {}, "BANK"},
        {"READSETUP", {{"LIBRARY", "LIVE.xml"}}, "BANK"},
        {"SAVEBANK", {{"LIBRARY", "OUT.xml"}}, "BANK"},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.step + std::string (" ") + row.missing);
        BatchLibrary f;
        f.plain (3, "HALL", "Hall");
        f.folder.write ("setups/LIVE.xml", listOf ({"HALL"}));
        f.select (3);
        Job job = row.keys;
        job.push_back ({"NEXTSTEP", row.step});
        f.post (job);
        EXPECT_EQ (f.runJob(), (std::vector<std::string> {std::string ("NOTHING DONE: ") + row.missing + " MISSING"}));
        // A missing number taken as 0 would hit location 0, or bank 0, which holds both 0 and 3.
        // So both must still be used.
        EXPECT_TRUE (f.used (0));
        EXPECT_TRUE (f.used (3));
        EXPECT_EQ (f.core->currentLocation(), 3);
        EXPECT_FALSE (std::filesystem::exists (f.folder.temp.file ("setups/OUT.xml")));
    }
}

TEST (BatchLibraryJobs, ASavedBankReadsBackEqual)
{
    BatchLibrary f;
    f.plain (3, "HALL", "Hall");
    f.plain (5, "ROOM", "Room");
    f.packaged (6, "LEAD", "Lead");
    f.select (3);
    f.post ({{"BANK", "0"}, {"LIBRARY", "MINE.xml"}, {"BANKSTRING", "MINE"}, {"NEXTSTEP", "SAVEBANK"}});
    EXPECT_EQ (f.runJob(), (std::vector<std::string> {"SAVED: MINE"}));
    f.post ({{"BANK", "2"}, {"LIBRARY", "MINE.xml"}, {"NEXTSTEP", "READSETUP"}});
    f.runJob();
    for (uint32_t location : {0u, 3u, 5u, 6u})
        EXPECT_TRUE (f.used (location)) << location;
    // The list keeps the order but not the gaps: 0, 3, 5 and 6 come back as 200, 201, 202 and 203.
    EXPECT_EQ ((std::vector<std::string> {f.nameAt (200), f.nameAt (201), f.nameAt (202), f.nameAt (203)}),
               (std::vector<std::string> {f.nameAt (0), f.nameAt (3), f.nameAt (5), f.nameAt (6)}));
    EXPECT_FALSE (f.used (204));

    f.post ({{"BANK", "0"}, {"LIBRARY", "../MINE.xml"}, {"BANKSTRING", "MINE"}, {"NEXTSTEP", "SAVEBANK"}});
    // A refused save names the LIBRARY value, while the successful one above names BANKSTRING.
    EXPECT_EQ (f.runJob(), (std::vector<std::string> {"NOT SAVED: ../MINE.xml"}));
}

} // namespace batch_library_jobs_test
