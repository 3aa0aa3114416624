// MovingKernelCheck: whether an impulse's response is one that a program can
// play while an LFO cross-fades its kernel between two impulse responses.
// Such a kernel moves while the impulse is heard: each stage of the convolver
// plays the kernel it took when its block began, and a stage takes no new
// kernel while one is waiting for its next block, so the head and the tail of
// one response can come from kernels made at different moments. No single
// mix is the response, but every stretch of it is some mix of the two files
// (the program's weights are linear), with a share that the LFO gave at a
// moment between the oldest kernel the impulse can meet and the newest one
// that can reach that stretch. The check takes the best share per window of
// the response (windows that start at every partition boundary a stage plan
// can have), each channel apart, and asks (a) that where the two files
// differ clearly the share lies in the LFO's range over that stretch of time,
// and (b) that what the best mixes leave over is within the limit. Where the
// response is compared band-limited, the windows' shares are found together
// (the band limit spreads each window's mix into its neighbours).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace host
{

using Channels = std::vector<std::vector<double>>;

// The second impulse response's share in a vector of two, as a sine LFO sets
// it t seconds after the program loaded (a load restarts the oscillator at its
// phase offset): lowest + (highest - lowest) * (1 + sin (pi * (startPhase +
// 2 * rateHz * t))) / 2, clamped to 0..1.
struct SineCrossfade
{
    double rateHz = 0.0;
    double startPhase = 0.0;     // half periods: the LFO's phase factor / 180
    double shareAtLowest = 0.0;  // the second file's share where the sine is -1
    double shareAtHighest = 1.0; // ... and where it is +1

    double shareAt (double seconds) const;
    // The smallest and the largest share over [fromSeconds, toSeconds].
    std::pair<double, double> shareRange (double fromSeconds, double toSeconds) const;
};

// When the kernels an impulse meets can have been made, in host frames.
struct KernelTimes
{
    int32_t sampleRate = 0;
    int64_t impulseAfterLoad = 0; // frames played from the program's load to the impulse
    int64_t oldestAge = 0;        // a kernel heard from the impulse on was made at most this long before it
    int64_t tickLead = 0;         // a kernel made at frame p carries the LFO of frame p + tickLead at most
};

enum class ResidualMeasure
{
    largestOverPeak,   // largest difference over the mixes' peak (the file's own rate)
    rmsOverReference,  // the difference's RMS over the mixes' (a converted rate)
};

struct MixLimits
{
    // Windows of headWindowFrames up to headFrames, then of windowFrames.
    int64_t headWindowFrames = 32;
    int64_t headFrames = 256;
    int64_t windowFrames = 256;
    double shareTolerance = 0.0;  // how far a window's share may lie outside the LFO's range
    double residualLimit = 0.0;
    ResidualMeasure residual = ResidualMeasure::largestOverPeak;
    // A window counts for (a) when the files' difference there has at least
    // this share of their RMS: elsewhere the share is poorly defined.
    double clearDifference = 0.1;
};

struct MixVerdict
{
    double error = INFINITY; // what the best mixes leave over, in the limits' measure
    std::string fault;       // the first window whose share the LFO cannot give; empty when none
    bool passes (const MixLimits& limits) const { return fault.empty() && error <= limits.residualLimit; }
};

// The first frames of a stereo response against the two files (stereo; read
// as 0 past their end), with the program's LFO and the kernels' times.
// bandLimit: an odd number of taps, centred, that the response and the
// mixes go through alike before they are compared (empty: none); it reads
// up to half its length past frames.
MixVerdict checkMovingMix (const Channels& response, const Channels& first, const Channels& second, int64_t frames,
                           const SineCrossfade& crossfade, const KernelTimes& times, const MixLimits& limits,
                           const std::vector<double>& bandLimit = {});

} // namespace host
