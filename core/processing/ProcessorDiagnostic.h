// ProcessorDiagnostic: the parts of the processor diagnostic that a core
// runs at boot when its setup names no time-domain variant (OTIMED): the
// test impulse's length, the timing of the candidate variants between two
// readings of the processor's time-stamp counter, and the process-wide gate
// that keeps the diagnostics of engines booting at once apart (each pins
// its thread to one processor: two at once would time each other).
#pragma once

#include "foundation/Text.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// How the candidates are set up, run and timed.
struct VariantTiming
{
    // Sets the variant up on the timed slot; its samples per call, 0 or
    // less when it cannot be set up.
    std::function<int32_t (int16_t variant)> configure;
    std::function<void()> processOnce;   // one process call of the variant set up
    std::function<uint64_t()> counter;   // the time-stamp counter
    std::function<void (const Text&)> log;
};

// The test impulse: rate x LTIMED / 1,000,000 samples (truncated); 0 or
// less gives 0; a power of two of at least 2 stays; any other length
// becomes the next power of two above it (1 becomes 2).
int32_t diagnosticImpulseLength (int32_t rateHz, int32_t lTimedMicros);

// Runs each candidate 20 x (dspBuffer / samples per call) times, that is
// over 20 DSP buffers of samples, between two counter readings, and returns
// the one with the fewest counts (the earlier on a tie); -1 when none was
// measured. A candidate that cannot be set up, or whose call is longer
// than the DSP buffer, is not measured: with no call between them, two
// bare counter readings would win.
int16_t fastestVariant (const std::vector<int16_t>& candidates, int32_t dspBuffer, const VariantTiming& timing);

// Held by a diagnostic for its whole run: one at a time in the process.
std::mutex& diagnosticGate();
