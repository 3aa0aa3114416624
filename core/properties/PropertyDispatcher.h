// PropertyDispatcher: the thirteen typed property operations of a processing
// core (the core's getDouble ... doCommand forward here). Each operation
// finds the id's row in its table and applies the rules every row shares:
//   - a dead core answers neutral values (0, false, 0.0, the empty text)
//     to every operation but get bool, which serves only rows that read
//     settings and flags (a failed construction may not have built the
//     program or the library);
//   - every operation but get short, set short, get int and the command
//     reads the not-started flag first; a guarded row is neutral while it
//     is set;
//   - an id the operation does not serve (any id outside 0 to 298
//     included) is neutral or does nothing;
//   - the row's lock class is held around its handler;
//   - set double with a value that is not a finite number does nothing.
// Handlers check their indices: an index outside its count is neutral.
// Nothing is thrown to the caller.
// Threads: [any]; see LockClass for what each row waits for.
#pragma once

#include "core/properties/PropertyRows.h"
#include "foundation/PropertyArgs.h"
#include "foundation/Text.h"

#include <cstdint>

class ProcessingCore;

enum class PropertyOperation : uint8_t
{
    getDouble,
    setDouble,
    getBool,
    setBool,
    getLong,
    setLong,
    getText,
    setText,
    getShort,
    setShort,
    getInt,
    setInt,
    command
};

class PropertyDispatcher
{
public:
    static constexpr int operationCount = 13;

    static double getDouble (ProcessingCore& core, PropertyId id, const PropertyArgs* args);
    static void setDouble (ProcessingCore& core, PropertyId id, double value, const PropertyArgs* args);
    static bool getBool (ProcessingCore& core, PropertyId id, const PropertyArgs* args);
    static void setBool (ProcessingCore& core, PropertyId id, bool value, const PropertyArgs* args);
    static int32_t getLong (ProcessingCore& core, PropertyId id, const PropertyArgs* args);
    static void setLong (ProcessingCore& core, PropertyId id, int32_t value, const PropertyArgs* args);
    static Text getText (ProcessingCore& core, PropertyId id, const PropertyArgs* args);
    static void setText (ProcessingCore& core, PropertyId id, const Text& value, const PropertyArgs* args);
    static int16_t getShort (ProcessingCore& core, PropertyId id, const PropertyArgs* args);
    static void setShort (ProcessingCore& core, PropertyId id, int16_t value, const PropertyArgs* args);
    static int32_t getInt (ProcessingCore& core, PropertyId id, const PropertyArgs* args);
    static void setInt (ProcessingCore& core, PropertyId id, int32_t value, const PropertyArgs* args);
    static void doCommand (ProcessingCore& core, PropertyId id, const PropertyArgs* args);

    // What the tables say (tests, documentation).
    static bool serves (PropertyOperation operation, PropertyId id);
    static bool isGuarded (PropertyOperation operation, PropertyId id);
    // Ids that two rows of one operation claim; 0 when the tables are sound.
    static int32_t conflictingRows();
};
