// The layer's transforms run by several threads at once (also under
// ThreadSanitizer).
#include "platform/dsp/DspFft.h"
#include "platform/dsp/DspMemory.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <vector>

namespace
{

std::vector<double> randomVector (std::mt19937_64& random, int n)
{
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    std::vector<double> values (static_cast<size_t> (n));
    for (double& value : values)
        value = uniform (random);
    return values;
}

// One spec run by more threads than it has scratch arrays, each on its own
// data: every call finds a scratch array or transforms in place, and each
// thread's spectra and samples stay those of a lone call (within rounding:
// an in-place call is another FFTW plan).
TEST (ThreadedDspFft, ASpecRunByThreeThreadsAtOnceGivesEachItsOwnTransform)
{
    for (int order : { 11, 12 })
    {
        const int n = 1 << order;
        auto spec = dsp::FftSpec::create (order);
        ASSERT_NE (spec, nullptr);
        std::mt19937_64 random (static_cast<uint64_t> (order));
        std::vector<std::vector<double>> samples, spectra;
        for (int thread = 0; thread < 3; ++thread)
        {
            samples.push_back (randomVector (random, n));
            spectra.push_back (samples.back ());
            spec->forward (spectra.back ().data (), nullptr);
        }
        std::vector<int> faults (3, 0);
        std::atomic<int> waiting { 3 }; // all three start at once
        std::vector<std::thread> threads;
        for (int thread = 0; thread < 3; ++thread)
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
                            faults[t] += std::fabs (data[i] - spectra[t][static_cast<size_t> (i)]) > 1e-12 * n ? 1 : 0;
                        spec->inverse (data, nullptr);
                        for (int i = 0; i < n; ++i)
                            faults[t] += std::fabs (data[i] - samples[t][static_cast<size_t> (i)]) > 1e-13 ? 1 : 0;
                    }
                    dsp::dspFree (data);
                });
        for (auto& thread : threads)
            thread.join ();
        EXPECT_EQ (faults, std::vector<int> (3, 0)) << "n=" << n;
    }
}

} // namespace
