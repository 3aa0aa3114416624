// The step table and the terms its steps are written in (store current,
// save and restore controls, select, the swapped and the plain location,
// the next location after the current one).
#include "core/batch/BatchSequencer.h"

#include "foundation/TextUtils.h"

#include <array>
#include <exception>
#include <optional>
#include <string_view>

namespace batch_sequencer
{

namespace keys = job_keys;
using Controls = BatchEngine::Controls;
using SaveOutcome = BatchEngine::SaveOutcome;
using StoreRule = BatchEngine::StoreRule;

// No row of the table has this name, so the poll that finds it under NEXTSTEP goes straight to
// endJob. READSETUP therefore takes four polls: three steps, the last of which writes END, and one
// that ends the job and leaves standby.
constexpr const char* endStep = "END";
constexpr uint32_t testPauseMillis = 5000;

// Who takes the step's locks: nobody, the sequencer around the whole step
// (until NEXTSTEP is written), or the work itself around its parts (a
// program selection always runs without them: the load takes them itself).
enum class Locking
{
    none,
    // The only value runStep acts on. Work in such a row calls the engine directly and doesn't use
    // locked(), since the locks are already held.
    whole,
    // To runStep this is the same as none; it tells the reader that the work calls locked()
    // itself.
    parts
};

// What one step works with; the work may replace the row's message or next step.
struct Step
{
    // A Step is built anew for each poll, so whatever must outlast one step lives in the record or
    // in the engine, as the saved controls do.
    JobRecord& record;
    BatchEngine& engine;
    // Empty means the row's own message function is used; a set but blank text still replaces it.
    std::optional<Text> message;
    std::optional<Text> next;

    Text value (const char* key) const { return record.value (Text (key)); }
    bool isEmpty (const char* key) const { return value (key).isEmpty(); }
    // A key's value after a prefix key's value and a blank ("LOADED: 17").
    Text prefixed (const char* prefixKey, const Text& rest) const { return value (prefixKey) + " " + rest; }

    // Stops the chain here with a message.
    void stop (const Text& why)
    {
        // Only notes the result: the work goes on after this call, so the caller has to return or
        // skip its remaining actions itself. runStep writes both values to the record afterwards.
        message = why;
        next = Text (endStep);
    }

    // A key that names what a destructive step changes: a number, or the
    // step does nothing and says so (read as 0 it would hit the INIT
    // program or bank 0).
    std::optional<int32_t> requiredNumber (const char* key)
    {
        // A BANK without a number gives the message "NOTHING DONE: BANK MISSING" and ends the
        // chain; the log line also quotes the value found. Callers must test the result before
        // using it.
        const std::optional<int32_t> number = record.number (Text (key));
        if (! number)
        {
            engine.logError (Text ("batch step needs a number in ") + key + ", found \"" + value (key) + "\"");
            stop (Text ("NOTHING DONE: ") + key + " MISSING");
        }
        return number;
    }
};

// Holds the step's locks for a scope; released on every way out.
class StepLock
{
public:
    // If lockStep throws, the object was never built and unlockStep is not called.
    explicit StepLock (BatchEngine& engine) : engine (engine) { engine.lockStep(); }
    ~StepLock() { engine.unlockStep(); }
    StepLock (const StepLock&) = delete;
    StepLock& operator= (const StepLock&) = delete;

private:
    BatchEngine& engine;
};

// Runs work under the step's locks and hands back its result by value; the result is complete
// before the locks are released. Used by rows marked Locking::parts, so that a select can follow
// without the locks.
template <typename Work> auto locked (Step& step, Work work)
{
    StepLock hold (step.engine);
    return work();
}

// ---- Terms ----

void storeCurrentAndSave (Step& step, Controls controls)
{
    // Callers hold the locks and have checked hasFallenBack first, so the controls saved are not
    // those of a program that replaced a failed load.
    step.engine.storeCurrent (StoreRule::unlessFallenBack);
    step.engine.saveControls (controls);
}

// NEWPROGRAM with a built combination table is the item swapped into the
// current combination; the location is the first used one from there on.
int32_t swappedLocation (Step& step)
{
    const int32_t item = step.record.numberOrZero (Text (keys::newProgram));
    return step.engine.nextUsedLocation (step.engine.swappedItem (item));
}

// Searches from NEWPROGRAM itself, without the combination swap: with 17 unused and 20 the next
// used location, 17 gives 20. An empty NEWPROGRAM means location 0.
int32_t plainLocation (Step& step)
{
    if (step.isEmpty (keys::newProgram))
        return 0;
    return step.engine.nextUsedLocation (step.record.numberOrZero (Text (keys::newProgram)));
}

// The next used location after the current one, never location 0: the
// search wraps at most once. Empty (logged) when no location but 0 is used.
std::optional<int32_t> nextAfterCurrent (Step& step)
{
    // With 0 and 5 used and 5 current, the search from 6 wraps to 0, and the second one from 1
    // finds 5 again. The result can thus be the current location.
    int32_t found = step.engine.nextUsedLocation (step.engine.currentLocation() + 1);
    if (found == 0)
        found = step.engine.nextUsedLocation (1);
    if (found == 0)
    {
        step.engine.log ("batch: no used location but 0, the location stays");
        return std::nullopt;
    }
    return found;
}

Text loadingMessage (const Step& step) { return step.prefixed (keys::loading, zeroForEmpty (step.value (keys::newProgram))); }
// Called after the row's work, so the name is that of the program in place once the selection is
// done.
Text loadedMessage (const Step& step) { return step.prefixed (keys::loaded, step.engine.programName()); }
Text noMessage (const Step&) { return Text (""); }

// What the user reads after a save: where the program went, or why it did
// not go anywhere.
Text saveMessage (const BatchEngine::SaveReport& report)
{
    // There is no default case, so a compiler that checks enum switches can point out an outcome
    // added without a message. The failed case leaves the switch and shares the final return.
    switch (report.outcome)
    {
    case SaveOutcome::saved: return Text ("SAVED AT ") + Text (report.location) + ": " + report.fileName;
    case SaveOutcome::notWanted: return Text ("NOT SAVED: ARCHIVED PROGRAM");
    case SaveOutcome::refused: return Text ("NOT SAVED: PROGRAM DID NOT LOAD");
    case SaveOutcome::badName: return Text ("NOT SAVED: NAME NOT USABLE");
    case SaveOutcome::emptyName: return Text ("NOT SAVED: NO NAME GIVEN");
    case SaveOutcome::nameTooLong:
        return Text ("NOT SAVED: NAME LONGER THAN ") + Text (BatchEngine::maxVersionNameCharacters) + " CHARACTERS";
    case SaveOutcome::nameOutsideCodePage: return Text ("NOT SAVED: A LETTER OF THE NAME IS NOT IN LATIN-1");
    case SaveOutcome::nameExists: return Text ("NOT SAVED: ") + report.fileName + " EXISTS";
    case SaveOutcome::noFreeLocation: return Text ("NOT SAVED: NO FREE LOCATION");
    case SaveOutcome::locationInUse: return Text ("NOT SAVED: LOCATION ") + Text (report.location) + " HOLDS ANOTHER PROGRAM";
    case SaveOutcome::notListed: return Text ("NOT SAVED: SETUP LIST ") + report.listName + " NOT WRITTEN";
    case SaveOutcome::failed: break;
    }
    return Text ("NOT SAVED: FILE NOT WRITTEN");
}

// ---- Works ----

void readSetup (Step& step)
{
    // The first of three steps. The bank and the list are checked before anything is cleared, so
    // an unreadable list leaves the bank as it was. The current program's edits are stored first
    // in either case, because its location may lie in the bank about to be emptied.
    const Text list = step.value (keys::library);
    const std::optional<int32_t> bank = step.requiredNumber (keys::bank);
    const bool readable = bank && step.engine.isBank (*bank) && step.engine.isListReadable (list);
    locked (step, [&] {
        step.engine.storeCurrent (StoreRule::unlessFallenBack);
        if (readable)
            step.engine.clearBank (*bank);
    });
    // Without a bank number, requiredNumber has already set its own message, which this one would
    // overwrite.
    if (bank && ! readable)
    {
        step.engine.logError (Text ("batch: setup list ") + list + " not readable, bank " + Text (*bank) + " kept");
        step.stop (Text ("NOT READ: ") + list);
    }
}

void readSetupList (Step& step)
{
    const Text list = step.value (keys::library);
    const std::optional<int32_t> bank = step.requiredNumber (keys::bank);
    if (! bank)
        return;
    // The bank was emptied by the step before, once the list was known readable.
    if (! step.engine.isBank (*bank) || ! step.engine.loadSetupList (list, *bank))
    {
        // The chain goes on after a failed load, so that READSETUP_2 still selects a used
        // location; its loaded message then replaces this one at the next poll.
        step.message = Text ("NOT READ: ") + list;
        step.next = Text ("READSETUP_2");
    }
}

// The search starts at the current location, not after it: the same location is selected again if
// it is still used after the bank was cleared or refilled, otherwise the next used one.
void selectFromCurrent (Step& step) { step.engine.select (step.engine.nextUsedLocation (step.engine.currentLocation()), false); }

// Moves on to the next used location after the current one. NEWPROGRAM is only tested for being
// empty; its number does not choose the target.
void readProgramSkipInit (Step& step, bool keepControls)
{
    // The target is found and the edits and controls are put away before the selection, which
    // changes the current location and its program.
    const std::optional<int32_t> next = locked (step, [&] {
        if (keepControls && ! step.engine.hasFallenBack())
            storeCurrentAndSave (step, Controls::all);
        else
            step.engine.storeCurrent (StoreRule::unlessFallenBack);
        return nextAfterCurrent (step);
    });
    if (! next || step.isEmpty (keys::newProgram))
        return;
    step.engine.select (*next, false);
    if (keepControls)
        locked (step, [&] {
            // Asked again after the selection, since the answer now concerns the new load: a
            // replacement program does not get the kept controls.
            if (! step.engine.hasFallenBack())
                step.engine.restoreControls (Controls::all);
        });
}

void readProgramNoMemory (Step& step)
{
    // With the no-memory setting on, the program is stored and its controls saved only if the
    // program itself forces no memory. The selection follows in READPROGRAMNOMEMORY_2.
    if (! step.engine.hasFallenBack() && (! step.engine.noMemorySetting() || step.engine.programForcesNoMemory()))
        storeCurrentAndSave (step, Controls::all);
}

void readProgramGainNoMemory (Step& step)
{
    // Saves just the two gains, the same set that READPROGRAMGAINNOMEMORY_2 puts back after its
    // selection.
    if (! step.engine.hasFallenBack())
        storeCurrentAndSave (step, Controls::gains);
}

void storeCurrent (Step& step) { step.engine.storeCurrent (StoreRule::unlessFallenBack); }

// The swapped location selected; then, when asked for, the kept controls back.
void loadSwapped (Step& step, bool noMemory, std::optional<Controls> restore)
{
    if (step.isEmpty (keys::newProgram))
        return;
    // The locks cover the swap and the search but are released before select, then taken again for
    // the restore. An empty restore leaves the controls as the load set them.
    const int32_t location = locked (step, [&] { return swappedLocation (step); });
    step.engine.select (location, noMemory);
    if (restore)
        locked (step, [&] {
            if (! step.engine.hasFallenBack())
                step.engine.restoreControls (*restore);
        });
}

void clearBank (Step& step)
{
    // Edits go into the location before the bank is emptied, and are stored even when BANK turns
    // out to be missing.
    step.engine.storeCurrent (StoreRule::unlessFallenBack);
    const std::optional<int32_t> bank = step.requiredNumber (keys::bank);
    if (bank && step.engine.isBank (*bank))
        step.engine.clearBank (*bank);
}

void deleteLocation (Step& step, const char* key)
{
    // REPLACEMEMORYLOC_3 comes here with OLDPROGRAM only after the step before has selected the
    // new program.
    if (const std::optional<int32_t> location = step.requiredNumber (key))
        step.engine.clearLocation (*location);
}

void moveLocation (Step& step)
{
    const std::optional<int32_t> from = step.requiredNumber (keys::oldProgram);
    // NEWPROGRAM is not asked for when OLDPROGRAM is missing, so the message names the first
    // missing key.
    const std::optional<int32_t> to = from ? step.requiredNumber (keys::newProgram) : std::nullopt;
    if (from && to && step.engine.isLocation (*from) && step.engine.isLocation (*to))
        step.engine.moveLocation (*from, *to);
}

void saveBank (Step& step)
{
    const Text list = step.value (keys::library);
    const std::optional<int32_t> bank = step.requiredNumber (keys::bank);
    // The leading test of bank keeps the message requiredNumber has set when the number is
    // missing.
    if (bank && ! (step.engine.isBank (*bank) && step.engine.saveBank (list, *bank)))
        step.message = Text ("NOT SAVED: ") + list;
}

void saveProgramIntoLocation (Step& step)
{
    // Stopping here writes END, so SAVEPROGRAM_1 is not reached and no file is written from the
    // replacement program.
    if (step.engine.hasFallenBack())
    {
        step.engine.logError ("batch: the program of the current location did not load; its file is kept");
        step.stop (saveMessage ({SaveOutcome::refused}));
        return;
    }
    // The fallen-back case has returned above and the locks are held throughout, so the
    // unconditional rule cannot put a replacement program into the location.
    step.engine.storeCurrent (StoreRule::always);
}

// ---- The table, in the order names are compared ----

struct BatchStep
{
    const char* name;
    Locking locking;
    void (*work) (Step&);
    Text (*message) (const Step&);
    const char* next;
};

// Each row's next must match another row's name exactly or be END; a misspelt one ends the job
// without an error. The lambdas capture nothing, which lets them convert to the plain function
// pointers of BatchStep.
const std::array steps {
    BatchStep {"READSETUP", Locking::parts, readSetup, [] (const Step& s) { return s.value (keys::bankCleared); },
               "READSETUP_1"},
    BatchStep {"READSETUP_1", Locking::none, readSetupList,
               [] (const Step& s) { return s.prefixed (keys::loaded, s.value (keys::library)); }, "READSETUP_2"},
    BatchStep {"READSETUP_2", Locking::none, selectFromCurrent, loadedMessage, endStep},
    BatchStep {"READPROGRAMSKIPINITNOMEMORY", Locking::parts, [] (Step& s) { readProgramSkipInit (s, true); }, noMessage,
               endStep},
    BatchStep {"READPROGRAMSKIPINIT", Locking::parts, [] (Step& s) { readProgramSkipInit (s, false); }, noMessage,
               endStep},
    BatchStep {"READPROGRAMNOMEMORY", Locking::whole, readProgramNoMemory, loadingMessage, "READPROGRAMNOMEMORY_2"},
    BatchStep {"READPROGRAMGAINNOMEMORY", Locking::whole, readProgramGainNoMemory, loadingMessage,
               "READPROGRAMGAINNOMEMORY_2"},
    BatchStep {"READPROGRAM", Locking::whole, storeCurrent, loadingMessage, "READPROGRAM_2"},
    BatchStep {"READPROGRAM_2", Locking::parts, [] (Step& s) { loadSwapped (s, false, std::nullopt); }, loadedMessage,
               endStep},
    BatchStep {"READPROGRAMNOMEMORY_2", Locking::parts,
               [] (Step& s) {
                   // Read once, so that the selection and the choice to restore agree: setting on
                   // selects without memory and restores nothing, setting off selects normally and
                   // restores all controls.
                   const bool noMemory = s.engine.noMemorySetting();
                   loadSwapped (s, noMemory, noMemory ? std::nullopt : std::optional (Controls::all));
               },
               loadedMessage, endStep},
    BatchStep {"READPROGRAMGAINNOMEMORY_2", Locking::parts, [] (Step& s) { loadSwapped (s, false, Controls::gains); },
               loadedMessage, endStep},
    BatchStep {"CLEARBANK", Locking::whole, clearBank, [] (const Step& s) { return s.value (keys::bankCleared); },
               "CLEAREDBANK_2"},
    BatchStep {"CLEAREDBANK_2", Locking::none, selectFromCurrent, loadedMessage, endStep},
    BatchStep {"DELETEMEMORYLOC", Locking::none, [] (Step& s) { deleteLocation (s, keys::prog); },
               [] (const Step& s) { return s.prefixed (keys::deleted, s.value (keys::prog)); }, endStep},
    BatchStep {"REPLACEMEMORYLOC", Locking::whole, storeCurrent, loadingMessage, "REPLACEMEMORYLOC_2"},
    BatchStep {"REPLACEMEMORYLOC_2", Locking::none, [] (Step& s) { s.engine.select (plainLocation (s), false); },
               loadedMessage, "REPLACEMEMORYLOC_3"},
    BatchStep {"REPLACEMEMORYLOC_3", Locking::none, [] (Step& s) { deleteLocation (s, keys::oldProgram); },
               [] (const Step& s) { return s.prefixed (keys::deleted, s.value (keys::oldProgram)); }, endStep},
    BatchStep {"OVERWRITEMEMORYLOC", Locking::none, moveLocation,
               [] (const Step& s) { return s.prefixed (keys::moved, s.value (keys::oldProgram)); }, endStep},
    BatchStep {"SAVEBANK", Locking::none, saveBank,
               [] (const Step& s) { return s.prefixed (keys::bankSaved, s.value (keys::bankString)); }, endStep},
    BatchStep {"SAVEPROGRAM", Locking::whole, saveProgramIntoLocation,
               [] (const Step& s) { return s.value (keys::saving); }, "SAVEPROGRAM_1"},
    BatchStep {"SAVEPROGRAM_1", Locking::none, [] (Step& s) { s.message = saveMessage (s.engine.saveProgram()); },
               noMessage, endStep},
    BatchStep {"CHANGEHYBRID", Locking::none, [] (Step& s) { s.engine.setHybrid (s.value (keys::forceHybrid) == "1"); },
               [] (const Step& s) { return s.value (keys::hybrid); }, "CHANGEHYBRID_2"},
    BatchStep {"CHANGEHYBRID_2", Locking::whole, storeCurrent, loadingMessage, "CHANGEHYBRID_3"},
    BatchStep {"CHANGEHYBRID_3", Locking::none, [] (Step& s) { s.engine.select (plainLocation (s), false); },
               loadedMessage, endStep},
    BatchStep {"CHANGEMONO", Locking::none, [] (Step& s) { s.engine.setMono (s.value (keys::forceMono) == "1"); },
               [] (const Step& s) { return s.value (keys::mono); }, "CHANGEMONO_2"},
    BatchStep {"CHANGEMONO_2", Locking::whole, storeCurrent, loadingMessage, "CHANGEMONO_3"},
    BatchStep {"CHANGEMONO_3", Locking::none, [] (Step& s) { s.engine.select (plainLocation (s), false); },
               loadedMessage, endStep},
    BatchStep {"VERSIONING", Locking::none, [] (Step&) {}, [] (const Step& s) { return s.value (keys::saving); },
               "VERSIONING_2"},
    BatchStep {"VERSIONING_2", Locking::none,
               [] (Step& s) { s.message = saveMessage (s.engine.saveVersion (s.value (keys::versioningName))); },
               noMessage, endStep},
    BatchStep {"TEST", Locking::none, [] (Step& s) { s.engine.pause (testPauseMillis); },
               [] (const Step&) { return Text ("TEST"); }, endStep},
};

// Load steps that wait for NEWPROGRAM: without it a poll changes nothing.
bool waitsForNewProgram (const Text& name)
{
    // Only the first steps of the load chains are listed. If NEWPROGRAM is emptied later, the
    // second step still runs, but loadSwapped returns without selecting.
    for (const char* step : {"READPROGRAM", "READPROGRAMSKIPINITNOMEMORY", "READPROGRAMSKIPINIT",
                             "READPROGRAMGAINNOMEMORY", "READPROGRAMNOMEMORY"})
        if (name == step)
            return true;
    return false;
}

const BatchStep* findStep (const Text& name)
{
    for (const BatchStep& step : steps)
        if (name == step.name)
            return &step;
    return nullptr;
}

void runStep (const BatchStep& row, Step& step)
{
    // Lives until the function returns, so message and NEXTSTEP are written under the locks too.
    // When the work throws, unwinding releases them before runBatchStep reaches endJob.
    std::optional<StepLock> hold;
    if (row.locking == Locking::whole)
        hold.emplace (step.engine);
    row.work (step);
    // The row's message is built only if the work left none, and after the work, so it can report
    // the new state.
    step.record.setMessage (step.message ? *step.message : row.message (step));
    step.record.setValue (Text (keys::nextStep), step.next ? *step.next : Text (row.next));
}

// Reached for an unknown or finished step and for one that threw. After an error NEXTSTEP becomes
// END, so the next poll does not repeat the failed step.
bool endJob (JobRecord& record, BatchEngine& engine, const std::optional<Text>& error)
{
    engine.setStandby (false);
    if (error)
    {
        engine.logError (Text ("batch step failed: ") + *error);
        record.setMessage (*error);
        record.setValue (Text (keys::nextStep), Text (endStep));
    }
    engine.log ("batch terminated");
    return true;
}

} // namespace batch_sequencer

bool runBatchStep (JobRecord& record, BatchEngine& engine)
{
    using namespace batch_sequencer;
    const Text name = record.value (Text (job_keys::nextStep));
    // Returns before standby, log and message are touched, so a waiting job can be polled
    // repeatedly without interrupting the audio path.
    if (waitsForNewProgram (name) && record.value (Text (job_keys::newProgram)).isEmpty())
        return false;
    engine.log (Text ("batch ") + name);
    // Stays on when a step returns normally and covers the time between polls; endJob switches it
    // off.
    engine.setStandby (true);
    // Clears the previous step's message; the poll that ends a job normally therefore leaves an
    // empty one.
    record.setMessage (Text (""));
    const BatchStep* row = findStep (name);
    if (row == nullptr)
        return endJob (record, engine, std::nullopt);
    Step step {record, engine, std::nullopt, std::nullopt};
    std::optional<Text> error;
    try
    {
        runStep (*row, step);
        return false;
    }
    catch (const Text& thrown)
    {
        // An empty thrown text would leave the user with a blank message, so the step's name is
        // given instead.
        error = thrown.isEmpty() ? Text ("step ") + name + " failed" : thrown;
    }
    catch (const std::exception& thrown)
    {
        error = Text (thrown.what());
    }
    catch (...)
    {
        error = Text ("step ") + name + " failed";
    }
    return endJob (record, engine, error);
}
