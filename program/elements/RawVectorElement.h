// RawVectorElement: a node of a RAW slot's tree, which holds numbers rather
// than impulse responses. Each child's values are one buffer, padded to a
// common length with its last value, that serves as both sides of its
// source pair; the element blends them exactly as a kernel element blends
// impulse responses (no player: host operations, nothing registered).
// An element with an output mixes only the first value of its subtree each
// tick and, whenever that value changes, writes an envelope kind of it into
// a modulation source.
// Owner: the parent element, or the raw slot for a root. Threads: built and
// filled on the loading thread [loader]; tick runs on the audio thread
// [audio] inside the program tick and allocates nothing.
#pragma once

#include "program/elements/VectorElement.h"
#include "program/modulation/EnvelopeKinds.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class RawVectorElement : public VectorElement
{
public:
    using RawChildren = std::vector<std::unique_ptr<RawVectorElement>>;

    static constexpr double noFirstValue = 10000000.0; // the last first value before any evaluation

    // [loader] The dividers come from PROGRAMRATE and SPOTOFFPROGRAMRATE in
    // samples (-1 when absent). Without a source of that name the output is
    // "OFF" and never written; an unknown kind name selects "RSINGLE".
    RawVectorElement (CountedRef<MemoryPool> pool, CountedRef<SharedBufferRegistry> registry, Leaf leaf,
                      int32_t childCount, std::span<const Text> childNames, RawChildren children,
                      std::span<const double> weights, double minimum, double maximum,
                      std::span<const double> busWeights, double busMinimum, double busMaximum,
                      CountedRef<ModSourceTable> sourceTable, CountedRef<EnvelopeKindTable> envelopeKindTable,
                      double liquidFactor, Text liquidSourceText, int32_t tickDivider, int32_t switchMode,
                      int32_t childDivider, bool hasOutput, Text outputSourceName, Text envelopeKindName);
    ~RawVectorElement() override = default;

    // [loader] The vector control and bus of the element's CONTROL; pan,
    // gain pad and gain stay neutral. The next tick evaluates the output.
    void setControlSources (bool hasSource, double lo, double hi, Text sourceText, bool hasBus, Text busSourceText);

    // [loader] Gives child i a buffer of length values: the first counts[i]
    // values of data[i], the last of them repeated to the end; a child
    // without values holds zeros.
    void storeRawData (int32_t length, std::span<const double* const> data, std::span<const int32_t> counts);

    // [audio] One program tick at the engine's sample rate.
    void tick (int32_t rateHz);

    bool hasOutput() const { return outputWanted; }
    bool isOutputNamed() const { return outputNamed; }
    const CountedRef<ModSource>& outputSource() const { return output; }
    const CountedRef<EnvelopeKindEntry>& envelopeKind() const { return kind; }
    const RawFunState& kindState() const { return state; }
    double lastFirstValue() const { return lastFirst; }
    const double* rawBuffer (int32_t i) const; // null before storeRawData or for an index outside

private:
    static Children asElementChildren (RawChildren children);

    std::vector<PoolBuffer> rawBuffers;      // one per child, from the raw pool
    CountedRef<MemoryPool> rawPool;
    CountedRef<ModSource> output;            // "OFF" without an output
    CountedRef<EnvelopeKindEntry> kind;      // empty without an output
    RawFunState state;                       // data C (the first value), count C 1 and the rate; the rest 0
    bool outputWanted;                       // the element has an output
    bool outputNamed = false;                // the output source is not "OFF"
    double lastFirst = noFirstValue;         // the blended first value last evaluated; [audio]
};
