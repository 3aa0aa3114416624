/*
 * Reads sound files through libsndfile, from a path or from bytes in memory, and describes them in
 * words and storage facts. Both openers end in start, which fills the header and sets how floats
 * are read as integers; the read overloads then decode frame by frame from where the last one
 * stopped. rewind opens the same source again for a second pass, while readBytes and readAllBytes
 * fetch the undecoded bytes without moving the decoder. A negative descriptor means that the
 * source is in memory.
 */
#include "platform/audio/SoundFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace audio
{

// Bytes in memory and the reading position in them.
struct SoundFileMemoryBytes
{
    // A view, not a copy: the caller's bytes must stay in place as long as the SoundFile is used,
    // since decoding, rewind and readBytes all go back to them.
    std::string_view bytes;
    sf_count_t position = 0;
};

// Kept on the heap and never moved, because libsndfile holds the address of memory as its user
// pointer. The destructor's body closes the file while the members it reads through still exist.
struct SoundFile::Handle
{
    SNDFILE* file = nullptr;
    SF_INFO info = {};
    // Bytes in memory, read through libsndfile's virtual I/O.
    SF_VIRTUAL_IO io = {};
    SoundFileMemoryBytes memory;

    ~Handle ()
    {
        if (file != nullptr)
            sf_close (file);
    }
};

namespace
{

// ---- Bytes in memory through libsndfile's virtual I/O ----

struct MemoryReader
{
    static sf_count_t length (void* user) { return static_cast<sf_count_t> (state (user).bytes.size ()); }

    // Any place from the first byte to just past the last is allowed. With 100 bytes and the
    // position at 90, SEEK_CUR by 20 is refused because 90 > 100 - 20, and SEEK_END by -10 gives
    // 90. A whence that is neither of the two tested counts from the start.
    static sf_count_t seek (sf_count_t offset, int whence, void* user)
    {
        auto& handle = state (user);
        const auto size = static_cast<sf_count_t> (handle.bytes.size ());
        sf_count_t base = 0;
        if (whence == SEEK_CUR)
            base = handle.position;
        else if (whence == SEEK_END)
            base = size;
        // Outside the bytes: refused, the position stays (no overflow either).
        if ((offset > 0 && base > size - offset) || base + offset < 0 || base + offset > size)
            return -1;
        handle.position = base + offset;
        return handle.position;
    }

    static sf_count_t read (void* destination, sf_count_t count, void* user)
    {
        auto& handle = state (user);
        const auto left = static_cast<sf_count_t> (handle.bytes.size ()) - handle.position;
        // A read over the end gives what is left: 20 bytes asked at position 90 of 100 give 10,
        // and the next read gives 0, which libsndfile takes as the end.
        const sf_count_t taken = std::clamp<sf_count_t> (count, 0, std::max<sf_count_t> (left, 0));
        if (taken > 0)
            std::memcpy (destination, handle.bytes.data () + handle.position, static_cast<size_t> (taken));
        handle.position += taken;
        return taken;
    }

    // The table has a place for writing, but the source is opened for reading only, so nothing is
    // taken.
    static sf_count_t write (const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell (void* user) { return state (user).position; }

    static SoundFileMemoryBytes& state (void* user) { return *static_cast<SoundFileMemoryBytes*> (user); }
};

// ---- What the header says ----

const char* containerName (int major)
{
    switch (major)
    {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
        return "WAV";
    case SF_FORMAT_W64:
        return "Wave64";
    case SF_FORMAT_RF64:
        return "RF64";
    case SF_FORMAT_AIFF:
        return "AIFF";
    case SF_FORMAT_AU:
        return "AU";
    case SF_FORMAT_CAF:
        return "CAF";
    case SF_FORMAT_FLAC:
        return "FLAC";
    case SF_FORMAT_OGG:
        return "Ogg";
    case SF_FORMAT_MPEG:
        return "MPEG";
    case SF_FORMAT_SD2:
        return "Sound Designer II";
    case SF_FORMAT_IRCAM:
        return "IRCAM";
    case SF_FORMAT_NIST:
        return "NIST";
    case SF_FORMAT_VOC:
        return "VOC";
    case SF_FORMAT_SVX:
        return "IFF/SVX";
    case SF_FORMAT_PAF:
        return "PARIS";
    default:
        break;
    }
    // Containers not named above are looked up in libsndfile's own list, which needs no open file,
    // hence the null handle.
    SF_FORMAT_INFO format = {};
    format.format = major;
    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format) == 0 && format.name != nullptr)
        return format.name;
    return "a sound file";
}

// The encoding in words, and how a lossless copy keeps its samples.
struct EncodingFacts
{
    const char* name;
    SampleStorage storage;
    // 0 where the storage is a float type, whose width the storage itself tells.
    int32_t bits; // of integer storage
    bool plain; // stored as they are, no codec
};

EncodingFacts encodingFacts (int subtype)
{
    switch (subtype)
    {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return { "8-bit PCM", SampleStorage::integer, 8, true };
    case SF_FORMAT_PCM_16:
        return { "16-bit PCM", SampleStorage::integer, 16, true };
    case SF_FORMAT_PCM_24:
        return { "24-bit PCM", SampleStorage::integer, 24, true };
    case SF_FORMAT_PCM_32:
        return { "32-bit PCM", SampleStorage::integer, 32, true };
    case SF_FORMAT_FLOAT:
        return { "32-bit float", SampleStorage::float32, 0, true };
    case SF_FORMAT_DOUBLE:
        return { "64-bit float", SampleStorage::float64, 0, true };
    // Codecs that decode to 16-bit integers (or 8-bit).
    case SF_FORMAT_ULAW:
        return { "mu-law", SampleStorage::integer, 16, false };
    case SF_FORMAT_ALAW:
        return { "A-law", SampleStorage::integer, 16, false };
    case SF_FORMAT_IMA_ADPCM:
        return { "IMA ADPCM", SampleStorage::integer, 16, false };
    case SF_FORMAT_MS_ADPCM:
        return { "MS ADPCM", SampleStorage::integer, 16, false };
    case SF_FORMAT_GSM610:
        return { "GSM 6.10", SampleStorage::integer, 16, false };
    case SF_FORMAT_VOX_ADPCM:
        return { "OKI ADPCM", SampleStorage::integer, 16, false };
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32:
        return { "NMS ADPCM", SampleStorage::integer, 16, false };
    case SF_FORMAT_G721_32:
        return { "G.721 ADPCM", SampleStorage::integer, 16, false };
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
        return { "G.723 ADPCM", SampleStorage::integer, 16, false };
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
        return { "DWVW", SampleStorage::integer, 16, false };
    case SF_FORMAT_DWVW_24:
        return { "DWVW", SampleStorage::integer, 24, false };
    case SF_FORMAT_DWVW_N:
        // This subtype does not tell its sample width, so the widest integer storage is used and
        // no bits are lost.
        return { "DWVW", SampleStorage::integer, 32, false };
    case SF_FORMAT_DPCM_8:
        return { "8-bit DPCM", SampleStorage::integer, 8, false };
    case SF_FORMAT_DPCM_16:
        return { "16-bit DPCM", SampleStorage::integer, 16, false };
    case SF_FORMAT_ALAC_16:
        return { "16-bit ALAC", SampleStorage::integer, 16, false };
    case SF_FORMAT_ALAC_20:
        // 20 bits fit no whole number of bytes, so the samples are kept in 24.
        return { "20-bit ALAC", SampleStorage::integer, 24, false };
    case SF_FORMAT_ALAC_24:
        return { "24-bit ALAC", SampleStorage::integer, 24, false };
    case SF_FORMAT_ALAC_32:
        return { "32-bit ALAC", SampleStorage::integer, 32, false };
    // Perceptual codecs: what they decode to is kept as single floats.
    case SF_FORMAT_VORBIS:
        return { "Vorbis", SampleStorage::float32, 0, false };
    case SF_FORMAT_OPUS:
        return { "Opus", SampleStorage::float32, 0, false };
    case SF_FORMAT_MPEG_LAYER_I:
        return { "MPEG layer I", SampleStorage::float32, 0, false };
    case SF_FORMAT_MPEG_LAYER_II:
        return { "MPEG layer II", SampleStorage::float32, 0, false };
    case SF_FORMAT_MPEG_LAYER_III:
        return { "MP3", SampleStorage::float32, 0, false };
    default:
        // With nothing known about the samples, they are treated as a codec's output and kept as
        // single floats.
        return { "an encoding of its own", SampleStorage::float32, 0, false };
    }
}

const char* positionName (int position)
{
    // The order is that of libsndfile's SF_CHANNEL_MAP values, which serve as the index: 2 is
    // left, 5 is front left, 11 is low frequency. An entry added or moved here would misname every
    // one after it.
    static const char* const names[] = { "none", "mono", "left", "right", "centre", "front left", "front right", "front centre",
        "back centre", "back left", "back right", "low frequency", "front left of centre", "front right of centre", "side left",
        "side right", "top centre", "top front left", "top front right", "top front centre", "top back left", "top back right",
        "top back centre", "ambisonic W", "ambisonic X", "ambisonic Y", "ambisonic Z" };
    if (position < 0 || static_cast<size_t> (position) >= std::size (names))
        return "unknown";
    return names[position];
}

std::string openFailureReason (int code)
{
    switch (code)
    {
    case SF_ERR_UNRECOGNISED_FORMAT:
        return "not a sound file: WAV, AIFF, FLAC, Ogg, Opus, CAF, AU, W64 and RF64 are taken";
    case SF_ERR_UNSUPPORTED_ENCODING:
        return "a sound file in an encoding that is not decoded";
    default:
        break;
    }
    const char* text = sf_error_number (code);
    std::string reason = text != nullptr ? text : "libsndfile cannot read it";
    // Trailing stops, spaces and line ends go, so that the library's texts end like the fixed ones
    // above: "Bad file.\n" becomes "Bad file".
    while (!reason.empty () && (reason.back () == '.' || reason.back () == '\n' || reason.back () == ' '))
        reason.pop_back ();
    return reason;
}

} // namespace

SoundFile::SoundFile ()
    : handle (std::make_unique<Handle> ())
{
}

SoundFile::~SoundFile ()
{
    // The handle goes first: libsndfile is still using the descriptor until sf_close, and it was
    // told not to close it itself (SF_FALSE).
    handle.reset ();
    if (descriptor >= 0)
        ::close (descriptor);
}

std::unique_ptr<SoundFile> SoundFile::openPath (const std::string& nativePath, Failure& failure)
{
    failure = Failure ();
    std::unique_ptr<SoundFile> sound (new SoundFile ());
    std::string why;
    // Also fills in the file's size, which bounds readBytes later, and on failure the kind of path
    // problem. Once the descriptor is stored in the object, every return below closes it through
    // the destructor.
    sound->descriptor = os::openRegularFileDescriptor (nativePath, sound->fileBytes, failure.pathKind, why);
    if (sound->descriptor < 0)
    {
        failure.reason = why;
        return nullptr;
    }
    // libsndfile reads through the descriptor; the object closes it.
    sound->handle->file = sf_open_fd (sound->descriptor, SFM_READ, &sound->handle->info, SF_FALSE);
    if (!sound->start (failure))
        return nullptr;
    return sound;
}

std::unique_ptr<SoundFile> SoundFile::openBytes (std::string_view bytes, Failure& failure)
{
    failure = Failure ();
    std::unique_ptr<SoundFile> sound (new SoundFile ());
    Handle& handle = *sound->handle;
    // Set before sf_open_virtual, which already reads the header through these callbacks.
    handle.memory.bytes = bytes;
    handle.io = { &MemoryReader::length, &MemoryReader::seek, &MemoryReader::read, &MemoryReader::write, &MemoryReader::tell };
    sound->fileBytes = static_cast<int64_t> (bytes.size ());
    handle.file = sf_open_virtual (&handle.io, SFM_READ, &handle.info, &handle.memory);
    if (!sound->start (failure))
        return nullptr;
    return sound;
}

bool SoundFile::start (Failure& failure)
{
    SNDFILE* file = handle->file;
    if (file == nullptr)
    {
        // With no file to ask, sf_error (nullptr) gives the error of the last failed open, so no
        // other libsndfile open may come between the opener's call and this one.
        failure.reason = openFailureReason (sf_error (nullptr));
        return false;
    }
    const SF_INFO& info = handle->info;
    // The format word holds the container in its upper bits and the encoding in its lower 16:
    // 0x010002 splits into 0x010000 (WAV) and 0x0002 (16-bit PCM).
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const EncodingFacts facts = encodingFacts (info.format & SF_FORMAT_SUBMASK);
    header.frames = static_cast<int64_t> (info.frames);
    header.channels = info.channels;
    header.rateHz = info.samplerate;
    header.container = containerName (major);
    header.encoding = facts.name;
    header.storage = facts.storage;
    header.integerBits = facts.bits;
    header.isPlainSamples = facts.plain;
    header.isLengthEstimated = major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG;
    // RF64 does not count as one of these, though the ambisonic question below is put to it as
    // well.
    header.isRiffFamily = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_W64;
    header.isAmbisonic = (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64)
        && sf_command (file, SFC_WAVEX_GET_AMBISONIC, nullptr, 0) == SF_AMBISONIC_B_FORMAT;
    // The positions, read only for the channel counts a response may have.
    if (info.channels >= 1 && info.channels <= 8)
    {
        int positions[8] = {};
        // The size passed must match the channel count exactly, so six channels ask for 24 bytes
        // and not for the whole array. Channels without a position are left out, so the list may
        // name fewer than the file has; it stays empty when the file carries no map.
        if (sf_command (file, SFC_GET_CHANNEL_MAP_INFO, positions, static_cast<int> (sizeof (int) * info.channels)) == SF_TRUE)
            for (int k = 0; k < info.channels; ++k)
                if (positions[k] != SF_CHANNEL_MAP_INVALID)
                    header.channelPositions
                        += std::string (header.channelPositions.empty () ? "" : ", ") + positionName (positions[k]);
    }
    // Integers as the file holds them, floats as they are (no clipping or scaling).
    sf_command (file, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_FALSE);
    return true;
}

// Returns whole frames, so samples needs room for frames times the channel count. Narrower
// integers arrive in the top bits: a 16-bit sample of 1 reads as 65536. 0 means the end, nothing
// asked for, or a file that a failed rewind left closed.
int64_t SoundFile::read (int32_t* samples, int64_t frames)
{
    return frames > 0 && handle->file != nullptr ? static_cast<int64_t> (sf_readf_int (handle->file, samples, frames)) : 0;
}

// Integer files come scaled to the range from -1 to 1, libsndfile's default: a 16-bit 16384 reads
// as 0.5.
int64_t SoundFile::read (float* samples, int64_t frames)
{
    return frames > 0 && handle->file != nullptr ? static_cast<int64_t> (sf_readf_float (handle->file, samples, frames)) : 0;
}

int64_t SoundFile::read (double* samples, int64_t frames)
{
    return frames > 0 && handle->file != nullptr ? static_cast<int64_t> (sf_readf_double (handle->file, samples, frames)) : 0;
}

// Opened again rather than sought: libsndfile's seek to the first frame
// may start elsewhere than its first read did (an AU header that names its
// data inside the header), and a second pass must read what the first did.
bool SoundFile::rewind ()
{
    if (handle->file != nullptr)
        sf_close (handle->file);
    // Cleared at once, so that a failure below leaves no closed file behind for read or the
    // destructor to use.
    handle->file = nullptr;
    // A fresh, zeroed description, as libsndfile wants for opening; the first one in handle->info
    // is kept to compare with.
    SF_INFO info = {};
    if (descriptor >= 0)
    {
        // Decoding has moved the descriptor's position, and the new open must begin at the file's
        // first byte.
        if (::lseek (descriptor, 0, SEEK_SET) != 0)
            return false;
        handle->file = sf_open_fd (descriptor, SFM_READ, &info, SF_FALSE);
    }
    else
    {
        handle->memory.position = 0;
        handle->file = sf_open_virtual (&handle->io, SFM_READ, &info, &handle->memory);
    }
    if (handle->file == nullptr)
        return false;
    const SF_INFO& first = handle->info;
    // A file changed on disk since the first opening may decode to something else than the header
    // describes, so the second pass is refused.
    if (info.frames != first.frames || info.channels != first.channels || info.samplerate != first.samplerate
        || info.format != first.format)
    {
        sf_close (handle->file);
        handle->file = nullptr;
        return false;
    }
    // The setting belongs to the file just closed, so the new one needs it again to read floats as
    // integers as before.
    sf_command (handle->file, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_FALSE);
    return true;
}

bool SoundFile::readBytes (int64_t offset, void* destination, int64_t count) const
{
    // The offset is tested before it is subtracted, so nothing can overflow: with 100 bytes,
    // offset 90 and count 20 fail because 20 > 10, while offset 100 with count 0 passes.
    if (offset < 0 || count < 0 || offset > fileBytes || count > fileBytes - offset)
        return false;
    auto* bytes = static_cast<char*> (destination);
    if (descriptor < 0)
    {
        std::memcpy (bytes, handle->memory.bytes.data () + offset, static_cast<size_t> (count));
        return true;
    }
    int64_t done = 0;
    while (done < count)
    {
        // pread leaves the descriptor's position alone, so raw reads may come between decoding
        // reads. It may return fewer bytes than asked, hence the loop.
        const ssize_t got
            = ::pread (descriptor, bytes + done, static_cast<size_t> (count - done), static_cast<off_t> (offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        // 0 means that the file has become shorter than it was when opened. The destination may
        // then be partly filled.
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

bool SoundFile::readAllBytes (std::string& bytes) const
{
    // Sized by the length measured at opening. After a failure the string keeps that length, with
    // zeros where nothing was read, so only the result tells whether it is usable.
    bytes.assign (static_cast<size_t> (fileBytes), '\0');
    return readBytes (0, bytes.data (), fileBytes);
}

} // namespace audio
