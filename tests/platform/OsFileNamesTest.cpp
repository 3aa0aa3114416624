// File names between the system's Latin-1 texts and UTF-8 names on disk:
// the conversion itself, and every call of the file layer that passes a
// name (resolving, reading, writing, listing, deleting) on a folder holding
// UTF-8 names, raw Latin-1 names of files written before names were
// converted, and names Latin-1 cannot hold.
#include "platform/os/OsFileNames.h"
#include "platform/os/OsFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace os_file_names_test
{

// Latin-1 system texts and their UTF-8 names on disk, written as bytes.
const std::string plateLatin1 = "Plat\xE9";
const std::string plateUtf8 = "Plat\xC3\xA9";
const std::string roomsLatin1 = "R\xE4ume";
const std::string roomsUtf8 = "R\xC3\xA4ume";
const std::string greekUtf8 = "\xCE\x97\xCF\x87\xCF\x8E"; // three Greek letters

bool existsOnDisk (const std::string& path) { return std::filesystem::exists (std::filesystem::path (path)); }

TEST (OsFileNames, DiskNamesBecomeLatinOneOrAreToldApart)
{
    struct Case
    {
        const char* name;
        std::string disk;
        os::DiskName kind;
        std::string system;
    };
    const Case cases[] = {
        {"ascii", "Hall.wav", os::DiskName::converted, "Hall.wav"},
        {"utf-8 of Latin-1 letters", plateUtf8 + ".xml", os::DiskName::converted, plateLatin1 + ".xml"},
        {"a raw Latin-1 name", plateLatin1 + ".xml", os::DiskName::bytes, plateLatin1 + ".xml"},
        {"the last Latin-1 letter", "\xC3\xBF", os::DiskName::converted, "\xFF"},
        {"the euro sign", "\xE2\x82\xAC" "uro", os::DiskName::notLatin1, "\xE2\x82\xAC" "uro"},
        {"Greek", greekUtf8, os::DiskName::notLatin1, greekUtf8},
        {"an emoji", "\xF0\x9F\x8E\xB5", os::DiskName::notLatin1, "\xF0\x9F\x8E\xB5"},
        {"an overlong slash", "a\xC0\xAF" "b", os::DiskName::bytes, "a\xC0\xAF" "b"},
        {"a surrogate", "\xED\xA0\x80", os::DiskName::bytes, "\xED\xA0\x80"},
        {"a cut sequence", "abc\xC3", os::DiskName::bytes, "abc\xC3"},
        {"a lone continuation", "\x80" "x", os::DiskName::bytes, "\x80" "x"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::string system;
        EXPECT_EQ (os::systemNameOf (c.disk, system), c.kind);
        EXPECT_EQ (system, c.system);
    }

    // Every Latin-1 byte goes to UTF-8 and back to itself.
    std::string all;
    for (int byte = 1; byte < 256; ++byte)
        all += static_cast<char> (byte);
    std::string back;
    EXPECT_EQ (os::systemNameOf (os::latin1ToUtf8 (all), back), os::DiskName::converted);
    EXPECT_EQ (back, all);
    EXPECT_EQ (os::latin1ToUtf8 (plateLatin1), plateUtf8);

    EXPECT_EQ (os::systemPathOf ("/home/" + roomsUtf8 + "/" + greekUtf8 + "/zorvan.so"),
               "/home/" + roomsLatin1 + "/" + greekUtf8 + "/zorvan.so");
}

// A file the system writes gets its UTF-8 name; reading, testing and
// deleting find it by its Latin-1 name, in any case and with either
// separator, below a folder whose UTF-8 name holds Latin-1 letters.
TEST (OsFileNames, ASystemNameIsWrittenAndFoundAsUtf8)
{
    testing_support::TempFolder temp;
    std::filesystem::create_directories (temp.file (roomsUtf8));
    const std::string folder = temp.path() + "\\" + roomsLatin1 + "\\";

    ASSERT_TRUE (os::writeWholeFile (folder + plateLatin1 + ".xml", "plate"));
    EXPECT_TRUE (existsOnDisk (temp.file (roomsUtf8 + "/" + plateUtf8 + ".xml")));
    EXPECT_FALSE (existsOnDisk (temp.file (roomsUtf8 + "/" + plateLatin1 + ".xml")));

    std::string contents;
    ASSERT_TRUE (os::readWholeFile (temp.path() + "/R\xC4UME/PLAT\xC9.XML", contents)); // capitals, accented ones too
    EXPECT_EQ (contents, "plate");
    EXPECT_EQ (os::resolvePath (folder + "plat\xE9.xml"), temp.file (roomsUtf8 + "/" + plateUtf8 + ".xml"));
    EXPECT_TRUE (os::isFolder (temp.path() + "/" + roomsLatin1));
    int64_t size = 0;
    std::FILE* file = os::openRegularFile (folder + plateLatin1 + ".xml", size);
    ASSERT_NE (file, nullptr);
    std::fclose (file);
    EXPECT_EQ (size, 5);

    // A folder made by the system, then a file appended in it.
    ASSERT_TRUE (os::makeFolder (folder + "N\xE9" "e"));
    EXPECT_TRUE (std::filesystem::is_directory (temp.file (roomsUtf8 + "/N\xC3\xA9" "e")));
    ASSERT_TRUE (os::appendToFile (folder + "N\xE9" "e/l\xF6g.txt", "a"));
    ASSERT_TRUE (os::appendToFile (folder + "N\xE9" "e/l\xF6g.txt", "b"));
    EXPECT_TRUE (os::readWholeFile (temp.path() + "/" + roomsLatin1 + "/N\xE9" "e/L\xD6G.TXT", contents));
    EXPECT_EQ (contents, "ab");

    EXPECT_TRUE (os::deleteFileInFolder (folder, plateLatin1 + ".xml"));
    EXPECT_FALSE (existsOnDisk (temp.file (roomsUtf8 + "/" + plateUtf8 + ".xml")));
}

// A file written before names were converted holds raw Latin-1 bytes in
// its name: it still opens by its Latin-1 name, is listed once beside its
// UTF-8 copy (which wins), and can be deleted. A name Latin-1 cannot hold
// is left out of the listing and reported.
TEST (OsFileNames, ListingsGiveLatinOneNamesAndReportTheOthers)
{
    testing_support::TempFolder temp;
    temp.writeFile (plateLatin1 + ".xml", "old");
    temp.writeFile ("Hall\xC3\xA9.wav", "utf");
    temp.writeFile (greekUtf8 + ".xml", "greek");
    temp.writeFile ("a.xml", "a");
    std::filesystem::create_directories (temp.file (roomsUtf8));
    std::filesystem::create_directories (temp.file (greekUtf8));

    std::string contents;
    ASSERT_TRUE (os::readWholeFile (temp.file (plateLatin1 + ".xml"), contents));
    EXPECT_EQ (contents, "old");

    std::vector<os::FolderEntry> entries;
    std::vector<os::FolderEntry> refused;
    ASSERT_TRUE (os::listFolderEntries (temp.path(), "*", entries, &refused));
    std::vector<std::string> names;
    for (const os::FolderEntry& entry : entries)
        names.push_back (entry.name + (entry.isFolder ? "/" : ""));
    EXPECT_EQ (names, (std::vector<std::string> {"a.xml", "Hall\xE9.wav", plateLatin1 + ".xml", roomsLatin1 + "/"}));
    ASSERT_EQ (refused.size(), 2u);
    EXPECT_EQ (refused[0].name, greekUtf8);
    EXPECT_TRUE (refused[0].isFolder);
    EXPECT_EQ (refused[1].name, greekUtf8 + ".xml");
    EXPECT_FALSE (refused[1].isFolder);
    ASSERT_TRUE (os::listFolderEntries (temp.path(), "*.WAV", entries, &refused));
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].name, "Hall\xE9.wav");
    EXPECT_TRUE (refused.empty());

    // Written again by its name in another case: the old file is replaced in place.
    ASSERT_TRUE (os::writeWholeFile (temp.path() + "\\" + plateLatin1 + ".XML", "new"));
    EXPECT_TRUE (existsOnDisk (temp.file (plateLatin1 + ".xml")));
    EXPECT_FALSE (existsOnDisk (temp.file (plateUtf8 + ".xml")));
    EXPECT_TRUE (os::readWholeFile (temp.file (plateLatin1 + ".xml"), contents));
    EXPECT_EQ (contents, "new");
    // Beside a UTF-8 copy, the UTF-8 file is the one read and listed.
    temp.writeFile (plateUtf8 + ".xml", "utf");
    EXPECT_TRUE (os::readWholeFile (temp.file (plateLatin1 + ".xml"), contents));
    EXPECT_EQ (contents, "utf");
    ASSERT_TRUE (os::listFolderEntries (temp.path(), "plat*", entries));
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].name, plateLatin1 + ".xml");

    EXPECT_TRUE (os::deleteFileInFolder (temp.path(), plateLatin1 + ".xml")); // the UTF-8 one first
    EXPECT_TRUE (os::deleteFileInFolder (temp.path(), plateLatin1 + ".xml"));
    EXPECT_FALSE (existsOnDisk (temp.file (plateLatin1 + ".xml")));
    EXPECT_FALSE (existsOnDisk (temp.file (plateUtf8 + ".xml")));
}

// A folder the system was handed as bytes it cannot convert (the module's
// own folder) still leads to its files.
TEST (OsFileNames, AFolderLatinOneCannotHoldStillResolvesByItsBytes)
{
    testing_support::TempFolder temp;
    std::filesystem::create_directories (temp.file (greekUtf8));
    temp.writeFile (greekUtf8 + "/ZORVAN2.XML", "setup");
    const std::string systemFolder = os::systemPathOf (temp.file (greekUtf8));
    std::string contents;
    ASSERT_TRUE (os::readWholeFile (systemFolder + "/zorvan2.xml", contents));
    EXPECT_EQ (contents, "setup");
    ASSERT_TRUE (os::writeWholeFile (systemFolder + "/" + plateLatin1 + ".xml", "x"));
    EXPECT_TRUE (existsOnDisk (temp.file (greekUtf8 + "/" + plateUtf8 + ".xml")));
}

} // namespace os_file_names_test
