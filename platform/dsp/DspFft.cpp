#include "platform/dsp/DspFft.h"

#include <atomic>
#include <cstring>
#include <fftw3.h>
#include <mutex>

namespace dsp
{
namespace
{
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::atomic<int> configuredThreads {1};
} // namespace

// Two plan pairs: the fast one, made for 16-byte-aligned arrays (every
// pool and layer buffer is), and an unaligned fallback for any other
// caller buffer.
struct FftSpec::Plans
{
    fftw_plan forwardAligned = nullptr;
    fftw_plan inverseAligned = nullptr;
    fftw_plan forwardUnaligned = nullptr;
    fftw_plan inverseUnaligned = nullptr;

    ~Plans()
    {
        std::lock_guard<std::mutex> hold (plannerMutex());
        for (fftw_plan plan : {forwardAligned, inverseAligned, forwardUnaligned, inverseUnaligned})
            if (plan != nullptr)
                fftw_destroy_plan (plan);
    }
};

std::unique_ptr<FftSpec> FftSpec::create (int order)
{
    if (order < 1 || order > maxOrder)
        return nullptr;
    const int n = 1 << order;
    auto plans = std::make_unique<Plans>();
    {
        std::lock_guard<std::mutex> hold (plannerMutex());
        double* real = fftw_alloc_real (static_cast<size_t> (n) + 2);
        fftw_complex* complex = fftw_alloc_complex (static_cast<size_t> (n) / 2 + 1);
        if (real == nullptr || complex == nullptr)
        {
            fftw_free (real);
            fftw_free (complex);
            return nullptr;
        }
        // Measuring large sizes costs seconds; beyond 2^16 the estimate is
        // within a few percent.
        const unsigned effort = (order <= 16 ? FFTW_MEASURE : FFTW_ESTIMATE);
        plans->forwardAligned = fftw_plan_dft_r2c_1d (n, real, complex, effort);
        plans->inverseAligned = fftw_plan_dft_c2r_1d (n, complex, real, effort | FFTW_DESTROY_INPUT);
        plans->forwardUnaligned = fftw_plan_dft_r2c_1d (n, real, complex, FFTW_ESTIMATE | FFTW_UNALIGNED);
        plans->inverseUnaligned = fftw_plan_dft_c2r_1d (n, complex, real, FFTW_ESTIMATE | FFTW_UNALIGNED | FFTW_DESTROY_INPUT);
        fftw_free (real);
        fftw_free (complex);
    }
    if (plans->forwardAligned == nullptr || plans->inverseAligned == nullptr || plans->forwardUnaligned == nullptr
        || plans->inverseUnaligned == nullptr)
        return nullptr;
    return std::unique_ptr<FftSpec> (new FftSpec (order, std::move (plans)));
}

FftSpec::FftSpec (int order, std::unique_ptr<Plans> planSet) : log2Size (order), n (1 << order), plans (std::move (planSet))
{
}

FftSpec::~FftSpec() = default;

namespace
{
bool isAligned (const void* pointer)
{
    return fftw_alignment_of (static_cast<double*> (const_cast<void*> (pointer))) == 0;
}
} // namespace

void FftSpec::forward (double* data, void* work) const
{
    auto* bins = static_cast<double*> (work); // N/2 + 1 complex values
    const bool aligned = isAligned (data) && isAligned (work);
    fftw_execute_dft_r2c (aligned ? plans->forwardAligned : plans->forwardUnaligned, data,
                          reinterpret_cast<fftw_complex*> (bins));
    // Fold the real Nyquist bin into the imaginary slot of bin 0.
    data[0] = bins[0];
    data[1] = bins[n];
    std::memcpy (data + 2, bins + 2, static_cast<size_t> (n - 2) * sizeof (double));
}

void FftSpec::inverse (double* data, void* work) const
{
    auto* bins = static_cast<double*> (work);
    const double scale = 1.0 / n;
    bins[0] = data[0] * scale;
    bins[1] = 0.0;
    for (int i = 2; i < n; ++i)
        bins[i] = data[i] * scale;
    bins[n] = data[1] * scale;
    bins[n + 1] = 0.0;
    const bool aligned = isAligned (data) && isAligned (work);
    fftw_execute_dft_c2r (aligned ? plans->inverseAligned : plans->inverseUnaligned, reinterpret_cast<fftw_complex*> (bins),
                          data);
}

void multiplySpectra (const double* a, const double* b, double* destination, int n)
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
    {
        const double re = a[i] * b[i] - a[i + 1] * b[i + 1];
        const double im = a[i] * b[i + 1] + a[i + 1] * b[i];
        destination[i] = re;
        destination[i + 1] = im;
    }
    destination[0] = dc;
    destination[1] = nyquist;
}

void multiplySpectraInPlace (const double* a, double* bInOut, int n)
{
    multiplySpectra (a, bInOut, bInOut, n);
}

void multiplyAccumulateSpectra (const double* a, const double* b, double* accumulator, int n)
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
    {
        accumulator[i] += a[i] * b[i] - a[i + 1] * b[i + 1];
        accumulator[i + 1] += a[i] * b[i + 1] + a[i + 1] * b[i];
    }
}

void addVectors (const double* source, double* destination, int n)
{
    for (int i = 0; i < n; ++i)
        destination[i] += source[i];
}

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

int threadCount()
{
    return configuredThreads.load();
}

} // namespace dsp
