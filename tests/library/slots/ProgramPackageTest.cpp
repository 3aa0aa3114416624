/*
 * Builds packages, archives and library folders as the tests run, loads programs from them and
 * checks which file a name leads to, what the slot then holds and how much pool memory stays in
 * use. Package bytes come from the package writer through a temporary store; they are written to
 * disk or put into a shared store, and a library made over those folders loads them with
 * loadProgram or loadSetup. An archive is a package whose items are packages themselves, so one
 * helper makes both levels.
 */
#include "library/slots/FileSystemManager.h"
#include "library/packages/PackageWriter.h"
#include "tests/library/packages/PackageTestSupport.h"
#include "tests/library/slots/ProgramLoadingSupport.h"

#include <gtest/gtest.h>

#include <snappy.h>

#include <string>
#include <utility>
#include <vector>

namespace program_package_test
{

using namespace loading_testing;
using SaveIndex = FileSystemManager::SaveIndex;
using VectorSubPath = FileSystemManager::VectorSubPath;
using CacheRefresh = FileSystemManager::CacheRefresh;
using ClearBank = FileSystemManager::ClearBank;
using RateTemplates = FileSystemManager::RateTemplates;

using Items = std::vector<std::pair<std::string, std::string>>; // name, bytes

// A store holding the items as loaded memory entries.
void fillStore (FileStore& store, const Items& items)
{
    // The name becomes the entry's name exactly as given, with any folder prefix and in its own
    // letter case.
    for (const auto& [name, bytes] : items)
        package_test::memoryEntry (store, name.c_str(), bytes);
}

// The bytes of a package of the items, made by the package writer.
std::string packageBytes (const Items& items)
{
    // The store has a pool of its own, so making a package does not disturb the byte counts a test
    // takes from its pool.
    FileStore store (makeCounted<MemoryPool>());
    fillStore (store, items);
    MemoryByteSink sink;
    // An ASSERT macro cannot be used in a function that returns a value. After a failed write the
    // test is marked failed and the bytes gathered so far are still returned.
    EXPECT_TRUE (writePackage (store, sink));
    return sink.bytes();
}

// The package cut inside its last row's DIM value, as a failed copy leaves
// it (the DIM element then holds nothing).
std::string cutInsideLastDim (const std::string& package)
{
    // The opening tag is five characters long, so adding 7 keeps the tag and two characters after
    // it. The package must contain the tag: for a missing one, npos + 7 wraps round to 6 and only
    // six bytes would be left.
    return package.substr (0, package.rfind ("<DIM>") + 7);
}

// Gives a different value to each slot field the tests look at, so a mix-up between fields would
// show.
const std::string pianoProgram = programText (element ("NAME", "Grand") + element ("VECTORFILENAME", "PIANOVEC") + element ("CATEGORY", "keys")
                                              + element ("DESCRIPTION", "Warm"));

// The second alternative folder holds both a package and a plain file with the stem PIANO, and the
// package must win. Nothing is written to the first one, so the search has to go on past it.
TEST (ProgramPackages, ABareNameIsTakenAsAPackageFoundInTheSecondAlternativeFolder)
{
    LibraryFolders folders;
    // The program's item comes second and the first one is a PROGRAM too. Taking the first item
    // instead of the one named after the package would lose the name Grand.
    folders.write ("alt2/PROGRAMS/PIANO.z2p", packageBytes ({{"OTHER.XML", "<PROGRAM> </PROGRAM>"}, {"PIANO.XML", pianoProgram}}));
    folders.write ("alt2/PROGRAMS/PIANO.xml", programText (element ("NAME", "Plain")));
    auto library = makeLoadingLibrary (folders, {.alternativeFolders = {folders.folder ("alt1"), folders.folder ("alt2")}, .programFolder = "PROGRAMS/"});

    ASSERT_TRUE (library->loadProgram (0, "PIANO", "0", SaveIndex::no));
    const ProgramSlot& slot = *library->slotTable().at (0);
    // The request had no extension; the slot records the one of the file that was found.
    EXPECT_EQ (slot.fileName, "PIANO.z2p");
    EXPECT_EQ (slot.fullPath, Text ((folders.folder ("alt2") + "PROGRAMS/PIANO.z2p").c_str()));
    EXPECT_TRUE (slot.packaged);
    EXPECT_EQ (slot.name, "Grand");
    // The category "keys" arrives as KEY, in capitals and cut to three letters, because this
    // library is made without noCategoryTruncation.
    EXPECT_EQ (slot.categories[0], "KEY");
    EXPECT_EQ (slot.description, "Warm");
    EXPECT_EQ (slot.vectorFileName, "PIANOVEC");
    EXPECT_EQ (library->programText (0, CacheRefresh::no), Text (pianoProgram.c_str()));

    // The new name is bare as well, and a packaged slot completes it with the package extension.
    // The reference taken above still shows the slot after the change.
    library->renameSlotFile (0, "LEAD");
    EXPECT_EQ (slot.fileName, "LEAD.z2p");
}

TEST (ProgramPackages, AProgramPackageWithoutVectorFileNameUsesItsFileName)
{
    // Each case is the inner text of a program and the vector file name the slot should end up
    // with.
    struct Case
    {
        const char* label;
        std::string elements;
        const char* vectorFileName;
    };
    // The value 0 counts as absent, so the first two cases both fall back to the package's own
    // file name, extension included. A given name is taken as it stands, with no extension added.
    const Case cases[] = {
        {"absent", element ("NAME", "Lead"), "LEAD.z2p"},
        {"the absent value", element ("NAME", "Lead") + "<VECTORFILENAME>0</VECTORFILENAME>", "LEAD.z2p"},
        {"given", element ("NAME", "Lead") + element ("VECTORFILENAME", "KIT"), "KIT"},
    };
    for (const Case& c : cases)
    {
        // Fresh folders and a fresh library for each case keep the package of the case before from
        // being found.
        LibraryFolders folders;
        folders.write ("data/programs/LEAD.z2p", packageBytes ({{"LEAD.XML", programText (c.elements)}}));
        auto library = makeLoadingLibrary (folders);
        ASSERT_TRUE (library->loadProgram (0, "LEAD.z2p", "0", SaveIndex::no)) << c.label;
        EXPECT_EQ (library->slotTable().at (0)->vectorFileName, c.vectorFileName) << c.label;
    }
}

// With a shared store, a bare name is completed to a package name, whether the package lies in the
// store's folder or among its memory entries.
TEST (ProgramPackages, ASharedStoreServesEveryBareNameAsAPackageFromItsFolderOrItsMemory)
{
    LibraryFolders folders;
    folders.write ("instance/programs/PIANO.z2p", packageBytes ({{"PIANO.XML", pianoProgram}}));
    // This plain file has the same stem but lies in the data folder. The name Grand expected below
    // shows that it was passed over.
    folders.write ("data/programs/PIANO.xml", programText (element ("NAME", "Plain")));
    auto pool = makeCounted<MemoryPool>();
    auto shared = makeCounted<FileStore> (pool, Text (folders.folder ("instance").c_str()));
    // The entry's name includes the programs/ prefix, the same form as the full path the slot
    // reports for a package from the store's folder.
    fillStore (*shared, {{"programs/MEMORY.z2p", packageBytes ({{"MEMORY.XML", programText (element ("NAME", "In memory"))}})}});
    auto library = makeLoadingLibrary (folders, {.sharedStore = shared, .pool = pool});

    ASSERT_TRUE (library->loadProgram (0, "PIANO", "0", SaveIndex::no));
    EXPECT_EQ (library->slotTable().at (0)->fileName, "PIANO.z2p");
    // The path is relative to the store and does not begin with the instance folder.
    EXPECT_EQ (library->slotTable().at (0)->fullPath, "programs/PIANO.z2p");
    EXPECT_EQ (library->slotName (0), "Grand");

    ASSERT_TRUE (library->loadProgram (1, "MEMORY", "0", SaveIndex::no));
    EXPECT_EQ (library->slotName (1), "In memory");

    // A failed load still records the name it looked for, here with the package extension although
    // no such file exists.
    EXPECT_FALSE (library->loadProgram (2, "MISSING", "0", SaveIndex::no));
    EXPECT_EQ (library->slotTable().at (2)->fileName, "MISSING.z2p");
}

TEST (ProgramPackages, ACompressedProgramItemIsExpanded)
{
    // The table row is made by hand: its length is the compressed size, the number of bytes
    // stored, while COMPDIM carries the size of the text after expansion.
    std::string compressed;
    snappy::Compress (pianoProgram.data(), pianoProgram.size(), &compressed);
    // snappy::Compress writes the raw block format the package items use.
    const std::string bytes =
        package_test::package (compressed, package_test::toc (package_test::row ("PIANO.XML", 0, static_cast<long long> (compressed.size()),
                                                                                 "<COMPDIM>" + std::to_string (pianoProgram.size()) + "</COMPDIM>")));
    LibraryFolders folders;
    folders.write ("data/programs/PIANO.z2p", bytes);
    auto library = makeLoadingLibrary (folders);
    ASSERT_TRUE (library->loadProgram (0, "PIANO.z2p", "0", SaveIndex::no));
    EXPECT_EQ (library->slotName (0), "Grand");
}

// Failures fall into two groups. A package that can be read but yields no program logs a file
// error and leaves its document in the slot; one that cannot be read, or is missing, does neither.
TEST (ProgramPackages, APackageThatHoldsNoProgramIsAFileErrorAndEveryLoadGivesThePoolBack)
{
    struct Case
    {
        const char* label;
        std::string packageFile; // "" for none
        bool loads;
        bool fileError;
        bool keepsDocument;
    };
    // The columns after the bytes are loads, fileError and keepsDocument. The Q.XML case holds a
    // good program, but under a name that does not match P.z2p, so it counts as holding none.
    const Case cases[] = {
        {"a program", packageBytes ({{"P.XML", pianoProgram}}), true, false, true},
        {"no PROGRAM", packageBytes ({{"P.XML", "<OTHER> 1 </OTHER>"}}), false, true, true},
        {"no item of the program", packageBytes ({{"Q.XML", pianoProgram}}), false, true, true},
        {"stray closing tag", packageBytes ({{"P.XML", "<PROGRAM> </PROGRAM></X>"}}), false, false, false},
        {"not a package", "Zorvan1 and more bytes than a header holds, all of them text, to fill the 44 bytes", false, false, false},
        {"a table cut inside the program's DIM", cutInsideLastDim (packageBytes ({{"P.XML", pianoProgram}})), false, false, false},
        {"no file", "", false, false, false},
    };
    for (const Case& c : cases)
    {
        LibraryFolders folders;
        // With an empty string no file is written, which makes the "no file" case.
        if (! c.packageFile.empty())
            folders.write ("data/programs/P.z2p", c.packageFile);
        // The count is taken once the library exists, so what its construction allocates is part
        // of the baseline and only the load is measured.
        auto pool = makeCounted<MemoryPool>();
        auto library = makeLoadingLibrary (folders, {.pool = pool});
        const int64_t poolBytesBefore = pool->allocatedBytes();
        // The capture lasts for one case, so a message logged by an earlier case cannot satisfy
        // the check below.
        LogCapture log (2);

        EXPECT_EQ (library->loadProgram (0, "P.z2p", "0", SaveIndex::no), c.loads) << c.label;
        // This holds for successful loads too: the document the slot keeps is not counted among
        // the pool's bytes.
        EXPECT_EQ (pool->allocatedBytes(), poolBytesBefore) << c.label;
        // Comparing with a bool checks both directions, so the message must also be missing where
        // no file error is expected.
        EXPECT_EQ (log.holds ("***ERROR***>Error in file " + folders.data() + "programs/P.z2p\r\n"), c.fileError) << c.label;
        const ProgramSlot& slot = *library->slotTable().at (0);
        EXPECT_EQ (slot.used, c.loads) << c.label;
        EXPECT_EQ (slot.fileName, "P.z2p") << c.label;
        EXPECT_EQ (! slot.document.isEmpty(), c.keepsDocument) << c.label;
    }
}

// ---- Archives --------------------------------------------------------------------------

// An archive "archives/SET.Z2S" of the data folder holding the program
// package A.Z2P (and another one).
struct ArchiveFixture
{
    // Members are destroyed in reverse order, so the library goes first, while its folders and
    // pool still exist.
    LibraryFolders folders;
    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
    std::unique_ptr<FileSystemManager> library;

    // Truncation is switched off so that a category such as SUB1 keeps its four characters.
    explicit ArchiveFixture (const std::string& programElements, bool caching = false)
    {
        writeArchive (programElements);
        library = makeLoadingLibrary (folders, {.caching = caching, .noCategoryTruncation = true, .pool = pool});
    }
    // B.Z2P comes first, so A.Z2P has to be found by its name and not by its position. Calling
    // this again replaces the archive on disk without telling the library.
    void writeArchive (const std::string& programElements) const
    {
        folders.write ("data/archives/SET.Z2S",
                       packageBytes ({{"B.Z2P", packageBytes ({{"B.XML", programText (element ("NAME", "Bee"))}})},
                                      {"A.Z2P", packageBytes ({{"A.XML", programText (programElements)}})}}));
    }
    const ProgramSlot& slot (uint32_t number) { return *library->slotTable().at (number); }
};

// Has one category value more than an archived program's slot has room for, once the slot's first
// category is taken by TIV.
const std::string archivedElements = element ("NAME", "Archived") + element ("CATEGORY", "CAT") + element ("SUBCATEGORY1", "SUB1")
                                     + element ("SUBCATEGORY2", "DROPPED") + element ("DESCRIPTION", "From a set");

TEST (ProgramArchives, AProgramFoundInNoFolderIsReadFromTheArchiveItsSubPathNames)
{
    ArchiveFixture f (archivedElements);
    const int64_t poolBytesBefore = f.pool->allocatedBytes();
    ASSERT_TRUE (f.library->loadProgram (0, "A.Z2P", "SET.Z2S/", SaveIndex::no));
    // Both the archive and the package inside it are opened during the load, and neither may leave
    // pool memory in use.
    EXPECT_EQ (f.pool->allocatedBytes(), poolBytesBefore);

    const ProgramSlot& slot = f.slot (0);
    EXPECT_EQ (slot.name, "Archived");
    EXPECT_EQ (slot.fileName, "A.Z2P");
    // The full path is only the item's name inside the archive; where the archive itself lies is
    // kept in the slot's archive field.
    EXPECT_EQ (slot.fullPath, "A.Z2P");
    EXPECT_EQ (slot.archive, Text ((f.folders.data() + "archives/SET.Z2S").c_str()));
    // The program's own categories move up by one place to make room for TIV: CATEGORY goes to
    // index 1, SUBCATEGORY1 to index 2, and SUBCATEGORY2 has no place left.
    EXPECT_EQ (slot.categories[0], "TIV");
    EXPECT_EQ (slot.categories[1], "CAT");
    EXPECT_EQ (slot.categories[2], "SUB1");
    EXPECT_EQ (slot.vectorSubPath, "SET.Z2S/");
    EXPECT_TRUE (slot.packaged);
    EXPECT_TRUE (f.library->slotInArchive (0));

    // Sub-paths naming the archive in other forms.
    EXPECT_TRUE (f.library->loadProgram (1, "A.Z2P", "set.z2s/VECTORS/", SaveIndex::no));
    // Neither the letter case of the two names nor the missing slash at the end matters.
    EXPECT_TRUE (f.library->loadProgram (2, "A.z2p", "Set.z2s", SaveIndex::no));
    // A bare name is a package only when one is found in a folder.
    EXPECT_FALSE (f.library->loadProgram (3, "A", "SET.Z2S/", SaveIndex::no));
    // No folder holds a package called A, so the name is completed as a plain program and the
    // archive's A.Z2P is not matched.
    EXPECT_EQ (f.slot (3).fileName, "A.xml");
}

TEST (ProgramArchives, NoArchiveIsSearchedWithoutASubPathNamingOne)
{
    ArchiveFixture f (archivedElements);
    // In turn: the absent value, an empty path, a name without the archive extension, a path that
    // begins with other folders, and an archive that does not exist.
    for (const char* subPath : {"0", "", "SET/", "../archives/SET.Z2S/", "OTHER.Z2S/"})
    {
        EXPECT_FALSE (f.library->loadProgram (0, "A.Z2P", subPath, SaveIndex::no)) << subPath;
        EXPECT_EQ (f.slot (0).archive, "") << subPath;
    }
}

TEST (ProgramArchives, ReloadingWithoutSubPathUsesTheSlotsArchiveAndKeepsTheCategories)
{
    // Without a CATEGORY element, index 1 stays empty while SUBCATEGORY1 still goes to index 2.
    ArchiveFixture f (element ("NAME", "Only one") + element ("SUBCATEGORY1", "X"));
    ASSERT_TRUE (f.library->loadProgram (0, "A.Z2P", "SET.Z2S/", SaveIndex::no));
    // The first pass checks the slot as first loaded, the second after one reload. Moving the
    // categories up a second time would turn TIV, empty, X into TIV, TIV, empty.
    for (int reload = 0; reload < 2; ++reload)
    {
        EXPECT_EQ (f.slot (0).categories[0], "TIV") << reload;
        EXPECT_EQ (f.slot (0).categories[1], "") << reload;
        EXPECT_EQ (f.slot (0).categories[2], "X") << reload;
        f.library->reloadSlot (0, VectorSubPath::none);
        // The reload sets the sub-path back to 0, so from here on only the slot's archive field
        // can lead to the package.
        EXPECT_EQ (f.slot (0).vectorSubPath, "0");
        EXPECT_EQ (f.slot (0).fullPath, "A.Z2P");
    }

    // The archive changed on disk: the reload reads the new program.
    f.writeArchive (element ("NAME", "Changed"));
    f.library->reloadSlot (0, VectorSubPath::none);
    EXPECT_EQ (f.slot (0).name, "Changed");
    EXPECT_EQ (f.slot (0).categories[1], "");
}

// Loads one list into two banks, so that the second load is served from the cache, and then asks
// for a program text.
TEST (ProgramArchives, ACachedArchivedProgramIsReadThroughItsArchiveWhenItsTextIsAskedFor)
{
    ArchiveFixture f (archivedElements, true);
    f.folders.writeList ("L.xml", "<SETUP><PROGRAM><FILENAME> A.Z2P </FILENAME><VECTORSUBPATH> SET.Z2S/ </VECTORSUBPATH></PROGRAM></SETUP>");
    ASSERT_TRUE (f.library->loadSetup ("L.xml", 0, ClearBank::no, 0, RateTemplates::keep));
    ASSERT_FALSE (f.slot (0).fromCache);
    ASSERT_TRUE (f.library->loadSetup ("L.xml", 1, ClearBank::no, 0, RateTemplates::keep));
    // Bank 1 begins at slot 100.
    ASSERT_TRUE (f.slot (100).fromCache);
    EXPECT_EQ (f.slot (100).categories[0], "TIV");

    // Even without a refresh, asking for the text of a cached slot reads the real program. The
    // slot then no longer counts as cached and has its full categories.
    const Text text = f.library->programText (100, CacheRefresh::no);
    EXPECT_NE (text.view().find ("<NAME> Archived </NAME>"), std::string_view::npos);
    EXPECT_FALSE (f.slot (100).fromCache);
    EXPECT_EQ (f.slot (100).categories[1], "CAT");
}

TEST (ProgramArchives, AListPlacesPlainPackagedAndArchivedPrograms)
{
    ArchiveFixture f (archivedElements);
    f.folders.writeProgram ("PLAIN.xml", element ("NAME", "Plain"));
    f.folders.write ("data/programs/PACKED.z2p", packageBytes ({{"PACKED.XML", programText (element ("NAME", "Packed"))}}));
    // The entries stand in reverse: sequences 3, 2 and 1 end up in slots 2, 1 and 0. PACKED and
    // PLAIN are bare names, and the file found for each decides its extension.
    f.folders.writeList ("L.xml", "<SETUP><PROGRAM><FILENAME> A.Z2P </FILENAME><SEQUENCE> 3 </SEQUENCE>"
                                  "<VECTORSUBPATH> SET.Z2S/ </VECTORSUBPATH></PROGRAM>"
                                  "<PROGRAM><FILENAME> PACKED </FILENAME><SEQUENCE> 2 </SEQUENCE></PROGRAM>"
                                  "<PROGRAM><FILENAME> PLAIN </FILENAME><SEQUENCE> 1 </SEQUENCE></PROGRAM></SETUP>");
    ASSERT_TRUE (f.library->loadSetup ("L.xml", 0, ClearBank::no, 0, RateTemplates::keep));
    EXPECT_EQ (f.library->slotName (0), "Plain");
    EXPECT_EQ (f.library->slotName (1), "Packed");
    EXPECT_EQ (f.library->slotName (2), "Archived");
    EXPECT_EQ (f.slot (0).fileName, "PLAIN.xml");
    EXPECT_EQ (f.slot (1).fileName, "PACKED.z2p");
    EXPECT_EQ (f.slot (2).vectorSubPath, "SET.Z2S/");
}

} // namespace program_package_test
