// TestSignal: the mono signals a render can use instead of an input file:
// an impulse, a sine, seeded white noise, a logarithmic sweep and a demo
// (seeded clicks, then a tone burst, then silence for the reverberation). Every
// sample is a float value, so float and double renders see the same input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host
{

struct SignalSpec
{
    enum class Kind { impulse, sine, noise, sweep, demo };
    Kind kind = Kind::impulse;
    double frequencyHz = 1000.0;  // sine
    double amplitude = 0.5;       // sine, noise (peak), sweep
    uint64_t seed = 1;            // noise, demo
};

// "impulse" | "sine:HZ[:AMP]" | "noise[:SEED]" | "sweep" | "demo[:SEED]"; throws Text naming
// what is wrong. The frequency is checked against the rate by makeSignal.
SignalSpec parseSignal (std::string_view text);

// frames samples at rate; throws Text for a sine at or above half the rate.
std::vector<double> makeSignal (const SignalSpec& spec, double rate, int64_t frames);

// The demo's parts, in seconds from its start: one click in each of the
// first clickCount half-seconds, then the tone burst; the rest is silence
// (1.5 s of a 4-s demo: room for a reverberation's tail).
namespace demo_signal
{
constexpr int32_t clickCount = 4;
constexpr double clickSpacingSeconds = 0.5;
constexpr double clickLargest = 0.9;
constexpr double clickSmallest = 0.5;
constexpr double toneStartSeconds = 2.0;
constexpr double toneSeconds = 0.5;
constexpr double toneHz = 440.0;
constexpr double toneAmplitude = 0.25;
constexpr double toneEdgeSeconds = 0.01; // raised-cosine fade in and out
} // namespace demo_signal

} // namespace host
