/*
 * Turns two modulation inputs into one output through a formula picked by key, then rescales that
 * output into a shown value and a bar position. Loading goes through setUp or reset, which fill
 * the settings and derive the bar figures from them. After that evaluate writes the output source,
 * and displayValue and barPosition read it back without running the formula again. linkMixControls
 * needs parameters that are already set up, since it matches their pre-labels.
 */
#include "program/modulation/ProgramParameterModule.h"

#include "convolution/kernels/TimeDomainKernels.h"
#include "foundation/LevelCurves.h"

#include <algorithm>
#include <utility>

ProgramParameterModule::ProgramParameterModule (Text name, CountedRef<ModFunctionTables> tables,
                                                CountedRef<ModSourceTable> sourceTable, CountedRef<ModSource> outputSource)
    : moduleName (std::move (name)), output (std::move (outputSource)), functionTables (std::move (tables))
{
    valueA = makeModuleInput (moduleName, "_A", sourceTable);
    valueB = makeModuleInput (moduleName, "_B", sourceTable);
    // Selects an entry at once, so evaluate can dereference function without a check.
    setFunction (Text (""));
}

void ProgramParameterModule::setUp (const PrmSettings& newSettings)
{
    settings = newSettings;
    visible = settings.visible;
    valueA->setText (settings.inputA, -1.0, 1.0);
    valueB->setText (settings.inputB, -1.0, 1.0);
    setFunction (settings.functionKey);
    displayed = ! settings.label.isEmpty();
    updateBar();
    enabled = true;
}

void ProgramParameterModule::reset (bool relabel)
{
    valueA->setText (Text (""), -1.0, 1.0);
    valueB->setText (Text (""), -1.0, 1.0);
    setFunction (Text (""));
    settings = PrmSettings();
    enabled = displayed = visible = barReversed = false;
    updateBar();
    if (relabel)
        enabled = displayed = true;
}

void ProgramParameterModule::setVisible (bool show)
{
    if (show && ! enabled)
        reset (true);
    if (! enabled)
        return;
    // Covers a parameter just reset above as well as one loaded with an empty or "0" label.
    if (show && (settings.label.isEmpty() || settings.label == "0"))
        settings.label = "NULL";
    displayed = visible = show;
}

void ProgramParameterModule::setFunction (const Text& key)
{
    // Every load resets all modules to the empty key; the table never
    // changes, so the same key finds the same entry without another scan.
    if (function && key == lookedUpKey)
        return;
    // An unmatched key still yields an entry, whose own key then differs from the one given. Both
    // are kept, and the repeat test above uses the given one.
    function = functionTables->find (ModFunctionRow::formulas, key);
    selectedKey = function->key();
    lookedUpKey = key;
}

void ProgramParameterModule::evaluate()
{
    if (! enabled)
        return;
    const double result = evaluateModFunction (*function, valueA->value(), valueB->value(), nullptr);
    output->setValue (flushedToZero (result));
}

double ProgramParameterModule::displayValue() const
{
    if (! enabled || ! displayed)
        return 0.0;
    // Output 0.5 on a range of 0 to 100 gives u = 0.75 and shows 75.
    const double u = bipolarToUnit (output->value());
    return settings.minValue + (settings.maxValue - settings.minValue) * u;
}

void ProgramParameterModule::updateBar()
{
    barLow = settings.barMin;
    barReversed = false;
    if (settings.barMin > settings.barMax)
    {
        barLow = settings.barMax;
        barReversed = true;
    }
    // 1 / a denormal span is infinite, and 0 * inf would put a NaN on the bar.
    const double range = settings.barMax - settings.barMin;
    // The sign is kept: limits 10 and 0 give -0.1, so a value of 2 lands at (2 - 10) * -0.1 = 0.8.
    barScale = isZeroOrDenormal (range) ? 1.0 : 1.0 / range;
}

double ProgramParameterModule::barPosition() const
{
    // Stays at this end while the value is below the smaller limit.
    double position = barReversed ? 1.0 : 0.0;
    const double v = displayValue();
    if (v >= barLow)
        position = std::min ((v - settings.barMin) * barScale, 1.0);
    return position;
}

void linkMixControls (std::span<const CountedRef<ProgramControl>> controls,
                      std::span<const CountedRef<ProgramParameterModule>> parameters)
{
    // Includes controls past the eighth, so no index from an earlier link survives.
    for (const auto& control : controls)
        if (! control.isEmpty())
            control->setPrmIndex (-1);
    const size_t mixControls = std::min<size_t> (controls.size(), 8);
    for (size_t n = 1; n <= mixControls; ++n)
    {
        const Text decimal (static_cast<int32_t> (n));
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const CountedRef<ProgramParameterModule>& parameter = parameters[i];
            if (! parameter.isEmpty() && parameter->isShown() && parameter->preLabel() == decimal)
            {
                if (! controls[n - 1].isEmpty())
                    controls[n - 1]->setPrmIndex (static_cast<int16_t> (i));
                // The first match ends the search even when its control is empty; of two
                // parameters labelled "3", the lower index wins.
                break;
            }
        }
    }
}
