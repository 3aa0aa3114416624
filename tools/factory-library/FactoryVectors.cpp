/*
 * Turns a recipe into samples and the samples into the bytes of a wave file. makeVector checks the
 * recipe, fills each channel from its own seeded generator and then scales both together;
 * floatWaveBytes writes the result low byte first, whatever the machine's byte order. An empty
 * right channel means mono in both steps: in the energy mean and in the file's channel count.
 */
#include "tools/factory-library/FactoryVectors.h"

#include "foundation/Text.h"

#include <cmath>
#include <cstring>

namespace
{

// e^x for the decay's exponents and the energy's decibels, from a reduction by powers of two
// and a Taylor series: only operations that IEEE arithmetic rounds exactly
// the same way everywhere.
double seriesExp (double x)
{
    constexpr double ln2 = 0.6931471805599453;
    // The nearest whole number of doublings, negative for a decay. For x = -6.9078, x / ln2 is
    // -9.966, so halvings is -10 and r is 0.0237; the series gives 1.024 and ldexp brings it to
    // 0.001.
    const double halvings = std::floor (x / ln2 + 0.5);
    const double r = x - halvings * ln2; // |r| <= ln2 / 2 (plus rounding)
    double sum = 1.0;
    double term = 1.0;
    for (int i = 1; i <= 24; ++i)
    {
        term = term * r / i;
        sum += term;
    }
    return std::ldexp (sum, static_cast<int> (halvings));
}

void appendUint16 (std::string& out, uint32_t value)
{
    out += static_cast<char> (value & 0xFF);
    out += static_cast<char> ((value >> 8) & 0xFF);
}

void appendUint32 (std::string& out, uint32_t value)
{
    appendUint16 (out, value & 0xFFFF);
    appendUint16 (out, value >> 16);
}

void appendFloat (std::string& out, float value)
{
    uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof bits);
    appendUint32 (out, bits);
}

std::vector<float> makeChannel (const VectorRecipe& recipe, uint64_t seed)
{
    std::vector<float> samples (static_cast<size_t> (recipe.frames), 0.0f);
    if (samples.empty ())
        return samples;
    // Frame 0 holds the tap alone and draws no noise, so both channels start alike whatever their
    // seeds.
    samples[0] = static_cast<float> (recipe.directGain);
    SeededNoise noise (seed);
    const int32_t fadeFrames = recipe.rateHz / 1000; // the last millisecond
    // With 480 frames at 48000 Hz, fadeFrames is 48 and fadeStart 431: frame 432 is scaled by
    // 47/48 and frame 479 by 0. In a file shorter than the fade, the whole tail is faded.
    const int32_t fadeStart = recipe.frames - 1 - fadeFrames;
    double smoothed = 0.0;
    double previous = 0.0;
    for (int32_t k = 1; k < recipe.frames; ++k)
    {
        smoothed += recipe.smoothing * (noise.nextBipolar () - smoothed); // stays within [-1, 1]
        // The numerator can reach 1 + tilt when successive values have opposite signs; the
        // division brings it back within [-1, 1], so the tail never exceeds tailGain.
        const double shaped = (smoothed - recipe.tilt * previous) / (1.0 + recipe.tilt);
        previous = smoothed;
        double value = recipe.tailGain * decayFactor (k - 1, recipe.decaySeconds, recipe.rateHz) * shaped;
        if (k > fadeStart && fadeFrames > 0)
            value = value * (recipe.frames - 1 - k) / fadeFrames; // 0 at the last frame
        samples[static_cast<size_t> (k)] = static_cast<float> (value);
    }
    return samples;
}

double sumOfSquares (const std::vector<float>& samples)
{
    double sum = 0.0;
    for (const float sample : samples)
        sum += static_cast<double> (sample) * sample;
    return sum;
}

// 10^(dB / 10) by the series exponential: no transcendental of the C library.
double powerRatio (double decibels)
{
    constexpr double ln10 = 2.302585092994046;
    return seriesExp (decibels * ln10 / 10.0);
}

// Both channels by one factor that brings their mean energy to the recipe's
// (square root and products: correctly rounded everywhere).
void scaleToEnergy (StereoVector& vector, double energyDb)
{
    const double channels = vector.right.empty () ? 1.0 : 2.0;
    const double energy = (sumOfSquares (vector.left) + sumOfSquares (vector.right)) / channels;
    // Written so that NaN returns too; a silent vector stays as it is instead of being divided by
    // zero.
    if (!(energy > 0.0))
        return;
    // Energy grows with the square of the gain, hence the root: an energy of 0.25 with a target of
    // 0 dB gives a scale of 2.
    const double scale = std::sqrt (powerRatio (energyDb) / energy);
    for (std::vector<float>* channel : { &vector.left, &vector.right })
        for (float& sample : *channel)
            sample = static_cast<float> (sample * scale);
}

} // namespace

uint64_t SeededNoise::next ()
{
    state += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The top 53 bits fit a double exactly. Scaled by 2^-52 they span [0, 2), so 2^52 gives 0 and the
// largest value gives 1 - 2^-52.
double SeededNoise::nextBipolar () { return static_cast<double> (next () >> 11) * 0x1.0p-52 - 1.0; }

double decayFactor (int32_t frame, double decaySeconds, int32_t rateHz)
{
    constexpr double ln1000 = 6.907755278982137; // a 60 dB fall
    return seriesExp (-ln1000 * frame / (decaySeconds * rateHz));
}

StereoVector makeVector (const VectorRecipe& recipe)
{
    // The negated comparisons also refuse NaN. A tail gain strictly below the direct gain keeps
    // the tap the largest sample, and a rate of at least 1000 gives the fade at least one frame.
    if (recipe.frames < 1 || recipe.rateHz < 1000 || !(recipe.tailGain < recipe.directGain) || recipe.tailGain < 0.0
        || !(recipe.smoothing > 0.0 && recipe.smoothing <= 1.0) || !(recipe.tilt >= 0.0 && recipe.tilt < 1.0)
        || (recipe.channels != 1 && recipe.channels != 2))
        throw Text ("a vector recipe out of range");
    StereoVector vector { makeChannel (recipe, recipe.leftSeed),
        recipe.channels == 2 ? makeChannel (recipe, recipe.rightSeed) : std::vector<float> () };
    scaleToEnergy (vector, recipe.energyDb);
    return vector;
}

std::string floatWaveBytes (const StereoVector& vector, int32_t rateHz)
{
    const uint32_t channels = vector.right.empty () ? 1 : 2;
    constexpr uint32_t bytesPerSample = 4;
    constexpr uint32_t formatIeeeFloat = 3;
    const auto frames = static_cast<uint32_t> (vector.left.size ());
    const uint32_t dataBytes = frames * channels * bytesPerSample;
    const uint32_t formatBytes = 18;
    const uint32_t factBytes = 4;

    std::string out;
    out.reserve (dataBytes + 64);
    out += "RIFF";
    // The RIFF size leaves out its own 8-byte header. For 100 stereo frames it is 4 + 26 + 12 +
    // 808 = 850, in a file of 858 bytes.
    appendUint32 (out, 4 + (8 + formatBytes) + (8 + factBytes) + (8 + dataBytes));
    out += "WAVE";
    out += "fmt ";
    appendUint32 (out, formatBytes);
    appendUint16 (out, formatIeeeFloat);
    appendUint16 (out, channels);
    appendUint32 (out, static_cast<uint32_t> (rateHz));
    appendUint32 (out, static_cast<uint32_t> (rateHz) * channels * bytesPerSample);
    appendUint16 (out, channels * bytesPerSample);
    appendUint16 (out, bytesPerSample * 8);
    appendUint16 (out, 0); // no extension
    out += "fact";
    appendUint32 (out, factBytes);
    appendUint32 (out, frames);
    out += "data";
    appendUint32 (out, dataBytes);
    for (uint32_t k = 0; k < frames; ++k)
    {
        appendFloat (out, vector.left[k]);
        if (channels == 2)
            appendFloat (out, vector.right[k]);
    }
    return out;
}
