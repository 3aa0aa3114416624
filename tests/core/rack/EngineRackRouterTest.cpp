/*
 * Checks how the rack's router turns one property call into calls on its engines and how it joins
 * their answers. ScriptedRack builds real engines, then puts a ScriptedEngine in the place the
 * router talks to; a test scripts answers, usually hands over a SlotMap, calls the rack and looks
 * at the result and the recorded calls. The map decides which engine serves an index and by how
 * much that index is shifted on the way. It has to go through setSlotMap before the call that
 * relies on it, and recordings add up over a test, so later counts include earlier calls. The last
 * test uses a real engine instead.
 */
#include "tests/core/rack/RackTestSupport.h"

#include "core/properties/PropertyIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

// The router's engines replaced by scripted ones.
namespace engine_rack_router_test
{

using namespace rack_testing; // NOLINT: the file's own helpers
using Id = PropertyIds;

// One call an engine received.
struct Call
{
    // Name of the override that was called, spelled exactly as callsOf compares it.
    std::string operation;
    PropertyId id = 0;
    // The value of a numeric write, with a bool as 1 or 0. Reads, commands and text writes leave 0
    // here.
    double number = 0.0;
    std::string text;
    // Tells a null argument pointer from arguments whose two indices are both 0, since first and
    // second read 0 either way.
    bool hasArgs = false;
    int32_t first = 0;
    int32_t second = 0;
};

// Answers what the test scripts, records every call.
class ScriptedEngine final : public EngineProperties
{
public:
    // Changes nothing but the answer of isDead. A dead engine still records and still returns its
    // scripted values, so a neutral answer from the rack shows that the router checked the flag.
    bool dead = false;
    // Looked up with operator[], so an id that was not scripted reads as 0 (false in bools).
    std::map<PropertyId, double> doubles;
    std::map<PropertyId, bool> bools;
    std::map<PropertyId, int32_t> numbers; // long and int
    // In order of arrival and including reads, so an empty list means that the engine was not even
    // asked.
    std::vector<Call> calls;

    // Returns copies in call order: element 0 is the earliest match, and the result does not
    // change when more calls arrive.
    std::vector<Call> callsOf (const std::string& operation, PropertyId id) const
    {
        std::vector<Call> found;
        for (const Call& call : calls)
            if (call.operation == operation && call.id == id)
                found.push_back (call);
        return found;
    }

    bool isDead() override { return dead; }
    // The comma expression records the call first and then yields the scripted value; the other
    // getters work the same way.
    double getDouble (PropertyId id, PropertyArgs* a) override { return record ("getDouble", id, 0, "", a), doubles[id]; }
    void setDouble (PropertyId id, double v, PropertyArgs* a) override
    {
        // Double writes are also stored, under the id written; the other setters just record.
        // Writing controlNormalizedBankZero therefore leaves the scripted controlNormalized as it
        // was, which the mix cycle test depends on.
        record ("setDouble", id, v, "", a);
        doubles[id] = v;
    }
    bool getBool (PropertyId id, PropertyArgs* a) override { return record ("getBool", id, 0, "", a), bools[id]; }
    void setBool (PropertyId id, bool v, PropertyArgs* a) override { record ("setBool", id, v, "", a); }
    int32_t getLong (PropertyId id, PropertyArgs* a) override { return record ("getLong", id, 0, "", a), numbers[id]; }
    void setLong (PropertyId id, int32_t v, PropertyArgs* a) override { record ("setLong", id, v, "", a); }
    Text getText (PropertyId id, PropertyArgs* a) override { return record ("getText", id, 0, "", a), Text ("t"); }
    void setText (PropertyId id, const Text& v, PropertyArgs* a) override { record ("setText", id, 0, v.toStdString(), a); }
    int16_t getShort (PropertyId id, PropertyArgs* a) override { return record ("getShort", id, 0, "", a), int16_t (0); }
    void setShort (PropertyId id, int16_t v, PropertyArgs* a) override { record ("setShort", id, v, "", a); }
    int32_t getInt (PropertyId id, PropertyArgs* a) override { return record ("getInt", id, 0, "", a), numbers[id]; }
    void setInt (PropertyId id, int32_t v, PropertyArgs* a) override { record ("setInt", id, v, "", a); }
    void doCommand (PropertyId id, PropertyArgs* a) override { record ("doCommand", id, 0, "", a); }

private:
    void record (const char* operation, PropertyId id, double number, const std::string& text, PropertyArgs* a)
    {
        // The indices are copied at the time of the call, because the router may pass a temporary
        // or reuse its arguments afterwards.
        calls.push_back ({operation, id, number, text, a != nullptr, a != nullptr ? a->first : 0, a != nullptr ? a->second : 0});
    }
};

// A rack of n real engines (MIXRATE given: linked) whose router talks to
// scripted engines.
struct ScriptedRack
{
    TestRack test;
    std::vector<ScriptedEngine*> engines;

    // The real engines come first, so the rack has its count, matrix and cores. Just the
    // properties entry is replaced, so test.core (e) still reaches the real core behind a scripted
    // engine.
    explicit ScriptedRack (int n) : test (n, padKeys() + key ("MIXRATE", "10000") + key ("MIXRATECYCLES", "3"))
    {
        for (int e = 0; e < n; ++e)
        {
            auto engine = std::make_unique<ScriptedEngine>();
            // The raw pointer is taken before ownership moves into the rack; it is valid as long
            // as the rack keeps that engine.
            engines.push_back (engine.get());
            EngineRackTestAccess::replaceEngine (rack(), e, std::move (engine));
        }
    }
    EngineRack& rack() { return *test.rack; }
    ScriptedEngine& engine (int e) { return *engines[static_cast<size_t> (e)]; }
    SlotMap startMap() const
    {
        SlotMap map;
        map.init();
        return map;
    }
};

TEST (RackRouter, MetersByCase)
{
    ScriptedRack r (2);
    r.engine (0).doubles[Id::auxLevel] = -40.0;
    r.engine (1).doubles[Id::auxLevel] = -12.0;
    r.engine (0).doubles[Id::meterLevel] = 0.25;
    r.engine (1).doubles[Id::meterLevel] = 0.75;
    SlotMap map = r.startMap();
    // An aux meter reads the column four past its own number: meter 5 uses column 9, where the two
    // rows name engines 0 and 1, and the larger of -40 and -12 wins. Meter 16 would need column
    // 20.
    map.meterRouting[0][5 + 4] = 0;
    map.meterRouting[1][5 + 4] = 1;
    map.meterRoutingRows = 2;
    // Level meters use their own number as the column. With -1 there, meter 2 falls back to the
    // last engine and meter 0 to the first.
    map.meterRouting[0][2] = -1;
    map.meterRouting[0][0] = -1;
    r.rack().setSlotMap (map);
    struct Case
    {
        const char* name;
        PropertyId id;
        int32_t meter;
        double expected;
    };
    const Case cases[] = {
        {"aux: the maximum over the rows", Id::auxLevel, 5, -12.0},
        {"aux: one row", Id::auxLevel, 6, -40.0},
        {"aux: a meter whose column falls past the table", Id::auxLevel, 16, -192.64},
        {"aux: a meter outside the count", Id::auxLevel, 20, -192.64},
        {"level: meter 2 without engine reads the last", Id::meterLevel, 2, 0.75},
        {"level: meter 0 without engine reads the first", Id::meterLevel, 0, 0.25},
        {"level: meter 1 named", Id::meterLevel, 1, 0.25},
        {"level: a meter outside the count", Id::meterLevel, -1, 0.0},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.name);
        PropertyArgs args {row.meter, 0};
        EXPECT_EQ (r.rack().getDouble (row.id, &args), row.expected);
        // The router must shift a copy of the index, so the caller's arguments come back
        // unchanged.
        EXPECT_EQ (args.first, row.meter);
    }
}

TEST (RackRouter, CombinationsOverEngines)
{
    ScriptedRack r (3);
    for (int e = 0; e < 3; ++e)
    {
        // The values are -5, -6 and -7, yet the answer is 0: the maximum starts from zero, and an
        // engine counts once it is above that, as the 7 below does.
        r.engine (e).numbers[Id::largestThirdDimension] = -5 - e;
        r.engine (e).numbers[Id::loadFigure] = 10 * (e + 1);
    }
    EXPECT_EQ (r.rack().getLong (Id::largestThirdDimension, nullptr), 0);
    r.engine (1).numbers[Id::largestThirdDimension] = 7;
    EXPECT_EQ (r.rack().getLong (Id::largestThirdDimension, nullptr), 7);
    // A sum over the engines: 10 + 20 + 30.
    EXPECT_EQ (r.rack().getInt (Id::loadFigure, nullptr), 60);
    EXPECT_FALSE (r.rack().getBool (Id::overflow, nullptr));
    r.engine (2).bools[Id::overflow] = true;
    EXPECT_TRUE (r.rack().getBool (Id::overflow, nullptr));
    r.engine (2).dead = true; // a dead engine counts false
    EXPECT_FALSE (r.rack().getBool (Id::overflow, nullptr));
    EXPECT_EQ (r.rack().getLong (Id::latency, nullptr), r.rack().matrix().latencySum());
    // Latency comes from the matrix, and the engines are not asked for it.
    EXPECT_TRUE (r.engine (0).callsOf ("getLong", Id::latency).empty());
}

TEST (RackRouter, FirstLastAndEach)
{
    ScriptedRack r (2);
    // Each gain is scripted on one engine alone, so reading the wrong end of the chain would give
    // 0 and not 1.0 or 2.0.
    r.engine (0).doubles[Id::gainInControl] = 1.0;
    r.engine (1).doubles[Id::gainOutControl] = 2.0;
    r.engine (0).bools[Id::mode] = true;
    EXPECT_EQ (r.rack().getDouble (Id::gainInControl, nullptr), 1.0);
    EXPECT_EQ (r.rack().getDouble (Id::gainOutControl, nullptr), 2.0);
    EXPECT_TRUE (r.rack().getBool (Id::mode, nullptr));
    r.engine (0).dead = true;
    EXPECT_FALSE (r.rack().getBool (Id::mode, nullptr)); // a dead first engine answers false
    PropertyArgs args {3, 4};
    r.rack().setLong (Id::guiRate, 9, &args);
    r.rack().setShort (Id::meterType, 2, nullptr);
    r.rack().doCommand (Id::buildCombinations, nullptr);
    r.rack().setText (Id::jobKey, Text ("K"), nullptr); // no index: each
    // Engine 0 is still flagged dead here and must receive the writes all the same: the flag
    // affects the mode read above, not the sending to each engine.
    for (int e = 0; e < 2; ++e)
    {
        ASSERT_EQ (r.engine (e).callsOf ("setLong", Id::guiRate).size(), 1u);
        EXPECT_EQ (r.engine (e).callsOf ("setLong", Id::guiRate)[0].second, 4);
        EXPECT_EQ (r.engine (e).callsOf ("setShort", Id::meterType).size(), 1u);
        EXPECT_EQ (r.engine (e).callsOf ("doCommand", Id::buildCombinations).size(), 1u);
        EXPECT_EQ (r.engine (e).callsOf ("setText", Id::jobKey).size(), 1u);
    }
}

// MIDI goes to the engine in the second index's low 16 bits, or to all.
TEST (RackRouter, MidiMessagesByEngineIndex)
{
    struct Case
    {
        int32_t second;
        std::vector<size_t> received;
    };
    // 7 and 0xFFFF name no engine of the two, so both receive the message. 0x10001 has 1 in its
    // low 16 bits and goes to engine 1 alone.
    const Case cases[] = {{7, {1, 1}}, {1, {0, 1}}, {0, {1, 0}}, {0x10001, {0, 1}}, {0xFFFF, {1, 1}}};
    for (const Case& row : cases)
    {
        SCOPED_TRACE (row.second);
        // A new rack for each case, so that the counts start from zero.
        ScriptedRack r (2);
        PropertyArgs args {0, row.second};
        r.rack().setInt (Id::midiMessage, 144, &args);
        for (int e = 0; e < 2; ++e)
            EXPECT_EQ (r.engine (e).callsOf ("setInt", Id::midiMessage).size(), row.received[static_cast<size_t> (e)]);
    }
}

// A memory number is displaced once for every engine, routed or broadcast.
TEST (RackRouter, ProgramEntriesCarryTheirDisplacement)
{
    for (const bool broadcast : {false, true})
    {
        SCOPED_TRACE (broadcast);
        ScriptedRack r (2);
        SlotMap map = r.startMap();
        map.programDisplacement[5] = 100;
        // Row 0 keeps engine 0 from the start map and row 1 adds engine 1, so the routed pass
        // reaches the same engines as the broadcast one.
        map.programRouting[1][5] = 1;
        map.programRoutingRows = 2;
        map.programBroadcast[5] = broadcast;
        r.rack().setSlotMap (map);
        PropertyArgs args {5, 0};
        r.rack().setText (Id::jobValue, Text ("12"), &args);
        r.rack().setText (Id::jobKey, Text ("KEY"), &args);
        for (int e = 0; e < 2; ++e)
        {
            const auto values = r.engine (e).callsOf ("setText", Id::jobValue);
            ASSERT_EQ (values.size(), 1u);
            // 12 + 100. If the shift were applied again for the second engine, that one would get
            // 212.
            EXPECT_EQ (values[0].text, "112");
            // The entry index has done its work in the router, so the engines get a null argument
            // pointer.
            EXPECT_FALSE (values[0].hasArgs);
            EXPECT_EQ (r.engine (e).callsOf ("setText", Id::jobKey)[0].text, "KEY");
        }
        EXPECT_EQ (args.first, 5);
    }
}

TEST (RackRouter, ProgramEntryReadsAndCombinationItems)
{
    ScriptedRack r (2);
    SlotMap map = r.startMap();
    // The rows are crossed on purpose: row 0 names engine 1, and the reads below must come from
    // it, which shows that they follow row 0 and not the engine order.
    map.programRouting[0][3] = 1;
    map.programDisplacement[3] = 10;
    map.programRouting[1][3] = 0;
    map.programRoutingRows = 2;
    r.rack().setSlotMap (map);
    r.engine (1).bools[Id::combinationTest] = true;
    r.engine (1).numbers[Id::currentLocation] = 42;
    PropertyArgs args {3, 9};
    EXPECT_TRUE (r.rack().getBool (Id::combinationTest, &args));
    // Entry 3 plus displacement 10; the second index passes through unshifted.
    EXPECT_EQ (r.engine (1).callsOf ("getBool", Id::combinationTest)[0].first, 13);
    EXPECT_EQ (r.engine (1).callsOf ("getBool", Id::combinationTest)[0].second, 9);
    EXPECT_EQ (r.rack().getInt (Id::currentLocation, &args), 42);
    // Here the entry number is the value written and not the first index. It is shifted in the
    // same way, and both rows deliver it.
    r.rack().setInt (Id::combinationItem, 3, &args);
    EXPECT_EQ (r.engine (0).callsOf ("setInt", Id::combinationItem)[0].number, 13);
    EXPECT_EQ (r.engine (1).callsOf ("setInt", Id::combinationItem)[0].number, 13);
    PropertyArgs outside {64, 0};
    EXPECT_FALSE (r.rack().getBool (Id::combinationTest, &outside));
    r.rack().setInt (Id::combinationItem, 64, &args);
    // Still the one call from before: 64 is the first entry past the count, so that write is
    // dropped.
    EXPECT_EQ (r.engine (0).callsOf ("setInt", Id::combinationItem).size(), 1u);
    r.engine (1).dead = true;
    EXPECT_FALSE (r.rack().getBool (Id::combinationTest, &args));
}

// Writing parameter 156 restarts the linked engines' mix cycles once for
// every routed engine whose value (read as 155) differs.
TEST (RackRouter, MixTargetsRestartTheLinkedCyclesOnlyOnAChange)
{
    ScriptedRack r (2);
    SlotMap map = r.startMap();
    map.routing[1][4] = 1;
    map.routingRows = 2;
    r.rack().setSlotMap (map);
    r.engine (0).doubles[Id::controlNormalized] = 0.5;
    r.engine (1).doubles[Id::controlNormalized] = 0.5;
    PropertyArgs args {4, 0};
    r.rack().setDouble (Id::controlNormalizedBankZero, 0.5, &args);
    // Both engines already hold 0.5, so nothing restarts.
    EXPECT_EQ (r.rack().mixCycleRestarts(), 0);
    r.engine (1).doubles[Id::controlNormalized] = 0.25;
    r.rack().setDouble (Id::controlNormalizedBankZero, 0.5, &args);
    EXPECT_EQ (r.rack().mixCycleRestarts(), 1);
    // The restart sets the real core back to the 3 cycles given by MIXRATECYCLES.
    EXPECT_EQ (r.test.core (0).remainingMixCycles(), 3);
    // NaN is unequal to any number, so engine 0 counts as changed. Engine 1 holds 0.25 against
    // 0.75 and counts too, taking the total from 1 to 3.
    r.engine (0).doubles[Id::controlNormalized] = std::nan ("");
    r.rack().setDouble (Id::controlNormalizedBankZero, 0.75, &args);
    EXPECT_EQ (r.rack().mixCycleRestarts(), 3);
    // The value is passed on for all three writes, including the first, which restarted nothing.
    EXPECT_EQ (r.engine (0).callsOf ("setDouble", Id::controlNormalizedBankZero).size(), 3u);
}

// A parameter whose default engine lacks the control is served by its
// alternate; the default engine keeps a copy under 292.
TEST (RackRouter, AnAlternateEngineServesAndTheDefaultKeepsACopy)
{
    ScriptedRack r (2);
    SlotMap map = r.startMap();
    map.routingAlt[2] = 1;
    map.routingDisplacement[2] = 3;
    r.rack().setSlotMap (map);
    // This answer decides who serves the parameter: false on the default engine sends it to the
    // alternate named in the map.
    r.engine (0).bools[Id::controlBankZeroActive] = false;
    r.engine (1).bools[Id::controlBankZeroActive] = true;
    r.engine (1).doubles[Id::controlValue] = 0.625;
    PropertyArgs args {2, 1};
    EXPECT_TRUE (r.rack().slotUsesAlternate (0, 2));
    EXPECT_FALSE (r.rack().slotUsesAlternate (1, 2));
    EXPECT_EQ (r.rack().getDouble (Id::controlValue, &args), 0.625);
    EXPECT_EQ (args.first, 2);
    const auto read = r.engine (1).callsOf ("getDouble", Id::controlValue);
    ASSERT_EQ (read.size(), 1u);
    // Parameter 2 plus displacement 3; the copy written to the default engine uses the same
    // shifted index.
    EXPECT_EQ (read[0].first, 5);
    EXPECT_EQ (read[0].second, 1);
    const auto copy = r.engine (0).callsOf ("setDouble", Id::copyControlValue);
    ASSERT_EQ (copy.size(), 1u);
    EXPECT_EQ (copy[0].number, 0.625);
    EXPECT_EQ (copy[0].first, 5);
    r.rack().setDouble (Id::controlValueActive, 0.25, &args);
    EXPECT_EQ (r.engine (1).callsOf ("setDouble", Id::controlValueActive).size(), 1u);
    EXPECT_TRUE (r.engine (0).callsOf ("setDouble", Id::controlValueActive).empty());

    // Once the default engine has the control, it serves it.
    r.engine (0).bools[Id::controlBankZeroActive] = true;
    // Unlike the alternate's 0.625, so the value read shows which engine answered.
    r.engine (0).doubles[Id::controlValue] = 0.125;
    EXPECT_EQ (r.rack().getDouble (Id::controlValue, &args), 0.125);
}

TEST (RackRouter, SlotBaseUsesTheAlternateDisplacementWhereTheControlIsMissing)
{
    ScriptedRack r (2);
    SlotMap map = r.startMap();
    map.routingDisplacement[1] = 2;
    map.routingDisplacementAlt[1] = 8;
    r.rack().setSlotMap (map);
    // Engine 1 is left without the control, so its base comes from the alternate displacement, 8,
    // while engine 0 uses 2.
    r.engine (0).bools[Id::controlBankZeroActive] = true;
    EXPECT_EQ (r.rack().slotBase (0, 1), 2);
    EXPECT_EQ (r.rack().slotBase (1, 1), 8);
    // 26 is the first parameter past the count and gets base 0.
    EXPECT_EQ (r.rack().slotBase (0, 26), 0);
    map.broadcast[1] = true;
    r.rack().setSlotMap (map);
    PropertyArgs args {1, 0};
    r.rack().setDouble (Id::controlNormalized, 0.5, &args);
    for (int e = 0; e < 2; ++e)
        EXPECT_EQ (r.engine (e).callsOf ("setDouble", Id::controlNormalized)[0].first, 3); // the first engine's base
}

// A slave parameter follows on the rows below row 0 when it is served by
// its alternate.
TEST (RackRouter, SlaveParametersFollowOnTheLowerRows)
{
    ScriptedRack r (3);
    SlotMap map = r.startMap();
    // Parameter 6 follows parameter 0. Engine 0 has no scripted control, so 6 is served by its
    // alternate, engine 2, and that makes row 1 pass the write on to engine 1.
    map.mixSlaveAlt[0] = 6;
    map.routingAlt[6] = 2;
    map.routing[1][6] = 1;
    map.routingRows = 2;
    r.rack().setSlotMap (map);
    PropertyArgs args {0, 5};
    r.rack().setDouble (Id::controlNormalized, 0.5, &args);
    const auto slave = r.engine (1).callsOf ("setDouble", Id::controlNormalized);
    ASSERT_EQ (slave.size(), 1u);
    EXPECT_EQ (slave[0].first, 6);
    // The slave write carries its own arguments: the caller's second index, 5, is not handed on.
    EXPECT_EQ (slave[0].second, 0);
}

TEST (RackRouter, TheSkinsMapIsCheckedAgainstTheRack)
{
    ScriptedRack r (2);
    SlotMap map = r.startMap();
    // Engine 7 does not exist in a rack of two. Row 0 falls back to engine 0 so that the parameter
    // stays served, while a lower row becomes -1, meaning no engine.
    map.routing[0][3] = 7;
    map.routing[1][3] = 7;
    map.routingRows = 40;
    map.programRouting[0][0] = -1;
    // A -1 is kept for meters, where it selects the first or last engine, but program row 0 is
    // reset to engine 0.
    map.meterRouting[0][2] = -1;
    map.routingAlt[1] = 2;
    map.mixSlaveAlt[1] = 26;
    r.rack().setSlotMap (map);
    const SlotMap checked = r.rack().slotMap();
    EXPECT_EQ (checked.routing[0][3], 0);
    EXPECT_EQ (checked.routing[1][3], -1);
    EXPECT_EQ (checked.routingRows, 10);
    EXPECT_EQ (checked.programRouting[0][0], 0);
    EXPECT_EQ (checked.meterRouting[0][2], -1);
    EXPECT_EQ (checked.routingAlt[1], -1);
    EXPECT_EQ (checked.mixSlaveAlt[1], -1);
    PropertyArgs args {3, 0};
    r.rack().setDouble (Id::controlNormalized, 0.5, &args);
    // One write: the row that was set to -1 does not send a second one.
    EXPECT_EQ (r.engine (0).callsOf ("setDouble", Id::controlNormalized).size(), 1u);
}

// Indices outside their counts get neutral answers and reach no engine.
TEST (RackRouter, IndicesOutsideTheirCountsAreNeutral)
{
    ScriptedRack r (1);
    for (const int32_t k : {-1, 26, 1 << 20})
    {
        PropertyArgs args {k, 0};
        EXPECT_EQ (r.rack().getDouble (Id::controlValue, &args), 0.0);
        r.rack().setDouble (Id::controlValue, 0.5, &args);
        // A scripted engine would answer "t", so the empty text comes from the router itself.
        EXPECT_EQ (r.rack().getText (Id::hostParameterLabel, &args), "");
    }
    for (const int32_t j : {-1, 64, 1 << 20})
    {
        PropertyArgs args {j, 0};
        r.rack().setText (Id::jobValue, Text ("1"), &args);
        EXPECT_FALSE (r.rack().getBool (Id::combinationTest, &args));
    }
    // Without arguments there is no parameter index, and the read is neutral as well.
    EXPECT_EQ (r.rack().getDouble (Id::controlValue, nullptr), 0.0);
    EXPECT_TRUE (r.engine (0).calls.empty());
}

// With one real engine: NOBYPASS makes the user's bypass read false.
TEST (RackRouter, UnderNoBypassTheUsersBypassReadsFalse)
{
    PadRack pad (1, "", 0.5, padKeys() + key ("NOBYPASS", "1"));
    // Set to true first, so the false below cannot simply be the state of a bypass nobody switched
    // on.
    pad.rack->setBool (Id::softwareBypass, true, nullptr);
    EXPECT_FALSE (pad.rack->getBool (Id::softwareBypass, nullptr));
}

} // namespace engine_rack_router_test
