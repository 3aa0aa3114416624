// SectionCascade: the side-chain filter of an envelope follower, up to four
// equal first-order sections in series (one per two orders of the filter).
// A filter order below 2 has no sections and passes samples unchanged.
// Owner: one EnvelopeFollowerModule (held through a CountedRef); [audio] only. Fixed
// storage: retuning and filtering never allocate.
#pragma once

#include <array>
#include <cstdint>

class SectionCascade
{
public:
    static constexpr int32_t capacity = 4;

    // Retunes every section to the frequency; the sections' states stay.
    // The frequency is kept within 0 .. 0.49 x the sample rate (at half
    // the rate and above the coefficients are infinite or not a number).
    void setUp (double frequencyHz, double resonance, double sampleRate, int32_t order);

    double process (double x);

    int32_t activeSections() const { return sectionCount; }
    double feedbackFactor() const { return sections[0].feedbackFactor; }
    double gain() const { return sections[0].gain; }

private:
    struct Section
    {
        double feedbackFactor = 0.0; // 1 / (k + 1)
        double gain = 0.0;           // 1 - k
        double previousInput = 0.0;
        double previousOutput = 0.0;
    };

    int32_t sectionCount = 0;            // 0 .. capacity; 0 until set up
    std::array<Section, capacity> sections;
};
