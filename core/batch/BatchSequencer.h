// BatchSequencer: the batch step sequencer. Long library and program
// operations (loading a program, reading a setup list into a bank, clearing
// or saving a bank, deleting, moving and replacing memory locations, saving
// the program or a version of it, switching hybrid or mono) run as a chain
// of named steps; each poll of property 226 runs one step on every engine,
// which leaves its message in the job record and the name of the following
// step under NEXTSTEP. An unknown name, "END" or none ends the job.
//
// The steps work through BatchEngine, what one engine offers them, so the
// table reads as the job it runs and a test can make any call fail.
//
// Threads: runBatchStep runs on the engine's command thread (the rack's
// exchange for 226), never on the audio thread; every step runs with the
// core in standby, so the audio path plays its bypass meanwhile.
#pragma once

#include "core/batch/JobRecord.h"
#include "foundation/Text.h"

#include <cstdint>
#include <utility>

// What a step does to one engine.
class BatchEngine
{
public:
    enum class Controls
    {
        all,   // the 26 program controls
        gains  // gain in and gain out (controls 8 and 9)
    };
    enum class StoreRule
    {
        unlessFallenBack, // a program that replaced a failed load is not stored over its location
        always
    };
    // How a save or a version ended.
    enum class SaveOutcome
    {
        saved,
        notWanted,           // the program came from an archive: programs are not saved there
        refused,             // the location's program did not load: its file is kept
        badName,             // a version name that would leave its folder
        emptyName,           // a version without a name
        nameTooLong,         // a version name longer than maxVersionNameCharacters
        nameOutsideCodePage, // a version name with a character the system's code page cannot hold
        nameExists,          // a program of that name is in the library or its folder already
        noFreeLocation,
        locationInUse,       // the location the library's list gives a new program holds another one now
        notListed,           // the library's setup list cannot take the version: nothing was kept
        failed               // the file could not be written whole; the old one stays
    };
    // What a save did: the user is told where the program went, or why not.
    struct SaveReport
    {
        SaveReport (SaveOutcome how = SaveOutcome::failed, int32_t where = -1, Text file = Text (""), Text list = Text (""))
            : outcome (how), location (where), fileName (std::move (file)), listName (std::move (list))
        {
        }

        SaveOutcome outcome = SaveOutcome::failed;
        int32_t location = -1; // saved: the program's location; locationInUse: the location
        Text fileName;         // saved: the program's file; nameExists: the file that has the name
        Text listName;         // notListed: the setup list
    };
    // A version's name fills at most the memory page's field for it.
    static constexpr int32_t maxVersionNameCharacters = 32;

    virtual ~BatchEngine() = default;

    virtual void setStandby (bool on) = 0;
    // Loader lock, then the process and the job lock / the reverse.
    virtual void lockStep() = 0;
    virtual void unlockStep() = 0;
    virtual void log (const Text& line) = 0;     // the debug log, level 2
    virtual void logError (const Text& line) = 0;

    // With the step's locks held.
    virtual void storeCurrent (StoreRule rule) = 0; // the program's edits into its location
    virtual void saveControls (Controls which) = 0;
    virtual void restoreControls (Controls which) = 0;
    virtual bool hasFallenBack() = 0;
    virtual bool programForcesNoMemory() = 0;
    virtual int32_t swappedItem (int32_t item) = 0; // the combination with item swapped in
    virtual void setHybrid (bool on) = 0;
    virtual void setMono (bool on) = 0;

    // Without the step's locks.
    virtual bool noMemorySetting() = 0;
    virtual int32_t currentLocation() = 0;
    // The first used location from start upwards, wrapping once; 0 for none.
    virtual int32_t nextUsedLocation (int32_t start) = 0;
    virtual bool isLocation (int32_t location) = 0;
    virtual bool isBank (int32_t bank) = 0;
    virtual void select (int32_t location, bool noMemory) = 0;
    virtual Text programName() = 0;
    virtual void clearBank (int32_t bank) = 0;
    virtual void clearLocation (int32_t location) = 0;
    virtual void moveLocation (int32_t from, int32_t to) = 0;
    // Whether the setup list can be read (without reading it into the library).
    virtual bool isListReadable (const Text& listName) = 0;
    virtual bool loadSetupList (const Text& listName, int32_t bank) = 0;
    virtual bool saveBank (const Text& listName, int32_t bank) = 0;
    virtual SaveReport saveProgram() = 0;
    virtual SaveReport saveVersion (const Text& name) = 0;
    virtual void pause (uint32_t millis) = 0;
};

// Runs the step named by the record's NEXTSTEP on the engine: true when the
// job has ended (and then nothing ran but the end), false when a step ran
// or was refused. A step that throws ends the job with its error as the
// message; its locks are released and standby is left.
bool runBatchStep (JobRecord& record, BatchEngine& engine);

// The job record's keys.
namespace job_keys
{
inline constexpr const char* nextStep = "NEXTSTEP";
inline constexpr const char* newProgram = "NEWPROGRAM";
inline constexpr const char* oldProgram = "OLDPROGRAM";
inline constexpr const char* prog = "PROG";
inline constexpr const char* bank = "BANK";
inline constexpr const char* library = "LIBRARY";
inline constexpr const char* bankString = "BANKSTRING";
inline constexpr const char* versioningName = "VERSIONINGNAME";
inline constexpr const char* forceHybrid = "BVFORCEHYBRID";
inline constexpr const char* forceMono = "BVFORCEMONO";
inline constexpr const char* loading = "LOADING";
inline constexpr const char* loaded = "LOADED";
inline constexpr const char* bankCleared = "BANKCLEARED";
inline constexpr const char* deleted = "DELETED";
inline constexpr const char* moved = "MOVED";
inline constexpr const char* bankSaved = "BANKSAVED";
inline constexpr const char* saving = "SAVING";
inline constexpr const char* hybrid = "HYBRID";
inline constexpr const char* mono = "MONO";
inline constexpr const char* action = "ACTION";
} // namespace job_keys
