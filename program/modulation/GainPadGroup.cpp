#include "program/modulation/GainPadGroup.h"

#include "convolution/kernels/TimeDomainKernels.h"

#include <cmath>
#include <memory>
#include <utility>

GainPadGroup::GainPadGroup (CountedRef<ModSourceTable> sourceTable) : sources (std::move (sourceTable))
{
}

void GainPadGroup::addPad (double gain, Text sourceText)
{
    auto pad = std::make_unique<GainPad>();
    // A gain that is no number would make both output gains NaN for good.
    pad->gain = std::isfinite (gain) ? gain : 1.0;
    pad->sourceText = sourceText;
    pad->control = makeControlInput (Text ("Gainpad Control"), sources);
    pad->control->setText (std::move (sourceText), 0.0, 1.0);
    pads.append (pad.get());
    pad.release(); // owned by the list now
}

double GainPadGroup::productGain()
{
    double product = 1.0;
    for (int32_t i = 0; i < pads.count(); ++i)
    {
        // Pads leave the list only with the group, so the pointers read
        // under the lock stay valid after it.
        GainPad* pad = pads.at (i);
        if (pad == nullptr)
            break;
        const double v = pad->control->value();
        double factor = 1.0 - (1.0 - pad->gain) * v;
        if (isZeroOrDenormal (factor))
            factor = 0.0;
        product *= factor;
        if (isZeroOrDenormal (product))
            product = 0.0;
    }
    leftOutput = product * leftFactor;
    rightOutput = product * rightFactor;
    return rightOutput;
}

double GainPadGroup::padGain (int32_t i)
{
    const GainPad* pad = pads.at (i);
    return pad != nullptr ? pad->gain : 1.0;
}

Text GainPadGroup::padSourceText (int32_t i)
{
    const GainPad* pad = pads.at (i);
    return pad != nullptr ? pad->sourceText : Text();
}
