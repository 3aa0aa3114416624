// CoreBatchEngine: the batch steps' view of one processing core (its
// library, its current program, its locks and standby), and the batch's
// entry points for the property rows 223 to 226.
//
// Owner: made on the stack for one step. Threads: [command] (the rack's
// exchange for property 226); the record accessors [display] while no job
// runs (the poster writes the record before it polls).
#pragma once

#include "core/batch/BatchSequencer.h"
#include "core/batch/JobRecord.h"

class ProcessingCore;

class CoreBatchEngine : public BatchEngine
{
public:
    explicit CoreBatchEngine (ProcessingCore& core) : core (core) {}

    static JobRecord& record (ProcessingCore& core);
    // Get bool 226: one step of the core's job; true when the job has ended.
    static bool runStep (ProcessingCore& core);

    void setStandby (bool on) override;
    void lockStep() override;
    void unlockStep() override;
    void log (const Text& line) override;
    void logError (const Text& line) override;
    void storeCurrent (StoreRule rule) override;
    void saveControls (Controls which) override;
    void restoreControls (Controls which) override;
    bool hasFallenBack() override;
    bool programForcesNoMemory() override;
    int32_t swappedItem (int32_t item) override;
    void setHybrid (bool on) override;
    void setMono (bool on) override;
    bool noMemorySetting() override;
    int32_t currentLocation() override;
    int32_t nextUsedLocation (int32_t start) override;
    bool isLocation (int32_t location) override;
    bool isBank (int32_t bank) override;
    void select (int32_t location, bool noMemory) override;
    Text programName() override;
    void clearBank (int32_t bank) override;
    void clearLocation (int32_t location) override;
    void moveLocation (int32_t from, int32_t to) override;
    bool isListReadable (const Text& listName) override;
    bool loadSetupList (const Text& listName, int32_t bank) override;
    bool saveBank (const Text& listName, int32_t bank) override;
    SaveReport saveProgram() override;
    SaveReport saveVersion (const Text& name) override;
    void pause (uint32_t millis) override;

private:
    ProcessingCore& core;
};
