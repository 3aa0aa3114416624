// LcdEditField: one entry field of a display page (a program name, a number
// of bytes, a real value). It keeps its text, the last valid text to fall
// back to, a cursor and an insert mode, and is fed strings of keys: typed
// bytes, and the keys End, Home, Left, Right, Insert and Delete as codes no
// byte has, so that every typed character is text, punctuation included. A
// real-number field takes a typed '-', 'n' or 'N' for a minus sign and a
// typed '.', ',' or blank for a decimal point. A typed character that
// Latin-1 lacks arrives as substituteKey (0x1A) and is kept in a text.
// Owner: the field form. Threads: the control thread, under the display lock.
#pragma once

#include "display/lcd/LcdScreen.h"
#include "foundation/CountedRef.h"
#include "foundation/Text.h"

#include <cstdint>
#include <string>
#include <string_view>

// A key as an edit field takes it: a typed byte as itself (0 to 255), and a
// key without a character as 0x100 plus its key code (the code the editor
// sends for it), above every byte.
using EditKey = char16_t;

namespace edit_keys
{
constexpr EditKey withoutCharacter (uint8_t keyCode) { return static_cast<EditKey> (0x100 + keyCode); }
constexpr EditKey typed (char byte) { return static_cast<EditKey> (static_cast<uint8_t> (byte)); }

constexpr EditKey backspace = 8;
constexpr EditKey enter = 13;
constexpr EditKey end = withoutCharacter (35);
constexpr EditKey home = withoutCharacter (36);
constexpr EditKey left = withoutCharacter (37);
constexpr EditKey right = withoutCharacter (39);
constexpr EditKey insert = withoutCharacter (45);
constexpr EditKey remove = withoutCharacter (46); // the Delete key
} // namespace edit_keys

class LcdEditField
{
public:
    static constexpr int16_t textMode = 0;
    static constexpr int16_t integerMode = 1;
    static constexpr int16_t realMode = 2;
    // The byte a typed character arrives as when the system's code page
    // (Latin-1) cannot hold it ("€"): the ASCII substitute character.
    static constexpr uint8_t substituteKey = 0x1A;

    enum class OnEntry
    {
        keepText,
        clearText
    };

    explicit LcdEditField (CountedRef<LcdScreen> screen);
    LcdEditField (const LcdEditField&) = delete;
    LcdEditField& operator= (const LcdEditField&) = delete;

    // Places and sizes the field (hit box: the same cells, one row high) and
    // shows it again; the text, cursor, editing state and insert mode stay.
    // A negative width counts as 0.
    void init (int16_t column, int16_t row, int16_t width, OnEntry onEntry, int16_t mode);
    // Moves the field to another column (a page whose field follows a text
    // of changing length); nothing else changes.
    void setColumn (int16_t newColumn) { column = newColumn; }
    // The cells a click must hit, when they are not the field's own row
    // (a field beside a two-row text). A negative size counts as 0.
    void setHitBox (int16_t boxColumn, int16_t boxRow, int16_t boxWidth, int16_t boxHeight);

    // Values from outside: ignored while the field is being edited.
    void setText (const Text& text);
    void setInt (int32_t value);  // "%i"
    void setReal (double value);  // "%G"
    // The text read by strtol / strtod rules (leading blanks skipped, reading
    // stops at the first character that does not fit); 0 when unreadable.
    // The integer saturates at the int32 limits.
    int32_t intValue() const;
    double realValue() const;
    // True once for each finished edit that changed the value.
    bool takeChange();
    // Normalises an integer or real text: the number as "%i" or "%G", and a
    // zero as "0 " (the text "0" is the absent value, which is not drawn).
    bool commit();

    // Applies the keys in order; editing ends at Enter or when the cursor
    // runs past the width, and the remaining keys are dropped. A key above
    // 255 other than the six without a character is ignored.
    void feedKeys (std::u16string_view keys);
    // The same for typed bytes only.
    void feedKeys (std::string_view typedBytes);
    void draw();

    // ---- Used by the form ----
    bool hits (int32_t column, int32_t row) const; // inside the hit box and not hidden
    void activate (int32_t clickColumn);           // starts editing, cursor under the click (at most at the text's end)
    void leaveEditing();                           // commits a modified text, else restores the last valid one

    const Text& text() const { return currentText; }
    const Text& lastValidText() const { return validText; }
    int16_t cursor() const { return cursorPosition; }
    int16_t width() const { return widthCells; }
    int16_t mode() const { return entryMode; }
    bool isEditing() const { return editing; }
    bool isModified() const { return modified; }
    bool isInsertMode() const { return insert; }
    bool isHidden() const { return hidden; }
    void setHidden (bool hide) { hidden = hide; }

private:
    void enterByte (std::string& buffer, char byte);
    void putInBuffer (std::string& buffer, char byte);
    static void deleteAt (std::string& buffer, int32_t position);
    static bool isRefusedTextByte (uint8_t byte);

    Text currentText;                // the field's text
    Text validText;                  // falls back to it when an edit is abandoned
    int16_t cursorPosition = 0;      // 0 to width - 1 while editing
    int16_t column = 0;              // where the field is printed, in map-0 cells
    int16_t row = 0;
    int16_t boxColumn = 0;           // the cells a click must hit
    int16_t boxRow = 0;
    int16_t boxWidth = 0;
    int16_t boxHeight = 1;
    int16_t widthCells = 0;          // characters shown and edited
    int16_t textMap = 0;             // glyph map of the text
    int16_t cursorMap = 1;           // glyph map of the character under the cursor (inverse)
    int16_t entryMode = textMode;
    bool editing = false;
    bool clearOnEntry = false;
    bool modified = false;           // a key changed the text during this edit
    bool insert = false;             // insert mode; false: overwrite
    bool hidden = false;             // set by the pages: neither drawn nor hit
    CountedRef<LcdScreen> screen;
};
