/*
 * Saves the current program to disk and keeps the library, the setup list and the core's current
 * location in step with the file. A plain program is written as one XML file, a packaged one as
 * its package with the program text replaced. saveProgram writes over the program's own file,
 * while saveVersion makes a new file, location and list entry together and puts the core back if a
 * late step fails. The remaining code renames the program, reads its property file and rewrites a
 * package's description. Methods ending in Locked take no loader lock themselves; saveProgram and
 * saveVersion hold it around those they call.
 */
#include "core/batch/ProgramFiles.h"

#include "core/processing/ProcessingCore.h"
#include "foundation/DebugLog.h"
#include "foundation/FileStore.h"
#include "foundation/TextUtils.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlText.h"
#include "library/packages/PackageReader.h"
#include "library/packages/PackageWriter.h"
#include "library/slots/LibraryTransaction.h"
#include "library/slots/SetupListUpdate.h"
#include "library/programfile/ProgramWriter.h"
#include "platform/os/OsFileEntries.h"
#include "platform/os/OsFileNames.h"
#include "platform/os/OsFiles.h"

#include <exception>
#include <string>
#include <string_view>

namespace program_files
{

constexpr int16_t errorLevel = 1;
constexpr int16_t saveLevel = 2;
// Stands for "no name" or "no value" throughout these functions, which often test for the empty
// text as well.
const Text absent ("0");
using NameForm = FileSystemManager::NameForm;

// The entry of the store whose name is exactly name (upper case); -1 when none.
int32_t entryNamed (FileStore& store, const Text& name)
{
    const Text wanted = name.upper();
    for (int32_t i = 0; i < store.entryCount(); ++i)
    {
        const FileStore::EntryListing listing = store.entryName (i);
        // The answer is the listing's id and not the index i; a listing with a negative id is
        // passed over even if its name fits.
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
    // Being mounted is not enough: a package of 12 items with one refused counts as unread.
    return report.mounted && report.itemsRefused == 0;
}

void putText (FileStore& store, const Text& entryName, const Text& text)
{
    // An existing entry is written over and a missing one registered first, so the same call
    // serves a new package and an old one.
    int32_t id = entryNamed (store, entryName);
    if (id < 0)
        id = store.registerEntry (entryName, FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
    store.setData (id, text.text(), text.characterCount(), absent, FileStore::PackagePathUpdate::replace);
}

// The package holding the program text as stem.XML beside every entry of
// source (the package the program came from) but its old text. False when
// source exists but cannot be read whole (saving would lose its entries).
bool composePackagedProgram (const CountedRef<MemoryPool>& pool, const Text& base, const Text& source, const Text& entryName,
                             const Text& text, std::string& bytes)
{
    const CountedRef<FileStore> store = makeCounted<FileStore> (pool, base);
    if (! mountWhole (*store, source))
    {
        logError (Text ("program package ") + source + " not read whole: not saved over", errorLevel);
        return false;
    }
    // Put in after the mount, so that the package's old text is found by name and replaced instead
    // of standing beside the new one.
    putText (*store, entryName, text);
    // The package is built in memory and bytes is set only once that has succeeded. A failure
    // leaves the caller's bytes alone, and no file is written here.
    MemoryByteSink sink;
    if (! writePackage (*store, sink))
        return false;
    bytes = sink.bytes();
    return true;
}

bool hasSeparatorOrDrive (std::string_view name)
{
    // Either slash or a colon anywhere in the name counts, so "a/b", "a\b" and "C:x" are all
    // found.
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
        // Where char is signed, a letter such as 0xE9 would be negative without this cast and fail
        // the test for bytes below 0x20.
        const auto byte = static_cast<uint8_t> (c);
        if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0))
            return false;
    }
    return true;
}

bool isPlainFileStem (const Text& name)
{
    // Blanks around the name do not count. "0" is refused because it would read as no name at all.
    const Text stem = name.trim();
    return ! stem.isEmpty() && stem != "0" && ! program_files::hasSeparatorOrDrive (stem.view()) && ! leavesItsFolder (stem)
           && stem != ".";
}

// ---- Saving ----

bool ProgramFiles::composeProgramFile (ProcessingCore& core, const Text& base, const Text& file, const Text& sourcePackage,
                                       ProgramFileImage& image)
{
    // Fills image and writes nothing itself: path is where the bytes belong, written is the name
    // below base for logs and reports. The current location must not be negative, as it becomes a
    // slot number at once.
    FileSystemManager& library = *core.programLibrary;
    const auto slot = static_cast<uint32_t> (core.currentLocationNumber.load());
    const Text text = core.programXmlText();
    if (! library.slotPackaged (slot))
    {
        image.path = base + file;
        image.written = file;
        // The declaration and the generator line are put in front here; the entry inside a package
        // gets the core's text alone.
        image.bytes = std::string (xmlDeclaration) + "\r\n" + xmlGeneratorLine + text.toStdString();
        return true;
    }
    // The package's file name goes to upper case, its folder does not: base "data/" and file
    // "programs/Hall.xml" give the path "data/programs/HALL.Z2P", the entry "HALL.XML" and the
    // written name "programs/Hall.Z2P".
    const Text packagePath = replaceExtension (base + file, Text (".Z2P"));
    const Text entryName = pathFileName (file, true).upper() + ".XML";
    image.path = pathFolder (packagePath) + pathFileName (packagePath, false).upper();
    image.written = replaceExtension (file, Text (".Z2P"));
    // Without a source the package at the target path is its own source, so saving over it keeps
    // its other entries. A version names the package it came from, as its own does not exist yet.
    return program_files::composePackagedProgram (core.pool, base, sourcePackage.isEmpty() ? packagePath : sourcePackage,
                                                  entryName, text, image.bytes);
}

bool ProgramFiles::holdsProgram (const ProcessingCore& core)
{
    // A program that replaced a failed load still counts here; holdsLocationsProgram is the
    // stricter test.
    return ! core.dead && core.lastLoadResult.load() && ! core.noProgramLoaded;
}

bool ProgramFiles::holdsLocationsProgram (const ProcessingCore& core)
{
    // Saving to a file depends on this test: without it, the replacement for a failed load would
    // be written over the file of the location that did not load.
    return holdsProgram (core) && ! core.fellBack.load() && core.currentLocationNumber.load() >= 0;
}

ProgramFiles::SaveReport ProgramFiles::saveProgram (ProcessingCore& core, const Text& name)
{
    if (core.dead)
        return {SaveOutcome::failed};
    EventLock::Scoped loader (core.loaderLock);
    // The empty source lets a packaged program be composed from the package it is saved over.
    return saveProgramLocked (core, name, Text (""));
}

ProgramFiles::SaveReport ProgramFiles::saveProgramLocked (ProcessingCore& core, const Text& name, const Text& sourcePackage)
{
    using namespace program_files;
    const int32_t location = core.currentLocationNumber.load();
    // Tested before the load state, so a program from an archive is reported as not wanted and not
    // as an error.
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
    // name is a base folder here and not a program's name; "0" selects the folder the program was
    // loaded from.
    const Text base = name == absent ? core.loadedProgramFolder : name;
    ProgramFileImage image;
    // The write is reached only when the file was composed in full, so a package that cannot be
    // read whole stays as it is on disk.
    const bool saved =
        composeProgramFile (core, base, file, sourcePackage, image) && os::writeWholeFile (image.path.view(), image.bytes);
    if (! saved)
        logError (Text ("program not saved: ") + image.path, errorLevel);
    logLine (Text ("program ") + (saved ? "saved: " : "not saved: ") + base + image.written, 0, saveLevel);
    return {saved ? SaveOutcome::saved : SaveOutcome::failed, location, pathFileName (image.written, false)};
}

// A version goes into the library's lists as well as into its folder: the
// boot places the programs of its setup list (SETUPROMNAME) into bank 0 in
// the list's order, so the version takes the location that the list gives
// its next entry, and the entry is added there. The location the version
// got is then its location in every later session, whether or not the boot
// scan runs.
//
// The whole version is one write into the library (LibraryTransaction):
// under the list folder's lock the name is checked free, the location
// chosen, the file made (never over another) and the entry spliced in, so
// that writers in other instances and processes (imports, other saves)
// neither take the same location or name nor refuse each other.
ProgramFiles::SaveReport ProgramFiles::saveVersion (ProcessingCore& core, const Text& name)
{
    using namespace program_files;
    SaveReport report {SaveOutcome::failed, core.currentLocationNumber.load()};
    if (core.dead)
        return report;
    const Text stem = name.trim();
    // "saved" only means here that the name has no fault. The later returns each build their own
    // report, so this value does not leave the method as a success.
    report.outcome = versionNameFault (stem);
    if (report.outcome != SaveOutcome::saved)
    {
        logError (Text ("version not saved: \"") + name + "\" is no name for it", errorLevel);
        return report;
    }
    // Taken before the transaction opens and, being declared first, released only after the
    // transaction has ended.
    EventLock::Scoped loader (core.loaderLock);
    if (core.cameFromArchive)
        return {SaveOutcome::notWanted, report.location};
    if (! holdsLocationsProgram (core))
        return {SaveOutcome::refused, report.location};
    FileSystemManager& library = *core.programLibrary;
    const auto current = static_cast<uint32_t> (report.location);
    const bool packaged = library.slotPackaged (current);
    const Text listPath = library.dataFolderPath() + library.setupFolderPath() + core.setup.setupRomName;
    const Text listName = pathFileName (listPath, false);
    // Opened before the name and the location are looked at, so that both answers still hold when
    // the file and the entry are written.
    LibraryTransaction writing (listPath, {core.loadedProgramFolder + library.programFolderPath(),
                                           library.dataFolderPath() + library.programFolderPath()});
    if (! writing.isOpen())
    {
        logError (Text ("version not saved: ") + writing.failure(), errorLevel);
        return {SaveOutcome::notListed, report.location, Text (""), listName};
    }
    if (const Text existing = existingProgramFile (core, stem); ! existing.isEmpty())
    {
        logError (Text ("version not saved: a program named ") + existing + " exists", errorLevel);
        return {SaveOutcome::nameExists, report.location, existing};
    }

    // The location the list gives the version must be free in this session too.
    const ListLocations listed = writing.listed();
    // Locations count from 0, so the number of listed programs is the next free place: five
    // entries fill 0 to 4 and the version gets 5.
    const auto next = static_cast<int64_t> (listed.locations.size());
    if (! listed.readable || next >= static_cast<int64_t> (FileSystemManager::maxSlotCount))
    {
        logError (Text ("version not saved: the setup list ") + listPath + " cannot take it", errorLevel);
        return {SaveOutcome::notListed, report.location, Text (""), listName};
    }
    // An empty list is answered with noFreeLocation, so a version does not become location 0.
    if (next == 0)
        return {SaveOutcome::noFreeLocation, report.location};
    const auto target = static_cast<uint32_t> (next);
    if (library.slotInfo (target).used)
    {
        logError (Text ("version not saved: location ") + Text (int32_t (next)) + ", the next of the setup list, holds a program",
                  errorLevel);
        // Reports the occupied location, where the other refusals report the current one.
        return {SaveOutcome::locationInUse, int32_t (next)};
    }

    // Must be taken before the first change: makeCurrent and renameProgramLocked alter the
    // location, the vector file name and the edited flag that undoVersion puts back.
    const VersionUndo undo {current, core.engine->texts.vectorFileName, core.engine->flags.edited};
    // Names the package of the program the version is made from, whose other entries the new
    // package takes over. A plain program has none, hence the empty text.
    const Text sourcePackage =
        packaged ? replaceExtension (core.loadedProgramFolder + library.slotFileName (current, NameForm::inItsFolder).name,
                                     Text (".Z2P"))
                 : Text ("");
    // The copy has to be made before reloadSlot touches the current slot.
    library.copySlot (current, target, FileSystemManager::CopyMode::copy);
    library.reloadSlot (current, FileSystemManager::VectorSubPath::none);
    // Must come before the rename, which works on the current location and would otherwise rename
    // the program the version was made from.
    makeCurrent (core, int32_t (next));
    renameProgramLocked (core, stem);
    // Stored after the rename, so that the text is taken from the program in its renamed state.
    library.storeProgramText (target, core.programXmlText());

    const Text file = library.slotFileName (target, NameForm::inItsFolder).name;
    ProgramFileImage image;
    // Reads the current location, by now the target, to choose between a plain file and a package.
    if (! composeProgramFile (core, core.loadedProgramFolder, file, sourcePackage, image))
    {
        logLine (Text ("program not saved: ") + core.loadedProgramFolder + file, 0, saveLevel);
        undoVersion (core, undo);
        return {SaveOutcome::failed, report.location};
    }
    const LibraryTransaction::MadeFile made =
        writing.createFile (pathFolder (image.path), pathFileName (image.path, false), image.bytes);
    if (! made.done)
    {
        logError (Text ("program not saved: ") + made.unwritablePath + " (" + Text (std::string_view (made.reason)) + ")",
                  errorLevel);
        undoVersion (core, undo);
        // The earlier search for the name does not settle it alone: the file is made only if the
        // name is still free on disk, and a clash found there is reported like one found before.
        if (made.nameTaken)
            return {SaveOutcome::nameExists, report.location, pathFileName (image.path, false)};
        return {SaveOutcome::failed, report.location};
    }
    logLine (Text ("program saved: ") + core.loadedProgramFolder + image.written, 0, saveLevel);
    const Text savedName = pathFileName (image.written, false);
    // The entry is added last, with the file already made, so a failure on the way leaves no entry
    // for a missing file.
    const ListUpdateResult added = writing.addToList ({savedName, Text ("0")}, int32_t (next), ExistingEntry::refuse);
    if (! added.done)
    {
        logError (Text ("version not saved: ") + added.message, errorLevel);
        undoVersion (core, undo); // the transaction takes its file back
        return {SaveOutcome::notListed, report.location, Text (""), listName};
    }
    logLine (Text ("version listed: ") + added.message, 0, saveLevel);
    return {SaveOutcome::saved, int32_t (next), savedName};
}

// Expects a trimmed stem. The order of the tests decides which fault is told when several apply: a
// name both too long and holding a slash gives nameTooLong, not badName.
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
    // Tries four paths, two extensions in each of two folders. The data folder counts even when
    // the program was loaded from elsewhere.
    for (const Text& base : {core.loadedProgramFolder, library.dataFolderPath()})
        for (const char* extension : {".xml", ".z2p"})
        {
            const Text path = base + library.programFolderPath() + stem + extension;
            if (os::entryKindOf (path.view()) != os::EntryKind::none)
                return pathFileName (Text (std::string_view (os::systemPathOf (os::resolvePath (path.view())))), false);
        }
    const Text wanted = stem.upper();
    // The folders are searched before this lock is taken; it is held only for the walk over the
    // slots.
    LibraryLock::Scoped hold (library.lock());
    SlotArray& slots = library.slotTable();
    for (uint32_t slot = 0; slot < slots.size(); ++slot)
    {
        const ProgramSlot& record = *slots.existing (slot);
        // Folder and extension are dropped and case is ignored, so a slot with "Hall.z2p" takes
        // the name from a version called "hall".
        if (record.used && pathFileName (record.fileName, true).upper() == wanted)
            return pathFileName (record.fileName, false);
    }
    return Text ("");
}

void ProgramFiles::makeCurrent (ProcessingCore& core, int32_t location)
{
    // Changes numbers only: nothing is loaded, and the engine goes on with the program it holds.
    // Both numbers are set so that the requested location and the current one agree.
    core.requestedLocationNumber = location;
    core.currentLocationNumber = location;
    core.chunkChanged = true;
}

// A version that could not be kept: the program stays in the location it
// was in, with its edits, as if no save had been asked for.
void ProgramFiles::undoVersion (ProcessingCore& core, const VersionUndo& undo)
{
    FileSystemManager& library = *core.programLibrary;
    // The current location is still the version's here. After makeCurrent the same call would
    // clear the slot of the original program.
    library.clearSlot (static_cast<uint32_t> (core.currentLocationNumber.load()));
    makeCurrent (core, static_cast<int32_t> (undo.location));
    core.engine->texts.vectorFileName = undo.vectorFileName;
    core.engine->flags.edited = undo.edited;
    // Comes last, so that the text is taken with the old vector file name and edited flag in
    // place. The slot needs it because saveVersion has reloaded it.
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
    // In a packaged slot the engine's vector file name must follow the new name, and the edited
    // flag is cleared; for a plain program both stay as they are.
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
    // Returns the next numbered name after the current file's, not the current name, and without
    // its extension.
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
    // Only the stem of the program's file counts: for "Hall.z2p" the property file is "Hall.XML".
    const Text path = core.setup.dataPath + core.setup.propertySubPath + pathFileName (info.fileName, true) + ".XML";
    std::string contents;
    // A property file that cannot be read is answered as absent without a log line; one that
    // throws while being parsed is logged below.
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
        // The number is joined to the element name, so n = 3 reads "SKIN3".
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
    // Only remembers the name; rewriteDescriptionLocked works on it later, so this call must come
    // first.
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
    // savePackage writes the whole store back, so a single refused item is enough to stop: it
    // would be gone from the rewritten package.
    if (! report.mounted || report.itemsRefused > 0)
    {
        logError (Text ("description not written: ") + fileName + " is no whole package", errorLevel);
        return false;
    }
    // The program text is looked for under the package's own stem, as composeProgramFile names it:
    // "HALL.XML" in "HALL.Z2P".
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
        // Still only in memory: the document is turned back into text as a whole and replaces the
        // entry in the store.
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
    // The file is written only here. The failures above, including both kinds of exception, return
    // first and leave the package on disk as it was.
    return savePackage (*store, fileName);
}
