// ResponseFile: one impulse-response file as the import takes it. The file
// is read whole from disk and decoded by the system's own wave reader, so
// what the reader refuses the import refuses; every sample is checked, and
// the part that will play (from its start, for its length) is kept as
// doubles at the file's own rate, one vector per channel.
//
// Also ResponseCut and readResponseFile. Plain data; no threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Which part of a file plays: from startMicros, for lengthMicros (none: to
// the end).
struct ResponseCut
{
    int64_t startMicros = 0;
    std::optional<int64_t> lengthMicros;
};

struct ResponseFile
{
    static constexpr int64_t largestFileBytes = int64_t (1) << 30;
    // The engine reads a response file whole at every load, whatever part
    // of it plays: a file longer than this is refused.
    static constexpr int64_t longestFileSeconds = 300;

    std::string path; // as given (for messages)
    std::string bytes; // the whole file, for the library's copy
    int32_t rateHz = 0;
    int32_t channelCount = 0;
    int64_t frames = 0; // of the whole file
    std::string encoding; // "24-bit PCM", "32-bit float"...
    std::vector<std::vector<double>> kept; // per channel, the frames that play

    int64_t keptFrames () const { return kept.empty () ? 0 : static_cast<int64_t> (kept.front ().size ()); }
    double keptSeconds () const { return rateHz > 0 ? static_cast<double> (keptFrames ()) / rateHz : 0.0; }
};

// Reads and checks one file (path in the operating system's own encoding).
// Throws a Text of the form "<path>: <reason>" for a file that is missing,
// not a regular file, larger than largestFileBytes or longer than
// longestFileSeconds, not a sound file the
// reader takes, cut short, without frames, with NaN or infinite samples,
// with 3 or more than 4 channels, at a rate the converter has no plan from,
// at a rate outside 1 kHz to 768 kHz, or silent over the part that plays. The cut's times become frames at the
// file's rate as the engine turns times into samples (truncated).
ResponseFile readResponseFile (const std::string& path, const ResponseCut& cut);
// The same checks on a file's bytes already read (path names it in messages).
ResponseFile decodeResponseFile (const std::string& path, std::string bytes, const ResponseCut& cut);
