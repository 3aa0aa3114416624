/*
 * Edits the settings of one follower at a time: detector, attack and release times with their
 * sources, balance and highpass. Entry loads the selected follower into the fields and
 * acknowledges them; an update that finds a change writes every field and restarts the follower.
 * After the write, a maximum time below its minimum is raised in the field and left as a pending
 * change, so the next update writes it. The selection buttons come last and ask for a new entry,
 * which reloads the fields for the other follower.
 */
#include "display/pages/EvfPage.h"

#include "display/DisplayServer.h"
#include "display/pages/PageHelpers.h"
#include "foundation/TextUtils.h"

#include <array>
#include <cmath>

namespace
{

constexpr PropertyId detectorId = 112;        // get/set short
// The balance is read through this id but written through setBalanceId; the other settings use one
// id for both directions.
constexpr PropertyId balanceId = 113;         // get double: in use
constexpr PropertyId minAttackId = 114;       // get/set long, microseconds
constexpr PropertyId maxAttackId = 115;
constexpr PropertyId attackSourceId = 116;    // get/set text
constexpr PropertyId minReleaseId = 117;
constexpr PropertyId maxReleaseId = 118;
constexpr PropertyId releaseSourceId = 119;
constexpr PropertyId setBalanceId = 120;      // set double
constexpr PropertyId evfRestartId = 121; // command
constexpr PropertyId dynamicAttackId = 252;   // get/set text
constexpr PropertyId dynamicReleaseId = 253;
constexpr PropertyId filterFrequencyId = 259; // get/set double
constexpr PropertyId filterOrderId = 260;     // get/set int
constexpr PropertyId filterSourceId = 261;    // get/set text

enum EvfField : int32_t
{
    detector,
    attackMin,
    attackMax,
    attackSource,
    releaseMin,
    releaseMax,
    releaseSource,
    balance,
    dynamicAttack,
    dynamicRelease,
    filterFrequency,
    filterOrder,
    filterSource
};

// The position is the detector number exchanged with the rack, so an entry put in the middle would
// shift the meaning of those after it.
const std::array<Text, 34> detectorNames {
    Text ("AVR    "), Text ("RMS    "), Text ("Peak   "), Text ("AVR 17 "), Text ("RMS 17 "), Text ("EVF    "),
    Text ("EVF 17 "), Text ("VU     "), Text ("TRMS 17"), Text ("OFF    "), Text ("Peak D1"), Text ("Peak D2"),
    Text ("Peak D3"), Text ("Peak D4"), Text ("Peak D5"), Text ("RMS D1 "), Text ("RMS D2 "), Text ("RMS D3 "),
    Text ("RMS D4 "), Text ("RMS D5 "), Text ("Peak F1"), Text ("Peak F2"), Text ("Peak F3"), Text ("Peak F4"),
    Text ("Peak F5"), Text ("Peak A1"), Text ("Peak A2"), Text ("Peak A3"), Text ("Peak A4"), Text ("Peak A5"),
    Text ("RMS M  "), Text ("RMS IN "), Text ("Peak IN"), Text ("VU Pure ")};

// Entry i is order 2 * (i + 1); writeAll computes the order from the position and does not read
// the text.
const std::array<Text, 4> filterOrders {Text ("2"), Text ("4"), Text ("6"), Text ("8")};

} // namespace

// Reads a time of the selected follower, stored in microseconds: 20000 gives 20 ms.
double EvfPage::millisecondsOf (DisplayServer& server, PropertyId timeId)
{
    PropertyArgs follower {selected, 0};
    return server.rack().getLong (timeId, &follower) * 0.001;
}

// Runs again after "<<" or ">>", so everything here is read for the follower selected at that
// moment.
void EvfPage::enter (DisplayServer& server, PageCycle&)
{
    LcdScreen& screen = server.screen();
    const auto label = [&screen] (const char* text, int32_t column, int32_t row) {
        screen.printAt (Text (text), column, row, GlyphMap::smallNormal, 0, Wrap::no);
    };
    label ("Env Type:", 0, 2);
    label ("Att Min:", 0, 3);
    label ("Att Max:", 0, 4);
    label ("Att Sc:", 0, 5);
    label ("Dyn Att Sc:", 30, 5);
    label ("Rel Min:", 0, 6);
    label ("Rel Max:", 0, 7);
    label ("Rel Sc:", 0, 8);
    label ("Dyn Rel Sc:", 30, 8);
    label ("I/O Bal:", 0, 9);
    label ("Highpass:", 0, 10);
    label ("O:", 23, 10);
    label ("Highpass Sc:", 30, 10);

    RackAccess& rack = server.rack();
    PropertyArgs follower {selected, 0};
    const Text ms (" ms");
    fields.build (server, fieldCount);
    fields.setChoice (detector, 14, 2, 10, detectorNames, rack.getShort (detectorId, &follower));
    // The minimum fields go up to 600 ms and the maximum fields to 5000 ms, so a maximum raised to
    // its minimum stays within its own range.
    fields.setNumber (attackMin, 14, 3, 5, ms, WholeNumbers::yes, 1.0, 600.0, millisecondsOf (server, minAttackId));
    fields.setNumber (attackMax, 14, 4, 5, ms, WholeNumbers::yes, 1.0, 5000.0, millisecondsOf (server, maxAttackId));
    fields.setSource (server, attackSource, 14, 5, 7, rack.getText (attackSourceId, &follower));
    fields.setNumber (releaseMin, 14, 6, 5, ms, WholeNumbers::yes, 1.0, 600.0, millisecondsOf (server, minReleaseId));
    fields.setNumber (releaseMax, 14, 7, 5, ms, WholeNumbers::yes, 1.0, 5000.0, millisecondsOf (server, maxReleaseId));
    fields.setSource (server, releaseSource, 14, 8, 7, rack.getText (releaseSourceId, &follower));
    // The rack holds a fraction and the field shows a percentage: 0.25 becomes 25 %.
    fields.setNumber (balance, 14, 9, 4, Text (" %"), WholeNumbers::yes, 0.0, 100.0,
                      shownNumber (rack.getDouble (balanceId, &follower)) * 100.0);
    fields.setSource (server, dynamicAttack, 45, 5, 7, rack.getText (dynamicAttackId, &follower));
    fields.setSource (server, dynamicRelease, 45, 8, 7, rack.getText (dynamicReleaseId, &follower));
    fields.setNumber (filterFrequency, 14, 10, 5, Text (" Hz"), WholeNumbers::yes, 0.0, 5000.0,
                      rack.getDouble (filterFrequencyId, &follower));
    // The order is looked up by its text: 4 becomes "4", which is entry 1.
    const int32_t order = findKey (filterOrders, Text (rack.getInt (filterOrderId, &follower)));
    fields.setChoice (filterOrder, 26, 10, 1, filterOrders, order);
    fields.setSource (server, filterSource, 45, 10, 7, rack.getText (filterSourceId, &follower));
    // Marks the loaded values as seen, so opening the page does not by itself write and restart
    // the follower.
    fields.acknowledgeAll();
}

void EvfPage::draw (DisplayServer& server, PageCycle& cycle)
{
    drawEditTitle (server, modeTitle (cycle.mode));
    fields.refresh (server, cycle);
    bool changed = false;
    // Stopping early loses nothing: writeAll sends all fields anyway, and a change not taken here
    // stays pending and causes another write on the next update.
    for (int32_t field = 0; field < fieldCount && ! changed; ++field)
        changed = fields.takeChange (field); // the first changed field only
    if (changed)
    {
        writeAll (server);
        // Done after the write, and only when something changed. The raised value is not
        // acknowledged, so the loop above finds it next time; minimum and maximum are then equal
        // and nothing is raised again.
        raiseMaximum (attackMin, attackMax);
        raiseMaximum (releaseMin, releaseMax);
    }

    if (server.drawButton (50, 0, Text ("  EXIT  "), cycle.clickColumn, cycle.clickRow))
        cycle.pageRequest = "PROG";
    // Handled after writeAll, which addresses the selected follower; moving the selection first
    // would write these fields to its neighbour.
    if (server.drawButton (50, 1, Text ("<<"), cycle.clickColumn, cycle.clickRow) && selected >= 1)
    {
        --selected;
        server.reenter = true;
    }
    // Drawn at the last follower as well, since the limit is tested after the button call; there a
    // click changes nothing.
    if (server.drawButton (55, 1, Text (">>"), cycle.clickColumn, cycle.clickRow) && selected < followerCount - 1)
    {
        ++selected;
        server.reenter = true;
    }
    server.screen().printAt (padRight (Text (selected + 1), 2, ' '), 53, 1, GlyphMap::smallNormal, 0, Wrap::no);
}

void EvfPage::writeTime (DisplayServer& server, PropertyId timeId, int32_t field)
{
    // The whole milliseconds the field shows, so that a save holds what the page said.
    PropertyArgs follower {selected, 0};
    server.rack().setLong (timeId, wholeMicros (fields.field (field).shownValue(), 1000.0), &follower);
}

// Sends the complete set even for one changed field, then restarts. Every call uses the selected
// follower, so the fields must have been loaded for it.
void EvfPage::writeAll (DisplayServer& server)
{
    RackAccess& rack = server.rack();
    PropertyArgs follower {selected, 0};
    writeTime (server, minAttackId, attackMin);
    writeTime (server, maxAttackId, attackMax);
    rack.setText (attackSourceId, fields.keyText (attackSource), &follower);
    writeTime (server, minReleaseId, releaseMin);
    writeTime (server, maxReleaseId, releaseMax);
    rack.setText (releaseSourceId, fields.keyText (releaseSource), &follower);
    // Turns the percentage back into a fraction: 25 becomes 0.25.
    rack.setDouble (setBalanceId, fields.value (balance) / 100.0, &follower);
    rack.setShort (detectorId, static_cast<int16_t> (fields.choiceIndex (detector)), &follower);
    rack.setText (dynamicAttackId, fields.keyText (dynamicAttack), &follower);
    rack.setText (dynamicReleaseId, fields.keyText (dynamicRelease), &follower);
    rack.setDouble (filterFrequencyId, fields.value (filterFrequency), &follower);
    // Entry 2 gives (2 + 1) * 2 = 6. This holds only while the list keeps even steps starting at
    // 2.
    const int32_t order = (fields.choiceIndex (filterOrder) + 1) * 2; // "2", "4", "6", "8"
    rack.setInt (filterOrderId, order, &follower);
    rack.setText (filterSourceId, fields.keyText (filterSource), &follower);
    // Comes last so that the restart follows all the new settings.
    rack.doCommand (evfRestartId, &follower);
}

// Lifts the maximum to the minimum and never lowers the minimum: with 300 and 200 ms the maximum
// becomes 300. Equal values are left alone, and the field keeps its own limits because they are
// passed back unchanged.
void EvfPage::raiseMaximum (int32_t minimumField, int32_t maximumField)
{
    LcdValueField& maximum = fields.field (maximumField);
    const double minimum = fields.value (minimumField);
    if (minimum > maximum.value())
        maximum.setRange (maximum.minimum(), maximum.maximum(), minimum); // left unacknowledged: written next update
}
