// What a test gets back from a program it ran (a tool of ours, sox, an LV2
// tool), and the reading of a file it wrote.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

struct RunResult
{
    int exitCode = -1;
    std::string out;
    std::string err;
    int64_t peakResidentKilobytes = -1; // the program's largest resident memory, where the runner measured it
    double seconds = -1.0; // its wall-clock time, where the runner measured it (for reports, never asserted)
};

inline std::string readText (const std::string& path)
{
    // Through the stream buffer at once, not a call per character in the
    // unoptimised test code of the sanitizer builds.
    std::ifstream file (path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}
