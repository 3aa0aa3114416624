// ProgramParameterModule: a program parameter. It computes a value from two inputs by
// one of the two-input formulas, like a function module, and carries what
// the display needs to show it: labels, units, a value range and a bar.
// Not ticked: the processing core evaluates it when asked (a settle, which
// the next program tick may make); evaluating allocates nothing.
// Also linkMixControls, which gives the mix controls their parameters.
// Owner: the program engine. Threads: the processing core's threads and the
// display, under the core's locking; the tick reads its output source.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/Text.h"
#include "program/modulation/ModEvaluators.h"
#include "program/modulation/ModFunctionTables.h"
#include "program/modulation/ModSource.h"
#include "program/modulation/ProgramControl.h"
#include "program/modulation/RangedValue.h"

#include <span>

// A parameter's entry of the program's "DISPLAY" section.
struct PrmSettings
{
    bool visible = true;       // "VISIBLE": anything but 0 shows it
    Text inputA;               // "A"
    Text inputB;               // "B"
    Text functionKey;          // "FUN"
    Text label;                // "LABEL"; an empty label shows no value
    Text preLabel;             // "PRELABEL"; also links a mix control ("1" .. "8")
    Text unit;                 // "UNIT"
    Text preUnit;              // "PREUNIT"
    Text postUnit;             // "POSTUNIT"
    double minValue = 0.0;     // "MINVALUE": the shown range
    double maxValue = 0.0;     // "MAXVALUE"
    double barMin = 0.0;       // "BARMINVALUE" (the reader defaults it to minValue)
    double barMax = 0.0;       // "BARMAXVALUE" (the reader defaults it to maxValue)
    bool coreSet = false;      // read from the core set's tag, written back there
};

class ProgramParameterModule
{
public:
    ProgramParameterModule (Text name, CountedRef<ModFunctionTables> functionTables, CountedRef<ModSourceTable> sourceTable,
                            CountedRef<ModSource> output);
    ProgramParameterModule (const ProgramParameterModule&) = delete;
    ProgramParameterModule& operator= (const ProgramParameterModule&) = delete;

    void setUp (const PrmSettings& settings);   // enables the parameter
    // Empties everything and disables it; relabel enables and displays it.
    void reset (bool relabel);
    void setVisible (bool show);                // a disabled parameter shown is made anew, labelled "NULL"
    void setFunction (const Text& key);         // entry 0 when no key equals
    void evaluate();                            // output = formula (A, B) while enabled
    // The texts and ranges, changed in place (the property interface); the
    // bar follows new bar limits at the next set-up.
    PrmSettings& settingsForEdit() { return settings; }

    double displayValue() const;                // min + (max - min) * (output + 1) / 2, 0 unless shown
    double barPosition() const;                 // 0..1 over the bar range (may run past it)
    bool isShown() const { return enabled && displayed && visible; }

    Text label() const { return settings.label; }
    Text preLabel() const { return settings.preLabel; }
    Text unit() const { return settings.unit; }
    Text preUnit() const { return settings.preUnit; }
    Text postUnit() const { return settings.postUnit; }
    Text functionKey() const { return selectedKey; }
    const CountedRef<RangedValue>& inputA() const { return valueA; }
    const CountedRef<RangedValue>& inputB() const { return valueB; }
    double minValue() const { return settings.minValue; }
    double maxValue() const { return settings.maxValue; }
    double barMin() const { return settings.barMin; }
    double barMax() const { return settings.barMax; }
    bool isEnabled() const { return enabled; }
    bool isDisplayed() const { return displayed; }
    bool isVisible() const { return visible; }
    bool isCoreSet() const { return settings.coreSet; }
    const Text& name() const { return moduleName; }

private:
    void updateBar();

    Text moduleName;                    // "PRM1" .. "PRM16"
    Text selectedKey;                   // key of the selected formula, as the table spells it
    Text lookedUpKey;                   // the key that selected it, as given
    PrmSettings settings;               // texts, ranges and the core-set flag
    double barLow = 0.0;                // the smaller of bar min and bar max
    double barScale = 1.0;              // 1 / (bar max - bar min); 1 when they are equal or a denormal apart
    bool enabled = false;               // defined for this program
    bool displayed = false;             // shows a value: labelled, or made visible
    bool visible = false;               // the user wants it shown
    bool barReversed = false;           // bar min > bar max
    CountedRef<ModSource> output;       // "PRM" + n
    CountedRef<RangedValue> valueA;     // "PRMn_A", -1..1
    CountedRef<RangedValue> valueB;     // "PRMn_B", -1..1
    CountedRef<ModFunctionTables> functionTables;
    CountedRef<ModFunctionEntry> function; // the selected entry of row 1
};

// Every control's parameter index becomes -1; then each mix control n = 1..8
// (controls 0..7) takes the first shown parameter whose pre-label is the
// decimal text of n.
void linkMixControls (std::span<const CountedRef<ProgramControl>> controls,
                      std::span<const CountedRef<ProgramParameterModule>> parameters);
