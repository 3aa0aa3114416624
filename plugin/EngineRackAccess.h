// EngineRackAccess: the display's view of an instance's engine rack. The
// typed property operations go through the rack's router, as for any other
// caller; the per-engine operations reach one engine's processing core
// through its own property interface (controls, PRMs, the folder list and
// the library's browse path), so the core's locks and its not-started guard
// apply as they do for every caller.
// Owner: the instance, beside the display server; the rack outlives both.
// Threads: [control] (page updates) and [display] (job passes), as
// RackAccess says; the rack and each core guard their own state.
#pragma once

#include "display/RackAccess.h"
#include "foundation/CountedRef.h"

class EngineRack;
class ProcessingCore;

class EngineRackAccess final : public RackAccess
{
public:
    explicit EngineRackAccess (EngineRack& engineRack) : rack (engineRack) {}

    double getDouble (PropertyId id, PropertyArgs* args) override;
    void setDouble (PropertyId id, double value, PropertyArgs* args) override;
    bool getBool (PropertyId id, PropertyArgs* args) override;
    void setBool (PropertyId id, bool value, PropertyArgs* args) override;
    int32_t getLong (PropertyId id, PropertyArgs* args) override;
    void setLong (PropertyId id, int32_t value, PropertyArgs* args) override;
    Text getText (PropertyId id, PropertyArgs* args) override;
    void setText (PropertyId id, const Text& value, PropertyArgs* args) override;
    int16_t getShort (PropertyId id, PropertyArgs* args) override;
    void setShort (PropertyId id, int16_t value, PropertyArgs* args) override;
    int32_t getInt (PropertyId id, PropertyArgs* args) override;
    void setInt (PropertyId id, int32_t value, PropertyArgs* args) override;
    void doCommand (PropertyId id, PropertyArgs* args) override;

    int32_t engineCount() override;
    // The rack answers single-engine reads from its first engine.
    int32_t currentEngine() override { return 0; }
    // passRackLock stays the default no-op: every routed call, the
    // exchanges over the command threads included, returns only when each
    // engine has served it, so nothing of a setup save is left running.
    bool isDead (int32_t engine) override;
    void passStartLock (int32_t engine) override;
    void setEngineText (int32_t engine, PropertyId id, const Text& value, PropertyArgs* args) override;
    bool getEngineBool (int32_t engine, PropertyId id, PropertyArgs* args) override;
    void selectControlBank (int32_t engine, int32_t control, bool bankOne) override;
    void stepControl (int32_t engine, int32_t control, int32_t steps) override;
    int32_t selectedControl (int32_t engine) override;
    void evaluatePrm (int32_t engine, int32_t prm) override;
    int32_t sampleRate (int32_t engine) override;
    EngineDisplaySettings displaySettings (int32_t engine) override;
    int32_t folderListCount (int32_t engine) override;
    int32_t folderListLeftOut (int32_t engine) override;
    void setCategoryPathEntry (int32_t engine, int32_t level, int32_t choice) override;
    int32_t categoryChildCount (int32_t engine) override;
    void setMeterType (int16_t type) override;
    Text infoText() override;

private:
    // The engine's core while it lives: null outside the rack or for a dead
    // engine. The reference keeps the core alive for the call.
    CountedRef<ProcessingCore> liveCore (int32_t engine);

    EngineRack& rack;
};
