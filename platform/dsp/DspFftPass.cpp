#include "platform/dsp/DspFftPass.h"

#include "platform/os/OsClock.h"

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

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool canRunAvx2 () { return os::cpuHasAvx2 () && os::cpuHasFma (); }
// __builtin_cpu_supports checks that the system saves the 512-bit state too.
bool canRunAvx512 () { return canRunAvx2 () && __builtin_cpu_supports ("avx512f"); }

const Form avx2Form { combineAvx2Form, "avx2-fma" };
const Form avx512Form { combineAvx512Form, "avx512" };

#endif

const Form portableForm { combinePortable, "portable" };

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
