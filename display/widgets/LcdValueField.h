// LcdValueField: one value of an edit page (an LFO's rate, a module's
// source, a bank number): a number within a range or one entry of a list of
// choices, followed by a unit text. Bound to a host parameter, it follows the
// parameter's value and pushes its own changes to it; a dual field has both
// a range and choices and shows whichever of its two parameters changed last.
// The pages detect changes through the acknowledged value: when the value
// differs from it (a NaN differs from everything), the page acts and sets it
// equal to the value. Only a change of a parameter or the pointer counts:
// the field's own push read back, or a drag whose pointer has not moved,
// leaves the value exactly as the page set it (a value recomputed from its
// position may differ in the last bit).
// Owner: the selector list. Threads: the control thread, under the display
// lock; the choice list takes its own lock for each access.
#pragma once

#include "display/DisplayPort.h"
#include "display/RackAccess.h"
#include "display/lcd/LcdScreen.h"
#include "foundation/CountedRef.h"
#include "foundation/LockedArray.h"
#include "foundation/Text.h"

#include <cstdint>
#include <limits>
#include <span>

// 2x - 1: a unit value (0 to 1) as a bipolar modulation value (-1 to 1); a
// zero or denormal x counts as 0, and a zero or denormal result is +0.
double unitToBipolar (double x);

enum class Push
{
    no,
    yes
};

enum class DualShows
{
    number,
    choice
};

class LcdValueField
{
public:
    static constexpr int32_t linkedHostParameter = 2;

    // Attached to the display's screen, rack and port (port may be null:
    // then the field cannot follow the pointer). Unbound, no choices.
    LcdValueField (CountedRef<LcdScreen> screen, RackAccess& rack, DisplayPort* port);
    LcdValueField (const LcdValueField&) = delete;
    LcdValueField& operator= (const LcdValueField&) = delete;

    // Places the field; default map 0; choice mode, not dual; position,
    // linked position and acknowledged value 0. The value, range, choices and
    // binding stay. Negative decimals: automatic (a whole-number field shows
    // the value rounded up, any other five decimals).
    void init (int16_t column, int16_t row, int16_t width, const Text& unit, bool wholeNumbers, int16_t decimals);

    // ---- Content ----
    // Numeric mode over minimum..maximum at value. With a range of zero width
    // (or a value that gives no position) the position is 0 and nothing is pushed.
    void setRange (double minimum, double maximum, double value);
    void addChoice (const Text& text);
    // Choice i (an index outside the choices selects choice 0).
    void setChoice (int32_t index);
    void setChoices (std::span<const Text> texts, int32_t initial);
    // A dual field: range and choices; the mode it ends in is the one shown.
    void configure (std::span<const Text> texts, double minimum, double maximum, DualShows shows, int32_t initial, double value);

    int32_t choiceIndex() const; // 0 in numeric mode or without choices
    Text choiceText (int32_t index) const; // "" outside the choices
    int32_t choiceCount() const { return choices.count(); }

    // ---- Binding ----
    // Follows and drives host parameter p (a negative p unbinds); with push
    // the position is written to p at once.
    void bind (int32_t parameter, Push push);
    // Links host parameter 2: a single field switches program control 2 of
    // every live engine to its second bank (bankOne) or first; a dual field
    // pushes its linked position and re-reads its bound parameter.
    void linkSecond (bool bankOne);
    // Follows the bound parameters, or the pointer while dragging a single
    // field, and recomputes the value. Nothing unless bound.
    void refresh();
    // Prints the value and unit; a negative map means the default map. A
    // hidden field prints blanks over its cells instead.
    void draw (int32_t map);
    // A hidden field keeps its value and binding but shows nothing and takes
    // no clicks: the page has nothing the value would act on.
    void setHidden (bool hide) { hidden = hide; }
    bool isHidden() const { return hidden; }

    // ---- Dragging (the selector list) ----
    void startDrag (int32_t originX, int32_t originY);
    void stopDrag() { dragging = false; }

    double value() const { return currentValue; }
    // The number the field shows: a whole-number field with automatic
    // decimals shows its value rounded up; any other field its value.
    double shownValue() const;
    double acknowledgedValue() const { return acknowledged; }
    void acknowledge() { acknowledged = currentValue; }
    void setAcknowledgedValue (double v) { acknowledged = v; }
    double position() const { return unitPosition; }
    double linkedPosition() const { return linkedUnitPosition; }
    double minimum() const { return rangeMinimum; }
    double maximum() const { return rangeMaximum; }
    bool isNumeric() const { return numeric; }
    bool isDual() const { return dual; }
    bool isBound() const { return bound; }
    bool isDragging() const { return dragging; }
    bool linkedChangedLast() const { return linkedLast; }
    int16_t boundParameter() const { return boundHostParameter; }
    int16_t column() const { return fieldColumn; }
    int16_t row() const { return fieldRow; }
    int16_t width() const { return fieldWidth; }
    int32_t dragOriginX() const { return originX; }
    int32_t dragOriginY() const { return originY; }

private:
    // What the field pushed to a parameter last, and the position it pushed.
    struct Echo
    {
        double bipolar = std::numeric_limits<double>::quiet_NaN();
        double unit = std::numeric_limits<double>::quiet_NaN();
    };

    void pushTo (int32_t parameter, double unitValue);
    // The position a read of the parameter gives. A read that returns what
    // the field pushed while its position is still the pushed one keeps the
    // position: the way through the bipolar range and back may differ in
    // the last bit, and the page would take that for a user's change.
    double readPosition (int32_t parameter, const Echo& echo, double position) const;
    void markChanged() { changeSeen = true; }
    Text valueText() const;

    Text unit;                        // printed right behind the value
    int32_t originX = 0;              // pointer at the start of a drag, moved along by each step
    int32_t originY = 0;
    int16_t fieldColumn = 0;
    int16_t fieldRow = 0;
    int16_t fieldWidth = 0;           // characters given to the value
    int16_t defaultMap = 0;
    int16_t decimals = -1;            // negative: automatic
    int16_t boundHostParameter = -1;  // -1 none
    int16_t linkedHostParameterIndex = linkedHostParameter;
    double rangeMinimum = 0.0;
    double rangeMaximum = 0.0;
    double currentValue = 0.0;        // the number in numeric mode, the choice position (0 to 1) in choice mode
    double unitPosition = 0.0;        // the bound parameter in unit range
    double linkedUnitPosition = 0.0;  // the linked parameter in unit range
    double acknowledged = 0.0;        // the value the page acted on last
    Echo boundEcho;                   // the last push to the bound parameter
    Echo linkedEcho;                  // the last push to the linked parameter
    bool dragging = false;
    bool numeric = false;             // false: choice mode
    bool dual = false;
    bool bound = false;
    bool linkedLast = false;          // in a dual field, the linked parameter changed after the bound one
    bool wholeNumbers = false;        // automatic decimals round up to a whole number
    bool changeSeen = false;          // refresh found a parameter change
    bool hidden = false;              // drawn as blanks, skipped by clicks
    mutable LockedArray<Text> choices; // in order; each access takes its lock
    CountedRef<LcdScreen> screen;
    RackAccess& rack;
    DisplayPort* port;                // answers the pointer position; may be null
};
