// DspFft: the signal layer's real FFT of doubles and the spectrum
// arithmetic around it (our stand-in for the vendor signal library, backed
// by FFTW 3).
//
// Spectrum layout. A spectrum of N real samples occupies N doubles in the
// layer's own order: [Re X0, Re X(N/2), Re X1, Im X1, ..., Re X(N/2-1),
// Im X(N/2-1)]. Spectra never leave our code; they are only multiplied and
// added, so this order (FFTW's own complex output with the two purely real
// bins folded into the first pair) saves a reordering pass per transform.
// toPackedLayout converts to the conventional packed order [Re X0, Re X1,
// Im X1, ..., Re X(N/2)] for tests and diagnostics.
//
// The split layout (forwardSplit, inverseSplit; the convolver's stages):
// from N = 16 on, blocks of 16 doubles, the real parts of 8 consecutive
// bins then their imaginary parts; X0 and X(N/2) take the first block's
// lane 0 (doubles 0 and 8). Products over it need no shuffles
// (the *SplitSpectra functions). Below 16 points it is the layer's layout.
// toSplitLayout/fromSplitLayout convert from and to the layer's layout.
//
// Scaling: forward unscaled; inverse divided by N, so forward, product and
// inverse give the circular convolution itself.
// Method: FFTW's complex transform of N/2 values plus one pass over the bin
// pairs (see DspFft.cpp), with no padding and no scaling pass; from 2^20
// samples on, FFTW's r2c/c2r through a scratch array and a copy pass, or,
// out of place where the caller's spectrum array has two spare doubles
// (Room), straight into and out of that array. In-place
// calls run FFTW's out-of-place transform into a scratch array (on the
// stack up to 1024 doubles, one of the FftSpec's own at 2048-4096 and
// 32768-131072; other sizes run in place, see DspFft.cpp) and the pass back
// into the caller's array; out of place (forwardTo, inverseTo) the pass
// runs in the destination. Both forms take about the time of FFTW's own
// r2c/c2r pair (bench/DspFftBench.cpp).
// Plans: FFTW's plans are the process's, shared by every FftSpec of a size
// and made at once from wisdom or an estimate (FftPlanner.h): create never
// measures; once a wisdom folder is given, a background thread measures
// the estimated plans and swaps faster ones in (results then change within
// rounding).
// Threads: FftSpec objects are made and destroyed off the audio thread (making one
// may wait for the planner lock); executing a plan is thread-safe on
// distinct data. An FftSpec has three scratch arrays,
// taken per call without waiting; a fourth call running on the same FftSpec at
// that moment transforms in place instead: the same result within
// rounding, not to the bit. Callers that never run more than three calls on
// one FftSpec at once (the convolver's stages: the audio thread or the stage
// worker, and the composer threads of a module's two channels, which share
// the first channel's kernel tables) always get the same bits.
#pragma once

#include <cstddef>
#include <memory>

namespace dsp
{

class FftSpec
{
public:
    static constexpr int maxOrder = 26;

    // Which transforms an FftSpec plans. Planning costs up to seconds per form
    // at large sizes, so the out-of-place form is planned on request only
    // where the in-place calls do not run on it (8192, 16384 and above
    // 131072 doubles); where they do, it is always there and the in-place
    // plans are only estimated fallbacks.
    enum class Forms
    {
        inPlace,
        inPlaceAndOutOfPlace
    };

    // A plan for N = 2^order doubles (order 1..maxOrder); null when the
    // order is out of range or FFTW cannot plan it.
    static std::unique_ptr<FftSpec> create (int order, Forms forms = Forms::inPlace);
    ~FftSpec ();
    FftSpec (const FftSpec&) = delete;
    FftSpec& operator= (const FftSpec&) = delete;

    // How many doubles the caller's spectrum array holds: N (exact) or
    // N + spareDoubles (twoSpare). From 2^20 samples on, FFTW's r2c/c2r need
    // N + 2 doubles for their bins: with the room, forwardTo and inverseTo
    // (aligned) run them straight between the caller's two arrays and the
    // copy pass through a scratch array goes; the spare doubles then hold
    // anything. In-place calls keep the scratch array: FFTW's in-place real
    // transforms of 2^20 measured 15-25 % slower than the copy pass saves.
    // Below 2^20 the room is not used.
    enum class Room
    {
        exact,
        twoSpare
    };
    static constexpr int spareDoubles = 2;

    int size () const { return n; }
    int order () const { return log2Size; }
    // Scratch the transforms need besides the data: none (0); work may then
    // be null. Kept so that callers size a work buffer as the vendor
    // interface has them do.
    size_t workBufferBytes () const { return 0; }

    // In place over N doubles (any alignment; 16-byte aligned is fastest).
    // Up to 1024 doubles these use 8 KB of the caller's stack.
    void forward (double* samplesToSpectrum, void* work) const; // [any] no alloc
    void inverse (double* spectrumToSamples, void* work) const; // [any] no alloc

    // Out of place, same layout and scaling: the fast form at every size
    // when this FftSpec was made with Forms::inPlaceAndOutOfPlace (otherwise,
    // at the sizes that run in place, a copy and the in-place transform). The arrays
    // must not overlap. forwardTo keeps the samples; inverseTo consumes the
    // spectrum (its contents are then undefined). room is the spectrum's.
    void forwardTo (const double* samples, double* spectrum, Room room = Room::exact) const; // [any] no alloc
    void inverseTo (double* spectrum, double* samples, Room room = Room::exact) const; // [any] no alloc

    // In place as forward/inverse, the spectrum in the split layout.
    void forwardSplit (double* samplesToSpectrum) const; // [any] no alloc
    void inverseSplit (double* spectrumToSamples) const; // [any] no alloc

    // The parts of forwardSplit and inverseSplit, for callers that compose
    // a larger transform of them or spread one over several calls: FFTW's
    // complex transform of N/2 values, out of place between aligned arrays
    // (the inverse unscaled; it consumes its input), and the pair passes
    // between the complex result of N/2 values and the split layout of N
    // (from 32 points on; the inverse's includes the 1/N). The complex
    // transforms exist where hasComplexTransforms () says so.
    bool hasComplexTransforms () const;
    void complexForward (const double* values, double* bins) const; // [any] no alloc
    void complexInverse (double* bins, double* values) const; // [any] no alloc
    void splitPassForward (const double* bins, double* spectrum) const; // [any] no alloc
    void splitPassInverse (const double* spectrum, double* bins) const; // [any] no alloc

private:
    struct Plans;
    FftSpec (int order, std::unique_ptr<Plans> plans);
    // FFTW's complex transform of samples into bins, then the pair pass
    // from bins into spectrum (bins may be spectrum; aligned arrays).
    void forwardApart (const double* samples, double* bins, double* spectrum) const;
    // The pair pass from spectrum into bins (bins may be spectrum), then
    // FFTW's inverse complex transform of bins into samples.
    void inverseApart (double* spectrum, double* bins, double* samples) const;
    bool canRunApart (const double* first, const double* second) const;
    // From 2^20 samples on: FFTW's r2c (c2r) through the FftSpec's scratch
    // array, then the copy into (out of) the layout; false (nothing done)
    // when the arrays are not aligned or the scratch is taken. samples and
    // spectrum may be the same array.
    enum class Layout
    {
        layer,
        split
    };
    bool forwardReal (const double* samples, double* spectrum, Layout layout) const;
    bool inverseReal (const double* spectrum, double* samples, Layout layout) const;
    // Out of place with the bins in the spectrum array's own room: no
    // scratch and no copy pass (the inverse's 1/N in place in the spectrum,
    // which it consumes); false (nothing done) when not aligned.
    bool forwardRealInRoom (const double* samples, double* spectrum) const;
    bool inverseRealInRoom (double* spectrum, double* samples) const;

    int log2Size;
    int n;
    std::unique_ptr<Plans> plans;
};

// Spectrum arithmetic: SSE2 loops, or AVX2/FMA ones chosen once per
// process when the processor has them (DspSimd.h). Any alignment.
// destination = a x b, bin by bin (complex), n doubles in the layer's layout.
void multiplySpectra (const double* a, const double* b, double* destination, int n);
// bInOut = a x bInOut.
void multiplySpectraInPlace (const double* a, double* bInOut, int n);
// accumulator += a x b: the fused form of multiply-then-add.
void multiplyAccumulateSpectra (const double* a, const double* b, double* accumulator, int n);
// accumulator0 += a x b0 and accumulator1 += a x b1 (distinct accumulators),
// bit for bit as two multiplyAccumulateSpectra calls, in one pass over a:
// the form for one input spectrum against two kernel partitions.
void multiplyAccumulateSpectraPair (
    const double* a, const double* b0, double* accumulator0, const double* b1, double* accumulator1, int n);
// accumulator += inputs[i] x kernels[i] for i = 0..count-1 in that order,
// bit for bit as count multiplyAccumulateSpectra calls, reading and writing
// the accumulator once per four products: the form for a group of input
// blocks whose products land on one accumulator.
void multiplyAccumulateSpectraSum (
    const double* const* inputs, const double* const* kernels, int count, double* accumulator, int n);
// The same products over spectra in the split layout (n doubles, any n:
// below 16 it is the layer's layout). An accumulator that is empty takes
// its first product by a plain multiply (Accumulation::firstWrite): the
// same bits as adding it to zeros, without reading or clearing anything.
enum class Accumulation
{
    add,
    firstWrite
};
// destination = a x b (destination may be a or b).
void multiplySplitSpectra (const double* a, const double* b, double* destination, int n);
void multiplyAccumulateSplitSpectra (const double* a, const double* b, double* accumulator, int n, Accumulation accumulation);
void multiplyAccumulateSplitSpectraPair (const double* a, const double* b0, double* accumulator0, Accumulation accumulation0,
    const double* b1, double* accumulator1, Accumulation accumulation1, int n);
void multiplyAccumulateSplitSpectraSum (
    const double* const* inputs, const double* const* kernels, int count, double* accumulator, int n, Accumulation accumulation);
// passes distinct accumulators, each taking the products of the same
// count inputs: accumulators[t] += inputs[p] x kernels[t * count + p] for
// p = 0..count-1 in that order, each with the bits of its own
// multiplyAccumulateSplitSpectraSum, in one sweep that loads the inputs
// once for all passes: the form for successive kernel partitions of one
// input block, or of a group of blocks, landing on successive accumulators.
void multiplyAccumulateSplitSpectraRun (const double* const* inputs, int count, const double* const* kernels,
    double* const* accumulators, const Accumulation* accumulations, int passes, int n);

// destination[i] += source[i].
void addVectors (const double* source, double* destination, int n);

// Whether every value is +0 or -0 (a NaN is not). A silence check costs
// a read of the values, in runs the compiler vectorises, stopping at the
// first run with sound.
bool holdsOnlyZeros (const double* values, int n);
bool holdsOnlyZeros (const float* values, int n);

// Conversions between the layer's layout and the packed layout.
void toPackedLayout (const double* spectrum, double* packed, int n);
void fromPackedLayout (const double* packed, double* spectrum, int n);
// Between the layer's layout and the split layout (distinct arrays).
void toSplitLayout (const double* spectrum, double* split, int n);
void fromSplitLayout (const double* split, double* spectrum, int n);

// The library's thread-count setting, stored and read back (transforms
// themselves always run on the calling thread).
void setThreadCount (int threads);
int threadCount ();

} // namespace dsp
