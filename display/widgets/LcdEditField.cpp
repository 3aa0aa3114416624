/*
 * Runs a one-line text or number field in fixed-width LCD cells. After init and setText, a click
 * that passes hits leads to activate; feedKeys then edits a padded buffer until a key closes the
 * edit, and takeChange hands the result out once. Two texts carry the state: currentText is drawn
 * and typed into, while validText is the last accepted text, to which an edit without changes
 * falls back. Closing an edit leaves validText alone, which is how takeChange can tell that
 * something was entered.
 */
#include "display/widgets/LcdEditField.h"

#include "platform/os/OsText.h"

#include <algorithm>
#include <limits>

namespace
{

bool isDigit (char byte) { return byte >= '0' && byte <= '9'; }

} // namespace

LcdEditField::LcdEditField (CountedRef<LcdScreen> screenToUse) : currentText (""), validText (""), screen (std::move (screenToUse))
{
}

// Puts the click box back on the text cells, one row high, so a larger box has to be set with
// setHitBox after this call. The text and a running edit are not touched.
void LcdEditField::init (int16_t newColumn, int16_t newRow, int16_t width, OnEntry onEntry, int16_t mode)
{
    column = boxColumn = newColumn;
    row = boxRow = newRow;
    widthCells = boxWidth = std::max<int16_t> (width, 0);
    boxHeight = 1;
    textMap = GlyphMap::smallNormal;
    cursorMap = GlyphMap::smallInverse;
    clearOnEntry = onEntry == OnEntry::clearText;
    entryMode = mode;
    hidden = false;
}

void LcdEditField::setHitBox (int16_t newBoxColumn, int16_t newBoxRow, int16_t newBoxWidth, int16_t newBoxHeight)
{
    boxColumn = newBoxColumn;
    boxRow = newBoxRow;
    boxWidth = std::max<int16_t> (newBoxWidth, 0);
    boxHeight = std::max<int16_t> (newBoxHeight, 0);
}

void LcdEditField::setText (const Text& text)
{
    // A value set during an edit is dropped, so a page may set the field in every update without
    // overwriting what is being typed. Outside an edit both texts end up equal, so takeChange does
    // not report a value set here.
    if (editing)
        return;
    currentText = text;
    if (commit())
        validText = currentText;
    else
        currentText = validText;
}

void LcdEditField::setInt (int32_t value) { setText (Text (value)); }

void LcdEditField::setReal (double value) { setText (Text (value)); }

int32_t LcdEditField::intValue() const
{
    // Read as a 32-bit long: out-of-range numbers stop at its limits.
    const int64_t value = os::parseInteger (currentText.text());
    return static_cast<int32_t> (
        std::clamp<int64_t> (value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

double LcdEditField::realValue() const { return os::parseDouble (currentText.text()); }

bool LcdEditField::takeChange()
{
    // Reports a finished edit once, because validText catches up here: with "12" valid and 15
    // entered, the first call returns true and the next false.
    if (editing || currentText == validText)
        return false;
    validText = currentText;
    return true;
}

bool LcdEditField::commit()
{
    try
    {
        if (entryMode == integerMode)
        {
            const int64_t value = os::parseInteger (currentText.trim().text());
            const int32_t clamped = static_cast<int32_t> (
                std::clamp<int64_t> (value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
            // The number is rebuilt from its value, so "007" becomes "7". Zero gets a trailing
            // blank because draw leaves out a text that is exactly "0"; with the blank, an entered
            // zero stays visible.
            currentText = clamped != 0 ? Text (clamped) : Text ("0 ");
        }
        else if (entryMode == realMode)
        {
            const double value = os::parseDouble (currentText.trim().text());
            currentText = value != 0.0 ? Text (value) : Text ("0 "); // a NaN is not 0
        }
        return true;
    }
    catch (const Text&)
    {
        currentText = validText; // the text could not be built
        return false;
    }
}

bool LcdEditField::isRefusedTextByte (uint8_t byte)
{
    // A '<' in a name, category or description makes the saved program
    // unreadable; control bytes other than the edit keys are no text. The
    // stand-in for a typed character Latin-1 lacks stays, so that a save
    // can refuse the name rather than take it without the character.
    return byte == '<' || (byte < 32 && byte != substituteKey);
}

void LcdEditField::deleteAt (std::string& buffer, int32_t position)
{
    if (position < 0 || position >= static_cast<int32_t> (buffer.size()))
        return;
    // The blank added at the end keeps the buffer at the field's width: deleting position 1 of
    // "1234" leaves "134 ".
    buffer.erase (static_cast<size_t> (position), 1);
    buffer += ' ';
}

void LcdEditField::putInBuffer (std::string& buffer, char byte)
{
    const int32_t width = static_cast<int32_t> (buffer.size());
    if (cursorPosition >= width)
        return;
    // Inserting uses up a blank at the end: "AB  " with the cursor on 1 and an X typed becomes
    // "AXB ". When the last cell is taken, the byte is dropped and the cursor stays. The width
    // test above also keeps back() off an empty buffer.
    if (insert)
    {
        if (buffer.back() != ' ')
            return; // full: the byte is refused
        buffer.pop_back();
        buffer.insert (static_cast<size_t> (cursorPosition), 1, byte);
    }
    else
    {
        buffer[static_cast<size_t> (cursorPosition)] = byte;
    }
    ++cursorPosition;
}

void LcdEditField::enterByte (std::string& buffer, char byte)
{
    switch (entryMode)
    {
        case textMode:
            if (isRefusedTextByte (static_cast<uint8_t> (byte)))
                return;
            modified = true;
            // An underscore can be typed only in insert mode; when overwriting it is stored as a
            // hyphen.
            if (! insert && byte == '_')
                byte = '-';
            putInBuffer (buffer, byte);
            return;
        case integerMode:
            if (! isDigit (byte))
                return;
            // Set only after the digit test, so an edit in which just letters were typed still
            // counts as unmodified and restores the old number.
            modified = true;
            if (cursorPosition < static_cast<int32_t> (buffer.size()))
                buffer[static_cast<size_t> (cursorPosition++)] = byte; // integer fields always overwrite
            return;
        case realMode:
            modified = true; // also when the byte is refused
            // A typed '.' and '-' are taken as themselves; a blank or ','
            // and an 'n' or 'N' still stand for them, as they long did.
            if (byte == ' ' || byte == ',')
                byte = '.';
            else if (byte == 'n' || byte == 'N')
                byte = '-';
            if (isDigit (byte) || byte == '+' || byte == '.' || byte == '-')
                putInBuffer (buffer, byte);
            return;
        default:
            return;
    }
}

void LcdEditField::feedKeys (std::string_view typedBytes)
{
    std::u16string keys;
    for (const char byte : typedBytes)
        keys += edit_keys::typed (byte);
    feedKeys (std::u16string_view (keys));
}

void LcdEditField::feedKeys (std::u16string_view keys)
{
    if (keys.empty() || ! editing)
        return;
    const int32_t width = widthCells;
    std::string buffer (static_cast<size_t> (width), ' ');
    buffer.replace (0, std::min<size_t> (static_cast<size_t> (width), currentText.view().size()),
                    currentText.view().substr (0, static_cast<size_t> (width)));
    for (const EditKey key : keys)
    {
        switch (key)
        {
            case edit_keys::backspace:
                cursorPosition = static_cast<int16_t> (std::max (cursorPosition - 1, 0));
                deleteAt (buffer, cursorPosition);
                modified = true;
                break;
            case edit_keys::enter: editing = false; break;
            case edit_keys::end:
            {
                // The cursor goes onto the last character, not behind it: in "42    " it lands on
                // 1, and a digit typed there replaces the 2.
                const size_t last = buffer.find_last_not_of (' ');
                cursorPosition = static_cast<int16_t> (last == std::string::npos ? 0 : last);
                break;
            }
            case edit_keys::home: cursorPosition = 0; break;
            case edit_keys::left: cursorPosition = static_cast<int16_t> (std::max (cursorPosition - 1, 0)); break;
            case edit_keys::right: ++cursorPosition; break;
            case edit_keys::insert:
                if (entryMode != integerMode)
                    insert = ! insert;
                break;
            case edit_keys::remove:
                deleteAt (buffer, cursorPosition);
                modified = true;
                break;
            default:
                if (key <= 0xFF)
                    enterByte (buffer, static_cast<char> (key));
                break;
        }
        // Running off the right end closes the edit just as Enter does. In an integer field three
        // cells wide, typing 1, 2, 3 from the first cell closes it with 123. Keys left over in
        // this batch are dropped.
        if (cursorPosition >= width)
            editing = false;
        if (! editing)
            break;
    }
    currentText = Text (buffer.c_str());
    if (! editing)
    {
        // Without a change the last accepted text comes back, which also undoes the clearing done
        // by activate: a click followed by Enter keeps the old value.
        if (modified)
            commit();
        else
            currentText = validText;
    }
}

void LcdEditField::draw()
{
    if (hidden || currentText == "0")
        return;
    const char blank = editing ? '.' : ' ';
    std::string shown (currentText.view());
    if (shown.empty())
        shown = std::string (1, blank);
    if (editing)
        std::replace (shown.begin(), shown.end(), ' ', '.');
    // Printing the full width wipes what a longer text left in the cells, and cuts a text that is
    // too long.
    shown.resize (static_cast<size_t> (widthCells), blank);
    screen->printAt (Text (shown.c_str()), column, row, textMap, 0, Wrap::no);
    if (editing && cursorPosition >= 0 && cursorPosition < widthCells)
    {
        const char under[2] = {shown[static_cast<size_t> (cursorPosition)], 0};
        screen->printAt (Text (under), column + cursorPosition, row, cursorMap, insert ? 1 : 0, Wrap::yes);
    }
}

bool LcdEditField::hits (int32_t clickColumn, int32_t clickRow) const
{
    return ! hidden && clickRow >= boxRow && clickRow < boxRow + boxHeight && clickColumn >= boxColumn
           && clickColumn < boxColumn + boxWidth;
}

void LcdEditField::activate (int32_t clickColumn)
{
    if (clearOnEntry)
        currentText = "";
    // Under the click, but not past the text's end: a gap of blanks before
    // the typed characters would take the place of the last of them.
    const int32_t offset = clickColumn - boxColumn;
    const size_t lastCharacter = currentText.view().find_last_not_of (' ');
    const int32_t textEnd = lastCharacter == std::string_view::npos ? 0 : static_cast<int32_t> (lastCharacter) + 1;
    // With "42" in six cells, a click on offset 4 puts the cursor on 2, so a typed 7 gives "427".
    // In a full field it stops on the last cell, since a cursor equal to the width would end the
    // edit at the next key.
    const int32_t furthest = std::clamp<int32_t> (textEnd, 0, std::max (widthCells - 1, 0));
    const bool inField = offset >= 0 && offset < widthCells;
    cursorPosition = static_cast<int16_t> (inField ? std::min (offset, furthest) : 0);
    modified = false;
    insert = false;
    editing = true;
}

// Closes an edit without a key, by the same rule as the end of feedKeys: changed text is committed
// for takeChange to find, unchanged text is restored.
void LcdEditField::leaveEditing()
{
    editing = false;
    if (modified)
        commit();
    else
        currentText = validText;
}
