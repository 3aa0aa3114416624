// DspSimd: the inner loops of the signal layer, in a portable SSE2 form and
// an AVX2/FMA form chosen once per process from the processor's features.
// Internal to platform/dsp; callers use the functions of DspFft.h.
#pragma once

#include <vector>

namespace dsp::simd
{

// Twiddle factors w[k] of the pair pass, k = 0..half/2, each part stored
// twice in a row (re[2k] = re[2k+1] = Re w[k]) so that a register of two
// pairs loads them without shuffles.
struct Twiddles
{
    const double* re;
    const double* im;
};

constexpr int maxSummedProducts = 4;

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
    // The real-transform pair pass over complex slots k = 1..half/2 (half
    // complex values): with a = Z[k], b = Z[half-k] read from source, t =
    // w[k] * (a - conj b) and e = factor * (a + conj b), writes Y[k] = e + t
    // and Y[half-k] = conj (e - t) to destination. Source and destination
    // are the same array or do not overlap.
    void (*combineBinPairs) (const double* source, double* destination, int half, const Twiddles& w, double factor);
    const char* name;
};

// The set for this processor ("avx2-fma" or "sse2"); fixed for the process,
// so every thread computes bit-identical results.
const Kernels& kernels ();
const Kernels& portableKernels ();
// Every set this processor can run, the chosen one first, ending with the portable
// one (for tests that hold the sets against each other).
std::vector<const Kernels*> runnableKernelSets ();

inline void combineBinPairs (const double* source, double* destination, int half, const Twiddles& w, double factor)
{
    kernels ().combineBinPairs (source, destination, half, w, factor);
}

} // namespace dsp::simd
