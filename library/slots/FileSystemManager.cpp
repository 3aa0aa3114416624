/*
 * Keeps the table of program slots: the constructor settles folders, file store and caching, and
 * the methods then clear, copy, search, read and change slots. Methods that lock do so once and
 * work through helpers that take no lock, such as clearSlotUnlocked and usedSlot; calling one
 * locking method from inside another would block. Single slots are reached through slots.at, which
 * may extend the table and gives null for numbers without a slot, while walks use slots.existing
 * within the current size. The cache methods pass a slot's record on to the description cache and
 * rely on the caller's lock.
 */
#include "library/slots/FileSystemManager.h"
#include "library/slots/LibraryXml.h"

#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <string_view>

namespace
{

// The folder above a folder text that ends in a separator ("D/cache/" -> "D/").
Text parentFolder (const Text& folder)
{
    std::string_view path = folder.view();
    // Without this, the last separator would end the path and the folder itself would come back
    // instead of the one above it.
    while (! path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.remove_suffix (1);
    return pathFolder (Text (path));
}

} // namespace

// Members are initialised in the order of their declaration, not of this list. cache is built from
// the member cacheFolder, which must therefore stay declared before it.
FileSystemManager::FileSystemManager (CountedRef<MemoryPool> poolToUse, const LibrarySettings& settings, CountedRef<FileStore> storeToShare)
    : dataFolder (settings.dataFolder),
      setupFolder (settings.setupFolder),
      programFolder (settings.programFolder),
      vectorFolder (settings.vectorFolder),
      cacheFolder (settings.dataFolder + settings.cacheSubFolder),
      archiveFolder (settings.archiveFolder),
      categoryTruncation (settings.noCategoryTruncation ? CategoryTruncation::none : CategoryTruncation::threeCharacters),
      pool (poolToUse),
      store (storeToShare),
      cache (cacheFolder)
{
    // Has to be read before the next step: once the library has made its own store, the reference
    // is no longer empty in either case.
    sharedStore = ! store.isEmpty();
    if (! sharedStore)
        store = makeCounted<FileStore> (pool, dataFolder);

    folderList.create (settings.folderList.size());
    for (uint32_t i = 0; i < settings.folderList.size(); ++i)
        folderList[i] = settings.folderList[i];

    cachingEnabled = settings.cachingWanted && ! sharedStore;
    // One level only: a cache sub-folder under a missing data folder is not made.
    if (cachingEnabled && ! directoryExists (cacheFolder) && directoryExists (parentFolder (cacheFolder)))
        makeFolder (cacheFolder);

    resetBrowseTree();
}

// ---- Slot operations ---------------------------------------------------------

void FileSystemManager::clearSlotFields (ProgramSlot& slot)
{
    slot.used = false;
    slot.fromCache = false;
    slot.packaged = false;
    slot.name = "";
    // "0" stands for no name of its own; the vector package is then named after fileName. An empty
    // text would not have that meaning.
    slot.vectorFileName = "0";
    slot.rateTemplate = "0";
    for (Text& category : slot.categories)
        category = "";
    slot.description = "";
    slot.fullPath = "";
    slot.document.reset();
}

void FileSystemManager::clearSlot (uint32_t slot)
{
    LibraryLock::Scoped hold (libraryLock);
    clearSlotUnlocked (slot);
}

void FileSystemManager::clearSlotUnlocked (uint32_t slot)
{
    ProgramSlot* record = slots.at (slot);
    if (record != nullptr && record->used)
        clearSlotFields (*record);
}

void FileSystemManager::clearBank (uint32_t bank)
{
    LibraryLock::Scoped hold (libraryLock);
    // Computed in 64 bits so that a huge bank cannot wrap round. Bank 42949673 starts at
    // 4294967300, which in 32 bits would be slot 4; here it lies beyond the bound and the loop
    // does nothing.
    const uint64_t first = uint64_t (bank) * slotsPerBank;
    for (uint64_t slot = first; slot < first + slotsPerBank && slot < maxSlotCount; ++slot)
        clearSlotUnlocked (static_cast<uint32_t> (slot));
}

void FileSystemManager::copySlot (uint32_t from, uint32_t to, CopyMode mode)
{
    if (from == to)
        return; // a slot copied or moved onto itself keeps its program
    LibraryLock::Scoped hold (libraryLock);
    ProgramSlot* target = slots.at (to);
    ProgramSlot* source = slots.at (from);
    if (target == nullptr || source == nullptr)
        return;

    // For a used target this resets rateTemplate, which nothing below assigns, so the old
    // program's rate does not stay with the new one. An unused source is carried over as well and
    // leaves the target unused.
    clearSlotUnlocked (to);
    target->used = source->used;
    target->fromCache = source->fromCache;
    target->packaged = source->packaged;
    target->name = source->name;
    target->fileName = source->fileName;
    target->vectorFileName = source->vectorFileName;
    for (int32_t level = 0; level < ProgramSlot::categoryLevels; ++level)
        target->categories[level] = source->categories[level];
    target->description = source->description;
    target->fullPath = source->fullPath;

    if (mode == CopyMode::copy)
    {
        target->document = copyOfDocument (source->document);
        return;
    }
    // The target takes its reference before the source lets go, so the document stays alive
    // throughout the move.
    target->document = source->document;
    source->used = false;
    source->fromCache = false;
    source->document.reset();
    source->name = "";
    source->fileName = "";
    source->vectorFileName = "";
    for (Text& category : source->categories)
        category = "";
    source->description = "";
    source->fullPath = "";
    source->rateTemplate = "0"; // the next program placed here must not load under the old list's rate
}

// ---- Searches ------------------------------------------------------------------

int32_t FileSystemManager::findSlotByName (const Text& name)
{
    // slotName answers "0" for an empty slot, so that answer passed back in here must not find a
    // program.
    if (name == "0")
        return -1;
    for (uint32_t slot = 0; slot < slots.size(); ++slot)
    {
        const ProgramSlot& record = *slots.existing (slot);
        if (record.used && record.name == name)
            return static_cast<int32_t> (slot);
    }
    return -1;
}

// Only the slot's side is trimmed and upper-cased here; the filters must come in that form
// already. With a filterCount of 0 any used slot matches.
bool FileSystemManager::slotMatches (const ProgramSlot& slot, const Text* filters, int32_t filterCount) const
{
    if (! slot.used)
        return false;
    for (int32_t level = 0; level < filterCount; ++level)
        if (slot.categories[level].trim().upper() != filters[level])
            return false;
    return true;
}

int32_t FileSystemManager::nextUsedSlot (int32_t start, int32_t step, const Text* filters, int32_t filterCount)
{
    const bool filtering = filters != nullptr && filters[0] != "0";
    Text normalisedFilters[ProgramSlot::categoryLevels];
    int32_t levels = 0;
    if (filtering)
    {
        // A count of 0 becomes 1 and a count of 7 becomes 3. The caller's array needs at least
        // that many entries, so one even for a count of 0.
        levels = std::clamp (filterCount, 1, ProgramSlot::categoryLevels);
        for (int32_t level = 0; level < levels; ++level)
            normalisedFilters[level] = filters[level].trim().upper();
    }

    LibraryLock::Scoped hold (libraryLock);
    const int64_t n = slots.size();
    // With 300 slots, a start of 300 begins at slot 0 and a start of -1 at slot 299, so a caller
    // can step past either end. The signed 64-bit type lets the walk reach -1 and stop.
    int64_t position = start >= n ? 0 : (start < 0 ? n - 1 : start);
    int64_t direction = step == -1 ? -1 : 1;
    for (bool wrapped = false;; wrapped = true)
    {
        // A filtered walk down past slot 0 ends at -1, not at n, so it still gets the upward pass.
        // The final 0 looks the same as a match in slot 0; a caller that must tell them apart has
        // to check that slot.
        for (; position >= 0 && position < n; position += direction)
            if (slotMatches (*slots.existing (static_cast<uint32_t> (position)), normalisedFilters, levels))
                return static_cast<int32_t> (position);
        // Off the table: one more pass from slot 0 upwards, except after the
        // last matching slot of a filtered walk.
        if (wrapped || (filtering && position >= n))
            return 0;
        position = 0;
        direction = 1;
    }
}

int32_t FileSystemManager::nextFreeSlot (uint32_t start)
{
    LibraryLock::Scoped hold (libraryLock);
    const uint32_t n = slots.size();
    if (start >= maxSlotCount)
        return -1; // the audition slot is no free location
    if (start >= n)
        return slots.at (start) != nullptr ? static_cast<int32_t> (start) : -1;
    // Goes once round the table: with 300 slots and a start of 298 it looks at 298, 299, 0 and on
    // to 297. The start is below n here, so the table is not empty, and testing at the end of the
    // loop lets the start itself be examined.
    uint32_t slot = start;
    do
    {
        if (! slots.existing (slot)->used)
            return static_cast<int32_t> (slot);
        slot = slot + 1 < n ? slot + 1 : 0;
    } while (slot != start);
    return -1;
}

Text FileSystemManager::normaliseCategory (const Text& category) const
{
    // The leading :: is needed because this member hides the free function of the same name.
    return ::normaliseCategory (category, categoryTruncation);
}

// ---- Descriptive accessors -------------------------------------------------------

ProgramSlot* FileSystemManager::usedSlot (uint32_t slot)
{
    // The record is shared with other threads, so callers take the lock first and use the pointer
    // only while they hold it.
    ProgramSlot* record = slots.at (slot);
    return record != nullptr && record->used ? record : nullptr;
}

// The accessors differ only in the member they name and the answer for an unused slot. Field is
// deduced from both, so they must have the same type: Text ("0") works where a plain "0" would not
// compile. The result is made before the lock is released.
template <typename Field>
Field FileSystemManager::slotField (uint32_t slot, Field ProgramSlot::*field, Field absent)
{
    LibraryLock::Scoped hold (libraryLock);
    const ProgramSlot* record = usedSlot (slot);
    return record != nullptr ? record->*field : absent;
}

Text FileSystemManager::slotName (uint32_t slot) { return slotField (slot, &ProgramSlot::name, Text ("0")); }

Text FileSystemManager::slotCategory (uint32_t slot, int32_t level)
{
    LibraryLock::Scoped hold (libraryLock);
    const ProgramSlot* record = usedSlot (slot);
    if (record == nullptr || level < 0 || level >= ProgramSlot::categoryLevels)
        return Text ("0");
    return record->categories[level];
}

Text FileSystemManager::slotDescription (uint32_t slot) { return slotField (slot, &ProgramSlot::description, Text ("0")); }

Text FileSystemManager::slotFullPath (uint32_t slot) { return slotField (slot, &ProgramSlot::fullPath, Text ("0")); }

Text FileSystemManager::slotVectorSubPath (uint32_t slot) { return slotField (slot, &ProgramSlot::vectorSubPath, Text ("0")); }

Text FileSystemManager::slotBareFileName (uint32_t slot) { return slotField (slot, &ProgramSlot::fileName, Text ("")); }

Text FileSystemManager::slotArchive (uint32_t slot) { return slotField (slot, &ProgramSlot::archive, Text ("")); }

bool FileSystemManager::slotPackaged (uint32_t slot) { return slotField (slot, &ProgramSlot::packaged, false); }

bool FileSystemManager::slotInArchive (uint32_t slot)
{
    LibraryLock::Scoped hold (libraryLock);
    // Asks the table directly rather than usedSlot, because the archive name outlives the clearing
    // of a slot.
    const ProgramSlot* record = slots.at (slot);
    return record != nullptr && ! record->archive.isEmpty();
}

// The setters change the slot's record alone; neither its parsed document nor its cache entry
// follows.
void FileSystemManager::setSlotName (uint32_t slot, const Text& name)
{
    LibraryLock::Scoped hold (libraryLock);
    if (ProgramSlot* record = usedSlot (slot))
        record->name = name;
}

void FileSystemManager::setSlotCategory (uint32_t slot, const Text& category, int32_t level)
{
    LibraryLock::Scoped hold (libraryLock);
    ProgramSlot* record = usedSlot (slot);
    if (record != nullptr && level >= 0 && level < ProgramSlot::categoryLevels)
        record->categories[level] = normaliseCategory (category);
}

void FileSystemManager::setSlotDescription (uint32_t slot, const Text& description)
{
    LibraryLock::Scoped hold (libraryLock);
    if (ProgramSlot* record = usedSlot (slot))
        record->description = description;
}

ProgramSlotInfo FileSystemManager::slotInfo (uint32_t slot)
{
    // One lock covers the whole copy, so its fields belong to the same program. Separate accessor
    // calls could see the slot change between them.
    LibraryLock::Scoped hold (libraryLock);
    const ProgramSlot* record = slots.at (slot);
    return record != nullptr ? ProgramSlotInfo::of (*record) : ProgramSlotInfo();
}

// ---- Description cache -------------------------------------------------------------

void FileSystemManager::writeCacheEntry (uint32_t slot, SaveIndex saveIndex)
{
    if (isAuditionSlot (slot))
        return; // no program file of the library: nothing to describe
    if (const ProgramSlot* record = slots.at (slot))
        cache.writeEntry (*record);
    // Each save writes the whole index again, so a batch passes SaveIndex::no and calls
    // saveCacheIndex once at its end.
    if (saveIndex == SaveIndex::yes)
        cache.saveIndex();
}

bool FileSystemManager::readCacheEntry (uint32_t slot, const Text& listedName)
{
    ProgramSlot* record = slots.at (slot);
    return record != nullptr && cache.readEntry (*record, listedName, categoryTruncation);
}

void FileSystemManager::deleteCacheEntry (uint32_t slot)
{
    if (isAuditionSlot (slot))
        return; // it never had one: another program's of its name stays
    // Only fileName is needed to find the entry, and clearing a slot keeps that, so this also
    // works for a slot already cleared.
    if (const ProgramSlot* record = slots.at (slot))
        cache.deleteEntry (*record);
}

void FileSystemManager::saveCacheIndex()
{
    cache.saveIndex();
}

// Entries from the file replace those already in memory under the same key, so loading belongs
// before the first writeCacheEntry; a later load could bring back older descriptions.
void FileSystemManager::loadCacheIndex()
{
    cache.loadIndex();
}
