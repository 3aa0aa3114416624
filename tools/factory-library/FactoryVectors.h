// FactoryVectors: the impulse responses of the factory library, made from a
// recipe by seeded arithmetic alone: a direct tap at sample 0, then noise
// shaped by a one-pole smoother and a first-difference tilt, decaying
// exponentially, faded to silence over the last millisecond; then both
// channels scaled together to the recipe's energy, so that a program leaves
// the input's loudness about where it was and keeps headroom.
//
// The same recipe gives the same bytes on every machine: the noise comes
// from our own generator and every value from additions, multiplications
// and divisions (the decay's exponential included), never from the C
// library's transcendental functions, whose last bit may differ between
// versions. The library is built without contracting products into fused
// multiply-adds for the same reason.
//
// Also StereoVector, SeededNoise, decayFactor and floatWaveBytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How one vector is made.
struct VectorRecipe
{
    int32_t rateHz = 48000;
    int32_t frames = 0; // file length
    double directGain = 0.5; // the tap at sample 0 of both channels
    double tailGain = 0.25; // scale of the shaped noise at its start
    double decaySeconds = 1.0; // the noise falls by 60 dB over this time
    double smoothing = 1.0; // one-pole smoother step in (0, 1]: 1 leaves the noise white, smaller is darker
    double tilt = 0.0; // first-difference emphasis in [0, 1): larger is brighter
    uint64_t leftSeed = 1;
    uint64_t rightSeed = 2;
    double energyDb = 0.0; // the channels' mean sum of squares after scaling: the gain for white noise
    int32_t channels = 2; // 1: the left channel alone, played on both sides
};

struct StereoVector
{
    std::vector<float> left;
    std::vector<float> right; // empty for a mono vector
};

// splitmix64: a small generator whose sequence is fixed by its seed alone.
class SeededNoise
{
public:
    explicit SeededNoise (uint64_t seed)
        : state (seed)
    {
    }
    uint64_t next ();
    // Uniform in [-1, 1), on a grid of 2^-52.
    double nextBipolar ();

private:
    uint64_t state;
};

// 10^(-3 k / (decaySeconds x rate)): the decay of a 60 dB fall at frame k.
double decayFactor (int32_t frame, double decaySeconds, int32_t rateHz);

// Both channels of the recipe. The direct tap is the largest sample of each
// channel by construction (the noise stays below tailGain x (1 + tilt)), and
// the same in both after the common scaling.
StereoVector makeVector (const VectorRecipe& recipe);

// A RIFF/WAVE file of 32-bit IEEE float frames (stereo, or mono without a right channel): the 18-byte format
// chunk of a float file, a "fact" chunk with the frame count, the data.
std::string floatWaveBytes (const StereoVector& vector, int32_t rateHz);
