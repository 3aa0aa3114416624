#include "program/detectors/SectionCascade.h"

#include "convolution/kernels/TimeDomainKernels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{

constexpr double highestFrequencyShare = 0.49; // of the sample rate

// The frequency as a share of the sample rate, within 0 .. 0.49.
double frequencyShare (double frequencyHz, double sampleRate)
{
    if (! (sampleRate > 0.0))
        return 0.0;
    const double share = frequencyHz / sampleRate;
    if (! (share > 0.0)) // also a frequency that is not a number
        return 0.0;
    return std::min (share, highestFrequencyShare);
}

} // namespace

void SectionCascade::setUp (double frequencyHz, double resonance, double sampleRate, int32_t order)
{
    const double w = std::tan (std::numbers::pi * frequencyShare (frequencyHz, sampleRate));
    const double k = w * (std::numbers::sqrt2 - std::numbers::sqrt2 * resonance + w);
    sectionCount = std::clamp (order / 2, 0, capacity);
    for (int32_t i = 0; i < sectionCount; ++i)
    {
        sections[static_cast<size_t> (i)].feedbackFactor = flushedToZero (1.0 / (k + 1.0));
        sections[static_cast<size_t> (i)].gain = flushedToZero (1.0 - k);
    }
}

double SectionCascade::process (double x)
{
    for (int32_t i = 0; i < sectionCount; ++i)
    {
        Section& section = sections[static_cast<size_t> (i)];
        double y = (section.previousOutput * section.feedbackFactor + x - section.previousInput) * section.gain;
        // A result out of range would stay in the state for good.
        if (isZeroOrDenormal (y) || ! std::isfinite (y))
            y = 0.0;
        section.previousInput = x;
        section.previousOutput = y;
        x = y;
    }
    return x;
}
