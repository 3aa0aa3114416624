/*
 * Pins down how the slot table of a FileSystemManager behaves: its accessors, clearing, copying
 * and moving, searches, growth and upper bound, and the choices made at construction. Most tests
 * fill a record directly, call one library operation, and then read the record or the accessors to
 * see which fields changed and which were kept. Two absent values recur, "0" for some texts and an
 * empty text for others, and which one applies depends on the field. Accessors and nextFreeSlot
 * can enlarge the table as a side effect, while nextUsedSlot must not, so several tests also check
 * its size.
 */
#include "library/slots/FileSystemManager.h"
#include "tests/library/slots/LibraryTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace file_system_manager_test
{

using library_testing::fillSlot;
using library_testing::makeLibrary;
using library_testing::programDocument;
using testing_support::TempFolder;
using CopyMode = FileSystemManager::CopyMode;

// A used slot with every field set to a recognisable value.
ProgramSlot& fillWholeSlot (FileSystemManager& library, uint32_t slot, const char* name)
{
    // Fills the fields that clearing, copying and moving treat differently, so a lost or kept
    // value shows up. fromCache is not set here; tests that need it set it themselves.
    ProgramSlot& record = fillSlot (library, slot, name);
    record.packaged = true;
    record.fileName = (std::string (name) + ".xml").c_str();
    record.vectorFileName = "Vectors";
    record.categories[0] = "REV";
    record.categories[1] = "HAL";
    record.categories[2] = "BIG";
    record.description = "Warm";
    record.fullPath = (std::string ("D/P/") + name + ".xml").c_str();
    record.vectorSubPath = "Sub/";
    record.rateTemplate = "List$RATEKHZ.xml";
    record.archive = "A/Set.Z2S";
    // The document's NAME is x whatever name is passed in, so a check on the slot's name cannot be
    // met by text from the document.
    record.document = programDocument ("<PROGRAM><NAME> x </NAME><GAIN> 3 </GAIN></PROGRAM>");
    return record;
}

// Reading slot 250 in a table of 3 enlarges it to 251 slots, so even a getter can change the size.
// An unused slot answers "0" for name, category, description, full path and vector sub path, but
// an empty text for the bare file name and the archive.
TEST (ProgramLibrary, AnAccessorBeyondTheTableMakesTheSlotsAndAnswersAsForAnEmptySlot)
{
    TempFolder data;
    auto library = makeLibrary (data);
    library->slotTable().ensureSize (3);

    EXPECT_EQ (library->slotName (250), "0");
    EXPECT_EQ (library->slotTable().size(), 251u);

    library->slotTable().at (4)->archive = "A/Set.Z2S"; // an unused slot
    EXPECT_EQ (library->slotCategory (4, 0), "0");
    EXPECT_EQ (library->slotDescription (4), "0");
    EXPECT_EQ (library->slotFullPath (4), "0");
    EXPECT_EQ (library->slotVectorSubPath (4), "0");
    EXPECT_EQ (library->slotBareFileName (4), "");
    EXPECT_EQ (library->slotArchive (4), "");
    EXPECT_FALSE (library->slotPackaged (4));
    EXPECT_TRUE (library->slotInArchive (4)); // the one accessor that ignores `used`
    EXPECT_FALSE (library->slotInArchive (5));

    // The setters do nothing on an unused slot; neither the texts nor the used flag change. A slot
    // has to be marked used before it can be named this way.
    library->setSlotName (4, "New");
    library->setSlotCategory (4, "REV", 0);
    library->setSlotDescription (4, "Text");
    EXPECT_FALSE (library->slotTable().at (4)->used);
    EXPECT_EQ (library->slotTable().at (4)->name, "");
    EXPECT_EQ (library->slotTable().at (4)->categories[0], "");
    EXPECT_EQ (library->slotTable().at (4)->description, "");
}

TEST (ProgramLibrary, AccessorsOfAUsedSlotGiveAndSetItsFields)
{
    TempFolder data;
    auto library = makeLibrary (data);
    fillWholeSlot (*library, 7, "Pad");

    EXPECT_EQ (library->slotName (7), "Pad");
    EXPECT_EQ (library->slotCategory (7, 0), "REV");
    EXPECT_EQ (library->slotCategory (7, 2), "BIG");
    EXPECT_EQ (library->slotDescription (7), "Warm");
    EXPECT_EQ (library->slotFullPath (7), "D/P/Pad.xml");
    EXPECT_EQ (library->slotVectorSubPath (7), "Sub/");
    EXPECT_EQ (library->slotBareFileName (7), "Pad.xml");
    EXPECT_EQ (library->slotArchive (7), "A/Set.Z2S");
    EXPECT_TRUE (library->slotPackaged (7));

    library->setSlotName (7, "Hall");
    library->setSlotDescription (7, "Dark");
    // The setter normalises what it stores: trimmed, upper-cased and cut to three letters, "  drum
    // kit " becomes DRU.
    library->setSlotCategory (7, "  drum kit ", 1);
    EXPECT_EQ (library->slotName (7), "Hall");
    EXPECT_EQ (library->slotDescription (7), "Dark");
    EXPECT_EQ (library->slotCategory (7, 1), "DRU");

    // Gathers the fields in one call, after the three setters have run. Renaming to Hall changed
    // the name alone: fileName and fullPath still say Pad.xml.
    const ProgramSlotInfo info = library->slotInfo (7);
    EXPECT_TRUE (info.used);
    EXPECT_FALSE (info.fromCache);
    EXPECT_TRUE (info.packaged);
    EXPECT_EQ (info.name, "Hall");
    EXPECT_EQ (info.fileName, "Pad.xml");
    EXPECT_EQ (info.vectorFileName, "Vectors");
    EXPECT_EQ (info.categories[0], "REV");
    EXPECT_EQ (info.categories[1], "DRU");
    EXPECT_EQ (info.categories[2], "BIG");
    EXPECT_EQ (info.description, "Dark");
    EXPECT_EQ (info.fullPath, "D/P/Pad.xml");
}

// Levels are signed, so both ends need a check: -1 lies below the three entries and 3 just past
// them. Reading gives "0", the same answer as for an unused slot, and writing is ignored.
TEST (ProgramLibrary, CategoryLevelsOutsideZeroToTwoAnswerZeroAndChangeNothing)
{
    TempFolder data;
    auto library = makeLibrary (data);
    fillWholeSlot (*library, 0, "Pad");
    for (const int32_t level : {-1, 3, 1000})
    {
        EXPECT_EQ (library->slotCategory (0, level), "0");
        library->setSlotCategory (0, "DLY", level);
    }
    const ProgramSlot& record = *library->slotTable().at (0);
    EXPECT_EQ (record.categories[0], "REV");
    EXPECT_EQ (record.categories[1], "HAL");
    EXPECT_EQ (record.categories[2], "BIG");
}

// Trimming comes before cutting: "  drum kit " gives DRU, whereas cutting first would keep only
// two spaces and a d. Tabs and line ends are trimmed as well, and a text of blanks becomes empty.
// Shorter texts are not padded, so "ab" gives AB in both libraries.
TEST (ProgramLibrary, CategoriesAreTrimmedUpperCasedAndCutToThreeUnlessTruncationIsOff)
{
    TempFolder data;
    auto cutting = makeLibrary (data);
    auto keeping = makeLibrary (data, {.noCategoryTruncation = true});
    struct Case
    {
        const char* given;
        const char* cut;
        const char* whole;
    };
    for (const Case& c : {Case {"  drum kit ", "DRU", "DRUM KIT"}, Case {"ab", "AB", "AB"}, Case {"\tReverb\n", "REV", "REVERB"},
                          Case {"", "", ""}, Case {"   ", "", ""}})
    {
        EXPECT_EQ (cutting->normaliseCategory (Text (c.given)), c.cut) << c.given;
        EXPECT_EQ (keeping->normaliseCategory (Text (c.given)), c.whole) << c.given;
    }
}

TEST (ProgramLibrary, ClearingAnUnusedSlotChangesNothingAndAUsedOneKeepsItsFileNames)
{
    TempFolder data;
    auto library = makeLibrary (data);
    ProgramSlot& unused = fillWholeSlot (*library, 2, "Idle");
    // Only the flag changes, so the other fields are leftovers. clearSlot goes by the flag and
    // leaves them as they are.
    unused.used = false;
    library->clearSlot (2);
    EXPECT_EQ (unused.name, "Idle");
    EXPECT_EQ (unused.fileName, "Idle.xml");
    EXPECT_EQ (unused.archive, "A/Set.Z2S");
    EXPECT_EQ (unused.rateTemplate, "List$RATEKHZ.xml");
    EXPECT_TRUE (unused.packaged);
    EXPECT_FALSE (unused.document.isEmpty());

    ProgramSlot& used = fillWholeSlot (*library, 3, "Pad");
    used.fromCache = true;
    // A second reference held by the test. With the slot's own the count is 2, and it must fall to
    // 1 once the slot is cleared.
    const CountedRef<XmlDocument> outside = used.document;
    library->clearSlot (3);
    EXPECT_FALSE (used.used);
    EXPECT_FALSE (used.fromCache);
    EXPECT_FALSE (used.packaged);
    EXPECT_EQ (used.name, "");
    // Clearing puts "0" into vectorFileName and rateTemplate but an empty text into name,
    // description and path, matching the values of a new slot.
    EXPECT_EQ (used.vectorFileName, "0");
    EXPECT_EQ (used.rateTemplate, "0");
    for (const Text& category : used.categories)
        EXPECT_EQ (category, "");
    EXPECT_EQ (used.description, "");
    EXPECT_EQ (used.fullPath, "");
    EXPECT_TRUE (used.document.isEmpty());
    EXPECT_EQ (outside.useCount(), 1); // the slot let go of the document
    // These three survive clearing, so a cleared slot can still name a file and an archive
    // although it is unused. Code that reads them has to look at the used flag first.
    EXPECT_EQ (used.fileName, "Pad.xml");
    EXPECT_EQ (used.vectorSubPath, "Sub/");
    EXPECT_EQ (used.archive, "A/Set.Z2S");
}

TEST (ProgramLibrary, ClearingABankEmptiesItsHundredSlotsOnly)
{
    TempFolder data;
    auto library = makeLibrary (data);
    // Bank 1 covers slots 100 to 199. The five slots are both ends, one in the middle, and the
    // neighbours just outside.
    for (const uint32_t slot : {99u, 100u, 150u, 199u, 200u})
        fillSlot (*library, slot, "P");
    library->clearBank (1);
    EXPECT_TRUE (library->slotTable().at (99)->used);
    EXPECT_FALSE (library->slotTable().at (100)->used);
    EXPECT_FALSE (library->slotTable().at (150)->used);
    EXPECT_FALSE (library->slotTable().at (199)->used);
    EXPECT_TRUE (library->slotTable().at (200)->used);

    // Bank 100 would begin at slot 10000, past the last slot 9999. For the second number a 32-bit
    // product with 100 would wrap round. The unchanged size of 201 shows that neither call made
    // new slots.
    library->clearBank (100); // beyond the last bank
    library->clearBank (4294967295u);
    EXPECT_EQ (library->slotTable().size(), 201u);
}

TEST (ProgramLibrary, MovingHandsTheDocumentOverAndEmptiesTheSource)
{
    TempFolder data;
    auto library = makeLibrary (data);
    ProgramSlot& source = fillWholeSlot (*library, 5, "Pad");
    source.fromCache = true;
    // Kept as a plain pointer so that it does not add to the use count checked below.
    XmlDocument* const document = source.document.get();

    library->copySlot (5, 7, CopyMode::move);
    const ProgramSlot& target = *library->slotTable().at (7);
    EXPECT_TRUE (target.used);
    EXPECT_TRUE (target.fromCache);
    EXPECT_TRUE (target.packaged);
    EXPECT_EQ (target.name, "Pad");
    EXPECT_EQ (target.fileName, "Pad.xml");
    EXPECT_EQ (target.vectorFileName, "Vectors");
    EXPECT_EQ (target.categories[1], "HAL");
    EXPECT_EQ (target.description, "Warm");
    EXPECT_EQ (target.fullPath, "D/P/Pad.xml");
    // A move passes on the same document object, and the count of 1 proves that the source no
    // longer refers to it.
    EXPECT_EQ (target.document.get(), document);
    EXPECT_EQ (target.document.useCount(), 1);
    // Neither a copy nor a move carries these.
    EXPECT_EQ (target.rateTemplate, "0");
    EXPECT_EQ (target.vectorSubPath, "0");
    EXPECT_EQ (target.archive, "");

    EXPECT_FALSE (source.used);
    EXPECT_FALSE (source.fromCache);
    // packaged is the one flag of the source that a move leaves set.
    EXPECT_TRUE (source.packaged);
    EXPECT_TRUE (source.document.isEmpty());
    EXPECT_EQ (source.name, "");
    // Here a move differs from clearSlot, which would have kept the file name.
    EXPECT_EQ (source.fileName, "");
    EXPECT_EQ (source.description, "");
    EXPECT_EQ (source.fullPath, "");
    EXPECT_EQ (source.categories[0], "");
    EXPECT_EQ (source.rateTemplate, "0"); // the emptied slot no longer carries the old list's rate
    EXPECT_EQ (library->slotName (5), "0");
}

TEST (ProgramLibrary, CopyingGivesTheTargetItsOwnDocumentOfTheSameText)
{
    TempFolder data;
    auto library = makeLibrary (data);
    ProgramSlot& source = fillWholeSlot (*library, 5, "Pad");
    // The target starts as a full slot, so the test sees both what the copy replaces and what it
    // leaves standing.
    ProgramSlot& target = fillWholeSlot (*library, 7, "Old");
    target.vectorSubPath = "Kept/";
    target.rateTemplate = "Old$RATEKHZ.xml";

    library->copySlot (5, 7, CopyMode::copy);
    EXPECT_TRUE (target.used);
    EXPECT_EQ (target.name, "Pad");
    EXPECT_EQ (target.fileName, "Pad.xml");
    EXPECT_EQ (target.description, "Warm");
    ASSERT_FALSE (target.document.isEmpty());
    // A different object with the same text: changing one program's document afterwards does not
    // reach the other.
    EXPECT_NE (target.document.get(), source.document.get());
    EXPECT_EQ (target.document->toText(), "<PROGRAM><NAME> x </NAME><GAIN> 3 </GAIN></PROGRAM>");
    EXPECT_EQ (target.rateTemplate, "0");        // cleared, not copied
    EXPECT_EQ (target.vectorSubPath, "Kept/");   // the target's own, as clearing keeps it
    EXPECT_EQ (target.archive, "A/Set.Z2S");

    EXPECT_TRUE (source.used);
    EXPECT_EQ (source.name, "Pad");
    EXPECT_EQ (source.rateTemplate, "List$RATEKHZ.xml");
    EXPECT_EQ (source.document.useCount(), 1);

    // A source without a document gives an empty one.
    ProgramSlot& bare = fillSlot (*library, 9, "Bare");
    // The source has no document at all, yet the target gets one with empty text. After a copy the
    // target's document can therefore be used without a null check, which does not hold for the
    // source.
    library->copySlot (9, 10, CopyMode::copy);
    const ProgramSlot& copied = *library->slotTable().at (10);
    EXPECT_TRUE (bare.document.isEmpty());
    ASSERT_FALSE (copied.document.isEmpty());
    EXPECT_EQ (copied.document->toText(), "");
}

TEST (ProgramLibrary, CopyingOrMovingASlotOntoItselfKeepsItsProgram)
{
    TempFolder data;
    auto library = makeLibrary (data);
    ProgramSlot& slot = fillWholeSlot (*library, 3, "Pad");
    XmlDocument* const document = slot.document.get();
    // Clearing the target before filling it would wipe the source when both are the same slot.
    // Neither mode may touch it, down to the document pointer and the rate template, which a real
    // copy would reset to "0".
    for (const CopyMode mode : {CopyMode::move, CopyMode::copy})
    {
        library->copySlot (3, 3, mode);
        EXPECT_TRUE (slot.used);
        EXPECT_EQ (slot.name, "Pad");
        EXPECT_EQ (slot.fileName, "Pad.xml");
        EXPECT_EQ (slot.rateTemplate, "List$RATEKHZ.xml");
        EXPECT_EQ (slot.document.get(), document);
    }
}

// ---- Searches -------------------------------------------------------------------

struct SearchCase
{
    // Printed when a case fails, since the generated test names carry only the index.
    const char* what;
    // Slot numbers in used have to stay below this, because filling a higher one would enlarge the
    // table and fail the size check at the end.
    uint32_t tableSize;
    std::vector<uint32_t> used;
    int32_t start;
    int32_t step;
    std::vector<const char*> filters; // empty: none
    int32_t expected;
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the
// parameter as its description instead of raw bytes.
void PrintTo (const SearchCase& c, std::ostream* out)
{
    *out << c.what;
}

class NextUsedSlot : public ::testing::TestWithParam<SearchCase>
{
};

TEST_P (NextUsedSlot, FindsTheNextMatchingSlot)
{
    const SearchCase& c = GetParam();
    TempFolder data;
    auto library = makeLibrary (data);
    library->slotTable().ensureSize (c.tableSize);
    for (const uint32_t slot : c.used)
    {
        ProgramSlot& record = fillSlot (*library, slot, "P");
        // The categories follow from the slot number, so a case only lists slots. Slot 8, for
        // example, is REV and PLT, slot 5 is DLY and HAL.
        record.categories[0] = slot % 2 == 0 ? "REV" : "DLY";
        record.categories[1] = slot < 6 ? "HAL" : "PLT";
    }
    std::vector<Text> filters;
    // The filters are passed as typed in the case, some with blanks or in lower case, because the
    // search itself has to normalise them.
    for (const char* filter : c.filters)
        filters.emplace_back (filter);
    // Without filters the walk wraps: from 9 with 2, 5 and 8 used it finds 2. With filters it
    // stops at the end: from 6 for REV with 2, 4, 5 and 9 used it gives 0. Downwards it turns at
    // the bottom: from 2 it passes 1 and 0, then goes up past 3 (DLY) to 8. The result 0 can mean
    // slot 0 or no match, so a caller has to check that slot.
    EXPECT_EQ (library->nextUsedSlot (c.start, c.step, filters.empty() ? nullptr : filters.data(), static_cast<int32_t> (filters.size())),
               c.expected);
    // Even a start beyond the table, such as 40 of 10, must not create slots.
    EXPECT_EQ (library->slotTable().size(), c.tableSize);
}

// Even used slots are REV, odd ones DLY; slots below 6 are HAL, others PLT.
INSTANTIATE_TEST_SUITE_P (
    Cases, NextUsedSlot,
    ::testing::Values (SearchCase {"one past the last used slot wraps to the first used", 10, {2, 5, 8}, 9, 1, {}, 2},
                       SearchCase {"a start beyond the table starts at 0", 10, {2, 5, 8}, 40, 1, {}, 2},
                       SearchCase {"the start slot itself counts", 10, {2, 5, 8}, 5, 1, {}, 5},
                       SearchCase {"a negative start begins at the last slot", 10, {2, 5, 9}, -1, 1, {}, 9},
                       SearchCase {"filtered: the next matching slot", 10, {2, 4, 5, 8}, 3, 1, {"REV"}, 4},
                       SearchCase {"filtered: the last match", 10, {2, 4, 5, 8}, 6, 1, {"REV"}, 8},
                       SearchCase {"filtered: off the end gives 0", 10, {2, 4, 5, 9}, 6, 1, {"rev "}, 0},
                       SearchCase {"filtered on two levels, trimmed and upper-cased", 10, {2, 4, 5, 8}, 0, 1, {" rev", "plt "}, 8},
                       SearchCase {"a first filter of \"0\" filters nothing", 10, {3}, 0, 1, {"0", "HAL"}, 3},
                       SearchCase {"filtered downwards below 0 goes on upwards", 10, {3, 8}, 2, -1, {"REV"}, 8},
                       SearchCase {"down from 5 with 0-9 empty finds 10", 12, {10}, 5, -1, {}, 10},
                       SearchCase {"down finds the used slot below", 12, {1, 10}, 5, -1, {}, 1},
                       SearchCase {"no used slot gives 0", 5, {}, 3, 1, {}, 0},
                       SearchCase {"no used slot downwards gives 0", 5, {}, 3, -1, {}, 0},
                       SearchCase {"an empty table gives 0", 0, {}, 0, 1, {}, 0},
                       SearchCase {"step 0 walks up and ends", 6, {}, 2, 0, {}, 0},
                       SearchCase {"step 0 walks up", 6, {4}, 2, 0, {}, 4},
                       SearchCase {"step 7 walks up one by one", 10, {3, 8}, 1, 7, {}, 3}),
    [] (const ::testing::TestParamInfo<SearchCase>& info) { return "case" + std::to_string (info.index); });

TEST (ProgramLibrary, NextFreeSlotWrapsOnceAndMakesASlotBeyondTheTable)
{
    TempFolder data;
    auto library = makeLibrary (data);
    for (uint32_t slot = 0; slot < 3; ++slot)
        fillSlot (*library, slot, "P");
    // With slots 0 to 2 used, a start inside the table searches it once round and gives -1; it
    // does not add a slot.
    EXPECT_EQ (library->nextFreeSlot (1), -1); // all used
    // A start just past the end is different: slot 3 is made and returned, and the table grows to
    // 4.
    EXPECT_EQ (library->nextFreeSlot (3), 3);
    EXPECT_EQ (library->slotTable().size(), 4u);

    library->clearSlot (0);
    // Slots 0 and 3 are free now. The walk goes upwards from 1, so it meets 3 before it would wrap
    // to 0.
    EXPECT_EQ (library->nextFreeSlot (1), 3);
    fillSlot (*library, 3, "P");
    EXPECT_EQ (library->nextFreeSlot (1), 0); // wrapped
    EXPECT_EQ (library->nextFreeSlot (0), 0);
    // Slots 4 to 8 are made along with 9, which takes the size to 10.
    EXPECT_EQ (library->nextFreeSlot (9), 9);
    EXPECT_EQ (library->slotTable().size(), 10u);
}

TEST (ProgramLibrary, FindSlotByNameGivesTheLowestUsedSlotOfExactlyThatName)
{
    TempFolder data;
    auto library = makeLibrary (data);
    // Unused but with the right name and a lower number than the others, so it would win if the
    // flag were ignored.
    fillSlot (*library, 1, "Pad").used = false;
    fillSlot (*library, 4, "Pad");
    fillSlot (*library, 2, "Pad");
    // A used slot may really be called "0", yet a search for that text gives -1, because "0" is
    // also the answer for a slot without a program.
    fillSlot (*library, 3, "0");
    EXPECT_EQ (library->findSlotByName ("Pad"), 2);
    EXPECT_EQ (library->findSlotByName ("pad"), -1);
    EXPECT_EQ (library->findSlotByName ("Pad "), -1);
    EXPECT_EQ (library->findSlotByName ("0"), -1);
    EXPECT_EQ (library->findSlotByName ("Hall"), -1);
}

// ---- Storage and its bound --------------------------------------------------------

TEST (SlotStorage, GrowsInStepsOfFourAndStopsAtTenThousandSlots)
{
    TempFolder data;
    auto library = makeLibrary (data);
    SlotArray& slots = library->slotTable();
    // Reading slot 0 makes the first slot, and storage for four comes with it. Size 4 still fits;
    // slot 4 is the fifth and takes the capacity to 8.
    EXPECT_EQ (library->slotName (0), "0");
    EXPECT_EQ (slots.size(), 1u);
    EXPECT_EQ (slots.capacity(), 4);
    slots.ensureSize (4);
    EXPECT_EQ (slots.capacity(), 4);
    EXPECT_EQ (library->slotName (4), "0");
    EXPECT_EQ (slots.capacity(), 8);

    fillSlot (*library, 9999, "Last");
    EXPECT_EQ (slots.size(), 10000u);
    EXPECT_EQ (library->slotName (9999), "Last");

    // One slot beyond the bound plays a response tried from the panel: it
    // is no location (no size, no free slot, no walk sees it).
    fillSlot (*library, FileSystemManager::auditionSlot, "Tried");
    EXPECT_EQ (library->slotName (FileSystemManager::auditionSlot), "Tried");
    EXPECT_EQ (slots.size(), 10000u);
    EXPECT_EQ (library->nextFreeSlot (FileSystemManager::auditionSlot), -1);
    EXPECT_EQ (library->findSlotByName ("Tried"), -1);

    // For the largest 32-bit number, slot + 1 wraps to 0, so a bound check on the size needed
    // would let it through. The calls below must neither enlarge the table nor fail.
    for (const uint32_t beyond : {10002u, 4294967295u})
    {
        EXPECT_EQ (slots.at (beyond), nullptr);
        EXPECT_EQ (library->slotName (beyond), "0");
        EXPECT_EQ (library->slotCategory (beyond, 0), "0");
        EXPECT_EQ (library->slotBareFileName (beyond), "");
        EXPECT_FALSE (library->slotInArchive (beyond));
        EXPECT_FALSE (library->slotInfo (beyond).used);
        EXPECT_EQ (library->slotInfo (beyond).vectorFileName, "0");
        library->setSlotName (beyond, "X");
        library->clearSlot (beyond);
        // A move to an impossible slot must not empty its source, and the reverse move must not
        // clear its target. Slot 9999 still being called Last at the end proves both.
        library->copySlot (9999, beyond, CopyMode::move);
        library->copySlot (beyond, 9999, CopyMode::move);
        EXPECT_EQ (library->nextFreeSlot (beyond), -1);
        EXPECT_FALSE (library->readCacheEntry (beyond, "Pad.xml"));
    }
    EXPECT_EQ (slots.size(), 10000u);
    EXPECT_EQ (library->slotName (9999), "Last");

    // A full table has no free slot.
    for (uint32_t slot = 0; slot < 9999; ++slot)
        slots.at (slot)->used = true;
    EXPECT_EQ (library->nextFreeSlot (5000), -1);
}

TEST (ProgramLibrary, NewSlotsCarryTheAbsentValues)
{
    TempFolder data;
    auto library = makeLibrary (data);
    // The table is empty at first, so at makes slot 0 here and the checks see a record that
    // nothing else has written to. The two vector texts and the rate template start as "0", the
    // other texts as empty.
    const ProgramSlot& slot = *library->slotTable().at (0);
    EXPECT_FALSE (slot.used);
    EXPECT_EQ (slot.vectorFileName, "0");
    EXPECT_EQ (slot.vectorSubPath, "0");
    EXPECT_EQ (slot.rateTemplate, "0");
    EXPECT_EQ (slot.fileName, "");
    EXPECT_EQ (slot.archive, "");
    EXPECT_TRUE (slot.document.isEmpty());
}

// ---- Construction -------------------------------------------------------------------

TEST (ProgramLibrary, CachingMakesOneCacheFolderLevelAndIsOffWithASharedStore)
{
    namespace fs = std::filesystem;
    TempFolder data;
    auto caching = makeLibrary (data, {.caching = true});
    EXPECT_TRUE (caching->isCachingEnabled());
    EXPECT_FALSE (caching->sharesStore());
    EXPECT_TRUE (fs::is_directory (data.file ("cache")));
    EXPECT_EQ (caching->cacheFolderPath(), (data.withSlash() + "cache/").c_str());
    ASSERT_FALSE (caching->fileStore().isEmpty());
    EXPECT_EQ (caching->fileStore()->folder(), data.withSlash().c_str());

    LibrarySettings deep;
    // The parent folder does not exist, and only one folder level is made, so the cache folder
    // cannot be created. Caching stays enabled all the same, so the flag is no proof that the
    // folder is there.
    deep.dataFolder = Text ((data.withSlash() + "missing/").c_str());
    deep.cacheSubFolder = "cache/";
    deep.cachingWanted = true;
    FileSystemManager underMissingFolder (makeCounted<MemoryPool>(), deep, CountedRef<FileStore>());
    EXPECT_TRUE (underMissingFolder.isCachingEnabled()); // enabled, though the folder could not be made
    EXPECT_FALSE (fs::exists (data.file ("missing")));

    CountedRef<FileStore> store = makeCounted<FileStore> (makeCounted<MemoryPool>());
    // Caching is asked for, but the shared store takes precedence and switches it off. The library
    // uses the very store it was given, not a copy.
    auto sharing = makeLibrary (data, {.caching = true, .sharedStore = store});
    EXPECT_TRUE (sharing->sharesStore());
    EXPECT_FALSE (sharing->isCachingEnabled());
    EXPECT_EQ (sharing->fileStore().get(), store.get());
}

TEST (ProgramLibraryDeathTest, TakingTheLibraryLockTwiceOnOneThreadStopsWithAMessage)
{
    // Where nested takes are not checked, the statement below would not end with the expected
    // message, so the test is skipped.
    if (! LibraryLock::checksNesting())
        GTEST_SKIP() << "nested takes are checked in debug and sanitizer builds";
    TempFolder data;
    auto library = makeLibrary (data);
    // GoogleTest runs the statement in a child process, so the lock taken there does not stay held
    // here. slotName takes the library lock itself, so code that already holds the lock must not
    // call it and has to read the slot table directly, as the scan tests do.
    EXPECT_DEATH (
        {
            LibraryLock::Scoped hold (library->lock());
            library->slotName (0);
        },
        "libraryLock taken again");
}

} // namespace file_system_manager_test
