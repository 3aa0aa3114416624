/*
 * Forwards typed property reads, writes and commands unchanged to the rack, and offers per-engine
 * calls that act on one core directly. The per-engine calls resolve their index through liveCore
 * first and hold the counted reference until they return. When no live core answers, writes and
 * commands do nothing and reads give a neutral value: 0, false or default settings. Callers
 * therefore need no check of their own, but cannot tell such an answer from a real one without
 * isDead.
 */
#include "plugin/EngineRackAccess.h"

#include "core/processing/ProcessingCore.h"
#include "core/properties/PropertyAccess.h"
#include "core/properties/PropertyIds.h"
#include "core/rack/EngineRack.h"

using Id = PropertyIds;

double EngineRackAccess::getDouble (PropertyId id, PropertyArgs* args) { return rack.getDouble (id, args); }
void EngineRackAccess::setDouble (PropertyId id, double value, PropertyArgs* args) { rack.setDouble (id, value, args); }
bool EngineRackAccess::getBool (PropertyId id, PropertyArgs* args) { return rack.getBool (id, args); }
void EngineRackAccess::setBool (PropertyId id, bool value, PropertyArgs* args) { rack.setBool (id, value, args); }
// Long and int forms share int32_t but reach separate rack operations, so they are not
// interchangeable: stepControl selects through setLong and steps through setInt.
int32_t EngineRackAccess::getLong (PropertyId id, PropertyArgs* args) { return rack.getLong (id, args); }
void EngineRackAccess::setLong (PropertyId id, int32_t value, PropertyArgs* args) { rack.setLong (id, value, args); }
Text EngineRackAccess::getText (PropertyId id, PropertyArgs* args) { return rack.getText (id, args); }
void EngineRackAccess::setText (PropertyId id, const Text& value, PropertyArgs* args) { rack.setText (id, value, args); }
int16_t EngineRackAccess::getShort (PropertyId id, PropertyArgs* args) { return rack.getShort (id, args); }
void EngineRackAccess::setShort (PropertyId id, int16_t value, PropertyArgs* args) { rack.setShort (id, value, args); }
int32_t EngineRackAccess::getInt (PropertyId id, PropertyArgs* args) { return rack.getInt (id, args); }
void EngineRackAccess::setInt (PropertyId id, int32_t value, PropertyArgs* args) { rack.setInt (id, value, args); }
void EngineRackAccess::doCommand (PropertyId id, PropertyArgs* args) { rack.doCommand (id, args); }

// The rack's count is not filtered by liveCore, so an index below it can still belong to a dead
// engine.
int32_t EngineRackAccess::engineCount() { return rack.count(); }

CountedRef<ProcessingCore> EngineRackAccess::liveCore (int32_t engine)
{
    CountedRef<ProcessingCore> core = rack.core (engine);
    // The empty test must come first, since isDead is called through the reference.
    if (core.isEmpty() || core->isDead())
        return {};
    return core;
}

// An index without a core also counts as dead.
bool EngineRackAccess::isDead (int32_t engine) { return liveCore (engine).isEmpty(); }

// Called for the wait alone: while another thread holds the flag's lock this blocks, and the
// flag's value is dropped.
void EngineRackAccess::passStartLock (int32_t engine)
{
    // Reading the flag takes its lock and releases it.
    if (const CountedRef<ProcessingCore> core = liveCore (engine); ! core.isEmpty())
        static_cast<void> (core->isNotStarted());
}

void EngineRackAccess::setEngineText (int32_t engine, PropertyId id, const Text& value, PropertyArgs* args)
{
    if (const CountedRef<ProcessingCore> core = liveCore (engine); ! core.isEmpty())
        core->setText (id, value, args);
}

bool EngineRackAccess::getEngineBool (int32_t engine, PropertyId id, PropertyArgs* args)
{
    const CountedRef<ProcessingCore> core = liveCore (engine);
    return ! core.isEmpty() && core->getBool (id, args);
}

void EngineRackAccess::selectControlBank (int32_t engine, int32_t control, bool bankOne)
{
    // The core switches the bank under the control's lock.
    if (const CountedRef<ProcessingCore> core = liveCore (engine); ! core.isEmpty())
    {
        // The control index travels in the arguments and the bank as the value: control 5 with
        // bankOne true sends {5, 0} and true.
        PropertyArgs at {control, 0};
        core->setBool (Id::controlSelectBank, bankOne, &at);
    }
}

void EngineRackAccess::stepControl (int32_t engine, int32_t control, int32_t steps)
{
    // The core steps the control its property 83 selects; another control
    // is selected first.
    const CountedRef<ProcessingCore> core = liveCore (engine);
    if (core.isEmpty())
        return;
    // With control 4 selected, a step of -2 on control 7 first writes 7, then steps; a second step
    // on 7 skips the write. The selection stays on 7 afterwards.
    if (control != selectedControl (engine))
        core->setLong (Id::selectStepControl, control, nullptr);
    core->setInt (Id::stepControl, steps, nullptr);
}

// 0 means either control 0 or no live engine. The value is loaded atomically, so no lock is taken
// here.
int32_t EngineRackAccess::selectedControl (int32_t engine)
{
    // Property 83 has no get operation: the value it stored is read as is.
    const CountedRef<ProcessingCore> core = liveCore (engine);
    return core.isEmpty() ? 0 : PropertyAccess::state (*core).stepControl.load();
}

void EngineRackAccess::evaluatePrm (int32_t engine, int32_t prm)
{
    if (const CountedRef<ProcessingCore> core = liveCore (engine); ! core.isEmpty())
    {
        PropertyArgs at {prm, 0};
        core->doCommand (Id::prmEvaluate, &at);
    }
}

// Test for 0 before dividing by the result.
int32_t EngineRackAccess::sampleRate (int32_t engine)
{
    const CountedRef<ProcessingCore> core = liveCore (engine);
    return core.isEmpty() ? 0 : core->sampleRate();
}

EngineDisplaySettings EngineRackAccess::displaySettings (int32_t engine)
{
    EngineDisplaySettings settings;
    // Only fontColour is copied from the core; the rest of the result stays as constructed.
    if (const CountedRef<ProcessingCore> core = liveCore (engine); ! core.isEmpty())
        settings.fontColour = core->settings().fontColour;
    return settings;
}

int32_t EngineRackAccess::folderListCount (int32_t engine)
{
    const CountedRef<ProcessingCore> core = liveCore (engine);
    return core.isEmpty() ? 0 : core->getInt (Id::folderList, nullptr);
}

int32_t EngineRackAccess::folderListLeftOut (int32_t engine)
{
    const CountedRef<ProcessingCore> core = liveCore (engine);
    if (core.isEmpty())
        return 0;
    PropertyState& state = PropertyAccess::state (*core);
    // Declared after core, so it is destroyed first: the lock is released while the core that owns
    // the state is still referenced.
    EventLock::Scoped hold (state.folderListLock);
    return state.listLeftOut;
}

void EngineRackAccess::setCategoryPathEntry (int32_t engine, int32_t level, int32_t choice)
{
    if (const CountedRef<ProcessingCore> core = liveCore (engine); ! core.isEmpty())
    {
        // The level goes in the arguments and the choice as the value: level 2, choice 5 sends {2,
        // 0} and 5.
        PropertyArgs at {level, 0};
        core->setInt (Id::browsePathEntry, choice, &at);
    }
}

int32_t EngineRackAccess::categoryChildCount (int32_t engine)
{
    const CountedRef<ProcessingCore> core = liveCore (engine);
    // No level is passed, unlike in setCategoryPathEntry: the count comes from what the core
    // itself holds.
    return core.isEmpty() ? 0 : core->getInt (Id::browseChildCount, nullptr);
}

// Applies to the rack as a whole, so there is no engine index and no liveCore test.
void EngineRackAccess::setMeterType (int16_t type) { rack.setMeterType (type); }

Text EngineRackAccess::infoText() { return rack.infoText(); }
