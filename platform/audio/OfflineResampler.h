// OfflineResampler: a whole signal converted once to another rate, at any
// ratio, by libsamplerate (Debian libsamplerate0-dev) with its best sinc
// converter (97 dB signal to noise, a passband to 97 % of the lower Nyquist
// frequency, linear phase), for what the rate plans of the engine do not
// reach. Output frame t stands for the input's time t / output rate: the
// filter's delay is taken out, so the output starts with the input's first
// frame, and whatever rings before it is lost (a caller that needs that
// lead-in feeds silence first).
//
// Interleaved doubles in and out (converted in single precision, as
// libsamplerate works), fed in blocks. Owner: one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audio
{

class OfflineResampler
{
public:
    // failure is empty when the converter could be made.
    OfflineResampler (double inputRateHz, double outputRateHz, int32_t channels, std::string& failure);
    ~OfflineResampler ();
    OfflineResampler (const OfflineResampler&) = delete;
    OfflineResampler& operator= (const OfflineResampler&) = delete;

    // Converts frames input frames, appending what comes out to output;
    // false when the converter fails.
    bool process (const double* input, int64_t frames, std::vector<double>& output);
    // After the last input: the rest, up to the input's end (at the output
    // rate); false when the converter fails.
    bool finish (std::vector<double>& output);

private:
    bool run (const double* input, int64_t frames, bool atEnd, std::vector<double>& output);

    void* converter = nullptr; // SRC_STATE
    int32_t channelCount = 0;
    double ratio = 1.0; // output rate / input rate
    std::vector<float> in; // a block of input in single precision
    std::vector<float> out; // a block of output
};

} // namespace audio
