#include "program/modulation/RangedValue.h"

#include "convolution/kernels/TimeDomainKernels.h"
#include "platform/os/OsText.h"

#include <cmath>
#include <utility>

RangedValue::RangedValue (Text name, Text label, Text unit, double declaredLo, double declaredHi,
                          CountedRef<ModSourceTable> sourceTable)
    : valueName (std::move (name)), valueLabel (std::move (label)), valueUnit (std::move (unit)), givenText (""),
      storedValue (declaredLo), declaredLowest (declaredLo), declaredHighest (declaredHi), rangeLo (declaredLo),
      rangeHi (declaredLo), sourceTable (std::move (sourceTable))
{
    boundSource = this->sourceTable->find (Text (""));
}

double RangedValue::parseConstant (const Text& text)
{
    // A number that is not finite would poison every value computed from it.
    const double parsed = os::parseDouble (text.text());
    return std::isfinite (parsed) ? parsed : 0.0;
}

void RangedValue::setText (Text text, double newLo, double newHi)
{
    givenText = std::move (text);
    modulatedFlag = isModSourceName (*sourceTable, givenText);
    constantFlag = ! isModSourceNameOrEmpty (*sourceTable, givenText);
    if (constantFlag)
    {
        constantValue = parseConstant (givenText);
        boundSource.reset();
    }
    else
        boundSource = sourceTable->find (givenText);
    rangeLo = newLo;
    rangeHi = newHi;
    const double difference = newHi - newLo;
    rangeSpan = isZeroOrDenormal (difference) ? 0.0 : difference;
}

double RangedValue::value()
{
    const double x = constantFlag ? constantValue : boundSource->value();
    double v = (x + 1.0) * 0.5 * rangeSpan + rangeLo;
    // A range too wide for a double (its span overflows, or an end is not
    // finite) gives 0 * inf or inf - inf: no such result may reach an input.
    if (isZeroOrDenormal (v) || ! std::isfinite (v))
        v = 0.0;
    storedValue.store (v, std::memory_order_relaxed);
    return v;
}

CountedRef<RangedValue> makeModuleInput (const Text& moduleName, const char* suffix,
                                         CountedRef<ModSourceTable> sourceTable)
{
    const Text name = moduleName + suffix;
    return makeCounted<RangedValue> (name, name, Text ("-"), -1.0, 1.0, std::move (sourceTable));
}

CountedRef<RangedValue> makeControlInput (const Text& name, CountedRef<ModSourceTable> sourceTable)
{
    return makeCounted<RangedValue> (name, name, Text(), -1.0, 1.0, std::move (sourceTable));
}

Text RangedValue::text() const
{
    if (! constantFlag)
        return givenText;
    // Ten decimals in the C locale; the field width of 10 never pads, as
    // the shortest such text ("0.0000000000") has 12 characters.
    return Text().fixed (constantValue, 10);
}
