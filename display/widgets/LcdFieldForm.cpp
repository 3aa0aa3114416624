/*
 * Steers clicks and queued keys to the edit fields of a page. A click starts editing in the field
 * it hits and sets the form's editing flag; processKeys takes key events only while that flag is
 * set, and clears it once no field is editing. The editor is told of starts and ends, so the flag
 * must not be changed without its message.
 */
#include "display/widgets/LcdFieldForm.h"

#include <string>

LcdFieldForm::LcdFieldForm (CountedRef<LcdScreen> screenToUse, CountedRef<InputEventQueue> queue, DisplayPort* portToUse)
    : screen (std::move (screenToUse)), inputQueue (std::move (queue)), port (portToUse)
{
}

void LcdFieldForm::createFields (int32_t n)
{
    fields.clear();
    fieldCount = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        *fields.addNew() = makeCounted<LcdEditField> (screen);
        ++fieldCount;
    }
}

CountedRef<LcdEditField> LcdFieldForm::fieldAt (int32_t index)
{
    EventLock::Scoped hold (fields.arrayLock());
    if (index < 0 || index >= fields.slotsUnlocked().size())
        return CountedRef<LcdEditField>();
    return *fields.atUnlocked (index);
}

void LcdFieldForm::postTextEntry (uint8_t flag)
{
    textEntryFlag = flag;
    if (port == nullptr)
        return;
    port->setMessage (textEntryMessage, &textEntryFlag, 1);
    port->notifyKey (textEntryMessage);
}

void LcdFieldForm::click (int32_t column, int32_t row, bool pressed)
{
    if ((column == 0 && row == 0) || ! pressed)
        return;
    bool activated = false;
    for (int32_t i = 0; i < fieldCount; ++i)
    {
        const CountedRef<LcdEditField> field = fieldAt (i);
        if (! field)
            continue;
        if (! field->hits (column, row))
        {
            // A missed field finishes its edit here, so a click beside all fields ends text entry
            // as well.
            field->leaveEditing();
            continue;
        }
        field->activate (column);
        active = i;
        activated = true;
        postTextEntry (1);
    }
    editing = activated;
    if (! activated)
        postTextEntry (0);
}

void LcdFieldForm::processKeys()
{
    std::u16string keys;
    InputEvent event;
    // The flag is tested before take, so without an edit the events stay queued for removeAll
    // below.
    while (editing && inputQueue && inputQueue->take (InputEvent::key, event, Take::oldest))
        keys += event.isNavigationKey() ? edit_keys::withoutCharacter (event.lowByteOfA())
                                        : static_cast<EditKey> (event.lowByteOfA());

    bool someFieldEditing = false;
    for (int32_t i = 0; i < fieldCount; ++i)
    {
        const CountedRef<LcdEditField> field = fieldAt (i);
        if (! field)
            continue;
        if (field->isEditing())
        {
            // Noted before the keys are fed: when Enter ends the edit in this pass, the form still
            // counts as editing. The next call finds no editing field, posts the end and discards
            // what was typed meanwhile.
            someFieldEditing = true;
            field->feedKeys (keys);
        }
        field->draw();
    }
    if (! someFieldEditing && editing)
    {
        editing = false;
        postTextEntry (0);
    }
    if (! editing && inputQueue)
        inputQueue->removeAll (InputEvent::key);
}

void LcdFieldForm::endEntry()
{
    for (int32_t i = 0; i < fieldCount; ++i)
    {
        const CountedRef<LcdEditField> field = fieldAt (i);
        if (field && field->isEditing())
            field->leaveEditing();
    }
    if (editing)
    {
        editing = false;
        postTextEntry (0);
    }
    if (inputQueue)
        inputQueue->removeAll (InputEvent::key);
}
