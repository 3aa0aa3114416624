// RawFormulaModule: a raw function module. Every tick it applies one of the
// envelope kinds to a state record holding its inputs A and B and the
// numbers of up to two RAW slots (named by its texts C and D), and writes
// twice the result minus 1 into its source "RAWFUN" + n.
// Owner: the program engine, which binds the RAW data after loading and
// unbinds it before releasing the RAW slots. Threads: evaluate() on the
// audio thread; set-up and binding on the loading thread, serialised by
// the engine's owner against the tick.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/Text.h"
#include "program/modulation/EnvelopeKinds.h"
#include "program/modulation/ModEvaluators.h"
#include "program/modulation/ModSource.h"
#include "program/modulation/RangedValue.h"

#include <cstdint>

class RawFormulaModule
{
public:
    RawFormulaModule (Text name, CountedRef<EnvelopeKindTable> kindTable, CountedRef<ModSourceTable> sourceTable,
                      CountedRef<ModSource> output);
    RawFormulaModule (const RawFormulaModule&) = delete;
    RawFormulaModule& operator= (const RawFormulaModule&) = delete;

    // [loader] Inputs on -1..1, the data names C and D, the kind by key;
    // forgets any bound data and enables the module.
    void setUp (Text a, Text b, Text c, Text d, Text kindKey, double sampleRateHz, double initialValue);
    // [loader] which 0 binds data C, 1 data D; data that is null or holds
    // no sample counts as none. The data must outlive the binding.
    void bindData (int32_t which, const double* samples, int32_t count);
    // [loader] After binding: a module missing data C or D is disabled.
    void disableWithoutData();
    // [loader] Before the RAW data is released: no pointer into it stays.
    void unbindData();
    // [audio] One tick of tickSamples; only while enabled with both data
    // bound. No allocation.
    void evaluate (double tickSamples);

    bool isEnabled() const { return enabled; }
    const CountedRef<RangedValue>& inputA() const { return valueA; }
    const CountedRef<RangedValue>& inputB() const { return valueB; }
    Text dataName (int32_t which) const { return dataNames[which == 0 ? 0 : 1]; }
    Text kindKey() const { return selectedKey; }
    const RawFunState& state() const { return kindState; }
    const Text& name() const { return moduleName; }

private:
    bool hasBothData() const { return kindState.countC > 0 && kindState.countD > 0; }

    Text moduleName;                    // "RAWFUN1" .. "RAWFUN4"
    Text dataNames[2];                  // C and D: names of the RAW slots read
    Text selectedKey;                   // the key of the selected kind, as the table spells it
    bool enabled = false;               // set up, and both data bound
    CountedRef<ModSource> output;       // "RAWFUN" + n
    CountedRef<RangedValue> valueA;     // -1..1
    CountedRef<RangedValue> valueB;     // -1..1
    CountedRef<EnvelopeKindTable> kindTable;
    CountedRef<EnvelopeKindEntry> kind;     // the selected envelope kind
    RawFunState kindState;              // handed to the kind by address
};
