// The dispatcher: row lookup, the dead and not-started rules, the locks of
// a row, and the thirteen ProcessingCore members that forward here. Every
// call notes a program edit once its handler returned (the batch step's get
// notes its own): the next state chunk writes the program again.
#include "core/properties/PropertyDispatcher.h"

#include "core/processing/ProcessingCore.h"
#include "core/properties/PropertyAccess.h"
#include "core/properties/PropertyIds.h"

#include <array>
#include <cmath>

namespace
{

// Every row of one operation by id, from the domain tables.
template <typename Handler> class RowIndex
{
public:
    using Row = PropertyRow<Handler>;
    using Table = std::span<const Row> PropertyRowSet::*;

    // Walks the seven domain sets and, through the member pointer, picks from each the one table
    // that belongs to this operation. The index stores pointers to the rows, not copies, so the
    // domain tables must stay in place for as long as the index lives, which is until the program
    // ends.
    explicit RowIndex (Table table)
    {
        rows.fill (nullptr);
        // The order matters only for a duplicate id: the first set that claims an id keeps it, so
        // a scalar row wins over a batch row with the same id.
        for (const PropertyRowSet* set :
            {&scalarPropertyRows(), &modulePropertyRows(), &controlPropertyRows(), &libraryPropertyRows(),
             &bootPropertyRows(), &batchPropertyRows(),
             &runtimePropertyRows()})
            for (const Row& row : set->*table)
            {
                // The range is tested first because the id then serves as the array position
                // without an offset; PropertyIds::count therefore has to be larger than
                // PropertyIds::last.
                if (row.id < PropertyIds::first || row.id > PropertyIds::last || rows[static_cast<size_t> (row.id)] != nullptr)
                {
                    // A row that is out of range or comes second is dropped and counted rather
                    // than reported here. With three rows for one id the first is kept and the
                    // count grows by 2.
                    ++conflicts;
                    continue;
                }
                rows[static_cast<size_t> (row.id)] = &row;
            }
    }

    // Constant-time lookup that yields null both for an id out of range and for one no row
    // claimed, so callers need a single test.
    const Row* find (PropertyId id) const
    {
        if (id < PropertyIds::first || id > PropertyIds::last)
            return nullptr;
        return rows[static_cast<size_t> (id)];
    }

    int32_t conflictCount() const { return conflicts; }

private:
    // Indexed directly by id; null marks an id this operation does not serve.
    std::array<const Row*, PropertyIds::count> rows {};
    int32_t conflicts = 0;
};

// One index per operation, each typed by its handler, so a row can only be called with the
// signature of its own operation. A new operation needs a member here, a case in anyRow and a term
// in conflictingRows.
struct RowIndexes
{
    RowIndex<GetDoubleHandler> getDouble {&PropertyRowSet::getDouble};
    RowIndex<SetDoubleHandler> setDouble {&PropertyRowSet::setDouble};
    RowIndex<GetBoolHandler> getBool {&PropertyRowSet::getBool};
    RowIndex<SetBoolHandler> setBool {&PropertyRowSet::setBool};
    RowIndex<GetLongHandler> getLong {&PropertyRowSet::getLong};
    RowIndex<SetLongHandler> setLong {&PropertyRowSet::setLong};
    RowIndex<GetTextHandler> getText {&PropertyRowSet::getText};
    RowIndex<SetTextHandler> setText {&PropertyRowSet::setText};
    RowIndex<GetShortHandler> getShort {&PropertyRowSet::getShort};
    RowIndex<SetShortHandler> setShort {&PropertyRowSet::setShort};
    RowIndex<GetIntHandler> getInt {&PropertyRowSet::getInt};
    RowIndex<SetIntHandler> setInt {&PropertyRowSet::setInt};
    RowIndex<CommandHandler> command {&PropertyRowSet::command};
};

// The indexes are built on the first call and shared by all cores. Initialisation of a local
// static is thread-safe, and afterwards the object is const, so lookups need no lock.
const RowIndexes& indexes()
{
    static const RowIndexes built;
    return built;
}

// The locks of a row's lock class, for the handler's run.
class RowLocks
{
public:
    // Takes the locks in the constructor and gives them back in the destructor, so every way out
    // of the handler releases them. The lock class is stored because the destructor has to undo
    // exactly what was taken here.
    RowLocks (ProcessingCore& core, LockClass lockClass)
        : core (core)
        , lockClass (lockClass)
    {
        switch (lockClass)
        {
        case LockClass::none:
            break;
        case LockClass::settings:
            PropertyAccess::state (core).settingsLock.acquire();
            break;
        case LockClass::loader:
            PropertyAccess::loaderLock (core).acquire();
            break;
        case LockClass::loaderAndCore:
            // The loader lock comes before the core's pair. Code that takes these locks together
            // has to keep this order, or two threads could each hold what the other waits for.
            PropertyAccess::loaderLock (core).acquire();
            core.lockBoth();
            break;
        }
    }
    ~RowLocks()
    {
        switch (lockClass)
        {
        case LockClass::none:
            break;
        case LockClass::settings:
            PropertyAccess::state (core).settingsLock.release();
            break;
        case LockClass::loader:
            PropertyAccess::loaderLock (core).release();
            break;
        case LockClass::loaderAndCore:
            // Released in the reverse of the order in which they were taken.
            core.unlockBoth();
            PropertyAccess::loaderLock (core).release();
            break;
        }
    }
    // A copy would release the same locks a second time.
    RowLocks (const RowLocks&) = delete;
    RowLocks& operator= (const RowLocks&) = delete;

private:
    ProcessingCore& core;
    LockClass lockClass;
};

// What a dead core may still run. Under neutral the call ends before the lookup; under
// settingsOnly the row has to be found first, because its lock class decides.
enum class DeadRule
{
    neutral, // a dead core answers neutral values
    settingsOnly // get bool: rows of the settings lock only
};

// Whether the dispatcher reads the not-started flag. With ignored, the guarded test in dispatch
// can never refuse, so a guarded row added to one of those four tables would run before the boot
// is done.
enum class StartRule
{
    readsFlag, // the not-started flag is read and guarded rows wait for the boot
    ignored // get short, set short, get int, command: no guarded rows, the flag is not read
};

// Finds the row and applies the shared rules; run(handler, call) is the
// handler's call, neutral what every refusal answers.
template <typename Handler, typename Result, typename Run>
Result dispatch (ProcessingCore& core, const RowIndex<Handler>& index, PropertyId id, const PropertyArgs* args, DeadRule deadRule,
    StartRule startRule, Result neutral, Run run)
{
    // The dead flag is read before anything else, so a dead core under the neutral rule costs
    // neither a lookup nor a lock.
    const bool dead = core.isDead();
    if (dead && deadRule == DeadRule::neutral)
        return neutral;
    // Read once, so the guarded test below and the handler, which receives it in the call, act on
    // the same value even if the boot finishes meanwhile.
    const bool notStarted = startRule == StartRule::readsFlag && core.isNotStarted();
    const auto* row = index.find (id);
    if (row == nullptr || row->handler == nullptr)
        return neutral;
    // Reached with a dead core only under settingsOnly; the neutral rule has already returned.
    if (dead && row->lock != LockClass::settings)
        return neutral;
    if (row->selection == Selection::guarded && notStarted)
        return neutral;
    // The arguments are copied into the call, so a handler works on its own set, and a null
    // pointer becomes default arguments that need no test in the handlers.
    const PropertyCall call {core, args != nullptr ? *args : PropertyArgs {}, notStarted};
    // Taken only after all refusals, so a call that answers neutral never waits for a running load
    // or the tick. The locks are held until the handler's result has been formed.
    RowLocks locks (core, row->lock);
    return run (row->handler, call);
}

// Stands in for void: dispatch takes a neutral value and returns a result, and neither can be
// void. Sets and commands pass it and drop what comes back.
struct NoResult
{
};

// Notes a program edit once a call returned, whichever way: sets and
// commands change the program, and so do a few gets (the smooth slot); the
// state chunk must not answer a text written before. The batch step notes
// its own edits, when it runs one.
class NoteEditAfter
{
public:
    NoteEditAfter (ProcessingCore& core, bool notes) : core (core), notes (notes) {}
    // Each operation declares this object before it calls dispatch, so it is destroyed after
    // RowLocks inside dispatch: the edit is noted with the row's locks already released. It also
    // runs when dispatch refused the call, including on a dead core.
    ~NoteEditAfter()
    {
        if (notes)
            core.noteProgramEdit();
    }
    NoteEditAfter (const NoteEditAfter&) = delete;
    NoteEditAfter& operator= (const NoteEditAfter&) = delete;

private:
    ProcessingCore& core;
    bool notes;
};

// Finds a row when the operation is a run-time value. The tables have different row types, so the
// result is an untyped pointer that is good only for a null test. The row's selection goes to the
// caller when asked for, and is left untouched when there is no row.
const void* anyRow (PropertyOperation operation, PropertyId id, Selection* selection)
{
    const RowIndexes& all = indexes();
    // Generic because each index is a different type; one body serves all thirteen.
    const auto pick = [&] (const auto& index) -> const void*
    {
        const auto* row = index.find (id);
        if (row != nullptr && selection != nullptr)
            *selection = row->selection;
        return row;
    };
    switch (operation)
    {
    case PropertyOperation::getDouble:
        return pick (all.getDouble);
    case PropertyOperation::setDouble:
        return pick (all.setDouble);
    case PropertyOperation::getBool:
        return pick (all.getBool);
    case PropertyOperation::setBool:
        return pick (all.setBool);
    case PropertyOperation::getLong:
        return pick (all.getLong);
    case PropertyOperation::setLong:
        return pick (all.setLong);
    case PropertyOperation::getText:
        return pick (all.getText);
    case PropertyOperation::setText:
        return pick (all.setText);
    case PropertyOperation::getShort:
        return pick (all.getShort);
    case PropertyOperation::setShort:
        return pick (all.setShort);
    case PropertyOperation::getInt:
        return pick (all.getInt);
    case PropertyOperation::setInt:
        return pick (all.setInt);
    case PropertyOperation::command:
        return pick (all.command);
    }
    // Reached only for a value that is none of the enumerators.
    return nullptr;
}

} // namespace

double PropertyDispatcher::getDouble (ProcessingCore& core, PropertyId id, const PropertyArgs* args)
{
    const NoteEditAfter note (core, true);
    return dispatch (core, indexes().getDouble, id, args, DeadRule::neutral, StartRule::readsFlag, 0.0,
        [] (GetDoubleHandler handler, const PropertyCall& call) { return handler (call); });
}

void PropertyDispatcher::setDouble (ProcessingCore& core, PropertyId id, double value, const PropertyArgs* args)
{
    // Tested ahead of the note, so a refused number neither takes a lock nor marks the program as
    // edited.
    if (! std::isfinite (value))
        return; // a NaN would poison a control and every source that follows it
    const NoteEditAfter note (core, true);
    dispatch (core, indexes().setDouble, id, args, DeadRule::neutral, StartRule::readsFlag, NoResult {},
        [value] (SetDoubleHandler handler, const PropertyCall& call)
        {
            handler (call, value);
            return NoResult {};
        });
}

bool PropertyDispatcher::getBool (ProcessingCore& core, PropertyId id, const PropertyArgs* args)
{
    // The id alone decides, before any lookup, so a batch step notes nothing here even when it is
    // refused.
    const NoteEditAfter note (core, id != PropertyIds::batchStep);
    // The only operation with settingsOnly: it can still answer from settings rows while the core
    // is dead, and gives false for the rest.
    return dispatch (core, indexes().getBool, id, args, DeadRule::settingsOnly, StartRule::readsFlag, false,
        [] (GetBoolHandler handler, const PropertyCall& call) { return handler (call); });
}

void PropertyDispatcher::setBool (ProcessingCore& core, PropertyId id, bool value, const PropertyArgs* args)
{
    const NoteEditAfter note (core, true);
    dispatch (core, indexes().setBool, id, args, DeadRule::neutral, StartRule::readsFlag, NoResult {},
        [value] (SetBoolHandler handler, const PropertyCall& call)
        {
            handler (call, value);
            return NoResult {};
        });
}

int32_t PropertyDispatcher::getLong (ProcessingCore& core, PropertyId id, const PropertyArgs* args)
{
    const NoteEditAfter note (core, true);
    return dispatch (core, indexes().getLong, id, args, DeadRule::neutral, StartRule::readsFlag, int32_t {0},
        [] (GetLongHandler handler, const PropertyCall& call) { return handler (call); });
}

void PropertyDispatcher::setLong (ProcessingCore& core, PropertyId id, int32_t value, const PropertyArgs* args)
{
    const NoteEditAfter note (core, true);
    dispatch (core, indexes().setLong, id, args, DeadRule::neutral, StartRule::readsFlag, NoResult {},
        [value] (SetLongHandler handler, const PropertyCall& call)
        {
            handler (call, value);
            return NoResult {};
        });
}

Text PropertyDispatcher::getText (ProcessingCore& core, PropertyId id, const PropertyArgs* args)
{
    const NoteEditAfter note (core, true);
    return dispatch (core, indexes().getText, id, args, DeadRule::neutral, StartRule::readsFlag, Text (""),
        [] (GetTextHandler handler, const PropertyCall& call) { return handler (call); });
}

void PropertyDispatcher::setText (ProcessingCore& core, PropertyId id, const Text& value, const PropertyArgs* args)
{
    const NoteEditAfter note (core, true);
    // Captured by reference to spare a copy of the text; this holds because dispatch runs the
    // handler before it returns.
    dispatch (core, indexes().setText, id, args, DeadRule::neutral, StartRule::readsFlag, NoResult {},
        [&value] (SetTextHandler handler, const PropertyCall& call)
        {
            handler (call, value);
            return NoResult {};
        });
}

int16_t PropertyDispatcher::getShort (ProcessingCore& core, PropertyId id, const PropertyArgs* args)
{
    const NoteEditAfter note (core, true);
    // With the flag ignored, the handler sees notStarted as false whatever state the core is in,
    // so it must not draw conclusions from it.
    return dispatch (core, indexes().getShort, id, args, DeadRule::neutral, StartRule::ignored, int16_t {0},
        [] (GetShortHandler handler, const PropertyCall& call) { return handler (call); });
}

void PropertyDispatcher::setShort (ProcessingCore& core, PropertyId id, int16_t value, const PropertyArgs* args)
{
    const NoteEditAfter note (core, true);
    dispatch (core, indexes().setShort, id, args, DeadRule::neutral, StartRule::ignored, NoResult {},
        [value] (SetShortHandler handler, const PropertyCall& call)
        {
            handler (call, value);
            return NoResult {};
        });
}

int32_t PropertyDispatcher::getInt (ProcessingCore& core, PropertyId id, const PropertyArgs* args)
{
    const NoteEditAfter note (core, true);
    return dispatch (core, indexes().getInt, id, args, DeadRule::neutral, StartRule::ignored, int32_t {0},
        [] (GetIntHandler handler, const PropertyCall& call) { return handler (call); });
}

void PropertyDispatcher::setInt (ProcessingCore& core, PropertyId id, int32_t value, const PropertyArgs* args)
{
    const NoteEditAfter note (core, true);
    // Unlike get int, this reads the not-started flag, so guarded rows are possible here and wait
    // for the boot.
    dispatch (core, indexes().setInt, id, args, DeadRule::neutral, StartRule::readsFlag, NoResult {},
        [value] (SetIntHandler handler, const PropertyCall& call)
        {
            handler (call, value);
            return NoResult {};
        });
}

void PropertyDispatcher::doCommand (ProcessingCore& core, PropertyId id, const PropertyArgs* args)
{
    const NoteEditAfter note (core, true);
    dispatch (core, indexes().command, id, args, DeadRule::neutral, StartRule::ignored, NoResult {},
        [] (CommandHandler handler, const PropertyCall& call)
        {
            handler (call);
            return NoResult {};
        });
}

// Asks the tables only, without a core, so the answer does not depend on whether a core is dead or
// started.
bool PropertyDispatcher::serves (PropertyOperation operation, PropertyId id)
{
    return anyRow (operation, id, nullptr) != nullptr;
}

bool PropertyDispatcher::isGuarded (PropertyOperation operation, PropertyId id)
{
    // Starts as open so that an id without a row counts as not guarded. The call to anyRow has to
    // stay on the left of the && because it fills in the selection that the right side reads.
    Selection selection = Selection::open;
    return anyRow (operation, id, &selection) != nullptr && selection == Selection::guarded;
}

// Sums the rows the thirteen indexes dropped. It counts rows rather than ids, and includes rows
// whose id is out of range: one duplicate in get bool and one stray id in set int give 2.
int32_t PropertyDispatcher::conflictingRows()
{
    const RowIndexes& all = indexes();
    return all.getDouble.conflictCount() + all.setDouble.conflictCount() + all.getBool.conflictCount()
        + all.setBool.conflictCount() + all.getLong.conflictCount() + all.setLong.conflictCount()
        + all.getText.conflictCount() + all.setText.conflictCount() + all.getShort.conflictCount()
        + all.setShort.conflictCount() + all.getInt.conflictCount() + all.setInt.conflictCount()
        + all.command.conflictCount();
}

// ---- The core's thirteen operations ----

double ProcessingCore::getDouble (PropertyId id, PropertyArgs* args) { return PropertyDispatcher::getDouble (*this, id, args); }

// The core's members take a mutable argument pointer while the dispatcher takes a const one, so
// nothing is written back to the caller's arguments through this path.
void ProcessingCore::setDouble (PropertyId id, double value, PropertyArgs* args)
{
    PropertyDispatcher::setDouble (*this, id, value, args);
}

bool ProcessingCore::getBool (PropertyId id, PropertyArgs* args) { return PropertyDispatcher::getBool (*this, id, args); }

void ProcessingCore::setBool (PropertyId id, bool value, PropertyArgs* args)
{
    PropertyDispatcher::setBool (*this, id, value, args);
}

int32_t ProcessingCore::getLong (PropertyId id, PropertyArgs* args) { return PropertyDispatcher::getLong (*this, id, args); }

void ProcessingCore::setLong (PropertyId id, int32_t value, PropertyArgs* args)
{
    PropertyDispatcher::setLong (*this, id, value, args);
}

Text ProcessingCore::getText (PropertyId id, PropertyArgs* args) { return PropertyDispatcher::getText (*this, id, args); }

void ProcessingCore::setText (PropertyId id, const Text& value, PropertyArgs* args)
{
    PropertyDispatcher::setText (*this, id, value, args);
}

int16_t ProcessingCore::getShort (PropertyId id, PropertyArgs* args) { return PropertyDispatcher::getShort (*this, id, args); }

void ProcessingCore::setShort (PropertyId id, int16_t value, PropertyArgs* args)
{
    PropertyDispatcher::setShort (*this, id, value, args);
}

int32_t ProcessingCore::getInt (PropertyId id, PropertyArgs* args) { return PropertyDispatcher::getInt (*this, id, args); }

void ProcessingCore::setInt (PropertyId id, int32_t value, PropertyArgs* args)
{
    PropertyDispatcher::setInt (*this, id, value, args);
}

void ProcessingCore::doCommand (PropertyId id, PropertyArgs* args) { PropertyDispatcher::doCommand (*this, id, args); }
