/*
 * Wraps a streaming libsamplerate converter so that a caller can feed a signal of any length and
 * collect the result in one growing vector. process cuts the input into blocks and finish sends an
 * empty last one; both go through run, which repeats until the converter has nothing more to give.
 * finish comes once, after the last process.
 */
#include "platform/audio/OfflineResampler.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace audio
{

namespace
{

constexpr int64_t framesPerBlock = 4096;

} // namespace

OfflineResampler::OfflineResampler (double inputRateHz, double outputRateHz, int32_t channels, std::string& failure)
    : channelCount (channels)
    , ratio (outputRateHz / inputRateHz)
{
    failure.clear ();
    // Written as negations so that NaN rates are refused too. The converter then stays null, and
    // every later run returns false.
    if (!(inputRateHz > 0.0) || !(outputRateHz > 0.0) || channels < 1 || !src_is_valid_ratio (ratio))
    {
        failure = "no conversion between these rates";
        return;
    }
    int error = 0;
    converter = src_new (SRC_SINC_BEST_QUALITY, channels, &error);
    if (converter == nullptr)
        failure = error != 0 ? src_strerror (error) : "the converter could not be made";
    in.resize (static_cast<size_t> (framesPerBlock * channels));
    // Room for one block's output and some to spare: from 48000 to 96000 Hz that is 8192 + 64 =
    // 8256 frames. Output beyond it is fetched by another turn of run's loop.
    out.resize (static_cast<size_t> ((static_cast<int64_t> (std::ceil (framesPerBlock * ratio)) + 64) * channels));
}

OfflineResampler::~OfflineResampler ()
{
    if (converter != nullptr)
        src_delete (static_cast<SRC_STATE*> (converter));
}

bool OfflineResampler::process (const double* input, int64_t frames, std::vector<double>& output)
{
    for (int64_t done = 0; done < frames;)
    {
        // 10000 frames go in as 4096, 4096 and 1808.
        const int64_t block = std::min (framesPerBlock, frames - done);
        if (!run (input + done * channelCount, block, false, output))
            return false;
        done += block;
    }
    return true;
}

bool OfflineResampler::finish (std::vector<double>& output) { return run (nullptr, 0, true, output); }

// One block of input (none at the end), all of it taken, the output gathered.
bool OfflineResampler::run (const double* input, int64_t frames, bool atEnd, std::vector<double>& output)
{
    if (converter == nullptr)
        return false;
    std::transform (
        input, input + frames * channelCount, in.begin (), [] (double sample) { return static_cast<float> (sample); });
    const auto outFrames = static_cast<long> (out.size () / static_cast<size_t> (channelCount));
    int64_t taken = 0;
    while (true)
    {
        SRC_DATA data {};
        data.data_in = in.data () + taken * channelCount;
        data.input_frames = static_cast<long> (frames - taken);
        data.data_out = out.data ();
        data.output_frames = outFrames;
        data.src_ratio = ratio;
        data.end_of_input = atEnd ? 1 : 0;
        // What was appended before a failure stays in the caller's vector.
        if (src_process (static_cast<SRC_STATE*> (converter), &data) != 0)
            return false;
        taken += data.input_frames_used;
        output.insert (output.end (), out.begin (), out.begin () + data.output_frames_gen * channelCount);
        // All input taken and the output not filled: nothing more now (at
        // the end: the converter has given all it holds).
        if (taken >= frames && data.output_frames_gen < outFrames && (!atEnd || data.output_frames_gen == 0))
            return true;
    }
}

} // namespace audio
