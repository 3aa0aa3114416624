/*
 * Computes a compressor or expander gain from three modulated inputs and publishes it as a bipolar
 * source value. setUp turns settings into working values and also records them as edits; the edit
 * setters change those copies alone, and restart puts them into effect by going through setUp
 * again. On each tick update measures the excess over the threshold in dB, and gainDb shapes it.
 */
#include "program/modulation/DynamicsModule.h"

#include "convolution/kernels/TimeDomainKernels.h"
#include "foundation/LevelCurves.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{

// A bipolar value as a level in dB: (v + 1) / 2 taken as an amplitude.
double bipolarDb (double v) { return ampToDb (bipolarToUnit (v)); }

} // namespace

DynamicsModule::DynamicsModule (Text name, CountedRef<ModSourceTable> sourceTable, CountedRef<ModSource> outputSource)
    : moduleName (std::move (name)),
      threshold (makeControlInput (Text ("Threshold Control"), sourceTable)),
      input (makeControlInput (Text ("Input Control"), sourceTable)),
      ratio (makeControlInput (Text ("Ratio Control"), sourceTable)),
      output (std::move (outputSource))
{
}

void DynamicsModule::setUp (const DnmSettings& settings)
{
    threshold->setText (settings.thresholdText, -1.0, 1.0);
    input->setText (settings.inputText, -1.0, 1.0);
    ratio->setText (settings.ratioText, -1.0, 1.0);
    compressor = settings.compressor;
    rangeLimitDb = settings.rangeLimitDb;
    // A NaN offset would pass the gain clamp and reach the source.
    offsetDb = std::isnan (settings.offsetDb) ? 0.0 : settings.offsetDb;
    curveOn = settings.curveOn;
    // Without a positive limit the scale is 0, which holds a curved slope at 1 in gainDb and
    // leaves the offset as the whole gain.
    rangeScale = rangeLimitDb > 0.0 ? 1.0 / rangeLimitDb : 0.0;
    order = std::min (settings.curveOrder, maxCurveOrder);
    if (input->isModulated())
        active = true;
    gainFactor = 0.0;

    thresholdEdit = settings.thresholdText;
    inputEdit = settings.inputText;
    ratioEdit = settings.ratioText;
    rangeEdit = settings.rangeLimitDb;
    offsetEdit = settings.offsetDb;
    expanderEdit = compressor ? 0 : 1;
    // Stored one higher than the order, so that -1 can mean no curve; setUpWithEdits takes the 1
    // off again.
    curveEdit = curveOn ? static_cast<int16_t> (order + 1) : int16_t (-1);
}

void DynamicsModule::setUpWithEdits (bool expander, Text thresholdText, Text inputText, Text ratioText,
                                int16_t curve, double range, double offset)
{
    DnmSettings settings;
    settings.thresholdText = std::move (thresholdText);
    settings.inputText = std::move (inputText);
    settings.ratioText = std::move (ratioText);
    settings.compressor = ! expander;
    settings.curveOn = curve != -1;
    settings.curveOrder = static_cast<int16_t> (curve - 1);
    settings.rangeLimitDb = range;
    settings.offsetDb = offset;
    setUp (settings);
}

void DynamicsModule::reset()
{
    // The edit fields are left as they are, so a restart after a reset brings the last edits back.
    active = false;
    gainFactor = 0.0;
    compressor = true;
    curveOn = false;
    order = -1;
    threshold->setText (Text (""), -1.0, 1.0);
    input->setText (Text (""), -1.0, 1.0);
    ratio->setText (Text (""), -1.0, 1.0);
    rangeLimitDb = 0.0;
    rangeScale = 0.0;
    offsetDb = 0.0;
}

void DynamicsModule::restart()
{
    setUpWithEdits (expanderEdit != 0, thresholdEdit, inputEdit, ratioEdit, curveEdit, rangeEdit, offsetEdit);
}

void DynamicsModule::setSourceText (int32_t which, Text text)
{
    if (which == 0)
        thresholdEdit = std::move (text);
    else if (which == 1)
        inputEdit = std::move (text);
    else if (which == 2)
        ratioEdit = std::move (text);
}

Text DynamicsModule::sourceText (int32_t which) const
{
    if (which == 0)
        return threshold->sourceText();
    if (which == 1)
        return input->sourceText();
    if (which == 2)
        return ratio->sourceText();
    return Text ("");
}

double DynamicsModule::gainDb (double excessDb)
{
    const double excess = std::min (excessDb, rangeLimitDb);
    double slope = ratio->value();
    if (curveOn)
    {
        // The ratio eases in over the range: 1 at the threshold, the set
        // ratio at the range limit.
        const double g = flushedToZero (1.0 - excess * rangeScale);
        // With range 20, excess 10 and order 2, g is 0.5 and h is 0.25, so a ratio of 0.5 becomes
        // the slope 0.625 and the gain -3.75 dB before the offset.
        const double h = order < 2 ? g : flushedToZero (std::pow (g, order));
        slope = flushedToZero (slope + (1.0 - slope) * h);
    }
    // A ratio of 0.5 and an excess of 10 dB give -5 dB for a compressor, +10 dB for an expander.
    if (! compressor)
        slope = 1.0 / slope;
    const double db = flushedToZero ((slope - 1.0) * excess + offsetDb);
    // An expander ratio of 0 has an infinite slope.
    return std::clamp (db, -gainLimitDb, gainLimitDb);
}

void DynamicsModule::update()
{
    if (active)
    {
        const double excess = bipolarDb (input->value()) - bipolarDb (threshold->value());
        // At or below the threshold the factor is exactly 1: the offset is not applied there.
        gainFactor = excess <= 0.0 ? 1.0 : std::pow (10.0, gainDb (excess) / 20.0);
    }
    // Runs while inactive too; the factor 0 left by setUp or reset then goes out as -1.
    if (output)
        output->setValue (flushedToZero (flushedToZero (gainFactor) * 2.0 - 1.0));
}
