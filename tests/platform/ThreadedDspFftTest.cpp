// The layer's transforms run by several threads at once (also under
// ThreadSanitizer).
#include "platform/dsp/DspFft.h"
#include "platform/dsp/DspMemory.h"
#include "tests/platform/RandomSignal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <vector>

namespace threaded_dsp_fft_test
{

using testing_support::randomVector;

// Runs an FftSpec's forward then inverse transform 200 times on each of
// threadCount threads at once, each on its own data, and counts the values
// further than tolerance from a lone call's (tolerance 0: bit for bit) over
// every thread.
int faultsOfThreadsSharingASpec (int order, int threadCount, double tolerance)
{
    const int n = 1 << order;
    auto spec = dsp::FftSpec::create (order);
    if (spec == nullptr)
        return -1;
    std::mt19937_64 random (static_cast<uint64_t> (order));
    std::vector<std::vector<double>> samples, spectra, roundTrips;
    for (int thread = 0; thread < threadCount; ++thread)
    {
        samples.push_back (randomVector (random, n));
        auto* lone = static_cast<double*> (dsp::dspMalloc (static_cast<size_t> (n) * sizeof (double)));
        std::copy (samples.back ().begin (), samples.back ().end (), lone);
        spec->forward (lone, nullptr);
        spectra.emplace_back (lone, lone + n);
        spec->inverse (lone, nullptr);
        roundTrips.emplace_back (lone, lone + n);
        dsp::dspFree (lone);
    }
    // Bit for bit the lone call's round trip; within rounding the samples.
    const std::vector<std::vector<double>>& samplesBack = tolerance == 0.0 ? roundTrips : samples;
    const double spectrumTolerance = tolerance * n * 10.0;
    std::vector<int> faults (static_cast<size_t> (threadCount), 0);
    std::atomic<int> waiting { threadCount }; // all start at once
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread)
        threads.emplace_back (
            [&, thread]
            {
                const auto t = static_cast<size_t> (thread);
                auto* data = static_cast<double*> (dsp::dspMalloc (static_cast<size_t> (n) * sizeof (double)));
                waiting.fetch_sub (1);
                while (waiting.load () > 0)
                    std::this_thread::yield ();
                for (int round = 0; round < 200; ++round)
                {
                    std::copy (samples[t].begin (), samples[t].end (), data);
                    spec->forward (data, nullptr);
                    for (int i = 0; i < n; ++i)
                        faults[t] += std::fabs (data[i] - spectra[t][static_cast<size_t> (i)]) > spectrumTolerance ? 1 : 0;
                    spec->inverse (data, nullptr);
                    for (int i = 0; i < n; ++i)
                        faults[t] += std::fabs (data[i] - samplesBack[t][static_cast<size_t> (i)]) > tolerance ? 1 : 0;
                }
                dsp::dspFree (data);
            });
    for (auto& thread : threads)
        thread.join ();
    int total = 0;
    for (int count : faults)
        total += count;
    return total;
}

// One FftSpec run by three threads, and by four (more than it has scratch
// arrays), each on its own data: every call finds a scratch array or
// transforms in place, and each
// thread's spectra and samples stay those of a lone call (within rounding:
// an in-place call is another FFTW plan).
TEST (ThreadedDspFft, ASpecRunByThreeThreadsAtOnceGivesEachItsOwnTransform)
{
    for (int order : { 11, 12 })
        for (int threadCount : { 3, 4 })
            EXPECT_EQ (faultsOfThreadsSharingASpec (order, threadCount, 1e-13), 0)
                << "n=" << (1 << order) << ", " << threadCount << " threads";
}

// A stage's plan serves the audio thread or the stage worker and the
// composer threads of both channels of a module (the second channel shares
// the first one's kernel tables): three calls at once must each get a lone
// call's bits, so that a kernel's spectra never depend on the timing.
TEST (ThreadedDspFft, ThreeCallsAtOnceOnOneSpecGiveALoneCallsBits)
{
    for (int order : { 11, 12 })
        EXPECT_EQ (faultsOfThreadsSharingASpec (order, 3, 0.0), 0) << "n=" << (1 << order);
}

} // namespace threaded_dsp_fft_test
