/*
 * Feeds keys to single edit fields and compares text, cursor and flags with expected values, then
 * checks how values from outside are normalised, what is drawn, and that no byte drives a field
 * past its limits. An edit runs in a fixed order: init sets place, width and mode, setText gives
 * the value, activate turns a clicked screen column into a cursor cell, and feedKeys changes the
 * buffer until Enter or a cursor past the last cell ends the edit. Ending it commits a modified
 * buffer or brings back the last valid text.
 */
#include "display/lcd/ScreenDump.h"
#include "display/widgets/LcdEditField.h"
#include "tests/display/support/TestScreens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace lcd_edit_field_test
{

constexpr int16_t textMode = LcdEditField::textMode;
constexpr int16_t integerMode = LcdEditField::integerMode;
constexpr int16_t realMode = LcdEditField::realMode;

// The keys without a character, as the form passes them on.
constexpr EditKey End = edit_keys::end;
constexpr EditKey Home = edit_keys::home;
constexpr EditKey Left = edit_keys::left;
constexpr EditKey Right = edit_keys::right;
constexpr EditKey Insert = edit_keys::insert;
constexpr EditKey Delete = edit_keys::remove;

void pressInsert (LcdEditField& field) { field.feedKeys (std::u16string {Insert}); }

// One edit and its outcome. The rows are aggregates, so the order of the members is the order of
// the values in the table, and a member added in the middle shifts the values of every row.
struct KeyCase
{
    const char* name;
    int16_t mode;
    int16_t width;
    std::string text;    // given with setText before the edit
    int16_t cursor;      // the click's cell in the field (the cursor starts there, at most at the text's end)
    bool insert;         // Insert pressed first
    // Sixteen bits wide because keys without a character need values that no typed byte can have;
    // Insert, for example, must not be mistaken for '-'.
    std::u16string keys;
    // While editing, the buffer is filled with blanks to the width, and a text commit keeps them:
    // "XY" typed over "ABC" in width 8 gives "XYC" and five blanks. A number commit is rewritten
    // without the padding, and an unmodified edit gives back the unpadded text.
    std::string expectedText;
    // Equals the width when the edit ended by running off the field: Right in cell 2 of a field 3
    // wide leaves 3.
    int16_t expectedCursor;
    bool editing;
    // Outlives the edit and is no comparison of texts: an insert refused by a full buffer sets it
    // although "ABCD" stays the same.
    bool modified;
};

TEST (LcdEditField, KeysEditTheTextByMode)
{
    // The row "real keys still move and delete" shows the steps together. From "12.5", End puts
    // the cursor on the 5 in cell 3, Delete leaves "12.", Home goes to 0, and the minus typed in
    // insert mode gives "-12." with the cursor at 1. Enter then rewrites the number as "-12" and
    // leaves the cursor where it was.
    const KeyCase cases[] = {
        {"overwrite", textMode, 8, "ABC", 0, false, u"XY", "XYC     ", 2, true, true},
        {"enter commits a modified text", textMode, 8, "ABC", 0, false, u"XY\r", "XYC     ", 2, false, true},
        {"enter without changes restores", textMode, 5, "ABC", 0, false, u"\r", "ABC", 0, false, false},
        {"insert into a full buffer is refused", textMode, 4, "ABCD", 0, true, u"Z", "ABCD", 0, true, true},
        {"insert shifts right", textMode, 8, "AB", 0, true, u"Z", "ZAB     ", 1, true, true},
        {"underscore overwrites as minus", textMode, 5, "", 0, false, u"_", "-    ", 1, true, true},
        {"underscore inserts as itself", textMode, 5, "", 0, false, {Insert, u'_'}, "_    ", 1, true, true},
        {"backspace at 0 deletes the first", textMode, 5, "ABC", 0, false, u"\b", "BC   ", 0, true, true},
        {"backspace deletes before the cursor", textMode, 5, "ABC", 2, false, u"\b", "AC   ", 1, true, true},
        {"delete keeps the cursor", textMode, 5, "ABC", 1, false, {Delete}, "AC   ", 1, true, true},
        {"end on blanks goes to 0", textMode, 5, "", 3, false, {End}, "     ", 0, true, false},
        {"end goes to the last non-blank", textMode, 5, "AB C", 0, false, {End}, "AB C ", 3, true, false},
        {"home and left stop at 0", textMode, 5, "ABC", 2, false, {Home, Left, Left, u'X'}, "XBC  ", 1, true, true},
        {"right past the width ends unchanged", textMode, 3, "ABC", 2, false, {Right}, "ABC", 3, false, false},
        {"typing past the width ends and drops the rest", textMode, 2, "X", 1, false, u"A\rB", "XA", 2, false, true},
        // The bytes of the keys without a character are typed characters.
        {"typed punctuation is text", textMode, 8, "", 0, false, u"#$%'-.", "#$%'-.  ", 6, true, true},
        {"typed punctuation inserts", textMode, 8, "AB", 1, true, u".-", "A.-B    ", 3, true, true},
        {"other keys without a character do nothing", textMode, 5, "AB", 0, false,
         {edit_keys::withoutCharacter (0x26), edit_keys::withoutCharacter (0x28), 0x100, 0xFFFF}, "AB   ", 0, true, false},
        // A click past the text's end starts at its end: nothing typed is lost to a gap.
        {"an empty field starts at 0 wherever clicked", textMode, 3, "", 1, false, u"pct", "pct", 3, false, true},
        {"a click behind the text starts at its end", textMode, 6, "dB", 4, false, u"/s\r", "dB/s  ", 4, false, true},
        {"a click inside the text starts there", textMode, 6, "dB", 1, false, u"b\r", "db    ", 2, false, true},
        {"'<' and control bytes are refused", textMode, 6, "", 0, false, u"a<\tb\x01", "ab    ", 2, true, true},
        {"a refused '<' changes nothing", textMode, 6, "", 0, false, u"<", "      ", 0, true, false},
        {"a character Latin-1 lacks stays as the substitute", textMode, 6, "", 0, false, u"\x1A" u"uro", "\x1A" "uro  ", 4, true, true},
        {"bytes above 126 are typed", textMode, 3, "", 0, false, u"\xA7\xFF", "\xA7\xFF ", 2, true, true},
        {"width 0 ends at the first key", textMode, 0, "", 0, false, u"A", "", 0, false, true},
        {"integer ignores letters", integerMode, 4, "12", 2, false, u"a3", "123 ", 3, true, true},
        {"integer letters alone do not modify", integerMode, 4, "12", 2, false, u"a", "12  ", 2, true, false},
        {"integer ignores a typed minus and point", integerMode, 4, "12", 2, false, u"-.", "12  ", 2, true, false},
        {"integer ends past the width", integerMode, 4, "12", 2, false, u"a34", "1234", 4, false, true},
        {"integer has no insert mode", integerMode, 4, "12", 0, false, {Insert, u'5'}, "52  ", 1, true, true},
        {"integer commit drops leading zeros", integerMode, 4, "", 0, false, u"0012", "12", 4, false, true},
        {"integer zero commits as 0 and a blank", integerMode, 4, "", 0, false, u"000\r", "0 ", 3, false, true},
        {"real typed minus and point", realMode, 6, "", 0, false, u"-2.5\r", "-2.5", 4, false, true},
        {"real comma is a point", realMode, 6, "", 0, false, u"1,5\r", "1.5", 3, false, true},
        {"real N is a minus", realMode, 6, "", 0, false, u"N2\r", "-2", 2, false, true},
        {"real blank is a point; zero commits as 0 and a blank", realMode, 6, "", 0, false, u"0 000\r", "0 ", 5, false, true},
        {"real plus is taken", realMode, 6, "", 0, false, u"+1\r", "1", 2, false, true},
        {"real refused byte still modifies", realMode, 6, "7", 0, false, u"x", "7     ", 0, true, true},
        {"real keys still move and delete", realMode, 6, "12.5", 0, false, {End, Delete, Home, Insert, u'-', u'\r'}, "-12", 1, false, true},
    };
    auto screen = makeTestScreen();
    for (const KeyCase& c : cases)
    {
        SCOPED_TRACE (c.name);
        LcdEditField field (screen);
        // The mode must be known before setText, which normalises numbers by it, and the text must
        // be set before activate, because a value set during an edit is ignored.
        field.init (10, 2, c.width, LcdEditField::OnEntry::keepText, c.mode);
        field.setText (Text (c.text.c_str()));
        // Takes a screen column, not a cell: with the field at column 10, a click on cell 2 is
        // column 12.
        field.activate (10 + c.cursor);
        if (c.insert)
            pressInsert (field);
        field.feedKeys (c.keys);
        EXPECT_EQ (field.text().toStdString(), c.expectedText);
        EXPECT_EQ (field.cursor(), c.expectedCursor);
        EXPECT_EQ (field.isEditing(), c.editing);
        EXPECT_EQ (field.isModified(), c.modified);
    }
}

// Number modes rewrite what they are given, so text and value agree afterwards: " 42abc" loses its
// blank and everything from the first letter on, and a text without digits reads as 0. Text mode
// keeps its input as it is.
TEST (LcdEditField, ValuesFromOutsideAreNormalisedAndReadBack)
{
    auto screen = makeTestScreen();
    LcdEditField integer (screen);
    integer.init (0, 1, 8, LcdEditField::OnEntry::keepText, integerMode);
    integer.setText (Text (" 42abc"));
    EXPECT_EQ (integer.text().toStdString(), "42");
    EXPECT_EQ (integer.intValue(), 42);
    integer.setInt (0);
    EXPECT_EQ (integer.text().toStdString(), "0 ");
    // The result has ten digits in a field 8 wide, so a value from outside is not cut to the
    // width.
    integer.setText (Text ("99999999999"));
    EXPECT_EQ (integer.intValue(), 2147483647); // saturates like a 32-bit long
    EXPECT_EQ (integer.text().toStdString(), "2147483647");
    integer.setText (Text ("x"));
    EXPECT_EQ (integer.intValue(), 0);

    LcdEditField real (screen);
    real.init (0, 2, 8, LcdEditField::OnEntry::keepText, realMode);
    real.setReal (0.00001);
    EXPECT_EQ (real.text().toStdString(), "1E-005");
    EXPECT_DOUBLE_EQ (real.realValue(), 0.00001);
    // Negative zero must lose its sign and show the same "0 " as any other zero.
    real.setReal (-0.0);
    EXPECT_EQ (real.text().toStdString(), "0 ");
    real.setReal (1e300);
    EXPECT_DOUBLE_EQ (real.realValue(), 1e300);

    LcdEditField text (screen);
    text.init (0, 3, 8, LcdEditField::OnEntry::keepText, textMode);
    text.setText (Text ("  keeps blanks "));
    EXPECT_EQ (text.text().toStdString(), "  keeps blanks ");
    EXPECT_EQ (text.intValue(), 0);
}

TEST (LcdEditField, DrawShowsDotsAndTheCursorWhileEditing)
{
    auto screen = makeTestScreen();
    LcdEditField field (screen);
    field.init (5, 2, 6, LcdEditField::OnEntry::keepText, textMode);
    field.setText (Text ("A B"));
    field.draw();
    // A dumped row is 58 cells and a line break, hence 59 characters; row 2, column 5 starts at 2
    // * 59 + 5 = 123.
    EXPECT_EQ (dumpText (*screen).substr (2 * 59 + 5, 6), "A B   ");
    EXPECT_EQ (dumpMaps (*screen).substr (2 * 59 + 5, 6), "000000");

    // Column 6 in a field at column 5 is cell 1, the blank between A and B. While editing, that
    // blank is drawn as a dot like those behind the text.
    field.activate (6);
    field.draw();
    EXPECT_EQ (dumpText (*screen).substr (2 * 59 + 5, 6), "A.B...");
    EXPECT_EQ (dumpMaps (*screen).substr (2 * 59 + 5, 6), "010000"); // the cursor cell, inverse and steady
    pressInsert (field);                                             // insert mode: the cursor blinks
    field.draw();
    EXPECT_EQ (dumpMaps (*screen).substr (2 * 59 + 5, 6), "0b0000");

    // The absent value and hidden fields are not drawn.
    auto other = makeTestScreen();
    LcdEditField absent (other);
    absent.init (0, 0, 4, LcdEditField::OnEntry::keepText, textMode);
    // The bare "0" stands for the absent value. A number field writes a real zero as "0 ", with a
    // blank, so the two can be told apart.
    absent.setText (Text ("0"));
    absent.draw();
    LcdEditField hidden (other);
    hidden.init (0, 1, 4, LcdEditField::OnEntry::keepText, textMode);
    hidden.setText (Text ("x"));
    hidden.setHidden (true);
    hidden.draw();
    // A dot in the map dump is a cell nothing was drawn to, which is why this part needs a fresh
    // screen: blanks drawn by either field would show as a map digit instead.
    EXPECT_EQ (dumpMaps (*other).substr (0, 2 * 59), std::string (58, '.') + "\n" + std::string (58, '.') + "\n");
}

// Tries each byte alone on a new field, then a run of keys and all bytes on one field, for every
// pair of mode and width. Width 0, a negative width and a mode number outside the named constants
// are included on purpose, since the limits must hold for them too.
TEST (LcdEditField, EveryByteAtEveryWidthStaysWithinTheField)
{
    auto screen = makeTestScreen();
    std::string everyByte;
    // Counts down so that the printable bytes come before Enter (13) and backspace (8); counting
    // up, Enter would end the edit before any printable byte arrived.
    for (int32_t byte = 255; byte >= 0; --byte)
        everyByte += static_cast<char> (byte);
    for (const int16_t mode : {textMode, integerMode, realMode, int16_t (7)})
        for (const int16_t width : {int16_t (0), int16_t (1), int16_t (8), int16_t (255), int16_t (-4)})
        {
            SCOPED_TRACE (std::to_string (mode) + " " + std::to_string (width));
            const size_t limit = static_cast<size_t> (width < 0 ? 0 : width);
            for (int32_t byte = 0; byte < 256; ++byte)
            {
                LcdEditField field (screen);
                // From column 50 of 58, width 8 just reaches the right edge and width 255 runs far
                // beyond it, so draw has to cope with cells that are not on the screen.
                field.init (50, 3, width, LcdEditField::OnEntry::keepText, mode);
                field.setText (Text (std::string (1000, 'w').c_str())); // longer than any field
                field.activate (50);
                field.feedKeys (std::string (1, static_cast<char> (byte)));
                // The buffer never grows past the width; an ended edit keeps it (or its
                // committed number, which may be wider) or restores the last valid text.
                ASSERT_TRUE (field.text() == field.lastValidText() || field.text().view().size() <= std::max<size_t> (limit, 11));
                ASSERT_LE (field.cursor(), std::max<int16_t> (width, 0) + 1); // one step past the end ends the edit
                field.draw();
            }
            LcdEditField field (screen);
            // With clearText the buffer is empty on entry, so the click on cell 1 still starts at
            // cell 0.
            field.init (50, 3, width, LcdEditField::OnEntry::clearText, mode);
            field.activate (51);
            pressInsert (field);
            field.feedKeys (std::u16string {u'x', Left, Delete, End, u'y', Home, Right, Insert});
            // In the narrow fields the edit has already ended by now, so this also sends keys to a
            // field that is no longer editing.
            field.feedKeys (everyByte);
            field.draw();
            EXPECT_TRUE (field.text() == field.lastValidText() || field.text().view().size() <= std::max<size_t> (limit, 11));
        }
}

} // namespace lcd_edit_field_test
