/*
 * Holds a field's value as a unit position, normally 0 to 1, and exchanges it with host parameters
 * as -1 to 1. The setters store a value and its position; refresh takes a new position from the
 * host or from a drag and recomputes the value only after a change; draw prints the result. A dual
 * field has a choice on the bound parameter and a number on the linked one, and shows whichever
 * changed last.
 */
#include "display/widgets/LcdValueField.h"

#include "foundation/LevelCurves.h"
#include "program/modulation/ProgramControl.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{

bool isZeroOrDenormal (double x) { return x == 0.0 || std::fpclassify (x) == FP_SUBNORMAL; }

// A value the page's comparison cannot mistake for v: v + 1, or NaN where
// adding 1 changes nothing.
double changeMarkerFor (double v)
{
    // At 1e16 adding 1 is lost in rounding, so NaN is returned, which compares unequal to
    // everything.
    const double marker = v + 1.0;
    return marker != v ? marker : std::nan ("");
}

} // namespace

// Maps 0 to -1, 0.5 to 0 and 0.75 to 0.5, with denormals turned into a plain zero on the way in
// and out.
double unitToBipolar (double x)
{
    const double unit = isZeroOrDenormal (x) ? 0.0 : x;
    const double bipolar = 2.0 * unit - 1.0;
    return isZeroOrDenormal (bipolar) ? 0.0 : bipolar;
}

LcdValueField::LcdValueField (CountedRef<LcdScreen> screenToUse, RackAccess& rackToUse, DisplayPort* portToUse)
    : unit (""), screen (std::move (screenToUse)), rack (rackToUse), port (portToUse)
{
}

// Resets the field to a single, non-numeric one, so the range or choices must be set afterwards.
// The binding and any choices already added stay. A negative width is raised to 0 because draw
// converts it to size_t, where it would become huge.
void LcdValueField::init (int16_t column, int16_t row, int16_t width, const Text& unitText, bool wholeNumbersOnly, int16_t decimalCount)
{
    fieldColumn = column;
    fieldRow = row;
    fieldWidth = std::max<int16_t> (width, 0);
    unit = unitText;
    wholeNumbers = wholeNumbersOnly;
    decimals = decimalCount;
    defaultMap = GlyphMap::smallNormal;
    numeric = false;
    dual = false;
    unitPosition = linkedUnitPosition = acknowledged = 0.0;
}

void LcdValueField::pushTo (int32_t parameter, double unitValue)
{
    const double bipolar = unitToBipolar (unitValue);
    pushHostParameter (rack, parameter, bipolar);
    // Both forms of the pushed number are kept, so that readPosition can recognise it when the
    // host returns it.
    if (parameter == boundHostParameter)
        boundEcho = Echo {bipolar, unitValue};
    if (parameter == linkedHostParameterIndex)
        linkedEcho = Echo {bipolar, unitValue};
}

double LcdValueField::readPosition (int32_t parameter, const Echo& echo, double position) const
{
    const double read = readHostParameter (rack, parameter);
    // While the host still reports the number last sent, the stored position is returned as it is.
    // Converting it to bipolar and back can alter the last bits, and refresh would take that for a
    // change.
    if (read == echo.bipolar && position == echo.unit)
        return position;
    return bipolarToUnit (read);
}

void LcdValueField::setRange (double minimum, double maximum, double value)
{
    rangeMaximum = maximum;
    numeric = true;
    rangeMinimum = minimum;
    currentValue = value;
    // In a range of 0 to 200 the value 50 lies at 0.25. A value outside the range gives a position
    // outside 0 to 1, which is not limited here.
    double position = (value - minimum) / (maximum - minimum);
    const bool hasPosition = maximum != minimum && std::isfinite (position);
    if (! hasPosition)
        position = 0.0; // the range cannot place the value: nothing reaches a host parameter
    if (dual)
    {
        // The number of a dual field belongs to the linked parameter; it is only stored here and
        // is pushed by linkSecond.
        linkedUnitPosition = position;
        return;
    }
    unitPosition = position;
    if (bound && hasPosition)
        pushTo (boundHostParameter, position);
}

void LcdValueField::addChoice (const Text& text)
{
    if (choices.count() == 0)
    {
        currentValue = unitPosition = 0.0;
        if (bound)
            pushTo (boundHostParameter, 0.0);
    }
    *choices.addNew() = text;
}

void LcdValueField::setChoice (int32_t index)
{
    const int32_t count = choices.count();
    if (numeric || count == 0)
        currentValue = 0.0;
    else
    {
        // An index outside the list falls back to the first choice, not to the nearest one.
        if (index < 0 || index >= count)
            index = 0;
        // The middle of the choice's share: index 2 of 4 gives 0.625, which choiceIndex turns back
        // into 2.
        currentValue = (index + 0.5) / count;
    }
    unitPosition = currentValue;
    if (bound)
        pushTo (boundHostParameter, currentValue);
}

void LcdValueField::setChoices (std::span<const Text> texts, int32_t initial)
{
    numeric = false;
    for (const Text& text : texts)
        addChoice (text);
    setChoice (initial);
}

void LcdValueField::configure (std::span<const Text> texts, double minimum, double maximum, DualShows shows, int32_t initial,
                               double value)
{
    // Set before the calls below, since setRange stores into the linked position only for a dual
    // field.
    dual = true;
    numeric = linkedLast = shows == DualShows::number;
    // The order decides what is shown: setRange and setChoices each overwrite numeric and
    // currentValue, so the half to be shown is set last.
    if (shows == DualShows::choice)
    {
        setRange (minimum, maximum, value);
        setChoices (texts, initial);
    }
    else
    {
        setChoices (texts, initial);
        setRange (minimum, maximum, value);
    }
}

int32_t LcdValueField::choiceIndex() const
{
    const int32_t count = choices.count();
    if (numeric || count == 0 || ! (currentValue > 0.0))
        return 0; // a NaN value selects the first choice
    // A value of 1.0 would give an index one past the end, hence the limit to the last choice.
    const double index = std::floor (count * currentValue);
    return index >= count - 1 ? count - 1 : static_cast<int32_t> (index);
}

Text LcdValueField::choiceText (int32_t index) const
{
    EventLock::Scoped hold (choices.arrayLock());
    if (index < 0 || index >= choices.slotsUnlocked().size())
        return Text ("");
    return *choices.atUnlocked (index);
}

void LcdValueField::bind (int32_t parameter, Push push)
{
    boundHostParameter = static_cast<int16_t> (parameter < 0 ? -1 : parameter);
    bound = parameter >= 0;
    if (bound && push == Push::yes)
        pushTo (boundHostParameter, unitPosition);
}

void LcdValueField::linkSecond (bool bankOne)
{
    linkedHostParameterIndex = linkedHostParameter;
    if (! dual)
    {
        switchControlBanks (rack, linkedHostParameter, linkedHostParameter, bankOne);
        return;
    }
    pushTo (linkedHostParameterIndex, linkedUnitPosition);
    // Takes over the bound parameter's position now. Otherwise the next refresh could see a
    // difference as a fresh change of the choice and stop showing the number.
    if (numeric && bound)
        unitPosition = readPosition (boundHostParameter, boundEcho, unitPosition);
}

void LcdValueField::startDrag (int32_t x, int32_t y)
{
    originX = x;
    originY = y;
    dragging = true;
}

void LcdValueField::refresh()
{
    if (! bound)
        return;
    changeSeen = false;
    if (dual)
    {
        const double linked = readPosition (linkedHostParameterIndex, linkedEcho, linkedUnitPosition);
        if (linked != linkedUnitPosition)
        {
            linkedLast = true;
            markChanged();
        }
        linkedUnitPosition = linked;
    }
    const double old = unitPosition;
    // A dual field follows the host even during a drag. A dragged single field does the opposite:
    // it pushes its position on each refresh, over whatever the host holds.
    if (! dragging || dual)
        unitPosition = readPosition (boundHostParameter, boundEcho, unitPosition);
    else
    {
        PointerRecord pointer;
        if (readPointer (port, pointer) && (pointer.x != originX || pointer.y != originY))
            unitPosition = dragValue (unitPosition, originX, originY, pointer.x, pointer.y);
        pushTo (boundHostParameter, unitPosition);
    }
    if (unitPosition != old)
    {
        // Tested after the linked half, so the choice wins when both changed in one pass.
        linkedLast = false;
        markChanged();
    }

    // Without a change the value stays exactly as set: recomputed from its
    // position it may differ in the last bit, which the page would take for
    // the user's change.
    if (! changeSeen)
        return;
    if (dual)
    {
        numeric = linkedLast;
        // The number is interpolated: a range of -12 to 12 at position 0.75 gives 6.
        currentValue = linkedLast ? rangeMinimum + (rangeMaximum - rangeMinimum) * linkedUnitPosition : unitPosition;
    }
    else if (numeric)
        currentValue = rangeMinimum + (rangeMaximum - rangeMinimum) * unitPosition;
    else
        currentValue = unitPosition;
    // The page sees the change even when the shown value stayed the same.
    acknowledged = changeMarkerFor (currentValue);
}

double LcdValueField::shownValue() const
{
    // Rounds up, so 2.1 is shown as 3; a field with a set number of decimals keeps its exact
    // value.
    return numeric && decimals < 0 && wholeNumbers ? std::ceil (currentValue) : currentValue;
}

Text LcdValueField::valueText() const
{
    if (! numeric)
        return choices.count() == 0 ? Text (" ") : choiceText (choiceIndex());
    const double number = shownValue();
    int32_t shownDecimals = decimals;
    if (decimals < 0)
        shownDecimals = wholeNumbers ? 0 : 5;
    // Minus zero compares equal as well, so -0.4 rounded up by shownValue appears without a sign.
    if (number == 0.0)
        return Text ("0 "); // "0" is the absent value, which is not drawn
    return Text().fixed (number, shownDecimals);
}

void LcdValueField::draw (int32_t map)
{
    if (hidden)
    {
        // Covers the value and its unit, so that hiding the field wipes what it printed before.
        const std::string blanks (static_cast<size_t> (fieldWidth) + unit.view().size(), ' ');
        screen->printAt (Text (blanks.c_str()), fieldColumn, fieldRow, defaultMap, 0, Wrap::no);
        return;
    }
    const Text text = valueText();
    // Compared before trimming: "0 " from valueText gets past this test and is printed as "0".
    if (text == "0")
        return;
    std::string shown (text.trim().view().substr (0, static_cast<size_t> (fieldWidth)));
    if (numeric && shown.size() > 1 && shown.back() == '.')
        shown.pop_back(); // a number cut at its point: "-192" rather than "-192."
    shown += unit.view();
    // The unit follows the value directly and the blanks come last, so a shorter text erases a
    // longer one: "12" with unit " ms" in a width of 5 is padded to 8 cells.
    shown.resize (static_cast<size_t> (fieldWidth) + unit.view().size(), ' ');
    screen->printAt (Text (shown.c_str()), fieldColumn, fieldRow, map < 0 ? defaultMap : map, 0, Wrap::no);
}
