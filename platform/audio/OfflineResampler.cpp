#include "platform/audio/OfflineResampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace audio
{

OfflineResampler::OfflineResampler (double inputRateHz, double outputRateHz, int32_t channels, std::string& failure)
    : channelCount (channels)
    , ratio (outputRateHz / inputRateHz)
{
    failure.clear ();
    if (!(inputRateHz > 0.0) || !(outputRateHz > 0.0) || channels < 1)
    {
        failure = "no conversion between these rates";
        return;
    }
    const soxr_io_spec_t io = soxr_io_spec (SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec (SOXR_VHQ, SOXR_LINEAR_PHASE);
    soxr_error_t error = nullptr;
    converter = soxr_create (inputRateHz, outputRateHz, static_cast<unsigned> (channels), &error, &io, &quality, nullptr);
    if (error != nullptr || converter == nullptr)
    {
        failure = error != nullptr ? error : "the converter could not be made";
        converter = nullptr;
    }
}

OfflineResampler::~OfflineResampler ()
{
    if (converter != nullptr)
        soxr_delete (static_cast<soxr_t> (converter));
}

bool OfflineResampler::process (const double* input, int64_t frames, std::vector<double>& output)
{
    return frames <= 0 || run (input, frames, output);
}

bool OfflineResampler::finish (std::vector<double>& output) { return run (nullptr, 0, output); }

// Takes all of the input (none: the end), gathering the output in blocks.
bool OfflineResampler::run (const double* input, int64_t frames, std::vector<double>& output)
{
    if (converter == nullptr)
        return false;
    const auto channels = static_cast<size_t> (channelCount);
    const auto block = static_cast<size_t> (std::ceil (static_cast<double> (std::max<int64_t> (frames, 1024)) * ratio)) + 64;
    int64_t taken = 0;
    while (true)
    {
        const size_t start = output.size ();
        output.resize (start + block * channels);
        size_t done = 0, produced = 0;
        const bool atEnd = input == nullptr;
        const soxr_error_t error = soxr_process (static_cast<soxr_t> (converter), atEnd ? nullptr : input + taken * channelCount,
            atEnd ? 0 : static_cast<size_t> (frames - taken), &done, output.data () + start, block, &produced);
        output.resize (start + produced * channels);
        if (error != nullptr)
            return false;
        taken += static_cast<int64_t> (done);
        // All input taken and the output not filled: nothing more now.
        if ((atEnd || taken >= frames) && produced < block)
            return true;
    }
}

} // namespace audio
