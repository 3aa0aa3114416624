// DspSimd: the inner loops of the signal layer, in a portable SSE2 form and
// an AVX2/FMA form chosen once per process from the processor's features.
// Internal to platform/dsp; callers use the functions of DspFft.h.
#pragma once

#include <vector>

namespace dsp::simd
{

constexpr int maxSummedProducts = 4;
constexpr int maxRunPasses = 4;

struct Kernels
{
    // Spectra in the layer's layout: n doubles, slot 0 = (Re X0, Re X(N/2)),
    // then complex pairs.
    void (*multiply) (const double* a, const double* b, double* destination, int n);
    void (*multiplyAccumulate) (const double* a, const double* b, double* accumulator, int n);
    // Two multiplyAccumulate calls with one a, each accumulator bit for
    // bit as its own call would leave it.
    void (*multiplyAccumulatePair) (
        const double* a, const double* b0, double* accumulator0, const double* b1, double* accumulator1, int n);
    // accumulator += inputs[i] x kernels[i] for i = 0..count-1 in that
    // order (count 1..maxSummedProducts): the bits of count
    // multiplyAccumulate calls, with one pass over the accumulator.
    void (*multiplyAccumulateSum) (
        const double* const* inputs, const double* const* kernels, int count, double* accumulator, int n);
    void (*add) (const double* source, double* destination, int n);
    const char* name;
};

// The products over spectra in the split layout (DspFft.h; n >= 16 a
// multiple of 16, smaller n in the layer's layout). Every form computes
// each bin the same way in all of its functions: a first write as a
// multiply, then each product added with fused multiply-adds (portable:
// products added in turn), so a sum, a pair or a run of single calls leave
// the same bits, and a first write the bits of adding to zeros.
struct SplitKernels
{
    // destination = a x b; destination may be a or b.
    void (*multiply) (const double* a, const double* b, double* destination, int n);
    void (*multiplyAccumulate) (const double* a, const double* b, double* accumulator, int n);
    // With firstWrite, that accumulator takes its product as multiply would.
    void (*multiplyAccumulatePair) (const double* a, const double* b0, double* accumulator0, bool firstWrite0,
        const double* b1, double* accumulator1, bool firstWrite1, int n);
    // count 1..maxSummedProducts; with firstWrite the accumulator takes the
    // first product as multiply would.
    void (*multiplyAccumulateSum) (const double* const* inputs, const double* const* kernels, int count, double* accumulator,
        int n, bool firstWrite);
    // passes (1..maxRunPasses) distinct accumulators, each taking a sum of
    // the same count inputs: accumulators[t] += inputs[p] x kernels[t *
    // count + p], p = 0..count-1 in that order; firstWrites[t] as above.
    // Each accumulator gets the bits of its own multiplyAccumulateSum, in
    // one sweep that loads every input once for all the passes.
    void (*multiplyAccumulateSumRun) (const double* const* inputs, int count, const double* const* kernels,
        double* const* accumulators, const bool* firstWrites, int passes, int n);
    const char* name;
};

// The set for this processor ("avx2-fma" or "sse2"); fixed for the process,
// so every thread computes bit-identical results.
const Kernels& kernels ();
const Kernels& portableKernels ();
// Every set this processor can run, the chosen one first, ending with the portable
// one (for tests that hold the sets against each other).
std::vector<const Kernels*> runnableKernelSets ();

// The split-layout set for this processor ("avx2-fma" or "portable"),
// fixed for the process; and as above for tests.
const SplitKernels& splitKernels ();
const SplitKernels& portableSplitKernels ();
std::vector<const SplitKernels*> runnableSplitKernelSets ();

} // namespace dsp::simd
