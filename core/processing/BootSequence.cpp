// The boot: twelve numbered steps that take a built core to a playing one
// (the master setup, the library's setup list, the program rate, the
// processor check, the engine variants, the meters, the first program, the
// derived settings, the start). Each step leaves the status line the LCD's
// boot page shows. The boot lock serialises callers; the core stays in
// standby (the audio path plays its bypass) until step 10 starts it.
#include "core/processing/ProcessingCore.h"

#include "core/processing/CoreLogLevels.h"
#include "core/settings/MasterSetupWriter.h"
#include "foundation/DebugLog.h"
#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "library/slots/LibraryTransaction.h"

#include <algorithm>
#include <exception>

namespace
{

constexpr int16_t bootSteps = 12;
using core_log_levels::errorLevel;
constexpr int16_t bootLogLevel = 3;
constexpr int16_t fallbackFrequencyRow = 20;
constexpr int32_t smallestSavedDspBuffer = 512;
constexpr int32_t largestSavedDspBuffer = 8192;

using CacheRefresh = FileSystemManager::CacheRefresh;

Text inParentheses (const Text& name)
{
    return Text ("(") + name.lower() + ")";
}

int32_t powerOfTwoAtOrAbove (int32_t value)
{
    int32_t power = 1;
    while (power < value && power < (1 << 30))
        power <<= 1;
    return power;
}

// The same folder whatever its separators, case or trailing separator.
Text folderKey (const Text& folder)
{
    Text key = pathKey (folder);
    while (key.characterCount() > 0 && key.at (key.characterCount() - 1) == '/')
        key = key.mid (1, key.characterCount() - 1);
    return key;
}

// DSPBUFFER as saved when the setup had none: the host's block as a power
// of two, within 512 .. 8192.
int32_t savedDspBufferFor (int32_t hostBlock)
{
    return std::clamp (powerOfTwoAtOrAbove (hostBlock), smallestSavedDspBuffer, largestSavedDspBuffer);
}

} // namespace

// ---- The calls ----

bool ProcessingCore::bootStep (bool all, int32_t& step, Text& status, bool& first, bool& late)
{
    if (dead)
        return false;
    EventLock::Scoped hold (bootLock);
    status = Text ("");
    late = true;
    while (bootCounter.load() < bootSteps && ! bootFailed.load())
    {
        const int16_t number = bootCounter.load();
        // Processing stays suspended until the start; a started core is not
        // sent back through the bypass for step 11.
        if (isNotStarted())
            setStandby (true, 0, true);
        step = number;
        first = number == 0;
        late = number >= bootSteps - 1;
        status = runBootStep (number);
        bootCounter.store (static_cast<int16_t> (number + 1));
        if (! all)
            break;
    }
    return ! bootFailed.load();
}

bool ProcessingCore::bootStepRecorded (bool all)
{
    BootReport report = lastBootReport();
    report.result = bootStep (all, report.step, report.status, report.first, report.late);
    EventLock::Scoped hold (bootReportLock);
    bootReport = report;
    return report.result;
}

BootReport ProcessingCore::lastBootReport()
{
    EventLock::Scoped hold (bootReportLock);
    return bootReport;
}

bool ProcessingCore::bootBeforeChunk()
{
    if (dead)
        return true;
    if (isNotStarted())
        bootStepRecorded (true);
    return isNotStarted();
}

// ---- The steps ----

// One step; a step that throws fails the boot with its Ko line.
Text ProcessingCore::runBootStep (int16_t step)
{
    try
    {
        switch (step)
        {
            case 0:
                return Text ("SONIVARA LOADER ver ") + versionOfThisSystem;
            case 1:
                return Text ("DEBUG level: ") + Text (static_cast<int32_t> (setup.debugLevel));
            case 2:
                if (setup.masterFound)
                    return Text ("MASTER Ok ") + inParentheses (setup.setupFileName);
                return failBoot (Text ("MASTER Ko: master descriptor not found ") + inParentheses (setup.setupFileName));
            case 3:
                return bootSetupList();
            case 4:
                setProgramRateLocked (setup.programRateMicros);
                bootRateHz = rate;
                return Text ("PROGRAM MANAGER Ok ");
            case 5:
                return hasSse2() ? Text ("SSE2 supported ") : Text ("SSE2 not supported ");
            case 6:
                bootEngineVariants();
                return Text ("CONVOLVER ENGINE Ok ");
            case 7:
                setupMeters (setup.meterType, true);
                return Text ("GRAPHICS Ok ");
            case 8:
                return bootFirstProgram();
            case 9:
                bootDerivedSettings();
                return Text ("SETTINGS Ok ");
            default:
                startCore();
                return Text ("STARTING...");
        }
    }
    catch (const Text& error)
    {
        logError (Text ("boot step ") + Text (static_cast<int32_t> (step)) + " failed: " + error, errorLevel);
    }
    catch (const std::exception& error)
    {
        logError (Text ("boot step ") + Text (static_cast<int32_t> (step)) + " failed: " + error.what(), errorLevel);
    }
    return failBoot (Text ("BOOT STEP ") + Text (static_cast<int32_t> (step)) + " Ko");
}

Text ProcessingCore::failBoot (const Text& line)
{
    bootFailed.store (true);
    logError (line, errorLevel);
    return line;
}

Text ProcessingCore::bootSetupList()
{
    if (setup.installerFound)
        emptyCacheFolder();
    // What a writer of the library that died left (a half-made import or
    // version) goes before the list is read, unless another writer is at
    // work now (it then takes them itself).
    const FileSystemManager& library = *programLibrary;
    LibraryTransaction::removeLeftovers (library.dataFolderPath() + library.setupFolderPath() + setup.setupRomName,
                                         {library.dataFolderPath() + library.programFolderPath(),
                                          library.dataFolderPath() + library.vectorFolderPath()});
    using ClearBank = FileSystemManager::ClearBank;
    const FileSystemManager::RateTemplates templates =
        setup.forcedRateKhz ? FileSystemManager::RateTemplates::forget : FileSystemManager::RateTemplates::keep;
    bool loaded = false;
    try
    {
        loaded = programLibrary->loadSetup (setup.setupRomName, 0, ClearBank::yes, setup.defaultRateKhz, templates);
    }
    catch (const Text& error)
    {
        logError (Text ("setup list not loaded: ") + error, errorLevel);
    }
    catch (const std::exception& error)
    {
        logError (Text ("setup list not loaded: ") + error.what(), errorLevel);
    }
    if (! loaded)
        return failBoot (Text ("ROM MEMORY Ko: rom descriptor not found ") + inParentheses (setup.setupRomName));

    if (setup.scanBoot)
    {
        try
        {
            using Scan = FileSystemManager::Scan;
            programLibrary->bootScan (setup.frozenBoot ? Scan::no : Scan::yes);
            const Text listName = setup.frozenBoot ? Text (FileSystemManager::scanFileName) : Text ("0");
            programLibrary->loadSetup (listName, 2, ClearBank::no, setup.defaultRateKhz, templates);
        }
        catch (const Text& error)
        {
            logError (Text ("boot scan: ") + error, errorLevel);
        }
        catch (const std::exception& error)
        {
            logError (Text ("boot scan: ") + error.what(), errorLevel);
        }
    }
    return Text ("ROM MEMORY Ok ") + inParentheses (setup.setupRomName);
}

// An installer replaces the programs, so their cached descriptions go. Only
// a cache folder of its own is emptied: without CACHESUBPATH, or with one
// naming the data folder itself, the files there are the user's (the setup
// file among them).
void ProcessingCore::emptyCacheFolder()
{
    const Text cacheFolder = programLibrary->cacheFolderPath();
    if (! setup.cacheSubPathGiven || folderKey (cacheFolder) == folderKey (setup.dataPath))
        return;
    try
    {
        emptyFolder (cacheFolder);
    }
    catch (...)
    {
        // A cache that cannot be emptied is rebuilt entry by entry.
    }
}

void ProcessingCore::bootEngineVariants()
{
    {
        EventLock::Scoped settings (propertyState.settingsLock);
        if (! isVariantUsable (setup.oFreqD))
        {
            logError (Text ("OFREQD ") + Text (static_cast<int32_t> (setup.oFreqD)) + " cannot be used: "
                          + Text (static_cast<int32_t> (fallbackFrequencyRow)),
                      errorLevel);
            setup.oFreqD = fallbackFrequencyRow;
        }
    }
    {
        EventLock::Scoped loader (loaderLock);
        deviceText = slots[0].player->deviceText();
        for (PlayerSlot& slot : slots)
            slot.player->setDefaultRow (setup.oFreqD);
    }
    if (setup.oTimedAbsent)
        runDiagnostic();
}

Text ProcessingCore::bootFirstProgram()
{
    const Text failure ("PROGRAM #0 Ko");
    // The programs listed after a missing LOAD program moved up into its
    // location: playing location 0 would play a program the list does not
    // start with, under a "NOCHUNK" state a host stores nothing of. The
    // instance plays nothing instead, as with no program at all.
    if (programLibrary->loadMarkedProgramMissing())
    {
        logError (Text ("setup list ") + inParentheses (setup.setupRomName) + ": the program marked LOAD is missing", errorLevel);
        return failBoot (failure);
    }
    const bool loaded = programLibrary->programText (0, CacheRefresh::yes) != Text ("0")
                        && loadProgramsLocked (0, Standby::keep, ForcedRate::ignore, MixValues::read);
    if (! loaded)
        return failBoot (failure);
    currentLocationNumber = 0;
    requestedLocationNumber = 0;

    const int32_t start = programLibrary->selectedSlotNumber();
    if (start >= 0)
    {
        // A rate the host reported during the boot: the periods made at
        // step 4 follow it before the start program loads.
        const int32_t recorded = lastHostRateHz.load();
        if (recorded != bootRateHz)
        {
            setSampleRate (recorded);
            if (recorded > 0)
                setProgramRateLocked (rates.requestedMicros);
            bootRateHz = recorded;
            logLine (Text ("boots *rate:") + Text (recorded), 0, bootLogLevel);
        }
        selectProgram (start, Standby::keep, ForcedRate::ignore, MixValues::read);
    }
    const int32_t current = currentLocationNumber.load();
    return Text ("PROGRAM #0 Ok ") + inParentheses (programLibrary->slotName (static_cast<uint32_t> (std::max (current, 0))));
}

void ProcessingCore::bootDerivedSettings()
{
    const bool save = setup.fastBootAbsent || setup.oTimedAbsent || setup.dspBufferAbsent || setup.installerFound;
    bool written = false;
    {
        EventLock::Scoped settings (propertyState.settingsLock);
        if (setup.fastBootAbsent)
            setup.fastBoot = true;
        if (setup.dspBufferAbsent)
            setup.configuredDspBufferSamples = savedDspBufferFor (hostBlockSamples);
        if (save)
            written = saveSetup (*setupDocument, setup, *midiMap);
    }
    // The installer's keys live on only in the written setup file.
    if (setup.installerFound && written)
        deleteFile (setup.installerFilePath);
}

void ProcessingCore::startCore()
{
    notStarted.set (0);
    setStandby (false, 0, true);
}
