// PropertyRows: what one row of a property table is (the id, whether the
// id waits for the boot, which locks the call takes, the handler) and the
// row tables each domain source contributes. The dispatcher applies the
// rules of a row, so a handler never tests the boot or takes the row's
// locks itself; it only checks its indices.
#pragma once

#include "foundation/PropertyArgs.h"
#include "foundation/Text.h"

#include <cstdint>
#include <span>

class ProcessingCore;

// Whether a row waits for the boot.
enum class Selection : uint8_t
{
    open, // served in any state
    guarded // neutral until the boot's last step
};

// The locks the dispatcher holds around a row's handler.
enum class LockClass : uint8_t
{
    none, // flags, fixed values, controls (their own locks) and
          // operations that take the core's locks themselves
    settings, // the core's settings lock: setup values, briefly
    loader, // the loader lock: program and library state; waits for a running load
    loaderAndCore // the loader lock, then the process and the job lock: the tick is not running
};

// One call as a handler sees it.
struct PropertyCall
{
    ProcessingCore& core;
    PropertyArgs args; // zeros when the caller passed none
    bool notStarted; // as read at the start of the call (false where the flag is not read)

    int32_t first() const { return args.first; }
    int32_t second() const { return args.second; }
    // Module, slot and stage numbers: the low 16 bits, signed.
    int16_t firstIndex() const { return static_cast<int16_t> (static_cast<uint16_t> (args.first & 0xffff)); }
    int16_t secondIndex() const { return static_cast<int16_t> (static_cast<uint16_t> (args.second & 0xffff)); }
};

using GetDoubleHandler = double (*) (const PropertyCall&);
using SetDoubleHandler = void (*) (const PropertyCall&, double);
using GetBoolHandler = bool (*) (const PropertyCall&);
using SetBoolHandler = void (*) (const PropertyCall&, bool);
using GetLongHandler = int32_t (*) (const PropertyCall&);
using SetLongHandler = void (*) (const PropertyCall&, int32_t);
using GetTextHandler = Text (*) (const PropertyCall&);
using SetTextHandler = void (*) (const PropertyCall&, const Text&);
using GetShortHandler = int16_t (*) (const PropertyCall&);
using SetShortHandler = void (*) (const PropertyCall&, int16_t);
using GetIntHandler = int32_t (*) (const PropertyCall&);
using SetIntHandler = void (*) (const PropertyCall&, int32_t);
using CommandHandler = void (*) (const PropertyCall&);

template <typename Handler> struct PropertyRow
{
    PropertyId id;
    Selection selection;
    LockClass lock;
    Handler handler;
};

// The rows of one domain, one table per operation.
struct PropertyRowSet
{
    std::span<const PropertyRow<GetDoubleHandler>> getDouble;
    std::span<const PropertyRow<SetDoubleHandler>> setDouble;
    std::span<const PropertyRow<GetBoolHandler>> getBool;
    std::span<const PropertyRow<SetBoolHandler>> setBool;
    std::span<const PropertyRow<GetLongHandler>> getLong;
    std::span<const PropertyRow<SetLongHandler>> setLong;
    std::span<const PropertyRow<GetTextHandler>> getText;
    std::span<const PropertyRow<SetTextHandler>> setText;
    std::span<const PropertyRow<GetShortHandler>> getShort;
    std::span<const PropertyRow<SetShortHandler>> setShort;
    std::span<const PropertyRow<GetIntHandler>> getInt;
    std::span<const PropertyRow<SetIntHandler>> setInt;
    std::span<const PropertyRow<CommandHandler>> command;
};

// The domains (one source each).
const PropertyRowSet& scalarPropertyRows(); // engine, setup and program scalars
const PropertyRowSet& modulePropertyRows(); // LFO, FUN, envelope follower, dynamics, envelope, PRM
const PropertyRowSet& controlPropertyRows(); // controls, host parameters, kernel slots
const PropertyRowSet& libraryPropertyRows(); // program texts, locations, categories, lists
const PropertyRowSet& bootPropertyRows(); // the boot steps and what the last one left
const PropertyRowSet& batchPropertyRows(); // the batch job, program save and program files
const PropertyRowSet& runtimePropertyRows(); // meters, side chain, MIDI, engine choice, slot queries
