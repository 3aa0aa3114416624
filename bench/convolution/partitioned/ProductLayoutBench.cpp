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
// Partitions [1, E) as the threaded tail stage multiplies them (E - 1
// products per block), transform 2n = 16384 doubles (n = 8192), kernels
// static. A last line, floor, makes the same number of products per block
// on spectra that stay in the second-level cache (sums of four): the
// compute floor of any layout with these kernels. One channel's state; the
// kernel partitions, accumulators and input spectra of E = 59 (about 15 MB)
// stream from the last-level cache.
//
// First a gate: every layout's outputs against the scatter form (1e-12,
// relative). Then rounds: each layout in turn forms the same number of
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
            { "floor", 1, [&] (int64_t) { productsInCache (tail, outputs[0]); }, 0.0 },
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
