// SoundFile: one sound file read through libsndfile (Debian
// libsndfile1-dev), the library Linux audio software reads responses with:
// WAV (PCM, float, A-law, mu-law, ADPCM; plain and extensible, any
// sub-format GUID), RF64, W64, AIFF and AIFC, FLAC, Ogg Vorbis and Opus,
// CAF, AU, MP3 and the rest libsndfile knows. Its header is read when it
// opens (frames, channels, rate, encoding, channel positions); its frames
// are read in blocks, as integers (the file's own values, left-justified
// to 32 bits), single floats or doubles.
//
// A file on disk is opened only when it is a regular file (never a pipe, a
// device or a folder, and never waiting on one); bytes in memory are read
// where they are (tests and fuzzing).
//
// Also SoundFileInfo and SampleStorage. Owner: one thread at a time; no
// state shared between objects.
#pragma once

#include "platform/os/OsFiles.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace audio
{

// The samples a file holds once decoded, as a lossless copy keeps them.
enum class SampleStorage
{
    integer, // integerBits wide (8, 16, 24 or 32): PCM and the codecs that decode to integers
    float32, // IEEE single, and what the lossy codecs decode to
    float64, // IEEE double
};

struct SoundFileInfo
{
    int64_t frames = 0; // as the header gives them
    int32_t channels = 0;
    int32_t rateHz = 0;
    std::string container; // "WAV", "FLAC", "AIFF"...
    std::string encoding; // "24-bit PCM", "A-law", "Vorbis"...
    SampleStorage storage = SampleStorage::float32;
    int32_t integerBits = 0; // of integer storage
    bool isLossy = false; // a perceptual codec: the decoded samples are not the recorded ones
    bool isPlainSamples = false; // PCM or IEEE float samples as they are stored, no codec
    bool isLengthEstimated = false; // the container's frames are an estimate (MP3, Ogg): reading gives the true count
    bool isRiffFamily = false; // RIFF/WAVE (plain or extensible) or Wave64, the engine's own formats
    bool isAmbisonic = false; // marked ambisonic B-format
    std::string channelPositions; // the positions the file names, "front left, front right, ..."; empty: none
};

class SoundFile
{
public:
    // What kept a file from opening; empty when it opened.
    struct Failure
    {
        os::PathKind pathKind = os::PathKind::regularFile; // what the path named (a regular file: the decoder refused it)
        std::string reason; // in words
    };

    // The regular file at a native path; null with the failure otherwise.
    static std::unique_ptr<SoundFile> openPath (const std::string& nativePath, Failure& failure);
    // Bytes that outlive the object.
    static std::unique_ptr<SoundFile> openBytes (std::string_view bytes, Failure& failure);

    ~SoundFile ();
    SoundFile (const SoundFile&) = delete;
    SoundFile& operator= (const SoundFile&) = delete;

    const SoundFileInfo& info () const { return header; }
    int64_t sizeBytes () const { return fileBytes; } // of the file or the bytes

    // Up to frames frames, interleaved, from the current position; returns
    // the frames read (0 at the end or when the decoder fails).
    int64_t read (int32_t* samples, int64_t frames);
    int64_t read (float* samples, int64_t frames);
    int64_t read (double* samples, int64_t frames);
    // Back to the first frame, the file opened again (a later read gives
    // what the first did); false when it cannot be, or opens as another
    // file (then every read gives 0 frames).
    bool rewind ();
    // count bytes of the file from offset (within its size); false when
    // they are not all there or cannot be read. Leaves the frames' position.
    bool readBytes (int64_t offset, void* destination, int64_t count) const;
    // The whole file's bytes.
    bool readAllBytes (std::string& bytes) const;

private:
    struct Handle;

    SoundFile ();
    bool start (Failure& failure);

    std::unique_ptr<Handle> handle; // libsndfile's and, for bytes, the reading position
    SoundFileInfo header;
    int64_t fileBytes = 0;
    int descriptor = -1; // of a file on disk, closed with the object
};

} // namespace audio
