// FakeRack: a scripted engine rack for the display's tests. Get operations
// answer from a script keyed by id and indices (the exact indices first,
// then the first index with any second, then any indices); a scripted
// sequence is answered in order and its last answer repeats. Unscripted gets
// give the neutral value. Host parameters behave as on a real rack: a write
// of property 190 for parameter p is what a read of property 188 for p
// answers. Every write (typed sets, commands and the per-engine operations)
// is logged in order. Engines can be dead. A library category tree can be
// given: the browse path (set int 245 through the rack, or per engine) then
// walks it, and the child count, node name (247), leaf flag (248) and label
// (249) answer for the node the current engine's path reaches. A bool read
// from one engine (getEngineBool) is logged as a write, since such reads
// act, and answers from that engine's boolAnswers, else from the script. A
// library of memory locations can be given too: the location ids then
// answer from it as the property interface defines them, unless a script
// answers first: names (167, "0" for an empty location), the next location
// in use from a number (counted) in a direction, wrapping at the ends as
// the core's library does (168; 169 within the category filter, 0 past the
// last match; the shared contract table in tests/support holds both to
// it), the filter (set text 171),
// the distinct category lists of its level (172, 174; 173 the top level,
// read by index with text 170).
#pragma once

#include "display/RackAccess.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

class FakeRack : public RackAccess
{
public:
    static constexpr int32_t anyIndex = INT32_MIN;

    // One logged write.
    struct Write
    {
        std::string operation; // "setDouble", ..., "doCommand", "setEngineText", "selectControlBank", "stepControl", ...
        int32_t engine = -1;   // -1 through the rack's routing, else the engine addressed directly
        PropertyId id = -1;    // the property id; the control, PRM or level for per-engine operations
        bool hasArgs = false;
        int32_t first = 0;
        int32_t second = 0;
        double number = 0.0;   // the value of numeric and bool writes
        std::string text;      // the value of text writes

        // "setDouble 190 (1,0) 0.25", "doCommand 225", "selectControlBank e1 c2 1": for failure messages.
        std::string describe() const;
    };

    // Per-engine state that the display reads or changes directly.
    struct Engine
    {
        bool dead = false;
        int32_t sampleRate = 48000;
        EngineDisplaySettings settings;
        int32_t folderListCount = 0;
        int32_t folderListLeftOut = 0;
        int32_t selectedControl = 0;
        int32_t categoryChildCount = 0;
        int32_t categoryPath[5] = {-1, -1, -1, -1, -1};
        bool controlBankOne[26] = {};  // the bank each program control is switched to
        int32_t startLockPasses = 0;   // passStartLock calls
        int32_t prmEvaluations = 0;
        std::map<PropertyId, bool> boolAnswers; // what getEngineBool answers by id; unlisted ids: the script
    };

    // A memory location of the library: its number, name and categories of
    // levels 0 to 2 (empty: none).
    struct Location
    {
        int32_t number = 0;
        std::string name;
        std::string categories[3];
    };

    // A node of the library's category tree.
    struct LibraryNode
    {
        std::string name;
        std::string label;
        std::vector<LibraryNode> children;
    };

    explicit FakeRack (int32_t engineCount = 1);

    // ---- Script ----
    void answerDouble (PropertyId id, std::vector<double> answers, int32_t first = anyIndex, int32_t second = anyIndex);
    void answerBool (PropertyId id, std::vector<bool> answers, int32_t first = anyIndex, int32_t second = anyIndex);
    void answerLong (PropertyId id, std::vector<int32_t> answers, int32_t first = anyIndex, int32_t second = anyIndex);
    void answerInt (PropertyId id, std::vector<int32_t> answers, int32_t first = anyIndex, int32_t second = anyIndex);
    void answerShort (PropertyId id, std::vector<int16_t> answers, int32_t first = anyIndex, int32_t second = anyIndex);
    void answerText (PropertyId id, std::vector<std::string> answers, int32_t first = anyIndex, int32_t second = anyIndex);
    // Host parameter p as a knob sets it (bipolar); read back through 188.
    void setHostParameter (int32_t parameter, double value);
    double hostParameter (int32_t parameter) const;
    void setCurrentEngine (int32_t engine) { current = engine; }
    // From now on the browse path walks this tree (its root is the top).
    void setLibrary (LibraryNode root);
    // From now on the location ids answer from these locations (replacing
    // any given before); the category filter starts empty at level 0.
    void setLocations (std::vector<Location> locations);
    int32_t categoryFilterLevel() const { return filterLevel; }
    const std::string& categoryFilter (int32_t level) const { return filter.at (static_cast<size_t> (level)); }
    int16_t meterType() const { return meterTypeSet; }
    Engine& engine (int32_t index) { return engines.at (static_cast<size_t> (index)); }

    // ---- Log ----
    const std::vector<Write>& writes() const { return log; }
    std::vector<Write> writesOf (const std::string& operation, PropertyId id) const;
    void clearWrites() { log.clear(); }
    int32_t readCount() const { return reads; }
    // Gets of id whose first index was first (every type; null indices count as 0).
    int32_t readsOf (PropertyId id, int32_t first) const;
    int32_t rackLockPasses() const { return rackLockPassCount; }

    // ---- RackAccess ----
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

    int32_t engineCount() override { return static_cast<int32_t> (engines.size()); }
    int32_t currentEngine() override { return current; }
    void passRackLock() override { ++rackLockPassCount; }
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
    Text infoText() override { return Text (info.c_str()); }
    std::string info = "0";                   // the rack's information text

    // The MIDI controller map's slots: while given, 180 selects a slot and
    // 181 (learning), 183 (controller), 184 (channel + 1) and 185 (last
    // value, 182 its status) answer for it, unless a script answers first;
    // 179 acts as the property interface says: a negative controller
    // toggles learning, else learning stops and the status and controller
    // (at most 127) are taken.
    struct MidiSlot
    {
        bool learning = false;
        int32_t status = 176;      // a controller change on channel 1
        int32_t controller = 0;
        int32_t channel = 0;
        int32_t lastValue = 0;
    };
    void setMidiSlots (std::vector<MidiSlot> slots) { midiSlots = std::move (slots); }
    const std::vector<MidiSlot>& midiMap() const { return midiSlots; }

private:
    using Answer = std::variant<double, bool, int32_t, int16_t, std::string>;
    using Key = std::tuple<char, PropertyId, int32_t, int32_t>; // operation type, id, first, second
    struct Script
    {
        std::vector<Answer> answers;
        size_t next = 0;
    };

    void script (char type, PropertyId id, int32_t first, int32_t second, std::vector<Answer> answers);
    const Answer* answer (char type, PropertyId id, PropertyArgs* args);
    template <typename T>
    T answerOr (char type, PropertyId id, PropertyArgs* args, T neutral);
    void logWrite (const std::string& operation, int32_t engine, PropertyId id, PropertyArgs* args, double number,
                   const std::string& text = {});
    bool isLive (int32_t engine);
    const LibraryNode* libraryNodeAtPath (int32_t engine) const; // null without a library or off the tree
    // The location ids answered from the locations; false when none are given or the id is not one of them.
    bool answerLocationInt (PropertyId id, PropertyArgs* args, int32_t& result);
    bool answerLocationText (PropertyId id, PropertyArgs* args, std::string& result);
    bool matchesFilter (const Location& location, int32_t upToLevel) const;
    int32_t nextInUse (int32_t from, int32_t step, bool filtered) const;
    int32_t buildCategoryList(); // at the filter level; its length

    std::vector<Engine> engines;
    int32_t current = 0;
    int32_t reads = 0;
    std::map<std::pair<PropertyId, int32_t>, int32_t> readsByKey; // bounded by the distinct ids and indices asked
    int32_t rackLockPassCount = 0;
    bool hasLibrary = false;
    LibraryNode library;
    std::map<Key, Script> scripts;
    std::map<int32_t, double> hostParameters; // bipolar value by host parameter
    std::vector<Write> log;
    std::vector<MidiSlot> midiSlots;          // empty: no map
    int32_t selectedMidiSlot = 0;
    bool hasLocations = false;
    std::vector<Location> locations;          // sorted by number
    int32_t filterLevel = 0;
    std::array<std::string, 3> filter;        // per level; empty or "0": any category
    std::vector<std::string> categoryList;    // built by 172 or 174, read by 170
    int16_t meterTypeSet = -1;                // the last setMeterType
};
