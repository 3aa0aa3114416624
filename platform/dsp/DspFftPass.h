// DspFftPass: the pass over bin pairs that turns FFTW's complex transform
// of N/2 values into the real transform of N samples and back (the method
// is described atop DspFft.cpp). Internal to platform/dsp.
//
// The split layout (the convolver's stages): the spectrum in blocks of
// splitBlockBins bins, each block their real parts and then their imaginary
// parts; X0 and X(N/2) (both real) take the first block's lane 0, real and
// imaginary. The forward split pass writes it straight from FFTW's complex
// result, the inverse one reads it straight back, so a product over it needs
// no shuffles and the conversion costs no pass of its own.
//
// One twiddle table serves both directions: u[k] = (sin, cos) of
// 2 pi k / N, interleaved in the order the vector loops read them. The
// pass folds its own factors in: forward w[k] = -u[k] / 2, inverse
// w[k] = -conj u[k] / N. Both scales are powers of two, so folding them in
// at run time rounds exactly as a table of scaled factors would.
#pragma once

#include <vector>

namespace dsp::binpairs
{

enum class Direction
{
    forward,
    inverse
};

constexpr int splitBlockBins = 8;
// The split passes need at least two blocks per half spectrum.
constexpr int smallestSplitHalf = 2 * splitBlockBins;

// Doubles of the twiddle table for N = 2 * half: pairs k = 0..half/2 and
// two doubles of padding (a vector load of the cosines starts one double
// after the first sine it needs).
int twiddleTableLength (int half);
// Fills table (twiddleTableLength (n / 2) doubles) for N = n, with the
// angles computed in long double; the quarter turn k = half/2 is exact.
void fillTwiddles (double* table, int n);

// With a = Z[k], b = Z[half-k] read from source, for k = 1..half/2:
// e = scale (a + conj b), t = w[k] (a - conj b); writes Y[k] = e + t and
// Y[half-k] = conj (e - t) to destination. scale is 1/2 forward and 1/N
// inverse. Source and destination are the same array or do not overlap;
// slot 0 is not touched.
// The split passes (half >= smallestSplitHalf, a power of two) do the same
// arithmetic over every pair and slot 0 too: forwardSplit reads FFTW's
// result Z from bins and writes the whole spectrum in the split layout
// (scale 1/2, slot 0 as splitFirstSlot in DspFft.cpp); inverseSplit reads
// a split spectrum and writes Z, scaled, for FFTW's inverse. bins and
// spectrum are the same array or do not overlap.
struct Form
{
    void (*combine) (const double* source, double* destination, int half, const double* twiddles, Direction direction,
        double scale);
    void (*forwardSplit) (const double* bins, double* spectrum, int half, const double* twiddles);
    void (*inverseSplit) (const double* spectrum, double* bins, int half, const double* twiddles, double scale);
    const char* name;
};

// The form for this processor ("avx512", "avx2-fma" or "portable"),
// fixed for the process.
const Form& chosenForm ();
// Every form this processor can run, the chosen one first (for tests).
std::vector<const Form*> runnableForms ();

inline void combine (const double* source, double* destination, int half, const double* twiddles, Direction direction,
    double scale)
{
    chosenForm ().combine (source, destination, half, twiddles, direction, scale);
}

} // namespace dsp::binpairs
