/*
 * Checks three views of the slots' categories: the sorted category lists, the browse tree walked
 * by a path of child indexes, and the tree text in XML. Tests fill slots directly through place,
 * then either ask for a list or text at once or call buildBrowseTree and, where order matters,
 * sortBrowseTree. The browse path is state inside the library: reach sets it and the node queries
 * answer for wherever it points. The tree and the text treat empty category levels differently,
 * and tests for both pin that down.
 */
#include "library/slots/FileSystemManager.h"
#include "tests/library/slots/LibraryTestSupport.h"

#include "tests/support/TextPrinting.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>


namespace browse_tree_test
{

using library_testing::fillSlot;
using library_testing::makeLibrary;
using testing_support::TempFolder;

// A used slot with its three category levels (already normalised, as the
// library stores them).
void place (FileSystemManager& library, uint32_t slot, const char* name, const char* category,
            const char* sub1 = "", const char* sub2 = "")
{
    // The categories go straight into the record and are not normalised on the way, so a test that
    // passes "rev" really stores lower case.
    ProgramSlot& record = fillSlot (library, slot, name);
    record.categories[0] = category;
    record.categories[1] = sub1;
    record.categories[2] = sub2;
}

// Turns the library's array into standard strings, so a whole list can be compared with one
// expectation and order and length are checked together.
std::vector<std::string> texts (const CountedArray<Text>& list)
{
    std::vector<std::string> out;
    for (const Text& text : list)
        out.push_back (text.toStdString());
    return out;
}

// The words are elements whose tag is the category and whose text is its label, as in "<REV>
// Reverb </REV>". The file goes into the test's own temporary folder.
CountedRef<XmlDictionary> writeDictionary (const TempFolder& folder, const std::string& words)
{
    folder.writeFile ("dictionary.xml", "<DICTIONARY><CATEGORY>" + words + "</CATEGORY></DICTIONARY>");
    return XmlDictionary::create (Text (folder.file ("dictionary.xml").c_str()));
}

// Name and label of the node at the path; the path's other entries are ended.
struct Reached
{
    std::string name;
    std::string label;
    bool leaf = false;
};

Reached reach (FileSystemManager& library, std::vector<int32_t> path)
{
    // Writes the path to its full length, with -1 after the given entries, so nothing of a longer
    // earlier path remains. For {2, 0} the entries become 2, 0, -1 and so on. The path stays set
    // afterwards, so a following browseChildCount answers for the same node.
    for (int32_t i = 0; i < FileSystemManager::browsePathLength; ++i)
        library.setBrowsePathEntry (i, i < static_cast<int32_t> (path.size()) ? path[static_cast<size_t> (i)] : -1);
    Reached reached;
    reached.name = library.browseNodeName().toStdString();
    reached.label = library.browseNodeLabel().toStdString();
    reached.leaf = library.isBrowseLeaf();
    return reached;
}

std::vector<std::string> firstLevelNames (FileSystemManager& library)
{
    std::vector<std::string> names;
    reach (library, {});
    // Read while the path still points at the top, because each reach in the loop moves it to a
    // child.
    const int32_t count = library.browseChildCount();
    for (int32_t i = 0; i < count; ++i)
        names.push_back (reach (library, {i}).name);
    return names;
}

// ---- Category lists --------------------------------------------------------------

TEST (CategoryLists, TopLevelValuesAreSortedAndDistinctAndTheListIsIndexed)
{
    TempFolder data;
    auto library = makeLibrary (data);
    place (*library, 0, "Hall", "REV");
    place (*library, 3, "Pad", "PAD");
    place (*library, 5, "Room", "REV");
    place (*library, 6, "Unused", "AAA");
    library->slotTable().at (6)->used = false; // an empty slot's leftovers do not count
    // A used slot with an empty category adds no entry, so the count below is 2 and not 3.
    place (*library, 7, "Raw", "");

    EXPECT_EQ (library->categoryCount(), 2);
    EXPECT_EQ (texts (library->categoryListNow()), (std::vector<std::string> {"PAD", "REV"}));
    EXPECT_EQ (library->category (0), "PAD");
    EXPECT_EQ (library->category (1), "REV");
    // An index past the end gives an empty text.
    EXPECT_EQ (library->category (5), "");
    EXPECT_EQ (library->categoryLevelNow(), 0); // counting leaves the level and filters alone
}

TEST (CategoryLists, LowerLevelsListTheValuesOfProgramsMatchingTheFiltersAbove)
{
    TempFolder data;
    auto library = makeLibrary (data);
    place (*library, 0, "Hall", "REV", "HAL", "BIG");
    place (*library, 1, "Plate", "REV", "PLA");
    place (*library, 2, "Dry", "REV", "");         // an empty value adds nothing
    place (*library, 3, "Hall 2", "REV", "HAL", "SMA");
    place (*library, 4, "Pad", "PAD", "ZZZ", "BIG"); // another top category

    // Has three elements, of which level 1 uses the first and level 2 the first two.
    CountedArray<Text> filters (3);
    filters[0] = " rev"; // compared upper-cased and trimmed
    CountedArray<Text> list;
    library->distinctCategories (list, filters, 1);
    // Slots 0, 1 and 3 match REV and give HAL, PLA and HAL, hence two distinct values. ZZZ is
    // missing because slot 4 belongs to PAD.
    EXPECT_EQ (texts (list), (std::vector<std::string> {"HAL", "PLA"}));

    filters[1] = "hal ";
    // Now both upper levels must match, which leaves slots 0 and 3 with BIG and SMA.
    library->distinctCategories (list, filters, 2);
    EXPECT_EQ (texts (list), (std::vector<std::string> {"BIG", "SMA"}));

    filters[0] = "DLY";
    // The list still holds two texts from the call before, so size 0 shows that a search without a
    // match empties it.
    library->distinctCategories (list, filters, 1);
    EXPECT_EQ (list.size(), 0u);

    library->distinctCategories (list, filters, 3); // no such level
    EXPECT_EQ (list.size(), 0u);
}

// Saving also resets the current level to 0 at once. The filter texts and level are then
// overwritten, so that the restored values can come only from the saved copy.
TEST (CategoryLists, ASavedFilterComesBackWithItsLevelAndBothTexts)
{
    TempFolder data;
    auto library = makeLibrary (data);
    library->setCategoryFilter (0, "REV");
    library->setCategoryFilter (1, "HAL");
    library->setCategoryLevel (2);

    library->saveCategoryFilter();
    EXPECT_EQ (library->categoryLevelNow(), 0);

    library->setCategoryFilter (0, "PAD"); // the user browses elsewhere meanwhile
    library->setCategoryFilter (1, "ZZZ");
    library->setCategoryLevel (0);
    library->restoreCategoryFilter();
    EXPECT_EQ (library->categoryLevelNow(), 2);
    EXPECT_EQ (library->categoryFilterAt (0), "REV");
    EXPECT_EQ (library->categoryFilterAt (1), "HAL");
}

// ---- Browse tree -------------------------------------------------------------------

TEST (BrowseTree, TheFirstLevelIsOrderedByLabelAndLowerLevelsKeepTheirOrder)
{
    TempFolder data;
    auto library = makeLibrary (data);
    library->setDictionary (writeDictionary (data, "<REV> Reverb </REV><DLY> Delay </DLY><CHO> Chorus </CHO>"));
    place (*library, 0, "Hall", "REV", "ZZZ");
    place (*library, 1, "Echo", "DLY");
    place (*library, 2, "Room", "REV", "AAA");
    place (*library, 3, "Ens", "CHO");

    // Building adds nodes in slot order, here REV, DLY, CHO; sorting then reorders the first level
    // by label to Chorus, Delay, Reverb. The names would sort the same way, and the next test
    // separates the two.
    library->buildBrowseTree();
    library->sortBrowseTree();
    EXPECT_EQ (firstLevelNames (*library), (std::vector<std::string> {"CHO", "DLY", "REV"}));
    EXPECT_EQ (reach (*library, {0}).label, "Chorus");
    EXPECT_EQ (reach (*library, {2}).label, "Reverb");
    EXPECT_EQ (reach (*library, {2, 0}).name, "ZZZ"); // appended first, not sorted
    EXPECT_EQ (reach (*library, {2, 1}).name, "AAA");
    // A program node is named by its slot number and program name, joined by " - ".
    EXPECT_EQ (reach (*library, {2, 1, 0}).name, "2 - Room");
}

// "Zebra" comes before "apple" because 'Z' is 0x5A and 'a' is 0x61. Sorted by name, AAA would come
// first, so the result also proves that the label decides.
TEST (BrowseTree, LabelsCompareByBytesSoCapitalsComeFirst)
{
    TempFolder data;
    auto library = makeLibrary (data);
    library->setDictionary (writeDictionary (data, "<AAA> apple </AAA><ZZZ> Zebra </ZZZ>"));
    place (*library, 0, "A", "AAA");
    place (*library, 1, "Z", "ZZZ");

    library->buildBrowseTree();
    library->sortBrowseTree();
    EXPECT_EQ (firstLevelNames (*library), (std::vector<std::string> {"ZZZ", "AAA"}));
    EXPECT_EQ (reach (*library, {1}).label, "apple");
}

// An empty level makes no node: slot 0 has only a second category, so X moves up to the first
// level, and slot 12 has BIG directly below REV. Without a sort the first level follows the slots.
TEST (BrowseTree, EmptyLevelsAreSkippedAndThePathReportsLeavesAndTheTop)
{
    TempFolder data;
    auto library = makeLibrary (data);
    place (*library, 0, "Under X", "", "X");
    place (*library, 1, "Raw", "");
    place (*library, 12, "Hall", "REV", "", "BIG");

    // Before any build the top node already answers with its name, but as a leaf without children.
    Reached top = reach (*library, {});
    EXPECT_EQ (top.name, "ROOT");
    EXPECT_TRUE (top.leaf); // not built yet
    EXPECT_EQ (library->browseChildCount(), 0);

    library->buildBrowseTree();
    top = reach (*library, {});
    EXPECT_EQ (top.name, "ROOT");
    EXPECT_FALSE (top.leaf);
    EXPECT_EQ (firstLevelNames (*library), (std::vector<std::string> {"X", "1 - Raw", "REV"}));

    const Reached x = reach (*library, {0});
    EXPECT_FALSE (x.leaf);
    EXPECT_EQ (x.label, "X"); // no dictionary: the name itself
    const Reached underX = reach (*library, {0, 0});
    EXPECT_EQ (underX.name, "0 - Under X");
    EXPECT_TRUE (underX.leaf);
    EXPECT_EQ (reach (*library, {2, 0}).name, "BIG");
    EXPECT_EQ (reach (*library, {2, 0, 0}).name, "12 - Hall");

    // REV has a single child, so index 5 leads nowhere. Such a path gives empty texts, counts as a
    // leaf and has no children.
    const Reached nowhere = reach (*library, {2, 5});
    EXPECT_EQ (nowhere.name, "");
    EXPECT_TRUE (nowhere.leaf);
    EXPECT_EQ (library->browseChildCount(), 0);
}

TEST (BrowseTree, ACategoryIsFoundWhateverItsCaseAndAProgramNodeIsNeverEntered)
{
    TempFolder data;
    // Truncation is off because the category "0 - X" has to keep its full length to equal the name
    // of the program node.
    auto library = makeLibrary (data, {.caching = false, .noCategoryTruncation = true});
    place (*library, 0, "X", "");       // program node "0 - X" at the first level
    place (*library, 1, "Hall", "rev"); // categories are upper-cased on the way
    place (*library, 2, "Room", "REV");
    place (*library, 3, "Odd", "0 - X"); // names the program node, but is a category

    library->buildBrowseTree();
    // The two equal names are different nodes: index 0 is the program in slot 0, index 2 the
    // category of slot 3. Matching by name alone would have put "3 - Odd" below a program.
    EXPECT_EQ (firstLevelNames (*library), (std::vector<std::string> {"0 - X", "REV", "0 - X"}));
    EXPECT_TRUE (reach (*library, {0}).leaf);
    // "rev" and "REV" led to the same node, so Room is its second child after Hall.
    EXPECT_EQ (reach (*library, {1, 1}).name, "2 - Room");
    EXPECT_EQ (reach (*library, {2, 0}).name, "3 - Odd");
}

// The first build holds REV only. If the second build added to that tree, REV would still stand
// before PAD.
TEST (BrowseTree, RebuildingReplacesTheTree)
{
    TempFolder data;
    auto library = makeLibrary (data);
    place (*library, 0, "Hall", "REV");
    library->buildBrowseTree();
    library->clearSlot (0);
    place (*library, 1, "Pad", "PAD");
    library->buildBrowseTree();
    EXPECT_EQ (firstLevelNames (*library), (std::vector<std::string> {"PAD"}));
}

// ---- Library tree text -------------------------------------------------------------

TEST (LibraryTreeText, CategoriesNestInKeyOrderAndUncategorisedProgramsStandAtTheFirstLevel)
{
    TempFolder data;
    auto library = makeLibrary (data);
    place (*library, 0, "Hall A", "REV", "HAL");
    place (*library, 1, "Pad", "PAD");
    place (*library, 2, "Raw", "");

    // The text comes straight from the slots, without a call to buildBrowseTree. A category shows
    // its label and then its name in brackets; without a dictionary both are the same, as in "PAD
    // (PAD)".
    EXPECT_EQ (library->browseTreeXml(),
               "<SETUP><NODE><CATEGORY> PAD (PAD) </CATEGORY><NODE><NAME> 1 - Pad </NAME></NODE></NODE>"
               "<NODE><CATEGORY> REV (REV) </CATEGORY><NODE><CATEGORY> HAL (HAL) </CATEGORY>"
               "<NODE><NAME> 0 - Hall A </NAME></NODE></NODE></NODE><NODE><NAME> 2 - Raw </NAME></NODE></SETUP>");
}

TEST (LibraryTreeText, TheDescentStopsAtTheFirstEmptyLevelAndEqualNamesAreAllListed)
{
    TempFolder data;
    auto library = makeLibrary (data);
    library->setDictionary (writeDictionary (data, "<REV> Reverb </REV>"));
    place (*library, 0, "Under X", "", "X");
    place (*library, 4, "Hall", "REV", "", "BIG");
    place (*library, 7, "Hall", "REV");

    // Unlike the browse tree, the text does not skip an empty level but ends there. Slot 4 stands
    // directly below REV and its BIG is not shown, and slot 0 stands at the first level although
    // it has X further down. Both programs called Hall appear, told apart by their slot numbers.
    EXPECT_EQ (library->browseTreeXml(),
               "<SETUP><NODE><CATEGORY> Reverb (REV) </CATEGORY><NODE><NAME> 4 - Hall </NAME></NODE>"
               "<NODE><NAME> 7 - Hall </NAME></NODE></NODE><NODE><NAME> 0 - Under X </NAME></NODE></SETUP>");
}

// A program and a category share the text PAD at the same level. They stay two nodes, and Soft and
// Warm go below the category.
TEST (LibraryTreeText, AProgramNamedLikeACategoryKeepsTheProgramsOfThatCategory)
{
    TempFolder data;
    auto library = makeLibrary (data);
    place (*library, 0, "PAD", "");
    place (*library, 1, "Soft", "PAD");
    place (*library, 2, "Warm", "PAD");

    EXPECT_EQ (library->browseTreeXml(),
               "<SETUP><NODE><NAME> 0 - PAD </NAME></NODE><NODE><CATEGORY> PAD (PAD) </CATEGORY>"
               "<NODE><NAME> 1 - Soft </NAME></NODE><NODE><NAME> 2 - Warm </NAME></NODE></NODE></SETUP>");
}

TEST (LibraryTreeText, AnEmptyLibraryGivesAnEmptySetup)
{
    TempFolder data;
    auto library = makeLibrary (data);
    // Makes five unused slots, so the walk has something to pass over and still writes no node.
    library->slotTable().ensureSize (5);
    EXPECT_EQ (library->browseTreeXml(), "<SETUP></SETUP>");
}

} // namespace browse_tree_test
