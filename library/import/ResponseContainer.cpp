#include "library/import/ResponseContainer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string_view>

namespace
{

constexpr int maxChunks = 4096; // more is no response file of ours
constexpr int64_t maxPages = 1 << 20; // Ogg pages walked (a 300-s response has a few thousand)
// A RIFF or Wave64 data size beyond what the import takes is a stream's
// (written before its length was known): its data run to the end.
constexpr int64_t largestDeclaredBytes = int64_t (1) << 30;

uint64_t bigEndian (const uint8_t* bytes, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

uint64_t littleEndian (const uint8_t* bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

bool tagIs (const uint8_t* bytes, std::string_view tag) { return std::memcmp (bytes, tag.data (), tag.size ()) == 0; }

// Bytes past offset, clamped at 0.
int64_t bytesAfter (int64_t sizeBytes, int64_t offset) { return std::max<int64_t> (sizeBytes - offset, 0); }

ContainerLength cutShort () { return { true, std::nullopt }; }

// The data of a stream whose length was not known: cut short when its last
// frame is.
ContainerLength streamData (int64_t availableBytes, int64_t frameBytes)
{
    ContainerLength length;
    length.cutShort = frameBytes > 0 && availableBytes % frameBytes != 0;
    return length;
}

// ---- RIFF/WAVE, RF64 and Wave64 ----

constexpr uint8_t wave64Riff[16]
    = { 0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00 };
constexpr uint8_t wave64Data[16]
    = { 0x64, 0x61, 0x74, 0x61, 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A };
constexpr uint8_t wave64Format[16]
    = { 0x66, 0x6D, 0x74, 0x20, 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A };

enum class WaveKind
{
    riff,
    rf64,
    wave64
};

// The bytes of one frame of plain samples (PCM, float, or extensible), 0
// for a codec (whose blocks may end short).
int64_t plainFrameBytes (const uint8_t* format, int64_t formatBytes)
{
    if (formatBytes < 16)
        return 0;
    const uint64_t tag = littleEndian (format, 2);
    const bool plain = tag == 1 || tag == 3 || tag == 0xFFFE;
    return plain ? static_cast<int64_t> (littleEndian (format + 12, 2)) : 0;
}

// declaredFileBytes: the file's size as its header gives it (RIFF's,
// RF64's or Wave64's own size field); a file that ends before it and
// before its data chunk is cut short.
ContainerLength waveLength (int64_t sizeBytes, const ContainerBytes& read, WaveKind kind, uint64_t declaredFileBytes)
{
    const bool wave64 = kind == WaveKind::wave64;
    const int headerBytes = wave64 ? 24 : 8;
    int64_t at = wave64 ? 40 : 12;
    std::optional<int64_t> rf64DataBytes;
    int64_t frameBytes = 0;
    uint8_t head[24] = {};
    for (int chunk = 0; chunk < maxChunks; ++chunk)
    {
        if (at >= sizeBytes)
            return { kind != WaveKind::rf64 && declaredFileBytes <= uint64_t (largestDeclaredBytes)
                    && declaredFileBytes > uint64_t (sizeBytes),
                std::nullopt };
        if (!read (at, head, headerBytes))
            return cutShort (); // a chunk's header past the end, before the data
        const uint64_t field = wave64 ? littleEndian (head + 16, 8) : littleEndian (head + 4, 4);
        const int64_t payload
            = wave64 ? static_cast<int64_t> (std::min<uint64_t> (field, INT64_MAX / 2)) - 24 : static_cast<int64_t> (field);
        const int64_t available = bytesAfter (sizeBytes, at + headerBytes);
        const bool isData = wave64 ? std::memcmp (head, wave64Data, 16) == 0 : tagIs (head, "data");
        if (isData)
        {
            int64_t declared = payload;
            if (kind == WaveKind::rf64 && field == 0xFFFFFFFF && rf64DataBytes)
                declared = *rf64DataBytes;
            if (declared > largestDeclaredBytes || (kind == WaveKind::riff && field == 0xFFFFFFFF))
                return streamData (available, frameBytes);
            return { declared > available, std::nullopt };
        }
        if (payload < 0)
            return {};
        if (payload > available)
            return cutShort (); // a chunk before the data runs past the end
        const bool isFormat = wave64 ? std::memcmp (head, wave64Format, 16) == 0 : tagIs (head, "fmt ");
        if (isFormat)
        {
            uint8_t format[16] = {};
            if (payload >= 16 && read (at + headerBytes, format, 16))
                frameBytes = plainFrameBytes (format, payload);
        }
        if (kind == WaveKind::rf64 && tagIs (head, "ds64") && payload >= 16)
        {
            uint8_t sizes[16] = {};
            if (read (at + headerBytes, sizes, 16))
                rf64DataBytes = static_cast<int64_t> (std::min<uint64_t> (littleEndian (sizes + 8, 8), INT64_MAX / 2));
        }
        at += headerBytes + (wave64 ? ((payload + 24 + 7) / 8) * 8 - 24 : payload + (payload & 1));
    }
    return {};
}

// ---- AIFF and AIFC ----

// The bytes of one frame for the AIFC compression types that store
// samples as they are (and those of one byte a sample); 0 for a codec.
int64_t aiffFrameBytes (const uint8_t* compression, int64_t channels, int64_t sampleBits)
{
    static const std::array<std::string_view, 8> plain = { "NONE", "twos", "sowt", "raw ", "in24", "42ni", "in32", "23ni" };
    for (const std::string_view type : plain)
        if (tagIs (compression, type))
            return channels * ((sampleBits + 7) / 8);
    if (tagIs (compression, "fl32") || tagIs (compression, "FL32"))
        return channels * 4;
    if (tagIs (compression, "fl64") || tagIs (compression, "FL64"))
        return channels * 8;
    for (const std::string_view type : { "ulaw", "ULAW", "alaw", "ALAW" })
        if (tagIs (compression, type))
            return channels;
    return 0;
}

ContainerLength aiffLength (int64_t sizeBytes, const ContainerBytes& read, bool compressed, uint64_t declaredFileBytes)
{
    std::optional<int64_t> frames;
    int64_t frameBytes = 0;
    std::optional<int64_t> soundBytes; // SSND's samples present
    uint8_t head[8] = {};
    int64_t at = 12;
    for (int chunk = 0; chunk < maxChunks && at < sizeBytes; ++chunk)
    {
        if (!read (at, head, 8))
            return cutShort ();
        const auto payload = static_cast<int64_t> (bigEndian (head + 4, 4));
        const int64_t available = bytesAfter (sizeBytes, at + 8);
        if (tagIs (head, "SSND") && payload > largestDeclaredBytes)
        {
            // A stream's (sox writes 0x7F000008 to a pipe): its sound runs
            // to the end of the file, and COMM's count is a guess.
            uint8_t offset[4] = {};
            if (!read (at + 8, offset, 4))
                return cutShort ();
            return streamData (std::max<int64_t> (available - 8 - static_cast<int64_t> (bigEndian (offset, 4)), 0), frameBytes);
        }
        if (payload > available)
            return cutShort ();
        if (tagIs (head, "COMM") && payload >= 18)
        {
            uint8_t common[22] = {};
            if (!read (at + 8, common, compressed && payload >= 22 ? 22 : 18))
                return cutShort ();
            frames = static_cast<int64_t> (bigEndian (common + 2, 4));
            const auto channels = static_cast<int64_t> (bigEndian (common, 2));
            const auto bits = static_cast<int64_t> (bigEndian (common + 6, 2));
            frameBytes
                = compressed ? (payload >= 22 ? aiffFrameBytes (common + 18, channels, bits) : 0) : channels * ((bits + 7) / 8);
        }
        else if (tagIs (head, "SSND") && payload >= 8)
        {
            uint8_t offset[4] = {};
            if (!read (at + 8, offset, 4))
                return cutShort ();
            soundBytes = std::max<int64_t> (payload - 8 - static_cast<int64_t> (bigEndian (offset, 4)), 0);
        }
        at += 8 + payload + (payload & 1);
    }
    if (!frames || !soundBytes)
        return { !soundBytes && declaredFileBytes > uint64_t (sizeBytes), std::nullopt };
    ContainerLength length;
    length.cutShort = frameBytes > 0 && *frames > *soundBytes / frameBytes;
    if (frameBytes > 0)
        length.declaredFrames = frames;
    return length;
}

// ---- CAF ----

ContainerLength cafLength (int64_t sizeBytes, const ContainerBytes& read)
{
    int64_t packetBytes = 0;
    uint8_t head[12] = {};
    int64_t at = 8;
    for (int chunk = 0; chunk < maxChunks && at < sizeBytes; ++chunk)
    {
        if (!read (at, head, 12))
            return cutShort ();
        const auto payload = static_cast<int64_t> (bigEndian (head + 4, 8));
        const int64_t available = bytesAfter (sizeBytes, at + 12);
        if (tagIs (head, "data"))
        {
            // -1: written before its length was known, to the end of the file.
            if (payload == -1)
                return streamData (std::max<int64_t> (available - 4, 0), packetBytes);
            return { payload < 0 || payload > available, std::nullopt };
        }
        if (payload < 0 || payload > available)
            return cutShort ();
        if (tagIs (head, "desc") && payload >= 32)
        {
            uint8_t description[32] = {};
            if (read (at + 12, description, 32))
                packetBytes = static_cast<int64_t> (bigEndian (description + 16, 4));
        }
        at += 12 + payload;
    }
    // Every CAF holds a data chunk: the file ends before it.
    return cutShort ();
}

// ---- AU ----

int64_t auSampleBytes (uint64_t encoding)
{
    switch (encoding)
    {
    case 1: // mu-law
    case 2: // 8-bit
    case 27: // A-law
        return 1;
    case 3:
        return 2;
    case 4:
        return 3;
    case 5:
    case 6: // float
        return 4;
    case 7: // double
        return 8;
    default:
        return 0;
    }
}

ContainerLength auLength (int64_t sizeBytes, const ContainerBytes& read, bool bigEndianHeader)
{
    uint8_t header[24] = {};
    if (!read (0, header, 24))
        return cutShort ();
    const auto field = [&] (int at) { return bigEndianHeader ? bigEndian (header + at, 4) : littleEndian (header + at, 4); };
    const auto dataOffset = static_cast<int64_t> (field (4));
    const uint64_t dataBytes = field (8);
    if (dataOffset > sizeBytes)
        return cutShort ();
    const int64_t available = bytesAfter (sizeBytes, dataOffset);
    if (dataBytes == 0xFFFFFFFF)
        return streamData (available, auSampleBytes (field (12)) * static_cast<int64_t> (field (20)));
    return { static_cast<int64_t> (dataBytes) > available, std::nullopt };
}

// ---- FLAC ----

ContainerLength flacLength (int64_t sizeBytes, const ContainerBytes& read, int64_t start)
{
    ContainerLength length;
    int64_t at = start + 4;
    uint8_t head[4] = {};
    for (int block = 0; block < maxChunks; ++block)
    {
        if (!read (at, head, 4))
            return cutShort ();
        const bool last = (head[0] & 0x80) != 0;
        const int type = head[0] & 0x7F;
        const auto payload = static_cast<int64_t> (bigEndian (head + 1, 3));
        if (payload > bytesAfter (sizeBytes, at + 4))
            return cutShort ();
        if (type == 0 && payload >= 18)
        {
            uint8_t info[18] = {};
            if (read (at + 4, info, 18))
            {
                // 36 bits from bit 4 of byte 13: the stream's samples per channel (0: unknown).
                const uint64_t total = (static_cast<uint64_t> (info[13] & 0x0F) << 32) | bigEndian (info + 14, 4);
                if (total > 0)
                    length.declaredFrames = static_cast<int64_t> (total);
            }
        }
        at += 4 + payload;
        if (last)
            break;
    }
    // Metadata alone, frames declared: the audio is missing.
    length.cutShort = at >= sizeBytes && length.declaredFrames.has_value ();
    return length;
}

// An ID3v2 tag before a stream: its size (synch-safe) and footer.
int64_t id3TagBytes (const uint8_t* header)
{
    const int64_t size = (int64_t (header[6] & 0x7F) << 21) | (int64_t (header[7] & 0x7F) << 14)
        | (int64_t (header[8] & 0x7F) << 7) | int64_t (header[9] & 0x7F);
    return 10 + size + ((header[5] & 0x10) != 0 ? 10 : 0);
}

// ---- Ogg ----

// Cut short: a page runs past the end, or a logical stream that began has
// no end-of-stream page. Bytes that are no page end the walk with no word.
ContainerLength oggLength (int64_t sizeBytes, const ContainerBytes& read)
{
    constexpr uint8_t beginsStream = 0x02;
    constexpr uint8_t endsStream = 0x04;
    std::set<uint32_t> open;
    uint8_t header[27] = {};
    uint8_t lacing[255] = {};
    int64_t at = 0;
    for (int64_t page = 0; page < maxPages && at < sizeBytes; ++page)
    {
        if (!read (at, header, 27))
            return cutShort ();
        if (!tagIs (header, "OggS"))
            return {};
        const int segments = header[26];
        if (!read (at + 27, lacing, segments))
            return cutShort ();
        int64_t body = 0;
        for (int k = 0; k < segments; ++k)
            body += lacing[k];
        at += 27 + segments + body;
        if (at > sizeBytes)
            return cutShort ();
        const auto serial = static_cast<uint32_t> (littleEndian (header + 14, 4));
        if ((header[5] & beginsStream) != 0)
            open.insert (serial);
        if ((header[5] & endsStream) != 0)
            open.erase (serial);
    }
    if (at < sizeBytes)
        return {}; // too many pages to walk: the decoder's count decides
    return { !open.empty (), std::nullopt };
}

} // namespace

ContainerLength containerLengthOf (int64_t sizeBytes, const ContainerBytes& read)
{
    uint8_t head[40] = {};
    if (sizeBytes < 12 || !read (0, head, std::min<int64_t> (sizeBytes, 40)))
        return {};
    if (tagIs (head, "RIFF") && tagIs (head + 8, "WAVE"))
        return waveLength (sizeBytes, read, WaveKind::riff, 8 + littleEndian (head + 4, 4));
    if ((tagIs (head, "RF64") || tagIs (head, "BW64")) && tagIs (head + 8, "WAVE"))
        return waveLength (sizeBytes, read, WaveKind::rf64, 0);
    if (sizeBytes >= 40 && std::memcmp (head, wave64Riff, 16) == 0)
        return waveLength (sizeBytes, read, WaveKind::wave64, littleEndian (head + 16, 8));
    if (tagIs (head, "FORM") && (tagIs (head + 8, "AIFF") || tagIs (head + 8, "AIFC")))
        return aiffLength (sizeBytes, read, tagIs (head + 8, "AIFC"), 8 + bigEndian (head + 4, 4));
    if (tagIs (head, "caff"))
        return cafLength (sizeBytes, read);
    if (tagIs (head, ".snd") || tagIs (head, "dns."))
        return auLength (sizeBytes, read, tagIs (head, ".snd"));
    if (tagIs (head, "fLaC"))
        return flacLength (sizeBytes, read, 0);
    if (tagIs (head, "ID3") && sizeBytes >= 10)
    {
        const int64_t tag = id3TagBytes (head);
        uint8_t marker[4] = {};
        if (tag + 4 <= sizeBytes && read (tag, marker, 4) && tagIs (marker, "fLaC"))
            return flacLength (sizeBytes, read, tag);
        return {};
    }
    if (tagIs (head, "OggS"))
        return oggLength (sizeBytes, read);
    return {};
}
