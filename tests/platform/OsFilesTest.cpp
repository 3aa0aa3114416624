/*
 * Checks path resolution, whole-file reading, wildcard matching and folder listing against real
 * files in a temporary folder. The path tests build a tree with mixed-case names, then ask for it
 * with changed case, backslashes or a drive letter and compare the answer with the spelling on
 * disk. Two string helpers produce those variants. The expectations need a file system that
 * distinguishes case, since two names differing only in case must exist side by side.
 */
#include "platform/os/OsFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace os_files_test
{

// Changes ASCII letters only, so separators, digits and other bytes survive and the result differs
// from the input in nothing but case.
std::string upperCased (std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char> (c - 'a' + 'A');
    return text;
}

std::string withBackslashes (std::string text)
{
    for (char& c : text)
        if (c == '/')
            c = '\\';
    return text;
}

TEST (OsFiles, ResolvesEachComponentExactlyElseIgnoringCase)
{
    testing_support::TempFolder temp;
    std::filesystem::create_directories (temp.file ("Lib/Sub"));
    temp.writeFile ("Lib/Sub/Prog.Xml", "x");

    const std::string exact = temp.file ("Lib/Sub/Prog.Xml");
    EXPECT_EQ (os::resolvePath (exact), exact);
    // The temp folder's own path is upper-cased too, so matching has to ignore case from the root
    // down, not just below the folder.
    EXPECT_EQ (os::resolvePath (withBackslashes (upperCased (exact))), exact);
    EXPECT_EQ (os::resolvePath ("C:" + withBackslashes (temp.path()) + "\\lib\\sub\\prog.xml"), exact);
    // Missing components are kept as given, so files about to be written resolve too.
    EXPECT_EQ (os::resolvePath (temp.path() + "\\LIB\\New\\Out.xml"), temp.file ("Lib/New/Out.xml"));
    // Doubled separators of either kind collapse to one slash, while a trailing separator is kept.
    EXPECT_EQ (os::resolvePath (temp.path() + "//lib\\\\sub\\"), temp.file ("Lib/Sub/"));

    // An exact match wins over a name that differs only in case.
    temp.writeFile ("Lib/Sub/prog.xml", "y");
    EXPECT_EQ (os::resolvePath (temp.file ("Lib/Sub/prog.xml")), temp.file ("Lib/Sub/prog.xml"));
    // Neither file matches exactly; 'P' (0x50) sorts before 'p' (0x70), so Prog.Xml is chosen over
    // prog.xml.
    EXPECT_EQ (os::resolvePath (temp.file ("Lib/Sub/PROG.XML")), exact); // first in byte order

    std::string contents;
    ASSERT_TRUE (os::readWholeFile (withBackslashes (upperCased (exact)), contents));
    EXPECT_EQ (contents, "x");
}

TEST (OsFiles, RelativePathsStayRelativeAndADriveLetterIsDropped)
{
    EXPECT_EQ (os::resolvePath ("zorvan-no-such\\Folder\\x.xml"), "zorvan-no-such/Folder/x.xml");
    EXPECT_EQ (os::resolvePath ("C:\\zorvan-no-such\\x.xml"), "/zorvan-no-such/x.xml");
    // With no separator after the colon the rest stays relative, unlike the case above, which
    // becomes absolute.
    EXPECT_EQ (os::resolvePath ("C:zorvan-no-such"), "zorvan-no-such");
    EXPECT_EQ (os::resolvePath (""), "");
}

TEST (OsFiles, WildcardsMatchWholeNamesWithoutCase)
{
    struct Case
    {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // "*.*" also accepts a name without a dot, whereas "a*b*c" rejects "aXXbYY" because no c
    // follows the b.
    const Case cases[] = {
        {"*", "anything.xml", true},   {"*.xml", "a.XML", true},     {"*.xml", "a.xml.bak", false},
        {"*.*", "noextension", true},  {"?.wav", "a.wav", true},     {"?.wav", "ab.wav", false},
        {"a*b*c", "aXXbYYc", true},    {"a*b*c", "aXXbYY", false},   {"PROG*", "program.xml", true},
        {"*.xml", ".xml", true},       {"", "", true},               {"", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ (os::matchesWildcard (c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST (OsFiles, ListsMatchingEntriesInCaseInsensitiveOrder)
{
    testing_support::TempFolder temp;
    for (const char* name : {"b.xml", "A.xml", "c.XML", "d.txt"})
        temp.writeFile (name, "");
    std::filesystem::create_directories (temp.file ("Sub/inner"));
    temp.writeFile ("Sub/z.xml", "");

    std::vector<os::FolderEntry> entries;
    ASSERT_TRUE (os::listFolderEntries (temp.path(), "*.xml", entries));
    std::vector<std::string> names;
    for (const os::FolderEntry& entry : entries)
        names.push_back (entry.name + (entry.isFolder ? "/" : ""));
    EXPECT_EQ (names, (std::vector<std::string> {"A.xml", "b.xml", "c.XML"}));

    // The pattern may carry a folder part, itself matched without case. The vector still holds
    // three names from the first call, so a size of 2 shows that results replace old entries
    // instead of being appended.
    ASSERT_TRUE (os::listFolderEntries (upperCased (temp.path()), "SUB\\*", entries));
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].name, "inner");
    EXPECT_TRUE (entries[0].isFolder);
    EXPECT_EQ (entries[1].name, "z.xml");

    // A failed listing must also empty the vector, which held two entries until now.
    EXPECT_FALSE (os::listFolderEntries (temp.file ("missing"), "*", entries));
    EXPECT_TRUE (entries.empty());
}

} // namespace os_files_test
