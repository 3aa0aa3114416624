// LfoModule: a low-frequency oscillator of the modulation system. Once per
// modulation tick it advances its phase by its rate, evaluates its shape
// (row 0 of the engine's function tables) at the phase folded into -1..1,
// and writes the result into its source "LFO" + n and the rate into
// "RATELFO" + n. The phase counts half periods: 2 is one full period.
// Owner: the program engine. Threads: step() on the audio thread; setUp,
// the setters and apply() on the loading or property thread, which the
// engine's owner serialises against the tick.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/Text.h"
#include "program/modulation/ModEvaluators.h"
#include "program/modulation/ModFunctionTables.h"
#include "program/modulation/ModSource.h"
#include "program/modulation/RangedValue.h"

// The program's settings of one LFO ("MINRATE", "MAXRATE", "RATEQUANTIZE",
// "SOURCE", "SHAPE", "PHASEFACTOR", "PHASESOURCE"); a missing section is
// all zeros and empty texts.
struct LfoSettings
{
    double minRate = 0.0;        // Hz
    double maxRate = 0.0;        // Hz
    double quantize = 0.0;       // tempo quantisation factor; on when above 0
    Text rateSource;             // text of the rate input
    Text shapeKey;               // key in row 0
    double phaseFactor = 0.0;    // phase offset and phase-modulation depth, degrees (not finite: 0)
    Text phaseSource;            // text of the phase input
};

class LfoModule
{
public:
    LfoModule (Text name, CountedRef<ModFunctionTables> functionTables, CountedRef<ModSourceTable> sourceTable,
               CountedRef<ModSource> lfoOutput, CountedRef<ModSource> rateOutput);
    LfoModule (const LfoModule&) = delete;
    LfoModule& operator= (const LfoModule&) = delete;

    void setUp (LfoSettings newSettings); // [loader] stores and applies
    // [property] One setting at a time, then apply(). A min rate above the
    // max rate raises the max to it; a max below the min lowers the min.
    void setMinRate (double hz);
    void setMaxRate (double hz);
    void setQuantize (double factor) { settings.quantize = factor; }
    void setPhaseFactor (double degrees) { settings.phaseFactor = degrees; }
    void setShapeKey (Text key) { settings.shapeKey = std::move (key); }
    void setRateSource (Text text) { settings.rateSource = std::move (text); }
    void setPhaseSource (Text text) { settings.phaseSource = std::move (text); }
    // [loader, property] Puts the settings into effect and restarts the
    // oscillator at the phase offset.
    void apply();

    // [audio] One tick of dtSeconds at the host tempo; returns the folded
    // phase handed to the next tick's shape. No allocation.
    double step (double dtSeconds, double tempoBpm);

    const CountedRef<RangedValue>& rateInput() const { return rateValue; }
    const CountedRef<RangedValue>& phaseInput() const { return phaseValue; }
    const Text& rateSource() const { return settings.rateSource; }
    const Text& shapeName() const { return settings.shapeKey; }
    const Text& phaseSource() const { return settings.phaseSource; }
    double minRate() const { return settings.minRate; }
    double maxRate() const { return settings.maxRate; }
    double phaseFactor() const { return settings.phaseFactor; }
    double quantize() const { return settings.quantize; }       // as stored, for the writer
    bool isQuantizeOn() const { return quantizeOn; }
    double phase() const { return accumulatedPhase; }           // half periods, never folded
    double output() const { return shapeState.previousOutput; } // the shape's last clamped result
    const Text& name() const { return moduleName; }

private:
    double quantizedRate (double rate, double tempoBpm) const;

    LfoSettings settings;
    double phaseScale = 0.0;              // phase factor / 180
    double lastPhaseModulation = 0.0;     // the phase input's share added at the previous tick
    double accumulatedPhase = 0.0;        // half periods; never folded
    bool quantizeOn = false;              // quantize > 0
    Text moduleName;                      // "LFO1" .. "LFO4"
    ShapeState shapeState;                // previous folded phase and output, for the random shapes
    CountedRef<RangedValue> rateValue;    // Hz, range min rate .. max rate
    CountedRef<RangedValue> phaseValue;   // range 0..1
    CountedRef<ModFunctionTables> functionTables;
    CountedRef<ModFunctionEntry> shape;      // the selected entry of row 0
    CountedRef<ModSource> lfoOutput;      // "LFO" + n
    CountedRef<ModSource> rateOutput;     // "RATELFO" + n
};
