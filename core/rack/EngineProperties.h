// EngineProperties: what the rack's router reaches of one engine, the
// thirteen typed property operations and the dead flag. The rack's entries
// hold a CoreProperties over their core; the router's tests put scripted
// engines in its place, so that every routing rule can be checked against
// engines that answer what the test says.
#pragma once

#include "core/processing/ProcessingCore.h"
#include "foundation/PropertyArgs.h"
#include "foundation/Text.h"

#include <cstdint>

class EngineProperties
{
public:
    virtual ~EngineProperties() = default;
    virtual bool isDead() = 0;
    virtual double getDouble (PropertyId id, PropertyArgs* args) = 0;
    virtual void setDouble (PropertyId id, double value, PropertyArgs* args) = 0;
    virtual bool getBool (PropertyId id, PropertyArgs* args) = 0;
    virtual void setBool (PropertyId id, bool value, PropertyArgs* args) = 0;
    virtual int32_t getLong (PropertyId id, PropertyArgs* args) = 0;
    virtual void setLong (PropertyId id, int32_t value, PropertyArgs* args) = 0;
    virtual Text getText (PropertyId id, PropertyArgs* args) = 0;
    virtual void setText (PropertyId id, const Text& value, PropertyArgs* args) = 0;
    virtual int16_t getShort (PropertyId id, PropertyArgs* args) = 0;
    virtual void setShort (PropertyId id, int16_t value, PropertyArgs* args) = 0;
    virtual int32_t getInt (PropertyId id, PropertyArgs* args) = 0;
    virtual void setInt (PropertyId id, int32_t value, PropertyArgs* args) = 0;
    virtual void doCommand (PropertyId id, PropertyArgs* args) = 0;
};

// The operations of a processing core (not owned; the entry holds it).
class CoreProperties final : public EngineProperties
{
public:
    explicit CoreProperties (ProcessingCore& engineCore) : core (engineCore) {}
    bool isDead() override { return core.isDead(); }
    double getDouble (PropertyId id, PropertyArgs* args) override { return core.getDouble (id, args); }
    void setDouble (PropertyId id, double value, PropertyArgs* args) override { core.setDouble (id, value, args); }
    bool getBool (PropertyId id, PropertyArgs* args) override { return core.getBool (id, args); }
    void setBool (PropertyId id, bool value, PropertyArgs* args) override { core.setBool (id, value, args); }
    int32_t getLong (PropertyId id, PropertyArgs* args) override { return core.getLong (id, args); }
    void setLong (PropertyId id, int32_t value, PropertyArgs* args) override { core.setLong (id, value, args); }
    Text getText (PropertyId id, PropertyArgs* args) override { return core.getText (id, args); }
    void setText (PropertyId id, const Text& value, PropertyArgs* args) override { core.setText (id, value, args); }
    int16_t getShort (PropertyId id, PropertyArgs* args) override { return core.getShort (id, args); }
    void setShort (PropertyId id, int16_t value, PropertyArgs* args) override { core.setShort (id, value, args); }
    int32_t getInt (PropertyId id, PropertyArgs* args) override { return core.getInt (id, args); }
    void setInt (PropertyId id, int32_t value, PropertyArgs* args) override { core.setInt (id, value, args); }
    void doCommand (PropertyId id, PropertyArgs* args) override { core.doCommand (id, args); }

private:
    ProcessingCore& core;
};
