// ResponseLevel: the gain at which an imported response keeps a signal's
// loudness, computed from the response itself. The measure is pink noise
// (equal power per octave from 20 Hz to the response's Nyquist frequency)
// at -18 dBFS RMS on each input, independent on the two: the gain makes the
// mean power of the two outputs equal the input's (from the response's
// power spectrum, the noise's expected output), and the output's peak stay
// below -1 dBFS (the peak of seeded noise through the response, lowered to
// -1.5 dBFS when above; the same every time).
//
// Also ResponsePaths and LevelEstimate. Plain functions; the work is ten
// FFTs of 2^17 points and a pass over the response, whatever its length.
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

    double gainDb = 0.0; // the gain the rule asks for
    double outputRmsDb = 0.0; // the noise's output at gainDb: mean power of the outputs, dBFS
    double outputPeakDb = 0.0; // its peak, dBFS
    bool peakLimited = false; // the peak, not the loudness, set the gain
};

// The rule's gain and what the noise does at it.
LevelEstimate estimateLevel (const ResponsePaths& paths);
// What the noise does at a given gain (the file's own level is 0 dB).
LevelEstimate levelAtGain (const ResponsePaths& paths, double gainDb);
