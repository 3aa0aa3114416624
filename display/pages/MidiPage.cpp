/*
 * Runs the table of MIDI controller slots: entry prints the captions and creates one edit field
 * per slot, and each later update redraws the rows from the rack. A typed controller number goes
 * from the field form through drawSlot into the rack and is read back from there, so the row shows
 * what the slot holds afterwards. The rack describes one selected slot at a time, a shared state
 * that enter and drawSlot reach through readSlot, which selects before it reads.
 */
#include "display/pages/MidiPage.h"

#include "display/DisplayPropertyIds.h"
#include "display/DisplayServer.h"
#include "display/pages/PageHelpers.h"

#include <algorithm>

namespace
{

constexpr PropertyId tempoId = 34;             // get double: BPM in use
constexpr PropertyId mapChangedId = 59;        // get bool: a controller message arrived (reading clears it)
constexpr PropertyId assignSlotId = 179;       // set short: slot, (controller or -1, -1)
constexpr PropertyId selectSlotId = 180;       // set short: the slot the reads below describe
constexpr PropertyId learningId = 181;         // get bool
constexpr PropertyId slotStatusId = 182;       // get int
constexpr PropertyId controllerId = 183;       // get int
constexpr PropertyId channelId = 184;          // get int: channel + 1
constexpr PropertyId lastValueId = 185;        // get int
using display_property_ids::prmVisibleId; // get bool, PRM
using display_property_ids::prmPrelabelId; // get text, PRM
using display_property_ids::prmLabelId; // get text, PRM

constexpr int32_t midiTitleWidth = 58;
// Slot 0 stands on row 2 and slot 7 on row 9.
constexpr int32_t firstSlotRow = 2;
constexpr int32_t controllerColumn = 8;
constexpr int16_t controllerWidth = 3;
constexpr int32_t channelColumn = 16;
constexpr int32_t midiValueColumn = 24;
constexpr int32_t learnMarkerColumn = 4;
constexpr int32_t assignedColumn = 38;
// With the start at column 38 a name ends at column 47 at the latest.
constexpr int32_t assignedWidth = 10;

struct SlotReading
{
    bool learning = false;
    int32_t status = 0;
    int32_t controller = 0;
    int32_t channel = 0;
    int32_t lastValue = 0;
};

// The five reads carry no slot number, so the selection has to come first; without it they would
// describe whichever slot was selected last. Nothing here restores the earlier selection, so a
// caller must not count on it after the call.
SlotReading readSlot (RackAccess& rack, int32_t slot)
{
    rack.setShort (selectSlotId, static_cast<int16_t> (slot), nullptr);
    SlotReading reading;
    reading.learning = rack.getBool (learningId, nullptr);
    reading.status = rack.getInt (slotStatusId, nullptr);
    reading.controller = rack.getInt (controllerId, nullptr);
    reading.channel = rack.getInt (channelId, nullptr);
    reading.lastValue = rack.getInt (lastValueId, nullptr);
    return reading;
}

} // namespace

Text MidiPage::assignedParameter (DisplayServer& server, int32_t slot)
{
    RackAccess& rack = server.rack();
    // Slots count from 0 and labels from 1: slot 0 looks for the prelabel "1".
    const Text number (slot + 1);
    for (int32_t prm = 0; prm < DisplayServer::prmCount; ++prm)
    {
        PropertyArgs index {prm, 0};
        // The visibility is tested first, so a hidden PRM with the same prelabel is passed over.
        // When two visible ones match, the lower index gives the name.
        if (rack.getBool (prmVisibleId, &index) && rack.getText (prmPrelabelId, &index) == number)
            return firstCharacters (rack.getText (prmLabelId, &index), assignedWidth);
    }
    return Text ("(-)");
}

void MidiPage::enter (DisplayServer& server, PageCycle&)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    // This page has no value fields; the empty, inactive list leaves the controls to the program.
    server.selector().build (0, ControlBank::first, Selection::inactive, -1);
    server.drawCaption (Text (""), Text ("Ctr:"), controllerColumn, 1);
    server.drawCaption (Text (""), Text ("Ch:"), channelColumn, 1);
    server.drawCaption (Text (""), Text ("Val:"), midiValueColumn, 1);

    LcdFieldForm& form = server.fieldForm();
    form.createFields (slotCount);
    for (int32_t slot = 0; slot < slotCount; ++slot)
    {
        const int32_t row = firstSlotRow + slot;
        server.drawCaption (Text (""), Text (slot + 1) + ":", 0, row);
        const SlotReading reading = readSlot (rack, slot);
        // Only the number depends on the field: the slot's caption and parameter name are printed
        // without it.
        if (const CountedRef<LcdEditField> field = form.fieldAt (slot))
        {
            field->init (controllerColumn, static_cast<int16_t> (row), controllerWidth, LcdEditField::OnEntry::clearText,
                         LcdEditField::integerMode);
            field->setInt (reading.controller);
        }
        // Read once: an assignment made elsewhere shows after the next entry.
        screen.printAt (assignedParameter (server, slot), assignedColumn, row, GlyphMap::smallNormal, 0, Wrap::no);
    }
}

void MidiPage::draw (DisplayServer& server, PageCycle& cycle)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    screen.printAt (fittedText (Text ("  MidiMode"), midiTitleWidth), 0, 0, GlyphMap::smallInverse, 0, Wrap::no);
    screen.printAt (Text ("BPM: ") + shortNumberText (rack.getDouble (tempoId, nullptr), 5), 35, 0, GlyphMap::smallInverse, 0,
                    Wrap::no);
    server.evaluatePrms();

    // Clicks and keys go to the form before the slots are drawn, because drawSlot then asks the
    // fields for changes and can write a number in the update that committed it.
    server.fieldForm().click (cycle.clickColumn, cycle.clickRow, server.pointerHeld);
    server.fieldForm().processKeys();

    // Reading clears the flag, so "IN" stays for one update unless another message follows. The
    // blanks in the other branch wipe it from the screen again.
    if (rack.getBool (mapChangedId, nullptr))
        screen.printAt (Text ("IN"), 0, 1, GlyphMap::smallInverse, 0, Wrap::no);
    else
        screen.printAt (Text ("  "), 0, 1, GlyphMap::smallNormal, 0, Wrap::no);

    for (int32_t slot = 0; slot < slotCount; ++slot)
        drawSlot (server, cycle, slot);

    // Handled after the slots, so that a number committed in this update has been sent to its slot
    // before the setup is saved.
    if (server.drawButton (50, 1, Text ("  SAVE  "), cycle.clickColumn, cycle.clickRow))
        server.saveSetup();
}

void MidiPage::drawSlot (DisplayServer& server, PageCycle& cycle, int32_t slot)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    const int32_t row = firstSlotRow + slot;
    const CountedRef<LcdEditField> field = server.fieldForm().fieldAt (slot);
    if (field && field->takeChange())
    {
        // The slot keeps its status and takes the number as typed (the
        // core's map bounds it). A negative controller would toggle the
        // learn flag instead, so a typed number is never sent as one.
        const SlotReading before = readSlot (rack, slot);
        // A typed -5 is sent as 0; a typed 74 passes unchanged.
        PropertyArgs assignment {before.status, std::max (field->intValue(), 0)};
        rack.setShort (assignSlotId, static_cast<int16_t> (slot), &assignment);
    }
    // Read again after a possible write, so the field gets the number the slot now holds, which
    // can differ from the typed one.
    const SlotReading reading = readSlot (rack, slot);
    if (field)
        field->setInt (reading.controller);
    screen.printAt (fittedText (Text (reading.channel), 3), channelColumn, row, GlyphMap::smallNormal, 0, Wrap::no);
    screen.printAt (fittedText (Text (reading.lastValue), 3), midiValueColumn, row, GlyphMap::smallNormal, 0, Wrap::no);
    if (server.drawChoice (row, Text ("<"), Text (" "), reading.learning, cycle.clickColumn, cycle.clickRow))
    {
        // The same pair starts and ends learning, as it flips the flag. The marker printed below
        // still uses the reading taken before the click and follows in the next update.
        PropertyArgs toggleLearning {-1, -1};
        rack.setShort (assignSlotId, static_cast<int16_t> (slot), &toggleLearning);
    }
    screen.printAt (Text (reading.learning ? "->" : "   "), learnMarkerColumn, row, GlyphMap::smallNormal, 0, Wrap::no);
}
