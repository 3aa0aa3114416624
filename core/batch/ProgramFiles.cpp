#include "core/batch/ProgramFiles.h"

#include "core/processing/ProcessingCore.h"
#include "foundation/DebugLog.h"
#include "foundation/FileStore.h"
#include "foundation/TextUtils.h"
#include "foundation/XmlDocument.h"
#include "library/packages/PackageReader.h"
#include "library/packages/PackageWriter.h"
#include "library/programfile/ProgramWriter.h"
#include "platform/os/OsFiles.h"

#include <exception>
#include <string>
#include <string_view>

namespace program_files
{

constexpr int16_t errorLevel = 1;
constexpr int16_t saveLevel = 2;
const Text absent ("0");
using NameForm = FileSystemManager::NameForm;

// The entry of the store whose name is exactly name (upper case); -1 when none.
int32_t entryNamed (FileStore& store, const Text& name)
{
    const Text wanted = name.upper();
    for (int32_t i = 0; i < store.entryCount(); ++i)
    {
        const FileStore::EntryListing listing = store.entryName (i);
        if (listing.id >= 0 && listing.name.upper() == wanted)
            return listing.id;
    }
    return -1;
}

// Mounts every item of an existing package into the store. False when the
// package exists but not every item of it could be read (saving the store
// would then lose them); a package that does not exist yet mounts nothing.
bool mountWhole (FileStore& store, const Text& packagePath)
{
    if (! fileExists (Text (""), packagePath))
        return true;
    const PackageMountReport report = mountPackageReporting (store, packagePath, absent, OnlyNew::no, CountedRef<FileStore>());
    return report.mounted && report.itemsRefused == 0;
}

void putText (FileStore& store, const Text& entryName, const Text& text)
{
    int32_t id = entryNamed (store, entryName);
    if (id < 0)
        id = store.registerEntry (entryName, FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
    store.setData (id, text.text(), text.characterCount(), absent, FileStore::PackagePathUpdate::replace);
}

// The program text as stem.XML in the package at packagePath, beside every
// entry of source (the package the program came from) but its old text.
bool savePackagedProgram (const CountedRef<MemoryPool>& pool, const Text& base, const Text& packagePath,
                          const Text& source, const Text& entryName, const Text& text)
{
    const CountedRef<FileStore> store = makeCounted<FileStore> (pool, base);
    if (! mountWhole (*store, source))
    {
        logError (Text ("program package ") + source + " not read whole: not saved over", errorLevel);
        return false;
    }
    putText (*store, entryName, text);
    return savePackage (*store, packagePath);
}

bool hasSeparatorOrDrive (std::string_view name)
{
    return name.find_first_of ("/\\:") != std::string_view::npos;
}

Text extensionFor (bool packaged) { return Text (packaged ? ".z2p" : ".xml"); }

} // namespace program_files

Text absentText() { return Text ("0"); }

bool isPlainFileStem (const Text& name)
{
    const Text stem = name.trim();
    return ! stem.isEmpty() && stem != "0" && ! program_files::hasSeparatorOrDrive (stem.view()) && ! leavesItsFolder (stem)
           && stem != ".";
}

// ---- Saving ----

bool ProgramFiles::holdsProgram (const ProcessingCore& core)
{
    return ! core.dead && core.lastLoadResult.load() && ! core.noProgramLoaded;
}

bool ProgramFiles::holdsLocationsProgram (const ProcessingCore& core)
{
    return holdsProgram (core) && ! core.fellBack.load() && core.currentLocationNumber.load() >= 0;
}

ProgramFiles::SaveOutcome ProgramFiles::saveProgram (ProcessingCore& core, const Text& name)
{
    if (core.dead)
        return SaveOutcome::failed;
    EventLock::Scoped loader (core.loaderLock);
    return saveProgramLocked (core, name, Text (""));
}

ProgramFiles::SaveOutcome ProgramFiles::saveProgramLocked (ProcessingCore& core, const Text& name,
                                                           const Text& sourcePackage)
{
    using namespace program_files;
    if (core.cameFromArchive)
    {
        logLine ("program not saved: it was read from an archive", 0, saveLevel);
        return SaveOutcome::notWanted;
    }
    const int32_t location = core.currentLocationNumber.load();
    if (! holdsLocationsProgram (core))
    {
        logError (Text ("program of location ") + Text (location) + " not saved: it did not load", errorLevel);
        return SaveOutcome::refused;
    }
    FileSystemManager& library = *core.programLibrary;
    const auto slot = static_cast<uint32_t> (location);
    const Text file = library.slotFileName (slot, NameForm::inItsFolder).name;
    if (file == absent)
        return SaveOutcome::refused;
    const Text base = name == absent ? core.loadedProgramFolder : name;
    const Text text = core.programXmlText();
    bool saved = false;
    if (! library.slotPackaged (slot))
        saved = saveProgramFile (base + file, text);
    else
    {
        const Text packagePath = replaceExtension (base + file, Text (".Z2P"));
        const Text entryName = pathFileName (file, true).upper() + ".XML";
        saved = savePackagedProgram (core.pool, base, packagePath, sourcePackage.isEmpty() ? packagePath : sourcePackage,
                                     entryName, text);
    }
    logLine (Text ("program ") + (saved ? "saved: " : "not saved: ") + base + file, 0, saveLevel);
    return saved ? SaveOutcome::saved : SaveOutcome::failed;
}

ProgramFiles::SaveOutcome ProgramFiles::saveVersion (ProcessingCore& core, const Text& name, int32_t& location)
{
    using namespace program_files;
    location = core.currentLocationNumber.load();
    if (core.dead)
        return SaveOutcome::failed;
    const Text stem = name.trim();
    if (! isPlainFileStem (stem))
    {
        logError (Text ("version not saved: \"") + name + "\" is no file name", errorLevel);
        return SaveOutcome::badName;
    }
    EventLock::Scoped loader (core.loaderLock);
    if (core.cameFromArchive)
        return SaveOutcome::notWanted;
    if (! holdsLocationsProgram (core))
        return SaveOutcome::refused;
    FileSystemManager& library = *core.programLibrary;
    const auto current = static_cast<uint32_t> (location);
    const bool packaged = library.slotPackaged (current);
    const Text programFolder = core.loadedProgramFolder + library.programFolderPath();
    if (fileExists (programFolder, stem + extensionFor (packaged)))
    {
        logError (Text ("version not saved: ") + programFolder + stem + " exists", errorLevel);
        return SaveOutcome::badName;
    }
    const int32_t free = library.nextFreeSlot (current);
    if (free <= 0)
        return SaveOutcome::noFreeLocation;

    const auto target = static_cast<uint32_t> (free);
    const Text sourcePackage =
        packaged ? replaceExtension (core.loadedProgramFolder + library.slotFileName (current, NameForm::inItsFolder).name,
                                     Text (".Z2P"))
                 : Text ("");
    library.copySlot (current, target, FileSystemManager::CopyMode::copy);
    library.reloadSlot (current, FileSystemManager::VectorSubPath::none);
    core.requestedLocationNumber = free;
    core.currentLocationNumber = free;
    core.chunkChanged = true;
    location = free;
    renameProgramLocked (core, stem);
    library.storeProgramText (target, core.programXmlText());
    return saveProgramLocked (core, absent, sourcePackage);
}

// ---- Names ----

bool ProgramFiles::renameProgramLocked (ProcessingCore& core, const Text& name)
{
    const int32_t location = core.currentLocationNumber.load();
    if (core.dead || location < 0 || ! isPlainFileStem (name))
        return false;
    FileSystemManager& library = *core.programLibrary;
    const auto slot = static_cast<uint32_t> (location);
    library.renameSlotFile (slot, name.trim());
    if (library.slotPackaged (slot))
    {
        core.engine->texts.vectorFileName = library.slotVectorFile (slot, program_files::NameForm::bare);
        core.engine->flags.edited = false;
    }
    return true;
}

Text ProgramFiles::programFileNameLocked (ProcessingCore& core)
{
    const int32_t location = core.currentLocationNumber.load();
    if (core.dead || location < 0)
        return absentText();
    const Text file = core.programLibrary->slotFileName (static_cast<uint32_t> (location), program_files::NameForm::bare).name;
    if (file == program_files::absent || file.isEmpty())
        return absentText();
    return replaceExtension (nextNumberedName (file), Text (""));
}

// ---- The property file ----

Text ProgramFiles::propertySkinEntry (ProcessingCore& core, int32_t n)
{
    const int32_t location = core.currentLocationNumber.load();
    if (core.dead || location < 0)
        return absentText();
    const ProgramSlotInfo info = core.programLibrary->slotInfo (static_cast<uint32_t> (location));
    if (! info.used || info.fileName.isEmpty() || info.fileName == program_files::absent)
        return absentText();
    const Text path = core.setup.dataPath + core.setup.propertySubPath + pathFileName (info.fileName, true) + ".XML";
    std::string contents;
    if (! os::readWholeFile (path.view(), contents))
        return absentText();
    try
    {
        XmlDocument document;
        const XmlNode* root = document.parseText (Text (contents.c_str()));
        const XmlNode* property = root != nullptr ? root->findChild (Text ("PROPERTY")) : nullptr;
        // The file's top element may itself hold PROPERTY.
        if (property == nullptr && root != nullptr && root->childCount() == 1)
            property = root->child (0)->findChild (Text ("PROPERTY"));
        if (property == nullptr)
            return absentText();
        return property->childText (Text ("SKIN") + Text (n));
    }
    catch (...)
    {
        logError (Text ("property file not read: ") + path, program_files::errorLevel);
        return absentText();
    }
}

// ---- Package descriptions ----

void ProgramFiles::setDescriptionPackageLocked (ProcessingCore& core, const Text& fileName)
{
    core.descriptionEditFile = fileName;
}

bool ProgramFiles::rewriteDescriptionLocked (ProcessingCore& core, const Text& description)
{
    return rewriteProgramDescription (core.pool, core.descriptionEditFile, description);
}

bool rewriteProgramDescription (const CountedRef<MemoryPool>& pool, const Text& fileName, const Text& description)
{
    using namespace program_files;
    if (fileName.isEmpty() || fileName == absent)
        return false;
    const CountedRef<FileStore> store = makeCounted<FileStore> (pool);
    const PackageMountReport report = mountPackageReporting (*store, fileName, absent, OnlyNew::no, CountedRef<FileStore>());
    if (! report.mounted || report.itemsRefused > 0)
    {
        logError (Text ("description not written: ") + fileName + " is no whole package", errorLevel);
        return false;
    }
    const int32_t id = entryNamed (*store, pathFileName (fileName, true).upper() + ".XML");
    if (id < 0)
        return false;
    try
    {
        XmlDocument document;
        if (document.parseText (store->entryText (id)) == nullptr)
            return false;
        const Text path[2] = {Text ("PROGRAM"), Text ("DESCRIPTION")};
        document.setValueAtPath (path, 2, XmlNode::fromText (programLeafText ("DESCRIPTION", description)));
        const Text text = document.toText();
        store->setData (id, text.text(), text.characterCount(), fileName, FileStore::PackagePathUpdate::keep);
    }
    catch (const Text& error)
    {
        logError (Text ("description not written: ") + fileName + ": " + error, errorLevel);
        return false;
    }
    catch (const std::exception& error)
    {
        logError (Text ("description not written: ") + fileName + ": " + error.what(), errorLevel);
        return false;
    }
    return savePackage (*store, fileName);
}
