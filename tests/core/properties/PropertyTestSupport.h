// Helpers of the property-interface tests: a core built on a setup folder,
// its boot finished by hand, calls by operation, and a digest of everything
// the get operations answer (a change anywhere shows in it).
#pragma once

#include "core/processing/ProcessingCore.h"
#include "core/properties/PropertyAccess.h"
#include "core/properties/PropertyDispatcher.h"
#include "core/properties/PropertyIds.h"
#include "tests/core/processing/CoreTestSupport.h"

#include <array>
#include <sstream>
#include <string>

namespace property_testing
{

using Id = PropertyIds;

inline constexpr std::array<PropertyOperation, PropertyDispatcher::operationCount> allOperations {PropertyOperation::getDouble,
    PropertyOperation::setDouble, PropertyOperation::getBool, PropertyOperation::setBool, PropertyOperation::getLong,
    PropertyOperation::setLong, PropertyOperation::getText, PropertyOperation::setText, PropertyOperation::getShort,
    PropertyOperation::setShort, PropertyOperation::getInt, PropertyOperation::setInt, PropertyOperation::command};

inline bool isGet (PropertyOperation operation)
{
    switch (operation)
    {
    case PropertyOperation::getDouble:
    case PropertyOperation::getBool:
    case PropertyOperation::getLong:
    case PropertyOperation::getText:
    case PropertyOperation::getShort:
    case PropertyOperation::getInt:
        return true;
    default:
        return false;
    }
}

// A core on its own setup folder (ZORVAN2.XML with MASTER holding the keys).
struct PropertyCore
{
    core_testing::CoreFolder folder;
    CountedRef<ProcessingCore> core;

    explicit PropertyCore (const std::string& setupKeys = "", int32_t rate = 44100)
    {
        folder.writeSetup (setupKeys);
        core = core_testing::makeCore (folder, {}, rate);
    }

    ProcessingCore& operator* () const { return *core; }
    ProcessingCore* operator->() const { return core.get(); }
    ProgramEngine& program() const { return *core->programEngine(); }
    // What the boot's last step does to the flag.
    void finishBoot() const {PropertyAccess::notStartedFlag (*core).set (0); }
};

// A get answer as text, neutral values as "" (so the answer shows whether it was neutral).
inline std::string answer (ProcessingCore& core, PropertyOperation operation, PropertyId id, PropertyArgs* args)
{
    std::ostringstream out;
    switch (operation)
    {
    case PropertyOperation::getDouble:
    {
        const double v = core.getDouble (id, args);
        if (v != 0.0)
            out << v;
        break;
    }
    case PropertyOperation::getBool:
        if (core.getBool (id, args))
            out << "true";
        break;
    case PropertyOperation::getLong:
        if (const int32_t v = core.getLong (id, args); v != 0)
            out << v;
        break;
    case PropertyOperation::getText:
        out << core.getText (id, args).text();
        break;
    case PropertyOperation::getShort:
        if (const int16_t v = core.getShort (id, args); v != 0)
            out << v;
        break;
    case PropertyOperation::getInt:
        if (const int32_t v = core.getInt (id, args); v != 0)
            out << v;
        break;
    default:
        break;
    }
    return out.str();
}

// A set or command with a value of each type that a row would act on.
inline void change (ProcessingCore& core, PropertyOperation operation, PropertyId id, PropertyArgs* args)
{
    switch (operation)
    {
    case PropertyOperation::setDouble:
        core.setDouble (id, 0.625, args);
        break;
    case PropertyOperation::setBool:
        core.setBool (id, true, args);
        break;
    case PropertyOperation::setLong:
        core.setLong (id, 4321, args);
        break;
    case PropertyOperation::setText:
        core.setText (id, Text ("CHANGED"), args);
        break;
    case PropertyOperation::setShort:
        core.setShort (id, 7, args);
        break;
    case PropertyOperation::setInt:
        core.setInt (id, 12345, args);
        break;
    case PropertyOperation::command:
        core.doCommand (id, args);
        break;
    default:
        break;
    }
}

// Get answers that change the state they report, or that a read itself
// moves: left out of the digest.
inline bool readChangesState (PropertyOperation operation, PropertyId id)
{
    return (operation == PropertyOperation::getInt && id == Id::moveFilterLevel)
        || (operation == PropertyOperation::getBool && id == Id::browseNodeIsLeaf) // set by reading 247 and 249
        || (operation == PropertyOperation::getBool && id == Id::batchStep) // runs a batch step
        || (operation == PropertyOperation::getText && (id == Id::poolBytes || id == Id::sharedPoolBytes))
        || (operation == PropertyOperation::getInt
            && (id == Id::poolBytes || id == Id::poolPeakBytes || id == Id::sharedPoolBytes));
}

// Every served get answer for indices (0, 0) and (1, 1).
inline std::string digest (ProcessingCore& core)
{
    std::string all;
    for (PropertyOperation operation : allOperations)
    {
        if (! isGet (operation))
            continue;
        for (PropertyId id = Id::first; id <= Id::last; ++id)
        {
            if (! PropertyDispatcher::serves (operation, id) || readChangesState (operation, id))
                continue;
            for (int32_t index = 0; index < 2; ++index)
            {
                PropertyArgs args {index, index};
                all += std::to_string (static_cast<int> (operation)) + ":" + std::to_string (id) + "="
                    + answer (core, operation, id, &args) + "\n";
            }
        }
    }
    return all;
}

} // namespace property_testing
