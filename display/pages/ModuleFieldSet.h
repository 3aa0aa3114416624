// ModuleFieldSet: the value fields of an edit page (the module pages, the
// global page, the parameter page) over the display's selector list: their
// set-up from property values, the change test and the texts a field writes.
//
// A page builds the set on entry, sets every field up, and then calls
// acknowledgeAll, so that a change is only what the user did afterwards
// (a knob, a drag, a click): merely looking at a page writes nothing.
//
// A text choice (a modulation source, an LFO shape, a formula) is
// preselected with the entry whose key equals the property's text, trimmed
// and compared in capitals; a text that names no entry shows entry 0 and
// is kept: until the user changes that field, keyText gives the property's
// own text back, so that writing a module's other settings never replaces
// a source or formula the lists do not know.
//
// Owner: a page. Threads: the control thread, under the display lock.
#pragma once

#include "display/pages/DisplayPage.h"
#include "display/widgets/LcdValueField.h"
#include "foundation/CountedRef.h"
#include "foundation/Text.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class DisplayServer;

enum class WholeNumbers
{
    no,
    yes
};

class ModuleFieldSet
{
public:
    // Rebuilds the selector list with count fields (active, on the
    // controls' second bank, the selected field in the inverse map); no
    // fields give the controls back to the program (an inactive list).
    void build (DisplayServer& server, int32_t count);
    int32_t count() const { return static_cast<int32_t> (slots.size()); }

    // ---- Set-up (index below count) ----
    // A number between minimum and maximum; values and bounds that are not
    // finite count as 0.
    void setNumber (int32_t index, int16_t column, int16_t row, int16_t width, const Text& unit, WholeNumbers whole,
                    double minimum, double maximum, double value);
    // One of the texts; an index outside them chooses entry 0.
    void setChoice (int32_t index, int16_t column, int16_t row, int16_t width, std::span<const Text> texts, int32_t chosen);
    // One of shown, preselected by the key that matches propertyText (see above).
    void setTextChoice (int32_t index, int16_t column, int16_t row, int16_t width, std::span<const Text> shown,
                        std::span<const Text> keys, const Text& propertyText);
    // A modulation source of the display's lists.
    void setSource (DisplayServer& server, int32_t index, int16_t column, int16_t row, int16_t width, const Text& propertyText);
    // A source or a number between -1 and 1, showing the number when isNumber.
    void setSourceOrNumber (DisplayServer& server, int32_t index, int16_t column, int16_t row, int16_t width, bool isNumber,
                            double number, const Text& sourceText);
    // Every field's acknowledged value := its value (the end of the entry).
    void acknowledgeAll();

    // ---- Every update ----
    // The selector list takes the update's click and is refreshed and
    // drawn; a field the user changed forgets its kept text.
    void refresh (DisplayServer& server, const PageCycle& cycle);
    // Whether the field's value differs from its acknowledged value (a NaN
    // differs from everything); taking the change acknowledges it.
    bool isChanged (int32_t index) const;
    bool takeChange (int32_t index);

    // ---- Reading ----
    LcdValueField& field (int32_t index) const { return *slots[static_cast<size_t> (index)].field; }
    double value (int32_t index) const { return field (index).value(); }
    int32_t choiceIndex (int32_t index) const { return field (index).choiceIndex(); }
    // The key of the chosen entry, or the kept property text.
    Text keyText (int32_t index) const;
    // A source-or-number field's text: the number as "%G", or keyText.
    Text sourceOrNumberText (int32_t index) const;
    // Puts a new number into a field, keeping its bounds, and acknowledges
    // it: the page re-read it from the engine, the user did not change it.
    // Nothing happens when the field already holds the value.
    void reloadNumber (int32_t index, double value);

private:
    void noteUserChanges();

    struct Slot
    {
        CountedRef<LcdValueField> field;
        std::span<const Text> keys;   // of a text choice; empty otherwise
        std::optional<Text> keptText; // a property text no key matched
    };

    Slot& slotAt (int32_t index) { return slots[static_cast<size_t> (index)]; }

    std::vector<Slot> slots; // by field index
};

// An edit page's title: filled with blanks to 48 characters, on row 0 in
// the inverse map.
void drawEditTitle (DisplayServer& server, const Text& title);

// The index of the key that matches text: equal, else equal after both are
// trimmed and put in capitals; -1 when none does.
int32_t findKey (std::span<const Text> keys, const Text& text);
// A property number as a page shows it: a NaN or an infinity counts as 0.
double shownNumber (double value);
