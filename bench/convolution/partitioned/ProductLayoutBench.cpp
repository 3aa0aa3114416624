// The products phase of the tail stage's blocks in several layouts, for
// deciding whether a gather form is worth building (static kernels):
//   scatter2  today's form (UniformStage, blocks in pairs): each input
//             block's products land on E-1 accumulators of a ring; the pair's
//             two blocks share one pass per accumulator
//             (multiplyAccumulateSpectraSum of two) after the first block's
//             due partition (a single product);
//   scatter4  the same with groups of four blocks (sums of four);
//   gather1   per output, with the library's sum kernel over whole spectra:
//             y_j = sum_k X_{j-k} x H_k, four products per pass over one
//             second-level-cache accumulator;
//   gatherT1, gatherT2, gatherT4
//             per output in tiles of bins: for each tile of 1024 doubles,
//             all partitions into 1, 2 or 4 consecutive outputs (one
//             first-level-cache accumulator tile each; each kernel tile is
//             read once per pass, the next partition's tiles fetched ahead).
//   splitScatter2, splitGatherT4
//             the same two layouts over the split layout the stage's spectra
//             have (DspFft.h), with the stage's kernels: the pairs' walk in
//             runs of three accumulators (multiplyAccumulateSplitSpectraRun,
//             first writes on emptied accumulators), and a gather of four
//             outputs in tiles of 512 doubles with AVX2/FMA (the first
//             partition written, the others added; slot 0's real bins
//             summed apart);
//   splitGatherR4
//             the gather of four outputs with the accumulators in
//             registers: per four bins, every partition into eight
//             registers, written once; each kernel value loaded once for
//             the four outputs, the next block of every stream fetched
//             ahead.
// Partitions [1, E) as the threaded tail stage multiplies them (E - 1
// products per block), transform 2n = 16384 doubles (n = 8192), kernels
// static. A line floor makes the same number of products per block on
// spectra that stay in the second-level cache (sums of four): the compute
// floor of any layout with these kernels; splitFloor the same with the
// split layout's sums. One channel's state; the
// kernel partitions, accumulators and input spectra of E = 59 (about 15 MB)
// stream from the last-level cache.
//
// First a gate: every layout's outputs against the scatter form, the split
// ones against the library's split sums (1e-12, relative). Then rounds: each layout in turn forms the same number of
// blocks; the median of the rounds per block is printed with the bytes the
// layout moves per block (reads + writes of whole spectra; inputs and
// accumulators that stay in the cache not counted) and the rate that implies:
//   case=E59 layout=scatter2 us_per_block=... mb_per_block=... gb_per_s=... vs_scatter2=...
// Options: --rounds R (15), --blocks B per round (16).
#include "platform/dsp/DspFft.h"
#include "platform/dsp/DspMemory.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr int spectrumDoubles = 16384; // 2n, n = 8192
constexpr size_t spectrumBytes = size_t (spectrumDoubles) * sizeof (double);
constexpr int tileDoubles = 1024;
constexpr int maxOutputsPerPass = 4;

class Spectra
{
public:
    Spectra (int count, std::mt19937_64& random)
    {
        std::uniform_real_distribution<double> uniform (-1.0, 1.0);
        for (int i = 0; i < count; ++i)
        {
            auto* data = static_cast<double*> (dsp::dspMalloc (spectrumBytes));
            for (int j = 0; j < spectrumDoubles; ++j)
                data[j] = uniform (random);
            arrays.push_back (data);
        }
    }
    ~Spectra ()
    {
        for (double* data : arrays)
            dsp::dspFree (data);
    }
    Spectra (const Spectra&) = delete;
    Spectra& operator= (const Spectra&) = delete;

    double* operator[] (int64_t index) const { return arrays[static_cast<size_t> (index)]; }
    int count () const { return static_cast<int> (arrays.size ()); }
    void zero (int64_t index) const { std::memset (arrays[static_cast<size_t> (index)], 0, spectrumBytes); }

private:
    std::vector<double*> arrays;
};

int64_t wrap (int64_t index, int length) { return ((index % length) + length) % length; }

// One channel's tail: kernel partitions H_0..H_{E-1} (H_0 unused) and a
// ring of input spectra, X_m = inputs[m mod ring]. The layouts read the same
// spectra, so their outputs compare.
struct TailState
{
    TailState (int partitions, std::mt19937_64& random)
        : partitions (partitions)
        , kernels (partitions, random)
        , inputs (partitions + maxOutputsPerPass + 2, random)
    {
    }
    const double* input (int64_t m) const { return inputs[wrap (m, inputs.count ())]; }

    int partitions; // E
    Spectra kernels;
    Spectra inputs;
};

// --- Scatter with groups of blocks (the stage's calls) -------------------

// UniformStage's grouped blocks, for groups of 2 (today) and 4: block p of
// a group (p = 0..G-2) multiplies its partitions due before the group's
// last block completes (1..G-1-p; two at a time with the pair kernel) and
// parks; the last block then multiplies its partitions 1..E-1 together with
// the parked blocks' remaining ones, oldest first, one accumulator per pass
// (the sum kernel, G products).
class ScatterGroups
{
public:
    ScatterGroups (const TailState& tail, int blocksPerGroup, std::mt19937_64& random)
        : blocksPerGroup (blocksPerGroup)
        , tail (tail)
        , ringLength (tail.partitions + blocksPerGroup) // no output of a group shares a slot with a product it takes
        , accumulators (ringLength, random)
    {
        for (int i = 0; i < ringLength; ++i)
            accumulators.zero (i);
    }

    void group (int64_t q)
    {
        const int64_t first = int64_t (blocksPerGroup) * q;
        const int end = tail.partitions;
        for (int p = 0; p + 1 < blocksPerGroup; ++p)
            park (first + p, std::min (end, blocksPerGroup - p));
        const int64_t last = first + blocksPerGroup - 1;
        const double* inputs[4];
        const double* kernels[4];
        for (int k = 1; k < end; ++k)
        {
            int count = 0;
            for (int p = 0; p + 1 < blocksPerGroup; ++p)
            {
                const int age = blocksPerGroup - 1 - p;
                if (k + age < end)
                {
                    inputs[count] = tail.input (first + p);
                    kernels[count++] = tail.kernels[k + age];
                }
            }
            inputs[count] = tail.input (last);
            kernels[count++] = tail.kernels[k];
            dsp::multiplyAccumulateSpectraSum (inputs, kernels, count, accumulator (last + k), spectrumDoubles);
        }
    }

    // After group q: its G outputs from y_{G q + 1} on are complete; handed
    // out and cleared (as the stage's output step does).
    void takeOutputs (int64_t q, double* const* outputs)
    {
        for (int g = 0; g < blocksPerGroup; ++g)
        {
            const int64_t j = int64_t (blocksPerGroup) * q + 1 + g;
            std::memcpy (outputs[g], accumulator (j), spectrumBytes);
            std::memset (accumulator (j), 0, spectrumBytes);
        }
    }

    const int blocksPerGroup;

private:
    double* accumulator (int64_t outputIndex) { return accumulators[wrap (outputIndex, ringLength)]; }

    void park (int64_t m, int stop)
    {
        const double* x = tail.input (m);
        int k = 1;
        for (; k + 1 < stop; k += 2)
            dsp::multiplyAccumulateSpectraPair (
                x, tail.kernels[k], accumulator (m + k), tail.kernels[k + 1], accumulator (m + k + 1), spectrumDoubles);
        if (k < stop)
            dsp::multiplyAccumulateSpectra (x, tail.kernels[k], accumulator (m + k), spectrumDoubles);
    }

    const TailState& tail;
    int ringLength;
    Spectra accumulators;
};

// --- Gather per output with the library's sum kernel ----------------------

void gatherWithSums (const TailState& tail, int64_t j, double* output)
{
    std::memset (output, 0, spectrumBytes);
    const double* inputs[4];
    const double* kernels[4];
    for (int k = 1; k < tail.partitions; k += 4)
    {
        const int count = std::min (4, tail.partitions - k);
        for (int p = 0; p < count; ++p)
        {
            inputs[p] = tail.input (j - (k + p));
            kernels[p] = tail.kernels[k + p];
        }
        dsp::multiplyAccumulateSpectraSum (inputs, kernels, count, output, spectrumDoubles);
    }
}

// --- Gather in tiles of bins ----------------------------------------------

#define ZORVAN_BENCH_AVX2 __attribute__ ((target ("avx2,fma")))

ZORVAN_BENCH_AVX2 inline __m256d complexProduct (__m256d a, __m256d b)
{
    const __m256d aRe = _mm256_movedup_pd (a);
    const __m256d aIm = _mm256_permute_pd (a, 0xF);
    const __m256d bSwapped = _mm256_permute_pd (b, 0x5);
    return _mm256_fmaddsub_pd (aRe, b, _mm256_mul_pd (aIm, bSwapped));
}

// accumulators[g][begin, end) += x[g] x h (complex bins; at begin 0 the
// real slot 0 and bin 1 in scalar form), while the tiles of the next
// partition (nextH, nextX) are fetched into the cache.
template <int outputs>
ZORVAN_BENCH_AVX2 void accumulateTile (const double* h, const double* const* x, double* const* accumulators, int begin, int end,
    const double* nextH, const double* const* nextX)
{
    int i = begin;
    if (begin == 0)
    {
        for (int g = 0; g < outputs; ++g)
        {
            accumulators[g][0] += x[g][0] * h[0];
            accumulators[g][1] += x[g][1] * h[1];
            accumulators[g][2] += x[g][2] * h[2] - x[g][3] * h[3];
            accumulators[g][3] += x[g][2] * h[3] + x[g][3] * h[2];
        }
        i = 4;
    }
    for (; i < end; i += 8)
    {
        _mm_prefetch (reinterpret_cast<const char*> (nextH + i), _MM_HINT_T0);
        _mm_prefetch (reinterpret_cast<const char*> (nextX[0] + i), _MM_HINT_T0); // the one input the next partition adds
        const __m256d h0 = _mm256_loadu_pd (h + i);
        const __m256d h1 = _mm256_loadu_pd (h + i + 4);
        for (int g = 0; g < outputs; ++g)
        {
            double* a = accumulators[g];
            _mm256_storeu_pd (a + i, _mm256_add_pd (_mm256_loadu_pd (a + i), complexProduct (h0, _mm256_loadu_pd (x[g] + i))));
            if (i + 4 < end)
                _mm256_storeu_pd (
                    a + i + 4, _mm256_add_pd (_mm256_loadu_pd (a + i + 4), complexProduct (h1, _mm256_loadu_pd (x[g] + i + 4))));
        }
    }
}

// Outputs y_j .. y_{j+outputs-1} into accumulators (full spectra), tile by
// tile; per tile, partitions 1..E-1 in order. X_{j+g-k} for partition k: of
// the inputs a pass reads, consecutive partitions share all but one.
template <int outputs>
void gatherTiles (const TailState& tail, int64_t j, double* const* accumulators)
{
    for (int g = 0; g < outputs; ++g)
        std::memset (accumulators[g], 0, spectrumBytes);
    const double* x[outputs];
    const double* nextX[outputs];
    for (int begin = 0; begin < spectrumDoubles; begin += tileDoubles)
    {
        const int end = begin + tileDoubles;
        for (int k = 1; k < tail.partitions; ++k)
        {
            const int nextK = k + 1 < tail.partitions ? k + 1 : 1;
            const int nextBegin = k + 1 < tail.partitions ? 0 : tileDoubles;
            for (int g = 0; g < outputs; ++g)
            {
                x[g] = tail.input (j + g - k);
                nextX[g] = tail.input (j + g - nextK) + nextBegin;
            }
            accumulateTile<outputs> (tail.kernels[k], x, accumulators, begin, end, tail.kernels[nextK] + nextBegin, nextX);
        }
    }
}

// E - 1 products on four inputs and kernels that stay in the cache.
void productsInCache (const TailState& tail, double* output)
{
    const double* inputs[4] = { tail.input (0), tail.input (1), tail.input (2), tail.input (3) };
    const double* kernels[4] = { tail.kernels[0], tail.kernels[1], tail.kernels[2], tail.kernels[3] };
    for (int k = 1; k < tail.partitions; k += 4)
        dsp::multiplyAccumulateSpectraSum (inputs, kernels, std::min (4, tail.partitions - k), output, spectrumDoubles);
}

// --- The same over the split layout ----------------------------------------

constexpr int splitBins = 8; // a split block: 8 real parts, then 8 imaginary ones
constexpr int splitBlock = 2 * splitBins;

// The stage's walk of a pair (UniformStage::multiplyWithEarlier): the first
// block multiplies its partition 1 alone and parks; the last block then
// walks partitions 1..E-1, each accumulator taking the parked block's
// product then its own, in runs of up to three accumulators sharing the two
// inputs. An accumulator emptied by its output takes its first product as
// a write.
class SplitScatterPairs
{
public:
    SplitScatterPairs (const TailState& tail, std::mt19937_64& random)
        : tail (tail)
        , ringLength (tail.partitions + 2)
        , accumulators (ringLength, random)
        , empty (static_cast<size_t> (ringLength), true)
    {
    }

    void group (int64_t q)
    {
        const int64_t earlier = 2 * q, last = earlier + 1;
        const int end = tail.partitions;
        {
            const double* inputs[1] = { tail.input (earlier) };
            const double* kernels[1] = { tail.kernels[1] };
            double* accumulator = take (earlier + 1);
            dsp::multiplyAccumulateSplitSpectra (inputs[0], kernels[0], accumulator, spectrumDoubles, lastAccumulation);
        }
        const double* inputs[2] = { tail.input (earlier), tail.input (last) };
        const double* kernels[3 * 2];
        double* runAccumulators[3];
        dsp::Accumulation accumulations[3];
        int passes = 0;
        for (int k = 1; k < end; ++k)
        {
            const int count = k + 1 < end ? 2 : 1;
            if (passes > 0 && (passes == 3 || count == 1))
            {
                dsp::multiplyAccumulateSplitSpectraRun (inputs, 2, kernels, runAccumulators, accumulations, passes, spectrumDoubles);
                passes = 0;
            }
            runAccumulators[passes] = take (last + k);
            accumulations[passes] = lastAccumulation;
            if (count == 1)
            {
                dsp::multiplyAccumulateSplitSpectra (inputs[1], tail.kernels[k], runAccumulators[0], spectrumDoubles, lastAccumulation);
                break;
            }
            kernels[2 * passes] = tail.kernels[k + 1];
            kernels[2 * passes + 1] = tail.kernels[k];
            ++passes;
        }
        if (passes > 0)
            dsp::multiplyAccumulateSplitSpectraRun (inputs, 2, kernels, runAccumulators, accumulations, passes, spectrumDoubles);
    }

    // After group q: its two outputs from y_{2q + 1} on, copied out and
    // emptied (their next product is a write).
    void takeOutputs (int64_t q, double* const* outputs)
    {
        for (int g = 0; g < 2; ++g)
        {
            const int64_t j = 2 * q + 1 + g;
            if (empty[static_cast<size_t> (wrap (j, ringLength))])
                std::memset (outputs[g], 0, spectrumBytes);
            else
                std::memcpy (outputs[g], accumulators[wrap (j, ringLength)], spectrumBytes);
            empty[static_cast<size_t> (wrap (j, ringLength))] = true;
        }
    }

    // As the stage's output step leaves them: marked empty, not cleared.
    void emptyOutputs (int64_t q)
    {
        for (int g = 0; g < 2; ++g)
            empty[static_cast<size_t> (wrap (2 * q + 1 + g, ringLength))] = true;
    }

private:
    double* take (int64_t outputIndex)
    {
        const auto slot = static_cast<size_t> (wrap (outputIndex, ringLength));
        lastAccumulation = empty[slot] ? dsp::Accumulation::firstWrite : dsp::Accumulation::add;
        empty[slot] = false;
        return accumulators[wrap (outputIndex, ringLength)];
    }

    const TailState& tail;
    int ringLength;
    Spectra accumulators;
    std::vector<bool> empty;
    dsp::Accumulation lastAccumulation = dsp::Accumulation::add;
};

// Outputs y_j .. y_{j+3} over the split layout, tile by tile: per tile,
// partition 1 written into the four accumulator tiles (first-level cache),
// partitions 2..E-1 added, each kernel tile loaded once for the four.
// Slot 0's real bins (DC and Nyquist) are summed apart at the end.
ZORVAN_BENCH_AVX2 void splitGatherTile (const TailState& tail, int64_t j, double* const* accumulators, int begin, int end)
{
    constexpr int outputs = 4;
    for (int k = 1; k < tail.partitions; ++k)
    {
        const double* h = tail.kernels[k];
        const double* x[outputs];
        for (int g = 0; g < outputs; ++g)
            x[g] = tail.input (j + g - k);
        const bool first = k == 1;
        if (k + 1 < tail.partitions)
            for (int i = begin; i < end; i += 64)
                _mm_prefetch (reinterpret_cast<const char*> (tail.kernels[k + 1] + i), _MM_HINT_T0);
        for (int i = begin; i < end; i += splitBlock)
            for (int l = i; l < i + splitBins; l += 4)
            {
                const __m256d hr = _mm256_load_pd (h + l), hi = _mm256_load_pd (h + l + splitBins);
                for (int g = 0; g < outputs; ++g)
                {
                    const __m256d xr = _mm256_load_pd (x[g] + l), xi = _mm256_load_pd (x[g] + l + splitBins);
                    double* a = accumulators[g];
                    __m256d re = first ? _mm256_mul_pd (xr, hr) : _mm256_fmadd_pd (xr, hr, _mm256_load_pd (a + l));
                    __m256d im = first ? _mm256_mul_pd (xr, hi) : _mm256_fmadd_pd (xr, hi, _mm256_load_pd (a + l + splitBins));
                    re = _mm256_fnmadd_pd (xi, hi, re);
                    im = _mm256_fmadd_pd (xi, hr, im);
                    _mm256_store_pd (a + l, re);
                    _mm256_store_pd (a + l + splitBins, im);
                }
            }
    }
}

// Tiles of 512 doubles: four accumulator tiles, the inputs' and the
// kernel's stay in the first-level cache (of 128 to 1024, 512 measured best,
// 1024 about a tenth slower).
constexpr int splitTileDoubles = 512;

void splitGatherTiles (const TailState& tail, int64_t j, double* const* accumulators)
{
    for (int begin = 0; begin < spectrumDoubles; begin += splitTileDoubles)
        splitGatherTile (tail, j, accumulators, begin, begin + splitTileDoubles);
    for (int g = 0; g < 4; ++g)
    {
        double dc = 0.0, nyquist = 0.0;
        for (int k = 1; k < tail.partitions; ++k)
        {
            const double* x = tail.input (j + g - k);
            dc += x[0] * tail.kernels[k][0];
            nyquist += x[splitBins] * tail.kernels[k][splitBins];
        }
        accumulators[g][0] = dc;
        accumulators[g][splitBins] = nyquist;
    }
}

// Outputs y_j .. y_{j+3} over the split layout with the accumulators in
// registers: for each four bins, every partition's products into eight
// registers (four outputs, real and imaginary), written once; each kernel
// value is loaded once for the four outputs. The next split block of every
// kernel and input is fetched ahead while the partitions go by.
ZORVAN_BENCH_AVX2 void splitGatherRegisters (const TailState& tail, int64_t j, double* const* outputs)
{
    constexpr int maxPartitions = 64;
    const int partitions = std::min (tail.partitions, maxPartitions);
    const double* h[maxPartitions];
    const double* x[maxPartitions + 3]; // x[m] = X_{j + 3 - m}: output g, partition k reads x[3 - g + k]
    for (int k = 1; k < partitions; ++k)
        h[k] = tail.kernels[k];
    for (int m = 0; m < partitions + 3; ++m)
        x[m] = tail.input (j + 3 - m);
    for (int i = 0; i < spectrumDoubles; i += splitBlock)
    {
        if (i + splitBlock < spectrumDoubles)
            for (int k = 1; k < partitions; ++k)
            {
                _mm_prefetch (reinterpret_cast<const char*> (h[k] + i + splitBlock), _MM_HINT_T0);
                _mm_prefetch (reinterpret_cast<const char*> (h[k] + i + splitBlock + splitBins), _MM_HINT_T0);
                _mm_prefetch (reinterpret_cast<const char*> (x[k + 3] + i + splitBlock), _MM_HINT_T0);
                _mm_prefetch (reinterpret_cast<const char*> (x[k + 3] + i + splitBlock + splitBins), _MM_HINT_T0);
            }
        for (int l = i; l < i + splitBins; l += 4)
        {
            __m256d re[4], im[4];
            for (int g = 0; g < 4; ++g)
            {
                re[g] = _mm256_setzero_pd ();
                im[g] = _mm256_setzero_pd ();
            }
            for (int k = 1; k < partitions; ++k)
            {
                const __m256d hr = _mm256_load_pd (h[k] + l), hi = _mm256_load_pd (h[k] + l + splitBins);
                for (int g = 0; g < 4; ++g)
                {
                    const double* input = x[3 - g + k];
                    const __m256d xr = _mm256_load_pd (input + l), xi = _mm256_load_pd (input + l + splitBins);
                    re[g] = _mm256_fmadd_pd (xr, hr, re[g]);
                    im[g] = _mm256_fmadd_pd (xr, hi, im[g]);
                    re[g] = _mm256_fnmadd_pd (xi, hi, re[g]);
                    im[g] = _mm256_fmadd_pd (xi, hr, im[g]);
                }
            }
            for (int g = 0; g < 4; ++g)
            {
                _mm256_store_pd (outputs[g] + l, re[g]);
                _mm256_store_pd (outputs[g] + l + splitBins, im[g]);
            }
        }
    }
    for (int g = 0; g < 4; ++g)
    {
        double dc = 0.0, nyquist = 0.0;
        for (int k = 1; k < partitions; ++k)
        {
            dc += x[3 - g + k][0] * h[k][0];
            nyquist += x[3 - g + k][splitBins] * h[k][splitBins];
        }
        outputs[g][0] = dc;
        outputs[g][splitBins] = nyquist;
    }
}

// y_j over the split layout with the library's sums: the reference for the
// split layouts.
void splitGatherWithSums (const TailState& tail, int64_t j, double* output)
{
    const double* inputs[4];
    const double* kernels[4];
    for (int k = 1; k < tail.partitions; k += 4)
    {
        const int count = std::min (4, tail.partitions - k);
        for (int p = 0; p < count; ++p)
        {
            inputs[p] = tail.input (j - (k + p));
            kernels[p] = tail.kernels[k + p];
        }
        dsp::multiplyAccumulateSplitSpectraSum (
            inputs, kernels, count, output, spectrumDoubles, k == 1 ? dsp::Accumulation::firstWrite : dsp::Accumulation::add);
    }
}

// E - 1 split-layout products (the library's sums of four) on spectra that
// stay in the cache: the compute floor of the split layouts.
void splitProductsInCache (const TailState& tail, double* output)
{
    const double* inputs[4] = { tail.input (0), tail.input (1), tail.input (2), tail.input (3) };
    const double* kernels[4] = { tail.kernels[0], tail.kernels[1], tail.kernels[2], tail.kernels[3] };
    for (int k = 1; k < tail.partitions; k += 4)
        dsp::multiplyAccumulateSplitSpectraSum (
            inputs, kernels, std::min (4, tail.partitions - k), output, spectrumDoubles, dsp::Accumulation::add);
}

// --- Gate and timing ------------------------------------------------------

double relativeDifference (const double* a, const double* b)
{
    double largest = 0.0, difference = 0.0;
    for (int i = 0; i < spectrumDoubles; ++i)
    {
        largest = std::max (largest, std::abs (a[i]));
        difference = std::max (difference, std::abs (a[i] - b[i]));
    }
    return difference / largest;
}

struct Layout
{
    std::string name;
    int blocksPerPass;
    // Forms the outputs of blocksPerPass blocks from block index j on.
    std::function<void (int64_t j)> pass;
    double megabytesPerBlock;
};

bool gate (const TailState& tail, std::mt19937_64& random)
{
    ScatterGroups pairs (tail, 2, random), fours (tail, 4, random);
    Spectra expectedSpectra (maxOutputsPerPass, random), out (maxOutputsPerPass, random);
    double* expected[maxOutputsPerPass] = { expectedSpectra[0], expectedSpectra[1], expectedSpectra[2], expectedSpectra[3] };
    double* outputs[maxOutputsPerPass] = { out[0], out[1], out[2], out[3] };
    const int e = tail.partitions;
    // From silence: after group q of G blocks, its outputs are the full
    // sums once j - (E - 1) >= 0.
    double worst = 0.0;
    for (int64_t q = 0; q < (e + 8) / 2; ++q)
    {
        pairs.group (q);
        pairs.takeOutputs (q, expected);
        if (q % 2 == 1)
        {
            fours.group (q / 2);
            fours.takeOutputs (q / 2, outputs);
            for (int g = 0; g < 2; ++g)
                worst = std::max (worst, relativeDifference (expected[g], outputs[2 + g]));
        }
        for (int which = 0; which < 2; ++which)
        {
            const int64_t j = 2 * q + 1 + which;
            if (j - (e - 1) < 0)
                continue;
            gatherWithSums (tail, j, outputs[0]);
            worst = std::max (worst, relativeDifference (expected[which], outputs[0]));
            gatherTiles<1> (tail, j, outputs);
            worst = std::max (worst, relativeDifference (expected[which], outputs[0]));
            gatherTiles<2> (tail, j, outputs);
            worst = std::max (worst, relativeDifference (expected[which], outputs[0]));
            gatherTiles<4> (tail, j - 3, outputs);
            worst = std::max (worst, relativeDifference (expected[which], outputs[3]));
        }
    }
    // The split layouts against the library's sums over the same spectra.
    SplitScatterPairs splitPairs (tail, random);
    Spectra reference (1, random);
    for (int64_t q = 0; q < (e + 8) / 2; ++q)
    {
        splitPairs.group (q);
        splitPairs.takeOutputs (q, expected);
        for (int which = 0; which < 2; ++which)
        {
            const int64_t j = 2 * q + 1 + which;
            if (j - (e - 1) < 0)
                continue;
            splitGatherWithSums (tail, j, reference[0]);
            worst = std::max (worst, relativeDifference (reference[0], expected[which]));
            splitGatherTiles (tail, j - 3, outputs);
            worst = std::max (worst, relativeDifference (reference[0], outputs[3]));
            splitGatherRegisters (tail, j - 3, outputs);
            worst = std::max (worst, relativeDifference (reference[0], outputs[3]));
        }
    }
    std::printf ("gate E=%d: largest relative difference to the scatter form %.3g\n", e, worst);
    return worst < 1e-12;
}

double median (std::vector<double> values)
{
    std::sort (values.begin (), values.end ());
    return values[values.size () / 2];
}

} // namespace

int main (int argc, char** argv)
{
    int rounds = 15, blocksPerRound = 16;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if (option == "--rounds")
            rounds = std::max (1, std::atoi (argv[i + 1]));
        else if (option == "--blocks")
            blocksPerRound = std::max (4, std::atoi (argv[i + 1]) / 4 * 4);
        else
        {
            std::fprintf (stderr, "unknown option %s\n", option.c_str ());
            return 1;
        }
    }
    dsp::ScopedNoDenormals noDenormals;
    const double mb = double (spectrumBytes) / 1e6;
    for (int e : { 12, 59 })
    {
        std::mt19937_64 random { uint64_t (e) };
        TailState tail (e, random);
        if (!gate (tail, random))
        {
            std::printf ("gate failed\n");
            return 1;
        }
        ScatterGroups pairs (tail, 2, random), fours (tail, 4, random);
        SplitScatterPairs splitPairs (tail, random);
        Spectra out (maxOutputsPerPass, random);
        double* outputs[maxOutputsPerPass] = { out[0], out[1], out[2], out[3] };
        const double p = e - 1; // products per block
        // Scatter per group: kernels 1..E-1 once, E accumulators read and
        // written; gather per pass of G outputs: kernels once, E - 2 + G
        // inputs.
        std::vector<Layout> layouts {
            { "scatter2", 2, [&] (int64_t j) { pairs.group (j / 2); }, (p * mb + 2.0 * e * mb) / 2.0 },
            { "scatter4", 4, [&] (int64_t j) { fours.group (j / 4); }, (p * mb + 2.0 * e * mb) / 4.0 },
            { "gather1", 1, [&] (int64_t j) { gatherWithSums (tail, j, outputs[0]); }, 2.0 * p * mb },
            { "gatherT1", 1, [&] (int64_t j) { gatherTiles<1> (tail, j, outputs); }, 2.0 * p * mb },
            { "gatherT2", 2, [&] (int64_t j) { gatherTiles<2> (tail, j, outputs); }, (2.0 * p + 1.0) * mb / 2.0 },
            { "gatherT4", 4, [&] (int64_t j) { gatherTiles<4> (tail, j, outputs); }, (2.0 * p + 3.0) * mb / 4.0 },
            { "splitScatter2", 2, [&] (int64_t j) { splitPairs.group (j / 2); splitPairs.emptyOutputs (j / 2); },
                (p * mb + 2.0 * e * mb) / 2.0 },
            { "splitGatherT4", 4, [&] (int64_t j) { splitGatherTiles (tail, j, outputs); }, (2.0 * p + 3.0) * mb / 4.0 },
            { "floor", 1, [&] (int64_t) { productsInCache (tail, outputs[0]); }, 0.0 },
            { "splitGatherR4", 4, [&] (int64_t j) { splitGatherRegisters (tail, j, outputs); }, (2.0 * p + 3.0) * mb / 4.0 },
            { "splitFloor", 1, [&] (int64_t) { splitProductsInCache (tail, outputs[0]); }, 0.0 },
        };
        std::vector<std::vector<double>> perBlockUs (layouts.size ());
        int64_t block = 1000;
        for (int round = -1; round < rounds; ++round) // round -1 warms up
            for (size_t l = 0; l < layouts.size (); ++l)
            {
                const auto start = std::chrono::steady_clock::now ();
                for (int b = 0; b < blocksPerRound; b += layouts[l].blocksPerPass)
                    layouts[l].pass (block + b);
                const double us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now () - start).count ();
                if (round >= 0)
                    perBlockUs[l].push_back (us / blocksPerRound);
                block += blocksPerRound;
            }
        const double scatterUs = median (perBlockUs[0]);
        for (size_t l = 0; l < layouts.size (); ++l)
        {
            const double us = median (perBlockUs[l]);
            std::printf ("case=E%d layout=%s us_per_block=%.1f mb_per_block=%.2f gb_per_s=%.1f vs_scatter2=%.2f\n", e,
                layouts[l].name.c_str (), us, layouts[l].megabytesPerBlock, layouts[l].megabytesPerBlock / us * 1e3,
                us / scatterUs);
        }
    }
    return 0;
}
