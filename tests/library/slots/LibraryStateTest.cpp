/*
 * Checks the text a library state is saved as and restored from. setupText writes one slot as a
 * SETUP element holding the selected number and the slot's PROGRAM, with four tags added to it,
 * and loadSetupText reads such a text, places its programs in the slot table and returns the
 * selected number. The tests run the two alone or one after the other, then look into the slot
 * table for names, flags, documents and size. The temporary folder is declared before the library
 * over it, so that it outlives the library.
 */
#include "library/slots/FileSystemManager.h"
#include "tests/library/slots/LibraryTestSupport.h"

#include "tests/support/TextPrinting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>


namespace library_state_test
{

using library_testing::fillSlot;
using library_testing::makeLibrary;
using library_testing::programDocument;
using testing_support::TempFolder;
using KeepSequence = FileSystemManager::KeepSequence;

// Serves both as the text expected from a slot that placePad filled at 205 and as a text to
// restore. It is compared whole, so the blanks around the values and the order of the tags count.
constexpr const char* padState =
    "<SETUP><SELECTEDPROGRAM> 205 </SELECTEDPROGRAM><PROGRAM><NAME> Pad </NAME><SEQUENCE> 205 </SEQUENCE>"
    "<ORIGINALFILENAME> Pad.xml </ORIGINALFILENAME><VECTORFILENAME> Pad.xml </VECTORFILENAME>"
    "<WASCRYPTED> 0 </WASCRYPTED></PROGRAM></SETUP>";

// The document holds nothing but the name, so any other tag found in a saved text was put there by
// setupText. The reference points to the record in the slot table, not to a copy.
ProgramSlot& placePad (FileSystemManager& library, uint32_t slot)
{
    ProgramSlot& record = fillSlot (library, slot, "Pad");
    record.fileName = "Pad.xml";
    record.vectorFileName = "Pad.xml";
    record.document = programDocument ("<PROGRAM><NAME> Pad </NAME></PROGRAM>");
    return record;
}

// The search goes on one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
int occurrences (const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
        ++count;
    return count;
}

// A slot without a document gives "(none)", so a comparison fails with a readable text instead of
// following a null reference.
std::string documentText (const ProgramSlot& slot)
{
    return slot.document ? slot.document->toText().toStdString() : std::string ("(none)");
}

// ---- Writing ---------------------------------------------------------------------

TEST (LibraryStateText, ASlotIsWrittenWithItsProgramAndTheAddedTagsAndStaysUnchanged)
{
    TempFolder data;
    auto library = makeLibrary (data);
    // Kept as a reference so that the slot's document can be read again after setupText: the added
    // tags must go into the written text and not into the document the slot holds.
    const ProgramSlot& pad = placePad (*library, 205);

    EXPECT_EQ (library->setupText (205), padState);
    EXPECT_EQ (documentText (pad), "<PROGRAM><NAME> Pad </NAME></PROGRAM>");
}

TEST (LibraryStateText, RestoringAndSavingAgainGivesOneOfEachAddedTag)
{
    TempFolder data;
    auto library = makeLibrary (data);
    ASSERT_EQ (library->loadSetupText (padState, KeepSequence::yes), 205);
    // The restored text said 0 for this flag. Setting it here shows that the saved value 1 comes
    // from the slot's field and not from the tag still in its document.
    library->slotTable().at (205)->packaged = true;

    // After the restore the slot's document already contains the four tags, so a writer that
    // merely appended them would give two of each.
    const std::string saved = library->setupText (205).toStdString();
    for (const char* tag : {"<SEQUENCE>", "<ORIGINALFILENAME>", "<VECTORFILENAME>", "<WASCRYPTED>"})
        EXPECT_EQ (occurrences (saved, tag), 1) << tag;
    EXPECT_NE (saved.find ("<WASCRYPTED> 1 </WASCRYPTED></PROGRAM></SETUP>"), std::string::npos) << saved;
    EXPECT_NE (saved.find ("<PROGRAM><NAME> Pad </NAME><SEQUENCE> 205 </SEQUENCE>"), std::string::npos) << saved;
}

TEST (LibraryStateText, ASlotFilledFromTheCacheIsWrittenWithItsWholeProgram)
{
    TempFolder data;
    std::filesystem::create_directories (data.file ("programs"));
    // GAIN is given in the file and nowhere in the slot, so finding it in the text below proves
    // that the file was read.
    data.writeFile ("programs/HALL.xml", "<PROGRAM><NAME> Hall </NAME><CATEGORY> Reverb </CATEGORY><GAIN> -3 </GAIN></PROGRAM>");
    auto library = makeLibrary (data);
    ProgramSlot& slot = fillSlot (*library, 12, "Hall");
    slot.fromCache = true; // name and categories only, as the cache gives them
    slot.fileName = "HALL.xml";
    slot.vectorFileName = "0";

    EXPECT_EQ (library->setupText (12),
               "<SETUP><SELECTEDPROGRAM> 12 </SELECTEDPROGRAM><PROGRAM><NAME> Hall </NAME><CATEGORY> Reverb </CATEGORY>"
               "<GAIN> -3 </GAIN><SEQUENCE> 12 </SEQUENCE><ORIGINALFILENAME> HALL.xml </ORIGINALFILENAME>"
               "<VECTORFILENAME> HALL.xml </VECTORFILENAME><WASCRYPTED> 0 </WASCRYPTED></PROGRAM></SETUP>");
    EXPECT_FALSE (slot.fromCache); // the load names the vector package after the file
}

TEST (LibraryStateText, TheHighestSlotNumberIsWrittenWhole)
{
    TempFolder data;
    auto library = makeLibrary (data);
    placePad (*library, 9999);
    const std::string saved = library->setupText (9999).toStdString();
    EXPECT_EQ (saved.rfind ("<SETUP><SELECTEDPROGRAM> 9999 </SELECTEDPROGRAM>", 0), 0u) << saved;
    EXPECT_EQ (library->loadSetupText (Text (saved.c_str()), KeepSequence::yes), 9999);
}

TEST (LibraryStateText, AnEmptySlotsTextReadsBackAsAProgramOfTheDummyFile)
{
    TempFolder data;
    auto library = makeLibrary (data);
    // Slot 3 was never filled, yet the text has a PROGRAM element, and reading it back gives both
    // file names the dummy's.
    const Text saved = library->setupText (3);
    EXPECT_EQ (saved.toStdString().rfind ("<SETUP><SELECTEDPROGRAM> 3 </SELECTEDPROGRAM><PROGRAM>", 0), 0u) << saved.text();
    EXPECT_EQ (library->loadSetupText (saved, KeepSequence::yes), 3);
    EXPECT_EQ (library->slotTable().at (3)->fileName, "dummy.xml");
    EXPECT_EQ (library->slotTable().at (3)->vectorFileName, "dummy.xml");
}

// ---- Restoring -------------------------------------------------------------------

TEST (LibraryStateText, KeepSequencePlacesTheProgramAtItsSequenceAndOtherwiseAtItsName)
{
    TempFolder data;
    {
        auto library = makeLibrary (data);
        EXPECT_EQ (library->loadSetupText (padState, KeepSequence::yes), 205);
        const ProgramSlot& slot = *library->slotTable().at (205);
        EXPECT_TRUE (slot.used);
        EXPECT_FALSE (slot.fromCache);
        EXPECT_FALSE (slot.packaged);
        EXPECT_EQ (slot.name, "Pad");
        EXPECT_EQ (slot.fileName, "Pad.xml");
        EXPECT_EQ (slot.vectorFileName, "Pad.xml");
        EXPECT_EQ (documentText (slot),
                   "<PROGRAM><NAME> Pad </NAME><SEQUENCE> 205 </SEQUENCE><ORIGINALFILENAME> Pad.xml </ORIGINALFILENAME>"
                   "<VECTORFILENAME> Pad.xml </VECTORFILENAME><WASCRYPTED> 0 </WASCRYPTED></PROGRAM>");
    }
    {
        auto library = makeLibrary (data);
        // The name Pad stands at slot 7 while the text gives sequence 205. With KeepSequence::no
        // the name decides, so the program lands in slot 7, but the returned selection is still
        // the 205 of the text.
        ProgramSlot& old = fillSlot (*library, 7, "Pad");
        old.description = "old";
        old.fullPath = "D/old.xml";
        old.vectorSubPath = "Set.Z2S/";
        old.archive = "A/Set.Z2S";
        EXPECT_EQ (library->loadSetupText (padState, KeepSequence::no), 205);
        const ProgramSlot& slot = *library->slotTable().at (7);
        EXPECT_EQ (slot.fileName, "Pad.xml");
        EXPECT_EQ (slot.description, "");  // cleared
        EXPECT_EQ (slot.fullPath, "");
        EXPECT_EQ (slot.vectorSubPath, "Set.Z2S/"); // kept
        EXPECT_EQ (slot.archive, "A/Set.Z2S");
        // at(7) made slots 0 to 7, which is 8; a program put at 205 would have made the size 206.
        EXPECT_EQ (library->slotTable().size(), 8u); // slot 205 was not touched
    }
}

TEST (LibraryStateText, RestoringIntoSlot1000OfAnEmptyLibraryMakesTheSlotsBelowItEmpty)
{
    TempFolder data;
    auto library = makeLibrary (data);
    library->loadSetupText ("<SETUP><PROGRAM><NAME> X </NAME><SEQUENCE> 1000 </SEQUENCE></PROGRAM></SETUP>", KeepSequence::yes);
    // The size is taken before at() is used below, since at() extends the table to the slot asked
    // for. Slots 0 to 1000 make 1001.
    ASSERT_EQ (library->slotTable().size(), 1001u);
    int used = 0;
    for (uint32_t slot = 0; slot < 1001; ++slot)
        used += library->slotTable().at (slot)->used ? 1 : 0;
    EXPECT_EQ (used, 1);
    EXPECT_TRUE (library->slotTable().at (1000)->used);
}

TEST (LibraryStateText, CategoriesAreNormalisedAtEveryLevel)
{
    // The three levels differ in blanks and case, and must come out alike: "REV" with truncation,
    // "REVERB" without it.
    const char* state = "<SETUP><PROGRAM><NAME> X </NAME><SEQUENCE> 3 </SEQUENCE><CATEGORY> Reverb </CATEGORY>"
                        "<SUBCATEGORY1>Reverb</SUBCATEGORY1><SUBCATEGORY2> reverb</SUBCATEGORY2></PROGRAM></SETUP>";
    for (const bool whole : {false, true})
    {
        TempFolder data;
        auto library = makeLibrary (data, {.caching = false, .noCategoryTruncation = whole});
        library->loadSetupText (state, KeepSequence::yes);
        for (int32_t level = 0; level < 3; ++level)
            EXPECT_EQ (library->slotTable().at (3)->categories[level], whole ? "REVERB" : "REV") << level;
    }
}

TEST (LibraryStateText, MissingFileNamesBecomeTheDummyAndTheFlagReadsAsANumber)
{
    TempFolder data;
    auto library = makeLibrary (data);
    // A names no files, B has "0" where values are absent, and C writes its flag as 0.0, which
    // must be read as a number to come out false.
    library->loadSetupText ("<SETUP><PROGRAM><NAME> A </NAME><SEQUENCE> 1 </SEQUENCE></PROGRAM>"
                            "<PROGRAM><NAME> B </NAME><SEQUENCE> 2 </SEQUENCE><ORIGINALFILENAME> B.z2p </ORIGINALFILENAME>"
                            "<VECTORFILENAME>0</VECTORFILENAME><WASCRYPTED> 1 </WASCRYPTED><CATEGORY>0</CATEGORY></PROGRAM>"
                            "<PROGRAM><NAME> C </NAME><SEQUENCE> 3 </SEQUENCE><WASCRYPTED> 0.0 </WASCRYPTED></PROGRAM></SETUP>",
                            KeepSequence::yes);
    const ProgramSlot& a = *library->slotTable().at (1);
    EXPECT_EQ (a.fileName, "dummy.xml");
    EXPECT_EQ (a.vectorFileName, "dummy.xml");
    EXPECT_FALSE (a.packaged);
    const ProgramSlot& b = *library->slotTable().at (2);
    EXPECT_EQ (b.fileName, "B.z2p");
    // The "0" counts as no vector file, so the name falls back to B's own file; A, which has no
    // file name either, gets the dummy for both.
    EXPECT_EQ (b.vectorFileName, "B.z2p");
    EXPECT_TRUE (b.packaged);
    EXPECT_EQ (b.categories[0], ""); // an absent value
    EXPECT_FALSE (library->slotTable().at (3)->packaged);
}

TEST (LibraryStateText, OfTwoProgramsForOneSlotTheEarlierWins)
{
    TempFolder data;
    auto library = makeLibrary (data);
    // First and Second are both meant for slot 4, with an OTHER element between them that must not
    // take the slot either. The last program has no SEQUENCE and lands in slot 0.
    library->loadSetupText ("<SETUP><PROGRAM><NAME> First </NAME><SEQUENCE> 4 </SEQUENCE></PROGRAM>"
                            "<OTHER><NAME> Other </NAME><SEQUENCE> 4 </SEQUENCE></OTHER>"
                            "<PROGRAM><NAME> Second </NAME><SEQUENCE> 4 </SEQUENCE></PROGRAM>"
                            "<PROGRAM><NAME> NoSequence </NAME></PROGRAM></SETUP>",
                            KeepSequence::yes);
    EXPECT_EQ (library->slotTable().at (4)->name, "First");
    EXPECT_EQ (library->slotTable().at (0)->name, "NoSequence");
}

TEST (LibraryStateText, ATextWithoutProgramsOrWithoutSetupChangesNoSlot)
{
    TempFolder data;
    auto library = makeLibrary (data);
    placePad (*library, 2);
    // A fraction is cut off, not rounded: 12.9 selects 12.
    EXPECT_EQ (library->loadSetupText ("<SETUP><SELECTEDPROGRAM> 12.9 </SELECTEDPROGRAM></SETUP>", KeepSequence::yes), 12);
    EXPECT_EQ (library->loadSetupText ("<OTHER><SELECTEDPROGRAM> 12 </SELECTEDPROGRAM><PROGRAM><SEQUENCE> 2 </SEQUENCE></PROGRAM></OTHER>",
                                       KeepSequence::yes),
               0);
    EXPECT_EQ (library->loadSetupText ("0", KeepSequence::yes), 0);
    EXPECT_EQ (library->loadSetupText ("", KeepSequence::yes), 0);
    // Slots 0 to 2 come from placePad. Selecting 12 has not extended the table, which would then
    // hold 13.
    EXPECT_EQ (library->slotTable().size(), 3u);
    EXPECT_EQ (library->slotTable().at (2)->name, "Pad");
    EXPECT_EQ (documentText (*library->slotTable().at (2)), "<PROGRAM><NAME> Pad </NAME></PROGRAM>");
}

TEST (LibraryStateText, ATextThatDoesNotParseChangesNothingAndLeavesTheLockFree)
{
    TempFolder data;
    auto library = makeLibrary (data);
    placePad (*library, 2);
    // The program for slot 2 comes before the unmatched end tags, so a loader that stored programs
    // while still parsing would already have overwritten Pad.
    EXPECT_THROW (library->loadSetupText ("<SETUP><PROGRAM><SEQUENCE> 2 </SEQUENCE></PROGRAM></X></Y></SETUP>",
                                          KeepSequence::yes),
                  Text);
    EXPECT_FALSE (library->lock().isHeldByCallingThread());
    EXPECT_EQ (library->slotName (2), "Pad"); // takes the lock
    EXPECT_EQ (documentText (*library->slotTable().at (2)), "<PROGRAM><NAME> Pad </NAME></PROGRAM>");
}

TEST (LibraryStateText, SlotsOutsideTheBoundAreSkippedAndASelectionOutsideItGivesZero)
{
    TempFolder data;
    auto library = makeLibrary (data);
    // No name is known in the empty library, so the sequence decides even with KeepSequence::no.
    // The selection 1e12 does not fit into 32 bits, the sequences -1, 2000000000 and 10002 lie
    // outside the slots, and 9999 is the last ordinary slot, right below the audition slot 10000.
    const int32_t selected = library->loadSetupText (
        "<SETUP><SELECTEDPROGRAM> 1e12 </SELECTEDPROGRAM>"
        "<PROGRAM><NAME> Low </NAME><SEQUENCE> -1 </SEQUENCE></PROGRAM>"
        "<PROGRAM><NAME> High </NAME><SEQUENCE> 2000000000 </SEQUENCE></PROGRAM>"
        "<PROGRAM><NAME> Bound </NAME><SEQUENCE> 10002 </SEQUENCE></PROGRAM>"
        "<PROGRAM><NAME> Last </NAME><SEQUENCE> 9999 </SEQUENCE></PROGRAM></SETUP>",
        KeepSequence::no);
    EXPECT_EQ (selected, 0);
    // Slots 0 to 9999 make 10000, so the skipped programs added none.
    EXPECT_EQ (library->slotTable().size(), 10000u);
    EXPECT_EQ (library->slotTable().at (9999)->name, "Last");
    EXPECT_EQ (library->findSlotByName ("Low"), -1);
    EXPECT_EQ (library->findSlotByName ("High"), -1);
    EXPECT_EQ (library->findSlotByName ("Bound"), -1);
    EXPECT_EQ (library->loadSetupText ("<SETUP><SELECTEDPROGRAM> -3 </SELECTEDPROGRAM></SETUP>", KeepSequence::no), 0);
    EXPECT_EQ (library->loadSetupText ("<SETUP><SELECTEDPROGRAM> 10002 </SELECTEDPROGRAM></SETUP>", KeepSequence::no), 0);
}

// A response tried from the panel comes back to the audition slot, never
// to the library's program of the same name, and no walk of the library
// sees it.
TEST (LibraryStateText, AnAuditionComesBackToItsOwnSlotWhateverTheLibraryHolds)
{
    TempFolder data;
    auto library = makeLibrary (data);
    library->loadSetupText ("<SETUP><SELECTEDPROGRAM> 3 </SELECTEDPROGRAM>"
                            "<PROGRAM><NAME> Hall </NAME><SEQUENCE> 3 </SEQUENCE></PROGRAM></SETUP>",
                            KeepSequence::yes);
    // KeepSequence::no is the harder case, because it otherwise prefers the slot of the same name,
    // here slot 3.
    for (const KeepSequence keep : {KeepSequence::no, KeepSequence::yes})
    {
        const int32_t selected = library->loadSetupText (
            "<SETUP><SELECTEDPROGRAM> 10000 </SELECTEDPROGRAM>"
            "<PROGRAM><NAME> Hall </NAME><DESCRIPTION> tried </DESCRIPTION><SEQUENCE> 10000 </SEQUENCE></PROGRAM></SETUP>",
            keep);
        EXPECT_EQ (selected, 10000);
        const Text tried = library->programText (FileSystemManager::auditionSlot, FileSystemManager::CacheRefresh::no);
        EXPECT_NE (tried.view().find ("tried"), std::string_view::npos) << tried.view();
        EXPECT_EQ (library->programText (3, FileSystemManager::CacheRefresh::no).view().find ("tried"), std::string_view::npos);
        EXPECT_EQ (library->findSlotByName ("Hall"), 3);
        // Slots 0 to 3 make 4: the audition slot is not counted in the table's size.
        EXPECT_EQ (library->slotTable().size(), 4u);
        // Its state text names it where it is.
        const Text state = library->setupText (FileSystemManager::auditionSlot);
        EXPECT_NE (state.view().find ("10000 </SEQUENCE>"), std::string_view::npos) << state.view();
    }
}

} // namespace library_state_test
