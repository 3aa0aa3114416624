// Reads any bytes as the WAVE input of our render tool. Nothing may crash or
// overflow; a file that parses holds no more samples than its bytes carry,
// each finite unless it came from a float file.
#include "foundation/Text.h"
#include "tools/host/WaveFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    try
    {
        const host::WaveAudio audio = host::parseWave (data, size);
        const size_t samples = audio.channels.size() * static_cast<size_t> (audio.frames());
        if (audio.channels.empty() || samples * 2 > size)
            std::abort(); // at least two bytes per sample in every format
        const bool isFloat = audio.format == host::SampleFormat::float32 || audio.format == host::SampleFormat::float64;
        for (const auto& channel : audio.channels)
        {
            if (static_cast<int64_t> (channel.size()) != audio.frames())
                std::abort();
            for (const double sample : channel)
                if (! isFloat && ! (sample >= -1.0 && sample < 1.0))
                    std::abort();
        }
    }
    catch (const Text&)
    {
        // a refused file: the cause is the caller's to report
    }
    return 0;
}
