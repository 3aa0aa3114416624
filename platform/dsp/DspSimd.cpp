#include "platform/dsp/DspSimd.h"

#include "platform/os/OsClock.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZORVAN_DSP_X86 1
#endif

namespace dsp::simd
{
namespace
{

// --- Portable forms (SSE2 code generation at the baseline) ---------------

// One complex bin (two doubles) of a x b, both parts computed before either
// is stored, so that destination may be a or b.
inline void multiplyBin (const double* a, const double* b, double* destination)
{
    const double re = a[0] * b[0] - a[1] * b[1];
    const double im = a[0] * b[1] + a[1] * b[0];
    destination[0] = re;
    destination[1] = im;
}

// accumulator's complex bin += a x b.
inline void multiplyAccumulateBin (const double* a, const double* b, double* accumulator)
{
    accumulator[0] += a[0] * b[0] - a[1] * b[1];
    accumulator[1] += a[0] * b[1] + a[1] * b[0];
}

void multiplyPortable (const double* a, const double* b, double* destination, int n)
{
    if (n < 2)
    {
        if (n == 1)
            destination[0] = a[0] * b[0];
        return;
    }
    const double dc = a[0] * b[0];
    const double nyquist = a[1] * b[1];
    for (int i = 2; i < n; i += 2)
        multiplyBin (a + i, b + i, destination + i);
    destination[0] = dc;
    destination[1] = nyquist;
}

void multiplyAccumulatePortable (const double* a, const double* b, double* accumulator, int n)
{
    if (n < 2)
    {
        if (n == 1)
            accumulator[0] += a[0] * b[0];
        return;
    }
    accumulator[0] += a[0] * b[0];
    accumulator[1] += a[1] * b[1];
    for (int i = 2; i < n; i += 2)
        multiplyAccumulateBin (a + i, b + i, accumulator + i);
}

void multiplyAccumulatePairPortable (
    const double* a, const double* b0, double* accumulator0, const double* b1, double* accumulator1, int n)
{
    multiplyAccumulatePortable (a, b0, accumulator0, n);
    multiplyAccumulatePortable (a, b1, accumulator1, n);
}

void multiplyAccumulateSumPortable (
    const double* const* inputs, const double* const* kernels, int count, double* accumulator, int n)
{
    for (int i = 0; i < count; ++i)
        multiplyAccumulatePortable (inputs[i], kernels[i], accumulator, n);
}

void addPortable (const double* source, double* destination, int n)
{
    for (int i = 0; i < n; ++i)
        destination[i] += source[i];
}

// --- Split layout, portable ----------------------------------------------

constexpr int splitBins = 8; // bins per block: 8 real parts, then 8 imaginary ones
constexpr int splitBlock = 2 * splitBins;

void multiplySplitPortable (const double* a, const double* b, double* destination, int n)
{
    if (n < splitBlock)
    {
        multiplyPortable (a, b, destination, n);
        return;
    }
    const double dc = a[0] * b[0];
    const double nyquist = a[splitBins] * b[splitBins];
    for (int i = 0; i < n; i += splitBlock)
        for (int l = i; l < i + splitBins; ++l)
        {
            const double ar = a[l], ai = a[l + splitBins], br = b[l], bi = b[l + splitBins];
            destination[l] = ar * br - ai * bi;
            destination[l + splitBins] = ar * bi + ai * br;
        }
    destination[0] = dc;
    destination[splitBins] = nyquist;
}

void multiplyAccumulateSplitPortable (const double* a, const double* b, double* accumulator, int n)
{
    if (n < splitBlock)
    {
        multiplyAccumulatePortable (a, b, accumulator, n);
        return;
    }
    const double dc = accumulator[0] + a[0] * b[0];
    const double nyquist = accumulator[splitBins] + a[splitBins] * b[splitBins];
    for (int i = 0; i < n; i += splitBlock)
        for (int l = i; l < i + splitBins; ++l)
        {
            const double ar = a[l], ai = a[l + splitBins], br = b[l], bi = b[l + splitBins];
            accumulator[l] = accumulator[l] + ar * br - ai * bi;
            accumulator[l + splitBins] = accumulator[l + splitBins] + ar * bi + ai * br;
        }
    accumulator[0] = dc;
    accumulator[splitBins] = nyquist;
}

void multiplyOrAccumulateSplitPortable (const double* a, const double* b, double* accumulator, bool firstWrite, int n)
{
    if (firstWrite)
        multiplySplitPortable (a, b, accumulator, n);
    else
        multiplyAccumulateSplitPortable (a, b, accumulator, n);
}

void multiplyAccumulateSplitPairPortable (const double* a, const double* b0, double* accumulator0, bool firstWrite0,
    const double* b1, double* accumulator1, bool firstWrite1, int n)
{
    multiplyOrAccumulateSplitPortable (a, b0, accumulator0, firstWrite0, n);
    multiplyOrAccumulateSplitPortable (a, b1, accumulator1, firstWrite1, n);
}

void multiplyAccumulateSplitSumPortable (
    const double* const* inputs, const double* const* kernels, int count, double* accumulator, int n, bool firstWrite)
{
    for (int i = 0; i < count; ++i)
        multiplyOrAccumulateSplitPortable (inputs[i], kernels[i], accumulator, firstWrite && i == 0, n);
}

void multiplyAccumulateSplitSumRunPortable (const double* const* inputs, int count, const double* const* kernels,
    double* const* accumulators, const bool* firstWrites, int passes, int n)
{
    for (int t = 0; t < passes; ++t)
        multiplyAccumulateSplitSumPortable (inputs, kernels + t * count, count, accumulators[t], n, firstWrites[t]);
}

#ifdef ZORVAN_DSP_X86

// --- AVX2/FMA forms: two complex values per register ---------------------

#define ZORVAN_AVX2 __attribute__ ((target ("avx2,fma")))

// (a0 b0, a1 b1) as complex products of interleaved pairs.
ZORVAN_AVX2 inline __m256d complexProduct (__m256d a, __m256d b)
{
    const __m256d aRe = _mm256_movedup_pd (a);
    const __m256d aIm = _mm256_permute_pd (a, 0xF);
    const __m256d bSwapped = _mm256_permute_pd (b, 0x5);
    return _mm256_fmaddsub_pd (aRe, b, _mm256_mul_pd (aIm, bSwapped));
}

ZORVAN_AVX2 void multiplyAvx2 (const double* a, const double* b, double* destination, int n)
{
    if (n < 4)
    {
        multiplyPortable (a, b, destination, n);
        return;
    }
    const double dc = a[0] * b[0];
    const double nyquist = a[1] * b[1];
    const double re1 = a[2] * b[2] - a[3] * b[3];
    const double im1 = a[2] * b[3] + a[3] * b[2];
    int i = 4;
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd (destination + i, complexProduct (_mm256_loadu_pd (a + i), _mm256_loadu_pd (b + i)));
    for (; i + 2 <= n; i += 2)
        multiplyBin (a + i, b + i, destination + i);
    destination[0] = dc;
    destination[1] = nyquist;
    destination[2] = re1;
    destination[3] = im1;
}

// Doubles ahead of the current position fetched by the accumulate loops:
// one 4 KB page (measured best of 64 to 2048 on long spectra).
constexpr int macPrefetchDistance = 512;

// The bins outside the loops of four (slot 0, bin 1, a tail of one bin)
// in one compiled form shared by the single and the paired accumulation,
// so that both give the same bits.
__attribute__ ((noinline)) ZORVAN_AVX2 void accumulateHead (const double* a, const double* b, double* accumulator)
{
    accumulator[0] += a[0] * b[0];
    accumulator[1] += a[1] * b[1];
    multiplyAccumulateBin (a + 2, b + 2, accumulator + 2);
}

__attribute__ ((noinline)) ZORVAN_AVX2 void accumulateTail (const double* a, const double* b, double* accumulator, int i, int n)
{
    for (; i + 2 <= n; i += 2)
        multiplyAccumulateBin (a + i, b + i, accumulator + i);
}

// accumulator[0, 4) += a x b over two complex pairs.
ZORVAN_AVX2 inline void multiplyAccumulateFour (const double* a, const double* b, double* accumulator)
{
    _mm256_storeu_pd (
        accumulator, _mm256_add_pd (_mm256_loadu_pd (accumulator), complexProduct (_mm256_loadu_pd (a), _mm256_loadu_pd (b))));
}

// accumulator0[0, 4) += a x b0 and accumulator1[0, 4) += a x b1, with a
// loaded once.
ZORVAN_AVX2 inline void multiplyAccumulateFourPair (
    const double* a, const double* b0, double* accumulator0, const double* b1, double* accumulator1)
{
    const __m256d x = _mm256_loadu_pd (a);
    _mm256_storeu_pd (accumulator0, _mm256_add_pd (_mm256_loadu_pd (accumulator0), complexProduct (x, _mm256_loadu_pd (b0))));
    _mm256_storeu_pd (accumulator1, _mm256_add_pd (_mm256_loadu_pd (accumulator1), complexProduct (x, _mm256_loadu_pd (b1))));
}

ZORVAN_AVX2 inline void prefetchAhead (const double* stream)
{
    _mm_prefetch (reinterpret_cast<const char*> (stream + macPrefetchDistance), _MM_HINT_T0);
}

ZORVAN_AVX2 void multiplyAccumulateAvx2 (const double* a, const double* b, double* accumulator, int n)
{
    if (n < 4)
    {
        multiplyAccumulatePortable (a, b, accumulator, n);
        return;
    }
    accumulateHead (a, b, accumulator);
    int i = 4;
    // The stages' large partitions stream kernel and accumulator from
    // memory (one spectrum is far larger than the caches hold per
    // partition); the hardware prefetchers stop at page boundaries, so both
    // streams are fetched a page ahead (a third less time on long kernels).
    for (; i + 8 + macPrefetchDistance <= n; i += 8)
    {
        prefetchAhead (b + i);
        prefetchAhead (accumulator + i);
        multiplyAccumulateFour (a + i, b + i, accumulator + i);
        multiplyAccumulateFour (a + i + 4, b + i + 4, accumulator + i + 4);
    }
    for (; i + 4 <= n; i += 4)
        multiplyAccumulateFour (a + i, b + i, accumulator + i);
    accumulateTail (a, b, accumulator, i, n);
}

// Two products of one spectrum a: its shuffles are shared and four streams
// run at once. Each accumulator gets the bits of multiplyAccumulateAvx2.
ZORVAN_AVX2 void multiplyAccumulatePairAvx2 (
    const double* a, const double* b0, double* accumulator0, const double* b1, double* accumulator1, int n)
{
    if (n < 4)
    {
        multiplyAccumulatePortable (a, b0, accumulator0, n);
        multiplyAccumulatePortable (a, b1, accumulator1, n);
        return;
    }
    accumulateHead (a, b0, accumulator0);
    accumulateHead (a, b1, accumulator1);
    int i = 4;
    for (; i + 8 + macPrefetchDistance <= n; i += 8)
    {
        prefetchAhead (b0 + i);
        prefetchAhead (accumulator0 + i);
        prefetchAhead (b1 + i);
        prefetchAhead (accumulator1 + i);
        multiplyAccumulateFourPair (a + i, b0 + i, accumulator0 + i, b1 + i, accumulator1 + i);
        multiplyAccumulateFourPair (a + i + 4, b0 + i + 4, accumulator0 + i + 4, b1 + i + 4, accumulator1 + i + 4);
    }
    for (; i + 4 <= n; i += 4)
        multiplyAccumulateFourPair (a + i, b0 + i, accumulator0 + i, b1 + i, accumulator1 + i);
    accumulateTail (a, b0, accumulator0, i, n);
    accumulateTail (a, b1, accumulator1, i, n);
}

// Several input spectra against their kernels into one accumulator, which
// is read and written once: the form for the blocks of a group whose
// products land on the same accumulator. The inputs are few enough to stay
// in the cache, and so are all kernels but the first, which the previous
// accumulator used; the first kernel and the accumulator stream from
// memory and are fetched ahead.
// accumulator[j, j + 4) += a[p] x b[p] over p = 0..count-1 in that order.
template <int count>
ZORVAN_AVX2 inline void multiplyAccumulateSumFour (const double* const* a, const double* const* b, double* accumulator, int j)
{
    __m256d sum = _mm256_loadu_pd (accumulator + j);
    for (int p = 0; p < count; ++p)
        sum = _mm256_add_pd (sum, complexProduct (_mm256_loadu_pd (a[p] + j), _mm256_loadu_pd (b[p] + j)));
    _mm256_storeu_pd (accumulator + j, sum);
}

template <int count>
ZORVAN_AVX2 void multiplyAccumulateSumOf (const double* const* a, const double* const* b, double* accumulator, int n)
{
    for (int p = 0; p < count; ++p)
        accumulateHead (a[p], b[p], accumulator);
    int i = 4;
    for (; i + 8 + macPrefetchDistance <= n; i += 8)
    {
        prefetchAhead (b[0] + i);
        prefetchAhead (accumulator + i);
        multiplyAccumulateSumFour<count> (a, b, accumulator, i);
        multiplyAccumulateSumFour<count> (a, b, accumulator, i + 4);
    }
    for (; i + 4 <= n; i += 4)
        multiplyAccumulateSumFour<count> (a, b, accumulator, i);
    for (int p = 0; p < count; ++p)
        accumulateTail (a[p], b[p], accumulator, i, n);
}

ZORVAN_AVX2 void multiplyAccumulateSumAvx2 (
    const double* const* inputs, const double* const* kernels, int count, double* accumulator, int n)
{
    if (n < 4)
    {
        multiplyAccumulateSumPortable (inputs, kernels, count, accumulator, n);
        return;
    }
    switch (count)
    {
    case 1:
        multiplyAccumulateAvx2 (inputs[0], kernels[0], accumulator, n);
        break;
    case 2:
        multiplyAccumulateSumOf<2> (inputs, kernels, accumulator, n);
        break;
    case 3:
        multiplyAccumulateSumOf<3> (inputs, kernels, accumulator, n);
        break;
    case 4:
        multiplyAccumulateSumOf<4> (inputs, kernels, accumulator, n);
        break;
    default:
        break;
    }
}

ZORVAN_AVX2 void addAvx2 (const double* source, double* destination, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        _mm256_storeu_pd (destination + i, _mm256_add_pd (_mm256_loadu_pd (destination + i), _mm256_loadu_pd (source + i)));
        _mm256_storeu_pd (
            destination + i + 4, _mm256_add_pd (_mm256_loadu_pd (destination + i + 4), _mm256_loadu_pd (source + i + 4)));
    }
    for (; i < n; ++i)
        destination[i] += source[i];
}

// --- Split layout, AVX2/FMA: four bins' real parts a register, no shuffles

// One bin's product added with two fused steps per part:
// re = (acc + ar br) - ai bi, im = (acc + ar bi) + ai br, each step
// rounded once; a first write starts from ar br and ar bi.
ZORVAN_AVX2 inline double fusedMultiplyAdd (double x, double y, double z)
{
    return _mm_cvtsd_f64 (_mm_fmadd_sd (_mm_set_sd (x), _mm_set_sd (y), _mm_set_sd (z)));
}

// Slot 0's two real values (doubles 0 and splitBins) after one product.
template <bool firstWrite>
ZORVAN_AVX2 inline void slotZeroStep (const double* a, const double* b, double& dc, double& nyquist)
{
    dc = firstWrite ? a[0] * b[0] : fusedMultiplyAdd (a[0], b[0], dc);
    nyquist = firstWrite ? a[splitBins] * b[splitBins] : fusedMultiplyAdd (a[splitBins], b[splitBins], nyquist);
}

// Four bins from the real parts at j (imaginary parts at j + splitBins),
// a already loaded.
template <bool firstWrite>
ZORVAN_AVX2 inline void splitFourFrom (__m256d ar, __m256d ai, const double* b, double* accumulator, int j)
{
    const __m256d br = _mm256_loadu_pd (b + j), bi = _mm256_loadu_pd (b + j + splitBins);
    __m256d re = firstWrite ? _mm256_mul_pd (ar, br) : _mm256_fmadd_pd (ar, br, _mm256_loadu_pd (accumulator + j));
    __m256d im = firstWrite ? _mm256_mul_pd (ar, bi) : _mm256_fmadd_pd (ar, bi, _mm256_loadu_pd (accumulator + j + splitBins));
    re = _mm256_fnmadd_pd (ai, bi, re);
    im = _mm256_fmadd_pd (ai, br, im);
    _mm256_storeu_pd (accumulator + j, re);
    _mm256_storeu_pd (accumulator + j + splitBins, im);
}

template <bool firstWrite>
ZORVAN_AVX2 inline void splitBlockProduct (const double* a, const double* b, double* accumulator, int i)
{
    for (int j = i; j < i + splitBins; j += 4)
        splitFourFrom<firstWrite> (_mm256_loadu_pd (a + j), _mm256_loadu_pd (a + j + splitBins), b, accumulator, j);
}

// A block's two cache lines of a stream, a page ahead (see
// macPrefetchDistance).
ZORVAN_AVX2 inline void prefetchBlockAhead (const double* stream)
{
    prefetchAhead (stream);
    prefetchAhead (stream + splitBins);
}

template <bool firstWrite>
ZORVAN_AVX2 void multiplyAccumulateSplitAvx2Of (const double* a, const double* b, double* accumulator, int n)
{
    double dc = accumulator[0], nyquist = accumulator[splitBins];
    slotZeroStep<firstWrite> (a, b, dc, nyquist);
    int i = 0;
    for (; i + splitBlock + macPrefetchDistance <= n; i += splitBlock)
    {
        prefetchBlockAhead (b + i);
        prefetchBlockAhead (accumulator + i);
        splitBlockProduct<firstWrite> (a, b, accumulator, i);
    }
    for (; i < n; i += splitBlock)
        splitBlockProduct<firstWrite> (a, b, accumulator, i);
    accumulator[0] = dc;
    accumulator[splitBins] = nyquist;
}

ZORVAN_AVX2 void multiplySplitAvx2 (const double* a, const double* b, double* destination, int n)
{
    if (n < splitBlock)
        multiplyPortable (a, b, destination, n);
    else
        multiplyAccumulateSplitAvx2Of<true> (a, b, destination, n);
}

ZORVAN_AVX2 void multiplyAccumulateSplitAvx2 (const double* a, const double* b, double* accumulator, int n)
{
    if (n < splitBlock)
        multiplyAccumulatePortable (a, b, accumulator, n);
    else
        multiplyAccumulateSplitAvx2Of<false> (a, b, accumulator, n);
}

template <bool firstWrite0, bool firstWrite1>
ZORVAN_AVX2 void multiplyAccumulateSplitPairAvx2Of (
    const double* a, const double* b0, double* accumulator0, const double* b1, double* accumulator1, int n)
{
    double dc0 = accumulator0[0], nyquist0 = accumulator0[splitBins];
    double dc1 = accumulator1[0], nyquist1 = accumulator1[splitBins];
    slotZeroStep<firstWrite0> (a, b0, dc0, nyquist0);
    slotZeroStep<firstWrite1> (a, b1, dc1, nyquist1);
    for (int i = 0; i < n; i += splitBlock)
    {
        if (i + splitBlock + macPrefetchDistance <= n)
        {
            prefetchBlockAhead (b0 + i);
            prefetchBlockAhead (b1 + i);
            prefetchBlockAhead (accumulator0 + i);
            prefetchBlockAhead (accumulator1 + i);
        }
        for (int j = i; j < i + splitBins; j += 4)
        {
            const __m256d ar = _mm256_loadu_pd (a + j), ai = _mm256_loadu_pd (a + j + splitBins);
            splitFourFrom<firstWrite0> (ar, ai, b0, accumulator0, j);
            splitFourFrom<firstWrite1> (ar, ai, b1, accumulator1, j);
        }
    }
    accumulator0[0] = dc0;
    accumulator0[splitBins] = nyquist0;
    accumulator1[0] = dc1;
    accumulator1[splitBins] = nyquist1;
}

ZORVAN_AVX2 void multiplyAccumulateSplitPairAvx2 (const double* a, const double* b0, double* accumulator0, bool firstWrite0,
    const double* b1, double* accumulator1, bool firstWrite1, int n)
{
    if (n < splitBlock)
        multiplyAccumulateSplitPairPortable (a, b0, accumulator0, firstWrite0, b1, accumulator1, firstWrite1, n);
    else if (firstWrite0 && firstWrite1)
        multiplyAccumulateSplitPairAvx2Of<true, true> (a, b0, accumulator0, b1, accumulator1, n);
    else if (firstWrite0)
        multiplyAccumulateSplitPairAvx2Of<true, false> (a, b0, accumulator0, b1, accumulator1, n);
    else if (firstWrite1)
        multiplyAccumulateSplitPairAvx2Of<false, true> (a, b0, accumulator0, b1, accumulator1, n);
    else
        multiplyAccumulateSplitPairAvx2Of<false, false> (a, b0, accumulator0, b1, accumulator1, n);
}

// Four bins of count products summed into the accumulator, oldest first.
template <int count, bool firstWrite>
ZORVAN_AVX2 inline void splitFourSum (const double* const* a, const double* const* b, double* accumulator, int j)
{
    __m256d re = firstWrite ? _mm256_setzero_pd () : _mm256_loadu_pd (accumulator + j);
    __m256d im = firstWrite ? _mm256_setzero_pd () : _mm256_loadu_pd (accumulator + j + splitBins);
    for (int p = 0; p < count; ++p)
    {
        const __m256d ar = _mm256_loadu_pd (a[p] + j), ai = _mm256_loadu_pd (a[p] + j + splitBins);
        const __m256d br = _mm256_loadu_pd (b[p] + j), bi = _mm256_loadu_pd (b[p] + j + splitBins);
        re = firstWrite && p == 0 ? _mm256_mul_pd (ar, br) : _mm256_fmadd_pd (ar, br, re);
        im = firstWrite && p == 0 ? _mm256_mul_pd (ar, bi) : _mm256_fmadd_pd (ar, bi, im);
        re = _mm256_fnmadd_pd (ai, bi, re);
        im = _mm256_fmadd_pd (ai, br, im);
    }
    _mm256_storeu_pd (accumulator + j, re);
    _mm256_storeu_pd (accumulator + j + splitBins, im);
}

template <int count, bool firstWrite>
ZORVAN_AVX2 void multiplyAccumulateSplitSumOf (const double* const* inputs, const double* const* kernels, double* accumulator, int n)
{
    // Local copies: the compiler keeps them in registers instead of
    // reading the caller's arrays again after every store.
    const double* a[count];
    const double* b[count];
    for (int p = 0; p < count; ++p)
    {
        a[p] = inputs[p];
        b[p] = kernels[p];
    }
    double dc = accumulator[0], nyquist = accumulator[splitBins];
    slotZeroStep<firstWrite> (a[0], b[0], dc, nyquist);
    for (int p = 1; p < count; ++p)
        slotZeroStep<false> (a[p], b[p], dc, nyquist);
    for (int i = 0; i < n; i += splitBlock)
    {
        if (i + splitBlock + macPrefetchDistance <= n)
        {
            prefetchBlockAhead (b[0] + i);
            prefetchBlockAhead (accumulator + i);
        }
        splitFourSum<count, firstWrite> (a, b, accumulator, i);
        splitFourSum<count, firstWrite> (a, b, accumulator, i + 4);
    }
    accumulator[0] = dc;
    accumulator[splitBins] = nyquist;
}

template <bool firstWrite>
ZORVAN_AVX2 void multiplyAccumulateSplitSumAvx2Of (
    const double* const* inputs, const double* const* kernels, int count, double* accumulator, int n)
{
    switch (count)
    {
    case 1:
        multiplyAccumulateSplitSumOf<1, firstWrite> (inputs, kernels, accumulator, n);
        break;
    case 2:
        multiplyAccumulateSplitSumOf<2, firstWrite> (inputs, kernels, accumulator, n);
        break;
    case 3:
        multiplyAccumulateSplitSumOf<3, firstWrite> (inputs, kernels, accumulator, n);
        break;
    case 4:
        multiplyAccumulateSplitSumOf<4, firstWrite> (inputs, kernels, accumulator, n);
        break;
    default:
        break;
    }
}

ZORVAN_AVX2 void multiplyAccumulateSplitSumAvx2 (
    const double* const* inputs, const double* const* kernels, int count, double* accumulator, int n, bool firstWrite)
{
    if (n < splitBlock)
        multiplyAccumulateSplitSumPortable (inputs, kernels, count, accumulator, n, firstWrite);
    else if (firstWrite)
        multiplyAccumulateSplitSumAvx2Of<true> (inputs, kernels, count, accumulator, n);
    else
        multiplyAccumulateSplitSumAvx2Of<false> (inputs, kernels, count, accumulator, n);
}

// A run of passes over consecutive accumulators that take products of the
// same inputs (a stage's group of blocks against successive kernel
// partitions): the inputs' four bins are loaded once for every pass, and
// the sweep touches each kernel partition and accumulator once, where a
// call per accumulator reloads the inputs and the kernel partitions the
// previous call read. Each accumulator's four bins are formed exactly as
// splitFourSum forms them; a first write starts from -0.0, which any
// product added to it leaves unchanged, so it gets the bits of a multiply.
template <int count, int passes>
ZORVAN_AVX2 void multiplyAccumulateSplitSumRunOf (const double* const* inputs, const double* const* kernels,
    double* const* accumulators, const bool* firstWrites, int n)
{
    const double* a[count];
    const double* b[passes][count];
    double* c[passes];
    bool first[passes];
    double dc[passes], nyquist[passes];
    for (int p = 0; p < count; ++p)
        a[p] = inputs[p];
    for (int t = 0; t < passes; ++t)
    {
        for (int p = 0; p < count; ++p)
            b[t][p] = kernels[t * count + p];
        c[t] = accumulators[t];
        first[t] = firstWrites[t];
        dc[t] = c[t][0];
        nyquist[t] = c[t][splitBins];
        if (first[t])
            slotZeroStep<true> (a[0], b[t][0], dc[t], nyquist[t]);
        else
            slotZeroStep<false> (a[0], b[t][0], dc[t], nyquist[t]);
        for (int p = 1; p < count; ++p)
            slotZeroStep<false> (a[p], b[t][p], dc[t], nyquist[t]);
    }
    const __m256d negativeZero = _mm256_set1_pd (-0.0);
    for (int i = 0; i < n; i += splitBlock)
    {
        // The kernels streamed: each pass's first, and the first pass's
        // others (in a group's run, the later passes' others are the
        // earlier passes' first ones).
        if (i + splitBlock + macPrefetchDistance <= n)
        {
            for (int t = 0; t < passes; ++t)
            {
                prefetchBlockAhead (b[t][0] + i);
                if (!first[t])
                    prefetchBlockAhead (c[t] + i);
            }
            for (int p = 1; p < count; ++p)
                prefetchBlockAhead (b[0][p] + i);
        }
        for (int j = i; j < i + splitBins; j += 4)
        {
            __m256d ar[count], ai[count];
            for (int p = 0; p < count; ++p)
            {
                ar[p] = _mm256_loadu_pd (a[p] + j);
                ai[p] = _mm256_loadu_pd (a[p] + j + splitBins);
            }
            for (int t = 0; t < passes; ++t)
            {
                __m256d re = first[t] ? negativeZero : _mm256_loadu_pd (c[t] + j);
                __m256d im = first[t] ? negativeZero : _mm256_loadu_pd (c[t] + j + splitBins);
                for (int p = 0; p < count; ++p)
                {
                    const __m256d br = _mm256_loadu_pd (b[t][p] + j), bi = _mm256_loadu_pd (b[t][p] + j + splitBins);
                    re = _mm256_fmadd_pd (ar[p], br, re);
                    im = _mm256_fmadd_pd (ar[p], bi, im);
                    re = _mm256_fnmadd_pd (ai[p], bi, re);
                    im = _mm256_fmadd_pd (ai[p], br, im);
                }
                _mm256_storeu_pd (c[t] + j, re);
                _mm256_storeu_pd (c[t] + j + splitBins, im);
            }
        }
    }
    for (int t = 0; t < passes; ++t)
    {
        c[t][0] = dc[t];
        c[t][splitBins] = nyquist[t];
    }
}

template <int count>
ZORVAN_AVX2 void multiplyAccumulateSplitSumRunWith (const double* const* inputs, const double* const* kernels,
    double* const* accumulators, const bool* firstWrites, int passes, int n)
{
    switch (passes)
    {
    case 1:
        multiplyAccumulateSplitSumRunOf<count, 1> (inputs, kernels, accumulators, firstWrites, n);
        break;
    case 2:
        multiplyAccumulateSplitSumRunOf<count, 2> (inputs, kernels, accumulators, firstWrites, n);
        break;
    case 3:
        multiplyAccumulateSplitSumRunOf<count, 3> (inputs, kernels, accumulators, firstWrites, n);
        break;
    case 4:
        multiplyAccumulateSplitSumRunOf<count, 4> (inputs, kernels, accumulators, firstWrites, n);
        break;
    default:
        break;
    }
}

ZORVAN_AVX2 void multiplyAccumulateSplitSumRunAvx2 (const double* const* inputs, int count, const double* const* kernels,
    double* const* accumulators, const bool* firstWrites, int passes, int n)
{
    if (n < splitBlock)
    {
        multiplyAccumulateSplitSumRunPortable (inputs, count, kernels, accumulators, firstWrites, passes, n);
        return;
    }
    switch (count)
    {
    case 1:
        multiplyAccumulateSplitSumRunWith<1> (inputs, kernels, accumulators, firstWrites, passes, n);
        break;
    case 2:
        multiplyAccumulateSplitSumRunWith<2> (inputs, kernels, accumulators, firstWrites, passes, n);
        break;
    case 3:
        multiplyAccumulateSplitSumRunWith<3> (inputs, kernels, accumulators, firstWrites, passes, n);
        break;
    case 4:
        multiplyAccumulateSplitSumRunWith<4> (inputs, kernels, accumulators, firstWrites, passes, n);
        break;
    default:
        break;
    }
}

#endif

const Kernels portableSet { multiplyPortable, multiplyAccumulatePortable, multiplyAccumulatePairPortable,
    multiplyAccumulateSumPortable, addPortable, "sse2" };

#ifdef ZORVAN_DSP_X86
const Kernels avx2Set { multiplyAvx2, multiplyAccumulateAvx2, multiplyAccumulatePairAvx2, multiplyAccumulateSumAvx2, addAvx2, "avx2-fma" };

bool canRunAvx2 () { return os::cpuHasAvx2 () && os::cpuHasFma (); }

const SplitKernels avx2SplitSet { multiplySplitAvx2, multiplyAccumulateSplitAvx2, multiplyAccumulateSplitPairAvx2,
    multiplyAccumulateSplitSumAvx2, multiplyAccumulateSplitSumRunAvx2, "avx2-fma" };

#endif

const SplitKernels portableSplitSet { multiplySplitPortable, multiplyAccumulateSplitPortable,
    multiplyAccumulateSplitPairPortable, multiplyAccumulateSplitSumPortable, multiplyAccumulateSplitSumRunPortable, "portable" };

// No 512-bit form: one took 20-40 % less time than the 256-bit one on
// spectra in the first- or second-level cache, but none on streamed ones,
// and in the convolver, where the products that stay in cache are a small
// part, nothing measurable.
const SplitKernels& chooseSplitKernels ()
{
#ifdef ZORVAN_DSP_X86
    if (canRunAvx2 ())
        return avx2SplitSet;
#endif
    return portableSplitSet;
}

const Kernels& chooseKernels ()
{
#ifdef ZORVAN_DSP_X86
    if (canRunAvx2 ())
        return avx2Set;
#endif
    return portableSet;
}

} // namespace

const Kernels& kernels ()
{
    static const Kernels& chosen = chooseKernels ();
    return chosen;
}

const Kernels& portableKernels () { return portableSet; }

std::vector<const Kernels*> runnableKernelSets ()
{
    std::vector<const Kernels*> sets;
#ifdef ZORVAN_DSP_X86
    if (canRunAvx2 ())
        sets.push_back (&avx2Set);
#endif
    sets.push_back (&portableSet);
    return sets;
}

const SplitKernels& splitKernels ()
{
    static const SplitKernels& chosen = chooseSplitKernels ();
    return chosen;
}

const SplitKernels& portableSplitKernels () { return portableSplitSet; }

std::vector<const SplitKernels*> runnableSplitKernelSets ()
{
    std::vector<const SplitKernels*> sets { &splitKernels () };
    if (sets.front () != &portableSplitSet)
        sets.push_back (&portableSplitSet);
    return sets;
}

} // namespace dsp::simd
