// DynamicsModule: the gain computer of a compressor or expander as a modulation
// module. Compares an input level with a threshold in dB; the excess (up to
// a range limit) times the ratio's slope, optionally softened by a curve
// over the range, plus an offset, is the gain in dB. Publishes the gain as
// the source "DNM" + n (gain * 2 - 1). Works only while its input follows
// a source, typically an envelope follower.
// Owner: the program engine. update() runs in the modulation tick on the
// audio thread and never allocates; setUp, reset and restart run under the
// engine's locking.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/Text.h"
#include "program/modulation/ModSource.h"
#include "program/modulation/RangedValue.h"

#include <cstdint>

// What a program (section "DNM" + n) gives a dynamics module.
struct DnmSettings
{
    Text thresholdText;      // "THRESHOLDSOURCE"
    Text inputText;          // "INPUTSOURCE"
    bool compressor = true;  // ratio from "RATIOCOMSOURCE"; false: from "RATIOEXPSOURCE"
    Text ratioText;
    bool curveOn = false;    // "RATIOCURVE" >= 0
    int16_t curveOrder = -1; // "RATIOCURVE"; used up to 8
    double rangeLimitDb = 0.0; // "RANGELIMIT": the largest excess that counts
    double offsetDb = 0.0;     // "GAINPADFACTOR": added to the gain
};

class DynamicsModule
{
public:
    static constexpr int16_t maxCurveOrder = 8;
    static constexpr double gainLimitDb = 192.64; // the gain stays within +-192.64 dB

    DynamicsModule (Text name, CountedRef<ModSourceTable> sourceTable, CountedRef<ModSource> output);
    DynamicsModule (const DynamicsModule&) = delete;
    DynamicsModule& operator= (const DynamicsModule&) = delete;

    // [setup] Inputs take their texts on -1..1; becomes active when the
    // input follows a source (a constant input leaves active as it was).
    // The settings also become the edits that restart applies.
    void setUp (const DnmSettings& settings);
    // [setup] setUp with an expander flag and a curve edit (order + 1, -1 for none).
    void setUpWithEdits (bool expander, Text thresholdText, Text inputText, Text ratioText, int16_t curveEdit,
                         double rangeLimitDb, double offsetDb);
    void reset();   // [setup] inactive, compressor, no curve, empty texts, gain 0
    void restart(); // [setup] setUpWithEdits with the edit fields

    // [setup] Edits: which 0, 1, 2 is the threshold, input or ratio text.
    void setSourceText (int32_t which, Text text);
    Text sourceText (int32_t which) const; // the input's source text; empty for other values
    void setRangeEdit (double rangeLimitDb) { rangeEdit = rangeLimitDb; }
    void setOffsetEdit (double offsetDb) { offsetEdit = offsetDb; }
    void setExpanderEdit (int16_t expander) { expanderEdit = expander; }
    void setCurveEdit (int16_t curve) { curveEdit = curve; }

    void update(); // [audio] once per modulation tick

    double gain() const { return gainFactor; }
    bool isActive() const { return active; }
    bool isCompressor() const { return compressor; }
    bool isCurveOn() const { return curveOn; }
    int16_t curveOrder() const { return order; }
    double rangeLimit() const { return rangeLimitDb; }
    double offset() const { return offsetDb; }
    const Text& name() const { return moduleName; }
    CountedRef<RangedValue> thresholdInput() const { return threshold; }
    CountedRef<RangedValue> levelInput() const { return input; }
    CountedRef<RangedValue> ratioInput() const { return ratio; }

private:
    double gainDb (double excessDb);

    Text moduleName;                 // "DNM" + n
    Text thresholdEdit, inputEdit, ratioEdit; // texts that restart applies
    double rangeLimitDb = 0.0;       // dB
    double gainFactor = 0.0;         // the current gain as an amplitude factor
    double offsetDb = 0.0;           // dB added to the gain
    double rangeScale = 0.0;         // 1 / range limit; 0 without a positive limit
    double rangeEdit = 0.0, offsetEdit = 0.0;
    int16_t order = -1;              // curve order, at most 8
    int16_t expanderEdit = 0;        // restart: non-zero is an expander
    int16_t curveEdit = -1;          // restart: curve order + 1, -1 for none
    bool active = false;
    bool compressor = true;
    bool curveOn = false;
    CountedRef<RangedValue> threshold; // "Threshold Control"
    CountedRef<RangedValue> input;     // "Input Control"
    CountedRef<RangedValue> ratio;     // "Ratio Control"
    CountedRef<ModSource> output;      // "DNM" + n
};
