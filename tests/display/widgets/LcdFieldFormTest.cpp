/*
 * Checks how a form passes clicks and queued keys to its fields and tells the port when text entry
 * starts and stops. A click picks the field and opens the entry; keys wait in the shared queue
 * until processKeys takes them out, feeds the active field and draws the fields. When a field ends
 * its own edit, the form closes the entry only at the following processKeys, so several tests call
 * it twice.
 */
#include "display/lcd/ScreenDump.h"
#include "display/widgets/LcdFieldForm.h"
#include "tests/display/support/FakePort.h"
#include "tests/display/support/TestScreens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lcd_field_form_test
{

// A form of two text fields: field 0 at (10, 2) width 8 holding "NAME",
// field 1 at (10, 4) width 4, cleared on entry, holding "CAT".
class FieldFormTest : public ::testing::Test
{
protected:
    FieldFormTest() : form (screen, queue, &port)
    {
        form.createFields (2);
        form.fieldAt (0)->init (10, 2, 8, LcdEditField::OnEntry::keepText, LcdEditField::textMode);
        form.fieldAt (0)->setText (Text ("NAME"));
        form.fieldAt (1)->init (10, 4, 4, LcdEditField::OnEntry::clearText, LcdEditField::textMode);
        form.fieldAt (1)->setText (Text ("CAT"));
    }

    // Only queues the keys; the field sees nothing until processKeys runs. The cast keeps bytes
    // above 127 from becoming negative, which would set high bits in the event, the navigation
    // flag possibly among them.
    void type (const std::string& keys)
    {
        for (const char key : keys)
        {
            InputEvent event;
            event.kind = InputEvent::key;
            event.a = static_cast<uint8_t> (key);
            queue->push (event);
        }
    }

    // A key without a character, as the editor sends it: its key code, marked.
    void press (uint8_t keyCode)
    {
        InputEvent event;
        event.kind = InputEvent::key;
        // The flag is all that tells End from a typed '#', as both are 0x23.
        event.a = InputEvent::navigationKeyFlag | keyCode;
        queue->push (event);
    }

    // Puts the click into the queue without telling the form, unlike form.click, which acts at
    // once.
    void pushClick (int32_t column, int32_t row)
    {
        InputEvent event;
        event.kind = InputEvent::lcdClick;
        event.a = column;
        event.b = row;
        queue->push (event);
    }

    std::string text (int32_t field) { return form.fieldAt (field)->text().toStdString(); }

    CountedRef<LcdScreen> screen = makeTestScreen();
    CountedRef<InputEventQueue> queue = makeCounted<InputEventQueue>();
    FakePort port;
    // Must stay the last member: it is built from the screen, queue and port, and members are
    // constructed in the order of their declaration.
    LcdFieldForm form;
};

// Column 12 is cell 2 of the field at column 10, so X and Y replace the M and E of "NAME". In the
// port's flags a 1 opens text entry and a 0 closes it.
TEST_F (FieldFormTest, ClickStartsEntryAndQueuedKeysEditTheField)
{
    form.click (12, 2, true);
    EXPECT_TRUE (form.isEditing());
    EXPECT_EQ (form.activeIndex(), 0);
    EXPECT_EQ (port.textEntryFlags, (std::vector<uint8_t> {1}));
    EXPECT_EQ (port.notificationsOf (textEntryMessage), 1);

    pushClick (3, 3); // not a key: stays queued for the display
    type ("XY");
    form.processKeys();
    EXPECT_EQ (text (0), "NAXY    ");
    EXPECT_EQ (queue->size(), 1);

    type ("\r");
    form.processKeys(); // the field ends here; the form reports it at the next call
    EXPECT_FALSE (form.fieldAt (0)->isEditing());
    EXPECT_EQ (port.textEntryFlags, (std::vector<uint8_t> {1}));
    form.processKeys();
    EXPECT_FALSE (form.isEditing());
    EXPECT_EQ (port.textEntryFlags, (std::vector<uint8_t> {1, 0}));
    EXPECT_EQ (port.notificationsOf (textEntryMessage), 2);

    // Taking the change also clears it, so a second call reports nothing.
    EXPECT_TRUE (form.fieldAt (0)->takeChange());
    EXPECT_FALSE (form.fieldAt (0)->takeChange());
    EXPECT_EQ (queue->size(), 1); // the click is still there
}

TEST_F (FieldFormTest, TypedPunctuationIsTextAndTheMarkedKeysMoveInsertAndDelete)
{
    constexpr uint8_t end = 0x23, home = 0x24, left = 0x25, up = 0x26, right = 0x27, insert = 0x2D, remove = 0x2E;
    form.click (10, 2, true);
    type ("#$%'-."); // the bytes of End, Home, Left, Right, Insert and Delete, typed
    form.processKeys();
    EXPECT_EQ (text (0), "#$%'-.  ");
    EXPECT_EQ (form.fieldAt (0)->cursor(), 6);

    press (home);
    press (remove); // "$%'-."
    press (end);    // on the "."
    press (insert);
    type ("x");     // inserted before the "."
    press (left);
    press (left);
    press (right);  // on the "x"
    press (up);     // no edit key: nothing
    type ("'");     // inserted before the "x"
    // From "$%'-." the cursor stands on the point in cell 4; the x goes in there and moves it to
    // 5. Two steps left and one right lead back to the x in cell 4, where the quote is inserted,
    // leaving the cursor at 5.
    form.processKeys();
    EXPECT_EQ (text (0), "$%'-'x. ");
    EXPECT_EQ (form.fieldAt (0)->cursor(), 5);
    EXPECT_TRUE (form.fieldAt (0)->isInsertMode());

    type ("\r");
    form.processKeys();
    EXPECT_TRUE (form.fieldAt (0)->takeChange());
    EXPECT_EQ (text (0), "$%'-'x. ");
}

// Keys are taken from the queue even when no field is active. If they stayed there, the click on
// the second field would be followed by "zqW" instead of "W".
TEST_F (FieldFormTest, KeysTypedAfterEntryEndedNeverReachALaterField)
{
    form.click (10, 2, true);
    type ("A\r");
    form.processKeys();
    type ("z"); // typed before the editor let the keyboard go
    form.processKeys();
    type ("q");
    form.processKeys();
    EXPECT_FALSE (form.isEditing());
    EXPECT_EQ (queue->size(), 0);

    form.click (10, 4, true);
    type ("W");
    form.processKeys();
    EXPECT_EQ (text (1), "W   ");
}

// The P overwrites the first letter of "NAME", not of "OTHER", which shows that setText left the
// running edit alone.
TEST_F (FieldFormTest, ValueSetDuringAnEditIsIgnoredAndTheChangeIsTakenOnce)
{
    form.click (10, 2, true);
    form.fieldAt (0)->setText (Text ("OTHER"));
    EXPECT_FALSE (form.fieldAt (0)->takeChange()); // nothing while editing
    type ("P\r");
    form.processKeys();
    EXPECT_EQ (text (0), "PAME    ");
    EXPECT_TRUE (form.fieldAt (0)->takeChange());
    EXPECT_FALSE (form.fieldAt (0)->takeChange());
}

// Clearing on entry does not count as a modification. The click at (40, 8) hits no field and ends
// the edit, and "CAT" comes back from the last valid text.
TEST_F (FieldFormTest, ClickElsewhereRestoresAnUnchangedFieldEvenIfClearedOnEntry)
{
    form.click (11, 4, true);
    EXPECT_EQ (text (1), "");
    EXPECT_EQ (form.fieldAt (1)->cursor(), 0);
    form.processKeys();
    form.click (40, 8, true);
    EXPECT_EQ (text (1), "CAT");
    EXPECT_FALSE (form.isEditing());
    EXPECT_EQ (port.textEntryFlags, (std::vector<uint8_t> {1, 0}));
}

// The field is moved to the origin so that the click at (0, 0) would hit it if that position were
// not ignored.
TEST_F (FieldFormTest, ClickAtTheOriginOrWithoutThePointerHeldDoesNothing)
{
    form.fieldAt (0)->init (0, 0, 8, LcdEditField::OnEntry::keepText, LcdEditField::textMode);
    form.click (0, 0, true);
    form.click (2, 0, false);
    EXPECT_FALSE (form.isEditing());
    EXPECT_FALSE (form.fieldAt (0)->isEditing());
    EXPECT_TRUE (port.textEntryFlags.empty());

    // A hidden field is never hit.
    form.fieldAt (0)->setHidden (true);
    form.click (2, 0, true);
    EXPECT_FALSE (form.fieldAt (0)->isEditing());
    // A held click that hits no field posts a 0 even though no entry was open, whereas endEntry
    // posts nothing in that state.
    EXPECT_EQ (port.textEntryFlags, (std::vector<uint8_t> {0}));
}

// The keys are still in the queue when the entry ends, so the field was never modified and its old
// text returns.
TEST_F (FieldFormTest, EndEntryReleasesTheKeyboardAndDropsQueuedKeys)
{
    form.click (10, 2, true);
    type ("AB");
    form.endEntry();
    EXPECT_FALSE (form.isEditing());
    EXPECT_FALSE (form.fieldAt (0)->isEditing());
    EXPECT_EQ (text (0), "NAME");
    EXPECT_EQ (queue->size(), 0);
    EXPECT_EQ (port.textEntryFlags, (std::vector<uint8_t> {1, 0}));

    form.endEntry(); // not editing: no second message
    EXPECT_EQ (port.textEntryFlags.size(), 2u);
}

// With no keys queued, processKeys still draws: the active field with dots and its cursor in cell
// 0, the other one padded with blanks.
TEST_F (FieldFormTest, ProcessKeysDrawsEveryField)
{
    form.click (10, 2, true);
    form.processKeys();
    const std::string dump = dumpText (*screen);
    EXPECT_EQ (dump.substr (2 * 59 + 10, 8), "NAME....");
    EXPECT_EQ (dump.substr (4 * 59 + 10, 4), "CAT ");
    EXPECT_EQ (dumpMaps (*screen).substr (2 * 59 + 10, 8), "10000000");
}

// The port may be null. A negative count makes a form without fields, and fieldAt gives an empty
// reference for an index outside the fields, so callers must test it before use.
TEST (LcdFieldForm, WithoutAPortNothingIsPostedAndFieldsStillWork)
{
    auto queue = makeCounted<InputEventQueue>();
    LcdFieldForm form (makeTestScreen(), queue, nullptr);
    form.createFields (-1);
    EXPECT_EQ (form.count(), 0);
    EXPECT_FALSE (form.fieldAt (0));
    form.createFields (1);
    form.fieldAt (0)->init (0, 1, 3, LcdEditField::OnEntry::keepText, LcdEditField::integerMode);
    form.click (1, 1, true);
    InputEvent key;
    key.kind = InputEvent::key;
    key.a = '7';
    queue->push (key);
    form.processKeys();
    EXPECT_EQ (form.fieldAt (0)->text().toStdString(), "7  "); // the empty field's cursor starts at 0
    EXPECT_FALSE (form.fieldAt (-1));
}

} // namespace lcd_field_form_test
