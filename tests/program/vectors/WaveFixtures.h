// Test files for the vector readers: sound files written by sox from raw
// samples we choose, and hand-built RIFF/WAVE and Wave64 bytes for the
// shapes sox never writes (broken headers, odd widths, non-finite floats).
#pragma once

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace wave_fixtures
{

inline std::string littleEndian (uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back (static_cast<char> ((value >> (8 * i)) & 0xFF));
    return out;
}

inline std::string le16 (int64_t value) { return littleEndian (static_cast<uint64_t> (value), 2); }
inline std::string le32 (int64_t value) { return littleEndian (static_cast<uint64_t> (value), 4); }
inline std::string le64 (uint64_t value) { return littleEndian (value, 8); }

template <typename T>
std::string rawSamples (const std::vector<T>& samples)
{
    return std::string (reinterpret_cast<const char*> (samples.data()), samples.size() * sizeof (T));
}

// Signed integers as little-endian samples of a width in bytes.
inline std::string rawIntegers (const std::vector<int64_t>& samples, int widthBytes)
{
    std::string out;
    for (const int64_t sample : samples)
        out += littleEndian (static_cast<uint64_t> (sample), widthBytes);
    return out;
}

// A RIFF chunk with a declared size (the payload's own unless given) and
// the pad byte after an odd payload.
inline std::string riffChunk (const std::string& identifier, const std::string& payload, int64_t declaredSize = -1)
{
    std::string chunk = identifier + le32 (declaredSize >= 0 ? declaredSize : int64_t (payload.size())) + payload;
    if (payload.size() % 2 == 1)
        chunk.push_back ('\0');
    return chunk;
}

inline std::string riffFile (const std::string& chunks)
{
    return "RIFF" + le32 (int64_t (chunks.size()) + 4) + "WAVE" + chunks;
}

// The 16 bytes every format chunk starts with.
inline std::string formatPayload (int tag, int channels, int rateHz, int bits)
{
    const int blockAlign = channels * ((bits + 7) / 8);
    return le16 (tag) + le16 (channels) + le32 (rateHz) + le32 (int64_t (rateHz) * blockAlign) + le16 (blockAlign)
         + le16 (bits);
}

// An extensible format payload (40 bytes) with the standard sub-format GUID
// of the given tag.
inline std::string extensibleFormatPayload (int channels, int rateHz, int bits, int subFormatTag)
{
    static const unsigned char guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    return formatPayload (0xFFFE, channels, rateHz, bits) + le16 (22) + le16 (bits) + le32 (3) + le16 (subFormatTag)
         + std::string (reinterpret_cast<const char*> (guidTail), sizeof guidTail);
}

// An extensible format payload (40 bytes) with a channel mask and a
// sub-format GUID of its own (16 bytes as stored).
inline std::string extensibleFormatPayloadWith (
    int channels, int rateHz, int bits, uint32_t channelMask, const std::string& subFormat)
{
    return formatPayload (0xFFFE, channels, rateHz, bits) + le16 (22) + le16 (bits) + le32 (channelMask) + subFormat;
}

// Wave64 GUIDs as stored in the file.
inline std::string guidBytes (std::initializer_list<unsigned char> bytes)
{
    return std::string (bytes.begin(), bytes.end());
}
inline const std::string riffGuid = guidBytes ({0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00});
inline const std::string waveGuid = guidBytes ({0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A});
inline const std::string formatGuid = guidBytes ({0x66, 0x6D, 0x74, 0x20, 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A});
inline const std::string dataGuid = guidBytes ({0x64, 0x61, 0x74, 0x61, 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A});

// A Wave64 chunk: GUID, 64-bit size counting the 24-byte header (unless
// given), payload, zero bytes up to a multiple of 8.
inline std::string wave64Chunk (const std::string& guid, const std::string& payload, int64_t declaredSize = -1)
{
    std::string chunk = guid + le64 (static_cast<uint64_t> (declaredSize >= 0 ? declaredSize : int64_t (payload.size()) + 24))
                      + payload;
    while (chunk.size() % 8 != 0)
        chunk.push_back ('\0');
    return chunk;
}

inline std::string wave64File (const std::string& chunks)
{
    return riffGuid + le64 (40 + chunks.size()) + waveGuid + chunks;
}

// Runs sox; the test fails (never skips) when sox is missing or fails.
inline bool runSox (const std::string& arguments)
{
    const std::string command = "sox " + arguments + " 2>/dev/null";
    const int status = std::system (command.c_str());
    if (status != 0)
        ADD_FAILURE() << "sox failed or is missing (tools/run-tests.sh installs Debian sox): " << command;
    return status == 0;
}

// Writes raw samples to a file and lets sox wrap them: "sox -D -t raw
// <rawFormat> in.raw <outputOptions> <outputName>". The file's bytes.
inline std::string soxWrap (const testing_support::TempFolder& folder, const std::string& raw, const std::string& rawFormat,
                            const std::string& outputName, const std::string& outputOptions = "")
{
    folder.writeFile ("sox-input.raw", raw);
    runSox ("-D -t raw " + rawFormat + " '" + folder.file ("sox-input.raw") + "' " + outputOptions + " '"
            + folder.file (outputName) + "'");
    return folder.readFile (outputName);
}

// Inserts a chunk right before the "data" chunk of a RIFF file and fixes the
// RIFF size.
inline std::string spliceBeforeData (const std::string& file, const std::string& chunk)
{
    std::string out = file;
    const size_t data = out.find ("data", 12);
    if (data == std::string::npos)
        return out;
    out.insert (data, chunk);
    const std::string size = le32 (int64_t (out.size()) - 8);
    out.replace (4, 4, size);
    return out;
}

} // namespace wave_fixtures
