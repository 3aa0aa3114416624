#include "library/import/ResponseFile.h"

#include "convolution/resampling/RatePlanTable.h"
#include "foundation/CountedRef.h"
#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "foundation/Text.h"
#include "program/vectors/WaveReader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace
{

constexpr int32_t responseFramesPerRead = 16384;
constexpr int32_t lowestRateHz = 1000;
constexpr int32_t highestRateHz = 768000;
// The host rates a response must convert to: a rate the converter has no
// plan from would play at the wrong pitch there.
constexpr int32_t convertedHostRates[] = { 44100, 48000, 88200, 96000, 176400, 192000 };

[[noreturn]] void refuseResponse (const std::string& path, const std::string& reason)
{
    throw Text (std::string_view (path + ": " + reason));
}

std::string readResponseBytes (const std::string& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status (path, error);
    if (error || !std::filesystem::exists (status))
        refuseResponse (path, "no such file");
    if (!std::filesystem::is_regular_file (status))
        refuseResponse (path, "not a file");
    const auto size = std::filesystem::file_size (path, error);
    if (error)
        refuseResponse (path, "cannot be read (" + error.message () + ")");
    if (size > static_cast<uintmax_t> (ResponseFile::largestFileBytes))
        refuseResponse (path, "larger than 1 GiB");
    std::ifstream file (path, std::ios::binary);
    std::string bytes (static_cast<size_t> (size), '\0');
    if (!file || !file.read (bytes.data (), static_cast<std::streamsize> (bytes.size ())))
        refuseResponse (path, "cannot be read");
    return bytes;
}

// The reader's reason without its quoted name.
std::string waveReaderReason (const Text& error)
{
    const std::string text = error.toStdString ();
    const size_t after = text.find ("\": ");
    return after == std::string::npos ? text : text.substr (after + 3);
}

std::string sampleEncodingText (const WaveReader& reader)
{
    const std::string bits = std::to_string (reader.bytesPerSample () * 8);
    switch (reader.encoding ())
    {
    case WaveReader::SampleEncoding::ieeeFloat:
        return bits + "-bit float";
    case WaveReader::SampleEncoding::unsignedPcm8:
    case WaveReader::SampleEncoding::signedPcm:
        break;
    }
    return std::to_string (reader.bitsPerSample ()) + "-bit PCM";
}

int64_t responseMicrosToFrames (int64_t micros, int32_t rateHz)
{
    return micros > 0 ? static_cast<int64_t> (static_cast<long double> (rateHz) * micros / 1000000.0L) : 0;
}

class ResponseDecoder
{
public:
    ResponseDecoder (const std::string& path, const std::string& bytes)
        : path (path)
        , pool (makeCounted<MemoryPool> ())
        , store (makeCounted<FileStore> (pool))
        , reader (store, pool)
    {
        // The file's bytes as a store entry of its own: nothing on disk is
        // looked up by name.
        entry = store->registerEntry (Text ("RESPONSE"), FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
        store->setData (
            entry, bytes.data (), static_cast<int32_t> (bytes.size ()), Text ("RESPONSE"), FileStore::PackagePathUpdate::replace);
    }

    // Opens the file for reading channels left and right (or the default pair).
    void open (int32_t left, int32_t right)
    {
        if (left < 0)
            reader.clearChannelPick ();
        else
            reader.pickChannels (left, right);
        try
        {
            reader.open (Text ("RESPONSE"));
        }
        catch (const Text& error)
        {
            const std::string reason = waveReaderReason (error);
            if (reason == "no whole frame of data")
                refuseResponse (path, "no frames");
            refuseResponse (path, "not a sound file the reader takes (" + reason + ")");
        }
    }

    // Every frame of the open file through the reader, keeping frames
    // [first, first + count) of the two channels.
    void readKeeping (int64_t first, int64_t count, std::vector<double>* left, std::vector<double>* right)
    {
        std::vector<double> blockLeft (responseFramesPerRead), blockRight (responseFramesPerRead);
        int64_t position = 0;
        while (reader.framesLeft () > 0)
        {
            int32_t got = 0;
            try
            {
                got = reader.read (responseFramesPerRead, blockLeft.data (), blockRight.data ());
            }
            catch (const Text& error)
            {
                refuseResponse (path, waveReaderReason (error));
            }
            if (got <= 0)
                break;
            const int64_t from = std::max (first, position), to = std::min (first + count, position + got);
            for (int64_t i = from; i < to; ++i)
            {
                if (left != nullptr)
                    left->push_back (blockLeft[static_cast<size_t> (i - position)]);
                if (right != nullptr)
                    right->push_back (blockRight[static_cast<size_t> (i - position)]);
            }
            position += got;
        }
        if (reader.nonFiniteSamples () > 0)
            refuseResponse (path, std::to_string (reader.nonFiniteSamples ()) + " NaN or infinite samples");
    }

    WaveReader& wave () { return reader; }

private:
    const std::string& path;
    CountedRef<MemoryPool> pool;
    CountedRef<FileStore> store;
    WaveReader reader;
    int32_t entry = -1;
};

void checkResponseRateConverts (const std::string& path, int32_t rateHz)
{
    auto pool = makeCounted<MemoryPool> ();
    RatePlanTable plans (pool);
    for (const int32_t hostRate : convertedHostRates)
        if (hostRate != rateHz && plans.findNearest (rateHz, hostRate) < 0)
            refuseResponse (
                path, std::to_string (rateHz) + " Hz: the converter has no plan from it to " + std::to_string (hostRate) + " Hz");
}

} // namespace

ResponseFile readResponseFile (const std::string& path, const ResponseCut& cut)
{
    return decodeResponseFile (path, readResponseBytes (path), cut);
}

ResponseFile decodeResponseFile (const std::string& path, std::string bytes, const ResponseCut& cut)
{
    ResponseFile file;
    file.path = path;
    file.bytes = std::move (bytes);
    if (static_cast<int64_t> (file.bytes.size ()) > ResponseFile::largestFileBytes)
        refuseResponse (path, "larger than 1 GiB");
    ResponseDecoder decoder (path, file.bytes);
    decoder.open (-1, -1);
    WaveReader& reader = decoder.wave ();
    if (reader.dataCutShort ())
        refuseResponse (path, "cut short (its data runs past the end of the file)");
    file.rateHz = reader.fileRate ();
    file.channelCount = reader.channels ();
    file.frames = reader.framesLeft ();
    file.encoding = sampleEncodingText (reader);
    if (file.frames <= 0)
        refuseResponse (path, "no frames");
    if (file.rateHz < lowestRateHz || file.rateHz > highestRateHz)
        refuseResponse (path, std::to_string (file.rateHz) + " Hz: outside 1 kHz to 768 kHz");
    if (file.frames / file.rateHz >= ResponseFile::longestFileSeconds)
        refuseResponse (path,
            "longer than " + std::to_string (ResponseFile::longestFileSeconds)
                + " s (the plug-in reads a response file whole at every load: cut it to what should play)");
    if (file.channelCount == 3 || file.channelCount > 4)
        refuseResponse (path,
            std::to_string (file.channelCount)
                + " channels (taken are 1: mono, 2: stereo, 4: true stereo in the order left to left, left "
                  "to right, right to left, right to right)");
    checkResponseRateConverts (path, file.rateHz);

    const int64_t start = std::min (responseMicrosToFrames (cut.startMicros, file.rateHz), file.frames);
    const int64_t available = file.frames - start;
    const int64_t count
        = cut.lengthMicros ? std::min (responseMicrosToFrames (*cut.lengthMicros, file.rateHz), available) : available;
    file.kept.resize (static_cast<size_t> (file.channelCount));
    for (int32_t first = 0; first < file.channelCount; first += 2)
    {
        const bool pair = first + 1 < file.channelCount;
        decoder.open (first, pair ? first + 1 : WaveReader::silentSide);
        decoder.readKeeping (
            start, count, &file.kept[static_cast<size_t> (first)], pair ? &file.kept[static_cast<size_t> (first + 1)] : nullptr);
    }
    const bool silent = std::all_of (file.kept.begin (), file.kept.end (),
        [] (const std::vector<double>& channel)
        { return std::all_of (channel.begin (), channel.end (), [] (double sample) { return sample == 0.0; }); });
    if (silent)
        refuseResponse (path, count <= 0 ? "nothing left after its start" : "silent where it plays (no level to normalise)");
    return file;
}
