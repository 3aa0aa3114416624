/*
 * Edits one of two envelopes at a time through a single set of 18 fields. Entry reads the selected
 * envelope from the rack into the fields and acknowledges them; an update that finds a change
 * writes all of them back and restarts the envelope. The "<<" and ">>" buttons move the selection
 * and ask the server to enter the page again, which reloads the fields. Writing comes before the
 * buttons, because the write goes to whichever envelope is selected at that moment.
 */
#include "display/pages/EnvelopePage.h"

#include "display/DisplayServer.h"
#include "display/pages/PageHelpers.h"
#include "foundation/TextUtils.h"

#include <array>

namespace
{

constexpr PropertyId levelId = 134;            // get/set double, (envelope, stage)
constexpr PropertyId levelAmountId = 135;      // get/set double
constexpr PropertyId timeAmountId = 136;
constexpr PropertyId timeId = 137;             // get/set long, microseconds, (envelope, stage)
constexpr PropertyId envelopeCurveId = 138; // get/set short, (envelope, stage)
constexpr PropertyId activationId = 139;       // get/set text
constexpr PropertyId deactivationId = 140;
constexpr PropertyId levelSourceId = 141;
constexpr PropertyId timeSourceId = 142;
constexpr PropertyId envelopeRestartId = 143; // command

constexpr double joinLevel = -1.0; // a start level that joins the level the envelope is at

// Levels, times and curves each take four consecutive numbers, one per stage: levels 2 to 5, times
// 8 to 11, curves 14 to 17. The gaps between the named values are those stages, and the last
// number, 17, must stay below fieldCount.
enum EnvelopeField : int32_t
{
    activation = 0,
    deactivation = 1,
    firstLevel = 2,    // + stage
    levelAmount = 6,
    levelSource = 7,
    firstTime = 8,     // + stage
    timeAmount = 12,
    timeSource = 13,
    firstCurve = 14    // + stage
};

// The position is the curve number kept in the rack, so the order cannot change without changing
// what stored curves mean.
const std::array<Text, 10> envelopeCurveNames {Text ("LINEAR"),  Text ("CURVE 1"), Text ("CURVE 2"), Text ("CURVE 3"),
                                       Text ("CURVE 4"), Text ("CURVE 5"), Text ("CURVE 6"), Text ("CURVE 7"),
                                       Text ("CURVE 8"), Text ("EXP")};
const std::array<Text, 1> joinChoice {Text ("JOIN")};

} // namespace

void EnvelopePage::enter (DisplayServer& server, PageCycle&)
{
    LcdScreen& screen = server.screen();
    const auto label = [&screen] (const char* text, int32_t column, int32_t row) {
        screen.printAt (Text (text), column, row, GlyphMap::smallNormal, 0, Wrap::no);
    };
    label ("ActivSc:", 0, 1);
    label ("DeactSc:", 20, 1);
    label ("Level:", 10, 3);
    label ("Time:", 30, 3);
    label ("Curve:", 40, 3);
    // Each of rows 4 to 7 belongs to one stage but has two captions, because its level and its
    // time have different names: stage 0 is the Start level with the Attack time, stage 3 the
    // Sustain level with the Release time.
    label ("Start:", 0, 4);
    label ("Attack:", 0, 5);
    label ("Break:", 0, 6);
    label ("Sustain:", 0, 7);
    label ("Amount:", 0, 8);
    label ("AmountSc:", 0, 9);
    label ("Attack:", 20, 4);
    label ("Decay:", 20, 5);
    label ("Slope:", 20, 6);
    label ("Release:", 20, 7);
    label ("Amount:", 20, 8);
    label ("AmountSc:", 20, 9);

    RackAccess& rack = server.rack();
    PropertyArgs envelope {selected, 0};
    fields.build (server, fieldCount);
    fields.setSource (server, activation, 10, 1, 7, rack.getText (activationId, &envelope));
    fields.setSource (server, deactivation, 30, 1, 7, rack.getText (deactivationId, &envelope));
    for (int32_t s = 0; s < stageCount; ++s)
    {
        const int16_t row = static_cast<int16_t> (4 + s);
        PropertyArgs stage {selected, s};
        const double level = shownNumber (rack.getDouble (levelId, &stage));
        // Only stage 0 can show either a number or the word "JOIN", so it is set up by hand
        // instead of through setNumber.
        if (s == 0)
        {
            LcdValueField& start = fields.field (firstLevel);
            start.init (10, row, 5, Text (""), false, -1);
            // Any negative level counts as JOIN. The number behind the word is then set to 0.0,
            // which keeps it inside the 0 to 1 range: -1 shows "JOIN", 0.5 shows the number.
            const bool joins = level < 0.0;
            start.configure (joinChoice, 0.0, 1.0, joins ? DualShows::choice : DualShows::number, 0, joins ? 0.0 : level);
        }
        else
            fields.setNumber (firstLevel + s, 10, row, 5, Text (""), WholeNumbers::no, 0.0, 1.0, level);
        // Microseconds to milliseconds: 250000 becomes 250.
        const double milliseconds = rack.getLong (timeId, &stage) * 0.001;
        fields.setNumber (firstTime + s, 30, row, 7, Text (" ms"), WholeNumbers::yes, 1.0, 600.0, milliseconds);
        const int16_t curve = rack.getShort (envelopeCurveId, &stage);
        // A curve number of 10 or more has no name in the list and is shown as entry 0, "LINEAR".
        fields.setChoice (firstCurve + s, 40, row, 7, envelopeCurveNames, curve < static_cast<int16_t> (envelopeCurveNames.size()) ? curve : 0);
    }
    fields.setNumber (levelAmount, 10, 8, 5, Text (""), WholeNumbers::no, 0.0, 1.0, rack.getDouble (levelAmountId, &envelope));
    fields.setSource (server, levelSource, 10, 9, 7, rack.getText (levelSourceId, &envelope));
    fields.setNumber (timeAmount, 30, 8, 5, Text (""), WholeNumbers::no, 0.0, 1.0, rack.getDouble (timeAmountId, &envelope));
    fields.setSource (server, timeSource, 30, 9, 7, rack.getText (timeSourceId, &envelope));
    // Keeps the loaded values from being taken for user changes, which would write and restart the
    // envelope on each entry.
    fields.acknowledgeAll();
}

void EnvelopePage::draw (DisplayServer& server, PageCycle& cycle)
{
    drawEditTitle (server, modeTitle (cycle.mode));
    fields.refresh (server, cycle);
    bool changed = false;
    for (int32_t field = 0; field < fieldCount; ++field)
        changed = fields.takeChange (field) || changed; // every changed field is taken
    if (changed)
        writeAll (server);

    if (server.drawButton (50, 0, Text ("  EXIT  "), cycle.clickColumn, cycle.clickRow))
        cycle.pageRequest = "PROG";
    // The button is called before the limit is tested, so it is drawn at the first envelope too,
    // where a click does nothing. The same holds for ">>" at the last one.
    if (server.drawButton (50, 1, Text ("<<"), cycle.clickColumn, cycle.clickRow) && selected >= 1)
    {
        --selected;
        // The fields still hold the envelope just left; the new entry replaces them with the
        // values of the newly selected one.
        server.reenter = true;
    }
    if (server.drawButton (55, 1, Text (">>"), cycle.clickColumn, cycle.clickRow) && selected < envelopeCount - 1)
    {
        ++selected;
        server.reenter = true;
    }
    // Sits between the two buttons and counts from 1, so selected 0 shows as "1".
    server.screen().printAt (padRight (Text (selected + 1), 2, ' '), 53, 1, GlyphMap::smallNormal, 0, Wrap::no);
}

// Relies on the fields belonging to the selected envelope, so the selection must not move between
// loading them and calling this.
void EnvelopePage::writeAll (DisplayServer& server)
{
    RackAccess& rack = server.rack();
    for (int32_t s = 0; s < stageCount; ++s)
    {
        PropertyArgs stage {selected, s};
        // The mode has to be asked first: while "JOIN" is shown the field's number is only the 0.0
        // or earlier value behind it, and -1 is what must be stored.
        const LcdValueField& level = fields.field (firstLevel + s);
        // The start level's "JOIN" is its choice mode; a number is shown in numeric mode.
        rack.setDouble (levelId, level.isNumeric() ? level.value() : joinLevel, &stage);
        rack.setLong (timeId, wholeMicros (fields.field (firstTime + s).shownValue(), 1000.0), &stage); // as shown
        rack.setShort (envelopeCurveId, static_cast<int16_t> (fields.choiceIndex (firstCurve + s)), &stage);
    }
    PropertyArgs envelope {selected, 0};
    rack.setText (activationId, fields.keyText (activation), &envelope);
    rack.setText (deactivationId, fields.keyText (deactivation), &envelope);
    rack.setDouble (levelAmountId, fields.value (levelAmount), &envelope);
    rack.setText (levelSourceId, fields.keyText (levelSource), &envelope);
    rack.setDouble (timeAmountId, fields.value (timeAmount), &envelope);
    rack.setText (timeSourceId, fields.keyText (timeSource), &envelope);
    // Sent after the stage and envelope settings, so the restart follows the complete set.
    rack.doCommand (envelopeRestartId, &envelope);
}
