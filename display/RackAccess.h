// RackAccess: what the display needs of the engine rack. The thirteen typed
// property operations, routed by the rack as for any caller, and per engine
// the few things the pages touch directly. The plug-in's adapter implements
// it over the real rack; tests script a fake. The display never includes the
// processing core.
// Threads: called from the control thread (page updates, under the display
// lock) and from the display thread (job passes); the rack and each engine
// guard their own state.
#pragma once

#include "foundation/PropertyArgs.h"
#include "foundation/Text.h"

#include <cstdint>

// The settings of one engine that the display reads directly.
struct EngineDisplaySettings
{
    int16_t fontColour = 0; // FONTCOLOUR
};

class RackAccess
{
public:
    virtual ~RackAccess() = default;

    // ---- Typed property operations through the rack (args may be null) ----
    // A get the rack does not serve answers the neutral value; a set or
    // command it does not serve does nothing.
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

    // ---- The engines (indices 0 to engineCount() - 1) ----
    virtual int32_t engineCount() = 0;
    virtual int32_t currentEngine() = 0; // the engine single-engine reads go to
    // Waits until the rack's own lock is free (takes it and releases it at
    // once): the setup save has reached every engine.
    virtual void passRackLock() {}
    // Whether the engine's construction failed; an index outside the rack
    // counts as dead. The loops over the engines skip dead ones.
    virtual bool isDead (int32_t engine) = 0;
    // Waits until the lock of the engine's not-started flag is free (takes it
    // and releases it at once): the engine is not inside a boot step.
    virtual void passStartLock (int32_t engine) = 0;
    // A text property set on this engine alone, not through the rack's routing.
    virtual void setEngineText (int32_t engine, PropertyId id, const Text& value, PropertyArgs* args) = 0;
    // A bool property read from this engine alone, not through the rack's
    // routing; some such reads act (get bool 14 asks for a smoothing curve
    // and answers whether the engine took it).
    virtual bool getEngineBool (int32_t engine, PropertyId id, PropertyArgs* args) = 0;
    // Program control c of the engine's current program: switch it to its
    // second bank (bankOne) or back to its first, after passing the engine's
    // program lock; step it by n units.
    virtual void selectControlBank (int32_t engine, int32_t control, bool bankOne) = 0;
    virtual void stepControl (int32_t engine, int32_t control, int32_t steps) = 0;
    virtual int32_t selectedControl (int32_t engine) = 0; // the control the panel touched last
    // Evaluates program parameter module prm (0 to 15) of the engine's program.
    virtual void evaluatePrm (int32_t engine, int32_t prm) = 0;
    virtual int32_t sampleRate (int32_t engine) = 0;
    virtual EngineDisplaySettings displaySettings (int32_t engine) = 0;
    virtual int32_t folderListCount (int32_t engine) = 0; // entries of the engine's folder list
    // Files the engine's last folder list left out: names Latin-1 cannot hold.
    virtual int32_t folderListLeftOut (int32_t) { return 0; }
    // The engine library's category path (levels 0 to 4, -1 ends it): set
    // one level's choice, and count the children of the category it reaches.
    virtual void setCategoryPathEntry (int32_t engine, int32_t level, int32_t choice) = 0;
    virtual int32_t categoryChildCount (int32_t engine) = 0;
    // The meter type of every engine (the METERTYPE values 0 to 8); the
    // meters are set up anew.
    virtual void setMeterType (int16_t type) = 0;
    // The rack's information text for the disk page's server line; "0"
    // (shown as "N/A") while the rack has nothing to tell.
    virtual Text infoText() { return Text ("0"); }
};

// ---- Host parameters as the display sees them ----
// Host parameter p is the program control behind it: the rack routes these
// ids to the engine that owns p.
inline constexpr PropertyId hostParameterReadId = 188;  // get double: the control's value in its current bank, -1 to 1
inline constexpr PropertyId hostParameterWriteId = 190; // set double: into its current bank, which is then enabled

// The value of host parameter p; a NaN or infinite answer counts as 0.
double readHostParameter (RackAccess& rack, int32_t parameter);
// Writes v to host parameter p; a NaN or infinite v is not written.
void pushHostParameter (RackAccess& rack, int32_t parameter, double value);
// Switches program controls first to last of every live engine to their
// second bank (bankOne) or back to their first.
void switchControlBanks (RackAccess& rack, int32_t firstControl, int32_t lastControl, bool bankOne);
