// Helpers of the host tests: the probe module's paths and call record, a
// run of zorvan-render in its own process, and WAVE files written and read
// by hand (independently of the host's own reader and writer).
#pragma once

#include "tests/support/ProgramRun.h"
#include "tests/tools/host/probe/ProbeRecord.h"
#include "tools/host/PluginHost.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace host_test_support
{

using ::RunResult;
using ::readText;

// variant: "probe", or a faulty one ("no-entry", "null-effect", "bad-magic", "main-only").
inline std::string probePath (const std::string& variant = "probe")
{
    return std::string (ZORVAN_PROBE_DIR) + "/" + variant + "/probe.so";
}

inline probe::RecordFunction probeRecordFunction (const host::PluginHost& pluginHost)
{
    return reinterpret_cast<probe::RecordFunction> (pluginHost.moduleSymbol (probe::recordExportName));
}

// The number of calls the probe has recorded so far in this process.
inline int32_t probeMark (const host::PluginHost& pluginHost)
{
    const probe::RecordFunction record = probeRecordFunction (pluginHost);
    return record != nullptr ? record (0, nullptr, 0) : 0;
}

// The probe's calls from mark on.
inline std::vector<probe::ProbeCall> probeCalls (const host::PluginHost& pluginHost, int32_t mark)
{
    const probe::RecordFunction record = probeRecordFunction (pluginHost);
    if (record == nullptr)
        return {};
    const int32_t total = record (0, nullptr, 0);
    std::vector<probe::ProbeCall> calls (static_cast<size_t> (std::max (total - mark, 0)));
    record (mark, calls.data(), static_cast<int32_t> (calls.size()));
    return calls;
}


// Runs zorvan-render with arguments (and extra NAME=VALUE environment
// entries); its output goes to files in folder.
inline RunResult runRender (const std::string& folder, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& extraEnvironment = {})
{
    const std::string outPath = folder + "/render.out";
    const std::string errPath = folder + "/render.err";
    RunResult result;
    const pid_t child = startProgram (ZORVAN_RENDER_PATH, arguments, outPath, errPath, extraEnvironment);
    if (child < 0)
        return result;
    int status = 0;
    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
        ;
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    result.out = readText (outPath);
    result.err = readText (errPath);
    return result;
}

// --- WAVE files by hand ---

inline void put16 (std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back (static_cast<uint8_t> (value));
    out.push_back (static_cast<uint8_t> (value >> 8));
}

inline void put32 (std::vector<uint8_t>& out, uint32_t value)
{
    put16 (out, value & 0xFFFF);
    put16 (out, value >> 16);
}

// Byte by byte: GCC 12 warns wrongly of an overflow when a range is inserted
// into a vector that may be empty (-Wstringop-overflow, at -O1).
inline void putTag (std::vector<uint8_t>& out, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        out.push_back (static_cast<uint8_t> (tag[i]));
}

struct WaveLayout
{
    uint16_t formatTag = 1;
    uint16_t channels = 2;
    uint32_t sampleRate = 48000;
    uint16_t bits = 16;
    uint32_t dataSizeOverride = 0; // non-zero: written as the data chunk's size
};

// A plain RIFF/WAVE file: fmt chunk of 16 bytes, then the data bytes.
inline std::vector<uint8_t> waveBytes (const WaveLayout& layout, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    putTag (out, "RIFF");
    put32 (out, static_cast<uint32_t> (4 + 24 + 8 + data.size()));
    putTag (out, "WAVE");
    putTag (out, "fmt ");
    put32 (out, 16);
    put16 (out, layout.formatTag);
    put16 (out, layout.channels);
    put32 (out, layout.sampleRate);
    const uint32_t blockAlign = layout.channels * layout.bits / 8u;
    put32 (out, layout.sampleRate * blockAlign);
    put16 (out, blockAlign);
    put16 (out, layout.bits);
    putTag (out, "data");
    put32 (out, layout.dataSizeOverride != 0 ? layout.dataSizeOverride : static_cast<uint32_t> (data.size()));
    out.insert (out.end(), data.begin(), data.end());
    return out;
}

inline void writeBytes (const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream file (path, std::ios::binary);
    file.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
}

inline std::vector<uint8_t> floatSamples (const std::vector<float>& interleaved)
{
    std::vector<uint8_t> out (interleaved.size() * 4);
    std::memcpy (out.data(), interleaved.data(), out.size());
    return out;
}

// The interleaved samples of a 32-bit float WAVE file, found by walking its
// chunks; empty when the file is not one.
struct FloatWave
{
    int channels = 0;
    int sampleRate = 0;
    std::vector<float> samples;
    size_t frames() const { return channels > 0 ? samples.size() / static_cast<size_t> (channels) : 0; }
    float at (size_t frame, int channel) const { return samples[frame * static_cast<size_t> (channels) + static_cast<size_t> (channel)]; }
};

inline FloatWave readFloatWave (const std::string& path)
{
    const std::string bytes = readText (path);
    FloatWave wave;
    const auto read32 = [&bytes] (size_t at) {
        uint32_t value;
        std::memcpy (&value, bytes.data() + at, 4);
        return value;
    };
    if (bytes.size() < 12 || bytes.compare (0, 4, "RIFF") != 0 || bytes.compare (8, 4, "WAVE") != 0)
        return wave;
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const uint32_t size = read32 (at + 4);
        if (bytes.compare (at, 4, "fmt ") == 0)
        {
            if ((read32 (at + 8) & 0xFFFF) != 3 || (read32 (at + 20) >> 16) != 32)
                return wave; // not 32-bit float
            wave.channels = static_cast<int> (read32 (at + 8) >> 16);
            wave.sampleRate = static_cast<int> (read32 (at + 12));
        }
        else if (bytes.compare (at, 4, "data") == 0 && at + 8 + size <= bytes.size())
        {
            wave.samples.resize (size / 4);
            std::memcpy (wave.samples.data(), bytes.data() + at + 8, wave.samples.size() * 4);
            return wave;
        }
        at += 8 + size + (size & 1);
    }
    return wave;
}

} // namespace host_test_support
