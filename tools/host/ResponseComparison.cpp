/*
 * Measures the error between a two-channel response and its reference, and supplies the filtering
 * and timing needed to make the two comparable. comparedCutoff gives 0 for equal rates, which
 * makes compare take the samples as they are; any other cutoff sends both signals through
 * lowPassed first. timedAsThePluginConverts uses the same windowed sinc as a fractional delay, by
 * the amount pluginConversionDelay returns. The functions share no state.
 */
#include "tools/host/ResponseComparison.h"

#include "convolution/resampling/SampleRateConverter.h"

#include <algorithm>
#include <cmath>

namespace host
{

namespace
{

// Its taps, not yet divided by their sum (returned too).
std::vector<long double> lowPassKernel (double cutoffOfRate, double delay, long double& sum)
{
    constexpr int taps = lowPassTaps;
    constexpr int half = taps / 2;
    constexpr long double pi = 3.141592653589793238462643383279502884L;
    std::vector<long double> kernel (taps);
    sum = 0.0L;
    for (int k = 0; k < taps; ++k)
    {
        // Distance from the delayed centre, which is tap 127 when the delay is 0.
        const long double x = k - half - static_cast<long double> (delay);
        // At the centre the quotient would be 0 / 0, so its limit, twice the cutoff, is used.
        const long double sinc = std::abs (x) < 1e-12L ? 2.0L * cutoffOfRate : std::sin (2.0L * pi * cutoffOfRate * x) / (pi * x);
        // The window moves with the delay. A delay of 0.5 puts tap 0 just before the window's
        // start, where its weight is 0.
        const long double phase = (k - static_cast<long double> (delay)) / (taps - 1);
        const long double window = phase < 0.0L || phase > 1.0L
            ? 0.0L
            : 0.42L - 0.5L * std::cos (2.0L * pi * phase) + 0.08L * std::cos (4.0L * pi * phase);
        kernel[static_cast<size_t> (k)] = sinc * window;
        sum += kernel[static_cast<size_t> (k)];
    }
    return kernel;
}

} // namespace

// The zero-phase low-pass as taps of unit sum.
std::vector<double> lowPassTapsOf (double cutoffOfRate)
{
    long double sum = 0.0L;
    const std::vector<long double> kernel = lowPassKernel (cutoffOfRate, 0.0, sum);
    std::vector<double> taps;
    for (const long double tap : kernel)
        taps.push_back (static_cast<double> (tap / sum));
    return taps;
}

std::vector<double> lowPassed (const std::vector<double>& signal, int64_t frames, double cutoffOfRate, double delay)
{
    constexpr int taps = lowPassTaps;
    constexpr int half = taps / 2;
    // Whole samples of the delay shift the signal; the windowed sinc takes
    // only the fraction, so that its window stays centred on its taps.
    const double wholeDelay = std::round (delay);
    // A delay of 3.7 becomes a shift of 4 and a fraction of -0.3; the fraction stays within half a
    // sample either way.
    const auto shift = static_cast<int64_t> (wholeDelay);
    long double sum = 0.0L;
    const std::vector<long double> kernel = lowPassKernel (cutoffOfRate, delay - wholeDelay, sum);
    std::vector<double> out (static_cast<size_t> (frames), 0.0);
    const auto length = static_cast<int64_t> (signal.size ());
    for (int64_t n = 0; n < frames; ++n)
    {
        long double acc = 0.0L;
        for (int k = 0; k < taps; ++k)
        {
            // For n = 10 and a shift of 3, the middle tap reads sample 7 and tap 0 reads sample
            // 134.
            const int64_t i = n - shift + half - k;
            // Samples beyond either end count as zero while the divisor stays the full sum, so the
            // output fades at the signal's edges.
            if (i >= 0 && i < length)
                acc += kernel[static_cast<size_t> (k)] * signal[static_cast<size_t> (i)];
        }
        out[static_cast<size_t> (n)] = static_cast<double> (acc / sum);
    }
    return out;
}

Comparison compare (const Channels& givenResponse, const Channels& givenReference, int64_t frames, double cutoffOfRate)
{
    const bool convertedRate = cutoffOfRate > 0.0;
    // Both signals must have at least two channels, as the loops below index 0 and 1
    // unconditionally.
    Channels response = givenResponse;
    Channels reference = givenReference;
    if (convertedRate)
        for (size_t c = 0; c < 2; ++c)
        {
            response[c] = lowPassed (givenResponse[c], frames, cutoffOfRate);
            reference[c] = lowPassed (givenReference[c], frames, cutoffOfRate);
        }
    // The response ends at frames: the low-pass's last outputs miss what
    // follows, so they are left out.
    const int64_t compared = convertedRate ? std::max<int64_t> (frames - lowPassTaps / 2, 1) : frames;
    double peak = 0.0, largest = 0.0, errorEnergy = 0.0, referenceEnergy = 0.0;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < static_cast<size_t> (compared); ++i)
        {
            // Missing samples count as zero, so a response that ends too early shows up as error.
            const double expected = i < reference[c].size () ? reference[c][i] : 0.0;
            const double got = i < response[c].size () ? response[c][i] : 0.0;
            peak = std::max (peak, std::abs (expected));
            const double difference = got - expected;
            // std::max would pass over a NaN here and keep the old value; infinity makes the
            // comparison fail.
            largest = std::max (largest, std::isnan (difference) ? INFINITY : std::abs (difference));
            errorEnergy += difference * difference;
            referenceEnergy += expected * expected;
        }
    // A silent reference gives an infinite error, so it cannot pass even against a silent
    // response. Otherwise an energy ratio of 0.0001 is an error of 0.01.
    if (convertedRate)
        return { referenceEnergy > 0.0 ? std::sqrt (errorEnergy / referenceEnergy) : INFINITY, convertedRateLimit, {} };
    return { peak > 0.0 ? largest / peak : INFINITY, sameRateLimit, {} };
}

double comparedCutoff (int32_t rate, int32_t ownRate)
{
    // For a 48000 Hz reference compared at 96000 Hz this gives 0.4 * 48000 / 96000 = 0.2.
    return ownRate == rate ? 0.0 : comparedBandOfLowerRate * std::min (rate, ownRate) / rate;
}

double pluginConversionDelay (int32_t ownRate, int32_t rate)
{
    if (ownRate == rate)
        return 0.0;
    const int32_t leadIn = SampleRateConverter::leadInFrames (ownRate, rate);
    // At twice the own rate, a lead-in of 10 frames gives 2 * 11 - 1 = 21 samples.
    return static_cast<double> (rate) * (1.0 + leadIn) / ownRate - 1.0;
}

int32_t pluginConversionLeadIn (int32_t ownRate, int32_t rate)
{
    if (ownRate == rate)
        return 0;
    // One period of the lower rate, in samples at rate: 2 when the rate is doubled, 1 when it is
    // lowered.
    const double lowerPeriod = std::max (static_cast<double> (rate) / ownRate, 1.0);
    // The first whole sample strictly after delay minus period. With a delay of 21 and a period of
    // 2 that is 20; the 1e-9 keeps a result rounded to just under 19 from giving 19 instead.
    return static_cast<int32_t> (std::floor (pluginConversionDelay (ownRate, rate) - lowerPeriod + 1e-9)) + 1;
}

std::vector<double> timedAsThePluginConverts (const std::vector<double>& soxConverted, int32_t ownRate, int32_t rate)
{
    if (ownRate == rate)
        return soxConverted;
    const double delay = pluginConversionDelay (ownRate, rate);
    // Longer by the delay: the response's end is kept.
    const auto frames = static_cast<int64_t> (soxConverted.size ()) + static_cast<int64_t> (std::ceil (std::max (delay, 0.0)));
    std::vector<double> timed = lowPassed (soxConverted, frames, 0.5, delay);
    // Doubling the rate doubles the number of samples, so each is halved to keep the same gain.
    for (double& sample : timed)
        sample *= static_cast<double> (ownRate) / rate;
    return timed;
}

} // namespace host
