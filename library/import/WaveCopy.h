// WaveCopy: a response's copy written the way the engine reads responses,
// a RIFF/WAVE file in memory: PCM of 8, 16, 24 or 32 bits, or IEEE float
// of 32 or 64 bits, the samples as given (nothing rounded or clipped);
// the extensible header for more than two channels or more than 16 bits
// (its channel mask naming no positions for four channels, the paths of a
// true-stereo response), the plain one otherwise. Every byte follows from
// the samples and the format, so the same response gives the same file.
//
// Owner: one thread; plain data.
#pragma once

#include "platform/audio/SoundFile.h"

#include <cstdint>
#include <string>

class WaveCopyWriter
{
public:
    static constexpr int64_t headerBytes = 80; // at most, before the samples

    // expectedFrames only reserves memory.
    WaveCopyWriter (int32_t channels, int32_t rateHz, audio::SampleStorage storage, int32_t integerBits, int64_t expectedFrames);

    // Interleaved frames: integers left-justified to 32 bits (as libsndfile
    // reads them), or floats of the copy's width.
    void append (const int32_t* samples, int64_t frames);
    void append (const float* samples, int64_t frames);
    void append (const double* samples, int64_t frames);

    int64_t frames () const { return frameCount; }
    // The finished file; the writer is then empty.
    std::string finish ();

    // The bytes a copy of so many frames takes.
    static int64_t bytesFor (int32_t channels, audio::SampleStorage storage, int32_t integerBits, int64_t frames);

private:
    std::string header () const;
    uint8_t* grow (int64_t count, int width);

    int32_t channelCount;
    int32_t rate;
    audio::SampleStorage sampleStorage;
    int32_t bits; // of integer samples
    int64_t frameCount = 0;
    std::string file; // the header's place, then the samples
};
