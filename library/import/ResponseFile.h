// ResponseFile: one impulse-response file as the import takes it, read
// through libsndfile (every format and encoding it decodes), and the copy
// the library keeps of it: the engine reads WAV and Wave64 only, so the
// copy is the file itself when the engine's own reader plays it as it is,
// else a WAV the import writes (16- and 24-bit stay 16- and 24-bit, floats
// stay floats; lossy codecs as what they decode to, in 32-bit float). A
// file at a rate from which the engine's rate plans do not reach every host
// rate is converted once, into the copy, to the nearest rate from which
// they do (ResponseRates), with the filter's lead-in kept before its first
// sample. Samples of floating-point files far beyond full scale (past
// +186 dBFS) are scaled by a power of two in the copy, so that their level
// can be computed and a gain written for them.
//
// Two steps: ResponseSource opens the file and checks what its header says
// (size, length, channels, rate, channel positions) before any sample is
// read, so that a file too large or too long costs nothing; its read then
// decodes the frames once, in blocks, making the copy and keeping the part
// that plays (from its start, for its length) as doubles at the copy's
// rate, one vector per channel.
//
// Also ResponseCut. Plain data; no threads.
#pragma once

#include "platform/audio/SoundFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
    static constexpr int64_t largestFileBytes = int64_t (1) << 30; // also of the copy
    // The engine reads a response file whole at every load, whatever part
    // of it plays: a file longer than this is refused.
    static constexpr int64_t longestFileSeconds = 300;

    std::string path; // as given (for messages)
    std::string bytes; // the copy, as the library's vector folder receives it
    bool copiedAsItIs = false; // bytes are the file's own
    std::string format; // the file's: "FLAC, 24-bit PCM", "WAV, 16-bit PCM"...
    std::string encoding; // the copy's samples: "24-bit PCM", "32-bit float"...
    std::string copyNote; // how the copy differs from the file; empty when it is the file
    int32_t fileRateHz = 0; // the file's own
    int32_t rateHz = 0; // the copy's, at which it plays (and the kept part is)
    int32_t channelCount = 0;
    int64_t frames = 0; // of the whole copy
    int64_t leadInFrames = 0; // of a conversion at import: the copy's frames before the file's first
    std::string channelPositions; // as the file names them; empty: none
    std::vector<std::vector<double>> kept; // per channel, the frames that play

    int64_t keptLeadInFrames = 0; // of kept, the conversion's lead-in before the file's first frame

    int64_t keptFrames () const { return kept.empty () ? 0 : static_cast<int64_t> (kept.front ().size ()); }
    double keptSeconds () const { return rateHz > 0 ? static_cast<double> (keptFrames ()) / rateHz : 0.0; }
    // The file's own seconds that play: the kept part without the lead-in.
    double playedSeconds () const { return rateHz > 0 ? static_cast<double> (keptFrames () - keptLeadInFrames) / rateHz : 0.0; }
    // The largest sample that plays, in dBFS (-inf for silence).
    double keptPeakDb () const;
};

// A response file opened, its header checked; nothing decoded yet.
class ResponseSource
{
public:
    // The file at path (in the operating system's own encoding). Throws a
    // Text of the form "<path>: <reason>" for a file that is missing, not a
    // regular file (a folder, a pipe, a device: refused without waiting on
    // it), larger than largestFileBytes (also once decoded), cut short (its
    // container declares more than it holds, ResponseContainer: the same
    // words for every format, before any length is said), not a sound
    // file libsndfile reads, without frames, longer than longestFileSeconds,
    // at a rate outside 1 kHz to 768 kHz, with 3 or more than 4 channels,
    // or with 4 channels that name surround or ambisonic positions.
    static ResponseSource open (const std::string& path);
    // The same checks on bytes in memory (path names them in messages);
    // the bytes must outlive the source.
    static ResponseSource openBytes (const std::string& path, std::string_view bytes);

    ResponseSource (ResponseSource&&) noexcept;
    ResponseSource& operator= (ResponseSource&&) noexcept;
    ~ResponseSource ();

    const std::string& path () const { return filePath; }
    int32_t channels () const;
    int32_t fileRateHz () const;
    int32_t copyRateHz () const { return copyRate; } // the rate it plays at
    // The program's start for a cut's start: the same microseconds, or, for
    // a copy converted at import, those where the file's frame lies in the
    // copy (past the conversion's lead-in).
    int64_t startMicrosInCopy (int64_t startMicros) const;
    // What a cut keeps, from the header alone.
    int64_t keptFramesFor (const ResponseCut& cut) const;
    double keptSecondsFor (const ResponseCut& cut) const;
    // The file's own seconds a cut keeps: the conversion's lead-in before
    // its first frame left out (what a length limit counts).
    double playedSecondsFor (const ResponseCut& cut) const;

    // Decodes the frames: the copy and the part that plays. Throws a Text
    // "<path>: <reason>" for a file cut short, with NaN or infinite
    // samples, or silent over the part that plays. Once.
    ResponseFile read (const ResponseCut& cut);

private:
    ResponseSource (std::string path, std::unique_ptr<audio::SoundFile> sound);
    void checkHeader ();
    int64_t keptLeadInFramesFor (const ResponseCut& cut) const;

    std::string filePath;
    std::unique_ptr<audio::SoundFile> sound;
    int32_t copyRate = 0;
    int64_t copyFrames = 0; // of the whole copy, lead-in included
    int64_t leadInFrames = 0; // of the copy, before the file's first frame
    int64_t leadInInputFrames = 0; // silent frames before the file that the conversion takes
    std::optional<int64_t> declaredFrames; // where the container states them: what a read must give
};

// Both steps for one file.
ResponseFile readResponseFile (const std::string& path, const ResponseCut& cut);
// The copy an import of the whole file (no cut, no pre-delay) keeps in a
// library whose longest kernel is longestKernelMicros: its bytes. Refused
// as the import refuses the file (a kernel too short for it from the
// header, before any sample is read): throws Text "<path>: <reason>".
std::string responseCopyOf (const std::string& path, int64_t longestKernelMicros);
// Both steps on a file's bytes already read (path names it in messages).
ResponseFile decodeResponseFile (const std::string& path, const std::string& bytes, const ResponseCut& cut);
