#include "platform/dsp/DspFft.h"

#include "platform/dsp/DspSimd.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fftw3.h>
#include <mutex>

// How the real transform is done. N real samples are read as M = N/2
// complex values z[m] = x[2m] + i x[2m+1] and transformed in place by
// FFTW's complex transform of size M; one pass over the bin pairs (k, M-k)
// then separates the even and odd halves into the real spectrum:
//     X[k] = E[k] + W^k O[k],   X[M-k] = conj (E[k] - W^k O[k]),
//     E[k] = (Z[k] + conj Z[M-k]) / 2,   O[k] = (Z[k] - conj Z[M-k]) / 2i,
// with W = exp(-2 pi i / N); X[0] and X[M] (both real) share slot 0. The
// inverse runs the same pass backwards, with 1/N folded into its factors,
// then the inverse complex transform. Compared with FFTW's r2c and c2r,
// which need N+2 doubles, this works within the caller's N doubles, with no
// copy and no scaling pass.
namespace dsp
{
namespace
{
std::mutex& plannerMutex ()
{
    static std::mutex mutex;
    return mutex;
}

std::atomic<int> configuredThreads { 1 };

bool isAligned (const double* pointer) { return fftw_alignment_of (const_cast<double*> (pointer)) == 0; }

// Twiddle factors of the pair pass for k = 0..M/2: forward (-sin, -cos) / 2,
// inverse (-sin, cos) / N, with the angle 2 pi k / N computed in long
// double; the quarter turn k = M/2 is exact. Layout: see simd::Twiddles.
struct TwiddleTable
{
    explicit TwiddleTable (int n)
        : re (new double[static_cast<size_t> (n / 4 + 1) * 2])
        , im (new double[static_cast<size_t> (n / 4 + 1) * 2])
    {
    }
    void set (int k, double real, double imaginary)
    {
        re[2 * k] = re[2 * k + 1] = real;
        im[2 * k] = im[2 * k + 1] = imaginary;
    }
    simd::Twiddles view () const { return { re.get (), im.get () }; }
    std::unique_ptr<double[]> re;
    std::unique_ptr<double[]> im;
};

void fillTwiddles (TwiddleTable& forwardTable, TwiddleTable& inverseTable, int n)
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
        forwardTable.set (k, static_cast<double> (-0.5L * sine), static_cast<double> (-0.5L * cosine));
        inverseTable.set (k, static_cast<double> (-sine / n), static_cast<double> (cosine / n));
    }
}
} // namespace

// In-place transforms of up to this many doubles run FFTW's complex
// transform out of place into a scratch array on the caller's stack (8 KB
// at most) and the pair pass back into the caller's array: at these sizes
// FFTW's in-place complex transforms are up to a third slower than its
// out-of-place ones. Larger in-place transforms stay in place: there a
// second array no longer fits the first-level cache beside the data and
// the twiddles, and measured no faster (2048 and 4096), and a larger stack
// frame on a host's audio thread is not ours to take. The out-of-place
// pair forwardTo/inverseTo is the fast form at every size.
constexpr int largestScratchTransform = 1024;

// The plans: out-of-place ones ("apart", for forwardTo/inverseTo and the
// stack scratch), in-place ones for aligned arrays above the scratch size,
// and in-place fallbacks for any other caller buffer.
struct FftSpec::Plans
{
    fftw_plan forwardApart = nullptr; // keeps its input
    fftw_plan inverseApart = nullptr; // consumes its input
    fftw_plan forwardAligned = nullptr;
    fftw_plan inverseAligned = nullptr;
    fftw_plan forwardUnaligned = nullptr;
    fftw_plan inverseUnaligned = nullptr;
    TwiddleTable forwardTwiddles;
    TwiddleTable inverseTwiddles;

    explicit Plans (int n)
        : forwardTwiddles (n)
        , inverseTwiddles (n)
    {
        fillTwiddles (forwardTwiddles, inverseTwiddles, n);
    }

    bool isComplete (int n, Forms forms) const
    {
        const bool apartReady = forwardApart != nullptr && inverseApart != nullptr;
        if (n <= largestScratchTransform)
            return apartReady && forwardUnaligned != nullptr && inverseUnaligned != nullptr;
        return (apartReady || forms == Forms::inPlace) && forwardAligned != nullptr && inverseAligned != nullptr
            && forwardUnaligned != nullptr && inverseUnaligned != nullptr;
    }

    ~Plans ()
    {
        std::lock_guard<std::mutex> hold (plannerMutex ());
        for (fftw_plan plan : { forwardApart, inverseApart, forwardAligned, inverseAligned, forwardUnaligned, inverseUnaligned })
            if (plan != nullptr)
                fftw_destroy_plan (plan);
    }
};

std::unique_ptr<FftSpec> FftSpec::create (int order, Forms forms)
{
    if (order < 1 || order > maxOrder)
        return nullptr;
    const int n = 1 << order;
    const int half = n / 2;
    auto plans = std::make_unique<Plans> (n);
    {
        // FFTW's planner is not thread-safe; plans are made here, never on
        // the audio thread.
        std::lock_guard<std::mutex> hold (plannerMutex ());
        fftw_complex* bins = fftw_alloc_complex (static_cast<size_t> (half));
        fftw_complex* other = fftw_alloc_complex (static_cast<size_t> (half));
        if (bins == nullptr || other == nullptr)
        {
            fftw_free (bins);
            fftw_free (other);
            return nullptr;
        }
        // Measuring large sizes costs seconds; beyond 2^16 the estimate is
        // within a few percent.
        const unsigned effort = (order <= 16 ? FFTW_MEASURE : FFTW_ESTIMATE);
        if (n <= largestScratchTransform || forms == Forms::inPlaceAndOutOfPlace)
        {
            plans->forwardApart = fftw_plan_dft_1d (half, bins, other, FFTW_FORWARD, effort | FFTW_PRESERVE_INPUT);
            plans->inverseApart = fftw_plan_dft_1d (half, other, bins, FFTW_BACKWARD, effort | FFTW_DESTROY_INPUT);
        }
        if (n > largestScratchTransform)
        {
            plans->forwardAligned = fftw_plan_dft_1d (half, bins, bins, FFTW_FORWARD, effort);
            plans->inverseAligned = fftw_plan_dft_1d (half, bins, bins, FFTW_BACKWARD, effort);
        }
        plans->forwardUnaligned = fftw_plan_dft_1d (half, bins, bins, FFTW_FORWARD, FFTW_ESTIMATE | FFTW_UNALIGNED);
        plans->inverseUnaligned = fftw_plan_dft_1d (half, bins, bins, FFTW_BACKWARD, FFTW_ESTIMATE | FFTW_UNALIGNED);
        fftw_free (bins);
        fftw_free (other);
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

// The inverse of splitFirstSlot with the 1/N of the inverse folded in.
void joinFirstSlot (const double* spectrum, double* bins, double scale)
{
    const double dc = spectrum[0];
    const double nyquist = spectrum[1];
    bins[0] = (dc + nyquist) * scale;
    bins[1] = (dc - nyquist) * scale;
}
} // namespace

void FftSpec::forwardApart (const double* samples, double* bins, double* spectrum) const
{
    fftw_execute_dft (plans->forwardApart, asBins (samples), asBins (bins));
    splitFirstSlot (bins, spectrum);
    simd::combineBinPairs (bins, spectrum, n / 2, plans->forwardTwiddles.view (), 0.5);
}

void FftSpec::inverseApart (double* spectrum, double* bins, double* samples) const
{
    const double scale = 1.0 / n;
    joinFirstSlot (spectrum, bins, scale);
    simd::combineBinPairs (spectrum, bins, n / 2, plans->inverseTwiddles.view (), scale);
    fftw_execute_dft (plans->inverseApart, asBins (bins), asBins (samples));
}

void FftSpec::forward (double* data, void* /*work*/) const
{
    if (n <= largestScratchTransform && isAligned (data))
    {
        alignas (64) double scratch[largestScratchTransform];
        forwardApart (data, scratch, data);
        return;
    }
    fftw_execute_dft (isAligned (data) ? plans->forwardAligned : plans->forwardUnaligned, asBins (data), asBins (data));
    splitFirstSlot (data, data);
    simd::combineBinPairs (data, data, n / 2, plans->forwardTwiddles.view (), 0.5);
}

void FftSpec::inverse (double* data, void* /*work*/) const
{
    if (n <= largestScratchTransform && isAligned (data))
    {
        alignas (64) double scratch[largestScratchTransform];
        inverseApart (data, scratch, data);
        return;
    }
    const double scale = 1.0 / n;
    joinFirstSlot (data, data, scale);
    simd::combineBinPairs (data, data, n / 2, plans->inverseTwiddles.view (), scale);
    fftw_execute_dft (isAligned (data) ? plans->inverseAligned : plans->inverseUnaligned, asBins (data), asBins (data));
}

bool FftSpec::canRunApart (const double* first, const double* second) const
{
    return plans->forwardApart != nullptr && isAligned (first) && isAligned (second);
}

void FftSpec::forwardTo (const double* samples, double* spectrum) const
{
    if (canRunApart (samples, spectrum))
    {
        // The complex result lands in spectrum; the pass runs there in place.
        forwardApart (samples, spectrum, spectrum);
        return;
    }
    std::memmove (spectrum, samples, static_cast<size_t> (n) * sizeof (double));
    forward (spectrum, nullptr);
}

void FftSpec::inverseTo (double* spectrum, double* samples) const
{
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

void addVectors (const double* source, double* destination, int n) { simd::kernels ().add (source, destination, n); }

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

void setThreadCount (int threads)
{
    if (threads > 0)
        configuredThreads.store (threads);
}

int threadCount () { return configuredThreads.load (); }

} // namespace dsp
