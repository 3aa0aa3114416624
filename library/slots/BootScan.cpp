// The boot scan of FileSystemManager: the programs on disk that the library
// does not hold yet, as a setup list for the boot to read.
#include "library/slots/FileSystemManager.h"
#include "library/slots/LibraryXml.h"

#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "foundation/XmlText.h"
#include "library/packages/PackageReader.h"

#include <set>

namespace
{

// Sorted by bytes, each name once: the order and uniqueness the list needs.
using NameSet = std::set<Text>;

// A name that would break the list's XML text.
bool cannotStandInAList (const Text& name)
{
    return name.view().find ('<') != std::string_view::npos;
}

CountedArray<Text> filesIn (const Text& folder, const char* pattern)
{
    CountedArray<Text> names;
    int32_t count = 0;
    listFolder (folder, Text (pattern), names, count, Text ("0"));
    return names;
}

// Program files: keyed by their upper-case stem, so that Pad.xml and
// PAD.Z2P are one program.
void addProgramFiles (const Text& programFolder, NameSet& candidates)
{
    for (const char* pattern : {"*.XML", "*.Z2P"})
        for (const Text& name : filesIn (programFolder, pattern))
            if (! cannotStandInAList (name))
                candidates.insert (pathFileName (name, true).upper());
}

// Program packages inside archives: keyed "<ARCHIVE>/<ENTRY>".
void addArchivedPrograms (const CountedRef<MemoryPool>& pool, const Text& archiveFolder, NameSet& candidates)
{
    for (const Text& file : filesIn (archiveFolder, "*.Z2S"))
    {
        const Text archive = file.upper();
        if (cannotStandInAList (archive))
            continue;
        for (const Text& entry : listArchiveEntries (pool, archiveFolder + archive, Text (".Z2P")))
            if (! cannotStandInAList (entry))
                candidates.insert (archive + "/" + entry.upper());
    }
}

} // namespace

void FileSystemManager::bootScan (Scan scan)
{
    NameSet knownStems;
    {
        LibraryLock::Scoped hold (libraryLock);
        loadCacheIndex();
        if (scan == Scan::no || sharedStore)
            return;
        for (uint32_t slot = 0; slot < slots.size(); ++slot)
        {
            const ProgramSlot& record = *slots.existing (slot);
            if (record.used)
                knownStems.insert (pathFileName (record.fileName, true).upper());
        }
    }

    // Folders and archives are read without the lock, so that the display
    // does not wait on the disk; the folder fields never change after
    // construction, and the list stands for the slots as they were above.
    NameSet candidates;
    const auto addFolder = [&] (const Text& folder) {
        addProgramFiles (folder + programFolder, candidates);
        if (! archiveFolder.isEmpty())
            addArchivedPrograms (pool, folder + archiveFolder, candidates);
    };
    addFolder (dataFolder);
    for (const Text& folder : folderList)
        addFolder (folder);

    CountedRef<XmlDocument> list = emptySetupDocument(); // SETUP stays an element when nothing is listed
    XmlNode& setup = *list->root()->child (0);
    int32_t sequence = 0;
    Text previousName;
    for (const Text& key : candidates)
    {
        const Text name = pathFileName (key, false);
        const Text folder = pathFolder (key);
        // A program file's key is its whole stem, dots and all; an archive
        // entry's stem is its name without ".Z2P".
        const Text stem = folder.isEmpty() ? name : pathFileName (name, true);
        const bool listed = name != previousName && name != "NULL" && knownStems.count (stem) == 0;
        previousName = name;
        if (! listed)
            continue;
        std::unique_ptr<XmlNode> program = XmlNode::fromText ("PROGRAM");
        program->addChild (elementHolding ("SEQUENCE", Text (sequence++)));
        program->addChild (elementHolding ("FILENAME", name));
        if (! folder.isEmpty())
            program->addChild (elementHolding ("VECTORSUBPATH", folder));
        setup.addChild (std::move (program));
    }

    {
        LibraryLock::Scoped hold (libraryLock);
        scanText = list->toText();
    }
    writeXmlFile (dataFolder + setupFolder + scanFileName, list->toText (XmlDocument::Layout::pretty, XmlDocument::ExtraBreak::yes));
}
