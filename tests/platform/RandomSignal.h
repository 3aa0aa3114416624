// Seeded uniform noise in [-1, 1) for the signal-layer tests.
#pragma once

#include <random>
#include <vector>

namespace testing_support
{
inline std::vector<double> randomVector (std::mt19937_64& random, int n)
{
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    std::vector<double> values (static_cast<size_t> (n));
    for (double& value : values)
        value = uniform (random);
    return values;
}

// count input spectra and count kernel spectra of n doubles (drawn input,
// kernel, input, kernel, ...) with their pointer lists, as the summed
// products take them.
struct RandomProductOperands
{
    RandomProductOperands (std::mt19937_64& random, int count, int n)
    {
        for (int p = 0; p < count; ++p)
        {
            inputSpectra.push_back (randomVector (random, n));
            kernelSpectra.push_back (randomVector (random, n));
        }
        for (int p = 0; p < count; ++p)
        {
            inputs.push_back (inputSpectra[static_cast<size_t> (p)].data ());
            kernels.push_back (kernelSpectra[static_cast<size_t> (p)].data ());
        }
    }
    std::vector<std::vector<double>> inputSpectra, kernelSpectra;
    std::vector<const double*> inputs, kernels;
};
} // namespace testing_support
