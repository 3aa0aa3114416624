/*
 * Runs an envelope kind once per tick over two inputs and two bound sample arrays, feeding the
 * previous result back through the state record. The loader calls setUp first, then bindData for
 * both arrays, then disableWithoutData; evaluate does nothing unless that left the module enabled.
 * unbindData ends the cycle, and only another setUp enables the module again.
 */
#include "program/modulation/RawFormulaModule.h"

#include "convolution/kernels/TimeDomainKernels.h"
#include "foundation/LevelCurves.h"

#include <utility>

RawFormulaModule::RawFormulaModule (Text name, CountedRef<EnvelopeKindTable> kinds, CountedRef<ModSourceTable> sourceTable,
                                    CountedRef<ModSource> outputSource)
    : moduleName (std::move (name)), output (std::move (outputSource)), kindTable (std::move (kinds))
{
    valueA = makeModuleInput (moduleName, "_A", sourceTable);
    valueB = makeModuleInput (moduleName, "_B", sourceTable);
    kind = kindTable->find (Text (""));
    selectedKey = kind->key();
}

void RawFormulaModule::setUp (Text a, Text b, Text c, Text d, Text key, double sampleRateHz, double initialValue)
{
    valueA->setText (std::move (a), -1.0, 1.0);
    valueB->setText (std::move (b), -1.0, 1.0);
    dataNames[0] = std::move (c);
    dataNames[1] = std::move (d);
    kind = kindTable->find (key);
    selectedKey = kind->key();
    // Drops the data pointers too, so binding must follow set-up.
    kindState = RawFunState();
    kindState.sampleRateHz = sampleRateHz;
    // Kept on the 0..1 scale that evaluate stores: an initial 0 becomes 0.5.
    kindState.lastOutput = bipolarToUnit (initialValue);
    enabled = true;
}

void RawFormulaModule::bindData (int32_t which, const double* samples, int32_t count)
{
    // Pointer and count are cleared together because hasBothData tests the counts alone.
    const bool none = samples == nullptr || count <= 0;
    const double* data = none ? nullptr : samples;
    const int32_t size = none ? 0 : count;
    if (which == 0)
    {
        kindState.dataC = data;
        kindState.countC = size;
    }
    else
    {
        kindState.dataD = data;
        kindState.countD = size;
    }
}

void RawFormulaModule::disableWithoutData()
{
    if (! hasBothData())
        enabled = false;
}

void RawFormulaModule::unbindData()
{
    bindData (0, nullptr, 0);
    bindData (1, nullptr, 0);
    enabled = false;
}

void RawFormulaModule::evaluate (double tickSamples)
{
    if (! enabled || ! hasBothData())
        return;
    kindState.uA = bipolarToUnit (valueA->value());
    kindState.uB = bipolarToUnit (valueB->value());
    kindState.tickLengthSamples = tickSamples;
    const double e = evaluateEnvelopeKind (*kind, kindState);
    // The next tick sees the unscaled result: 0.75 is kept here while the source receives 0.5.
    kindState.lastOutput = e;
    output->setValue (flushedToZero (e * 2.0 - 1.0));
}
