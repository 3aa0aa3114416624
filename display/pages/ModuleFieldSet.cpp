/*
 * Connects an edit page's value fields with the property texts and numbers behind them. After
 * build, each slot holds a reference to one item of the display's selector list, and the set-up
 * calls give it a range or a list of choices with their keys. During an update, refresh must run
 * first: it feeds the click to the list and drops outdated kept texts, after which takeChange
 * tells the page what to write and keyText or sourceOrNumberText supplies the text.
 */
#include "display/pages/ModuleFieldSet.h"

#include "display/DisplayServer.h"
#include "foundation/TextUtils.h"

#include <cmath>

namespace
{

constexpr int32_t moduleFieldTitleWidth = 48;
constexpr int16_t automaticDecimals = -1;
constexpr int16_t inverseMap = 1;
constexpr double sourceOrNumberMinimum = -1.0;
constexpr double sourceOrNumberMaximum = 1.0;

} // namespace

// Runs two passes, so an equal key wins over an earlier one that matches only in capitals: with
// the keys "lfo1" and "LFO1", the text "LFO1" gives 1, not 0.
int32_t findKey (std::span<const Text> keys, const Text& text)
{
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == text)
            return static_cast<int32_t> (i);
    const Text wanted = text.trim().upper();
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i].trim().upper() == wanted)
            return static_cast<int32_t> (i);
    return -1;
}

void drawEditTitle (DisplayServer& server, const Text& title)
{
    server.screen().printAt (padRight (title, moduleFieldTitleWidth, ' '), 0, 0, GlyphMap::smallInverse, 0, Wrap::no);
}

double shownNumber (double value)
{
    return std::isfinite (value) ? value : 0.0;
}

void ModuleFieldSet::build (DisplayServer& server, int32_t count)
{
    LcdSelectorList& list = server.selector();
    if (count > 0)
        list.build (count, ControlBank::second, Selection::active, inverseMap);
    else
        list.build (0, ControlBank::first, Selection::inactive, -1);
    // Dropping the old slots also drops their keys and kept texts. The new ones follow the list's
    // own count, so that each index has an item behind it.
    slots.clear();
    for (int32_t i = 0; i < list.count(); ++i)
        slots.push_back (Slot {list.itemAt (i), {}, std::nullopt});
}

void ModuleFieldSet::setNumber (int32_t index, int16_t column, int16_t row, int16_t width, const Text& unit,
                                WholeNumbers whole, double minimum, double maximum, double value)
{
    LcdValueField& f = field (index);
    f.init (column, row, width, unit, whole == WholeNumbers::yes, automaticDecimals);
    // A range from minus infinity to 10 becomes 0 to 10.
    f.setRange (shownNumber (minimum), shownNumber (maximum), shownNumber (value));
}

// Leaves the slot's keys alone. They are empty after build, so keyText gives an empty text for
// such a field and the page has to use choiceIndex.
void ModuleFieldSet::setChoice (int32_t index, int16_t column, int16_t row, int16_t width, std::span<const Text> texts,
                                int32_t chosen)
{
    LcdValueField& f = field (index);
    f.init (column, row, width, Text (""), false, automaticDecimals);
    f.setChoices (texts, chosen);
}

void ModuleFieldSet::setTextChoice (int32_t index, int16_t column, int16_t row, int16_t width, std::span<const Text> shown,
                                    std::span<const Text> keys, const Text& propertyText)
{
    const int32_t found = findKey (keys, propertyText);
    setChoice (index, column, row, width, shown, found < 0 ? 0 : found);
    Slot& slot = slotAt (index);
    // The span points at the caller's texts without copying them; they must outlive their use in
    // this slot.
    slot.keys = keys;
    slot.keptText = found < 0 ? std::optional<Text> (propertyText) : std::nullopt;
}

void ModuleFieldSet::setSource (DisplayServer& server, int32_t index, int16_t column, int16_t row, int16_t width,
                                const Text& propertyText)
{
    setTextChoice (index, column, row, width, server.sourceLabels(), server.sourceKeys(), propertyText);
}

void ModuleFieldSet::setSourceOrNumber (DisplayServer& server, int32_t index, int16_t column, int16_t row, int16_t width,
                                        bool isNumber, double number, const Text& sourceText)
{
    LcdValueField& f = field (index);
    f.init (column, row, width, Text (""), false, automaticDecimals);
    const int32_t found = findKey (server.sourceKeys(), sourceText);
    f.configure (server.sourceLabels(), sourceOrNumberMinimum, sourceOrNumberMaximum,
                 isNumber ? DualShows::number : DualShows::choice, found < 0 ? 0 : found, shownNumber (number));
    Slot& slot = slotAt (index);
    slot.keys = server.sourceKeys();
    // A number is shown as a number; only a source text can be kept.
    slot.keptText = ! isNumber && found < 0 ? std::optional<Text> (sourceText) : std::nullopt;
}

void ModuleFieldSet::acknowledgeAll()
{
    for (Slot& slot : slots)
        slot.field->acknowledge();
}

void ModuleFieldSet::refresh (DisplayServer& server, const PageCycle& cycle)
{
    LcdSelectorList& list = server.selector();
    list.click (cycle.clickColumn, cycle.clickRow, server.pointerHeld);
    list.refresh();
    noteUserChanges();
}

// Must run before the page takes a change. A page may write several fields for one change, as
// ParameterPage does with a formula and its inputs; a changed field not yet taken would otherwise
// still give its old property text.
void ModuleFieldSet::noteUserChanges()
{
    for (int32_t i = 0; i < count(); ++i)
        if (isChanged (i))
            slotAt (i).keptText.reset();
}

bool ModuleFieldSet::isChanged (int32_t index) const
{
    const LcdValueField& f = field (index);
    return ! (f.value() == f.acknowledgedValue());
}

bool ModuleFieldSet::takeChange (int32_t index)
{
    if (! isChanged (index))
        return false;
    slotAt (index).keptText.reset();
    field (index).acknowledge();
    return true;
}

Text ModuleFieldSet::keyText (int32_t index) const
{
    // The kept text goes first, because the field shows entry 0 in that case and its key would
    // replace the unknown text.
    const Slot& slot = slots[static_cast<size_t> (index)];
    if (slot.keptText)
        return *slot.keptText;
    const int32_t chosen = slot.field->choiceIndex();
    // A field set up without keys ends here too, since its key list has size 0.
    if (chosen < 0 || static_cast<size_t> (chosen) >= slot.keys.size())
        return Text ("");
    return slot.keys[static_cast<size_t> (chosen)];
}

Text ModuleFieldSet::sourceOrNumberText (int32_t index) const
{
    const LcdValueField& f = field (index);
    return f.isNumeric() ? Text (f.value()) : keyText (index);
}

void ModuleFieldSet::reloadNumber (int32_t index, double value)
{
    LcdValueField& f = field (index);
    const double shown = shownNumber (value);
    // Returns without acknowledging: if the user turned 3 into 5 and the engine also reports 5,
    // the change is still there for takeChange.
    if (f.value() == shown)
        return;
    f.setRange (f.minimum(), f.maximum(), shown);
    f.acknowledge();
}
