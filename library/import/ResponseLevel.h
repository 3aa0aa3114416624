// ResponseLevel: the gain at which an imported response keeps a signal's
// loudness, computed from the response itself. The measure is pink noise
// (equal power per octave from 20 Hz to the host's Nyquist frequency) at
// -18 dBFS RMS on each input, independent on the two, at the host rates
// the plug-in runs at (response_rates::levelRates): the response passes
// its own band, up to its rate's Nyquist frequency, of the host's noise.
// The gain puts the mean power of the two outputs (from the response's
// power spectrum, the noise's expected output) at the input's, half-way
// between the loudest and the quietest host rate, and keeps the output's
// peak below -1 dBFS: the peak of seeded noise through the response over
// eight seconds, lowered to -1.5 dBFS when above (the same every time).
//
// Also ResponsePaths and LevelEstimate. Plain functions; the work is FFTs
// of 2^17 points, about 20 per 8 s of noise at the response's rate, and a
// pass over the response, whatever its length.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// A stereo effect's responses: from each input (0 left, 1 right) to each
// output, at one rate; a null path carries nothing.
struct ResponsePaths
{
    int32_t rateHz = 0;
    std::array<std::array<const std::vector<double>*, 2>, 2> path {}; // [input][output]
};

struct LevelEstimate
{
    static constexpr double noiseRmsDb = -18.0;
    static constexpr double peakCeilingDb = -1.0;
    static constexpr double peakTargetDb = -1.5;
    static constexpr double noiseSeconds = 8.0; // of noise the peak is taken over

    double gainDb = 0.0; // the gain the response plays at
    double normalisingGainDb = 0.0; // the rule's own part of it (0 without the rule)
    double outputRmsDb = 0.0; // the noise's output at gainDb: mean power of the outputs, dBFS, mid-way over the host rates
    double quietestRmsDb = 0.0; // the same at the host rate where it is lowest
    double loudestRmsDb = 0.0; // and where it is highest
    double outputPeakDb = 0.0; // its peak, dBFS
    bool peakLimited = false; // the peak, not the loudness, set the gain
};

// The rule's gain, with extraGainDb on top, and what the noise does at it.
// Throws Text when the response passes nothing of the noise.
LevelEstimate estimateLevel (const ResponsePaths& paths, double extraGainDb = 0.0);
// What the noise does at a given gain (the file's own level is 0 dB).
LevelEstimate levelAtGain (const ResponsePaths& paths, double gainDb);
