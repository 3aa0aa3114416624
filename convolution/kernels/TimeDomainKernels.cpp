/*
 * Convolution here works by scattering: each input sample is multiplied by the taps and added to
 * the outputs it will reach later, and the output now due is then read and its slot cleared.
 * Signal history lives in the caller's rings, so a row callback must be handed the same rings each
 * time, with p moved on by the number of samples it returned. Rows 2 and 5 go through a
 * per-channel step that scatters two samples in the current packed form and then settles both
 * outputs in pairOutputs. That form is the only state kept here. The vector primitives at the end
 * work on plain arrays and know nothing of the rings.
 */
#include "convolution/kernels/TimeDomainKernels.h"

#include "platform/os/OsClock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <immintrin.h>
#include <limits>

namespace
{
// The output step of one channel: read the accumulator at p and clear it
// and its upper copy for the sample c places later.
inline double takeOutput (double* ring, int32_t c, int32_t p)
{
    const double output = ring[p];
    ring[p] = 0.0;
    // The next sample's window gains one slot, which must start at zero. With c = 4, p = 6 moves
    // to 7 and gains slot 10, which is p + c; p = 7 wraps to 4 and its last slot is 7, which is p
    // itself. Hence both are cleared.
    ring[p + c] = 0.0;
    return output;
}

// --- Packed forms of the two-sample step (step 1 of rows 2 and 5). ---
// Pair (j, j+1): ring[p+j] += h[j] x0 + h[j-1] x1, ring[p+j+1] += h[j+1] x0 + h[j] x1.

inline void pairStepSse2 (const double* kernel, double* upper, double* lower, int32_t j, __m128d x0, __m128d x1)
{
    // Aligned loads and stores are used throughout, so j, p and c must be even and both arrays
    // 16-byte aligned.
    const __m128d h = _mm_load_pd (kernel + j);
    // At j = 0 there is no h[-1]; a zero pair stands in for it and nothing before the kernel is
    // read.
    const __m128d below = j > 0 ? _mm_load_pd (kernel + j - 2) : _mm_setzero_pd();
    const __m128d shifted = _mm_shuffle_pd (below, h, 1); // (h[j-1], h[j])
    __m128d acc = _mm_load_pd (upper + j);
    acc = _mm_add_pd (acc, _mm_add_pd (_mm_mul_pd (h, x0), _mm_mul_pd (shifted, x1)));
    _mm_store_pd (upper + j, acc);
    // The lower copy is overwritten with the full sum, not added to, which keeps it equal to the
    // upper one whatever it held before.
    _mm_store_pd (lower + j, acc);
}

void scatterPairsSse2Descending (const double* kernel, double* ring, int32_t c, int32_t p, double x0, double x1)
{
    double* upper = ring + p;
    double* lower = ring + p - c;
    const __m128d v0 = _mm_set1_pd (x0);
    const __m128d v1 = _mm_set1_pd (x1);
    // Counts pairs from the top: c = 6 gives j = 4, 2, 0. The upper window p .. p+c-1 and the
    // lower p-c .. p-1 never overlap, so the order of the pairs does not affect the result.
    for (int32_t steps = c / 2; steps > 0; --steps)
        pairStepSse2 (kernel, upper, lower, 2 * (steps - 1), v0, v1);
}

void scatterPairsSse2Ascending (const double* kernel, double* ring, int32_t c, int32_t p, double x0, double x1)
{
    // The first pair (h[-1] = 0), then a negative offset rising to zero from the end of the kernel.
    const __m128d v0 = _mm_set1_pd (x0);
    const __m128d v1 = _mm_set1_pd (x1);
    // This pair runs without a test, so c must be at least 2.
    pairStepSse2 (kernel, ring + p, ring + p - c, 0, v0, v1);
    const double* kernelEnd = kernel + c;
    double* upperEnd = ring + p + c;
    // The lower window starts at p - c, so its end is p.
    double* lowerEnd = ring + p;
    // With c = 6 the offsets are -4 and -2, which are taps 2-3 and 4-5. With c = 2 the loop does
    // not run, as the first pair was the whole kernel.
    for (int32_t offset = 2 - c; offset < 0; offset += 2)
    {
        const __m128d h = _mm_load_pd (kernelEnd + offset);
        const __m128d shifted = _mm_shuffle_pd (_mm_load_pd (kernelEnd + offset - 2), h, 1);
        __m128d acc = _mm_load_pd (upperEnd + offset);
        acc = _mm_add_pd (acc, _mm_add_pd (_mm_mul_pd (h, v0), _mm_mul_pd (shifted, v1)));
        _mm_store_pd (upperEnd + offset, acc);
        _mm_store_pd (lowerEnd + offset, acc);
    }
}

// AVX2/FMA: four taps at a time; the ring position is only even, so ring
// accesses are 16-byte aligned and use unaligned-tolerant loads; a
// remaining pair (c = 4k + 2) takes the SSE2 step.
__attribute__ ((target ("avx2,fma"))) inline void quadStepAvx2 (const double* kernel, double* upper, double* lower,
                                                                 int32_t j, __m256d x0, __m256d x1)
{
    const __m256d h = _mm256_loadu_pd (kernel + j);
    // Reads from j - 1, so j must be at least 1; the quad at j = 0 goes through firstQuadAvx2
    // instead.
    const __m256d shifted = _mm256_loadu_pd (kernel + j - 1); // (h[j-1] .. h[j+2])
    __m256d acc = _mm256_loadu_pd (upper + j);
    // A fused multiply-add rounds once where the SSE2 step rounds the product and the sum apart,
    // so the two forms can differ in the last bits.
    acc = _mm256_fmadd_pd (h, x0, acc);
    acc = _mm256_fmadd_pd (shifted, x1, acc);
    _mm256_storeu_pd (upper + j, acc);
    _mm256_storeu_pd (lower + j, acc);
}

__attribute__ ((target ("avx2,fma"))) inline void firstQuadAvx2 (const double* kernel, double* upper, double* lower,
                                                                  __m256d x0, __m256d x1)
{
    const __m256d h = _mm256_loadu_pd (kernel);
    // (0, h0, h1, h2): rotate the lanes up by one and clear lane 0.
    const __m256d rotated = _mm256_permute4x64_pd (h, _MM_SHUFFLE (2, 1, 0, 0));
    // The permute gives (h0, h0, h1, h2); mask bit 0 then takes lane 0 from the zero vector, which
    // stands for h[-1].
    const __m256d shifted = _mm256_blend_pd (rotated, _mm256_setzero_pd(), 1);
    __m256d acc = _mm256_loadu_pd (upper);
    acc = _mm256_fmadd_pd (h, x0, acc);
    acc = _mm256_fmadd_pd (shifted, x1, acc);
    _mm256_storeu_pd (upper, acc);
    _mm256_storeu_pd (lower, acc);
}

__attribute__ ((target ("avx2,fma"))) void scatterPairsAvx2Descending (const double* kernel, double* ring, int32_t c,
                                                                        int32_t p, double x0, double x1)
{
    double* upper = ring + p;
    double* lower = ring + p - c;
    const __m256d v0 = _mm256_set1_pd (x0);
    const __m256d v1 = _mm256_set1_pd (x1);
    const int32_t quads = c / 4;
    // The pair left over by the quads sits at the top of the kernel and so comes first in
    // descending order: c = 10 takes taps 8-9 here, then 4-7, then 0-3.
    if (c % 4 != 0)
        pairStepSse2 (kernel, upper, lower, c - 2, _mm_set1_pd (x0), _mm_set1_pd (x1));
    for (int32_t q = quads - 1; q >= 1; --q)
        quadStepAvx2 (kernel, upper, lower, 4 * q, v0, v1);
    if (quads > 0)
        firstQuadAvx2 (kernel, upper, lower, v0, v1);
    else
        pairStepSse2 (kernel, upper, lower, 0, _mm_set1_pd (x0), _mm_set1_pd (x1));
}

__attribute__ ((target ("avx2,fma"))) void scatterPairsAvx2Ascending (const double* kernel, double* ring, int32_t c,
                                                                       int32_t p, double x0, double x1)
{
    // Rounds c down to a multiple of four. With c = 10 this is 8: taps 0-3 go to the first quad,
    // offset -4 covers taps 4-7, and the pair after the loop takes taps 8-9.
    const int32_t quadTaps = c & ~3;
    const double* kernelEnd = kernel + quadTaps;
    double* upperEnd = ring + p + quadTaps;
    double* lowerEnd = ring + p - c + quadTaps;
    const __m256d v0 = _mm256_set1_pd (x0);
    const __m256d v1 = _mm256_set1_pd (x1);
    // A kernel of two taps has no full quad, and reading one would run past its end; the pair step
    // below does all the work.
    if (quadTaps > 0)
    {
        firstQuadAvx2 (kernel, ring + p, ring + p - c, v0, v1);
        for (int32_t offset = 4 - quadTaps; offset < 0; offset += 4)
        {
            const __m256d h = _mm256_loadu_pd (kernelEnd + offset);
            const __m256d shifted = _mm256_loadu_pd (kernelEnd + offset - 1);
            __m256d acc = _mm256_loadu_pd (upperEnd + offset);
            acc = _mm256_fmadd_pd (h, v0, acc);
            acc = _mm256_fmadd_pd (shifted, v1, acc);
            _mm256_storeu_pd (upperEnd + offset, acc);
            _mm256_storeu_pd (lowerEnd + offset, acc);
        }
    }
    if (c % 4 != 0)
        pairStepSse2 (kernel, ring + p, ring + p - c, c - 2, _mm_set1_pd (x0), _mm_set1_pd (x1));
}

// Steps 2 to 4 of the two-sample form.
inline void pairOutputs (double* twoOutputs, const double* kernel, double* ring, int32_t c, int32_t p, double x1)
{
    // The first output has to leave before the next lines, since they overwrite ring[p] and this
    // call zeroes ring[p + c].
    twoOutputs[0] = takeOutput (ring, c, p);
    // The packed step covers slots p .. p+c-1, but the second sample's window is p+1 .. p+c, so
    // its last tap is still missing. With c = 4 and p = 4 that is h[3] x1 in slot 8, mirrored to
    // slot 4. A plain store is enough because takeOutput has just cleared both.
    const double lastTap = kernel[c - 1] * x1;
    ring[p + c] = lastTap;
    ring[p] = lastTap;
    twoOutputs[1] = takeOutput (ring, c, p + 1);
}

PackedForm detectPackedForm()
{
    return processorHasAvx2Fma() ? PackedForm::avx2Fma : PackedForm::sse2;
}

std::atomic<PackedForm>& currentPackedForm()
{
    // Detection runs on the first use of this function, and the language makes that initialisation
    // happen once even when several threads arrive together.
    static std::atomic<PackedForm> form {detectPackedForm()};
    return form;
}
} // namespace

bool processorHasAvx2Fma()
{
    // Both are needed, as the AVX2 functions above are compiled for the two instruction sets
    // together.
    return os::cpuHasAvx2() && os::cpuHasFma();
}

PackedForm packedForm()
{
    // Relaxed order is enough: the flag guards no other data, and both forms use the same ring
    // layout, so a change between calls leaves the rings usable.
    return currentPackedForm().load (std::memory_order_relaxed);
}

void setPackedForm (PackedForm form)
{
    // A request the processor cannot meet becomes SSE2, since running the AVX2 code there would be
    // an illegal instruction.
    if (form == PackedForm::avx2Fma && ! processorHasAvx2Fma())
        form = PackedForm::sse2;
    currentPackedForm().store (form, std::memory_order_relaxed);
}

// --- Row 0: plain doubles, both channels per tap, taps descending. ---
int firStereo (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
               double* ringA, double* ringB, int32_t c, int32_t p, CallContext&)
{
    const double xL = *inL;
    const double xR = *inR;
    // The restrict promise lets the compiler vectorise the loop. It holds only while ringA and
    // ringB are separate buffers; the upper and lower windows of one ring are disjoint by
    // themselves.
    double* __restrict upperA = ringA + p;
    double* __restrict lowerA = ringA + p - c;
    double* __restrict upperB = ringB + p;
    double* __restrict lowerB = ringB + p - c;
    for (int32_t j = c - 1; j >= 0; --j)
    {
        const double a = upperA[j] + kernelL[j] * xL;
        const double b = upperB[j] + kernelR[j] * xR;
        upperA[j] = a;
        lowerA[j] = a;
        upperB[j] = b;
        lowerB[j] = b;
    }
    *outL = takeOutput (ringA, c, p);
    *outR = takeOutput (ringB, c, p);
    return 1;
}

// --- Row 1: x87, both channels per tap, taps descending. ---
int firScatterX87 (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
                   double* ringA, double* ringB, int32_t c, int32_t p, CallContext&)
{
    const long double xL = *inL;
    const long double xR = *inR;
    for (int32_t j = c - 1; j >= 0; --j)
    {
        // Product and sum are formed in long double and rounded to double once per tap; both
        // copies then get the same rounded value.
        const double a = static_cast<double> (ringA[p + j] + kernelL[j] * xL);
        const double b = static_cast<double> (ringB[p + j] + kernelR[j] * xR);
        ringA[p + j] = a;
        ringA[p + j - c] = a;
        ringB[p + j] = b;
        ringB[p + j - c] = b;
    }
    *outL = takeOutput (ringA, c, p);
    *outR = takeOutput (ringB, c, p);
    return 1;
}

void firScatterSse2 (const double* twoInputs, double* twoOutputs, const double* kernel, double* ring, int32_t c, int32_t p)
{
    if (packedForm() == PackedForm::avx2Fma)
        scatterPairsAvx2Descending (kernel, ring, c, p, twoInputs[0], twoInputs[1]);
    else
        scatterPairsSse2Descending (kernel, ring, c, p, twoInputs[0], twoInputs[1]);
    // Must follow the scatter, which puts the current samples' share into the slots read here.
    pairOutputs (twoOutputs, kernel, ring, c, p, twoInputs[1]);
}

// Differs from firScatterSse2 only in walking the taps upwards; ring contents and output step are
// the same, so either can carry on a ring the other has filled.
void firScatterSse2Alt (const double* twoInputs, double* twoOutputs, const double* kernel, double* ring, int32_t c,
                        int32_t p)
{
    if (packedForm() == PackedForm::avx2Fma)
        scatterPairsAvx2Ascending (kernel, ring, c, p, twoInputs[0], twoInputs[1]);
    else
        scatterPairsSse2Ascending (kernel, ring, c, p, twoInputs[0], twoInputs[1]);
    pairOutputs (twoOutputs, kernel, ring, c, p, twoInputs[1]);
}

// --- Row 2: packed doubles per channel, two samples. ---
int firPairSse2 (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
                 double* ringA, double* ringB, int32_t c, int32_t p, CallContext&)
{
    firScatterSse2 (inL, outL, kernelL, ringA, c, p);
    firScatterSse2 (inR, outR, kernelR, ringB, c, p);
    // Two samples were consumed, so p moves by two and stays even, as the aligned accesses need.
    return 2;
}

// Scatters only; the caller must take the output at p afterwards, or the slot is never cleared for
// its next use.
void firScatterX87Mono (int32_t c, int32_t p, double input, const double* kernel, double* ring)
{
    const long double x = input;
    for (int32_t j = 0; j < c; ++j)
    {
        const double v = static_cast<double> (ring[p + j] + kernel[j] * x);
        ring[p + j] = v;
        ring[p + j - c] = v;
    }
}

// --- Row 3: x87 per channel, then the output step on both rings. ---
int firPairX87 (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
                double* ringA, double* ringB, int32_t c, int32_t p, CallContext&)
{
    // Both inputs are read before either output is written, so a channel may be processed in
    // place.
    firScatterX87Mono (c, p, *inL, kernelL, ringA);
    firScatterX87Mono (c, p, *inR, kernelR, ringB);
    *outL = takeOutput (ringA, c, p);
    *outR = takeOutput (ringB, c, p);
    return 1;
}

// --- Row 4: x87, both channels per tap, taps ascending. ---
int firScatterX87Ascending (double* inL, double* inR, double* outL, double* outR, const double* kernelL,
                            const double* kernelR, double* ringA, double* ringB, int32_t c, int32_t p, CallContext&)
{
    const long double xL = *inL;
    const long double xR = *inR;
    for (int32_t j = 0; j < c; ++j)
    {
        const double a = static_cast<double> (ringA[p + j] + kernelL[j] * xL);
        const double b = static_cast<double> (ringB[p + j] + kernelR[j] * xR);
        ringA[p + j] = a;
        ringA[p + j - c] = a;
        ringB[p + j] = b;
        ringB[p + j - c] = b;
    }
    *outL = takeOutput (ringA, c, p);
    *outR = takeOutput (ringB, c, p);
    return 1;
}

// --- Row 5: packed doubles per channel, two samples, ascending offset loop. ---
int firPairSse2Alt (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
                    double* ringA, double* ringB, int32_t c, int32_t p, CallContext&)
{
    firScatterSse2Alt (inL, outL, kernelL, ringA, c, p);
    firScatterSse2Alt (inR, outR, kernelR, ringB, c, p);
    return 2;
}

// --- Rows 16 and 17: one-tap delay. ---
int delayTap (double* inL, double* inR, double* outL, double* outR, const double* kernelL, const double* kernelR,
              double* ringA, double* ringB, int32_t c, int32_t p, CallContext& context)
{
    if (isZeroOrDenormal (*inL))
        *inL = 0.0;
    if (isZeroOrDenormal (*inR))
        *inR = 0.0;
    // The tap comes from a program file: keep it inside the ring.
    const int32_t t = std::clamp (context.tap, 0, std::max (c - 1, 0));
    // The slots are assigned, not added to, so nothing needs clearing after the read. With c = 4,
    // p = 7 and tap 2 the product goes to slots 9 and 5; two samples later p has wrapped to 5 and
    // finds it there. Writing before reading lets tap 0 pass straight through.
    const double left = kernelL[t] * *inL;
    ringA[p + t] = left;
    ringA[p + t - c] = left;
    const double right = kernelR[t] * *inR;
    ringB[p + t] = right;
    ringB[p + t - c] = right;
    *outL = ringA[p];
    *outR = ringB[p];
    return 1;
}

// --- Vector primitives. ---

// A select without a branch, which the compiler turns into vector compares:
// the tick flushes whole kernels with it. |x| < the smallest normal is
// exactly "exponent bits all zero" (NaN compares false and stays).
void flushDenormals (int32_t n, double* a)
{
    // For a floating type min() is the smallest positive normal value, not the most negative one.
    constexpr double smallestNormal = std::numeric_limits<double>::min ();
    for (int32_t i = 0; i < n; ++i)
    {
        const double value = a[i];
        a[i] = std::fabs (value) < smallestNormal ? 0.0 : value;
    }
}

// The fourth argument is never read, so a null pointer will do.
void scaleTwo (int32_t n, double* a, double* b, const double*, double g)
{
    for (int32_t i = 0; i < n; ++i)
    {
        a[i] *= g;
        b[i] *= g;
    }
}

void macTwo (int32_t n, double* a, double* b, const double* c, const double* d, double g)
{
    for (int32_t i = 0; i < n; ++i)
    {
        a[i] += g * c[i];
        b[i] += g * d[i];
    }
}

void macMatrix (int32_t n, double* a, double* b, const double* c, const double* d, double g1, double g2, double g3,
                double g4)
{
    for (int32_t i = 0; i < n; ++i)
    {
        // Both sources are read before either sum is written, so a and b may be the same buffers
        // as c and d. The cross gains are g2 (left into b) and g4 (right into a).
        const double left = c[i];
        const double right = d[i];
        a[i] += left * g1 + right * g4;
        b[i] += left * g2 + right * g3;
    }
}

// Here n counts complex values, so each array holds 2n floats. For example x = (1, 2) and k = (3,
// 4) add 3 - 8 = -5 to the real part and 4 + 6 = 10 to the imaginary part.
void complexMacFloat (int32_t n, const float* x, const float* k, float* acc)
{
    for (int32_t i = 0; i < n; ++i)
    {
        const float xr = x[2 * i], xi = x[2 * i + 1];
        const float kr = k[2 * i], ki = k[2 * i + 1];
        acc[2 * i] += xr * kr - xi * ki;
        acc[2 * i + 1] += xr * ki + xi * kr;
    }
}

void windowTwo (int32_t n, int32_t m, double* a, double* b, const double* w)
{
    // Needs m <= n, or the tail would start before the array. With n = 8 and m = 3, values 5, 6
    // and 7 are scaled by w[0], w[1] and w[2], and the first five stay as they are.
    double* tailA = a + (n - m);
    double* tailB = b + (n - m);
    for (int32_t j = 0; j < m; ++j)
    {
        tailA[j] *= w[j];
        tailB[j] *= w[j];
    }
}
