/*
 * Turns the text of a signal option into a specification, and a specification into one channel of
 * samples. parseSignal settles everything that can be judged without the sample rate; makeSignal
 * checks the rest and fills the samples. Bad values are thrown as Text from either. Random signals
 * start a local generator from the seed, so the same specification, rate and length give the same
 * samples.
 */
#include "tools/host/TestSignal.h"

#include "foundation/Text.h"

#include <charconv>
#include <cmath>
#include <numbers>

namespace host
{

namespace
{

Text signalError (std::string_view text, const char* reason)
{
    return Text (std::string_view ("--signal " + std::string (text) + ": " + reason));
}

template <typename Number>
bool parseNumber (std::string_view text, Number& value)
{
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
    // The whole text must be a number, so "48k" and an empty text fail. In the first case value
    // has already been set to 48, so it must not be used after a failure.
    return error == std::errc() && end == text.data() + text.size();
}

uint64_t nextSignalRandom (uint64_t& state) // SplitMix64
{
    // The caller's state advances with each call, so the order of draws decides which value goes
    // where.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Clicks at seeded places and of seeded sign and size, then a tone burst
// with soft edges: what a listener needs to hear a reverberation's attack,
// decay and colour.
void writeDemo (std::vector<double>& samples, uint64_t seed, double rate)
{
    using namespace demo_signal;
    uint64_t state = seed;
    const auto frameAt = [rate] (double seconds) { return static_cast<int64_t> (std::llround (seconds * rate)); };
    // The top 53 bits over 2^53 give a value from 0 up to but not including 1.
    const auto fraction = [&state] { return static_cast<double> (nextSignalRandom (state) >> 11) / 9007199254740992.0; };
    const auto count = static_cast<int64_t> (samples.size());
    // Each click draws its place, size and sign in that order; changing the order changes the
    // signal of every seed.
    for (int32_t click = 0; click < clickCount; ++click)
    {
        // In the first half of its half-second, so each click's decay is heard.
        const int64_t frame = frameAt (click * clickSpacingSeconds + fraction() * clickSpacingSeconds / 2.0);
        const double size = clickSmallest + fraction() * (clickLargest - clickSmallest);
        const double sign = (nextSignalRandom (state) & 1u) != 0 ? 1.0 : -1.0;
        // A click past the end is dropped but its draws are still made, so a shorter demo equals
        // the start of a longer one.
        if (frame < count)
            samples[static_cast<size_t> (frame)] = static_cast<float> (sign * size);
    }
    const int64_t toneStart = frameAt (toneStartSeconds);
    const int64_t toneFrames = frameAt (toneSeconds);
    const double edgeFrames = toneEdgeSeconds * rate;
    const double step = 2.0 * std::numbers::pi * toneHz / rate;
    // The tone replaces the samples it covers; it is not added to them.
    for (int64_t i = 0; i < toneFrames && toneStart + i < count; ++i)
    {
        // Distance to the nearer end of the burst: of 100 frames, frames 0 and 99 give 0, frames
        // 49 and 50 give 49.
        const double fromEdge = static_cast<double> (std::min (i, toneFrames - 1 - i));
        // A raised cosine climbs from 0 to 1 and is 0.5 halfway along the edge. With an edge of
        // zero frames the first branch is taken, which avoids the division.
        const double envelope = fromEdge >= edgeFrames ? 1.0 : 0.5 - 0.5 * std::cos (std::numbers::pi * fromEdge / edgeFrames);
        samples[static_cast<size_t> (toneStart + i)] =
            static_cast<float> (toneAmplitude * envelope * std::sin (step * static_cast<double> (i)));
    }
}

} // namespace

SignalSpec parseSignal (std::string_view text)
{
    const size_t colon = text.find (':');
    const std::string_view kind = text.substr (0, colon);
    // "noise" and "noise:" both leave rest empty, so the checks below look at colon to tell them
    // apart.
    const std::string_view rest = colon == std::string_view::npos ? std::string_view() : text.substr (colon + 1);
    SignalSpec spec;
    if (kind == "impulse" || kind == "sweep")
    {
        if (colon != std::string_view::npos)
            throw signalError (text, "takes no arguments");
        spec.kind = kind == "impulse" ? SignalSpec::Kind::impulse : SignalSpec::Kind::sweep;
    }
    else if (kind == "sine")
    {
        spec.kind = SignalSpec::Kind::sine;
        // "sine:440:0.5" leaves "440:0.5" here, split into frequency and amplitude. A plain "sine"
        // gives an empty frequency, which is refused.
        const size_t second = rest.find (':');
        const std::string_view frequency = rest.substr (0, second);
        // Written as a negated comparison so that NaN is refused too.
        if (! parseNumber (frequency, spec.frequencyHz) || ! (spec.frequencyHz > 0.0))
            throw signalError (text, "needs a frequency above 0 Hz (sine:HZ[:AMP])");
        if (second != std::string_view::npos
            && (! parseNumber (rest.substr (second + 1), spec.amplitude) || ! (spec.amplitude > 0.0 && spec.amplitude <= 1.0)))
            throw signalError (text, "amplitude must be above 0 and at most 1");
    }
    else if (kind == "noise" || kind == "demo")
    {
        spec.kind = kind == "noise" ? SignalSpec::Kind::noise : SignalSpec::Kind::demo;
        // Without a colon the specification keeps its default seed; a colon with nothing after it
        // is an error.
        if (colon != std::string_view::npos && ! parseNumber (rest, spec.seed))
            throw signalError (text, kind == "noise" ? "the seed must be a whole number (noise[:SEED])"
                                                     : "the seed must be a whole number (demo[:SEED])");
    }
    else
        throw signalError (text, "unknown signal (impulse, sine:HZ[:AMP], noise[:SEED], sweep, demo[:SEED])");
    return spec;
}

std::vector<double> makeSignal (const SignalSpec& spec, double rate, int64_t frames)
{
    std::vector<double> samples (static_cast<size_t> (std::max<int64_t> (frames, 0)), 0.0);
    // The cases below rely on at least one sample: the impulse writes the first, and the sweep
    // divides by the duration.
    if (samples.empty())
        return samples;
    switch (spec.kind)
    {
        case SignalSpec::Kind::impulse:
            samples[0] = 1.0;
            break;
        case SignalSpec::Kind::sine:
        {
            // Checked here because the rate is not known while parsing. At 48000 Hz, 24000 Hz is
            // already refused: its samples would all fall on the sine's zero crossings.
            if (spec.frequencyHz >= rate / 2.0)
                throw Text ("--signal sine: the frequency must lie below half the sample rate");
            // The phase is computed afresh from i, so rounding errors do not build up over a long
            // signal.
            const double step = 2.0 * std::numbers::pi * spec.frequencyHz / rate;
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<float> (spec.amplitude * std::sin (step * static_cast<double> (i)));
            break;
        }
        case SignalSpec::Kind::noise:
        {
            // 24 random bits: uniform in [-amplitude, amplitude), exact in float
            // for the default amplitude.
            uint64_t state = spec.seed;
            // 16777216 is 2^24. A draw of 0 gives -amplitude and a draw of 8388608 gives 0.
            const double scale = 2.0 * spec.amplitude / 16777216.0;
            for (double& sample : samples)
                sample = static_cast<float> (static_cast<double> (nextSignalRandom (state) >> 40) * scale - spec.amplitude);
            break;
        }
        case SignalSpec::Kind::sweep:
        {
            // Exponential sweep from 20 Hz to 0.45 of the rate (at most 20 kHz).
            const double seconds = static_cast<double> (samples.size()) / rate;
            const double low = 20.0;
            // 44100 Hz ends the sweep at 19845 Hz; 48000 Hz would allow 21600 and is held to
            // 20000.
            const double high = std::min (20000.0, 0.45 * rate);
            const double growth = std::log (high / low);
            for (size_t i = 0; i < samples.size(); ++i)
            {
                const double t = static_cast<double> (i) / rate;
                // The integral of a frequency that grows exponentially from low to high. Halfway
                // through, the frequency is their geometric mean, about 632 Hz for 20 to 20000.
                const double phase = 2.0 * std::numbers::pi * low * seconds / growth * (std::exp (t / seconds * growth) - 1.0);
                samples[i] = static_cast<float> (spec.amplitude * std::sin (phase));
            }
            break;
        }
        case SignalSpec::Kind::demo:
            // Only the seed and rate are passed on; the demo's levels do not follow
            // spec.amplitude.
            writeDemo (samples, spec.seed, rate);
            break;
    }
    return samples;
}

} // namespace host
