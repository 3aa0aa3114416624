/*
 * Presents several processing engines as one: property operations are sent to one engine, to
 * several in turn, or to all of them at once on their command threads. Which engine serves a host
 * parameter, program entry or meter comes from the slot map, whose displacements also shift the
 * index the engine sees. Boot and batch steps, bypass writes and state chunks use the exchange:
 * lockAll, one post per engine, then unlockAll. Engines are added before the slot map is set,
 * since its entries are checked against the engine count.
 */
#include "core/rack/EngineRack.h"

#include "core/processing/StateTextCheck.h"

#include "core/processing/ProcessingCore.h"
#include "core/properties/PropertyIds.h"
#include "foundation/DebugLog.h"
#include "foundation/XmlDocument.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
using Id = PropertyIds;

constexpr double silentLevelDb = -192.64;
constexpr int32_t auxMeterOffset = 4; // aux levels read the meter routing four columns on

// Picks the ids that address a host parameter slot. setDouble sends all of them through
// writeParameter; getDouble sends them through readParameter, except the two Active ids, which go
// to engine 0 unchanged.
bool isParameterId (PropertyId id)
{
    switch (id)
    {
        case Id::controlNormalized:
        case Id::controlNormalizedBankZero:
        case Id::controlValue:
        case Id::controlValueBankZero:
        case Id::controlValueActive:
        case Id::controlValueBankZeroActive:
        case Id::controlNormalizedPlain:
        case Id::controlHostValue: return true;
        default: return false;
    }
}

bool indexInRange (int32_t value, int32_t count)
{
    // A negative index fails too, so markers such as the -1 for no slave are turned away by the
    // same test.
    return value >= 0 && value < count;
}

// The leading base-10 integer of a text ("12abc" gives 12, no number 0),
// held to 32 bits.
int64_t leadingInteger (const Text& text)
{
    // strtoll stops at its own 64-bit limits, so "99999999999" and far longer numbers alike end at
    // 2147483647 after the clamp.
    const long long value = std::strtoll (text.text(), nullptr, 10);
    return std::clamp<long long> (value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

int32_t saturated (int64_t value)
{
    // Sums and displaced numbers are formed in 64 bits and cut here: 2147483647 + 5 stays
    // 2147483647 and does not wrap.
    return static_cast<int32_t> (
        std::clamp<int64_t> (value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
} // namespace

// ---------------------------------------------------------------- engines

EngineRack::EngineRack (const EngineArguments& arguments)
    : routingMatrix (std::make_unique<RoutingMatrix> (arguments.pool, 1)),
      routingOps (buildRoutingOps()),
      slots (makeCounted<SlotTable> (arguments.pool))
{
    map.init();
    addEngine (arguments);
    // The first engine alone decides the sync offset of the shared slot table; when it is dead,
    // the offset is set to false.
    ProcessingCore* first = liveCoreAt (0);
    slots->setSyncOffset (first != nullptr && first->getBool (Id::syncOffset, nullptr));
}

EngineRack::~EngineRack()
{
    // Closed while the engines placed in the matrix still exist.
    routingMatrix->close();
    // Waits for commands in flight; the locks stay held: their threads go next.
    lockAll();
    const int32_t n = engines.count();
    // Each thread is joined while its entry still holds the core, as the thread works on a bare
    // core pointer.
    for (int32_t i = 0; i < n; ++i)
        engines.at (i)->commandThread.reset();
    engineCount.store (0); // the lock-free lookup finds none from now on
    engines.clear();
}

CountedRef<ProcessingCore> EngineRack::addEngine (const EngineArguments& arguments)
{
    // Held to the end, so the index stays this engine's own and no exchange can start on an entry
    // that is only half set up.
    EventLock::Scoped hold (rackLock);
    const int32_t index = engines.count();
    auto added = std::make_unique<EngineEntry>();
    EngineEntry& entry = *added;
    entry.core = makeCounted<ProcessingCore> (arguments.pool, arguments.setupFolder, arguments.sampleRate,
                                              arguments.blinkClock, arguments.setupName, arguments.instanceStore,
                                              arguments.setupText, arguments.registry,
                                              static_cast<int16_t> (index + 1), slots,
                                              arguments.setupFolderWritable ? ProcessingCore::SetupFolderWrites::allowed
                                                                            : ProcessingCore::SetupFolderWrites::never);
    entry.commandThread = std::make_unique<EngineCommandThread> (entry.core.get(), index);
    entry.properties = std::make_unique<CoreProperties> (*entry.core);
    ProcessingCore& core = *entry.core;
    engines.append (added.release());
    // The pointer is published before the count goes up, so a lookup that finds the index below
    // the count also finds the entry. Engines from lockFreeEngines on are reached through the
    // array.
    if (index < lockFreeEngines)
        publishedEngines[static_cast<size_t> (index)].store (&entry);
    engineCount.store (index + 1);

    core.setText (Id::engineNumber, Text (index + 1), nullptr);
    const bool dead = core.isDead();
    // anyLinked stays true once one engine is linked; in a rack without any,
    // restartLinkedMixCycles returns early.
    entry.linked = ! dead && core.getBool (Id::mixRateOn, nullptr);
    anyLinked = anyLinked || entry.linked;

    int32_t row = 0, input = 0, output = 0;
    bool forceInternal = false, ghost = false;
    if (! dead)
    {
        row = core.getShort (Id::row, nullptr);
        input = core.getShort (Id::input, nullptr);
        output = core.getShort (Id::output, nullptr);
        forceInternal = core.getBool (Id::forceInternal, nullptr);
        ghost = core.getBool (Id::ghost, nullptr);
        if (row == -1)
            row = index; // engines without ROW are chained one per row
        // Unused functions are left out, so connections is a packed list whose positions need not
        // match the function numbers: with functions 0 and 1 "NULL", function 2 becomes connection
        // 0.
        for (int32_t i = 0; i < MasterSetup::channelFunctionCount; ++i)
        {
            PropertyArgs at {i, 0};
            const Text fun = core.getText (Id::channelFunction, &at);
            if (fun == "NULL")
                continue;
            ChannelConnection connection;
            connection.operation = findRoutingOp (routingOps, fun);
            connection.argument = static_cast<int32_t> (leadingInteger (core.getText (Id::channelFunctionInput, &at)));
            entry.connections.push_back (connection);
        }
    }
    // Only the first engine decides the block capacity, before it is placed; a dead one gives
    // 8192.
    if (index == 0)
        routingMatrix->setBlockCapacity (dead ? 8192 : core.settings().hostBufferSamples);
    // A dead engine is placed too, at row, input and output 0 and without connections. The row
    // kept is the one the matrix returns, not the one asked for.
    entry.row = routingMatrix->place (entry, index, row, input, output, forceInternal, ghost);
    routingMatrix->link();
    return entry.core;
}

void EngineRack::setSlotMap (const SlotMap& skinMap)
{
    // The checks work on a copy, and the live map is replaced only at the end. They use the
    // engines present now: in a rack of two, an entry with index 2 becomes noEngine, or 0 if it
    // stands in row 0 of the parameter or program table.
    SlotMap checked = skinMap;
    const int32_t n = count();
    const auto engineOrNone = [n] (int16_t& engine) {
        if (! indexInRange (engine, n))
            engine = SlotMap::noEngine;
    };
    // Row 0 of the parameter and program tables is read without a check:
    // it always names an engine. Meters have their own rule for -1.
    const auto checkTable = [&] (auto& table, int32_t& rowsInUse, bool rowZeroNamesAnEngine) {
        for (auto& row : table)
            for (int16_t& engine : row)
                engineOrNone (engine);
        for (int16_t& engine : table[0])
            if (rowZeroNamesAnEngine && engine == SlotMap::noEngine)
                engine = 0;
        // At least one row stays in use, so the loops over rows reach row 0, and a count too large
        // cannot run past the table.
        rowsInUse = std::clamp (rowsInUse, 1, SlotMap::routingRowCount);
    };
    checkTable (checked.routing, checked.routingRows, true);
    checkTable (checked.programRouting, checked.programRoutingRows, true);
    checkTable (checked.meterRouting, checked.meterRoutingRows, false);
    for (int16_t& engine : checked.routingAlt)
        engineOrNone (engine);
    // These entries name parameters, not engines, hence the other limit; -1 means no slave.
    for (int16_t& slave : checked.mixSlaveAlt)
        if (! indexInRange (slave, SlotMap::hostParameterCount))
            slave = -1;
    map = checked;
}

EngineEntry* EngineRack::entryAt (int32_t index)
{
    // Answered from the published pointers without touching the array. The smaller of the two
    // limits counts: with two engines, index 2 is not published yet even if lockFreeEngines is
    // larger.
    if (index >= 0 && index < std::min (count(), lockFreeEngines))
        return publishedEngines[static_cast<size_t> (index)].load();
    return engines.at (index);
}

uint64_t EngineRack::controlWriteCount ()
{
    uint64_t writes = 0;
    // The counted reference keeps each core alive while it is asked. Engines are read one after
    // another, so writes made meanwhile may or may not be in the sum.
    for (int32_t i = 0; i < count (); ++i)
        if (const CountedRef<ProcessingCore> engine = core (i))
            writes += engine->controlWriteCount ();
    return writes;
}

CountedRef<ProcessingCore> EngineRack::core (int32_t index)
{
    EngineEntry* found = entryAt (index);
    return found != nullptr ? found->core : CountedRef<ProcessingCore>();
}

ProcessingCore* EngineRack::coreAt (int32_t index)
{
    // A bare pointer, good only while the rack keeps the entry; core hands out a counted reference
    // instead.
    EngineEntry* found = entryAt (index);
    return found != nullptr ? found->core.get() : nullptr;
}

ProcessingCore* EngineRack::liveCoreAt (int32_t index)
{
    ProcessingCore* found = coreAt (index);
    return found != nullptr && ! found->isDead() ? found : nullptr;
}

EngineProperties* EngineRack::engineAt (int32_t index)
{
    EngineEntry* found = entryAt (index);
    return found != nullptr ? found->properties.get() : nullptr;
}

EngineProperties* EngineRack::liveEngineAt (int32_t index)
{
    // For reads that a dead engine must not answer. engineAt returns dead engines as well, so
    // writes sent to every engine reach them too.
    EngineProperties* found = engineAt (index);
    return found != nullptr && ! found->isDead() ? found : nullptr;
}

// ---------------------------------------------------------------- the command exchange

int32_t EngineRack::lockAll()
{
    // The rack lock stays held until unlockAll and keeps the number of engines fixed, as addEngine
    // takes it too. Each engine must get a command before unlockAll: its thread gives the two
    // locks back only after running one, and otherwise the next exchange would block in
    // lockForExchange. The destructor leaves them held on purpose.
    rackLock.acquire();
    const int32_t n = engines.count();
    for (int32_t i = 0; i < n; ++i)
        engines.at (i)->commandThread->lockForExchange();
    return n;
}

void EngineRack::unlockAll (int32_t n)
{
    // Takes the n that lockAll returned, so exactly the engines locked there are waited for.
    for (int32_t i = 0; i < n; ++i)
        engines.at (i)->commandThread->waitUntilDone();
    rackLock.release();
}

bool EngineRack::exchangeGetBool (PropertyId id, PropertyArgs* args)
{
    // The engine threads use the same args record at the same time, so it must stay valid until
    // unlockAll returns.
    const int32_t n = lockAll();
    for (int32_t i = 0; i < n; ++i)
        engines.at (i)->commandThread->postGetBool (id, args);
    unlockAll (n);
    bool any = false;
    // One true is enough. A dead engine counts as false, and so does one whose command threw.
    for (int32_t i = 0; i < n; ++i)
        any = engines.at (i)->commandThread->result() || any;
    return any;
}

void EngineRack::exchangeSetBool (PropertyId id, bool value, PropertyArgs* args)
{
    const int32_t n = lockAll();
    for (int32_t i = 0; i < n; ++i)
        engines.at (i)->commandThread->postSetBool (id, value, args);
    unlockAll (n);
}

// ---------------------------------------------------------------- slot-map rules

bool EngineRack::controlEnabled (int32_t engine, int32_t parameter)
{
    // A missing or dead engine counts as not enabled, which lets slotUsesAlternate move the slot
    // to its alternate engine.
    EngineProperties* found = liveEngineAt (engine);
    if (found == nullptr)
        return false;
    // The parameter indexes the map without a check here; slotUsesAlternate and slotBase test its
    // range before they call. With a displacement of 40, parameter 10 is looked up in the engine
    // as 50.
    PropertyArgs at {parameter + map.routingDisplacement[static_cast<size_t> (parameter)], 0};
    return found->getBool (Id::controlBankZeroActive, &at);
}

bool EngineRack::slotUsesAlternate (int32_t row, int32_t parameter)
{
    // Only row 0 has alternates, and a negative routingAlt means the slot has none. With
    // routing[0][7] = 0 and routingAlt[7] = 1, parameter 7 is served by engine 0 while its control
    // is enabled there, and by engine 1 otherwise.
    if (row != 0 || ! indexInRange (parameter, SlotMap::hostParameterCount)
        || map.routingAlt[static_cast<size_t> (parameter)] < 0)
        return false;
    return ! controlEnabled (map.routing[0][static_cast<size_t> (parameter)], parameter);
}

int16_t EngineRack::slotBase (int32_t engine, int32_t parameter)
{
    if (! indexInRange (parameter, SlotMap::hostParameterCount))
        return 0;
    const auto k = static_cast<size_t> (parameter);
    // An alternate displacement of 0 means there is none, and the engine need not be asked. With
    // displacement 0 and alternate 64, parameter 5 becomes 5 on an engine where it is enabled and
    // 69 on one where it is not.
    if (map.routingDisplacementAlt[k] == 0 || controlEnabled (engine, parameter))
        return map.routingDisplacement[k];
    return map.routingDisplacementAlt[k];
}

void EngineRack::restartLinkedMixCycles()
{
    if (! anyLinked)
        return;
    // Counts restarts of the rack, not of engines: one call adds 1 however many linked engines it
    // reaches.
    restarts.fetch_add (1);
    const int32_t n = count();
    for (int32_t i = 0; i < n; ++i)
    {
        EngineEntry* found = engines.at (i);
        if (found->linked && ! found->core->isDead())
            found->core->restartMixCycles();
    }
}

// ---------------------------------------------------------------- per parameter, entry, meter

double EngineRack::readParameter (PropertyId id, PropertyArgs* args)
{
    // Without a valid slot index there is no engine to choose, so the read gives 0.0.
    if (args == nullptr || ! indexInRange (args->first, SlotMap::hostParameterCount))
        return 0.0;
    const int32_t k = args->first;
    const auto column = static_cast<size_t> (k);
    const bool alternate = slotUsesAlternate (0, k);
    const int32_t target = alternate ? map.routingAlt[column] : map.routing[0][column];
    EngineProperties* found = engineAt (target);
    if (found == nullptr)
        return 0.0;
    // The displacement is worked out for the engine chosen, which may differ from that of the
    // default engine. The second index is passed through as it came.
    PropertyArgs at {k + slotBase (target, k), args->second};
    const double value = found->getDouble (id, &at);
    if (slotUsesAlternate (0, k))
    {
        // The default engine keeps a copy of the value its alternate serves.
        if (EngineProperties* owner = engineAt (map.routing[0][column]))
        {
            // The copy goes to the default engine's own position, with its normal displacement and
            // second index 0, whichever id was read. If parameter 5 was read from engine 1 at 69
            // and its normal displacement is 0, the copy is written at 5.
            PropertyArgs copyAt {k + map.routingDisplacement[column], 0};
            owner->setDouble (Id::copyControlValue, value, &copyAt);
        }
    }
    return value;
}

void EngineRack::writeParameter (PropertyId id, double value, PropertyArgs* args)
{
    if (args == nullptr || ! indexInRange (args->first, SlotMap::hostParameterCount))
        return;
    const int32_t k = args->first;
    const auto column = static_cast<size_t> (k);
    const int32_t n = count();
    // A broadcast slot ignores the routing rows. The displacement is taken once, for engine 0, and
    // used for every engine; the mix restart and the slave write below are skipped.
    if (map.broadcast[column])
    {
        PropertyArgs at {k + slotBase (0, k), args->second};
        for (int32_t e = 0; e < n; ++e)
            engineAt (e)->setDouble (id, value, &at);
        return;
    }
    // Each row in use may name one engine, and a row without one is passed over. An engine named
    // in two rows gets the value twice.
    for (int32_t r = 0; r < map.routingRows; ++r)
    {
        const int32_t e = r == 0 && slotUsesAlternate (0, k) ? map.routingAlt[column]
                                                              : map.routing[static_cast<size_t> (r)][column];
        EngineProperties* found = engineAt (e);
        if (found == nullptr)
            continue;
        PropertyArgs at {k + slotBase (e, k), args->second};
        if (id == Id::controlNormalizedBankZero)
        {
            // Linked mix cycles restart only when the value really changes, and before the new
            // value is set. The test is written as a negated equality, so a NaN on either side
            // also counts as a change. It runs for each row: two engines that both change cause
            // two restarts.
            const double current = found->getDouble (Id::controlNormalized, &at);
            if (! (current == value))
                restartLinkedMixCycles();
        }
        found->setDouble (id, value, &at);
    }
    // While the slave parameter is served by its alternate, this value also goes to the slave's
    // engines in rows 1 and up; row 0 is left alone. With mixSlaveAlt[3] = 9, writing parameter 3
    // also writes parameter 9 there. The slave's own slave is not followed.
    const int32_t slave = map.mixSlaveAlt[column];
    if (indexInRange (slave, SlotMap::hostParameterCount) && slotUsesAlternate (0, slave))
        for (int32_t r = 1; r < map.routingRows; ++r)
        {
            const int32_t e = map.routing[static_cast<size_t> (r)][static_cast<size_t> (slave)];
            if (EngineProperties* found = engineAt (e))
            {
                PropertyArgs at {slave + slotBase (e, slave), 0};
                found->setDouble (id, value, &at);
            }
        }
}

void EngineRack::setProgramEntryText (PropertyId id, const Text& value, PropertyArgs* args)
{
    // args must not be null; setText tests that before it calls. With a displacement of 100, a
    // jobValue of "12" is sent on as "112", while a jobKey goes out unchanged. The entry index
    // only picks the engines, and they receive null args.
    const int32_t j = args->first;
    if (! indexInRange (j, SlotMap::programEntryCount))
        return;
    const auto column = static_cast<size_t> (j);
    // A memory number is displaced once for every engine, broadcast or not.
    const Text text = id == Id::jobValue
                          ? Text (saturated (leadingInteger (value) + map.programDisplacement[column]))
                          : value;
    if (map.programBroadcast[column])
    {
        const int32_t n = count();
        for (int32_t e = 0; e < n; ++e)
            engineAt (e)->setText (id, text, nullptr);
        return;
    }
    for (int32_t r = 0; r < map.programRoutingRows; ++r)
        if (EngineProperties* found = engineAt (map.programRouting[static_cast<size_t> (r)][column]))
            found->setText (id, text, nullptr);
}

void EngineRack::addCombinationItem (int32_t value, PropertyArgs* args)
{
    // The value is itself the entry index: it picks the column and, displaced, is what the engines
    // receive. Entry 4 with a displacement of 20 arrives as 24 in the engine of each row in use.
    if (! indexInRange (value, SlotMap::programEntryCount))
        return;
    const auto column = static_cast<size_t> (value);
    for (int32_t r = 0; r < map.programRoutingRows; ++r)
        if (EngineProperties* found = engineAt (map.programRouting[static_cast<size_t> (r)][column]))
            found->setInt (Id::combinationItem, value + map.programDisplacement[column], args);
}

bool EngineRack::readProgramEntry (PropertyId id, PropertyArgs* args)
{
    if (args == nullptr || ! indexInRange (args->first, SlotMap::programEntryCount))
        return false;
    const auto column = static_cast<size_t> (args->first);
    // Only row 0 is asked, and a dead engine gives false like a missing one.
    EngineProperties* found = liveEngineAt (map.programRouting[0][column]);
    if (found == nullptr)
        return false;
    PropertyArgs at {args->first + map.programDisplacement[column], args->second};
    return found->getBool (id, &at);
}

double EngineRack::readMeterLevel (PropertyArgs* args)
{
    // Without args the level comes from engine 0.
    int32_t engine = 0;
    if (args != nullptr)
    {
        const int32_t m = args->first;
        if (! indexInRange (m, SlotMap::meterCount))
            return 0.0;
        engine = map.meterRouting[0][static_cast<size_t> (m)];
        // A meter without an engine falls back by its number: 2 and 3 to the last engine, the
        // others to the first. In a rack of three, meter 2 reads engine 2 and meter 0 reads engine
        // 0.
        if (engine < 0)
            engine = m == 2 || m == 3 ? count() - 1 : 0;
    }
    EngineProperties* found = engineAt (engine);
    return found != nullptr ? found->getDouble (Id::meterLevel, args) : 0.0;
}

double EngineRack::readAuxLevel (PropertyArgs* args)
{
    // Starting from the silent level makes it the result when no row names an engine, and the
    // lower bound when some do.
    double level = silentLevelDb;
    if (args == nullptr)
        return level;
    // Meters whose shifted column falls past the table have no engine.
    const int32_t column = args->first + auxMeterOffset;
    if (! indexInRange (args->first, SlotMap::meterCount) || ! indexInRange (column, SlotMap::meterCount))
        return level;
    // The loudest engine wins. Only the table column is shifted: meter 1 finds its engines in
    // column 5, but they are asked with the caller's own index 1.
    for (int32_t r = 0; r < map.meterRoutingRows; ++r)
        if (EngineProperties* found = engineAt (map.meterRouting[static_cast<size_t> (r)][static_cast<size_t> (column)]))
            level = std::max (level, found->getDouble (Id::auxLevel, args));
    return level;
}

bool EngineRack::readSoftwareBypass()
{
    const int32_t n = count();
    for (int32_t e = 0; e < n; ++e)
    {
        // The first engine without noBypass decides for the rack: if engine 0 has it set and
        // engine 1 has not, engine 1's answer is returned. A dead engine met before that ends the
        // search with false.
        EngineProperties* found = liveEngineAt (e);
        if (found == nullptr)
            return false;
        if (! found->getBool (Id::noBypass, nullptr))
            return found->getBool (Id::softwareBypass, nullptr);
    }
    return false;
}

// ---------------------------------------------------------------- the router

double EngineRack::getDouble (PropertyId id, PropertyArgs* args)
{
    if (isParameterId (id) && id != Id::controlValueActive && id != Id::controlValueBankZeroActive)
        return readParameter (id, args);
    if (id == Id::meterLevel)
        return readMeterLevel (args);
    if (id == Id::auxLevel)
        return readAuxLevel (args);
    // gainOutControl is read from the last engine and the remaining ids from the first, although
    // setDouble writes them to every engine.
    EngineProperties* found = engineAt (id == Id::gainOutControl ? count() - 1 : 0);
    return found != nullptr ? found->getDouble (id, args) : 0.0;
}

void EngineRack::setDouble (PropertyId id, double value, PropertyArgs* args)
{
    if (isParameterId (id))
        return writeParameter (id, value, args);
    // Ids that are not parameters go to every engine, dead ones included, with index and value
    // unchanged.
    const int32_t n = count();
    for (int32_t e = 0; e < n; ++e)
        engineAt (e)->setDouble (id, value, args);
}

bool EngineRack::getBool (PropertyId id, PropertyArgs* args)
{
    const int32_t n = count();
    switch (id)
    {
        case Id::refreshMeters:
        case Id::overflow:
        case Id::sideChainActive:
        {
            // The engine is asked before the "or" with the earlier answers, so every live engine
            // gets the call even when one has already said true.
            bool any = false;
            for (int32_t e = 0; e < n; ++e)
                if (EngineProperties* found = liveEngineAt (e))
                    any = found->getBool (id, args) || any;
            return any;
        }
        // A batch step runs on all engine threads at once, and the caller waits for the slowest.
        case Id::batchStep: return exchangeGetBool (id, args);
        case Id::softwareBypass: return readSoftwareBypass();
        case Id::combinationTest:
        case Id::combinationsInUse: return readProgramEntry (id, args);
        default: break;
    }
    // Any other flag is the first engine's; a dead first engine gives false.
    EngineProperties* first = liveEngineAt (0);
    return first != nullptr && first->getBool (id, args);
}

void EngineRack::setBool (PropertyId id, bool value, PropertyArgs* args)
{
    // These two run in parallel through the exchange and return when every engine is done. Other
    // flags are set one engine after another on the caller's thread.
    if (id == Id::bootStep || id == Id::softwareBypass)
        return exchangeSetBool (id, value, args);
    const int32_t n = count();
    for (int32_t e = 0; e < n; ++e)
        engineAt (e)->setBool (id, value, args);
}

int32_t EngineRack::getLong (PropertyId id, PropertyArgs* args)
{
    // Latency belongs to the engines as they are linked, so the routing matrix answers and no
    // engine is asked.
    if (id == Id::latency)
        return routingMatrix->latencySum();
    if (id == Id::largestThirdDimension)
    {
        // The search starts at 0, so negative answers cannot become the result.
        int32_t largest = 0;
        const int32_t n = count();
        for (int32_t e = 0; e < n; ++e)
            largest = std::max (largest, engineAt (e)->getLong (id, args));
        return largest;
    }
    return engineAt (0)->getLong (id, args);
}

void EngineRack::setLong (PropertyId id, int32_t value, PropertyArgs* args)
{
    const int32_t n = count();
    for (int32_t e = 0; e < n; ++e)
        engineAt (e)->setLong (id, value, args);
}

Text EngineRack::getText (PropertyId id, PropertyArgs* args)
{
    if (id == Id::hostParameterLabel || id == Id::hostParameterValueText || id == Id::hostParameterUnit)
    {
        if (args == nullptr || ! indexInRange (args->first, SlotMap::hostParameterCount))
            return Text ("");
        const int32_t k = args->first;
        // The text comes from the default engine even while an alternate serves the value in
        // readParameter. Only the displacement follows the enabled state, through slotBase.
        const int32_t e = map.routing[0][static_cast<size_t> (k)];
        EngineProperties* found = engineAt (e);
        if (found == nullptr)
            return Text ("");
        PropertyArgs at {k + slotBase (e, k), args->second};
        return found->getText (id, &at);
    }
    return engineAt (0)->getText (id, args);
}

void EngineRack::setText (PropertyId id, const Text& value, PropertyArgs* args)
{
    // With args these two ids address one program entry and follow its routing; without args they
    // go to every engine like other texts.
    if ((id == Id::jobKey || id == Id::jobValue) && args != nullptr)
        return setProgramEntryText (id, value, args);
    const int32_t n = count();
    for (int32_t e = 0; e < n; ++e)
        engineAt (e)->setText (id, value, args);
}

int16_t EngineRack::getShort (PropertyId id, PropertyArgs* args)
{
    return engineAt (0)->getShort (id, args);
}

void EngineRack::setShort (PropertyId id, int16_t value, PropertyArgs* args)
{
    const int32_t n = count();
    for (int32_t e = 0; e < n; ++e)
        engineAt (e)->setShort (id, value, args);
}

int32_t EngineRack::getInt (PropertyId id, PropertyArgs* args)
{
    const int32_t n = count();
    if (id == Id::currentLocation && args != nullptr)
    {
        if (! indexInRange (args->first, SlotMap::programEntryCount))
            return 0;
        // The entry index picks the engine but is passed on without the program displacement,
        // unlike in readProgramEntry.
        EngineProperties* found = engineAt (map.programRouting[0][static_cast<size_t> (args->first)]);
        return found != nullptr ? found->getInt (id, args) : 0;
    }
    if (id == Id::loadFigure)
    {
        // Summed in 64 bits, so two engines at 2000000000 give 2147483647 and not a negative
        // number.
        int64_t sum = 0;
        for (int32_t e = 0; e < n; ++e)
            sum += engineAt (e)->getInt (id, args);
        return saturated (sum);
    }
    return engineAt (0)->getInt (id, args);
}

void EngineRack::setInt (PropertyId id, int32_t value, PropertyArgs* args)
{
    const int32_t n = count();
    if (id == Id::midiMessage && args != nullptr)
    {
        // The low 16 bits of the second index name one engine, read as a signed number: 65537
        // gives engine 1, while 65535 gives -1. An index outside the rack lets the message go to
        // every engine.
        const auto engine = static_cast<int16_t> (args->second & 0xFFFF);
        if (indexInRange (engine, n))
            return engineAt (engine)->setInt (id, value, args);
    }
    // A combination item goes only to the engines its entry is routed to, not to the whole rack.
    if (id == Id::combinationItem)
        return addCombinationItem (value, args);
    for (int32_t e = 0; e < n; ++e)
        engineAt (e)->setInt (id, value, args);
}

void EngineRack::doCommand (PropertyId id, PropertyArgs* args)
{
    const int32_t n = count();
    for (int32_t e = 0; e < n; ++e)
        engineAt (e)->doCommand (id, args);
}

Text EngineRack::infoText()
{
    EventLock::Scoped hold (engines.arrayLock());
    return Text ("0");
}

void EngineRack::setMeterType (int16_t type)
{
    const int32_t n = count();
    for (int32_t e = 0; e < n; ++e)
        coreAt (e)->setupMeters (type, false);
}

CountedRef<MemoryPool> EngineRack::firstEnginePool()
{
    ProcessingCore* first = coreAt (0);
    return first != nullptr ? first->poolRef() : CountedRef<MemoryPool>();
}

// ---------------------------------------------------------------- the state chunk

namespace
{
const char* const noChunkText = "NOCHUNK";

// An engine's own chunk text; "NOCHUNK" when it gives none (a dead core).
Text engineChunk (ProcessingCore& core)
{
    const char* text = nullptr;
    const int32_t length = core.getChunk (text);
    if (length <= 0 || text == nullptr)
        return Text (noChunkText);
    // The text ends at its first zero byte; the length only tells whether there is a chunk at all.
    return Text (text, static_cast<size_t> (std::strlen (text)));
}

// The host's bytes as text: up to the length or the first zero byte.
Text chunkBytes (const char* text, int32_t length)
{
    if (text == nullptr || length <= 0)
        return Text ("");
    const void* zero = std::memchr (text, 0, static_cast<size_t> (length));
    // For example, 10 bytes with a zero at position 6 give 6 characters, and 10 bytes without one
    // give all 10.
    const size_t characters = zero != nullptr ? static_cast<size_t> (static_cast<const char*> (zero) - text)
                                              : static_cast<size_t> (length);
    return Text (text, characters);
}
} // namespace

int32_t EngineRack::saveChunk (const char** text)
{
    // The lock covers the building of the text, not its use: for several engines the pointer
    // handed out leads into chunkText, which a later save may replace.
    EventLock::Scoped hold (saveLock);
    return saveChunkLocked (text);
}

std::string EngineRack::saveChunkBytes()
{
    EventLock::Scoped hold (saveLock);
    const char* text = nullptr;
    const int32_t length = saveChunkLocked (&text);
    // Copied while the lock is still held, so another save cannot change the text during the copy.
    return text != nullptr && length > 0 ? std::string (text, static_cast<size_t> (length)) : std::string();
}

int32_t EngineRack::saveChunkLocked (const char** text)
{
    ProcessingCore& first = *coreAt (0);
    const int32_t n = count();
    // A single engine's chunk is passed on as it is, without the multi-engine wrapping or the
    // cache.
    if (n == 1)
    {
        const char* own = "";
        const int32_t length = first.getChunk (own);
        if (text != nullptr)
            *text = own != nullptr ? own : "";
        return length;
    }
    const Text firstText = engineChunk (first);
    // A host's chunk held for a program that cannot play here already
    // carries every engine's section, as the host gave it.
    if (firstText == noChunkText || first.holdsHostChunk())
    {
        // chunkText is no longer built from the remembered engine texts, so they are forgotten and
        // the next regular save builds it again.
        chunkText = firstText;
        chunkTextSources.clear();
    }
    else
    {
        // Element 0 is the first engine's chunk, which carries the others; the loop counts engines
        // from 1, so engine 2 is coreAt (1).
        std::vector<Text> engineChunks {firstText};
        for (int32_t i = 2; i <= n; ++i)
            engineChunks.push_back (engineChunk (*coreAt (i - 1)));
        // The same engine texts make the same whole: a host that saves
        // often does not pay for reading and writing it again.
        if (engineChunks != chunkTextSources)
        {
            // Forgotten before the build and stored again only after it succeeds. If the build
            // throws, the next save tries again instead of taking the fallback for a match.
            chunkTextSources.clear();
            try
            {
                chunkText = multiEngineChunk (engineChunks);
                chunkTextSources = std::move (engineChunks);
            }
            catch (const Text& error)
            {
                // The save still gives a usable text, but it holds the first engine's state alone.
                logError ("state chunk of engine 1 not read: " + error, 1);
                chunkText = firstText;
            }
        }
    }
    if (text != nullptr)
        *text = chunkText.text();
    return chunkText.length();
}

// Wraps the engine texts into the first engine's document. For three engines its SETUP node gains
// MULTI with the value 3, then SETUP2 and SETUP3 with the texts of the second and third engine.
// furtherSections takes them apart by the same names.
Text EngineRack::multiEngineChunk (const std::vector<Text>& engineChunks)
{
    XmlDocument document;
    document.parseText (engineChunks.front());
    XmlNode* root = document.ensureRoot();
    const Text setupName ("SETUP");
    XmlNode* setup = root->resolvePath (&setupName, 1);
    if (setup == nullptr)
        setup = root->addChild (std::make_unique<XmlNode> (setupName));
    auto multi = std::make_unique<XmlNode> (Text ("MULTI"));
    multi->addChild (XmlNode::fromInt (static_cast<int32_t> (engineChunks.size())));
    setup->addChild (std::move (multi));
    for (size_t i = 1; i < engineChunks.size(); ++i)
    {
        // The numbering starts at 2 because the first engine's state is the document itself:
        // element 1 becomes SETUP2.
        auto further = std::make_unique<XmlNode> (setupName + Text (static_cast<int32_t> (i + 1)));
        further->addChild (XmlNode::fromText (engineChunks[i]));
        setup->addChild (std::move (further));
    }
    return document.toText();
}

void EngineRack::loadChunk (const char* text, int32_t length)
{
    const Text chunk = chunkBytes (text, length);
    // A "NOCHUNK" text has no sections to check, so it goes to the engines without the boot and
    // the checks.
    const bool forSeveral = count() > 1 && chunk.trim() != noChunkText;
    // Each engine's part is checked against its own library, which its boot
    // fills: engines not started yet boot first, as the chunk boots them anyway.
    if (forSeveral)
        bootEnginesNotStarted();
    // The exchange opens only after the boot, which is an exchange of its own and would block on
    // the rack lock if it were held here. From now on n is fixed.
    const int32_t n = lockAll();
    std::vector<Text> sections;
    Text refusal;
    if (forSeveral && n > 1)
    {
        try
        {
            // Checked whole first: a chunk refused leaves every engine as it was.
            refusal = whyStateTextIsRefused (chunk);
            // An empty refusal means accepted. The sections are cut out only once the text as a
            // whole has passed.
            if (refusal.isEmpty())
            {
                sections = furtherSections (chunk, n);
                refusal = whySelectionsHoldNoProgram (chunk, sections);
            }
        }
        catch (const Text& error)
        {
            // An error with no text would look like acceptance, so it gets words of its own.
            refusal = error.isEmpty() ? Text ("the text does not parse") : error;
        }
        catch (const std::exception& error)
        {
            refusal = Text (error.what());
        }
        if (! refusal.isEmpty())
        {
            // With the sections gone, the further engines are posted "NOCHUNK" below. The cores
            // can be told directly from this thread because the exchange locks are held and no
            // command is running.
            sections.clear();
            for (int32_t i = 0; i < n; ++i)
                if (ProcessingCore* core = coreAt (i))
                    core->refuseNextChunk (refusal);
        }
    }
    // The first engine gets the host's own bytes, not the copy made for checking. They must stay
    // valid until unlockAll has waited for the load.
    engines.at (0)->commandThread->postSetChunk (text, length);
    // Every further engine gets a command, or the exchange would wait for it
    // for ever: its section, or "NOCHUNK".
    for (int32_t i = 1; i < n; ++i)
    {
        EngineEntry* further = engines.at (i);
        const size_t index = static_cast<size_t> (i);
        // Kept in the entry, because the command holds only a pointer and the engine reads the
        // text after this loop has moved on.
        further->chunkText = index < sections.size() && ! sections[index].isEmpty() ? sections[index] : Text (noChunkText);
        further->commandThread->postSetChunk (further->chunkText.text(), further->chunkText.length());
    }
    // Each engine's load settled its modulation before it left standby.
    unlockAll (n);
}

void EngineRack::bootEnginesNotStarted()
{
    bool anyNotStarted = false;
    // Dead engines do not count, so they cannot trigger a boot by themselves.
    for (int32_t i = 0; i < count(); ++i)
        if (ProcessingCore* core = liveCoreAt (i))
            anyNotStarted = anyNotStarted || core->isNotStarted();
    // One engine not started is enough for the boot step to go to every engine.
    if (anyNotStarted)
        exchangeSetBool (Id::bootStep, true, nullptr);
}

std::vector<Text> EngineRack::furtherSections (const Text& chunk, int32_t n)
{
    // One place per engine, indexed from 0. Place 0 stays empty, as the first engine takes the
    // whole chunk, and so does the place of an engine whose section is absent.
    std::vector<Text> sections (static_cast<size_t> (std::max (n, 0)));
    XmlDocument document;
    XmlNode* root = document.parseText (chunk);
    XmlNode* setup = root != nullptr ? root->findChild (Text ("SETUP")) : nullptr;
    if (setup == nullptr || ! setup->hasChild (Text ("MULTI")))
        return sections;
    // Sections for engines beyond this rack are ignored.
    const int32_t count = std::min (setup->getInt (Text ("MULTI")), n);
    // With MULTI at 3 in a rack of two, only SETUP2 is read, into place 1. With MULTI at 2 in a
    // rack of three, place 2 stays empty and loadChunk posts "NOCHUNK" to that engine.
    for (int32_t i = 2; i <= count; ++i)
    {
        const Text name = Text ("SETUP") + Text (i);
        XmlNode* section = setup->findChild (name);
        if (section == nullptr || ! setup->hasChild (name))
            continue;
        sections[static_cast<size_t> (i - 1)] =
            XmlDocument::writeNode (section, 0, XmlDocument::Layout::compact, XmlDocument::ExtraBreak::no).text.trim();
    }
    return sections;
}

// Every engine's part against its own library: a selection that would play
// nothing is refused before any engine takes its part.
Text EngineRack::whySelectionsHoldNoProgram (const Text& chunk, const std::vector<Text>& sections)
{
    for (size_t i = 0; i < sections.size(); ++i)
    {
        ProcessingCore* core = liveCoreAt (static_cast<int32_t> (i));
        const Text& part = i == 0 ? chunk : sections[i];
        // A part is passed over, not refused, when its engine is dead, not started or without a
        // library, or when there is no text to check.
        if (core == nullptr || core->isNotStarted() || ! core->library() || part.isEmpty() || part.trim() == noChunkText)
            continue;
        const auto keep = core->settings().keepSequence ? FileSystemManager::KeepSequence::yes
                                                        : FileSystemManager::KeepSequence::no;
        const Text why = core->library()->whySelectionHoldsNoProgram (part, keep);
        // The first reason found ends the check. One from the second engine reads "SETUP2: ..." so
        // the section can be found; one from the first engine stands without a prefix.
        if (! why.isEmpty())
            return i == 0 ? why : Text ("SETUP") + Text (static_cast<int32_t> (i + 1)) + ": " + why;
    }
    return Text ("");
}
