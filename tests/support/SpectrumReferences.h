// References for what a response plays, computed apart from the code under
// test: an in-place FFT, a response's level in frequency bands by a direct
// DFT in long double, and a seeded cabinet-like response whose loudest
// samples come first (what a converter must keep the onset of).
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <utility>
#include <vector>

namespace testing_support
{

// In-place radix-2 FFT (the size a power of two); the inverse scaled by
// 1/n. On the doubles of the complex values (an array of two each, as the
// language guarantees): the sanitizer builds compile test code unoptimised,
// where every operator of std::complex is a call, and this reference is
// most of such a test's time.
inline void fft (std::vector<std::complex<double>>& a, bool inverse)
{
    const size_t n = a.size ();
    double* const d = reinterpret_cast<double*> (a.data ());
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
        {
            std::swap (d[2 * i], d[2 * j]);
            std::swap (d[2 * i + 1], d[2 * j + 1]);
        }
    }
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const double angle = 2.0 * std::numbers::pi / static_cast<double> (length) * (inverse ? 1.0 : -1.0);
        const double stepRe = std::cos (angle), stepIm = std::sin (angle);
        const size_t half = length / 2;
        for (size_t i = 0; i < n; i += length)
        {
            double wRe = 1.0, wIm = 0.0;
            for (size_t k = 0; k < half; ++k)
            {
                double* const u = d + 2 * (i + k);
                double* const v = d + 2 * (i + k + half);
                const double vRe = v[0] * wRe - v[1] * wIm;
                const double vIm = v[0] * wIm + v[1] * wRe;
                v[0] = u[0] - vRe;
                v[1] = u[1] - vIm;
                u[0] += vRe;
                u[1] += vIm;
                const double nextRe = wRe * stepRe - wIm * stepIm;
                wIm = wRe * stepIm + wIm * stepRe;
                wRe = nextRe;
            }
        }
    }
    if (inverse)
        for (size_t i = 0; i < 2 * n; ++i)
            d[i] /= static_cast<double> (n);
}

// The energy of a response's frequency response in the bands between
// edges (its DFT every 25 Hz, in long double), in dB.
inline std::vector<double> bandLevelsDb (const std::vector<double>& response, double rate, std::span<const double> edges)
{
    std::vector<double> levels;
    for (size_t band = 0; band + 1 < edges.size (); ++band)
    {
        long double energy = 0.0L;
        for (double f = edges[band]; f < edges[band + 1]; f += 25.0)
        {
            // e^(-i 2 pi f n / rate), by rotation.
            const long double angle = -2.0L * std::numbers::pi_v<long double> * f / rate;
            const long double stepRe = std::cos (angle), stepIm = std::sin (angle);
            long double re = 0.0L, im = 0.0L, turnRe = 1.0L, turnIm = 0.0L;
            for (const double sample : response)
            {
                re += sample * turnRe;
                im += sample * turnIm;
                const long double nextRe = turnRe * stepRe - turnIm * stepIm;
                turnIm = turnRe * stepIm + turnIm * stepRe;
                turnRe = nextRe;
            }
            energy += re * re + im * im;
        }
        levels.push_back (10.0 * std::log10 (static_cast<double> (energy)));
    }
    return levels;
}

// A cabinet-like response of milliseconds at rate: a spike and decaying
// noise through two low-passes at 5 kHz, from its first sample on (its
// loudest samples first), seeded.
inline std::vector<double> cabinetLikeResponse (double rate, double milliseconds, uint64_t seed)
{
    std::mt19937_64 random (seed);
    std::normal_distribution<double> gauss;
    const auto length = static_cast<size_t> (rate * milliseconds / 1000.0);
    const double pole = std::exp (-2.0 * std::numbers::pi * 5000.0 / rate);
    double first = 0.0, second = 0.0;
    std::vector<double> h (length);
    for (size_t i = 0; i < length; ++i)
    {
        const double excitation
            = (i == 0 ? 10.0 : 0.0) + gauss (random) * std::exp (-static_cast<double> (i) / rate / (milliseconds / 4000.0));
        first = (1.0 - pole) * excitation + pole * first;
        second = (1.0 - pole) * first + pole * second;
        h[i] = second;
    }
    return h;
}

} // namespace testing_support
