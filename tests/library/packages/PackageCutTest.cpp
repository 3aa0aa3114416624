// Packages cut short, as a failed copy or download leaves them. The text
// reader keeps the elements still open where the text stops, so a table
// cut inside its last row used to mount that item with a missing DIM read
// as 0, and extraction then emptied a good file. A table that does not end
// with its TOC's closing tag, or a row without ENTRY, ADDRESS or DIM, now
// refuses the whole package; an explicit DIM of 0 stays an empty item.
#include "library/packages/PackageReader.h"

#include "foundation/DebugLog.h"
#include "library/packages/PackageWriter.h"
#include "tests/library/packages/PackageTestSupport.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace package_cut_test
{

using namespace package_test;
using Items = std::vector<std::pair<std::string, std::string>>; // name, bytes
using Files = std::map<std::string, std::string>;                 // path under a folder, bytes

// What a program package holds: the program, its impulse response, an
// empty item and, last, A.XML of 37 bytes.
Items programItems()
{
    std::string wave = "RIFF";
    for (int i = 0; i < 60; ++i)
        wave.push_back (static_cast<char> ((i * 37) % 256)); // zero and high bytes among them
    return {{"PROGRAMS\\PAD.XML", "<PROGRAM><NAME> Pad </NAME><VECTORFILENAME> PAD </VECTORFILENAME></PROGRAM>"},
            {"VECTORS\\PAD.WAV", wave},
            {"EMPTY.WAV", ""},
            {"A.XML", "<PROGRAM><NAME> Air </NAME></PROGRAM>"}};
}

// The package the writer saves for the items, as it lies on disk.
std::string savedPackage (const testing_support::TempFolder& temp, const Items& items)
{
    FileStore store (newPool());
    for (const auto& [name, bytes] : items)
        memoryEntry (store, name.c_str(), bytes);
    EXPECT_TRUE (savePackage (store, Text (temp.file ("SAVED.Z2P").c_str())));
    return temp.readFile ("SAVED.Z2P");
}

CountedRef<FileStore> readerHolding (const CountedRef<MemoryPool>& pool, const std::string& bytes)
{
    CountedRef<FileStore> reader = makeCounted<FileStore> (pool);
    memoryEntry (*reader, "CUT.Z2P", bytes);
    return reader;
}

// name=bytes of every entry in registration order, unloaded ones marked.
std::string storeContents (FileStore& store)
{
    std::string text;
    for (int32_t index = 0; index < store.entryCount(); ++index)
    {
        const std::string name = store.entryName (index).name.toStdString();
        text += name + '=' + imageOf (store, name.c_str()) + ';';
    }
    return text;
}

Files filesUnder (const std::string& folder)
{
    Files files;
    for (const auto& item : std::filesystem::recursive_directory_iterator (folder))
        if (item.is_regular_file())
        {
            std::ifstream in (item.path(), std::ios::binary);
            files[std::filesystem::relative (item.path(), folder).string()] =
                std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
        }
    return files;
}

// The log lines written while mounting path at log level 2.
std::string mountLog (const testing_support::TempFolder& temp, const Text& path)
{
    setLogFolder (temp.withSlash().c_str());
    initLog (2);
    FileStore store (newPool());
    EXPECT_FALSE (mountPackage (store, path, Text ("0"), OnlyNew::no));
    EXPECT_EQ (store.entryCount(), 0);
    initLog (0);
    setLogFolder ("");
    const std::string log = temp.readFile ("Zorvan3.log");
    std::filesystem::remove (temp.file ("Zorvan3.log"));
    return log;
}

size_t countOf (const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
        ++count;
    return count;
}

TEST (PackageCut, EveryCutOfASavedPackageFailsOrMountsOnlyItsWholeItems)
{
    testing_support::TempFolder temp;
    const Items items = programItems();
    const std::string whole = savedPackage (temp, items);
    const auto pool = newPool();

    int mountedCuts = 0;
    for (size_t length = 44; length <= whole.size(); ++length)
    {
        SCOPED_TRACE ("cut at " + std::to_string (length) + " of " + std::to_string (whole.size()));
        const CountedRef<FileStore> reader = readerHolding (pool, whole.substr (0, length));

        FileStore fresh (pool);
        if (mountPackage (fresh, Text ("CUT.Z2P"), Text ("0"), OnlyNew::no, reader))
        {
            ++mountedCuts;
            for (int32_t index = 0; index < fresh.entryCount(); ++index)
            {
                const std::string name = fresh.entryName (index).name.toStdString();
                const auto item = std::find_if (items.begin(), items.end(), [&] (const auto& i) { return i.first == name; });
                ASSERT_NE (item, items.end()) << name;
                EXPECT_EQ (imageOf (fresh, name.c_str()), item->second) << name;
            }
        }
        else
        {
            EXPECT_EQ (fresh.entryCount(), 0);
        }

        // A store already holding other bytes under the items' names keeps
        // them when the mount fails.
        FileStore holding (pool);
        for (const auto& [name, bytes] : items)
            memoryEntry (holding, name.c_str(), "old " + name);
        const std::string before = storeContents (holding);
        if (! mountPackage (holding, Text ("CUT.Z2P"), Text ("0"), OnlyNew::no, reader))
        {
            EXPECT_EQ (storeContents (holding), before);
        }
    }
    // The writer puts nothing after the TOC's closing tag: only the whole
    // file is a complete package.
    EXPECT_EQ (mountedCuts, 1);
}

TEST (PackageCut, ARefusedTableIsLoggedOnceWithThePackageAndTheReason)
{
    testing_support::TempFolder temp;
    const std::string whole = savedPackage (temp, programItems());
    const std::string lastDim = "<DIM> 37";
    ASSERT_NE (whole.rfind (lastDim), std::string::npos);
    struct Case
    {
        const char* label;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"cut inside the last DIM", whole.substr (0, whole.rfind (lastDim) + lastDim.size()),
         ": table of contents incomplete: it ends before the closing tag of its TOC"},
        {"cut inside the closing tag", whole.substr (0, whole.size() - 1), ": table of contents incomplete: it ends before the closing tag of its TOC"},
        {"a whole table whose last row has no DIM",
         header (3) + "abc<TOC>" + row ("B.BIN", 0, 3) + "<ITEM><ENTRY>A.XML</ENTRY><ADDRESS>3</ADDRESS></ITEM></TOC>",
         ": table of contents incomplete: item 2 (A.XML) has no DIM"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.label);
        temp.writeFile ("CUT.Z2P", c.bytes);
        const Text path (temp.file ("CUT.Z2P").c_str());
        const std::string log = mountLog (temp, path);
        EXPECT_EQ (countOf (log, "***ERROR***"), 1u) << log;
        EXPECT_NE (log.find ("Error in file " + path.toStdString() + c.reason), std::string::npos) << log;
    }
}

TEST (PackageCut, ExtractingACutPackageLeavesGoodCopiesByteForByte)
{
    testing_support::TempFolder temp;
    const std::string whole = savedPackage (temp, programItems());
    const auto pool = newPool();
    const Text folder ((temp.withSlash() + "out/").c_str());
    ASSERT_TRUE (extractPackage (pool, Text (temp.file ("SAVED.Z2P").c_str()), folder));
    const Files good = filesUnder (temp.file ("out"));
    ASSERT_EQ (good.size(), 4u);
    ASSERT_NE (good.at ("A.XML").find ("<NAME> Air </NAME>"), std::string::npos);
    ASSERT_EQ (good.at ("EMPTY.WAV"), "");

    // Where a copy may stop: inside the items, at the table's start, after
    // its first row, inside the last item's DIM (the cut that emptied
    // A.XML), inside the closing tag.
    const size_t tableStart = whole.find ("<TOC>");
    for (const size_t length : {tableStart - 10, tableStart, whole.find ("</ITEM>") + 7, whole.rfind ("<DIM> 37") + 8,
                                whole.rfind ("<DIM> 37") + 14, whole.size() - 3, whole.size() - 1})
    {
        SCOPED_TRACE ("cut at " + std::to_string (length) + " of " + std::to_string (whole.size()));
        temp.writeFile ("CUT.Z2P", whole.substr (0, length));
        EXPECT_FALSE (extractPackage (pool, Text (temp.file ("CUT.Z2P").c_str()), folder));
        ASSERT_EQ (filesUnder (temp.file ("out")), good);
    }
}

TEST (PackageCut, AnExplicitlyEmptyItemMountsAndExtractsAsAnEmptyFile)
{
    testing_support::TempFolder temp;
    const std::string written = savedPackage (temp, {{"HEAD.BIN", "head"}, {"EMPTY.WAV", ""}, {"TAIL.BIN", "tail"}});
    ASSERT_NE (written.find ("<ENTRY> EMPTY.WAV </ENTRY><ADDRESS> 4 </ADDRESS><DIM> 0 </DIM>"), std::string::npos);
    // The absent-value text "0", as another tool may write it, is a 0 too.
    const std::string byHand = package ("headtail", toc (row ("HEAD.BIN", 0, 4) + row ("EMPTY.WAV", 4, 0) + row ("TAIL.BIN", 4, 4)));
    ASSERT_NE (byHand.find ("<DIM>0</DIM>"), std::string::npos);

    for (const std::string& bytes : {written, byHand})
    {
        temp.writeFile ("P.Z2P", bytes);
        const Text path (temp.file ("P.Z2P").c_str());
        FileStore store (newPool());
        ASSERT_TRUE (mountPackage (store, path, Text ("0"), OnlyNew::no));
        EXPECT_EQ (storeContents (store), "HEAD.BIN=head;EMPTY.WAV=;TAIL.BIN=tail;");

        temp.writeFile ("out/EMPTY.WAV", "an older file");
        EXPECT_TRUE (extractPackage (newPool(), path, Text ((temp.withSlash() + "out/").c_str())));
        EXPECT_EQ (filesUnder (temp.file ("out")), (Files {{"HEAD.BIN", "head"}, {"EMPTY.WAV", ""}, {"TAIL.BIN", "tail"}}));
    }
}

// Forms of a complete table that other tools may write: blanks after the
// TOC, a closing tag of another name (closing names are not compared),
// two TOCs (the last one counts).
TEST (PackageCut, CompleteTablesInOtherFormsStillMount)
{
    testing_support::TempFolder temp;
    const std::string items = row ("A.BIN", 0, 2) + row ("B.BIN", 2, 2);
    const struct
    {
        const char* label;
        std::string table;
    } cases[] = {
        {"blanks after the TOC", toc (items) + " \r\n\t\r\n"},
        {"a lower-case closing tag", "<TOC>" + items + "</toc>"},
        {"a closing tag of another name", "<TOC>" + items + "</X>"},
        {"two TOCs", toc (row ("OLD.BIN", 0, 4)) + "\n" + toc (items)},
        {"a declaration and a comment before it", "<?xml version=\"1.0\"?><!-- list -->" + toc (items)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        temp.writeFile ("P.Z2P", package ("aabb", c.table));
        FileStore store (newPool());
        ASSERT_TRUE (mountPackage (store, Text (temp.file ("P.Z2P").c_str()), Text ("0"), OnlyNew::no));
        EXPECT_EQ (storeContents (store), "A.BIN=aa;B.BIN=bb;");
    }
}

// The other readers of a table: restoring unloaded entries from their
// package, and listing an archive, refuse a table cut short the same way.
TEST (PackageCut, ReloadingAndListingRefuseACutTable)
{
    testing_support::TempFolder temp;
    const std::string whole = savedPackage (temp, programItems());
    temp.writeFile ("P.Z2P", whole);
    const Text path (temp.file ("P.Z2P").c_str());
    FileStore store (newPool());
    ASSERT_TRUE (mountPackage (store, path, Text ("0"), OnlyNew::no));
    store.unloadPackaged (Text (".XML"));

    const size_t firstRowEnd = whole.find ("</ITEM>") + 7;
    const size_t lastDim = whole.rfind ("<DIM>") + 7;
    for (const size_t length : {firstRowEnd, lastDim, whole.size() - 1})
    {
        SCOPED_TRACE ("cut at " + std::to_string (length));
        temp.writeFile ("P.Z2P", whole.substr (0, length));
        reloadPackaged (store, Text (".XML"));
        EXPECT_EQ (imageOf (store, "PROGRAMS\\PAD.XML"), "<unloaded>");
        EXPECT_EQ (imageOf (store, "A.XML"), "<unloaded>");
        EXPECT_EQ (listArchiveEntries (newPool(), path, Text (".XML")).size(), 0u);
    }

    temp.writeFile ("P.Z2P", whole);
    EXPECT_EQ (listArchiveEntries (newPool(), path, Text (".XML")).size(), 2u);
    reloadPackaged (store, Text (".XML"));
    EXPECT_EQ (imageOf (store, "A.XML"), "<PROGRAM><NAME> Air </NAME></PROGRAM>");
}

} // namespace package_cut_test
