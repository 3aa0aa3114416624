#include "platform/dsp/DspFft.h"

#include "platform/dsp/DspFftPass.h"
#include "platform/dsp/DspSimd.h"
#include "platform/dsp/FftPlanner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <fftw3.h>
#include <mutex>

// How the real transform is done. N real samples are read as M = N/2
// complex values z[m] = x[2m] + i x[2m+1] and transformed by FFTW's
// complex transform of size M; one pass over the bin pairs (k, M-k)
// then separates the even and odd halves into the real spectrum:
//     X[k] = E[k] + W^k O[k],   X[M-k] = conj (E[k] - W^k O[k]),
//     E[k] = (Z[k] + conj Z[M-k]) / 2,   O[k] = (Z[k] - conj Z[M-k]) / 2i,
// with W = exp(-2 pi i / N); X[0] and X[M] (both real) share slot 0. The
// inverse runs the same pass backwards, with 1/N folded into its factors,
// then the inverse complex transform (DspFftPass.h). Compared with FFTW's
// r2c and c2r, which need N+2 doubles, the spectrum fits the caller's N
// doubles, with no copy and no scaling pass.
namespace dsp
{
namespace
{
std::atomic<int> configuredThreads { 1 };

bool isAligned (const double* pointer) { return fftw_alignment_of (const_cast<double*> (pointer)) == 0; }

} // namespace

// Where in-place calls put FFTW's complex result. FFTW's in-place complex
// transforms are mostly 10-25 % slower than its out-of-place ones, which is
// most of what separates a real transform done in place from FFTW's own
// r2c/c2r pair. So in-place calls run the out-of-place transform into a
// scratch array and the pair pass back into the caller's array: up to
// largestStackTransform doubles the scratch is on the caller's stack (8 KB
// at most: a larger frame on a host's audio thread is not ours to take);
// at the FftSpec-scratch sizes it is one of the FftSpec's own arrays, made with
// the plans and taken per call. At 8192 and 16384 doubles FFTW's
// out-of-place transform measured no faster than its in-place one while
// the pass into another array costs more, so these run in place.
// From 2^20 on, every FFTW complex plan of N/2 measured 20-30 % slower
// than FFTW's own r2c/c2r of N, which fold the real transform into their
// first stage: these sizes run r2c and c2r through one scratch array of
// N + 2 doubles per FftSpec, and a copy pass (folding the two real bins, and
// on the way back the 1/N) takes the place of the pair pass. (At 2^18 and
// 2^19 the copies cost more than the complex path loses.)
constexpr int largestStackTransform = 1024;
constexpr int smallestRealPlanTransform = 1048576;

bool usesSpecScratch (int n) { return (n >= 2048 && n <= 4096) || (n >= 32768 && n <= 131072); }
bool runsApartInPlaceCalls (int n) { return n <= largestStackTransform || usesSpecScratch (n); }
bool runsRealPlans (int n) { return n >= smallestRealPlanTransform; }

// Calls that may run on one FftSpec at once and still each find a scratch
// array: a stage's plan serves the audio thread or the stage worker, and,
// through the kernel table the second channel of a module shares, the
// composer threads of both channels. A further concurrent call runs in
// place: the same transform within rounding, not to the bit.
constexpr int specScratchArrays = 3;

// One scratch array of an FftSpec, taken by a call with an atomic flag (no
// wait: a call that finds it taken tries the next one).
struct ScratchArray
{
    std::atomic<bool> taken { false };
    double* data = nullptr;
};

// The plans: out-of-place ones ("apart", for forwardTo/inverseTo and the
// scratch of in-place calls), in-place ones for aligned arrays where
// in-place calls run in place, and in-place fallbacks for any other caller
// buffer or a call that finds no scratch free. FFTW's plans are the
// process's, shared by every FftSpec of the size (FftPlanner.h); the FftSpec
// owns the pair pass's twiddles and its scratch arrays.
struct FftSpec::Plans
{
    SharedFftPlan* forwardApart = nullptr; // keeps its input
    SharedFftPlan* inverseApart = nullptr; // consumes its input
    SharedFftPlan* forwardAligned = nullptr;
    SharedFftPlan* inverseAligned = nullptr;
    SharedFftPlan* forwardUnaligned = nullptr;
    SharedFftPlan* inverseUnaligned = nullptr;
    SharedFftPlan* forwardReal = nullptr; // r2c, from 2^20 on
    SharedFftPlan* inverseReal = nullptr; // c2r
    double* twiddles = nullptr;
    std::array<ScratchArray, specScratchArrays> scratch;

    bool allocate (int n)
    {
        twiddles = fftw_alloc_real (static_cast<size_t> (binpairs::twiddleTableLength (n / 2)));
        if (twiddles == nullptr)
            return false;
        binpairs::fillTwiddles (twiddles, n);
        if (usesSpecScratch (n))
            for (ScratchArray& array : scratch)
                if ((array.data = fftw_alloc_real (static_cast<size_t> (n))) == nullptr)
                    return false;
        // The real plans' bins: one array (a second call at once takes the
        // complex path, in place).
        if (runsRealPlans (n) && (scratch[0].data = fftw_alloc_real (static_cast<size_t> (n) + 2)) == nullptr)
            return false;
        return true;
    }

    bool isComplete (int n, Forms forms) const
    {
        const bool apartReady = forwardApart != nullptr && inverseApart != nullptr;
        const bool unalignedReady = forwardUnaligned != nullptr && inverseUnaligned != nullptr;
        if (runsApartInPlaceCalls (n))
            return apartReady && unalignedReady;
        const bool realReady = !runsRealPlans (n) || (forwardReal != nullptr && inverseReal != nullptr);
        return (apartReady || forms == Forms::inPlace) && forwardAligned != nullptr && inverseAligned != nullptr && unalignedReady
            && realReady;
    }

    // A free scratch array, now taken, or null when every one is taken.
    double* takeScratch ()
    {
        for (ScratchArray& array : scratch)
            if (array.data != nullptr && !array.taken.exchange (true, std::memory_order_acquire))
                return array.data;
        return nullptr;
    }

    void giveBackScratch (const double* data)
    {
        for (ScratchArray& array : scratch)
            if (array.data == data)
                array.taken.store (false, std::memory_order_release);
    }

    // A scratch array held for one call (data () null: none was free).
    class HeldScratch
    {
    public:
        explicit HeldScratch (Plans& plansToUse)
            : plans (plansToUse)
            , array (plansToUse.takeScratch ())
        {
        }
        ~HeldScratch ()
        {
            if (array != nullptr)
                plans.giveBackScratch (array);
        }
        HeldScratch (const HeldScratch&) = delete;
        HeldScratch& operator= (const HeldScratch&) = delete;
        double* data () const { return array; }

    private:
        Plans& plans;
        double* array;
    };

    ~Plans ()
    {
        for (SharedFftPlan* plan : { forwardApart, inverseApart, forwardAligned, inverseAligned, forwardUnaligned,
                 inverseUnaligned, forwardReal, inverseReal })
            FftPlanner::process ().release (plan);
        fftw_free (twiddles);
        for (ScratchArray& array : scratch)
            fftw_free (array.data);
    }
};

std::unique_ptr<FftSpec> FftSpec::create (int order, Forms forms)
{
    if (order < 1 || order > maxOrder)
        return nullptr;
    const int n = 1 << order;
    const int half = n / 2;
    auto plans = std::make_unique<Plans> ();
    if (!plans->allocate (n))
        return nullptr;
    // Made at once, from wisdom or an estimate; never measured here (and
    // never on the audio thread).
    FftPlanner& planner = FftPlanner::process ();
    if (runsApartInPlaceCalls (n) || forms == Forms::inPlaceAndOutOfPlace)
    {
        plans->forwardApart = planner.acquire (half, FftPlanForm::forwardApart);
        plans->inverseApart = planner.acquire (half, FftPlanForm::inverseApart);
    }
    if (!runsApartInPlaceCalls (n))
    {
        plans->forwardAligned = planner.acquire (half, FftPlanForm::forwardInPlace);
        plans->inverseAligned = planner.acquire (half, FftPlanForm::inverseInPlace);
    }
    plans->forwardUnaligned = planner.acquire (half, FftPlanForm::forwardUnaligned);
    plans->inverseUnaligned = planner.acquire (half, FftPlanForm::inverseUnaligned);
    if (runsRealPlans (n))
    {
        plans->forwardReal = planner.acquire (half, FftPlanForm::forwardReal);
        plans->inverseReal = planner.acquire (half, FftPlanForm::inverseReal);
    }
    if (!plans->isComplete (n, forms))
        return nullptr;
    return std::unique_ptr<FftSpec> (new FftSpec (order, std::move (plans)));
}

FftSpec::FftSpec (int order, std::unique_ptr<Plans> planSet)
    : log2Size (order)
    , n (1 << order)
    , plans (std::move (planSet))
{
}

FftSpec::~FftSpec () = default;

namespace
{
fftw_complex* asBins (double* data) { return reinterpret_cast<fftw_complex*> (data); }
fftw_complex* asBins (const double* data) { return reinterpret_cast<fftw_complex*> (const_cast<double*> (data)); }

// Slot 0 of the complex result holds Z[0] = E[0] + i O[0]; the real
// spectrum's X[0] = E[0] + O[0] and X[N/2] = E[0] - O[0] share slot 0.
void splitFirstSlot (const double* bins, double* spectrum)
{
    const double re = bins[0];
    const double im = bins[1];
    spectrum[0] = re + im;
    spectrum[1] = re - im;
}

// The measured in-place plan where there is one and data is aligned; else
// the estimated one for any alignment.
fftw_plan inPlacePlan (const double* data, const SharedFftPlan* aligned, const SharedFftPlan* unaligned)
{
    return aligned != nullptr && isAligned (data) ? aligned->plan () : unaligned->plan ();
}

// The inverse of splitFirstSlot with the 1/N of the inverse folded in.
void joinFirstSlot (const double* spectrum, double* bins, double scale)
{
    const double dc = spectrum[0];
    const double nyquist = spectrum[1];
    bins[0] = (dc + nyquist) * scale;
    bins[1] = (dc - nyquist) * scale;
}

// FFTW's r2c bins (N/2 + 1 complex values, X0 and X(N/2) with zero
// imaginary parts) into the layer's layout, and back with a scale (the 1/N
// of the inverse: a power of two, so it rounds nothing). Distinct arrays.
void foldRealBins (const double* bins, double* spectrum, int n)
{
    spectrum[0] = bins[0];
    spectrum[1] = bins[n];
    std::memcpy (spectrum + 2, bins + 2, static_cast<size_t> (n - 2) * sizeof (double));
}

void unfoldRealBins (const double* spectrum, double* bins, int n, double scale)
{
    bins[0] = spectrum[0] * scale;
    bins[1] = 0.0;
    for (int i = 2; i < n; ++i)
        bins[i] = spectrum[i] * scale;
    bins[n] = spectrum[1] * scale;
    bins[n + 1] = 0.0;
}

// The same between r2c bins and the split layout (n >= 16).
void foldRealBinsSplit (const double* bins, double* split, int n)
{
    constexpr int blockBins = binpairs::splitBlockBins;
    for (int block = 0; block < n / (2 * blockBins); ++block)
    {
        const double* from = bins + 2 * blockBins * block;
        double* to = split + 2 * blockBins * block;
        for (int b = 0; b < blockBins; ++b)
        {
            to[b] = from[2 * b];
            to[blockBins + b] = from[2 * b + 1];
        }
    }
    split[blockBins] = bins[n]; // lane 0's imaginary slot holds X(N/2)
}

void unfoldRealBinsSplit (const double* split, double* bins, int n, double scale)
{
    constexpr int blockBins = binpairs::splitBlockBins;
    for (int block = 0; block < n / (2 * blockBins); ++block)
    {
        const double* from = split + 2 * blockBins * block;
        double* to = bins + 2 * blockBins * block;
        for (int b = 0; b < blockBins; ++b)
        {
            to[2 * b] = from[b] * scale;
            to[2 * b + 1] = from[blockBins + b] * scale;
        }
    }
    bins[1] = 0.0;
    bins[n] = split[blockBins] * scale;
    bins[n + 1] = 0.0;
}

// r2c's bins in the spectrum's own room to the layer's layout: X(N/2)
// moves into slot 1, where X0's zero imaginary part was; and back, with the
// inverse's 1/N, to c2r's N/2 + 1 bins.
void foldRoomyBins (double* spectrum, int n) { spectrum[1] = spectrum[n]; }

void unfoldRoomyBins (double* spectrum, int n, double scale)
{
    const double nyquist = spectrum[1];
    for (int i = 0; i < n; ++i)
        spectrum[i] *= scale;
    spectrum[1] = 0.0;
    spectrum[n] = nyquist * scale;
    spectrum[n + 1] = 0.0;
}
} // namespace

bool FftSpec::forwardRealInRoom (const double* samples, double* spectrum) const
{
    if (plans->forwardReal == nullptr || !isAligned (samples) || !isAligned (spectrum))
        return false;
    fftw_execute_dft_r2c (plans->forwardReal->plan (), const_cast<double*> (samples), asBins (spectrum));
    foldRoomyBins (spectrum, n);
    return true;
}

bool FftSpec::inverseRealInRoom (double* spectrum, double* samples) const
{
    if (plans->inverseReal == nullptr || !isAligned (spectrum) || !isAligned (samples))
        return false;
    unfoldRoomyBins (spectrum, n, 1.0 / n);
    fftw_execute_dft_c2r (plans->inverseReal->plan (), asBins (spectrum), samples);
    return true;
}

bool FftSpec::forwardReal (const double* samples, double* spectrum, Layout layout) const
{
    if (plans->forwardReal == nullptr || !isAligned (samples) || !isAligned (spectrum))
        return false;
    const Plans::HeldScratch scratch (*plans);
    if (scratch.data () == nullptr)
        return false;
    fftw_execute_dft_r2c (plans->forwardReal->plan (), const_cast<double*> (samples), asBins (scratch.data ()));
    if (layout == Layout::split)
        foldRealBinsSplit (scratch.data (), spectrum, n);
    else
        foldRealBins (scratch.data (), spectrum, n);
    return true;
}

bool FftSpec::inverseReal (const double* spectrum, double* samples, Layout layout) const
{
    if (plans->inverseReal == nullptr || !isAligned (spectrum) || !isAligned (samples))
        return false;
    const Plans::HeldScratch scratch (*plans);
    if (scratch.data () == nullptr)
        return false;
    if (layout == Layout::split)
        unfoldRealBinsSplit (spectrum, scratch.data (), n, 1.0 / n);
    else
        unfoldRealBins (spectrum, scratch.data (), n, 1.0 / n);
    fftw_execute_dft_c2r (plans->inverseReal->plan (), asBins (scratch.data ()), samples);
    return true;
}

void FftSpec::forwardApart (const double* samples, double* bins, double* spectrum) const
{
    fftw_execute_dft (plans->forwardApart->plan (), asBins (samples), asBins (bins));
    splitFirstSlot (bins, spectrum);
    binpairs::combine (bins, spectrum, n / 2, plans->twiddles, binpairs::Direction::forward, 0.5);
}

void FftSpec::inverseApart (double* spectrum, double* bins, double* samples) const
{
    const double scale = 1.0 / n;
    joinFirstSlot (spectrum, bins, scale);
    binpairs::combine (spectrum, bins, n / 2, plans->twiddles, binpairs::Direction::inverse, scale);
    fftw_execute_dft (plans->inverseApart->plan (), asBins (bins), asBins (samples));
}

void FftSpec::forward (double* data, void* /*work*/) const
{
    if (forwardReal (data, data, Layout::layer))
        return;
    if (isAligned (data) && n <= largestStackTransform)
    {
        alignas (64) double scratch[largestStackTransform];
        forwardApart (data, scratch, data);
        return;
    }
    if (isAligned (data) && usesSpecScratch (n))
    {
        const Plans::HeldScratch scratch (*plans);
        if (scratch.data () != nullptr)
        {
            forwardApart (data, scratch.data (), data);
            return;
        }
    }
    fftw_execute_dft (inPlacePlan (data, plans->forwardAligned, plans->forwardUnaligned), asBins (data), asBins (data));
    splitFirstSlot (data, data);
    binpairs::combine (data, data, n / 2, plans->twiddles, binpairs::Direction::forward, 0.5);
}

void FftSpec::inverse (double* data, void* /*work*/) const
{
    if (inverseReal (data, data, Layout::layer))
        return;
    if (isAligned (data) && n <= largestStackTransform)
    {
        alignas (64) double scratch[largestStackTransform];
        inverseApart (data, scratch, data);
        return;
    }
    if (isAligned (data) && usesSpecScratch (n))
    {
        const Plans::HeldScratch scratch (*plans);
        if (scratch.data () != nullptr)
        {
            inverseApart (data, scratch.data (), data);
            return;
        }
    }
    const double scale = 1.0 / n;
    joinFirstSlot (data, data, scale);
    binpairs::combine (data, data, n / 2, plans->twiddles, binpairs::Direction::inverse, scale);
    fftw_execute_dft (inPlacePlan (data, plans->inverseAligned, plans->inverseUnaligned), asBins (data), asBins (data));
}

// Below 16 points the split layout is the layer's; at 16 (one block) the
// transforms convert, from 32 on the split passes write it.
constexpr int smallestSplitLayout = 2 * binpairs::splitBlockBins;
constexpr int smallestSplitPass = 2 * binpairs::smallestSplitHalf;

void FftSpec::splitPassForward (const double* bins, double* spectrum) const
{
    binpairs::chosenForm ().forwardSplit (bins, spectrum, n / 2, plans->twiddles);
}

void FftSpec::splitPassInverse (const double* spectrum, double* bins) const
{
    binpairs::chosenForm ().inverseSplit (spectrum, bins, n / 2, plans->twiddles, 1.0 / n);
}

void FftSpec::forwardSplit (double* data) const
{
    if (n < smallestSplitPass)
    {
        forward (data, nullptr);
        if (n == smallestSplitLayout)
        {
            double layer[16];
            std::memcpy (layer, data, sizeof (layer));
            toSplitLayout (layer, data, n);
        }
        return;
    }
    if (forwardReal (data, data, Layout::split))
        return;
    if (isAligned (data) && n <= largestStackTransform)
    {
        alignas (64) double scratch[largestStackTransform];
        fftw_execute_dft (plans->forwardApart->plan (), asBins (data), asBins (scratch));
        splitPassForward (scratch, data);
        return;
    }
    if (isAligned (data) && usesSpecScratch (n))
    {
        const Plans::HeldScratch scratch (*plans);
        if (scratch.data () != nullptr)
        {
            fftw_execute_dft (plans->forwardApart->plan (), asBins (data), asBins (scratch.data ()));
            splitPassForward (scratch.data (), data);
            return;
        }
    }
    fftw_execute_dft (inPlacePlan (data, plans->forwardAligned, plans->forwardUnaligned), asBins (data), asBins (data));
    splitPassForward (data, data);
}

void FftSpec::inverseSplit (double* data) const
{
    if (n < smallestSplitPass)
    {
        if (n == smallestSplitLayout)
        {
            double split[16];
            std::memcpy (split, data, sizeof (split));
            fromSplitLayout (split, data, n);
        }
        inverse (data, nullptr);
        return;
    }
    if (inverseReal (data, data, Layout::split))
        return;
    if (isAligned (data) && n <= largestStackTransform)
    {
        alignas (64) double scratch[largestStackTransform];
        splitPassInverse (data, scratch);
        fftw_execute_dft (plans->inverseApart->plan (), asBins (scratch), asBins (data));
        return;
    }
    if (isAligned (data) && usesSpecScratch (n))
    {
        const Plans::HeldScratch scratch (*plans);
        if (scratch.data () != nullptr)
        {
            splitPassInverse (data, scratch.data ());
            fftw_execute_dft (plans->inverseApart->plan (), asBins (scratch.data ()), asBins (data));
            return;
        }
    }
    splitPassInverse (data, data);
    fftw_execute_dft (inPlacePlan (data, plans->inverseAligned, plans->inverseUnaligned), asBins (data), asBins (data));
}

bool FftSpec::hasComplexTransforms () const { return plans->forwardApart != nullptr && plans->inverseApart != nullptr; }

void FftSpec::complexForward (const double* values, double* bins) const
{
    fftw_execute_dft (plans->forwardApart->plan (), asBins (values), asBins (bins));
}

void FftSpec::complexInverse (double* bins, double* values) const
{
    fftw_execute_dft (plans->inverseApart->plan (), asBins (bins), asBins (values));
}

bool FftSpec::canRunApart (const double* first, const double* second) const
{
    return plans->forwardApart != nullptr && isAligned (first) && isAligned (second);
}

void FftSpec::forwardTo (const double* samples, double* spectrum, Room room) const
{
    if (room == Room::twoSpare && forwardRealInRoom (samples, spectrum))
        return;
    if (forwardReal (samples, spectrum, Layout::layer))
        return;
    if (canRunApart (samples, spectrum))
    {
        // The complex result lands in spectrum; the pass runs there in place.
        forwardApart (samples, spectrum, spectrum);
        return;
    }
    std::memmove (spectrum, samples, static_cast<size_t> (n) * sizeof (double));
    forward (spectrum, nullptr);
}

void FftSpec::inverseTo (double* spectrum, double* samples, Room room) const
{
    if (room == Room::twoSpare && inverseRealInRoom (spectrum, samples))
        return;
    if (inverseReal (spectrum, samples, Layout::layer))
        return;
    if (canRunApart (spectrum, samples))
    {
        // The pass runs in place in spectrum, which then feeds the complex
        // transform into samples.
        inverseApart (spectrum, spectrum, samples);
        return;
    }
    inverse (spectrum, nullptr);
    std::memmove (samples, spectrum, static_cast<size_t> (n) * sizeof (double));
}

void multiplySpectra (const double* a, const double* b, double* destination, int n)
{
    simd::kernels ().multiply (a, b, destination, n);
}

void multiplySpectraInPlace (const double* a, double* bInOut, int n) { simd::kernels ().multiply (a, bInOut, bInOut, n); }

void multiplyAccumulateSpectra (const double* a, const double* b, double* accumulator, int n)
{
    simd::kernels ().multiplyAccumulate (a, b, accumulator, n);
}

void multiplyAccumulateSpectraPair (
    const double* a, const double* b0, double* accumulator0, const double* b1, double* accumulator1, int n)
{
    simd::kernels ().multiplyAccumulatePair (a, b0, accumulator0, b1, accumulator1, n);
}

void multiplyAccumulateSpectraSum (
    const double* const* inputs, const double* const* kernels, int count, double* accumulator, int n)
{
    for (int done = 0; done < count; done += simd::maxSummedProducts)
        simd::kernels ().multiplyAccumulateSum (
            inputs + done, kernels + done, std::min (count - done, simd::maxSummedProducts), accumulator, n);
}

void multiplySplitSpectra (const double* a, const double* b, double* destination, int n)
{
    simd::splitKernels ().multiply (a, b, destination, n);
}

void multiplyAccumulateSplitSpectra (const double* a, const double* b, double* accumulator, int n, Accumulation accumulation)
{
    if (accumulation == Accumulation::firstWrite)
        simd::splitKernels ().multiply (a, b, accumulator, n);
    else
        simd::splitKernels ().multiplyAccumulate (a, b, accumulator, n);
}

void multiplyAccumulateSplitSpectraPair (const double* a, const double* b0, double* accumulator0, Accumulation accumulation0,
    const double* b1, double* accumulator1, Accumulation accumulation1, int n)
{
    simd::splitKernels ().multiplyAccumulatePair (a, b0, accumulator0, accumulation0 == Accumulation::firstWrite, b1,
        accumulator1, accumulation1 == Accumulation::firstWrite, n);
}

void multiplyAccumulateSplitSpectraSum (
    const double* const* inputs, const double* const* kernels, int count, double* accumulator, int n, Accumulation accumulation)
{
    bool firstWrite = accumulation == Accumulation::firstWrite;
    for (int done = 0; done < count; done += simd::maxSummedProducts)
    {
        simd::splitKernels ().multiplyAccumulateSum (
            inputs + done, kernels + done, std::min (count - done, simd::maxSummedProducts), accumulator, n, firstWrite);
        firstWrite = false;
    }
}

void multiplyAccumulateSplitSpectraRun (const double* const* inputs, int count, const double* const* kernels,
    double* const* accumulators, const Accumulation* accumulations, int passes, int n)
{
    if (count > simd::maxSummedProducts)
    {
        for (int t = 0; t < passes; ++t)
            multiplyAccumulateSplitSpectraSum (inputs, kernels + t * count, count, accumulators[t], n, accumulations[t]);
        return;
    }
    for (int done = 0; done < passes; done += simd::maxRunPasses)
    {
        const int run = std::min (passes - done, simd::maxRunPasses);
        bool firstWrites[simd::maxRunPasses];
        for (int t = 0; t < run; ++t)
            firstWrites[t] = accumulations[done + t] == Accumulation::firstWrite;
        simd::splitKernels ().multiplyAccumulateSumRun (
            inputs, count, kernels + done * count, accumulators + done, firstWrites, run, n);
    }
}

void addVectors (const double* source, double* destination, int n) { simd::kernels ().add (source, destination, n); }

namespace
{
// The values' bits ORed together, a run at a time, and the sign bit masked
// off once per run (masking each value first gives the same bits): zero
// only for zeros of either sign. A run is one OR per vector of values.
template <typename Value, typename Bits> bool holdsOnlyZerosOf (const Value* values, int n)
{
    constexpr int run = 64;
    constexpr Bits magnitude = ~(Bits (1) << (sizeof (Bits) * 8 - 1));
    int i = 0;
    for (; i + run <= n; i += run)
    {
        Bits bits = 0;
        for (int k = 0; k < run; ++k)
            bits |= std::bit_cast<Bits> (values[i + k]);
        if ((bits & magnitude) != 0)
            return false;
    }
    Bits bits = 0;
    for (; i < n; ++i)
        bits |= std::bit_cast<Bits> (values[i]);
    return (bits & magnitude) == 0;
}
} // namespace

bool holdsOnlyZeros (const double* values, int n) { return holdsOnlyZerosOf<double, uint64_t> (values, n); }
bool holdsOnlyZeros (const float* values, int n) { return holdsOnlyZerosOf<float, uint32_t> (values, n); }

void toPackedLayout (const double* spectrum, double* packed, int n)
{
    if (n < 2)
    {
        if (n == 1)
            packed[0] = spectrum[0];
        return;
    }
    const double nyquist = spectrum[1];
    packed[0] = spectrum[0];
    std::memmove (packed + 1, spectrum + 2, static_cast<size_t> (n - 2) * sizeof (double));
    packed[n - 1] = nyquist;
}

void fromPackedLayout (const double* packed, double* spectrum, int n)
{
    if (n < 2)
    {
        if (n == 1)
            spectrum[0] = packed[0];
        return;
    }
    const double dc = packed[0];
    const double nyquist = packed[n - 1];
    std::memmove (spectrum + 2, packed + 1, static_cast<size_t> (n - 2) * sizeof (double));
    spectrum[0] = dc;
    spectrum[1] = nyquist;
}

namespace
{
// Where bin k's real part sits in a split spectrum of n >= 16 doubles (its
// imaginary part follows splitBlockBins doubles later).
int splitRealIndex (int k)
{
    constexpr int blockBins = binpairs::splitBlockBins;
    return (k / blockBins) * 2 * blockBins + k % blockBins;
}
} // namespace

void toSplitLayout (const double* spectrum, double* split, int n)
{
    if (n < smallestSplitLayout)
    {
        std::memmove (split, spectrum, static_cast<size_t> (std::max (n, 0)) * sizeof (double));
        return;
    }
    for (int k = 1; k < n / 2; ++k)
    {
        split[splitRealIndex (k)] = spectrum[2 * k];
        split[splitRealIndex (k) + binpairs::splitBlockBins] = spectrum[2 * k + 1];
    }
    split[0] = spectrum[0];
    split[binpairs::splitBlockBins] = spectrum[1];
}

void fromSplitLayout (const double* split, double* spectrum, int n)
{
    if (n < smallestSplitLayout)
    {
        std::memmove (spectrum, split, static_cast<size_t> (std::max (n, 0)) * sizeof (double));
        return;
    }
    for (int k = 1; k < n / 2; ++k)
    {
        spectrum[2 * k] = split[splitRealIndex (k)];
        spectrum[2 * k + 1] = split[splitRealIndex (k) + binpairs::splitBlockBins];
    }
    spectrum[0] = split[0];
    spectrum[1] = split[binpairs::splitBlockBins];
}

void setThreadCount (int threads)
{
    if (threads > 0)
        configuredThreads.store (threads);
}

int threadCount () { return configuredThreads.load (); }

} // namespace dsp
