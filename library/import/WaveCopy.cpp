#include "library/import/WaveCopy.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

namespace
{

constexpr uint16_t pcmTag = 1;
constexpr uint16_t floatTag = 3;
constexpr uint16_t extensibleTag = 0xFFFE;
// The tail every sub-format GUID of the two kinds shares (after its first
// two bytes, the format tag).
constexpr uint8_t guidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

int32_t bytesPerSample (audio::SampleStorage storage, int32_t integerBits)
{
    switch (storage)
    {
    case audio::SampleStorage::integer:
        return integerBits / 8;
    case audio::SampleStorage::float32:
        return 4;
    case audio::SampleStorage::float64:
        return 8;
    }
    return 4;
}

void putLittleEndian (std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char> ((value >> (8 * i)) & 0xFF);
}

// Floats as the little-endian bytes of their own width, from out on.
template <typename Float> void storeFloats (const Float* values, int64_t count, uint8_t* out)
{
    using Raw = std::conditional_t<sizeof (Float) == 4, uint32_t, uint64_t>;
    static_assert (sizeof (Raw) == sizeof (Float));
    for (int64_t i = 0; i < count; ++i, out += sizeof (Float))
    {
        Raw raw = 0;
        std::memcpy (&raw, &values[i], sizeof raw);
        for (size_t b = 0; b < sizeof (Float); ++b)
            out[b] = static_cast<uint8_t> (raw >> (8 * b));
    }
}

} // namespace

WaveCopyWriter::WaveCopyWriter (
    int32_t channels, int32_t rateHz, audio::SampleStorage storage, int32_t integerBits, int64_t expectedFrames)
    : channelCount (channels)
    , rate (rateHz)
    , sampleStorage (storage)
    , bits (storage == audio::SampleStorage::integer ? integerBits : 0)
{
    // The header's place first; finish fills it in. The reservation is
    // capped: a header may promise more frames than the file holds.
    constexpr int64_t largestReservation = int64_t (64) << 20;
    const size_t headSize = header ().size ();
    file.reserve (static_cast<size_t> (
        std::min (bytesFor (channels, storage, integerBits, std::max<int64_t> (expectedFrames, 0)), largestReservation)));
    file.assign (headSize, '\0');
}

int64_t WaveCopyWriter::bytesFor (int32_t channels, audio::SampleStorage storage, int32_t integerBits, int64_t frames)
{
    return headerBytes + frames * channels * bytesPerSample (storage, integerBits);
}

// Room for count more samples of width bytes at the end of the file.
uint8_t* WaveCopyWriter::grow (int64_t count, int width)
{
    const size_t at = file.size ();
    file.resize (at + static_cast<size_t> (count * width));
    return reinterpret_cast<uint8_t*> (file.data () + at);
}

void WaveCopyWriter::append (const int32_t* values, int64_t frames)
{
    const int64_t count = frames * channelCount;
    const int width = bits / 8;
    uint8_t* out = grow (count, width);
    for (int64_t i = 0; i < count; ++i, out += width)
    {
        const auto value = static_cast<uint32_t> (values[i]);
        if (width == 1)
            out[0] = static_cast<uint8_t> ((value >> 24) + 128); // 8-bit WAV samples are unsigned
        else
            for (int b = 0; b < width; ++b)
                out[b] = static_cast<uint8_t> (value >> (32 - 8 * width + 8 * b));
    }
    frameCount += frames;
}

void WaveCopyWriter::append (const float* values, int64_t frames)
{
    const int64_t count = frames * channelCount;
    storeFloats (values, count, grow (count, 4));
    frameCount += frames;
}

void WaveCopyWriter::append (const double* values, int64_t frames)
{
    const int64_t count = frames * channelCount;
    if (sampleStorage == audio::SampleStorage::float32)
    {
        std::vector<float> singles (values, values + count);
        append (singles.data (), frames);
        return;
    }
    storeFloats (values, count, grow (count, 8));
    frameCount += frames;
}

// The header before the samples; sizes from the frames written so far.
std::string WaveCopyWriter::header () const
{
    const int32_t width = bytesPerSample (sampleStorage, bits);
    const bool isFloat = sampleStorage != audio::SampleStorage::integer;
    const bool extensible = channelCount > 2 || (!isFloat && bits > 16);
    const uint16_t tag = extensible ? extensibleTag : isFloat ? floatTag : pcmTag;
    const uint32_t blockAlign = static_cast<uint32_t> (channelCount * width);
    const uint64_t dataBytes = static_cast<uint64_t> (frameCount) * blockAlign;

    std::string format;
    putLittleEndian (format, tag, 2);
    putLittleEndian (format, static_cast<uint32_t> (channelCount), 2);
    putLittleEndian (format, static_cast<uint32_t> (rate), 4);
    putLittleEndian (format, static_cast<uint64_t> (rate) * blockAlign, 4);
    putLittleEndian (format, blockAlign, 2);
    putLittleEndian (format, static_cast<uint32_t> (8 * width), 2);
    if (extensible)
    {
        putLittleEndian (format, 22, 2);
        putLittleEndian (format, static_cast<uint32_t> (8 * width), 2);
        // Mono at the centre, stereo left and right; four channels are the
        // paths of a true-stereo response, no speaker positions.
        const uint32_t mask = channelCount == 1 ? 0x4 : channelCount == 2 ? 0x3 : 0x0;
        putLittleEndian (format, mask, 4);
        putLittleEndian (format, isFloat ? floatTag : pcmTag, 2);
        format.append (reinterpret_cast<const char*> (guidTail), sizeof guidTail);
    }
    else if (isFloat)
        putLittleEndian (format, 0, 2); // no extension
    // A float file also says its length in frames.
    std::string fact;
    if (isFloat)
    {
        fact = "fact";
        putLittleEndian (fact, 4, 4);
        putLittleEndian (fact, static_cast<uint64_t> (frameCount), 4);
    }

    std::string text = "RIFF";
    putLittleEndian (text, 4 + 8 + format.size () + fact.size () + 8 + dataBytes + (dataBytes & 1), 4);
    text += "WAVEfmt ";
    putLittleEndian (text, format.size (), 4);
    text += format;
    text += fact;
    text += "data";
    putLittleEndian (text, dataBytes, 4);
    return text;
}

std::string WaveCopyWriter::finish ()
{
    const std::string head = header ();
    std::memcpy (file.data (), head.data (), head.size ());
    if ((file.size () - head.size ()) & 1)
        file += '\0';
    frameCount = 0;
    return std::move (file);
}
