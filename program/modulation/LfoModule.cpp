#include "program/modulation/LfoModule.h"

#include "convolution/kernels/TimeDomainKernels.h"

#include <cmath>
#include <utility>

namespace
{
// The rate output's scale: this decimal, not exactly 1/24 (24 Hz gives
// 0.999999999968).
constexpr double rateOutputScale = 0.041666666666;
} // namespace

LfoModule::LfoModule (Text name, CountedRef<ModFunctionTables> tables, CountedRef<ModSourceTable> sourceTable,
                      CountedRef<ModSource> lfoSource, CountedRef<ModSource> rateSource)
    : moduleName (std::move (name)), functionTables (std::move (tables)), lfoOutput (std::move (lfoSource)),
      rateOutput (std::move (rateSource))
{
    const Text rateName = moduleName + " Rate";
    rateValue = makeCounted<RangedValue> (rateName, rateName, Text ("Hz"), 0.0, 24.0, sourceTable);
    phaseValue = makeControlInput (moduleName + " Phase", sourceTable);
    shape = functionTables->find (ModFunctionRow::lfoShapes, Text (""));
}

void LfoModule::setUp (LfoSettings newSettings)
{
    settings = std::move (newSettings);
    apply();
}

void LfoModule::setMinRate (double hz)
{
    settings.minRate = hz;
    if (settings.minRate > settings.maxRate)
        settings.maxRate = settings.minRate;
}

void LfoModule::setMaxRate (double hz)
{
    settings.maxRate = hz;
    if (settings.maxRate < settings.minRate)
        settings.minRate = settings.maxRate;
}

void LfoModule::apply()
{
    rateValue->setText (settings.rateSource, settings.minRate, settings.maxRate);
    quantizeOn = settings.quantize > 0.0;
    // A factor that is no finite number would leave the phase NaN for good.
    const double phaseFactor = std::isfinite (settings.phaseFactor) ? settings.phaseFactor : 0.0;
    phaseScale = lastPhaseModulation = accumulatedPhase = phaseFactor / 180.0;
    phaseValue->setText (settings.phaseSource, 0.0, 1.0);
    shape = functionTables->find (ModFunctionRow::lfoShapes, settings.shapeKey);
}

double LfoModule::quantizedRate (double rate, double tempoBpm) const
{
    // Beats per second times the factor: the grid of rates. A tempo of 0
    // (a settle tick) or one that is no number gives no grid; dividing by
    // it would turn the phase into NaN for good.
    const double grid = tempoBpm * settings.quantize / 60.0;
    if (! (grid > 0.0) || ! std::isfinite (grid))
        return rate;
    return std::floor (grid * rate) / grid;
}

double LfoModule::step (double dtSeconds, double tempoBpm)
{
    double rate = rateValue->value();
    if (quantizeOn)
        rate = quantizedRate (rate, tempoBpm);
    rate = flushedToZero (rate);

    if (phaseValue->isModulated())
    {
        const double modulation = phaseValue->value() * phaseScale;
        accumulatedPhase = accumulatedPhase - lastPhaseModulation + modulation;
        lastPhaseModulation = modulation;
    }
    const double g = flushedToZero (rate * dtSeconds * 2.0 + accumulatedPhase);
    accumulatedPhase = g;

    // The shape still sees the previous tick's folded phase and output.
    const double result = evaluateModFunction (*shape, g, 0.0, &shapeState);
    shapeState.previousPhase = wrapBipolar (g);
    shapeState.previousOutput = result;

    lfoOutput->setValue (flushedToZero (result));
    rateOutput->setValue (flushedToZero (flushedToZero (rate * rateOutputScale) * 2.0 - 1.0));
    return shapeState.previousPhase;
}
