// FileSystemManager: the program library of one processing core ("file-system
// manager" in the log). Memory locations (ProgramSlot) are numbered
// bank x 100 + position and hold a program's descriptive fields, its file
// names and its parsed document; the description cache fills slots without
// parsing programs (DescriptionCache).
//
// Threads: the core's boot and batch steps, its property interface (from
// the display) and its program loader. Operations tagged [locked] take
// libraryLock for their whole run and must not be called while the calling
// thread holds it (the lock is not re-entrant). Operations tagged
// [lock held] take no lock: their callers hold libraryLock (or are the only
// user of the library, as in tests).
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "foundation/PointerArray.h"
#include "foundation/Text.h"
#include "foundation/XmlDictionary.h"
#include "foundation/XmlDocument.h"
#include "library/slots/BrowseTree.h"
#include "library/slots/DescriptionCache.h"
#include "library/slots/LibraryLock.h"
#include "library/slots/ProgramSlot.h"

#include <cstdint>

struct ProgramReading;
struct SetupListEntry;
class XmlNode;

// The setup values a library is built from (the core's master setup).
// Every folder text carries its own trailing separator: paths are plain
// concatenations.
struct LibrarySettings
{
    Text dataFolder;               // DATAPATH: base folder of every search
    CountedArray<Text> folderList; // ALTERNATIVEDATAPATH entries, searched after dataFolder in order
    Text setupFolder;              // SETUPSUBPATH: sub-folder of setup lists
    Text programFolder;            // PROGRAMSUBPATH: sub-folder of program files
    Text vectorFolder;             // VECTORSUBPATH: sub-folder of vector packages
    Text cacheSubFolder;           // CACHESUBPATH: sub-folder of the description cache
    Text archiveFolder;            // TIVRASUBPATH: sub-folder of archive packages
    bool cachingWanted = false;    // the core's caching decision
    bool noCategoryTruncation = false; // NOCATEGORYTRUNCATION: keep whole category texts
};

class FileSystemManager
{
public:
    static constexpr uint32_t slotsPerBank = 100;
    static constexpr uint32_t maxSlotCount = SlotArray::maxSlotCount;
    static constexpr uint32_t auditionSlot = SlotArray::auditionSlot; // no location of the library (SlotArray)
    static constexpr bool isAuditionSlot (int64_t slot) { return SlotArray::isAuditionSlot (slot); }

    enum class CopyMode
    {
        copy, // the target gets its own copy of the document
        move  // the target takes the document and the source is emptied
    };
    enum class SaveIndex
    {
        no,
        yes
    };

    // With an empty store reference the library makes its own store on the
    // pool, based at the data folder; a store passed in is shared, and a
    // library sharing one never caches. Makes the cache folder (one level)
    // when caching is enabled and it is missing; caching stays enabled
    // whether or not that worked.
    FileSystemManager (CountedRef<MemoryPool> pool, const LibrarySettings& settings, CountedRef<FileStore> store);
    ~FileSystemManager() = default; // writes nothing to disk
    FileSystemManager (const FileSystemManager&) = delete;
    FileSystemManager& operator= (const FileSystemManager&) = delete;

    // ---- Slot operations ----------------------------------------------------
    // Emptying a slot keeps its fileName, vectorSubPath and archive (a slot
    // that is not used stays as it is). Slot numbers at or above
    // maxSlotCount name no slot: these operations then change nothing.
    void clearSlot (uint32_t slot);         // [locked]
    void clearSlotUnlocked (uint32_t slot); // [lock held]
    void clearBank (uint32_t bank);         // [locked] slots bank x 100 to bank x 100 + 99
    // Copies or moves the program of from into to. Neither carries
    // vectorSubPath, rateTemplate or archive; from = to changes nothing.
    void copySlot (uint32_t from, uint32_t to, CopyMode mode); // [locked]

    // ---- Searches -------------------------------------------------------------
    // The lowest used slot named exactly name; -1 for none and for "0".
    int32_t findSlotByName (const Text& name); // [lock held]
    // The first used slot from start on, walking by step (-1 walks down,
    // any other step up), whose first filterCount categories equal the
    // filters (trimmed, upper-cased; no filtering without filters or when
    // the first is "0"). Walking off the end with filters gives 0;
    // otherwise the walk goes on once from slot 0 upwards; nothing found
    // gives 0.
    int32_t nextUsedSlot (int32_t start, int32_t step, const Text* filters, int32_t filterCount); // [locked]
    // The first slot that is not used from start on, wrapping once; a start
    // beyond the table makes that slot. -1 when every slot is used or start
    // is at or above maxSlotCount.
    int32_t nextFreeSlot (uint32_t start); // [locked]

    Text normaliseCategory (const Text& category) const; // [any]

    // ---- Descriptive accessors ([locked]) -------------------------------------
    // An empty slot answers "0" (name, category, description, full path,
    // vector sub-path), the empty text (file name, archive) or false; its
    // setters change nothing. Category levels are 0 to 2; another level
    // answers "0" and changes nothing.
    Text slotName (uint32_t slot);
    Text slotCategory (uint32_t slot, int32_t level);
    Text slotDescription (uint32_t slot);
    Text slotFullPath (uint32_t slot);
    Text slotVectorSubPath (uint32_t slot);
    Text slotBareFileName (uint32_t slot);
    Text slotArchive (uint32_t slot);
    bool slotPackaged (uint32_t slot);
    bool slotInArchive (uint32_t slot); // archive not empty, used or not
    void setSlotName (uint32_t slot, const Text& name);
    void setSlotCategory (uint32_t slot, const Text& category, int32_t level); // stored normalised
    void setSlotDescription (uint32_t slot, const Text& description);
    // A copy of the slot's descriptive fields (an empty slot's for a slot
    // number at or above maxSlotCount).
    ProgramSlotInfo slotInfo (uint32_t slot);

    // ---- Description cache ([lock held]) --------------------------------------
    // Called only while caching is enabled, except the index load and save.
    void writeCacheEntry (uint32_t slot, SaveIndex saveIndex);
    bool readCacheEntry (uint32_t slot, const Text& listedName);
    void deleteCacheEntry (uint32_t slot);
    void saveCacheIndex();
    void loadCacheIndex();

    // ---- Program loading (ProgramLoading.cpp) ---------------------------------
    enum class VectorSubPath
    {
        none, // "0": no archive is searched by way of the sub-path
        slots // the slot's own vectorSubPath
    };
    enum class CacheRefresh
    {
        no,
        yes // the slot's cache entry is deleted first
    };
    enum class NameForm
    {
        bare,         // the name alone
        inItsFolder   // the program (or vector) folder in front
    };
    struct SlotFileName
    {
        Text name;                  // "0" for an empty slot
        bool rateTemplated = false; // the slot keeps a "$RATEKHZ" template
    };

    // [lock held] Fills the slot from the program file fileName (relative to
    // the program folder; without extension a package is tried first, then
    // ".xml"), found under the data folder, the alternative folders or,
    // through vectorSubPath or the slot's archive, in an archive package.
    // True when the program was read; then name, categories and description
    // come from the file alone. A failed load changes nothing in a used
    // slot; an empty slot keeps the settled file name and holds no program.
    // Names with a ".." component are never looked for.
    bool loadProgram (uint32_t slot, const Text& fileName, const Text& vectorSubPath, SaveIndex saveIndexNow);
    // [locked] A used slot is read again from its file name (an empty slot
    // is left alone).
    void reloadSlot (uint32_t slot, VectorSubPath subPath);
    // [locked] The slot's program as compact XML: a slot filled from the
    // description cache is read from its file first. "0" for an empty slot
    // and for a slot whose program cannot be read; "" for a document that
    // holds no element.
    Text programText (uint32_t slot, CacheRefresh refresh);
    // [locked] Parses the text into the slot's document (an empty slot
    // becomes used); descriptive fields stay. The slot counts as loaded from
    // then on, so its file no longer replaces the text. Text that does not
    // parse is thrown (with the lock free) and leaves an empty document.
    void storeProgramText (uint32_t slot, const Text& xmlText);
    // The program a user tries from the panel, put into an audition slot
    // (no location of the library): its text parsed, its name, categories
    // and description taken as a load takes them, fileName its name for a
    // chunk. False (the slot as it was) when the text holds no PROGRAM.
    bool placeAudition (uint32_t slot, const Text& programText, const Text& fileName);

    // [locked] File names of a slot.
    SlotFileName slotFileName (uint32_t slot, NameForm form);
    // A used slot's file for the rate: with a rate above 0 name becomes the
    // rate template with every "$RATEKHZ" replaced by the whole kHz; the
    // result is the program folder + name. "0" for an empty slot.
    Text slotFileNameForRate (uint32_t slot, Text& name, double sampleRateHz);
    // The vector package: vectorFileName (or fileName when that is "0") with
    // the extension ".z2v", bare or in the vector folder. "0" for an empty slot.
    Text slotVectorFile (uint32_t slot, NameForm form);
    void setSlotFileName (uint32_t slot, const Text& fileName); // also drops the rate template
    void renameSlotFile (uint32_t slot, const Text& stem);       // stem + ".z2p" when packaged, else ".xml"

    // ---- Setup lists (SetupLists.cpp) ------------------------------------------
    enum class ClearBank
    {
        no,
        yes
    };
    enum class RateTemplates
    {
        keep,  // slots remember a "$RATEKHZ" file name
        forget // the forced-rate boot: no slot keeps a template
    };

    // [locked] Reads the setup list listName (from the setup folder through
    // the store; "0": the boot scan's list text) into the slots from
    // bank x 100 on, in SEQUENCE order, each program into the first slot
    // that is not used, from the description cache when it may stand for
    // the program. "$RATEKHZ" in a file name becomes rateKHz (when at least
    // 1). False, with a tag-error line, when the list cannot be read or has
    // no SETUP content; programs already placed stay. Programs that fail to
    // load are logged and skipped; entries beyond the slot bound are skipped
    // with one error line, and so are the PROGRAM entries after the first
    // maxSlotCount of the list (no list can place more).
    bool loadSetup (const Text& listName, int32_t bank, ClearBank clear, int32_t rateKHz, RateTemplates templates);
    // [locked] Writes the used slots of the bank as the list
    // dataFolder + setupFolder + listName (atomically). False when it could
    // not be written, when the name has a ".." component, or when a slot's
    // file name holds '<' (it would read back as another); the old list
    // then stays.
    bool saveBank (const Text& listName, int32_t bank);
    // [locked] The slot of the program marked LOAD in the last list read; -1 none.
    int32_t selectedSlotNumber();
    // [locked] The last entry marked LOAD that a list read met could not be
    // placed (its program is missing or unreadable, or no slot was left).
    bool loadMarkedProgramMissing();
    // [lock held] The next slot a list read examines.
    int32_t fillCursorSlot() const { return fillCursor; }
    // [lock held] The list text of the last boot scan.
    const Text& scanListText() const { return scanText; }
    void setScanTextForTesting (const Text& text) { scanText = text; }

    // ---- State ----------------------------------------------------------------
    bool isCachingEnabled() const { return cachingEnabled; }
    bool isCacheIndexActive() const { return cache.isIndexActive(); }
    const Text& dataFolderPath() const { return dataFolder; }
    const CountedArray<Text>& alternativeFolders() const { return folderList; }
    const Text& setupFolderPath() const { return setupFolder; }
    const Text& programFolderPath() const { return programFolder; }
    const Text& vectorFolderPath() const { return vectorFolder; }
    const Text& cacheFolderPath() const { return cacheFolder; }
    const Text& archiveFolderPath() const { return archiveFolder; }
    bool sharesStore() const { return sharedStore; }
    CountedRef<FileStore> fileStore() const { return store; }
    LibraryLock& lock() { return libraryLock; }
    SlotArray& slotTable() { return slots; } // [lock held]

    // ---- Categories and browse tree (BrowseTree.cpp) ---------------------------
    // The display narrows the library by category and browses it as a tree,
    // through the core's property interface. Everything here is [display]:
    // the filter, list and browse fields belong to the display's thread;
    // the operations that read slots take libraryLock.
    static constexpr int32_t browsePathLength = 5; // at most four child indexes, then a negative end

    // [locked] The sorted distinct values of category level `level` (0 to 2;
    // another level gives an empty list) among the used slots whose levels
    // below it equal the filters (both sides upper-cased and trimmed; a
    // missing filter counts as "").
    void distinctCategories (CountedArray<Text>& out, const CountedArray<Text>& filters, int32_t level);
    // [locked] categoryList = the distinct top-level categories; their count.
    int32_t categoryCount();
    Text category (uint32_t index) const; // an entry of categoryList; "" outside it
    // Puts the chosen level and its filter texts aside (the level becomes 0)
    // and brings them back.
    void saveCategoryFilter();
    void restoreCategoryFilter();
    // The filter at a level (0 to 2) and the level whose values the list
    // holds; choosing a filter moves the level there. Other levels change
    // nothing and read "".
    void setCategoryFilter (int32_t level, const Text& filter);
    Text categoryFilterAt (int32_t level) const;
    int32_t categoryLevelNow() const { return categoryLevel; }
    void setCategoryLevel (int32_t level); // clamped to 0 to 2
    const CountedArray<Text>& categoryListNow() const { return categoryList; }

    // The browse tree: category nodes named by their codes, program nodes
    // named "<slot> - <name>" without children, below a top node "ROOT".
    void resetBrowseTree();
    void buildBrowseTree(); // [locked]
    void sortBrowseTree();  // [locked] the first level by label; lower levels keep their order
    // The path from the top node: child indexes up to the first negative
    // entry. Entries outside 0 to browsePathLength - 1 are ignored.
    void setBrowsePathEntry (int32_t index, int32_t childIndex);
    // The name of the node the path reaches ("ROOT" for an empty path; ""
    // when an index names no child) and its label (the dictionary's
    // CATEGORY translation of the name, or the name). Both set browseLeaf:
    // the node has no children (true for "").
    Text browseNodeName();
    Text browseNodeLabel();
    bool isBrowseLeaf() const { return browseLeaf; }
    int32_t browseChildCount(); // of the node the path reaches; 0 when it names none
    void setDictionary (CountedRef<XmlDictionary> dictionaryToUse);
    // [locked] The whole library as <SETUP> text of nested NODE elements:
    // a category NODE holds CATEGORY "<label> (<code>)" and the NODEs below
    // it; a program NODE holds NAME "<slot> - <name>". Each level in key
    // order; the descent stops at the first empty category level.
    Text browseTreeXml();
    // Appends the NODE elements of one level of the tree to parent.
    void appendBrowseNodes (XmlNode& parent, NameTree<CategoryNode>& tree) const;

    // ---- Library state text (LibraryState.cpp) ---------------------------------
    // The text the core keeps in the host's chunk. Both [locked].
    enum class KeepSequence
    {
        no, // a program goes to the slot already holding its NAME, else to its SEQUENCE
        yes // every program goes to its SEQUENCE
    };
    // <SETUP> with SELECTEDPROGRAM = slot and the slot's PROGRAM element,
    // which ends with SEQUENCE, ORIGINALFILENAME, VECTORFILENAME and
    // WASCRYPTED (replacing any it had). A slot filled from the description
    // cache is read from its file first. The slot itself is not changed.
    Text setupText (uint32_t slot);
    // Puts the PROGRAM elements of a state text into slots, the earlier of
    // two for one slot winning, and returns SELECTEDPROGRAM (0 when it names
    // no slot). The text is parsed before any slot changes: text that does
    // not parse is thrown, with the lock free. Without a SETUP element
    // nothing changes and the result is 0. A PROGRAM whose slot would lie
    // outside 0 to maxSlotCount - 1 is skipped and logged. With
    // EmptySelection::refused, a SELECTEDPROGRAM whose slot would hold no
    // program afterwards is thrown before any slot changes.
    enum class EmptySelection
    {
        taken,
        refused
    };
    int32_t loadSetupText (const Text& text, KeepSequence keepSequence, EmptySelection emptySelection = EmptySelection::taken);
    // Why loadSetupText with EmptySelection::refused would refuse the text
    // for its selection, or ""; no slot changes. Text that does not parse
    // is thrown.
    Text whySelectionHoldsNoProgram (const Text& text, KeepSequence keepSequence);

    // ---- Boot scan (BootScan.cpp) ------------------------------------------------
    enum class Scan
    {
        no, // only the description cache index is loaded
        yes
    };
    static constexpr const char* scanFileName = "~scanboot.xml"; // in dataFolder + setupFolder

    // [locked] Loads the description cache index. With Scan::yes, and a
    // store of the library's own, it also lists the programs on disk that
    // no used slot holds yet: program files (".xml", ".z2p") in the program
    // folder and program packages in the archives (".z2s") of the archive
    // folder, under the data folder and each alternative folder. The list
    // (a setup list: SEQUENCE from 0, FILENAME the upper-case stem or entry
    // name, VECTORSUBPATH "<ARCHIVE>/" for archive entries) replaces
    // scanText and is written as scanFileName (whole or not at all; the old
    // file stays when the write fails). Names holding '<' cannot stand in
    // the list and are left out, as are files named NULL. The lock is taken
    // for the index, the used slots and scanText only: the folders and
    // archives are read, and the file written, without it.
    void bootScan (Scan scan);

private:
    XmlNode* browseNodeAtPath() const; // null when an index names no child
    Text categoryLabel (const Text& code) const;
    void restoreProgram (std::unique_ptr<XmlNode> program, KeepSequence keepSequence);
    int32_t restoreTarget (const XmlNode& program, KeepSequence keepSequence); // [lock held] the slot it goes to
    // [lock held] SELECTEDPROGRAM of setup names a used slot, or one a PROGRAM of setup goes to.
    bool selectionHoldsAProgram (const XmlNode& setup, int32_t selected, KeepSequence keepSequence);
    ProgramSlot* usedSlot (uint32_t slot); // grows the table; null when not used or beyond it
    // One field of a used slot under the library lock; absent for an unused slot.
    template <typename Field>
    Field slotField (uint32_t slot, Field ProgramSlot::*field, Field absent);
    void clearSlotFields (ProgramSlot& slot);
    bool slotMatches (const ProgramSlot& slot, const Text* filters, int32_t filterCount) const;
    // Program loading steps (ProgramLoading.cpp).
    bool readProgram (ProgramReading& reading, const ProgramSlot& slot);
    bool readPackagedProgram (ProgramReading& reading, const ProgramSlot& slot);
    bool readPlainProgram (ProgramReading& reading);
    const XmlNode* takeProgram (ProgramReading& reading, const Text& path);
    void takeDescriptiveFields (ProgramReading& reading, const XmlNode& program);
    // Setup-list steps (SetupLists.cpp).
    bool placeListedProgram (const SetupListEntry& entry, const Text& listedName, uint32_t target, const Text& rateTemplate,
                             const Text& progress);

    Text dataFolder;                 // base folder of every search
    Text setupFolder;                // sub-folder of setup lists
    Text programFolder;              // sub-folder of program files
    Text vectorFolder;               // sub-folder of vector packages
    Text cacheFolder;                // dataFolder + cache sub-folder
    Text archiveFolder;              // sub-folder of archive packages
    CountedArray<Text> folderList;   // further base folders after dataFolder
    bool cachingEnabled = false;     // slots are written to and read from the cache
    bool sharedStore = false;        // the file store was passed in
    CategoryTruncation categoryTruncation = CategoryTruncation::threeCharacters;
    // Category lists and browse tree: [display] thread only.
    CountedArray<Text> categoryFilter {ProgramSlot::categoryLevels}; // chosen category per level
    int32_t categoryLevel = 0;                                       // level whose values the list holds
    Text savedCategoryFilter[ProgramSlot::categoryLevels];           // put aside by saveCategoryFilter
    int32_t savedCategoryLevel = 0;
    CountedArray<Text> categoryList;                                 // last computed distinct values
    CountedRef<XmlDocument> browseTree;                              // root "ROOT" holding browseTop
    XmlNode* browseTop = nullptr;                                    // top node "ROOT", in browseTree
    int32_t browsePath[browsePathLength] = {-1, -1, -1, -1, -1};     // child indexes, ended by a negative one
    bool browseLeaf = false;                                         // the node last reached has no children
    bool hasDictionary = false;
    CountedRef<XmlDictionary> dictionary;                            // labels; empty until setDictionary
    SlotArray slots;                 // under libraryLock
    LibraryLock libraryLock;         // serialises slot access
    CountedRef<MemoryPool> pool;     // of every file store the library makes
    CountedRef<FileStore> store;     // the library's file store, own or shared
    DescriptionCache cache;          // cache files and the second-level index; under libraryLock
    Text scanText;                   // SETUP list text of the last boot scan; under libraryLock
    int32_t fillCursor = 0;          // next slot a setup list examines; under libraryLock
    int32_t selectedSlot = -1;       // LOAD program of the last list read; -1 none; under libraryLock
    bool loadMarkUnplaced = false;   // the last LOAD entry read was not placed; under libraryLock
};
