// Setup lists: reading a SETUP list into the slots of a bank, and writing
// the used slots of a bank as a list (FileSystemManager operations).
#include "library/slots/FileSystemManager.h"
#include "library/slots/LibraryXml.h"
#include "library/slots/SetupLists.h"

#include "foundation/DebugLog.h"
#include "foundation/TextUtils.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlText.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace
{

constexpr const char* setupTag = "SETUP";
constexpr const char* listProgramTag = "PROGRAM";
constexpr const char* fileNameTag = "FILENAME";
constexpr const char* sequenceTag = "SEQUENCE";
constexpr const char* loadTag = "LOAD";
constexpr const char* vectorSubPathTag = "VECTORSUBPATH";
constexpr const char* listRateMarker = "$RATEKHZ";

// The list is refused; the tag-error line names the element last worked on.
struct RejectedList
{
};

} // namespace

std::vector<SetupListEntry> collectSetupListEntries (const XmlNode& setup, const char*& tag, size_t limit, int32_t& beyondLimit)
{
    std::vector<SetupListEntry> entries;
    beyondLimit = 0;
    for (int32_t i = 0; i < setup.childCount(); ++i)
    {
        const XmlNode& program = *setup.child (i);
        tag = listProgramTag;
        if (program.text().trim().upper() != listProgramTag)
            continue;
        if (entries.size() >= limit)
        {
            ++beyondLimit;
            continue;
        }
        SetupListEntry entry;
        tag = fileNameTag;
        entry.fileName = program.getString (Text (fileNameTag));
        tag = sequenceTag;
        entry.sequence = program.getInt (Text (sequenceTag));
        tag = loadTag;
        entry.loadFirst = program.hasChild (Text (loadTag)) && program.getInt (Text (loadTag)) != 0;
        tag = vectorSubPathTag;
        entry.vectorSubPath = program.hasChild (Text (vectorSubPathTag)) ? program.getString (Text (vectorSubPathTag)) : Text ("0");
        entries.push_back (std::move (entry));
    }
    return entries;
}

bool FileSystemManager::loadSetup (const Text& listName, int32_t bank, ClearBank clear, int32_t rateKHz, RateTemplates templates)
{
    LibraryLock::Scoped hold (libraryLock);
    const int64_t firstSlot = int64_t (bank) * slotsPerBank;
    fillCursor = static_cast<int32_t> (bank < 0 ? maxSlotCount : std::min<int64_t> (firstSlot, maxSlotCount));
    if (clear == ClearBank::yes)
        for (int64_t slot = firstSlot; bank >= 0 && slot < firstSlot + slotsPerBank && slot < maxSlotCount; ++slot)
            clearSlotUnlocked (static_cast<uint32_t> (slot));

    const char* tag = setupTag;
    bool readToEnd = false;
    try
    {
        XmlDocument document;
        const XmlNode* root = listName == "0" ? document.parseText (scanText) : store->entryAsXml (document, setupFolder + listName);
        // SETUP must be there with content: a first child other than the
        // absent value "0" (an empty SETUP holds one empty leaf and counts).
        if (root == nullptr || ! root->hasChild (Text (setupTag)))
            throw RejectedList();
        const XmlNode* setup = root->findChild (Text (setupTag));
        // No list can place more programs than there are slots; the bound
        // also keeps the quadratic sort and the loads short for a hostile
        // list of millions of entries, while the display waits on the lock.
        int32_t beyondLimit = 0;
        std::vector<SetupListEntry> entries = collectSetupListEntries (*setup, tag, maxSlotCount, beyondLimit);
        if (beyondLimit > 0)
            logError (Text ("setup list ") + listName + ": " + intText (beyondLimit) + " programs skipped, more than "
                          + intText (int32_t (maxSlotCount)) + " listed",
                      1);
        sortSetupListEntries (entries);

        int32_t skipped = 0;
        for (size_t position = 0; position < entries.size(); ++position)
        {
            const SetupListEntry& entry = entries[position];
            Text listedName = entry.fileName;
            bool templated = false;
            if (rateKHz >= 1 && listedName.view().find (listRateMarker) != std::string_view::npos)
            {
                listedName = replaceAll (listedName, Text (listRateMarker), Text (rateKHz));
                templated = true;
            }
            while (fillCursor < int32_t (maxSlotCount) && slots.at (static_cast<uint32_t> (fillCursor))->used)
                ++fillCursor;
            if (fillCursor >= int32_t (maxSlotCount))
            {
                ++skipped;
                continue;
            }
            const uint32_t target = static_cast<uint32_t> (fillCursor);
            const Text rateTemplate = templated && templates == RateTemplates::keep ? entry.fileName : Text ("0");
            const Text progress = intText (int32_t (position) + 1) + "/" + intText (int32_t (entries.size())) + ": " + listedName;
            const bool placed = placeListedProgram (entry, listedName, target, rateTemplate, progress);
            if (entry.loadFirst)
            {
                loadMarkUnplaced = ! placed;
                if (placed)
                    selectedSlot = int32_t (target);
            }
        }
        if (skipped > 0)
            logError (Text ("setup list ") + listName + ": " + intText (skipped) + " programs skipped, no slot left below "
                          + intText (int32_t (maxSlotCount)),
                      1);
        readToEnd = true;
    }
    catch (const RejectedList&)
    {
        logTagError (Text (tag));
    }
    catch (const Text&)
    {
        logTagError (Text (tag));
    }
    catch (const std::bad_alloc&)
    {
        logTagError (Text (tag));
    }
    saveCacheIndex();
    return readToEnd;
}

// Places one entry into the target (a slot that is not used): from the
// description cache when its entry may stand for the program, else by
// loading the program. A program that cannot be loaded leaves the target
// empty, without rate template, for the next entry.
bool FileSystemManager::placeListedProgram (const SetupListEntry& entry, const Text& listedName, uint32_t target,
                                            const Text& rateTemplate, const Text& progress)
{
    ProgramSlot& slot = *slots.at (target);
    slot.rateTemplate = rateTemplate;
    if (cachingEnabled && readCacheEntry (target, listedName))
        return true;
    logLine (Text ("caching file ") + progress, 0, 2);
    if (loadProgram (target, listedName, entry.vectorSubPath, SaveIndex::no))
        return true;
    logError (listedName, 3);
    if (slot.used)
        clearSlotFields (slot); // a stale cache entry had filled it
    slot.rateTemplate = "0";
    return false;
}

bool FileSystemManager::saveBank (const Text& listName, int32_t bank)
{
    // The name comes with a batch command: it must not steer the write out
    // of the setup folder.
    if (leavesItsFolder (listName))
    {
        logFileError (listName + ": setup list not written, the name leaves its folder", 2);
        return false;
    }
    LibraryLock::Scoped hold (libraryLock);
    try
    {
        CountedRef<XmlDocument> document = emptySetupDocument();
        XmlNode& setup = *document->root()->findChild (Text (setupTag));
        const int64_t firstSlot = int64_t (bank) * slotsPerBank;
        for (int64_t slot = firstSlot; bank >= 0 && slot < firstSlot + slotsPerBank && slot < slots.size(); ++slot)
        {
            const ProgramSlot& record = *slots.existing (static_cast<uint32_t> (slot));
            if (! record.used)
                continue;
            // The list's text has no escapes: such a name would read back
            // as another program.
            if (record.fileName.view().find ('<') != std::string_view::npos)
            {
                logFileError (listName + ": setup list not written, the file name of slot " + intText (int32_t (slot)) + " holds '<'", 2);
                return false;
            }
            XmlNode& program = *setup.addChild (XmlNode::fromText (Text (listProgramTag)));
            program.addChild (XmlNode::fromText (Text (sequenceTag)))->addChild (XmlNode::fromInt (int32_t (slot)));
            program.addChild (XmlNode::fromText (Text (fileNameTag)))->addChild (XmlNode::fromText (record.fileName));
        }
        const Text text = document->toText (XmlDocument::Layout::pretty, XmlDocument::ExtraBreak::no);
        if (! writeXmlFile (dataFolder + setupFolder + listName, text))
            return false;
    }
    catch (const Text&)
    {
        return false;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    // A list read before through the store is held there as read from
    // disk; reading it again must give what was just written.
    FileStoreEntry* stored = store->find (setupFolder + listName);
    if (stored != nullptr && stored->loaded && stored->packagePath == "0")
        store->loadEntry (stored->id, FileStore::Reload::always);
    return true;
}

int32_t FileSystemManager::selectedSlotNumber()
{
    LibraryLock::Scoped hold (libraryLock);
    return selectedSlot;
}

bool FileSystemManager::loadMarkedProgramMissing()
{
    LibraryLock::Scoped hold (libraryLock);
    return loadMarkUnplaced;
}
