/*
 * Decodes WAVE bytes into one vector of doubles per channel and encodes such vectors back. On the
 * way in, readWaveFile loads the whole file and hands it to parseWave, which walks the chunks, has
 * the format chunk validated and then uses it to size and decode the data chunk. On the way out,
 * writeWaveFile works out the sizes first, builds the header in memory and streams interleaved
 * samples in blocks to a temporary file, which a rename puts in place. Errors travel as Text;
 * parsing errors get their path only in readWaveFile.
 */
#include "tools/host/WaveFile.h"

#include "foundation/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host
{

namespace
{

constexpr uint16_t formatPcm = 1;
constexpr uint16_t formatFloat = 3;
constexpr uint16_t formatExtensible = 0xFFFE;
constexpr int32_t largestSampleRate = 768000;
constexpr int32_t largestChannelCount = 64;

// WAVE numbers are little-endian; combining bytes by shifts works at any alignment. 0x44 0xAC
// gives 0xAC44, 44100. The caller must have checked that the bytes exist.
uint16_t read16 (const uint8_t* p) { return static_cast<uint16_t> (p[0] | (p[1] << 8)); }
uint32_t read32 (const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift, because p[3] << 24 as an int could run
    // into the sign bit.
    return static_cast<uint32_t> (p[0]) | (static_cast<uint32_t> (p[1]) << 8) | (static_cast<uint32_t> (p[2]) << 16)
         | (static_cast<uint32_t> (p[3]) << 24);
}

Text waveError (const std::string& cause) { return Text (std::string_view (cause)); }

// The id comes straight from the file, so bytes outside printable ASCII become '?' before they
// reach a message.
std::string chunkName (const uint8_t* id)
{
    std::string name;
    for (int i = 0; i < 4; ++i)
        name += (id[i] >= 32 && id[i] < 127) ? static_cast<char> (id[i]) : '?';
    return name;
}

struct FormatChunk
{
    uint16_t tag = 0;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    // Bytes per frame, that is one sample of every channel. After parseFormat it is at least 2, so
    // parseWave can divide by it.
    int32_t blockAlign = 0;
    int32_t bits = 0;
};

// Expects size bytes to be readable at data, which parseWave has checked. What it returns is a
// supported and self-consistent format; everything else throws.
FormatChunk parseFormat (const uint8_t* data, uint32_t size)
{
    if (size < 16)
        throw waveError ("format chunk of " + std::to_string (size) + " bytes is too short");
    FormatChunk format;
    format.tag = read16 (data);
    format.channels = read16 (data + 2);
    const uint32_t rate = read32 (data + 4);
    format.blockAlign = read16 (data + 12);
    format.bits = read16 (data + 14);
    if (format.tag == formatExtensible)
    {
        // The sub-format ends at byte 40: 16 basic bytes, a 2-byte extension size and 22 bytes of
        // extension. Both the chunk's size and the extension's own size must cover it before it is
        // read.
        if (size < 40 || read16 (data + 16) < 22)
            throw waveError ("extensible format chunk of " + std::to_string (size) + " bytes is too short");
        format.tag = read16 (data + 24); // the sub-format's first two bytes
    }
    if (format.tag != formatPcm && format.tag != formatFloat)
    {
        char text[64];
        std::snprintf (text, sizeof text, "unknown format tag 0x%04X", format.tag);
        throw waveError (text);
    }
    if (format.channels == 0)
        throw waveError ("zero channels");
    if (format.channels > largestChannelCount)
        throw waveError (std::to_string (format.channels) + " channels (at most " + std::to_string (largestChannelCount) + ")");
    // Compared while still unsigned: a rate above INT32_MAX would otherwise turn negative in the
    // cast and slip under the limit.
    if (rate == 0 || rate > static_cast<uint32_t> (largestSampleRate))
        throw waveError ("sample rate " + std::to_string (rate) + " Hz out of range");
    format.sampleRate = static_cast<int32_t> (rate);
    const bool pcmBits = format.bits == 16 || format.bits == 24 || format.bits == 32;
    const bool floatBits = format.bits == 32 || format.bits == 64;
    // 32 bits is valid for both kinds, so the tag decides how the bytes are read; 24-bit float or
    // 64-bit PCM is refused.
    if ((format.tag == formatPcm && ! pcmBits) || (format.tag == formatFloat && ! floatBits))
        throw waveError (std::string ("unsupported ") + (format.tag == formatPcm ? "PCM" : "float") + " sample size of "
                         + std::to_string (format.bits) + " bits");
    // Samples must be packed without padding, since parseWave finds channel c at c * bits / 8
    // inside a frame. Two channels of 24 bits need a block align of 6.
    if (format.blockAlign != format.channels * format.bits / 8)
        throw waveError ("block align " + std::to_string (format.blockAlign) + " does not match "
                         + std::to_string (format.channels) + " channels of " + std::to_string (format.bits) + " bits");
    return format;
}

SampleFormat sampleFormatOf (const FormatChunk& format)
{
    if (format.tag == formatFloat)
        return format.bits == 32 ? SampleFormat::float32 : SampleFormat::float64;
    return format.bits == 16 ? SampleFormat::pcm16 : format.bits == 24 ? SampleFormat::pcm24 : SampleFormat::pcm32;
}

// PCM is divided by 2 to the power of (bits - 1), so the lowest code is exactly -1.0 and the
// highest stays just below 1.0: for pcm16, 32767 / 32768. Float samples are passed on unscaled and
// may exceed full scale.
double decodeSample (const uint8_t* p, SampleFormat format)
{
    switch (format)
    {
        case SampleFormat::pcm16: return static_cast<int16_t> (read16 (p)) / 32768.0;
        case SampleFormat::pcm24:
        {
            const uint32_t raw = static_cast<uint32_t> (p[0]) | (static_cast<uint32_t> (p[1]) << 8)
                               | (static_cast<uint32_t> (p[2]) << 16);
            // Bytes FF FF FF give raw 0x00FFFFFF; shifted up that is -256, and shifted back down
            // it is -1.
            return (static_cast<int32_t> (raw << 8) >> 8) / 8388608.0; // sign-extended from 24 bits
        }
        case SampleFormat::pcm32: return static_cast<int32_t> (read32 (p)) / 2147483648.0;
        case SampleFormat::float32:
        {
            float value;
            // Copied rather than read through a cast pointer, because a sample can lie at any
            // alignment in the file's bytes.
            std::memcpy (&value, p, sizeof value);
            return value;
        }
        case SampleFormat::float64:
        {
            double value;
            std::memcpy (&value, p, sizeof value);
            return value;
        }
    }
    return 0.0;
}

} // namespace

// Returns at the first data chunk, so chunks after it are not looked at. Unknown chunks before it
// are skipped, but their sizes must still fit the file.
WaveAudio parseWave (const uint8_t* bytes, size_t size)
{
    if (size < 12)
        throw waveError ("truncated: " + std::to_string (size) + " bytes, no RIFF header");
    if (std::memcmp (bytes, "RIFF", 4) != 0 || std::memcmp (bytes + 8, "WAVE", 4) != 0)
        throw waveError ("not a RIFF WAVE file");

    FormatChunk format;
    bool haveFormat = false;
    size_t offset = 12;
    while (true)
    {
        // offset never exceeds size here (it starts at 12 and is clamped below), so the unsigned
        // subtraction cannot wrap.
        if (size - offset < 8)
            throw waveError (size == offset ? "no data chunk" : "truncated inside a chunk header");
        const uint8_t* header = bytes + offset;
        const uint32_t chunkSize = read32 (header + 4);
        const size_t available = size - offset - 8;
        const bool isData = std::memcmp (header, "data", 4) == 0;
        // Compared with what is left rather than by adding to offset. Past this check, all
        // chunkSize bytes at data may be read.
        if (chunkSize > available)
            throw waveError (isData ? "data size " + std::to_string (chunkSize) + " runs past the end of the file ("
                                          + std::to_string (available) + " bytes follow)"
                                    : "chunk '" + chunkName (header) + "' runs past the end of the file");
        const uint8_t* data = header + 8;
        if (std::memcmp (header, "fmt ", 4) == 0)
        {
            format = parseFormat (data, chunkSize);
            haveFormat = true;
        }
        else if (isData)
        {
            if (! haveFormat)
                throw waveError ("data chunk before the format chunk");
            if (chunkSize % static_cast<uint32_t> (format.blockAlign) != 0)
                throw waveError ("truncated: data size " + std::to_string (chunkSize) + " is not a whole number of "
                                 + std::to_string (format.blockAlign) + "-byte frames");
            WaveAudio audio;
            audio.sampleRate = format.sampleRate;
            audio.format = sampleFormatOf (format);
            const size_t frames = chunkSize / static_cast<uint32_t> (format.blockAlign);
            const size_t sampleBytes = static_cast<size_t> (format.bits / 8);
            // The allocation is bounded by bytes really present, as chunkSize was checked above.
            // An empty data chunk gives the right number of channels, each without samples.
            audio.channels.assign (static_cast<size_t> (format.channels), std::vector<double> (frames));
            for (size_t frame = 0; frame < frames; ++frame)
                for (size_t c = 0; c < audio.channels.size(); ++c)
                    audio.channels[c][frame] = decodeSample (data + frame * static_cast<size_t> (format.blockAlign) + c * sampleBytes,
                                                             audio.format);
            return audio;
        }
        // Chunks start at even offsets, but the stored size leaves out the pad byte: a 5-byte
        // chunk advances by 8 + 5 + 1 = 14.
        offset += 8 + static_cast<size_t> (chunkSize) + (chunkSize & 1);
        if (offset > size)
            offset = size; // a missing pad byte after the last chunk
    }
}

WaveAudio readWaveFile (const std::string& path)
{
    FILE* file = std::fopen (path.c_str(), "rb");
    if (file == nullptr)
        throw Text (std::string_view (path + ": cannot open (" + std::strerror (errno) + ")"));
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    size_t got;
    while ((got = std::fread (block, 1, sizeof block, file)) > 0)
        bytes.insert (bytes.end(), block, block + got);
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must
    // be asked before fclose ends the stream.
    const bool failed = std::ferror (file) != 0;
    std::fclose (file);
    if (failed)
        throw Text (std::string_view (path + ": read error"));
    try
    {
        return parseWave (bytes.data(), bytes.size());
    }
    catch (const Text& cause)
    {
        throw Text (std::string_view (path + ": " + cause.toStdString()));
    }
}

namespace
{

void put16 (std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back (static_cast<uint8_t> (value));
    out.push_back (static_cast<uint8_t> (value >> 8));
}

void put32 (std::vector<uint8_t>& out, uint32_t value)
{
    put16 (out, value & 0xFFFF);
    put16 (out, value >> 16);
}

void putText (std::vector<uint8_t>& out, const char* text)
{
    for (int i = 0; i < 4; ++i)
        out.push_back (static_cast<uint8_t> (text[i]));
}

// Scales, rounds and clips to the target's integer range. With scale 32768, 1.0 becomes 32768 and
// is clipped to 32767, while -1.0 gives -32768 and fits.
int32_t quantise (double sample, double scale, int32_t lowest, int32_t highest)
{
    const double scaled = std::nearbyint (sample * scale);
    // Range checks come before the cast, because converting an out-of-range double or a NaN to
    // int32_t is undefined. Written as a negated >=, the test also catches a NaN, which ends up as
    // lowest.
    if (! (scaled >= lowest)) // also a NaN
        return scaled > 0 ? highest : lowest;
    return scaled > highest ? highest : static_cast<int32_t> (scaled);
}

void encodeSample (std::vector<uint8_t>& out, double sample, SampleFormat format)
{
    switch (format)
    {
        // The cast to unsigned keeps the two's complement bits: -1 is stored as FF FF.
        case SampleFormat::pcm16: put16 (out, static_cast<uint16_t> (quantise (sample, 32768.0, -32768, 32767))); break;
        case SampleFormat::pcm24:
        {
            const uint32_t value = static_cast<uint32_t> (quantise (sample, 8388608.0, -8388608, 8388607));
            out.push_back (static_cast<uint8_t> (value));
            out.push_back (static_cast<uint8_t> (value >> 8));
            out.push_back (static_cast<uint8_t> (value >> 16));
            break;
        }
        case SampleFormat::pcm32: put32 (out, static_cast<uint32_t> (quantise (sample, 2147483648.0, INT32_MIN, INT32_MAX))); break;
        case SampleFormat::float32:
        {
            // Not clipped: peaks above full scale survive in the float formats.
            const float value = static_cast<float> (sample);
            uint32_t bits;
            std::memcpy (&bits, &value, sizeof bits);
            put32 (out, bits);
            break;
        }
        case SampleFormat::float64:
        {
            uint64_t bits;
            std::memcpy (&bits, &sample, sizeof bits);
            put32 (out, static_cast<uint32_t> (bits));
            put32 (out, static_cast<uint32_t> (bits >> 32));
            break;
        }
    }
}

int32_t bitsOf (SampleFormat format)
{
    switch (format)
    {
        case SampleFormat::pcm16: return 16;
        case SampleFormat::pcm24: return 24;
        case SampleFormat::pcm32: return 32;
        case SampleFormat::float32: return 32;
        case SampleFormat::float64: return 64;
    }
    return 32;
}

// write may take only part of the data, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated. On false, errno is left for the caller to report.
bool writeAll (int descriptor, const uint8_t* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t written = ::write (descriptor, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t> (written);
    }
    return true;
}

} // namespace

void writeWaveFile (const std::string& path, const std::vector<std::vector<double>>& channels, int32_t sampleRate,
                    SampleFormat format)
{
    const auto fail = [&path] (const std::string& cause) { return Text (std::string_view (path + ": " + cause)); };
    if (channels.empty())
        throw fail ("nothing to write (no channels)");
    // The first channel sets the frame count, so every other channel must hold at least as many
    // samples.
    const size_t frames = channels.front().size();
    const uint32_t channelCount = static_cast<uint32_t> (channels.size());
    const uint32_t bytesPerSample = static_cast<uint32_t> (bitsOf (format) / 8);
    const uint64_t dataBytes = static_cast<uint64_t> (frames) * channelCount * bytesPerSample;
    const bool isFloat = format == SampleFormat::float32 || format == SampleFormat::float64;
    // The float format chunk is 2 bytes longer for its extension size field. The fact chunk's 12
    // bytes are an 8-byte header and a 4-byte frame count.
    const uint32_t formatBytes = isFloat ? 18 : 16;
    const uint32_t factBytes = isFloat ? 12 : 0;
    // Counts everything after the first 8 bytes of the file. 100 stereo pcm16 frames make 400 data
    // bytes and 4 + 24 + 0 + 8 + 400 = 436.
    const uint64_t riffBytes = 4 + (8 + formatBytes) + factBytes + 8 + dataBytes + (dataBytes & 1);
    // Keeps the 32-bit casts of riffBytes, dataBytes and frames below from losing bits.
    if (riffBytes > 0xFFFFFFFFull)
        throw fail ("too long for a WAVE file");

    std::vector<uint8_t> head;
    putText (head, "RIFF");
    put32 (head, static_cast<uint32_t> (riffBytes));
    putText (head, "WAVE");
    putText (head, "fmt ");
    put32 (head, formatBytes);
    put16 (head, isFloat ? formatFloat : formatPcm);
    put16 (head, channelCount);
    put32 (head, static_cast<uint32_t> (sampleRate));
    put32 (head, static_cast<uint32_t> (sampleRate) * channelCount * bytesPerSample);
    put16 (head, channelCount * bytesPerSample);
    put16 (head, static_cast<uint32_t> (bitsOf (format)));
    if (isFloat)
    {
        put16 (head, 0); // no extension
        putText (head, "fact");
        put32 (head, 4);
        put32 (head, static_cast<uint32_t> (frames));
    }
    putText (head, "data");
    put32 (head, static_cast<uint32_t> (dataBytes));

    // Placed beside the target because rename cannot move a file across file systems. mkstemp
    // writes the real name into the string, which rename and unlink then use.
    std::string temporary = path + ".tmp-XXXXXX";
    const int descriptor = ::mkstemp (temporary.data());
    if (descriptor < 0)
        throw fail (std::string ("cannot create a file beside it (") + std::strerror (errno) + ")");
    // The mask can only be read by setting another, so it is put back at once. A mask of 022 gives
    // mode 0644.
    const mode_t mask = ::umask (0); // mkstemp makes the file private; give it a new file's usual mode
    ::umask (mask);
    ::fchmod (descriptor, 0666 & ~mask);
    bool written = writeAll (descriptor, head.data(), head.size());
    std::vector<uint8_t> block;
    constexpr size_t framesPerBlock = 4096;
    // Encoding in blocks keeps memory small however long the render is; a failed write ends the
    // loop.
    for (size_t start = 0; written && start < frames; start += framesPerBlock)
    {
        block.clear();
        const size_t end = std::min (frames, start + framesPerBlock);
        for (size_t frame = start; frame < end; ++frame)
            for (const std::vector<double>& channel : channels)
                encodeSample (block, channel[frame], format);
        written = writeAll (descriptor, block.data(), block.size());
    }
    // Only pcm24 can get here, with an odd channel count and an odd frame count. The pad byte is
    // in the RIFF size but not in the data size.
    if (written && (dataBytes & 1) != 0)
    {
        const uint8_t pad = 0;
        written = writeAll (descriptor, &pad, 1);
    }
    // Saved now, since close may overwrite errno.
    const int writeError = written ? 0 : errno;
    const bool closed = ::close (descriptor) == 0;
    // The rename is reached only after every write and the close succeeded, because close can
    // still report a failed write.
    if (! written || ! closed || ::rename (temporary.c_str(), path.c_str()) != 0)
    {
        // The text is made before unlink, which may change errno.
        const std::string cause = std::strerror (writeError != 0 ? writeError : errno);
        ::unlink (temporary.c_str());
        throw fail ("cannot write (" + cause + ")");
    }
}

} // namespace host
