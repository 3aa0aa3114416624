// TestSignal: the mono signals a render can use instead of an input file:
// an impulse, a sine, seeded white noise and a logarithmic sweep. Every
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
    enum class Kind { impulse, sine, noise, sweep };
    Kind kind = Kind::impulse;
    double frequencyHz = 1000.0;  // sine
    double amplitude = 0.5;       // sine, noise (peak), sweep
    uint64_t seed = 1;            // noise
};

// "impulse" | "sine:HZ[:AMP]" | "noise[:SEED]" | "sweep"; throws Text naming
// what is wrong. The frequency is checked against the rate by makeSignal.
SignalSpec parseSignal (std::string_view text);

// frames samples at rate; throws Text for a sine at or above half the rate.
std::vector<double> makeSignal (const SignalSpec& spec, double rate, int64_t frames);

} // namespace host
