#include "library/import/ResponseLevel.h"

#include "foundation/Text.h"
#include "library/import/ResponseRates.h"
#include "platform/dsp/DspFft.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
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
constexpr uint64_t pinkNoisePeriodSeedStep = 0x9E3779B97F4A7C15u;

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
    }

    // Expected output power over input power, mean of the two outputs,
    // for pink noise over a host's band.
    double meanPowerRatio (int32_t hostRateHz) const
    {
        double sum = 0.0;
        for (size_t output = 0; output < 2; ++output)
            for (size_t input = 0; input < 2; ++input)
                if (!spectra[input][output].empty ())
                    sum += pinkPowerRatio (spectra[input][output], hostRateHz);
        return sum / 2.0;
    }

    // The largest output sample of seeded noise at unit gain, over periods
    // of it that together last the measure's seconds (worked out once).
    double noisePeak () const
    {
        if (!peakAtUnitGain)
            peakAtUnitGain = seededNoisePeak ();
        return *peakAtUnitGain;
    }

private:
    double seededNoisePeak () const
    {
        const double periodSeconds = static_cast<double> (n) / paths.rateHz;
        const auto periods = std::max (1, static_cast<int> (std::ceil (LevelEstimate::noiseSeconds / periodSeconds - 1e-9)));
        double peak = 0.0;
        std::array<std::vector<double>, 2> noise;
        std::vector<double> output (n), product (n);
        for (int period = 0; period < periods; ++period)
        {
            for (size_t input = 0; input < 2; ++input)
                makeNoise (pinkNoiseSeeds[input] + pinkNoisePeriodSeedStep * static_cast<uint64_t> (period), noise[input]);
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
        }
        return peak;
    }

    double binHz (size_t k) const { return static_cast<double> (k) * paths.rateHz / static_cast<double> (n); }

    // sum over the host's pink band of |H|^2 / f, over the sum of 1 / f:
    // what noise of equal power per octave keeps of its power. Beyond the
    // response's Nyquist frequency it passes nothing; the band's weights
    // count there too.
    double pinkPowerRatio (const std::vector<double>& spectrum, int32_t hostRateHz) const
    {
        const double hostNyquistHz = hostRateHz / 2.0;
        double weighted = 0.0, weights = 0.0;
        for (size_t k = 1; binHz (k) <= hostNyquistHz; ++k)
        {
            if (binHz (k) < lowestPinkNoiseHz)
                continue;
            const double weight = 1.0 / binHz (k);
            weights += weight;
            if (k <= n / 2)
                weighted += weight * squaredMagnitude (spectrum, k);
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

    // One period of pink noise at -18 dBFS RMS as a spectrum: every bin of
    // the band (20 Hz to the response's Nyquist frequency) a seeded Gaussian
    // value of power 1 / f; its power by Parseval's sum.
    void makeNoise (uint64_t seed, std::vector<double>& spectrum) const
    {
        std::mt19937_64 random (seed);
        std::normal_distribution<double> gauss;
        spectrum.assign (n, 0.0);
        double binPower = 0.0;
        for (size_t k = 1; k < n / 2; ++k)
        {
            const double re = gauss (random), im = gauss (random);
            if (binHz (k) < lowestPinkNoiseHz)
                continue;
            const double amplitude = 1.0 / std::sqrt (binHz (k));
            spectrum[2 * k] = re * amplitude;
            spectrum[2 * k + 1] = im * amplitude;
            binPower += spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
        }
        // The inverse divides by n: the samples' mean power is 2 x binPower / n^2.
        const double meanPower = 2.0 * binPower / (static_cast<double> (n) * static_cast<double> (n));
        const double scale = meanPower > 0.0 ? levelFromDb (LevelEstimate::noiseRmsDb) / std::sqrt (meanPower) : 0.0;
        for (double& value : spectrum)
            value *= scale;
    }

    const ResponsePaths& paths;
    const size_t n = size_t (1) << pinkNoiseOrder;
    std::unique_ptr<dsp::FftSpec> fft;
    std::array<std::array<std::vector<double>, 2>, 2> spectra; // [input][output]; empty: no path
    mutable std::optional<double> peakAtUnitGain;
};

// The power ratios in dB at the host rates: the lowest and the highest.
struct PowerRange
{
    double lowestDb = 0.0;
    double highestDb = 0.0;
    bool passes = false; // every host rate hears something
};

PowerRange powerRange (const PinkNoiseLevelModel& model)
{
    PowerRange range;
    range.passes = true;
    bool first = true;
    for (const int32_t hostRate : response_rates::levelRates ())
    {
        const double ratio = model.meanPowerRatio (hostRate);
        range.passes = range.passes && ratio > 0.0;
        const double db = ratio > 0.0 ? 10.0 * std::log10 (ratio) : -HUGE_VAL;
        range.lowestDb = first ? db : std::min (range.lowestDb, db);
        range.highestDb = first ? db : std::max (range.highestDb, db);
        first = false;
    }
    return range;
}

LevelEstimate estimateLevelAt (const PinkNoiseLevelModel& model, const PowerRange& range, double gainDb)
{
    LevelEstimate level;
    level.gainDb = gainDb;
    level.quietestRmsDb = LevelEstimate::noiseRmsDb + gainDb + range.lowestDb;
    level.loudestRmsDb = LevelEstimate::noiseRmsDb + gainDb + range.highestDb;
    level.outputRmsDb = range.passes ? (level.quietestRmsDb + level.loudestRmsDb) / 2.0 : -HUGE_VAL;
    const double peak = model.noisePeak ();
    level.outputPeakDb = peak > 0.0 ? levelToDb (peak) + gainDb : -HUGE_VAL;
    return level;
}

} // namespace

LevelEstimate levelAtGain (const ResponsePaths& paths, double gainDb)
{
    const PinkNoiseLevelModel model (paths);
    return estimateLevelAt (model, powerRange (model), gainDb);
}

LevelEstimate estimateLevel (const ResponsePaths& paths, double extraGainDb)
{
    const PinkNoiseLevelModel model (paths);
    const PowerRange range = powerRange (model);
    if (!range.passes)
        throw Text ("no level in the audio band to normalise");
    double gainDb = -(range.lowestDb + range.highestDb) / 2.0;
    LevelEstimate level = estimateLevelAt (model, range, gainDb);
    const bool peakLimited = level.outputPeakDb > LevelEstimate::peakCeilingDb - 0.5;
    if (peakLimited)
        gainDb += LevelEstimate::peakTargetDb - level.outputPeakDb;
    level = estimateLevelAt (model, range, gainDb + extraGainDb);
    level.normalisingGainDb = gainDb;
    level.peakLimited = peakLimited;
    return level;
}
