// The program loader: a memory location's program file and vector package
// found and mounted, the program read into the engine, and its settings
// mapped into the core before the slot engines are set up for it. Every
// step writes a debug-log line ("ldpsm" and "file-system manager" are part
// of the log's format). A load that fails falls back to location 0.
#include "core/processing/ProcessingCore.h"

#include "core/processing/CoreLogLevels.h"
#include "foundation/DebugLog.h"
#include "foundation/TextUtils.h"
#include "library/packages/PackageReader.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace
{

using core_log_levels::errorLevel;
// Takes a location number to a program mapped into the core's next layout. selectProgram decides
// whether a load is needed, loadProgramsLocked reserves the engines and handles the fallback, and
// loadPrograms makes one attempt. An attempt reads through readInitProgram or readLocation, which
// fill a file store and end in readProgramDocument, and then mapProgram copies what the engine
// read into the layout and sets up the slots. Failures below loadPrograms are mostly thrown as
// Text; it logs them and turns them into false, which is what triggers the fallback.
constexpr int16_t loadLevel = 2;
constexpr int16_t fileLevel = 5;
constexpr int16_t documentLevel = 7;
// Stands for "nothing there" in file names, sub-paths and program texts, so those are compared
// with it and not with an empty string.
const Text absent ("0");
const Text programPackageExtension (".Z2P");

using CacheRefresh = FileSystemManager::CacheRefresh;
using NameForm = FileSystemManager::NameForm;

// The engine reads its vector files through the loader's store again
// however a read of location 0 ends.
class EngineStoreRestorer
{
public:
    // Holds a counted reference, so the store is still alive when the destructor hands it back to
    // the engine.
    EngineStoreRestorer (ProgramEngine& engine, CountedRef<FileStore> store) : engine (engine), store (std::move (store)) {}
    ~EngineStoreRestorer() { engine.setFileStore (store); }
    EngineStoreRestorer (const EngineStoreRestorer&) = delete;
    EngineStoreRestorer& operator= (const EngineStoreRestorer&) = delete;

private:
    ProgramEngine& engine;
    CountedRef<FileStore> store;
};

Text withSeparator (const Text& folder)
{
    // An empty folder stays empty: adding a separator would turn a relative path into one that
    // starts at the root.
    if (folder.isEmpty())
        return folder;
    const char last = folder.at (folder.characterCount() - 1);
    return last == '/' || last == '\\' ? folder : folder + "/";
}

} // namespace

// ---- Locked load and selection ----

bool ProcessingCore::loadProgramsLocked (int32_t location, Standby standby, ForcedRate forcedRate, MixValues mixValues)
{
    const EditNote noteEdit (*this);
    if (dead)
        return false;
    const bool loaded = withEnginesReserved (standby, [&] {
        // These flags describe one load and are reset before it; mapProgram sets softwareBypass
        // again from the program.
        overflowFlag.set (0);
        fellBack = false;
        softwareBypass = false;
        next.rampActive = false;
        bool read = loadPrograms (location, forcedRate, mixValues);
        if (! read && location != 0)
        {
            // If location 7 fails, location 0 is read with any forced rate ignored and its mix
            // values read, whatever the caller asked for. fellBack is set even if this read fails
            // too. A failed location 0 is not tried again.
            read = loadPrograms (0, ForcedRate::ignore, MixValues::read);
            fellBack = true;
        }
        noProgramLoaded = ! read;
        if (! read)
        {
            // No engine is left on the kernels the failed reads freed.
            for (int16_t s = 0; s < playerSlotCount(); ++s)
                releaseEngine (s);
            next.rampActive = false;
            next.rampShape = -1; // the ramp tables go with the program
            ratesPending = false;
            logError (Text ("no program loaded for location ") + Text (location) + ": the core stays in standby",
                      errorLevel);
        }
        // Runs after a failed load as well, so the mix controls are linked to what the engine
        // holds now.
        rebindMixControls();
        return read;
    });
    // The result can be true although the requested location failed, because location 0 was loaded
    // in its place; fellBack tells the two apart.
    lastLoadResult = loaded;
    return loaded;
}

int32_t ProcessingCore::selectProgram (int32_t location, Standby standby, ForcedRate forcedRate, MixValues mixValues)
{
    if (dead)
        return location;
    requestedLocationNumber = location;
    forgetHostChunk();
    bool load = true;
    if (setup.skipDuplicates)
    {
        // The lock covers only the name comparison and is released at the end of this block,
        // before loadProgramsLocked is called.
        EventLock::Scoped loader (loaderLock);
        // A negative location is not looked up, as the cast would make -1 into 4294967295. It goes
        // to the load instead, which rejects it and falls back to location 0.
        load = location < 0 || programLibrary->slotName (static_cast<uint32_t> (location)) != engine->programName();
    }
    if (load)
        loadProgramsLocked (location, standby, forcedRate, mixValues);
    // The location is marked and returned whether the load succeeded, failed or was skipped as a
    // duplicate; the outcome of a load is in lastLoadResult.
    markLocationSelected (location);
    return location;
}

void ProcessingCore::markLocationSelected (int32_t location)
{
    const EditNote noteEdit (*this);
    currentLocationNumber = location;
    chunkChanged = true;
    programSelected = true;
    EventLock::Scoped loader (loaderLock);
    // Bypass is only switched on here. A program without the flag leaves bypassState as it was.
    if (softwareBypass)
        bypassState.set (1);
}

// ---- One load ----

bool ProcessingCore::loadPrograms (int32_t location, ForcedRate forcedRate, MixValues mixValues)
{
    logLine (Text ("ldpsm starts: ") + Text (location), 0, loadLevel);
    consoleLines->push ("Loading");
    cameFromArchive = false;
    // The load frees the kernels the slot engines were given, and their
    // composer threads may still copy from them: every engine (with its
    // threads) ends first. The audio thread is in standby meanwhile.
    for (int16_t s = 0; s < playerSlotCount(); ++s)
        releaseEngine (s);
    // Emptied before the read, so that no file of the previous program can be found in place of
    // one of this program's.
    loaderStore->clear();
    bool read = false;
    try
    {
        // Thrown inside the try so that a bad number takes the same path as a failed read: logged,
        // store cleared, false returned.
        if (location < 0)
            throw Text ("no memory location ") + Text (location);
        const FileSystemManager::SlotFileName file =
            programLibrary->slotFileName (static_cast<uint32_t> (location), NameForm::inItsFolder);
        read = location == 0 ? readInitProgram (file.name, mixValues)
                             : readLocation (location, file.name, file.rateTemplated, forcedRate, mixValues);
    }
    catch (const Text& error)
    {
        // An empty Text ends the load without an error line.
        if (! error.isEmpty())
            logError (error, errorLevel);
        // Drops whatever was mounted before the failure, so a half-filled store is not left
        // behind.
        loaderStore->clear();
        read = false;
    }
    catch (const std::exception& error)
    {
        logError (Text ("program load failed: ") + error.what(), errorLevel);
        loaderStore->clear();
        read = false;
    }
    loaderStore->unloadPackaged (".WAV");

    bool result = false;
    if (read)
    {
        logLine ("buffers allocation starts", 1, fileLevel);
        // The window comes from the program's own texts, so it can be checked only after the read.
        // A program outside it counts as a failed load and leads to the fallback.
        if (! isInVersionWindow())
        {
            logError (Text ("program versions ") + engine->texts.vf + " to " + engine->texts.vt + " exclude "
                          + versionOfThisSystem,
                      errorLevel);
            return false;
        }
        try
        {
            // If this throws, result stays false and the caller treats the program as not loaded,
            // although the document itself was read.
            result = mapProgram();
        }
        catch (const Text& error)
        {
            logError (Text ("program not mapped: ") + error, errorLevel);
        }
        catch (const std::exception& error)
        {
            logError (Text ("program not mapped: ") + error.what(), errorLevel);
        }
        logLine ("buffers allocation ends", 1, fileLevel);
    }
    pool->logStats();
    logLine ("ldpsm ends", 0, loadLevel);
    return result;
}

bool ProcessingCore::readInitProgram (const Text& fileName, MixValues mixValues)
{
    logLine ("file-system manager starts (INIT)", 1, fileLevel);
    loadedProgramFolder = setup.dataPath;
    if (pathExtension (fileName) == programPackageExtension)
    {
        logLine ("file-system manager loads", 1, fileLevel);
        // Location 0 is mounted in initStore, not loaderStore, so the clearing of loaderStore at
        // each load leaves it in place.
        if (! mountPackage (*initStore, setup.dataPath + fileName, absent, OnlyNew::yes, instanceStore))
            throw Text ("program package not mounted: ") + setup.dataPath + fileName;
        const Text vectorFile = programLibrary->slotVectorFile (0, NameForm::inItsFolder);
        // The vector package is looked for at its own path first, then at the same path moved into
        // the program folder.
        if (! mountPackage (*initStore, setup.dataPath + vectorFile, absent, OnlyNew::yes, instanceStore)
            && ! mountPackage (*initStore, setup.dataPath + inProgramFolder (vectorFile), absent, OnlyNew::yes,
                               instanceStore))
            throw Text ("vector package not mounted: ") + setup.dataPath + vectorFile;
        logLine ("files checked", 1, fileLevel);
    }
    // The store must be switched before the document is read; the restorer declared next switches
    // it back on return and on a throw alike.
    engine->setFileStore (initStore);
    EngineStoreRestorer restorer (*engine, loaderStore);
    const Text text = programLibrary->programText (0, CacheRefresh::yes);
    // Converted to the engine rate like every other location: the boot loads
    // location 0 after the host has given its rate, and a kernel left at its
    // file's rate would play pitched and stretched by the ratio.
    return readProgramDocument (text, {FileRate::convert, ForcedRate::ignore, mixValues}, true);
}

bool ProcessingCore::readLocation (int32_t location, Text fileName, bool rateTemplated, ForcedRate forcedRate,
                                   MixValues mixValues)
{
    // The name is a copy because a rate-specific package may replace it below, and the patch list
    // is then asked for the replaced name.
    if (fileName == absent)
        throw Text ("memory location ") + Text (location) + " holds no program";
    logLine ("file-system manager starts", 0, fileLevel);
    const auto slot = static_cast<uint32_t> (location);
    Text text;
    Text foundFolder = setup.dataPath;
    bool packaged = false;
    if (programLibrary->slotInArchive (slot))
    {
        // A program from an archive needs no package of its own, so packaged stays false and
        // foundFolder stays the data path; cameFromArchive is what leads to the vector package
        // below.
        text = programLibrary->programText (slot, CacheRefresh::no);
        cameFromArchive = true;
    }
    else
    {
        Text rateFileName (absent);
        Text rateBareName;
        if (rateTemplated)
            rateFileName = programLibrary->slotFileNameForRate (slot, rateBareName, rate);
        const FolderSearch rateSearch = rateTemplated
                                            ? findFileInFolders (setup.dataPath, programLibrary->alternativeFolders(), rateFileName)
                                            : FolderSearch();
        // A file made for the current rate wins; the plain name is searched for only when the
        // program has no rate template or that file was not found.
        const FolderSearch search =
            rateSearch.found ? rateSearch : findFileInFolders (setup.dataPath, programLibrary->alternativeFolders(), fileName);
        if (search.found)
            foundFolder = search.folder;
        if (pathExtension (fileName) == programPackageExtension)
        {
            packaged = true;
            logLine ("file-system manager loads (program)", 1, fileLevel);
            bool mounted = false;
            if (rateTemplated && rateFileName != absent)
            {
                // Tried even if only the plain file was found. A failure here is not an error,
                // since the plain name gets its turn next.
                mounted = mountPackage (*loaderStore, foundFolder + rateFileName, absent, OnlyNew::yes, instanceStore);
                if (mounted)
                {
                    fileName = rateFileName;
                    // The slot takes the new name before its text and vector file are asked for
                    // below, as those are looked up by slot and not by fileName.
                    programLibrary->setSlotFileName (slot, rateBareName);
                    programLibrary->reloadSlot (slot, FileSystemManager::VectorSubPath::slots);
                }
            }
            if (! mounted)
                mounted = mountPackage (*loaderStore, foundFolder + fileName, absent, OnlyNew::yes, instanceStore);
            if (! mounted)
                throw Text ("program package not mounted: ") + foundFolder + fileName;
            logLine ("files checked", 1, fileLevel);
        }
        else
            loaderStore->setFolder (foundFolder);
        // Must follow the mount or setFolder above, which give the store the place this program's
        // files come from.
        text = programLibrary->programText (slot, CacheRefresh::yes);
    }
    loadedProgramFolder = foundFolder;
    if (text == absent)
        throw Text ("memory location ") + Text (location) + ": program not readable";
    // Patches change the text before it is parsed, so the parser and the macro expansion see the
    // patched program.
    if (patchList && patchList->count() > 0)
        patchList->applyToText (text, pathFileName (fileName, true));
    // A program found as a plain file in a folder skips this: its store already reads from that
    // folder.
    if (packaged || cameFromArchive)
        mountVectorPackage (location, foundFolder);
    return readProgramDocument (text, {FileRate::convert, forcedRate, mixValues}, false);
}

void ProcessingCore::mountVectorPackage (int32_t location, const Text& foundFolder)
{
    const auto slot = static_cast<uint32_t> (location);
    const Text vectorFile = programLibrary->slotVectorFile (slot, NameForm::inItsFolder);
    const Text subPath = programLibrary->slotVectorSubPath (slot);
    Text vectorPath;
    // Stays empty unless there is an instance store and the slot names a sub-path; an empty path
    // selects the search beside the program.
    if (instanceStore && subPath != absent)
        vectorPath = instanceStore->folder() + replaceChar (subPath, '\\', '/') + vectorFile;
    logLine ("file-system manager loads (vector)", 1, fileLevel);
    bool mounted = false;
    // The second mount is tried only if the first fails.
    if (vectorPath.isEmpty())
        mounted = mountPackage (*loaderStore, foundFolder + vectorFile, absent, OnlyNew::yes, instanceStore)
                  || mountPackage (*loaderStore, foundFolder + inProgramFolder (vectorFile), absent, OnlyNew::yes,
                                   instanceStore);
    else
        mounted = mountPackage (*loaderStore, vectorPath, absent, OnlyNew::yes);
    if (! mounted && cameFromArchive)
    {
        // The vector package as an item of the archive the program came from.
        const CountedRef<FileStore> archive = makeCounted<FileStore> (pool);
        // Two steps: the archive is mounted in a temporary store, then the vector package is
        // mounted out of that store under its bare name, without folders.
        if (mountPackage (*archive, programLibrary->slotArchive (slot), absent, OnlyNew::yes))
            mounted = mountPackage (*loaderStore, programLibrary->slotVectorFile (slot, NameForm::bare), absent,
                                    OnlyNew::yes, archive);
    }
    if (! mounted)
        throw Text ("vector package not mounted: ") + foundFolder + vectorFile;
    logLine ("files checked", 1, fileLevel);
}

Text ProcessingCore::inProgramFolder (const Text& vectorPath) const
{
    // Without a vector sub-path there is nothing to search for in the path, so it is returned
    // unchanged.
    if (setup.vectorSubPath.isEmpty())
        return vectorPath;
    // With sub-paths "Vectors/" and "Programs/", "Vectors/a" becomes "Programs/a". Each occurrence
    // in the path is replaced.
    return replaceAll (vectorPath, setup.vectorSubPath, setup.programSubPath);
}

bool ProcessingCore::readProgramDocument (const Text& text, ProgramLoadOptions options, bool initProgram)
{
    XmlNode* root = programDocument->parseText (text); // throws for malformed text
    // Ends the load as failed without throwing, so loadPrograms writes no error line for it.
    if (root == nullptr)
        return false;
    // Done on the parsed tree before the engine reads it, so loadProgramDocument sees finished
    // paths.
    expandPathMacros (*root);
    if (! initProgram)
        logLine ("loader starts", 0, fileLevel);
    engine->load.minimumBlock = live.largestGranule;
    if (logEnabled (documentLevel))
        logLine (programDocument->toText(), 0, documentLevel);
    // The program's elements go with the load: no player may still offer
    // their mixes, and no composer still hold a post that reads their files.
    offerKernelMixes (false);
    awaitComposersAtRest (10000);
    const bool read = loadProgramDocument (*engine, *root, options);
    if (initProgram)
        logLine ("loader starts", 1, fileLevel);
    return read;
}

// The program's version window is compared as text, as stored programs expect.
bool ProcessingCore::isInVersionWindow() const
{
    const Text version (versionOfThisSystem);
    // Both ends belong to the window. Being a comparison of text, it puts "10" before "9".
    return engine->texts.vf <= version && engine->texts.vt >= version;
}

// "$CODENAME" is the setup's name, "$CODEPATH\" its folder and "$DATAPATH\"
// the data path (either separator), in every value of the document.
void ProcessingCore::expandPathMacros (XmlNode& root) const
{
    const Text codeName = pathFileName (setup.setupFileName, true);
    const Text codePath = withSeparator (setup.setupFolder);
    const Text dataPath = withSeparator (setup.dataPath);
    // The path macros include their separator, so the replacement has to bring one: with the data
    // path "/data", "$DATAPATH/x" becomes "/data/x". They are applied in this order, so a folder
    // that itself contains "$CODENAME" has it expanded as well.
    const std::pair<Text, Text> macros[] = {
        {Text ("$CODEPATH\\"), codePath}, {Text ("$CODEPATH/"), codePath}, {Text ("$DATAPATH\\"), dataPath},
        {Text ("$DATAPATH/"), dataPath},  {Text ("$CODENAME"), codeName},
    };
    // An explicit stack replaces recursion, so a deeply nested document does not use up the call
    // stack. The visiting order does not matter, since each leaf is changed on its own.
    std::vector<XmlNode*> pending {&root};
    while (! pending.empty())
    {
        XmlNode* node = pending.back();
        pending.pop_back();
        if (! node->hasChildren())
        {
            // Most of the work is saved here: a value without '$' cannot hold a macro and is left
            // untouched.
            if (std::string_view (node->text().text()).find ('$') == std::string_view::npos)
                continue;
            Text value = node->text();
            for (const auto& [macro, replacement] : macros)
                value = replaceAll (value, macro, replacement);
            node->setText (value);
            continue;
        }
        for (int32_t i = 0; i < node->childCount(); ++i)
            pending.push_back (node->child (i));
    }
}

// ---- Mapping a program into the core ----

bool ProcessingCore::mapProgram()
{
    ProgramEngine& program = *engine;
    EngineLayout& layout = next;
    // The last slot is kept apart for the hybrid tail or the ramp: with 9 slots it is index 8, and
    // ordinary slots use 0 to 7.
    const auto hybridSlot = static_cast<int16_t> (slots.size() - 1);

    layout.gainPadMode = program.hasGainPadStage() && program.gainPads();
    layout.padLeft = layout.gainPadMode ? program.gainPads()->leftOutputAddress() : nullptr;
    layout.padRight = layout.gainPadMode ? program.gainPads()->rightOutputAddress() : nullptr;
    // The counted reference is kept beside the layout, which itself holds only the raw output
    // addresses of the pads.
    nextGainPads = layout.gainPadMode ? program.gainPads() : CountedRef<GainPadGroup>();
    syncEvfBuffers();
    layout.noPacing = setup.noDrop || program.flags.invisibleThread;
    layout.hybrid = program.flags.hybrid;
    layout.mono = program.flags.mono;

    // Capped at hybridSlot, so the loops over slotCount never touch the reserved last slot.
    const auto slotCount = static_cast<int16_t> (std::min<int32_t> (program.loadedSlots(), hybridSlot));
    const int16_t programLimit = program.numbers.hdim;
    layout.slotCount = slotCount;
    // With 5 slots, a program limit of 3 gives 3, while 0 or 9 is out of range and gives all 5.
    layout.slotLimit = programLimit >= 1 && programLimit <= slotCount ? programLimit : slotCount;
    layout.rampShape = program.numbers.smooth;
    layout.rampActive = false;

    // The output gain makes up for vectors converted from another rate.
    const int32_t fileRate = program.load.lastFileRateHz;
    const int32_t loadRate = program.load.loadRateHz;
    // A 44100 Hz file loaded at 88200 Hz gives 0.5. In gain-pad mode, or when either rate is
    // unknown, the ratio is 1.
    layout.rateRatio = ! layout.gainPadMode && fileRate > 0 && loadRate > 0 ? static_cast<double> (fileRate) / loadRate : 1.0;
    layout.ratesDiffer = fileRate != loadRate;

    layout.swappedSlots = 0;
    // One bit per slot: slots 0 and 2 give 5. The bound of 64 matters because shifting a 64-bit
    // value by 64 is undefined.
    for (int16_t s = 0; s < slotCount && s < 64; ++s)
        if (program.slot (s).swapsInputs)
            layout.swappedSlots |= uint64_t (1) << s;
    for (int16_t s = 0; s < slotCount; ++s)
        slots[static_cast<size_t> (s)].oneTap = program.slot (s).isShort;
    if (layout.hybrid)
        slots[static_cast<size_t> (hybridSlot)].oneTap = program.slot (hybridSlot).isShort;
    else if (layout.rampShape >= 0)
        slots[static_cast<size_t> (hybridSlot)].oneTap = slots[0].oneTap;

    // The input write position follows the alignment offset, so that the
    // latency stays what the host was told. It never passes the output read
    // position (a ring position the tick has not written); with no delay
    // (D = 0) the slots keep no offset, so it need not.
    const int32_t offset = layout.gainPadMode ? 0 : std::max (program.load.largestSlotOffset, 0);
    // Adds only the change between the old and new offsets, so it must run before programOffset is
    // overwritten; an unchanged offset adds 0.
    offsetMoveSamples += ringMoveFor (layout.programOffset) - ringMoveFor (offset);
    layout.programOffset = offset;

    // Comes after the oneTap flags and the offset, so the slot engines are set up against this
    // program's values and not the previous one's.
    if (! adjustOptimization (setup.oTimed))
        throw Text ("slot engines not set up");
    for (int16_t s = 0; s < slotCount; ++s)
    {
        slots[static_cast<size_t> (s)].fadeInSamples = program.slot (s).dims.fadeIn;
        slots[static_cast<size_t> (s)].fadeOutSamples = program.slot (s).dims.activeFadeOut;
    }
    if (layout.hybrid)
    {
        slots[static_cast<size_t> (hybridSlot)].fadeInSamples = program.slot (hybridSlot).dims.fadeIn;
        slots[static_cast<size_t> (hybridSlot)].fadeOutSamples = program.slot (hybridSlot).dims.activeFadeOut;
    }
    else if (layout.rampShape >= 0 && slotCount > 0)
        layout.rampActive = true; // its tables come with the periods below

    // Needs slotLimit from above and has the last word on the ramp: a setup limit of 2 with a
    // slotLimit of 4 gives 2 active slots, while a limit of 0 gives none and switches the ramp off
    // again.
    applyHarmonicLimit();
    if (! assignSlotBuffers())
        throw Text ("slot work buffers not shared");

    layout.feedback = program.numbers.feedbackFactor > 0.0;
    layout.inTrimModulated = program.inTrim()->isModulated();
    // The sides count as modulated only when both are; one modulated side alone leaves this false.
    layout.inTrimSidesModulated = program.inTrimSide (0)->isModulated() && program.inTrimSide (1)->isModulated();
    layout.outTrimModulated = program.outTrim()->isModulated();
    layout.outTrimSidesModulated = program.outTrimSide (0)->isModulated() && program.outTrimSide (1)->isModulated();
    layout.dryGainModulated = program.gainDryControl()->isModulated();

    layout.lookaheadSpanSamples = std::max (program.lookaheadSamples(), 0);
    layout.lookaheadValue = program.lookaheadControl()->value();
    // Truncates toward zero: a value of 0.5 over a span of 101 samples gives 50, and -0.5 would
    // give -50.
    layout.lookaheadOffsetSamples = static_cast<int32_t> (std::trunc (layout.lookaheadValue * layout.lookaheadSpanSamples));

    layout.ownProgramRate = program.numbers.programRate >= 1;
    // A program rate of 1 or more takes precedence; otherwise the setup's rate is requested.
    requestRates (layout.ownProgramRate ? program.numbers.programRate : setup.programRateMicros);
    // Only recorded here; markLocationSelected turns it into the bypass state once the load is
    // over.
    softwareBypass = program.flags.softwareBypass;
    logLine (Text ("name: ") + program.programName(), 0, loadLevel);
    return true;
}
