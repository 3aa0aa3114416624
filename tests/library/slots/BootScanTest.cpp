/*
 * Runs bootScan against real files in temporary folders and compares the resulting program list
 * with an expected text. The helpers build packages in memory, write them below a data folder, and
 * make a library whose settings point at that folder. A test then scans, reads the list back under
 * the library lock through scanned, and in several cases also looks at ~scanboot.xml in the setups
 * folder. Slots that are to hide a program have to be filled before the scan, because the list
 * leaves out programs that a slot already holds. The last test loads the scanned list into a bank,
 * which ties the list's fields to what a slot ends up with.
 */
#include "library/packages/PackageWriter.h"
#include "library/slots/FileSystemManager.h"
#include "tests/library/packages/PackageTestSupport.h"
#include "tests/library/slots/ProgramLoadingSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace boot_scan_test
{

using namespace loading_testing;
using Scan = FileSystemManager::Scan;
using ClearBank = FileSystemManager::ClearBank;
using RateTemplates = FileSystemManager::RateTemplates;
using Items = std::vector<std::pair<std::string, std::string>>; // name, bytes

// The bytes of a package of the items, made by the package writer.
std::string packageBytes (const Items& items)
{
    FileStore store (makeCounted<MemoryPool>());
    for (const auto& [name, bytes] : items)
        package_test::memoryEntry (store, name.c_str(), bytes);
    MemoryByteSink sink;
    // A failed write is recorded as a test failure but does not stop the helper, so the caller
    // still gets whatever bytes reached the sink.
    EXPECT_TRUE (writePackage (store, sink));
    return sink.bytes();
}

// A program package holding <STEM>.XML with that NAME.
std::string programPackage (const std::string& stem, const std::string& name)
{
    // The stem names the entry and NAME is the text inside it, so the two can differ:
    // programPackage ("PAD", "Pad") holds PAD.XML whose program is called Pad. Tests use the
    // difference to tell which file was loaded.
    return packageBytes ({{stem + ".XML", programText (element ("NAME", name))}});
}

// Each field has a default, so a test names only the setting it varies, as in {.archiveFolder =
// ""}.
struct ScanOptions
{
    std::string archiveFolder = "archives/";
    std::vector<std::string> alternativeFolders {};
    // Left empty, the library is built without a shared store; a filled one makes bootScan leave
    // the list alone.
    CountedRef<FileStore> sharedStore {};
    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
};

// A library whose program folder is "PROGRAMS/" below the data folder.
std::unique_ptr<FileSystemManager> makeScanLibrary (const LibraryFolders& folders, const ScanOptions& options = {})
{
    LibrarySettings settings;
    settings.dataFolder = Text (folders.data().c_str());
    // The array gets its full size first, because the loop below assigns by index and does not
    // append.
    settings.folderList.create (static_cast<uint32_t> (options.alternativeFolders.size()));
    for (size_t i = 0; i < options.alternativeFolders.size(); ++i)
        settings.folderList[static_cast<uint32_t> (i)] = Text (options.alternativeFolders[i].c_str());
    settings.setupFolder = "setups/";
    settings.programFolder = "PROGRAMS/";
    settings.vectorFolder = "vectors/";
    settings.cacheSubFolder = "cache/";
    settings.archiveFolder = Text (options.archiveFolder.c_str());
    // Makes the folder that ~scanboot.xml goes into, so it exists before a scan even when the test
    // wrote no setup file.
    std::filesystem::create_directories (folders.data() + "setups");
    return std::make_unique<FileSystemManager> (options.pool, settings, options.sharedStore);
}

// The expected list: one PROGRAM per {FILENAME, VECTORSUBPATH or ""}.
std::string scanList (const std::vector<std::pair<std::string, std::string>>& programs)
{
    // Builds the compact text, without line breaks. Numbers run from 0 in the order given, so the
    // order of the pairs is part of what a comparison checks. An empty vector gives
    // "<SETUP></SETUP>".
    std::string list = "<SETUP>";
    int sequence = 0;
    for (const auto& [fileName, subPath] : programs)
    {
        list += "<PROGRAM>" + element ("SEQUENCE", std::to_string (sequence++)) + element ("FILENAME", fileName);
        // An empty sub path leaves the element out altogether, which is how a program from a plain
        // folder differs from one inside an archive.
        if (! subPath.empty())
            list += element ("VECTORSUBPATH", subPath);
        list += "</PROGRAM>";
    }
    return list + "</SETUP>";
}

// Takes the library lock itself, so call it only while the calling thread does not hold that lock.
std::string scanned (FileSystemManager& library)
{
    LibraryLock::Scoped hold (library.lock());
    return library.scanListText().toStdString();
}

// The folders of the main case: a program folder of plain files and
// packages, one of them already in slot 0, and an archive of two programs.
struct ScanFixture
{
    // Declared before the library so that it is destroyed after it: the folders outlast the object
    // that works in them.
    LibraryFolders folders;
    std::unique_ptr<FileSystemManager> library;

    ScanFixture()
    {
        folders.write ("data/PROGRAMS/Hall.xml", programText (element ("NAME", "Hall")));
        // Same stem as Hall.xml apart from case. The slot filled below names only Hall.xml, yet
        // the expected list has no HALL at all, so the held stem covers the package too.
        folders.write ("data/PROGRAMS/HALL.Z2P", programPackage ("HALL", "Hall packaged"));
        // Pad.xml and Pad.Z2P share one stem and give one PAD entry. Their differing names, "Pad
        // plain" and "Pad", show later which of the two was loaded.
        folders.write ("data/PROGRAMS/Pad.xml", programText (element ("NAME", "Pad plain")));
        folders.write ("data/PROGRAMS/Pad.Z2P", programPackage ("PAD", "Pad"));
        // Neither this stem nor NULL from the next file appears in the expected list, though both
        // files lie in the scanned folder.
        folders.write ("data/PROGRAMS/A<B.xml", programText (element ("NAME", "Angle")));
        folders.write ("data/PROGRAMS/NULL.xml", programText (element ("NAME", "Null")));
        folders.write ("data/archives/Set.Z2S", packageBytes ({{"A.Z2P", programPackage ("A", "Archived A")},
                                                              {"B.Z2P", programPackage ("B", "Archived B")}}));
        library = makeScanLibrary (folders);
        // The slot is written directly rather than through an accessor, so the lock is taken by
        // hand. It is released when the constructor ends, before a test calls bootScan.
        LibraryLock::Scoped hold (library->lock());
        ProgramSlot& hall = *library->slotTable().at (0);
        hall.used = true;
        hall.name = "Hall";
        hall.fileName = "Hall.xml";
    }
};

// From the stems HALL, PAD, A<B and NULL only PAD remains and gets sequence 0. The archive follows
// with 1 and 2. A folder program is listed by its upper-cased stem without extension, an archived
// one by its entry name with the extension, plus the upper-cased archive name and a slash as
// VECTORSUBPATH.
TEST (BootScan, ListsTheProgramsOnDiskThatNoSlotHoldsAndWritesTheList)
{
    ScanFixture f;
    f.library->bootScan (Scan::yes);

    const std::string expected = "<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> PAD </FILENAME></PROGRAM>"
                                 "<PROGRAM><SEQUENCE> 1 </SEQUENCE><FILENAME> A.Z2P </FILENAME><VECTORSUBPATH> SET.Z2S/ </VECTORSUBPATH></PROGRAM>"
                                 "<PROGRAM><SEQUENCE> 2 </SEQUENCE><FILENAME> B.Z2P </FILENAME><VECTORSUBPATH> SET.Z2S/ </VECTORSUBPATH></PROGRAM></SETUP>";
    EXPECT_EQ (scanned (*f.library), expected);
    EXPECT_TRUE (f.library->isCacheIndexActive());

    // The file: the XML header, then the list in the pretty layout.
    const std::string file = f.folders.read ("data/setups/~scanboot.xml");
    // rfind with position 0 can match only at the very start, so this checks a prefix.
    EXPECT_EQ (file.rfind ("<?xml", 0), 0u) << file;
    EXPECT_NE (file.find ("?>\r\n<SETUP>\r\n  <PROGRAM>\r\n    <SEQUENCE> 0 </SEQUENCE>\r\n"), std::string::npos) << file;
    XmlDocument reread;
    reread.loadFile (Text (f.folders.temp.file ("data/setups/~scanboot.xml").c_str()), XmlDocument::Utf16::no);
    // Reading the file back gives the compact text again, so the line breaks and indents of the
    // pretty layout add nothing to the list's content.
    EXPECT_EQ (reread.toText().toStdString(), expected);
}

// A pool source that notes whether the scanning library's lock was held
// when an archive's table was read into the pool.
FileSystemManager* scanningLibrary = nullptr;
// The allocation function receives only a byte count, so the library to ask and the results reach
// it through these namespace variables. The counters are not reset, which suffices while a single
// test uses them.
int poolRequestsDuringScan = 0;
int poolRequestsUnderTheLock = 0;

// Counts only while scanningLibrary is set, so allocations before and after the scan do not blur
// the result. The lock question concerns the calling thread, so the check is valid for reads made
// on the thread that allocates.
void* allocateNotingTheLock (size_t bytes)
{
    if (scanningLibrary != nullptr)
    {
        ++poolRequestsDuringScan;
        if (scanningLibrary->lock().isHeldByCallingThread())
            ++poolRequestsUnderTheLock;
    }
    // The memory must come from malloc because the test pairs this function with std::free.
    return std::malloc (bytes);
}

TEST (BootScan, ArchivesAreReadWithoutHoldingTheLibraryLock)
{
    LibraryFolders folders;
    folders.write ("data/archives/Set.Z2S", packageBytes ({{"A.Z2P", programPackage ("A", "Archived A")}}));
    auto library = makeScanLibrary (folders, {.pool = makeCounted<MemoryPool> (PoolAllocator {&allocateNotingTheLock, &std::free, 0})});
    // Set after construction and cleared right after the scan, so only requests made during
    // bootScan are counted and no stale pointer stays behind when the library is destroyed.
    scanningLibrary = library.get();
    library->bootScan (Scan::yes);
    scanningLibrary = nullptr;
    // Without this check the next one would also pass if the scan had never asked the pool for
    // memory.
    EXPECT_GT (poolRequestsDuringScan, 0);
    EXPECT_EQ (poolRequestsUnderTheLock, 0);
    EXPECT_NE (scanned (*library).find ("A.Z2P"), std::string::npos);
}

// The stem ends at the last dot, so Hall.v2.xml has the key HALL.V2 and does not hide Hall.xml.
// HALL occurs in both folders and PAD once in each, in differing case and extension, yet each is
// listed once. null.Z2P adds nothing.
TEST (BootScan, ProgramFilesAreKeyedByTheirWholeStemAndFoundInEveryFolderOnce)
{
    LibraryFolders folders;
    folders.write ("data/PROGRAMS/Hall.v2.xml", programText (""));
    folders.write ("data/PROGRAMS/Hall.xml", programText (""));
    folders.write ("data/PROGRAMS/null.Z2P", "");
    folders.write ("alt/PROGRAMS/PAD.xml", programText (""));
    folders.write ("alt/PROGRAMS/hall.XML", programText (""));
    folders.write ("data/PROGRAMS/Pad.z2p", "");
    // The alternative folder is searched through its own PROGRAMS subfolder, which is why the
    // files above lie in alt/PROGRAMS.
    auto library = makeScanLibrary (folders, {.alternativeFolders = {folders.folder ("alt")}});
    {
        LibraryLock::Scoped hold (library->lock());
        ProgramSlot& slot = *library->slotTable().at (3);
        slot.used = true;
        slot.fileName = "Hall.v2.xml"; // the library holds this one, not Hall.xml
    }
    library->bootScan (Scan::yes);
    EXPECT_EQ (scanned (*library), scanList ({{"HALL", ""}, {"PAD", ""}}));
}

// A repeated entry name is dropped only when it directly follows itself. A in X and A in Y give
// one line, from X. With B between them the order is A, B, A, and the second A is listed again
// with Y.Z2S/. The third case shows that READ.ME is passed over and that NULL.Z2P is listed when
// it comes from an archive. A file that is no package gives an empty list.
TEST (BootScan, AnEntryNameIsListedAgainOnlyAfterAnotherName)
{
    struct Case
    {
        const char* what;
        Items archives; // archive file name, bytes
        std::vector<std::pair<std::string, std::string>> listed;
    };
    const std::string a = programPackage ("A", "A");
    const std::string b = programPackage ("B", "B");
    const std::string nullProgram = programPackage ("NULL", "Null");
    const Case cases[] = {
        {"one entry in two archives", {{"X.Z2S", packageBytes ({{"A.Z2P", a}})}, {"Y.Z2S", packageBytes ({{"A.Z2P", a}})}},
         {{"A.Z2P", "X.Z2S/"}}},
        {"another entry between them",
         {{"X.Z2S", packageBytes ({{"A.Z2P", a}, {"B.Z2P", b}})}, {"Y.Z2S", packageBytes ({{"A.Z2P", a}})}},
         {{"A.Z2P", "X.Z2S/"}, {"B.Z2P", "X.Z2S/"}, {"A.Z2P", "Y.Z2S/"}}},
        {"NULL.Z2P in an archive", {{"x.z2s", packageBytes ({{"NULL.Z2P", nullProgram}, {"READ.ME", "text"}})}},
         {{"NULL.Z2P", "X.Z2S/"}}},
        {"no package at all", {{"BAD.Z2S", "not a package"}}, {}},
    };
    for (const Case& c : cases)
    {
        // Made anew for each case, so archives of an earlier case cannot add entries to a later
        // one.
        LibraryFolders folders;
        for (const auto& [name, bytes] : c.archives)
            folders.write ("data/archives/" + name, bytes);
        auto library = makeScanLibrary (folders);
        library->bootScan (Scan::yes);
        EXPECT_EQ (scanned (*library), scanList (c.listed)) << c.what;
    }
}

TEST (BootScan, WithoutAnArchiveFolderNoArchiveIsRead)
{
    LibraryFolders folders;
    folders.write ("data/archives/Set.Z2S", packageBytes ({{"A.Z2P", programPackage ("A", "A")}}));
    // An empty archive folder appended to the data folder would name the data folder itself. This
    // archive lies just there, so the empty list proves that the data folder is not searched in
    // its place.
    folders.write ("data/Set.Z2S", packageBytes ({{"A.Z2P", programPackage ("A", "A")}}));
    auto library = makeScanLibrary (folders, {.archiveFolder = ""});
    library->bootScan (Scan::yes);
    EXPECT_EQ (scanned (*library), "<SETUP></SETUP>");
    // An empty list is still written to disk.
    EXPECT_TRUE (folders.exists ("data/setups/~scanboot.xml"));
}

// Two runs, each with one reason not to scan: a library with its own store and Scan::no, then a
// shared store with Scan::yes.
TEST (BootScan, WithoutTheFlagOrWithASharedStoreOnlyTheCacheIndexIsLoaded)
{
    for (const bool shared : {false, true})
    {
        LibraryFolders folders;
        folders.write ("data/PROGRAMS/Pad.xml", programText (""));
        folders.write ("data/setups/~scanboot.xml", "old list");
        ScanOptions options;
        if (shared)
            options.sharedStore = makeCounted<FileStore> (makeCounted<MemoryPool>(), Text (folders.data().c_str()));
        auto library = makeScanLibrary (folders, options);
        // A recognisable old text shows that the list is left alone; an empty start could not tell
        // that from a scan that found nothing.
        library->setScanTextForTesting ("<SETUP>old</SETUP>");

        library->bootScan (shared ? Scan::yes : Scan::no);
        EXPECT_EQ (scanned (*library), "<SETUP>old</SETUP>") << shared;
        EXPECT_EQ (folders.read ("data/setups/~scanboot.xml"), "old list") << shared;
        EXPECT_TRUE (library->isCacheIndexActive()) << shared;
    }
}

// An entry such as PROGRAM_1000 takes 78 characters in the compact list, so a hundred of them come
// to more than 7,800, well over the 4096 bytes that the limit allows a file.
TEST (BootScan, AListThatCannotBeWrittenLeavesTheOldFileWhole)
{
    LibraryFolders folders;
    for (int i = 0; i < 100; ++i)
        folders.write ("data/PROGRAMS/PROGRAM_" + std::to_string (1000 + i) + ".xml", programText (""));
    const std::string old = "<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> OLD </FILENAME></PROGRAM></SETUP>";
    folders.write ("data/setups/~scanboot.xml", old);
    auto library = makeScanLibrary (folders);
    {
        testing_support::FileSizeLimit limit (4096);
        // If the limit were not in force the write could succeed and the checks below would mean
        // nothing, so the test stops here.
        ASSERT_TRUE (limit.isActive());
        library->bootScan (Scan::yes);
    }
    EXPECT_EQ (folders.read ("data/setups/~scanboot.xml"), old);
    // The old list is the only file the folder should hold, so a count of 1 means that the failed
    // write left nothing beside it.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator (folders.temp.file ("data/setups")))
        ++files;
    EXPECT_EQ (files, 1); // no temporary file left
    EXPECT_GT (scanned (*library).size(), 4096u); // the list itself is kept
}

TEST (BootScan, TheScannedListLoadsIntoABankThroughTheArchive)
{
    ScanFixture f;
    f.library->bootScan (Scan::yes);
    // A bank has a hundred slots, so bank 2 starts at slot 200 and sequence numbers 0, 1 and 2
    // land in 200, 201 and 202.
    ASSERT_TRUE (f.library->loadSetup ("0", 2, ClearBank::no, 0, RateTemplates::keep));
    // "Pad" is the name inside the package; Pad.xml says "Pad plain". For a stem with both files
    // the package is the one loaded.
    EXPECT_EQ (f.library->slotName (200), "Pad");
    EXPECT_EQ (f.library->slotName (201), "Archived A");
    EXPECT_EQ (f.library->slotName (202), "Archived B");
    // The list has three programs, so the fourth slot stays unused and answers "0".
    EXPECT_EQ (f.library->slotName (203), "0");
    EXPECT_EQ (f.library->slotVectorSubPath (201), "SET.Z2S/");
    // The path is built from the upper-cased name in the list, SET.Z2S, although the file was
    // written as Set.Z2S.
    EXPECT_EQ (f.library->slotArchive (201), Text ((f.folders.data() + "archives/SET.Z2S").c_str()));
}

} // namespace boot_scan_test
