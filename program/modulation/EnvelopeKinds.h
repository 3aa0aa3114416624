// EnvelopeKinds: the four ways a raw function module reads the numbers of a
// RAW slot (a time constant in seconds or kiloseconds, a list of points
// read at a position its inputs set, a level), kept in the
// EnvelopeKindTable, and RawFunState, the record the module hands them.
// Threads: the table is read-only after construction; the kinds read only
// the calling module's record, on the tick's thread.
#pragma once

#include "program/modulation/NamedFunction.h"

#include <cstdint>

// Kept inside a raw function module; the kinds read it and write nothing.
struct RawFunState
{
    double uA = 0.0;               // input A as 0..1, +0 when zero or denormal
    double uB = 0.0;               // input B as 0..1
    const double* dataC = nullptr; // the numbers of the RAW slot named by text C
    const double* dataD = nullptr; // the numbers of the RAW slot named by text D
    int32_t countC = 0;            // values at dataC
    int32_t countD = 0;            // values at dataD
    double lastOutput = 0.0;       // the module's last clamped result
    double sampleRateHz = 0.0;     // the engine's sample rate
    double tickLengthSamples = 0.0; // the current modulation tick
};

using EnvelopeKind = double (*) (const RawFunState* state);
using EnvelopeKindEntry = NamedFunction<EnvelopeKind>;

class EnvelopeKindTable
{
public:
    static constexpr uint32_t count = 4;

    EnvelopeKindTable(); // "RSINGLE", "RMULTI", "first(c)", "RSINGLE(ks)" in this order
    EnvelopeKindTable (const EnvelopeKindTable&) = delete;
    EnvelopeKindTable& operator= (const EnvelopeKindTable&) = delete;

    // [any] The last kind whose key equals the text byte for byte, else "RSINGLE".
    CountedRef<EnvelopeKindEntry> find (const Text& key) const;
    const NamedFunctionRow<EnvelopeKind>& entries() const { return kinds; }

private:
    NamedFunctionRow<EnvelopeKind> kinds;
};
