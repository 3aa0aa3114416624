// Library ids: locations, categories and the filter level, the browse
// tree, the combination table, the console and the folder list.
#include "tests/core/properties/PropertyTestSupport.h"
#include "tests/support/LocationSearchContract.h"

#include <gtest/gtest.h>

namespace library_properties_test
{

using namespace property_testing;

// Locations 3 and 5 in use, with categories REV/HAL and REV/PLT.
void fillTwoLocations (ProcessingCore& core)
{
    FileSystemManager& library = *core.library();
    // The program text comes first because it puts the location in use; a name set on an empty
    // location is dropped.
    for (uint32_t location : {3u, 5u})
        library.storeProgramText (location, Text ("<PROGRAM></PROGRAM>"));
    PropertyArgs three {3, 0};
    PropertyArgs five {5, 0};
    core.setText (Id::locationName, Text ("Hall"), &three);
    core.setText (Id::locationName, Text ("Plate"), &five);
    PropertyArgs threeTop {3, 0};
    PropertyArgs threeSub {3, 1};
    PropertyArgs fiveTop {5, 0};
    PropertyArgs fiveSub {5, 1};
    // The second argument is the category level, 0 for the top and 1 for the one below. The
    // spaces, lower case and extra letter are deliberate: " rev " must become REV to share one top
    // category with location 5, and "hall" must become HAL.
    core.setText (Id::topCategory, Text (" rev "), &threeTop);
    core.setText (Id::topCategory, Text ("hall"), &threeSub);
    core.setText (Id::topCategory, Text ("REV"), &fiveTop);
    core.setText (Id::topCategory, Text ("PLT"), &fiveSub);
}

// An unused location answers "0" for its name, and a set must not bring it into use: the name is
// still "0" after "Ghost" was written.
TEST (LibraryProperties, LocationsAnswerTheirFieldsAndEmptyOnesTheAbsentMarker)
{
    PropertyCore core;
    fillTwoLocations (*core);
    PropertyArgs empty {4, 0};
    EXPECT_EQ (core->getText (Id::locationName, &empty), "0");
    core->setText (Id::locationName, Text ("Ghost"), &empty); // only a location in use takes a name
    EXPECT_EQ (core->getText (Id::locationName, &empty), "0");
    // The second number asks the category for level 1, which is HAL under REV. The name is read
    // with the same arguments.
    PropertyArgs three {3, 1};
    EXPECT_EQ (core->getText (Id::locationName, &three), "Hall");
    EXPECT_EQ (core->getText (Id::locationCategory, &three), "HAL"); // trimmed, upper case, three characters
    core->setText (Id::locationDescription, Text ("Warm"), &three);
    EXPECT_EQ (core->getText (Id::locationDescription, &three), "Warm");

}

// The same table runs against the display's fake rack.
TEST (LibraryProperties, TheListSearchesKeepTheSharedContract)
{
    for (const location_search_contract::Table& table : location_search_contract::tables())
    {
        SCOPED_TRACE (table.name);
        // Each table gets a new core, so locations and filters from one table cannot change the
        // answers of the next.
        PropertyCore core;
        FileSystemManager& library = *core->library();
        for (const auto& location : table.locations)
        {
            // The text has to be stored before the categories, as it puts the location in use.
            library.storeProgramText (static_cast<uint32_t> (location.number), Text ("<PROGRAM></PROGRAM>"));
            PropertyArgs top {location.number, 0};
            PropertyArgs sub {location.number, 1};
            core->setText (Id::topCategory, Text (location.top.c_str()), &top);
            core->setText (Id::topCategory, Text (location.sub.c_str()), &sub);
        }
        // The position in the filter list is the category level. The filters are set after all
        // locations are filled and before the first case is asked.
        for (size_t level = 0; level < table.filter.size(); ++level)
        {
            PropertyArgs args {static_cast<int32_t> (level), 0};
            core->setText (Id::categoryFilter, Text (table.filter[level].c_str()), &args);
        }
        for (const location_search_contract::Case& c : table.cases)
        {
            PropertyArgs args {c.first, c.second};
            // The case names its own property id, so one loop covers the different searches; the
            // message carries both arguments and the reason to tell failing rows apart.
            EXPECT_EQ (core->getInt (c.id, &args), c.expected) << c.id << " (" << c.first << ", " << c.second << "): " << c.why;
        }
    }
}

// A move returns the number of categories on the level it tried. A level with none is not entered:
// the call returns 0 and the level stays where it was.
TEST (LibraryProperties, TheFilterLevelStaysWithinItsLevelsAndStepsBackFromAnEmptyOne)
{
    PropertyCore core;
    fillTwoLocations (*core);
    FileSystemManager& library = *core->library();
    // Locations 3 and 5 are both under REV, and the duplicate is counted once.
    EXPECT_EQ (core->getInt (Id::topCategoryCount, nullptr), 1);
    PropertyArgs first {0, 0};
    EXPECT_EQ (core->getText (Id::topCategory, &first), "REV");

    library.setCategoryLevel (1);
    // From level 1 a move by -5 would reach -4; it stops at level 0.
    PropertyArgs down {-5, 0};
    EXPECT_EQ (core->getInt (Id::moveFilterLevel, &down), 1); // level 0 holds REV
    EXPECT_EQ (library.categoryLevelNow(), 0);

    PropertyArgs pick {0, 0};
    // The filter on level 0 decides what level 1 offers: under REV these are HAL and PLT, hence
    // the 2 below.
    core->setText (Id::categoryFilter, Text ("REV"), &pick);
    PropertyArgs up {1, 0};
    EXPECT_EQ (core->getInt (Id::moveFilterLevel, &up), 2); // HAL and PLT
    EXPECT_EQ (library.categoryLevelNow(), 1);
    EXPECT_EQ (core->getInt (Id::moveFilterLevel, &up), 0); // level 2 has none
    EXPECT_EQ (library.categoryLevelNow(), 1);
}

// Walks the tree one step down. With no path entry chosen the children are the top categories, and
// REV is not a leaf because HAL and PLT lie under it.
TEST (LibraryProperties, BrowseTreeAndDictionaryWord)
{
    PropertyCore core;
    fillTwoLocations (*core);
    EXPECT_EQ (core->getText (Id::categoryListWord, nullptr), "LST"); // no dictionary
    // The tree is built by this command from the categories stored above, so it has to run before
    // the child count and the names are read.
    core->doCommand (Id::buildBrowseTree, nullptr);
    EXPECT_EQ (core->getInt (Id::browseChildCount, nullptr), 1);
    PropertyArgs top {0, 0};
    // The argument is the depth in the path and the value is the child chosen there, so this picks
    // the first child at the top.
    core->setInt (Id::browsePathEntry, 0, &top);
    EXPECT_EQ (core->getText (Id::browseNodeName, nullptr), "REV");
    EXPECT_FALSE (core->getBool (Id::browseNodeIsLeaf, nullptr));
}

// The two texts differ in effect: a new description leaves the program unmodified, a new name
// marks it modified. The description is set first, since the flag would otherwise be up already.
TEST (LibraryProperties, ProgramTextsAndTheModifiedFlag)
{
    PropertyCore core;
    core.finishBoot();
    EXPECT_FALSE (core->getBool (Id::programModified, nullptr));
    core->setText (Id::programDescription, Text ("Bright"), nullptr);
    EXPECT_FALSE (core->getBool (Id::programModified, nullptr));
    core->setText (Id::programName, Text ("Room 2"), nullptr);
    EXPECT_TRUE (core->getBool (Id::programModified, nullptr));
    EXPECT_EQ (core->getText (Id::programName, nullptr), "Room 2");
}

// Runs without finishing the boot, so these ids must answer before it.
TEST (LibraryProperties, CombinationTableConsoleAndPatchList)
{
    PropertyCore core;
    EXPECT_FALSE (core->getBool (Id::combinationsInUse, nullptr));
    // The arguments are the weight and the group: item 0 gets weight 1 in group 0. One stored item
    // is enough to put the table in use.
    PropertyArgs groupZero {1, 0};
    core->setInt (Id::combinationItem, 0, &groupZero);
    EXPECT_TRUE (core->getBool (Id::combinationsInUse, nullptr));

    core->console()->push (Text ("loaded"));
    // The same id has two readings: as a number without arguments it gives the count of lines, as
    // a text with an index it gives one line.
    EXPECT_EQ (core->getShort (Id::consoleLine, nullptr), 1);
    PropertyArgs line {0, 0};
    EXPECT_EQ (core->getText (Id::consoleLine, &line), "loaded");
    core->doCommand (Id::clearConsole, nullptr);
    EXPECT_EQ (core->getText (Id::consoleLine, &line), "");
    EXPECT_EQ (core->getText (Id::patchList, nullptr), "");
}

// Folder and pattern are set first, then the command scans, and the results are read through the
// same id: the count as a number, a name as a text.
TEST (LibraryProperties, TheFolderListHoldsMatchingFilesAndNothingForAMissingFolder)
{
    PropertyCore core;
    core.folder.write ("lists/a.xml", "<A/>");
    core.folder.write ("lists/b.txt", "b");
    // This file matches the pattern but lies one folder deeper. The count of 1 below shows that
    // the scan does not go into subfolders.
    core.folder.write ("lists/sub/c.xml", "<C/>");
    core->setText (Id::folderListFolder, Text ((core.folder.path() + "lists/").c_str()), nullptr);
    core->setText (Id::folderListPattern, Text ("*.xml"), nullptr);
    core->doCommand (Id::folderList, nullptr);
    EXPECT_EQ (core->getInt (Id::folderList, nullptr), 1);
    PropertyArgs first {0, 0};
    EXPECT_EQ (core->getText (Id::folderList, &first), "a.xml");
    EXPECT_EQ (PropertyAccess::state (*core).listLeftOut, 0);

    // UTF-8 names on disk come as Latin-1; one Latin-1 cannot hold is left out and counted.
    core.folder.write ("lists/Hall\xC3\xA9.xml", "<H/>");
    core.folder.write ("lists/\xCE\x97\xCF\x87\xCF\x8E.xml", "<G/>");
    // The command runs again to take in the two new files. Three files now match, but one name is
    // left out, so the count is 2.
    core->doCommand (Id::folderList, nullptr);
    ASSERT_EQ (core->getInt (Id::folderList, nullptr), 2);
    PropertyArgs second {1, 0};
    // The two bytes C3 A9 on disk become the single byte E9 in the list.
    EXPECT_EQ (core->getText (Id::folderList, &second), "Hall\xE9.xml");
    EXPECT_EQ (PropertyAccess::state (*core).listLeftOut, 1);

    // A scan of a missing folder must replace the earlier list with an empty one. Index 0, which
    // held a.xml before, now answers an empty text.
    core->setText (Id::folderListFolder, Text ((core.folder.path() + "missing/").c_str()), nullptr);
    core->doCommand (Id::folderList, nullptr);
    EXPECT_EQ (core->getInt (Id::folderList, nullptr), 0);
    EXPECT_EQ (core->getText (Id::folderList, &first), "");
}

// A core with a library: INIT at location 0, a plain program at 5 and a
// packaged one (program and vector packages) at 6; the boot finished.
struct LibraryCore
{
    core_testing::Loader loader;

    // The keys are passed on to the loader, so that a test can run with its own setup values.
    explicit LibraryCore (const std::string& keys = "") : loader (keys)
    {
        using core_testing::kernelSlot;
        using core_testing::packageBytes;
        using core_testing::program;
        loader.writeProgram ("PLAIN.xml", program ("Plain", kernelSlot (1)));
        loader.place (5, "PLAIN");
        // The package holds its program under an upper case entry name, while the location below
        // names it by its stem, without an extension.
        loader.writeProgram ("LEAD.z2p", packageBytes ({{"LEAD.XML", program ("Lead", kernelSlot (1, "w.wav"))}}));
        // The kernel's wave lies in a second package with the same stem, in the vectors folder.
        // The slot asks for w.wav and the entry is W.WAV.
        loader.folder.write ("vectors/LEAD.z2v", packageBytes ({{"W.WAV", core_testing::waveBytes (32)}}));
        loader.place (6, "LEAD");
        // The not-started flag is lowered by hand and no boot step is run; guarded ids such as
        // packagedProgram would otherwise stay neutral.
        PropertyAccess::notStartedFlag (core()).set (0);
    }
    ProcessingCore& core() const { return *loader.core; }
    // Counts the loads started so far by their line in the log. The total includes earlier loads,
    // so a test compares the counts before and after a step.
    size_t loads() const
    {
        size_t count = 0;
        for (const std::string& line : loader.log())
            count += line.find ("ldpsm starts") != std::string::npos ? 1 : 0;
        return count;
    }
};

// selectLocation loads the program; setting currentLocation merely changes the number. The
// packaged answer follows that number, not the program in memory: with Lead still loaded, location
// 5 answers false.
TEST (LibraryProperties, SelectingALocationLoadsItAndSettingTheCurrentOneLoadsNothing)
{
    LibraryCore f;
    ProcessingCore& core = f.core();
    core.setInt (Id::selectLocation, 5, nullptr);
    EXPECT_EQ (f.loader.programName(), "Plain");
    EXPECT_EQ (core.getInt (Id::currentLocation, nullptr), 5);
    EXPECT_FALSE (core.getBool (Id::packagedProgram, nullptr));

    core.setInt (Id::selectLocation, 6, nullptr);
    EXPECT_EQ (f.loader.programName(), "Lead");
    EXPECT_TRUE (core.getBool (Id::packagedProgram, nullptr));

    // The count is taken after both selections, so an equal count below means that setting the
    // number started no load.
    const size_t loads = f.loads();
    core.setInt (Id::currentLocation, 5, nullptr);
    EXPECT_EQ (core.getInt (Id::currentLocation, nullptr), 5);
    EXPECT_FALSE (core.getBool (Id::packagedProgram, nullptr)); // location 5's program
    EXPECT_EQ (f.loader.programName(), "Lead");
    EXPECT_EQ (f.loads(), loads);

    // Outside the library: the location is kept, location 0 is played and nothing is packaged.
    core.setInt (Id::selectLocation, 1000000000, nullptr);
    EXPECT_EQ (core.getInt (Id::currentLocation, nullptr), 1000000000);
    EXPECT_TRUE (core.hasFallenBack());
    EXPECT_FALSE (core.getBool (Id::packagedProgram, nullptr));
    // A negative number is outside the library too and must answer false without being used as an
    // index.
    core.setInt (Id::currentLocation, -3, nullptr);
    EXPECT_FALSE (core.getBool (Id::packagedProgram, nullptr));

    // Guarded: neutral before the boot.
    core.setInt (Id::currentLocation, 6, nullptr);
    // Location 6 is packaged and would answer true, so the false below comes from the raised
    // not-started flag.
    PropertyAccess::notStartedFlag (core).set (1);
    EXPECT_FALSE (core.getBool (Id::packagedProgram, nullptr));
}

// Location 5 is asked for through selectLocation and the current number is then moved to 3. With
// the key on, the answer is still 5, since setting the number is no request to load; with it off,
// the answer is the current 3.
TEST (LibraryProperties, OptimisticLoadFeedbackReportsTheLocationAskedForLast)
{
    for (const bool optimistic : {false, true})
    {
        SCOPED_TRACE (optimistic);
        LibraryCore f (core_testing::key ("OPTIMISTICLOADFEEDBACK", optimistic ? "1" : "0"));
        f.core().setInt (Id::selectLocation, 5, nullptr);
        f.core().setInt (Id::currentLocation, 3, nullptr);
        EXPECT_EQ (f.core().getInt (Id::currentLocation, nullptr), optimistic ? 5 : 3);
    }
}

// A failed boot limits the core to location 0. The request for 5 ends with the current location at
// 0, the Init program loaded and the load counted as a success.
TEST (LibraryProperties, AfterAnAbortedBootSelectingAnyLocationLoadsLocationZero)
{
    LibraryCore f;
    ProcessingCore& core = f.core();
    int32_t step = 0;
    Text status;
    bool first = false;
    bool late = false;
    EXPECT_FALSE (core.bootStep (true, step, status, first, late)); // the folder has no setup list
    ASSERT_TRUE (core.hasBootFailed());
    // Both locations are filled after the failed step. Location 5 therefore has a program to load,
    // and ending at 0 is due to the failed boot, not to an empty location.
    f.loader.place (0, "INIT");
    f.loader.place (5, "PLAIN");
    core.setInt (Id::selectLocation, 5, nullptr);
    EXPECT_EQ (core.getInt (Id::currentLocation, nullptr), 0);
    EXPECT_EQ (f.loader.programName(), "Init");
    EXPECT_TRUE (core.lastLoadSucceeded());
}

// A location number is the sum of one weight from each group. The four items give 10 + 1 = 11, 12,
// 21 and 22, so location 12 stands for items 1 and 4.
TEST (LibraryProperties, TheCombinationTestAsksWhetherAnItemIsChosenInTheCurrentLocation)
{
    PropertyCore core;
    // Items 1 and 2 (weights 10 and 20) in group 0, items 3 and 4 (weights 1 and 2) in group 1.
    const int32_t weights[] = {10, 20, 1, 2};
    for (int32_t item = 0; item < 4; ++item)
    {
        // The division puts items 0 and 1 in group 0 and items 2 and 3 in group 1.
        PropertyArgs weightAndGroup {weights[item], item / 2};
        core->setInt (Id::combinationItem, item, &weightAndGroup);
    }
    // The sums are worked out by this command, after all items are stored and before a location is
    // tested.
    core->doCommand (Id::buildCombinations, nullptr);
    core->setInt (Id::currentLocation, 12, nullptr); // items 1 and 4
    struct Case
    {
        int32_t first; // item first + 1
        bool chosen;
    };
    // The last four rows name no stored item. For 2147483647 the item number, one higher, does not
    // fit in 32 bits, and the answer must still be false.
    const Case cases[] = {{0, true}, {1, false}, {2, false}, {3, true}, {4, false}, {-1, false}, {-5, false},
                          {2147483647, false}};
    for (const Case& row : cases)
    {
        PropertyArgs item {row.first, 0};
        EXPECT_EQ (core->getBool (Id::combinationTest, &item), row.chosen) << row.first;
    }
    // No pair of weights adds up to 13, so even item 1, chosen a moment ago, answers false.
    core->setInt (Id::currentLocation, 13, nullptr); // no combination
    PropertyArgs itemOne {0, 0};
    EXPECT_FALSE (core->getBool (Id::combinationTest, &itemOne));
}

} // namespace library_properties_test
