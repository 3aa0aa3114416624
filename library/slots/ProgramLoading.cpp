// Program loading into slots, program text and the file names of a slot:
// the FileSystemManager operations on one slot's program file.
#include "library/slots/FileSystemManager.h"
#include "library/slots/ProgramLoading.h"

#include "library/packages/PackageReader.h"

#include "foundation/DebugLog.h"
#include "foundation/LockedArray.h"
#include "foundation/TextUtils.h"
#include "foundation/XmlDocument.h"

#include <cmath>
#include <new>
#include <string_view>

namespace
{

constexpr const char* programTag = "PROGRAM";
constexpr const char* programNameTag = "NAME";
constexpr const char* vectorFileNameTag = "VECTORFILENAME";
constexpr const char* programDescriptionTag = "DESCRIPTION";
constexpr const char* archiveCategory = "TIV"; // level 0 of every program read out of an archive

constexpr const char* packageExtension = ".Z2P";
constexpr const char* plainExtension = ".XML";
constexpr const char* vectorExtension = ".Z2V";
constexpr const char* archiveExtension = ".Z2S";
constexpr const char* rateMarker = "$RATEKHZ";

const XmlNode* programElement (const XmlDocument& document)
{
    const XmlNode* root = document.root();
    return root != nullptr ? root->findChild (Text (programTag)) : nullptr;
}

// The archive that a vector sub-path names: its text before the first
// ".Z2S" (upper-cased); empty when it names none.
Text archiveNamedBy (const Text& vectorSubPath)
{
    LockedArray<Text> pieces;
    splitAtSeparator (vectorSubPath.upper(), Text (archiveExtension), pieces);
    if (pieces.count() == 0)
        return Text ("");
    const std::string_view piece = pieces.at (0)->view(); // ends with the separator's '.'
    return Text (piece.substr (0, piece.size() - 1));
}

} // namespace

// ---- Loading -------------------------------------------------------------------

bool FileSystemManager::loadProgram (uint32_t slot, const Text& fileName, const Text& vectorSubPath, SaveIndex saveIndexNow)
{
    ProgramSlot* record = slots.at (slot);
    if (record == nullptr)
        return false;

    ProgramReading reading;
    reading.fileName = fileName;
    reading.vectorSubPath = vectorSubPath;
    reading.path = programFolder + fileName;
    if (pathExtension (reading.path).isEmpty())
    {
        // A bare name is a package when one is found (or a shared store
        // serves it), else a plain file.
        reading.path = replaceExtension (reading.path, Text (packageExtension));
        const bool packageFound = sharedStore || findFileInFolders (dataFolder, folderList, reading.path).found;
        const char* settled = packageFound ? packageExtension : plainExtension;
        reading.path = replaceExtension (reading.path, Text (settled));
        reading.fileName = replaceExtension (fileName, Text (settled));
    }

    bool loaded = false;
    try
    {
        loaded = staysInsideItsFolder (reading.fileName) && readProgram (reading, *record);
    }
    catch (const Text&)
    {
        loaded = false; // a file that does not parse, or the pool out of memory
    }
    catch (const std::bad_alloc&)
    {
        loaded = false;
    }

    if (! loaded)
    {
        // A used slot keeps its program; an empty one keeps the names this
        // load settled and holds no program.
        if (record->used)
            return false;
        record->fileName = reading.fileName;
        record->vectorSubPath = vectorSubPath;
        record->vectorFileName = reading.fileName;
        if (! reading.archive.isEmpty())
            record->archive = reading.archive;
        if (reading.keepsParsedTree)
            record->document = reading.document;
        else
            record->document.reset();
        return false;
    }

    record->fileName = reading.fileName;
    record->vectorSubPath = vectorSubPath;
    record->vectorFileName = reading.vectorFileName == "0" ? reading.fileName : reading.vectorFileName;
    record->name = reading.name;
    for (int32_t level = 0; level < ProgramSlot::categoryLevels; ++level)
        record->categories[level] = reading.categories[level];
    record->description = reading.description;
    record->fullPath = reading.fullPath;
    if (! reading.archive.isEmpty())
        record->archive = reading.archive;
    record->used = true;
    record->fromCache = false;
    record->packaged = reading.packaged;
    record->document = reading.document;
    if (cachingEnabled)
        writeCacheEntry (slot, saveIndexNow);
    return true;
}

bool FileSystemManager::readProgram (ProgramReading& reading, const ProgramSlot& slot)
{
    if (pathExtension (reading.path) == packageExtension)
        return readPackagedProgram (reading, slot);
    return readPlainProgram (reading);
}

bool FileSystemManager::readPackagedProgram (ProgramReading& reading, const ProgramSlot& slot)
{
    // Where the package lies: through a shared store (which may hold it in
    // memory), in a folder, or as an item of an archive package.
    bool found = sharedStore;
    CountedRef<FileStore> archiveStore; // the mounted archive, while the load runs
    if (! sharedStore)
    {
        const FolderSearch search = findFileInFolders (dataFolder, folderList, reading.path);
        found = search.found;
        reading.foundFolder = search.folder;
    }
    if (! found && reading.vectorSubPath != "0")
    {
        const Text archiveName = archiveNamedBy (reading.vectorSubPath);
        const Text archivePath = archiveFolder + archiveName + archiveExtension;
        const FolderSearch archiveSearch =
            archiveName.isEmpty() || leavesItsFolder (archiveName) ? FolderSearch() : findFileInFolders (dataFolder, folderList, archivePath);
        if (archiveSearch.found)
        {
            reading.path = pathFileName (reading.path, false);
            reading.archive = archiveSearch.folder + archivePath;
            reading.fromArchive = true;
            archiveStore = makeCounted<FileStore> (pool);
            found = mountPackage (*archiveStore, reading.archive, Text ("0"), OnlyNew::yes);
        }
    }
    if (! found && slot.used && ! slot.archive.isEmpty())
    {
        // A slot filled from the cache remembers its archive; the list's
        // sub-path is not passed again when its text is asked for.
        reading.path = pathFileName (reading.path, false);
        reading.fromArchive = true;
        archiveStore = makeCounted<FileStore> (pool);
        found = mountPackage (*archiveStore, slot.archive, Text ("0"), OnlyNew::yes);
    }
    if (! found)
        return false;

    // The program is the package's item named like the file with ".xml"; a
    // store of the load's own takes it, read out of the archive, the shared
    // store or the disk.
    const Text entryName = replaceExtension (reading.path, Text (plainExtension));
    const Text packagePath = reading.foundFolder + reading.path;
    CountedRef<FileStore> packageReader = reading.fromArchive ? archiveStore : (sharedStore ? store : CountedRef<FileStore>());
    FileStore programStore (pool, reading.foundFolder);
    if (! mountPackage (programStore, packagePath, entryName, OnlyNew::no, packageReader))
        return false;
    const int32_t id = programStore.registerEntry (entryName, FileStore::Lookup::anyMatch, FileStore::Indexing::byIdOnly).id;
    reading.document->parseText (programStore.entryText (id));
    const XmlNode* program = takeProgram (reading, packagePath);
    if (program == nullptr)
        return false;
    if (program->hasChild (Text (vectorFileNameTag)))
        reading.vectorFileName = program->getString (Text (vectorFileNameTag));
    reading.packaged = true;
    return true;
}

bool FileSystemManager::readPlainProgram (ProgramReading& reading)
{
    const FolderSearch search = findFileInFolders (dataFolder, folderList, reading.path);
    if (! search.found)
        return false;
    reading.foundFolder = search.folder;
    const Text filePath = search.folder + reading.path;
    reading.document->loadFile (filePath, XmlDocument::Utf16::no);
    if (takeProgram (reading, filePath) == nullptr)
        return false;
    reading.packaged = false;
    return true;
}

// The PROGRAM element of the document read from path, with the descriptive
// fields taken from it and path as the full path; null, logged, when the
// file holds none (an empty slot then keeps the parsed tree).
const XmlNode* FileSystemManager::takeProgram (ProgramReading& reading, const Text& path)
{
    const XmlNode* program = programElement (*reading.document);
    // A file cut short (a partly copied one) would load what was read of
    // it: a kernel slot without its impulse responses plays silence.
    if (program != nullptr && reading.document->openElementsAtEnd() > 0)
    {
        logFileError (path + ": cut short", 2);
        return nullptr;
    }
    if (program == nullptr)
    {
        logFileError (path, 2);
        reading.keepsParsedTree = true;
        return nullptr;
    }
    takeDescriptiveFields (reading, *program);
    reading.fullPath = path;
    return program;
}

// Name, categories and description come from the file alone: what the file
// does not give is empty, whatever the slot held before.
void FileSystemManager::takeDescriptiveFields (ProgramReading& reading, const XmlNode& program)
{
    reading.name = program.getString (Text (programNameTag));
    for (int32_t level = 0; level < ProgramSlot::categoryLevels; ++level)
    {
        const Text tag (ProgramSlot::categoryTags[level]);
        reading.categories[level] = program.hasChild (tag) ? normaliseCategory (program.getString (tag)) : Text ("");
    }
    if (reading.fromArchive)
    {
        reading.categories[2] = reading.categories[1];
        reading.categories[1] = reading.categories[0];
        reading.categories[0] = archiveCategory;
    }
    reading.description = program.hasChild (Text (programDescriptionTag)) ? program.getString (Text (programDescriptionTag)) : Text ("");
}

void FileSystemManager::reloadSlot (uint32_t slot, VectorSubPath subPath)
{
    // The loader and the batch steps call this without the lock, while the
    // display may read slots: the reload runs under it.
    LibraryLock::Scoped hold (libraryLock);
    const ProgramSlot* record = usedSlot (slot);
    if (record == nullptr)
        return;
    const Text fileName = record->fileName;
    const Text vectorSubPath = subPath == VectorSubPath::slots ? record->vectorSubPath : Text ("0");
    loadProgram (slot, fileName, vectorSubPath, SaveIndex::yes);
}

// ---- Program text ----------------------------------------------------------------

Text FileSystemManager::programText (uint32_t slot, CacheRefresh refresh)
{
    LibraryLock::Scoped hold (libraryLock);
    ProgramSlot* record = slots.at (slot);
    if (record == nullptr)
        return Text ("0");
    if (cachingEnabled && refresh == CacheRefresh::yes)
        deleteCacheEntry (slot);
    if (! record->used)
        return Text ("0");
    if (record->fromCache)
    {
        const Text fileName = record->fileName;
        loadProgram (slot, fileName, Text ("0"), SaveIndex::yes);
    }
    if (record->document.isEmpty())
        return Text ("0");
    return record->document->toText();
}

void FileSystemManager::storeProgramText (uint32_t slot, const Text& xmlText)
{
    LibraryLock::Scoped hold (libraryLock);
    ProgramSlot* record = slots.at (slot);
    if (record == nullptr)
        return;
    if (! record->used)
    {
        record->used = true;
        record->document = makeCounted<XmlDocument>();
    }
    // The stored text is the program from now on: a slot filled from the
    // cache must not read its file over it later.
    record->fromCache = false;
    if (record->document.isEmpty())
        record->document = makeCounted<XmlDocument>();
    record->document->parseText (xmlText); // throws; the lock is released on the way out
    if (cachingEnabled)
        writeCacheEntry (slot, SaveIndex::yes);
}

bool FileSystemManager::placeAudition (uint32_t slot, const Text& programText, const Text& fileName)
{
    if (! isAuditionSlot (slot))
        return false;
    CountedRef<XmlDocument> document = makeCounted<XmlDocument>();
    try
    {
        document->parseText (programText);
    }
    catch (const Text&)
    {
        return false;
    }
    const XmlNode* program = document->root() != nullptr ? document->root()->findChild (Text ("PROGRAM")) : nullptr;
    if (program == nullptr)
        return false;
    LibraryLock::Scoped hold (libraryLock);
    clearSlotUnlocked (slot);
    ProgramSlot& record = *slots.at (slot);
    record.used = true;
    record.fromCache = false;
    record.packaged = false;
    record.fileName = fileName;
    record.vectorFileName = fileName;
    record.vectorSubPath = Text ("0");
    record.archive = Text ("");
    record.name = program->getString (Text (programNameTag)).trim();
    for (int32_t level = 0; level < ProgramSlot::categoryLevels; ++level)
        record.categories[level] = program->hasChild (Text (ProgramSlot::categoryTags[level]))
                                       ? ::normaliseCategory (program->getString (Text (ProgramSlot::categoryTags[level])), categoryTruncation)
                                       : Text ("");
    record.description = program->getString (Text ("DESCRIPTION"));
    record.fullPath = Text ("");
    record.document = document;
    return true;
}

// ---- File names ----------------------------------------------------------------------

FileSystemManager::SlotFileName FileSystemManager::slotFileName (uint32_t slot, NameForm form)
{
    LibraryLock::Scoped hold (libraryLock);
    const ProgramSlot* record = usedSlot (slot);
    if (record == nullptr)
        return {Text ("0"), false};
    const Text name = form == NameForm::bare ? record->fileName : programFolder + record->fileName;
    return {name, record->rateTemplate != "0"};
}

Text FileSystemManager::slotFileNameForRate (uint32_t slot, Text& name, double sampleRateHz)
{
    LibraryLock::Scoped hold (libraryLock);
    const ProgramSlot* record = usedSlot (slot);
    if (record == nullptr)
        return Text ("0");
    if (sampleRateHz > 0.0)
    {
        // Whole kHz, rounded down: 44100 Hz gives 44. Rates beyond any
        // int32 kHz are held at its limit.
        const double kiloHertz = std::floor (std::fmin (sampleRateHz / 1000.0, 2147483647.0));
        name = replaceAll (record->rateTemplate, Text (rateMarker), Text (static_cast<int32_t> (kiloHertz)));
    }
    return programFolder + name;
}

Text FileSystemManager::slotVectorFile (uint32_t slot, NameForm form)
{
    LibraryLock::Scoped hold (libraryLock);
    const ProgramSlot* record = usedSlot (slot);
    if (record == nullptr)
        return Text ("0");
    const Text stem = record->vectorFileName == "0" ? record->fileName : record->vectorFileName;
    const Text path = form == NameForm::bare ? stem : vectorFolder + stem;
    return replaceExtension (path, Text (vectorExtension));
}

void FileSystemManager::setSlotFileName (uint32_t slot, const Text& fileName)
{
    LibraryLock::Scoped hold (libraryLock);
    if (ProgramSlot* record = usedSlot (slot))
    {
        record->fileName = fileName;
        record->rateTemplate = "0";
    }
}

void FileSystemManager::renameSlotFile (uint32_t slot, const Text& stem)
{
    LibraryLock::Scoped hold (libraryLock);
    if (ProgramSlot* record = usedSlot (slot))
        record->fileName = replaceExtension (stem, Text (record->packaged ? packageExtension : plainExtension));
}
