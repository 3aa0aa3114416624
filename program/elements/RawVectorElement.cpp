/*
 * Blends lists of numbers with the machinery of VectorElement and can turn the result into a
 * modulation value. storeRawData() pads and links the children's values, setControlSources() sets
 * the control and forces a new evaluation, and tick() then runs the base tick. With an output,
 * that tick mixes a single value; if it differs from the last one, it passes through the envelope
 * kind and on to the modulation source. state and lastFirst carry over from tick to tick.
 */
#include "program/elements/RawVectorElement.h"

#include "convolution/kernels/TimeDomainKernels.h"
#include "program/modulation/ModEvaluators.h"

#include <algorithm>

// The base is built first, so pool is copied for it and moved into rawPool afterwards. The base
// gets no player, which makes it use the host operations and keeps it from registering pairs.
RawVectorElement::RawVectorElement (CountedRef<MemoryPool> pool, CountedRef<SharedBufferRegistry> registry,
                                    Leaf leaf, int32_t childCount, std::span<const Text> childNames,
                                    RawChildren children, std::span<const double> weights, double minimum,
                                    double maximum, std::span<const double> busWeights, double busMinimum,
                                    double busMaximum, CountedRef<ModSourceTable> sourceTable,
                                    CountedRef<EnvelopeKindTable> envelopeKindTable, double liquidFactor,
                                    Text liquidSourceText, int32_t tickDivider, int32_t switchMode,
                                    int32_t childDivider, bool hasOutputFlag, Text outputSourceName,
                                    Text envelopeKindName)
    : VectorElement (pool, std::move (registry), 0, nullptr, leaf, childCount, childNames, weights,
                     asElementChildren (std::move (children)), minimum, maximum, busWeights, busMinimum, busMaximum,
                     Text ("0"), sourceTable, liquidFactor, std::move (liquidSourceText), 0, 0, {}, {}, switchMode, 0,
                     0, tickDivider, childDivider, CountedRef<SlotTable>(), -1, -1, {}),
      rawPool (std::move (pool)),
      outputWanted (hasOutputFlag)
{
    if (outputWanted)
    {
        output = sourceTable->find (outputSourceName);
        outputNamed = output->name() != "OFF";
        kind = envelopeKindTable->find (envelopeKindName);
    }
}

VectorElement::Children RawVectorElement::asElementChildren (RawChildren children)
{
    Children elements;
    for (std::unique_ptr<RawVectorElement>& element : children)
        elements.push_back (std::move (element));
    return elements;
}

void RawVectorElement::setControlSources (bool hasSource, double lo, double hi, Text sourceText, bool hasBus,
                                          Text busSourceText)
{
    VectorElement::setControlSources (hasSource, lo, hi, std::move (sourceText), hasBus, std::move (busSourceText),
                                      0.0, Text ("1"), 1.0, Text ("1"), false, Text ("1"), false, 0.0, 0.0);
    // Forgets the last value, so that a first value that stayed the same is still evaluated again
    // under the new control.
    lastFirst = noFirstValue;
}

void RawVectorElement::storeRawData (int32_t length, std::span<const double* const> data,
                                     std::span<const int32_t> counts)
{
    const int32_t size = std::max (length, int32_t (1));
    // Links from an earlier call go stale here until linkSourcePair() below replaces them, so no
    // tick may run meanwhile.
    rawBuffers.clear();
    rawBuffers.reserve (static_cast<size_t> (childCount()));
    for (int32_t i = 0; i < childCount(); ++i)
    {
        const size_t k = static_cast<size_t> (i);
        PoolBuffer& buffer = rawBuffers.emplace_back();
        buffer.allocate (rawPool, poolDoubles, size, "");
        double* values = buffer.doubles();
        const double* given = k < data.size() ? data[k] : nullptr;
        int32_t kept = std::min (k < counts.size() ? counts[k] : 0, size);
        if (kept < 1 || given == nullptr)
        {
            values[0] = 0.0;
            kept = 1;
        }
        else
            std::copy_n (given, kept, values);
        // Repeats the last value: length 4 with the values 3 and 5 gives 3, 5, 5, 5. kept is at
        // least 1 here, so values[kept - 1] exists.
        std::fill (values + kept, values + size, values[kept - 1]);
        // Linking takes no ownership: rawBuffers stays the owner of the buffer both sides share.
        linkSourcePair (i, values, values);
    }
}

const double* RawVectorElement::rawBuffer (int32_t i) const
{
    return i >= 0 && static_cast<size_t> (i) < rawBuffers.size() ? rawBuffers[static_cast<size_t> (i)].doubles()
                                                                  : nullptr;
}

void RawVectorElement::tick (int32_t rateHz)
{
    if (! outputWanted)
    {
        VectorElement::tick (Apply::yes, Force::no, Single::no);
        return;
    }
    VectorElement::tick (Apply::yes, Force::no, Single::yes);
    const double* blended = workingLeft();
    if (! outputNamed || blended == nullptr || blended[0] == lastFirst)
        return;
    // The kind reads the blended values as its numbers C. With an output
    // the element blends only the first value, so that is all it offers:
    // the values behind it were never mixed.
    state.dataC = blended;
    state.countC = 1;
    state.sampleRateHz = static_cast<double> (rateHz);
    const double x = evaluateEnvelopeKind (*kind, state);
    // Maps 0 .. 1 to -1 .. 1: 0.75 becomes 0.5.
    const double bipolar = 2.0 * x - 1.0;
    output->setValue (isZeroOrDenormal (bipolar) ? 0.0 : bipolar);
    lastFirst = blended[0];
}
