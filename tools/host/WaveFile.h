// WaveFile: reading and writing the RIFF/WAVE files of our renders: 16-,
// 24- and 32-bit PCM and 32- and 64-bit float (plain or extensible format).
// Every size in a file is checked against the bytes that are there before
// anything is allocated or indexed; a bad file throws Text naming the cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host
{

enum class SampleFormat { pcm16, pcm24, pcm32, float32, float64 };

struct WaveAudio
{
    int32_t sampleRate = 0;
    SampleFormat format = SampleFormat::float32;
    std::vector<std::vector<double>> channels; // samples per channel, full scale +-1
    int64_t frames() const { return channels.empty() ? 0 : static_cast<int64_t> (channels.front().size()); }
};

// The whole file in memory; throws Text with the cause (no file name).
WaveAudio parseWave (const uint8_t* bytes, size_t size);
// Throws Text "<path>: <cause>".
WaveAudio readWaveFile (const std::string& path);

// Writes to a temporary file in the same folder and renames it over path
// once complete; on failure the temporary file goes, an old file at path
// stays, and Text "<path>: <cause>" is thrown. Samples are clipped to full
// scale for the PCM formats (pcm16, pcm24, float32 and float64 are written).
void writeWaveFile (const std::string& path, const std::vector<std::vector<double>>& channels, int32_t sampleRate,
                    SampleFormat format);

} // namespace host
