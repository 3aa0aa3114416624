// RangedValue: the input of everything the modulation moves (module inputs,
// vector weights, gain pads, trims). Its text is a source name of the
// engine's ModSourceTable, the empty text (which binds "OFF") or a number;
// the bipolar figure x (the source's value or the constant) is mapped
// linearly from -1..1 onto lo..hi. No clamping: x outside -1..1 maps
// outside the range.
// Owner: a module, vector element, gain pad or the program engine.
// Threads: value() runs on the tick's thread and on readers (display,
// property interface); setText() runs on the loading or property thread,
// which the engine's owner serialises against the tick.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/Text.h"
#include "program/modulation/ModSource.h"

#include <atomic>

class RangedValue
{
public:
    // Stores the declared range; lo = hi = declaredLo and the text is empty
    // (bound to "OFF"), so value() gives declaredLo until the first setText.
    RangedValue (Text name, Text label, Text unit, double declaredLo, double declaredHi,
                 CountedRef<ModSourceTable> sourceTable);
    RangedValue (const RangedValue&) = delete;
    RangedValue& operator= (const RangedValue&) = delete;

    // [loader, property] A source name binds that source; anything else is
    // a constant: the leading number of the text in the C locale, 0 when it
    // has none or when the number is not finite ("nan", "inf", "1e999").
    void setText (Text text, double newLo, double newHi);

    // [any] (x + 1) / 2 * span + lo, stored as the last value; a zero,
    // denormal or non-finite result is +0. No lookup, no allocation.
    double value();

    Text text() const;                                   // the constant as "%10.10f", else the source text
    const Text& sourceText() const { return givenText; } // as last given, also for a constant
    double lastValue() const { return storedValue.load (std::memory_order_relaxed); } // [any]

    const Text& name() const { return valueName; }
    const Text& label() const { return valueLabel; }
    const Text& unit() const { return valueUnit; }
    double declaredLo() const { return declaredLowest; }
    double declaredHi() const { return declaredHighest; }
    double lo() const { return rangeLo; }
    double hi() const { return rangeHi; }
    double span() const { return rangeSpan; }
    double constant() const { return constantValue; }
    bool isConstant() const { return constantFlag; }
    bool isModulated() const { return modulatedFlag; }
    const CountedRef<ModSource>& source() const { return boundSource; } // empty while constant

private:
    static double parseConstant (const Text& text);

    Text valueName;                        // identifier ("Threshold Control", "LFO1 Rate")
    Text valueLabel;                       // shown to the user
    Text valueUnit;                        // "Hz", "t", "-" or empty
    Text givenText;                        // the text of the last setText; empty at first
    std::atomic<double> storedValue;       // result of the last value() call
    double constantValue = 0.0;            // the number of a constant text
    double declaredLowest;                 // full range reported to the property interface
    double declaredHighest;
    double rangeLo;                        // the range given with the last text
    double rangeHi;
    double rangeSpan = 0.0;                // hi - lo; 0 when zero or denormal
    bool constantFlag = false;             // the text is a number; then boundSource is empty
    bool modulatedFlag = false;            // the text names a source other than "OFF"
    CountedRef<ModSource> boundSource;     // the bound source; empty while constant
    CountedRef<ModSourceTable> sourceTable; // the engine's table for lookups
};

// A module's input named module name + suffix ("FUN3" + "_A"): unit "-",
// declared on -1..1.
CountedRef<RangedValue> makeModuleInput (const Text& moduleName, const char* suffix,
                                         CountedRef<ModSourceTable> sourceTable);
// A control input named and labelled name ("Pan Control"): no unit,
// declared on -1..1.
CountedRef<RangedValue> makeControlInput (const Text& name, CountedRef<ModSourceTable> sourceTable);
