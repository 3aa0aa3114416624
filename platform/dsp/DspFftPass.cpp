#include "platform/dsp/DspFftPass.h"

#include "platform/os/OsClock.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZORVAN_PASS_X86 1
#endif

namespace dsp::binpairs
{

int twiddleTableLength (int half) { return 2 * (half / 2 + 1) + 2; }

void fillTwiddles (double* table, int n)
{
    const int half = n / 2;
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int k = 0; k <= half / 2; ++k)
    {
        long double sine = std::sin (2.0L * pi * k / n);
        long double cosine = std::cos (2.0L * pi * k / n);
        if (2 * k == half)
        {
            sine = 1.0L;
            cosine = 0.0L;
        }
        table[2 * k] = static_cast<double> (sine);
        table[2 * k + 1] = static_cast<double> (cosine);
    }
    const int length = twiddleTableLength (half);
    for (int i = 2 * (half / 2 + 1); i < length; ++i)
        table[i] = 0.0;
}

namespace
{

// One pair (k, half-k). The difference is scaled by -scale before the
// twiddle product: w = -scale u (forward) or -scale conj u (inverse).
template <Direction direction>
inline void combinePair (const double* source, double* destination, int k, int half, const double* twiddles, double scale)
{
    const double ar = source[2 * k], ai = source[2 * k + 1];
    const double br = source[2 * (half - k)], bi = source[2 * (half - k) + 1];
    const double er = scale * (ar + br), ei = scale * (ai - bi);
    const double dr = -scale * (ar - br), di = -scale * (ai + bi);
    const double wr = twiddles[2 * k];
    const double wi = direction == Direction::forward ? twiddles[2 * k + 1] : -twiddles[2 * k + 1];
    const double tr = wr * dr - wi * di, ti = wr * di + wi * dr;
    double* low = destination + 2 * k;
    double* high = destination + 2 * (half - k);
    low[0] = er + tr;
    low[1] = ei + ti;
    high[0] = er - tr;
    high[1] = ti - ei;
}

template <Direction direction>
void combineFrom (int k, const double* source, double* destination, int half, const double* twiddles, double scale)
{
    for (; k <= half / 2; ++k)
        combinePair<direction> (source, destination, k, half, twiddles, scale);
}

void combinePortable (const double* source, double* destination, int half, const double* twiddles, Direction direction,
    double scale)
{
    if (direction == Direction::forward)
        combineFrom<Direction::forward> (1, source, destination, half, twiddles, scale);
    else
        combineFrom<Direction::inverse> (1, source, destination, half, twiddles, scale);
}

// The values of one pair as combinePair computes them: Y[k] into low,
// Y[half-k] into high.
template <Direction direction>
inline void pairValues (double ar, double ai, double br, double bi, double sine, double cosine, double scale, double& lowRe,
    double& lowIm, double& highRe, double& highIm)
{
    const double er = scale * (ar + br), ei = scale * (ai - bi);
    const double dr = -scale * (ar - br), di = -scale * (ai + bi);
    const double wr = sine;
    const double wi = direction == Direction::forward ? cosine : -cosine;
    const double tr = wr * dr - wi * di, ti = wr * di + wi * dr;
    lowRe = er + tr;
    lowIm = ei + ti;
    highRe = er - tr;
    highIm = ti - ei;
}

constexpr int blockBins = splitBlockBins;

// How the split passes walk the spectrum, in every form: step j takes
// bins 8j..8j+7 and their partners half-8j-o (o = 0..7), for j below
// blocks/2. Its low results are split block j; its high ones, with the
// previous step's, complete block blocks-j (lane 0 is this step's
// Y[half-8j], lanes 1..7 the previous step's). The middle bin half/2 and
// the previous step's results make block blocks/2; slot 0 is done apart.
// Each step reads all it needs before it writes, and writes only what no
// later step reads, so the passes also run in place.

// Block lane 0 from this step, lanes 1..7 from the previous one.
inline void storeHighBlock (double* block, double lane0Re, double lane0Im, const double* previousRe, const double* previousIm)
{
    block[0] = lane0Re;
    block[blockBins] = lane0Im;
    for (int m = 1; m < blockBins; ++m)
    {
        block[m] = previousRe[blockBins - m];
        block[blockBins + m] = previousIm[blockBins - m];
    }
}

void forwardSplitPortable (const double* bins, double* spectrum, int half, const double* twiddles)
{
    const int blocks = half / blockBins;
    const double firstRe = bins[0], firstIm = bins[1];
    double previousRe[blockBins] = {}, previousIm[blockBins] = {};
    for (int j = 0; j < blocks / 2; ++j)
    {
        const int h = half - blockBins * j;
        double lowRe[blockBins], lowIm[blockBins], highRe[blockBins], highIm[blockBins];
        for (int o = 0; o < blockBins; ++o)
        {
            const int k = blockBins * j + o;
            const int partner = (h - o) % half; // bin 0's partner: Z[half] is Z[0] (its result is not used)
            pairValues<Direction::forward> (bins[2 * k], bins[2 * k + 1], bins[2 * partner], bins[2 * partner + 1],
                twiddles[2 * k], twiddles[2 * k + 1], 0.5, lowRe[o], lowIm[o], highRe[o], highIm[o]);
        }
        double* const low = spectrum + 2 * blockBins * j;
        for (int o = 0; o < blockBins; ++o)
        {
            low[o] = lowRe[o];
            low[blockBins + o] = lowIm[o];
        }
        if (j > 0)
            storeHighBlock (spectrum + 2 * h, highRe[0], highIm[0], previousRe, previousIm);
        std::copy (highRe, highRe + blockBins, previousRe);
        std::copy (highIm, highIm + blockBins, previousIm);
    }
    const int m = half / 2;
    double unusedRe = 0.0, unusedIm = 0.0, middleRe = 0.0, middleIm = 0.0;
    pairValues<Direction::forward> (bins[2 * m], bins[2 * m + 1], bins[2 * m], bins[2 * m + 1], twiddles[2 * m],
        twiddles[2 * m + 1], 0.5, unusedRe, unusedIm, middleRe, middleIm);
    storeHighBlock (spectrum + 2 * m, middleRe, middleIm, previousRe, previousIm);
    spectrum[0] = firstRe + firstIm;
    spectrum[blockBins] = firstRe - firstIm;
}

// Step j reads split block j and block blocks-j-1; the partner of bin 8j
// is lane 0 of block blocks-j, read (and kept) by the previous step.
void inverseSplitPortable (const double* spectrum, double* bins, int half, const double* twiddles, double scale)
{
    const int blocks = half / blockBins;
    const double dc = spectrum[0], nyquist = spectrum[blockBins];
    double carriedRe = 0.0, carriedIm = 0.0;
    for (int j = 0; j < blocks / 2; ++j)
    {
        const int h = half - blockBins * j;
        const double* const low = spectrum + 2 * blockBins * j;
        const double* const high = spectrum + 2 * (h - blockBins);
        double lowRe[blockBins], lowIm[blockBins], highRe[blockBins], highIm[blockBins];
        for (int o = 0; o < blockBins; ++o)
        {
            const int k = blockBins * j + o;
            const double br = o == 0 ? carriedRe : high[blockBins - o];
            const double bi = o == 0 ? carriedIm : high[2 * blockBins - o];
            pairValues<Direction::inverse> (low[o], low[blockBins + o], br, bi, twiddles[2 * k], twiddles[2 * k + 1], scale,
                lowRe[o], lowIm[o], highRe[o], highIm[o]);
        }
        carriedRe = high[0];
        carriedIm = high[blockBins];
        for (int o = 0; o < blockBins; ++o)
        {
            const int k = blockBins * j + o;
            bins[2 * k] = lowRe[o];
            bins[2 * k + 1] = lowIm[o];
            if (j > 0 || o > 0) // Z[half] is not ours
            {
                bins[2 * (h - o)] = highRe[o];
                bins[2 * (h - o) + 1] = highIm[o];
            }
        }
    }
    const int m = half / 2;
    double unusedRe = 0.0, unusedIm = 0.0, middleRe = 0.0, middleIm = 0.0;
    pairValues<Direction::inverse> (carriedRe, carriedIm, carriedRe, carriedIm, twiddles[2 * m], twiddles[2 * m + 1], scale,
        unusedRe, unusedIm, middleRe, middleIm);
    bins[2 * m] = middleRe;
    bins[2 * m + 1] = middleIm;
    bins[0] = (dc + nyquist) * scale;
    bins[1] = (dc - nyquist) * scale;
}

#ifdef ZORVAN_PASS_X86

#define ZORVAN_PASS_AVX2 __attribute__ ((target ("avx2,fma")))
#define ZORVAN_PASS_AVX512 __attribute__ ((target ("avx512f,avx2,fma")))

// Pairs (k, k+1) with their partners (half-k, half-k-1), which sit in
// memory as (half-k-1, half-k): the partner register's halves are swapped
// on load and on store. Conjugations are folded into the alternating
// add/subtract forms; the twiddles' cosines and sines are spread over a
// register by duplicating loads (no shuffle).
template <Direction direction>
ZORVAN_PASS_AVX2 void combineAvx2 (const double* source, double* destination, int half, const double* twiddles, double scale)
{
    const __m256d ones = _mm256_set1_pd (1.0);
    const __m256d sumScale = _mm256_set1_pd (scale);
    const __m256d sumScaleAlternating = _mm256_set_pd (-scale, scale, -scale, scale);
    const __m256d differenceScale = _mm256_set1_pd (-scale);
    int k = 1;
    for (; k + 1 <= half / 2; k += 2)
    {
        const int low = 2 * k;
        const int high = 2 * (half - k - 1);
        const __m256d a = _mm256_loadu_pd (source + low);
        const __m256d stored = _mm256_loadu_pd (source + high);
        const __m256d b = _mm256_permute2f128_pd (stored, stored, 0x01);
        const __m256d sum = _mm256_fmsubadd_pd (a, ones, b); // a + conj b
        const __m256d difference = _mm256_mul_pd (differenceScale, _mm256_addsub_pd (a, b)); // -scale (a - conj b)
        const __m256d differenceSwapped = _mm256_permute_pd (difference, 0x5);
        const __m256d sines = _mm256_movedup_pd (_mm256_loadu_pd (twiddles + 2 * k));
        const __m256d cosines = _mm256_movedup_pd (_mm256_loadu_pd (twiddles + 2 * k + 1));
        const __m256d cross = _mm256_mul_pd (cosines, differenceSwapped);
        const __m256d t = direction == Direction::forward ? _mm256_fmaddsub_pd (sines, difference, cross)
                                                          : _mm256_fmsubadd_pd (sines, difference, cross);
        const __m256d lowResult = _mm256_fmadd_pd (sumScale, sum, t);
        const __m256d highResult = _mm256_fmaddsub_pd (sumScaleAlternating, sum, t); // conj (e - t)
        _mm256_storeu_pd (destination + low, lowResult);
        _mm256_storeu_pd (destination + high, _mm256_permute2f128_pd (highResult, highResult, 0x01));
    }
    combineFrom<direction> (k, source, destination, half, twiddles, scale);
}

ZORVAN_PASS_AVX2 void combineAvx2Form (const double* source, double* destination, int half, const double* twiddles,
    Direction direction, double scale)
{
    if (direction == Direction::forward)
        combineAvx2<Direction::forward> (source, destination, half, twiddles, scale);
    else
        combineAvx2<Direction::inverse> (source, destination, half, twiddles, scale);
}

// The split passes with a step as two registers of four bins (quads A:
// offsets 0..3, B: 4..7). Unpacking FFTW's interleaved pairs leaves each
// quad in the lane order (0, 2, 1, 3); the twiddles unpack the same way.
ZORVAN_PASS_AVX2 inline __m256d quadNatural (__m256d value) { return _mm256_permute4x64_pd (value, 0xD8); } // its own inverse
ZORVAN_PASS_AVX2 inline __m256d quadReversed (__m256d value) { return _mm256_permute4x64_pd (value, 0x1B); }
ZORVAN_PASS_AVX2 inline __m256d swapHalves (__m256d value) { return _mm256_permute2f128_pd (value, value, 0x01); }

// The arithmetic of pairValues over one quad; sines and cosines in the
// quad's lane order.
template <Direction direction>
ZORVAN_PASS_AVX2 inline void pairQuad (__m256d ar, __m256d ai, __m256d br, __m256d bi, __m256d sines, __m256d cosines, double scale,
    __m256d& lowRe, __m256d& lowIm, __m256d& highRe, __m256d& highIm)
{
    const __m256d sumScale = _mm256_set1_pd (scale), negativeScale = _mm256_set1_pd (-scale);
    const __m256d er = _mm256_mul_pd (sumScale, _mm256_add_pd (ar, br)), ei = _mm256_mul_pd (sumScale, _mm256_sub_pd (ai, bi));
    const __m256d dr = _mm256_mul_pd (negativeScale, _mm256_sub_pd (ar, br));
    const __m256d di = _mm256_mul_pd (negativeScale, _mm256_add_pd (ai, bi));
    // w = (sin, cos) forward, (sin, -cos) inverse
    const __m256d tr = direction == Direction::forward ? _mm256_fmsub_pd (sines, dr, _mm256_mul_pd (cosines, di))
                                                       : _mm256_fmadd_pd (sines, dr, _mm256_mul_pd (cosines, di));
    const __m256d ti = direction == Direction::forward ? _mm256_fmadd_pd (sines, di, _mm256_mul_pd (cosines, dr))
                                                       : _mm256_fmsub_pd (sines, di, _mm256_mul_pd (cosines, dr));
    lowRe = _mm256_add_pd (er, tr);
    lowIm = _mm256_add_pd (ei, ti);
    highRe = _mm256_sub_pd (er, tr);
    highIm = _mm256_sub_pd (ti, ei);
}

// Real and imaginary parts of the four interleaved bins at pairs, in the
// quad lane order.
ZORVAN_PASS_AVX2 inline void unpackQuad (const double* pairs, __m256d& re, __m256d& im)
{
    const __m256d first = _mm256_loadu_pd (pairs), second = _mm256_loadu_pd (pairs + 4);
    re = _mm256_unpacklo_pd (first, second);
    im = _mm256_unpackhi_pd (first, second);
}

// The partners h-o of a quad, from the four bins ending at the one of
// offset 0 (last), in the quad lane order.
ZORVAN_PASS_AVX2 inline void unpackPartnerQuad (__m256d first, __m256d second, __m256d& re, __m256d& im)
{
    re = quadReversed (_mm256_unpacklo_pd (first, second));
    im = quadReversed (_mm256_unpackhi_pd (first, second));
}

// Lanes 0..3 and 4..7 of the block a step completes: lane 0 from this
// step's offset 0, lane m from the previous step's offset 8 - m.
ZORVAN_PASS_AVX2 inline void storeHighBlockAvx2 (double* block, __m256d currentA, __m256d previousA, __m256d previousB)
{
    _mm256_storeu_pd (block, _mm256_permute4x64_pd (_mm256_blend_pd (previousB, currentA, 0x1), 0x9C));
    _mm256_storeu_pd (block + 4, _mm256_permute4x64_pd (_mm256_blend_pd (previousA, previousB, 0x1), 0x9C));
}

ZORVAN_PASS_AVX2 void forwardSplitAvx2 (const double* bins, double* spectrum, int half, const double* twiddles)
{
    const int blocks = half / blockBins;
    const double firstRe = bins[0], firstIm = bins[1];
    __m256d previousReA = _mm256_setzero_pd (), previousImA = _mm256_setzero_pd ();
    __m256d previousReB = _mm256_setzero_pd (), previousImB = _mm256_setzero_pd ();
    for (int j = 0; j < blocks / 2; ++j)
    {
        const int k = blockBins * j;
        const int h = half - k;
        __m256d arA, aiA, arB, aiB, sinesA, cosinesA, sinesB, cosinesB, brA, biA, brB, biB;
        unpackQuad (bins + 2 * k, arA, aiA);
        unpackQuad (bins + 2 * k + 8, arB, aiB);
        unpackQuad (twiddles + 2 * k, sinesA, cosinesA);
        unpackQuad (twiddles + 2 * k + 8, sinesB, cosinesB);
        // Z[half] (step 0) lies beyond the array; its lane is not used.
        const __m256d nearest = j == 0 ? _mm256_maskload_pd (bins + 2 * (h - 1), _mm256_set_epi64x (0, 0, -1, -1))
                                       : _mm256_loadu_pd (bins + 2 * (h - 1));
        unpackPartnerQuad (_mm256_loadu_pd (bins + 2 * (h - 3)), nearest, brA, biA);
        unpackPartnerQuad (_mm256_loadu_pd (bins + 2 * (h - 7)), _mm256_loadu_pd (bins + 2 * (h - 5)), brB, biB);
        __m256d lowReA, lowImA, highReA, highImA, lowReB, lowImB, highReB, highImB;
        pairQuad<Direction::forward> (arA, aiA, brA, biA, sinesA, cosinesA, 0.5, lowReA, lowImA, highReA, highImA);
        pairQuad<Direction::forward> (arB, aiB, brB, biB, sinesB, cosinesB, 0.5, lowReB, lowImB, highReB, highImB);
        double* const low = spectrum + 2 * k;
        _mm256_storeu_pd (low, quadNatural (lowReA));
        _mm256_storeu_pd (low + 4, quadNatural (lowReB));
        _mm256_storeu_pd (low + blockBins, quadNatural (lowImA));
        _mm256_storeu_pd (low + blockBins + 4, quadNatural (lowImB));
        if (j > 0)
        {
            storeHighBlockAvx2 (spectrum + 2 * h, highReA, previousReA, previousReB);
            storeHighBlockAvx2 (spectrum + 2 * h + blockBins, highImA, previousImA, previousImB);
        }
        previousReA = highReA;
        previousImA = highImA;
        previousReB = highReB;
        previousImB = highImB;
    }
    const int m = half / 2;
    double unusedRe = 0.0, unusedIm = 0.0, middleRe = 0.0, middleIm = 0.0;
    pairValues<Direction::forward> (bins[2 * m], bins[2 * m + 1], bins[2 * m], bins[2 * m + 1], twiddles[2 * m],
        twiddles[2 * m + 1], 0.5, unusedRe, unusedIm, middleRe, middleIm);
    storeHighBlockAvx2 (spectrum + 2 * m, _mm256_set1_pd (middleRe), previousReA, previousReB);
    storeHighBlockAvx2 (spectrum + 2 * m + blockBins, _mm256_set1_pd (middleIm), previousImA, previousImB);
    spectrum[0] = firstRe + firstIm;
    spectrum[blockBins] = firstRe - firstIm;
}

// Partners of quad A (offsets 0, 2, 1, 3): lane 0 of the previous step's
// block, lanes 6, 7, 5 of block blocks-j-1; of quad B (4, 6, 5, 7): its
// lanes 4, 2, 3, 1.
ZORVAN_PASS_AVX2 inline __m256d partnersA (__m256d previousLow, __m256d high)
{
    return _mm256_permute4x64_pd (_mm256_blend_pd (high, previousLow, 0x1), 0x78);
}
ZORVAN_PASS_AVX2 inline __m256d partnersB (__m256d low, __m256d high)
{
    return _mm256_permute4x64_pd (_mm256_blend_pd (low, high, 0x1), 0x78);
}

// Bins h-o of a quad back to interleaved pairs: (Z[h-2q-1], Z[h-2q]) of
// each half, stored from the lower address.
ZORVAN_PASS_AVX2 inline void storePartnerPairs (double* lowerPair, double* lowestPair, __m256d re, __m256d im, bool wholeUpper)
{
    const __m256d upper = swapHalves (_mm256_unpacklo_pd (re, im));
    if (wholeUpper)
        _mm256_storeu_pd (lowerPair, upper);
    else // Z[half] is not ours
        _mm_storeu_pd (lowerPair, _mm256_castpd256_pd128 (upper));
    _mm256_storeu_pd (lowestPair, swapHalves (_mm256_unpackhi_pd (re, im)));
}

ZORVAN_PASS_AVX2 void inverseSplitAvx2 (const double* spectrum, double* bins, int half, const double* twiddles, double scale)
{
    const int blocks = half / blockBins;
    const double dc = spectrum[0], nyquist = spectrum[blockBins];
    __m256d previousReLow = _mm256_setzero_pd (), previousImLow = _mm256_setzero_pd ();
    for (int j = 0; j < blocks / 2; ++j)
    {
        const int k = blockBins * j;
        const int h = half - k;
        const double* const low = spectrum + 2 * k;
        const double* const high = spectrum + 2 * (h - blockBins);
        const __m256d highReLow = _mm256_loadu_pd (high), highReHigh = _mm256_loadu_pd (high + 4);
        const __m256d highImLow = _mm256_loadu_pd (high + blockBins), highImHigh = _mm256_loadu_pd (high + blockBins + 4);
        const __m256d arA = quadNatural (_mm256_loadu_pd (low)), arB = quadNatural (_mm256_loadu_pd (low + 4));
        const __m256d aiA = quadNatural (_mm256_loadu_pd (low + blockBins)), aiB = quadNatural (_mm256_loadu_pd (low + blockBins + 4));
        const __m256d brA = partnersA (previousReLow, highReHigh), biA = partnersA (previousImLow, highImHigh);
        const __m256d brB = partnersB (highReLow, highReHigh), biB = partnersB (highImLow, highImHigh);
        __m256d sinesA, cosinesA, sinesB, cosinesB;
        unpackQuad (twiddles + 2 * k, sinesA, cosinesA);
        unpackQuad (twiddles + 2 * k + 8, sinesB, cosinesB);
        __m256d lowReA, lowImA, highReA, highImA, lowReB, lowImB, highReB, highImB;
        pairQuad<Direction::inverse> (arA, aiA, brA, biA, sinesA, cosinesA, scale, lowReA, lowImA, highReA, highImA);
        pairQuad<Direction::inverse> (arB, aiB, brB, biB, sinesB, cosinesB, scale, lowReB, lowImB, highReB, highImB);
        _mm256_storeu_pd (bins + 2 * k, _mm256_unpacklo_pd (lowReA, lowImA));
        _mm256_storeu_pd (bins + 2 * k + 4, _mm256_unpackhi_pd (lowReA, lowImA));
        _mm256_storeu_pd (bins + 2 * k + 8, _mm256_unpacklo_pd (lowReB, lowImB));
        _mm256_storeu_pd (bins + 2 * k + 12, _mm256_unpackhi_pd (lowReB, lowImB));
        storePartnerPairs (bins + 2 * (h - 1), bins + 2 * (h - 3), highReA, highImA, j > 0);
        storePartnerPairs (bins + 2 * (h - 5), bins + 2 * (h - 7), highReB, highImB, true);
        previousReLow = highReLow;
        previousImLow = highImLow;
    }
    const int m = half / 2;
    const double carriedRe = _mm256_cvtsd_f64 (previousReLow), carriedIm = _mm256_cvtsd_f64 (previousImLow);
    double unusedRe = 0.0, unusedIm = 0.0, middleRe = 0.0, middleIm = 0.0;
    pairValues<Direction::inverse> (carriedRe, carriedIm, carriedRe, carriedIm, twiddles[2 * m], twiddles[2 * m + 1], scale,
        unusedRe, unusedIm, middleRe, middleIm);
    bins[2 * m] = middleRe;
    bins[2 * m + 1] = middleIm;
    bins[0] = (dc + nyquist) * scale;
    bins[1] = (dc - nyquist) * scale;
}

// GCC 12's 512-bit intrinsics start from an "undefined" register that its
// own flow analysis then reports as maybe uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// As combineAvx2 with four pairs a register: the partners' order is
// reversed by 128-bit lanes.
template <Direction direction>
ZORVAN_PASS_AVX512 void combineAvx512 (const double* source, double* destination, int half, const double* twiddles, double scale)
{
    const __m512d ones = _mm512_set1_pd (1.0);
    const __m512d sumScale = _mm512_set1_pd (scale);
    const __m512d sumScaleAlternating = _mm512_set_pd (-scale, scale, -scale, scale, -scale, scale, -scale, scale);
    const __m512d differenceScale = _mm512_set1_pd (-scale);
    int k = 1;
    for (; k + 3 <= half / 2; k += 4)
    {
        const int low = 2 * k;
        const int high = 2 * (half - k - 3);
        const __m512d a = _mm512_loadu_pd (source + low);
        const __m512d stored = _mm512_loadu_pd (source + high);
        const __m512d b = _mm512_shuffle_f64x2 (stored, stored, 0x1B);
        const __m512d sum = _mm512_fmsubadd_pd (a, ones, b); // a + conj b
        const __m512d difference = _mm512_mul_pd (differenceScale, _mm512_fmaddsub_pd (a, ones, b)); // -scale (a - conj b)
        const __m512d differenceSwapped = _mm512_permute_pd (difference, 0x55);
        const __m512d sines = _mm512_movedup_pd (_mm512_loadu_pd (twiddles + 2 * k));
        const __m512d cosines = _mm512_movedup_pd (_mm512_loadu_pd (twiddles + 2 * k + 1));
        const __m512d cross = _mm512_mul_pd (cosines, differenceSwapped);
        const __m512d t = direction == Direction::forward ? _mm512_fmaddsub_pd (sines, difference, cross)
                                                          : _mm512_fmsubadd_pd (sines, difference, cross);
        const __m512d lowResult = _mm512_fmadd_pd (sumScale, sum, t);
        const __m512d highResult = _mm512_fmaddsub_pd (sumScaleAlternating, sum, t); // conj (e - t)
        _mm512_storeu_pd (destination + low, lowResult);
        _mm512_storeu_pd (destination + high, _mm512_shuffle_f64x2 (highResult, highResult, 0x1B));
    }
    combineFrom<direction> (k, source, destination, half, twiddles, scale);
}

// Below this many complex values the 512-bit loop gained nothing, and at
// N = 32 the transform pair took 1.15x FFTW's r2c/c2r with it against
// 0.82-0.94x with the 256-bit loop; from N = 2048 on it is the faster one
// (4096: 1.03-1.06x against 1.12-1.15x).
constexpr int smallestWideHalf = 1024;

ZORVAN_PASS_AVX512 void combineAvx512Form (const double* source, double* destination, int half, const double* twiddles,
    Direction direction, double scale)
{
    if (half < smallestWideHalf)
        combineAvx2Form (source, destination, half, twiddles, direction, scale);
    else if (direction == Direction::forward)
        combineAvx512<Direction::forward> (source, destination, half, twiddles, scale);
    else
        combineAvx512<Direction::inverse> (source, destination, half, twiddles, scale);
}


// The split passes with one step per iteration: a register holds eight
// bins' real (or imaginary) parts. Unpacking FFTW's interleaved values
// leaves the bins in the lane order (0, 4, 1, 5, 2, 6, 3, 7); the
// twiddles unpack into the same order, the arithmetic is lane by lane, and
// one permutation per stored register restores the natural order (the
// inverse's interleaving stores need none).
ZORVAN_PASS_AVX512 inline __m512d lanes (const __m512i& order, __m512d value) { return _mm512_permutexvar_pd (order, value); }

ZORVAN_PASS_AVX512 void forwardSplitAvx512 (const double* bins, double* spectrum, int half, const double* twiddles)
{
    const __m512i reversed = _mm512_set_epi64 (0, 1, 2, 3, 4, 5, 6, 7);
    const __m512i natural = _mm512_set_epi64 (7, 5, 3, 1, 6, 4, 2, 0);
    // Block lane 0 from this step's lane 0 (index 8), lane m from the
    // previous step's bin offset 8 - m.
    const __m512i highBlock = _mm512_set_epi64 (2, 4, 6, 1, 3, 5, 7, 8);
    const __m512d scale = _mm512_set1_pd (0.5);
    const __m512d negativeScale = _mm512_set1_pd (-0.5);
    const int blocks = half / blockBins;
    const double firstRe = bins[0], firstIm = bins[1];
    __m512d previousRe = _mm512_setzero_pd ();
    __m512d previousIm = _mm512_setzero_pd ();
    for (int j = 0; j < blocks / 2; ++j)
    {
        const int k = blockBins * j;
        const int h = half - k;
        const __m512d lowA = _mm512_loadu_pd (bins + 2 * k);
        const __m512d lowB = _mm512_loadu_pd (bins + 2 * k + 8);
        const __m512d highA = _mm512_loadu_pd (bins + 2 * (h - 7));
        // Z[half] (step 0) lies beyond the array; its lane is not used.
        const __m512d highB = j == 0 ? _mm512_maskz_loadu_pd (0x3F, bins + 2 * (h - 3)) : _mm512_loadu_pd (bins + 2 * (h - 3));
        const __m512d twiddlesA = _mm512_loadu_pd (twiddles + 2 * k);
        const __m512d twiddlesB = _mm512_loadu_pd (twiddles + 2 * k + 8);
        const __m512d ar = _mm512_unpacklo_pd (lowA, lowB), ai = _mm512_unpackhi_pd (lowA, lowB);
        const __m512d br = lanes (reversed, _mm512_unpacklo_pd (highA, highB));
        const __m512d bi = lanes (reversed, _mm512_unpackhi_pd (highA, highB));
        const __m512d sines = _mm512_unpacklo_pd (twiddlesA, twiddlesB), cosines = _mm512_unpackhi_pd (twiddlesA, twiddlesB);
        const __m512d er = _mm512_mul_pd (scale, _mm512_add_pd (ar, br)), ei = _mm512_mul_pd (scale, _mm512_sub_pd (ai, bi));
        const __m512d dr = _mm512_mul_pd (negativeScale, _mm512_sub_pd (ar, br));
        const __m512d di = _mm512_mul_pd (negativeScale, _mm512_add_pd (ai, bi));
        const __m512d tr = _mm512_fmsub_pd (sines, dr, _mm512_mul_pd (cosines, di));
        const __m512d ti = _mm512_fmadd_pd (sines, di, _mm512_mul_pd (cosines, dr));
        const __m512d highRe = _mm512_sub_pd (er, tr), highIm = _mm512_sub_pd (ti, ei);
        _mm512_storeu_pd (spectrum + 2 * k, lanes (natural, _mm512_add_pd (er, tr)));
        _mm512_storeu_pd (spectrum + 2 * k + blockBins, lanes (natural, _mm512_add_pd (ei, ti)));
        if (j > 0)
        {
            _mm512_storeu_pd (spectrum + 2 * h, _mm512_permutex2var_pd (previousRe, highBlock, highRe));
            _mm512_storeu_pd (spectrum + 2 * h + blockBins, _mm512_permutex2var_pd (previousIm, highBlock, highIm));
        }
        previousRe = highRe;
        previousIm = highIm;
    }
    const int m = half / 2;
    double unusedRe = 0.0, unusedIm = 0.0, middleRe = 0.0, middleIm = 0.0;
    pairValues<Direction::forward> (bins[2 * m], bins[2 * m + 1], bins[2 * m], bins[2 * m + 1], twiddles[2 * m],
        twiddles[2 * m + 1], 0.5, unusedRe, unusedIm, middleRe, middleIm);
    _mm512_storeu_pd (spectrum + 2 * m, _mm512_permutex2var_pd (previousRe, highBlock, _mm512_set1_pd (middleRe)));
    _mm512_storeu_pd (spectrum + 2 * m + blockBins, _mm512_permutex2var_pd (previousIm, highBlock, _mm512_set1_pd (middleIm)));
    spectrum[0] = firstRe + firstIm;
    spectrum[blockBins] = firstRe - firstIm;
}

ZORVAN_PASS_AVX512 void inverseSplitAvx512 (const double* spectrum, double* bins, int half, const double* twiddles, double scale)
{
    const __m512i pairOrder = _mm512_set_epi64 (7, 3, 6, 2, 5, 1, 4, 0);
    // Partner of bin offset o: lane 8 - o of block blocks-j-1, or for o = 0
    // lane 0 of the previous step's block (index 8).
    const __m512i partners = _mm512_set_epi64 (1, 5, 2, 6, 3, 7, 4, 8);
    const __m512d sumScale = _mm512_set1_pd (scale);
    const __m512d negativeScale = _mm512_set1_pd (-scale);
    const int blocks = half / blockBins;
    const double dc = spectrum[0], nyquist = spectrum[blockBins];
    __m512d previousRe = _mm512_setzero_pd ();
    __m512d previousIm = _mm512_setzero_pd ();
    for (int j = 0; j < blocks / 2; ++j)
    {
        const int k = blockBins * j;
        const int h = half - k;
        const __m512d highRe = _mm512_loadu_pd (spectrum + 2 * (h - blockBins));
        const __m512d highIm = _mm512_loadu_pd (spectrum + 2 * (h - blockBins) + blockBins);
        const __m512d ar = lanes (pairOrder, _mm512_loadu_pd (spectrum + 2 * k));
        const __m512d ai = lanes (pairOrder, _mm512_loadu_pd (spectrum + 2 * k + blockBins));
        const __m512d br = _mm512_permutex2var_pd (highRe, partners, previousRe);
        const __m512d bi = _mm512_permutex2var_pd (highIm, partners, previousIm);
        const __m512d twiddlesA = _mm512_loadu_pd (twiddles + 2 * k);
        const __m512d twiddlesB = _mm512_loadu_pd (twiddles + 2 * k + 8);
        const __m512d sines = _mm512_unpacklo_pd (twiddlesA, twiddlesB), cosines = _mm512_unpackhi_pd (twiddlesA, twiddlesB);
        const __m512d er = _mm512_mul_pd (sumScale, _mm512_add_pd (ar, br)), ei = _mm512_mul_pd (sumScale, _mm512_sub_pd (ai, bi));
        const __m512d dr = _mm512_mul_pd (negativeScale, _mm512_sub_pd (ar, br));
        const __m512d di = _mm512_mul_pd (negativeScale, _mm512_add_pd (ai, bi));
        // w = (sin, -cos)
        const __m512d tr = _mm512_fmadd_pd (sines, dr, _mm512_mul_pd (cosines, di));
        const __m512d ti = _mm512_fmsub_pd (sines, di, _mm512_mul_pd (cosines, dr));
        const __m512d lowRe = _mm512_add_pd (er, tr), lowIm = _mm512_add_pd (ei, ti);
        const __m512d partnerRe = _mm512_sub_pd (er, tr), partnerIm = _mm512_sub_pd (ti, ei);
        _mm512_storeu_pd (bins + 2 * k, _mm512_unpacklo_pd (lowRe, lowIm));
        _mm512_storeu_pd (bins + 2 * k + 8, _mm512_unpackhi_pd (lowRe, lowIm));
        // Partners h, h-1, h-2, h-3 | h-4, ..., h-7 by 128-bit lanes: reversed.
        const __m512d nearPartners = _mm512_unpacklo_pd (partnerRe, partnerIm);
        const __m512d farPartners = _mm512_unpackhi_pd (partnerRe, partnerIm);
        _mm512_storeu_pd (bins + 2 * (h - 7), _mm512_shuffle_f64x2 (farPartners, farPartners, 0x1B));
        if (j == 0) // Z[half] is not ours
            _mm512_mask_storeu_pd (bins + 2 * (h - 3), 0x3F, _mm512_shuffle_f64x2 (nearPartners, nearPartners, 0x1B));
        else
            _mm512_storeu_pd (bins + 2 * (h - 3), _mm512_shuffle_f64x2 (nearPartners, nearPartners, 0x1B));
        previousRe = highRe;
        previousIm = highIm;
    }
    const int m = half / 2;
    const double carriedRe = _mm512_cvtsd_f64 (previousRe), carriedIm = _mm512_cvtsd_f64 (previousIm);
    double unusedRe = 0.0, unusedIm = 0.0, middleRe = 0.0, middleIm = 0.0;
    pairValues<Direction::inverse> (carriedRe, carriedIm, carriedRe, carriedIm, twiddles[2 * m], twiddles[2 * m + 1], scale,
        unusedRe, unusedIm, middleRe, middleIm);
    bins[2 * m] = middleRe;
    bins[2 * m + 1] = middleIm;
    bins[0] = (dc + nyquist) * scale;
    bins[1] = (dc - nyquist) * scale;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool canRunAvx2 () { return os::cpuHasAvx2 () && os::cpuHasFma (); }
// __builtin_cpu_supports checks that the system saves the 512-bit state too.
bool canRunAvx512 () { return canRunAvx2 () && __builtin_cpu_supports ("avx512f"); }

const Form avx2Form { combineAvx2Form, forwardSplitAvx2, inverseSplitAvx2, "avx2-fma" };
const Form avx512Form { combineAvx512Form, forwardSplitAvx512, inverseSplitAvx512, "avx512" };

#endif

const Form portableForm { combinePortable, forwardSplitPortable, inverseSplitPortable, "portable" };

const Form& chooseForm ()
{
#ifdef ZORVAN_PASS_X86
    if (canRunAvx512 ())
        return avx512Form;
    if (canRunAvx2 ())
        return avx2Form;
#endif
    return portableForm;
}

} // namespace

const Form& chosenForm ()
{
    static const Form& chosen = chooseForm ();
    return chosen;
}

std::vector<const Form*> runnableForms ()
{
    std::vector<const Form*> forms { &chosenForm () };
#ifdef ZORVAN_PASS_X86
    for (const Form* form : { &avx512Form, &avx2Form })
        if (form != forms.front () && (form == &avx512Form ? canRunAvx512 () : canRunAvx2 ()))
            forms.push_back (form);
#endif
    if (forms.front () != &portableForm)
        forms.push_back (&portableForm);
    return forms;
}

} // namespace dsp::binpairs
