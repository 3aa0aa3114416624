// LcdSelectorList: the value fields of the current edit page. Host
// parameter 0 chooses the selected field, which is bound to host parameter 1
// (and a dual field linked to host parameter 2); a click on a field selects
// it and lets the user drag its value. Building a list switches the first
// eight program controls of every live engine to their second bank, so the
// display's pushes land there and the program's own values stay; an empty
// list switches them back.
// Owner: the display server, which builds it once; pages rebuild its fields
// on entry. Threads: the control thread, under the display lock; the field
// list takes its own lock for each access.
#pragma once

#include "display/DisplayPort.h"
#include "display/RackAccess.h"
#include "display/lcd/LcdScreen.h"
#include "display/widgets/LcdValueField.h"
#include "foundation/CountedRef.h"
#include "foundation/LockedArray.h"

#include <cstdint>

enum class ControlBank
{
    first,  // the program's own values
    second  // the display's scratch values
};

enum class Selection
{
    inactive, // fields are drawn but neither follow host parameter 0 nor answer clicks
    active
};

class LcdSelectorList
{
public:
    static constexpr int32_t selectorHostParameter = 0;
    static constexpr int32_t valueHostParameter = 1;
    static constexpr int32_t bankSwitchedControls = 8; // program controls 0 to 7

    LcdSelectorList (CountedRef<LcdScreen> screen, RackAccess& rack, DisplayPort* port); // no fields, inactive
    LcdSelectorList (const LcdSelectorList&) = delete;
    LcdSelectorList& operator= (const LcdSelectorList&) = delete;

    // Replaces the fields with n new ones (a negative n counts as 0), switches
    // the controls' banks, and, when active, selects nothing and pushes -1 to
    // host parameter 0. Field 0 starts a drag from the current pointer until
    // the next release. Pages build (n, second, active, 1) for n fields and
    // (0, first, inactive, -1) to give the controls back to the program.
    void build (int32_t count, ControlBank bank, Selection selection, int16_t highlightMap);
    CountedRef<LcdValueField> itemAt (int32_t index); // empty outside the fields
    int32_t count() const { return fieldCount; }

    // Follows host parameter 0 (binding the selected field), then refreshes
    // and draws every field, the selected one in the highlight map.
    void refresh();
    // A click on a field's row, from its column to the cell after its last
    // one, selects it through host parameter 0 (a hidden field takes no
    // clicks); pressed starts a drag.
    void click (int32_t column, int32_t row, bool pressed);
    // Every field of an active list stops dragging (the pointer was let go).
    void release();

    int32_t selectedIndex() const { return selected; }
    bool isActive() const { return active; }

private:
    int32_t fieldCount = 0;                       // fields made by the last build
    int32_t selected = -1;                        // -1 none
    int16_t highlightMap = -1;                    // map of the selected field; -1 its default map
    bool displayBank = false;                     // the bank flag of the last build
    bool active = false;
    CountedRef<LcdScreen> screen;
    RackAccess& rack;
    DisplayPort* port;                            // answers the pointer position; may be null
    LockedArray<CountedRef<LcdValueField>> items; // in creation order
};
