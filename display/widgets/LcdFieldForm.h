// LcdFieldForm: the entry fields of the current page. A click on the LCD
// activates the field under it; key events are then taken from the
// instance's input queue and fed to the editing field; the form tells the
// editor through the message port when text entry starts and ends (message
// 100105), so that the editor routes the keyboard to the plug-in.
// Owner: the display server, which builds it once. Threads: the control
// thread, under the display lock; it takes the queue's lock once per key
// event and the port's lock once per message, never while holding another.
#pragma once

#include "display/DisplayPort.h"
#include "display/input/InputEventQueue.h"
#include "display/lcd/LcdScreen.h"
#include "display/widgets/LcdEditField.h"
#include "foundation/CountedRef.h"
#include "foundation/LockedArray.h"

#include <cstdint>

class LcdFieldForm
{
public:
    // port may be null: then no message is posted.
    LcdFieldForm (CountedRef<LcdScreen> screen, CountedRef<InputEventQueue> inputQueue, DisplayPort* port);
    LcdFieldForm (const LcdFieldForm&) = delete;
    LcdFieldForm& operator= (const LcdFieldForm&) = delete;

    // Drops every field and makes n new empty ones (a negative n counts as 0);
    // the page then places each with LcdEditField::init.
    void createFields (int32_t n);
    CountedRef<LcdEditField> fieldAt (int32_t index); // empty outside the fields
    int32_t count() const { return fieldCount; }

    // Called by a page on every update with the click cell of that update
    // ((0, 0) when there was none) and whether the pointer is held.
    void click (int32_t column, int32_t row, bool pressed);
    // Called by a page on every update after click: feeds the queued keys to
    // the editing field (a key event marked as a key without a character as
    // that key, any other as its typed byte) and draws every field. Once the form is not editing,
    // key events still queued are dropped: they were typed after Enter,
    // before the editor let the keyboard go, and belong to no field.
    void processKeys();
    // Ends text entry: every field leaves editing, the editor is told (when
    // the form was editing) and queued keys are dropped. The display server
    // calls it whenever it enters a page, so a page left while a field was
    // being edited does not keep the keyboard captured.
    void endEntry();

    bool isEditing() const { return editing; }
    int32_t activeIndex() const { return active; }

private:
    void postTextEntry (uint8_t flag);

    int32_t fieldCount = 0;                        // fields made by the last createFields
    int32_t active = 0;                            // index of the field activated last
    bool editing = false;                          // a field was activated and the end is not yet reported
    uint8_t textEntryFlag = 0;                     // payload of message 100105
    CountedRef<LcdScreen> screen;
    CountedRef<InputEventQueue> inputQueue;        // the instance's queue; key events only are taken
    DisplayPort* port;                             // receives message 100105; may be null
    LockedArray<CountedRef<LcdEditField>> fields;  // in creation order
};
