/*
 * Runs a FileSystemManager against program files in a temporary folder and checks which file it
 * picks, what the slot holds afterwards and which text and file names it gives back. Each test
 * declares its folders before its library, so the library is destroyed while the folders object
 * still exists. State passes between steps through the library's slot table: a load, reload or
 * store changes a slot, and later calls read it. Some tests skip the load and set slot fields by
 * hand, to reach states such as a slot filled from the cache. A text result of "0" stands for no
 * program, while "" comes from a used slot whose document is empty.
 */
#include "library/slots/FileSystemManager.h"
#include "tests/library/slots/ProgramLoadingSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace program_loading_test
{

using namespace loading_testing;
using SaveIndex = FileSystemManager::SaveIndex;
using VectorSubPath = FileSystemManager::VectorSubPath;
using CacheRefresh = FileSystemManager::CacheRefresh;
using NameForm = FileSystemManager::NameForm;

// ACachedSlotLoadsItsFileOnceAndAnEmptySlotGivesZero spells out the same three elements as its
// expected text, so a change of value or order here must be made there too.
const std::string pianoElements = element ("NAME", "Grand") + element ("CATEGORY", "keys") + element ("DESCRIPTION", "Warm");

// ---- Finding plain program files ------------------------------------------------

TEST (ProgramLoading, APlainFileIsFoundInTheDataFolderThenEachAlternativeFolderInOrder)
{
    struct Case
    {
        const char* label;
        std::vector<std::string> filesAt; // folders below the temporary folder holding programs/PIANO.xml
        const char* foundIn;              // "" for none
    };
    const Case cases[] = {
        {"data folder first", {"data", "alt1", "alt2"}, "data"},
        {"first alternative next", {"alt1", "alt2"}, "alt1"},
        {"second alternative last", {"alt2"}, "alt2"},
        {"nowhere", {}, ""},
    };
    for (const Case& c : cases)
    {
        // Folders and library are new for each case, so a file written for an earlier case can't
        // satisfy a later one.
        LibraryFolders folders;
        for (const std::string& folder : c.filesAt)
            folders.write (folder + "/programs/PIANO.xml", programText (pianoElements));
        // Both alternatives are passed in each case, even where nothing was written below them. In
        // the "alt2" case the search therefore has to get past a data folder and an "alt1" that
        // lack the file.
        auto library = makeLoadingLibrary (folders, {.alternativeFolders = {folders.folder ("alt1"), folders.folder ("alt2")}});

        // The name is given without an extension, and the slot is expected to hold "PIANO.xml"
        // even when the load fails.
        const bool loaded = library->loadProgram (0, "PIANO", "0", SaveIndex::no);
        const ProgramSlot& slot = *library->slotTable().at (0);
        // Looks at the first character of foundIn: "" starts with the terminating zero, so the
        // expected result is false, while "alt1" gives true.
        EXPECT_EQ (loaded, *c.foundIn != 0) << c.label;
        EXPECT_EQ (slot.fileName, "PIANO.xml") << c.label; // no package anywhere: the plain name, found or not
        if (*c.foundIn != 0)
        {
            // The full path tells the copies apart, since they have the same contents. For "alt2"
            // it is the temporary folder followed by "alt2/programs/PIANO.xml".
            EXPECT_EQ (slot.fullPath, Text ((folders.folder (c.foundIn) + "programs/PIANO.xml").c_str())) << c.label;
        }
    }
}

TEST (ProgramLoading, AnEmptyAlternativeFolderAlsoTriesThePathOnItsOwnAfterTheDataFolder)
{
    // The program folder is itself an absolute path here. Put behind the data folder it names
    // nothing that exists; put behind the empty alternative it is unchanged and leads to the file.
    // The load can therefore succeed only through the empty entry.
    LibraryFolders folders;
    const std::string programs = folders.folder ("elsewhere/programs");
    folders.write ("elsewhere/programs/PIANO.xml", programText (pianoElements));
    auto library = makeLoadingLibrary (folders, {.alternativeFolders = {""}, .programFolder = programs});

    ASSERT_TRUE (library->loadProgram (0, "PIANO.xml", "0", SaveIndex::no));
    EXPECT_EQ (library->slotFullPath (0), Text ((programs + "PIANO.xml").c_str()));
}

TEST (ProgramLoading, AProgramTakesItsDescriptiveFieldsFromThePlainFileAndIgnoresItsVectorFileName)
{
    LibraryFolders folders;
    // The values mix outer and inner spaces to show the different treatment. " Drum  Kit " loses
    // its outer spaces but keeps the two inner ones, and " drum kit" is trimmed, cut to three
    // characters and put in capitals, giving "DRU".
    folders.writeProgram ("KIT.xml", element ("NAME", " Drum  Kit ") + element ("VECTORFILENAME", "OTHER") + element ("CATEGORY", " drum kit")
                                         + element ("SUBCATEGORY1", "rock") + element ("SUBCATEGORY2", "dry") + element ("DESCRIPTION", "Tight"));
    auto library = makeLoadingLibrary (folders);

    ASSERT_TRUE (library->loadProgram (3, "KIT.xml", "Sub/", SaveIndex::no));
    const ProgramSlot& slot = *library->slotTable().at (3);
    EXPECT_TRUE (slot.used);
    EXPECT_FALSE (slot.fromCache);
    EXPECT_FALSE (slot.packaged);
    EXPECT_EQ (slot.name, "Drum  Kit");
    EXPECT_EQ (slot.categories[0], "DRU");
    EXPECT_EQ (slot.categories[1], "ROC");
    EXPECT_EQ (slot.categories[2], "DRY");
    EXPECT_EQ (slot.description, "Tight");
    // The slot takes the name of the program file, although the document still holds "OTHER" in
    // VECTORFILENAME, as the text compared below shows.
    EXPECT_EQ (slot.vectorFileName, "KIT.xml");
    EXPECT_EQ (slot.vectorSubPath, "Sub/");
    EXPECT_EQ (slot.fullPath, Text ((folders.data() + "programs/KIT.xml").c_str()));
    ASSERT_FALSE (slot.document.isEmpty());
    // The text comes from the document, not from the slot's fields: the category reads "drum kit"
    // here although the slot holds "DRU". Outer spaces of a value are reduced to the single one
    // that element() writes on each side.
    EXPECT_EQ (library->programText (3, CacheRefresh::no), Text (programText (element ("NAME", "Drum  Kit") + element ("VECTORFILENAME", "OTHER")
                                                                               + element ("CATEGORY", "drum kit") + element ("SUBCATEGORY1", "rock")
                                                                               + element ("SUBCATEGORY2", "dry") + element ("DESCRIPTION", "Tight"))
                                                                       .c_str()));
}

TEST (ProgramLoading, ReloadingTakesFieldsTheFileNoLongerGivesAsEmpty)
{
    LibraryFolders folders;
    folders.writeProgram ("PAD.xml", element ("NAME", "Pad") + element ("CATEGORY", "REV") + element ("SUBCATEGORY1", "HAL")
                                         + element ("SUBCATEGORY2", "BIG") + element ("DESCRIPTION", "Warm"));
    auto library = makeLoadingLibrary (folders);
    ASSERT_TRUE (library->loadProgram (0, "PAD.xml", "0", SaveIndex::no));

    // Only one element remains, so a reload that merged old and new values would leave "Pad" or
    // "REV" behind. "X" also shows that a category shorter than three characters is kept as it is.
    folders.writeProgram ("PAD.xml", element ("SUBCATEGORY1", "X"));
    library->reloadSlot (0, VectorSubPath::none);
    const ProgramSlot& slot = *library->slotTable().at (0);
    EXPECT_EQ (slot.name, "");
    EXPECT_EQ (slot.categories[0], "");
    EXPECT_EQ (slot.categories[1], "X");
    EXPECT_EQ (slot.categories[2], "");
    EXPECT_EQ (slot.description, "");
}

TEST (ProgramLoading, ReloadingPassesTheSlotsVectorSubPathOnlyWhenAsked)
{
    LibraryFolders folders;
    folders.writeProgram ("PAD.xml", element ("NAME", "Pad"));
    auto library = makeLoadingLibrary (folders);
    ASSERT_TRUE (library->loadProgram (0, "PAD.xml", "Sub/", SaveIndex::no));

    // The order matters: reloading with VectorSubPath::none replaces the slot's "Sub/" with "0",
    // after which there would be no sub-path left to pass on.
    library->reloadSlot (0, VectorSubPath::slots);
    EXPECT_EQ (library->slotVectorSubPath (0), "Sub/");
    library->reloadSlot (0, VectorSubPath::none);
    EXPECT_EQ (library->slotVectorSubPath (0), "0");

    library->reloadSlot (1, VectorSubPath::slots); // an empty slot is left alone
    EXPECT_FALSE (library->slotTable().at (1)->used);
    EXPECT_EQ (library->slotTable().at (1)->fileName, "");
}

// ---- Failed loads --------------------------------------------------------------------

TEST (ProgramLoading, AFileWithoutProgramIsAFileErrorAndAStrayClosingTagLeavesNoDocument)
{
    // The two files fail in different ways. The first is well formed but has no PROGRAM; the
    // second has one, followed by a closing tag that matches nothing.
    LibraryFolders folders;
    folders.write ("data/programs/NOPROG.xml", "<OTHER> 1 </OTHER>");
    folders.write ("data/programs/BROKEN.xml", "<PROGRAM> </PROGRAM></X>");
    auto library = makeLoadingLibrary (folders);
    // Level 2 is the lowest at which the file error is written, as the next test shows with level
    // 1.
    LogCapture log (2);

    EXPECT_FALSE (library->loadProgram (0, "NOPROG.xml", "0", SaveIndex::no));
    EXPECT_TRUE (log.holds ("***ERROR***>Error in file " + folders.data() + "programs/NOPROG.xml"));
    EXPECT_FALSE (library->slotTable().at (0)->used);

    EXPECT_FALSE (library->loadProgram (1, "BROKEN.xml", "0", SaveIndex::no));
    const ProgramSlot& broken = *library->slotTable().at (1);
    EXPECT_FALSE (broken.used);
    EXPECT_TRUE (broken.document.isEmpty());
    // The file names are set although the load failed, so only the used flag tells that this slot
    // has no program. That is also why its text is "0".
    EXPECT_EQ (broken.fileName, "BROKEN.xml");
    EXPECT_EQ (broken.vectorFileName, "BROKEN.xml");
    EXPECT_EQ (library->programText (1, CacheRefresh::no), "0");
}

// The load fails just as it does at level 2; only the message is missing.
TEST (ProgramLoading, AFileErrorIsNotLoggedBelowLevelTwo)
{
    LibraryFolders folders;
    folders.write ("data/programs/NOPROG.xml", "<OTHER> 1 </OTHER>");
    auto library = makeLoadingLibrary (folders);
    LogCapture log (1);
    EXPECT_FALSE (library->loadProgram (0, "NOPROG.xml", "0", SaveIndex::no));
    EXPECT_FALSE (log.holds ("Error in file"));
}

// A failed reload must leave the old program whole, document included. This differs from
// storeProgramText, where text that does not parse costs the slot its document.
TEST (ProgramLoading, AUsedSlotKeepsItsProgramWhenReloadingFails)
{
    struct Case
    {
        const char* label;
        const char* newContents; // null: the file is moved away
    };
    const Case cases[] = {
        {"file moved away", nullptr},
        {"no PROGRAM", "<OTHER> 1 </OTHER>"},
        {"stray closing tag", "<PROGRAM> </PROGRAM></X>"},
    };
    for (const Case& c : cases)
    {
        LibraryFolders folders;
        folders.writeProgram ("PAD.xml", pianoElements);
        auto library = makeLoadingLibrary (folders);
        ASSERT_TRUE (library->loadProgram (0, "PAD", "Sub/", SaveIndex::no));
        const Text textBefore = library->programText (0, CacheRefresh::no);

        if (c.newContents == nullptr)
            folders.remove ("data/programs/PAD.xml");
        else
            folders.write ("data/programs/PAD.xml", c.newContents);
        // With VectorSubPath::none a successful reload would turn the sub-path into "0", so
        // finding "Sub/" afterwards shows that the failed one did not touch it.
        library->reloadSlot (0, VectorSubPath::none);

        const ProgramSlot& slot = *library->slotTable().at (0);
        EXPECT_TRUE (slot.used) << c.label;
        EXPECT_EQ (slot.name, "Grand") << c.label;
        EXPECT_EQ (slot.fileName, "PAD.xml") << c.label;
        EXPECT_EQ (slot.vectorSubPath, "Sub/") << c.label;
        EXPECT_EQ (library->programText (0, CacheRefresh::no), textBefore) << c.label;
    }
}

TEST (ProgramLoading, NamesThatLeaveTheProgramFolderAreNotLookedFor)
{
    LibraryFolders folders;
    // This file exists exactly where "../OUTSIDE.xml" leads from the program folder, so the failed
    // load comes from refusing the name and not from a missing file.
    folders.write ("data/OUTSIDE.xml", programText (pianoElements));
    folders.write ("data/programs/sub/INSIDE.xml", programText (pianoElements));
    folders.write ("data/programs/..PAD.xml", programText (pianoElements));
    auto library = makeLoadingLibrary (folders);

    EXPECT_FALSE (library->loadProgram (0, "../OUTSIDE.xml", "0", SaveIndex::no));
    // Mixes both separators: read as folder steps it goes into sub, back to programs and up to
    // data, so a check for a leading "../" alone would not catch it.
    EXPECT_FALSE (library->loadProgram (0, "sub\\..\\../OUTSIDE.xml", "0", SaveIndex::no));
    EXPECT_FALSE (library->slotTable().at (0)->used);
    EXPECT_TRUE (library->loadProgram (0, "sub/INSIDE.xml", "0", SaveIndex::no)); // a folder part below is fine
    EXPECT_TRUE (library->loadProgram (1, "..PAD.xml", "0", SaveIndex::no));      // dots in a name are fine
}

TEST (ProgramLoading, ASlotNumberAtTheBoundLoadsNothing)
{
    LibraryFolders folders;
    folders.writeProgram ("PAD.xml", pianoElements);
    auto library = makeLoadingLibrary (folders);
    EXPECT_FALSE (library->loadProgram (FileSystemManager::maxSlotCount + 2, "PAD.xml", "0", SaveIndex::no));
    // The refused number must not add slots to the table, which is still empty as nothing was
    // loaded before.
    EXPECT_EQ (library->slotTable().size(), 0u);
    EXPECT_EQ (library->programText (FileSystemManager::maxSlotCount + 2, CacheRefresh::no), "0");
}

// ---- Program text ----------------------------------------------------------------------

TEST (ProgramText, ACachedSlotLoadsItsFileOnceAndAnEmptySlotGivesZero)
{
    LibraryFolders folders;
    folders.writeProgram ("PAD.xml", pianoElements);
    auto library = makeLoadingLibrary (folders);
    // Puts the slot in the state of one filled from the cache: it has a name and a file name but
    // no document yet. The first request for its text has to read the file, which also replaces
    // "Cached" with "Grand".
    ProgramSlot& slot = *library->slotTable().at (4);
    slot.used = true;
    slot.fromCache = true;
    slot.fileName = "PAD.xml";
    slot.name = "Cached";

    const Text expected (programText (element ("NAME", "Grand") + element ("CATEGORY", "keys") + element ("DESCRIPTION", "Warm")).c_str());
    EXPECT_EQ (library->programText (4, CacheRefresh::no), expected);
    EXPECT_FALSE (slot.fromCache);
    EXPECT_EQ (slot.name, "Grand");
    folders.remove ("data/programs/PAD.xml");
    EXPECT_EQ (library->programText (4, CacheRefresh::no), expected); // not read again

    EXPECT_EQ (library->programText (5, CacheRefresh::no), "0");
}

// When the late read fails, the slot stays used and keeps its cached fields; only the text is
// reported as "0".
TEST (ProgramText, ACachedSlotWhoseFileIsGoneGivesZero)
{
    LibraryFolders folders;
    auto library = makeLoadingLibrary (folders);
    ProgramSlot& slot = *library->slotTable().at (0);
    slot.used = true;
    slot.fromCache = true;
    slot.fileName = "GONE.xml";
    slot.name = "Cached";
    EXPECT_EQ (library->programText (0, CacheRefresh::no), "0");
    EXPECT_TRUE (slot.used);
    EXPECT_EQ (slot.name, "Cached");
}

TEST (ProgramText, ARefreshDeletesTheCacheEntryFirst)
{
    LibraryFolders folders;
    folders.writeProgram ("PAD.xml", pianoElements);
    auto library = makeLoadingLibrary (folders, {.caching = true});
    // With caching on, loading a plain file also writes a cache entry under the same file name,
    // which the following steps delete and renew.
    ASSERT_TRUE (library->loadProgram (0, "PAD.xml", "0", SaveIndex::no));
    ASSERT_TRUE (folders.exists ("data/cache/PAD.xml"));

    EXPECT_NE (library->programText (0, CacheRefresh::no), "0");
    EXPECT_TRUE (folders.exists ("data/cache/PAD.xml"));
    EXPECT_NE (library->programText (0, CacheRefresh::yes), "0");
    EXPECT_FALSE (folders.exists ("data/cache/PAD.xml")); // a loaded slot is not read again

    // A cached slot is read again after the deletion, which writes a fresh entry.
    library->slotTable().at (0)->fromCache = true;
    // The file is changed before the refresh, so "Newer" in the cache entry proves that it was
    // written from a new read and is not the old entry left in place.
    folders.writeProgram ("PAD.xml", element ("NAME", "Newer"));
    EXPECT_NE (library->programText (0, CacheRefresh::yes), "0");
    EXPECT_NE (folders.read ("data/cache/PAD.xml").find ("<NAME> Newer </NAME>"), std::string::npos);
}

TEST (ProgramText, StoringTextMakesAnEmptySlotUsedAndKeepsTheDescriptiveFields)
{
    LibraryFolders folders;
    auto library = makeLoadingLibrary (folders, {.caching = true});
    // The slot has neither a file nor a name at this point. Storing text is enough to make it
    // used, and its name stays empty.
    library->storeProgramText (2, "<PROGRAM><GAIN> 3 </GAIN></PROGRAM>");
    const ProgramSlot& slot = *library->slotTable().at (2);
    EXPECT_TRUE (slot.used);
    EXPECT_FALSE (slot.fromCache);
    EXPECT_EQ (slot.name, "");
    EXPECT_EQ (library->programText (2, CacheRefresh::no), "<PROGRAM><GAIN> 3 </GAIN></PROGRAM>");
}

TEST (ProgramText, StoredTextStaysTheProgramOfASlotFilledFromTheCache)
{
    LibraryFolders folders;
    // The file is there on purpose: if the slot still counted as cached after the store, asking
    // for its text would read PAD.xml and lose the stored GAIN.
    folders.writeProgram ("PAD.xml", pianoElements);
    auto library = makeLoadingLibrary (folders);
    ProgramSlot& slot = *library->slotTable().at (0);
    slot.used = true;
    slot.fromCache = true;
    slot.fileName = "PAD.xml";
    slot.name = "Cached";

    library->storeProgramText (0, "<PROGRAM><GAIN> 7 </GAIN></PROGRAM>");
    EXPECT_EQ (library->programText (0, CacheRefresh::no), "<PROGRAM><GAIN> 7 </GAIN></PROGRAM>");
    EXPECT_EQ (slot.name, "Cached");
}

TEST (ProgramText, TextThatDoesNotParseIsThrownWithTheLockFreeAndLeavesAnEmptyDocument)
{
    LibraryFolders folders;
    folders.writeProgram ("PAD.xml", pianoElements);
    auto library = makeLoadingLibrary (folders);
    ASSERT_TRUE (library->loadProgram (0, "PAD.xml", "0", SaveIndex::no));

    // The exception reaches the caller as a Text. The lock must be released on that way out too,
    // or this thread would go on holding it after catching the exception.
    EXPECT_THROW (library->storeProgramText (0, "<PROGRAM> </PROGRAM></X>"), Text);
    EXPECT_FALSE (library->lock().isHeldByCallingThread());
    EXPECT_TRUE (library->slotTable().at (0)->used);
    EXPECT_EQ (library->slotName (0), "Grand");
    // The earlier document is gone although the name "Grand" stays. The result is "" and not "0"
    // because the slot is still used.
    EXPECT_EQ (library->programText (0, CacheRefresh::no), "");

    // An unused slot becomes used even when the text fails to parse, so its text changes from "0"
    // to "".
    EXPECT_THROW (library->storeProgramText (1, "</X>"), Text);
    EXPECT_TRUE (library->slotTable().at (1)->used);
    EXPECT_EQ (library->programText (1, CacheRefresh::no), "");
}

// ---- File names ------------------------------------------------------------------------

TEST (SlotFileNames, FileNamesOfEmptyAndUsedSlots)
{
    LibraryFolders folders;
    auto library = makeLoadingLibrary (folders);
    ProgramSlot& slot = *library->slotTable().at (1);
    slot.used = true;
    slot.fileName = "LEAD.xml";

    const auto empty = library->slotFileName (0, NameForm::inItsFolder);
    // An empty slot gives the bare "0" even when the folder is asked for, so callers can compare
    // with "0" in both forms.
    EXPECT_EQ (empty.name, "0");
    EXPECT_FALSE (empty.rateTemplated);
    EXPECT_EQ (library->slotFileName (1, NameForm::bare).name, "LEAD.xml");
    EXPECT_EQ (library->slotFileName (1, NameForm::inItsFolder).name, "programs/LEAD.xml");
    EXPECT_FALSE (library->slotFileName (1, NameForm::bare).rateTemplated);

    slot.rateTemplate = "LEAD_$RATEKHZ";
    EXPECT_TRUE (library->slotFileName (1, NameForm::bare).rateTemplated);
    // Setting a fixed name also ends the template: rateTemplate becomes "0", which counts as no
    // template.
    library->setSlotFileName (1, "LEAD_48.xml");
    EXPECT_EQ (slot.fileName, "LEAD_48.xml");
    EXPECT_EQ (slot.rateTemplate, "0");
    EXPECT_FALSE (library->slotFileName (1, NameForm::bare).rateTemplated);

    library->setSlotFileName (0, "X.xml"); // empty slots are left alone
    EXPECT_EQ (library->slotTable().at (0)->fileName, "");
}

TEST (SlotFileNames, ARateTemplateTakesTheWholeKilohertzAtEveryMarker)
{
    struct Case
    {
        double rateHz;
        const char* name;
    };
    // The rate is divided by 1000 and the fraction dropped, not rounded: 44100 gives 44, and 999
    // gives 0. The template holds the marker twice to show that both places are filled.
    const Case cases[] = {{44100.0, "LEAD_44_44"}, {48000.0, "LEAD_48_48"}, {88200.0, "LEAD_88_88"}, {999.0, "LEAD_0_0"}};
    LibraryFolders folders;
    auto library = makeLoadingLibrary (folders);
    ProgramSlot& slot = *library->slotTable().at (0);
    slot.used = true;
    slot.rateTemplate = "LEAD_$RATEKHZ_$RATEKHZ";
    for (const Case& c : cases)
    {
        // The name is passed in and overwritten: afterwards it holds the filled template without
        // the folder, while the returned text has "programs/" in front. Starting from "passed"
        // shows that the old value does not survive.
        Text name ("passed");
        EXPECT_EQ (library->slotFileNameForRate (0, name, c.rateHz), Text ((std::string ("programs/") + c.name).c_str())) << c.rateHz;
        EXPECT_EQ (name, c.name) << c.rateHz;
    }

    Text name ("AS_PASSED");
    // A rate of 0 leaves the template unused, so the passed name is kept and only gets the folder
    // in front.
    EXPECT_EQ (library->slotFileNameForRate (0, name, 0.0), "programs/AS_PASSED");
    EXPECT_EQ (name, "AS_PASSED");
    EXPECT_EQ (library->slotFileNameForRate (1, name, 48000.0), "0");
    EXPECT_EQ (name, "AS_PASSED");
}

TEST (SlotFileNames, TheVectorPackageAndARenamedFileTakeTheirExtensions)
{
    LibraryFolders folders;
    auto library = makeLoadingLibrary (folders);
    ProgramSlot& kit = *library->slotTable().at (0);
    kit.used = true;
    kit.fileName = "DRUMS.xml";
    kit.vectorFileName = "KIT.xml";
    EXPECT_EQ (library->slotVectorFile (0, NameForm::inItsFolder), "vectors/KIT.z2v");
    EXPECT_EQ (library->slotVectorFile (0, NameForm::bare), "KIT.z2v");
    // "0" counts as no vector file name, so the package name is then built from the program's file
    // name, with ".xml" replaced by ".z2v".
    kit.vectorFileName = "0";
    EXPECT_EQ (library->slotVectorFile (0, NameForm::bare), "DRUMS.z2v");
    EXPECT_EQ (library->slotVectorFile (1, NameForm::bare), "0");

    ProgramSlot& lead = *library->slotTable().at (2);
    lead.used = true;
    lead.fileName = "OLD.xml";
    lead.packaged = true;
    // The new name comes without an extension, and the slot's packaged flag decides which one is
    // added, so the flag has to be right before the call.
    library->renameSlotFile (2, "LEAD");
    EXPECT_EQ (lead.fileName, "LEAD.z2p");
    lead.packaged = false;
    library->renameSlotFile (2, "LEAD");
    EXPECT_EQ (lead.fileName, "LEAD.xml");
    library->renameSlotFile (3, "LEAD");
    EXPECT_EQ (library->slotTable().at (3)->fileName, "");
}

} // namespace program_loading_test
