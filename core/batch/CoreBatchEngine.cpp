/*
 * Carries out the operations a batch step asks for on one ProcessingCore. runStep wraps the core
 * in a short-lived engine and hands it, with the core's job record, to runBatchStep, which calls
 * back through the BatchEngine interface. The engine holds only a reference to the core, so
 * whatever must last from one step to the next lives in the core, its library or the record. Some
 * calls take the loader lock for themselves; lockStep and unlockStep put it, and the core's own
 * pair, around a longer stretch.
 */
#include "core/batch/CoreBatchEngine.h"

#include "core/batch/ProgramFiles.h"
#include "core/processing/ProcessingCore.h"
#include "foundation/DebugLog.h"
#include "platform/os/OsClock.h"

namespace core_batch_engine
{

constexpr int16_t batchLogLevel = 2;
constexpr int32_t gainIn = 8;
constexpr int32_t gainOut = 9;

// The controls a step keeps: all 26, or the two gains.
template <typename Each> void forControls (ProgramEngine& program, BatchEngine::Controls which, Each each)
{
    // The bounds are half open: for the gains they are 8 and 10, so controls 8 and 9 are visited.
    const int32_t first = which == BatchEngine::Controls::gains ? gainIn : 0;
    const int32_t end = which == BatchEngine::Controls::gains ? gainOut + 1 : ProgramEngine::controlCount;
    for (int32_t i = first; i < end; ++i)
        if (CountedRef<ProgramControl> control = program.controlRef (i))
            each (*control);
}

} // namespace core_batch_engine

// Dereferences without a test, so the core must have its record in place before this is called.
JobRecord& CoreBatchEngine::record (ProcessingCore& core) { return *core.jobRecord; }

bool CoreBatchEngine::runStep (ProcessingCore& core)
{
    // The step works on its own reference: the record stays whatever the poster does meanwhile.
    CountedRef<JobRecord> job = core.jobRecord;
    CoreBatchEngine engine (core);
    // Read before the step runs: the step gets the same record by reference and can change the
    // key, so a later look could tell of the following step instead of this one.
    const bool namesStep = ! job->value (Text (job_keys::nextStep)).isEmpty();
    const bool more = runBatchStep (*job, engine);
    if (namesStep)
        core.noteProgramEdit(); // a step may have loaded, renamed or stored the program
    return more;
}

void CoreBatchEngine::setStandby (bool on)
{
    core.setStandby (on, 0, true);
    if (on)
        return;
    // Only leaving standby gets here. The lock is taken after core.setStandby has returned, so
    // that call does not run under it.
    EventLock::Scoped loader (core.loaderLock);
    core.publishKernelsAfterUnheardStandby (false);
}

void CoreBatchEngine::lockStep()
{
    // The loader lock comes first and the core's pair second. Code that needs both must keep this
    // order, or two threads could each wait for the lock the other holds.
    core.loaderLock.acquire();
    core.lockBoth();
}

void CoreBatchEngine::unlockStep()
{
    // Releases in the reverse order of lockStep, and must run on the thread that called it.
    core.unlockBoth();
    core.loaderLock.release();
}

void CoreBatchEngine::log (const Text& line) { logLine (line, 0, core_batch_engine::batchLogLevel); }

void CoreBatchEngine::logError (const Text& line) { ::logError (line, core_batch_engine::batchLogLevel); }

void CoreBatchEngine::storeCurrent (StoreRule rule)
{
    // Nothing is stored over a location while no program is in memory, nor
    // (unless a save asks) a program that replaced a failed load.
    if (! ProgramFiles::holdsProgram (core) || (rule == StoreRule::unlessFallenBack && core.fellBack.load()))
        return;
    // A negative number means that no location is current. It has to be tested before the cast,
    // which would turn -1 into 4294967295.
    const int32_t location = core.currentLocationNumber.load();
    if (location >= 0)
        core.programLibrary->storeProgramText (static_cast<uint32_t> (location), core.programXmlText());
}

void CoreBatchEngine::saveControls (Controls which)
{
    // The saved value is kept by the control and not by this object, so a later step with a new
    // CoreBatchEngine can still restore it.
    core_batch_engine::forControls (*core.engine, which, [] (ProgramControl& control) { control.saveNormalized(); });
}

void CoreBatchEngine::restoreControls (Controls which)
{
    core_batch_engine::forControls (*core.engine, which, [] (ProgramControl& control) {
        // Needs an earlier saveControls of the same or a wider choice: restoring all controls
        // after saving only the gains would also set controls that save did not cover.
        control.setNormalized (control.savedNormalized(), TargetBank::current);
    });
}

// Wider than the core's fellBack flag: also true when no program is held or no location is
// current.
bool CoreBatchEngine::hasFallenBack() { return ! ProgramFiles::holdsLocationsProgram (core); }

bool CoreBatchEngine::programForcesNoMemory() { return core.engine->flags.noMemory; }

int32_t CoreBatchEngine::swappedItem (int32_t item) { return core.combinations->swap (core.currentLocationNumber.load(), item); }

void CoreBatchEngine::setHybrid (bool on)
{
    EventLock::Scoped loader (core.loaderLock);
    core.engine->setHybrid (on);
}

void CoreBatchEngine::setMono (bool on)
{
    EventLock::Scoped loader (core.loaderLock);
    core.engine->flags.mono = on;
}

bool CoreBatchEngine::noMemorySetting() { return core.setup.noMemory; }

int32_t CoreBatchEngine::currentLocation() { return core.currentLocationNumber.load(); }

// A used audition slot is its own answer; an unused one goes on to the library's search from the
// same start.
int32_t CoreBatchEngine::nextUsedLocation (int32_t start)
{
    // A response tried from the panel plays from the audition slot, which
    // no walk of the library's locations reaches.
    if (FileSystemManager::isAuditionSlot (start) && core.programLibrary->slotInfo (static_cast<uint32_t> (start)).used)
        return start;
    return core.programLibrary->nextUsedSlot (start, 1, nullptr, 0);
}

bool CoreBatchEngine::isLocation (int32_t location)
{
    return location >= 0 && static_cast<uint32_t> (location) < FileSystemManager::maxSlotCount;
}

bool CoreBatchEngine::isBank (int32_t bank)
{
    // The number of banks is a whole quotient, so an incomplete last bank would not count: 10
    // slots in banks of 4 would allow banks 0 and 1.
    return bank >= 0 && static_cast<uint32_t> (bank) < FileSystemManager::maxSlotCount / FileSystemManager::slotsPerBank;
}

// As the host's program switch: the new kernels are mixed while the bypass
// still plays, so the audio thread's first tick after the switch writes none
// (for a response of seconds that mix alone would take an audio call's
// whole period).
void CoreBatchEngine::select (int32_t location, bool noMemory)
{
    core.selectProgram (location, ProcessingCore::Standby::restoreAfterSettle, ForcedRate::ignore,
                        noMemory ? MixValues::keepUnlessMemory : MixValues::read);
}

Text CoreBatchEngine::programName()
{
    EventLock::Scoped loader (core.loaderLock);
    return core.engine->programName();
}

// The bank is cast unchecked, so the caller must have put it through isBank first.
void CoreBatchEngine::clearBank (int32_t bank) { core.programLibrary->clearBank (static_cast<uint32_t> (bank)); }

void CoreBatchEngine::clearLocation (int32_t location)
{
    if (isLocation (location))
        core.programLibrary->clearSlot (static_cast<uint32_t> (location));
}

void CoreBatchEngine::moveLocation (int32_t from, int32_t to)
{
    // Unlike clearLocation, this tests neither number: both must have passed isLocation.
    core.programLibrary->copySlot (static_cast<uint32_t> (from), static_cast<uint32_t> (to),
                                   FileSystemManager::CopyMode::move);
}

bool CoreBatchEngine::isListReadable (const Text& listName)
{
    FileSystemManager& library = *core.programLibrary;
    // The empty text and "0" both mean no list, and a name leading out of its folder is turned
    // down before it is joined to the folder path.
    if (listName.isEmpty() || listName == "0" || leavesItsFolder (listName))
        return false;
    try
    {
        XmlDocument document;
        const XmlNode* root = library.fileStore()->entryAsXml (document, library.setupFolderPath() + listName);
        return root != nullptr && root->hasChild (Text ("SETUP"));
    }
    catch (...)
    {
        // Any exception from the store or the parser ends here as "not readable" and does not
        // reach the batch step.
        return false;
    }
}

bool CoreBatchEngine::loadSetupList (const Text& listName, int32_t bank)
{
    if (listName.isEmpty() || listName == "0" || leavesItsFolder (listName))
        return false;
    const MasterSetup& setup = core.setup;
    // A forced rate in the setup makes the load forget the rate templates; without one they are
    // kept.
    const auto templates = setup.forcedRateKhz ? FileSystemManager::RateTemplates::forget : FileSystemManager::RateTemplates::keep;
    return core.programLibrary->loadSetup (listName, bank, FileSystemManager::ClearBank::no, setup.defaultRateKhz, templates);
}

bool CoreBatchEngine::saveBank (const Text& listName, int32_t bank) { return core.programLibrary->saveBank (listName, bank); }

// "0" stands for no folder given, so the program goes back to the folder it was loaded from.
BatchEngine::SaveReport CoreBatchEngine::saveProgram() { return ProgramFiles::saveProgram (core, Text ("0")); }

BatchEngine::SaveReport CoreBatchEngine::saveVersion (const Text& name) { return ProgramFiles::saveVersion (core, name); }

void CoreBatchEngine::pause (uint32_t millis) { os::sleepMillis (millis); }
