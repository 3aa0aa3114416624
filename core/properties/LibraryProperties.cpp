// Property rows of the library: the current program's texts, the memory
// locations (first, a 32-bit number; outside the library the answer is
// neutral), the category filter and the browse tree, the combination
// table, the console, the folder list and the patch list. Location rows
// go through the library's own locking; the filter and browse rows, whose
// state the library keeps for one caller at a time, and the program texts
// take the loader lock.
#include "core/processing/ProcessingCore.h"
#include "core/properties/PropertyAccess.h"
#include "core/properties/PropertyIds.h"
#include "core/properties/PropertyRows.h"
#include "foundation/FileUtils.h"

#include <algorithm>

namespace library_properties
{

using Id = PropertyIds;
using A = PropertyAccess;
constexpr Selection open = Selection::open;
constexpr Selection guarded = Selection::guarded;
constexpr LockClass none = LockClass::none;
constexpr LockClass loader = LockClass::loader;
constexpr int32_t categoryLevels = 3;

ProgramEngine& programOf (const PropertyCall& call) { return A::engine (call.core); }
FileSystemManager& libraryOf (const PropertyCall& call) { return A::library (call.core); }

bool isLocation (int32_t location) { return location >= 0 && static_cast<uint32_t> (location) < FileSystemManager::maxSlotCount; }
uint32_t location (const PropertyCall& c) { return static_cast<uint32_t> (c.first()); }

// Reads location first, or answers the empty text outside the library.
template <typename Read> Text locationText (const PropertyCall& c, Read read)
{
    return isLocation (c.first()) ? read (libraryOf (c), location (c)) : Text ("");
}

template <typename Change> void changeLocation (const PropertyCall& c, Change changeIt)
{
    if (isLocation (c.first()))
        changeIt (libraryOf (c), location (c));
}

// The next used location from first itself in steps of second, wrapping at
// the library's ends; with filters, those matching the filter up to its
// level. The start counts: the pages ask for the list "from n upward" and
// step past a location themselves. The search takes any start (beyond the
// table: from 0; below 0: from the last).
int32_t nextLocation (const PropertyCall& c, bool filtered)
{
    const int32_t step = c.second() == -1 ? -1 : 1;
    FileSystemManager& library = libraryOf (c);
    if (! filtered)
        return library.nextUsedSlot (c.first(), step, nullptr, 0);
    Text filters[categoryLevels];
    for (int32_t level = 0; level < categoryLevels; ++level)
        filters[level] = library.categoryFilterAt (level);
    const int32_t count = library.categoryLevelNow() + 1;
    const bool anyFilter = ! filters[0].isEmpty();
    return library.nextUsedSlot (c.first(), step, anyFilter ? filters : nullptr, anyFilter ? count : 0);
}

// The distinct categories at the level among the locations matching the levels above it.
int32_t distinctCountAt (FileSystemManager& library, int32_t level)
{
    CountedArray<Text> filters (categoryLevels);
    for (int32_t i = 0; i < categoryLevels; ++i)
        filters[static_cast<uint32_t> (i)] = library.categoryFilterAt (i);
    CountedArray<Text> list;
    library.distinctCategories (list, filters, level);
    return static_cast<int32_t> (list.size());
}

// Moves the filter level; an empty level moves it back by one and answers 0.
int32_t moveFilterLevel (const PropertyCall& c)
{
    FileSystemManager& library = libraryOf (c);
    const int32_t level = std::clamp<int64_t> (int64_t {library.categoryLevelNow()} + c.first(), 0, categoryLevels - 1);
    library.setCategoryLevel (level);
    const int32_t count = distinctCountAt (library, level);
    if (count == 0)
        library.setCategoryLevel (level - 1);
    return count;
}

Text dictionaryWord (const PropertyCall& c, const char* section, const char* word)
{
    const CountedRef<XmlDictionary>& dictionary = A::dictionary (c.core);
    return dictionary.isEmpty() ? Text (word) : dictionary->lookup (section, word);
}

bool isCategoryLevel (int32_t level) { return level >= 0 && level < categoryLevels; }

// ---- The current location ----

int32_t currentLocationOf (const PropertyCall& c) { return A::currentLocation (c.core).load(); }

// With OPTIMISTICLOADFEEDBACK the location asked for last, which a running
// load reports before it ends.
int32_t reportedLocation (const PropertyCall& c)
{
    bool optimistic = false;
    {
        EventLock::Scoped hold (A::state (c.core).settingsLock);
        optimistic = A::setup (c.core).optimisticLoadFeedback;
    }
    return optimistic ? c.core.requestedLocation() : currentLocationOf (c);
}

// The program of the location becomes the current one; after an aborted
// boot the library may not be there, so location 0 (the init program).
// The new kernels are mixed while the bypass still plays: the audio
// thread's first tick after the switch writes none.
void selectLocation (const PropertyCall& c, int32_t location)
{
    c.core.selectProgram (c.core.hasBootFailed() ? 0 : location, ProcessingCore::Standby::restoreAfterSettle,
                          ForcedRate::ignore, MixValues::read);
}

bool currentProgramPackaged (const PropertyCall& c)
{
    const int32_t current = currentLocationOf (c);
    return isLocation (current) && libraryOf (c).slotPackaged (static_cast<uint32_t> (current));
}

// Whether item first + 1 is chosen in the current location's combination.
bool currentCombinationHolds (const PropertyCall& c)
{
    const int64_t item = int64_t {c.first()} + 1;
    if (item < 0 || item > CombinationTable::maxItemNumber)
        return false;
    return A::combinations (c.core).contains (currentLocationOf (c), static_cast<int32_t> (item));
}

// ---- Folder list ----

void listFolderNames (const PropertyCall& c)
{
    PropertyState& state = A::state (c.core);
    EventLock::Scoped hold (state.folderListLock);
    CountedArray<Text> names;
    int32_t count = 0;
    listFolder (state.listFolder, state.listPattern, names, count, Text ("0"), &state.listLeftOut);
    state.listNames.clear();
    for (int32_t i = 0; i < count; ++i)
        state.listNames.push_back (names[static_cast<uint32_t> (i)]);
}

int32_t folderListCount (const PropertyCall& c)
{
    PropertyState& state = A::state (c.core);
    EventLock::Scoped hold (state.folderListLock);
    return static_cast<int32_t> (state.listNames.size());
}

Text folderListName (const PropertyCall& c)
{
    PropertyState& state = A::state (c.core);
    EventLock::Scoped hold (state.folderListLock);
    if (c.first() < 0 || static_cast<size_t> (c.first()) >= state.listNames.size())
        return Text ("");
    return state.listNames[static_cast<size_t> (c.first())];
}

void setFolderListText (const PropertyCall& c, const Text& value, Text PropertyState::*field)
{
    PropertyState& state = A::state (c.core);
    EventLock::Scoped hold (state.folderListLock);
    state.*field = value;
}

const PropertyRow<GetBoolHandler> getBoolRows[] = {
    {Id::packagedProgram, guarded, none, currentProgramPackaged},
    {Id::combinationTest, open, none, currentCombinationHolds},
    {Id::programModified, open, loader, [] (const PropertyCall& c) { return programOf (c).flags.edited; }},
    {Id::browseNodeIsLeaf, open, loader, [] (const PropertyCall& c) { return libraryOf (c).isBrowseLeaf(); }},
    {Id::combinationsInUse, open, none, [] (const PropertyCall& c) { return A::combinations (c.core).isEnabled(); }},
};

const PropertyRow<GetTextHandler> getTextRows[] = {
    {Id::programName, open, loader, [] (const PropertyCall& c) { return programOf (c).programName(); }},
    {Id::programDescription, open, loader, [] (const PropertyCall& c) { return programOf (c).description(); }},
    {Id::programCategory, open, loader,
        [] (const PropertyCall& c)
        { return isCategoryLevel (c.first()) ? programOf (c).categoryText (c.first()) : Text (""); }},
    {Id::locationName, open, none,
        [] (const PropertyCall& c)
        { return locationText (c, [] (FileSystemManager& l, uint32_t s) { return l.slotName (s); }); }},
    {Id::locationCategory, open, none,
        [] (const PropertyCall& c)
        {
            return isCategoryLevel (c.second())
                ? locationText (c, [&c] (FileSystemManager& l, uint32_t s) { return l.slotCategory (s, c.second()); })
                : Text ("");
        }},
    {Id::locationDescription, open, none,
        [] (const PropertyCall& c)
        { return locationText (c, [] (FileSystemManager& l, uint32_t s) { return l.slotDescription (s); }); }},
    {Id::locationPath, open, none,
        [] (const PropertyCall& c)
        { return locationText (c, [] (FileSystemManager& l, uint32_t s) { return l.slotFullPath (s); }); }},
    {Id::topCategory, open, loader,
        [] (const PropertyCall& c)
        { return c.first() < 0 ? Text ("") : libraryOf (c).category (static_cast<uint32_t> (c.first())); }},
    {Id::browseNodeName, open, loader, [] (const PropertyCall& c) { return libraryOf (c).browseNodeName(); }},
    {Id::browseNodeLabel, open, loader, [] (const PropertyCall& c) { return libraryOf (c).browseNodeLabel(); }},
    {Id::libraryTreeXml, open, loader, [] (const PropertyCall& c) { return libraryOf (c).browseTreeXml(); }},
    {Id::categoryListWord, open, none, [] (const PropertyCall& c) { return dictionaryWord (c, "CATEGORY", "LST"); }},
    {Id::consoleLine, open, none,
        [] (const PropertyCall& c)
        {
            ConsoleLines& console = A::console (c.core);
            if (c.first() < 0 || c.first() >= console.lineCount())
                return Text ("");
            return console.line (static_cast<int16_t> (c.first()));
        }},
    {Id::folderList, open, none, folderListName},
    {Id::patchList, open, none,
        [] (const PropertyCall& c)
        {
            const CountedRef<PatchList>& patches = A::patchList (c.core);
            return patches.isEmpty() ? Text ("") : patches->text();
        }},
};

const PropertyRow<SetTextHandler> setTextRows[] = {
    {Id::programName, guarded, loader,
        [] (const PropertyCall& c, const Text& v)
        {
            programOf (c).texts.name = v;
            programOf (c).flags.edited = true;
        }},
    {Id::programDescription, guarded, loader,
        [] (const PropertyCall& c, const Text& v) { programOf (c).texts.description = v; }},
    {Id::programCategory, open, loader,
        [] (const PropertyCall& c, const Text& v)
        {
            if (isCategoryLevel (c.first()))
                programOf (c).texts.categories[static_cast<size_t> (c.first())] = v;
        }},
    {Id::locationName, open, none,
        [] (const PropertyCall& c, const Text& v)
        { changeLocation (c, [&v] (FileSystemManager& l, uint32_t s) { l.setSlotName (s, v); }); }},
    {Id::topCategory, open, none,
        [] (const PropertyCall& c, const Text& v)
        { changeLocation (c, [&] (FileSystemManager& l, uint32_t s) { l.setSlotCategory (s, v, c.second()); }); }},
    {Id::locationDescription, open, none,
        [] (const PropertyCall& c, const Text& v)
        { changeLocation (c, [&v] (FileSystemManager& l, uint32_t s) { l.setSlotDescription (s, v); }); }},
    {Id::categoryFilter, open, loader,
        [] (const PropertyCall& c, const Text& v) { libraryOf (c).setCategoryFilter (c.first(), v); }},
    {Id::folderListFolder, open, none,
        [] (const PropertyCall& c, const Text& v) { setFolderListText (c, v, &PropertyState::listFolder); }},
    {Id::folderListPattern, open, none,
        [] (const PropertyCall& c, const Text& v) { setFolderListText (c, v, &PropertyState::listPattern); }},
};

const PropertyRow<GetShortHandler> getShortRows[] = {
    {Id::consoleLine, open, none,
        [] (const PropertyCall& c) { return static_cast<int16_t> (A::console (c.core).lineCount()); }},
};

const PropertyRow<GetIntHandler> getIntRows[] = {
    {Id::nextLocation, open, loader, [] (const PropertyCall& c) { return nextLocation (c, false); }},
    {Id::nextFilteredLocation, open, loader, [] (const PropertyCall& c) { return nextLocation (c, true); }},
    {Id::distinctCategories, open, loader,
        [] (const PropertyCall& c) { return distinctCountAt (libraryOf (c), libraryOf (c).categoryLevelNow()); }},
    {Id::topCategoryCount, open, loader, [] (const PropertyCall& c) { return libraryOf (c).categoryCount(); }},
    {Id::moveFilterLevel, open, loader, moveFilterLevel},
    {Id::browseChildCount, open, loader, [] (const PropertyCall& c) { return libraryOf (c).browseChildCount(); }},
    {Id::folderList, open, none, folderListCount},
    {Id::currentLocation, open, none, reportedLocation},
};

const PropertyRow<SetIntHandler> setIntRows[] = {
    // Only the number the core reports changes; nothing is loaded.
    {Id::currentLocation, open, none, [] (const PropertyCall& c, int32_t v) { A::currentLocation (c.core).store (v); }},
    // The load takes the core's locks itself.
    {Id::selectLocation, open, none, selectLocation},
    {Id::browsePathEntry, open, loader,
        [] (const PropertyCall& c, int32_t v) { libraryOf (c).setBrowsePathEntry (c.first(), v); }},
    {Id::combinationItem, open, loader,
        [] (const PropertyCall& c, int32_t v) { A::combinations (c.core).registerItem (v, c.first(), c.second()); }},
};

const PropertyRow<CommandHandler> commandRows[] = {
    {Id::keepCategoryFilter, open, loader, [] (const PropertyCall& c) { libraryOf (c).saveCategoryFilter(); }},
    {Id::restoreCategoryFilter, open, loader, [] (const PropertyCall& c) { libraryOf (c).restoreCategoryFilter(); }},
    {Id::buildBrowseTree, open, loader,
        [] (const PropertyCall& c)
        {
            libraryOf (c).buildBrowseTree();
            libraryOf (c).sortBrowseTree();
        }},
    {Id::buildCombinations, open, loader, [] (const PropertyCall& c) { A::combinations (c.core).build(); }},
    {Id::clearConsole, open, none, [] (const PropertyCall& c) { A::console (c.core).clear(); }},
    {Id::folderList, open, none, listFolderNames},
};

const PropertyRowSet rowSet {{}, {}, getBoolRows, {}, {}, {}, getTextRows, setTextRows, getShortRows, {}, getIntRows, setIntRows,
    commandRows};

} // namespace library_properties

const PropertyRowSet& libraryPropertyRows() { return library_properties::rowSet; }
