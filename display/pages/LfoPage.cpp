/*
 * Lays out one row of seven fields per LFO and carries values between those fields and the
 * engine's properties. On entry the fields are filled from the rack and acknowledged, so later
 * changes count from that state. Each update then refreshes the fields from the user's input and,
 * one LFO after another, writes the changed fields and reads both rates back. Every step finds a
 * field through the same index formula and a property through the LFO number in its arguments.
 */
#include "display/pages/LfoPage.h"

#include "display/DisplayServer.h"

#include <array>
#include <cmath>

namespace
{

// Three values are read and written under different ids: the rate source (89 and 100), the lower
// rate (96 and 98) and the upper rate (97 and 99). The other fields use one id for both
// directions.
constexpr PropertyId rateSourceId = 89;    // get text
constexpr PropertyId shapeId = 90;         // get/set text
constexpr PropertyId phaseSourceId = 91;   // get/set text
constexpr PropertyId quantizeId = 92;      // get/set double
constexpr PropertyId phaseId = 93;         // get/set double, degrees
constexpr PropertyId lowestRateId = 94;    // get double: what the rate input allows
constexpr PropertyId highestRateId = 95;
constexpr PropertyId lowerRateId = 96;     // get double: the rates in use
constexpr PropertyId upperRateId = 97;
constexpr PropertyId setLowerRateId = 98;  // set double; raises the upper rate along
constexpr PropertyId setUpperRateId = 99;  // set double; lowers the lower rate along
constexpr PropertyId setRateSourceId = 100; // set text

// Field k of an LFO's row.
enum Column : int32_t
{
    // The order fixes the index that fieldOf computes. A further entry needs fieldsPerLfo raised
    // with it, or it would share its index with the next LFO's first field.
    lowerRate,
    upperRate,
    quantize,
    rateSource,
    shape,
    phase,
    phaseSource
};

const std::array<Text, 8> quantizeTexts {Text ("-1"), Text ("1"), Text ("2"), Text ("4"),
                                         Text ("8"),  Text ("16"), Text ("32"), Text ("64")};
// Entry i is the value written for entry i of quantizeTexts, so both lists must keep the same
// order and length.
constexpr std::array<double, 8> quantizeSteps {-1.0, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 64.0};

// The entry nearest to the value; the first of equal distances.
int32_t nearestQuantizeEntry (double value)
{
    // The strict comparison keeps the earlier entry on a tie: 3.0 lies 1 away from both 2 and 4
    // and gives index 2, the entry 2. A value beyond the table, such as 100, gives the last index,
    // 7.
    int32_t nearest = 0;
    for (int32_t i = 1; i < static_cast<int32_t> (quantizeSteps.size()); ++i)
        if (std::fabs (quantizeSteps[static_cast<size_t> (i)] - value) < std::fabs (quantizeSteps[static_cast<size_t> (nearest)] - value))
            nearest = i;
    return nearest;
}

// LFO 2 with phase gives 7 * 2 + 5 = 19; four LFOs use the indices 0 to 27, matching the 28 fields
// that enter builds.
int32_t fieldOf (int32_t lfo, Column column) { return LfoPage::fieldsPerLfo * lfo + column; }

} // namespace

void LfoPage::enter (DisplayServer& server, PageCycle&)
{
    LcdScreen& screen = server.screen();
    const auto label = [&screen] (const char* text, int32_t column) {
        screen.printAt (Text (text), column, 3, GlyphMap::smallNormal, 0, Wrap::no);
    };
    label ("MnRate:", 4);
    label ("MxRate:", 13);
    label ("Q:", 22);
    label ("RateSc:", 26);
    label ("Shape:", 35);
    label ("Phase:", 43);
    label ("PhseSc:", 51);

    RackAccess& rack = server.rack();
    fields.build (server, lfoCount * fieldsPerLfo);
    for (int32_t m = 0; m < lfoCount; ++m)
    {
        const int16_t row = static_cast<int16_t> (4 + m);
        server.drawCaption (Text (""), Text (m + 1) + ":", 0, row);
        PropertyArgs lfo {m, 0};
        const double lowest = rack.getDouble (lowestRateId, &lfo);
        const double highest = rack.getDouble (highestRateId, &lfo);
        fields.setNumber (fieldOf (m, lowerRate), 4, row, 4, Text (" Hz"), WholeNumbers::no, lowest, highest,
                          rack.getDouble (lowerRateId, &lfo));
        fields.setNumber (fieldOf (m, upperRate), 13, row, 4, Text (" Hz"), WholeNumbers::no, lowest, highest,
                          rack.getDouble (upperRateId, &lfo));
        // An engine value outside the table shows as its nearest entry, and the engine keeps its
        // own value until the user changes the field.
        fields.setChoice (fieldOf (m, quantize), 22, row, 2, quantizeTexts,
                          nearestQuantizeEntry (rack.getDouble (quantizeId, &lfo)));
        fields.setSource (server, fieldOf (m, rateSource), 26, row, 7, rack.getText (rateSourceId, &lfo));
        fields.setTextChoice (fieldOf (m, shape), 35, row, 6, server.lfoShapeKeys(), server.lfoShapeKeys(),
                              rack.getText (shapeId, &lfo));
        fields.setNumber (fieldOf (m, phase), 43, row, 3, Text (" dg"), WholeNumbers::no, 0.0, 360.0,
                          rack.getDouble (phaseId, &lfo));
        fields.setSource (server, fieldOf (m, phaseSource), 51, row, 7, rack.getText (phaseSourceId, &lfo));
    }
    // Comes after the last fill, so that the loaded values are the starting point and are not
    // taken for changes by the first update.
    fields.acknowledgeAll();
}

void LfoPage::draw (DisplayServer& server, PageCycle& cycle)
{
    drawEditTitle (server, modeTitle (cycle.mode));
    fields.refresh (server, cycle);
    for (int32_t m = 0; m < lfoCount; ++m)
    {
        // Writing comes before the read-back, or the engine's old rate would replace a newly
        // entered one before it was written.
        writeChanges (server, m);
        followRates (server, m);
    }
    // Drawn after the writes, so a change taken in the same update reaches the engine before the
    // page is left.
    if (server.drawButton (50, 0, Text ("  EXIT  "), cycle.clickColumn, cycle.clickRow))
        cycle.pageRequest = "PROG";
}

void LfoPage::writeChanges (DisplayServer& server, int32_t m)
{
    RackAccess& rack = server.rack();
    PropertyArgs lfo {m, 0};
    if (fields.takeChange (fieldOf (m, lowerRate)))
        rack.setDouble (setLowerRateId, fields.value (fieldOf (m, lowerRate)), &lfo);
    // Written after the lower rate, so the upper rate has the last word when both changed in one
    // update: with 5 as lower and 3 as upper, the second write brings the lower rate down.
    if (fields.takeChange (fieldOf (m, upperRate)))
        rack.setDouble (setUpperRateId, fields.value (fieldOf (m, upperRate)), &lfo);
    if (fields.takeChange (fieldOf (m, quantize)))
        rack.setDouble (quantizeId, quantizeSteps[static_cast<size_t> (fields.choiceIndex (fieldOf (m, quantize)))], &lfo);
    if (fields.takeChange (fieldOf (m, rateSource)))
        rack.setText (setRateSourceId, fields.keyText (fieldOf (m, rateSource)), &lfo);
    if (fields.takeChange (fieldOf (m, shape)))
        rack.setText (shapeId, fields.keyText (fieldOf (m, shape)), &lfo);
    if (fields.takeChange (fieldOf (m, phase)))
        rack.setDouble (phaseId, fields.value (fieldOf (m, phase)), &lfo);
    if (fields.takeChange (fieldOf (m, phaseSource)))
        rack.setText (phaseSourceId, fields.keyText (fieldOf (m, phaseSource)), &lfo);
}

void LfoPage::followRates (DisplayServer& server, int32_t m)
{
    RackAccess& rack = server.rack();
    PropertyArgs lfo {m, 0};
    fields.reloadNumber (fieldOf (m, lowerRate), rack.getDouble (lowerRateId, &lfo));
    fields.reloadNumber (fieldOf (m, upperRate), rack.getDouble (upperRateId, &lfo));
}
