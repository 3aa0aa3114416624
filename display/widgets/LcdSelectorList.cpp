/*
 * Keeps the choice of the selected field in host parameter 0 instead of setting it directly. A
 * click writes the field's position there; refresh reads it back, moves the binding to the field
 * it names, then refreshes and draws them all. The host can therefore change the selection in the
 * same way as a click.
 */
#include "display/widgets/LcdSelectorList.h"

#include "foundation/LevelCurves.h"

#include <cmath>

LcdSelectorList::LcdSelectorList (CountedRef<LcdScreen> screenToUse, RackAccess& rackToUse, DisplayPort* portToUse)
    : screen (std::move (screenToUse)), rack (rackToUse), port (portToUse)
{
}

void LcdSelectorList::build (int32_t count, ControlBank bank, Selection selection, int16_t map)
{
    items.clear();
    fieldCount = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        *items.addNew() = makeCounted<LcdValueField> (screen, rack, port);
        ++fieldCount;
    }
    displayBank = bank == ControlBank::second;
    switchControlBanks (rack, 0, bankSwitchedControls - 1, displayBank);
    active = selection == Selection::active;
    // No index equals -1, so the first refresh of an active list always binds a field.
    selected = -1;
    highlightMap = map;
    if (active)
        pushHostParameter (rack, selectorHostParameter, -1.0);
    if (fieldCount >= 1)
    {
        PointerRecord pointer;
        readPointer (port, pointer);
        itemAt (0)->startDrag (pointer.x, pointer.y);
    }
}

CountedRef<LcdValueField> LcdSelectorList::itemAt (int32_t index)
{
    EventLock::Scoped hold (items.arrayLock());
    if (index < 0 || index >= items.slotsUnlocked().size())
        return CountedRef<LcdValueField>();
    return *items.atUnlocked (index);
}

void LcdSelectorList::refresh()
{
    if (active && fieldCount > 0)
    {
        const double unit = bipolarToUnit (readHostParameter (rack, selectorHostParameter));
        // Clamped before the conversion: a wild host value never becomes an out-of-range int.
        const double scaled = std::floor (fieldCount * unit);
        // The negated test also sends NaN to field 0. At the top end, 4 fields and a unit of 1.0
        // give 4, which is limited to index 3.
        const int32_t index = ! (scaled > 0.0) ? 0 : scaled >= fieldCount - 1 ? fieldCount - 1 : static_cast<int32_t> (scaled);
        if (index != selected)
        {
            // The old field lets go first, so that two fields are never bound to the value
            // parameter together.
            if (const CountedRef<LcdValueField> previous = itemAt (selected))
                previous->bind (-1, Push::no);
            const CountedRef<LcdValueField> field = itemAt (index);
            // Pushing the field's own position replaces the value the previous field left in the
            // shared parameter.
            field->bind (valueHostParameter, Push::yes);
            field->linkSecond (displayBank);
            selected = index;
        }
    }
    for (int32_t i = 0; i < fieldCount; ++i)
    {
        const CountedRef<LcdValueField> field = itemAt (i);
        if (! field)
            continue;
        field->refresh();
        field->draw (active && i == selected ? highlightMap : -1);
    }
}

void LcdSelectorList::click (int32_t column, int32_t row, bool pressed)
{
    if (! active)
        return;
    for (int32_t i = 0; i < fieldCount; ++i)
    {
        const CountedRef<LcdValueField> field = itemAt (i);
        if (! field || field->isHidden() || field->row() != row || column < field->column()
            || column > field->column() + field->width())
            continue;
        // Aims at the middle of the field's share, away from rounding at its edges: field 2 of 4
        // gives 0.625, and refresh gets floor(2.5) = 2.
        pushHostParameter (rack, selectorHostParameter, unitToBipolar ((i + 0.5) / fieldCount));
        if (pressed)
        {
            PointerRecord pointer {field->dragOriginX(), field->dragOriginY()};
            readPointer (port, pointer);
            field->startDrag (pointer.x, pointer.y);
        }
    }
}

void LcdSelectorList::release()
{
    if (! active)
        return;
    // Goes through all fields because build starts a drag on field 0 whatever field is selected
    // later.
    for (int32_t i = 0; i < fieldCount; ++i)
        if (const CountedRef<LcdValueField> field = itemAt (i))
            field->stopDrag();
}
