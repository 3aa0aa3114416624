// Library ids: locations, categories and the filter level, the browse
// tree, the combination table, the console and the folder list.
#include "tests/core/properties/PropertyTestSupport.h"

#include <gtest/gtest.h>

namespace library_properties_test
{

using namespace property_testing;

// Locations 3 and 5 in use, with categories REV/HAL and REV/PLT.
void fillTwoLocations (ProcessingCore& core)
{
    FileSystemManager& library = *core.library();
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
    core.setText (Id::topCategory, Text (" rev "), &threeTop);
    core.setText (Id::topCategory, Text ("hall"), &threeSub);
    core.setText (Id::topCategory, Text ("REV"), &fiveTop);
    core.setText (Id::topCategory, Text ("PLT"), &fiveSub);
}

TEST (LibraryProperties, LocationsAnswerTheirFieldsAndEmptyOnesTheAbsentMarker)
{
    PropertyCore core;
    fillTwoLocations (*core);
    PropertyArgs empty {4, 0};
    EXPECT_EQ (core->getText (Id::locationName, &empty), "0");
    core->setText (Id::locationName, Text ("Ghost"), &empty); // only a location in use takes a name
    EXPECT_EQ (core->getText (Id::locationName, &empty), "0");
    PropertyArgs three {3, 1};
    EXPECT_EQ (core->getText (Id::locationName, &three), "Hall");
    EXPECT_EQ (core->getText (Id::locationCategory, &three), "HAL"); // trimmed, upper case, three characters
    core->setText (Id::locationDescription, Text ("Warm"), &three);
    EXPECT_EQ (core->getText (Id::locationDescription, &three), "Warm");

    PropertyArgs fromThree {3, 1};
    EXPECT_EQ (core->getInt (Id::nextLocation, &fromThree), 5);
    PropertyArgs fromFive {5, 1};
    EXPECT_EQ (core->getInt (Id::nextLocation, &fromFive), 3); // wraps
    PropertyArgs downFromFive {5, -1};
    EXPECT_EQ (core->getInt (Id::nextLocation, &downFromFive), 3);
}

TEST (LibraryProperties, TheFilterLevelStaysWithinItsLevelsAndStepsBackFromAnEmptyOne)
{
    PropertyCore core;
    fillTwoLocations (*core);
    FileSystemManager& library = *core->library();
    EXPECT_EQ (core->getInt (Id::topCategoryCount, nullptr), 1);
    PropertyArgs first {0, 0};
    EXPECT_EQ (core->getText (Id::topCategory, &first), "REV");

    library.setCategoryLevel (1);
    PropertyArgs down {-5, 0};
    EXPECT_EQ (core->getInt (Id::moveFilterLevel, &down), 1); // level 0 holds REV
    EXPECT_EQ (library.categoryLevelNow(), 0);

    PropertyArgs pick {0, 0};
    core->setText (Id::categoryFilter, Text ("REV"), &pick);
    PropertyArgs up {1, 0};
    EXPECT_EQ (core->getInt (Id::moveFilterLevel, &up), 2); // HAL and PLT
    EXPECT_EQ (library.categoryLevelNow(), 1);
    EXPECT_EQ (core->getInt (Id::moveFilterLevel, &up), 0); // level 2 has none
    EXPECT_EQ (library.categoryLevelNow(), 1);
}

TEST (LibraryProperties, BrowseTreeAndDictionaryWord)
{
    PropertyCore core;
    fillTwoLocations (*core);
    EXPECT_EQ (core->getText (Id::categoryListWord, nullptr), "LST"); // no dictionary
    core->doCommand (Id::buildBrowseTree, nullptr);
    EXPECT_EQ (core->getInt (Id::browseChildCount, nullptr), 1);
    PropertyArgs top {0, 0};
    core->setInt (Id::browsePathEntry, 0, &top);
    EXPECT_EQ (core->getText (Id::browseNodeName, nullptr), "REV");
    EXPECT_FALSE (core->getBool (Id::browseNodeIsLeaf, nullptr));
}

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

TEST (LibraryProperties, CombinationTableConsoleAndPatchList)
{
    PropertyCore core;
    EXPECT_FALSE (core->getBool (Id::combinationsInUse, nullptr));
    PropertyArgs groupZero {1, 0};
    core->setInt (Id::combinationItem, 0, &groupZero);
    EXPECT_TRUE (core->getBool (Id::combinationsInUse, nullptr));

    core->console()->push (Text ("loaded"));
    EXPECT_EQ (core->getShort (Id::consoleLine, nullptr), 1);
    PropertyArgs line {0, 0};
    EXPECT_EQ (core->getText (Id::consoleLine, &line), "loaded");
    core->doCommand (Id::clearConsole, nullptr);
    EXPECT_EQ (core->getText (Id::consoleLine, &line), "");
    EXPECT_EQ (core->getText (Id::patchList, nullptr), "");
}

TEST (LibraryProperties, TheFolderListHoldsMatchingFilesAndNothingForAMissingFolder)
{
    PropertyCore core;
    core.folder.write ("lists/a.xml", "<A/>");
    core.folder.write ("lists/b.txt", "b");
    core.folder.write ("lists/sub/c.xml", "<C/>");
    core->setText (Id::folderListFolder, Text ((core.folder.path() + "lists/").c_str()), nullptr);
    core->setText (Id::folderListPattern, Text ("*.xml"), nullptr);
    core->doCommand (Id::folderList, nullptr);
    EXPECT_EQ (core->getInt (Id::folderList, nullptr), 1);
    PropertyArgs first {0, 0};
    EXPECT_EQ (core->getText (Id::folderList, &first), "a.xml");

    core->setText (Id::folderListFolder, Text ((core.folder.path() + "missing/").c_str()), nullptr);
    core->doCommand (Id::folderList, nullptr);
    EXPECT_EQ (core->getInt (Id::folderList, nullptr), 0);
    EXPECT_EQ (core->getText (Id::folderList, &first), "");
}

} // namespace library_properties_test
