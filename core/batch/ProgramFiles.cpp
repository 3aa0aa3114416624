#include "core/batch/ProgramFiles.h"

#include "core/processing/ProcessingCore.h"
#include "foundation/DebugLog.h"
#include "foundation/FileStore.h"
#include "foundation/TextUtils.h"
#include "foundation/XmlDocument.h"
#include "library/packages/PackageReader.h"
#include "library/packages/PackageWriter.h"
#include "library/slots/SetupListUpdate.h"
#include "library/programfile/ProgramWriter.h"
#include "platform/os/OsFileNames.h"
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

bool isInCodePage (const Text& name)
{
    // Latin-1 prints every byte but the control ranges; the window puts a
    // control byte for a typed character Latin-1 lacks.
    for (const char c : name.view())
    {
        const auto byte = static_cast<uint8_t> (c);
        if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0))
            return false;
    }
    return true;
}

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

ProgramFiles::SaveReport ProgramFiles::saveProgram (ProcessingCore& core, const Text& name)
{
    if (core.dead)
        return {SaveOutcome::failed};
    EventLock::Scoped loader (core.loaderLock);
    return saveProgramLocked (core, name, Text (""));
}

ProgramFiles::SaveReport ProgramFiles::saveProgramLocked (ProcessingCore& core, const Text& name, const Text& sourcePackage)
{
    using namespace program_files;
    const int32_t location = core.currentLocationNumber.load();
    if (core.cameFromArchive)
    {
        logLine ("program not saved: it was read from an archive", 0, saveLevel);
        return {SaveOutcome::notWanted, location};
    }
    if (! holdsLocationsProgram (core))
    {
        logError (Text ("program of location ") + Text (location) + " not saved: it did not load", errorLevel);
        return {SaveOutcome::refused, location};
    }
    FileSystemManager& library = *core.programLibrary;
    const auto slot = static_cast<uint32_t> (location);
    const Text file = library.slotFileName (slot, NameForm::inItsFolder).name;
    if (file == absent)
        return {SaveOutcome::refused, location};
    const Text base = name == absent ? core.loadedProgramFolder : name;
    const Text text = core.programXmlText();
    bool saved = false;
    Text written = file;
    if (! library.slotPackaged (slot))
        saved = saveProgramFile (base + file, text);
    else
    {
        const Text packagePath = replaceExtension (base + file, Text (".Z2P"));
        const Text entryName = pathFileName (file, true).upper() + ".XML";
        saved = savePackagedProgram (core.pool, base, packagePath, sourcePackage.isEmpty() ? packagePath : sourcePackage,
                                     entryName, text);
        written = replaceExtension (file, Text (".Z2P"));
    }
    logLine (Text ("program ") + (saved ? "saved: " : "not saved: ") + base + written, 0, saveLevel);
    return {saved ? SaveOutcome::saved : SaveOutcome::failed, location, pathFileName (written, false)};
}

// A version goes into the library's lists as well as into its folder: the
// boot places the programs of its setup list (SETUPROMNAME) into bank 0 in
// the list's order, so the version takes the location that the list gives
// its next entry, and the entry is added there. The location the version
// got is then its location in every later session, whether or not the boot
// scan runs.
ProgramFiles::SaveReport ProgramFiles::saveVersion (ProcessingCore& core, const Text& name)
{
    using namespace program_files;
    SaveReport report {SaveOutcome::failed, core.currentLocationNumber.load()};
    if (core.dead)
        return report;
    const Text stem = name.trim();
    report.outcome = versionNameFault (stem);
    if (report.outcome != SaveOutcome::saved)
    {
        logError (Text ("version not saved: \"") + name + "\" is no name for it", errorLevel);
        return report;
    }
    EventLock::Scoped loader (core.loaderLock);
    if (core.cameFromArchive)
        return {SaveOutcome::notWanted, report.location};
    if (! holdsLocationsProgram (core))
        return {SaveOutcome::refused, report.location};
    FileSystemManager& library = *core.programLibrary;
    const auto current = static_cast<uint32_t> (report.location);
    const bool packaged = library.slotPackaged (current);
    if (const Text existing = existingProgramFile (core, stem); ! existing.isEmpty())
    {
        logError (Text ("version not saved: a program named ") + existing + " exists", errorLevel);
        return {SaveOutcome::nameExists, report.location, existing};
    }

    // The location the list gives the version must be free in this session too.
    const Text listPath = library.dataFolderPath() + library.setupFolderPath() + core.setup.setupRomName;
    const int32_t listed = firstFreeLocationAfterThoseInUse (listPath, 0);
    if (listed < 0)
    {
        logError (Text ("version not saved: the setup list ") + listPath + " cannot take it", errorLevel);
        return {SaveOutcome::notListed, report.location, Text (""), pathFileName (listPath, false)};
    }
    if (listed == 0)
        return {SaveOutcome::noFreeLocation, report.location};
    if (library.slotInfo (static_cast<uint32_t> (listed)).used)
    {
        logError (Text ("version not saved: location ") + Text (listed) + ", the next of the setup list, holds a program",
                  errorLevel);
        return {SaveOutcome::locationInUse, listed};
    }

    const VersionUndo undo {current, core.engine->texts.vectorFileName, core.engine->flags.edited};
    const Text sourcePackage =
        packaged ? replaceExtension (core.loadedProgramFolder + library.slotFileName (current, NameForm::inItsFolder).name,
                                     Text (".Z2P"))
                 : Text ("");
    const auto target = static_cast<uint32_t> (listed);
    library.copySlot (current, target, FileSystemManager::CopyMode::copy);
    library.reloadSlot (current, FileSystemManager::VectorSubPath::none);
    makeCurrent (core, listed);
    renameProgramLocked (core, stem);
    library.storeProgramText (target, core.programXmlText());
    SaveReport saved = saveProgramLocked (core, absent, sourcePackage);
    if (saved.outcome != SaveOutcome::saved)
    {
        undoVersion (core, undo);
        return saved;
    }
    const Text writtenPath = core.loadedProgramFolder + library.programFolderPath() + saved.fileName;
    const SaveOutcome listing = listVersion (core, listPath, saved);
    if (listing != SaveOutcome::saved)
    {
        deleteFile (writtenPath);
        undoVersion (core, undo);
        return {listing, saved.location, Text (""), pathFileName (listPath, false)};
    }
    return saved;
}

// Adds the saved version to the list at its location. Another writer may
// have taken that location since it was read: the version then moves on to
// the list's next location, while that one is free here too.
BatchEngine::SaveOutcome ProgramFiles::listVersion (ProcessingCore& core, const Text& listPath, SaveReport& saved)
{
    using namespace program_files;
    FileSystemManager& library = *core.programLibrary;
    constexpr int32_t attempts = 100;
    for (int32_t attempt = 0; attempt < attempts; ++attempt)
    {
        const ListUpdateResult added =
            addProgramToList (listPath, 0, {saved.fileName, Text ("0")}, saved.location, ExistingEntry::refuse);
        if (added.done)
        {
            logLine (Text ("version listed: ") + added.message, 0, saveLevel);
            return SaveOutcome::saved;
        }
        if (added.refusal != ListRefusal::locationTaken && added.refusal != ListRefusal::locationOutOfReach)
        {
            logError (Text ("version not saved: ") + added.message, errorLevel);
            return SaveOutcome::notListed;
        }
        const int32_t next = firstFreeLocationAfterThoseInUse (listPath, 0);
        if (next <= 0 || library.slotInfo (static_cast<uint32_t> (next)).used)
        {
            logError (Text ("version not saved: ") + added.message, errorLevel);
            return SaveOutcome::locationInUse;
        }
        library.copySlot (static_cast<uint32_t> (saved.location), static_cast<uint32_t> (next), FileSystemManager::CopyMode::move);
        makeCurrent (core, next);
        saved.location = next;
    }
    return SaveOutcome::notListed;
}

BatchEngine::SaveOutcome ProgramFiles::versionNameFault (const Text& stem)
{
    if (stem.isEmpty())
        return SaveOutcome::emptyName;
    if (! isInCodePage (stem))
        return SaveOutcome::nameOutsideCodePage;
    if (stem.characterCount() > maxVersionNameCharacters)
        return SaveOutcome::nameTooLong;
    if (! isPlainFileStem (stem))
        return SaveOutcome::badName;
    return SaveOutcome::saved;
}

// The library keys programs by the upper-cased stem of their file: a file
// of the stem (a plain file or a package, in any case) in the program
// folder, or a location whose file has the stem, takes the name.
Text ProgramFiles::existingProgramFile (ProcessingCore& core, const Text& stem)
{
    FileSystemManager& library = *core.programLibrary;
    for (const Text& base : {core.loadedProgramFolder, library.dataFolderPath()})
        for (const char* extension : {".xml", ".z2p"})
        {
            const Text path = base + library.programFolderPath() + stem + extension;
            if (fileExists (Text (""), path))
                return pathFileName (Text (std::string_view (os::systemPathOf (os::resolvePath (path.view())))), false);
        }
    const Text wanted = stem.upper();
    LibraryLock::Scoped hold (library.lock());
    SlotArray& slots = library.slotTable();
    for (uint32_t slot = 0; slot < slots.size(); ++slot)
    {
        const ProgramSlot& record = *slots.existing (slot);
        if (record.used && pathFileName (record.fileName, true).upper() == wanted)
            return pathFileName (record.fileName, false);
    }
    return Text ("");
}

void ProgramFiles::makeCurrent (ProcessingCore& core, int32_t location)
{
    core.requestedLocationNumber = location;
    core.currentLocationNumber = location;
    core.chunkChanged = true;
}

// A version that could not be kept: the program stays in the location it
// was in, with its edits, as if no save had been asked for.
void ProgramFiles::undoVersion (ProcessingCore& core, const VersionUndo& undo)
{
    FileSystemManager& library = *core.programLibrary;
    library.clearSlot (static_cast<uint32_t> (core.currentLocationNumber.load()));
    makeCurrent (core, static_cast<int32_t> (undo.location));
    core.engine->texts.vectorFileName = undo.vectorFileName;
    core.engine->flags.edited = undo.edited;
    library.storeProgramText (undo.location, core.programXmlText());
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
