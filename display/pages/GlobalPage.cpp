/*
 * Shows the program-wide settings in one field set and writes changed fields back to the rack.
 * Fields hold display units (dB, percent, milliseconds) where the properties hold factors and
 * microseconds, so enter converts one way and draw the other. Two settings need more than a plain
 * write: the rate is read back afterwards, because the engine has the last word, and a refused
 * smoothing curve leads to a reload job and a change to page BTCH. Entry has to build the fields
 * before any draw.
 */
#include "display/pages/GlobalPage.h"

#include "display/DisplayPropertyIds.h"
#include "display/DisplayServer.h"
#include "foundation/LevelCurves.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{

constexpr PropertyId padInId = 0;            // get/set double: a factor
constexpr PropertyId padOutId = 1;
constexpr PropertyId lookaheadId = 7;        // get/set long, microseconds
constexpr PropertyId feedbackId = 8;         // get/set double: a factor
constexpr PropertyId feedbackSourceId = 9;   // get/set text
constexpr PropertyId rateId = 10;            // get/set long, microseconds
constexpr PropertyId programSetsRateId = 11; // get/set bool
constexpr PropertyId dryId = 12;             // get/set double: a factor
constexpr PropertyId drySourceId = 13;       // get/set text
constexpr PropertyId smoothingId = 14;       // get double: smoothing + 1; get bool (k): asks for smoothing k
constexpr PropertyId lookaheadLimitId = 19;  // get double, microseconds
constexpr PropertyId lookaheadSourceId = 39; // get/set text
constexpr PropertyId fastRatesId = 57;       // get bool: the setup flag UP
constexpr PropertyId mixValueId = 189;       // set double (control): the control's value
constexpr PropertyId mixSwitchedValueId = 191; // set double (control): the value while the switch is on
constexpr PropertyId mixSwitchId = 192;      // get bool (control)
constexpr PropertyId mixUnitValueId = 193;   // get double (control): 0 to 1
using display_property_ids::clearJobId; // command

constexpr double highestRateMs = 200.0;

// Indexes into the field set, which must stay distinct and below fieldCount. With eight mix
// controls the switches take 10 to 17 and the values 18 to 25, which leaves 26 for the last field.
enum GlobalField : int32_t
{
    padIn = 0,
    padOut = 1,
    rate = 2,
    rateSwitch = 3,
    smoothing = 4,
    feedback = 5,
    feedbackSource = 6,
    lookahead = 7,
    dry = 8,
    drySource = 9,
    firstMixSwitch = 10, // + control
    firstMixValue = 18,  // + control
    lookaheadSource = 26
};

// The position in this list is the curve number plus one, as smoothingId reports it: CUBIC stands
// at 3 and is curve 2, OFF at 0 is curve -1. Reordering the names would select other curves.
const std::array<Text, 32> smoothingNames {
    Text ("OFF"),   Text ("LINEAR"), Text ("PARAB"), Text ("CUBIC"), Text ("POW 4"), Text ("POW 5"), Text ("POW 6"),
    Text ("POW 7"), Text ("POW 8"),  Text ("POW 9"), Text ("POW10"), Text ("POW11"), Text ("POW12"), Text ("POW13"),
    Text ("POW14"), Text ("POW15"),  Text ("POW16"), Text ("POW17"), Text ("POW18"), Text ("POW19"), Text ("EXP"),
    Text ("LINDB"), Text ("PARDB"),  Text ("CUBDB"), Text ("PW4DB"), Text ("PW5DB"), Text ("PW6DB"), Text ("PW7DB"),
    Text ("PW8DB"), Text ("PW9DB"),  Text ("EXPDB"), Text ("HANN")};
const std::array<Text, 2> switchTexts {Text ("OFF"), Text ("ON ")};
constexpr int32_t switchOn = 1;

// A number as the int it names; NaN and values beyond the int range give 0
// or the range's end.
int32_t truncatedInt (double value)
{
    // NaN is the one value unequal to itself. It is caught here because clamping would pass it on,
    // and converting it to an integer is undefined behaviour.
    if (! (value == value))
        return 0;
    return static_cast<int32_t> (std::clamp (std::trunc (value), double (INT32_MIN), double (INT32_MAX)));
}

} // namespace

void GlobalPage::enter (DisplayServer& server, PageCycle&)
{
    LcdScreen& screen = server.screen();
    const auto label = [&screen] (const Text& text, int32_t column, int32_t row) {
        screen.printAt (text, column, row, GlyphMap::smallNormal, 0, Wrap::no);
    };
    label (Text ("PAD IN:"), 0, 1);
    label (Text ("PAD OUT:"), 0, 2);
    label (Text ("RATE:"), 0, 3);
    label (Text ("RATE S:"), 0, 4);
    label (Text ("SMOOTH:"), 0, 5);
    label (Text ("FEEDBK:"), 30, 1);
    label (Text ("FEEDBK SC:"), 30, 2);
    label (Text ("AHEAD:"), 30, 3);
    label (Text ("DRY:"), 30, 4);
    label (Text ("DRY SC:"), 30, 5);
    label (Text ("S:"), 0, 8);
    label (Text ("V:"), 0, 9);
    for (int32_t i = 0; i < mixCount; ++i)
        label (Text ("MIX") + Text (i + 1), 4 + 7 * i, 7);
    label (Text ("AHEAD SC:"), 0, 11);

    RackAccess& rack = server.rack();
    const Text dB (" dB");
    const Text ms (" ms");
    fields.build (server, fieldCount);
    fields.setNumber (padIn, 10, 1, 5, dB, WholeNumbers::no, -40.0, 40.0, ampToDb (rack.getDouble (padInId, nullptr)));
    fields.setNumber (padOut, 10, 2, 5, dB, WholeNumbers::no, -40.0, 40.0, ampToDb (rack.getDouble (padOutId, nullptr)));
    // The lower bound depends on a setup flag, so setRateField, called next, sets the range and
    // value that the field keeps.
    fields.setNumber (rate, 10, 3, 5, ms, WholeNumbers::no, 0.0, highestRateMs, 0.0);
    setRateField (server);
    fields.setChoice (rateSwitch, 10, 4, 9, switchTexts, rack.getBool (programSetsRateId, nullptr) ? switchOn : 0);
    fields.setChoice (smoothing, 10, 5, 8, smoothingNames, truncatedInt (rack.getDouble (smoothingId, nullptr)));
    fields.setNumber (feedback, 42, 1, 6, Text (" %"), WholeNumbers::no, 0.0, 100.0,
                      shownNumber (rack.getDouble (feedbackId, nullptr)) * 100.0);
    fields.setSource (server, feedbackSource, 42, 2, 8, rack.getText (feedbackSourceId, nullptr));
    // The reported lookahead limit is the upper end of the range; limit and value both arrive in
    // microseconds, so 1500 shows as 1.5 ms.
    fields.setNumber (lookahead, 42, 3, 5, ms, WholeNumbers::no, 0.0, shownNumber (rack.getDouble (lookaheadLimitId, nullptr)) * 0.001,
                      rack.getLong (lookaheadId, nullptr) * 0.001);
    fields.setNumber (dry, 42, 4, 5, dB, WholeNumbers::no, -192.5, 0.0, ampToDb (rack.getDouble (dryId, nullptr)));
    fields.setSource (server, drySource, 42, 5, 8, rack.getText (drySourceId, nullptr));
    for (int32_t i = 0; i < mixCount; ++i)
    {
        const int16_t column = static_cast<int16_t> (4 + 7 * i);
        PropertyArgs control {i, 0};
        fields.setChoice (firstMixSwitch + i, column, 8, 5, switchTexts, rack.getBool (mixSwitchId, &control) ? switchOn : 0);
        // The control reports 0 to 1 and the field spans -1 to 1, so a reading of 0.5 shows as 0.
        fields.setNumber (firstMixValue + i, column, 9, 5, Text (""), WholeNumbers::no, -1.0, 1.0,
                          unitToBipolar (shownNumber (rack.getDouble (mixUnitValueId, &control))));
    }
    fields.setSource (server, lookaheadSource, 10, 11, 8, rack.getText (lookaheadSourceId, nullptr));
    fields.acknowledgeAll();
}

// Gives the rate field its range and the rate reported by the rack. A reading of 250000
// microseconds is 250 ms and is capped at 200, so the value stays within the upper bound.
void GlobalPage::setRateField (DisplayServer& server)
{
    RackAccess& rack = server.rack();
    const double lowest = rack.getBool (fastRatesId, nullptr) ? 0.046 : 0.25;
    const double shown = std::min (rack.getLong (rateId, nullptr) * 0.001, highestRateMs);
    fields.field (rate).setRange (lowest, highestRateMs, shown);
}

void GlobalPage::draw (DisplayServer& server, PageCycle& cycle)
{
    drawEditTitle (server, modeTitle (cycle.mode));
    fields.refresh (server, cycle);
    RackAccess& rack = server.rack();

    if (fields.takeChange (padIn))
        rack.setDouble (padInId, dbToAmp (fields.value (padIn)), nullptr);
    if (fields.takeChange (padOut))
        rack.setDouble (padOutId, dbToAmp (fields.value (padOut)), nullptr);
    // When both changed, the test stops at the rate; writeRate handles the two together and
    // acknowledges both, so the switch causes no second write.
    if (fields.takeChange (rate) || fields.takeChange (rateSwitch))
        writeRate (server);
    if (fields.takeChange (smoothing))
        requestSmoothing (server, cycle);
    // Percent goes back to a factor, 25 to 0.25, reversing the scaling in enter.
    if (fields.takeChange (feedback))
        rack.setDouble (feedbackId, fields.value (feedback) * 0.01, nullptr);
    if (fields.takeChange (feedbackSource))
        rack.setText (feedbackSourceId, fields.keyText (feedbackSource), nullptr);
    if (fields.takeChange (lookahead))
        rack.setLong (lookaheadId, truncatedInt (fields.value (lookahead) * 1000.0), nullptr);
    if (fields.takeChange (dry))
        rack.setDouble (dryId, dbToAmp (fields.value (dry)), nullptr);
    if (fields.takeChange (drySource))
        rack.setText (drySourceId, fields.keyText (drySource), nullptr);
    writeMixControls (server);
    if (fields.takeChange (lookaheadSource))
        rack.setText (lookaheadSourceId, fields.keyText (lookaheadSource), nullptr);

    if (server.drawButton (50, 0, Text ("  EXIT  "), cycle.clickColumn, cycle.clickRow))
        cycle.pageRequest = "PROG";
}

// The switch is written first, and the rate only when the program sets it: 12.5 ms then goes out
// as 12500 microseconds. With the switch off, an edited rate is dropped and the field returns to
// the reported one.
void GlobalPage::writeRate (DisplayServer& server)
{
    RackAccess& rack = server.rack();
    const bool on = fields.choiceIndex (rateSwitch) == switchOn;
    rack.setBool (programSetsRateId, on, nullptr);
    if (on)
        rack.setLong (rateId, truncatedInt (fields.value (rate) * 1000.0), nullptr);
    // The engine decides the rate: the field shows what it reports now.
    setRateField (server);
    // setRateField has just put a value in the field itself, which must not come back as a user
    // change on the next update.
    fields.field (rate).acknowledge();
    fields.field (rateSwitch).acknowledge();
}

void GlobalPage::requestSmoothing (DisplayServer& server, PageCycle& cycle)
{
    // Every live engine is asked, and each must take the curve.
    RackAccess& rack = server.rack();
    PropertyArgs curve {fields.choiceIndex (smoothing) - 1, 0}; // -1: none
    bool allTook = true;
    // The loop runs on after a refusal, since asking is also what hands an engine the curve. Dead
    // engines are skipped; with no live engine there is no refusal and no reload.
    for (int32_t engine = 0; engine < rack.engineCount(); ++engine)
        if (! rack.isDead (engine) && ! rack.getEngineBool (engine, smoothingId, &curve))
            allTook = false;
    if (allTook)
        return;
    // An engine that refused takes the curve when the program is loaded again.
    const int32_t program = server.bankNumber * 100 + server.bankSlot;
    // The old job is cleared before new entries are posted. The program number joins bank and
    // slot, so bank 3, slot 7 gives 307.
    rack.doCommand (clearJobId, nullptr);
    server.postJobEntry (Text ("LOADED"), Text ("LOADED:"), nullptr);
    server.postJobEntry (Text ("LOADING"), Text ("LOADING:"), nullptr);
    server.postJobEntry (Text ("NEWPROGRAM"), Text (program), nullptr);
    server.postJobEntry (Text ("ACTION"), Text ("GLOB"), nullptr);
    server.postJobEntry (Text ("NEXTSTEP"), Text ("READPROGRAM"), nullptr);
    cycle.pageRequest = "BTCH";
}

void GlobalPage::writeMixControls (DisplayServer& server)
{
    for (int32_t i = 0; i < mixCount; ++i)
    {
        if (! (fields.takeChange (firstMixSwitch + i) || fields.takeChange (firstMixValue + i)))
            continue;
        PropertyArgs control {i, 0};
        // The switch position picks the property, so flipping the switch alone also writes the
        // shown value, to the property of the new position. If the value changed as well, its own
        // change stays pending and writes it once more on a later update.
        const PropertyId target = fields.choiceIndex (firstMixSwitch + i) == switchOn ? mixSwitchedValueId : mixValueId;
        server.rack().setDouble (target, fields.value (firstMixValue + i), &control);
    }
}
