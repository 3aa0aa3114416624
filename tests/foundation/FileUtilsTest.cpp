/*
 * Runs the file helpers against real files and checks two things above all: that names in Windows
 * form (drive letter, backslashes, other letter case) reach the right file on a POSIX disk, and
 * what is left on disk after a call. Tests that touch files make their own TempFolder, so they
 * don't depend on each other; the relative chain test works in the current directory instead. The
 * log settings, the TZ variable and the file size limit belong to the whole process, so the tests
 * that change them do so for a short stretch only.
 */
#include "foundation/BlinkClock.h"
#include "foundation/DebugLog.h"
#include "foundation/FileHolder.h"
#include "foundation/FileUtils.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace file_utils_test
{

namespace fs = std::filesystem;

// Returns the names in the order the listing gave them, so one comparison covers content, sorting
// and the place of files against folders. The separate count must agree with the array size in
// every case, a missing folder included.
std::vector<std::string> listed (const std::string& folder, const char* filePattern, const char* folderPattern)
{
    CountedArray<Text> names (3); // re-created by the listing
    // No listing can give -1, so a call that returns without setting the count fails the check
    // below.
    int32_t count = -1;
    listFolder (Text (folder.c_str()), Text (filePattern), names, count, Text (folderPattern));
    EXPECT_EQ (static_cast<uint32_t> (count), names.size());
    std::vector<std::string> result;
    for (const Text& name : names)
        result.push_back (name.toStdString());
    return result;
}

TEST (ListFolder, GivesMatchingFilesThenFoldersWithoutDotFolders)
{
    testing_support::TempFolder temp;
    temp.writeFile ("b.xml", "");
    temp.writeFile ("a.xml", "");
    temp.writeFile ("notes.txt", "");
    fs::create_directories (temp.file ("sub"));
    fs::create_directories (temp.file ("Another"));
    fs::create_directories (temp.file (".hidden"));

    // b.xml was written before a.xml, so the order shows sorting. Folders form a second group:
    // Another stands after b.xml although it would sort first in a single list. The pattern * does
    // not bring in .hidden.
    EXPECT_EQ (listed (temp.path(), "*.xml", "*"), (std::vector<std::string> {"a.xml", "b.xml", "Another", "sub"}));
    EXPECT_EQ (listed (temp.path(), "*.xml", "0"), (std::vector<std::string> {"a.xml", "b.xml"}));
    // The folder may end in a backslash. The pattern s* keeps sub and drops Another.
    EXPECT_EQ (listed (temp.path() + "\\", "*", "s*"), (std::vector<std::string> {"a.xml", "b.xml", "notes.txt", "sub"}));
    EXPECT_EQ (listed (temp.path(), "*.wav", "0"), std::vector<std::string> {});
}

// Names on disk are UTF-8; the system's texts are Latin-1. A name Latin-1
// cannot hold is left out, counted and logged, never cut to what fits.
TEST (ListFolder, GivesLatinOneNamesAndLogsWhatItLeavesOut)
{
    testing_support::TempFolder temp;
    // The letter takes two bytes on disk, C3 A9, and becomes the single byte E9 in the Text that
    // is expected below.
    temp.writeFile ("Hall\xC3\xA9.wav", "");                   // UTF-8
    // A lone E9 followed by a dot is not valid UTF-8, so this name can only be taken byte for byte
    // as Latin-1.
    temp.writeFile ("Plat\xE9.xml", "");                        // raw Latin-1, written before names were converted
    temp.writeFile ("\xE2\x82\xAC" "uro.xml", "");             // the euro sign
    fs::create_directories (temp.file ("R\xC3\xA4ume"));
    fs::create_directories (temp.file ("\xCE\x97\xCF\x87\xCF\x8E")); // Greek
    // The log goes into the folder under test, where temp.readFile() can fetch it.
    setLogFolder (Text (temp.withSlash().c_str()));
    initLog (1);

    CountedArray<Text> names;
    int32_t count = 0;
    int32_t leftOut = -1;
    listFolder (Text (temp.path().c_str()), Text ("*"), names, count, Text ("*"), &leftOut);
    std::vector<std::string> result;
    for (const Text& name : names)
        result.push_back (name.toStdString());
    EXPECT_EQ (result, (std::vector<std::string> {"Hall\xE9.wav", "Plat\xE9.xml", "R\xE4ume"}));
    // Files and folders share one counter: one file with the euro sign and one Greek folder make
    // 2.
    EXPECT_EQ (leftOut, 2);
    const std::string log = temp.readFile ("Zorvan3.log");
    // Logging is reset before the checks, so that later tests don't write into this folder.
    initLog (0);
    setLogFolder ("");
    EXPECT_NE (log.find ("***ERROR***> file left out, its name is not all Latin-1: " + temp.path() + "\xE2\x82\xAC" "uro.xml"),
               std::string::npos)
        << log;
    EXPECT_NE (log.find ("folder left out, its name is not all Latin-1: " + temp.path() + "\xCE\x97\xCF\x87\xCF\x8E"),
               std::string::npos)
        << log;

    // Emptying the folder deletes the files it can name, UTF-8 and raw alike.
    emptyFolder (Text (temp.path().c_str()));
    EXPECT_FALSE (fs::exists (temp.file ("Hall\xC3\xA9.wav")));
    EXPECT_FALSE (fs::exists (temp.file ("Plat\xE9.xml")));
    // A name that Latin-1 cannot hold never reaches the deletion, so emptying can leave files
    // behind.
    EXPECT_TRUE (fs::exists (temp.file ("\xE2\x82\xAC" "uro.xml")));
}

TEST (ListFolder, MissingFolderGivesNoEntriesAndKeepsTheCurrentDirectory)
{
    testing_support::TempFolder temp;
    // Taken first, because a folder check that works by changing into the folder could leave the
    // process somewhere else after a failure.
    const fs::path before = fs::current_path();
    EXPECT_EQ (listed (temp.file ("missing"), "*", "*"), std::vector<std::string> {});
    // An empty folder name lists nothing; it stands neither for the current directory nor for the
    // root.
    EXPECT_EQ (listed ("", "*", "*"), std::vector<std::string> {});
    EXPECT_EQ (fs::current_path(), before);
    EXPECT_TRUE (directoryExists (Text (temp.path().c_str())));
    EXPECT_FALSE (directoryExists (Text (temp.file ("missing").c_str())));
    temp.writeFile ("file", "");
    // The path exists but is a plain file, so existence alone is not enough for a yes.
    EXPECT_FALSE (directoryExists (Text (temp.file ("file").c_str())));
    EXPECT_EQ (fs::current_path(), before);
}

TEST (FolderChain, CreatesEveryFolderOfTheFolderPartOnce)
{
    testing_support::TempFolder temp;
    // Gives a drive letter in front of an absolute POSIX path. The checks look under temp.file(),
    // so the drive must vanish and not become a folder of its own.
    const std::string base = "C:" + temp.path();
    createFolderChain (Text ((base + "/a/b/").c_str()));
    EXPECT_TRUE (fs::is_directory (temp.file ("a/b")));
    createFolderChain (Text ((base + "/a/b/").c_str())); // again: nothing changes
    EXPECT_TRUE (fs::is_directory (temp.file ("a/b")));

    // Slashes and backslashes are mixed here. What follows the last separator counts as a file
    // name and is not created, so only a/c is new.
    createFolderChain (Text ((base + "\\A\\c\\file.txt").c_str())); // "A" is the existing "a"
    EXPECT_TRUE (fs::is_directory (temp.file ("a/c")));
    EXPECT_FALSE (fs::exists (temp.file ("A")));
    EXPECT_FALSE (fs::exists (temp.file ("a/c/file.txt")));

    createFolderChain (Text ((base + "\\d\\e").c_str())); // no final separator: e is a file name
    EXPECT_TRUE (fs::is_directory (temp.file ("d")));
    EXPECT_FALSE (fs::exists (temp.file ("d/e")));
}

TEST (FolderChain, RelativePathStaysRelative)
{
    // The process id keeps test runs that share a current directory out of each other's folders.
    const std::string top = "zorvan-chain-" + std::to_string (::getpid());
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that isn't there is no failure.
    fs::remove_all (top, ignored);
    createFolderChain (Text ((top + "\\x\\y\\").c_str()));
    EXPECT_TRUE (fs::is_directory (fs::current_path() / top / "x" / "y"));
    // A separator put in front while the parts are joined would create the chain at the root of
    // the disk.
    EXPECT_FALSE (fs::exists ("/" + top));
    fs::remove_all (top, ignored);
}

TEST (EmptyFolder, DeletesOnlyTheFilesDirectlyInsideTheFolder)
{
    testing_support::TempFolder temp;
    fs::create_directories (temp.file ("data/sub"));
    temp.writeFile ("data/one.xml", "");
    temp.writeFile ("data/Two.wav", "");
    temp.writeFile ("data/0", "");
    temp.writeFile ("data/sub/kept.xml", "");
    temp.writeFile ("dataone.xml", ""); // what folder + name would hit without a separator
    // POSIX asks for write permission on the folder, not on the file, to delete an entry. A plain
    // unlink would therefore remove this file; it stays only if its own mode is looked at first.
    temp.writeFile ("data/locked.xml", "");
    ::chmod (temp.file ("data/locked.xml").c_str(), 0444);

    emptyFolder (Text (temp.file ("data").c_str())); // no final separator
    EXPECT_FALSE (fs::exists (temp.file ("data/one.xml")));
    EXPECT_FALSE (fs::exists (temp.file ("data/Two.wav")));
    // The file named 0 outlives the call, so callers cannot count on a bare folder afterwards.
    EXPECT_TRUE (fs::exists (temp.file ("data/0")));
    EXPECT_TRUE (fs::exists (temp.file ("data/sub/kept.xml")));
    EXPECT_TRUE (fs::exists (temp.file ("dataone.xml")));
    EXPECT_TRUE (fs::exists (temp.file ("data/locked.xml"))); // read-only files stay
}

TEST (EmptyFolder, NamesWithBackslashesCannotReachOutside)
{
    testing_support::TempFolder temp;
    fs::create_directories (temp.file ("data"));
    temp.writeFile ("victim", "");
    // To POSIX the backslash is an ordinary character and this is one file inside data. Converted
    // to a slash on the way to the deletion, the name would become data/../victim and hit the file
    // outside.
    temp.writeFile ("data/..\\victim", ""); // a legal POSIX name
    emptyFolder (Text ((temp.file ("data") + "/").c_str()));
    EXPECT_TRUE (fs::exists (temp.file ("victim")));
    EXPECT_FALSE (fs::exists (temp.file ("data/..\\victim")));
}

// Sets TZ for the test's duration.
class TimeZone
{
public:
    // Calls tzset() after the change, since not every time function reads TZ again by itself. One
    // object should end before the next begins, because each restores what it found.
    explicit TimeZone (const char* zone)
    {
        const char* old = std::getenv ("TZ");
        hadOld = old != nullptr;
        // Copied before setenv(), which may invalidate the storage that getenv() pointed to.
        if (hadOld)
            oldZone = old;
        ::setenv ("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone()
    {
        // An unset TZ means the system's zone and an empty one means UTC, so absence is remembered
        // apart from the value and restored as absence.
        if (hadOld)
            ::setenv ("TZ", oldZone.c_str(), 1);
        else
            ::unsetenv ("TZ");
        ::tzset();
    }

private:
    bool hadOld = false;
    std::string oldZone;
};

// Returns void because ASSERT_EQ needs it. A failed assertion leaves only this function; the
// calling test goes on.
void setModified (const std::string& path, time_t secondsSinceEpoch, long nanoseconds = 0)
{
    // utimensat() takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {{secondsSinceEpoch, nanoseconds}, {secondsSinceEpoch, nanoseconds}};
    ASSERT_EQ (::utimensat (AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST (FileDates, LocalLastWriteTimeAsDaysSince30December1899)
{
    testing_support::TempFolder temp;
    temp.writeFile ("prog.xml", "x");
    const std::string file = temp.file ("prog.xml");
    const Text windowsName (("C:" + temp.path() + "\\PROG.XML").c_str());

    // 2000-01-01 00:00 UTC is 946684800 s after the epoch.
    {
        TimeZone utcPlus3 ("XYZ-3"); // three hours east of UTC, no daylight saving
        // Local midnight three hours east comes three hours before midnight UTC, at 946674000 s.
        // Read as local time it is exactly day 36526, while a result in UTC would be 0.125 days
        // less.
        setModified (file, 946684800 - 3 * 3600);
        EXPECT_DOUBLE_EQ (fileDateDays (windowsName), 36526.0);
        setModified (file, 946684800 - 3 * 3600 + 12 * 3600);
        EXPECT_DOUBLE_EQ (fileDateDays (windowsName), 36526.5);
        os::LocalDateTime date;
        ASSERT_TRUE (fileDateLocal (windowsName, date));
        EXPECT_EQ (date.year, 2000);
        EXPECT_EQ (date.month, 1);
        EXPECT_EQ (date.day, 1);
        EXPECT_EQ (date.hour, 12);
        EXPECT_EQ (date.dayOfWeek, 6); // a Saturday
    }
    {
        // The sign in a POSIX zone runs against common usage: 5 means five hours west of UTC.
        TimeZone utcMinus5 ("ABC5");
        // The quarter second is about 2.9e-6 days, far above the tolerance of 1e-9, so a result
        // cut to whole seconds fails.
        setModified (file, 946684800 + 5 * 3600, 250000000);
        EXPECT_NEAR (fileDateDays (windowsName), 36526.0 + 0.25 / 86400.0, 1e-9);
    }
    // A missing file gives 0.0, which is also the day number of 30 December 1899 itself.
    EXPECT_EQ (fileDateDays (Text (temp.file ("missing.xml").c_str())), 0.0);

    os::LocalDateTime noonAfterDayZero;
    noonAfterDayZero.year = 1899;
    noonAfterDayZero.month = 12;
    noonAfterDayZero.day = 31;
    noonAfterDayZero.hour = 12;
    EXPECT_DOUBLE_EQ (localTimeToDays (noonAfterDayZero), 1.5);
}

TEST (TextFiles, WriteTextFileUsesWindowsLineEndsAndReplacesTheFileWhole)
{
    testing_support::TempFolder temp;
    ASSERT_TRUE (writeTextFile (Text (temp.file ("index.txt").c_str()), Text ("abc")));
    EXPECT_EQ (temp.readFile ("index.txt"), "abc\r\n");
    // The name in capitals must replace index.txt, not create a second file. Each line feed
    // becomes CR LF and one more line end is added at the end.
    ASSERT_TRUE (writeTextFile (Text (temp.file ("INDEX.TXT").c_str()), Text ("a\nb")));
    EXPECT_EQ (temp.readFile ("index.txt"), "a\r\nb\r\n");
    EXPECT_FALSE (writeTextFile (Text (temp.file ("missing/index.txt").c_str()), Text ("abc")));
}

TEST (TextFiles, AWriteThatRunsOutOfSpaceLeavesTheOldFile)
{
    testing_support::TempFolder temp;
    temp.writeFile ("cache.txt", "old contents");
    bool written = true;
    {
        // The text of 100000 characters passes the 4096 byte limit, so writing fails partway. The
        // block ends the limit before the results are read.
        testing_support::FileSizeLimit fullDisk (4096);
        ASSERT_TRUE (fullDisk.isActive());
        written = writeTextFile (Text (temp.file ("cache.txt").c_str()), Text (std::string (100000, 'x').c_str()));
    }

    EXPECT_FALSE (written);
    EXPECT_EQ (temp.readFile ("cache.txt"), "old contents");
    EXPECT_EQ (std::distance (fs::directory_iterator (temp.path()), fs::directory_iterator()), 1); // no temporary left
}

TEST (FileHolder, OwnsItsFileAndOpensWindowsNames)
{
    testing_support::TempFolder temp;
    temp.writeFile ("Vector.Wav", "RIFF");
    std::FILE* first = openPathFile (Text (("C:" + temp.path() + "\\VECTOR.WAV").c_str()), "rb");
    ASSERT_NE (first, nullptr);
    char head[5] {};
    ASSERT_EQ (std::fread (head, 1, 4, first), 4u);
    EXPECT_STREQ (head, "RIFF");
    // Noted while the file is open, because the FILE pointer may not be used once the holder has
    // closed it.
    const int firstDescriptor = ::fileno (first);

    FileHolderRef holder (new FileHolder());
    holder->attach (first, Text ("VECTOR.WAV"));
    EXPECT_TRUE (holder->isOpen());
    holder->attach (nullptr, Text ("other"));
    // fcntl() fails on a closed descriptor. Nothing may open a file between attach() and this
    // check, or the number could be in use again.
    EXPECT_EQ (::fcntl (firstDescriptor, F_GETFD), -1); // the first file was closed
    // The path is stored even when the attached file is null, so a path does not prove an open
    // file; isOpen() does.
    EXPECT_EQ (holder->path(), "other");
    holder->close();
    EXPECT_FALSE (holder->isOpen());
    EXPECT_TRUE (holder->path().isEmpty());
    EXPECT_EQ (openPathFile (Text (temp.file ("missing.wav").c_str()), "rb"), nullptr);
}

TEST (ModulePath, NamesTheModuleThatHoldsTheCode)
{
    Text folder;
    // With a null module the answer is the test program itself, so renaming the executable breaks
    // this test. The folder comes back through the second argument with its final slash, ready for
    // the name to be appended.
    const Text name = modulePath (nullptr, folder);
    EXPECT_EQ (name, "foundation_tests");
    ASSERT_GT (folder.characterCount(), 1);
    EXPECT_EQ (folder.at (0), '/');
    EXPECT_EQ (folder.at (folder.characterCount() - 1), '/');
    EXPECT_TRUE (fs::exists (folder.toStdString() + "foundation_tests"));
}

TEST (DayClock, AdvancesOneDayPer86400SecondsAndDrivesTheBlinkClock)
{
    const double before = clockDays();
    ::usleep (50000);
    const double elapsedSeconds = (clockDays() - before) * 86400.0;
    // One millisecond below the sleep of 50 ms leaves room for a coarse clock.
    EXPECT_GE (elapsedSeconds, 0.049);
    // Only the scale: seconds counted as days would make this 4320 s. A busy
    // machine may sleep far longer than asked.
    EXPECT_LT (elapsedSeconds, 60.0);

    const double pi = 3.141592653589793;
    // Times are in days, so pi per second is written as pi * 86400, and a full turn of 2 pi takes
    // two seconds. The samples at 0.5, 1.5 and 2.5 s lie in the middle of each half period, where
    // rounding cannot flip the result.
    const BlinkClock blink {pi * 86400.0, 10.0}; // a period of two seconds
    EXPECT_TRUE (blink.isOnAt (10.0 + 0.5 / 86400.0));
    EXPECT_FALSE (blink.isOnAt (10.0 + 1.5 / 86400.0));
    EXPECT_TRUE (blink.isOnAt (10.0 + 2.5 / 86400.0));
}

} // namespace file_utils_test
