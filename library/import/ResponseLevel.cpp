#include "library/import/ResponseLevel.h"

#include "foundation/Text.h"
#include "platform/dsp/DspFft.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace
{

constexpr double lowestPinkNoiseHz = 20.0;
// The measure's length, in samples at the response's rate: the seeded
// noise repeats with this period, so its output is the steady state of a
// periodic input, and a response longer than it folds onto it (its
// spectrum sampled at this many points), which the power and the peak are
// the same for. 2^17 samples: 2.7 s at 48 kHz, 1 MB a spectrum.
constexpr int pinkNoiseOrder = 17;
constexpr uint64_t pinkNoiseSeeds[2] = { 0x5EED1EF7u, 0x5EED219Au };

double levelToDb (double factor) { return 20.0 * std::log10 (factor); }
double levelFromDb (double db) { return std::pow (10.0, db / 20.0); }

// The transforms of one size, with the response's paths and the noise in
// the layer's spectrum layout: [Re 0, Re N/2, Re 1, Im 1, ...].
class PinkNoiseLevelModel
{
public:
    explicit PinkNoiseLevelModel (const ResponsePaths& given)
        : paths (given)
    {
        if (paths.rateHz <= 0)
            throw Text ("no rate to measure the level at");
        fft = dsp::FftSpec::create (pinkNoiseOrder);
        if (!fft)
            throw Text ("no FFT to measure the level with");
        for (size_t input = 0; input < 2; ++input)
            for (size_t output = 0; output < 2; ++output)
                if (const std::vector<double>* path = paths.path[input][output])
                {
                    std::vector<double>& spectrum = spectra[input][output];
                    spectrum.assign (n, 0.0);
                    for (size_t k = 0; k < path->size (); ++k)
                        spectrum[k % n] += (*path)[k];
                    fft->forward (spectrum.data (), nullptr);
                }
        makeNoise ();
    }

    // Expected output power over input power, mean of the two outputs.
    double meanPowerRatio () const
    {
        double sum = 0.0;
        for (size_t output = 0; output < 2; ++output)
            for (size_t input = 0; input < 2; ++input)
                if (!spectra[input][output].empty ())
                    sum += pinkPowerRatio (spectra[input][output]);
        return sum / 2.0;
    }

    // The largest output sample of the seeded noise at unit gain.
    double noisePeak () const
    {
        double peak = 0.0;
        std::vector<double> output (n), product (n);
        for (size_t out = 0; out < 2; ++out)
        {
            std::fill (output.begin (), output.end (), 0.0);
            bool any = false;
            for (size_t input = 0; input < 2; ++input)
                if (!spectra[input][out].empty ())
                {
                    dsp::multiplySpectra (
                        noise[input].data (), spectra[input][out].data (), product.data (), static_cast<int> (n));
                    dsp::addVectors (product.data (), output.data (), static_cast<int> (n));
                    any = true;
                }
            if (!any)
                continue;
            fft->inverse (output.data (), nullptr);
            for (const double sample : output)
                peak = std::max (peak, std::abs (sample));
        }
        return peak;
    }

private:
    double binHz (size_t k) const { return static_cast<double> (k) * paths.rateHz / static_cast<double> (n); }
    bool inBand (size_t k) const { return binHz (k) >= lowestPinkNoiseHz; }

    // sum over the pink band of |H|^2 / f, over the sum of 1 / f: what
    // noise of equal power per octave keeps of its power.
    double pinkPowerRatio (const std::vector<double>& spectrum) const
    {
        double weighted = 0.0, weights = 0.0;
        for (size_t k = 1; k <= n / 2; ++k)
        {
            if (!inBand (k))
                continue;
            const double weight = 1.0 / binHz (k);
            weighted += weight * squaredMagnitude (spectrum, k);
            weights += weight;
        }
        return weights > 0.0 ? weighted / weights : 0.0;
    }

    double squaredMagnitude (const std::vector<double>& spectrum, size_t k) const
    {
        if (k == n / 2)
            return spectrum[1] * spectrum[1];
        const double re = spectrum[2 * k], im = spectrum[2 * k + 1];
        return re * re + im * im;
    }

    // Periodic pink noise of the model's length at -18 dBFS RMS for each
    // input, as spectra: every band bin a seeded Gaussian value of power 1 / f.
    void makeNoise ()
    {
        for (size_t input = 0; input < 2; ++input)
        {
            std::mt19937_64 random (pinkNoiseSeeds[input]);
            std::normal_distribution<double> gauss;
            std::vector<double>& spectrum = noise[input];
            spectrum.assign (n, 0.0);
            for (size_t k = 1; k < n / 2; ++k)
            {
                const double re = gauss (random), im = gauss (random);
                if (!inBand (k))
                    continue;
                const double amplitude = 1.0 / std::sqrt (binHz (k));
                spectrum[2 * k] = re * amplitude;
                spectrum[2 * k + 1] = im * amplitude;
            }
            std::vector<double> samples = spectrum;
            fft->inverse (samples.data (), nullptr);
            double power = 0.0;
            for (const double sample : samples)
                power += sample * sample;
            const double scale = power > 0.0 ? levelFromDb (LevelEstimate::noiseRmsDb) / std::sqrt (power / n) : 0.0;
            for (double& value : spectrum)
                value *= scale;
        }
    }

    const ResponsePaths& paths;
    const size_t n = size_t (1) << pinkNoiseOrder;
    std::unique_ptr<dsp::FftSpec> fft;
    std::array<std::array<std::vector<double>, 2>, 2> spectra; // [input][output]; empty: no path
    std::array<std::vector<double>, 2> noise;
};

LevelEstimate estimateLevelAt (const PinkNoiseLevelModel& model, double gainDb)
{
    LevelEstimate level;
    level.gainDb = gainDb;
    const double ratio = model.meanPowerRatio ();
    level.outputRmsDb = ratio > 0.0 ? LevelEstimate::noiseRmsDb + gainDb + 10.0 * std::log10 (ratio) : -HUGE_VAL;
    const double peak = model.noisePeak ();
    level.outputPeakDb = peak > 0.0 ? levelToDb (peak) + gainDb : -HUGE_VAL;
    return level;
}

} // namespace

LevelEstimate levelAtGain (const ResponsePaths& paths, double gainDb)
{
    const PinkNoiseLevelModel model (paths);
    return estimateLevelAt (model, gainDb);
}

LevelEstimate estimateLevel (const ResponsePaths& paths)
{
    const PinkNoiseLevelModel model (paths);
    const double ratio = model.meanPowerRatio ();
    if (!(ratio > 0.0))
        throw Text ("no level in the audio band to normalise");
    const double loudnessGainDb = -10.0 * std::log10 (ratio);
    LevelEstimate level = estimateLevelAt (model, loudnessGainDb);
    if (level.outputPeakDb > LevelEstimate::peakCeilingDb - 0.5)
    {
        level = estimateLevelAt (model, loudnessGainDb + LevelEstimate::peakTargetDb - level.outputPeakDb);
        level.peakLimited = true;
    }
    return level;
}
